#include <csignal>
#include <cstdio>

#include "qorlib/src/utils/qorargs.hpp"
#include "qorlib/src/utils/qorstdio.hpp"
#include "quillon/src/quillon/quillon.hpp"

int main(int argc, char** argv) {
  // A closed standard descriptor must not be taken by a file opened later
  // (a temporary file, a solution file).
  if (!Qorstdio::reserve_standard_descriptors()) {
    std::fputs("Cannot open /dev/null in place of a closed standard descriptor.\n", stderr);
    return 2;
  }
  // A closed output pipe becomes a write failure with its own message
  // instead of ending the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return Quillon::run([&] {
    Qorargs::init(argc, argv);
    Quillon::startup();
    Quillon::entry();
  });
}
