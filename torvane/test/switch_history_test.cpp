/*
 * Checks three switching rules that keep a number for every edge of player 0 and use it to pick
 * the next switch. Single steps run on one small fixed game with hand-set numbers, and complete
 * solves are compared with brute force. In the step tests the numbers go in and come out through
 * run_step, where position k in a node's row belongs to its k-th successor, counted from 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_history.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Switch_history;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Stratimpralgs::evaluate_strategy;

namespace {

const node_total_ordering by_pos = Stratimpralgs::node_total_ordering_by_position;

using Librarystartup::start_up;

// The rule's solver as the factory hands it out; the selection goes back to
// "switchall" afterwards.
solver selected(const std::string& rule) {
  start_up();
  const solver s = Stratimpralgs::parse({"--" + rule});
  Stratimpralgs::parse({"--switchall"});
  return s;
}

// Two player 0 nodes 2 and 5 whose current choice (node 1, a losing loop)
// can be improved to nodes 3 and 4 of equal valuation; node 6 can improve
// to node 0 itself, which is better still.
paritygame two_improvers() {
  return make_game({{2, 0, {0}},      // 0: winning loop
                    {1, 0, {1}},      // 1: losing loop
                    {0, 0, {1, 3}},   // 2
                    {0, 1, {0}},      // 3
                    {0, 1, {0}},      // 4
                    {0, 0, {1, 4}},   // 5
                    {0, 0, {0, 1}}}); // 6
}
const strategy bad_choices = {0, 1, 1, -1, -1, 1, 1};

using rule_step = std::pair<strategy, rule_state> (*)(const tie_break&, const paritygame&, const node_total_ordering&,
                                                      rule_state, const strategy&, const game_valuation&);

std::pair<strategy, occurrence_record> run_step(rule_step f, const paritygame& g, const strategy& s,
                                                occurrence_record occ) {
  // occ is taken by value, so the rule can touch just a copy, and a test can reuse its own record
  // for another step.
  rule_state st(std::make_shared<occurrence_record>(std::move(occ)));
  std::pair<strategy, rule_state> r =
      f(improvement_policy_optimize_fair_default_tie_break, g, by_pos, st, s, evaluate_strategy(g, by_pos, s));
  return {r.first, occurrence_of(r.second)};
}

TEST(SwitchHistory, RecordHasOneCountPerSuccessorOfPlayerZero) {
  const paritygame g = two_improvers();
  const occurrence_record occ = make_occurrence_record(g);
  const occurrence_record want = {{0}, {0}, {0, 0}, {}, {}, {0, 0}, {0, 0}};
  EXPECT_EQ(occ, want);
}

TEST(SwitchHistory, LeastBasicIterationsCountsChoicesAndPrefersFewest) {
  const paritygame g = two_improvers();
  // Without node 6 the two candidates tie: the later node wins.
  paritygame g2 = g;
  // This leaves node 6 with the losing loop alone, so it has no switch to offer and its row
  // shrinks to one number.
  pg_del_edge(g2, 6, 0);
  auto [s1, occ1] = run_step(improvement_policy_optimize_least_basic_iterations, g2, bad_choices,
                             make_occurrence_record(g2));
  EXPECT_EQ(s1, (strategy{0, 1, 1, -1, -1, 4, 1}));
  // The choices held before the step are counted, not the new one: node 5 switches to node 4, yet
  // its row reads {1, 0}.
  EXPECT_EQ(occ1, (occurrence_record{{1}, {1}, {1, 0}, {}, {}, {1, 0}, {1}}));
  // A count on node 5's improving edge hands the switch to node 2, although
  // the better switch at node 6 has a count too.
  occurrence_record occ = make_occurrence_record(g);
  // Position 1 of node 5 is its edge to node 4, and position 0 of node 6 its edge to node 0; that
  // leaves node 2's edge to node 3 as the sole improvement with count 0.
  occ[5][1] = 1;
  occ[6][0] = 1;
  auto [s2, occ2] = run_step(improvement_policy_optimize_least_basic_iterations, g, bad_choices, occ);
  EXPECT_EQ(s2, (strategy{0, 1, 3, -1, -1, 1, 1}));
}

TEST(SwitchHistory, LeastRecentlyBasicResetsCurrentChoiceAndPrefersOldest) {
  const paritygame g = two_improvers();
  occurrence_record occ = make_occurrence_record(g);
  occ[2] = {5, 2};
  occ[5] = {0, 7};
  occ[6] = {3, 9};
  auto [s, after] = run_step(improvement_policy_optimize_least_recently_basic, g, bad_choices, occ);
  // The edge in use is set to 0 and the others grow by 1: node 2 goes from {5, 2} to {0, 3} and
  // node 6 from {3, 9} to {4, 0}. The improving edges then hold 3, 8 and 4, and the 8 at node 5
  // wins.
  EXPECT_EQ(after, (occurrence_record{{0}, {0}, {0, 3}, {}, {}, {0, 8}, {4, 0}}));
  EXPECT_EQ(s, (strategy{0, 1, 1, -1, -1, 4, 1}));
}

TEST(SwitchHistory, LeastRecentlyEnteredStampsTheChosenEdge) {
  const paritygame g = two_improvers();
  // First step: all stamps 0, the best target (node 0 from node 6) wins.
  auto [s1, occ1] = run_step(improvement_policy_optimize_least_recently_entered, g, bad_choices,
                             make_occurrence_record(g));
  EXPECT_EQ(s1, (strategy{0, 1, 1, -1, -1, 1, 0}));
  EXPECT_EQ(occ1[6], (std::vector<int>{1, 0}));
  // Stamps 3, 3 and 0: the edge never entered is chosen and gets 4.
  occurrence_record occ = make_occurrence_record(g);
  occ[2][1] = 3;
  occ[5][1] = 3;
  auto [s2, occ2] = run_step(improvement_policy_optimize_least_recently_entered, g, bad_choices, occ);
  EXPECT_EQ(s2, (strategy{0, 1, 1, -1, -1, 1, 0}));
  // The new stamp is one above the greatest in the record, 3 + 1 = 4, although this edge itself
  // was at 0.
  EXPECT_EQ(occ2[6], (std::vector<int>{4, 0}));
  // All stamped 3: every improving edge is a candidate again.
  occ[6][0] = 3;
  auto [s3, occ3] = run_step(improvement_policy_optimize_least_recently_entered, g, bad_choices, occ);
  // With equal stamps the better target decides, so node 6 wins again and its edge goes from 3 to
  // 4.
  EXPECT_EQ(s3, (strategy{0, 1, 1, -1, -1, 1, 0}));
  EXPECT_EQ(occ3[6], (std::vector<int>{4, 0}));
}

TEST(SwitchHistory, OptimalStrategyStaysButCountsMove) {
  const paritygame g = two_improvers();
  const strategy opt = {0, 1, 3, -1, -1, 4, 0};
  auto [s, occ] = run_step(improvement_policy_optimize_least_basic_iterations, g, opt, make_occurrence_record(g));
  EXPECT_EQ(s, opt);
  // Counting does not depend on a switch: each current choice gains 1, at position 1 for nodes 2
  // and 5 and at position 0 for node 6.
  EXPECT_EQ(occ, (occurrence_record{{1}, {1}, {0, 1}, {}, {}, {0, 1}, {1, 0}}));
}

TEST(SwitchHistory, RulesAreRegistered) {
  start_up();
  const struct {
    const char* id;
    const char* abbr;
    const char* desc;
  } rules[] = {{"switchlbi", "slbi", "Least basic iterations policy iteration"},
               {"switchlrb", "slrb", "Least recently basic policy iteration"},
               {"switchlre", "slre", "Least recently entered policy iteration"}};
  for (const auto& r : rules) {
    const Stratimpralgs::switching_rule& e = Stratimpralgs::find_sub_solver(r.id);
    EXPECT_EQ(e.abbreviation, r.abbr);
    EXPECT_EQ(e.description, r.desc);
  }
}

TEST(SwitchHistory, MessagesCarryTheRuleTags) {
  const paritygame g = two_improvers();
  const struct {
    solver_result (*back)(const paritygame&);
    const char* tag;
  } rules[] = {{strategy_improvement_optimize_least_basic_iterations_policy, "[STRIMPR_LBI: "},
               {strategy_improvement_optimize_least_recently_basic_policy, "[STRIMPR_LRB: "},
               {strategy_improvement_optimize_least_recently_entered_policy, "[STRIMPR_LRE: "}};
  for (const auto& r : rules) {
    // A fresh capture for each rule keeps one rule's messages from satisfying the search for
    // another's tag.
    Solvercheck::Messages m(2);
    r.back(g);
    EXPECT_NE(m.text().find(std::string(r.tag) + "T]  Starting strategy improvement algorithm\n"), std::string::npos)
        << m.text();
  }
}

// Every rule, through the factory and as a bare back end, against brute
// force and the strategy checker on small games with dead ends and loops.
TEST(SwitchHistory, RulesAgreeWithBruteForce) {
  const char* ids[] = {"switchlbi", "switchlrb", "switchlre"};
  solver_result (*backs[])(const paritygame&) = {strategy_improvement_optimize_least_basic_iterations_policy,
                                                 strategy_improvement_optimize_least_recently_basic_policy,
                                                 strategy_improvement_optimize_least_recently_entered_policy};
  // r indexes both lists, so ids and backs must stay in the same order.
  for (int r = 0; r < 3; ++r) {
    const solver s = selected(ids[r]);
    const std::uint64_t seed = 1201 + static_cast<std::uint64_t>(r);
    Qormaths::RandomUtils::seed(seed);
    for (int round = 0; round < 2000; ++round) {
      // The game source alternates by 2 and the entry point by 3, so six rounds in a row cover
      // each pairing: round 0 is small_game with the bare back end, round 3 is random_game with
      // it.
      paritygame g = round % 2 == 0 ? Solvercheck::small_game()
                                    : Gamegen::random_game(1 + static_cast<int>(draw_below(9)), 5, 0, 3);
      const std::string what = std::string(ids[r]) + " seed " + std::to_string(seed) + " round " +
                               std::to_string(round) + " " + format_game(g);
      // The expected answer is taken before the solver gets hold of g.
      const solver_result want = Bruteforce::solve(g);
      const solver_result got = round % 3 == 0 ? backs[r](g) : s(g);
      ASSERT_EQ(got.first, want.first) << what;
      ASSERT_EQ(Strategycheck::check(g, got.first, got.second), "") << what;
    }
  }
}

} // namespace
