#include "sat/src/minisat/minisatwrapper.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace Minisatwrapper {

using Qorexceptions::Failure;
using Qorexceptions::InvalidArgument;

namespace {

// Literal codes must fit an int: variables up to (INT_MAX - 1) / 2.
constexpr int max_variable = (INT_MAX - 1) / 2;

std::string error_text(int e) { return std::strerror(e); }

int code_var(int code) { return code >> 1; }
int code_to_dimacs(int code) { return (code & 1) ? -code_var(code) : code_var(code); }

// ---------------------------------------------------------------------------
// Running the program

// Owns a descriptor.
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

// A file created exclusively (mode 0600) in $TMPDIR or /tmp, removed when
// the object goes, however the solve ends.
class temp_file {
public:
  temp_file() {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    pattern += "/quillon-minisat-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
      throw Failure("minisat.solve: cannot create a temporary file '" + pattern + "': " + error_text(errno) + ".");
    path_ = std::move(pattern);
    fd_ = fd;
  }
  ~temp_file() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  temp_file(const temp_file&) = delete;
  temp_file& operator=(const temp_file&) = delete;

  const std::string& path() const { return path_; }
  int fd() const { return fd_; }
  void close() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw Failure("minisat.solve: cannot write '" + path_ + "': " + error_text(errno) + ".");
  }

private:
  std::string path_;
  int fd_ = -1;
};

void write_all(int fd, std::string_view text, const std::string& path) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw Failure("minisat.solve: cannot write '" + path + "': " + error_text(errno) + ".");
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

std::string read_file(const std::string& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw Failure("minisat.solve: cannot read the result '" + path + "': " + error_text(errno) + ".");
  std::string text;
  std::size_t size = 0;
  for (;;) {
    if (text.size() - size < 65536) text.resize(size + std::max<std::size_t>(65536, size));
    const ssize_t r = ::read(fd.get(), text.data() + size, text.size() - size);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Failure("minisat.solve: cannot read the result '" + path + "': " + error_text(errno) + ".");
    }
    if (r == 0) break;
    size += static_cast<std::size_t>(r);
  }
  text.resize(size);
  return text;
}

// The first executable regular file named `minisat' along PATH.
std::string find_program() {
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    // An empty entry is the working directory.
    std::string candidate = end > start ? path.substr(start, end - start) : std::string(".");
    candidate.append("/minisat");
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == path.size()) break;
    start = end + 1;
  }
  throw Failure("minisat.solve: the program `minisat' was not found on PATH.");
}

// Runs the program on the input file, writing its answer to the result file,
// with its standard streams on /dev/null. Answers the wait status.
int run_program(const std::string& input, const std::string& result) {
  const std::string program = find_program();
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0)
    throw Failure("minisat.solve: cannot run '" + program + "': " + error_text(e) + ".");
  int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (e == 0) e = posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  if (e == 0) {
    std::string arg0 = "minisat", verb = "-verb=0", in = input, out = result;
    char* argv[] = {arg0.data(), verb.data(), in.data(), out.data(), nullptr};
    e = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (e != 0) throw Failure("minisat.solve: cannot run '" + program + "': " + error_text(e) + ".");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw Failure("minisat.solve: lost the program '" + program + "': " + error_text(errno) + ".");
  }
  return status;
}

void append_int(std::string& out, int64_t x) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, r.ptr);
}

} // namespace

// ---------------------------------------------------------------------------
// Clauses and top-level propagation

void cnf_solver::grow(int var) {
  if (var <= nvars_) return;
  nvars_ = var;
  const std::size_t codes = 2 * (static_cast<std::size_t>(var) + 1);
  value_.resize(codes, 0);
  watch_.resize(codes);
}

void cnf_solver::enqueue(int code) {
  value_[code] = 1;
  value_[code ^ 1] = -1;
  trail_.push_back(code);
}

// Two watched literals per stored clause; the first two literals of a clause
// are its watches. Nothing is ever undone at the top level.
bool cnf_solver::propagate() {
  while (qhead_ < trail_.size()) {
    const int falsified = trail_[qhead_++] ^ 1;
    std::vector<uint32_t>& ws = watch_[falsified];
    std::size_t keep = 0;
    for (std::size_t i = 0; i < ws.size(); ++i) {
      const uint32_t ci = ws[i];
      int* c = lits_.data() + begin_[ci];
      const std::size_t len = begin_[ci + 1] - begin_[ci];
      if (c[0] == falsified) std::swap(c[0], c[1]);
      if (value_[c[0]] == 1) {
        ws[keep++] = ci;
        continue;
      }
      bool moved = false;
      for (std::size_t k = 2; k < len; ++k)
        if (value_[c[k]] != -1) {
          std::swap(c[1], c[k]);
          watch_[c[1]].push_back(ci);  // another list: c[1] is not false
          moved = true;
          break;
        }
      if (moved) continue;
      ws[keep++] = ci;
      if (value_[c[0]] == -1) {
        for (++i; i < ws.size(); ++i) ws[keep++] = ws[i];
        ws.resize(keep);
        return false;
      }
      enqueue(c[0]);
    }
    ws.resize(keep);
  }
  return true;
}

bool cnf_solver::add_clause(std::span<const int> codes) {
  int maxvar = 0;
  for (int c : codes) {
    if (c < 2) throw InvalidArgument("minisat.add_clause: literal code " + std::to_string(c) + " names no variable");
    maxvar = std::max(maxvar, code_var(c));
  }
  // A clause names its variables even when it adds nothing.
  grow(maxvar);
  if (!ok_) return false;
  std::vector<int>& c = scratch_;
  c.assign(codes.begin(), codes.end());
  std::sort(c.begin(), c.end());
  c.erase(std::unique(c.begin(), c.end()), c.end());
  for (std::size_t i = 1; i < c.size(); ++i)
    if (c[i] == (c[i - 1] ^ 1)) return true;  // x or not x
  std::size_t n = 0;
  for (int l : c) {
    if (value_[l] == 1) return true;  // satisfied at the top level
    if (value_[l] == 0) c[n++] = l;
  }
  c.resize(n);
  if (n == 0) return ok_ = false;
  if (n == 1) {
    enqueue(c[0]);
    return ok_ = propagate();
  }
  if (begin_.empty()) begin_.push_back(0);
  if (begin_.size() > UINT32_MAX) throw Failure("minisat.add_clause: too many clauses");
  const auto ci = static_cast<uint32_t>(begin_.size() - 1);
  lits_.insert(lits_.end(), c.begin(), c.end());
  begin_.push_back(lits_.size());
  watch_[c[0]].push_back(ci);
  watch_[c[1]].push_back(ci);
  return true;
}

lbool cnf_solver::model_value(int code) const {
  if (code < 2) return lbool::Undef;
  const std::size_t v = static_cast<std::size_t>(code_var(code));
  if (v >= model_.size() || model_[v] == 0) return lbool::Undef;
  const bool positive = (model_[v] == 1) != ((code & 1) != 0);
  return positive ? lbool::True : lbool::False;
}

int cnf_solver::write_dimacs(int fd, const std::string& path, std::span<const int> assumptions) const {
  const std::size_t stored = begin_.empty() ? 0 : begin_.size() - 1;
  const int64_t clauses = static_cast<int64_t>(trail_.size() + stored + assumptions.size());
  int maxvar = 0;
  for (int code : trail_) maxvar = std::max(maxvar, code_var(code));
  for (int code : lits_) maxvar = std::max(maxvar, code_var(code));
  for (int code : assumptions) maxvar = std::max(maxvar, code_var(code));

  // Written in chunks of about a megabyte: a large problem is not held twice.
  constexpr std::size_t chunk = std::size_t{1} << 20;
  std::string out;
  out.reserve(chunk + 64);
  auto flush_if_full = [&] {
    if (out.size() >= chunk) {
      write_all(fd, out, path);
      out.clear();
    }
  };
  out += "p cnf ";
  append_int(out, maxvar);
  out += ' ';
  append_int(out, clauses);
  out += '\n';
  auto unit = [&](int code) {
    append_int(out, code_to_dimacs(code));
    out += " 0\n";
    flush_if_full();
  };
  for (int code : trail_) unit(code);
  for (std::size_t ci = 0; ci < stored; ++ci) {
    for (std::size_t k = begin_[ci]; k < begin_[ci + 1]; ++k) {
      append_int(out, code_to_dimacs(lits_[k]));
      out += ' ';
      flush_if_full();
    }
    out += "0\n";
  }
  for (int code : assumptions) unit(code);
  write_all(fd, out, path);
  return maxvar;
}

bool cnf_solver::satisfied_by_model(std::span<const int> assumptions) const {
  auto holds = [this](int code) { return model_value(code) == lbool::True; };
  for (int code : trail_)
    if (!holds(code)) return false;
  for (int code : assumptions)
    if (!holds(code)) return false;
  for (std::size_t ci = 0; ci + 1 < begin_.size(); ++ci) {
    bool sat = false;
    for (std::size_t k = begin_[ci]; k < begin_[ci + 1] && !sat; ++k) sat = holds(lits_[k]);
    if (!sat) return false;
  }
  return true;
}

bool cnf_solver::solve(std::span<const int> assumptions) {
  for (int a : assumptions)
    if (a < 2 || code_var(a) > nvars_)
      throw InvalidArgument("minisat.solve: assumed variable " + std::to_string(code_var(a)) +
                            " occurs in no clause");
  model_.clear();
  if (!simplify()) return false;
  for (int a : assumptions)
    if (value_[a] == -1) return false;  // contradicts a top-level unit

  temp_file input;
  temp_file result;
  result.close();  // the program writes it by name
  const int maxvar = write_dimacs(input.fd(), input.path(), assumptions);
  input.close();

  const int status = run_program(input.path(), result.path());
  if (WIFSIGNALED(status))
    throw Failure("minisat.solve: the program was ended by signal " + std::to_string(WTERMSIG(status)) + ".");
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::string text = read_file(result.path());
  auto unreadable = [&](const std::string& why) -> Failure {
    return Failure("minisat.solve: unreadable result (exit status " + std::to_string(code) + "): " + why + ".");
  };

  const std::size_t eol = std::min(text.find('\n'), text.size());
  std::string_view first(text.data(), eol);
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (first == "UNSAT") {
    if (code != 20) throw unreadable("UNSAT with an unexpected exit status");
    return false;
  }
  if (first == "INDET") throw Failure("minisat.solve: the program gave no answer (INDET).");
  if (first != "SAT") throw unreadable(text.empty() ? "no answer" : "no SAT or UNSAT line");
  if (code != 10) throw unreadable("SAT with an unexpected exit status");

  std::vector<int8_t> model(static_cast<std::size_t>(maxvar) + 1, 0);
  const char* p = text.data() + eol;
  const char* const end = text.data() + text.size();
  bool terminated = false;
  while (!terminated) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
    if (p == end) break;
    int lit = 0;
    const auto r = std::from_chars(p, end, lit);
    if (r.ec != std::errc()) throw unreadable("not a literal in the model");
    p = r.ptr;
    if (lit == 0) {
      terminated = true;
    } else {
      const int64_t v = lit < 0 ? -static_cast<int64_t>(lit) : lit;
      if (v > maxvar) throw unreadable("the model names variable " + std::to_string(v));
      model[static_cast<std::size_t>(v)] = lit > 0 ? 1 : -1;
    }
  }
  if (!terminated) throw unreadable("the model does not end with 0");
  model_ = std::move(model);
  // A model that breaks a clause would be a wrong answer; refuse it.
  if (!satisfied_by_model(assumptions)) {
    model_.clear();
    throw Failure("minisat.solve: the program's model does not satisfy the clauses.");
  }
  return true;
}

// ---------------------------------------------------------------------------
// The adapter

int litmap(int lit) {
  if (lit == 0) throw InvalidArgument("minisat.litmap: 0 is not a literal");
  if (lit < -max_variable || lit > max_variable)
    throw InvalidArgument("minisat.litmap: literal " + std::to_string(lit) + " out of range");
  return lit > 0 ? 2 * lit : 2 * -lit + 1;
}

int minisatSolver::add_variable() {
  if (counter_ >= max_variable) throw Failure("minisat.add_variable: too many variables");
  return ++counter_;
}

void minisatSolver::map_literals(std::span<const int> lits, const char* where) {
  codes_.clear();
  codes_.reserve(lits.size());
  for (int l : lits) {
    if (l != 0 && (l > counter_ || l < -counter_))
      throw InvalidArgument(std::string(where) + ": variable " + std::to_string(l < 0 ? -static_cast<int64_t>(l) : l) +
                            " was not created by add_variable");
    codes_.push_back(litmap(l));
  }
}

void minisatSolver::add_clause(std::span<const int> lits) {
  map_literals(lits, "minisat.add_clause");
  if (!solver_.add_clause(codes_)) throw UnsatisfiableException();
}

Satwrapper::solve_result minisatSolver::solve() {
  if (solver_.solve({})) return Satwrapper::Satisfiable{};
  return Satwrapper::Unsatisfiable{};
}

Satwrapper::solve_result minisatSolver::solve_with_assumptions(std::span<const int> lits) {
  map_literals(lits, "minisat.solve_with_assumptions");
  if (solver_.solve(codes_)) return Satwrapper::Satisfiable{};
  return Satwrapper::Unsatisfiable{};
}

bool minisatSolver::get_assignment(int v) {
  if (v <= 0) throw InvalidArgument("minisat.get_assignment: variable " + std::to_string(v) + " is not positive");
  if (v > max_variable) return false;
  return solver_.model_value(2 * v) == lbool::True;
}

void minisatSolver::print_dimacs(std::ostream&) { throw Failure("unsupported method: minisat.print_dimacs"); }

} // namespace Minisatwrapper
