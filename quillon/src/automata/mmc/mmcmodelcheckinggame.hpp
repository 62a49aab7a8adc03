// Model checking of modal mu-calculus formulas on transition systems: the
// classic game whose positions pair a subformula with a state, and the
// procedure registered under "mmc". Player 0 (the verifier) wins the initial
// position exactly when the initial state satisfies the formula.
#pragma once

#include <compare>
#include <cstdint>
#include <istream>
#include <string>
#include <tuple>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Mmcmodelcheckinggame {

// A position of the game: Atom(b), a decided constant (b = 0 true, 1 false),
// or Tuple(i, s), node i of the decomposed formula at state s.
//
// Kept as one packed key rather than a variant: positions are compared and
// numbered millions of times. Atom(b) is the key b and Tuple(i, s) the key
// (i + 1) * 2^32 + s, so the integer order of the keys is the structural
// order (every Atom before every Tuple, then field by field).
struct mc_position {
  std::uint64_t key = 0;

  static mc_position Atom(int b) { return {static_cast<std::uint64_t>(b)}; }
  static mc_position Tuple(int node, int state) {
    return {(static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) + 1) << 32 |
            static_cast<std::uint32_t>(state)};
  }

  bool is_atom() const { return key < (std::uint64_t{1} << 32); }
  int atom_value() const { return static_cast<int>(key); }
  int node() const { return static_cast<int>((key >> 32) - 1); }
  int state() const { return static_cast<int>(static_cast<std::uint32_t>(key)); }

  auto fields() const { return std::tie(key); }
  friend auto operator<=>(const mc_position&, const mc_position&) = default;
};

// The position comparator: structural order of positions.
Qorbasedata::comparator<mc_position> position_comparator();

// For every formula proposition name, the index of that name in the system's
// names, -1 when absent; a name the system lists twice gives its last index.
std::vector<int> compute_stringmap_identification(const std::vector<std::string>& formula_names,
                                                  const std::vector<std::string>& system_names);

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
