/*
 * Tests the snare rule of strategy improvement at three depths: whole runs compared with a
 * brute-force solver, single steps on small games worked out by hand, and the registry entry with
 * its start message. The helper step evaluates a strategy and feeds it, with a rule state, to the
 * policy, which hands back the next strategy and the next state; the single-step tests read the
 * known and current snares out of that state. The random tests seed the shared generator first, so
 * a failing round can be run again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_snare.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Switch_snare;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Stratimpralgs::evaluate_strategy;
using Stratimpralgs::node_total_ordering_by_position;
using Stratimpralgs::rule_state;

namespace {

const node_total_ordering by_pos = node_total_ordering_by_position;

using Librarystartup::start_up;

// Runs one step on a fresh valuation of s, so a test can start from a strategy and state of its
// own making. The switch-all policy is passed as the fallback for when no snare supplies the
// switch.
std::pair<strategy, rule_state> step(const paritygame& g, rule_state st, const strategy& s,
                                     const snare_selector& sel = default_snare_sel) {
  return improvement_policy_snare_based(Stratimpralgs::improvement_policy_optimize_all_locally, sel, g, by_pos,
                                        std::move(st), s, evaluate_strategy(g, by_pos, s));
}

// The check flag is on, so every step must improve: a failure would end a
// run with "valuation improvement failure".
TEST(SwitchSnare, AgreesWithBruteForce) {
  start_up();
  const solver s = Stratimpralgs::parse({"--snarememo"});
  Stratimpralgs::parse({"--switchall"});
  Qormaths::RandomUtils::seed(16401);
  for (int round = 0; round < 2000; ++round) {
    paritygame g = Solvercheck::small_game();
    const std::string what = "seed 16401 round " + std::to_string(round) + " " + format_game(g);
    solver_result r;
    // failure_text turns a thrown error into text, so a failed improvement check is reported
    // together with the seed, round and game.
    ASSERT_EQ(Solvercheck::failure_text([&] { r = s(g); }), "no failure") << what;
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    // Winning regions are unique but winning strategies are not, so the regions are compared with
    // brute force while the strategy is checked on its own.
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
  Qormaths::RandomUtils::seed(16402);
  for (int round = 0; round < 2000; ++round) {
    const paritygame g = Gamegen::random_game(1 + static_cast<int>(draw_below(10)), 1 + draw_below(6), round % 2, 3);
    const std::string what = "seed 16402 round " + std::to_string(round) + " " + format_game(g);
    solver_result r;
    ASSERT_EQ(Solvercheck::failure_text([&] { r = strategy_improvement_snare_policy(g); }), "no failure") << what;
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

// On the game as given, node 2's switch from node 1 to node 0 counts as
// improving (a longer way to the odd cycle node 2) yet changes no valuation,
// as node 2 is that cycle node; the run on the alternating game with escape
// cycles meets no such step.
TEST(SwitchSnare, SolvesGamesWhereASwitchLeavesTheValuationAlone) {
  const paritygame g = make_game({{0, 0, {1, 2}}, {0, 1, {0, 2}}, {1, 0, {0, 1}}});
  const solver_result r = strategy_improvement_snare_policy(g);
  EXPECT_EQ(r.first, Bruteforce::solve(g).first);
  EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "");
}

// Strategies with an improving edge from i to j whose play from j comes back through i are left
// out, as such an edge gives rise to a snare. For the rest, the policy must return what its
// fallback returns by itself and learn no snare.
TEST(SwitchSnare, WithoutSnaresTheStepIsTheSwitchAllStep) {
  Qormaths::RandomUtils::seed(16403);
  int compared = 0;
  for (int round = 0; round < 2000; ++round) {
    const paritygame g = Gamegen::random_scc_game(2 + static_cast<int>(draw_below(10)), 1 + draw_below(6), 1, 3);
    const strategy s = Gamegen::random_strategy(g, 0);
    const Stratimpralgs::game_valuation v = evaluate_strategy(g, by_pos, s);
    // s is negative where player 0 has no choice, hence the test before its entry serves as an
    // index.
    bool snare_edge = false;
    for (node i = 0; i < g.size(); ++i)
      if (s[static_cast<std::size_t>(i)] >= 0)
        for (node j : g[i].successors)
          snare_edge = snare_edge ||
                       (Stratimpralgs::node_valuation_ordering(g, by_pos, v[static_cast<std::size_t>(j)],
                                                               v[static_cast<std::size_t>(s[static_cast<std::size_t>(i)])]) > 0 &&
                        Stratimpralgs::path_set_mem(g, by_pos, i, v[static_cast<std::size_t>(j)].path));
    if (snare_edge) continue;
    const std::string what = "seed 16403 round " + std::to_string(round) + " " + format_game(g) + " " +
                             format_strategy(s);
    // The same seed is set before both calls, so random draws in the policy cannot make the two
    // results differ.
    Qormaths::RandomUtils::seed(round);
    const strategy all = Stratimpralgs::improvement_policy_optimize_all_locally(g, by_pos, s, v);
    Qormaths::RandomUtils::seed(round);
    auto [next, st] = step(g, snare_state{}, s);
    ASSERT_EQ(next, all) << what;
    ASSERT_TRUE(std::any_cast<snare_state>(st).known.empty()) << what;
    ++compared;
  }
  // Without this bound the test could pass with nearly every round skipped.
  EXPECT_GT(compared, 500);
}

// Node 0 (even, player 0) currently escapes to the odd sink 3; its edge to
// player 1's node 1 improves, and the play from node 1 passes node 0.
paritygame snare_game() { return make_game({{2, 0, {1, 3}}, {0, 1, {0, 2}}, {1, 1, {2}}, {1, 1, {3}}}); }

// Node 0 switches from 3 to 1, which closes the cycle 0, 1 with greatest priority 2. Player 1 can
// leave it only from node 1 to node 2, so the snare holds the nodes 0 and 1, the edge 0 to 1 and
// the escape 1 to 2.
TEST(SwitchSnare, DiscoversAndFollowsASnare) {
  const paritygame g = snare_game();
  auto [next, st] = step(g, snare_state{}, {3, -1, -1, -1});
  EXPECT_EQ(next, (strategy{1, -1, -1, -1}));
  const snare_state& ss = std::any_cast<const snare_state&>(st);
  ASSERT_EQ(ss.known.size(), 1u);
  const snare expected{{0, 1}, {{0, 1}}, {{1, 2}}};
  EXPECT_EQ(*ss.known[0], expected);
  ASSERT_TRUE(ss.current);
  EXPECT_EQ(*ss.current, expected);
}

// Nodes 2 and 3 both improve by moving from the odd cycle 1 to the even
// cycle 0.
paritygame two_switches() { return make_game({{4, 1, {0}}, {1, 1, {1}}, {0, 0, {0, 1}}, {0, 0, {0, 1}}}); }

// A step that follows a snare changes one edge, where switch-all would change both. The two edges
// tie, as they share the target 0, and node 3 is the one that switches.
TEST(SwitchSnare, CurrentSnareSwitchesItsGreatestImprovingEdge) {
  const paritygame g = two_switches();
  const auto sn = std::make_shared<const snare>(snare{{2, 3}, {{2, 0}, {3, 0}}, {}});
  auto [next, st] = step(g, snare_state{{sn}, sn}, {-1, -1, 1, 1});
  EXPECT_EQ(next, (strategy{-1, -1, 1, 0}));
  EXPECT_EQ(std::any_cast<const snare_state&>(st).current, sn);
}

TEST(SwitchSnare, SpentSnareHandsOverToTheSearch) {
  const paritygame g = two_switches();
  // The snare's edges are the strategy's already: no switch from it, and
  // with no snare to be found the switch-all step follows.
  const auto sn = std::make_shared<const snare>(snare{{2}, {{2, 1}}, {}});
  auto [next, st] = step(g, snare_state{{}, sn}, {-1, -1, 1, 1});
  EXPECT_EQ(next, (strategy{-1, -1, 0, 0}));
  EXPECT_FALSE(std::any_cast<const snare_state&>(st).current);
  // A selector that keeps choosing that snare cannot hold the step up.
  const snare_selector stubborn = [sn](const paritygame&, const node_total_ordering&, const strategy&,
                                       const Stratimpralgs::game_valuation&, const std::vector<snare_ref>&) {
    return sn;
  };
  // The chosen snare has no edge left to switch, yet the step must end, and with the switch-all
  // result.
  auto [next2, st2] = step(g, snare_state{}, {-1, -1, 1, 1}, stubborn);
  EXPECT_EQ(next2, (strategy{-1, -1, 0, 0}));
}

// The fallback returns its input and the game offers no snare. The run starts with nodes 2 and 3
// on their last edge, into the odd cycle 1, so an improvement exists; the step that makes none
// trips the check, which the argument true switches on.
TEST(SwitchSnare, NonImprovingStepFailsTheRun) {
  const paritygame g = two_switches();
  const Stratimpralgs::improvement_policy lazy = [](const paritygame& game, const node_total_ordering& ord,
                                                    rule_state st, const strategy& s,
                                                    const Stratimpralgs::game_valuation& v) {
    const fallback_policy same = [](const paritygame&, const node_total_ordering&, const strategy& x,
                                    const Stratimpralgs::game_valuation&) { return x; };
    return improvement_policy_snare_based(same, default_snare_sel, game, ord, std::move(st), s, v);
  };
  EXPECT_EQ(Solvercheck::failure_text([&] {
              Stratimpralgs::strategy_improvement(g, Stratimpralgs::initial_strategy_by_last_edge, by_pos, lazy,
                                                  rule_state(snare_state{}), true, "STRIMPR_SNARE");
            }),
            "valuation improvement failure");
}

TEST(SwitchSnare, RegisteredAndTagged) {
  start_up();
  const Stratimpralgs::switching_rule& r = Stratimpralgs::find_sub_solver("snarememo");
  EXPECT_EQ(r.abbreviation, "sm");
  EXPECT_EQ(r.description, "Snare memorization policy iteration");
  // m has to exist before the run to collect its messages; 2 is the verbosity.
  Solvercheck::Messages m(2);
  strategy_improvement_snare_policy(snare_game());
  EXPECT_NE(m.text().find("[STRIMPR_SNARE: T]  Starting strategy improvement algorithm\n"), std::string::npos)
      << m.text();
}

} // namespace
