// Model checking of modal mu-calculus formulas on transition systems: the
// classic game whose positions pair a subformula with a state, and the
// procedure registered under "mmc". Player 0 (the verifier) wins the initial
// position exactly when the initial state satisfies the formula.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <tuple>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/modelcheckingcore.hpp"

namespace Mmcmodelcheckinggame {

// Atom(b), a decided position (b = 0 true, 1 false), or Tuple(node, state).
using Modelcheckingcore::mc_position;
// Structural order of positions.
using Modelcheckingcore::position_comparator;
// For every formula proposition name, the index of that name in the system's
// names, -1 when absent; a name the system lists twice gives its last index.
using Modelcheckingcore::compute_stringmap_identification;

// True for Atom positions and for Tuple positions at a modal node: the
// positions the compaction keeps with their plain successors.
bool identify_step_state(const Qormmcformula::decomposed_formula& formula, const mc_position& position);

// The game of a decomposed formula (nodes as given, not reordered) on a
// system, starting at Tuple(root, initial state); labels are the position
// texts. Info: no hints, the structural comparator. Fails with one line when
// the system's initial state or a successor of one of its states is not a
// state of the system, or when the formula is not fit to be played
// (a child, body or proposition number outside its table).
Qorgames::initpg<mc_position> get_modelchecking_game(const Qormmcformula::decomposed_formula& formula,
                                                     const Qortransitionsys::explicit_ts& system);

// The procedure: reads the transition system from the input, builds the
// numbered game ("comp": compacted, "ann": labelled). Its verdict is true
// when the system is not a model, also when the initial node is unsolved.
Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& formula,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& channels);

// Registers the procedure under "mmc" in the model checking registry; start-up
// registers it itself, so a further call fails as a duplicate.
void register_();

} // namespace Mmcmodelcheckinggame
