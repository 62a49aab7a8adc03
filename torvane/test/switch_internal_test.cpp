/*
 * Tests switching rules for strategy improvement at two levels. Whole solvers, taken from the
 * registry or called as back ends, run on seeded random games, where winners are compared with a
 * brute force solution and strategies go to a checker. Single policy steps run on hand-made games
 * whose outcome can be traced on paper. Such a step takes a game, a strategy, the valuation of
 * exactly that strategy and often a rule state, and the tests compare the strategy and state it
 * returns. Looking a rule up by name needs start_up first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_internal.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Switch_internal;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Solvercheck::failure_text;
using Stratimpralgs::evaluate_strategy;
using Stratimpralgs::node_valuation_ordering;

namespace {

// Valuations and policy steps get the same node order here, since comparing two valuations only
// means something under the order they were built with. In player 0's strategies below, -1 marks a
// node of player 1.
const node_total_ordering by_pos = Stratimpralgs::node_total_ordering_by_position;

// The registries as at start-up: the module's own rules first, then the
// library's list.
using Librarystartup::start_up;

// Returns an empty string for a correct answer, otherwise a text for the failure message. The
// winners must equal the reference; the strategy goes to the checker instead, because a game can
// have several winning strategies and a solver may find another one.
std::string check_answer(const paritygame& g, const solver_result& r) {
  if (r.first != Bruteforce::solve(g).first) return "wrong winners";
  return Strategycheck::check(g, r.first, r.second);
}

TEST(SwitchInternal, RegistersItsFourRules) {
  start_up();
  const struct {
    const char* id;
    const char* abbr;
    const char* desc;
  } rules[] = {
      {"switchint", "swint", "switch internal #1"},
      {"switchintx", "swintx", "switch internal #2"},
      {"smartstratimpr", "ssi", "use smart strategy improvement"},
      {"learnstratimpr", "lsi", "use strategy-learning strategy improvement"},
  };
  const Qorargs::spec_list specs = Stratimpralgs::speclist();
  for (const auto& r : rules) {
    const Stratimpralgs::switching_rule& e = Stratimpralgs::find_sub_solver(r.id);
    EXPECT_EQ(e.abbreviation, r.abbr);
    EXPECT_EQ(e.description, r.desc);
    const auto it = std::find_if(specs.begin(), specs.end(), [&](const Qorargs::option_spec& o) {
      return o.keys.at(0) == std::string("--") + r.id;
    });
    ASSERT_NE(it, specs.end()) << r.id;
    EXPECT_EQ(it->keys.at(1), std::string("-") + r.abbr);
    EXPECT_EQ(it->doc, std::string("\n     ") + r.desc);
  }
  // A second registration is refused by name. init runs into smartstratimpr first and register_
  // into switchint first, so the two calls do not begin with the same rule.
  EXPECT_EQ(failure_text(Switch_internal::init), "Solver `smartstratimpr' already registered!\n");
  EXPECT_EQ(failure_text(Switch_internal::register_), "Solver `switchint' already registered!\n");
}

// ---------------------------------------------------------------------------
// Against the reference

TEST(SwitchInternal, CycleRulesAgreeWithBruteForce) {
  start_up();
  for (const char* id : {"switchint", "switchintx"}) {
    const solver s = Stratimpralgs::find_sub_solver(id).solve;
    Qormaths::RandomUtils::seed(1421);
    for (int round = 0; round < 1500; ++round) {
      paritygame g = Solvercheck::small_game();
      paritygame copy = g;
      ASSERT_EQ(check_answer(g, s(copy)), "")
          << id << " seed 1421 round " << round << " " << format_game(g);
    }
  }
  const struct {
    const char* name;
    solver_result (*run)(const paritygame&);
  } backends[] = {{"switchint", strategy_improvement_cycle_avoid}, {"switchintx", strategy_improvement_cycle_enforce}};
  for (const auto& b : backends) {
    Qormaths::RandomUtils::seed(1423);
    for (int round = 0; round < 1500; ++round) {
      const paritygame g = Gamegen::random_game(1 + static_cast<int>(draw_below(9)), 1 + draw_below(6), round % 2, 3);
      ASSERT_EQ(check_answer(g, b.run(g)), "") << b.name << " seed 1423 round " << round << " " << format_game(g);
    }
  }
}

// The checked rules either answer correctly or stop with the check's
// failure.
TEST(SwitchInternal, CheckedRulesAgreeWithBruteForceOrFailTheCheck) {
  start_up();
  const struct {
    const char* name;
    solver_result (*run)(const paritygame&);
    int rounds;
  } backends[] = {{"smartstratimpr", strategy_improvement_smart_policy, 1500},
                  {"learnstratimpr", strategy_improvement_learn_strategies, 400},
                  {"cycle learning", strategy_improvement_justlearn_policy, 1500}};
  for (const auto& b : backends) {
    Qormaths::RandomUtils::seed(1425);
    int failed = 0;
    for (int round = 0; round < b.rounds; ++round) {
      const paritygame g = Gamegen::random_game(1 + static_cast<int>(draw_below(8)), 1 + draw_below(6), round % 2, 3);
      // Written inside the lambda, so it stays empty when the run throws. An empty answer
      // therefore counts as success only after a failure has been ruled out.
      std::string answer;
      const std::string failure = failure_text([&] { answer = check_answer(g, b.run(g)); });
      if (failure != "no failure") {
        ASSERT_EQ(failure, "valuation improvement failure") << b.name << " seed 1425 round " << round;
        ++failed;
        continue;
      }
      ASSERT_EQ(answer, "") << b.name << " seed 1425 round " << round << " " << format_game(g);
    }
    // The number of failed runs is printed and has no asserted bound, so a rule that starts to
    // fail more often shows up in this output alone.
    std::printf("%s: %d of %d runs failed the check\n", b.name, failed, b.rounds);
  }
  for (const char* id : {"smartstratimpr", "learnstratimpr"}) {
    const solver s = Stratimpralgs::find_sub_solver(id).solve;
    Qormaths::RandomUtils::seed(1427);
    for (int round = 0; round < 300; ++round) {
      paritygame g = Solvercheck::small_game();
      paritygame copy = g;
      std::string answer;
      const std::string failure = failure_text([&] { answer = check_answer(g, s(copy)); });
      if (failure != "no failure")
        ASSERT_EQ(failure, "valuation improvement failure") << id << " seed 1427 round " << round;
      else
        ASSERT_EQ(answer, "") << id << " seed 1427 round " << round << " " << format_game(g);
    }
  }
}

// ---------------------------------------------------------------------------
// Cycle avoiding

TEST(SwitchInternalAvoid, PrefersASuccessorWhosePlayDoesNotReturn) {
  // Node 0 chooses among 1 (which leads back to 0 through the even node 1),
  // 2 (a longer way into the odd self loop 3) and 3 itself.
  const paritygame g = make_game({{0, 0, {1, 2, 3}}, {4, 1, {0}}, {0, 1, {3}}, {1, 1, {3}}});
  const strategy at3 = {3, -1, -1, -1};
  const game_valuation v3 = evaluate_strategy(g, by_pos, at3);
  // Makes sure 1 really is valued above 2, so that the choice of 2 below can only come from
  // avoiding the return to 0 and not from the valuations.
  ASSERT_GT(node_valuation_ordering(g, by_pos, v3[1], v3[2]), 0);
  EXPECT_EQ(improvement_policy_cycle_avoid(g, by_pos, at3, v3), (strategy{2, -1, -1, -1}));
  // From 2 no allowed successor is better: nothing switches, so the step is
  // the all-switch step, which takes 1.
  const strategy at2 = {2, -1, -1, -1};
  const game_valuation v2 = evaluate_strategy(g, by_pos, at2);
  EXPECT_EQ(improvement_policy_cycle_avoid(g, by_pos, at2, v2), (strategy{1, -1, -1, -1}));
  EXPECT_EQ(improvement_policy_cycle_avoid(g, by_pos, at2, v2),
            Stratimpralgs::improvement_policy_optimize_all_locally(g, by_pos, at2, v2));
}

// ---------------------------------------------------------------------------
// Cycle enforcing

TEST(SwitchInternalEnforce, CyclesOfTheJointPlay) {
  // 0 (player 0) -> 1 (player 1) -> 0, and the self loop 2.
  const paritygame g = make_game({{2, 0, {1, 2}}, {1, 1, {0, 2}}, {0, 1, {2}}});
  const strategy t = {1, -1, -1};
  const strategy answers = {-1, 0, 2};
  const cycle_set cycles = get_cycles(g, answers, t);
  ASSERT_EQ(cycles.size(), 1u);
  const cycle_record& c = *cycles.begin();
  EXPECT_EQ(ns_elements(c.player0_nodes), (std::vector<node>{0}));
  EXPECT_EQ(ns_elements(c.player1_nodes), (std::vector<node>{1}));
  EXPECT_EQ(c.player0_moves, (std::map<node, node>{{0, 1}}));
  EXPECT_EQ(c.player1_moves, (std::map<node, node>{{1, 0}}));
  // With node 0 at 2 the joint play ends in the self loop 2. The empty result shows that this
  // loop, which has no player 0 node, is not recorded as a cycle.
  EXPECT_TRUE(get_cycles(g, answers, {2, -1, -1}).empty());

  cycle_record d = c;
  // The copy differs from c in player 1's move alone, so a comparison that looked at the node sets
  // or at player 0's moves only would call the two equal.
  d.player1_moves[1] = 2;
  EXPECT_NE(cycle_enforce_cycles_compare(c, d), 0);
  EXPECT_EQ(cycle_enforce_cycles_compare(c, d), -cycle_enforce_cycles_compare(d, c));
  EXPECT_EQ(cycle_enforce_cycles_compare(c, c), 0);

  // Player 1 leaves the cycle at 1 towards 2, seen with 0 passed before.
  const game_valuation v = evaluate_strategy(g, by_pos, t);
  const std::optional<node_valuation> cv = cyc_value(g, by_pos, v, 0, c);
  ASSERT_TRUE(cv.has_value());
  EXPECT_EQ(Stratimpralgs::format_node_valuation(*cv), "2 [0, ] 0");
}

TEST(SwitchInternalEnforce, FirstStepAcceptsOnlySwitchesWithoutCycles) {
  // Node 0 may go to the player 1 node 1, which answers back to 0 (a
  // cycle), or to the winning self loop 2 (none). Node 3 chooses between a
  // losing and a winning self loop.
  const paritygame g =
      make_game({{1, 0, {0, 1, 2}}, {6, 1, {0}}, {2, 1, {2}}, {0, 0, {4, 5}}, {3, 1, {4}}, {4, 1, {5}}});
  const strategy s = {0, -1, -1, 4, -1, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  // A fresh state starts the scan at position 0. Node 0 moves to 2, which does not lead back to
  // it, and node 3 keeps its losing loop although 5 would improve it, because a step accepts a
  // single node's switch.
  auto [s1, st1] = improvement_policy_cycle_enforce(g, by_pos, cycle_enforce_state{}, s, v);
  EXPECT_EQ(s1, (strategy{2, -1, -1, 4, -1, -1}));
  const cycle_enforce_state& after = std::any_cast<cycle_enforce_state&>(st1);
  // The next scan starts just behind the node that switched: 0 + 1 here, and 3 + 1 after the
  // second step below.
  EXPECT_EQ(after.start_position, 1);
  EXPECT_TRUE(after.known_cycles.empty());
  // The scan starts at the stored position: node 3 comes first.
  auto [s2, st2] = improvement_policy_cycle_enforce(g, by_pos, st1, s, v);
  // This step got s again, not s1, so node 0 still stands on its loop and could improve; node 3
  // moves instead because the scan began at 1.
  EXPECT_EQ(s2, (strategy{0, -1, -1, 5, -1, -1}));
  EXPECT_EQ(std::any_cast<cycle_enforce_state&>(st2).start_position, 4);
}

TEST(SwitchInternalEnforce, NothingToAcceptSwitchesAllAndLearnsItsCycles) {
  // The only improvement of node 0 closes the cycle 0 -> 1 -> 0.
  const paritygame g = make_game({{1, 0, {0, 1}}, {6, 1, {0}}});
  const strategy s = {0, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  auto [s1, st1] = improvement_policy_cycle_enforce(g, by_pos, cycle_enforce_state{}, s, v);
  EXPECT_EQ(s1, (strategy{1, -1}));
  const cycle_enforce_state& after = std::any_cast<cycle_enforce_state&>(st1);
  // The fallback step leaves the scan position where it was; the cycle it closed is kept in the
  // state instead.
  EXPECT_EQ(after.start_position, 0);
  ASSERT_EQ(after.known_cycles.size(), 1u);
  EXPECT_EQ(after.known_cycles.begin()->player0_moves, (std::map<node, node>{{0, 1}}));
}

// ---------------------------------------------------------------------------
// Level rule

TEST(SwitchInternalLevel, AlternatesAllSwitchAndCycleSearch) {
  // 0 (priority 2) and 1 form an even cycle of player 0 alone; the first
  // step switches all, the second forces the cycle.
  const paritygame g = make_game({{2, 0, {1, 2}}, {0, 0, {0, 3}}, {1, 1, {2}}, {3, 1, {3}}});
  const strategy s = {2, 3, -1, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  // The rule state is a plain flag: false asks for an all-switch step, true for a cycle search.
  // Each of the two steps in this test hands back the flag for the other kind.
  auto [s1, st1] = improvement_policy_level(g, by_pos, false, s, v);
  EXPECT_EQ(s1, Stratimpralgs::improvement_policy_optimize_all_locally(g, by_pos, s, v));
  EXPECT_TRUE(std::any_cast<bool>(st1));
  // A cycle without player 1 nodes is found by every pass; the passes end
  // once a pass brings nothing new.
  auto [s2, st2] = improvement_policy_level(g, by_pos, true, s, v);
  // Both nodes move in one step and close 0, 1, 0, whose highest priority 2 is even. Moving one of
  // them alone would only lead into the other's odd loop.
  EXPECT_EQ(s2, (strategy{1, 0, -1, -1}));
  EXPECT_FALSE(std::any_cast<bool>(st2));
}

// The cycle search walks a long cycle without recursion.
TEST(SwitchInternalLevel, ForcesALongCycle) {
  const int n = 60000;
  std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
  // Each ring node may go on to the next one or leave to the sink n, and the modulo leads the last
  // one back to 0. Node 0 carries the ring's highest priority, 2, which makes the closed ring a
  // win for player 0.
  for (node i = 0; i < n; ++i) nodes.push_back({i == 0 ? 2 : 0, 0, {(i + 1) % n, n}});
  nodes.push_back({1, 1, {n}});
  const paritygame g = make_game(nodes);
  strategy s(static_cast<std::size_t>(n) + 1, n);
  s[static_cast<std::size_t>(n)] = -1;
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  auto [s1, st1] = improvement_policy_level(g, by_pos, true, s, v);
  for (node i = 0; i < n; ++i) ASSERT_EQ(s1[static_cast<std::size_t>(i)], (i + 1) % n) << i;
  EXPECT_FALSE(std::any_cast<bool>(st1));
}

TEST(SwitchInternalLevel, NoEvenCycleSwitchesAllAndKeepsSearching) {
  // The even node 2 only leads into the odd self loop 1.
  const paritygame g = make_game({{1, 0, {1, 2}}, {3, 1, {1}}, {2, 1, {1}}});
  const strategy s = {1, -1, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  auto [s1, st1] = improvement_policy_level(g, by_pos, true, s, v);
  // There is no even cycle to force, so the step switches all instead: node 0 takes the way over
  // 2, which still ends in the loop at 1 but passes the even priority 2.
  EXPECT_EQ(s1, (strategy{2, -1, -1}));
  EXPECT_TRUE(std::any_cast<bool>(st1));
}

TEST(SwitchInternalLevel, ANonImprovingStepFailsTheCheck) {
  // The first all-switch step moves the odd cycle node 0 to a longer way
  // back to itself, which changes no valuation.
  const paritygame g = make_game({{3, 0, {3, 4}}, {0, 0, {2, 4}}, {1, 0, {0}}, {1, 1, {3, 4}}, {2, 1, {2}}});
  EXPECT_EQ(failure_text([&] { strategy_improvement_smart_policy(g); }), "valuation improvement failure");
}

// ---------------------------------------------------------------------------
// Strategy learning

TEST(SwitchInternalLearn, FirstStepWithOneImprovingEdge) {
  // Only 0 -> 2 improves; player 1's node 1 gets -1.
  const paritygame g = make_game({{0, 0, {0, 2}}, {1, 1, {0, 1}}, {2, 1, {2}}});
  const strategy s = {0, -1, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  auto [s1, st1] = improvement_policy_learn_strategies(g, by_pos, strategy_set{}, s, v);
  EXPECT_EQ(s1, (strategy{2, -1, -1}));
  // The set was empty before the step and now holds both the strategy it started from and the one
  // it chose.
  EXPECT_EQ(std::any_cast<strategy_set&>(st1), (strategy_set{{0, -1, -1}, {2, -1, -1}}));
}

TEST(SwitchInternalLearn, MorphFollowsThePlay) {
  // From 0 the play of a runs 0 -> 1 -> 3; a and t disagree at 1 and 3.
  const paritygame g = make_game({{0, 0, {1}}, {0, 0, {2, 3}}, {2, 1, {2}}, {0, 0, {3, 2}}});
  const strategy a = {1, 3, -1, 3};
  const strategy t = {1, 2, -1, 2};
  // Only the first disagreement on the play is taken over from t: node 1 changes to 2, while node
  // 3 keeps a's move although t differs there too.
  EXPECT_EQ(morph(g, a, t, 0), (std::optional<strategy>(strategy{1, 2, -1, 3})));
  // Without a disagreement the result is empty. The walk has to notice the repeated node by
  // itself, since the play of a stays in the loop at 3 for ever.
  EXPECT_EQ(morph(g, a, a, 0), std::nullopt);
}

// ---------------------------------------------------------------------------
// Cycle learning and applying

TEST(SwitchInternalCycles, LearnsEvenCyclesAndAnnouncesThem) {
  // 3 -> 7 -> 3; every other node loops on itself.
  std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
  for (node i = 0; i < 8; ++i) nodes.push_back({0, 1, {i}});
  nodes[3] = {2, 0, {3, 7}};
  nodes[7] = {0, 1, {3}};
  const paritygame g = make_game(nodes);
  const strategy s = {-1, -1, -1, 3, -1, -1, -1, -1};
  strategy to7 = s;
  to7[3] = 7;
  // Returns to7 whatever it is given and passes its state through unchanged, so what is learned
  // depends on the wrapper around it alone. It holds to7 by reference, so to7 must outlive it.
  const inner_step inner = [&to7](const paritygame&, const node_total_ordering&, rule_state st, const strategy&,
                                  const game_valuation&, const learned_cycles&) {
    return std::pair<strategy, rule_state>(to7, std::move(st));
  };
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  // Collects messages from here on. The text accumulates, which is why finding the same string
  // after the second call proves that nothing was added.
  Solvercheck::Messages out(2);
  auto [s1, st1] = improvement_policy_learn_cycles(inner, g, by_pos, learned_cycles_state{{}, rule_state()}, s, v);
  EXPECT_EQ(s1, to7);
  EXPECT_EQ(std::any_cast<learned_cycles_state&>(st1).cycles, (learned_cycles{{3, 7}}));
  EXPECT_EQ(out.text(), "\nLearned cycle #1 : [3, 7]\n");
  // Known already: no second announcement.
  improvement_policy_learn_cycles(inner, g, by_pos, st1, s, v);
  EXPECT_EQ(out.text(), "\nLearned cycle #1 : [3, 7]\n");

  // With an odd highest priority the cycle is not learned.
  nodes[3] = {1, 0, {3, 7}};
  const paritygame odd = make_game(nodes);
  auto [s2, st2] = improvement_policy_learn_cycles(inner, odd, by_pos, learned_cycles_state{{}, rule_state()}, s,
                                                   evaluate_strategy(odd, by_pos, s));
  EXPECT_TRUE(std::any_cast<learned_cycles_state&>(st2).cycles.empty());
}

TEST(SwitchInternalCycles, ApplyingLearnedCycles) {
  // Player 0's 0 may go to 1, whose only edge leads back: the cycle [0, 1].
  const paritygame g = make_game({{2, 0, {1, 2}}, {0, 1, {0}}, {1, 1, {2}}});
  const strategy s = {2, -1, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  Solvercheck::Messages out(2);
  // The last argument lists the learned cycles, and the result pairs the new strategy with those
  // that were applied. Following [0, 1] moves node 0 to 1, and player 1's node 1 has no other way
  // than back to 0.
  const auto [s1, applied] = improvement_policy_smart(g, by_pos, {}, s, v, {{0, 1}});
  EXPECT_EQ(s1, (strategy{1, -1, -1}));
  EXPECT_EQ(applied, (learned_cycles{{0, 1}}));
  EXPECT_EQ(out.text(), "\nApply cycle : [0, 1]\n");
  // Player 1 leaves [0, 2]'s edge 2 -> 0: it does not apply.
  const auto [s2, none] = improvement_policy_smart(g, by_pos, {}, s, v, {{0, 2}});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(s2, Stratimpralgs::improvement_policy_optimize_all_locally(g, by_pos, s, v));
  EXPECT_EQ(failure_text([&] { improvement_policy_smart(g, by_pos, {{}}, s, v, {}); }), "hd");
  EXPECT_EQ(fmt(g, 2), "2");
}

} // namespace
