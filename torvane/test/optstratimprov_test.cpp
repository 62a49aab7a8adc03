/*
 * Tests the Optstratimprov solver from the bottom up: first the order and arithmetic of estimates,
 * then a single update step on an arena, then whole solves. Winners of random games are compared
 * with a brute-force or recursive solver run on the same game, while strategies go through a
 * checker, because several winning strategies can exist. Random tests seed the shared generator
 * first and name seed and round in the failure text, so a failing game can be found again. Whole
 * solves enter either through the full solver or directly at solve_scc, which refuses undefined
 * nodes and nodes without successors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/solvers/optstratimprov.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Optstratimprov::estentry;
using Optstratimprov::estimation;
using Qormaths::RandomUtils::draw_below;
using Solvercheck::failure_text;
using Solvercheck::Messages;

namespace {

// The assertion lives in a void helper, so a failure returns from this helper alone and the
// caller's loop goes on with the next round.
void expect_solved(const paritygame& g, const solver_result& r, const std::string& what) {
  ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
}

// The count at index i belongs to priority i + 1, so {0, 1, 0} prints as [2:1]. The false flag
// marks the estimate as finite.
estentry vec(std::vector<std::int64_t> counts) { return estentry{false, std::move(counts)}; }
const estentry inf = Optstratimprov::infinity();

// ---------------------------------------------------------------------------
// Estimates

TEST(OptstratimprovEstimates, Order) {
  // cmp is the sign of a against b. The highest priority with different counts decides: for {0, 7,
  // 1} against zeros that is priority 3, where more is worse for being odd, so the seven 2s no
  // longer matter and the result is -1.
  struct Case {
    estentry a, b;
    int cmp;
  } cases[] = {
      {inf, inf, 0},
      {inf, vec({9, 0, 9}), 1},
      {vec({0, 0, 0}), inf, -1},
      {vec({0, 0, 0}), vec({0, 0, 0}), 0},
      {vec({0, 1, 0}), vec({0, 0, 0}), 1},   // more of priority 2 is better
      {vec({1, 0, 0}), vec({0, 0, 0}), -1},  // more of priority 1 is worse
      {vec({5, 5, 0}), vec({0, 0, 1}), 1},   // priority 3 decides first
      {vec({0, 7, 1}), vec({0, 0, 0}), -1},
      {vec({0, 2, 4}), vec({9, 1, 4}), 1},
  };
  for (const Case& c : cases) {
    const std::string what = Optstratimprov::format_estentry(c.a) + " vs " + Optstratimprov::format_estentry(c.b);
    EXPECT_EQ(Optstratimprov::compare(c.a, c.b), c.cmp) << what;
    // Swapping the operands must flip the sign, so each row also covers its mirror case.
    EXPECT_EQ(Optstratimprov::compare(c.b, c.a), -c.cmp) << what;
  }
}

TEST(OptstratimprovEstimates, Arithmetic) {
  auto text = [](const estentry& e) { return Optstratimprov::format_estentry(e); };
  EXPECT_EQ(text(Optstratimprov::add_est(vec({0, 1, 0}), 3)), "[2:1, 3:1]");
  // Priority 0 has no slot in an estimate, so adding it changes nothing.
  EXPECT_EQ(text(Optstratimprov::add_est(vec({0, 1, 0}), 0)), "[2:1]");
  EXPECT_EQ(text(Optstratimprov::add_est(inf, 2)), "+oo");
  // Counts add up slot by slot: 1+0, 0+4 and 2+1 give [1:1, 2:4, 3:3].
  EXPECT_EQ(text(Optstratimprov::addition(3, vec({1, 0, 2}), vec({0, 4, 1}))), "[1:1, 2:4, 3:3]");
  EXPECT_EQ(text(Optstratimprov::addition(3, vec({1, 0, 2}), inf)), "+oo");
  // Infinity minus infinity is defined as the zero estimate, so two infinite values show no
  // difference; infinity minus a finite value stays infinite.
  EXPECT_EQ(text(Optstratimprov::subtraction(3, inf, inf)), "[]");
  EXPECT_TRUE(Optstratimprov::is_zero(Optstratimprov::subtraction(3, inf, inf)));
  EXPECT_EQ(text(Optstratimprov::subtraction(3, inf, vec({1, 0, 0}))), "+oo");
  // A difference may hold negative counts: 2 - 5 leaves -3 at priority 3, while the zero at
  // priority 1 is left out of the text.
  EXPECT_EQ(text(Optstratimprov::subtraction(3, vec({1, 3, 2}), vec({1, 0, 5}))), "[2:3, 3:-3]");
  EXPECT_EQ(failure_text([] { Optstratimprov::subtraction(3, vec({1, 3, 2}), inf); }), "neg infty");
  EXPECT_FALSE(Optstratimprov::is_zero(inf));
  EXPECT_TRUE(Optstratimprov::is_infty(inf));
  // First least and first greatest.
  EXPECT_EQ(text(Optstratimprov::minop({})), "+oo");
  // Two 1s are worse than one 1, and one 2 is better than either, so the least of the three is {2,
  // 0}.
  EXPECT_EQ(text(Optstratimprov::minop({vec({0, 1}), vec({1, 0}), vec({2, 0})})), "[1:2]");
  EXPECT_EQ(text(Optstratimprov::maxop({vec({1, 0}), vec({0, 1}), inf})), "+oo");
  EXPECT_EQ(failure_text([] { Optstratimprov::maxop({}); }), "Optstratimprov.maxop: empty array");
  const std::vector<int> xs{3, 7, 7, 2};
  // Comparing addresses shows that the result refers into xs and that the first of the two equal
  // 7s wins.
  EXPECT_EQ(&Optstratimprov::array_max(xs, [](int a, int b) { return a < b; }), &xs[1]);
  EXPECT_EQ(Optstratimprov::format_estimation({vec({0, 2}), inf}), "0 : [2:2]\n1 : +oo\n");
}

TEST(OptstratimprovEstimates, InitialEstimation) {
  // Player 1 counts its successor of least reward: odd 3 below 1 below 0
  // below 2.
  const paritygame g = make_game({{0, 1, {1, 2, 3, 4}}, {2, 1, {2, 4}}, {1, 0, {0}}, {3, 0, {0}}, {0, 1, {4}}});
  // Player 0's nodes 2 and 3 start at zero although they have successors. Node 1 picks node 2
  // (priority 1) over node 4 (priority 0) and gets [1:1]; node 4 sees only its own priority 0,
  // which is not counted.
  const estimation est = Optstratimprov::initial_estimation(g, 3);
  EXPECT_EQ(Optstratimprov::format_estimation(est), "0 : [3:1]\n1 : [1:1]\n2 : []\n3 : []\n4 : []\n");
}

// ---------------------------------------------------------------------------
// The basic update step

TEST(OptstratimprovStep, NodesWithoutArenaEdges) {
  // Node 0 (player 0) and node 1 (player 1) lose all their edges in the arena.
  const paritygame a = make_game({{1, 0, {}}, {2, 1, {}}, {2, 0, {1, 0}}});
  const estimation est{vec({0, 0}), vec({0, 0}), vec({0, 0})};
  Messages m(3);
  // A node without arena edges gets the value worst for its owner: zero for player 0, infinity for
  // player 1. Node 2 belongs to player 0 and takes the better of its two successors, which is the
  // infinite node 1.
  const estimation next = Optstratimprov::basic_update_step(a, 2, est);
  EXPECT_EQ(Optstratimprov::format_estimation(next), "0 : []\n1 : +oo\n2 : +oo\n");
  const std::string tag = "[OPTSTRATIMPR: T]  ";
  EXPECT_NE(m.text().find(tag + "Rule 1 is applied to 1 : +oo\n" + tag + "Rule 3 is applied to 0 : []\n" + tag +
                          "Rule 3 is applied to 2 : +oo\n"),
            std::string::npos)
      << m.text();
}

TEST(OptstratimprovStep, RuleFourTakesTheLowestOfEqualCandidates) {
  // Nodes 0 and 1 (player 1) both reach the finished node 2 with the same
  // value while node 3 is open: rule 4 takes 0.
  const paritygame a = make_game({{0, 1, {2, 3}}, {0, 1, {2, 3}}, {2, 0, {}}, {0, 0, {0}}});
  const estimation est(4, vec({0, 0}));
  Messages m(3);
  // Going through node 2 costs nodes 0 and 1 the same [2:1]. Once 0 is fixed by rule 4, node 3
  // follows from it, and then node 1 has no open successor left, so rule 1 can settle it. The
  // order of the messages shows which of the two was taken first.
  const estimation next = Optstratimprov::basic_update_step(a, 2, est);
  EXPECT_EQ(Optstratimprov::format_estimation(next), "0 : [2:1]\n1 : [2:1]\n2 : []\n3 : [2:1]\n");
  const std::string tag = "[OPTSTRATIMPR: T]  ";
  EXPECT_NE(m.text().find(tag + "Rule 3 is applied to 2 : []\n" + tag + "Rule 4 is applied to 0 : [2:1]\n" + tag +
                          "Rule 3 is applied to 3 : [2:1]\n" + tag + "Rule 1 is applied to 1 : [2:1]\n"),
            std::string::npos)
      << m.text();
}

// ---------------------------------------------------------------------------
// The solver

TEST(Optstratimprov, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(821);
  const solver& s = Solvercheck::registered("optstratimprov");
  for (int round = 0; round < 3000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 821 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    // The winners are compared before the strategy is checked, so a wrong winner is reported with
    // the game text and ends the test.
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

// The back end on whole components, without the universal solver's help.
TEST(Optstratimprov, BackEndAgreesWithBruteForce) {
  Qormaths::RandomUtils::seed(823);
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(draw_below(10));
    paritygame g = Gamegen::random_scc_game(n, draw_below(8), 1, 3);
    const std::string what = "seed 823 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Optstratimprov::solve_scc(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

// Components of a few dozen nodes with many priorities, where the back end
// runs several iterations.
TEST(Optstratimprov, BackEndAgreesWithRecursiveOnMediumGames) {
  Qormaths::RandomUtils::seed(827);
  for (int round = 0; round < 400; ++round) {
    const int n = 20 + static_cast<int>(draw_below(100));
    // Priorities may reach n, so a component can have about as many different priorities as nodes.
    // At 20 nodes and more the recursive solver serves as the reference in place of brute force.
    paritygame g = Gamegen::random_scc_game(n, n, 1, 1 + static_cast<int>(draw_below(3)));
    const std::string what = "seed 827 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Optstratimprov::solve_scc(g);
    ASSERT_EQ(r.first, Recursive::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

TEST(Optstratimprov, AgreesWithRecursiveOnLargerGames) {
  Qormaths::RandomUtils::seed(825);
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {200, 10, 0, 3, false}, {300, 30, 1, 4, true}, {1000, 6, 1, 3, true}, {2000, 50, 0, 4, false}, {2000, 8, 1, 3, true},
  };
  // The comparisons in this loop do not end the test, so one failing size still lets the others
  // run.
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string what = "seed 825, " + std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio);
    const solution expected = Recursive::solve(g).first;
    const solver_result r = Optstratimprov::solve(g);
    EXPECT_EQ(r.first, expected) << what;
    expect_solved(g, r, what);
    // The rows without scc allow out-degree 0, and solve_scc rejects nodes without a successor, so
    // only generated components go to the back end directly.
    if (!c.scc) continue;
    const solver_result b = Optstratimprov::solve_scc(g);
    EXPECT_EQ(b.first, expected) << what << ", back end alone";
    expect_solved(g, b, what + ", back end alone");
  }
}

// Estimates hold only the priorities they count: a component whose
// priorities run up to a billion is solved like any other.
TEST(Optstratimprov, BackEndTakesHugePriorities) {
  Qormaths::RandomUtils::seed(829);
  for (int round = 0; round < 50; ++round) {
    paritygame g = Gamegen::random_scc_game(30, 8, 1, 3);
    // The offset is even and the same for each node, so parity and relative order of the
    // priorities stay as generated.
    for (node v = 0; v < g.size(); ++v) pg_set_priority(g, v, g[v].priority + 1000000000);
    const std::string what = "seed 829 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Optstratimprov::solve_scc(g);
    ASSERT_EQ(r.first, Recursive::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

TEST(Optstratimprov, IterationMessages) {
  // An even self loop: the first pass makes it infinite, the second changes
  // nothing. Only verbosity 2 ends the counter with a newline.
  paritygame g = make_game({{2, 0, {0}}});
  const std::string tag = "[OPTSTRATIMPR: T]  ";
  {
    Messages m(2);
    const solver_result r = Optstratimprov::solve_scc(g);
    EXPECT_EQ(r.first, (solution{0}));
    EXPECT_EQ(r.second, (strategy{0}));
    // The carriage return lets each count overwrite the one before it on a terminal; the newline
    // comes once, after the last pass.
    EXPECT_EQ(m.text(), tag + "Iteration: 1\r" + tag + "Iteration: 2\r\n");
  }
  {
    Messages m(3);
    Optstratimprov::solve_scc(g);
    const std::string t = m.text();
    // Searching backwards from position 0 tests for a prefix. The reported size is 2 for a game of
    // one node, so the log speaks of one node more than the caller's game, while the returned
    // strategy covers node 0 alone.
    EXPECT_EQ(t.rfind(tag + "Entering SCC of size 2\n", 0), 0u) << t;
    EXPECT_NE(t.find(tag + "\n" + tag + "Intermediate strategy: [0->1,1->_]\n"), std::string::npos) << t;
    EXPECT_EQ(t.substr(t.size() - 2), "]\n") << t;
  }
}

TEST(Optstratimprov, StableInitialEstimationTakesOnePass) {
  // Player 1's odd self loop: the initial estimation is already stable.
  paritygame g = make_game({{1, 1, {0}}});
  Messages m(2);
  const solver_result r = Optstratimprov::solve_scc(g);
  EXPECT_EQ(r.first, (solution{1}));
  EXPECT_EQ(r.second, (strategy{0}));
  // One pass is needed even here, because only a pass without change shows that the estimation is
  // stable.
  EXPECT_EQ(m.text(), "[OPTSTRATIMPR: T]  Iteration: 1\r\n");
}

TEST(Optstratimprov, RefusesGamesOutsideItsContract) {
  // Node 1 is a defined dead end in the first game and a slot that was never set in the second,
  // which must give different messages.
  paritygame dead = make_game({{1, 0, {0}}, {2, 1, {}}});
  paritygame hole = pg_create(2);
  pg_set_priority(hole, 0, 1);
  pg_set_owner(hole, 0, 0);
  pg_add_edge(hole, 0, 0);
  EXPECT_EQ(failure_text([&] { Optstratimprov::solve_scc(dead); }), "Optstratimprov.solve_scc: node 1 has no successor");
  EXPECT_EQ(failure_text([&] { Optstratimprov::solve_scc(hole); }), "Optstratimprov.solve_scc: node 1 is undefined");
  EXPECT_EQ(failure_text([&] { Optstratimprov::initial_estimation(dead, 2); }),
            "Optstratimprov.initial_estimation: node 1 has no successor");
  // The restriction binds the back end only: the registered solver takes the same game and must
  // return a valid solution.
  expect_solved(dead, Solvercheck::registered("optstratimprov")(dead), "dead end");
}

} // namespace
