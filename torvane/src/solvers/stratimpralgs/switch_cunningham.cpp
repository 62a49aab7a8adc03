/*
 * Runs strategy improvement one switch at a time, remembering between steps where the search for
 * an improving edge left off. The step takes a roundrobin_state out of the rule state, follows its
 * next function until an edge beats the node's current choice, switches that edge and stores it
 * back as the next starting point. Two walks plug into the same step: one steps through the game's
 * own successor sets, the other looks edges up in a presorted edge_ordering. Both solvers go
 * through on_total_game, so the first edge and the ordering are built on the same game that the
 * step later walks.
 */
#include "torvane/src/solvers/stratimpralgs/switch_cunningham.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Switch_cunningham {

using Stratimpralgs::valuation_at;
using Univsolve::universal_solve_global;

using Qorexceptions::Failure;
using Stratimpralgs::node_valuation;
using Stratimpralgs::node_valuation_ordering;
using Stratimpralgs::rule_state;

namespace {

std::size_t u(int x) { return static_cast<std::size_t>(x); }

// An edge improves when the valuation of its target is strictly above that of the node's current
// choice; equal valuations do not count, which keeps the step from switching back and forth
// between equals. A negative choice means the strategy has no entry for the node, so its edges
// never improve.
bool improves(const paritygame& game, const node_total_ordering& ord, const strategy& s, const game_valuation& v,
              const edge& e) {
  const node c = s.at(u(e.first));
  return c >= 0 && node_valuation_ordering(game, ord, valuation_at(v, c), valuation_at(v, e.second)) < 0;
}

// Applies the test of the step to the successors of each node that has a choice, without regard to
// the walk's order. It costs a full scan of the edges, so the step calls it only now and then.
bool some_edge_improves(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                        const game_valuation& v) {
  for (node i = 0; i < game.size() && u(i) < s.size(); ++i)
    if (s[u(i)] >= 0)
      for (node w : game[i].successors)
        if (improves(game, ord, s, v, {i, w})) return true;
  return false;
}

// Counts the successors of both players' nodes, so the result is never below the number of player
// 0 edges.
std::int64_t edge_count(const paritygame& game) {
  std::int64_t m = 0;
  for (node i = 0; i < game.size(); ++i) m += game[i].successors.size();
  return m;
}

// Yields only the sign. Subtracting instead could overflow, since the indices read from
// descriptions may span the full 64-bit range.
int cmp_int(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A decimal number with an optional sign; anything else fails as a number
// conversion does.
std::int64_t read_int(const std::string& text) {
  std::size_t k = 0;
  bool negative = false;
  if (k < text.size() && (text[k] == '-' || text[k] == '+')) negative = text[k++] == '-';
  // Empty text and a lone sign both end up here, because k has then already reached the end.
  if (k == text.size()) throw Failure("int_of_string");
  std::uint64_t x = 0;
  for (; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') throw Failure("int_of_string");
    const std::uint64_t d = static_cast<std::uint64_t>(text[k] - '0');
    // Tests for overflow before multiplying: x * 10 + d fits exactly when x is at most (limit - d)
    // / 10, rounded down. With x = 922337203685477580 and no minus sign, d = 7 gives the bound
    // 922337203685477580 and passes, while d = 8 gives 922337203685477579 and fails. A minus sign
    // raises the limit by one, so that INT64_MIN can be read.
    if (x > (static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0) - d) / 10) throw Failure("int_of_string");
    x = x * 10 + d;
  }
  // Negates while still unsigned, since the magnitude of INT64_MIN does not fit a signed 64-bit
  // number.
  return negative ? static_cast<std::int64_t>(0 - x) : static_cast<std::int64_t>(x);
}

// The loop on the game as it sees it: dead ends carry a losing self loop,
// so that the walk's edges are the loop's edges.
template <class Run>
solver_result on_total_game(const paritygame& given, Run&& run) {
  bool dead_end = false;
  for (node i = 0; i < given.size(); ++i)
    if (given.defined(i) && given[i].successors.empty()) dead_end = true;
  // Without dead ends there is nothing to add or to take back, so the given game is used directly
  // and no copy is made.
  if (!dead_end) return run(given);
  // The loops go into a copy because the caller's game is const and is needed unchanged below,
  // where the strategy is cut back to it.
  paritygame total = Paritygame::pg_copy(given);
  Transformations::total_transformation_inplace(total);
  solver_result r = run(static_cast<const paritygame&>(total));
  Transformations::total_revertive_restriction_inplace(given, r.second);
  return r;
}

} // namespace

// ---------------------------------------------------------------------------
// The step

std::pair<strategy, rule_state> improvement_policy_optimize_roundrobin(const paritygame& game,
                                                                       const node_total_ordering& ord,
                                                                       rule_state state, const strategy& s,
                                                                       const game_valuation& v) {
  static const std::string who = "Switch_cunningham.improvement_policy_optimize_roundrobin: ";
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. On success rs
  // points into the local state, so writing through it changes the state that is returned.
  roundrobin_state* rs = std::any_cast<roundrobin_state>(&state);
  if (rs == nullptr) throw Qorexceptions::InvalidArgument(who + "not a round-robin state");
  // Must come before the walk: improves would index the strategy with node -1 and fail there with
  // a less telling error.
  if (rs->current == no_edge) throw Failure(who + "there is no edge to start from");
  // The walk meets an improving edge with certainty in the end; after each
  // stretch as long as the game has edges it makes sure that one exists.
  const std::int64_t stretch = std::max<std::int64_t>(1, edge_count(game));
  std::int64_t walked = 0;
  edge e = rs->current;
  // The stored edge is tested first. If it is still its node's choice, the test compares a
  // valuation with itself and the walk moves on.
  while (!improves(game, ord, s, v, e)) {
    // One fruitless round proves nothing under the default order, which can skip successors below
    // its random entry point. The full scan therefore decides whether to go on: in a game with 6
    // edges it runs after 6, 12, 18 steps and so on. Without it the walk would never end once no
    // edge improves.
    if (++walked % stretch == 0 && !some_edge_improves(game, ord, s, v))
      throw Failure(who + "no player 0 edge improves");
    e = rs->next(game, e);
    if (e == no_edge) throw Failure(who + "the walk ran out of edges");
  }
  strategy next = s;
  // The index is in range, since improves has just read the same entry of s with a bounds check.
  next[u(e.first)] = e.second;
  // Has to be stored before state is moved out in the return, because rs points into it.
  rs->current = e;
  return {std::move(next), std::move(state)};
}

// ---------------------------------------------------------------------------
// Default order

edge improvement_policy_optimize_roundrobin_default_first_edge(const paritygame& game, node v) {
  const int n = game.size();
  if (n == 0) return no_edge;
  // Starts one past v and wraps around; the added n keeps the result non-negative. For n = 5, v =
  // 4 gives 0, and v = -1 also gives 0. The loop makes n tries, so v itself comes last and is
  // found again when no other node qualifies.
  node x = static_cast<node>(((static_cast<std::int64_t>(v) + 1) % n + n) % n);
  for (int k = 0; k < n; ++k, x = (x + 1) % n)
    if (game.defined(x) && game[x].owner != 1 && !game[x].successors.empty())
      return {x, Paritygame::ns_some(game[x].successors)};
  return no_edge;
}

edge improvement_policy_optimize_roundrobin_default_next(const paritygame& game, const edge& e) {
  // Relies on successors being in ascending order. With successors 2, 5 and 9 and a random entry
  // at 5, the walk visits 5 and 9 and then leaves for the next node; 2 has to wait for a later
  // round that happens to enter there.
  const Paritygame::nodeset& ss = game.at(e.first).successors;
  const node* after = std::upper_bound(ss.begin(), ss.end(), e.second);
  if (after != ss.end()) return {e.first, *after};
  return improvement_policy_optimize_roundrobin_default_first_edge(game, e.first);
}

// ---------------------------------------------------------------------------
// Lower-bound order

edge_ordering::edge_ordering(const paritygame& game, std::vector<edge> sorted) : edges_(std::move(sorted)) {
  const int n = game.size();
  // One entry more than there are nodes, so that the successors of i lie between start_[i] and
  // start_[i + 1] even for the last node. Nodes that are undefined or not player 0's get an empty
  // range: if nodes 0 and 2 of three are player 0's with 2 and 3 successors, start_ is 0, 2, 2, 5.
  start_.assign(u(n) + 1, 0);
  for (node i = 0; i < n; ++i) {
    if (game[i].owner == 0 && game.defined(i))
      for (node w : game[i].successors) succ_.push_back(w);
    start_[u(i) + 1] = static_cast<int>(succ_.size());
  }
  rank_.assign(succ_.size(), -1);
  // Inverts the sorted list, so that position can answer by binary search among one node's
  // successors rather than by scanning edges_. Each edge passed in must be a player 0 edge of this
  // same game, as the search result is used here without a check.
  for (std::size_t p = 0; p < edges_.size(); ++p) {
    const edge& e = edges_[p];
    const node* b = succ_.data() + start_.at(u(e.first));
    const node* end = succ_.data() + start_[u(e.first) + 1];
    const node* x = std::lower_bound(b, end, e.second);
    rank_[static_cast<std::size_t>(x - succ_.data())] = static_cast<int>(p);
  }
}

int edge_ordering::position(const edge& e) const {
  // Rejects no_edge and nodes beyond the game before start_ is read at both ends of the range.
  if (e.first < 0 || u(e.first) + 1 >= start_.size()) throw Qorexceptions::NotFound();
  const node* b = succ_.data() + start_[u(e.first)];
  const node* end = succ_.data() + start_[u(e.first) + 1];
  const node* x = std::lower_bound(b, end, e.second);
  if (x == end || *x != e.second) throw Qorexceptions::NotFound();
  return rank_[static_cast<std::size_t>(x - succ_.data())];
}

edge_ordering improvement_policy_optimize_roundrobin_ordering_build(const paritygame& game,
                                                                    const edge_comparator& cmp) {
  std::vector<edge> edges;
  for (node i = 0; i < game.size(); ++i)
    if (game.defined(i) && game[i].owner == 0)
      for (node w : game[i].successors) edges.emplace_back(i, w);
  // Collected by putting each new edge in front.
  std::reverse(edges.begin(), edges.end());
  // Turns the three-way comparator into the strict "less" that std::sort expects; the comparator
  // must therefore be consistent over the edges, with equal ones giving zero in both directions.
  std::sort(edges.begin(), edges.end(), [&](const edge& a, const edge& b) { return cmp(game, a, b) < 0; });
  return edge_ordering(game, std::move(edges));
}

edge improvement_policy_optimize_roundrobin_ordering_first(const paritygame&, const edge_ordering& o) {
  return o.edges().empty() ? no_edge : o.edges()[0];
}

edge improvement_policy_optimize_roundrobin_ordering_next(const paritygame&, const edge_ordering& o, const edge& e) {
  // For an empty ordering position throws NotFound, so the remainder below is never taken by zero.
  // With 4 edges, position 3 is followed by position 0.
  const std::size_t p = u(o.position(e));
  return o.edges()[(p + 1) % o.edges().size()];
}

node_code description_code(const paritygame& game, node v) {
  const Paritygame::shared_text& d = game.at(v).description;
  if (!d || d->empty()) return {'!', 0, 0};
  const std::string& t = *d;
  if (t.size() == 1) return {t[0], -1, -1};
  if (t[1] == '(') {
    // For "d(3,1)" the rest is "3,1)": the part before the comma gives 3, and "1)" cut at the
    // parenthesis gives 1. In "d(3,1,7)" the second cut at a comma drops the 7 first.
    const std::string rest = t.substr(2);
    const std::size_t comma = rest.find(',');
    if (comma == std::string::npos)
      throw Failure("Switch_cunningham.description_code: the description \"" + t + "\" has no second index");
    std::string second = rest.substr(comma + 1);
    second = second.substr(0, second.find(','));
    return {t[0], read_int(rest.substr(0, comma)), read_int(second.substr(0, second.find(')')))};
  }
  return {t[0], read_int(t.substr(1)), -1};
}

// Sorts by class first, then by index within the class. Edges from d to d or e come before those
// of u, then d to p or u, then w; unlisted kinds get class -1 and lead. Targets matter only for
// the class, so two edges of one node in the same class compare equal.
int lower_bound_construction_round_robin_compare(const paritygame& game, const edge& a, const edge& b) {
  const node_code sa = description_code(game, a.first), ta = description_code(game, a.second);
  const node_code sb = description_code(game, b.first), tb = description_code(game, b.second);
  const auto cls = [](const node_code& s, const node_code& t) {
    if (s.letter == 'd' && (t.letter == 'd' || t.letter == 'e')) return 0;
    if (s.letter == 'd' && (t.letter == 'p' || t.letter == 'u')) return 2;
    if (s.letter == 'u') return 1;
    if (s.letter == 'w') return 3;
    return -1;
  };
  const int ca = cls(sa, ta), cb = cls(sb, tb);
  if (ca != cb) return cmp_int(ca, cb);
  switch (ca) {
    case 0: {
      const int r = cmp_int(sa.i, sb.i);
      return r != 0 ? r : cmp_int(sa.j, sb.j);
    }
    case 1:
    case 3:
      // The arguments are swapped to sort downwards: an edge of u3 comes before one of u1. Class 2
      // does the same with the second index.
      return cmp_int(sb.i, sa.i);
    case 2:
      return cmp_int(sb.j, sa.j);
    default:
      return 0;
  }
}

// Here the classes run from 1 to 5, with unlisted kinds at -1 in front. Class 1 mixes b, d to b
// and e to x, ordered by index and then by letter, which gives b0, d0, e0, b1 and so on. Class 5,
// the edges of a, runs by falling index; edges within class 2, 3 or 4 compare equal.
int lower_bound_construction_round_robin_compare_exp(const paritygame& game, const edge& a, const edge& b) {
  const node_code sa = description_code(game, a.first), ta = description_code(game, a.second);
  const node_code sb = description_code(game, b.first), tb = description_code(game, b.second);
  const auto cls = [](const node_code& s, const node_code& t) {
    switch (s.letter) {
      case 'a': return 5;
      case 'b': return 1;
      case 'c': return 2;
      case 'd': return t.letter == 'b' ? 1 : (t.letter == 'x' ? 4 : -1);
      case 'e': return t.letter == 'p' ? 3 : (t.letter == 'x' ? 1 : -1);
      default: return -1;
    }
  };
  const auto rank = [](char c) { return c == 'b' ? 0 : (c == 'd' ? 1 : (c == 'e' ? 2 : -1)); };
  const int ca = cls(sa, ta), cb = cls(sb, tb);
  if (ca != cb) return cmp_int(ca, cb);
  if (ca == 1) {
    const int r = cmp_int(sa.i, sb.i);
    return r != 0 ? r : cmp_int(rank(sa.letter), rank(sb.letter));
  }
  if (ca == 5) return cmp_int(sb.i, sa.i);
  return 0;
}

std::optional<node> lookup_node(const paritygame& game, const std::string& desc) {
  const node x = Stratimpralgs::lookup_node(game, desc);
  // Turns the negative index of a failed lookup into an empty optional. Callers can then test the
  // result directly, and a match at node 0 still counts as found.
  if (x < 0) return std::nullopt;
  return x;
}

// ---------------------------------------------------------------------------
// Run functions and registration

namespace {

// Built on first use and shared by both solvers. That works because it holds no walk position; the
// position travels in the rule state.
const Stratimpralgs::improvement_policy& policy() {
  static const Stratimpralgs::improvement_policy p = improvement_policy_optimize_roundrobin;
  return p;
}

} // namespace

solver_result strategy_improvement_optimize_roundrobin_policy(const paritygame& given) {
  return on_total_game(given, [](const paritygame& game) {
    // Passing -1 as the previous node makes the search begin at node 0.
    roundrobin_state state{improvement_policy_optimize_roundrobin_default_first_edge(game, -1),
                           improvement_policy_optimize_roundrobin_default_next};
    return Stratimpralgs::strategy_improvement(game, Stratimpralgs::initial_strategy_by_best_reward,
                                               Stratimpralgs::node_total_ordering_by_position, policy(),
                                               rule_state(std::move(state)), false, "STRIMPR_ROUNDROBIN");
  });
}

solver_result strategy_improvement_optimize_roundrobin_policy_lower_bound(const paritygame& given) {
  return on_total_game(given, [](const paritygame& game) {
    const edge_comparator cmp = lookup_node(game, "e0") ? lower_bound_construction_round_robin_compare_exp
                                                        : lower_bound_construction_round_robin_compare;
    // Shared ownership lets the next function carry the ordering along: copies of the state refer
    // to one ordering, which lives as long as the last of them.
    const auto ordering =
        std::make_shared<const edge_ordering>(improvement_policy_optimize_roundrobin_ordering_build(game, cmp));
    // An empty ordering gives no_edge here without an error; the failure comes only if the step is
    // called.
    roundrobin_state state{improvement_policy_optimize_roundrobin_ordering_first(game, *ordering),
                           [ordering](const paritygame& g, const edge& e) {
                             return improvement_policy_optimize_roundrobin_ordering_next(g, *ordering, e);
                           }};
    return Stratimpralgs::strategy_improvement(game, Stratimpralgs::initial_strategy_by_best_reward,
                                               Stratimpralgs::node_total_ordering_by_position, policy(),
                                               rule_state(std::move(state)), false, "STRIMPR_ROUNDROBIN");
  });
}

void register_() {
  // Both entries pass their back end to universal_solve_global instead of running it on the game
  // directly.
  Stratimpralgs::register_sub_solver(
      [](paritygame& game) { return universal_solve_global(strategy_improvement_optimize_roundrobin_policy, game); },
      "switchroundrob", "sirr", "Round Robin policy iteration");
  Stratimpralgs::register_sub_solver(
      [](paritygame& game) {
        return universal_solve_global(strategy_improvement_optimize_roundrobin_policy_lower_bound, game);
      },
      "switchroundrobse", "sirrse", "Round Robin policy iteration with lower bound ordering");
}

} // namespace Switch_cunningham
