/*
 * Checks the SAT-based solver on hand-written games with known answers and on seeded random games.
 * Whole games go to solve_ppp, games already in alternating form to solve_pp, and solve_p also
 * takes two sink nodes. Winners of random games are compared with the exhaustive solver, while
 * strategies are tested for winning, since several may be right. The failure and message tests
 * swap global state through scope guards, so a guard must be alive while the solver runs.
 */
#include "torvane/src/solvers/stratimprsat.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/satsupport.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Satsupport::failure_text;

namespace {

const solver& registered() {
  static const solver s = Satsupport::registered("stratimprsat");
  return s;
}

TEST(Stratimprsat, Registration) {
  registered();
  const Solverregistry::solver_registry_entry& e = Solverregistry::find_solver("stratimprsat");
  EXPECT_EQ(e.abbreviation, "is");
  EXPECT_EQ(e.description, "solve the game by a strategy improvement reduction to SAT");
}

TEST(Stratimprsat, SmallGames) {
  registered();
  // The strategy holds a successor where the owner wins the node and -1 elsewhere: a self loop of
  // priority 2 owned by player 1 is won by player 0, so its entry is -1.
  struct Case {
    const char* name;
    paritygame game;
    solution sol;
    strategy str;
  } cases[] = {
      {"even self loop of player 0", make_game({{0, 0, {0}}}), {0}, {0}},
      {"even self loop of player 1", make_game({{2, 1, {0}}}), {0}, {-1}},
      {"odd self loop of player 1", make_game({{1, 1, {0}}}), {1}, {0}},
      {"odd self loop of player 0", make_game({{3, 0, {0}}}), {1}, {-1}},
      // Dead ends are lost by their owners and choose nothing; node 2 of
      // player 0 avoids its own dead end.
      {"dead ends", make_game({{0, 0, {}}, {0, 1, {}}, {2, 0, {0, 1}}, {1, 1, {0, 2}}}), {1, 0, 0, 1}, {-1, -1, 1, 0}},
      // Node 0 of player 0 must leave its odd self loop for node 1.
      {"cycle", make_game({{1, 0, {0, 1}}, {2, 0, {0}}}), {0, 0}, {1, 0}},
  };
  for (Case& c : cases) {
    const solver_result r = Stratimprsat::solve_ppp(c.game);
    EXPECT_EQ(r.first, c.sol) << c.name;
    EXPECT_EQ(r.second, c.str) << c.name;
  }
  // An undefined slot takes no part.
  paritygame g = pg_create(2);
  // Slot 0 gets no priority, owner or edge, so 0 and -1 are expected there; node 1 wins its own
  // odd self loop.
  pg_set_priority(g, 1, 1);
  pg_set_owner(g, 1, 1);
  pg_add_edge(g, 1, 1);
  const solver_result r = Stratimprsat::solve_ppp(g);
  EXPECT_EQ(r.first, (solution{0, 1}));
  EXPECT_EQ(r.second, (strategy{-1, 1}));
}

TEST(Stratimprsat, WorkingGameEntriesOfLostNodesAreEmpty) {
  registered();
  Qormaths::RandomUtils::seed(401);
  for (int round = 0; round < 20; ++round) {
    const paritygame g = Transformations::alternating_transformation(Satsupport::small_game(5, true), true);
    const solver_result r = Stratimprsat::solve_pp(g);
    for (node v = 0; v < g.size(); ++v) {
      // A won node must name a real edge of g, the transformed game; a check of the index range
      // alone would accept a node that is no successor.
      if (r.first[static_cast<std::size_t>(v)] == g[v].owner)
        EXPECT_TRUE(g[v].successors.contains(r.second[static_cast<std::size_t>(v)])) << round << " " << v;
      else
        EXPECT_EQ(r.second[static_cast<std::size_t>(v)], -1) << round << " " << v;
    }
    EXPECT_EQ(r.first, Bruteforce::solve(g).first) << round;
  }
}

TEST(Stratimprsat, LowerIsDefinedOncePerOrderedPair) {
  auto f = std::make_shared<Satsupport::fake_factory>(Satwrapper::Satisfiable{});
  Stratimprsat::wrapper w(*f);
  const std::vector<int> parity = {0, 1, 0, 1, 1};
  // One ordered pair costs 9 * 5 + 3 = 48 clauses in this game of 5 nodes. Asking for (1, 2) again
  // adds none, and (2, 1) brings the total to 96 because the order of the pair matters.
  Stratimprsat::lower_node_for(w, 5, parity, 1, 2);
  EXPECT_EQ(w.clause_count(), 9 * 5 + 3);
  Stratimprsat::lower_node_for(w, 5, parity, 1, 2);
  EXPECT_EQ(w.clause_count(), 9 * 5 + 3);
  Stratimprsat::lower_node_for(w, 5, parity, 2, 1);
  EXPECT_EQ(w.clause_count(), 2 * (9 * 5 + 3));
  // Agree(1, 2, 0..5), Reach(1, m), Reach(2, m), WinOdd(1), WinOdd(2), Lower(1, 2)
  // and then Agree(2, 1, 0..5) and Lower(2, 1).
  EXPECT_EQ(w.variable_count(), 6 + 10 + 2 + 1 + 6 + 1);
}

TEST(Stratimprsat, Messages) {
  registered();
  paritygame g = make_game({{0, 0, {0}}});
  // Must exist before the solve, as it captures the messages. text() turns times into T and the
  // pattern below turns the three counts into N, so neither speed nor encoding size affects the
  // comparison.
  Satsupport::Messages m(2);
  Stratimprsat::solve_ppp(g);
  const std::string t = std::regex_replace(m.text(), std::regex(R"(: \d+ \n)"), ": N \n");
  EXPECT_EQ(t,
            "[STRATIMPRSAT: T]  Using backend sat solver: minisat\n"
            "[STRATIMPRSAT: T]  Building constraints...\n"
            "[STRATIMPRSAT: T]  Number of clauses: N \n"
            "[STRATIMPRSAT: T]  Number of variables: N \n"
            "[STRATIMPRSAT: T]  Number of literals: N \n"
            "[STRATIMPRSAT: T]  SAT Solving ... done: T\n");
}

TEST(Stratimprsat, Failures) {
  registered();
  paritygame g = make_game({{0, 0, {0}}});
  {
    Satsupport::no_backend none;
    EXPECT_EQ(failure_text([&] { Stratimprsat::solve_ppp(g); }), "no sat solvers registered!");
  }
  // Both answers must surface as the same text, so the reason "x" is not expected in it.
  for (const Satwrapper::solve_result& answer :
       {Satwrapper::solve_result(Satwrapper::Unsatisfiable{}), Satwrapper::solve_result(Satwrapper::SolveFailure{"x"})}) {
    Satsupport::default_backend use(std::make_shared<Satsupport::fake_factory>(answer));
    EXPECT_EQ(failure_text([&] { Stratimprsat::solve_ppp(g); }), "impossible: unsatisfiable");
  }
  EXPECT_EQ(failure_text([] {
              paritygame empty;
              Stratimprsat::solve_ppp(empty);
            }),
            "index out of bounds");
  paritygame owner = make_game({{0, 0, {0}}});
  pg_set_owner(owner, 0, 5);
  EXPECT_EQ(failure_text([&] { Stratimprsat::solve_ppp(owner); }),
            "Transformations.alternating_transformation: node 0 has owner 5, which is not a player");
  // Valid indices of this game are 0 and 1: the sinks 0 and 0 coincide, and 2 is one past the end.
  paritygame working = make_game({{0, 0, {1}}, {1, 1, {0}}});
  EXPECT_EQ(failure_text([&] { Stratimprsat::solve_p(working, 0, 0); }), "Stratimprsat: the two sinks are one node");
  EXPECT_EQ(failure_text([&] { Stratimprsat::solve_p(working, 0, 2); }),
            "Stratimprsat: the sink 2 is not a node of the game");

  // Quadratic growth in the working game: refused before anything is built.
  auto f = std::make_shared<Satsupport::fake_factory>(Satwrapper::Satisfiable{});
  Satsupport::default_backend use(f);
  // Owners alternate along the cycle, also on the edge from 19999 back to 0. The expected text
  // counts 20004 working nodes, four more than n.
  const int n = 20000;
  paritygame big = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(big, v, v % 4);
    pg_set_owner(big, v, v % 2);
    pg_add_edge(big, v, (v + 1) % n);
  }
  EXPECT_EQ(failure_text([&] { Stratimprsat::solve_ppp(big); }),
            "Stratimprsat: the working game of 20004 nodes is too large to encode (more than 2147483647 clauses)");
  EXPECT_TRUE(f->log->clauses.empty());
}

TEST(Stratimprsat, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(411);
  for (int round = 0; round < 2000; ++round) {
    // Every fourth game has 1 to 10 nodes and no forced cycle. In the others a node has at most 4
    // successors, the cycle edge and 3 draws, so ten nodes of one player make at most 4^10 = 2^20
    // strategies, exactly the most that Bruteforce accepts.
    paritygame g = round % 4 == 0 ? Gamegen::random_game(1 + static_cast<int>(draw_below(10)), 5, 0, 3)
                                  : Satsupport::small_game(10, true);
    const std::string what = "seed 411 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = registered()(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
  // Whole games with dead ends, without the universal solver's help.
  for (int round = 0; round < 300; ++round) {
    paritygame g = Satsupport::small_game(7, true);
    const std::string what = "seed 411 direct round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Stratimprsat::solve_ppp(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(Stratimprsat, StrategiesHoldOnLargerGames) {
  // Seeding has to precede the table, whose games are drawn while it is initialised, from top to
  // bottom.
  Qormaths::RandomUtils::seed(413);
  struct Case {
    const char* name;
    paritygame game;
  } cases[] = {
      {"one component of 20 nodes", Gamegen::random_scc_game(20, 5, 1, 2)},
      {"10^4 nodes in components of 8", Satsupport::clustered_game(10000, 8, 6)},
  };
  for (Case& c : cases) {
    const solver_result r = registered()(c.game);
    EXPECT_EQ(Strategycheck::check(c.game, r.first, r.second), "") << "seed 413, " << c.name;
  }
}

} // namespace
