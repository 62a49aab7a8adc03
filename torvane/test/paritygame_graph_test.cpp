/*
 * Tests the graph side of parity games: component decomposition, attractors, closed sets and
 * dominions, partial solving, and the views and counts derived from a game. For components and
 * attractors the file carries plain reference versions, which must agree with the library on
 * seeded random games in content and also in numbering, order and strategy choices. The remaining
 * tests use small games whose results can be worked out by hand. A priority of -1 marks a node as
 * undefined while its edges stay, and many cases turn on how such nodes are treated.
 */
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/test/support/gamegen.hpp"

using namespace Paritygame;
using Gamegen::make_game;

namespace {

std::vector<node> elems(const nodeset& s) { return ns_elements(s); }
std::vector<int> ints(const intvec& v) { return std::vector<int>(v.begin(), v.end()); }
// Walks the lazy list to its end, so it suits finite successor lists only.
std::vector<node> forced(const Qorbasedata::lazy_list<node>& l) {
  return Qorbasedata::Iterators::to_list(Qorbasedata::LazyList::to_iterator(l));
}

// ---------------------------------------------------------------------------
// Strongly connected components

// The decomposition written out step by step as the numbering rules state it:
// depth-first finishing numbers, then backward searches in decreasing
// finishing order whose work list receives predecessors, sorted by decreasing
// finishing number, at its front.
scc_decomposition literal_sccs(const paritygame& g) {
  // Two passes share finish and order, which are inverse to each other: finish[order[i]] == i. The
  // first pass numbers nodes as their search ends, the second takes them from the highest number
  // down and collects each component by walking edges backwards.
  const int n = g.size();
  std::vector<bool> visited(n, false);
  std::vector<int> finish(n, -1), order(n, -1);
  int c = 0;
  for (node s = 0; s < n; ++s) {
    if (visited[s] || g[s].priority < 0) continue;
    std::vector<node> stack{s};
    while (!stack.empty()) {
      node u = stack.back();
      stack.pop_back();
      bool pushed = false;
      // On the first visit u goes back on the stack below its unvisited successors, so it is
      // popped again and numbered only after they are done. The successor pushed last is explored
      // first.
      if (!visited[u]) {
        visited[u] = true;
        for (node w : g[u].successors)
          if (!visited[w]) {
            if (!pushed) {
              stack.push_back(u);
              pushed = true;
            }
            stack.push_back(w);
          }
      }
      // A node can lie on the stack more than once, and only its first completed pop may number
      // it. With edges 0->1, 0->2 and 2->1, node 1 is pushed by 0 and again by 2; it is numbered 0
      // through 2, and the older entry is then skipped.
      if (!pushed && finish[u] < 0) {
        finish[u] = c;
        order[c++] = u;
      }
    }
  }
  // From a count of numbered nodes, c becomes the index of the last one; with no defined node it
  // is -1 and the second pass does not run.
  --c;
  scc_decomposition d;
  d.component_index.assign(n, -1);
  visited.assign(n, false);
  std::vector<std::set<int>> topo;
  int k = 0;
  while (c >= 0) {
    topo.emplace_back();
    bool is_root = true;
    std::vector<node> comp;
    std::deque<node> work{order[c]};
    while (!work.empty()) {
      node v = work.front();
      work.pop_front();
      // Predecessors without a finishing number are undefined slots that no defined node reaches;
      // they belong to no component even though they have an edge into this one.
      if (visited[v] || finish[v] < 0) continue;
      visited[v] = true;
      comp.push_back(v);
      std::vector<node> preds = elems(g[v].predecessors);
      std::stable_sort(preds.begin(), preds.end(), [&](node a, node b) { return finish[a] > finish[b]; });
      // Pushing in reverse puts the predecessor with the highest finishing number at the very
      // front, so it is expanded next.
      for (auto it = preds.rbegin(); it != preds.rend(); ++it) work.push_front(*it);
      // Members of the current component get their index only after the search, so an index
      // already set here means an earlier component with an edge into k. That edge enters the
      // topology and rules k out as a root.
      for (node u : preds)
        if (d.component_index[u] >= 0) {
          topo[d.component_index[u]].insert(k);
          is_root = false;
        }
    }
    d.components.push_back(ns_of_list(comp));
    // Roots are put in front, so the list runs from the highest component number to the lowest.
    if (is_root) d.roots.insert(d.roots.begin(), k);
    for (node v : comp) d.component_index[v] = k;
    ++k;
    while (c >= 0 && visited[order[c]]) --c;
  }
  for (auto& t : topo) {
    intvec l;
    // The set is ascending and is read backwards, so each component lists its successors in
    // descending order, as in 0->{2,1}.
    for (auto it = t.rbegin(); it != t.rend(); ++it) l.push_back(*it);
    d.topology.push_back(l);
  }
  return d;
}

TEST(Sccs, ShowOfASingleEdge) {
  paritygame g = make_game({{0, 0, {1}}, {1, 1, {}}});
  const scc_decomposition d = strongly_connected_components(g);
  EXPECT_EQ(show_sccs(d.components, d.topology, d.roots), "{0:{0},1:{1}} {0->{1},1->{}} {0}");
}

TEST(Sccs, SmallShapes) {
  struct Case {
    std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
    std::vector<node> undefined;
    const char* expect;
  } cases[] = {
      {{{1, 0, {}}}, {}, "{0:{0}} {0->{}} {0}"},
      {{{1, 0, {1}}, {2, 1, {0}}}, {}, "{0:{0,1}} {0->{}} {0}"},
      {{{1, 0, {1}}, {2, 1, {2}}, {3, 0, {}}}, {}, "{0:{0},1:{1},2:{2}} {0->{1},1->{2},2->{}} {0}"},
      // An undefined slot without edges is in no component; one reached by
      // an edge takes part.
      {{{1, 0, {2}}, {2, 1, {}}, {3, 0, {}}}, {1, 2}, "{0:{0},1:{2}} {0->{1},1->{}} {0}"},
      {{{1, 0, {2}}, {2, 1, {2}}, {3, 0, {0}}}, {}, "{0:{1},1:{0,2}} {0->{1},1->{}} {0}"},
  };
  // The last row shows the numbering at work: the search from 0 numbers 2 first and 0 second, and
  // node 1 comes last. The backward pass therefore starts at 1, which becomes component 0, and
  // {0,2} becomes component 1.
  for (const Case& c : cases) {
    paritygame g = make_game(c.nodes);
    for (node v : c.undefined) pg_set_priority(g, v, -1);
    const scc_decomposition d = strongly_connected_components(g);
    EXPECT_EQ(show_sccs(d.components, d.topology, d.roots), c.expect);
    // Picks out the one row with two undefined slots: node 1 is reached by nobody and has no
    // component, while node 2 is reached from 0 and has one.
    if (c.undefined.size() == 2) {
      EXPECT_EQ(d.component_index[1], -1);
    }
  }
}

TEST(Sccs, AgreeWithReachabilityAndTheNumberingRules) {
  Qormaths::RandomUtils::seed(21);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(Qormaths::RandomUtils::draw_below(14));
    paritygame g = Gamegen::random_game(n, 3, 0, 3);
    // Undefining comes after generation, so these nodes keep their edges and can still be reached
    // or point into the game.
    for (node v = 0; v < n; ++v)
      if (Qormaths::RandomUtils::draw_below(6) == 0) pg_set_priority(g, v, -1);
    const scc_decomposition d = strongly_connected_components(g);
    const scc_decomposition ref = literal_sccs(g);
    ASSERT_EQ(show_sccs(d.components, d.topology, d.roots), show_sccs(ref.components, ref.topology, ref.roots))
        << "seed 21 round " << round << " game " << format_game(g);
    ASSERT_EQ(d.component_index, ref.component_index);

    // Independent check: components are the mutual-reachability classes.
    std::vector<std::vector<bool>> reach(n, std::vector<bool>(n, false));
    // A plain search from each node fills row s of the reachability table; a node always reaches
    // itself, so single nodes form classes too.
    for (node s = 0; s < n; ++s) {
      std::vector<node> work{s};
      reach[s][s] = true;
      while (!work.empty()) {
        node v = work.back();
        work.pop_back();
        for (node w : g[v].successors)
          if (!reach[s][w]) {
            reach[s][w] = true;
            work.push_back(w);
          }
      }
    }
    for (node v = 0; v < n; ++v) {
      bool in_game = g[v].priority >= 0;
      // A node takes part if it is defined or if some defined node reaches it, which is why
      // undefined nodes can have a component index.
      for (node u = 0; u < n; ++u) in_game = in_game || (g[u].priority >= 0 && reach[u][v]);
      ASSERT_EQ(d.component_index[v] >= 0, in_game);
      for (node w = 0; w < n; ++w) {
        if (d.component_index[v] < 0 || d.component_index[w] < 0) continue;
        ASSERT_EQ(d.component_index[v] == d.component_index[w], reach[v][w] && reach[w][v]);
        // An edge that leaves its component must lead to a higher number and be listed in the
        // topology, so ascending component numbers form a topological order.
        if (g[v].successors.contains(w) && d.component_index[v] != d.component_index[w]) {
          ASSERT_LT(d.component_index[v], d.component_index[w]);
          const intvec& t = d.topology[d.component_index[v]];
          ASSERT_NE(std::find(t.begin(), t.end(), d.component_index[w]), t.end());
        }
      }
    }
  }
}

// Larger sparse games have many components and long chains of them, which
// small games rarely show.
TEST(Sccs, LargerSparseGamesFollowTheNumberingRules) {
  Qormaths::RandomUtils::seed(22);
  for (int round = 0; round < 200; ++round) {
    const int n = 20 + static_cast<int>(Qormaths::RandomUtils::draw_below(400));
    // The largest out-degree cycles through 1, 2 and 3. Low degrees leave few cycles, which keeps
    // components small and numerous.
    paritygame g = Gamegen::random_game(n, 3, 0, 1 + round % 3);
    for (node v = 0; v < n; ++v)
      if (Qormaths::RandomUtils::draw_below(10) == 0) pg_set_priority(g, v, -1);
    const scc_decomposition d = strongly_connected_components(g);
    const scc_decomposition ref = literal_sccs(g);
    ASSERT_EQ(show_sccs(d.components, d.topology, d.roots), show_sccs(ref.components, ref.topology, ref.roots))
        << "seed 22 round " << round;
    ASSERT_EQ(d.component_index, ref.component_index) << "seed 22 round " << round;
  }
}

// Recursion along a path this long would exhaust the call stack, so the search has to keep its
// own. Node 0 finishes last and is taken first, which gives node v component number v.
TEST(Sccs, ChainOfTenMillionNodesUsesNoCallStack) {
  const int n = 10000000;
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, v % 3);
    pg_set_owner(g, v, v % 2);
  }
  for (node v = 0; v + 1 < n; ++v) pg_add_edge(g, v, v + 1);
  const scc_decomposition d = strongly_connected_components(g);
  ASSERT_EQ(d.components.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(d.roots, std::vector<int>{0});
  EXPECT_EQ(d.component_index[1234567], 1234567);
  EXPECT_EQ(ints(d.topology[n - 2]), std::vector<int>{n - 1});
  EXPECT_TRUE(d.topology[n - 1].empty());
}

TEST(Sccs, LeavesTransposedTopologyAndConnectors) {
  // A chain of 60 diamonds has 2^60 paths from its root to its leaf.
  std::vector<intvec> topo;
  // Diamond i has its top at 3i, its sides at 3i+1 and 3i+2, and its bottom is the next top at
  // 3i+3. The last bottom is component 180, the only leaf. A search that followed each path
  // separately would never finish.
  for (int i = 0; i < 60; ++i) {
    const int b = 3 * i;
    topo.push_back(intvec{b + 2, b + 1});
    topo.push_back(intvec{b + 3});
    topo.push_back(intvec{b + 3});
  }
  topo.push_back(intvec{});
  EXPECT_EQ(sccs_compute_leaves({0}, topo), std::vector<int>{180});
  // There are 181 components, 0 to 180, so 181 is the first number out of range.
  EXPECT_THROW(sccs_compute_leaves({181}, topo), std::invalid_argument);

  paritygame g = make_game({{0, 0, {1, 2}}, {1, 1, {0, 3}}, {2, 0, {3}}, {3, 1, {3}}});
  const scc_decomposition d = strongly_connected_components(g);
  ASSERT_EQ(show_sccs(d.components, d.topology, d.roots), "{0:{0,1},1:{2},2:{3}} {0->{2,1},1->{2},2->{}} {0}");
  EXPECT_EQ(sccs_compute_leaves(d.roots, d.topology), std::vector<int>{2});
  // Component 2 is entered from 0 and 1, and the transposed list is descending like the original
  // one. Component 0 is the root, so nothing enters it.
  const std::vector<intvec> tr = sccs_compute_transposed_topology(d.topology);
  EXPECT_EQ(ints(tr[2]), (std::vector<int>{1, 0}));
  EXPECT_TRUE(tr[0].empty());
  // The table maps a pair of components, source first, to the game edges between them: nodes 0 and
  // 1 form component 0, so edge 1->3 is filed under (0, 2).
  const connector_table c = sccs_compute_connectors(g, d);
  using E = std::vector<std::pair<node, node>>;
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c.at({0, 1}), (E{{0, 2}}));
  EXPECT_EQ(c.at({0, 2}), (E{{1, 3}}));
  EXPECT_EQ(c.at({1, 2}), (E{{2, 3}}));
}

// ---------------------------------------------------------------------------
// Attractors

// The attractor as first described: no counters, every test walks the
// node's successors again.
nodeset literal_attractor(const paritygame& g, strategy& str, player p, const nodeset& t, bool include,
                          const std::function<bool(node)>& allowed, bool overwrite) {
  // a holds the attracted nodes and q the candidates to test. A candidate that fails is dropped,
  // and comes back when another of its successors is attracted, because each addition schedules
  // its predecessors again.
  std::set<node> a;
  std::deque<node> q;
  auto schedule = [&](node v) {
    for (node u : g[v].predecessors)
      if (allowed(u)) q.push_back(u);
  };
  // Without include the target still attracts but is not part of the result; a target node then
  // enters only if it is attracted itself.
  auto attracted = [&](node x) { return a.count(x) > 0 || (!include && t.contains(x)); };
  for (node v : t) {
    if (include) a.insert(v);
    schedule(v);
  }
  while (!q.empty()) {
    node v = q.front();
    q.pop_front();
    if (a.count(v)) continue;
    if (g[v].owner == p) {
      node w = -1;
      // The first attracted successor in edge order becomes the choice, and it must also be
      // allowed. The fast version has to make the same choice, since the strategies are compared
      // as well.
      for (node x : g[v].successors)
        if (allowed(x) && attracted(x)) {
          w = x;
          break;
        }
      if (w < 0) continue;
      a.insert(v);
      if (overwrite || str[v] < 0) str[v] = w;
      schedule(v);
    } else {
      bool all = true;
      // The opponent's successors are not filtered by allowed, so one that is forbidden and not
      // attracted keeps the node out. The test cannot pass on an empty list: nodes get into the
      // queue as predecessors and so have at least one successor.
      for (node x : g[v].successors) all = all && attracted(x);
      if (!all) continue;
      a.insert(v);
      schedule(v);
    }
  }
  return ns_of_list(std::vector<node>(a.begin(), a.end()));
}

TEST(Attractors, CountingAgreesWithReTesting) {
  Qormaths::RandomUtils::seed(31);
  for (int round = 0; round < 400; ++round) {
    const int n = 2 + static_cast<int>(Qormaths::RandomUtils::draw_below(25));
    paritygame g = Gamegen::random_game(n, 4, 0, 4);
    std::vector<node> tv;
    for (node v = 0; v < n; ++v)
      if (Qormaths::RandomUtils::draw_below(5) == 0) tv.push_back(v);
    const nodeset t = ns_of_list(tv);
    const player p = static_cast<player>(Qormaths::RandomUtils::draw_below(2));
    const bool include = Qormaths::RandomUtils::draw_below(2) == 0;
    const bool overwrite = Qormaths::RandomUtils::draw_below(2) == 0;
    // About half of the rounds allow all nodes; in the others about a quarter of the nodes are
    // barred.
    std::vector<bool> allow(n, true);
    if (Qormaths::RandomUtils::draw_below(2) == 0)
      for (node v = 0; v < n; ++v) allow[v] = Qormaths::RandomUtils::draw_below(4) != 0;
    std::function<bool(node)> allowed = [&allow](node v) { return allow[v]; };
    // Half of the choices are erased afterwards, so that both kept and missing choices occur and
    // the overwrite flag makes a difference.
    strategy s1 = Gamegen::random_strategy(g, p);
    for (node v = 0; v < n; ++v)
      if (Qormaths::RandomUtils::draw_below(2) == 0) s1[v] = -1;
    // Both versions write choices in place, so each needs its own copy of the same start.
    strategy s2 = s1;
    const nodeset a = attr_closure_inplace_p(g, s1, p, t, include, allowed, overwrite);
    const nodeset b = literal_attractor(g, s2, p, t, include, allowed, overwrite);
    ASSERT_EQ(elems(a), elems(b)) << "seed 31 round " << round << " " << format_game(g);
    ASSERT_EQ(s1, s2) << "seed 31 round " << round;
  }
}

TEST(Attractors, ChainAndChoices) {
  paritygame chain = make_game({{0, 1, {1}}, {0, 0, {2}}, {0, 1, {}}});
  // The whole chain is attracted for both players. Node 1 belongs to player 0 and gets choice 2
  // when p is 0; when p is 1 it is forced by its only edge, and forced opponent nodes get no
  // choice.
  for (player p : {0, 1}) {
    strategy s = str_create(chain);
    EXPECT_EQ(elems(attr_closure_inplace(chain, s, p, nodeset{2})), (std::vector<node>{0, 1, 2}));
    EXPECT_EQ(s[1], p == 0 ? 2 : -1);
    EXPECT_EQ(s[2], -1);  // target nodes get no choice
  }
  // 0: opponent with one successor in the target and one outside.
  // 1: player node with a successor in the target.
  paritygame g = make_game({{0, 1, {2, 3}}, {0, 0, {3, 2}}, {0, 0, {}}, {0, 0, {3}}});
  strategy s = str_create(g);
  const auto allow_all = [](node) { return true; };
  EXPECT_EQ(elems(attr_closure_inplace_p(g, s, 0, nodeset{2}, true, allow_all, false)), (std::vector<node>{1, 2}));
  EXPECT_EQ(s[1], 2);
  // Node 3 lies outside the attractor, so the old choice would not lead to the target, yet without
  // overwrite it must survive.
  s[1] = 3;
  attr_closure_inplace_p(g, s, 0, nodeset{2}, true, allow_all, false);
  EXPECT_EQ(s[1], 3);  // an existing choice is kept without overwrite
  EXPECT_THROW(attr_closure_inplace(g, s, 0, nodeset{4}), std::invalid_argument);
  // One entry for a game of four nodes: a strategy that does not cover the game is refused.
  strategy shorter{-1};
  EXPECT_THROW(attr_closure_inplace(g, shorter, 0, nodeset{2}), std::invalid_argument);
}

TEST(Attractors, BothPlayersIntoASolution) {
  // 0 -> 1 (target of 0), 2 -> 3 (target of 1); 4 (player 1) can reach both.
  paritygame g = make_game({{0, 0, {1}}, {0, 0, {1}}, {0, 1, {3}}, {0, 1, {3}}, {0, 1, {1, 3}}});
  solution sol = sol_create(g);
  strategy str = str_create(g);
  // Node 4 belongs to player 1 and has an edge to each target. Player 0 would need both
  // successors, player 1 needs one, so it goes to player 1 with choice 3. The targets 1 and 3 are
  // entered in the solution but keep -1 as choice.
  auto [a0, a1] = attractor_closure_inplace_sol_strat(g, nullptr, sol, str, nodeset{1}, nodeset{3});
  EXPECT_EQ(elems(a0), (std::vector<node>{0, 1}));
  EXPECT_EQ(elems(a1), (std::vector<node>{2, 3, 4}));
  EXPECT_EQ(sol, (solution{0, 0, 1, 1, 1}));
  EXPECT_EQ(str, (strategy{1, -1, 3, -1, 3}));
}

// ---------------------------------------------------------------------------
// Dominions and partial games

TEST(Dominions, ClosedSets) {
  paritygame g = make_game({{0, 0, {0}}, {0, 0, {}}, {0, 1, {0, 1}}});
  EXPECT_TRUE(pg_set_closed(g, nodeset{}, 0));
  EXPECT_TRUE(pg_set_closed(g, nodeset{0}, 0));
  EXPECT_FALSE(pg_set_closed(g, nodeset{1}, 0));
  EXPECT_TRUE(pg_set_closed(g, nodeset{1}, 1));  // the other player's dead end passes
  // Node 2 belongs to player 1 and can leave the set through its edge to 1, so player 0 cannot
  // hold it.
  EXPECT_FALSE(pg_set_closed(g, nodeset{0, 2}, 0));
  EXPECT_FALSE(pg_set_closed(g, nodeset{0, 1, 2}, 0));  // 1 is a dead end of player 0
  EXPECT_TRUE(pg_set_closed(g, nodeset{0, 1, 2}, 1));
}

TEST(Dominions, SolverDecidesAndChoicesAreMappedBack) {
  paritygame g = make_game({{1, 1, {1, 3}}, {2, 0, {3}}, {0, 0, {0}}, {2, 0, {1}}});
  int calls = 0;
  solver all_zero = [&calls](paritygame& sub) {
    ++calls;
    EXPECT_EQ(pg_size(sub), 2);  // nodes 1 and 3
    // The subgame numbers nodes 1 and 3 as 0 and 1. Its choices 0->1 and 1->0 must come back as
    // 1->3 and 3->1, with -1 for nodes outside the set.
    return solver_result{solution{0, 0}, strategy{1, 0}};
  };
  const auto d = pg_set_dominion(all_zero, g, nodeset{1, 3}, 0);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, (strategy{-1, 3, -1, 1}));
  // Node 3 is lost here, and a single lost node is enough for the set not to be a dominion.
  solver one_lost = [](paritygame&) { return solver_result{solution{0, 1}, strategy{1, -1}}; };
  EXPECT_FALSE(pg_set_dominion(one_lost, g, nodeset{1, 3}, 0).has_value());
  // Player 1's node 0 can leave to 3, so the closedness test fails first and the solver is not
  // called; calls stays at 1.
  EXPECT_FALSE(pg_set_dominion(all_zero, g, nodeset{0, 1}, 0).has_value());  // not closed
  EXPECT_EQ(calls, 1);
}

TEST(PartialGames, SolvedNodesLookLikeTrivialDominions) {
  // 0 undefined but owned by 0; 3 without owner is never a start.
  paritygame g = make_game({{2, 0, {1}}, {3, 1, {0, 2}}, {4, 0, {1}}, {1, 0, {}}});
  pg_set_priority(g, 0, -1);
  pg_set_owner(g, 3, -1);
  std::vector<node> starts;
  std::vector<std::string> views;
  partial_solver solve = [&](const partial_paritygame& pg) -> partial_solution {
    starts.push_back(pg.start);
    for (node v : {0, 1, 2}) {
      auto [pr, pl] = pg.data(v);
      std::string view = std::to_string(v) + ":" + std::to_string(pr) + "/" + std::to_string(pl) + "->";
      for (node w : forced(pg.successors(v))) view += std::to_string(w);
      views.push_back(view);
    }
    // Each run answers for its start only, without a choice.
    return [](node v) { return std::make_pair(player(v == 1 ? 1 : 0), std::optional<node>()); };
  };
  auto [sol, str] = partially_solve_game(g, solve);
  // The run from 0 returns a function that answers for any node, so nodes 1 and 2, which 0
  // reaches, are settled with it and start no run of their own.
  EXPECT_EQ(starts, (std::vector<node>{0}));
  EXPECT_EQ(sol, (solution{0, 1, 0, -1}));
  EXPECT_EQ(str, (strategy{-1, -1, -1, -1}));
  EXPECT_EQ(views[0], "0:-1/0->1");  // the first run sees the raw game
}

TEST(PartialGames, LaterRunsSeeEarlierAnswersAsSelfLoops) {
  paritygame g = make_game({{2, 0, {1}}, {3, 1, {0}}, {4, 1, {2}}});
  std::vector<std::string> seen;
  partial_solver solve = [&](const partial_paritygame& pg) -> partial_solution {
    if (pg.start == 2) {
      auto [pr, pl] = pg.data(0);
      seen.push_back(std::to_string(pr) + "/" + std::to_string(pl) + "->" + std::to_string(forced(pg.successors(0)).at(0)));
    }
    // start is copied into the returned function, because that function is called after the solver
    // call and its argument are gone.
    return [start = pg.start](node v) {
      return std::make_pair(player(start == 0 ? 1 : 0), v == 0 ? std::optional<node>(1) : std::optional<node>());
    };
  };
  auto [sol, str] = partially_solve_game(g, solve);
  EXPECT_EQ(sol, (solution{1, 1, 0}));
  EXPECT_EQ(str, (strategy{1, -1, -1}));
  // Node 0 was won by player 1, so the run from 2 sees it with priority 1 and a loop to itself,
  // where player 1 wins whatever the owner does.
  EXPECT_EQ(seen, std::vector<std::string>{"1/0->0"});
}

TEST(PartialGames, DominionExpansionAndBadAnswers) {
  paritygame g = make_game({{2, 0, {1, 2}}, {3, 1, {3}}, {4, 1, {3}}, {1, 0, {3}}, {0, 0, {}}});
  partial_solver solve = [](const partial_paritygame&) -> partial_solution {
    return [](node v) { return std::make_pair(player(1), v == 1 ? std::optional<node>(3) : std::optional<node>()); };
  };
  // One run from 0 decides the nodes reachable from it. Node 4 is not among them and stays at -1
  // in both results.
  auto [sol, str] = partially_solve_dominion(g, 0, solve);
  EXPECT_EQ(sol, (solution{1, 1, 1, 1, -1}));
  EXPECT_EQ(str, (strategy{-1, 3, -1, -1, -1}));
  // A winner of -1 leaves a reachable node undecided, which is a runtime error; a choice of 9 in a
  // game of five nodes is an invalid argument.
  partial_solver undecided = [](const partial_paritygame&) -> partial_solution {
    return [](node) { return std::make_pair(player(-1), std::optional<node>()); };
  };
  EXPECT_THROW(partially_solve_dominion(g, 0, undecided), std::runtime_error);
  partial_solver off = [](const partial_paritygame&) -> partial_solution {
    return [](node) { return std::make_pair(player(0), std::optional<node>(9)); };
  };
  EXPECT_THROW(partially_solve_dominion(g, 0, off), std::invalid_argument);
}

TEST(PartialGames, CountingCountsDistinctNodes) {
  paritygame g = make_game({{2, 0, {1}}, {3, 1, {0}}, {1, 0, {}}});
  auto [counter, pg] = induce_counting_partialparitygame(g, 0);
  pg.successors(0);
  pg.data(0);
  pg.description(1);
  pg.data(1);
  // Four queries touch nodes 0 and 1, two each, and each node counts once whichever query asks for
  // it.
  EXPECT_EQ(*counter, 2);
  EXPECT_THROW(pg.data(3), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Decision information

TEST(DecisionInfo, ParityDecisionsAndStrategyCounts) {
  paritygame g = make_game({{2, 1, {0, 1}}, {4, 0, {0}}});
  // The first flag is for player 0, whose node has one edge and so nothing to decide; the second
  // is for player 1, whose node 0 has two edges.
  EXPECT_EQ(get_player_decision_info(g), std::make_pair(false, true));
  EXPECT_EQ(is_single_parity_game(g), std::optional<player>(0));
  EXPECT_EQ(is_single_parity_game(make_game({{1, 0, {}}, {2, 0, {}}})), std::nullopt);
  paritygame none = pg_create(2);
  // With no defined node there is no priority to contradict either parity, and the answer is
  // player 1.
  EXPECT_EQ(is_single_parity_game(none), std::optional<player>(1));
  paritygame s = make_game({{0, 0, {0, 1, 2}}, {0, 1, {0, 1}}, {0, 0, {0, 1}}, {0, 0, {0, 1, 2, 3}}});
  // Player 0 has 3, 2 and 4 choices at nodes 0, 2 and 3, so 24 strategies; the last argument caps
  // the result, here at 10.
  EXPECT_EQ(number_of_strategies(s, 0, 10), 10);
  EXPECT_EQ(number_of_strategies(s, 0, 100), 24);
  EXPECT_EQ(number_of_strategies(s, 1, 100), 2);
  // A dead end offers no choice, so its factor is 0 and the product is 0 whatever the other nodes
  // have.
  EXPECT_EQ(number_of_strategies(make_game({{0, 0, {}}, {0, 0, {0, 1}}}), 0, 10), 0);
  paritygame big = pg_create(40);
  for (node v = 0; v < 40; ++v) {
    pg_set_priority(big, v, 0);
    pg_set_owner(big, v, 0);
    for (node w = 0; w < 40; ++w) pg_add_edge(big, v, w);
  }
  // The true number is 40 to the power 40, far beyond 64 bits, so multiplication has to stop at
  // the cap before it overflows.
  EXPECT_EQ(number_of_strategies(big, 0, INT64_MAX), INT64_MAX);  // saturates
}

// ---------------------------------------------------------------------------
// Priority reach, graph views, pre-images, builder

TEST(PriorityReach, Cases) {
  using Rows = std::vector<std::vector<std::int64_t>>;
  // One row per node; for player 0 column i belongs to priority 2i+1, and an entry is one more
  // than the count found. In the chain case below, node 1 meets two 1s, itself and node 2, and no
  // 3, which gives {3, 1}.
  EXPECT_EQ(compute_priority_reach_array(make_game({{0, 0, {1}}, {2, 1, {0}}}), 0), (Rows{{1}, {1}}));
  // Cycle 1 <-> 2 for player 0: the 2 goes first, then 1 counts itself.
  EXPECT_EQ(compute_priority_reach_array(make_game({{1, 0, {1}}, {2, 1, {0}}}), 0), (Rows{{2}, {1}}));
  // Chain 3 -> 1 -> 1 for player 0: at priority 3 the chain holds one 3
  // below each node; at 1 the two remaining nodes count.
  EXPECT_EQ(compute_priority_reach_array(make_game({{3, 0, {1}}, {1, 0, {2}}, {1, 0, {}}}), 0),
            (Rows{{1, 2}, {3, 1}, {2, 1}}));
  EXPECT_THROW(compute_priority_reach_array(pg_create(0), 0), std::invalid_argument);
}

TEST(PriorityReach, PathCountsSaturate) {
  // 70 diamonds in a row: the number of paths doubles with each one.
  std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
  for (int i = 0; i < 70; ++i) {
    const node b = 3 * i;
    nodes.push_back({1, 0, {b + 1, b + 2}});
    nodes.push_back({1, 0, {b + 3}});
    nodes.push_back({1, 0, {b + 3}});
  }
  nodes.push_back({1, 0, {}});
  const auto rows = compute_priority_reach_array(make_game(nodes), 0);
  // The count at the top passes 2 to the power 63 and must stick at the maximum instead of
  // wrapping. The last node counts itself once, which gives 2.
  EXPECT_EQ(rows[0][0], INT64_MAX);
  EXPECT_EQ(rows[210][0], 2);
}

TEST(GraphViews, DynamicGamesAndPreImages) {
  paritygame g = make_game({{1, 0, {1, 2}}, {2, 1, {2}}, {3, 0, {}}, {4, 1, {0}}});
  pg_set_priority(g, 3, -1);
  const dynamic_paritygame d = paritygame_to_dynamic_paritygame_by_strategy(g, strategy{2, 0, -1, -1});
  // Undefined node 3 is left out of the view, edges included.
  EXPECT_EQ(d.size(), 3);
  EXPECT_EQ(d.get_node_succ(0).elements(), (std::vector<node>{2}));
  EXPECT_EQ(d.get_node_succ(1).elements(), (std::vector<node>{0}));  // not an edge of the game
  EXPECT_EQ(d.get_node_data(1).prio, 2);
  EXPECT_FALSE(d.has_node(3));
  const dynamic_paritygame full = paritygame_to_dynamic_paritygame(g);
  // Node 0 keeps only its edge to 1. Node 1 has no choice and keeps all its edges, so 1 is the
  // sole predecessor left for node 2.
  const dynamic_paritygame cut = dynamic_subgame_by_strategy(full, strategy{1, -1, -1, -1});
  EXPECT_EQ(cut.get_node_succ(0).elements(), (std::vector<node>{1}));
  EXPECT_EQ(cut.get_node_pred(2).elements(), (std::vector<node>{1}));

  EXPECT_TRUE(diamond(g, NodeSet::empty()).empty());
  EXPECT_EQ(elems(diamond(g, nodeset{0, 2})), (std::vector<node>{0, 1}));  // 3 is undefined
  // box wants all successors inside the set. Node 0 also leads to 1 and fails. Node 2 has no
  // successors and is not returned either, so an empty successor list does not count as fulfilled.
  EXPECT_EQ(elems(box(g, nodeset{2})), (std::vector<node>{1}));
  EXPECT_EQ(elems(box(g, nodeset{1, 2})), (std::vector<node>{0, 1}));
}

TEST(Builder, ExploresAndNumbersStates) {
  // States are integers; state s has successors s/2 and itself.
  game_description<int> d;
  d.prio = [](const int& s) { return priority(s % 3); };
  d.owner = [](const int& s) { return player(s % 2); };
  d.successors = [](const int& s) { return std::vector<int>{s / 2, s}; };
  d.show = [](const int& s) { return std::optional<std::string>("s" + std::to_string(s)); };
  d.initnodes = [] { return std::vector<int>{6}; };
  Build<int> b(d);
  const paritygame g = b.build();
  // Numbers follow the order of discovery: 6, 3, 1, 0 become 0, 1, 2, 3. State 6 leads to 3 and to
  // itself, hence the edges 0,1.
  EXPECT_EQ(game_to_string(g), "parity 3;\n0 0 0 0,1 \"s6\";\n1 0 1 1,2 \"s3\";\n2 1 1 2,3 \"s1\";\n3 0 0 3 \"s0\";\n");
  EXPECT_EQ(format_game(b.build()), format_game(g));
  // A fresh builder starts numbering at 0 again, whereas b still holds 1 as number 2 and 0 as
  // number 3, too high for the two-node game reached from state 1.
  Build<int> single(d);
  EXPECT_EQ(game_to_string(single.build_from_node(0)), "parity 0;\n0 0 0 0 \"s0\";\n");
  // The shared numbering gives states met before numbers beyond a smaller game.
  EXPECT_THROW(b.build_from_node(1), std::invalid_argument);
}

} // namespace
