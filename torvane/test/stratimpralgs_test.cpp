#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Stratimpralgs;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Solvercheck::failure_text;
using Solvercheck::Messages;

namespace {

const node_total_ordering by_pos = node_total_ordering_by_position;

node_valuation val(node c, path_set p, int l) { return node_valuation{c, std::move(p), l}; }

// The library's registries as at start-up, filled once.
void start_up() {
  static const bool done = [] {
    Solverregistry::init();
    Stratimpralgs::init();
    Solvers::init();
    return true;
  }();
  (void)done;
}

// ---------------------------------------------------------------------------
// An independent valuation: every positional answer of player 1 (at every
// node without strategy entry) is played out from every node, and each node
// keeps the least play value under the valuation ordering.

// The value of the play from x when every node follows next.
node_valuation play_value(const paritygame& g, const node_total_ordering& ord, const std::vector<node>& next, node x) {
  std::vector<node> seq;
  std::vector<int> pos(static_cast<std::size_t>(g.size()), -1);
  for (node y = x; pos[static_cast<std::size_t>(y)] < 0; y = next[static_cast<std::size_t>(y)]) {
    pos[static_cast<std::size_t>(y)] = static_cast<int>(seq.size());
    seq.push_back(y);
  }
  const int loop = pos[static_cast<std::size_t>(next[static_cast<std::size_t>(seq.back())])];
  node c = seq[static_cast<std::size_t>(loop)];
  for (std::size_t k = static_cast<std::size_t>(loop); k < seq.size(); ++k)
    if (relevance_total_ordering(g, ord, seq[k], c) > 0) c = seq[k];
  const int at = pos[static_cast<std::size_t>(c)];
  path_set p;
  for (int k = 0; k < at; ++k)
    if (relevance_total_ordering(g, ord, seq[static_cast<std::size_t>(k)], c) > 0) p.push_back(seq[static_cast<std::size_t>(k)]);
  std::sort(p.begin(), p.end(), [&](node a, node b) { return relevance_total_ordering(g, ord, a, b) > 0; });
  return val(c, p, at);
}

game_valuation reference_valuation(const paritygame& g, const node_total_ordering& ord, const strategy& s) {
  const int n = g.size();
  std::vector<node> free;
  for (node i = 0; i < n; ++i)
    if (s[static_cast<std::size_t>(i)] < 0) free.push_back(i);
  std::vector<int> choice(free.size(), 0);
  game_valuation best(static_cast<std::size_t>(n));
  std::vector<bool> have(static_cast<std::size_t>(n), false);
  for (;;) {
    std::vector<node> next(static_cast<std::size_t>(n));
    for (node i = 0; i < n; ++i) next[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < free.size(); ++k) next[static_cast<std::size_t>(free[k])] = g[free[k]].successors[choice[k]];
    for (node x = 0; x < n; ++x) {
      node_valuation v = play_value(g, ord, next, x);
      if (!have[static_cast<std::size_t>(x)] || node_valuation_ordering(g, ord, v, best[static_cast<std::size_t>(x)]) < 0) {
        best[static_cast<std::size_t>(x)] = std::move(v);
        have[static_cast<std::size_t>(x)] = true;
      }
    }
    std::size_t k = 0;
    while (k < free.size() && ++choice[k] == g[free[k]].successors.size()) choice[k++] = 0;
    if (k == free.size()) break;
  }
  return best;
}

std::int64_t answers(const paritygame& g, const strategy& s) {
  std::int64_t count = 1;
  for (node i = 0; i < g.size(); ++i)
    if (s[static_cast<std::size_t>(i)] < 0) count *= g[i].successors.size();
  return count;
}

std::string show(const game_valuation& v) { return format_game_valuation(v); }

TEST(StratimpralgsValuation, AgreesWithEveryAnswerOfPlayerOne) {
  Qormaths::RandomUtils::seed(1101);
  int checked = 0;
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(draw_below(8));
    paritygame g = Gamegen::random_game(n, draw_below(2) ? 2 + draw_below(3) : 1 + draw_below(9), 1, 3);
    const strategy s = Gamegen::random_strategy(g, 0);
    if (answers(g, s) > 3000) continue;
    const node_total_ordering ord =
        round % 3 == 2 ? node_total_ordering(node_total_ordering_by_priority_and_position) : by_pos;
    const std::string what = "seed 1101 round " + std::to_string(round) + " " + format_game(g) + " " +
                             format_strategy(s);
    ASSERT_EQ(show(evaluate_strategy(g, ord, s)), show(reference_valuation(g, ord, s))) << what;
    ++checked;
  }
  EXPECT_GT(checked, 2000);
}

// ---------------------------------------------------------------------------
// The solver against the reference

TEST(Policyiter, AgreesWithBruteForceOnSmallGames) {
  start_up();
  const solver s = Solverregistry::find_solver("policyiter").factory({});
  Qormaths::RandomUtils::seed(1103);
  for (int round = 0; round < 3000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 1103 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(Policyiter, BackEndAloneAgreesWithBruteForce) {
  Qormaths::RandomUtils::seed(1105);
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(draw_below(9));
    const paritygame g = Gamegen::random_game(n, 1 + draw_below(6), round % 2, 3);
    const std::string what = "seed 1105 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = strategy_improvement_optimize_all_locally_policy(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

} // namespace

namespace {

TEST(Policyiter, AgreesWithRecursiveOnLargerGames) {
  start_up();
  const solver pi = Solverregistry::find_solver("policyiter").factory({});
  const solver rec = Solverregistry::find_solver("recursive").factory({});
  Qormaths::RandomUtils::seed(1107);
  struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {1000, 5, 1, 3, true}, {2000, 40, 0, 4, false}, {3000, 8, 1, 3, true}, {3000, 3000, 1, 2, true},
      {5000, 10, 1, 4, true},
  };
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string what = "seed 1107, " + std::to_string(c.n) + " nodes, priorities up to " + std::to_string(c.max_prio);
    paritygame g2 = pg_copy(g);
    const solver_result r = pi(g);
    EXPECT_EQ(r.first, rec(g2).first) << what;
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

} // namespace
