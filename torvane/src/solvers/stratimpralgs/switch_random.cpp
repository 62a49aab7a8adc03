/*
 * Supplies randomised improvement steps for strategy iteration, and a reduction that replaces
 * chains of pass-through nodes by counted multiple edges. Rules that remember something between
 * iterations carry it in rule_state: a facet_state behind a shared pointer, a stack of subgames,
 * or a shuffled edge list; the others work from the strategy and valuation alone. State and
 * strategy advance together, so where a back end builds the state from an initial strategy, it
 * hands the loop that same strategy. The reduction runs apart from the rules: it shrinks a game,
 * calls a given solver and carries the answer back to the original nodes.
 */
#include "torvane/src/solvers/stratimpralgs/switch_random.hpp"

#include <algorithm>
#include <any>
#include <map>

#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Switch_random {

using Univsolve::universal_solve_global;

using Paritygame::nodeset;
using Paritygame::solution;
using Qorexceptions::Failure;
using Qorexceptions::InvalidArgument;
using Qormaths::RandomUtils::draw_below;
using Stratimpralgs::node_valuation;

namespace {

const node_total_ordering by_position = Stratimpralgs::node_total_ordering_by_position;

// Node numbers come from strategies and edges, where -1 can stand for no node, so both ends of the
// range are tested before indexing.
const node_valuation& val(const game_valuation& v, node i) {
  if (i < 0 || static_cast<std::size_t>(i) >= v.size()) Qorexceptions::index_out_of_bounds();
  return v[static_cast<std::size_t>(i)];
}

// Positive when the valuation of x is better for player 0 than that of y.
int nvo(const paritygame& game, const node_total_ordering& ord, const game_valuation& v, node x, node y) {
  return Stratimpralgs::node_valuation_ordering(game, ord, val(v, x), val(v, y));
}

int choice(const strategy& s, node i) { return Paritygame::str_get(s, i); }

void check_strategy(const paritygame& game, const strategy& s, const char* who) {
  if (s.size() != static_cast<std::size_t>(game.size()))
    throw InvalidArgument(std::string(who) + ": strategy and game differ in size");
}

template <class T>
T& state_as(rule_state& state, const char* who) {
  // The pointer form of any_cast gives null when the state is empty or holds another type. The
  // reference returned points into the state, so callers finish with it before they move the state
  // out.
  T* p = std::any_cast<T>(&state);
  if (p == nullptr) throw InvalidArgument(std::string(who) + ": state of another rule");
  return *p;
}

// The state holds a pointer, so changes made through this reference are seen by every copy of the
// state that shares it.
facet_state& facet_of(rule_state& state, const char* who) {
  facet_state_ptr& p = state_as<facet_state_ptr>(state, who);
  if (!p) throw InvalidArgument(std::string(who) + ": no facet state");
  return *p;
}

// All player 0 edges, nodes and successors ascending.
std::vector<edge> player0_edges(const paritygame& game) {
  std::vector<edge> out;
  for (node i = 0; i < game.size(); ++i)
    if (game.defined(i) && game[i].owner == 0)
      for (node j : game[i].successors) out.emplace_back(i, j);
  return out;
}

// ---------------------------------------------------------------------------
// Prefix sums of the present counts (a Fenwick tree over the slots).

void tree_add(std::vector<int>& tree, node i, int delta) {
  // Node i sits at tree position i + 1, and adding the lowest set bit leads to the next sum that
  // covers it. For node 4 the positions are 5, 6, 8 and so on while they fit.
  for (std::size_t k = static_cast<std::size_t>(i) + 1; k < tree.size(); k += k & (~k + 1)) tree[k] += delta;
}

// Linear build: a position is complete when the loop reaches it, since those that feed it are
// smaller, and it then passes its sum to its parent. Present counts 2, 0, 3 give the sums 2, 2, 3
// at positions 1 to 3.
void tree_build(facet_state& st) {
  const std::size_t n = st.facet_nodes.size();
  st.present_tree.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const facet_node& f = st.facet_nodes[i];
    st.present_tree[i + 1] += static_cast<int>(f.successors.size()) - f.boundary;
    const std::size_t parent = (i + 1) + ((i + 1) & (~(i + 1) + 1));
    if (parent <= n) st.present_tree[parent] += st.present_tree[i + 1];
  }
}

// The node holding the k-th present edge in node order (k counted from 0)
// and the offset of that edge among the node's present edges.
std::pair<node, int> tree_find(const facet_state& st, int k) {
  const std::vector<int>& tree = st.present_tree;
  const std::size_t n = tree.size() - 1;
  // The largest power of two not above n, the first stride of the descent.
  std::size_t top = 1;
  while (top * 2 <= n) top *= 2;
  std::size_t pos = 0;
  // Skips whole blocks of nodes while their present edges all come before the k-th. With counts 2,
  // 0, 3 and k = 2, the stride of 2 skips two edges and leaves k = 0, the stride of 1 is refused,
  // and the result is node 2 with offset 0. Comparing with <= also steps over nodes that have no
  // present edge.
  for (std::size_t step = n == 0 ? 0 : top; step > 0; step /= 2)
    if (pos + step <= n && tree[pos + step] <= k) {
      pos += step;
      k -= tree[pos];
    }
  // Reached when k is not below the sum of the counts, that is when present_count and the tree
  // disagree.
  if (pos >= n) throw Failure("Switch_random: present edge count out of step");
  return {static_cast<node>(pos), k};
}

// A node's list has three parts: its choice at index 0, removed edges from 1 up to boundary,
// present edges from boundary on. Swapping entry q to the boundary and moving the boundary removes
// it; a b c d with boundary 1 and q = 3 becomes a d c b with boundary 2. The caller must pass q at
// or above the boundary, or the choice itself could be swapped away.
void remove_at(facet_state& st, node i, int q) {
  facet_node& f = st.facet_nodes[static_cast<std::size_t>(i)];
  std::swap(f.successors[static_cast<std::size_t>(f.boundary)], f.successors[static_cast<std::size_t>(q)]);
  ++f.boundary;
  --st.present_count;
  tree_add(st.present_tree, i, -1);
  // The node alone is enough to undo this: its latest removed edge is the one just below its
  // boundary.
  st.removed_stack.push_back(i);
}

// Puts the removed edges back, the most recent first, until one is strictly
// better than its node's choice; that one becomes the choice in s2.
void reinsert(const paritygame& game, const node_total_ordering& ord, const game_valuation& v, facet_state& st,
              strategy& s2) {
  while (!st.removed_stack.empty()) {
    const node i = st.removed_stack.back();
    st.removed_stack.pop_back();
    facet_node& f = st.facet_nodes[static_cast<std::size_t>(i)];
    ++st.present_count;
    // Moving the boundary back restores the edge removed last from this node, in step with the
    // stack. The count and the tree have to change with it, or tree_find would miss the edge.
    --f.boundary;
    tree_add(st.present_tree, i, 1);
    const node cur = f.successors[0];
    const node cand = f.successors[static_cast<std::size_t>(f.boundary)];
    // A tie does not end the walk; the edge simply stays present and the next one is restored.
    if (nvo(game, ord, v, cur, cand) < 0) {
      Paritygame::str_set(s2, i, cand);
      // The new choice goes to index 0 and the old one takes its place among the present edges, so
      // the counts need no change. Edges still on the stack stay removed for the next call.
      f.successors[0] = cand;
      f.successors[static_cast<std::size_t>(f.boundary)] = cur;
      return;
    }
  }
}

// Builds the three-part lists for a given start strategy. The successor source is a parameter so
// that the plain rules and the multiple-edge variant, whose lists hold repeated nodes, share this
// code.
facet_state facet_init(const paritygame& game, const strategy& s0,
                       const std::function<std::vector<node>(node)>& successors_of) {
  check_strategy(game, s0, "Switch_random.facet_init");
  // Seeding happens here, before a caller shuffles or a step draws.
  self_init();
  facet_state st;
  st.facet_nodes.resize(static_cast<std::size_t>(game.size()));
  for (node i = 0; i < game.size(); ++i) {
    // A node without choice is left to player 1 and takes no part.
    if (!game.defined(i) || game[i].owner != 0 || s0[static_cast<std::size_t>(i)] < 0) continue;
    std::vector<node> succs = successors_of(i);
    if (succs.empty()) continue;
    const auto p = std::find(succs.begin(), succs.end(), s0[static_cast<std::size_t>(i)]);
    if (p == succs.end())
      throw InvalidArgument("Switch_random.facet_init: the choice of node " + std::to_string(i) +
                            " is no successor");
    // Index 0 must hold the choice from the start, because reinsert compares restored edges with
    // that entry.
    std::iter_swap(succs.begin(), p);
    facet_node& f = st.facet_nodes[static_cast<std::size_t>(i)];
    f.successors = std::move(succs);
    // Nothing is removed yet, so the entries after the choice are present: four successors count
    // as three present edges.
    f.boundary = 1;
    st.present_count += static_cast<int>(f.successors.size()) - 1;
  }
  // The tree is computed from the finished lists, so this has to follow the loop.
  tree_build(st);
  return st;
}

std::vector<node> plain_successors(const paritygame& game, node i) {
  return std::vector<node>(game[i].successors.begin(), game[i].successors.end());
}

} // namespace

// Returns a reference, so assigning to it replaces the seeding for later calls, for example by a
// fixed seed.
std::function<void()>& self_init_source() {
  static std::function<void()> source = [] { Qormaths::RandomUtils::seed_from_system(); };
  return source;
}

void self_init() {
  // An empty function turns seeding off; calling it untested would throw.
  if (self_init_source()) self_init_source()();
}

// ---------------------------------------------------------------------------
// Random facet

facet_state improvement_policy_vorobyov_init_edges(const paritygame& game, const strategy& s0) {
  return facet_init(game, s0, [&game](node i) { return plain_successors(game, i); });
}

facet_state improvement_policy_vorobyovordered_init_edges(const paritygame& game, const strategy& s0) {
  // This call also seeds the generator, so it has to come before the shuffle.
  facet_state st = improvement_policy_vorobyov_init_edges(game, s0);
  std::vector<edge> all = player0_edges(game);
  // For a given seed the shuffle's result depends on the order it starts from, so changing this
  // order changes the runs.
  std::reverse(all.begin(), all.end());
  st.edge_order = Qorarray::shuffle(all);
  return st;
}

std::pair<strategy, rule_state> improvement_policy_vorobyov(const paritygame& game, const node_total_ordering& ord,
                                                            rule_state state, const strategy& s,
                                                            const game_valuation& v) {
  facet_state& st = facet_of(state, "Switch_random.improvement_policy_vorobyov");
  strategy s2 = s;
  // Empties the present part completely, one drawn edge at a time. Edges left removed by the
  // previous call are not drawn again, so they stay at the bottom of the stack and come back last.
  while (st.present_count > 0) {
    const int k = static_cast<int>(draw_below(st.present_count));
    const auto [i, offset] = tree_find(st, k);
    // The offset counts from the first present entry, while remove_at expects an index into the
    // whole list.
    remove_at(st, i, st.facet_nodes[static_cast<std::size_t>(i)].boundary + offset);
  }
  reinsert(game, ord, v, st, s2);
  return {std::move(s2), std::move(state)};
}

std::pair<strategy, rule_state> improvement_policy_vorobyovordered(const paritygame& game,
                                                                   const node_total_ordering& ord, rule_state state,
                                                                   const strategy& s, const game_valuation& v) {
  facet_state& st = facet_of(state, "Switch_random.improvement_policy_vorobyovordered");
  strategy s2 = s;
  // A removed edge stays removed for the rest of the phase, so one pass in
  // the fixed order meets the present edges in the order repeated scans from
  // the front would.
  for (const auto& [i, j] : st.edge_order) {
    // Stops early once only the choices are left; the rest of the order has nothing to remove.
    if (st.present_count <= 0) break;
    if (i < 0 || static_cast<std::size_t>(i) >= st.facet_nodes.size()) Qorexceptions::index_out_of_bounds();
    const facet_node& f = st.facet_nodes[static_cast<std::size_t>(i)];
    const auto p = std::find(f.successors.begin(), f.successors.end(), j);
    const int q = static_cast<int>(p - f.successors.begin());
    // An index below the boundary is the choice or an edge already removed, and both are passed
    // over. A former choice lies among the present edges after a switch, so it is removed when its
    // turn comes.
    if (p != f.successors.end() && q >= f.boundary) remove_at(st, i, q);
  }
  // reinsert relies on a full removal, so an order that lacks a present edge is refused here.
  if (st.present_count > 0) throw Failure("Switch_random: present edges missing from the removal order");
  reinsert(game, ord, v, st, s2);
  return {std::move(s2), std::move(state)};
}

solver_result strategy_improvement_vorobyov_policy(const paritygame& game) {
  // Computed once and captured by value: the facet state has these choices at index 0, and a loop
  // starting from another strategy would compare against the wrong entries.
  const strategy s0 = Stratimpralgs::initial_strategy_by_best_reward(game);
  facet_state_ptr st = std::make_shared<facet_state>(improvement_policy_vorobyov_init_edges(game, s0));
  return Stratimpralgs::strategy_improvement(
      game, [s0](const paritygame&) { return s0; }, by_position, improvement_policy_vorobyov, rule_state(st), false,
      "VOROBYOV");
}

solver_result strategy_improvement_vorobyovordered_policy(const paritygame& game) {
  const strategy s0 = Stratimpralgs::initial_strategy_by_best_reward(game);
  facet_state_ptr st = std::make_shared<facet_state>(improvement_policy_vorobyovordered_init_edges(game, s0));
  return Stratimpralgs::strategy_improvement(
      game, [s0](const paritygame&) { return s0; }, by_position, improvement_policy_vorobyovordered, rule_state(st),
      false, "VOROBYOVORDERED");
}

// ---------------------------------------------------------------------------
// Dual random facet

dual_facet_stack improvement_policy_vorobyov2_init_edges(const paritygame& game) {
  // The bottom frame holds the whole game with each player 0 edge already in its edge set, so it
  // has nothing further to admit.
  dual_facet_frame f;
  f.frame_game = Paritygame::pg_copy(game);
  // The loop completes dead ends with a losing self loop; the bottom frame
  // must be the very game the loop decides improvability on.
  Transformations::total_transformation_inplace(f.frame_game);
  // The edges arrive in ascending order, which makes the end of the set the right insertion hint.
  for (const edge& e : player0_edges(f.frame_game)) f.edges.insert(f.edges.end(), e);
  dual_facet_stack stack;
  stack.push_back(std::move(f));
  return stack;
}

std::pair<strategy, rule_state> improvement_policy_vorobyov2(const paritygame&, const node_total_ordering& ord,
                                                             rule_state state, const strategy& s,
                                                             const game_valuation& v) {
  // Each frame is a subgame with fewer player 0 edges than the full game may have. A round of the
  // loop opens a smaller frame, closes the top one, or admits one edge to it and returns the
  // switch, so a call can go through several frames before it changes the strategy.
  dual_facet_stack& stack = state_as<dual_facet_stack>(state, "Switch_random.improvement_policy_vorobyov2");
  for (;;) {
    // With no frame left there is nothing to switch, and s goes back unchanged.
    if (stack.empty()) return {s, std::move(state)};
    dual_facet_frame& top = stack.back();
    const paritygame& g = top.frame_game;
    // While the top frame still offers a gain, the search moves into a child where each node with
    // a choice keeps just that edge. No player 0 switch exists there at first, so the next round
    // goes on to admit edges.
    if (Stratimpralgs::strategy_improvable(g, ord, s, v)) {
      dual_facet_frame child;
      child.frame_game = Paritygame::pg_copy(g);
      paritygame& g2 = child.frame_game;
      std::vector<std::pair<node, node>> drop;
      for (node i = 0; i < g2.size(); ++i) {
        if (!g2.defined(i) || g2[i].owner != 0) continue;
        const node c = choice(s, i);
        if (c < 0) continue;  // left to player 1: keeps its edges
        child.edges.insert(child.edges.end(), {i, c});
        for (node w : g2[i].successors) drop.emplace_back(i, w);
      }
      // The old edges go first and the choices are added afterwards; in the opposite order the
      // removal would take the choices too.
      Paritygame::pg_remove_edges(g2, drop);
      for (const edge& e : child.edges) Paritygame::pg_add_edge(g2, e.first, e.second);
      // The child may later admit what its parent has, so a switch made in it stays inside the
      // parent's game. The choices are among these candidates as well, but they never pass the
      // strict test below.
      child.candidates = top.edges;
      // Limits how many edges the child may admit. Four choices under a parent with ten edges give
      // max(4, 5) = 5; under a parent with six edges, max(4, 3) = 4.
      child.budget = std::max(static_cast<int>(child.edges.size()), static_cast<int>(top.edges.size() / 2));
      stack.push_back(std::move(child));
      continue;
    }
    // A spent budget closes the frame, and the next round tests the parent with the current
    // strategy, which can open a fresh child.
    if (top.budget <= 0) {
      stack.pop_back();
      continue;
    }
    std::vector<edge> better;
    for (const edge& e : top.candidates) {
      const node c = choice(s, e.first);
      // Judged by the current valuation, so an edge passed over now can qualify in a later call.
      if (c >= 0 && nvo(g, ord, v, e.second, c) > 0) better.push_back(e);
    }
    if (better.empty()) {
      stack.pop_back();
      continue;
    }
    const edge e = better[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(better.size())))];
    strategy s2 = s;
    Paritygame::str_set(s2, e.first, e.second);
    // The frame must contain the edge before the strategy uses it, since the next call tests
    // improvability on this frame's game.
    Paritygame::pg_add_edge(top.frame_game, e.first, e.second);
    top.edges.insert(e);
    // An admitted edge moves from the candidates to the frame's edges, so it cannot be charged to
    // the budget twice.
    top.candidates.erase(e);
    --top.budget;
    return {std::move(s2), std::move(state)};
  }
}

solver_result strategy_improvement_vorobyov2_policy(const paritygame& game) {
  // The stack is built by a function of the game the loop passes in, so its frames describe that
  // game and not necessarily the one given here.
  return Stratimpralgs::strategy_improvement_pp(
      game, Stratimpralgs::initial_strategy_by_best_reward, by_position, improvement_policy_vorobyov2,
      [](const paritygame& g3) { return rule_state(improvement_policy_vorobyov2_init_edges(g3)); }, false,
      "VOROBYOV2");
}

// ---------------------------------------------------------------------------
// Randomised Bland's rule

std::vector<edge> improvement_policy_randomizedbland_init_edges(const paritygame& game, const strategy&) {
  // Seeding precedes the shuffle, which happens once; the resulting order then stays fixed for the
  // run.
  self_init();
  std::vector<edge> all = player0_edges(game);
  std::reverse(all.begin(), all.end());
  return Qorarray::shuffle(all);
}

std::pair<strategy, rule_state> improvement_policy_randomizedbland(const paritygame& game,
                                                                   const node_total_ordering& ord, rule_state state,
                                                                   const strategy& s, const game_valuation& v) {
  const std::vector<edge>& order =
      state_as<std::vector<edge>>(state, "Switch_random.improvement_policy_randomizedbland");
  strategy s2 = s;
  // Scans from the front in each iteration, so an edge early in the order wins whenever it
  // improves, however often it was used before. One switch is made per call.
  const std::int64_t k = Qorarray::find2(
      [&](const edge& e) {
        const node c = choice(s2, e.first);
        return c >= 0 && nvo(game, ord, v, e.second, c) > 0;
      },
      order, 0);
  const edge& e = order[static_cast<std::size_t>(k)];
  // Both e and order refer into the state, so the switch is written before the state is moved into
  // the result.
  Paritygame::str_set(s2, e.first, e.second);
  return {std::move(s2), std::move(state)};
}

solver_result strategy_improvement_randomizedbland_policy(const paritygame& game) {
  const strategy s0 = Stratimpralgs::initial_strategy_by_best_reward(game);
  std::vector<edge> order = improvement_policy_randomizedbland_init_edges(game, s0);
  return Stratimpralgs::strategy_improvement(
      game, [s0](const paritygame&) { return s0; }, by_position, improvement_policy_randomizedbland,
      rule_state(std::move(order)), false, "RANDOMIZEDBLAND");
}

// ---------------------------------------------------------------------------
// Switch every node at random

strategy improvement_policy_all_randomly(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                                         const game_valuation& v) {
  check_strategy(game, s, "Switch_random.improvement_policy_all_randomly");
  strategy s2 = s;
  bool again = true;
  bool unchanged = true;
  // Repeats the draw while it left the strategy as it was although some node had an alternative.
  // At the start of each round s2 therefore still equals s, and if no node has a second candidate
  // the first round is the last.
  while (again && unchanged) {
    again = false;
    for (node i = 0; i < game.size(); ++i) {
      const node c = s2[static_cast<std::size_t>(i)];
      if (c < 0) continue;
      // Successors of equal valuation qualify too, and among them is the present choice. A node
      // can therefore keep its choice or move sideways, and neither lowers it under v.
      const nodeset candidates =
          Paritygame::ns_filter([&](node j) { return nvo(game, ord, v, c, j) <= 0; }, game[i].successors);
      if (candidates.empty())
        throw InvalidArgument("Switch_random.improvement_policy_all_randomly: the choice of node " +
                              std::to_string(i) + " is no successor");
      again = again || candidates.size() > 1;
      s2[static_cast<std::size_t>(i)] = Paritygame::ns_some(candidates);
      unchanged = unchanged && s2[static_cast<std::size_t>(i)] == s[static_cast<std::size_t>(i)];
    }
  }
  return s2;
}

solver_result strategy_improvement_all_randomly_policy(const paritygame& game) {
  self_init();
  return Stratimpralgs::strategy_improvement_p(
      game, Stratimpralgs::initial_strategy_by_last_edge, by_position,
      Stratimpralgs::improvement_policy_no_user_data(improvement_policy_all_randomly), rule_state(), false,
      "STRIMPR_RANDOM");
}

// ---------------------------------------------------------------------------
// One improving edge at random

strategy improvement_policy_single_randomly(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                                            const game_valuation& v) {
  check_strategy(game, s, "Switch_random.improvement_policy_single_randomly");
  strategy s2 = s;
  // The pool holds edges, not nodes: with three improving edges at one node and one at another,
  // the first node has three of the four places in the draw.
  std::vector<edge> better;
  for (node i = 0; i < game.size(); ++i) {
    const node c = s[static_cast<std::size_t>(i)];
    if (c == -1) continue;
    for (node j : game[i].successors)
      if (nvo(game, ord, v, c, j) < 0) better.emplace_back(i, j);
  }
  // Without an improving edge no number is drawn and the strategy is returned as it is.
  if (!better.empty()) {
    // Drawn over the edges in decreasing order.
    std::reverse(better.begin(), better.end());
    const edge& e = better[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(better.size())))];
    s2[static_cast<std::size_t>(e.first)] = e.second;
  }
  return s2;
}

solver_result strategy_improvement_single_randomly_policy(const paritygame& game) {
  self_init();
  return Stratimpralgs::strategy_improvement(
      game, Stratimpralgs::initial_strategy_by_last_edge, by_position,
      Stratimpralgs::improvement_policy_no_user_data(improvement_policy_single_randomly), rule_state(), false,
      "STRIMPR_SIRAND");
}

// ---------------------------------------------------------------------------
// One node at random, then one of its successors that are not worse

strategy improvement_policy_single_node_edge_randomly(const paritygame& game, const node_total_ordering& ord,
                                                      const strategy& s, const game_valuation& v) {
  check_strategy(game, s, "Switch_random.improvement_policy_single_node_edge_randomly");
  strategy s2 = s;
  // Here a node has one place in the draw however many edges qualify, unlike the pool of single
  // edges above.
  std::vector<std::pair<node, std::vector<node>>> nodes;
  for (node i = 0; i < game.size(); ++i) {
    const node c = s[static_cast<std::size_t>(i)];
    if (c == -1) continue;
    std::vector<node> li;
    for (node j : game[i].successors)
      if (nvo(game, ord, v, c, j) <= 0) li.push_back(j);
    // Both lists are turned to descending order before drawing, so a given draw picks counted from
    // the highest entry.
    std::reverse(li.begin(), li.end());
    nodes.emplace_back(i, std::move(li));
  }
  if (!nodes.empty()) {
    std::reverse(nodes.begin(), nodes.end());
    const auto& [i, li] = nodes[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(nodes.size())))];
    // The present choice is normally among the qualifying successors, so a call may change
    // nothing. The test keeps draw_below from being asked for a number below zero entries.
    if (!li.empty()) s2[static_cast<std::size_t>(i)] = li[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(li.size())))];
  }
  return s2;
}

solver_result strategy_improvement_single_node_edge_randomly_policy(const paritygame& game) {
  self_init();
  return Stratimpralgs::strategy_improvement_p(
      game, Stratimpralgs::initial_strategy_by_last_edge, by_position,
      Stratimpralgs::improvement_policy_no_user_data(improvement_policy_single_node_edge_randomly), rule_state(),
      false, "STRIMPR_SINOED");
}

// ---------------------------------------------------------------------------
// Multiple edges

namespace {

// Per slot whether it is a relay node: priority 0, one successor, and its
// chain of such nodes reaches another node. Candidates whose chain only runs
// into a cycle of candidates are kept. Iterative, each slot walked once.
std::vector<char> relay_nodes(const paritygame& game) {
  const int n = game.size();
  const auto candidate = [&game](node i) {
    return game.defined(i) && game[i].priority == 0 && game[i].successors.size() == 1;
  };
  // 0 unknown, 1 on the current walk, 2 relay, 3 kept
  std::vector<char> mark(static_cast<std::size_t>(n), 0);
  std::vector<node> walk;
  for (node i = 0; i < n; ++i) {
    // Already settled by an earlier walk that passed through this slot.
    if (mark[static_cast<std::size_t>(i)] != 0) continue;
    if (!candidate(i)) {
      mark[static_cast<std::size_t>(i)] = 3;
      continue;
    }
    walk.clear();
    node t = i;
    char verdict;
    for (;;) {
      const char m = mark[static_cast<std::size_t>(t)];
      // Meeting a slot of the walk in progress closes a loop without an exit. Candidates that
      // merely lead into it are kept as well: in 3->4->4 both 3 and 4 get verdict 3, as skipping 3
      // would need an end that does not exist.
      if (m == 1) {
        verdict = 3;  // a cycle of candidates
        break;
      }
      if (m == 2 || m == 3) {
        // Ends at a relay (whose chain reaches a kept end) or at a kept
        // node that is no candidate; a kept candidate lies on a cycle.
        verdict = (m == 2 || !candidate(t)) ? 2 : 3;
        break;
      }
      // The chain ends at an ordinary node, so what was walked is relay: in 1->2->5 with 5 no
      // candidate, 1 and 2 are marked 2 and 5 is marked 3.
      if (!candidate(t)) {
        mark[static_cast<std::size_t>(t)] = 3;
        verdict = 2;
        break;
      }
      mark[static_cast<std::size_t>(t)] = 1;
      walk.push_back(t);
      t = *game[t].successors.begin();
      // The successor is checked before the next round uses it as an index.
      game.check(t);
    }
    // The walked slots share one fate, because they all lead to the same end.
    for (node w : walk) mark[static_cast<std::size_t>(w)] = verdict;
  }
  // From any slot flagged here, following the single successors reaches an unflagged one. The
  // loops that skip relays terminate because of this.
  std::vector<char> relay(static_cast<std::size_t>(n), 0);
  for (node i = 0; i < n; ++i) relay[static_cast<std::size_t>(i)] = mark[static_cast<std::size_t>(i)] == 2;
  return relay;
}

// The first node that is no relay on the way from j.
node chain_end(const paritygame& game, const std::vector<char>& relay, node j) {
  while (relay[static_cast<std::size_t>(j)]) j = *game[j].successors.begin();
  return j;
}

void check_edges_defined(const paritygame& game, const char* who) {
  for (node i = 0; i < game.size(); ++i)
    if (game.defined(i))
      for (node j : game[i].successors)
        if (!game.defined(j))
          throw InvalidArgument(std::string(who) + ": edge " + std::to_string(i) + "->" + std::to_string(j) +
                                " into an undefined slot");
}

} // namespace

std::pair<paritygame, multiplicity_table> multiple_edge_transformation(const paritygame& g) {
  // Further down, an undefined slot in the copy is read as a relay to be skipped, so edges into
  // slots undefined from the outset have to be refused first.
  check_edges_defined(g, "Switch_random.multiple_edge_transformation");
  const int n = g.size();
  const std::vector<char> relay = relay_nodes(g);
  multiplicity_table m(static_cast<std::size_t>(n));
  paritygame g2 = Paritygame::pg_copy(g);
  for (node i = 0; i < n; ++i) {
    // Relays are blanked in the copy while their slots remain, so node numbers stay valid. Edges
    // leading into them are replaced in the next loop.
    if (!relay[static_cast<std::size_t>(i)]) continue;
    Paritygame::pg_set_priority(g2, i, -1);
    Paritygame::pg_set_owner(g2, i, -1);
    Paritygame::pg_set_desc(g2, i, std::nullopt);
    Paritygame::pg_del_edge(g2, i, *g[i].successors.begin());
  }
  for (node i = 0; i < n; ++i) {
    if (!g2.defined(i)) continue;
    std::map<node, int> counts;
    // Copied because the edges of g2 are changed below while this list is still needed.
    const std::vector<node> succs(g2[i].successors.begin(), g2[i].successors.end());
    for (node j : succs) {
      node t = j;
      while (!g2.defined(t)) t = Paritygame::ns_some(g[t].successors);
      // Edges whose chains meet at the same end are added up: with successors 1, 2 and 5, where
      // relays 1 and 2 lead to 5, the node ends with one edge to 5 and the count 3. The chain is
      // followed in g, as the copy no longer has the relays' edges.
      ++counts[t];
    }
    std::vector<std::pair<node, node>> drop;
    for (node j : succs) drop.emplace_back(i, j);
    Paritygame::pg_remove_edges(g2, drop);
    std::vector<int>& row = m[static_cast<std::size_t>(i)];
    // The map runs in ascending order, so the k-th count of a row belongs to the k-th successor;
    // comb pairs them by position.
    for (const auto& [t, c] : counts) {
      Paritygame::pg_add_edge(g2, i, t);
      row.push_back(c);
    }
  }
  return {std::move(g2), std::move(m)};
}

void multiple_edge_backtransformation(const paritygame& g, solution& sol, strategy& str) {
  const int n = g.size();
  if (sol.size() != static_cast<std::size_t>(n) || str.size() != static_cast<std::size_t>(n))
    throw InvalidArgument("Switch_random.multiple_edge_backtransformation: arrays and game differ in size");
  const std::vector<char> relay = relay_nodes(g);
  for (node i = 0; i < n; ++i) {
    // Entries with a winner are left alone, and a node without successors has no one to take a
    // winner from.
    if (!g.defined(i) || sol[static_cast<std::size_t>(i)] != -1 || g[i].successors.empty()) continue;
    node t = Paritygame::ns_some(g[i].successors);
    // Stops at the first node that is no relay, or earlier at a relay already filled in by this
    // loop.
    while (relay[static_cast<std::size_t>(t)] && sol[static_cast<std::size_t>(t)] == -1)
      t = Paritygame::ns_some(g[t].successors);
    // A pass-through node is won by whoever wins the end of its chain. For 1->2->5 with node 5 won
    // by player 0, node 1 gets 0, and if player 0 owns it, its strategy entry is 2.
    sol[static_cast<std::size_t>(i)] = sol[static_cast<std::size_t>(t)];
    if (sol[static_cast<std::size_t>(i)] == g[i].owner)
      str[static_cast<std::size_t>(i)] = Paritygame::ns_some(g[i].successors);
  }
}

solver_result multiple_edge_solve(const paritygame& g, const multiple_edge_solver& solve) {
  const auto [g2, m] = multiple_edge_transformation(g);
  const Transformations::renumbered_game r = Transformations::compress_nodes(g2);
  const int n = g.size();
  const int k = r.game.size();
  multiplicity_table mh(static_cast<std::size_t>(k));
  // Rows move to the new numbers with their contents untouched, so the pairing by position holds
  // only while the renumbering keeps the successors in the same relative order.
  for (int x = 0; x < k; ++x) mh[static_cast<std::size_t>(x)] = m[static_cast<std::size_t>(r.new_to_old[static_cast<std::size_t>(x)])];
  const solver_result h = solve(r.game, mh);
  // The answer is indexed by compressed node number below, so a wrong size has to be caught here.
  if (h.first.size() != static_cast<std::size_t>(k) || h.second.size() != static_cast<std::size_t>(k))
    throw InvalidArgument("Switch_random.multiple_edge_solve: the solver's answer does not fit the game");
  const std::vector<char> relay = relay_nodes(g);
  solution sol(static_cast<std::size_t>(n), -1);
  strategy str(static_cast<std::size_t>(n), -1);
  for (node i = 0; i < n; ++i) {
    const node x = r.old_to_new[static_cast<std::size_t>(i)];
    // Slots dropped by the reduction stay at -1, the mark by which the back transformation
    // recognises what it has to fill.
    if (x < 0) continue;
    sol[static_cast<std::size_t>(i)] = h.first[static_cast<std::size_t>(x)];
    const node y = h.second[static_cast<std::size_t>(x)];
    if (y < 0) continue;
    if (y >= k) Qorexceptions::index_out_of_bounds();
    // The choice names the end of a chain; the answer for the given game is
    // the edge that starts the chain (the least one when several do).
    const node t = r.new_to_old[static_cast<std::size_t>(y)];
    node start = -1;
    for (node j : g[i].successors)
      if (chain_end(g, relay, j) == t) {
        start = j;
        break;
      }
    if (start < 0) throw InvalidArgument("Switch_random.multiple_edge_solve: the solver chose no successor");
    str[static_cast<std::size_t>(i)] = start;
  }
  // Runs last because the relays take their winners from the nodes filled in above.
  multiple_edge_backtransformation(g, sol, str);
  return {std::move(sol), std::move(str)};
}

// Writes each node as often as its count says: (5, 3) and (7, 1) give 5, 5, 5, 7, and a count of 0
// drops the node. Negative counts are refused before the conversion to an unsigned length, where
// they would turn into huge ones.
std::vector<node> vorobyov_map_multiplicity(const std::vector<std::pair<node, int>>& counts) {
  std::vector<node> out;
  for (const auto& [x, c] : counts) {
    if (c < 0) throw InvalidArgument("Switch_random.vorobyov_map_multiplicity: negative count");
    out.insert(out.end(), static_cast<std::size_t>(c), x);
  }
  return out;
}

std::vector<std::pair<node, int>> comb(const std::vector<node>& a, const std::vector<int>& r) {
  // Surplus counts are ignored, while missing ones would be read past the end.
  if (r.size() < a.size()) throw InvalidArgument("Switch_random.comb: fewer counts than values");
  std::vector<std::pair<node, int>> out;
  out.reserve(a.size());
  for (std::size_t k = 0; k < a.size(); ++k) out.emplace_back(a[k], r[k]);
  return out;
}

facet_state policy_vorobyov_multiple_edges_init_edges(const paritygame& game, const strategy& s0,
                                                      const multiplicity_table& mult) {
  if (mult.size() != static_cast<std::size_t>(game.size()))
    throw InvalidArgument("Switch_random.policy_vorobyov_multiple_edges_init_edges: table and game differ in size");
  // A repeated successor takes several places in the facet list, so a random removal meets it more
  // often. With successor 5 counted three times and chosen, one copy is the choice and two remain
  // as present edges.
  return facet_init(game, s0, [&](node i) {
    return vorobyov_map_multiplicity(comb(plain_successors(game, i), mult[static_cast<std::size_t>(i)]));
  });
}

// ---------------------------------------------------------------------------

void register_() {
  using Stratimpralgs::register_sub_solver;
  // Entries hand their back end to universal_solve_global, which decides on which games it runs.
  // The back ends fit this because they build their state anew in each call.
  register_sub_solver([](paritygame& g) { return universal_solve_global(strategy_improvement_vorobyov_policy, g); },
                      "randomfacet", "rf", "random facet policy iteration");
  register_sub_solver(
      [](paritygame& g) { return universal_solve_global(strategy_improvement_vorobyovordered_policy, g); },
      "randomfacetord", "rfo", "random facet ordered policy iteration");
  register_sub_solver([](paritygame& g) { return universal_solve_global(strategy_improvement_vorobyov2_policy, g); },
                      "dualrandomfacet", "drf", "dual random facet policy iteration");
  register_sub_solver(
      [](paritygame& g) { return universal_solve_global(strategy_improvement_randomizedbland_policy, g); },
      "randombland", "rb", "randomized blands rule policy iteration");
  register_sub_solver([](paritygame& g) { return universal_solve_global(strategy_improvement_all_randomly_policy, g); },
                      "switchhalf", "sh", "switch every edge with probabiliby 0.5 policy iteration");
  register_sub_solver(
      [](paritygame& g) { return universal_solve_global(strategy_improvement_single_randomly_policy, g); },
      "randomedge", "re", "random edge strategy iteration");
}

} // namespace Switch_random
