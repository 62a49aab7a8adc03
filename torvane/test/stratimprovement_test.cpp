/*
 * Tests strategy improvement for parity games from its parts up to the whole solver. The first
 * tests pin down the two node orders, the comparison and printing of valuations, and the graph
 * operations on small games with hand-worked results. The solver tests then compare winners with
 * an independent solver on seeded random games, and pass winners and strategy together to a
 * separate checker. Some of them call the back end solve_p directly, which needs every node
 * defined and with a successor, and others go through the full solver, which also copes with dead
 * ends. The last tests fix the progress messages, the debug output and the failure texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/src/solvers/stratimprovement.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Solvercheck::failure_text;
using Solvercheck::Messages;
using Stratimprovement::valuentry;

namespace {

// The checker returns a text that is empty when winners and strategy hold up, so a failure prints
// its reason along with the game. An ASSERT in a helper leaves only the helper, so the calling
// test carries on after it.
void expect_solved(const paritygame& g, const solver_result& r, const std::string& what) {
  ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
}

// Every node gets a winner and a successor, for both players.
void expect_total(const paritygame& g, const solver_result& r, const std::string& what) {
  for (node v = 0; v < g.size(); ++v) {
    ASSERT_TRUE(r.first[v] == 0 || r.first[v] == 1) << what << " node " << v;
    // Membership in the successor set also rejects -1, the mark for a node without a chosen move.
    ASSERT_TRUE(g[v].successors.contains(r.second[v])) << what << " node " << v;
  }
}

// Players 0 and 1 as owners of nodes 0 .. n-1 with the given priorities and
// no edges but a self loop: a backdrop for the node orders.
paritygame loops(const std::vector<priority>& prios) {
  std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
  // Each node i is owned by player 0 and has itself as sole successor, so {3, 0} gives node 0
  // priority 3 and node 1 priority 0.
  for (std::size_t i = 0; i < prios.size(); ++i) nodes.emplace_back(prios[i], 0, std::vector<node>{static_cast<node>(i)});
  return make_game(nodes);
}

// ---------------------------------------------------------------------------
// Orders and valuations

TEST(StratimprovementOrders, RewardAndRelevance) {
  // Priorities of nodes 0 .. 6.
  const paritygame g = loops({3, 0, 2, 1, 2, 3, 0});
  std::vector<node> by_rew{0, 1, 2, 3, 4, 5, 6};
  std::sort(by_rew.begin(), by_rew.end(), [&g](node a, node b) { return Stratimprovement::lessRew(g, a, b); });
  // Odd priorities from the largest down (equal odd ones descending by
  // index), then even ones from 0 up (equal ones ascending).
  EXPECT_EQ(by_rew, (std::vector<node>{5, 0, 3, 1, 6, 2, 4}));
  // Relevance ignores parity: priorities ascend, and equal ones go by ascending index, so nodes 1
  // and 6 with priority 0 come first and 0 and 5 with priority 3 last.
  std::vector<node> by_rel{0, 1, 2, 3, 4, 5, 6};
  std::sort(by_rel.begin(), by_rel.end(), [&g](node a, node b) { return Stratimprovement::lessRel(g, a, b); });
  EXPECT_EQ(by_rel, (std::vector<node>{1, 6, 3, 2, 4, 0, 5}));
  // Both orders must be strict, since std::sort requires that no element is less than itself.
  for (node u = 0; u < 7; ++u) {
    EXPECT_FALSE(Stratimprovement::lessRew(g, u, u));
    EXPECT_FALSE(Stratimprovement::lessRel(g, u, u));
  }
}

TEST(StratimprovementValuation, Order) {
  // Node k has priority k.
  const paritygame g = loops({0, 1, 2, 3, 4});
  // An entry holds the cycle node, the set of nodes passed and the path length, compared in that
  // sequence. Between two different sets, the most relevant node found in just one of them
  // decides: an odd one makes its own side worse, an even one makes it better. For {4, 2} against
  // {4, 3}, the shared 4 drops out and 3 decides; it is odd and lies in v, so u is not less.
  struct Case {
    valuentry u, v;
    bool less;
  } cases[] = {
      {{1, {}, 0}, {0, {}, 0}, true},         // an odd cycle node has less reward
      {{0, {}, 0}, {1, {}, 0}, false},
      {{4, {}, 3}, {4, {}, 1}, true},         // even cycle: the longer path is worse
      {{4, {}, 1}, {4, {}, 3}, false},
      {{1, {}, 1}, {1, {}, 3}, true},         // odd cycle: the shorter path is worse
      {{1, {}, 2}, {1, {}, 2}, false},
      {{0, {3}, 5}, {0, {}, 1}, true},        // passing odd 3 is worse
      {{0, {4, 3}, 1}, {0, {4}, 1}, true},
      {{0, {2}, 1}, {0, {3}, 1}, false},      // 3 decides; it lies in v's path
      {{0, {3}, 1}, {0, {2}, 1}, true},
      {{0, {4}, 1}, {0, {3}, 1}, false},      // 4 decides: even, in u's path
      {{0, {3}, 1}, {0, {4}, 1}, true},
      {{0, {4, 2}, 0}, {0, {4, 3}, 0}, false},
      {{0, {3, 2}, 7}, {0, {3, 2}, 2}, true}, // equal paths: length decides
  };
  for (const Case& c : cases) {
    // The 0 and 1 given to lessValu are positions in this two-entry array, while the nodes inside
    // the entries refer to the five-node game g.
    const Stratimprovement::valuation_array valu{c.u, c.v};
    EXPECT_EQ(Stratimprovement::lessValu(g, valu, 0, 1), c.less)
        << Stratimprovement::formatvaluentry(c.u) << " vs " << Stratimprovement::formatvaluentry(c.v);
  }
  EXPECT_EQ(Stratimprovement::formatvaluentry({5, {7, 3}, 2}), "5 [7, 3, ] 2");
  EXPECT_EQ(Stratimprovement::formatvaluentry({0, {}, 0}), "0 [] 0");
}

TEST(StratimprovementValuation, SmallGame) {
  // Player 1 at node 1 avoids the even 2 of node 0 when it can: it reaches the
  // even self loop at 2 directly.
  const paritygame g = make_game({{2, 0, {1}}, {1, 1, {0, 2}}, {0, 0, {2}}});
  // Player 0's nodes need a chosen successor, but the -1 at node 1 is accepted because player 1's
  // reply is worked out by the valuation itself.
  const Stratimprovement::valuation_array valu = Stratimprovement::valuation(g, strategy{1, -1, 2});
  std::vector<std::string> shown;
  for (const valuentry& e : valu) shown.push_back(Stratimprovement::formatvaluentry(e));
  // Node 1 goes straight to the loop at 2, so its path is {1} with length 1. Node 0 moves to 1
  // first, giving {0, 1} and length 2. The loop node has an empty path and length 0.
  EXPECT_EQ(shown, (std::vector<std::string>{"2 [0, 1, ] 2", "2 [1, ] 1", "2 [] 0"}));
}

TEST(StratimprovementValuation, SelfLoopIsItsOwnCycle) {
  for (const priority p : {0, 1, 4, 7}) {
    paritygame g = make_game({{p, static_cast<player>(p % 2), {0}}});
    const Stratimprovement::valuation_array valu = Stratimprovement::valuation(g, strategy{0});
    EXPECT_EQ(Stratimprovement::formatvaluentry(valu[0]), "0 [] 0");
    const solver_result r = Stratimprovement::solve_p(g);
    EXPECT_EQ(r.first, (solution{static_cast<int>(p % 2)})) << p;
    EXPECT_EQ(r.second, (strategy{0})) << p;
  }
}

// ---------------------------------------------------------------------------
// The graph type

TEST(StratimprovementGraph, Operations) {
  const paritygame g = loops({1, 2, 0, 3, 2});
  // The second argument does not limit the node numbers: further down, a graph made with 1 takes
  // nodes 2 and 4.
  Stratimprovement::ValuGraph gr = Stratimprovement::make(g, 8);
  Stratimprovement::addEdge(gr, 0, 1);
  Stratimprovement::addEdge(gr, 1, 2);
  Stratimprovement::addEdge(gr, 2, 0);
  Stratimprovement::addEdge(gr, 3, 1);
  // Adding an edge brings in its end nodes, so only the isolated node 4 has to be added by itself.
  Stratimprovement::addNode(gr, 4);
  Stratimprovement::addEdge(gr, 0, 1);  // present already
  EXPECT_EQ(Stratimprovement::size(gr), 5);
  EXPECT_TRUE(Stratimprovement::hasEdge(gr, 3, 1));
  EXPECT_FALSE(Stratimprovement::hasEdge(gr, 1, 3));
  // Asking about an edge from an absent node gives false, whereas next on an absent node fails.
  EXPECT_FALSE(Stratimprovement::hasEdge(gr, 9, 1));
  EXPECT_EQ(Stratimprovement::prev(gr, 1), (nodeset{0, 3}));
  std::vector<node> asc, desc;
  Stratimprovement::iterAsc(gr, [&](node v) { asc.push_back(v); });
  Stratimprovement::iterDesc(gr, [&](node v) { desc.push_back(v); });
  // The two iterations are not reverses of each other. iterAsc follows reward: odd priorities 3
  // and 1 at nodes 3 and 0, then the even ones. iterDesc follows falling relevance: priorities 3,
  // 2, 2, 1, 0 at nodes 3, 4, 1, 0, 2.
  EXPECT_EQ(asc, (std::vector<node>{3, 0, 2, 1, 4}));
  EXPECT_EQ(desc, (std::vector<node>{3, 4, 1, 0, 2}));

  // Node 4 has no edge and is absent from an edge subgraph.
  const Stratimprovement::ValuGraph sub =
      Stratimprovement::subGraphByEdgePred(gr, [](node v, node) { return v != 3; });
  EXPECT_EQ(Stratimprovement::size(sub), 3);
  EXPECT_FALSE(Stratimprovement::hasNode(sub, 3));
  EXPECT_FALSE(Stratimprovement::hasNode(sub, 4));

  // Everything that reaches 2, with all edges among those nodes.
  const Stratimprovement::ValuGraph closure =
      Stratimprovement::subGraphByNodeClosure(gr, [&gr](node x) { return Stratimprovement::prev(gr, x); }, 2);
  // Going backwards from 2 finds 1, then 0 and 3; the isolated node 4 stays out.
  EXPECT_EQ(Stratimprovement::size(closure), 4);
  for (const auto& [v, w] : std::vector<std::pair<node, node>>{{0, 1}, {1, 2}, {2, 0}, {3, 1}})
    EXPECT_TRUE(Stratimprovement::hasEdge(closure, v, w)) << v << "->" << w;

  Stratimprovement::delNode(gr, 1);
  EXPECT_FALSE(Stratimprovement::hasNode(gr, 1));
  // Deleting node 1 also removes the edges into it, while nodes 0 and 3 remain with empty
  // successor sets.
  EXPECT_EQ(Stratimprovement::next(gr, 0), nodeset());
  EXPECT_EQ(Stratimprovement::next(gr, 3), nodeset());
  EXPECT_EQ(failure_text([&] { Stratimprovement::next(gr, 1); }), "Not found");

  Stratimprovement::ValuGraph one = Stratimprovement::make(g, 1);
  Stratimprovement::addEdge(one, 2, 2);
  Stratimprovement::addEdge(one, 2, 4);
  EXPECT_EQ(Stratimprovement::formatgraph(Stratimprovement::subGraphByEdgePred(one, [](node, node w) { return w == 2; })),
            "2{2}\n");
}

// ---------------------------------------------------------------------------
// The solver

TEST(Stratimprovement, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(811);
  const solver& s = Solvercheck::registered("stratimprove");
  for (int round = 0; round < 3000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 811 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    // Only winners are compared with the brute force result, because several strategies can win
    // the same game; the strategy is judged by the checker instead.
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

// The back end on whole components, without the universal solver's help.
TEST(Stratimprovement, BackEndAgreesWithBruteForce) {
  Qormaths::RandomUtils::seed(813);
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(draw_below(10));
    paritygame g = Gamegen::random_scc_game(n, draw_below(8), 1, 3);
    const std::string what = "seed 813 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Stratimprovement::solve_p(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    // On a whole component the back end must give a move at each node, including those its owner
    // loses.
    expect_total(g, r, what);
    expect_solved(g, r, what);
  }
}

// Components of a few dozen nodes with many priorities, where the back end
// runs several iterations.
TEST(Stratimprovement, BackEndAgreesWithRecursiveOnMediumGames) {
  Qormaths::RandomUtils::seed(817);
  for (int round = 0; round < 400; ++round) {
    const int n = 20 + static_cast<int>(draw_below(100));
    paritygame g = Gamegen::random_scc_game(n, n, 1, 1 + static_cast<int>(draw_below(3)));
    const std::string what = "seed 817 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Stratimprovement::solve_p(g);
    ASSERT_EQ(r.first, Recursive::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

TEST(Stratimprovement, AgreesWithRecursiveOnLargerGames) {
  Qormaths::RandomUtils::seed(815);
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {200, 10, 0, 3, false}, {300, 300, 1, 4, true}, {1000, 6, 1, 3, true}, {2000, 50, 0, 4, false}, {3000, 20, 1, 3, true},
  };
  // The cases share one random stream, so adding or reordering them changes the games drawn for
  // those that follow.
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string what = "seed 815, " + std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio);
    const solution expected = Recursive::solve(g).first;
    const solver_result r = Stratimprovement::solve(g);
    EXPECT_EQ(r.first, expected) << what;
    expect_solved(g, r, what);
    // Games not built as one component may have nodes without successors here (minimum degree 0),
    // which solve_p refuses.
    if (!c.scc) continue;
    const solver_result b = Stratimprovement::solve_p(g);
    EXPECT_EQ(b.first, expected) << what << ", back end alone";
    expect_solved(g, b, what + ", back end alone");
  }
}

TEST(Stratimprovement, IterationMessages) {
  // The initial choice at 0 is node 1 (the greatest reward), which leads to
  // the odd loop at 3; the first pass switches to the even loop at 2.
  paritygame g = make_game({{0, 0, {1, 2}}, {2, 1, {3}}, {0, 0, {2}}, {1, 0, {3}}});
  // The collector has to exist before the solver runs. At level 2 it receives the start and
  // iteration lines; level 3 adds the lines about the game and the valuation.
  Messages m(2);
  const solver_result r = Stratimprovement::solve_p(g);
  EXPECT_EQ(r.first, (solution{0, 1, 0, 1}));
  EXPECT_EQ(r.second, (strategy{2, 3, 2, 3}));
  const std::string tag = "[STRATIMPROV: T]  ";
  // The second iteration finds nothing left to improve, since node 0 already moves to the even
  // loop, and that ends the run.
  EXPECT_EQ(m.text(), tag + "Starting strategy improvement algorithm\n" + tag + "Iteration: 1\r" + tag +
                          "Iteration: 2\r\n");
}

TEST(Stratimprovement, DebugShowsTheValuation) {
  paritygame g = make_game({{1, 0, {0}}});
  testing::internal::CaptureStdout();
  {
    Messages m(3);
    Stratimprovement::solve_p(g);
    const std::string tag = "[STRATIMPROV: T]  ";
    EXPECT_EQ(m.text(), tag + "Starting strategy improvement algorithm\n" + tag + "Considering game: \n" + tag +
                            "Iteration: 1\r" + tag + "Made valuation:\n\n");
  }
  // The games go to standard output rather than to the message collector, hence the separate
  // capture. The game is printed twice: first plain, then with each node labelled by its number
  // and valuation entry.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "parity 0;\n0 1 0 0;\nparity 0;\n0 1 0 0 \"0 : 0 [] 0\";\n");
}

TEST(Stratimprovement, RefusesGamesOutsideItsContract) {
  paritygame dead = make_game({{1, 0, {0}}, {2, 1, {}}});
  // Node 1 is created but never given a priority, owner or edge, so it counts as undefined rather
  // than as a dead end.
  paritygame hole = pg_create(2);
  pg_set_priority(hole, 0, 1);
  pg_set_owner(hole, 0, 0);
  pg_add_edge(hole, 0, 0);
  EXPECT_EQ(failure_text([&] { Stratimprovement::solve_p(dead); }), "Stratimprovement.solve': node 1 has no successor");
  EXPECT_EQ(failure_text([&] { Stratimprovement::solve_p(hole); }), "Stratimprovement.solve': node 1 is undefined");
  paritygame g = make_game({{1, 0, {0, 1}}, {2, 1, {0}}});
  EXPECT_EQ(failure_text([&] { Stratimprovement::valuation(g, strategy{-1, -1}); }),
            "Stratimprovement.valuation: node 0 has no successor chosen");
  // The registered solver settles dead ends before its back end runs.
  expect_solved(dead, Solvercheck::registered("stratimprove")(dead), "dead end");
}

} // namespace
