#include "torvane/src/solvers/satsolve.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/satsupport.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Satsupport::failure_text;

namespace {

// Points PATH at a directory that does not exist until the end of the scope.
class path_without_programs {
public:
  path_without_programs() : old_(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "") {
    ::setenv("PATH", "/nonexistent", 1);
  }
  ~path_without_programs() { ::setenv("PATH", old_.c_str(), 1); }

private:
  std::string old_;
};

const solver& registered() {
  static const solver s = Satsupport::registered("satsolve");
  return s;
}

TEST(Satsolve, Registration) {
  registered();
  const Solverregistry::solver_registry_entry& e = Solverregistry::find_solver("satsolve");
  EXPECT_EQ(e.abbreviation, "ss");
  EXPECT_EQ(e.description, "directly solve the game by an NP predicate");
}

TEST(Satsolve, SingleNodesWithSelfLoops) {
  registered();
  struct Case {
    priority prio;
    player owner;
    int winner, choice;
  } cases[] = {{0, 0, 0, 0}, {0, 1, 0, -1}, {2, 1, 0, -1}, {1, 1, 1, 0}, {1, 0, 1, -1}, {3, 0, 1, -1}};
  for (const Case& c : cases) {
    paritygame g = make_game({{c.prio, c.owner, {0}}});
    const solver_result r = Satsolve::solve_p(g);
    EXPECT_EQ(r.first, solution{c.winner}) << c.prio << " " << c.owner;
    EXPECT_EQ(r.second, strategy{c.choice}) << c.prio << " " << c.owner;
  }
}

TEST(Satsolve, CyclesAreWonByTheirHighestPriority) {
  registered();
  // The self loop of node 0 would make its odd priority the highest of a
  // cycle, so node 0 moves to node 1.
  paritygame g = make_game({{1, 0, {0, 1}}, {2, 0, {0}}});
  solver_result r = Satsolve::solve_p(g);
  EXPECT_EQ(r.first, (solution{0, 0}));
  EXPECT_EQ(r.second, (strategy{1, 0}));

  // Node 1 (player 1) loses whatever it does: its entry is -1 although one of
  // its moves is chosen in the model. An undefined slot 3 reads as won by 0.
  paritygame h = pg_create(4);
  pg_set_priority(h, 0, 2);
  pg_set_owner(h, 0, 0);
  pg_set_priority(h, 1, 1);
  pg_set_owner(h, 1, 1);
  pg_set_priority(h, 2, 4);
  pg_set_owner(h, 2, 1);
  pg_add_edge(h, 0, 1);
  pg_add_edge(h, 1, 0);
  pg_add_edge(h, 1, 2);
  pg_add_edge(h, 2, 2);
  r = Satsolve::solve_p(h);
  EXPECT_EQ(r.first, (solution{0, 0, 0, 0}));
  EXPECT_EQ(r.second, (strategy{1, -1, -1, -1}));
}

TEST(Satsolve, Messages) {
  registered();
  paritygame g = make_game({{0, 0, {0}}});
  {
    Satsupport::Messages m(1);
    Satsolve::solve_p(g);
    EXPECT_EQ(m.text(), "");
  }
  // One node with a self loop: 3 clauses of the exactly-one, 7 region
  // clauses, 2 * 6 path clauses and 1 cycle clause; variables Move, its
  // helper, Win1, two edge and four path variables.
  Satsupport::Messages m(2);
  Satsolve::solve_p(g);
  EXPECT_EQ(m.text(),
            "[SATSOLVE: T]  Using backend sat solver: minisat\n"
            "[SATSOLVE: T]  Building constraints...\n"
            "[SATSOLVE: T]  Number of clauses: 23 \n"
            "[SATSOLVE: T]  Number of variables: 9 \n"
            "[SATSOLVE: T]  Number of literals: 51 \n"
            "[SATSOLVE: T]  SAT Solving ... done: T\n");
}

TEST(Satsolve, Failures) {
  registered();
  paritygame g = make_game({{0, 0, {0}}});
  // A game that the universal solver hands to the back end.
  paritygame whole = make_game({{2, 1, {1, 3}}, {1, 1, {2, 0}}, {3, 1, {1, 0}}, {0, 0, {0, 4}}, {2, 0, {3, 1}}});
  ASSERT_GT(Satsupport::backend_calls(whole, Satsolve::solve_p), 0);
  {
    Satsupport::no_backend none;
    EXPECT_EQ(failure_text([&] { Satsolve::solve_p(g); }), "no sat solvers registered!");
    EXPECT_EQ(failure_text([&] { registered()(whole); }), "no sat solvers registered!");
  }
  for (const Satwrapper::solve_result& answer :
       {Satwrapper::solve_result(Satwrapper::Unsatisfiable{}), Satwrapper::solve_result(Satwrapper::SolveFailure{"x"})}) {
    auto fake = std::make_shared<Satsupport::fake_factory>(answer);
    Satsupport::default_backend use(fake);
    EXPECT_EQ(failure_text([&] { Satsolve::solve_p(g); }), "impossible: unsatisfiable");
  }

  paritygame dead = make_game({{0, 0, {1}}, {1, 1, {}}});
  EXPECT_EQ(failure_text([&] { Satsolve::solve_p(dead); }), "satWrapper.add_helper_exactlyone: index out of bounds");
  paritygame owner = make_game({{0, 0, {0}}});
  pg_set_owner(owner, 0, 2);
  EXPECT_EQ(failure_text([&] { Satsolve::solve_p(owner); }), "Satsolve: node 0 has the owner 2, which is not a player");
  paritygame hole = pg_create(2);
  pg_set_priority(hole, 0, 0);
  pg_set_owner(hole, 0, 0);
  pg_add_edge(hole, 0, 1);
  EXPECT_EQ(failure_text([&] { Satsolve::solve_p(hole); }),
            "Satsolve: node 0 has the successor 1, which is not a node of the game");
  // Cubic growth: 1100 nodes need more clauses than the SAT interface can
  // number; refused before anything is built.
  auto fake = std::make_shared<Satsupport::fake_factory>(Satwrapper::Satisfiable{});
  Satsupport::default_backend use(fake);
  paritygame big = pg_create(1100);
  for (node v = 0; v < 1100; ++v) {
    pg_set_priority(big, v, v % 3);
    pg_set_owner(big, v, v % 2);
    pg_add_edge(big, v, (v + 1) % 1100);
  }
  EXPECT_EQ(failure_text([&] { Satsolve::solve_p(big); }),
            "Satsolve: a game of 1100 nodes is too large to encode (more than 2147483647 clauses)");
  EXPECT_TRUE(fake->log->clauses.empty());
}

TEST(Satsolve, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(211);
  for (int round = 0; round < 2000; ++round) {
    paritygame g = round % 4 == 0 ? Gamegen::random_game(1 + static_cast<int>(draw_below(10)), 5, 0, 3)
                                  : Satsupport::small_game(10, true);
    const std::string what = "seed 211 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = registered()(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
  // Whole games, without the universal solver's help.
  for (int round = 0; round < 300; ++round) {
    paritygame g = Satsupport::small_game(8, false);
    const std::string what = "seed 211 direct round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Satsolve::solve_p(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

// The SAT back end runs inside the process: the three SAT-based solvers look
// up no program on PATH.
TEST(SatSolvers, AgreeWithBruteForceWithoutPath) {
  const path_without_programs no_programs;
  const char* const names[] = {"satsolve", "rurive", "stratimprsat"};
  Qormaths::RandomUtils::seed(217);
  for (int round = 0; round < 150; ++round) {
    paritygame g = Satsupport::small_game(8, true);
    const std::string what = "seed 217 round " + std::to_string(round) + " " + format_game(g);
    const solution expected = Bruteforce::solve(g).first;
    for (const char* name : names) {
      const solver_result r = Satsupport::registered(name)(g);
      ASSERT_EQ(r.first, expected) << name << " " << what;
      ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << name << " " << what;
    }
  }
}

TEST(Satsolve, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(213);
  struct Case {
    const char* name;
    paritygame game;
  } cases[] = {
      {"one component of 40 nodes", Gamegen::random_scc_game(40, 6, 1, 3)},
      {"10^4 nodes in components of 8", Satsupport::clustered_game(10000, 8, 6)},
  };
  for (Case& c : cases) {
    const solver_result r = registered()(c.game);
    EXPECT_EQ(Strategycheck::check(c.game, r.first, r.second), "") << "seed 213, " << c.name;
  }
}

} // namespace
