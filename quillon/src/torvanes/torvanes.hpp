// Start-up module of the back ends: the registry operations under this
// module's name, and the registration of the program's back ends.
#pragma once

#include "quillon/src/torvanes/torvanesregistry.hpp"

namespace Torvanes {

using Torvanesregistry::enum_partial_solvers;
using Torvanesregistry::enum_solvers;
using Torvanesregistry::find_partial_solver;
using Torvanesregistry::find_solver;
using Torvanesregistry::fold_partial_solvers;
using Torvanesregistry::fold_solvers;
using Torvanesregistry::mem_partial_solver;
using Torvanesregistry::mem_solver;
using Torvanesregistry::register_partial_solver;
using Torvanesregistry::register_solver;

// Registers the back ends, after the library's solvers are registered (the
// help text of "torvane" lists them) and the empty registries exist.
void init();

} // namespace Torvanes
