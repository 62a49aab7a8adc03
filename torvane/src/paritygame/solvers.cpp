#include "torvane/src/paritygame/solvers.hpp"

#include "torvane/src/solvers/bigstep.hpp"
#include "torvane/src/solvers/dominiondecomp.hpp"
#include "torvane/src/solvers/fpiter.hpp"
#include "torvane/src/solvers/genetic.hpp"
#include "torvane/src/solvers/guessstrategy.hpp"
#include "torvane/src/solvers/localmodelchecker.hpp"
#include "torvane/src/solvers/optstratimprov.hpp"
#include "torvane/src/solvers/prioprom.hpp"
#include "torvane/src/solvers/priopromdelay.hpp"
#include "torvane/src/solvers/priopromplus.hpp"
#include "torvane/src/solvers/priopromrecovery.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/src/solvers/rurive.hpp"
#include "torvane/src/solvers/satsolve.hpp"
#include "torvane/src/solvers/smallprogress.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_cunningham.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_globally_best.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_history.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_internal.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_locally_best.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_random.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_snare.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_zadeh.hpp"
#include "torvane/src/solvers/stratimprdisc.hpp"
#include "torvane/src/solvers/stratimprlocal.hpp"
#include "torvane/src/solvers/stratimprlocal2.hpp"
#include "torvane/src/solvers/stratimprovement.hpp"
#include "torvane/src/solvers/stratimprsat.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Solvers {

// Each solver module adds its register call here when it is built, in this
// order: Bigstep, Dominiondecomp, Fpiter, Genetic, Guessstrategy,
// Localmodelchecker, Optstratimprov, Prioprom, Priopromplus, Priopromdelay,
// Priopromrecovery, Recursive, Satsolve, Smallprogress, Stratimprdisc,
// Stratimprlocal, Stratimprlocal2, Stratimprovement, Stratimprsat, Rurive,
// Stratimpralgs, Switch_cunningham, Switch_globally_best, Switch_history,
// Switch_internal, Switch_locally_best, Switch_random, Switch_snare,
// Switch_zadeh.
void init() {
  Bigstep::register_();
  Dominiondecomp::register_();
  Fpiter::register_();
  Genetic::register_();
  Guessstrategy::register_();
  Localmodelchecker::register_();
  Optstratimprov::register_();
  Prioprom::register_();
  Priopromplus::register_();
  Priopromdelay::register_();
  Priopromrecovery::register_();
  Recursive::register_();
  Satsolve::register_();
  Smallprogress::register_();
  Stratimprdisc::register_();
  Stratimprlocal::register_();
  Stratimprlocal2::register_();
  Stratimprovement::register_();
  Stratimprsat::register_();
  Rurive::register_();
  Stratimpralgs::register_();
  Switch_cunningham::register_();
  Switch_globally_best::register_();
  Switch_history::register_();
  Switch_internal::register_();
  Switch_locally_best::register_();
  Switch_random::register_();
  Switch_snare::register_();
  Switch_zadeh::register_();
}

void startup() {
  static bool done = false;
  if (done) return;
  done = true;
  Basics::init();           // diagnostics: standard output, verbosity 1
  Solverregistry::init();   // the empty solver registries
  Stratimpralgs::init();    // the policy-iteration solver's empty rule registry
  Genetic::startup();       // seeds the process-wide generator from the system
  Switch_internal::init();  // the rules "smartstratimpr" and "learnstratimpr"
  init();                   // every solver of the library
}

} // namespace Solvers
