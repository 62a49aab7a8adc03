/*
 * Tests the SAT-based solver at two levels: encoding functions called one by one on a fake back
 * end that logs clauses, and whole games run through solve_p or the registered solver. The
 * encoding keeps its instance, variable tables and counter in one shared object,
 * Varencoding::current(), so tests that expect given variable numbers start it afresh with
 * init_encoding. Small random games are compared with a brute-force solver, larger ones only with
 * a strategy checker. Exact messages and clause counts are pinned too, so changing the order in
 * which variables are created shows up here.
 */
#include "torvane/src/solvers/rurive.hpp"

#include <gtest/gtest.h>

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

// The lookup runs once, on the first call, and later calls return the same solver. Tests that
// discard the result call this for the lookup alone.
const solver& registered() {
  static const solver s = Satsupport::registered("rurive");
  return s;
}

// The default answer is a model in which nothing holds, enough for tests that only read the log.
std::shared_ptr<Satsupport::fake_factory> fake(Satwrapper::solve_result answer = Satwrapper::Satisfiable{}) {
  return std::make_shared<Satsupport::fake_factory>(std::move(answer));
}

TEST(Rurive, Registration) {
  registered();
  const Solverregistry::solver_registry_entry& e = Solverregistry::find_solver("rurive");
  EXPECT_EQ(e.abbreviation, "vs");
  EXPECT_EQ(e.description, "use the small progress measure enc. for prop. logic and a reduction to SAT");
}

// ---------------------------------------------------------------------------
// Variables, widths and helpers

TEST(RuriveEncoding, InstanceAndTables) {
  registered();
  // Dropping the instance first makes the next three calls fail whatever an earlier test left in
  // the shared encoding. The key -77 is no node of a game here, so a leftover table entry cannot
  // answer for it.
  Rurive::Varencoding::current().instance.reset();
  EXPECT_EQ(failure_text([] { Rurive::getsolver(); }), "impossible");
  EXPECT_EQ(failure_text([] { Rurive::release_encoding(); }), "impossible");
  // Only a variable that must be created needs the instance.
  EXPECT_EQ(failure_text([] { Rurive::getSVar(-77); }), "impossible");
  {
    Satsupport::no_backend none;
    EXPECT_EQ(failure_text([] { Rurive::init_encoding(); }), "no sat solvers registered!");
  }

  auto f = fake();
  Satsupport::default_backend use(f);
  Rurive::init_encoding();
  // One counter for all six kinds; a key keeps its variable; Te and Ta keys
  // of one edge are different variables.
  EXPECT_EQ(Rurive::getSVar(4), 1);
  EXPECT_EQ(Rurive::getTEVar(4, 5), 2);
  EXPECT_EQ(Rurive::getTAVar(4, 5), 3);
  EXPECT_EQ(Rurive::getXVar(4, 7, 0), 4);
  EXPECT_EQ(Rurive::getGEVar(4, 5, 7, 1), 5);
  EXPECT_EQ(Rurive::getGRVar(4, 5, 7, 1), 6);
  // S(4) already has variable 1, so its negation is -1 and the counter stays put. X(4,7,1) below
  // is a new key: asking for its negation first creates variable 7, then returns -7.
  EXPECT_EQ(Rurive::getNSVar(4), -1);
  EXPECT_EQ(Rurive::getNGRVar(4, 5, 7, 1), -6);
  EXPECT_EQ(Rurive::getNXVar(4, 7, 1), -7);
  EXPECT_EQ(Rurive::Varencoding::current().variable_counter, 7);

  // The keep flag holds the instance and tables for one start only.
  Rurive::Varencoding::current().keep = true;
  // With keep set, this start reuses the instance and clears the flag, so S(4) is still 1. The
  // next start finds the flag off, makes a second instance and puts the counter back to 0.
  Rurive::init_encoding();
  EXPECT_FALSE(Rurive::Varencoding::current().keep);
  EXPECT_EQ(f->log->instances, 1);
  EXPECT_EQ(Rurive::getSVar(4), 1);
  Rurive::init_encoding();
  EXPECT_EQ(f->log->instances, 2);
  EXPECT_EQ(Rurive::Varencoding::current().variable_counter, 0);
  // Ta(4,5) was variable 3 before the restart; getting 1 shows that the tables were emptied along
  // with the counter.
  EXPECT_EQ(Rurive::getTAVar(4, 5), 1);
  Rurive::release_encoding();
  EXPECT_EQ(f->log->disposed, 1);
}

// The level 3 messages print their implications in this same notation, so a change of format also
// breaks the message texts expected further down.
TEST(RuriveEncoding, ShowVar) {
  struct Case {
    bool negated;
    Rurive::printable_var v;
    std::string text;
  } cases[] = {
      {false, Rurive::S{3}, "S(3)"},           {true, Rurive::Te{1, 2}, "-Te(1,2)"},
      {false, Rurive::Ta{10, 0}, "Ta(10,0)"},  {false, Rurive::Gr{1, 2, 3, 4}, "Gr(1,2,3,4)"},
      {true, Rurive::Ge{1, 2, 3, 0}, "-Ge(1,2,3,0)"}, {false, Rurive::X{5, 12, 1}, "X(5,12,1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Rurive::show_var(c.negated, c.v), c.text);
  EXPECT_EQ(failure_text([] { Rurive::show_var(false, Rurive::Unprintable{}); }),
            "Can only show S,Te,Ta,Gr,Ge, and X variables!");
}

TEST(RuriveEncoding, WidthsAndHelpers) {
  // The logarithm is rounded up: 5 lies between 4 and 8 and gives 3, while the exact power 8 also
  // gives 3 and 9 already gives 4.
  const std::pair<std::int64_t, int> logs[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}, {1000, 10}};
  for (const auto& [x, bits] : logs) EXPECT_EQ(Rurive::binlog(x), bits) << x;
  EXPECT_EQ(failure_text([] { Rurive::binlog(0); }), "Rurive.binlog: 0 is below 1");

  // Here the logarithm is rounded down, giving the index of the highest set bit of the count: 7
  // nodes (binary 111) give bit 2 and 8 nodes give bit 3. Priority 6 is not in the table and
  // yields -1, so it has no bits at all.
  const Rurive::node_count_table counts = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 7}, {5, 8}};
  const std::pair<priority, int> tops[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, -1}};
  for (const auto& [p, k] : tops) EXPECT_EQ(Rurive::hbit(counts, p), k) << p;

  EXPECT_TRUE(Rurive::odd(3));
  EXPECT_FALSE(Rurive::odd(-3));  // the remainder is -1
  // A negative odd number is therefore neither odd nor even to these helpers, and one test cannot
  // stand for the negation of the other.
  EXPECT_FALSE(Rurive::even(-3));
  EXPECT_TRUE(Rurive::even(-4));

  // The list must be ascending. Inserting keeps it so and adds no duplicate, and the four
  // selections below differ only in the side they take and in whether 3 itself is included.
  const std::vector<int> l = {1, 3, 5};
  EXPECT_EQ(Rurive::insert(3, l), l);
  EXPECT_EQ(Rurive::insert(4, l), (std::vector<int>{1, 3, 4, 5}));
  EXPECT_EQ(Rurive::insert(0, l), (std::vector<int>{0, 1, 3, 5}));
  EXPECT_EQ(Rurive::insert(9, l), (std::vector<int>{1, 3, 5, 9}));
  EXPECT_EQ(Rurive::smaller(3, l), (std::vector<int>{1}));
  EXPECT_EQ(Rurive::smaller_equals(3, l), (std::vector<int>{1, 3}));
  EXPECT_EQ(Rurive::greater_equals(3, l), (std::vector<int>{3, 5}));
  EXPECT_EQ(Rurive::greater(3, l), (std::vector<int>{5}));
  EXPECT_EQ(Rurive::greater(5, l), (std::vector<int>{}));

  // The lower half rounds towards minus infinity and the upper half towards plus infinity, so the
  // two add up to x: -5 splits into -3 and -2. Plain integer division would round -5 / 2 to -2 for
  // both.
  const std::tuple<std::int64_t, std::int64_t, std::int64_t> halves[] = {
      {0, 0, 0}, {5, 2, 3}, {6, 3, 3}, {-5, -3, -2}, {-6, -3, -3}, {-1, -1, 0}};
  for (const auto& [x, lo, hi] : halves) {
    EXPECT_EQ(Rurive::half_lower(x), lo) << x;
    EXPECT_EQ(Rurive::half_upper(x), hi) << x;
  }
}

TEST(RuriveEncoding, ComparisonClauses) {
  auto f = fake();
  Satsupport::default_backend use(f);
  Rurive::init_encoding();
  // The caller owns this count of clauses, and each call adds to it: 2 for Gr, 1 for Ge, then 7
  // for the three-bit Ge, 10 in the end. Restarting the encoding does not reset it.
  std::int64_t counter = 0;
  // Top bit 0: two clauses for Gr, one for Ge.
  Rurive::add_comparison_clauses(Rurive::getsolver(), counter, Rurive::Gr{1, 2, 3, 0});
  EXPECT_EQ(f->log->clauses, (std::vector<std::vector<int>>{{-1, -2}, {-1, 3}}));
  // Ge is a new variable, 4, but the counter bits 2 and 3 are those the Gr clauses already use,
  // since both compare the same nodes at the same priority.
  Rurive::add_comparison_clauses(Rurive::getsolver(), counter, Rurive::Ge{1, 2, 3, 0});
  EXPECT_EQ(f->log->clauses.back(), (std::vector<int>{-4, -2, 3}));
  EXPECT_EQ(counter, 3);

  // Three bits, with the implications printed at level 3.
  f->log->clauses.clear();
  // A fresh start makes the variable numbers in the expected text begin at 1 again.
  Rurive::init_encoding();
  Satsupport::Messages m(3);
  // Bit 0 costs one clause and each higher bit three. At a higher bit, equal bits pass the
  // comparison down to the next lower one, and a 0 against a 1 is ruled out. A 1 against a 0
  // settles it at once, so 5 (101) against 3 (011) is decided at bit 2 and the lower bits stay
  // free.
  Rurive::add_comparison_clauses(Rurive::getsolver(), counter, Rurive::Ge{0, 1, 2, 2});
  EXPECT_EQ(counter, 10);
  // Ge bits 0..2: 1..3; B_t and A_t of bit 0: 2, 3; bits 1 and 2 follow.
  EXPECT_EQ(m.text(),
            "  `Ge(0,1,2,0) -> -X(1,2,0) + X(0,2,0)': [-1, -2, 3]\n"
            "  `Ge(0,1,2,1) * X(1,2,1) -> X(0,2,1)': [-4, -5, 6]\n"
            "  `Ge(0,1,2,1) * X(1,2,1) -> Ge(0,1,2,0)': [-4, -5, 1]\n"
            "  `Ge(0,1,2,1) * -X(0,2,1) -> Ge(0,1,2,0)': [-4, 6, 1]\n"
            "  `Ge(0,1,2,2) * X(1,2,2) -> X(0,2,2)': [-7, -8, 9]\n"
            "  `Ge(0,1,2,2) * X(1,2,2) -> Ge(0,1,2,1)': [-7, -8, 4]\n"
            "  `Ge(0,1,2,2) * -X(0,2,2) -> Ge(0,1,2,1)': [-7, 9, 4]\n");
  EXPECT_EQ(failure_text([&] { Rurive::add_comparison_clauses(Rurive::getsolver(), counter, Rurive::S{0}); }),
            "How did that get here ???");
}

// ---------------------------------------------------------------------------
// The solver

TEST(Rurive, SmallGames) {
  registered();
  struct Case {
    const char* name;
    paritygame game;
    solution sol;
    strategy str;
  } cases[] = {
      {"even self loop", make_game({{0, 0, {0}}}), {0}, {0}},
      {"odd self loop", make_game({{1, 0, {0}}}), {1}, {0}},
      // Player 1 owns node 0 and loses it: every edge is a witness edge of
      // player 0, and the smallest successor is the entry.
      {"lost by its owner", make_game({{1, 1, {1, 2}}, {2, 0, {1}}, {4, 1, {2}}}), {0, 0, 0}, {1, 1, 2}},
      {"lost by player 0", make_game({{0, 0, {1, 2}}, {3, 1, {1}}, {1, 0, {1}}}), {1, 1, 1}, {1, 1, 1}},
  };
  // Strategy entries are compared exactly, including those of nodes that their owner loses,
  // because solve_p fills these in too.
  for (Case& c : cases) {
    const solver_result r = Rurive::solve_p(c.game);
    EXPECT_EQ(r.first, c.sol) << c.name;
    EXPECT_EQ(r.second, c.str) << c.name;
  }
  // An undefined slot gets no variables.
  paritygame g = pg_create(2);
  // Only slot 1 is filled in; slot 0 keeps no priority, owner or edge and must come back as won by
  // 0 with the entry -1.
  pg_set_priority(g, 1, 2);
  pg_set_owner(g, 1, 1);
  pg_add_edge(g, 1, 1);
  const solver_result r = Rurive::solve_p(g);
  EXPECT_EQ(r.first, (solution{0, 0}));
  EXPECT_EQ(r.second, (strategy{-1, 1}));
  // The tables outlive the call, so they can be inspected here: the one S entry belongs to node 1.
  EXPECT_EQ(Rurive::Varencoding::current().s_table.size(), 1u);
}

TEST(Rurive, MessagesAtLevelThree) {
  registered();
  paritygame g = make_game({{0, 0, {0}}});
  Satsupport::Messages m(3);
  Rurive::solve_p(g);
  // The clauses can be solved by hand. Gr compares node 0 with itself and needs bit 5 both false
  // and true, so 4 is false, hence 3 (Ta) is false, hence 2 (S) is true and 1 (Te) follows. Player
  // 0 wins with successor 0.
  EXPECT_EQ(m.text(),
            "    Priorities present in current subgame are {0}\n"
            "    Number of nodes with certain priority in current subgame: <0:1>\n"
            "[RURIVE: T]  Using backend sat solver: minisat\n"
            "[RURIVE: T]  Number of nodes in the game    : 1\n"
            "Creating and scheduling clauses for addition ...\n"
            "  `S(0) -> Te(0,0)': [1, -2]\n"
            "  `-S(0) -> Ta(0,0)': [2, 3]\n"
            "  `Te(0,0) -> S(0)': [-1, 2]\n"
            "  `Ta(0,0) -> -S(0)': [-3, -2]\n"
            "  `Ta(0,0) -> Gr(0,0,0,0)': [-3, 4]\n"
            "  `Gr(0,0,0,0) -> -X(0,0,0)': [-4, -5]\n"
            "  `Gr(0,0,0,0) -> X(0,0,0)': [-4, 5]\n"
            "[RURIVE: T]  Number of clauses: 7 \n"
            "[RURIVE: T]  Number of variables: 5 \n"
            "[RURIVE: T]  SAT Solving ... done: T\n"
            "Obtaining values of S-variables ...\n"
            "  S(0): 1, successor: 0\n");
}

TEST(Rurive, CountsAtLevelTwo) {
  registered();
  struct Case {
    const char* name;
    paritygame game;
    const char* counts;
  } cases[] = {
      // One priority (three nodes, counters of two bits): per node 1 + 3d
      // region clauses, per edge 1 + 5 for its only request, Gr; variables
      // S, Te and Ta, two Gr and the counters' six bits.
      {"one priority", make_game({{2, 0, {1, 2}}, {2, 1, {2}}, {2, 0, {0}}}),
       "Number of clauses: 39 \n[RURIVE: T]  Number of variables: 25 \n"},
      // Priorities 0 and 1, one node each (one bit): the edge from 0 to 1
      // adds Ge for the odd priority 1 above.
      {"two priorities", make_game({{0, 0, {1}}, {1, 1, {0}}}),
       "Number of clauses: 16 \n[RURIVE: T]  Number of variables: 13 \n"},
  };
  // Worked out, the first game has 3 nodes and 4 edges: 3 + 12 region clauses and 4 * 6 edge
  // clauses make 39, and 3 + 8 + 8 + 6 variables make 25. In the second, 8 region clauses, 5 for
  // the edge from 0 to 1 and 3 for the edge back make 16.
  for (Case& c : cases) {
    Satsupport::Messages m(2);
    Rurive::solve_p(c.game);
    EXPECT_NE(m.text().find(c.counts), std::string::npos) << c.name << "\n" << m.text();
  }
}

TEST(Rurive, Failures) {
  registered();
  paritygame g = make_game({{0, 0, {0, 1}}, {1, 1, {0}}});
  {
    Satsupport::no_backend none;
    EXPECT_EQ(failure_text([&] { Rurive::solve_p(g); }), "no sat solvers registered!");
  }
  const std::pair<Satwrapper::solve_result, std::string> answers[] = {
      {Satwrapper::Unsatisfiable{}, "satsolver reports Unsatisfiable instead of SAT"},
      {Satwrapper::SolveFailure{"x"}, "satsolver reports SolveFailure: x instead of SAT"},
      // A model in which nothing holds has no witness edges.
      {Satwrapper::Satisfiable{}, "[Rurive] Fatal error: node belonging to strategy has no successor within that strategy!!!"},
  };
  for (const auto& [answer, text] : answers) {
    // The fake is in force for one pass only, so each answer is tested by itself.
    Satsupport::default_backend use(fake(answer));
    EXPECT_EQ(failure_text([&] { Rurive::solve_p(g); }), text);
  }
  // A dead end of player 0 is lost by it and has no witness successor.
  paritygame dead = make_game({{0, 0, {}}, {1, 1, {0}}});
  EXPECT_EQ(failure_text([&] { Rurive::solve_p(dead); }),
            "[Rurive] Fatal error: node belonging to strategy has no successor within that strategy!!!");
  paritygame owner = make_game({{0, 0, {0}}});
  pg_set_owner(owner, 0, -3);
  EXPECT_EQ(failure_text([&] { Rurive::solve_p(owner); }), "Rurive: node 0 has the owner -3, which is not a player");

  // Every edge compares the counters of every priority above its source:
  // with 70000 distinct priorities that is more than 2^31 clauses, refused
  // before anything is built.
  auto f = fake();
  Satsupport::default_backend use(f);
  const int n = 70000;
  paritygame big = pg_create(n);
  // A ring gives each node one successor and a valid owner, so only the size can be at fault. The
  // edge of node v has 69999 - v priorities above it, in sum 2449965000, which passes the limit
  // even at one clause each.
  for (node v = 0; v < n; ++v) {
    pg_set_priority(big, v, v);
    pg_set_owner(big, v, v % 2);
    pg_add_edge(big, v, (v + 1) % n);
  }
  EXPECT_EQ(failure_text([&] { Rurive::solve_p(big); }),
            "Rurive: a game of 70000 nodes is too large to encode (more than 2147483647 clauses)");
  EXPECT_TRUE(f->log->clauses.empty());
}

TEST(Rurive, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(311);
  for (int round = 0; round < 2000; ++round) {
    paritygame g = round % 4 == 0 ? Gamegen::random_game(1 + static_cast<int>(draw_below(10)), 5, 0, 3)
                                  : Satsupport::small_game(10, true);
    // The seed, the round and the game as generated go into the text before solving, so that a
    // failure can be replayed.
    const std::string what = "seed 311 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = registered()(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
  // Whole games, without the universal solver's help.
  for (int round = 0; round < 300; ++round) {
    paritygame g = Satsupport::small_game(8, false);
    const std::string what = "seed 311 direct round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = Rurive::solve_p(g);
    // Only the winners are compared, since solve_p also writes entries for nodes that their owner
    // loses.
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
  }
}

TEST(Rurive, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(313);
  struct Case {
    const char* name;
    paritygame game;
  } cases[] = {
      {"one component of 300 nodes", Gamegen::random_scc_game(300, 5, 1, 3)},
      {"10^4 nodes in components of 100", Satsupport::clustered_game(10000, 100, 8)},
  };
  // No brute force at these sizes: an empty text from the checker is the whole verdict on winners
  // and strategy.
  for (Case& c : cases) {
    const solver_result r = registered()(c.game);
    EXPECT_EQ(Strategycheck::check(c.game, r.first, r.second), "") << "seed 313, " << c.name;
  }
}

} // namespace
