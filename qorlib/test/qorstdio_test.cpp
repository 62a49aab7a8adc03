// The standard descriptors held at start-up, for every set of closed ones:
// each closed one is taken again, its use fails as on a closed descriptor,
// and a file opened afterwards gets a number above 2. Run in a child
// process, whose descriptors the test may close.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "qorlib/src/utils/qorstdio.hpp"

namespace {

// The first check that failed in the child (its exit status), 0 for none.
int child_checks(unsigned closed) {
  for (int fd = 0; fd <= 2; ++fd)
    if (closed & (1u << fd)) ::close(fd);
  if (!Qorstdio::reserve_standard_descriptors()) return 10;
  char byte = 'x';
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) return 20 + fd;
    if (!(closed & (1u << fd))) continue;
    // Used the way the program uses it, it fails as the closed one did.
    const ssize_t r = fd == 0 ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
    if (r != -1 || errno != EBADF) return 30 + fd;
  }
  const int file = ::open("/dev/null", O_RDWR);
  if (file <= 2) return 40;
  return 0;
}

} // namespace

TEST(Qorstdio, ClosedStandardDescriptorsAreHeldAndStillFailWhenUsed) {
  for (unsigned closed = 0; closed < 8; ++closed) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(child_checks(closed));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << closed;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "closed set " << closed;
  }
}

TEST(Qorstdio, OpenDescriptorsAreLeftAsTheyAre) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    const bool held = Qorstdio::reserve_standard_descriptors();
    const char text[] = "still the pipe";
    const bool written = ::write(1, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
    ::_exit(held && written ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buf[64] = {};
  const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
  ::close(pipe_fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "still the pipe");
}
