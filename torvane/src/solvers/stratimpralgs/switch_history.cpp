/*
 * Implements three switching rules that pick an improving edge by its past, all through one shared
 * step. The past is a table of counts with a row per player 0 node and an entry per successor
 * position, held by shared pointer in the rule state and updated in place. In each step the table
 * is first brought up to date with the current strategy where the rule needs that, then scan
 * collects the improving edges with the best count, and a tie break picks the one to switch. The
 * rules differ only in how counts are kept and whether a low or a high one wins.
 */
#include "torvane/src/solvers/stratimpralgs/switch_history.hpp"

#include <algorithm>
#include <any>
#include <cstddef>
#include <string>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Switch_history {

using Stratimpralgs::valuation_at;
using Univsolve::universal_solve_global;

using Paritygame::nodeset;
using Stratimpralgs::node_valuation;
using Stratimpralgs::node_valuation_ordering;

namespace {

using record_ptr = std::shared_ptr<occurrence_record>;

// Turns a node without a slot in the strategy into a reported error instead of a read past the
// end.
int choice(const strategy& s, node i) {
  if (i < 0 || static_cast<std::size_t>(i) >= s.size()) Qorexceptions::index_out_of_bounds("strategy");
  return s[static_cast<std::size_t>(i)];
}

std::vector<int>& counts(occurrence_record& occ, node i) {
  if (i < 0 || static_cast<std::size_t>(i) >= occ.size()) Qorexceptions::index_out_of_bounds("occurrence record");
  return occ[static_cast<std::size_t>(i)];
}

// Decides what a count means. For least_basic it is the number of steps in which the edge was part
// of the strategy, and the lowest wins. For least_recent_basic it is the number of steps since the
// edge was last part of it, and the highest wins. For least_recent_entered it is a stamp given on
// switching, 0 for an edge not yet switched in, and the lowest wins.
enum class history { least_basic, least_recent_basic, least_recent_entered };

// The improving edges with the best count, the highest node first and,
// within a node, the highest successor first. `top` receives the greatest
// count among all improving edges (-1 when there is none).
std::vector<candidate> scan(history h, const paritygame& game, const node_total_ordering& ord,
                            const occurrence_record& occ, const strategy& s, const game_valuation& v, int& top) {
  std::vector<candidate> found;  // in order of discovery
  int best = -1;
  top = -1;
  for (node i = 0; i < game.size(); ++i) {
    if (!game.defined(i) || game[i].owner != 0) continue;
    const int c = choice(s, i);
    if (c < 0) continue;  // no entry: player 1 chooses there
    const node_valuation& cur = valuation_at(v, c);
    const nodeset& succ = game[i].successors;
    const std::vector<int>& row = occ.at(static_cast<std::size_t>(i));
    for (int j = 0; j < succ.size(); ++j) {
      const node k = succ[j];
      if (node_valuation_ordering(game, ord, cur, valuation_at(v, k)) >= 0) continue;
      if (static_cast<std::size_t>(j) >= row.size()) Qorexceptions::index_out_of_bounds("occurrence record");
      const int cnt = row[static_cast<std::size_t>(j)];
      // The first improving edge sets the standard and so always lands in found. If the counts met
      // are 3, 1, 1 and low wins, found holds the first edge, is restarted by the second and then
      // gains the third, while top stays 3.
      if (best == -1) best = cnt;
      top = std::max(top, cnt);
      const bool better = h == history::least_recent_basic ? cnt > best : cnt < best;
      if (cnt == best) {
        found.push_back({i, j, k});
      } else if (better) {
        found.assign(1, {i, j, k});
        best = cnt;
      }
    }
  }
  // Discovery runs upwards through nodes and successors, so reversing puts the highest first,
  // which the default tie break relies on for equal valuations.
  std::reverse(found.begin(), found.end());
  return found;
}

std::pair<strategy, rule_state> step(history h, const tie_break& tb, const paritygame& game,
                                     const node_total_ordering& ord, rule_state state, const strategy& s,
                                     const game_valuation& v) {
  // The reference leads to the record behind the shared pointer, not into state itself. Changes
  // are therefore seen by each copy of the rule state, and need no writing back.
  occurrence_record& occ = occurrence_of(state);
  // Has to come before the counts are touched, as the code below indexes rows by node and
  // successor position.
  fit_occurrence_record(occ, game);
  if (h == history::least_basic) {
    for (node i = 0; i < game.size(); ++i) {
      if (!game.defined(i) || game[i].owner != 0) continue;
      // Gives -1 when the node has no choice or the choice is not among its successors; nothing is
      // counted then.
      const int j = successor_position(game, i, choice(s, i));
      if (j >= 0) ++counts(occ, i).at(static_cast<std::size_t>(j));
    }
  } else if (h == history::least_recent_basic) {
    for (node i = 0; i < game.size(); ++i) {
      std::vector<int>& row = counts(occ, i);
      if (row.empty()) continue;
      const nodeset& succ = game[i].successors;
      const int c = choice(s, i);
      // The chosen edge goes back to 0 and the others of the node age by one: a row 2, 0, 5 with
      // the first successor chosen becomes 0, 1, 6. This runs before the scan, so the scan sees
      // ages that include the current strategy.
      for (std::size_t j = 0; j < row.size() && j < static_cast<std::size_t>(succ.size()); ++j)
        row[j] = succ[static_cast<int>(j)] == c ? 0 : row[j] + 1;
    }
  }
  strategy next = s;
  int top = -1;
  const std::vector<candidate> list = scan(h, game, ord, occ, s, v, top);
  // With no improving edge the strategy is returned as it came, though the counts above have
  // already been updated.
  if (!list.empty()) {
    const candidate c = tb(game, ord, occ, s, v, list);
    if (c.i < 0 || static_cast<std::size_t>(c.i) >= next.size()) Qorexceptions::index_out_of_bounds("strategy");
    next[static_cast<std::size_t>(c.i)] = c.k;
    // The new stamp lies above that of each edge that was improving in this step, so the switched
    // edge ranks behind them. With stamps 0, 0 and 4, one of the edges at 0 is switched and
    // receives 5.
    if (h == history::least_recent_entered) counts(occ, c.i).at(static_cast<std::size_t>(c.j)) = top + 1;
  }
  return {std::move(next), std::move(state)};
}

Stratimpralgs::improvement_policy bind(history h) {
  return [h](const paritygame& game, const node_total_ordering& ord, rule_state state, const strategy& s,
             const game_valuation& v) {
    return step(h, improvement_policy_optimize_fair_default_tie_break, game, ord, std::move(state), s, v);
  };
}

solver_result back_end(history h, const paritygame& game, const std::string& tag) {
  // Each solve starts from a fresh record of zeros, so no counts carry over between games.
  return Stratimpralgs::strategy_improvement(game, Stratimpralgs::initial_strategy_by_best_reward,
                                             Stratimpralgs::node_total_ordering_by_position, bind(h),
                                             occurrence_state(game), false, tag);
}

} // namespace

// Rows of undefined slots and of nodes not owned by player 0 stay empty; the ageing loop in step
// uses that to skip them.
occurrence_record make_occurrence_record(const paritygame& game) {
  occurrence_record occ(static_cast<std::size_t>(game.size()));
  for (node i = 0; i < game.size(); ++i)
    if (game.defined(i) && game[i].owner == 0)
      occ[static_cast<std::size_t>(i)].assign(static_cast<std::size_t>(game[i].successors.size()), 0);
  return occ;
}

rule_state occurrence_state(const paritygame& game) {
  return rule_state(std::make_shared<occurrence_record>(make_occurrence_record(game)));
}

occurrence_record& occurrence_of(rule_state& state) {
  // Matches only a state that holds exactly this shared pointer type; a different content or a
  // null pointer ends in the failure below.
  record_ptr* p = std::any_cast<record_ptr>(&state);
  if (p == nullptr || !*p) throw Qorexceptions::Failure("Switch_history: the rule state holds no occurrence record");
  return **p;
}

// Only ever grows the table: present counts are kept and added entries start at 0, so a record
// made for a smaller game can go on being used.
void fit_occurrence_record(occurrence_record& occ, const paritygame& game) {
  if (occ.size() < static_cast<std::size_t>(game.size())) occ.resize(static_cast<std::size_t>(game.size()));
  for (node i = 0; i < game.size(); ++i) {
    if (!game.defined(i) || game[i].owner != 0) continue;
    std::vector<int>& row = occ[static_cast<std::size_t>(i)];
    const std::size_t d = static_cast<std::size_t>(game[i].successors.size());
    if (row.size() < d) row.resize(d, 0);
  }
}

int successor_position(const paritygame& game, node v, node w) {
  const nodeset& succ = game.at(v).successors;
  // The binary search needs the successors in ascending order. A negative w, as for a node without
  // a choice, matches none and gives -1.
  const node* it = std::lower_bound(succ.begin(), succ.end(), w);
  return it != succ.end() && *it == w ? static_cast<int>(it - succ.begin()) : -1;
}

candidate improvement_policy_optimize_fair_default_tie_break(const paritygame& game, const node_total_ordering& ord,
                                                             const occurrence_record&, const strategy&,
                                                             const game_valuation& v,
                                                             const std::vector<candidate>& list) {
  if (list.empty()) throw Qorexceptions::Failure("hd");
  std::size_t best = 0;
  // The strict comparison keeps the earlier of two equal candidates. As scan lists the highest
  // node and successor first, that one wins.
  for (std::size_t x = 1; x < list.size(); ++x)
    if (node_valuation_ordering(game, ord, valuation_at(v, list[best].k), valuation_at(v, list[x].k)) < 0) best = x;
  return list[best];
}

// This and the next two wrappers leave the tie break to the caller, whereas the solvers below are
// bound to the default one.
std::pair<strategy, rule_state> improvement_policy_optimize_least_basic_iterations(
    const tie_break& tb, const paritygame& game, const node_total_ordering& ord, rule_state state, const strategy& s,
    const game_valuation& v) {
  return step(history::least_basic, tb, game, ord, std::move(state), s, v);
}

std::pair<strategy, rule_state> improvement_policy_optimize_least_recently_basic(
    const tie_break& tb, const paritygame& game, const node_total_ordering& ord, rule_state state, const strategy& s,
    const game_valuation& v) {
  return step(history::least_recent_basic, tb, game, ord, std::move(state), s, v);
}

std::pair<strategy, rule_state> improvement_policy_optimize_least_recently_entered(
    const tie_break& tb, const paritygame& game, const node_total_ordering& ord, rule_state state, const strategy& s,
    const game_valuation& v) {
  return step(history::least_recent_entered, tb, game, ord, std::move(state), s, v);
}

solver_result strategy_improvement_optimize_least_basic_iterations_policy(const paritygame& game) {
  return back_end(history::least_basic, game, "STRIMPR_LBI");
}

solver_result strategy_improvement_optimize_least_recently_basic_policy(const paritygame& game) {
  return back_end(history::least_recent_basic, game, "STRIMPR_LRB");
}

solver_result strategy_improvement_optimize_least_recently_entered_policy(const paritygame& game) {
  return back_end(history::least_recent_entered, game, "STRIMPR_LRE");
}

solver_result switchlbi_solve(paritygame& game) {
  return universal_solve_global(strategy_improvement_optimize_least_basic_iterations_policy, game);
}

solver_result switchlrb_solve(paritygame& game) {
  return universal_solve_global(strategy_improvement_optimize_least_recently_basic_policy, game);
}

solver_result switchlre_solve(paritygame& game) {
  return universal_solve_global(strategy_improvement_optimize_least_recently_entered_policy, game);
}

// Registers the functions that go through universal_solve_global, not the back ends themselves.
void register_() {
  Stratimpralgs::register_sub_solver(switchlbi_solve, "switchlbi", "slbi", "Least basic iterations policy iteration");
  Stratimpralgs::register_sub_solver(switchlrb_solve, "switchlrb", "slrb", "Least recently basic policy iteration");
  Stratimpralgs::register_sub_solver(switchlre_solve, "switchlre", "slre", "Least recently entered policy iteration");
}

} // namespace Switch_history
