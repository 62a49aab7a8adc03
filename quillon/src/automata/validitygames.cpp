#include "quillon/src/automata/validitygames.hpp"

#include "quillon/src/automata/ctl/ctlvaliditygame.hpp"
#include "quillon/src/automata/ctlstar/ctlstarvaliditygame.hpp"
#include "quillon/src/automata/lmmc/lmmcvaliditygame.hpp"
#include "quillon/src/automata/ltmc/ltmcvaliditygame.hpp"
#include "quillon/src/automata/mmc/mmcvaliditygame.hpp"
#include "quillon/src/automata/pdl/pdlvaliditygame.hpp"

namespace Validitygames {

void init() {
  // One call per logic, in this order, as each logic's procedure arrives:
  //   ctl     "Decision Procedure For CTL"
  //   ctlstar "Decision Procedure For CTL*"
  //   lmmc    "Decision Procedure For Labelled Modal Mu Calculus"
  //   ltmc    "Decision Procedure For Linear-Time Mu Calculus"
  //   mmc     "Decision Procedure For Modal Mu Calculus"
  //   pdl     "Decision Procedure For PDL"
  register_validity_procedure(Ctlvaliditygame::validity_proc, "ctl", "Decision Procedure For CTL");
  register_validity_procedure(Ctlstarvaliditygame::validity_proc, "ctlstar", "Decision Procedure For CTL*");
  register_validity_procedure(Lmmcvaliditygame::validity_proc, "lmmc",
                              "Decision Procedure For Labelled Modal Mu Calculus");
  register_validity_procedure(Ltmcvaliditygame::validity_proc, "ltmc", "Decision Procedure For Linear-Time Mu Calculus");
  register_validity_procedure(Mmcvaliditygame::validity_proc, "mmc", "Decision Procedure For Modal Mu Calculus");
  register_validity_procedure(Pdlvaliditygame::validity_proc, "pdl", "Decision Procedure For PDL");
}

} // namespace Validitygames
