// Model checking of CTL formulas on transition systems by a block tableau
// game: a position holds one block of path formulas under a common path
// quantifier and a state of the system; the players decompose the block
// until it is decided or a step along a transition is due. Player 0 (the
// verifier) wins the initial position exactly when the initial state
// satisfies the formula. The procedure is registered under "ctl".
//
// Paths are the maximal paths of the system: an E-block needs a successor
// for its next formulas (a dead end refutes them), an A-block holds at a
// dead end once its now formulas are decided.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "quillon/src/automata/ctl/ctlblocks.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Ctlmodelcheckinggame {

// SUCCESS, FAILED, or a block position (block, state). Blocks are numbers of
// the game's block table; shape records what the block looks like, so that
// a position tells whether it is a step without the table.
struct mc_position {
  enum shape_t : std::uint8_t { success, failed, decompose, step, empty };
  std::uint8_t shape = success;
  int block = -1;  // -1 for SUCCESS and FAILED
  int state = 0;

  bool operator==(const mc_position& o) const { return shape == o.shape && block == o.block && state == o.state; }
};

namespace detail {

// The letter a move of the game hands to an automaton (the CTL* game steps
// its parity automaton with it): none (a decided block), the step to the
// next state, the left or the right alternative of the head, both parts of
// the head kept, the head dropped.
enum class move_letter : std::uint8_t { none, next, left, right, follow, drop };

struct move {
  mc_position to;
  move_letter letter;
  int node;  // the head, for left, right, follow and drop
};

// The position of block b at state s, its shape read off the table.
mc_position block_position(const Ctlblocks::block_table& blocks, int b, int s);

// The moves, owners and base priorities of the block positions on a system,
// shared by the CTL and the CTL* game.
class core {
public:
  core(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula, const Qortransitionsys::explicit_ts& system);

  mc_position initial() const { return initial_; }
  mc_position at(int block, int state) const;
  void moves(const mc_position& x, std::vector<move>& out);
  // true for player 0.
  bool owner(const mc_position& x) const;
  // The CTL priority: SUCCESS 0, a release at the head 2, everything else 1.
  std::int64_t priority(const mc_position& x) const;
  std::string format_block(int block) const { return blocks->format(*formula, block); }
  int compare(const mc_position& a, const mc_position& b) const;  // the structural order

  std::shared_ptr<const Ctlblocks::formula_view> formula;
  std::shared_ptr<Ctlblocks::block_table> blocks;

private:
  std::shared_ptr<const Qortransitionsys::explicit_ts> system_;
  std::vector<std::vector<char>> holds_;  // per formula proposition and state
  mc_position initial_;
};

std::size_t hash(const mc_position& x);

} // namespace detail

// The game with its block table, through which positions are described.
struct modelchecking_game {
  Qorgames::initpg<mc_position> game;
  std::shared_ptr<Ctlblocks::block_table> blocks;
  std::shared_ptr<const Ctlblocks::formula_view> formula;
};

// For every formula proposition name, the index of that name in the system's
// names, -1 when absent; a name the system lists twice gives its last index.
std::vector<int> compute_stringmap_identification(const std::vector<std::string>& formula_names,
                                                  const std::vector<std::string>& system_names);

// True for SUCCESS, FAILED and the steps (empty now list, non-empty next
// list): the positions the compaction keeps with their plain successors.
bool identify_step_state(const mc_position& position);

// The game of a decomposed CTL formula (with the X-links of its until and
// release nodes) on a system, starting at the E-block holding the root.
// Comparator: the structural order of positions (SUCCESS, FAILED, then
// blocks structurally, then states). Fails with one line when the system
// names a state it does not define, or the formula's tables are malformed.
modelchecking_game get_modelchecking_game(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula,
                                          const Qortransitionsys::explicit_ts& system);

// "<SUCCESS>", "<FAILED>", "(" block ", " state number ")".
std::string format_state(const modelchecking_game& g, const mc_position& position);

// The procedure: options "ann" and "comp"; a formula outside the CTL
// fragment fails with "Formula is not able to be interpreted as CTL".
Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& formula,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& channels);

// Registers the procedure under "ctl" in the model checking registry; start-up
// registers it itself, so a further call fails as a duplicate.
void register_();

} // namespace Ctlmodelcheckinggame
