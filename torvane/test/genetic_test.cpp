/*
 * Tests the genetic parity game solver both as a whole and step by step. Whole runs on random
 * games go through the registry, and independent helpers judge the winners and strategies. Other
 * tests call single steps, such as pool insertion, procreation, competition and mutation, on
 * hand-made entries small enough to work out on paper. Settings, pool, random generator and
 * message output are shared between tests, so a test that changes settings saves them first and
 * puts them back, and random sequences start from a fixed seed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/genetic.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Genetic::choice;
using Genetic::genetic_entry;
using Qormaths::RandomUtils::draw_below;

namespace {

// Built once, on the first call, so the two expectations on the registry entry also run only then.
// start_up has to come before find_solver, which looks the name up among the registered solvers.
const solver& registered() {
  static const solver s = [] {
    Librarystartup::start_up();
    const auto& e = Solverregistry::find_solver("genetic");
    EXPECT_EQ(e.abbreviation, "gn");
    EXPECT_EQ(e.description, "use a genetic algorithm (aka heuristic)");
    return e.factory({});
  }();
  return s;
}

// The choices stay empty, so these entries suit only the pool test, where rank depends on the win
// counts alone.
genetic_entry entry(std::int64_t w0, std::int64_t w1) { return genetic_entry{{}, w0, w1}; }

TEST(Genetic, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(801);
  for (int round = 0; round < 2000; ++round) {
    paritygame g = Gamegen::random_game(1 + static_cast<int>(draw_below(10)), 1 + draw_below(6), 0, 3);
    // Formatted before the solver runs, because a solver takes the game by mutable reference and a
    // failure should show the game as it was generated.
    const std::string what = "seed 801 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = registered()(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    // Winners are unique and can be compared directly, but a game may have several winning
    // strategies, so the strategy is checked for validity, not equality.
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(Genetic, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(803);
  for (const auto& [n, prio, scc] : {std::tuple{500, 6, false}, std::tuple{2000, 8, true}, std::tuple{10000, 4, false}}) {
    paritygame g = scc ? Gamegen::random_scc_game(n, prio, 1, 3) : Gamegen::random_game(n, prio, 0, 3);
    const solver_result r = registered()(g);
    // Without brute force at these sizes, this check alone judges the winners. EXPECT lets the
    // remaining sizes run after a failure.
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "") << "seed 803, " << n << " nodes";
  }
}

TEST(Genetic, StoredSettingsAndOptionList) {
  const Genetic::settings s;
  EXPECT_EQ(s.max_pool_size, 100);
  EXPECT_EQ(s.init_pop, 2);
  EXPECT_EQ(s.mutation_prob, 0.02);
  EXPECT_EQ(s.procreation_prob, 0.1);
  EXPECT_EQ(s.creation_prob, 0.2);
  EXPECT_EQ(s.test_iterations, 20);
  std::vector<std::string> keys;
  for (const auto& o : Genetic::options()) keys.push_back(Qorargs::keys_format(o.keys));
  EXPECT_EQ(keys, (std::vector<std::string>{"--maxpoolsize, -mps", "--initpop, -ip", "--mutationprob, -mp",
                                            "--procreationprob, -pcp", "--creationprob, -cp", "--initpop, -ip"}));
  EXPECT_EQ(Genetic::options()[5].doc, "<iterations>\n     set test breakpoint iterations (default is 1000)");

  // The first entry of a key wins, so "-ip" sets the initial population.
  Genetic::settings& cur = Genetic::current_settings();
  const Genetic::settings saved = cur;
  // The word "stray" belongs to no option and is passed over; parsing goes on, so the 0.5 behind
  // it still arrives.
  Genetic::parse({"-ip", "7", "stray", "--mutationprob", "0.5"});
  EXPECT_EQ(cur.init_pop, 7);
  EXPECT_EQ(cur.mutation_prob, 0.5);
  EXPECT_EQ(cur.test_iterations, 20);
  // Both calls leave by throwing Exit, even the plain request for help. The capture spans both, so
  // the title may come from either.
  testing::internal::CaptureStdout();
  EXPECT_THROW(Genetic::parse({"--nosuchoption"}), Qorargs::Exit);
  EXPECT_THROW(Genetic::parse({"--help"}), Qorargs::Exit);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Genetic Algorithm\n"), std::string::npos);
  cur = saved;
}

TEST(Genetic, PoolOrderAndBound) {
  Genetic::settings& cur = Genetic::current_settings();
  const Genetic::settings saved = cur;
  cur.max_pool_size = 3;
  Genetic::init();
  // The number behind each insert is its score, wins0 squared plus wins1 squared. The pool is kept
  // in falling score, and equal scores stay in order of insertion.
  Genetic::insert(entry(2, 0));   // 4
  Genetic::insert(entry(0, 2));   // 4, after the first
  Genetic::insert(entry(3, 0));   // 9, to the front
  Genetic::insert(entry(1, 0));   // 1, worse than all: dropped at once
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  for (const auto& e : Genetic::pool()) seen.emplace_back(e.wins0, e.wins1);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 0}, {2, 0}, {0, 2}}));
  Genetic::insert(entry(1, 1));   // 2: goes last and is the one dropped
  // wins1 tells the two candidates for the last place apart: 2 means (0, 2) stayed, 1 would mean
  // (1, 1) had displaced it.
  EXPECT_EQ(Genetic::pool().back().wins1, 2);
  Genetic::insert(entry(2, 2));   // 8: second, the last one leaves
  seen.clear();
  for (const auto& e : Genetic::pool()) seen.emplace_back(e.wins0, e.wins1);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 0}, {2, 2}, {2, 0}}));
  Genetic::init();
  cur = saved;
}

TEST(Genetic, CreationNeverFiresWithoutRoom) {
  Genetic::settings& cur = Genetic::current_settings();
  const Genetic::settings saved = cur;
  Qormaths::RandomUtils::seed(3);
  // A bound of 3 leaves one place above the initial population of 2, and that must still count as
  // no room.
  for (const std::int64_t pool_size : {2, 3}) {
    cur.max_pool_size = pool_size;
    cur.init_pop = 2;
    for (int round = 0; round < 200; ++round) EXPECT_FALSE(Genetic::create_now(round)) << pool_size << " " << round;
  }
  // Restored before the second half, which needs the larger stored bound: with the bound still at
  // 3, fired would stay 0.
  cur = saved;
  int fired = 0;
  for (int i = 0; i < 1000; ++i) fired += Genetic::create_now(0);
  EXPECT_EQ(fired, 1000);  // round 0 with room: chance 1
}

TEST(Genetic, ShowAndProcreate) {
  // A choice is written as successor, then weight: {1, 3} shows as (3)->1, and successor -1 shows
  // as an underscore. The score is 4*4 + 6*6 = 52.
  const genetic_entry a{{{1, 3}, {-1, 0}}, 4, 6};
  EXPECT_EQ(Genetic::show(a), "[0-(3)->1,1-(0)->_]:4:6");
  EXPECT_EQ(Genetic::evaluate(a), 52);
  Qormaths::RandomUtils::seed(9);
  const genetic_entry b{{{0, 0}, {0, 0}}, 10, 0};
  for (int i = 0; i < 50; ++i) {
    const genetic_entry c = Genetic::procreate(a, b);
    int from_a = 0;
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(c.choices[k] == a.choices[k] || c.choices[k] == b.choices[k]);
      // The parents differ at both nodes, so each choice of the child can be traced to one of
      // them. With one choice from each, the child gets (4 + 10) / 2 = 7 and 6 / 2 = 3 wins.
      from_a += c.choices[k] == a.choices[k] && !(a.choices[k] == b.choices[k]);
    }
    // Counts mixed in proportion: (4 c1 + 10 (2 - c1)) / 2 and 6 c1 / 2.
    EXPECT_EQ(c.wins0, (4 * from_a + 10 * (2 - from_a)) / 2);
    EXPECT_EQ(c.wins1, 6 * from_a / 2);
  }
}

TEST(Genetic, CompetePlaysAndRewardsTheWinner) {
  // 0 (player 0, prio 1) -> 1 (player 1, prio 2) -> 2 (player 0, prio 0)
  // -> 1: the cycle 1 2 has top priority 2, player 0 wins the first play.
  // 3 (player 1, prio 3) -> 0 reaches a node decided by that play.
  // 4 (player 1, prio 5) -> 4: player 1 wins.
  const paritygame g = make_game({{1, 0, {1, 3}}, {2, 1, {2, 0}}, {0, 0, {1}}, {3, 1, {0}}, {5, 1, {4}}});
  // e0 moves at player 0's nodes and e1 at player 1's. The choices at the other player's nodes are
  // filler that no play reads, so they need not name real successors.
  const genetic_entry e0{{{1, 0}, {0, 0}, {1, 0}, {0, 0}, {0, 0}}, 0, 5};
  const genetic_entry e1{{{0, 0}, {2, 0}, {0, 0}, {0, 0}, {4, 0}}, 7, 0};
  const auto [a0, a1] = Genetic::compete(g, e0, e1);
  EXPECT_EQ(a0.wins0, 2);  // the play from 0 and the one from 3
  EXPECT_EQ(a0.wins1, 5);
  EXPECT_EQ(a1.wins0, 7);
  EXPECT_EQ(a1.wins1, 1);  // the play from 4
  // A won play adds 1 to the weight of the winner's choices at its own nodes on that play: 0 and 2
  // for e0, 4 for e1. Node 3 belongs to the loser of its play, so its weight stays 0 in both
  // entries.
  EXPECT_EQ(Genetic::show(a0), "[0-(1)->1,1-(0)->0,2-(1)->1,3-(0)->0,4-(0)->0]:2:5");
  EXPECT_EQ(Genetic::show(a1), "[0-(0)->0,1-(0)->2,2-(0)->0,3-(0)->0,4-(1)->4]:7:1");
}

TEST(Genetic, MutationChangesAtMostOneChoice) {
  Qormaths::RandomUtils::seed(21);
  const paritygame g = make_game({{0, 0, {0, 1}}, {1, 1, {0, 1}}, {2, 0, {1}}});
  // All weights start above 0, so a mutated choice shows by its weight of 0 even when the same
  // successor is drawn again.
  const genetic_entry e{{{0, 4}, {1, 2}, {1, 1}}, 3, 2};
  int changed = 0;
  for (int i = 0; i < 100; ++i) {
    const genetic_entry m = Genetic::mutate(g, e);
    EXPECT_EQ(m.wins0, 3);
    EXPECT_EQ(m.wins1, 2);
    int diff = 0;
    for (int k = 0; k < 3; ++k)
      if (!(m.choices[k] == e.choices[k])) {
        ++diff;
        EXPECT_EQ(m.choices[k].weight, 0);
        EXPECT_TRUE(g[k].successors.contains(m.choices[k].successor));
      }
    EXPECT_LE(diff, 1);
    changed += diff;
  }
  EXPECT_GT(changed, 0);
}

TEST(Genetic, RefusesSlotsThatAreNoPlayableNodes) {
  paritygame dead = make_game({{0, 0, {}}});
  EXPECT_THROW(Genetic::solve_p(dead), Qorexceptions::Failure);
  // pg_create only makes slots and no node is put into them, a different case from the node
  // without successors above.
  paritygame holes = pg_create(2);
  EXPECT_THROW(Genetic::solve_p(holes), Qorexceptions::Failure);
}

TEST(Genetic, RunMessages) {
  std::ostringstream out;
  Basics::init();
  Basics::set_verbosity(2);
  // out is local to this test, so Basics has to be reset before the test returns.
  Basics::set_message_output(out);
  Qormaths::RandomUtils::seed(31);
  paritygame g = make_game({{1, 0, {1}}, {2, 1, {0, 1}}});
  const solver_result r = Genetic::solve_p(g);
  Basics::init();
  // Timings differ from run to run, so they are replaced by a fixed letter before comparing.
  const std::string text = std::regex_replace(out.str(), std::regex(R"(\d+\.\d\d msec)"), "T");
  // rfind with position 0 can match only at the start, which makes this a prefix test. What
  // follows depends on the random draws, so the later message is searched for anywhere.
  EXPECT_EQ(text.rfind("[GENETIC: T]  Creating initial population of 2 strategies.\n"
                       "[GENETIC: T]  Starting evolution ...\n"
                       "[GENETIC: T]  Entering round 0 of the evolution.\n"
                       "[GENETIC: T]  Selecting and removing two strategies for a competition.\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("Selecting a strategy for test on being winning.\n"), std::string::npos);
  // Node 1 either loops or goes to 0, which leads back to it, so no cycle avoids its even
  // priority.
  EXPECT_EQ(r.first, (solution{0, 0}));  // every cycle sees priority 2
}

} // namespace
