// Model checking of linear-time mu-calculus formulas on transition systems in
// which no state reached by a step in time has more than one successor: the
// game whose positions pair a subformula with a state, and the procedure
// registered under "ltmc". Player 0 (the verifier) wins the initial position
// exactly when the path from the initial state satisfies the formula.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/ltmc/qorltmcformula.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/modelcheckingcore.hpp"

namespace Ltmcmodelcheckinggame {

using Modelcheckingcore::compute_stringmap_identification;
using Modelcheckingcore::mc_position;
using Modelcheckingcore::position_comparator;

// True for Atom positions and for Tuple positions at a next node.
bool identify_step_state(const Qorltmcformula::decomposed_formula& formula, const mc_position& position);

// The game of a decomposed formula (nodes as given) on a system, starting at
// Tuple(root, initial state). A next formula at a state with one successor
// moves there, at a state without successors it has none, and expanding it at
// a state with more fails with "Out-degree of transition system > 1". Only
// conjunctions belong to player 1. Fails with one line when the initial state
// is not a state of the system, when an expanded position reads a successor
// that is not one, or when the formula is not fit to be played.
Qorgames::initpg<mc_position> get_modelchecking_game(const Qorltmcformula::decomposed_formula& formula,
                                                     const Qortransitionsys::explicit_ts& system);

// The procedure: reads the transition system from the input, builds the
// numbered game ("comp": compacted, "ann": labelled). Its verdict is true
// when the system is not a model, also when the initial node is unsolved.
Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& formula,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& channels);

// Registers the procedure under "ltmc"; start-up registers it itself.
void register_();

} // namespace Ltmcmodelcheckinggame
