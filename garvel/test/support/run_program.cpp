/*
 * Starts a child process with its outputs tied to two pipes, reads both in one poll loop until
 * they end, and only then waits for it. Waiting first could hang, since a child blocked on a full
 * pipe does not exit. Failures of pipe, fork, poll and waitpid are thrown with the system's
 * reason.
 */
#include "garvel/test/support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace GarvelTest {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

program_result run_program(const std::string& path, const std::vector<std::string>& args) {
  int out[2], err[2];
  check(pipe(out) == 0 && pipe(err) == 0, "pipe");
  std::vector<std::string> words{path};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into words, which must stay unchanged until execv has used them.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  check(pid >= 0, "fork");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1], null}) close(fd);
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the caller sees status 127.
    _exit(127);
  }
  // While the parent held a write end, read would not report the end and the loop below would not
  // finish.
  close(out[1]);
  close(err[1]);
  // Drain both outputs together so that neither pipe fills up.
  program_result r;
  int fds_open[2] = {out[0], err[0]};
  while (fds_open[0] >= 0 || fds_open[1] >= 0) {
    pollfd fds[2];
    int n = 0;
    for (int fd : fds_open)
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      check(false, "poll");
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t k = read(fds[i].fd, buf, sizeof buf);
      const bool is_out = fds[i].fd == fds_open[0];
      if (k > 0) {
        (is_out ? r.out : r.err).append(buf, static_cast<std::size_t>(k));
      } else {
        close(fds[i].fd);
        fds_open[is_out ? 0 : 1] = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) check(errno == EINTR, "waitpid");
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

} // namespace GarvelTest
