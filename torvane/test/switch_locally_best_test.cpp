#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_locally_best.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Switch_locally_best;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Stratimpralgs::evaluate_strategy;
using Stratimpralgs::node_total_ordering_by_position;

namespace {

const node_total_ordering by_pos = node_total_ordering_by_position;

using Librarystartup::start_up;

// The rule selected through the policy-iteration factory, the selection
// reset afterwards.
solver select_rule(const std::string& id) {
  start_up();
  const solver s = Stratimpralgs::parse({"--" + id});
  Stratimpralgs::parse({"--switchall"});
  return s;
}

void agrees_with_brute_force(const solver& s, std::uint64_t seed, int rounds) {
  Qormaths::RandomUtils::seed(seed);
  for (int round = 0; round < rounds; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

// Back ends on games with dead ends and self loops, outside the universal
// solver; the owner's losing nodes carry no choice.
void back_end_agrees(const std::function<solver_result(const paritygame&)>& b, std::uint64_t seed, int rounds) {
  Qormaths::RandomUtils::seed(seed);
  for (int round = 0; round < rounds; ++round) {
    const int n = 1 + static_cast<int>(draw_below(9));
    const paritygame g = Gamegen::random_game(n, 1 + draw_below(6), round % 2, 3);
    const std::string what = "seed " + std::to_string(seed) + " round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = b(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(SwitchLocallyBest, SelectedRulesAgreeWithBruteForce) {
  agrees_with_brute_force(select_rule("strimprlocbest"), 10401, 1500);
  agrees_with_brute_force(select_rule("strimprlocwrst"), 10402, 1500);
}

TEST(SwitchLocallyBest, BackEndsAgreeWithBruteForce) {
  back_end_agrees(strategy_improvement_optimize_best_locally_policy, 10403, 1500);
  back_end_agrees(strategy_improvement_optimize_worst_locally_policy, 10404, 1500);
  back_end_agrees(strategy_improvement_by_counterstrategy_policy, 10405, 1500);
}

TEST(SwitchLocallyBest, WorstRuleGivesNoChoiceWhereTheOwnerLoses) {
  Qormaths::RandomUtils::seed(10406);
  for (int round = 0; round < 300; ++round) {
    const paritygame g = Gamegen::random_game(1 + static_cast<int>(draw_below(9)), 1 + draw_below(6), 1, 3);
    const solver_result r = strategy_improvement_optimize_worst_locally_policy(g);
    for (node i = 0; i < g.size(); ++i)
      if (r.first[static_cast<std::size_t>(i)] != g[i].owner) {
        ASSERT_EQ(r.second[static_cast<std::size_t>(i)], -1) << "seed 10406 round " << round << " " << format_game(g);
      }
  }
}

// Node 0 is a good even cycle, node 1 a bad odd one; nodes 2 and 5 choose
// between them and currently take node 1; nodes 3 and 4 both lead to node 0
// in one step, so that node 6 sees two equally good successors.
paritygame two_candidates() {
  return make_game({{4, 1, {0}},
                    {1, 1, {1}},
                    {0, 0, {0, 1}},
                    {0, 1, {0}},
                    {0, 1, {0}},
                    {0, 0, {0, 1}},
                    {0, 0, {3, 4}}});
}

TEST(SwitchLocallyBest, ChoosesAmongEqualTargetsByNodeIndexAndEstimate) {
  const paritygame g = two_candidates();
  const strategy s{-1, -1, 1, -1, -1, 1, 3};
  const Stratimpralgs::game_valuation v = evaluate_strategy(g, by_pos, s);
  // Equal targets: the best rule takes the highest node.
  EXPECT_EQ(improvement_policy_optimize_best_locally(g, by_pos, s, v), (strategy{-1, -1, 1, -1, -1, 0, 3}));
  // The estimates differ by the node passed: passing the lower even node is
  // worse for player 0, so the worst rule takes node 2.
  EXPECT_EQ(improvement_policy_optimize_worst_locally(g, by_pos, s, v), (strategy{-1, -1, 0, -1, -1, 1, 3}));
}

TEST(SwitchLocallyBest, EquallyGoodSuccessorIsNoCandidate) {
  const paritygame g = two_candidates();
  // Only node 6 has a choice left, and its other successor is as good.
  const strategy s{-1, -1, 0, -1, -1, 0, 3};
  const Stratimpralgs::game_valuation v = evaluate_strategy(g, by_pos, s);
  EXPECT_EQ(improvement_policy_optimize_best_locally(g, by_pos, s, v), s);
  EXPECT_EQ(improvement_policy_optimize_worst_locally(g, by_pos, s, v), s);
}

TEST(SwitchLocallyBest, SingleCandidateSwitchesToItsBestSuccessor) {
  // Node 2 chooses among the odd cycle 1, the even cycle 0 and node 3,
  // which reaches node 0 through the high even node 3.
  const paritygame g = make_game({{2, 1, {0}}, {1, 1, {1}}, {0, 0, {0, 1, 3}}, {6, 1, {0}}});
  const strategy s{-1, -1, 1, -1};
  const Stratimpralgs::game_valuation v = evaluate_strategy(g, by_pos, s);
  EXPECT_EQ(improvement_policy_optimize_best_locally(g, by_pos, s, v), (strategy{-1, -1, 3, -1}));
  EXPECT_EQ(improvement_policy_optimize_worst_locally(g, by_pos, s, v), (strategy{-1, -1, 3, -1}));
}

TEST(SwitchLocallyBest, Registered) {
  start_up();
  const Stratimpralgs::switching_rule& best = Stratimpralgs::find_sub_solver("strimprlocbest");
  EXPECT_EQ(best.abbreviation, "sibe");
  EXPECT_EQ(best.description, "use strategy improvement w. single best local optimization");
  const Stratimpralgs::switching_rule& worst = Stratimpralgs::find_sub_solver("strimprlocwrst");
  EXPECT_EQ(worst.abbreviation, "siwo");
  EXPECT_EQ(worst.description, "use strategy improvement w. single worst local optimization");
  bool listed = false;
  for (const Qorargs::option_spec& o : Stratimpralgs::speclist())
    if (o.keys == std::vector<std::string>{"--strimprlocbest", "-sibe"}) {
      listed = true;
      EXPECT_EQ(o.doc, "\n     use strategy improvement w. single best local optimization");
    }
  EXPECT_TRUE(listed);
}

TEST(SwitchLocallyBest, MessagesCarryTheRuleTags) {
  const paritygame g = two_candidates();
  {
    Solvercheck::Messages m(2);
    strategy_improvement_optimize_best_locally_policy(g);
    EXPECT_NE(m.text().find("[STRIMPR_LOCOPTBEST: T]  Starting strategy improvement algorithm\n"), std::string::npos)
        << m.text();
  }
  {
    Solvercheck::Messages m(2);
    strategy_improvement_optimize_worst_locally_policy(g);
    EXPECT_NE(m.text().find("[STRIMPR_LOCOPTWORST: T]  Starting strategy improvement algorithm\n"), std::string::npos)
        << m.text();
  }
}

} // namespace
