// Model checking of labelled modal mu-calculus formulas on labelled
// transition systems: the game whose positions pair a subformula with a
// state, and the procedure registered under "lmmc". Player 0 (the verifier)
// wins the initial position exactly when the initial state satisfies the
// formula.
//
// Positions, the flat formula, the game up to its modal step, the cycle
// marking for the compaction and the numbering are those of
// Modelcheckingcore.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/lmmc/qorlmmcformula.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/modelcheckingcore.hpp"

namespace Lmmcmodelcheckinggame {

// Atom(b), a decided position (b = 0 true, 1 false), or Tuple(node, state).
using Modelcheckingcore::mc_position;
// Structural order of positions.
using Modelcheckingcore::position_comparator;
// For every name of the first array, its index in the second, -1 when
// absent; a name the second array holds twice gives its last index.
using Modelcheckingcore::compute_stringmap_identification;

// True for Atom positions and for Tuple positions at a modal node: the
// positions the compaction keeps with their plain successors.
bool identify_step_state(const Qorlmmcformula::decomposed_formula& formula, const mc_position& position);

// The game of a decomposed formula (nodes as given) on a labelled system,
// starting at Tuple(root, initial state); labels are the position texts. A
// modality's successors follow the state's edges with its label in reverse
// order. Info: no hints, the structural comparator. Fails with one line when
// the initial state is not a state of the system, when an expanded position
// reads a successor that is not one, or when the formula is not fit to be
// played.
Qorgames::initpg<mc_position> get_modelchecking_game(const Qorlmmcformula::decomposed_formula& formula,
                                                     const Qortransitionsys::explicit_lts& system);

// The procedure: reads the labelled transition system from the input, builds
// the numbered game ("comp": compacted, "ann": labelled). Its verdict is true
// when the system is not a model, also when the initial node is unsolved.
Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& formula,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& channels);

// Registers the procedure under "lmmc"; start-up registers it itself, so a
// further call fails as a duplicate.
void register_();

} // namespace Lmmcmodelcheckinggame
