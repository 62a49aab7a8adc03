/*
 * Tests the strategy improvement solver by checking its valuations, orderings, improvement loop
 * and rule registry against slower or hand-worked answers. The valuation tests enumerate player
 * 1's positional answers and compare the least play values with the evaluator's, while the solver
 * tests compare winning regions with brute force or the recursive solver and check strategies
 * separately. Further tests pin down small hand-made games, exact progress messages and the
 * options of the rule registry. The registries, iteration hook and tracking flag are shared by the
 * whole process, so tests that look up solvers fill the registries first, and tests that change
 * shared settings put them back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_internal.hpp"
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

// Breaks ties between nodes of equal priority by index, so of two nodes with priority 2 the one
// with the larger index counts as more relevant. Expected path sets in the hand-made cases below
// depend on this.
const node_total_ordering by_pos = node_total_ordering_by_position;

// Builds a valuation from cycle node, path set and distance. Nothing here sorts the path set, so
// callers must give it in descending relevance, or the text comparisons with computed valuations
// fail.
node_valuation val(node c, path_set p, int l) { return node_valuation{c, std::move(p), l}; }

// The library's registries as at start-up.
void start_up() {
  // Can be called by test after test in one process. Registering a rule id twice is an error, so
  // the registries have to be reset by the init calls before they are filled again.
  Solverregistry::init();
  Stratimpralgs::init();
  Switch_internal::init();
  Solvers::init();
}

// ---------------------------------------------------------------------------
// An independent valuation: every positional answer of player 1 (at every
// node without strategy entry) is played out from every node, and each node
// keeps the least play value under the valuation ordering.

// The value of the play from x when every node follows next.
node_valuation play_value(const paritygame& g, const node_total_ordering& ord, const std::vector<node>& next, node x) {
  // Follows next until a node comes up a second time, which happens after at most g.size() steps.
  // pos holds the step at which a node was first visited and -1 for the others, so it serves both
  // as the visited mark and as the distance from x. Every node the walk meets must have a valid
  // entry in next.
  std::vector<node> seq;
  std::vector<int> pos(static_cast<std::size_t>(g.size()), -1);
  for (node y = x; pos[static_cast<std::size_t>(y)] < 0; y = next[static_cast<std::size_t>(y)]) {
    pos[static_cast<std::size_t>(y)] = static_cast<int>(seq.size());
    seq.push_back(y);
  }
  // The successor of the last visited node is where the walk closed, so its position splits seq
  // into the lead-in and the cycle. Only the part from loop onwards can supply the cycle node.
  const int loop = pos[static_cast<std::size_t>(next[static_cast<std::size_t>(seq.back())])];
  node c = seq[static_cast<std::size_t>(loop)];
  for (std::size_t k = static_cast<std::size_t>(loop); k < seq.size(); ++k)
    if (relevance_total_ordering(g, ord, seq[k], c) > 0) c = seq[k];
  // The distance runs to the cycle node itself, not to the first node of the cycle. With nodes 0
  // (priority 4) and 1 (priority 3), where both move to 1, the walk from 0 gives seq 0, 1 and loop
  // 1. Then c is 1, at is 1, and node 0 enters p because 4 is more relevant than 3, which gives
  // (1, [0], 1).
  const int at = pos[static_cast<std::size_t>(c)];
  path_set p;
  for (int k = 0; k < at; ++k)
    if (relevance_total_ordering(g, ord, seq[static_cast<std::size_t>(k)], c) > 0) p.push_back(seq[static_cast<std::size_t>(k)]);
  // Nodes were collected in walking order, while a path set is kept with its most relevant node
  // first. The valuation ordering looks for the first difference, so it needs this order.
  std::sort(p.begin(), p.end(), [&](node a, node b) { return relevance_total_ordering(g, ord, a, b) > 0; });
  return val(c, p, at);
}

// Takes the minimum for each node separately, so two nodes may get their values from different
// answers of player 1. Each node without a strategy entry needs at least one successor, since the
// first successor is read before any count is checked.
game_valuation reference_valuation(const paritygame& g, const node_total_ordering& ord, const strategy& s) {
  const int n = g.size();
  std::vector<node> free;
  for (node i = 0; i < n; ++i)
    if (s[static_cast<std::size_t>(i)] < 0) free.push_back(i);
  // One digit per free node, giving the index of its chosen successor. Together the digits form a
  // counter that runs through all answers.
  std::vector<int> choice(free.size(), 0);
  game_valuation best(static_cast<std::size_t>(n));
  std::vector<bool> have(static_cast<std::size_t>(n), false);
  for (;;) {
    std::vector<node> next(static_cast<std::size_t>(n));
    for (node i = 0; i < n; ++i) next[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < free.size(); ++k) next[static_cast<std::size_t>(free[k])] = g[free[k]].successors[choice[k]];
    for (node x = 0; x < n; ++x) {
      node_valuation v = play_value(g, ord, next, x);
      // The first play value is taken as it is, because best starts out with default valuations
      // that are no meaningful operand for the ordering. On a tie the earlier value stays, which
      // changes nothing as the two are equal.
      if (!have[static_cast<std::size_t>(x)] || node_valuation_ordering(g, ord, v, best[static_cast<std::size_t>(x)]) < 0) {
        best[static_cast<std::size_t>(x)] = std::move(v);
        have[static_cast<std::size_t>(x)] = true;
      }
    }
    // Advances the counter: a digit that reaches its successor count goes back to 0 and carries
    // into the next. Two free nodes with 2 and 3 successors run through (0,0), (1,0), (0,1),
    // (1,1), (0,2), (1,2), and then both wrap, k reaches 2 and the loop ends. Without free nodes k
    // equals the size at once, so exactly one answer is played.
    std::size_t k = 0;
    while (k < free.size() && ++choice[k] == g[free[k]].successors.size()) choice[k++] = 0;
    if (k == free.size()) break;
  }
  return best;
}

// Multiplies the successor counts of the nodes without an entry, which is the number of passes
// reference_valuation makes for this strategy. A strategy that fixes every node gives 1.
std::int64_t answers(const paritygame& g, const strategy& s) {
  std::int64_t count = 1;
  for (node i = 0; i < g.size(); ++i)
    if (s[static_cast<std::size_t>(i)] < 0) count *= g[i].successors.size();
  return count;
}

// Valuations are compared as text, which covers cycle node, path set with its order, and distance,
// and makes a failed expectation readable.
std::string show(const game_valuation& v) { return format_game_valuation(v); }

// One evaluator values several strategies of a game in turn, as the loop
// does; each valuation must be that of a fresh evaluation.
TEST(StratimpralgsValuation, AgreesWithEveryAnswerOfPlayerOne) {
  // The generator is seeded once for all rounds, not once per round. To replay a reported round,
  // the earlier rounds must run as well, and adding or removing a draw changes every later game.
  Qormaths::RandomUtils::seed(1101);
  int checked = 0;
  for (int round = 0; round < 3000; ++round) {
    const int n = 1 + static_cast<int>(draw_below(8));
    // The first branch keeps the priority bound small, so equal priorities are common and the
    // tie-breaking of the ordering is put to the test. The minimum of one successor is what
    // reference_valuation needs.
    paritygame g = Gamegen::random_game(n, draw_below(2) ? 2 + draw_below(3) : 1 + draw_below(9), 1, 3);
    const node_total_ordering ord =
        round % 3 == 2 ? node_total_ordering(node_total_ordering_by_priority_and_position) : by_pos;
    // Evaluator and result object live through all strategies of one game, so anything left over
    // from an earlier strategy would show up as a difference from the reference.
    strategy_evaluator evaluator(g, ord);
    game_valuation reused;
    for (int k = 0; k < 3; ++k) {
      const strategy s = Gamegen::random_strategy(g, 0);
      // Keeps the enumeration affordable. Eight free nodes with three successors each would take
      // 6561 passes and are skipped, while seven such nodes take 2187 and are kept.
      if (answers(g, s) > 3000) continue;
      const std::string what = "seed 1101 round " + std::to_string(round) + " strategy " + std::to_string(k) + " " +
                               format_game(g) + " " + format_strategy(s);
      const std::string expected = show(reference_valuation(g, ord, s));
      ASSERT_EQ(show(evaluate_strategy(g, ord, s)), expected) << what;
      evaluator.evaluate(s, reused);
      ASSERT_EQ(show(reused), expected) << what << " (reused evaluator)";
      ++checked;
    }
  }
  // Guards against the skip above quietly emptying the test: of at most 9000 strategies, more than
  // 6000 must really have been compared.
  EXPECT_GT(checked, 6000);
}

// ---------------------------------------------------------------------------
// The solver against the reference

TEST(Policyiter, AgreesWithBruteForceOnSmallGames) {
  // The lookup by name below works only on filled registries, whichever tests ran before.
  start_up();
  const solver s = Solverregistry::find_solver("policyiter").factory({});
  Qormaths::RandomUtils::seed(1103);
  for (int round = 0; round < 3000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 1103 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    // Winning regions are unique and can be compared directly. Winning strategies are not, so the
    // solver's strategy is checked for being winning, where an empty string means no complaint,
    // rather than being compared with the one from brute force.
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

// Calls the improvement function directly, without the registry, so a failure here points to the
// algorithm and not to solver lookup or option handling. The lower degree bound alternates between
// 0 and 1 from round to round.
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

// These games are far too large for brute force, so a second, unrelated algorithm supplies the
// expected regions. All cases draw from one seeded sequence, so changing or reordering a case also
// changes the games of the cases after it.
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
    // Solvers take the game by non-const reference. The copy is made before the first solver runs,
    // so both start from the same game.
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

// Entry i of expected is the valuation of node i. The path set holds only nodes more relevant than
// the cycle node, yet the distance counts every step. In the long way case the walk 0, 1, 2, 3
// passes only nodes of priority 0, so node 0 gets an empty set but distance 3.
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

// The winner follows from the parity of the cycle node's priority alone. A strategy entry survives
// only where the owner of the node also wins it; elsewhere it becomes -1.
TEST(StratimpralgsValuation, WinnersAndWinningStrategies) {
  const paritygame self = make_game({{0, 0, {0}}});
  game_valuation v = evaluate_strategy(self, by_pos, {0});
  EXPECT_EQ(winning_regions(self, v), (solution{0}));
  EXPECT_EQ(winning_strategies(self, by_pos, {0}, v), (strategy{0}));

  const paritygame two = make_game({{4, 0, {1}}, {3, 0, {1}}});
  v = evaluate_strategy(two, by_pos, {1, 1});
  // Node 0 has the even priority 4, but the play from it ends in the loop of priority 3, so player
  // 1 wins both nodes. Player 0 owns both, which leaves no winning choice to report.
  EXPECT_EQ(winning_regions(two, v), (solution{1, 1}));
  EXPECT_EQ(winning_strategies(two, by_pos, {1, 1}, v), (strategy{-1, -1}));

  // Player 1 wins node 0 by moving to its odd loop.
  const paritygame g = make_game({{0, 1, {1, 2}}, {2, 0, {1}}, {1, 0, {2}}});
  v = evaluate_strategy(g, by_pos, {-1, 1, 2});
  EXPECT_EQ(winning_regions(g, v), (solution{1, 0, 1}));
  EXPECT_EQ(winning_strategies(g, by_pos, {-1, 1, 2}, v), (strategy{2, 1, -1}));
  // The counter strategy holds player 1's choices only. Node 1 is owned by player 0 and therefore
  // has -1 here, although the winning strategies above list its loop.
  EXPECT_EQ(compute_counter_strategy(g, {-1, 1, 2}), (strategy{2, -1, -1}));
}

// Slot 1 is created but never given a priority, owner or edge, so it stays undefined. Its
// valuation keeps the cycle node -1, its winner is -1, and comparing it is refused instead of
// giving an arbitrary order.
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
  // Added only now because the expectations above need a game without edges into the undefined
  // slot. The edge itself is accepted; the evaluation is what rejects it, even though the strategy
  // is valid.
  pg_add_edge(g, 2, 1);
  EXPECT_EQ(failure_text([&] { evaluate_strategy(g, by_pos, {0, -1, -1}); }),
            "Stratimpralgs.evaluate_strategy: node 2 has the successor 1, which is undefined");
  // A node that reaches only a dead end is not valued.
  const paritygame dead = make_game({{2, 1, {1}}, {2, 1, {}}});
  EXPECT_EQ(show(evaluate_strategy(dead, by_pos, {-1, -1})), "-1 [] 0\n-1 [] 0\n");
  // Node 1 of this game is the dead end. Asking for its best successor fails rather than returning
  // -1, so callers must rule out nodes without successors first.
  EXPECT_EQ(failure_text([&] { best_decision_by_ordering(dead, [](node, node) { return 0; }, 1); }),
            "Stratimpralgs.best_decision_by_ordering: node 1 has no successor");
}

TEST(StratimpralgsOrderings, RelevanceRewardAndValuations) {
  // 0, 1: priority 2; 2, 3: priority 3; 4: priority 0.
  const paritygame g = make_game({{2, 0, {0}}, {2, 0, {1}}, {3, 0, {2}}, {3, 0, {3}}, {0, 0, {4}}});
  // Relevance looks at the size of the priority whatever its parity, while reward ranks even
  // priorities above odd ones. So node 2 (priority 3) is more relevant than node 1 (priority 2),
  // yet its reward is below even that of node 4 (priority 0).
  EXPECT_LT(relevance_total_ordering(g, by_pos, 0, 1), 0);
  EXPECT_GT(relevance_total_ordering(g, by_pos, 2, 1), 0);
  // Among even nodes the larger index is better, among odd ones the smaller.
  EXPECT_LT(reward_total_ordering(g, by_pos, 0, 1), 0);
  EXPECT_GT(reward_total_ordering(g, by_pos, 2, 3), 0);
  EXPECT_LT(reward_total_ordering(g, by_pos, 2, 4), 0);
  EXPECT_GT(reward_total_ordering(g, by_pos, 0, 4), 0);
  EXPECT_EQ(reward_total_ordering(g, by_pos, 3, 3), 0);
  const node_total_ordering by_prio = node_total_ordering_by_priority_and_position;
  // This ordering puts the priority before the index: node 4 with priority 0 comes below node 0
  // with priority 2, although its index is larger.
  EXPECT_LT(by_prio(g, 4, 0), 0);
  EXPECT_GT(by_prio(g, 2, 1), 0);
  EXPECT_LT(by_prio(g, 2, 3), 0);

  // The ordering compares the rewards of the cycle nodes, then the path sets from the most
  // relevant node down, then the distances. For [3, 0] against [3] the common node 3 decides
  // nothing; node 0 is the first difference, and as it is even, the side that holds it is better.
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
    // Only the sign of the result is tested, not its size. The swapped call must give the opposite
    // sign, and 0 must stay 0.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << what;
    const int back = node_valuation_ordering(g, by_pos, c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << what;
  }
  // Equal valuations: the node order decides.
  const game_valuation v{val(1, {}, 0), val(1, {}, 0)};
  EXPECT_LT(node_valuation_total_ordering(g, by_pos, v, 0, 1), 0);
}

// One valuation is less than another when no node gets worse and at least one gets better. This is
// a partial order: two valuations may each be better at a different node, and then neither is
// less.
TEST(StratimpralgsOrderings, LessValuation) {
  const paritygame g = make_game({{2, 0, {0}}, {3, 0, {1}}});
  const auto cmp = [&](const node_valuation& a, const node_valuation& b) {
    return node_valuation_ordering(g, by_pos, a, b);
  };
  const game_valuation base{val(0, {}, 0), val(1, {}, 0)};
  EXPECT_FALSE(less_valuation(cmp, base, base));
  // Node 0 keeps its value and node 1 moves from the odd cycle node 1 to the even cycle node 0, so
  // nothing gets worse and one entry improves.
  EXPECT_TRUE(less_valuation(cmp, base, {val(0, {}, 0), val(0, {}, 1)}));
  // One index better, one worse.
  EXPECT_FALSE(less_valuation(cmp, {val(1, {}, 0), val(1, {}, 2)}, {val(0, {}, 0), val(1, {}, 1)}));
  // The same two values with their places exchanged: node 0 falls to the odd cycle while node 1
  // rises to the even one, so the result is false.
  EXPECT_FALSE(less_valuation(cmp, {val(0, {}, 0), val(1, {}, 0)}, {val(1, {}, 0), val(0, {}, 0)}));
}

TEST(StratimpralgsValuation, PathSetsAndFormats) {
  const paritygame g = make_game({{2, 0, {0}}, {5, 0, {1}}, {2, 0, {2}}, {1, 0, {3}}});
  // Descending relevance: 1, 2, 0, 3.
  path_set p = empty_descending_relevance_ordered_set(g, by_pos);
  // Adds the nodes out of order and node 0 twice. Each insertion finds its place by relevance, and
  // the repeated node leaves the set as it was.
  for (node x : {0, 3, 1, 2, 0}) p = path_set_add(g, by_pos, x, p);
  EXPECT_EQ(p, (path_set{1, 2, 0, 3}));
  EXPECT_TRUE(path_set_mem(g, by_pos, 2, p));
  EXPECT_FALSE(path_set_mem(g, by_pos, 2, path_set_remove(2, p)));
  // All arguments are already in descending relevance, as the set operations expect. Node 0 lies
  // in both sets and appears once in the union.
  EXPECT_EQ(path_set_union(g, by_pos, {1, 0}, {2, 0, 3}), (path_set{1, 2, 0, 3}));
  EXPECT_EQ(path_set_inter(g, by_pos, {1, 0}, {2, 0, 3}), (path_set{0}));
  EXPECT_EQ(path_set_diff(g, by_pos, {1, 2, 0}, {2}), (path_set{1, 0}));

  // Each path node is followed by a comma and a space, the last one included. Text comparisons in
  // this suite rely on that form.
  EXPECT_EQ(format_node_valuation(val(5, {7, 3}, 2)), "5 [7, 3, ] 2");
  EXPECT_EQ(format_node_valuation(val(4, {}, 0)), "4 [] 0");
  EXPECT_EQ(format_game_valuation({val(4, {}, 0), val(-1, {}, 0)}), "4 [] 0\n-1 [] 0\n");
  EXPECT_EQ(list_max(std::vector<int>{3, 9, 2, 9}, [](int a, int b) { return a < b; }), 9);
}

TEST(StratimpralgsValuation, InitialStrategiesAndSwitching) {
  // Node 0 (player 0) chooses among 1 (4), 2 (3), 3 (4), 4 (1); node 5 is
  // undefined and node 1 belongs to player 1.
  paritygame g = make_game({{0, 0, {1, 2, 3, 4}}, {4, 1, {1}}, {3, 0, {2}}, {4, 0, {3}}, {1, 0, {4}}, {0, 0, {}}});
  // A negative priority makes the slot undefined again, so it gets no strategy entry.
  pg_set_priority(g, 5, -1);
  EXPECT_EQ(initial_strategy_by_first_edge(g), (strategy{1, -1, 2, 3, 4, -1}));
  EXPECT_EQ(initial_strategy_by_last_edge(g), (strategy{4, -1, 2, 3, 4, -1}));
  // Nodes 1 and 3 share the best reward with the even priority 4, and the larger index wins the
  // tie, so node 0 moves to 3.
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
  // Node 0 starts on the move to the odd loop, its only bad choice; nodes 1 and 2 have a single
  // successor each and leave nothing to improve.
  const strategy s{1, 1, 2};
  const game_valuation v = evaluate_strategy(h, by_pos, s);
  EXPECT_TRUE(strategy_improvable(h, by_pos, s, v));
  EXPECT_EQ(best_decision_by_valuation_ordering(h, by_pos, v, 0), 2);
  EXPECT_EQ(improvement_policy_optimize_all_locally(h, by_pos, s, v), (strategy{2, 1, 2}));
  const strategy open{-1, 1, 2};
  const game_valuation w = evaluate_strategy(h, by_pos, open);
  // Without an entry the choice at node 0 is player 1's, who takes the odd loop. The better edge
  // to 2 exists, but the rule may only change choices that player 0 has made.
  EXPECT_FALSE(strategy_improvable(h, by_pos, open, w));
  EXPECT_EQ(improvement_policy_optimize_all_locally(h, by_pos, open, w), open);
}

} // namespace

// ---------------------------------------------------------------------------
// The improvement loop

namespace {

// The tag that starts each message of the local optimisation policy. The expected texts are
// compared exactly, so its two trailing spaces matter.
const std::string locopt = "[STRIMPR_LOCOPT: T]  ";

// Every line of the text as one tagged message.
std::string tagged(const std::string& text) {
  std::string out;
  for (const std::string& piece : Basics::split_by_newline(text)) out += locopt + piece;
  return out;
}

// From node 0 the greatest reward (node 1, priority 4) leads to the odd
// loop 3; the even loop 2 is better. One switch makes the strategy optimal.
paritygame one_switch_game() { return make_game({{0, 0, {1, 2}}, {4, 0, {3}}, {2, 0, {2}}, {5, 0, {3}}}); }

// The first strategy moves node 0 to node 1 and so into the odd loop 3; one switch to node 2 makes
// nodes 0 and 2 won by player 0. The braces end one message capture before the next begins.
TEST(StratimpralgsLoop, ProgressMessagesAndIterationCount) {
  const paritygame g = one_switch_game();
  {
    Messages m(2);
    const solver_result r = strategy_improvement_optimize_all_locally_policy(g);
    EXPECT_EQ(r.first, (solution{0, 1, 0, 1}));
    EXPECT_EQ(r.second, (strategy{2, -1, 2, -1}));
    EXPECT_EQ(m.text(), locopt + "Starting strategy improvement algorithm\n" + locopt + "Iteration: 1\r\n");
  }
  // The count is of evaluations, not of switches: one for the first strategy and one that finds
  // the switched strategy optimal. The printed iteration number counts steps and stays at 1.
  EXPECT_EQ(get_last_iteration_count(), 2);
  {
    // Already optimal: one evaluation, no step.
    Messages m(2);
    const paritygame self = make_game({{0, 0, {0}}});
    EXPECT_EQ(strategy_improvement_optimize_all_locally_policy(self).second, (strategy{0}));
    EXPECT_EQ(m.text(), locopt + "Starting strategy improvement algorithm\n\n");
  }
  EXPECT_EQ(get_last_iteration_count(), 1);
  // At level 1 the same run must print nothing, while level 2 above shows the progress lines.
  Messages quiet(1);
  strategy_improvement_optimize_all_locally_policy(g);
  EXPECT_EQ(quiet.text(), "");
}

// Level 3 adds the game and, for each evaluation, both strategies and the improving edges. Forced
// moves such as b to d do not appear in the expected text. Node 0 has no description, so its move
// to b reads "->b", and the switch to node 2 reads "->b/" with nothing after the slash.
TEST(StratimpralgsLoop, DebugDumpsNameNodesByDescription) {
  // Nodes 0 and 2 have no description: the strategy item 0->2 is dropped,
  // while the improving edge and the change still show.
  paritygame g = one_switch_game();
  pg_set_desc(g, 1, std::string("b"));
  pg_set_desc(g, 3, std::string("d"));
  Messages m(3);
  strategy_improvement_optimize_all_locally_policy(g);
  EXPECT_EQ(m.text(), locopt + "Starting strategy improvement algorithm\n" +
                          tagged("Considering game:\n" + game_to_string(g) + "\n") +
                          locopt + "0-Strategy: [->b]\n" + locopt + "1-Strategy: []\n" + locopt +
                          "Improvement-Arena: [->]\n" + locopt + "Iteration: 1\r" + locopt +
                          "Strategy-Change: [->b/]\n" + locopt + "0-Strategy: []\n" + locopt + "1-Strategy: []\n" +
                          locopt + "Improvement-Arena: []\n" + "\n");
}

TEST(StratimpralgsLoop, CheckedRunsFailOnSteadyStrategies) {
  const paritygame g = one_switch_game();
  // A rule that returns the strategy it was given makes no progress, although node 0 could still
  // improve. With checking switched on by the true argument, the run ends in an error instead of a
  // result.
  const improvement_policy same = improvement_policy_no_user_data(
      [](const paritygame&, const node_total_ordering&, const strategy& s, const game_valuation&) { return s; });
  const int before = get_last_iteration_count();
  EXPECT_EQ(failure_text([&] {
              strategy_improvement(g, initial_strategy_by_best_reward, by_pos, same, rule_state(), true, "T");
            }),
            "valuation improvement failure");
  // A run that fails must leave the count of the last completed run untouched.
  EXPECT_EQ(get_last_iteration_count(), before);
  // The switching rule passes the check.
  const improvement_policy all = improvement_policy_no_user_data(improvement_policy_optimize_all_locally);
  EXPECT_EQ(strategy_improvement(g, initial_strategy_by_best_reward, by_pos, all, rule_state(), true, "T").first,
            (solution{0, 1, 0, 1}));
}

TEST(StratimpralgsLoop, StateHookAndTracking) {
  const paritygame g = one_switch_game();
  // A counting rule: the state holds the number of steps so far.
  const improvement_policy counting = [](const paritygame& game, const node_total_ordering& ord, rule_state st,
                                         const strategy& s, const game_valuation& v) {
    // The state travels as std::any, so the run has to start with an int inside, as rule_state(0)
    // does. An empty rule_state() would make this cast throw.
    const int k = std::any_cast<int>(st);
    return std::pair<strategy, rule_state>(improvement_policy_optimize_all_locally(game, ord, s, v), k + 1);
  };
  std::vector<std::pair<strategy, int>> calls;
  // The hook is process-wide and refers to the local vector, so it must be cleared before this
  // test returns. Otherwise a later run would write into a vector that no longer exists.
  iteration_hook() = [&calls](const strategy& s, int count) { calls.emplace_back(s, count); };
  int seen = -1;
  const improvement_policy observed = [&](const paritygame& game, const node_total_ordering& ord, rule_state st,
                                          const strategy& s, const game_valuation& v) {
    auto r = counting(game, ord, std::move(st), s, v);
    seen = std::any_cast<int>(r.second);
    return r;
  };
  strategy_improvement(g, initial_strategy_by_best_reward, by_pos, observed, rule_state(0), false, "T");
  iteration_hook() = nullptr;
  EXPECT_EQ(seen, 1);
  // The hook sees each evaluated strategy with its number, starting at 1. It gets player 0's full
  // choices, including those at nodes 1 and 3, which the final result blanks out because player 0
  // loses there.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::pair<strategy, int>{{1, 3, 2, 3}, 1}));
  EXPECT_EQ(calls[1], (std::pair<strategy, int>{{2, 3, 2, 3}, 2}));

  // Game-state tracking on a game with "k" nodes.
  paritygame k = g;
  pg_set_desc(k, 0, std::string("k0"));
  pg_set_desc(k, 1, std::string("k1"));
  // Another process-wide switch. Left on, it would add the bit round line to the output of later
  // runs and break their exact comparisons.
  game_state_tracking() = true;
  {
    Messages m(2);
    strategy_improvement(k, initial_strategy_by_best_reward, by_pos, counting, rule_state(0), false, "T");
    EXPECT_EQ(m.text(), "[T: T]  Starting strategy improvement algorithm\n[T: T]  Iteration: 1\r\n[T: T]  Bit Rounds: 1\n");
  }
  game_state_tracking() = false;
  EXPECT_EQ(get_last_exp_bit_count(), 1);
}

// The number is the printed list read as binary with the highest index on the left, so [0,1,1] is
// 3. In the e and d cases of this table, bit i is 1 where e_i lies in the path set of each d node
// whose first index is i; one d node without it gives 0.
TEST(StratimpralgsLoop, GameStates) {
  struct Case {
    const char* name;
    std::vector<std::string> descs;
    std::vector<path_set> paths;
    std::string text;
    std::int64_t value;
  } cases[] = {
      {"no family", {"x", "y"}, {{}, {}}, "[]", 0},
      {"k nodes", {"k0", "k1", "k2"}, {{1, 0}, {}, {}}, "[0,1,1]", 3},
      {"e and d nodes", {"e0", "e1", "d0", "d1"}, {{}, {}, {0}, {0}}, "[0,1]", 1},
      // d(1,0) lacks e1; e0 lies in both d(0,j).
      {"e and d(i,j) nodes", {"e0", "e1", "d(0,0)", "d(0,1)", "d(1,0)"}, {{}, {}, {0}, {0, 1}, {0}}, "[0,1]", 1},
      {"e and d(i,j,k) nodes",
       {"e0", "e1", "d(0,0,0)", "d(0,0,1)", "d(0,1,0)", "d(1,0,0)"},
       {{}, {}, {0}, {0}, {0}, {1}},
       "[1,1]",
       3},
      {"a d(i,j,k) node without e_i", {"e0", "d(0,0,0)", "d(0,0,1)"}, {{}, {0}, {}}, "[0]", 0},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.descs.size());
    // Each node is just a loop on itself with priority 0. The valuations are put together by hand,
    // so descriptions and path sets are all that differs between the cases.
    paritygame g = pg_create(n);
    game_valuation v;
    for (node i = 0; i < n; ++i) {
      pg_set_priority(g, i, 0);
      pg_set_owner(g, i, 0);
      pg_add_edge(g, i, i);
      pg_set_desc(g, i, c.descs[static_cast<std::size_t>(i)]);
      v.push_back(val(i, c.paths[static_cast<std::size_t>(i)], 0));
    }
    EXPECT_EQ(format_game_state(g, v), (std::pair<std::string, std::int64_t>{c.text, c.value})) << c.name;
  }
  const paritygame named = make_game({{0, 0, {0}}, {0, 0, {1}}});
  paritygame h = named;
  pg_set_desc(h, 1, std::string("q"));
  EXPECT_EQ(lookup_node(h, "q"), 1);
  EXPECT_EQ(lookup_node(h, "r"), -1);
  EXPECT_EQ(get_desc(h, 0), "");
  EXPECT_EQ(get_desc(h, 1), "q");

  using pairs = std::vector<std::pair<std::string, std::int64_t>>;
  EXPECT_EQ(transform_game_state_list({{"a", 5}, {"b", 3}, {"c", 4}, {"d", 1}, {"e", 2}}),
            (pairs{{"d", 1}, {"b", 3}, {"a", 5}}));
  EXPECT_EQ(transform_game_state_list({}), pairs());
}

// The switching rule runs unchecked: a cycle node may switch to a shorter
// way back to itself, which leaves every valuation as it was.
TEST(StratimpralgsLoop, TransformedGameVariantsAgreeWithBruteForce) {
  const improvement_policy all = improvement_policy_no_user_data(improvement_policy_optimize_all_locally);
  Qormaths::RandomUtils::seed(1111);
  for (int round = 0; round < 1500; ++round) {
    const int n = 1 + static_cast<int>(draw_below(8));
    const paritygame g = Gamegen::random_game(n, 1 + draw_below(6), round % 2, 3);
    const std::string what = "seed 1111 round " + std::to_string(round) + " " + format_game(g);
    const solver_result expected = Bruteforce::solve(g);
    const solver_result p = strategy_improvement_by_policy(g, all, rule_state(), false, "T");
    ASSERT_EQ(p.first, expected.first) << what;
    ASSERT_EQ(Strategycheck::check(g, p.first, p.second), "") << what;
    for (node i = 0; i < n; ++i) {
      // Where the owner loses the node there is no winning move, so the entry must be -1 and not a
      // leftover from the improvement run.
      if (p.first[static_cast<std::size_t>(i)] != g[i].owner) {
        ASSERT_EQ(p.second[static_cast<std::size_t>(i)], -1) << what;
      }
    }
    // This variant takes a function that makes the rule state from a game, in place of a finished
    // state. Its regions and strategy must still fit the original game.
    const solver_result pp = strategy_improvement_pp(
        g, initial_strategy_by_first_edge, by_pos, all, [](const paritygame&) { return rule_state(); }, false, "T");
    ASSERT_EQ(pp.first, expected.first) << what;
    ASSERT_EQ(Strategycheck::check(g, pp.first, pp.second), "") << what;
  }
}

} // namespace

// ---------------------------------------------------------------------------
// The rule registry and the factory

namespace {

// A rule whose solver marks its answer with its number.
solver marked(int k) {
  // Ignores the game and returns its number as the only region entry, so the tests can tell which
  // rule was selected without solving anything.
  return [k](paritygame&) { return solver_result{{k}, {}}; };
}
int mark_of(const solver& s) {
  paritygame g;
  // An empty game is enough because marked solvers never look at it. Meant for those solvers only;
  // the real rule is recognised by is_switchall.
  return s(g).first.at(0);
}
bool is_switchall(const solver& s) {
  using fn = solver_result (*)(paritygame&);
  // target gives a pointer only when the stored callable has exactly this function pointer type. A
  // rule registered through a lambda around switchall_solve would give null and count as a
  // different solver.
  const fn* f = s.target<fn>();
  return f != nullptr && *f == &switchall_solve;
}

// The registries with the framework's own entries only ("switchall" and
// "policyiter"), whatever rule modules the start-up list calls as well.
class RuleRegistry : public testing::Test {
protected:
  void SetUp() override {
    // The inits come first because register_ fails if "switchall" is still there from an earlier
    // start-up.
    Solverregistry::init();
    Stratimpralgs::init();
    Stratimpralgs::register_();
  }
  // Brings back the full set of rules and removes the marked ones, so later tests in the same
  // process do not find them.
  void TearDown() override { start_up(); }
};

TEST_F(RuleRegistry, StartUpEntries) {
  ASSERT_EQ(sub_solvers().size(), 1u);
  const switching_rule& r = find_sub_solver("switchall");
  EXPECT_EQ(r.abbreviation, "sa");
  EXPECT_EQ(r.description, "standard switch all policy iteration");
  EXPECT_TRUE(is_switchall(r.solve));
  const auto& e = Solverregistry::find_solver("policyiter");
  EXPECT_EQ(e.abbreviation, "pi");
  EXPECT_EQ(e.description, "use policy iteration (see additional args)");
  // An empty option list selects the switch all rule, as no other choice has been made.
  EXPECT_TRUE(is_switchall(e.factory({})));
  EXPECT_TRUE(mem_sub_solver("switchall"));
  EXPECT_FALSE(mem_sub_solver("switchbest"));
  EXPECT_THROW(find_sub_solver("switchbest"), Qorexceptions::NotFound);
}

TEST_F(RuleRegistry, DuplicatesFailAndLeaveTheEntry) {
  // The failed call must not replace anything: the abbreviation stays "sa" and does not become
  // "x".
  EXPECT_EQ(failure_text([] { register_sub_solver(marked(1), "switchall", "x", "y"); }),
            "Solver `switchall' already registered!\n");
  EXPECT_EQ(find_sub_solver("switchall").abbreviation, "sa");
  EXPECT_EQ(failure_text([] { register_(); }), "Solver `switchall' already registered!\n");
}

TEST_F(RuleRegistry, OrderOptionsAndSelection) {
  register_sub_solver(marked(1), "switchbest", "sb", "best combination of switches policy iteration");
  register_sub_solver(marked(2), "dualrandomfacet", "drf", "dual random facet policy iteration");
  register_sub_solver(marked(3), "switchroundrobse", "sirrse", "Round Robin policy iteration with lower bound ordering");
  std::vector<std::string> ids;
  enum_sub_solvers([&ids](const solver&, const std::string& id, const std::string&, const std::string&) {
    ids.push_back(id);
  });
  // Enumeration goes by id in alphabetical order, not by order of registration: "switchbest" was
  // added before "dualrandomfacet" but comes third. The fold visits the rules in the same order.
  EXPECT_EQ(ids, (std::vector<std::string>{"dualrandomfacet", "switchall", "switchbest", "switchroundrobse"}));
  EXPECT_EQ(fold_sub_solvers([](const solver&, const std::string&, const std::string& abbr, const std::string&,
                                std::string acc) { return acc + abbr + " "; },
                             std::string()),
            "drf sa sb sirrse ");

  const Qorargs::spec_list options = speclist();
  std::vector<std::string> keys;
  for (const auto& o : options) keys.push_back(Qorargs::keys_format(o.keys) + " |" + o.doc);
  // The options come out in the reverse of the enumeration order, and the help text lists them
  // that way too.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "--switchroundrobse, -sirrse |\n     Round Robin policy iteration with lower bound ordering",
                      "--switchbest, -sb |\n     best combination of switches policy iteration",
                      "--switchall, -sa |\n     standard switch all policy iteration",
                      "--dualrandomfacet, -drf |\n     dual random facet policy iteration",
                  }));

  const Solverregistry::solver_factory& factory = Solverregistry::find_solver("policyiter").factory;
  // The calls from here on depend on their order, since the selected rule is kept between them.
  // When several rule options are given the last one counts, and the plain word "stray" has no
  // effect.
  EXPECT_TRUE(is_switchall(factory({})));
  EXPECT_EQ(mark_of(factory({"-sb"})), 1);
  EXPECT_EQ(mark_of(factory({})), 1);  // the selection persists
  EXPECT_EQ(mark_of(factory({"-sb", "stray", "--dualrandomfacet"})), 2);
  EXPECT_TRUE(is_switchall(factory({"--switchall"})));
}

TEST_F(RuleRegistry, HelpAndBadOptions) {
  register_sub_solver(marked(1), "switchbest", "sb", "best combination of switches policy iteration");
  const std::string help = "Policy Iteration Algorithm\n\n"
                           "  --switchbest, -sb \n     best combination of switches policy iteration\n"
                           "  --switchall, -sa \n     standard switch all policy iteration\n"
                           "\n";
  struct Case {
    std::vector<std::string> words;
    std::string printed;
  } cases[] = {
      {{"--nosuchrule"}, ": unknown option '--nosuchrule'.\n\n" + help},
      {{"-sb", "-x"}, ": unknown option '-x'.\n\n" + help},
      {{"--help"}, help},
      {{"-help"}, help},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    // Stays at -1 if parse returns normally, so the status check below also fails when no exit is
    // raised. A request for help leaves with status 1, just like an unknown option.
    int status = -1;
    try {
      parse(c.words);
    } catch (const Qorargs::Exit& e) {
      status = e.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.words[0];
    EXPECT_EQ(status, 1) << c.words[0];
  }
}

} // namespace

// The whole start-up fills the registry with every switching rule.
TEST(RuleRegistryStartUp, HoldsAllRules) {
  start_up();
  std::vector<std::string> ids;
  enum_sub_solvers([&ids](const solver&, const std::string& id, const std::string&, const std::string&) {
    ids.push_back(id);
  });
  // The list is exact and in alphabetical order, so a newly registered rule needs an entry here at
  // its place in that order.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "dualrandomfacet", "learnstratimpr", "randombland", "randomedge", "randomfacet",
                     "randomfacetord", "smartstratimpr", "snarememo", "strimprlocbest", "strimprlocwrst",
                     "switchall", "switchbest", "switchfair", "switchfairse", "switchhalf", "switchint",
                     "switchintx", "switchlbi", "switchlrb", "switchlre", "switchroundrob", "switchroundrobse"}));
}
