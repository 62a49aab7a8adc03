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

// The library's registries as at start-up.
void start_up() {
  Solverregistry::init();
  Stratimpralgs::init();
  Solvers::init();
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

// ---------------------------------------------------------------------------
// Hand-made valuations

namespace {

using slots = std::vector<std::tuple<priority, player, std::vector<node>>>;

TEST(StratimpralgsValuation, HandMadeStrategies) {
  struct Case {
    const char* name;
    slots game;
    strategy s;
    game_valuation expected;
  } cases[] = {
      {"even self loop", {{0, 0, {0}}}, {0}, {val(0, {}, 0)}},
      {"odd cycle node below a more relevant even node",
       {{4, 0, {1}}, {3, 0, {1}}},
       {1, 1},
       {val(1, {0}, 1), val(1, {}, 0)}},
      // Player 1 picks at node 0 even though player 0 owns it.
      {"player 0 node without entry", {{0, 0, {1, 2}}, {2, 1, {1}}, {1, 1, {2}}}, {-1, -1, -1},
       {val(2, {}, 1), val(1, {}, 0), val(2, {}, 0)}},
      {"the same node with an entry", {{0, 0, {1, 2}}, {2, 1, {1}}, {1, 1, {2}}}, {1, -1, -1},
       {val(1, {}, 1), val(1, {}, 0), val(2, {}, 0)}},
      // Player 1 passes the odd node 1 rather than the even node 2.
      {"odd detour preferred", {{0, 1, {1, 2}}, {5, 0, {3}}, {6, 0, {3}}, {2, 0, {3}}}, {-1, 3, 3, 3},
       {val(3, {1}, 2), val(3, {1}, 1), val(3, {2}, 1), val(3, {}, 0)}},
      // Both even nodes 1 and 2 lie ahead of 0; 2 is the more relevant one.
      {"unavoidable even nodes", {{0, 1, {1}}, {4, 0, {2}}, {6, 0, {3}}, {2, 0, {3}}}, {-1, 2, 3, 3},
       {val(3, {2, 1}, 3), val(3, {2, 1}, 2), val(3, {2}, 1), val(3, {}, 0)}},
      // Longest way to an even cycle node, shortest to an odd one.
      {"long way to an even cycle", {{0, 1, {1, 3}}, {0, 0, {2}}, {0, 0, {3}}, {2, 0, {3}}}, {-1, 2, 3, 3},
       {val(3, {}, 3), val(3, {}, 2), val(3, {}, 1), val(3, {}, 0)}},
      {"short way to an odd cycle", {{0, 1, {1, 3}}, {0, 0, {2}}, {0, 0, {3}}, {1, 0, {3}}}, {-1, 2, 3, 3},
       {val(3, {}, 1), val(3, {}, 2), val(3, {}, 1), val(3, {}, 0)}},
  };
  for (const Case& c : cases) {
    const paritygame g = make_game(c.game);
    EXPECT_EQ(show(evaluate_strategy(g, by_pos, c.s)), show(c.expected)) << c.name;
  }
}

TEST(StratimpralgsValuation, WinnersAndWinningStrategies) {
  const paritygame self = make_game({{0, 0, {0}}});
  game_valuation v = evaluate_strategy(self, by_pos, {0});
  EXPECT_EQ(winning_regions(self, v), (solution{0}));
  EXPECT_EQ(winning_strategies(self, by_pos, {0}, v), (strategy{0}));

  const paritygame two = make_game({{4, 0, {1}}, {3, 0, {1}}});
  v = evaluate_strategy(two, by_pos, {1, 1});
  EXPECT_EQ(winning_regions(two, v), (solution{1, 1}));
  EXPECT_EQ(winning_strategies(two, by_pos, {1, 1}, v), (strategy{-1, -1}));

  // Player 1 wins node 0 by moving to its odd loop.
  const paritygame g = make_game({{0, 1, {1, 2}}, {2, 0, {1}}, {1, 0, {2}}});
  v = evaluate_strategy(g, by_pos, {-1, 1, 2});
  EXPECT_EQ(winning_regions(g, v), (solution{1, 0, 1}));
  EXPECT_EQ(winning_strategies(g, by_pos, {-1, 1, 2}, v), (strategy{2, 1, -1}));
  EXPECT_EQ(compute_counter_strategy(g, {-1, 1, 2}), (strategy{2, -1, -1}));
}

TEST(StratimpralgsValuation, UndefinedSlotsStayUnvaluedAndBadInputIsRefused) {
  paritygame g = pg_create(3);
  pg_set_priority(g, 0, 2);
  pg_set_owner(g, 0, 0);
  pg_add_edge(g, 0, 0);
  pg_set_priority(g, 2, 1);
  pg_set_owner(g, 2, 1);
  pg_add_edge(g, 2, 2);
  const game_valuation v = evaluate_strategy(g, by_pos, {0, -1, -1});
  EXPECT_EQ(show(v), "0 [] 0\n-1 [] 0\n2 [] 0\n");
  EXPECT_EQ(winning_regions(g, v), (solution{0, -1, 1}));
  EXPECT_EQ(failure_text([&] { node_valuation_ordering(g, by_pos, v[0], v[1]); }),
            "Stratimpralgs.node_valuation_ordering: a valuation without cycle node is compared");

  EXPECT_EQ(failure_text([&] { evaluate_strategy(g, by_pos, {0}); }),
            "Stratimpralgs.evaluate_strategy: a strategy of 1 entries for a game of 3 slots");
  EXPECT_EQ(failure_text([&] { evaluate_strategy(g, by_pos, {1, -1, -1}); }),
            "Stratimpralgs.evaluate_strategy: the choice 1 of node 0 is no node of the game");
  EXPECT_EQ(failure_text([&] { evaluate_strategy(g, by_pos, {7, -1, -1}); }),
            "Stratimpralgs.evaluate_strategy: the choice 7 of node 0 is no node of the game");
  pg_add_edge(g, 2, 1);
  EXPECT_EQ(failure_text([&] { evaluate_strategy(g, by_pos, {0, -1, -1}); }),
            "Stratimpralgs.evaluate_strategy: node 2 has the successor 1, which is undefined");
  // A node that reaches only a dead end is not valued.
  const paritygame dead = make_game({{2, 1, {1}}, {2, 1, {}}});
  EXPECT_EQ(show(evaluate_strategy(dead, by_pos, {-1, -1})), "-1 [] 0\n-1 [] 0\n");
  EXPECT_EQ(failure_text([&] { best_decision_by_ordering(dead, [](node, node) { return 0; }, 1); }),
            "Stratimpralgs.best_decision_by_ordering: node 1 has no successor");
}

TEST(StratimpralgsOrderings, RelevanceRewardAndValuations) {
  // 0, 1: priority 2; 2, 3: priority 3; 4: priority 0.
  const paritygame g = make_game({{2, 0, {0}}, {2, 0, {1}}, {3, 0, {2}}, {3, 0, {3}}, {0, 0, {4}}});
  EXPECT_LT(relevance_total_ordering(g, by_pos, 0, 1), 0);
  EXPECT_GT(relevance_total_ordering(g, by_pos, 2, 1), 0);
  // Among even nodes the larger index is better, among odd ones the smaller.
  EXPECT_LT(reward_total_ordering(g, by_pos, 0, 1), 0);
  EXPECT_GT(reward_total_ordering(g, by_pos, 2, 3), 0);
  EXPECT_LT(reward_total_ordering(g, by_pos, 2, 4), 0);
  EXPECT_GT(reward_total_ordering(g, by_pos, 0, 4), 0);
  EXPECT_EQ(reward_total_ordering(g, by_pos, 3, 3), 0);
  const node_total_ordering by_prio = node_total_ordering_by_priority_and_position;
  EXPECT_LT(by_prio(g, 4, 0), 0);
  EXPECT_GT(by_prio(g, 2, 1), 0);
  EXPECT_LT(by_prio(g, 2, 3), 0);

  struct Case {
    node_valuation a, b;
    int sign;
  } cases[] = {
      {val(1, {}, 0), val(0, {}, 0), 1},            // even cycle node 1 beats even 0
      {val(2, {}, 0), val(4, {}, 0), -1},           // odd beats nothing even
      {val(4, {1}, 1), val(4, {0}, 1), 1},          // the more relevant even node
      {val(4, {2}, 1), val(4, {}, 1), -1},          // passing an odd node
      {val(4, {3, 0}, 2), val(4, {3}, 1), 1},       // the first difference decides
      {val(4, {3}, 2), val(4, {3, 2}, 2), 1},       // missing odd node below a common one
      {val(1, {}, 2), val(1, {}, 3), 1},            // even cycle: the shorter way
      {val(2, {}, 2), val(2, {}, 3), -1},           // odd cycle: the longer way
      {val(2, {0}, 2), val(2, {0}, 2), 0},
  };
  for (const Case& c : cases) {
    const std::string what = format_node_valuation(c.a) + " vs " + format_node_valuation(c.b);
    const int r = node_valuation_ordering(g, by_pos, c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << what;
    const int back = node_valuation_ordering(g, by_pos, c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << what;
  }
  // Equal valuations: the node order decides.
  const game_valuation v{val(1, {}, 0), val(1, {}, 0)};
  EXPECT_LT(node_valuation_total_ordering(g, by_pos, v, 0, 1), 0);
}

TEST(StratimpralgsOrderings, LessValuation) {
  const paritygame g = make_game({{2, 0, {0}}, {3, 0, {1}}});
  const auto cmp = [&](const node_valuation& a, const node_valuation& b) {
    return node_valuation_ordering(g, by_pos, a, b);
  };
  const game_valuation base{val(0, {}, 0), val(1, {}, 0)};
  EXPECT_FALSE(less_valuation(cmp, base, base));
  EXPECT_TRUE(less_valuation(cmp, base, {val(0, {}, 0), val(0, {}, 1)}));
  // One index better, one worse.
  EXPECT_FALSE(less_valuation(cmp, {val(1, {}, 0), val(1, {}, 2)}, {val(0, {}, 0), val(1, {}, 1)}));
  EXPECT_FALSE(less_valuation(cmp, {val(0, {}, 0), val(1, {}, 0)}, {val(1, {}, 0), val(0, {}, 0)}));
}

TEST(StratimpralgsValuation, PathSetsAndFormats) {
  const paritygame g = make_game({{2, 0, {0}}, {5, 0, {1}}, {2, 0, {2}}, {1, 0, {3}}});
  // Descending relevance: 1, 2, 0, 3.
  path_set p = empty_descending_relevance_ordered_set(g, by_pos);
  for (node x : {0, 3, 1, 2, 0}) p = path_set_add(g, by_pos, x, p);
  EXPECT_EQ(p, (path_set{1, 2, 0, 3}));
  EXPECT_TRUE(path_set_mem(g, by_pos, 2, p));
  EXPECT_FALSE(path_set_mem(g, by_pos, 2, path_set_remove(2, p)));
  EXPECT_EQ(path_set_union(g, by_pos, {1, 0}, {2, 0, 3}), (path_set{1, 2, 0, 3}));
  EXPECT_EQ(path_set_inter(g, by_pos, {1, 0}, {2, 0, 3}), (path_set{0}));
  EXPECT_EQ(path_set_diff(g, by_pos, {1, 2, 0}, {2}), (path_set{1, 0}));

  EXPECT_EQ(format_node_valuation(val(5, {7, 3}, 2)), "5 [7, 3, ] 2");
  EXPECT_EQ(format_node_valuation(val(4, {}, 0)), "4 [] 0");
  EXPECT_EQ(format_game_valuation({val(4, {}, 0), val(-1, {}, 0)}), "4 [] 0\n-1 [] 0\n");
  EXPECT_EQ(list_max(std::vector<int>{3, 9, 2, 9}, [](int a, int b) { return a < b; }), 9);
}

TEST(StratimpralgsValuation, InitialStrategiesAndSwitching) {
  // Node 0 (player 0) chooses among 1 (4), 2 (3), 3 (4), 4 (1); node 5 is
  // undefined and node 1 belongs to player 1.
  paritygame g = make_game({{0, 0, {1, 2, 3, 4}}, {4, 1, {1}}, {3, 0, {2}}, {4, 0, {3}}, {1, 0, {4}}, {0, 0, {}}});
  pg_set_priority(g, 5, -1);
  EXPECT_EQ(initial_strategy_by_first_edge(g), (strategy{1, -1, 2, 3, 4, -1}));
  EXPECT_EQ(initial_strategy_by_last_edge(g), (strategy{4, -1, 2, 3, 4, -1}));
  EXPECT_EQ(initial_strategy_by_best_reward(g), (strategy{3, -1, 2, 3, 4, -1}));
  Qormaths::RandomUtils::seed(1109);
  for (int k = 0; k < 20; ++k) {
    const strategy r = initial_strategy_by_random_edge(g);
    EXPECT_TRUE(g[0].successors.contains(r[0]));
    EXPECT_EQ(r[1], -1);
  }

  // From node 0 the odd loop 1 is left for the even loop 2; an entry -1
  // is never switched.
  const paritygame h = make_game({{0, 0, {1, 2}}, {1, 0, {1}}, {2, 0, {2}}});
  const strategy s{1, 1, 2};
  const game_valuation v = evaluate_strategy(h, by_pos, s);
  EXPECT_TRUE(strategy_improvable(h, by_pos, s, v));
  EXPECT_EQ(best_decision_by_valuation_ordering(h, by_pos, v, 0), 2);
  EXPECT_EQ(improvement_policy_optimize_all_locally(h, by_pos, s, v), (strategy{2, 1, 2}));
  const strategy open{-1, 1, 2};
  const game_valuation w = evaluate_strategy(h, by_pos, open);
  EXPECT_FALSE(strategy_improvable(h, by_pos, open, w));
  EXPECT_EQ(improvement_policy_optimize_all_locally(h, by_pos, open, w), open);
}

} // namespace
