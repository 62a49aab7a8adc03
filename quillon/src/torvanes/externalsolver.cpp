#include "quillon/src/torvanes/externalsolver.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "quillon/src/torvanes/torvanesregistry.hpp"

extern char** environ;

namespace Externalsolver {

namespace {

using Qorexceptions::Failure;

std::string error_text(int e) { return std::strerror(e); }

// Owns a descriptor; closing errors are looked at only where close() is
// called explicitly.
class unique_fd {
public:
  explicit unique_fd(int fd = -1) : fd_(fd) {}
  ~unique_fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;
  int get() const { return fd_; }
  // Closes now; false with errno set when the close reported an error.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

private:
  int fd_;
};

// What a fatal signal's handler must undo while a call runs: the temporary
// files (at most two) and the running command. Published through lock-free
// atomics, which the handler may read.
std::atomic<const char*> pending_paths[2];
std::atomic<pid_t> running_command{0};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// The signals that end the program by default and that a user or a session
// sends to stop it.
constexpr int fatal_signals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// Ends the command, removes the files and lets the signal end the program
// with its default action, so that the caller sees the usual status (128 +
// the signal's number in a shell). Async-signal-safe calls only.
extern "C" void end_on_fatal_signal(int sig) {
  // A stopped member of the group takes the SIGTERM only once continued.
  if (const pid_t pid = running_command.load(); pid > 0) {
    ::kill(-pid, SIGTERM);
    ::kill(-pid, SIGCONT);
  }
  for (const std::atomic<const char*>& p : pending_paths)
    if (const char* path = p.load()) ::unlink(path);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);  // only if the signal could not end the program
}

// Holds the fatal signals back for as long as it lives.
class fatal_signals_held {
public:
  fatal_signals_held() {
    sigset_t fatal;
    sigemptyset(&fatal);
    for (int sig : fatal_signals) sigaddset(&fatal, sig);
    ::sigprocmask(SIG_BLOCK, &fatal, &before_);
  }
  ~fatal_signals_held() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  fatal_signals_held(const fatal_signals_held&) = delete;
  fatal_signals_held& operator=(const fatal_signals_held&) = delete;
  // The mask as it was before.
  const sigset_t& before() const { return before_; }

private:
  sigset_t before_;
};

// The temporary files of one call, removed when it ends, however it ends:
// also when a fatal signal ends the program meanwhile. The handler is
// installed for the signals whose action is the default (an ignored signal
// stays ignored, another handler stays in charge) and the dispositions are
// restored at the end.
class temp_files {
public:
  temp_files() {
    paths_.reserve(2);
    struct sigaction handler {};
    handler.sa_handler = end_on_fatal_signal;
    sigemptyset(&handler.sa_mask);
    for (int sig : fatal_signals) sigaddset(&handler.sa_mask, sig);
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
      struct sigaction& old = old_[i];
      if (::sigaction(fatal_signals[i], nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
          !(old.sa_flags & SA_SIGINFO))
        installed_[i] = ::sigaction(fatal_signals[i], &handler, nullptr) == 0;
    }
  }
  ~temp_files() {
    for (std::size_t i = 0; i < paths_.size(); ++i) ::unlink(paths_[i].c_str());
    release();
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
      if (installed_[i]) ::sigaction(fatal_signals[i], &old_[i], nullptr);
  }
  temp_files(const temp_files&) = delete;
  temp_files& operator=(const temp_files&) = delete;

  // Creates a file as create_temp_file does and takes its path over; a fatal
  // signal waits until the handler knows the path. Capacity is reserved:
  // taking the path over cannot fail after the file exists.
  created_file create(const std::string& dir, std::string_view prefix, std::string_view suffix, bool read_write,
                      const std::function<std::uint64_t()>& draw) {
    const fatal_signals_held hold;
    created_file f = create_temp_file(dir, prefix, suffix, read_write, draw);
    paths_.push_back(std::move(f.path));
    pending_paths[paths_.size() - 1].store(paths_.back().c_str());
    f.path = paths_.back();
    return f;
  }

  // Removes the files in order; a failure is reported after all were tried.
  // A file that is gone already (the command may remove its input) is fine.
  void remove_now() {
    std::string failure;
    for (const std::string& p : paths_)
      if (::unlink(p.c_str()) != 0 && errno != ENOENT && failure.empty())
        failure = "Cannot remove the temporary file '" + p + "': " + error_text(errno) + ".";
    release();
    if (!failure.empty()) throw Failure(failure);
  }

private:
  // The handler lets go of the paths before they are freed.
  void release() {
    for (std::atomic<const char*>& p : pending_paths) p.store(nullptr);
    paths_.clear();
  }

  std::vector<std::string> paths_;
  struct sigaction old_[std::size(fatal_signals)] {};
  bool installed_[std::size(fatal_signals)] {};
};

void write_all(int fd, const std::string& text, const std::string& path) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Failure("Cannot write the game to '" + path + "': " + error_text(errno) + ".");
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

// Everything from the descriptor's current offset to the end.
std::string read_to_end(int fd, const std::string& what) {
  std::string text;
  std::size_t size = 0;
  std::size_t chunk = std::size_t{1} << 16;
  for (;;) {
    if (text.size() - size < chunk) text.resize(size + chunk);
    const ssize_t r = ::read(fd, text.data() + size, text.size() - size);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Failure("Cannot read " + what + ": " + error_text(errno) + ".");
    }
    if (r == 0) break;
    size += static_cast<std::size_t>(r);
    if (chunk < (std::size_t{1} << 24)) chunk *= 2;
  }
  text.resize(size);
  return text;
}

// While the command runs, an interrupt or quit signal ends the command and
// not this program, which then reads what it left and removes its files. The
// command runs in a process group of its own (so that ending it ends every
// process it started), out of reach of the terminal's signals: they are
// passed on to it. A signal this program ignores stays ignored. Restores the
// dispositions when it ends.
extern "C" void pass_on_to_command(int sig) {
  if (const pid_t pid = running_command.load(); pid > 0) ::kill(-pid, sig);
}

class interrupts_passed_on {
public:
  interrupts_passed_on() {
    struct sigaction pass {};
    pass.sa_handler = pass_on_to_command;
    sigemptyset(&pass.sa_mask);
    for (std::size_t i = 0; i < std::size(signals_); ++i)
      if (::sigaction(signals_[i], nullptr, &old_[i]) == 0 && old_[i].sa_handler != SIG_IGN)
        installed_[i] = ::sigaction(signals_[i], &pass, nullptr) == 0;
  }
  ~interrupts_passed_on() {
    for (std::size_t i = 0; i < std::size(signals_); ++i)
      if (installed_[i]) ::sigaction(signals_[i], &old_[i], nullptr);
  }
  interrupts_passed_on(const interrupts_passed_on&) = delete;
  interrupts_passed_on& operator=(const interrupts_passed_on&) = delete;

private:
  static constexpr int signals_[] = {SIGINT, SIGQUIT};
  struct sigaction old_[2] {};
  bool installed_[2] {};
};

// A signal's name, such as "SIGTTOU".
std::string signal_name(int sig) {
  if (const char* abbreviation = ::sigabbrev_np(sig)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(sig);
}

// Runs "/bin/sh -c command" with the given descriptor as its standard output
// and waits for it. The exit status is not looked at; a command that stops
// is ended and fails the call.
void run_shell(const std::string& command, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0)
    throw Failure("Cannot run the external solver: " + error_text(e) + ".");
  if (int e = posix_spawnattr_init(&attr); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    throw Failure("Cannot run the external solver: " + error_text(e) + ".");
  }
  // The command starts with the dispositions a shell expects: this program
  // ignores SIGPIPE, and an ignored signal would stay ignored across exec.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  int e = posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  if (e == 0) e = posix_spawnattr_setsigdefault(&attr, &defaults);

  if (e == 0) e = posix_spawnattr_setpgroup(&attr, 0);
  if (e == 0) e = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  const interrupts_passed_on interrupts;
  pid_t pid = -1;
  if (e == 0) {
    std::string shell = "sh", flag = "-c", line = command;
    char* argv[] = {shell.data(), flag.data(), line.data(), nullptr};
    // A fatal signal must not come between the start of the command and its
    // publication for the handler; the command starts with the mask as it was.
    const fatal_signals_held hold;
    e = posix_spawnattr_setsigmask(&attr, &hold.before());
    if (e == 0) e = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
    if (e == 0) running_command.store(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) throw Failure("Cannot run the external solver: " + error_text(e) + ".");

  // Waited for without reaping first, so that the handler never signals a
  // process id that a new process may have taken over. A stop counts too: a
  // stopped command (one that read from the terminal, being outside its
  // foreground group) would be waited for for ever, so its group is ended
  // with SIGKILL, which ends stopped processes as well, and the run fails.
  siginfo_t info;
  int stop_signal = 0;
  int flags = WEXITED | WSTOPPED | WNOWAIT;
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, flags) < 0) {
      if (errno == EINTR) continue;
      running_command.store(0);
      throw Failure("Cannot wait for the external solver: " + error_text(errno) + ".");
    }
    if (info.si_code != CLD_STOPPED && info.si_code != CLD_TRAPPED) break;
    stop_signal = info.si_status;
    ::kill(-pid, SIGKILL);
    flags = WEXITED | WNOWAIT; // the stop, still reported, is not waited for again
  }
  running_command.store(0);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) throw Failure("Cannot wait for the external solver: " + error_text(errno) + ".");
  if (stop_signal == SIGTTIN) throw Failure("The external solver tried to read from the terminal and was ended.");
  if (stop_signal != 0)
    throw Failure("The external solver was stopped by " + signal_name(stop_signal) + " and was ended.");
}

std::string join_path(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (path.back() != '/') path += '/';
  path += name;
  // The path becomes an argument of the user's command: it must not read as
  // an option.
  if (path.front() == '-') path.insert(0, "./");
  return path;
}

const std::string& first_argument(const std::vector<std::string>& arguments, const char* backend) {
  if (arguments.empty()) Qorexceptions::index_out_of_bounds(std::string(backend) + " arguments");
  return arguments.front();
}

std::pair<std::vector<int>, std::vector<int>> as_pair(Qorgames::explicit_pg_solution&& s) {
  return {std::move(s.winners), std::move(s.strategy)};
}

} // namespace

std::string temp_directory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || *dir == '\0') return "/tmp";
  return dir;
}

std::string shell_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

created_file create_temp_file(const std::string& dir, std::string_view prefix, std::string_view suffix,
                              bool read_write, const std::function<std::uint64_t()>& draw) {
  const std::string where = dir.empty() ? std::string(".") : dir;
  const int flags = O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | (read_write ? O_RDWR : O_WRONLY);
  for (int attempt = 0; attempt < max_name_tries; ++attempt) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06x", static_cast<unsigned>(draw() & 0xFFFFFFu));
    std::string name(prefix);
    name += digits;
    name += suffix;
    std::string path = join_path(where, name);
    int fd;
    do fd = ::open(path.c_str(), flags, S_IRUSR | S_IWUSR);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw Failure("Cannot create a temporary file in '" + where + "': " + error_text(errno) + ".");
    }
    // Keep the standard descriptors free: the solution file becomes the
    // command's standard output by dup2, which must not be a no-op.
    if (fd <= STDERR_FILENO) {
      const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      const int e = errno;
      ::close(fd);
      if (high < 0) {
        ::unlink(path.c_str());
        throw Failure("Cannot create a temporary file in '" + where + "': " + error_text(e) + ".");
      }
      fd = high;
    }
    return created_file{std::move(path), fd};
  }
  throw Failure("Cannot create a temporary file in '" + where + "': " + std::to_string(max_name_tries) +
                " names tried, all taken.");
}

Qorgames::explicit_pg_solution solution_for_game(std::string_view text, const Qorgames::explicit_game& game) {
  using Qorgameparser::GameParserCustomException;
  const std::size_t n = game.size();
  Qorgames::explicit_pg_solution sol;
  sol.winners.assign(n, -1);
  sol.strategy.assign(n, -1);
  std::int64_t announced = -1;  // nodes the header announces, -1 without one

  Qorgameparser::parse_parity_solution(
      [&announced](int last) {
        Qortextreader::check_header_count(last);  // the readers' common cap
        announced = static_cast<std::int64_t>(last) + 1;
      },
      [&](int node, int winner, std::optional<int> choice) {
        if (node < 0 || (announced >= 0 && node >= announced))
          throw GameParserCustomException("Node out of range: " + std::to_string(node));
        if (static_cast<std::size_t>(node) >= n)
          throw GameParserCustomException("Node out of range: " + std::to_string(node) + " (the game has " +
                                          std::to_string(n) + " nodes)");
        const auto i = static_cast<std::size_t>(node);
        // Winners are read without a sign, so a node with a line has one >= 0.
        if (sol.winners[i] >= 0) throw GameParserCustomException("Node already defined: " + std::to_string(node));
        int chosen = -1;
        if (choice) {
          const auto succ = game.successors(node);
          if (std::find(succ.begin(), succ.end(), *choice) != succ.end()) chosen = *choice;
          // The solution of a printed game may choose the self-loop that the
          // printer gives a dead end; the game itself has no such move.
          else if (!(succ.empty() && *choice == node))
            throw GameParserCustomException("Node " + std::to_string(node) + " has no successor " +
                                            std::to_string(*choice));
        }
        sol.winners[i] = winner;
        sol.strategy[i] = chosen;
      },
      [] {}, text);
  return sol;
}

std::pair<std::vector<int>, std::vector<int>> call_external_solver(const std::vector<std::string>& arguments,
                                                                   const Qorgames::explicit_game& game) {
  const std::string& command = first_argument(arguments, "callexternal");
  if (command.find('\0') != std::string::npos)
    throw Qorexceptions::InvalidArgument("The external solver's command line contains a NUL byte.");

  Qormaths::RandomUtils::seed_from_system();
  const auto draw = [] { return static_cast<std::uint64_t>(Qormaths::RandomUtils::draw_below(std::int64_t{1} << 24)); };
  const std::string dir = temp_directory();

  temp_files files;
  const created_file g = files.create(dir, "quillon_temp_game_", ".gm", false, draw);
  unique_fd game_fd(g.fd);
  const std::string& game_path = g.path;
  const created_file s = files.create(dir, "quillon_temp_sol_", ".sol", true, draw);
  unique_fd sol_fd(s.fd);
  const std::string& sol_path = s.path;

  // Written through the descriptor that created the file: nothing else can
  // have been put in its place by then.
  Qorgames::print_explicit_game(game, [&](const std::string& piece) { write_all(game_fd.get(), piece, game_path); });
  if (!game_fd.close()) throw Failure("Cannot write the game to '" + game_path + "': " + error_text(errno) + ".");

  run_shell(command + " " + shell_quote(game_path), sol_fd.get());

  // The command wrote through a copy of this descriptor, which shares its
  // offset: read from the start.
  if (::lseek(sol_fd.get(), 0, SEEK_SET) < 0)
    throw Failure("Cannot read the solution from '" + sol_path + "': " + error_text(errno) + ".");
  const std::string text = read_to_end(sol_fd.get(), "the solution from '" + sol_path + "'");
  sol_fd.close();

  Qorgames::explicit_pg_solution solution = solution_for_game(text, game);
  files.remove_now();
  return as_pair(std::move(solution));
}

std::pair<std::vector<int>, std::vector<int>> parse_solution_only_solver(const std::vector<std::string>& arguments,
                                                                         const Qorgames::explicit_game& game) {
  const std::string& path = first_argument(arguments, "parsesolution");
  if (path.find('\0') != std::string::npos)
    throw Qorexceptions::InvalidArgument("The solution file's name contains a NUL byte.");
  int raw;
  do raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) throw Failure("Cannot open solution file '" + path + "': " + error_text(errno) + ".");
  unique_fd fd(raw);
  // Worded as the front end words a directory given for its other inputs.
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Failure("Cannot read solution file '" + path + "': it is a directory.");
  const std::string text = read_to_end(fd.get(), "solution file '" + path + "'");
  return as_pair(solution_for_game(text, game));
}

void register_() {
  Torvanesregistry::register_solver(parse_solution_only_solver, "parsesolution", "ps",
                                    "<file>\n     Parses the solution to the decision game and draws conclusions");
  Torvanesregistry::register_solver(call_external_solver, "callexternal", "ce",
                                    "<commandline>\n     Calls external parity game solver,\n     e.g. -ce "
                                    "\"torvanebin -re -v 0 --solonly\"");
}

} // namespace Externalsolver
