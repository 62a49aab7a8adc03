#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fstream>
#include <numeric>
#include <regex>
#include <sstream>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;

namespace {

using Solvercheck::Messages;

using Solvercheck::failure_text;

// A cell whose descents the brute-force solver answers, counting the calls.
struct brute_cell {
  Recursive::descent_cell cell;
  int calls = 0;
  brute_cell() {
    cell.descent = [this](paritygame& g) {
      ++calls;
      return Bruteforce::solve(g);
    };
  }
};

void expect_solved(const paritygame& g, const solver_result& r, const std::string& what) {
  ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
}

// ---------------------------------------------------------------------------
// The step function, with exact descents

TEST(RecursiveStep, GameWithoutDefinedSlots) {
  Messages m(3);
  brute_cell b;
  paritygame g = pg_create(2);
  const solver_result r = Recursive::solver(b.cell, g);
  EXPECT_EQ(r.first, (solution{-1, -1}));
  EXPECT_EQ(r.second, (strategy{-1, -1}));
  EXPECT_EQ(b.calls, 0);
  EXPECT_EQ(m.text(), "[RECURSIVE: T]  Solving the game: []\n");
}

TEST(RecursiveStep, OnePriorityIsWonByItsParity) {
  Qormaths::RandomUtils::seed(3);
  for (const priority p : {4, 7}) {
    Messages m(3);
    brute_cell b;
    paritygame g = make_game({{p, 0, {1, 2}}, {p, 1, {0, 2}}, {p, 0, {0, 1, 2}}, {p, 1, {2}}});
    const solver_result r = Recursive::solver(b.cell, g);
    const player w = static_cast<player>(p % 2);
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(r.first, solution(4, w));
    for (node v = 0; v < 4; ++v) {
      if (g[v].owner == w)
        EXPECT_TRUE(g[v].successors.contains(r.second[v])) << "p " << p << " node " << v;
      else
        EXPECT_EQ(r.second[v], -1) << "p " << p << " node " << v;
    }
    const std::string t = m.text();
    EXPECT_NE(t.find(std::string("\n  Only ") + (w == 0 ? "even" : "odd") + " priority " + std::to_string(p) +
                     " present\n  Returned solution:\n    " + format_solution(r.first) +
                     "\n  Returned strategy:\n    " + format_strategy(r.second) + "\n"),
              std::string::npos)
        << t;
  }
}

TEST(RecursiveStep, TopNodesAreThoseAboveTheOtherParity) {
  struct Case {
    std::vector<priority> prios;
    std::string line;
  } cases[] = {
      // 4 and 6 both lie above the highest odd priority.
      {{1, 4, 6, 0, 6}, "The following nodes have priority 6: P = {1,2,4}\n"},
      {{5, 4, 6, 0, 6}, "The following nodes have priority 6: P = {2,4}\n"},
      // One parity only: the nodes of the highest priority.
      {{2, 4, 4, 2, 0}, "The following nodes have priority 4: P = {1,2}\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
    const int n = static_cast<int>(c.prios.size());
    for (int v = 0; v < n; ++v) nodes.emplace_back(c.prios[v], v % 2, std::vector<node>{(v + 1) % n, (v + 2) % n});
    paritygame g = make_game(nodes);
    Messages m(3);
    brute_cell b;
    const solver_result r = Recursive::solver(b.cell, g);
    EXPECT_NE(m.text().find("[RECURSIVE: T]  " + c.line), std::string::npos) << m.text();
    EXPECT_EQ(r.first, Bruteforce::solve(g).first) << c.line;
    expect_solved(g, r, c.line);
  }
}

TEST(RecursiveStep, AttractorCoveringTheGame) {
  // Player 0 attracts everything to the top node 0; the first subgame is
  // empty, and node 0's choice is one of its successors, drawn at random.
  Qormaths::RandomUtils::seed(5);
  paritygame g = make_game({{2, 0, {1, 2}}, {1, 0, {0}}, {0, 1, {0}}});
  Messages m(3);
  brute_cell b;
  const solver_result r = Recursive::solver(b.cell, g);
  EXPECT_EQ(b.calls, 1);
  EXPECT_EQ(r.first, (solution{0, 0, 0}));
  EXPECT_TRUE(r.second[0] == 1 || r.second[0] == 2);
  EXPECT_EQ(r.second[1], 0);
  EXPECT_EQ(r.second[2], -1);
  EXPECT_NE(m.text().find("[RECURSIVE: T]  Checking whether the opponent wins from any node of the subgame ... no\n"
                          "[RECURSIVE: T]  Merging and completing strategies and solutions:\n"),
            std::string::npos)
      << m.text();
}

TEST(RecursiveStep, OpponentRegionAndTheSecondDescent) {
  // Node 3 is attracted to the top node 0 through its choice 0, but player 1
  // takes node 0 with the region {1, 2} it wins in the first subgame; the
  // second descent re-solves 3 and 4, and 3's choice comes from it.
  paritygame g = make_game({{2, 1, {1, 3}}, {1, 1, {2}}, {1, 1, {1}}, {0, 0, {0, 4}}, {0, 0, {3}}});
  Messages m(3);
  brute_cell b;
  const solver_result r = Recursive::solver(b.cell, g);
  EXPECT_EQ(b.calls, 2);
  EXPECT_EQ(r.first, (solution{1, 1, 1, 0, 0}));
  EXPECT_EQ(r.second, (strategy{1, 2, 1, 4, 3}));
  EXPECT_EQ(m.text(),
            "[RECURSIVE: T]  Solving the game: [0:2,1,{1,3};1:1,1,{2};2:1,1,{1};3:0,0,{0,4};4:0,0,{3}]\n"
            "[RECURSIVE: T]  Highest priority 2 belongs to player 0\n"
            "[RECURSIVE: T]  The following nodes have priority 2: P = {0}\n"
            "[RECURSIVE: T]  The attractor of P for player 0 is: {0,3,4}\n"
            "[RECURSIVE: T]  First recursive descent to subgame ...\n"
            "[RECURSIVE: T]  Checking whether the opponent wins from any node of the subgame ... yes\n"
            "[RECURSIVE: T]  Opponent 1 wins from nodes Q = {1,2}\n"
            "[RECURSIVE: T]  The attractor of Q for player 1 is: {0,1,2}\n"
            "[RECURSIVE: T]  Second recursive descent to subgame ....\n"
            "[RECURSIVE: T]  Merging and completing strategies and solutions:\n"
            "[RECURSIVE: T]  Solution: [0:1,1:1,2:1,3:0,4:0]\n"
            "[RECURSIVE: T]  Strategy: [0->1,1->2,2->1,3->4,4->3]\n");
}

TEST(RecursiveStep, NothingIsFormattedBelowLevelThree) {
  Messages m(2);
  brute_cell b;
  paritygame g = make_game({{2, 1, {1, 3}}, {1, 1, {2}}, {1, 1, {1}}, {0, 0, {0, 4}}, {0, 0, {3}}});
  Recursive::solver(b.cell, g);
  EXPECT_EQ(m.text(), "");
}

TEST(RecursiveStep, ImpossibleChoicesAndMalformedDescentsFailClearly) {
  // A winner's node without successors, in a one-priority game and as a top
  // node of the player who wins everything.
  brute_cell b;
  paritygame one = make_game({{2, 0, {}}, {2, 1, {0}}});
  EXPECT_EQ(failure_text([&] { Recursive::solver(b.cell, one); }), "Recursive.solver: node 0 has no successor to choose");
  paritygame top = make_game({{0, 1, {1}}, {2, 0, {}}, {1, 0, {1}}});
  EXPECT_EQ(failure_text([&] { Recursive::solver(b.cell, top); }), "Recursive.solver: node 1 has no successor to choose");

  // The subgames of g: {1, 2} first (player 1 wins it), then {3, 4}.
  paritygame g = make_game({{2, 1, {1, 3}}, {1, 1, {2}}, {1, 1, {1}}, {0, 0, {0, 4}}, {0, 0, {3}}});
  const std::vector<std::pair<solver, std::string>> cases = {
      {[](paritygame&) { return solver_result{}; },
       "Recursive.solver: the first descent answered fewer entries than its game has nodes"},
      {[](paritygame& s) {
         solver_result r = Bruteforce::solve(s);
         r.second[0] = -1;
         return r;
       },
       "Recursive.solver: the first descent gave node 0 to its owner without a choice"},
      {[](paritygame& s) {
         solver_result r = Bruteforce::solve(s);
         if (s[0].priority == 0) r.first[1] = -1;
         return r;
       },
       "Recursive.solver: the second descent left node 1 unsolved"},
      {[](paritygame& s) {
         solver_result r = Bruteforce::solve(s);
         if (s[0].priority == 0) r.second[1] = 7;
         return r;
       },
       "Recursive.solver: the second descent gave node 1 to its owner without a choice"},
  };
  for (const auto& [descent, text] : cases) {
    Recursive::descent_cell cell;
    cell.descent = descent;
    EXPECT_EQ(failure_text([&] { Recursive::solver(cell, g); }), text);
  }
  // The placeholder of a fresh cell answers nothing.
  Recursive::descent_cell fresh;
  EXPECT_EQ(failure_text([&] { Recursive::solver(fresh, g); }),
            "Recursive.solver: the first descent answered fewer entries than its game has nodes");
  // When player 0 wins the first subgame, every node of it must be solved.
  paritygame won = make_game({{2, 0, {1}}, {0, 0, {2}}, {0, 0, {1}}});
  Recursive::descent_cell open;
  open.descent = [](paritygame& s) { return solver_result{sol_create(s), str_create(s)}; };
  EXPECT_EQ(failure_text([&] { Recursive::solver(open, won); }), "Recursive.solver: the first descent left node 0 unsolved");
}

// ---------------------------------------------------------------------------
// The registered solver inside the universal solver

const solver& registered() {
  static const solver s = [] {
    Librarystartup::start_up();
    const Solverregistry::solver_registry_entry& e = Solvers::find_solver("recursive");
    EXPECT_EQ(e.abbreviation, "re");
    EXPECT_EQ(e.description, "use the recursive algorithm due to McNaughton / Zielonka");
    return e.factory({});
  }();
  return s;
}

// Small games that often reach the step function: a cycle through the live
// nodes keeps them one component, random edges add choices and self loops,
// and up to two nodes at the end are dead ends that others may enter.
paritygame small_game() {
  const int n = 3 + static_cast<int>(draw_below(10));
  const int live = n - static_cast<int>(draw_below(3));
  const priority max_prio = 1 + draw_below(6);
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, draw_below(max_prio + 1));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  std::vector<node> perm(static_cast<std::size_t>(live));
  std::iota(perm.begin(), perm.end(), 0);
  for (int i = live - 1; i > 0; --i) std::swap(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(draw_below(i + 1))]);
  for (int i = 0; i < live; ++i) pg_add_edge(g, perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>((i + 1) % live)]);
  for (node v = 0; v < live; ++v)
    for (int k = static_cast<int>(draw_below(4)); k > 0; --k) pg_add_edge(g, v, static_cast<node>(draw_below(n)));
  return g;
}

TEST(Recursive, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(101);
  for (int round = 0; round < 4000; ++round) {
    paritygame g = round % 4 == 0 ? Gamegen::random_game(1 + static_cast<int>(draw_below(10)), 5, 0, 3) : small_game();
    const std::string what = "seed 101 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = registered()(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    expect_solved(g, r, what);
  }
}

TEST(Recursive, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(103);
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {100, 3, 0, 3, false},    {300, 20, 1, 4, true},     {1000, 5, 1, 3, true},
      {1000, 1000, 0, 5, false}, {3000, 8, 1, 2, true},     {10000, 4, 1, 3, true},
      {10000, 100, 0, 4, false}, {10000, 10000, 1, 5, true},
  };
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string game_before = format_game(g);
    const solver_result r = Recursive::solve(g);
    expect_solved(g, r, "seed 103, " + std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio));
    EXPECT_EQ(format_game(g), game_before);  // the given game is not changed
  }
}

TEST(Recursive, DescentsHaveTheirOwnOptionsAndStatistics) {
  // The top level prints its statistics from verbosity 2 on, each descent
  // from verbosity 3 on.
  paritygame g = make_game({{2, 1, {1, 3}}, {1, 1, {2, 0}}, {3, 1, {1, 0}}, {0, 0, {0, 4}}, {2, 0, {3, 1}}});
  auto tables = [](const std::string& t) {
    std::size_t k = 0;
    for (std::size_t p = t.find("Universal Solver Statistics"); p != std::string::npos;
         p = t.find("Universal Solver Statistics", p + 1))
      ++k;
    return k;
  };
  std::string at2, at3;
  {
    Messages m(2);
    expect_solved(g, Recursive::solve(g), "verbosity 2");
    at2 = m.text();
  }
  {
    Messages m(3);
    expect_solved(g, Recursive::solve(g), "verbosity 3");
    at3 = m.text();
  }
  EXPECT_EQ(tables(at2), 1u) << at2;
  EXPECT_EQ(at2.find("[RECURSIVE"), std::string::npos) << at2;
  EXPECT_GT(tables(at3), 1u) << at3;
  EXPECT_NE(at3.find("[RECURSIVE: T]  First recursive descent to subgame ...\n"), std::string::npos) << at3;
  // Options given by the caller hold at the top level only.
  Messages m(2);
  const solver_result r = Recursive::mcnaughton_zielonka(g, Univsolve::universal_solve_def_options(false, 2));
  expect_solved(g, r, "caller's options");
  EXPECT_EQ(tables(m.text()), 0u);
}

TEST(Recursive, FallbackTakesTheComponentsTheBackendLeavesOpen) {
  Qormaths::RandomUtils::seed(107);
  int calls = 0;
  const solver nothing = [&calls](paritygame& c) {
    ++calls;
    return solver_result{sol_create(c), str_create(c)};
  };
  // Player 0's part only: the universal solver spreads it and asks again.
  const solver zero_part = [](paritygame& c) {
    solver_result r = Bruteforce::solve(c);
    for (std::size_t i = 0; i < r.first.size(); ++i)
      if (r.first[i] != 0) r.first[i] = r.second[i] = -1;
    return r;
  };
  const Univsolve::universal_options o = Univsolve::universal_solve_def_options(false, 2);
  for (int round = 0; round < 300; ++round) {
    paritygame g = Gamegen::random_game(1 + static_cast<int>(draw_below(9)), 5, 1, 3);
    const solution truth = Bruteforce::solve(g).first;
    const std::string what = "seed 107 round " + std::to_string(round) + " " + format_game(g);
    const solver_result a = Recursive::fallback_solve(g, nothing, o);
    ASSERT_EQ(a.first, truth) << what;
    expect_solved(g, a, what);
    const solver_result b = Recursive::fallback_solve(g, zero_part, o);
    ASSERT_EQ(b.first, truth) << what;
    expect_solved(g, b, what);
  }
  EXPECT_GT(calls, 0);
}

// ---------------------------------------------------------------------------
// Deep nesting

// k rungs: the top nodes t_1 .. t_k (priority 2, player 1) and, for j = 0 .. k,
// w_j (priority 1, player 0) and s_j (priority 1, player 1). w_j reaches a top
// node only through t_j; t_j may move to w_{j-1}; s_j may move to t_k, which
// keeps the whole game one component. Each level player 1 wins the cycle
// w_{j-1} s_{j-1} and takes t_j with it, so w_j can no longer reach a top
// node: the second descents nest k deep, and player 1 wins everything.
paritygame ladder(int k) {
  const auto t = [](int j) { return j - 1; };
  const auto w = [k](int j) { return k + j; };
  const auto s = [k](int j) { return 2 * k + 1 + j; };
  paritygame g = pg_create(3 * k + 2);
  for (int j = 1; j <= k; ++j) {
    pg_set_priority(g, t(j), 2);
    pg_set_owner(g, t(j), 1);
    pg_add_edge(g, t(j), w(j));
    pg_add_edge(g, t(j), w(j - 1));
  }
  for (int j = 0; j <= k; ++j) {
    pg_set_priority(g, w(j), 1);
    pg_set_owner(g, w(j), 0);
    if (j >= 1) pg_add_edge(g, w(j), t(j));
    pg_add_edge(g, w(j), s(j));
    pg_set_priority(g, s(j), 1);
    pg_set_owner(g, s(j), 1);
    pg_add_edge(g, s(j), w(j));
    pg_add_edge(g, s(j), t(k));
  }
  return g;
}

// Priorities 0 .. n-1 along a path with moves both ways, node i owned by
// the player its priority favours: the top node attracts nothing, so the
// first descents nest once per priority (player 1 wins everything).
paritygame two_way_path(int n) {
  paritygame g = pg_create(n);
  for (node i = 0; i < n; ++i) {
    pg_set_priority(g, i, i);
    pg_set_owner(g, i, i % 2);
    if (i + 1 < n) pg_add_edge(g, i, i + 1);
    if (i > 0) pg_add_edge(g, i, i - 1);
  }
  return g;
}

TEST(RecursiveDepth, FixturesNestAsIntended) {
  // The solver's own descents, counting how deep they nest.
  struct Case {
    const char* name;
    paritygame game;
    int depth;
  } cases[] = {{"ladder", ladder(40), 40}, {"path", two_way_path(60), 57}};
  for (Case& c : cases) {
    Recursive::descent_cell cell;
    const Paritygame::solver step = Recursive::solve2(cell);
    const Univsolve::universal_options o = Univsolve::universal_solve_def_options(false, 3);
    int depth = 0, deepest = 0;
    cell.descent = [&](paritygame& h) {
      deepest = std::max(deepest, ++depth);
      solver_result r = Univsolve::universal_solve(o, step, h);
      --depth;
      return r;
    };
    const solver_result r = Univsolve::universal_solve(o, step, c.game);
    EXPECT_GE(deepest, c.depth) << c.name;
    EXPECT_EQ(r.first, solution(c.game.size(), 1)) << c.name;
    expect_solved(c.game, r, c.name);
  }
}

// The options under which the descents nest as calls through the universal
// solver (priority propagation keeps the winners): their call stack grows
// in segments.
Univsolve::universal_options nesting_options() {
  Univsolve::universal_options o = Univsolve::universal_solve_def_options(false, 2);
  o.priority_propagation = true;
  return o;
}

TEST(RecursiveDepth, DeeplyNestedSecondDescents) {
  const int k = 1500;
  paritygame g = ladder(k);
  for (bool nested : {false, true}) {
    solver_result r;
    Solvercheck::on_small_stack(256 * 1024, [&] {
      r = nested ? Recursive::mcnaughton_zielonka(g, nesting_options()) : Recursive::solve(g);
    });
    EXPECT_EQ(r.first, solution(3 * k + 2, 1)) << nested;
    expect_solved(g, r, "ladder 1500");
  }
}

TEST(RecursiveDepth, FirstDescentsThroughEveryPriority) {
  const int n = 2000;
  paritygame g = two_way_path(n);
  for (bool nested : {false, true}) {
    solver_result r;
    Solvercheck::on_small_stack(256 * 1024, [&] {
      r = nested ? Recursive::mcnaughton_zielonka(g, nesting_options()) : Recursive::solve(g);
    });
    EXPECT_EQ(r.first, solution(n, 1)) << nested;
    expect_solved(g, r, "path 2000");
  }
}

TEST(RecursiveDepth, TenToTheFivePrioritiesOfAlternatingParity) {
  // Priorities 0 .. n-1, one node each, so no two can be merged; random
  // owners and 2 or 3 random successors.
  Qormaths::RandomUtils::seed(109);
  const int n = 100000;
  std::vector<priority> prio(static_cast<std::size_t>(n));
  std::iota(prio.begin(), prio.end(), 0);
  for (int i = n - 1; i > 0; --i) std::swap(prio[static_cast<std::size_t>(i)], prio[static_cast<std::size_t>(draw_below(i + 1))]);
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, prio[static_cast<std::size_t>(v)]);
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
    for (int d = 2 + static_cast<int>(draw_below(2)); d > 0; --d) pg_add_edge(g, v, static_cast<node>(draw_below(n)));
  }
  solver_result r;
  Solvercheck::on_small_stack(256 * 1024, [&] { r = Recursive::solve(g); });
  expect_solved(g, r, "seed 109, 10^5 priorities");
}

TEST(RecursiveDepth, StackFollowsTheDepthNotTheGame) {
  // Under an address-space limit of 256 MiB above what the process holds, a
  // game of 10^5 nodes is solved: a stack set aside in proportion to the
  // game (8 KiB per node) would not fit.
  const int status = Solvercheck::in_child_with_address_limit(std::size_t{256} << 20, [] {
    Qormaths::RandomUtils::seed(23);
    paritygame g = Gamegen::random_game(100000, 50, 1, 4);
    const solver_result nested = Recursive::mcnaughton_zielonka(g, nesting_options());
    const solver_result plain = Recursive::solve(g);
    return Strategycheck::check(g, nested.first, nested.second).empty() &&
           Strategycheck::check(g, plain.first, plain.second).empty();
  });
  EXPECT_EQ(status, 0) << "2: wrong answer, 3: failure, 4: no limit";
}

// Node i has priority i, owner i mod 2 and moves to i + 1 and i - 1 (the
// last to node 0): one strongly connected component whose descents nest
// about n deep, each of all but one node of the one around it.
paritygame priority_ladder(int n) {
  return pg_init_slots(n, [n](node i) {
    static thread_local node succ[2];
    succ[0] = std::max(0, i - 1);
    succ[1] = i + 1 < n ? i + 1 : 0;
    if (succ[0] > succ[1]) std::swap(succ[0], succ[1]);
    return slot_source{i, i % 2, succ, succ[0] == succ[1] ? succ + 1 : succ + 2};
  });
}

TEST(RecursiveDepth, MemoryStaysLinearInTheGameHoweverDeepTheDescentsNest) {
  // What a descent keeps in proportion to its own size would add up to the
  // square of the game (about 1.4 GB at 10^4 nodes); 64 MiB suffice.
  const int status = Solvercheck::in_child_with_address_limit(std::size_t{64} << 20, [] {
    paritygame g = priority_ladder(8000);
    const solver_result r = Recursive::solve(g);
    return Strategycheck::check(g, r.first, r.second).empty() && r.first[0] == 0;
  });
  EXPECT_EQ(status, 0) << "2: wrong answer, 3: failure (out of memory), 4: no limit";
}

// ---------------------------------------------------------------------------
// The benchmark driver

#ifdef SOLVEGAME_BIN

class Solvegame : public ::testing::Test {
protected:
  void SetUp() override {
    std::string tmpl = testing::TempDir() + "solvegame_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }

  std::string file(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  struct outcome {
    int status;
    std::string out, err;
  };
  // Runs the driver with the arguments (each quoted by the caller as needed).
  outcome run(const std::string& args) {
    const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
    files_.push_back(out);
    files_.push_back(err);
    const int rc = std::system((std::string(SOLVEGAME_BIN) + " " + args + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read(out), read(err)};
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// Player 1 wins everything: 2 loops on priority 1, 1 moves there, 0 has to
// follow. Every choice is forced, so the solution text is unique.
const std::string forced_game = "parity 2;\nstart 0;\n0 2 0 1 \"zero\";\n1 1 1 2,0;\n2 1 1 2;\n";
const std::string forced_solution = "paritysol 2;\n0 1;\n1 1 2;\n2 1 2;\n";
const std::regex report(R"(read: \d+\.\d\d sec\nsolve: \d+\.\d\d sec\nwinner of node 0: player 1\n)");

TEST_F(Solvegame, SolvesAndWritesTheSolution) {
  const std::string game = file("g.txt", forced_game);
  const outcome to_file = run("recursive " + game + " " + dir_ + "/sol.txt");
  files_.push_back(dir_ + "/sol.txt");
  EXPECT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_TRUE(std::regex_match(to_file.err, report)) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_EQ(read(dir_ + "/sol.txt"), forced_solution);

  // Without header and start line; the solution on standard output.
  const outcome bare = run("recursive " + file("bare.txt", "0 2 0 1;\n1 1 1 2,0;\n2 1 1 2;\n") + " -");
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_TRUE(std::regex_match(bare.err, report)) << bare.err;
  EXPECT_EQ(bare.out, forced_solution);

  // Without a solution file only the report is written.
  const outcome quiet = run("recursive " + game);
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, "");
  EXPECT_TRUE(std::regex_match(quiet.err, report)) << quiet.err;
}

// A game without nodes (an empty text, or a header without node lines) has
// the empty solution, written so that the solution reader reads it back.
TEST_F(Solvegame, EmptyGamesGetASolutionTheReaderReadsBack) {
  for (const char* text : {"", "parity 2;\n", "parity 0;\n \n"}) {
    SCOPED_TRACE(text);
    const outcome o = run("recursive " + file("empty.txt", text) + " -");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "paritysol 0;\n");
    const Qorgames::explicit_pg_solution back = Qorgameparser::parse_explicit_parity_solution(std::string_view(o.out));
    EXPECT_TRUE(back.winners.empty());
    EXPECT_TRUE(back.strategy.empty());
  }
}

TEST_F(Solvegame, TheLibrarysVerbosityShowsItsMessages) {
  const std::string game = file("g.txt", forced_game);
  const outcome o = run("--verbosity 2 recursive " + game + " /dev/null");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("]  Starting Universal Solving Process\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("| Universal Solver Statistics"), std::string::npos) << o.out;
  EXPECT_EQ(run("recursive " + game + " /dev/null").out, "");
  const outcome bad = run("--verbosity x recursive " + game + " -");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "solvegame: the verbosity must be a number from 0 to 99: x\n");
}

TEST_F(Solvegame, ArgumentsReachTheSolversFactory) {
  const std::string game = file("g.txt", forced_game);
  // Switching rules of policy iteration, the last one chosen wins.
  for (const char* args : {"--arg -sb", "--arg -sa --arg -sb"}) {
    const outcome o = run(std::string(args) + " policyiter " + game + " -");
    EXPECT_EQ(o.status, 0) << args << ": " << o.err;
    EXPECT_EQ(o.out, forced_solution) << args;
  }
  // A word the factory rejects ends the run before the game is solved.
  const outcome bad = run("--arg -nosuchrule policyiter " + game + " -");
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.out.find("unknown option '-nosuchrule'"), std::string::npos) << bad.out;
  EXPECT_EQ(bad.err.find("solve:"), std::string::npos) << bad.err;
}

TEST_F(Solvegame, BadInputEndsWithStatusTwoAndOneLine) {
  const std::string game = file("g.txt", forced_game);
  struct Case {
    std::string args, line;
    bool after_report;  // the game was solved before the failure
  } cases[] = {
      {"nosuch " + game, "solvegame: unknown algorithm `nosuch'\n", false},
      {"recursive " + file("range.txt", "parity 1;\n0 2 0 5;\n1 1 1 0;\n"),
       "solvegame: node 0 has the successor 5, which is outside the game\n", false},
      {"recursive " + file("hole.txt", "0 2 0 1;\n2 1 1 0;\n"),
       "solvegame: node 0 has the successor 1, which no node line defines\n", false},
      {"recursive " + dir_ + "/missing.txt", "solvegame: cannot open the game file " + dir_ + "/missing.txt\n", false},
      {"recursive " + game + " " + dir_ + "/no/such/dir/sol.txt",
       "solvegame: cannot open the solution file " + dir_ + "/no/such/dir/sol.txt\n", true},
      {"recursive", "solvegame: usage: solvegame [--verbosity N] [--arg WORD]... ALGORITHM GAMEFILE [SOLUTIONFILE]\n", false},
      {"recursive " + game + " - extra",
       "solvegame: usage: solvegame [--verbosity N] [--arg WORD]... ALGORITHM GAMEFILE [SOLUTIONFILE]\n", false},
      {"--arg", "solvegame: usage: solvegame [--verbosity N] [--arg WORD]... ALGORITHM GAMEFILE [SOLUTIONFILE]\n", false},
  };
  for (const Case& c : cases) {
    const outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.args;
    EXPECT_EQ(o.out, "") << c.args;
    if (c.after_report) {
      ASSERT_GE(o.err.size(), c.line.size()) << o.err;
      EXPECT_EQ(o.err.substr(o.err.size() - c.line.size()), c.line);
      EXPECT_TRUE(std::regex_match(o.err.substr(0, o.err.size() - c.line.size()), report)) << o.err;
    } else {
      EXPECT_EQ(o.err, c.line) << c.args;
    }
  }
  // Parse failures name the file and the place.
  const std::string syntax = file("syntax.txt", "0 2 0 1;\n1 1;\n");
  const outcome o = run("recursive " + syntax);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err.rfind("solvegame: " + syntax + ": line ", 0), 0u) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

#endif

} // namespace
