// Switching rules built on the joint play of both players (player 0 follows
// its strategy, every other node its best answer under the current
// valuation): switching towards successors whose play does not come back
// ("switchint"), accepting only switches whose joint play closes known cycles
// ("switchintx"), forcing player 0 along even cycles that player 1's answer
// leaves open ("smartstratimpr"), and learning from every strategy seen
// ("learnstratimpr"). The last two run with the check flag on. A
// cycle-learning wrapper and a step that applies learned cycles are offered
// as well; no registered rule uses them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"

namespace Switch_internal {

using Paritygame::node;
using Paritygame::nodeset;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Paritygame::strategy;
using Stratimpralgs::game_valuation;
using Stratimpralgs::node_total_ordering;
using Stratimpralgs::node_valuation;
using Stratimpralgs::rule_state;

// Module start-up: registers "smartstratimpr" and "learnstratimpr". Runs
// once, after the rule registry exists and before the library's start-up
// list.
void init();
// Registers "switchint" and "switchintx", in this order.
void register_();

// ---------------------------------------------------------------------------
// Cycle avoiding

// Every player 0 node, in index order, switches to its best successor among
// those whose play (under the switches made so far) does not return to it,
// when that is better under the total valuation order; nothing switched:
// the all-switch step.
strategy improvement_policy_cycle_avoid(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                                        const game_valuation& v);
solver_result strategy_improvement_cycle_avoid(const paritygame& game);  // "switchint"

// ---------------------------------------------------------------------------
// Cycle enforcing

struct cycle_record {
  nodeset player0_nodes;
  nodeset player1_nodes;
  std::map<node, node> player0_moves;  // successor on the cycle
  std::map<node, node> player1_moves;
};

// Lexicographic over the four fields (sets and maps by their ascending
// sequences).
int cycle_enforce_cycles_compare(const cycle_record& a, const cycle_record& b);
struct cycle_record_less {
  bool operator()(const cycle_record& a, const cycle_record& b) const { return cycle_enforce_cycles_compare(a, b) < 0; }
};
using cycle_set = std::set<cycle_record, cycle_record_less>;

struct cycle_enforce_state {
  cycle_set known_cycles;
  int start_position = 0;
};

// Player 1's side of the joint play under a valuation: the best decision of
// every node that a player 0 strategy leaves open (player 1's nodes and
// player 0 nodes without entry); -1 for undefined slots and dead ends.
strategy joint_answers(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                       const game_valuation& v);
// The cycles of two or more nodes of the joint play of t (player 0 nodes
// with an entry follow t, all others the answers).
cycle_set get_cycles(const paritygame& game, const strategy& answers, const strategy& t);
// The worst way, for player 0, in which player 1 can leave the cycle c from
// its player 0 node v, seen with the cycle nodes passed before; none when
// player 1 has no way out.
std::optional<node_valuation> cyc_value(const paritygame& game, const node_total_ordering& ord,
                                        const game_valuation& v, node start, const cycle_record& c);
// Over a cycle_enforce_state held by value in the state.
std::pair<strategy, rule_state> improvement_policy_cycle_enforce(const paritygame& game,
                                                                 const node_total_ordering& ord, rule_state state,
                                                                 const strategy& s, const game_valuation& v);
solver_result strategy_improvement_cycle_enforce(const paritygame& game);  // "switchintx"

// ---------------------------------------------------------------------------
// Level rule

// Over a bool held in the state: false switches all (and searches cycles
// next); true forces player 0 along even cycles left open by player 1's
// answer, pass by pass, or switches all when there is none.
std::pair<strategy, rule_state> improvement_policy_level(const paritygame& game, const node_total_ordering& ord,
                                                         rule_state state, const strategy& s,
                                                         const game_valuation& v);
solver_result strategy_improvement_smart_policy(const paritygame& game);  // "smartstratimpr"

// ---------------------------------------------------------------------------
// Strategy learning

// Strategies compared as lists of their entries.
using strategy_set = std::set<strategy>;

// The play of a against player 1's answer from v; a with the first node
// where a and t disagree switched to t, or none when the play closes a cycle
// without a disagreement.
std::optional<strategy> morph(const paritygame& game, const strategy& a, const strategy& t, node v);
// Over a strategy_set held by value in the state.
std::pair<strategy, rule_state> improvement_policy_learn_strategies(const paritygame& game,
                                                                    const node_total_ordering& ord, rule_state state,
                                                                    const strategy& s, const game_valuation& v);
solver_result strategy_improvement_learn_strategies(const paritygame& game);  // "learnstratimpr"

// ---------------------------------------------------------------------------
// Cycle learning (no registered rule)

// Node sets (ascending) of learned cycles.
using learned_cycles = std::set<std::vector<node>>;
// (game, ord, inner state, s, valuation, learned cycles) -> (strategy, inner state)
using inner_step = std::function<std::pair<strategy, rule_state>(
    const paritygame&, const node_total_ordering&, rule_state, const strategy&, const game_valuation&,
    const learned_cycles&)>;
// The state holds learned_cycles_state by value.
struct learned_cycles_state {
  learned_cycles cycles;
  rule_state inner;
};
// Runs the inner step, then learns every cycle of two or more nodes with an
// even highest priority of the new strategy's joint play (announced at
// verbosity 2).
std::pair<strategy, rule_state> improvement_policy_learn_cycles(const inner_step& inner, const paritygame& game,
                                                                const node_total_ordering& ord, rule_state state,
                                                                const strategy& s, const game_valuation& v);
// The cycle's node set, unchanged; fails with "hd" on an empty set.
std::vector<node> normalize(const paritygame& game, const std::vector<node>& cycle);
// The node's description, or its index in decimal.
std::string fmt(const paritygame& game, node v);
solver_result strategy_improvement_justlearn_policy(const paritygame& game);

// Cycles in cycle order (the last node's successor is the first). Applies
// every cycle of f (of l when f is empty) on which player 1 keeps to its
// answer and some player 0 edge off the joint play is not worse than the
// current choice; none applies: the all-switch step. "hd" on an empty cycle.
std::pair<strategy, learned_cycles> improvement_policy_smart(const paritygame& game, const node_total_ordering& ord,
                                                             const learned_cycles& f, const strategy& s,
                                                             const game_valuation& v, const learned_cycles& l);

} // namespace Switch_internal
