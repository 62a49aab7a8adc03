// Start-up module of the model checking procedures: the registry operations under
// this module's name, and the registration of each logic's procedure.
#pragma once

#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Modelcheckinggames {

using Modelcheckinggamesregistry::enum_modelchecking_procedures;
using Modelcheckinggamesregistry::find_modelchecking_procedure;
using Modelcheckinggamesregistry::fold_modelchecking_procedures;
using Modelcheckinggamesregistry::mem_modelchecking_procedure;
using Modelcheckinggamesregistry::register_modelchecking_procedure;

// Registers the procedures of the logics that exist, in the order ctl,
// ctlstar, lmmc, ltmc, mmc, pdl.
void init();

} // namespace Modelcheckinggames
