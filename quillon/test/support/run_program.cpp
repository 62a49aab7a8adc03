/*
 * Starts a program with its three standard streams on pipes or /dev/null, exchanges all data in
 * one poll loop and then collects the exit status. run_redirected goes through the same function
 * with a shell in front, and mask_times is a separate text filter for the collected output.
 */
#include "quillon/test/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Testsupport {

namespace {

// Must directly follow the failed call, as the message is taken from errno.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const std::optional<std::string>& stdin_text, bool close_stdout) {
  int in[2], out[2], err[2];
  check(pipe(in) == 0 && pipe(out) == 0 && pipe(err) == 0, "pipe");
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  // argv points into words, which must therefore stay unchanged until execv. It is built before
  // the fork, so the child allocates nothing for it.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // No process may hold the reading end of a closed output, or writes
  // would succeed while it is open.
  if (close_stdout) {
    close(out[0]);
    // The value -1 makes the child's closing loop and the parent's poll loop skip this end.
    out[0] = -1;
  }
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    if (stdin_text) {
      dup2(in[0], 0);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
    }
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The child must drop its own copy of the writing end of standard input, or it would never see
    // end of file there.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) close(fd);
    // An ignored signal stays ignored across exec, and an earlier call has left SIGPIPE ignored in
    // this process.
    signal(SIGPIPE, SIG_DFL);
    execv(path.c_str(), argv.data());
    // Reached only if execv failed; the caller then sees status 127 instead of an exception. _exit
    // leaves the stdio buffers copied from the parent unflushed.
    _exit(127);
  }
  // With the writing ends still open here, the reads below would never report end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  // Feed standard input and drain both outputs together so that no pipe
  // fills up while the program waits on another.
  program_result r;
  std::string pending = stdin_text.value_or("");
  std::size_t written = 0;
  int in_fd = in[1];
  if (!stdin_text || pending.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  // Writing to a program that has closed its input then fails with EPIPE instead of killing the
  // test process.
  signal(SIGPIPE, SIG_IGN);
  int out_fd = out[0], err_fd = err[0];
  while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      check(false, "poll");
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        const ssize_t k = write(in_fd, pending.data() + written, pending.size() - written);
        if (k > 0) written += static_cast<std::size_t>(k);
        // A failed write ends the feeding but not the run: the outputs are still drained.
        if (k < 0 || written == pending.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      const ssize_t k = read(fds[i].fd, buf, sizeof buf);
      if (k > 0) {
        (fds[i].fd == out_fd ? r.out : r.err).append(buf, static_cast<std::size_t>(k));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) check(errno == EINTR, "waitpid");
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

program_result run_redirected(const std::string& path, const std::vector<std::string>& args,
                              const std::string& redirections) {
  // The shell takes path as $0 and the rest as "$@", so arguments with spaces stay whole. exec
  // replaces the shell, so status and signal are the program's own.
  std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" " + redirections, path};
  words.insert(words.end(), args.begin(), args.end());
  return run_program("/bin/sh", words);
}

std::string mask_times(const std::string& text) {
  const auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // A match starts at the first digit of a run, so "12.50 sec" becomes "T sec" as a whole.
    // "1.234 sec" has three decimals and is copied unchanged.
    if (digit(i) && (i == 0 || !digit(i - 1))) {
      std::size_t j = i;
      while (digit(j)) ++j;
      if (j < text.size() && text[j] == '.' && digit(j + 1) && digit(j + 2) && !digit(j + 3) &&
          text.compare(j + 3, 4, " sec") == 0) {
        out += "T sec";
        i = j + 7;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

} // namespace Testsupport
