// Model checking of PDL formulas on labelled transition systems: the game
// whose positions pair a subformula with a state, and the procedure
// registered under "pdl". Player 0 (the verifier) wins the initial position
// exactly when the formula holds in the initial state. Atomic programs are
// matched to transition labels by name, propositions by name.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <tuple>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/pdl/qorpdlformula.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/modelcheckingcore.hpp"

namespace Pdlmodelcheckinggame {

// A position: Atom(b), decided (b = 1: the verifier has lost), or
// Tuple(i, s), node i of the decomposed formula at state s.
using Modelcheckingcore::mc_position;
// The position comparator: structural order of positions.
using Modelcheckingcore::position_comparator;
// For every index i of a, the index in b of the name a[i], -1 when b does not
// contain it; when b repeats a name its last index wins.
using Modelcheckingcore::compute_stringmap_identification;

// True for Atom positions and for Tuple positions at a modal node: the
// positions the compaction keeps with their plain successors.
bool identify_step_state(const Qorpdlformula::decomposed_formula& formula, const mc_position& position);

// The game of a decomposed formula (nodes as given, not reordered) on a
// system, from Tuple(root, initial state); labels are the position texts.
// Info: no hints, the structural comparator and a hash. Fails with one line
// when the system's initial state or the target of one of its transitions is
// not a state of the system, or when the formula's tables refer outside
// themselves (or a modality over a composite program lacks its links).
Qorgames::initpg<mc_position> get_modelchecking_game(const Qorpdlformula::decomposed_formula& formula,
                                                     const Qortransitionsys::explicit_lts& system);

// The procedure: reads the labelled transition system from the input, builds
// the numbered game ("comp": compacted, "ann": labelled). Its verdict is true
// when the system is not a model, also when the initial node is unsolved.
Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& formula,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& channels);

// Registers the procedure under "pdl" in the model checking registry;
// start-up registers it itself, so a further call fails as a duplicate.
void register_();

} // namespace Pdlmodelcheckinggame
