#include <gtest/gtest.h>

#include <numeric>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/specialsolve.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Specialsolve;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;

namespace {

// A strongly connected game of n > 1 nodes without dead ends: a cycle through
// all nodes in random order, plus extra edges at the nodes extra() accepts.
paritygame random_component(int n, priority max_prio, const std::function<bool(const paritygame&, node)>& extra,
                            const std::function<priority()>& prio) {
  paritygame g = pg_create(n);
  std::vector<node> perm(n);
  std::iota(perm.begin(), perm.end(), 0);
  for (int i = n - 1; i > 0; --i) std::swap(perm[i], perm[draw_below(i + 1)]);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, prio ? prio() : draw_below(max_prio + 1));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  for (int i = 0; i < n; ++i) pg_add_edge(g, perm[i], perm[(i + 1) % n]);
  for (node v = 0; v < n; ++v)
    if (extra(g, v))
      for (int k = static_cast<int>(draw_below(3)); k > 0; --k) pg_add_edge(g, v, static_cast<node>(draw_below(n)));
  return g;
}

void expect_solves(const paritygame& g, const solver_result& r, const std::string& what) {
  const solver_result ref = Bruteforce::solve(g);
  ASSERT_EQ(r.first, ref.first) << what << " " << format_game(g);
  ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what << " " << format_game(g);
}

TEST(SpecialSolve, UsefulSelfCycles) {
  // 0: loop good for its owner; 1: loop of the other parity; 2: no loop;
  // 3: undefined.
  paritygame g = make_game({{2, 0, {0, 1}}, {2, 1, {1}}, {3, 1, {0}}, {1, 1, {3}}});
  pg_set_priority(g, 3, -1);
  EXPECT_EQ(find_useful_self_cycles(g), (std::vector<self_cycle>{{0, 0, 0}}));
  pg_add_edge(g, 2, 2);
  EXPECT_EQ(find_useful_self_cycles(g), (std::vector<self_cycle>{{2, 1, 2}, {0, 0, 0}}));
  const auto [sol, str] = compact_sol_strat_to_sol_strat(g, find_useful_self_cycles(g));
  EXPECT_EQ(sol, (solution{0, -1, 1, -1}));
  EXPECT_EQ(str, (strategy{0, -1, 2, -1}));
}

TEST(SpecialSolve, CycleTakesTheFirstGreatestPriority) {
  paritygame g = make_game({{3, 1, {1}}, {4, 0, {2}}, {4, 1, {0}}});
  const auto [sol, str] = solve_cycle_scc(g);
  EXPECT_EQ(sol, (solution{0, 0, 0}));
  EXPECT_EQ(str, (strategy{-1, 2, -1}));  // node 1 is the top; player 0 owns only it
  paritygame h = make_game({{3, 1, {1}}, {2, 0, {2}}, {1, 1, {0}}, {0, 0, {}}});
  pg_set_priority(h, 3, -1);
  const auto [hs, ht] = solve_cycle_scc(h);
  EXPECT_EQ(hs, (solution{1, 1, 1, 1}));  // every slot, the undefined one too
  EXPECT_EQ(ht, (strategy{1, -1, 0, -1}));
}

TEST(SpecialSolve, SingleParityAndSinglePlayerEdgeCases) {
  paritygame g = make_game({{2, 0, {1, 2}}, {4, 1, {0}}, {0, 0, {0}}, {0, 0, {}}});
  pg_set_priority(g, 3, -1);
  EXPECT_EQ(solve_single_parity_scc(g, 0).first, (solution{0, 0, 0, 0}));
  EXPECT_EQ(solve_single_parity_scc(g, 0).second, (strategy{1, -1, 0, -1}));
  // No priority good for player 1.
  EXPECT_EQ(solve_single_player_scc(g, 1).first, (solution{0, 0, 0, 0}));
  // Player 0 wins; the undefined slot stays unsolved.
  EXPECT_EQ(solve_single_player_scc(g, 0).first, (solution{0, 0, 0, -1}));
  // Every cycle has an odd top although even priorities occur.
  paritygame odd_top = make_game({{2, 0, {1, 2}}, {3, 1, {0}}, {0, 1, {0}}, {5, 1, {3}}});
  pg_del_edge(odd_top, 3, 3);
  pg_set_priority(odd_top, 3, -1);
  pg_set_priority(odd_top, 2, 5);
  const auto [os, ot] = solve_single_player_scc(odd_top, 0);
  EXPECT_EQ(os, (solution{1, 1, 1, 1}));
  EXPECT_EQ(ot, (strategy{-1, 0, 0, -1}));
}

TEST(SpecialSolve, ComponentSolversAgreeWithBruteForce) {
  Qormaths::RandomUtils::seed(41);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE("seed 41 round " + std::to_string(round));
    const int n = 2 + static_cast<int>(draw_below(7));
    const player p = static_cast<player>(draw_below(2));
    // Single parity: every priority of p's parity.
    paritygame sp = random_component(n, 0, [](const paritygame&, node) { return true; },
                                     [p] { return 2 * draw_below(4) + p; });
    expect_solves(sp, solve_single_parity_scc(sp, p), "single parity");
    // Cycle: nobody has a choice.
    paritygame cy = random_component(n, 6, [](const paritygame&, node) { return false; }, nullptr);
    expect_solves(cy, solve_cycle_scc(cy), "cycle");
    // Single player: only p's nodes get extra edges.
    paritygame pl = random_component(n, 6, [p](const paritygame& g, node v) { return g[v].owner == p; }, nullptr);
    expect_solves(pl, solve_single_player_scc(pl, p), "single player");
  }
}

TEST(SpecialSolve, SinglePlayerWithoutGoodCycleIsNotQuadratic) {
  // Player 0 owns everything; priorities alternate 0 and 1 along a bipartite
  // structure, so every cycle meets a 1. Each of the 100000 nodes of
  // priority 0 is a candidate whose search fails.
  const int half = 100000;
  paritygame g = pg_create(2 * half);
  for (node v = 0; v < 2 * half; ++v) {
    pg_set_priority(g, v, v % 2);
    pg_set_owner(g, v, 0);
  }
  for (node v = 0; v < 2 * half; ++v) {
    pg_add_edge(g, v, (v + 1) % (2 * half));
    pg_add_edge(g, v, (v + 3) % (2 * half));
  }
  const auto [sol, str] = solve_single_player_scc(g, 0);
  EXPECT_EQ(std::count(sol.begin(), sol.end(), 1), 2 * half);
  // With one even loop the search succeeds and the whole game is player 0's.
  pg_add_edge(g, 4, 4);
  const auto [sol2, str2] = solve_single_player_scc(g, 0);
  EXPECT_EQ(std::count(sol2.begin(), sol2.end(), 0), 2 * half);
  EXPECT_EQ(str2[4], 4);
  EXPECT_EQ(Strategycheck::check(g, sol2, str2), "");
}

TEST(SpecialSolve, DirectOnOneNodeComponents) {
  // 0: dead end of player 1; 1: loop good for player 0; 2 -> 3, 3 -> 3 bad.
  paritygame g = make_game({{2, 1, {}}, {4, 0, {1}}, {2, 1, {3}}, {1, 1, {3}}});
  const auto [sol, str] = compute_winning_nodes_for_direct(g, 0);
  EXPECT_EQ(sol, (solution{0, 0, 1, 1}));
  EXPECT_EQ(str, (strategy{-1, 1, -1, -1}));
  // A strategy of -1 everywhere keeps the game as it is.
  EXPECT_EQ(compute_winning_nodes_direct(g, str_create(g), 1), (std::vector<node>{3, 2}));
}

TEST(SpecialSolve, DirectWinningNodesAgreeWithBruteForce) {
  Qormaths::RandomUtils::seed(43);
  for (int round = 0; round < 400; ++round) {
    const int n = 1 + static_cast<int>(draw_below(9));
    paritygame g = Gamegen::random_game(n, 5, 0, 3);
    const player p = static_cast<player>(draw_below(2));
    const strategy s = Gamegen::random_strategy(g, p);
    const std::vector<bool> ref = Bruteforce::wins_with_strategy(g, s, p);
    std::vector<node> expect;
    for (node v = n - 1; v >= 0; --v)
      if (ref[v]) expect.push_back(v);
    ASSERT_EQ(compute_winning_nodes_direct(g, s, p), expect)
        << "seed 43 round " << round << " " << format_game(g) << " " << format_strategy(s) << " p" << p;
  }
}

TEST(SpecialSolve, DirectStrategyOfTheChooserWins) {
  Qormaths::RandomUtils::seed(47);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(draw_below(9));
    paritygame g = Gamegen::random_game(n, 5, 0, 3);
    const player p = static_cast<player>(draw_below(2));
    // Bind the other player so that p alone chooses.
    const paritygame one = subgame_by_strat(g, Gamegen::random_strategy(g, plr_opponent(p)));
    const auto [sol, str] = compute_winning_nodes_for_direct(one, p);
    const solver_result ref = Bruteforce::solve(one);
    ASSERT_EQ(sol, ref.first) << "seed 47 round " << round << " " << format_game(one);
    // p's choices keep p's region and win it.
    const std::vector<bool> won = Bruteforce::wins_with_strategy(one, str, p);
    for (node v = 0; v < n; ++v) {
      if (sol[v] == p) {
        ASSERT_TRUE(won[v]) << "seed 47 round " << round << " node " << v;
      }
    }
  }
}

} // namespace
