#include <csignal>

#include "qorlib/src/utils/qorargs.hpp"
#include "quillon/src/quillon/quillon.hpp"

int main(int argc, char** argv) {
  // A closed output pipe becomes a write failure with its own message
  // instead of ending the process by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return Quillon::run([&] {
    Qorargs::init(argc, argv);
    Quillon::startup();
    Quillon::entry();
  });
}
