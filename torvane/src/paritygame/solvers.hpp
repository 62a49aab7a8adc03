// The library's start-up registration: init() calls the register operation of
// every solver module in the library's fixed order. The registry operations
// are offered here unchanged.
#pragma once

#include "torvane/src/paritygame/solverregistry.hpp"

namespace Solvers {

// Runs once at start-up, after the registries exist (Solverregistry::init).
void init();

// The parity game library's whole start-up, in its fixed order: diagnostics,
// the empty registries, the policy-iteration solver's empty rule registry,
// the generator's seed, the internal rules, then init(). Only the first call
// acts, so every program and test support may call it.
void startup();

using Solverregistry::enum_partial_solvers;
using Solverregistry::enum_solvers;
using Solverregistry::find_partial_solver;
using Solverregistry::find_solver;
using Solverregistry::fold_partial_solvers;
using Solverregistry::fold_solvers;
using Solverregistry::mem_partial_solver;
using Solverregistry::mem_solver;
using Solverregistry::register_partial_solver;
using Solverregistry::register_partial_solver_factory;
using Solverregistry::register_solver;
using Solverregistry::register_solver_factory;

} // namespace Solvers
