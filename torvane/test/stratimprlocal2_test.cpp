/*
 * Tests a local strategy improvement solver that explores a game step by step from a start node.
 * Hand-built states check the orders on nodes and on valuations that the improvement steps rest
 * on. A trace then pins the round of expanding, evaluating and improving, and a watching policy
 * checks which player improves first. The last tests compare partial answers, which may leave
 * nodes undecided, and the complete solver with reference solvers on random games.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/solvers/stratimprlocal2.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Stratimprlocal2;
using Gamegen::make_game;
using Solvercheck::failure_text;
using Solvercheck::Messages;

namespace {

using answer = std::pair<player, std::optional<node>>;

// Explored nodes with the given (priority, game index), numbered in order,
// each its own cycle with an empty path.
global_data nodes_of(const std::vector<std::pair<priority, node>>& nodes) {
  global_data g;
  for (const auto& [pr, index] : nodes) {
    const xnode n = static_cast<xnode>(g.content.size());
    // The fields are game index, priority, owner, chosen successor, unexplored successors, cycle
    // node and path. forward and backward run parallel to content, so a node needs an entry in all
    // three.
    g.content.push_back(local_node{index, pr, 0, n, {}, n, {}});
    g.forward.emplace_back();
    g.backward.emplace_back();
  }
  return g;
}

// Node n's valuation: the cycle node and the path.
void set_valuation(global_data& g, xnode n, xnode cycle, const std::vector<xnode>& path) {
  path_set s;
  // add returns the extended set, so its result has to be assigned back. Priority and game index
  // go into the element beside the node's number.
  for (xnode u : path) s = s.add({g.content[u].prio, g.content[u].node_index, u});
  g.content[n].cycle = cycle;
  g.content[n].path = s;
}

TEST(Stratimprlocal2Orders, RewardAndRelevance) {
  // (priority, index): 0: (4, 10), 1: (4, 3), 2: (3, 7), 3: (3, 2), 4: (0, 5).
  const global_data g = nodes_of({{4, 10}, {4, 3}, {3, 7}, {3, 2}, {0, 5}});
  struct Case {
    player p;
    xnode a, b;
    int reward;
  } cases[] = {
      {0, 0, 2, 1},   // 4 against -3
      {1, 0, 2, -1},  // -4 against 3
      {0, 0, 1, 1},   // good priorities: the larger index is better
      {1, 0, 1, -1},  // bad ones: the smaller index is better
      {1, 2, 3, 1},
      {0, 2, 3, -1},
      {0, 4, 2, 1},   // 0 against -3
      {1, 4, 3, -1},  // -0 against 3
  };
  // Swapping the nodes must turn the sign. For player 0 the priority 4 counts as 4 and 3 as -3;
  // player 1 sees the signs reversed.
  for (const Case& c : cases) {
    EXPECT_EQ(compare_node_reward(g, c.p, c.a, c.b), c.reward) << c.p << " " << c.a << " " << c.b;
    EXPECT_EQ(compare_node_reward(g, c.p, c.b, c.a), -c.reward) << c.p << " " << c.a << " " << c.b;
  }
  // Relevance takes no player: the higher priority wins, then the larger game index, so (4, 10)
  // beats (4, 3).
  EXPECT_EQ(compare_node_relevance(g, 0, 1), 1);
  EXPECT_EQ(compare_node_relevance(g, 3, 2), -1);
  EXPECT_EQ(compare_node_relevance(g, 4, 3), -1);
  EXPECT_EQ(compare_node_relevance(g, 2, 2), 0);
}

TEST(Stratimprlocal2Orders, Valuations) {
  // (priority, index): 0: (4, 0), 1: (2, 1), 2: (6, 2), 3: (1, 3), 4: (3, 4), 5: (5, 5), 6: (2, 6), 7: (3, 7)
  global_data g = nodes_of({{4, 0}, {2, 1}, {6, 2}, {1, 3}, {3, 4}, {5, 5}, {2, 6}, {3, 7}});
  struct Case {
    xnode ca;
    std::vector<xnode> sa;
    xnode cb;
    std::vector<xnode> sb;
    int p0, p1;
  } cases[] = {
      // Both cycles even: equal for player 0, compared on for player 1.
      {0, {}, 2, {}, 0, 1},
      {0, {1}, 0, {}, 0, 1},
      // Cycle rewards decide first.
      {0, {}, 4, {}, 1, -1},
      {5, {}, 4, {}, -1, 1},
      // An odd cycle: the most relevant node above it in one path decides.
      {4, {2}, 4, {}, 1, -1},
      {4, {5}, 4, {}, -1, 1},
      {4, {5}, 4, {2}, -1, 1},
      // Differences below the cycle node fall back to the lengths: on a
      // cycle bad for the player a longer path is better.
      {4, {3, 1}, 4, {6}, 1, -1},
      {4, {3}, 4, {1}, 0, 0},
      {7, {1, 6}, 7, {3}, 1, -1},
  };
  for (const Case& c : cases) {
    // Nodes a and b of the comparison are two extra explored nodes.
    global_data h = g;
    // The nodes 0 to 7 copied from g supply the cycles and paths, so a and b become 8 and 9.
    // Adding them to the copy h keeps them from piling up over the cases.
    h.content.push_back(local_node{100, 0, 0, 0, {}, 0, {}});
    h.content.push_back(local_node{101, 0, 0, 0, {}, 0, {}});
    const xnode a = static_cast<xnode>(h.content.size()) - 2, b = a + 1;
    set_valuation(h, a, c.ca, c.sa);
    set_valuation(h, b, c.cb, c.sb);
    // Traced for {4, {3, 1}} against {4, {6}}: the cycle node has priority 3 and the path nodes 1,
    // 2 and 2, so none lies above it and the lengths 2 and 1 decide. The cycle is odd, so player 0
    // prefers the longer way to it and player 1 the shorter.
    EXPECT_EQ(compare_valuation(h, 0, a, b), c.p0) << "cycles " << c.ca << " " << c.cb;
    EXPECT_EQ(compare_valuation(h, 1, a, b), c.p1) << "cycles " << c.ca << " " << c.cb;
    EXPECT_EQ(compare_valuation(h, 0, b, a), -c.p0) << "cycles " << c.ca << " " << c.cb;
  }
}

// ---------------------------------------------------------------------------
// Exploration and the loop

TEST(Stratimprlocal2, TraceOfASmallGame) {
  // 0 (player 0, 1) -> 2;  1 (player 1, 2) -> 0, 1;  2 (player 0, 3) -> 1, 2.
  const paritygame g = make_game({{1, 0, {2}}, {2, 1, {0, 1}}, {3, 0, {1, 2}}});
  Messages m(3);
  const partial_solution a = partially_solve(induce_partialparitygame(g, 0));
  // The search for the next EXPAND starts at 10, past the one that opens the text, so the piece
  // compared is one whole round of expanding and evaluating. A row gives index, priority, owner,
  // choice, unexplored successors, cycle, path, and the edges out and in.
  const std::string t = m.text();
  // Node 0 has no explored successor, so its least unexplored one is
  // explored in the same call; node 2 starts on its own loop.
  EXPECT_EQ(t.substr(0, t.find("[LOCALSOLVER2: T]  EXPAND\n", 10)),
            "[LOCALSOLVER2: T]  EXPAND\n"
            "[LOCALSOLVER2: T]  \n"
            "0 1 0 2 {} 0 {} {2} {}\n"
            "2 3 0 2 {1} 2 {} {2} {0, 2}\n"
            "\n"
            "Improvable0  = {}\nImprovable1  = {}\nExpandable0  = {2}\nExpandable1  = {}\n"
            "Inconsistent = {0, 2}\nRelevantSet  = {}\nRelevantPlay = 0\n\n"
            "[LOCALSOLVER2: T]  EVALUATE\n"
            "[LOCALSOLVER2: T]  \n"
            "0 1 0 2 {} 2 {0} {2} {}\n"
            "2 3 0 2 {1} 2 {} {2} {0, 2}\n"
            "\n"
            "Improvable0  = {}\nImprovable1  = {}\nExpandable0  = {2}\nExpandable1  = {}\n"
            "Inconsistent = {}\nRelevantSet  = {0, 2}\nRelevantPlay = 0\n\n");
  // Then node 1 (sets in creation order), an improvement of node 2 and the end.
  EXPECT_NE(t.find("1 2 1 0 {} 2 {0, 1} {0, 1} {2, 1}\n"), std::string::npos) << t;
  // Node 1 reaches the cycle node 2 by the path {0, 1}, while node 2's own loop has an empty one.
  // The cycle is bad for player 0, so the longer path makes node 2 improvable.
  EXPECT_NE(t.find("Improvable0  = {2}\n"), std::string::npos) << t;
  EXPECT_NE(t.find("[LOCALSOLVER2: T]  IMPROVE\n"), std::string::npos) << t;
  // The choice in the fourth column is now 1. The new cycle 2, 1, 0 still has 3 as its highest
  // priority, so its cycle node stays 2.
  EXPECT_NE(t.find("2 3 0 1 {} 2 {} {2, 1} {0, 2}\n"), std::string::npos) << t;
  // Player 1 wins every explored node; unexplored indices answer (0, none).
  EXPECT_EQ(a(0), (answer{1, std::nullopt}));
  // Node 1 is the one explored node that the winner owns, so it alone has a choice.
  EXPECT_EQ(a(1), (answer{1, 0}));
  EXPECT_EQ(a(2), (answer{1, std::nullopt}));
  EXPECT_EQ(a(3), (answer{0, std::nullopt}));
}

TEST(Stratimprlocal2, OneNodeWithALoopAndDeadEnds) {
  struct Case {
    std::vector<std::tuple<priority, player, std::vector<node>>> game;
    answer expected;
  } cases[] = {
      {{{0, 0, {0}}}, {0, 0}},
      {{{1, 0, {0}}}, {1, std::nullopt}},
      {{{2, 1, {0}}}, {0, std::nullopt}},
      {{{3, 1, {0}}}, {1, 0}},
      // Dead ends are lost by their owners, whatever their priority.
      {{{0, 0, {}}}, {1, std::nullopt}},
      {{{1, 1, {}}}, {0, std::nullopt}},
      {{{2, 0, {1}}, {0, 0, {}}}, {1, std::nullopt}},
      {{{2, 0, {1, 2}}, {1, 1, {}}, {4, 0, {2}}}, {0, 1}},
  };
  // A choice is expected only where the start node's owner wins: the loop of priority 2 owned by
  // player 1 gives (0, none).
  for (const Case& c : cases) {
    const paritygame g = make_game(c.game);
    EXPECT_EQ(partially_solve(induce_partialparitygame(g, 0))(0), c.expected) << format_game(g);
  }
}

TEST(Stratimprlocal2, PlayerOneImprovesFirst) {
  int calls[2] = {0, 0};
  // Wraps the default policy to look at the state before each improvement and returns the
  // default's own result, so the run stays ordinary. Reading the first node's owner needs n to be
  // non-empty.
  const improvement_policy watch = [&calls](global_data& g, const xnodes& n) {
    const player p = g.content[static_cast<std::size_t>(*n.begin())].owner;
    ++calls[p];
    // Player 0's turn comes only when player 1 has no improvable node left.
    if (p == 0) {
      EXPECT_TRUE(g.improvable1.empty());
    }
    for (xnode v : n) EXPECT_EQ(g.content[static_cast<std::size_t>(v)].owner, p);
    return default_improvement_policy(g, n);
  };
  for (int round = 0; round < 200; ++round) {
    Qormaths::RandomUtils::seed(600 + static_cast<std::uint64_t>(round));
    const paritygame g = Gamegen::random_game(15, 8, 1, 3);
    solve_locally(induce_partialparitygame(g, 0), watch, default_expansion_policy);
  }
  // Without these counts the checks above would also pass if a player never improved.
  EXPECT_GT(calls[0], 0);
  EXPECT_GT(calls[1], 0);
}

// ---------------------------------------------------------------------------
// Against the reference

// The nodes that an answer expanded from node 0 settles: the reference's
// winner, and the winner's choices win there.
std::string check_dominion(const paritygame& g, const solver_result& r) {
  const solver_result ref = Bruteforce::solve(g);
  if (r.first[0] != ref.first[0]) return "wrong winner at the start";
  for (player w = 0; w < 2; ++w) {
    strategy s(static_cast<std::size_t>(g.size()), -1);
    // The loser's choices stay at -1, so the win tested below rests on the winner's own moves.
    for (node v = 0; v < g.size(); ++v)
      if (r.first[v] == w && g[v].owner == w) s[v] = r.second[v];
    const std::vector<bool> won = Bruteforce::wins_with_strategy(g, s, w);
    for (node v = 0; v < g.size(); ++v) {
      // -1 marks a node that the exploration left undecided.
      if (r.first[v] == -1) continue;
      if (r.first[v] != ref.first[v]) return "wrong winner at node " + std::to_string(v);
      if (r.first[v] == w && !won[v]) return "the strategy does not win node " + std::to_string(v);
    }
  }
  return "";
}

paritygame mixed_small_game(int round) {
  // Rounds in the second branch are even: round 12 gives 3 nodes and priorities up to 6. The least
  // out-degree of 0 lets dead ends in.
  return round % 2 ? Solvercheck::small_game() : Gamegen::random_game(1 + round % 10, 1 + round % 7, 0, 3);
}

TEST(Stratimprlocal2, PartialFormAgreesWithTheReference) {
  // The comma expression runs registered first, so that the entry exists when it is looked up, and
  // then passes on the name.
  const partial_solver registered = Solverregistry::find_partial_solver(
      (Solvercheck::registered("stratimprloc2"), "stratimprloc2")).factory({});
  for (int round = 0; round < 4000; ++round) {
    const std::uint64_t seed = 4100 + static_cast<std::uint64_t>(round);
    // A seed for each round lets a failing one be rerun alone.
    Qormaths::RandomUtils::seed(seed);
    const paritygame g = mixed_small_game(round);
    ASSERT_EQ(check_dominion(g, partially_solve_dominion(g, 0, registered)), "") << "seed " << seed << " " << format_game(g);
  }
}

TEST(Stratimprlocal2, SolverAgreesWithTheReference) {
  const solver& s = Solvercheck::registered("stratimprloc2");
  Qormaths::RandomUtils::seed(8100);
  for (int round = 0; round < 3000; ++round) {
    paritygame g = mixed_small_game(round);
    const std::string what = "seed 8100 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(Stratimprlocal2, AgreesWithRecursiveOnLargerGames) {
  const solver& s = Solvercheck::registered("stratimprloc2");
  const solver& rec = Solvercheck::registered("recursive");
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {{40, 12, 0, 3, false}, {200, 20, 1, 3, true}, {1000, 100, 0, 4, false}, {3000, 300, 1, 3, false},
               {3000, 10, 1, 2, true}};
  for (const Case& c : cases) {
    Qormaths::RandomUtils::seed(static_cast<std::uint64_t>(c.n + c.max_prio));
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string what = std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio);
    // Each solver gets its own copy, so that neither can change the game the other sees.
    paritygame h = g;
    const solver_result expected = rec(h);
    const solver_result r = s(g);
    EXPECT_EQ(r.first, expected.first) << what;
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
    const solver_result part = partially_solve_dominion(g, 0, partially_solve);
    for (node v = 0; v < g.size(); ++v)
      if (part.first[v] != -1) {
        ASSERT_EQ(part.first[v], expected.first[v]) << what << " node " << v;
      }
  }
}

TEST(Stratimprlocal2, RegistersBothFormsOnce) {
  // Sees to it that both forms are registered, so the call of register_ at the end is a repeat and
  // has to fail.
  Solvercheck::registered("stratimprloc2");
  const auto& e = Solverregistry::find_partial_solver("stratimprloc2");
  EXPECT_EQ(e.abbreviation, "sl2");
  EXPECT_EQ(e.description, "use the local strategy improvement method 2 [experimental]");
  EXPECT_EQ(Solverregistry::find_solver("stratimprloc2").description,
            "use the local strategy improvement method 2 [experimental]");
  EXPECT_EQ(failure_text(register_), "Partial Solver `stratimprloc2' already registered!\n");
}

} // namespace
