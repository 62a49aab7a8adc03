#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/solvers/dominiondecomp.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;

namespace {

// The plain search: every set of k defined nodes in lexicographic order,
// k = 1, 2, ..., each tested for player 0 and then player 1, subgames solved
// by brute force. The solution of the first dominion found.
solution reference_newwin(const paritygame& g) {
  const int n = g.size();
  solution sol(static_cast<std::size_t>(n), -1);
  std::vector<node> defined;
  for (node v = 0; v < n; ++v)
    if (g[v].priority >= 0) defined.push_back(v);
  const solver brute = [](paritygame& h) { return Bruteforce::solve(h); };
  const int k_max = static_cast<int>(std::ceil(std::sqrt(2.0 * n)));
  const int d = static_cast<int>(defined.size());
  for (int k = 1; k <= std::min(k_max, d); ++k) {
    std::vector<int> idx(static_cast<std::size_t>(k));
    std::iota(idx.begin(), idx.end(), 0);
    while (true) {
      std::vector<node> members;
      for (int i : idx) members.push_back(defined[static_cast<std::size_t>(i)]);
      const nodeset s = nodeset::of_sorted(members);
      for (player pl = 0; pl < 2; ++pl)
        if (pg_set_dominion(brute, g, s, pl)) {
          for (node v : members) sol[static_cast<std::size_t>(v)] = pl;
          return sol;
        }
      int i = k - 1;
      while (i >= 0 && idx[static_cast<std::size_t>(i)] == d - k + i) --i;
      if (i < 0) break;
      ++idx[static_cast<std::size_t>(i)];
      for (int j = i + 1; j < k; ++j) idx[static_cast<std::size_t>(j)] = idx[static_cast<std::size_t>(j - 1)] + 1;
    }
  }
  return sol;
}

// Up to 11 slots, about one in six left undefined; edges join defined
// slots only, with self loops and dead ends.
paritygame random_game_with_holes() {
  const int n = 1 + static_cast<int>(draw_below(11));
  paritygame g = pg_create(n);
  std::vector<node> defined;
  for (node v = 0; v < n; ++v)
    if (n == 1 || draw_below(6) != 0) defined.push_back(v);
  if (defined.empty()) defined.push_back(0);
  const priority max_prio = 1 + draw_below(5);
  for (node v : defined) {
    pg_set_priority(g, v, draw_below(max_prio + 1));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  for (node v : defined)
    for (int k = static_cast<int>(draw_below(4)); k > 0; --k)
      pg_add_edge(g, v, defined[static_cast<std::size_t>(draw_below(defined.size()))]);
  return g;
}

TEST(Dominiondecomp, SizeLimitIsTheCeilingOfTheSquareRootOfTwiceTheNodes) {
  const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {5, 4}, {8, 4}, {9, 5}, {50, 10}, {10000, 142}};
  for (const auto& [n, limit] : cases) EXPECT_EQ(Dominiondecomp::size_limit(n), limit) << n;
}

// The pruned enumeration finds the same first dominion as the plain one.
TEST(Dominiondecomp, FirstDominionAgreesWithThePlainSearch) {
  Qormaths::RandomUtils::seed(401);
  const Univsolve::universal_options options =
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options());
  int found = 0;
  for (int round = 0; round < 2500; ++round) {
    paritygame g = round % 2 == 0 ? random_game_with_holes() : Solvercheck::small_game();
    const std::string what = "seed 401 round " + std::to_string(round) + " " + format_game(g);
    const solution expected = reference_newwin(g);
    const solver_result r = Dominiondecomp::newwin(options, g);
    ASSERT_EQ(r.first, expected) << what;
    for (node v = 0; v < g.size(); ++v) {
      const int w = r.first[static_cast<std::size_t>(v)];
      const int c = r.second[static_cast<std::size_t>(v)];
      if (w < 0) {
        ASSERT_EQ(c, -1) << what;
        continue;
      }
      if (g[v].owner == w) {
        ASSERT_GE(c, 0) << what << " node " << v;
      }
      if (c >= 0) {
        ASSERT_TRUE(g[v].successors.contains(c)) << what << " node " << v;
        ASSERT_EQ(r.first[static_cast<std::size_t>(c)], w) << what << " node " << v;
      }
    }
    found += expected != solution(expected.size(), -1);
  }
  EXPECT_GT(found, 0);
}

TEST(Dominiondecomp, FirstDominionIsTheSmallestThenLexicographicallyFirst) {
  // {0} is not closed for anyone with its edge out; {1} is a dominion of
  // player 1 (odd self loop), found before the pair {2, 3} of player 0 and
  // before node 4, closed for both players and won by player 0.
  paritygame g = make_game({{2, 0, {1, 2}}, {1, 1, {1}}, {0, 1, {3}}, {2, 0, {2}}, {0, 1, {4}}});
  const Univsolve::universal_options options =
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options());
  const solver_result r = Dominiondecomp::newwin(options, g);
  EXPECT_EQ(r.first, (solution{-1, 1, -1, -1, -1}));
  // Without node 1's loop the first single closed set is node 4, closed for
  // both players and answered for player 0.
  paritygame h = make_game({{2, 0, {1, 2}}, {1, 1, {0}}, {0, 1, {3}}, {2, 0, {2}}, {0, 1, {4}}});
  EXPECT_EQ(Dominiondecomp::newwin(options, h).first, (solution{-1, -1, -1, -1, 0}));
}

TEST(Dominiondecomp, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(403);
  const solver& s = Solvercheck::registered("dominiondec");
  for (int round = 0; round < 3000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 403 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(Dominiondecomp, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(405);
  const solver& s = Solvercheck::registered("dominiondec");
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      // The search is exhaustive up to the size limit: components of one or
      // two successors per node rarely hold a small dominion and take
      // exponential time, so these games have more choices.
      {300, 20, 1, 4, true}, {1000, 5, 1, 3, true}, {1000, 200, 0, 5, false},
      {10000, 4, 1, 3, true}, {10000, 50, 0, 4, false}, {3000, 8, 1, 3, true}, {3000, 8, 0, 3, false},
  };
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const solver_result r = s(g);
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "")
        << "seed 405, " << c.n << " nodes, priorities up to " << c.max_prio;
  }
}

} // namespace
