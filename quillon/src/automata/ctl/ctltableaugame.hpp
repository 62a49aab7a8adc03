// The block tableau validity game of CTL and CTL*, shared by the two
// validity procedures, and the counter-models read off player 1's strategy.
//
// A position is a sequent (a list of path-quantified blocks and a list of
// literals, read as a disjunction) with the state of a deterministic
// automaton that reads the moves as trace rules. Player 1 chooses between
// alternatives that must all hold; player 0 chooses the A-block to follow at
// a step to the next state. The automaton's acceptance gives the priority of
// each sequent position; player 0 winning the initial position means that
// the formula is valid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "quillon/src/automata/ctl/ctlautomatonstages.hpp"
#include "quillon/src/automata/ctl/ctltracenba.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Ctltableaugame {

using Ctltracenba::tableau_context;
using Ctltracenba::trace_rule;

// The deterministic automaton as the game reads it: states are numbers.
struct tableau_automaton {
  std::int64_t initial = 0;
  std::function<std::int64_t(std::int64_t, const trace_rule&)> step;
  // The priority of a sequent position in this state.
  std::function<std::int64_t(std::int64_t)> priority;
  std::function<std::string(std::int64_t)> text;
  Qorbasedata::comparator<std::int64_t> compare;
  // step memoises its answers itself: the game keeps no table in front.
  bool memoised = false;
};

// How the two logics differ: CTL labels show the automaton state and the
// game's second hint is 2.
enum class logic { ctl, ctlstar };

// TT, NT (literals) or Tuple (sequent, automaton state), as one key into the
// game's tables: kind in the top two bits, sequent and state below.
struct block_position {
  std::uint64_t key = 0;
  bool operator==(const block_position&) const = default;
};

// A position spelled out (for counter-models and tests).
struct position_value {
  enum kind_t { TT, NT, Tuple } kind = TT;
  std::vector<Qorctlstarformula::block> blocks;
  std::vector<int> literals;
  std::int64_t q = -1;
};

using Validitycore::simplified;

class tableau;

// The game with the tables through which its positions are read.
struct validity_game {
  Qorgames::initpg<block_position> game;
  std::shared_ptr<tableau> tables;
};

// The game of a decomposed formula (its root an E node) over the automaton.
// litpro: literal propagation. Failures "impossible (game): 1" and
// "impossible (game): 2" for combinations the rules never produce.
validity_game get_validity_game(const tableau_context& context, const tableau_automaton& automaton, bool litpro,
                                logic which);

position_value describe(const validity_game& g, const block_position& p);

// The value of the formula at node i when the literals (node numbers) are
// false: a present literal is false, its complement true; Next, Quant and
// Temporal nodes are undecided. An explicit stack, not recursion.
simplified simplify(const Qorctlstarformula::decomposed_formula& formula, const std::vector<int>& literals, int node);

// ---------------------------------------------------------------------------
// Counter-models

// The states are the numbers of the numbered game's positions at which
// player 0 moves (the steps) and of TT and NT positions; player 1's moves
// are resolved by the strategy. number_to_position: the numbering's decoder
// down to the block position. Following player 1 through a node met before,
// a missing strategy entry, or an entry that is not a successor fails with
// one line naming the node.
Qortransitionsys::initts<int, int> extract_counter_model(const validity_game& g, const Qorgames::initpg<int>& numbered,
                                                         const Decisionprocedures::strategy_lookup& strategy,
                                                         const std::function<block_position(int)>& number_to_position);

// ---------------------------------------------------------------------------
// The procedure skeleton shared by the CTL and CTL* validity procedures

// The options the procedures read ("woguarded" is not among them); every
// other string is ignored.
using Decisionharness::options;
using Decisionharness::read_options;

// The automata pipeline of a procedure: given the context and the stage
// records, the automaton the game reads.
using pipeline = std::function<tableau_automaton(const tableau_context&, Ctlautomatonstages::records&)>;

// The statistics action, with the records, the game-size counter and the channels.
using statistics_action = std::function<void(const Ctlautomatonstages::records&, std::int64_t,
                                             const Decisionprocedures::channel_triple&)>;

// Steps 1 to 12 of both procedures, with the options the procedure has read:
// title, transformation (ctl_only: the CTL fragment test), decomposition
// (sorted by depth on request), automata, game, wrappers, numbering; the
// verdict hands out a model printer.
Decisionprocedures::validity_result run(const Decisionprocedures::meta_formula& meta, const options& o,
                                        const Decisionprocedures::channel_triple& channels, logic which,
                                        const pipeline& automata, const statistics_action& statistics);

} // namespace Ctltableaugame
