/*
 * Tests a parity game solver that turns the game into a discounted payoff game with exact rational
 * values and improves player 0's strategy on it. The first tests pin payoffs, discount factor and
 * valuations, the next ones the iteration through its printed messages. Then the back end solve_p
 * and the full solver are compared with brute force or the recursive solver, and their strategies
 * are checked along with the winners. Random games come from fixed seeds, so a reported seed and
 * round lead back to the same game.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/src/solvers/stratimprdisc.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Solvercheck::failure_text;
using Solvercheck::Messages;
using Stratimprdisc::payoffgame;
using Stratimprdisc::rational;

namespace {

// An empty string from the checker means that it found no fault. ASSERT in a void helper leaves
// only the helper, so a caller's loop goes on after a failure.
void expect_solved(const paritygame& g, const solver_result& r, const std::string& what) {
  ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
}

std::string text(const rational& r) { return r.get_str(); }

// ---------------------------------------------------------------------------
// The payoff game

TEST(StratimprdiscPayoffs, PayoffsAndDiscountFactor) {
  // With three nodes a priority p pays (-3)^p: 0 gives 1, 1 gives -3 and 2 gives 9. Odd priorities
  // thus pay player 1, and a step up in priority multiplies the amount by the size of the game.
  paritygame g = make_game({{0, 1, {2, 1}}, {1, 0, {0}}, {2, 0, {1}}});
  pg_set_desc(g, 1, std::string("b"));
  const payoffgame dpg = Stratimprdisc::paritygame_to_payoffgame(g);
  ASSERT_EQ(dpg.size(), 3u);
  EXPECT_EQ(text(dpg[0].payoff), "1");
  EXPECT_EQ(text(dpg[1].payoff), "-3");
  EXPECT_EQ(text(dpg[2].payoff), "9");
  EXPECT_EQ(dpg[0].owner, 1);
  EXPECT_EQ(dpg[0].successors, (std::vector<node>{1, 2}));
  EXPECT_EQ(dpg[1].description, std::optional<std::string>("b"));
  EXPECT_EQ(dpg[0].description, std::nullopt);
  // 1 - 1 / (4 * 3^3 * 3^2).
  EXPECT_EQ(text(Stratimprdisc::get_paritygame_discount_factor(g)), "971/972");
  // One node makes both powers 1 whatever the priority, which leaves 1 - 1/4.
  EXPECT_EQ(text(Stratimprdisc::get_paritygame_discount_factor(make_game({{5, 0, {0}}}))), "3/4");
}

// The values of a strategy satisfy V(v) = payoff(v) + lambda * V(choice(v))
// exactly, at every node.
TEST(StratimprdiscValuation, ValuesOfStrategiesAreFixpoints) {
  Qormaths::RandomUtils::seed(831);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(draw_below(12));
    // The least out-degree of 1 gives each node a successor to choose; with 0 the draw below could
    // have an empty range.
    const paritygame g = Gamegen::random_game(n, draw_below(6), 1, 3);
    const payoffgame dpg = Stratimprdisc::paritygame_to_payoffgame(g);
    const rational lambda = Stratimprdisc::get_paritygame_discount_factor(g);
    strategy s(static_cast<std::size_t>(n));
    // Nodes of both players get a choice, so a single play leaves each node and the strategy alone
    // fixes the values. Rationals do not round, so the test below needs no tolerance.
    for (node v = 0; v < n; ++v) s[v] = g[v].successors[static_cast<int>(draw_below(g[v].successors.size()))];
    const Stratimprdisc::valuation val = Stratimprdisc::dpg_compute_valuation_for_strategy(dpg, lambda, s);
    for (node v = 0; v < n; ++v)
      ASSERT_EQ(val[v], dpg[v].payoff + lambda * val[s[v]]) << "seed 831 round " << round << " node " << v << " "
                                                             << format_game(g) << " " << format_strategy(s);
  }
}

// Against player 0's fixed choices, player 1's best answer makes every node
// of player 1 take the least value among its successors.
TEST(StratimprdiscValuation, BestAnswerOfPlayerOne) {
  Qormaths::RandomUtils::seed(833);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(draw_below(12));
    const paritygame g = Gamegen::random_game(n, draw_below(6), 1, 3);
    const payoffgame dpg = Stratimprdisc::paritygame_to_payoffgame(g);
    const rational lambda = Stratimprdisc::get_paritygame_discount_factor(g);
    const strategy s = Gamegen::random_strategy(g, 0);
    const Stratimprdisc::valuation val = Stratimprdisc::dpg_compute_valuation(dpg, lambda, s);
    const std::string what = "seed 833 round " + std::to_string(round) + " " + format_game(g);
    for (node v = 0; v < n; ++v) {
      if (g[v].owner == 0) {
        ASSERT_EQ(val[v], dpg[v].payoff + lambda * val[s[v]]) << what << " node " << v;
        continue;
      }
      // lambda is positive, so the least successor value also gives the least value at v.
      rational least = val[g[v].successors[0]];
      for (node w : g[v].successors) least = std::min(least, val[w]);
      ASSERT_EQ(val[v], dpg[v].payoff + lambda * least) << what << " node " << v;
    }
  }
}

TEST(StratimprdiscValuation, SelfLoops) {
  for (const priority p : {0, 1, 2, 5}) {
    paritygame g = make_game({{p, 0, {0}}});
    const payoffgame dpg = Stratimprdisc::paritygame_to_payoffgame(g);
    // A loop solves V = payoff + 3/4 * V, hence V = 4 * payoff. On one node the payoff is 1 or -1
    // by the parity of p, even for p = 5.
    const Stratimprdisc::valuation val =
        Stratimprdisc::dpg_compute_valuation_for_strategy(dpg, Stratimprdisc::get_paritygame_discount_factor(g), {0});
    EXPECT_EQ(text(val[0]), p % 2 == 0 ? "4" : "-4") << p;
    const solver_result r = Stratimprdisc::solve_p(g);
    EXPECT_EQ(r.first, (solution{static_cast<int>(p % 2)})) << p;
    // Player 0 owns the node, so an odd loop, won by player 1, leaves no choice to report.
    EXPECT_EQ(r.second, (strategy{p % 2 == 0 ? 0 : -1})) << p;
  }
}

// ---------------------------------------------------------------------------
// Strategy iteration

TEST(StratimprdiscIteration, ZeroValueAndTies) {
  // Node 0 (player 0) chooses among payoffs 0, 0 and -1: the first of the
  // equal ones, and keeps it; node 3 (player 1) takes its first least
  // successor and then its own loop; the zero loops are won by player 0.
  const payoffgame dpg{
      {rational(0), 0, {1, 2, 3}, std::nullopt},
      {rational(0), 0, {1}, std::nullopt},
      {rational(0), 1, {2}, std::nullopt},
      {rational(-1), 1, {1, 2, 3}, std::nullopt},
  };
  Messages m(3);
  // With factor 1/2 node 3's own loop is worth -1 / (1 - 1/2) = -2, less than the 0 of nodes 1 and
  // 2, so player 1 stays there. Nodes 0 to 2 are worth exactly 0, which counts as a win for player
  // 0.
  const solver_result r = Stratimprdisc::solve_discountedpayoffgame(dpg, rational(1, 2));
  EXPECT_EQ(r.first, (solution{0, 0, 0, 1}));
  EXPECT_EQ(r.second, (strategy{1, 1, -1, 3}));
  const std::string tag = "[STRATIMPRDISC: T]  ";
  // Player 1's nodes print as _ because the iterated strategy holds player 0's choices alone. The
  // first choice is already stable, so one iteration is enough.
  EXPECT_EQ(m.text(), tag + "Iteration: 1\r" + tag + "[0->1,1->1,2->_,3->_]\n\n");
}

TEST(StratimprdiscIteration, Messages) {
  // Node 0's greatest payoff leads into the odd loop at 2; one switch.
  paritygame g = make_game({{0, 0, {1, 2}}, {0, 0, {1}}, {2, 1, {3}}, {3, 1, {2}}});
  // Four nodes give payoffs 1, 1, 16 and -64. Node 0 first goes for the 16 at node 2, but the
  // cycle of 2 and 3 is worth less than zero, while the loop at 1 is worth 1 / (1 - lambda) =
  // 16384. The second iteration finds nothing better than 1.
  Messages m(2);
  const solver_result r = Stratimprdisc::solve_p(g);
  EXPECT_EQ(r.first, (solution{0, 0, 1, 1}));
  EXPECT_EQ(r.second, (strategy{1, 1, 3, 2}));
  const std::string tag = "[STRATIMPRDISC: T]  ";
  EXPECT_EQ(m.text(), tag + "Iteration: 1\r" + tag + "Iteration: 2\r\n");
}

TEST(Stratimprdisc, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(835);
  const solver& s = Solvercheck::registered("stratimprdisc");
  for (int round = 0; round < 2500; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 835 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

// The back end on whole components, without the universal solver's help.
TEST(Stratimprdisc, BackEndAgreesWithBruteForce) {
  Qormaths::RandomUtils::seed(837);
  for (int round = 0; round < 2500; ++round) {
    const int n = 1 + static_cast<int>(draw_below(10));
    // solve_p needs a successor at each node, so the out-degree starts at 1.
    paritygame g = Gamegen::random_scc_game(n, draw_below(8), 1, 3);
    const std::string what = "seed 837 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Stratimprdisc::solve_p(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

// Components of a few dozen nodes with many priorities, where the back end
// runs several iterations.
TEST(Stratimprdisc, BackEndAgreesWithRecursiveOnMediumGames) {
  Qormaths::RandomUtils::seed(841);
  for (int round = 0; round < 150; ++round) {
    const int n = 10 + static_cast<int>(draw_below(50));
    paritygame g = Gamegen::random_scc_game(n, n, 1, 1 + static_cast<int>(draw_below(3)));
    const std::string what = "seed 841 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Stratimprdisc::solve_p(g);
    ASSERT_EQ(r.first, Recursive::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

TEST(Stratimprdisc, AgreesWithRecursiveOnLargerGames) {
  Qormaths::RandomUtils::seed(839);
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {100, 10, 1, 3, true}, {200, 8, 0, 3, false}, {300, 4, 1, 3, true}, {1000, 20, 0, 3, false}, {1000, 5, 1, 3, true},
  };
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string what = "seed 839, " + std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio);
    const solution expected = Recursive::solve(g).first;
    const solver_result r = Stratimprdisc::solve(g);
    EXPECT_EQ(r.first, expected) << what;
    expect_solved(g, r, what);
    // solve_p refuses dead ends, which a least out-degree of 0 allows, so only the strongly
    // connected cases are given to it directly.
    if (!c.scc) continue;
    const solver_result b = Stratimprdisc::solve_p(g);
    EXPECT_EQ(b.first, expected) << what << ", back end alone";
    expect_solved(g, b, what + ", back end alone");
  }
}

TEST(Stratimprdisc, RefusesGamesOutsideItsContract) {
  paritygame dead = make_game({{1, 0, {0}}, {2, 1, {}}});
  // Room is made for two nodes but only node 0 is filled in, so node 1 stays undefined.
  paritygame hole = pg_create(2);
  pg_set_priority(hole, 0, 1);
  pg_set_owner(hole, 0, 0);
  pg_add_edge(hole, 0, 0);
  // The priority 2^40 = 1099511627776 would need a payoff of about 2^40 bits, or 128 GiB, so it
  // has to be refused with a message.
  paritygame huge = make_game({{1, 0, {1}}, {priority{1} << 40, 1, {0}}});
  EXPECT_EQ(failure_text([&] { Stratimprdisc::solve_p(dead); }), "Stratimprdisc.solve': node 1 has no successor");
  EXPECT_EQ(failure_text([&] { Stratimprdisc::solve_p(hole); }), "Stratimprdisc.solve': node 1 is undefined");
  EXPECT_EQ(failure_text([&] { Stratimprdisc::solve_p(huge); }),
            "Stratimprdisc.solve': the values of 2 nodes with priorities up to 1099511627776 are too large");
  EXPECT_EQ(failure_text([&] { Stratimprdisc::paritygame_to_payoffgame(huge); }),
            "Stratimprdisc.paritygame_to_payoffgame: 2 to the power 1099511627776 is too large");
  // The conversion accepts a dead end; the valuation and the iteration are the steps that refuse
  // it, each under its own name.
  const payoffgame dpg = Stratimprdisc::paritygame_to_payoffgame(dead);
  EXPECT_EQ(failure_text([&] { Stratimprdisc::dpg_compute_valuation_for_strategy(dpg, rational(1, 2), {0, -1}); }),
            "Stratimprdisc.dpg_compute_valuation_for_strategy: node 1 has no successor chosen");
  EXPECT_EQ(failure_text([&] { Stratimprdisc::solve_discountedpayoffgame(dpg, rational(1, 2)); }),
            "Stratimprdisc.solve_discountedpayoffgame: node 1 has no successor");
  // The registered solver must cope with the same dead end that solve_p refuses.
  expect_solved(dead, Solvercheck::registered("stratimprdisc")(dead), "dead end");
}

} // namespace
