#include "quillon/src/automata/modelcheckinggames.hpp"

#include "quillon/src/automata/ctl/ctlmodelcheckinggame.hpp"
#include "quillon/src/automata/ctlstar/ctlstarmodelcheckinggame.hpp"
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"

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
  register_modelchecking_procedure(Mmcmodelcheckinggame::modelchecking_proc, "mmc",
                                   "Modelchecking Procedure For Modal Mu Calculus");
}

} // namespace Modelcheckinggames
