#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/solvers/smallprogress.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Solvercheck::failure_text;
using Solvercheck::Messages;

namespace {

void expect_solved(const paritygame& g, const solver_result& r, const std::string& what) {
  ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
}

// ---------------------------------------------------------------------------
// Both players' measures on one component

TEST(SmallprogressComponent, AgreesWithBruteForceOnRandomComponents) {
  Qormaths::RandomUtils::seed(201);
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(draw_below(10));
    paritygame g = Gamegen::random_scc_game(n, 1 + draw_below(7), 1, 3);
    const std::string what = "seed 201 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Smallprogress::solve_p(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

TEST(Smallprogress, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(203);
  const solver& s = Solvercheck::registered("smallprog");
  for (int round = 0; round < 3000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 203 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

TEST(Smallprogress, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(205);
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {100, 3, 0, 3, false}, {300, 20, 1, 4, true}, {1000, 5, 1, 3, true},
      {1000, 200, 0, 5, false}, {3000, 8, 1, 2, true}, {10000, 4, 1, 3, true}, {10000, 50, 0, 4, false},
  };
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string what = "seed 205, " + std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio);
    expect_solved(g, Smallprogress::solve(g), what);
    if (c.scc) expect_solved(g, Smallprogress::solve_p(g), what + ", one component");
  }
}

// One odd self loop: player 0's measure climbs once, then the validity pass
// for player 1 (after the first dequeue) tops it; the node's description
// shows in the table.
TEST(SmallprogressComponent, Messages) {
  paritygame g = make_game({{1, 0, {0}}});
  pg_set_desc(g, 0, std::string("a"));
  Messages m(3);
  const solver_result r = Smallprogress::solve_p(g);
  EXPECT_EQ(r.first, (solution{1}));
  const std::string tag = "[SMALLPROGRESS: T]  ";
  EXPECT_EQ(m.text(), tag + "\nNow solving the following scc: \n" + format_game(g) + tag +
                          "\nInit small progress measure: \n[0(a):(0, 0)]\n" + tag + "Dequeuing 0\n" + tag +
                          "Enqueuing predecessors of 0\n" + tag + "Updating small progress measure: \n[0(a):(0, 1)]\n" +
                          tag + "Dequeuing 0\n" + tag + "Checking 0\n");
}

// A counter of k digits: node j (priority 2j + 1, player 0's) may loop or
// move on to node j + 1, and node k (priority 2k) closes the cycle. Player 0
// wins everywhere by moving on, but each node's measure first climbs
// through the values of its own position for every value of the next one:
// with b values per position, about b^k lifts. b is the number of nodes of
// that priority plus one (here 2).
TEST(SmallprogressComponent, MeasuresClimbOnlyToTheNodesOfTheirPriority) {
  const int k = 10;
  std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
  for (int j = 0; j < k; ++j) nodes.emplace_back(2 * j + 1, 0, std::vector<node>{j, j + 1});
  nodes.emplace_back(2 * k, 0, std::vector<node>{0});
  paritygame g = make_game(nodes);
  std::string text;
  solver_result r;
  {
    Messages m(3);
    r = Smallprogress::solve_p(g);
    text = m.text();
  }
  EXPECT_EQ(r.first, solution(static_cast<std::size_t>(k + 1), 0));
  expect_solved(g, r, format_game(g));
  std::size_t lifts = 0;
  for (std::size_t at = text.find("Enqueuing predecessors"); at != std::string::npos;
       at = text.find("Enqueuing predecessors", at + 1))
    ++lifts;
  EXPECT_LT(lifts, std::size_t{1} << (k + 3));
}

TEST(SmallprogressComponent, RefusesGamesOutsideItsContract) {
  paritygame dead = make_game({{1, 0, {0}}, {2, 1, {}}});
  paritygame hole = pg_create(2);
  pg_set_priority(hole, 0, 1);
  pg_set_owner(hole, 0, 0);
  pg_add_edge(hole, 0, 0);
  EXPECT_EQ(failure_text([&] { Smallprogress::solve_p(dead); }), "Smallprogress.solve': node 1 has no successor");
  EXPECT_EQ(failure_text([&] { Smallprogress::solve_p(hole); }), "Smallprogress.solve': node 1 is undefined");
}

} // namespace
