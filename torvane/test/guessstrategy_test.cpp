#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/guessstrategy.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;

namespace {

const solver& registered() {
  static const solver s = [] {
    Librarystartup::start_up();
    const auto& e = Solverregistry::find_solver("guessstrategy");
    EXPECT_EQ(e.abbreviation, "gs");
    EXPECT_EQ(e.description, "use the strategy guessing heuristic");
    return e.factory({"ignored"});
  }();
  return s;
}

TEST(Guessstrategy, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(701);
  for (int round = 0; round < 2500; ++round) {
    paritygame g = Gamegen::random_game(1 + static_cast<int>(draw_below(10)), 1 + draw_below(6), 0, 3);
    const std::string what = "seed 701 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = registered()(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(Guessstrategy, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(703);
  for (const auto& [n, prio, scc] : {std::tuple{500, 6, false}, std::tuple{3000, 10, true}, std::tuple{10000, 4, false}}) {
    paritygame g = scc ? Gamegen::random_scc_game(n, prio, 1, 3) : Gamegen::random_game(n, prio, 0, 3);
    const solver_result r = registered()(g);
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "") << "seed 703, " << n << " nodes";
  }
}

// The guesses are drawn only for the guessing player's own nodes; the
// answer keeps player 0's guess where it wins.
TEST(Guessstrategy, OneGuessPairOnAFixture) {
  Qormaths::RandomUtils::seed(5);
  // 0: player 1, self-loop of priority 0, won by player 0 without a move of
  // its own. 1: player 0 choosing between 0 and a losing loop at 2.
  // 2: player 0, priority 1, self-loop (lost by player 0).
  const paritygame g = make_game({{0, 1, {0}}, {0, 0, {0, 2}}, {1, 0, {2}}});
  for (int i = 0; i < 20; ++i) {
    const strategy s0 = Guessstrategy::generate_strat(g, 0);
    EXPECT_EQ(s0[0], -1);
    EXPECT_TRUE(s0[1] == 0 || s0[1] == 2);
    EXPECT_EQ(s0[2], 2);
    EXPECT_EQ(Guessstrategy::generate_strat(g, 1), (strategy{0, -1, -1}));
    const solver_result r = Guessstrategy::heuristic_solve(g);
    EXPECT_EQ(r.first[0], 0);
    EXPECT_EQ(r.second[0], -1);  // won by player 0's guess, owned by player 1
    EXPECT_EQ(r.first[2], 1);    // player 1's guess wins it, but player 0 owns it
    EXPECT_EQ(r.second[2], -1);
    // Guessed 1 -> 0 wins node 1; guessed 1 -> 2 proves nothing there.
    EXPECT_TRUE((r.first[1] == 0 && r.second[1] == 0) || (r.first[1] == -1 && r.second[1] == -1));
  }
}

TEST(Guessstrategy, GuessesAgainUntilSomethingIsWonAndReports) {
  // Node 0 is won only when player 0 guesses its edge to 1 (a good loop);
  // its other successors lead into a loop that player 1 wins, so the guess
  // count grows until that edge is drawn.
  const paritygame g = make_game({{0, 0, {1, 2, 3, 4}}, {2, 0, {1}}, {1, 1, {2}}, {1, 1, {2}}, {1, 1, {2}}});
  std::ostringstream out;
  Basics::init();
  Basics::set_verbosity(2);
  Basics::set_message_output(out);
  Qormaths::RandomUtils::seed(11);
  paritygame copy = g;
  const solver_result r = Guessstrategy::solve_p(copy);
  Basics::init();
  EXPECT_GT(sol_number_solved(r.first), 0);
  const std::string text = std::regex_replace(out.str(), std::regex(R"(\d+\.\d\d msec)"), "T");
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(^\[GUESSSTRATEGY: T\]  Guessing strategy #1\r)"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("\r\n\\[GUESSSTRATEGY: T\\]  Returning \\d+ solved nodes\\.\n$"))) << text;
  const solution truth = Bruteforce::solve(g).first;
  for (std::size_t i = 0; i < r.first.size(); ++i) {
    if (r.first[i] != -1) {
      EXPECT_EQ(r.first[i], truth[i]) << i;
    }
  }
}

TEST(Guessstrategy, GamesWithoutNodesAnswerAtOnce) {
  paritygame empty;
  EXPECT_EQ(Guessstrategy::solve_p(empty), (solver_result{{}, {}}));
  paritygame holes = pg_create(3);
  EXPECT_EQ(Guessstrategy::solve_p(holes), (solver_result{{-1, -1, -1}, {-1, -1, -1}}));
}

} // namespace
