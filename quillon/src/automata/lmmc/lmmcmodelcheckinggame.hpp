// Model checking of labelled modal mu-calculus formulas on labelled
// transition systems: the game whose positions pair a subformula with a
// state, and the procedure registered under "lmmc". Player 0 (the verifier)
// wins the initial position exactly when the initial state satisfies the
// formula.
//
// Positions are those of the modal mu-calculus model checking game; the
// pieces that the linear-time game shares (cycle marking for the compaction,
// numbering and labels) are in Engine.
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
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"

namespace Lmmcmodelcheckinggame {

// Atom(b), a decided position (b = 0 true, 1 false), or Tuple(node, state).
using Mmcmodelcheckinggame::mc_position;
// Structural order of positions.
using Mmcmodelcheckinggame::position_comparator;
// For every name of the first array, its index in the second, -1 when
// absent; a name the second array holds twice gives its last index.
using Mmcmodelcheckinggame::compute_stringmap_identification;

namespace Engine {

// The kinds of the formula nodes as the games read them.
enum class kind : std::uint8_t { tt, ff, var, or_, and_, diamond, box, next, literal };

struct flat_node {
  kind k = kind::tt;
  int a = -1;  // child, left child, body of the variable, proposition
  int b = -1;  // right child; for a literal 1 when positive; label of a modality
  std::int64_t priority = 0;  // of a variable node
};

// Variable nodes through which the game can return to a position without a
// modal step, passing only variables and disjunctions (nu X.X,
// mu X.(X | p)). Such a cycle consists of player 0's positions at one state;
// the compaction keeps these variable positions, so that the cycle stays a
// cycle of the compacted game with its priorities instead of vanishing.
std::vector<char> unguarded_cycle_variables(const std::vector<flat_node>& nodes);

// Numbers the positions of the compacted ("comp", marked positions keep their
// plain successors) or escaped game; count follows the number of positions
// numbered so far. Without "ann" every label is empty.
Qorgames::initpg<int> number_game(const Qorgames::initpg<mc_position>& game, bool comp,
                                  const std::function<bool(const mc_position&)>& marked, bool ann,
                                  const std::shared_ptr<std::int64_t>& count);

// The text of a system state: its annotation, or its number without one.
std::string state_text(const std::optional<std::string>& annotation, int state);

// Raised when a position at state s reads the successor t that is not a
// state of the system.
[[noreturn]] void undefined_successor(int s, int t);

} // namespace Engine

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
