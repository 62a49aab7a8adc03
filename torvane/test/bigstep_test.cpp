/*
 * Tests the bigstep solver from its arithmetic up to whole games, then the lifting of bounded
 * measures that Smallprogress performs with a normalisation passed in by the caller. Small random
 * games are compared with a brute-force solution, while larger ones only have their answer checked
 * for consistency. A single component search may leave nodes unanswered, so it is held to weaker
 * conditions than the registered solver. Random tests quote their seed in the failure text so that
 * a run can be repeated; the hand-made games at the end have their winners, choices, cells or
 * messages compared exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/solvers/bigstep.hpp"
#include "torvane/src/solvers/smallprogress.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Smallprogress::cell;
using Smallprogress::measure_table;
using Solvercheck::failure_text;

namespace {

// Writes each cell as value/bound followed by a blank, so expected texts end in a blank too.
std::string cells_text(const std::vector<cell>& m) {
  std::string out;
  for (const cell& c : m) out += std::to_string(c.value) + "/" + std::to_string(c.bound) + " ";
  return out;
}

// The bound is the smallest b whose cube reaches n * n * p. For n 10 and p 5 that is 500, which
// lies between 343 and 512, so b is 8. The perfect cubes catch a root that is rounded up by
// mistake.
TEST(Bigstep, SearchBoundIsTheCeilingOfTheCubeRoot) {
  struct Case {
    int n;
    std::int64_t p;
    std::int64_t bound;
  } cases[] = {
      {3, 3, 3},   // 27, a perfect cube: exactly 3, not 4
      {4, 2, 4},   // 32
      {10, 5, 8},  // 500
      {1, 1, 1},
      {2, 2, 2},   // 8
      {1000, 1000, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(Bigstep::search_bound(c.n, c.p), c.bound) << c.n << " " << c.p;
}

// Position 0 is the least significant. In the first case the sum 4 exceeds 3, so position 0 drops
// to 0 and position 1 grows to 3, which fits. Top is written as every cell at its bound, and its
// sum may exceed b, as in the fourth case, where the sum is 2 and b is 1.
TEST(Bigstep, NormalisationKeepsCellsAndSumWithinBounds) {
  struct Case {
    std::int64_t b;
    std::vector<cell> in, out;
  } cases[] = {
      // The sum exceeds b: the least significant position is reset and the
      // next one grows until the sum fits.
      {3, {{2, 5}, {2, 5}}, {{0, 5}, {3, 5}}},
      // A value above its bound carries, even with the sum small.
      {10, {{3, 2}, {0, 4}}, {{0, 2}, {1, 4}}},
      // Carries cascade.
      {10, {{2, 1}, {1, 1}, {0, 3}}, {{0, 1}, {0, 1}, {1, 3}}},
      // Overflow at the most significant position makes the measure top.
      {1, {{1, 1}, {1, 1}}, {{1, 1}, {1, 1}}},
      {10, {{0, 4}, {5, 4}}, {{4, 4}, {4, 4}}},
      // Within bounds: unchanged.
      {4, {{1, 2}, {3, 3}}, {{1, 2}, {3, 3}}},
  };
  for (Case& c : cases) {
    // Taken before the call, because spmupd rewrites the cells in place.
    const std::string before = cells_text(c.in);
    Bigstep::spmupd(c.b, c.in.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(cells_text(c.in), cells_text(c.out)) << "b " << c.b << " from " << before;
  }
}

TEST(Bigstep, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(301);
  const solver& s = Solvercheck::registered("bigstep");
  for (int round = 0; round < 3000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 301 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    // The winners of a parity game are unique and can be compared directly; winning strategies are
    // not, so the choices are checked on their own merits.
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

// The component search answers only the nodes of one player, and what it
// answers is right; a search that proves nothing answers nothing.
TEST(Bigstep, ComponentSearchAnswersOnlyProvenWins) {
  Qormaths::RandomUtils::seed(303);
  // These counters keep the test from passing without having exercised partial answers, empty
  // answers and answers for player 1.
  int partial = 0, empty = 0, for1 = 0;
  for (int round = 0; round < 2000; ++round) {
    const int n = 1 + static_cast<int>(draw_below(9));
    paritygame g = Gamegen::random_scc_game(n, 1 + draw_below(6), 1, 3);
    const std::string what = "seed 303 round " + std::to_string(round) + " " + format_game(g);
    const solver_result truth = Bruteforce::solve(g);
    const solver_result r = Bigstep::solve_scc(g);
    ASSERT_EQ(r.first.size(), static_cast<std::size_t>(n)) << what;
    int answered = 0;
    // Stays -1 until the first answered node fixes the player whom every later answer must match.
    player who = -1;
    for (node v = 0; v < n; ++v) {
      const int w = r.first[static_cast<std::size_t>(v)];
      if (w < 0) {
        ASSERT_EQ(r.second[static_cast<std::size_t>(v)], -1) << what;
        continue;
      }
      ++answered;
      ASSERT_EQ(w, truth.first[static_cast<std::size_t>(v)]) << what << " node " << v;
      if (who < 0) who = w;
      ASSERT_EQ(w, who) << what << " answers for both players";
      // A choice is due only where the winner owns the node, and it must lead to another answered
      // node or back to itself; otherwise the play could escape from the region claimed as won.
      const int c = r.second[static_cast<std::size_t>(v)];
      if (g[v].owner == w) {
        ASSERT_GE(c, 0) << what << " node " << v;
        ASSERT_TRUE(g[v].successors.contains(c)) << what;
        ASSERT_EQ(r.first[static_cast<std::size_t>(c)], w) << what << " the choice leaves the answered nodes";
      } else {
        ASSERT_EQ(c, -1) << what;
      }
    }
    // Player 1 is searched only when player 0's search proves nothing.
    if (who == 1) {
      ++for1;
      // Rebuilds the bound from the node count and the highest priority in the game, so that
      // player 0's search can be repeated by itself.
      const std::int64_t b = Bigstep::search_bound(n, g[pg_max(g, ord_prio)].priority);
      const solver_result r0 = Bigstep::solve_scc_restr(g, 0, b);
      for (int w : r0.first) ASSERT_NE(w, 0) << what;
    }
    if (answered == 0) ++empty;
    else if (answered < n) ++partial;
  }
  // The random games reach every kind of answer.
  EXPECT_GT(partial, 0);
  EXPECT_GT(empty, 0);
  EXPECT_GT(for1, 0);
}

// The cases draw from one random stream in turn, so adding, removing or reordering one changes the
// games of those after it. Only the rows without the scc flag allow out-degree 0, which brings in
// dead ends.
TEST(Bigstep, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(305);
  const solver& s = Solvercheck::registered("bigstep");
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {300, 20, 1, 4, true}, {1000, 5, 1, 3, true}, {1000, 200, 0, 5, false},
      {3000, 8, 1, 2, true}, {10000, 4, 1, 3, true}, {10000, 50, 0, 4, false},
  };
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const solver_result r = s(g);
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "")
        << "seed 305, " << c.n << " nodes, priorities up to " << c.max_prio;
  }
}

// ---------------------------------------------------------------------------
// Bounded one-player measures

measure_table table_of(int positions, const std::vector<cell>& cells) {
  // The cells form one flat list with the given number of positions per node; with one position,
  // as in the tests below, cell i belongs to node i.
  measure_table t;
  t.positions = positions;
  t.cells = cells;
  return t;
}

// Changes nothing, so these tests see the plain lifting, limited only by the bound of each cell.
const Smallprogress::normalisation keep = [](cell*, int, priority) {};

TEST(SmallprogressReach, NodesTopFromTheStartAreNeverLiftedAndGoToTheOpponent) {
  // Player 0 measured: node 0 starts top (bound 0), node 1 climbs to its
  // bound through the odd cycle at node 1 and node 2 stays at its value.
  const paritygame g = make_game({{1, 0, {0}}, {1, 1, {1}}, {0, 0, {2}}});
  measure_table t = table_of(1, {{0, 0}, {0, 3}, {0, 3}});
  const solver_result r = Smallprogress::solve_scc_reach(g, 0, t, keep);
  EXPECT_EQ(r.first, (solution{1, 1, 0}));
  // The opponent gets no entries; the measured player's node 0 is lost.
  EXPECT_EQ(r.second, (strategy{-1, -1, 2}));
  // The table is updated in place: the odd loop lifts node 1 from 0 to 3, while node 0 keeps 0/0,
  // which already counts as top because value and bound are equal.
  EXPECT_EQ(cells_text(t.cells), "0/0 3/3 0/3 ");
}

TEST(SmallprogressReach, EqualBestProgressChoosesTheLargestSuccessorForPlayer0) {
  Qormaths::RandomUtils::seed(307);
  // Node 0 (player 0) has three successors of equal progress, whatever the
  // random start of the selection; node 4 gives player 1 a priority.
  const paritygame g =
      make_game({{0, 0, {1, 2, 3}}, {0, 0, {1}}, {0, 1, {2}}, {0, 0, {3}}, {1, 1, {4}}});
  for (int round = 0; round < 20; ++round) {
    // Built afresh in each round, since the solver writes into it. Node 4 has bound 0 and so
    // starts at top, which gives it to player 1.
    measure_table t = table_of(1, {{0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 0}});
    const solver_result r = Smallprogress::solve_scc_reach(g, 0, t, keep);
    EXPECT_EQ(r.first, (solution{0, 0, 0, 0, 1}));
    EXPECT_EQ(r.second, (strategy{3, 1, -1, 3, -1}));
  }
}

// Node 0 is its own predecessor, so each lift queues it again. With bound 2 it is lifted from 0 to
// 1 to 2, and the third dequeuing finds it at top and changes nothing: three dequeuings but two
// updates.
TEST(SmallprogressReach, Messages) {
  const paritygame g = make_game({{1, 0, {0}}});
  measure_table t = table_of(1, {{0, 2}});
  Solvercheck::Messages m(3);
  Smallprogress::solve_scc_reach(g, 0, t, keep);
  EXPECT_EQ(m.text(), "\nNow solving the following scc: \n" + format_game(g) +
                          "\nInit small progress measure: \n[0:(0/2)]\n"
                          "Dequeuing 0 for 0\n"
                          "Enqueuing predecessors of 0 for 0\n"
                          "Updating small progress measure for 0: \n[0:(1/2)]\n"
                          "Dequeuing 0 for 0\n"
                          "Enqueuing predecessors of 0 for 0\n"
                          "Updating small progress measure for 0: \n[0:(2/2)]\n"
                          "Dequeuing 0 for 0\n"
                          "Checking 0\n");
}

TEST(SmallprogressReach, RefusesInputOutsideItsContract) {
  const paritygame g = make_game({{1, 0, {0}}, {2, 1, {0}}});
  // Has a single node so that the one-cell table fits it, leaving the missing successor as the
  // only reason to refuse.
  paritygame dead = make_game({{1, 0, {}}});
  measure_table small = table_of(1, {{0, 2}});
  measure_table good = table_of(1, {{0, 2}, {0, 2}});
  measure_table bad_cell = table_of(1, {{3, 2}, {0, 2}});
  EXPECT_EQ(failure_text([&] { Smallprogress::solve_scc_reach(g, 0, small, keep); }),
            "Smallprogress.solve_scc_reach: the table must hold 1 cells for each of the 2 nodes");
  EXPECT_EQ(failure_text([&] { Smallprogress::solve_scc_reach(g, 0, bad_cell, keep); }),
            "Smallprogress.solve_scc_reach: a cell 3/2 outside 0 <= value <= bound < 2^63 - 1");
  EXPECT_EQ(failure_text([&] { Smallprogress::solve_scc_reach(g, 2, good, keep); }),
            "Smallprogress.solve_scc_reach: player 2");
  EXPECT_EQ(failure_text([&] { Smallprogress::solve_scc_reach(dead, 0, small, keep); }),
            "Smallprogress.solve_scc_reach: node 0 has no successor");
}

} // namespace
