// Switching rules that change one player 0 edge per step and choose it among
// the improving edges by a count kept per edge: least basic iterations
// ("switchlbi"), least recently basic ("switchlrb") and least recently
// entered ("switchlre"). The per-edge counts (an occurrence record) are the
// rules' state; the fair rules keep their switch counts in the same record.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "torvane/src/solvers/stratimpralgs.hpp"

namespace Switch_history {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Paritygame::strategy;
using Stratimpralgs::game_valuation;
using Stratimpralgs::node_total_ordering;
using Stratimpralgs::rule_state;

// Per slot one count per successor, the successors in increasing node
// order; player 1 nodes and undefined slots have empty entries.
using occurrence_record = std::vector<std::vector<int>>;

// A fresh record of the game: 0 everywhere.
occurrence_record make_occurrence_record(const paritygame& game);

// The record a rule threads through a run: the rule state holds it through
// a shared pointer, so steps change it in place.
rule_state occurrence_state(const paritygame& game);
// The record held by a rule state made by occurrence_state; any other state
// is a failure.
occurrence_record& occurrence_of(rule_state& state);

// Grows the record to the game's shape where it is smaller (a dead end that
// the loop closed with a self loop gets a count for it); counts already
// present stay.
void fit_occurrence_record(occurrence_record& occ, const paritygame& game);

// The position of w in v's successor list; -1 when w is no successor.
int successor_position(const paritygame& game, node v, node w);

// A strictly improving edge of a player 0 node: node i, successor position
// j, successor k.
struct candidate {
  node i = -1;
  int j = -1;
  node k = -1;
  friend bool operator==(const candidate&, const candidate&) = default;
};

// Chooses one candidate of a non-empty list.
using tie_break = std::function<candidate(const paritygame&, const node_total_ordering&, const occurrence_record&,
                                          const strategy&, const game_valuation&, const std::vector<candidate>&)>;

// The candidate whose successor has the greatest valuation; among equal
// ones the first in the list. An empty list is a failure.
candidate improvement_policy_optimize_fair_default_tie_break(const paritygame& game, const node_total_ordering& ord,
                                                             const occurrence_record& occ, const strategy& s,
                                                             const game_valuation& v,
                                                             const std::vector<candidate>& list);

// The steps: (next strategy, the record, changed in place). At most one
// node switches.
std::pair<strategy, rule_state> improvement_policy_optimize_least_basic_iterations(
    const tie_break& tb, const paritygame& game, const node_total_ordering& ord, rule_state state, const strategy& s,
    const game_valuation& v);
std::pair<strategy, rule_state> improvement_policy_optimize_least_recently_basic(
    const tie_break& tb, const paritygame& game, const node_total_ordering& ord, rule_state state, const strategy& s,
    const game_valuation& v);
std::pair<strategy, rule_state> improvement_policy_optimize_least_recently_entered(
    const tie_break& tb, const paritygame& game, const node_total_ordering& ord, rule_state state, const strategy& s,
    const game_valuation& v);

// The back ends: the loop from the best-reward strategy with the default
// tie-break and a fresh record.
solver_result strategy_improvement_optimize_least_basic_iterations_policy(const paritygame& game);
solver_result strategy_improvement_optimize_least_recently_basic_policy(const paritygame& game);
solver_result strategy_improvement_optimize_least_recently_entered_policy(const paritygame& game);

// The rules' solvers: the universal solver around each back end.
solver_result switchlbi_solve(paritygame& game);
solver_result switchlrb_solve(paritygame& game);
solver_result switchlre_solve(paritygame& game);

// Enters "switchlbi", "switchlrb" and "switchlre" in the rule registry.
void register_();

} // namespace Switch_history
