#include "quillon/src/automata/modelcheckinggames.hpp"

#include "quillon/src/automata/ctl/ctlmodelcheckinggame.hpp"
#include "quillon/src/automata/ctlstar/ctlstarmodelcheckinggame.hpp"
#include "quillon/src/automata/lmmc/lmmcmodelcheckinggame.hpp"
#include "quillon/src/automata/ltmc/ltmcmodelcheckinggame.hpp"
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"
#include "quillon/src/automata/pdl/pdlmodelcheckinggame.hpp"

namespace Modelcheckinggames {

void init() {
  // One call per logic, in this order, as each logic's procedure arrives:
  //   ctl     "Modelchecking Procedure For CTL"
  //   ctlstar "Modelchecking Procedure For CTL*"
  //   lmmc    "Modelchecking Procedure For Labelled Modal Mu Calculus"
  //   ltmc    "Modelchecking Procedure For Linear-Time Mu Calculus"
  //   mmc     "Modelchecking Procedure For Modal Mu Calculus"
  //   pdl     "Modelchecking Procedure For PDL"
  register_modelchecking_procedure(Ctlmodelcheckinggame::modelchecking_proc, "ctl", "Modelchecking Procedure For CTL");
  register_modelchecking_procedure(Ctlstarmodelcheckinggame::modelchecking_proc, "ctlstar",
                                   "Modelchecking Procedure For CTL*");
  register_modelchecking_procedure(Lmmcmodelcheckinggame::modelchecking_proc, "lmmc",
                                   "Modelchecking Procedure For Labelled Modal Mu Calculus");
  register_modelchecking_procedure(Ltmcmodelcheckinggame::modelchecking_proc, "ltmc",
                                   "Modelchecking Procedure For Linear-Time Mu Calculus");
  register_modelchecking_procedure(Mmcmodelcheckinggame::modelchecking_proc, "mmc",
                                   "Modelchecking Procedure For Modal Mu Calculus");
  register_modelchecking_procedure(Pdlmodelcheckinggame::modelchecking_proc, "pdl", "Modelchecking Procedure For PDL");
}

} // namespace Modelcheckinggames
