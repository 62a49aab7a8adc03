#include <gtest/gtest.h>


#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/solvers/localmodelchecker.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Localmodelchecker::index_set;
using Qormaths::RandomUtils::draw_below;
using Solvercheck::failure_text;
using Solvercheck::Messages;

namespace {

index_set of_priorities(const std::vector<priority>& entered) {
  index_set idx;
  for (priority p : entered) idx = Localmodelchecker::updateIndex(p, idx);
  return idx;
}

// The answer of the partial solver expanded from start must give the start
// node its true winner, and be a dominion of that winner with a strategy
// that wins it: closed (the winner's nodes choose inside, the opponent's
// nodes cannot leave) and winning against every opponent play.
std::string check_dominion(const paritygame& g, node start, const solver_result& r, const solution& truth) {
  const solution& sol = r.first;
  const strategy& str = r.second;
  const player w = sol[static_cast<std::size_t>(start)];
  if (w != truth[static_cast<std::size_t>(start)]) return "start node " + std::to_string(start) + " answered " + std::to_string(w);
  const std::vector<bool> won = Bruteforce::wins_with_strategy(g, str, w);
  for (node v = 0; v < g.size(); ++v) {
    const std::size_t uv = static_cast<std::size_t>(v);
    if (sol[uv] == -1) continue;
    if (sol[uv] != w) return "node " + std::to_string(v) + " has another winner";
    if (g[v].owner == w) {
      if (str[uv] < 0 || !g[v].successors.contains(str[uv]) || sol[static_cast<std::size_t>(str[uv])] != w)
        return "node " + std::to_string(v) + " chooses " + std::to_string(str[uv]);
    } else {
      for (node x : g[v].successors)
        if (sol[static_cast<std::size_t>(x)] != w) return "node " + std::to_string(v) + " can leave to " + std::to_string(x);
    }
    if (!won[uv]) return "the strategy loses node " + std::to_string(v);
  }
  return "";
}

// ---------------------------------------------------------------------------
// The index

TEST(LocalmodelcheckerIndex, UpdateKeepsLargerPrioritiesAndCountsRepeats) {
  struct Case {
    std::vector<priority> entered;
    std::string index;
  } cases[] = {
      {{}, "[]"},
      {{3}, "[3]"},
      {{3, 3}, "[3^2]"},
      {{3, 1}, "[3, 1]"},
      {{3, 1, 2}, "[3, 2]"},
      {{3, 1, 1, 3}, "[3^2]"},
      {{5, 2, 4, 1, 1, 0}, "[5, 4, 1^2, 0]"},
      {{5, 2, 4, 1, 1, 0, 6}, "[6]"},
      {{0, 0, 0}, "[0^3]"},
  };
  for (const Case& c : cases) EXPECT_EQ(Localmodelchecker::format_index(of_priorities(c.entered)), c.index);
}

TEST(LocalmodelcheckerIndex, CompatibilityLooksAtTheGreatestDifference) {
  struct Case {
    std::vector<priority> current, recorded;
    bool for0, for1;
  } cases[] = {
      // Equal sets suit both players.
      {{4, 1}, {4, 1}, true, true},
      {{}, {}, true, true},
      // A larger count of the greatest differing priority favours its parity.
      {{3, 3}, {3}, false, true},
      {{2, 2}, {2}, true, false},
      {{3}, {3, 3}, true, false},
      // The greatest element only in current decides by its parity ...
      {{6, 1}, {6}, false, true},
      {{6, 2}, {6, 1}, true, false},
      // ... and one only in recorded by the other parity.
      {{6}, {6, 1}, true, false},
      {{5}, {4, 2}, false, true},
      // Smaller differences do not matter once a greater one decides.
      {{5, 5, 0}, {5, 1}, false, true},
  };
  for (const Case& c : cases) {
    const index_set cur = of_priorities(c.current), rec = of_priorities(c.recorded);
    const std::string what = Localmodelchecker::format_index(cur) + " vs " + Localmodelchecker::format_index(rec);
    EXPECT_EQ(Localmodelchecker::compatindex(cur, rec, 0), c.for0) << what;
    EXPECT_EQ(Localmodelchecker::compatindex(cur, rec, 1), c.for1) << what;
  }
}

TEST(LocalmodelcheckerIndex, RepeatIsWonByTheHighestPriorityOfTheCycle) {
  // A node entered at index a and again after the cycle's priorities.
  struct Case {
    std::vector<priority> before, cycle;
    player winner;
  } cases[] = {
      {{3}, {3}, 1},
      {{2}, {2}, 0},
      {{6, 1}, {2, 1}, 0},
      {{6, 1}, {1}, 1},
      {{4, 3}, {0, 3}, 1},
      {{1}, {4, 1}, 0},
  };
  for (const Case& c : cases) {
    const index_set earlier = of_priorities(c.before);
    std::vector<priority> all = c.before;
    all.insert(all.end(), c.cycle.begin(), c.cycle.end());
    EXPECT_EQ(Localmodelchecker::winsOn(earlier, of_priorities(all)), c.winner);
  }
  EXPECT_EQ(failure_text([] { Localmodelchecker::winsOn(of_priorities({2}), of_priorities({2})); }), "impossible");
}

// Indices as long as a play share their cells and are released by a loop.
TEST(LocalmodelcheckerIndex, LongIndicesOnASmallStack) {
  Solvercheck::on_small_stack(256 * 1024, [] {
    std::vector<index_set> kept;
    index_set idx;
    for (priority p = 300000; p > 0; --p) {
      idx = Localmodelchecker::updateIndex(p, idx);
      if (p % 1000 == 0) kept.push_back(idx);
    }
    EXPECT_FALSE(Localmodelchecker::compatindex(idx, kept.back(), 0));
    EXPECT_TRUE(Localmodelchecker::compatindex(idx, kept.back(), 1));
    EXPECT_TRUE(Localmodelchecker::equal(Localmodelchecker::updateIndex(300001, idx), of_priorities({300001})));
  });
}

// ---------------------------------------------------------------------------
// Partial solving

TEST(LocalmodelcheckerPartial, SelfLoopAtTheStart) {
  for (priority p : {0, 1, 2, 7})
    for (player o : {0, 1}) {
      const paritygame g = make_game({{p, o, {0}}, {0, 1 - o, {0}}});
      const partial_solution answer = Localmodelchecker::partially_solve(induce_partialparitygame(g, 0));
      const player w = static_cast<player>(p % 2);
      using result = std::pair<player, std::optional<node>>;
      EXPECT_EQ(answer(0), (o == w ? result{w, 0} : result{w, std::nullopt})) << p << " " << o;
    }
}

TEST(LocalmodelcheckerPartial, EveryNodeAskedAboutGetsTheStartsWinner) {
  // 0 (player 1) can go to the even sink 1 or to the odd loop 2; player 1
  // wins 0 by 2. Node 1 is player 0's, node 3 was never explored.
  const paritygame g = make_game({{0, 1, {1, 2}}, {2, 0, {1}}, {3, 1, {2}}, {0, 0, {3}}});
  const partial_solution answer = Localmodelchecker::partially_solve(induce_partialparitygame(g, 0));
  using result = std::pair<player, std::optional<node>>;
  EXPECT_EQ(answer(0), (result{1, 2}));
  EXPECT_EQ(answer(2), (result{1, 2}));
  EXPECT_EQ(answer(1), (result{1, std::nullopt}));
  EXPECT_EQ(answer(3), (result{1, std::nullopt}));
  // A node of the winner that the exploration knows nothing about.
  const paritygame h = make_game({{1, 1, {0}}, {0, 1, {1}}});
  EXPECT_EQ(Localmodelchecker::partially_solve(induce_partialparitygame(h, 0))(1), (result{-1, std::nullopt}));
}

TEST(LocalmodelcheckerPartial, DeadEndsAreLostByTheirOwners) {
  using result = std::pair<player, std::optional<node>>;
  // Player 0 at 0 avoids its own dead end 1 and takes player 1's dead end 2.
  const paritygame g = make_game({{1, 0, {1, 2}}, {0, 0, {}}, {0, 1, {}}});
  EXPECT_EQ(Localmodelchecker::partially_solve(induce_partialparitygame(g, 0))(0), (result{0, 2}));
  // A dead end as start node.
  const paritygame d = make_game({{2, 0, {}}});
  EXPECT_EQ(Localmodelchecker::partially_solve(induce_partialparitygame(d, 0))(0), (result{1, std::nullopt}));
  // Player 1 cannot avoid player 1's dead end.
  const paritygame e = make_game({{1, 1, {1}}, {3, 1, {}}});
  EXPECT_EQ(Localmodelchecker::partially_solve(induce_partialparitygame(e, 0))(0), (result{0, std::nullopt}));
}

TEST(LocalmodelcheckerPartial, DominionsAgreeWithBruteForce) {
  const std::uint64_t seed = 1111;
  Qormaths::RandomUtils::seed(seed);
  for (int round = 0; round < 3000; ++round) {
    const paritygame g = round % 2 ? Solvercheck::small_game()
                                   : Gamegen::random_game(1 + static_cast<int>(draw_below(9)), draw_below(6), 0, 3);
    const node start = static_cast<node>(draw_below(g.size()));
    const std::string what =
        "seed " + std::to_string(seed) + " round " + std::to_string(round) + " start " + std::to_string(start) + "\n" + format_game(g);
    const solver_result r = partially_solve_dominion(g, start, Localmodelchecker::partially_solve);
    ASSERT_EQ(check_dominion(g, start, r, Bruteforce::solve(g).first), "") << what;
  }
}

TEST(Localmodelchecker, SolvesWholeGamesLikeBruteForce) {
  const std::uint64_t seed = 1113;
  Qormaths::RandomUtils::seed(seed);
  for (int round = 0; round < 3000; ++round) {
    paritygame g = round % 2 ? Solvercheck::small_game()
                             : Gamegen::random_game(1 + static_cast<int>(draw_below(9)), draw_below(6), 0, 3);
    const std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round) + "\n" + format_game(g);
    const paritygame copy = g;
    const solver_result r = Localmodelchecker::solve(g);
    ASSERT_EQ(r.first, Bruteforce::solve(copy).first) << what;
    ASSERT_EQ(Strategycheck::check(copy, r.first, r.second), "") << what;
  }
}

// Plays as long as the game: one cycle through 10^5 nodes whose priorities
// fall, so the index grows with the play; and a chain where player 0 loses
// at the far end and then, on the way back, takes the escape at every node.
TEST(LocalmodelcheckerPartial, LongPlaysOnASmallStack) {
  const int n = 100000;
  std::vector<std::tuple<priority, player, std::vector<node>>> cycle, chain;
  for (int i = 0; i < n; ++i) cycle.push_back({n - i, i % 2, {(i + 1) % n}});
  for (int i = 0; i < n - 1; ++i) chain.push_back({0, 0, {i + 1, n}});
  chain.push_back({1, 1, {n - 1}});
  chain.push_back({2, 0, {n}});
  const paritygame a = make_game(cycle), b = make_game(chain);
  Solvercheck::on_small_stack(256 * 1024, [&] {
    const solver_result ra = partially_solve_dominion(a, 0, Localmodelchecker::partially_solve);
    // The greatest priority, n at node 0, is even.
    EXPECT_EQ(ra.first, solution(static_cast<std::size_t>(n), 0));
    for (node i = 0; i < n; i += 2) ASSERT_EQ(ra.second[static_cast<std::size_t>(i)], i + 1);
    const solver_result rb = partially_solve_dominion(b, 0, Localmodelchecker::partially_solve);
    EXPECT_EQ(sol_number_solved(rb.first), n);
    EXPECT_EQ(rb.second[0], 1);
    EXPECT_EQ(rb.second[n - 2], n);
    EXPECT_EQ(rb.first[n - 1], -1);
  });
}

// The back end answers only the dominion of node 0 of each component; the
// universal solver attracts to it and solves the rest again.
TEST(Localmodelchecker, UniversalSolverCompletesPartialAnswers) {
  const std::uint64_t seed = 1117;
  Qormaths::RandomUtils::seed(seed);
  int partial_answers = 0;
  const solver backend = [&partial_answers](paritygame& g) {
    solver_result r = Localmodelchecker::solve_p(g);
    if (sol_number_solved(r.first) < g.size()) ++partial_answers;
    return r;
  };
  const Univsolve::universal_options options = Univsolve::universal_solve_def_options(false, 2);
  for (int round = 0; round < 500; ++round) {
    const paritygame g = Gamegen::random_scc_game(4 + static_cast<int>(draw_below(8)), 1 + draw_below(5), 1, 3);
    const std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round) + "\n" + format_game(g);
    const solver_result r = Univsolve::universal_solve(options, backend, g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
  EXPECT_GT(partial_answers, 50);
}

// A partial game whose data names no node of a game.
TEST(LocalmodelcheckerPartial, RefusesNodesWithoutPriorityOrOwner) {
  const paritygame g = make_game({{1, 0, {1}}, {2, 1, {0}}});
  struct Case {
    priority prio;
    player owner;
    std::string failure;
  } cases[] = {
      {-1, 0, "Localmodelchecker: node 1 has priority -1 and owner 0, which no node of a game has"},
      {3, 2, "Localmodelchecker: node 1 has priority 3 and owner 2, which no node of a game has"},
      {3, -1, "Localmodelchecker: node 1 has priority 3 and owner -1, which no node of a game has"},
  };
  for (const Case& c : cases) {
    partial_paritygame pg = induce_partialparitygame(g, 0);
    pg.data = [&c, base = pg.data](node v) { return v == 1 ? std::make_pair(c.prio, c.owner) : base(v); };
    EXPECT_EQ(failure_text([&] { Localmodelchecker::partially_solve(pg); }), c.failure);
  }
}

// ---------------------------------------------------------------------------
// Messages

// Player 0's node a goes to player 1's undescribed node 1, which returns to
// a: the repeat at a is won by 0 (priority 2 on the cycle), so a keeps its
// untried successor c.
paritygame message_game() {
  paritygame g = make_game({{1, 0, {1, 2}}, {2, 1, {0}}, {3, 1, {2}}});
  pg_set_desc(g, 0, std::string("a"));
  pg_set_desc(g, 2, std::string("c"));
  return g;
}

TEST(LocalmodelcheckerMessages, Verbose) {
  const paritygame g = message_game();
  Messages m(2);
  Localmodelchecker::partially_solve(induce_partialparitygame(g, 0));
  const std::string tag = "[MODELCHECKER: T]  ";
  EXPECT_EQ(m.text(), tag + "Exploring graph, starting with 0...\n" + tag + "Counter #0\r" + tag + "Counter #1\r" + tag +
                          "Counter #2\r" + tag + "\n");
}

TEST(LocalmodelcheckerMessages, Debug) {
  const paritygame g = message_game();
  Messages m(3);
  Localmodelchecker::partially_solve(induce_partialparitygame(g, 0));
  const std::string tag = "[MODELCHECKER: T]  ";
  EXPECT_EQ(m.text(), tag + "Exploring graph, starting with 0...\n" +
                          tag + "Explore (a,[1]) at 0\n"
                                "  Gamelist = []\n  Decisions0 = []\n  Decisions1 = []\n\n" +
                          tag + "Explore ([None],[2]) at 1\n"
                                "  Gamelist = [((a,[1]),[c],1,{})]\n  Decisions0 = []\n  Decisions1 = []\n\n" +
                          tag + "Explore (a,[2, 1]) at 2\n"
                                "  Gamelist = [(([None],[2]),[],2,{}), ((a,[1]),[c],1,{})]\n"
                                "  Decisions0 = []\n  Decisions1 = []\n\n" +
                          tag + "Backtracking a w.r.t. player 0 at 3\n"
                                "  Gamelist = [(([None],[2]),[],2,{}), ((a,[1]),[c],1,{0})]\n"
                                "  Decisions0 = []\n  Decisions1 = []\n\n" +
                          tag + "Backtracking [None] w.r.t. player 0 at 3\n"
                                "  Gamelist = [((a,[1]),[c],1,{0})]\n"
                                "  Decisions0 = [[None]->[([2],3)]]\n  Decisions1 = []\n\n" +
                          tag + "Backtracking a w.r.t. player 0 at 3\n"
                                "  Gamelist = []\n"
                                "  Decisions0 = [[None]->[([2],3)], a->[([1],3)]]\n  Decisions1 = []\n\n" +
                          tag + "\n");
}

TEST(LocalmodelcheckerMessages, QuietByDefault) {
  const paritygame g = message_game();
  Messages m(1);
  Localmodelchecker::partially_solve(induce_partialparitygame(g, 0));
  EXPECT_EQ(m.text(), "");
}

// ---------------------------------------------------------------------------
// Registration

TEST(LocalmodelcheckerRegistry, RegistersThePartialSolverAndTheSolver) {
  Solverregistry::init();
  Localmodelchecker::register_();
  const auto& p = Solverregistry::find_partial_solver("modelchecker");
  const auto& s = Solverregistry::find_solver("modelchecker");
  for (const auto* e : {&p.abbreviation, &s.abbreviation}) EXPECT_EQ(*e, "mc");
  for (const auto* e : {&p.description, &s.description})
    EXPECT_EQ(*e, "use the model checking algorithm due to Stevens / Stirling");
  paritygame g = message_game();
  EXPECT_EQ(p.factory({})(induce_partialparitygame(g, 0))(0).first, 0);
  EXPECT_EQ(s.factory({})(g).first, (solution{0, 0, 1}));
  EXPECT_EQ(failure_text([] { Localmodelchecker::register_(); }), "Partial Solver `modelchecker' already registered!\n");
  Solverregistry::init();
}

} // namespace
