#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_globally_best.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Switch_globally_best;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Stratimpralgs::evaluate_strategy;
using Stratimpralgs::node_total_ordering_by_position;

namespace {

const node_total_ordering by_pos = node_total_ordering_by_position;

using Librarystartup::start_up;

TEST(SwitchGloballyBest, SelectedRuleAgreesWithBruteForce) {
  start_up();
  const solver s = Stratimpralgs::parse({"-sb"});
  // The selection persists for later uses of the factory.
  EXPECT_EQ(Stratimpralgs::parse({}).target_type(), s.target_type());
  Stratimpralgs::parse({"--switchall"});
  Qormaths::RandomUtils::seed(10501);
  for (int round = 0; round < 2000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 10501 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = s(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(SwitchGloballyBest, BackEndAgreesWithBruteForce) {
  Qormaths::RandomUtils::seed(10502);
  for (int round = 0; round < 2000; ++round) {
    const int n = 1 + static_cast<int>(draw_below(9));
    const paritygame g = Gamegen::random_game(n, 1 + draw_below(6), round % 2, 3);
    const std::string what = "seed 10502 round " + std::to_string(round) + " " + format_game(g);
    const solver_result r = strategy_improvement_optimize_all_globally_policy(g);
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
    for (node i = 0; i < g.size(); ++i)
      if (r.first[static_cast<std::size_t>(i)] != g[i].owner) {
        ASSERT_EQ(r.second[static_cast<std::size_t>(i)], -1) << what;
      }
  }
}

} // namespace
namespace {

using Stratimpralgs::node_valuation;

struct step_case {
  const char* what;
  std::vector<std::tuple<priority, player, std::vector<node>>> game;
  strategy s;
  strategy expected;
};

TEST(SwitchGloballyBest, StepOnSmallGames) {
  const std::vector<step_case> cases = {
      // Every current choice strictly better than the alternatives: all
      // nodes are settled at once and nothing changes.
      {"settled", {{4, 1, {0}}, {1, 1, {1}}, {0, 0, {0, 1}}}, {-1, -1, 0}, {-1, -1, 0}},
      // An improving alternative: node 2 is left unsettled and takes the
      // better of its settled successors.
      {"improving", {{4, 1, {0}}, {1, 1, {1}}, {0, 0, {0, 1}}}, {-1, -1, 1}, {-1, -1, 0}},
      // Two equally good successors, the current one the greater: the
      // backward pass keeps the smaller index.
      {"tie", {{4, 1, {0}}, {0, 1, {0}}, {0, 1, {0}}, {0, 0, {1, 2}}}, {-1, -1, -1, 2}, {-1, -1, -1, 1}},
      // Node 3 reaches node 0 only through player 1's node 2, which is
      // settled once node 4 has chosen: the pass runs back over both.
      {"chain",
       {{2, 1, {0}}, {1, 1, {1}}, {0, 1, {4}}, {0, 0, {1, 2}}, {0, 0, {0, 1}}},
       {-1, -1, -1, 1, 1},
       {-1, -1, -1, 2, 0}},
  };
  for (const step_case& c : cases) {
    const paritygame g = make_game(c.game);
    const Stratimpralgs::game_valuation v = evaluate_strategy(g, by_pos, c.s);
    EXPECT_EQ(improvement_policy_optimize_all_globally(g, by_pos, c.s, v), c.expected) << c.what;
  }
}

TEST(SwitchGloballyBest, FailureTexts) {
  // Node 2 keeps its odd self loop as current choice: it and player 1's
  // node 0 in front of it can never be settled.
  const paritygame g = make_game({{0, 1, {1, 2}}, {2, 1, {1}}, {1, 0, {1, 2}}});
  const strategy s{-1, -1, 2};
  const Stratimpralgs::game_valuation v = evaluate_strategy(g, by_pos, s);
  EXPECT_EQ(Solvercheck::failure_text([&] { improvement_policy_optimize_all_globally(g, by_pos, s, v); }), "crap");
  // A valuation that claims node 0 already takes its settled successor.
  const Stratimpralgs::game_valuation claimed{node_valuation{1, {0}, 1}, node_valuation{1, {}, 0},
                                              node_valuation{2, {}, 0}};
  EXPECT_EQ(Solvercheck::failure_text([&] { improvement_policy_optimize_all_globally(g, by_pos, s, claimed); }),
            "impossible");
  // The back end starts from the last edges of the alternating game and
  // solves the same game.
  const solver_result r = strategy_improvement_optimize_all_globally_policy(g);
  EXPECT_EQ(r.first, Bruteforce::solve(g).first);
}

TEST(SwitchGloballyBest, RegisteredAndTagged) {
  start_up();
  const Stratimpralgs::switching_rule& r = Stratimpralgs::find_sub_solver("switchbest");
  EXPECT_EQ(r.abbreviation, "sb");
  EXPECT_EQ(r.description, "best combination of switches policy iteration");
  Solvercheck::Messages m(2);
  strategy_improvement_optimize_all_globally_policy(make_game({{4, 1, {0}}, {1, 1, {1}}, {0, 0, {0, 1}}}));
  EXPECT_NE(m.text().find("[STRIMPR_GLOOPT: T]  Starting strategy improvement algorithm\n"), std::string::npos)
      << m.text();
}

} // namespace
