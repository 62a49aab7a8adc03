#include <gtest/gtest.h>

#include <pthread.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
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

// Runs f on a thread with a small call stack: an exploration that nested on
// the call stack would overflow it.
void on_small_stack(const std::function<void()>& f) {
  struct context {
    const std::function<void()>* f;
    std::exception_ptr error;
  } ctx{&f, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* c = static_cast<context*>(p);
        try {
          (*c->f)();
        } catch (...) {
          c->error = std::current_exception();
        }
        return nullptr;
      },
      &ctx);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(rc, 0);
  pthread_join(thread, nullptr);
  if (ctx.error) std::rethrow_exception(ctx.error);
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
  on_small_stack([] {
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

} // namespace
