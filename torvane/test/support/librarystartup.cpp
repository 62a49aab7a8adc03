#include "torvane/test/support/librarystartup.hpp"

#include "sat/src/satsolvers.hpp"
#include "torvane/src/paritygame/solvers.hpp"

namespace Librarystartup {

void start_up() {
  static const bool done = [] {
    Satsolvers::init();
    Solvers::startup();
    return true;
  }();
  (void)done;
}

namespace {

// Every test program that uses the helpers links this file, so this runs
// before any test; the registries are function-local, so nothing depends on
// the order of static initialisation.
const bool started = (start_up(), true);

} // namespace

} // namespace Librarystartup
