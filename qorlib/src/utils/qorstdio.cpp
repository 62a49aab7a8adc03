#include "qorlib/src/utils/qorstdio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Qorstdio {

bool reserve_standard_descriptors() {
  bool all = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int got;
    do got = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      all = false;
      continue;
    }
    // The lowest free number is fd itself unless a lower one stayed closed.
    if (got != fd) {
      if (::dup2(got, fd) < 0) all = false;
      ::close(got);
    }
  }
  return all;
}

} // namespace Qorstdio
