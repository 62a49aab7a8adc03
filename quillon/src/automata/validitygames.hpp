// Start-up module of the validity procedures: the registry operations under
// this module's name, and the registration of each logic's procedure.
#pragma once

#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Validitygames {

using Validitygamesregistry::enum_validity_procedures;
using Validitygamesregistry::find_validity_procedure;
using Validitygamesregistry::fold_validity_procedures;
using Validitygamesregistry::mem_validity_procedure;
using Validitygamesregistry::register_validity_procedure;

// Registers the procedures of the logics that exist, in the order ctl,
// ctlstar, lmmc, ltmc, mmc, pdl.
void init();

} // namespace Validitygames
