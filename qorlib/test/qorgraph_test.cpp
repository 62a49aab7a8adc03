/*
 * Checks graph searches, distance walks and two mutable graph containers against small graphs
 * whose results can be worked out by hand. Implicit graphs are supplied as functions that turn a
 * node into an iterator over its neighbours, so the searches pull edges on demand and stop when a
 * callback returns false. Keyed graph tests mostly start from a fresh copy of one five-node sample
 * and read it back through helpers that flatten edges or orderings into vectors. Identity graph
 * tests work through node handles instead of keys. Chains of 200000 nodes check that depth does
 * not exhaust the call stack.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorgraph.hpp"

using Qorbasedata::cb_iterator;
using Qorgraph::implicit_graph;
using Qorgraph::implicit_graph_with_pred;

namespace {

using Adj = std::map<int, std::vector<int>>;

// Successor function over an adjacency table, counting its calls.
Qorgraph::successor_func<int> over(const Adj& adj, int* calls = nullptr) {
  // The table is captured by value, so the returned function may outlive the argument. The counter
  // is only a borrowed pointer and must outlive every call.
  return [adj, calls](const int& x) -> cb_iterator<int> {
    // Counts requests for a node's successors, not the successors handed out.
    if (calls) ++*calls;
    auto it = adj.find(x);
    // A node missing from the table is a leaf, not an error, so tables need no entries for sinks.
    std::vector<int> ys = it == adj.end() ? std::vector<int>{} : it->second;
    // The iterator owns its own copy of the neighbours and ends early once the callback returns
    // false.
    return [ys](const std::function<bool(const int&)>& cb) {
      for (int y : ys)
        if (!cb(y)) return;
    };
  };
}

// The chain 0 -> 1 -> ... -> n-1, without building a table.
Qorgraph::successor_func<int> chain(int n) {
  return [n](const int& x) -> cb_iterator<int> {
    return [x, n](const std::function<bool(const int&)>& cb) {
      // The callback's result can be ignored because there is at most one successor, so nothing is
      // left to stop.
      if (x + 1 < n) cb(x + 1);
    };
  };
}

using Seen = std::vector<std::pair<int, std::int64_t>>;

} // namespace

TEST(ImplicitGraph, ReachabilityTestsEachNodeOnceAndStopsAtTheFirstHit) {
  int succ_calls = 0;
  const Adj adj = {{0, {1}}, {1, {2, 3}}, {2, {0}}};
  // The start node itself satisfies the predicate, so the answer must come before any successors
  // are requested.
  EXPECT_TRUE(Qorgraph::is_reachable(implicit_graph<int>{0, over(adj, &succ_calls)}, [](int x) { return x == 0; }));
  EXPECT_EQ(succ_calls, 0);

  std::vector<int> tested;
  EXPECT_FALSE(Qorgraph::is_reachable(implicit_graph<int>{0, over(adj)}, [&](int x) {
    tested.push_back(x);
    return false;
  }));
  // The edge 2 -> 0 leads back to the start, yet 0 is tested once; 3 is reached although it has no
  // table entry.
  EXPECT_EQ(tested, (std::vector<int>{0, 1, 2, 3}));

  tested.clear();
  EXPECT_TRUE(Qorgraph::is_reachable(implicit_graph<int>{0, over(adj)}, [&](int x) {
    tested.push_back(x);
    return x == 2;
  }));
  EXPECT_EQ(tested, (std::vector<int>{0, 1, 2}));

  // A shared visited set: the second search starts on a visited node.
  auto occ = Qorgraph::default_occurrence_func(Qorbasedata::comparator<int>(&Qorbasedata::structural_compare<int>));
  // This search finds nothing and so leaves 1, 2, 3 and 0 all marked in occ.
  EXPECT_FALSE(Qorgraph::is_reachable2(occ, implicit_graph<int>{1, over(adj)}, [](int) { return false; }));
  bool called = false;
  // Node 3 is already marked, so the search ends with false before the predicate can run, even
  // though that predicate would accept it.
  EXPECT_FALSE(Qorgraph::is_reachable2(occ, implicit_graph<int>{3, over(adj)}, [&](int) { return called = true; }));
  EXPECT_FALSE(called);
}

TEST(ImplicitGraph, MinimalDistanceReportsByLevelsInFrontInsertionOrder) {
  Seen seen;
  const Adj adj = {{0, {1, 2}}, {1, {3}}, {2, {4}}, {3, {2}}};
  Qorgraph::iterate_with_minimal_distance(implicit_graph<int>{0, over(adj)},
                                          [&](int x, std::int64_t d) { seen.emplace_back(x, d); });
  // Node 2 is expanded before 1 although it was reported after it, so 4 precedes 3 within level 2.
  // The edge 3 -> 2 adds no second report, because 2 already has distance 1.
  EXPECT_EQ(seen, (Seen{{0, 0}, {1, 1}, {2, 1}, {4, 2}, {3, 2}}));
}

TEST(ImplicitGraph, MaximalDistanceFollowsLongestPredecessorPaths) {
  const Adj succ = {{0, {1, 2}}, {1, {2}}, {2, {0}}};
  const Adj pred = {{0, {2}}, {1, {0}}, {2, {0, 1}}};
  Seen seen;
  Qorgraph::iterate_with_maximal_distance_single_loop(implicit_graph_with_pred<int>{0, over(succ), over(pred)},
                                                      [&](int x, std::int64_t d) { seen.emplace_back(x, d); });
  // Node 2 gets distance 2 through 0 -> 1 -> 2, not 1 through the direct edge 0 -> 2. The edge 2
  // -> 0 closes a cycle through the start, which is accepted and leaves the start at 0.
  EXPECT_EQ(seen, (Seen{{0, 0}, {1, 1}, {2, 2}}));
}

TEST(ImplicitGraph, MaximalDistanceFailsInsteadOfLooping) {
  struct Case {
    const char* what;
    Adj succ, pred;
    std::string text;
  };
  // In the first case node 1 is reached but its predecessor list is empty. In the second, 1 and 2
  // each need the other's distance first, and that cycle does not pass through the start 0.
  const std::vector<Case> cases = {
      {"reached node without predecessors", {{0, {1}}}, {}, "tl"},
      {"cycle avoiding the start",
       {{0, {1}}, {1, {2}}, {2, {1}}},
       {{1, {0, 2}}, {2, {1}}},
       "Qorgraph.iterate_with_maximal_distance_single_loop: cycle avoiding the start node"},
  };
  for (const Case& c : cases) {
    Seen seen;
    try {
      Qorgraph::iterate_with_maximal_distance_single_loop(
          implicit_graph_with_pred<int>{0, over(c.succ), over(c.pred)},
          [&](int x, std::int64_t d) { seen.emplace_back(x, d); });
      // Reached only if the walk returns normally, which would mean that the malformed graph was
      // accepted.
      ADD_FAILURE() << c.what;
    } catch (const Qorexceptions::Failure& e) {
      EXPECT_EQ(std::string(e.what()), c.text) << c.what;
    }
    // The start is reported before the failure arises, and no node with an unfinished distance is
    // ever passed to the callback.
    EXPECT_EQ(seen, (Seen{{0, 0}})) << c.what;
  }
}

TEST(ImplicitGraph, LongPathsNeedNoDeepRecursion) {
  const int n = 200000;
  EXPECT_TRUE(Qorgraph::is_reachable(implicit_graph<int>{0, chain(n)}, [n](int x) { return x == n - 1; }));

  std::int64_t last = -1;
  Qorgraph::iterate_with_minimal_distance(implicit_graph<int>{0, chain(n)}, [&](int, std::int64_t d) { last = d; });
  EXPECT_EQ(last, n - 1);

  // Predecessors of the chain; the last node's distance needs the whole path.
  const auto back = [](const int& x) -> cb_iterator<int> {
    return [x](const std::function<bool(const int&)>& cb) {
      if (x > 0) cb(x - 1);
    };
  };
  // The only successor edge jumps from 0 straight to n - 1, so the distance of n - 1 has to be
  // resolved back through all the predecessors in a single step.
  const auto reverse_chain = [n](const int& x) -> cb_iterator<int> {
    return [x, n](const std::function<bool(const int&)>& cb) {
      if (x == 0) cb(n - 1);
    };
  };
  std::vector<std::pair<int, std::int64_t>> seen;
  Qorgraph::iterate_with_maximal_distance_single_loop(implicit_graph_with_pred<int>{0, reverse_chain, back},
                                                      [&](int x, std::int64_t d) { seen.emplace_back(x, d); });
  // Only nodes reached through successor edges are reported. The nodes between contribute to the
  // distance n - 1 but never show up themselves.
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::int64_t>>{{0, 0}, {n - 1, n - 1}}));
}

// ---------------------------------------------------------------------------
// Keyed graphs

namespace {

using Graph = Qorgraph::keyed_graph<int, std::string>;

// A positive result puts the first argument later, so larger keys come first: comparing 1 with 2
// gives 1, and 2 is listed before 1.
const Qorbasedata::comparator<int> descending([](const int& a, const int& b) { return b - a; });

// 1 -> 2 -> 3 -> 1, 3 -> 4, 4 -> 4, 5 alone.
Graph sample() {
  static const char* const names[] = {"n0", "n1", "n2", "n3", "n4", "n5"};
  Graph g = Graph::make();
  // All nodes go in before the edges, since add_edge throws NotFound when either end is absent.
  for (int x = 1; x <= 5; ++x) g.add_node(x, names[x]);
  for (auto [x, y] : std::vector<std::pair<int, int>>{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 4}}) g.add_edge(x, y);
  return g;
}

// The index i is the one add_cmp returned when the ordering was registered; an unregistered index
// throws InvalidArgument.
std::vector<int> by_order(const Graph& g, std::int64_t i) {
  std::vector<int> out;
  g.iter_by([&](int x) { out.push_back(x); }, i);
  return out;
}

// Flattens the successor sets into pairs and checks that each pair is mirrored in the target's
// predecessor set. The check runs one way only: a leftover predecessor without a matching
// successor would go unnoticed, so tests that remove edges also look at predecessor sets directly.
std::vector<std::pair<int, int>> edges(const Graph& g) {
  std::vector<std::pair<int, int>> out;
  g.iter([&](int x, const Graph::entry& e) {
    for (int y : e.succ) {
      out.emplace_back(x, y);
      EXPECT_TRUE(g.get_node_pred(y).contains(x)) << x << " -> " << y;
    }
  });
  return out;
}

using Edges = std::vector<std::pair<int, int>>;

} // namespace

TEST(KeyedGraph, RegisteredOrderingsFollowTheGraph) {
  Graph g = sample();
  EXPECT_EQ(g.add_cmp(descending), 0);
  // The ordering was registered after the nodes were added, so it has to take in the existing ones
  // as well.
  EXPECT_EQ(by_order(g, 0), (std::vector<int>{5, 4, 3, 2, 1}));
  g.add_node(9, "n9");
  g.add_node(0, "n0");
  g.del_node(3);
  EXPECT_EQ(by_order(g, 0), (std::vector<int>{9, 5, 4, 2, 1, 0}));

  Graph h = g.head_copy();
  // A head copy drops the nodes but keeps the registered orderings, so index 0 works on h without
  // another add_cmp.
  EXPECT_EQ(h.size(), 0);
  h.add_node(1, "a");
  h.add_node(2, "b");
  EXPECT_EQ(by_order(h, 0), (std::vector<int>{2, 1}));
  try {
    by_order(h, 1);
    FAIL();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "index out of bounds");
  }
}

TEST(KeyedGraph, NodesDataAndLookupFailures) {
  Graph g = sample();
  g.add_node(1, "other");
  // Adding an existing key changes nothing: the old data stays, and the edge 1 -> 2 checked below
  // survives too.
  EXPECT_EQ(g.get_node_data(1), "n1");
  g.set_node_data(1, "changed");
  EXPECT_EQ(g.get_node_data(1), "changed");
  EXPECT_EQ(g.get_node_succ(1).elements(), std::vector<int>{2});
  EXPECT_EQ(g.size(), 5);
  // An absent node simply has no edges here, whereas the getters below throw for the same key.
  EXPECT_FALSE(g.has_edge(7, 1));
  EXPECT_FALSE(g.has_edge(2, 1));
  EXPECT_TRUE(g.has_edge(3, 1));

  EXPECT_THROW(g.get_node_data(7), Qorexceptions::NotFound);
  EXPECT_THROW(g.set_node_data(7, "x"), Qorexceptions::NotFound);
  EXPECT_THROW(g.get_node_pred(7), Qorexceptions::NotFound);
  EXPECT_THROW(g.get_node_succ(7), Qorexceptions::NotFound);
  EXPECT_THROW(g.add_edge(7, 1), Qorexceptions::NotFound);
  EXPECT_THROW(g.add_edge(1, 7), Qorexceptions::NotFound);
  // The failed add_edge(1, 7) must not leave half an edge behind in the successors of 1.
  EXPECT_EQ(g.get_node_succ(1).elements(), std::vector<int>{2});
  EXPECT_FALSE(g.has_node(7));
}

TEST(KeyedGraph, EdgeAndNodeRemovalKeepBothDirectionsInStep) {
  Graph g = sample();
  g.add_edge(1, 2); // exists already
  g.del_edge(2, 1); // never existed
  g.del_edge(1, 7); // absent node
  EXPECT_EQ(edges(g), (Edges{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 4}}));

  g.add_edge(4, 3);
  g.del_node(4); // a loop, an incoming and an outgoing edge
  EXPECT_EQ(g.size(), 4);
  EXPECT_FALSE(g.has_node(4));
  EXPECT_EQ(edges(g), (Edges{{1, 2}, {2, 3}, {3, 1}}));
  // Looks for a stale 4 left by the edge 4 -> 3, which edges() could not reveal once node 4 is
  // gone.
  EXPECT_EQ(g.get_node_pred(3).elements(), std::vector<int>{2});
  // Deleting an absent node is a no-op rather than a NotFound.
  g.del_node(4);
  EXPECT_EQ(g.size(), 4);
  g.del_edge(3, 1);
  EXPECT_EQ(edges(g), (Edges{{1, 2}, {2, 3}}));
  EXPECT_TRUE(g.get_node_pred(1).empty());
}

TEST(KeyedGraph, CopiesAndHandedOutSetsAreIndependent) {
  Graph g = sample();
  g.add_cmp(descending);
  // Taken before any change to g, so that later edits can show whether the set is a snapshot.
  const Qorgraph::node_set<int> succ3 = g.get_node_succ(3);
  Graph c = g.copy_graph();
  c.add_edge(5, 1);
  c.del_node(3);
  c.set_node_data(1, "copy");
  c.add_node(6, "n6");
  EXPECT_EQ(edges(g), (Edges{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 4}}));
  EXPECT_EQ(g.get_node_data(1), "n1");
  EXPECT_EQ(by_order(g, 0), (std::vector<int>{5, 4, 3, 2, 1}));
  // Deleting 3 from the copy takes 2 -> 3, 3 -> 1 and 3 -> 4 with it, leaving two sample edges
  // plus the new 5 -> 1.
  EXPECT_EQ(edges(c), (Edges{{1, 2}, {4, 4}, {5, 1}}));
  EXPECT_EQ(by_order(c, 0), (std::vector<int>{6, 5, 4, 2, 1}));

  g.del_edge(3, 4);
  g.add_edge(3, 5);
  // The set handed out earlier still holds 4 and lacks 5, while a fresh lookup shows both edits.
  EXPECT_EQ(succ3.elements(), (std::vector<int>{1, 4}));
  EXPECT_EQ(g.get_node_succ(3).elements(), (std::vector<int>{1, 5}));
  EXPECT_EQ(c.size(), 5);
}

TEST(KeyedGraph, WalksSeeTheGraphAsItWasWhenTheyBegan) {
  Graph g = sample();
  g.add_cmp(descending);
  std::vector<int> seen;
  g.iter_by(
      [&](int x) {
        seen.push_back(x);
        // Removes the node due next in descending order, which must still be visited; the added
        // keys, such as 15, must not be.
        g.del_node(x - 1);
        g.add_node(x + 10, "new");
      },
      0);
  EXPECT_EQ(seen, (std::vector<int>{5, 4, 3, 2, 1}));

  Graph h = sample();
  std::vector<std::pair<int, std::vector<int>>> entries;
  h.iter([&](int x, const Graph::entry& e) {
    entries.emplace_back(x, e.succ.elements());
    h.del_node(x + 1);
  });
  EXPECT_EQ(entries.size(), 5u);
  // Node 3 was deleted while 2 was being visited, yet its entry still arrives with both
  // successors.
  EXPECT_EQ(entries[2], (std::pair<int, std::vector<int>>{3, {1, 4}}));
  // Each visit deletes the next key, so 2 to 5 go in turn and only 1 remains; the last call, for
  // 6, does nothing.
  EXPECT_EQ(h.size(), 1);
}

TEST(KeyedGraph, SubGraphs) {
  Graph g = sample();
  g.add_cmp(descending);

  Graph none = g.sub_graph_by_edge_pred([](int, int) { return false; });
  // Nodes enter this kind of subgraph only through a kept edge, so rejecting every edge leaves it
  // empty, though still with its ordering.
  EXPECT_EQ(none.size(), 0);
  none.add_node(1, "x");
  none.add_node(2, "y");
  EXPECT_EQ(by_order(none, 0), (std::vector<int>{2, 1}));

  Graph up = g.sub_graph_by_edge_pred([](int x, int y) { return x < y; });
  // The edge 3 -> 1 and the loop 4 -> 4 fail x < y. Node 5 has no edges, so it is dropped as well.
  EXPECT_EQ(edges(up), (Edges{{1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(up.get_node_data(4), "n4");
  EXPECT_FALSE(up.has_node(5));

  // The closure calls visit for each direct successor only; following them further is left to
  // sub_graph_by_node_closure. It holds g by reference and must not outlive it.
  const auto all_succ = [&g](const int& x, const std::function<void(const int&)>& visit) {
    for (int y : g.get_node_succ(x)) visit(y);
  };
  Graph from3 = g.sub_graph_by_node_closure(3, all_succ);
  EXPECT_EQ(edges(from3), (Edges{{1, 2}, {2, 3}, {3, 1}, {3, 4}, {4, 4}}));
  EXPECT_FALSE(from3.has_node(5));
  EXPECT_EQ(by_order(from3, 0), (std::vector<int>{4, 3, 2, 1}));
  Graph from4 = g.sub_graph_by_node_closure(4, all_succ);
  EXPECT_EQ(edges(from4), (Edges{{4, 4}}));

  // Both an unknown start and an unknown node produced by the closure function are refused.
  EXPECT_THROW(g.sub_graph_by_node_closure(7, all_succ), Qorexceptions::NotFound);
  EXPECT_THROW(g.sub_graph_by_node_closure(1, [](const int&, const std::function<void(const int&)>& visit) { visit(8); }),
               Qorexceptions::NotFound);
}

TEST(KeyedGraph, DepthFindTestsSuccessorsOnly) {
  Graph g = sample();
  std::vector<int> goals;
  // Builds a goal test that logs each node it is asked about, so the order of testing can be
  // compared as well as the result.
  const auto record = [&](int target) {
    return [&goals, target](int x) {
      goals.push_back(x);
      return x == target;
    };
  };
  // Node 5 would match, but the start is not tested and it has no successors, so the goal function
  // never runs.
  EXPECT_FALSE(g.depth_find(5, [](int) { return true; }, record(5)));
  EXPECT_TRUE(goals.empty());

  EXPECT_TRUE(g.depth_find(1, [](int) { return true; }, record(1)));
  // The start can still be found when a cycle leads back to it, here by 1 -> 2 -> 3 -> 1.
  EXPECT_EQ(goals, (std::vector<int>{2, 3, 1}));

  goals.clear();
  // The first predicate filters nodes: 3 is neither tested as a goal nor passed through, which
  // cuts off 4.
  EXPECT_FALSE(g.depth_find(1, [](int x) { return x != 3; }, record(4)));
  EXPECT_EQ(goals, (std::vector<int>{2}));

  goals.clear();
  EXPECT_TRUE(g.depth_find(1, [](int) { return true; }, record(4)));
  // Node 1 is tested before 4 because successors of 3 come in ascending order, and 2 is not tested
  // again through 1.
  EXPECT_EQ(goals, (std::vector<int>{2, 3, 1, 4}));

  EXPECT_THROW(g.depth_find(7, [](int) { return true; }, [](int) { return true; }), Qorexceptions::NotFound);
}

TEST(KeyedGraph, LongChainsNeedNoDeepRecursion) {
  const int n = 200000;
  Qorgraph::keyed_graph<int, int> g = Qorgraph::keyed_graph<int, int>::make();
  for (int x = 0; x < n; ++x) g.add_node(x, x);
  for (int x = 0; x + 1 < n; ++x) g.add_edge(x, x + 1);
  EXPECT_TRUE(g.depth_find(0, [](int) { return true; }, [n](int x) { return x == n - 1; }));
  auto sub = g.sub_graph_by_node_closure(0, [&g](const int& x, const std::function<void(const int&)>& visit) {
    for (int y : g.get_node_succ(x)) visit(y);
  });
  EXPECT_EQ(sub.size(), n);
  EXPECT_TRUE(sub.has_edge(n - 2, n - 1));
}

TEST(ImplicitGraph, ReachabilitySetCollectsEveryReachableNode) {
  const Adj adj = {{0, {1, 2}}, {1, {3}}, {2, {1}}, {3, {0}}, {5, {0}}};
  // Node 4 has no table entry, yet the start always belongs to its own reachability set.
  EXPECT_EQ(Qorgraph::build_reachability_set(implicit_graph<int>{4, over(adj)}).elements(), std::vector<int>{4});
  // Node 5 stays out, since its edge points towards 0 and reachability follows edges forwards
  // only.
  EXPECT_EQ(Qorgraph::build_reachability_set(implicit_graph<int>{0, over(adj)}).elements(),
            (std::vector<int>{0, 1, 2, 3}));
  const Qorbasedata::comparator<int> down([](const int& a, const int& b) { return b - a; });
  const auto s = Qorgraph::build_reachability_set2(down, implicit_graph<int>{2, over(adj)});
  EXPECT_EQ(s.elements(), (std::vector<int>{3, 2, 1, 0}));
  // The result keeps the comparator it was given, not just the element order that follows from it.
  EXPECT_TRUE(s.get_compare().same(down));
  EXPECT_EQ(Qorgraph::build_reachability_set(implicit_graph<int>{0, chain(200000)}).cardinal(), 200000);
}

// ---------------------------------------------------------------------------
// Identity graphs

namespace {

using IGraph = Qorgraph::identity_graph<std::string>;

// Lists contents in creation order. Every node in the set must have content, because get_content
// throws NotFound on an empty one.
std::vector<std::string> contents(const IGraph::nodes& s) {
  std::vector<std::string> out;
  s.iter([&](const IGraph::node& n) { out.push_back(IGraph::get_content(n)); });
  return out;
}

} // namespace

TEST(IdentityGraph, NodesAreCellsOrderedByCreation) {
  IGraph g = IGraph::create();
  IGraph::node a = g.add_node("same");
  IGraph::node b = g.add_node("same");
  IGraph::node c = g.add_empty_node();
  EXPECT_EQ(g.node_count(), 3);
  EXPECT_LT(IGraph::compare(a, b), 0);
  EXPECT_GT(IGraph::compare(c, b), 0);
  EXPECT_EQ(IGraph::compare(a, a), 0);
  // Equal contents do not make nodes equal; identity belongs to the cell.
  EXPECT_FALSE(IGraph::equal(a, b));
  EXPECT_TRUE(IGraph::equal(a, a));
  EXPECT_THROW(IGraph::get_content(c), Qorexceptions::NotFound);
  IGraph::set_content(c, "c");
  EXPECT_EQ(contents(g.get_nodes()), (std::vector<std::string>{"same", "same", "c"}));
  EXPECT_TRUE(IGraph::empty_nodes().is_empty());
}

TEST(IdentityGraph, EdgesAreCountedOnceAndKeptInBothDirections) {
  IGraph g = IGraph::create();
  IGraph::node a = g.add_node("a");
  IGraph::node b = g.add_node("b");
  g.add_edge(a, b);
  g.add_edge(a, b);
  EXPECT_EQ(g.edge_count(), 1);
  EXPECT_EQ(contents(IGraph::get_fwd_edges(a)), std::vector<std::string>{"b"});
  EXPECT_EQ(contents(IGraph::get_bwd_edges(b)), std::vector<std::string>{"a"});
  g.del_edge(a, b);
  EXPECT_EQ(g.edge_count(), 0);
  EXPECT_TRUE(IGraph::get_fwd_edges(a).is_empty());
  EXPECT_TRUE(IGraph::get_bwd_edges(b).is_empty());
  g.del_edge(a, b);
  // A repeated deletion must not take the count below zero.
  EXPECT_EQ(g.edge_count(), 0);
}

TEST(IdentityGraph, DeletingANodeTakesItsEdgesWithIt) {
  IGraph g = IGraph::create();
  IGraph::node n = g.add_node("n");
  IGraph::node in = g.add_node("in");
  IGraph::node out = g.add_node("out");
  g.add_edge(n, n);
  g.add_edge(n, out);
  g.add_edge(in, n);
  g.add_edge(in, out);
  g.del_node(n);
  // Three of the four edges touch n, and its loop is subtracted once although it is both outgoing
  // and incoming.
  EXPECT_EQ(g.edge_count(), 1);
  EXPECT_EQ(g.node_count(), 2);
  EXPECT_EQ(contents(IGraph::get_fwd_edges(in)), std::vector<std::string>{"out"});
  EXPECT_EQ(contents(IGraph::get_bwd_edges(out)), std::vector<std::string>{"in"});
  EXPECT_EQ(contents(g.get_nodes()), (std::vector<std::string>{"in", "out"}));

  g.del_node(n); // no longer in the graph
  IGraph other = IGraph::create();
  // A node that belongs to another graph is ignored, and neither count of g changes.
  g.del_node(other.add_node("elsewhere"));
  EXPECT_EQ(g.node_count(), 2);
  EXPECT_EQ(g.edge_count(), 1);
}

TEST(IdentityGraph, NodesAreReleasedWithTheGraph) {
  // Contents that count their copies alive: edges must not keep cells alive
  // after the graph has gone.
  struct Tracked {
    // Each live copy of the contents adds one to the use count of the shared token.
    std::shared_ptr<int> alive;
  };
  auto token = std::make_shared<int>(0);
  {
    Qorgraph::identity_graph<Tracked> g = Qorgraph::identity_graph<Tracked>::create();
    auto a = g.add_node(Tracked{token});
    auto b = g.add_node(Tracked{token});
    g.add_edge(a, b);
    g.add_edge(b, a);
    g.add_edge(a, a);
    auto deleted = g.add_node(Tracked{token}); // keeps its loop once deleted
    g.add_edge(deleted, deleted);
    g.add_edge(deleted, a);
    g.del_node(deleted);
    // The token itself plus the contents of a, b and deleted make 4; the temporaries passed to
    // add_node are already gone.
    EXPECT_EQ(token.use_count(), 4);
  }
  // The cells form cycles through a, b and their loops, so owning edges would hold the count above
  // 1 here.
  EXPECT_EQ(token.use_count(), 1);
}
