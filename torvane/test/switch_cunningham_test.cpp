/*
 * Exercises the round robin switching rules on three levels: complete solves compared with brute
 * force, edge orders compared with hand-made lists, and single improvement steps with a scripted
 * edge sequence. The lower bound orders depend on node descriptions, so described builds games
 * that carry them. Two pieces of global state matter: the rule selected by parse stays selected,
 * and the random generator is seeded before games are drawn so that a failing round can be
 * repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_cunningham.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Switch_cunningham;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Stratimpralgs::evaluate_strategy;
using Stratimpralgs::node_total_ordering_by_position;

namespace {

const node_total_ordering by_pos = node_total_ordering_by_position;

using Librarystartup::start_up;

paritygame described(std::vector<std::tuple<priority, player, std::vector<node>>> nodes,
                     const std::vector<std::string>& descs) {
  paritygame g = make_game(nodes);
  for (std::size_t i = 0; i < descs.size(); ++i)
    if (!descs[i].empty()) pg_set_desc(g, static_cast<node>(i), descs[i]);
  return g;
}

void check_against_brute_force(const std::function<solver_result(paritygame&)>& s, const std::string& name,
                               std::uint64_t seed, int rounds, bool dead_ends) {
  Qormaths::RandomUtils::seed(seed);
  for (int round = 0; round < rounds; ++round) {
    paritygame g = dead_ends && round % 2 == 0
                       ? Gamegen::random_game(1 + static_cast<int>(draw_below(9)), 1 + draw_below(6), 0, 3)
                       : Solvercheck::small_game();
    // The text is built before the call because s takes the game by non-const reference and may
    // change it.
    const std::string what = name + " seed " + std::to_string(seed) + " round " + std::to_string(round) + " " +
                             format_game(g);
    const solver_result r = s(g);
    // Only the winners are compared with brute force, since several strategies can be right; the
    // strategy is judged on its own by Strategycheck. ASSERT leaves just this helper, so a caller
    // goes on after a failure.
    ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
    ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
  }
}

TEST(SwitchCunningham, SelectedRulesAgreeWithBruteForce) {
  start_up();
  for (const std::string id : {"switchroundrob", "switchroundrobse"}) {
    const solver s = Stratimpralgs::parse({"--" + id});
    // The selection outlives the call, so it is put back to switchall once s has been made.
    Stratimpralgs::parse({"--switchall"});
    check_against_brute_force(s, id, 16301, 1500, false);
  }
}

TEST(SwitchCunningham, BackEndsAgreeWithBruteForce) {
  check_against_brute_force([](paritygame& g) { return strategy_improvement_optimize_roundrobin_policy(g); },
                            "default", 16302, 1500, true);
  check_against_brute_force(
      [](paritygame& g) { return strategy_improvement_optimize_roundrobin_policy_lower_bound(g); }, "lower bound",
      16303, 1500, true);
}

TEST(SwitchCunningham, DescriptionCodes) {
  const paritygame g = described({{0, 0, {0}}, {0, 0, {0}}, {0, 0, {0}}, {0, 0, {0}}, {0, 0, {0}}, {0, 0, {0}}},
                                 {"", "x", "d(3,4)", "d(1,2,3)", "e12", "k-7"});
  // No description gives '!' with zeros, and a lone letter leaves both numbers at -1. Brackets
  // supply i and j, and a third number is ignored: "d(1,2,3)" yields 1 and 2. Without brackets
  // only i is set, so "k-7" yields -7 and -1.
  const std::vector<std::tuple<char, std::int64_t, std::int64_t>> expected = {
      {'!', 0, 0}, {'x', -1, -1}, {'d', 3, 4}, {'d', 1, 2}, {'e', 12, -1}, {'k', -7, -1}};
  for (node v = 0; v < g.size(); ++v) {
    const node_code c = description_code(g, v);
    EXPECT_EQ(std::make_tuple(c.letter, c.i, c.j), expected[static_cast<std::size_t>(v)]) << v;
  }
  for (const std::string bad : {"ex", "d(a,1)", "d(1,2x)", "e"}) {
    paritygame b = described({{0, 0, {0}}}, {bad});
    // A lone letter has no number to parse, so it is the one entry in this list that is accepted.
    if (bad == "e") {
      EXPECT_EQ(description_code(b, 0).letter, 'e');
      continue;
    }
    EXPECT_EQ(Solvercheck::failure_text([&] { description_code(b, 0); }), "int_of_string") << bad;
  }
}

std::vector<edge> ordered(const paritygame& g, const edge_comparator& cmp) {
  return improvement_policy_optimize_roundrobin_ordering_build(g, cmp).edges();
}

TEST(SwitchCunningham, LowerBoundOrderByClasses) {
  const paritygame g = described({{0, 0, {1, 2, 3}},
                                  {0, 1, {1}},
                                  {0, 1, {2}},
                                  {0, 0, {0, 4}},
                                  {0, 0, {5}},
                                  {0, 0, {0}},
                                  {0, 0, {0}},
                                  {0, 0, {5}}},
                                 {"d(0,1)", "e1", "p", "d(0,0)", "u3", "w2", "w5", "u1"});
  const std::vector<edge> e = ordered(g, lower_bound_construction_round_robin_compare);
  ASSERT_EQ(e.size(), 9u);
  EXPECT_EQ(e[0], edge(3, 0));
  // (0, 1) and (0, 3) have equal keys.
  EXPECT_EQ(std::minmax(e[1], e[2]), std::minmax(edge(0, 1), edge(0, 3)));
  // Among the u and w nodes the larger number comes first: u3 at node 4 precedes u1 at node 7, and
  // w5 at node 6 precedes w2 at node 5.
  EXPECT_EQ(std::vector<edge>(e.begin() + 3, e.end()),
            (std::vector<edge>{{4, 5}, {7, 5}, {0, 2}, {3, 4}, {6, 0}, {5, 0}}));
  const edge_ordering o = improvement_policy_optimize_roundrobin_ordering_build(g, lower_bound_construction_round_robin_compare);
  EXPECT_EQ(improvement_policy_optimize_roundrobin_ordering_first(g, o), edge(3, 0));
  // The built list decides what follows: (4, 5) stands just before (7, 5), and (5, 0) is last and
  // wraps to the first. Edge (1, 1) starts at a player 1 node, so it is not in the list and the
  // lookup throws NotFound.
  EXPECT_EQ(improvement_policy_optimize_roundrobin_ordering_next(g, o, {4, 5}), edge(7, 5));
  EXPECT_EQ(improvement_policy_optimize_roundrobin_ordering_next(g, o, {5, 0}), edge(3, 0));
  EXPECT_EQ(Solvercheck::failure_text([&] { improvement_policy_optimize_roundrobin_ordering_next(g, o, {1, 1}); }),
            std::string(Qorexceptions::NotFound().what()));
}

TEST(SwitchCunningham, NodeE0SelectsTheSecondOrderForEveryNode) {
  const paritygame g = described({{0, 0, {1}},
                                  {0, 0, {2}},
                                  {0, 0, {0}},
                                  {0, 0, {2, 4}},
                                  {1, 1, {4}},
                                  {0, 0, {4, 6}},
                                  {2, 1, {6}},
                                  {0, 0, {0}}},
                                 {"a1", "a2", "b3", "d3", "x", "e0", "p", "c1"});
  // Nodes 4 and 6 belong to player 1 and add no edges. The a nodes come last and in falling order,
  // a2 at node 1 before a1 at node 0.
  EXPECT_EQ(ordered(g, lower_bound_construction_round_robin_compare_exp),
            (std::vector<edge>{{5, 4}, {2, 0}, {3, 2}, {7, 0}, {5, 6}, {3, 4}, {1, 2}, {0, 1}}));
  ASSERT_TRUE(lookup_node(g, "e0").has_value());
  EXPECT_EQ(*lookup_node(g, "e0"), 5);
  EXPECT_FALSE(lookup_node(g, "e1").has_value());
  const solver_result r = strategy_improvement_optimize_roundrobin_policy_lower_bound(g);
  EXPECT_EQ(r.first, Bruteforce::solve(g).first);
  EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "");
}

TEST(SwitchCunningham, MalformedDescriptionFailsTheLowerBoundRule) {
  // "dz" has a letter followed by something that is no number; the parse failure has to come out
  // of the back end unchanged.
  const paritygame g = described({{0, 0, {0, 1}}, {1, 1, {0}}}, {"dz", "e1"});
  EXPECT_EQ(Solvercheck::failure_text([&] { strategy_improvement_optimize_roundrobin_policy_lower_bound(g); }),
            "int_of_string");
}

TEST(SwitchCunningham, DefaultOrder) {
  // Node 1 is player 1's and is passed over; node 3 is the last player 0 node.
  const paritygame g = make_game({{0, 0, {1, 3, 4}}, {0, 1, {0}}, {0, 0, {2}}, {0, 0, {0, 1}}, {0, 1, {0}}});
  // Within node 0 the walk goes up through successors 1, 3 and 4; after the last it moves on to
  // node 2, whose sole successor is 2.
  EXPECT_EQ(improvement_policy_optimize_roundrobin_default_next(g, {0, 1}), edge(0, 3));
  EXPECT_EQ(improvement_policy_optimize_roundrobin_default_next(g, {0, 3}), edge(0, 4));
  EXPECT_EQ(improvement_policy_optimize_roundrobin_default_next(g, {0, 4}), edge(2, 2));
  // The walk wraps around, entering node 0 at a random successor.
  Qormaths::RandomUtils::seed(16304);
  // The entry point is random, so only the source node and membership among its successors can be
  // checked, over 20 draws.
  for (int k = 0; k < 20; ++k) {
    const edge e = improvement_policy_optimize_roundrobin_default_next(g, {3, 1});
    EXPECT_EQ(e.first, 0);
    EXPECT_TRUE(g[0].successors.contains(e.second));
  }
  // The second argument is the node the search starts after: from 3 it passes player 1's node 4
  // and wraps to 0, and from -1 it begins at 0. Without a player 0 node the result is no_edge.
  EXPECT_EQ(improvement_policy_optimize_roundrobin_default_first_edge(g, 3).first, 0);
  EXPECT_EQ(improvement_policy_optimize_roundrobin_default_first_edge(g, -1).first, 0);
  EXPECT_EQ(improvement_policy_optimize_roundrobin_default_first_edge(make_game({{0, 1, {0}}}), -1), no_edge);
}

TEST(SwitchCunningham, StepSwitchesOneEdgeAndRetestsIt) {
  // Nodes 2 and 3 both improve by moving from the odd cycle 1 to the even
  // cycle 0.
  const paritygame g = make_game({{4, 1, {0}}, {1, 1, {1}}, {0, 0, {0, 1}}, {0, 0, {0, 1}}});
  std::vector<edge> asked;
  const next_function next = [&asked](const paritygame&, const edge& e) {
    asked.push_back(e);
    const std::vector<edge> cycle{{2, 0}, {2, 1}, {3, 0}, {3, 1}};
    const auto it = std::find(cycle.begin(), cycle.end(), e);
    return cycle[static_cast<std::size_t>(it - cycle.begin() + 1) % cycle.size()];
  };
  const strategy s{-1, -1, 1, 1};
  auto [s1, st1] = improvement_policy_optimize_roundrobin(g, by_pos, roundrobin_state{{2, 0}, next}, s,
                                                          evaluate_strategy(g, by_pos, s));
  EXPECT_EQ(s1, (strategy{-1, -1, 0, 1}));
  // The current edge (2, 0) is tried before next is asked; it improves, so no call is made and it
  // stays current.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(std::any_cast<roundrobin_state>(st1).current, edge(2, 0));
  auto [s2, st2] = improvement_policy_optimize_roundrobin(g, by_pos, st1, s1, evaluate_strategy(g, by_pos, s1));
  EXPECT_EQ(s2, (strategy{-1, -1, 0, 0}));
  // The second step retests (2, 0), now already the choice, then (2, 1), which would go back to
  // the worse cycle, and stops at (3, 0).
  EXPECT_EQ(asked, (std::vector<edge>{{2, 0}, {2, 1}}));
  EXPECT_EQ(std::any_cast<roundrobin_state>(st2).current, edge(3, 0));
  // Nothing improves any more: the walk gives up instead of running forever.
  EXPECT_EQ(Solvercheck::failure_text([&] {
              improvement_policy_optimize_roundrobin(g, by_pos, st2, s2, evaluate_strategy(g, by_pos, s2));
            }),
            "Switch_cunningham.improvement_policy_optimize_roundrobin: no player 0 edge improves");
}

TEST(SwitchCunningham, RegisteredAndTagged) {
  start_up();
  const Stratimpralgs::switching_rule& a = Stratimpralgs::find_sub_solver("switchroundrob");
  EXPECT_EQ(a.abbreviation, "sirr");
  EXPECT_EQ(a.description, "Round Robin policy iteration");
  const Stratimpralgs::switching_rule& b = Stratimpralgs::find_sub_solver("switchroundrobse");
  EXPECT_EQ(b.abbreviation, "sirrse");
  EXPECT_EQ(b.description, "Round Robin policy iteration with lower bound ordering");
  // The greatest identifier heads the factory's option list.
  const Qorargs::spec_list specs = Stratimpralgs::speclist();
  ASSERT_FALSE(specs.empty());
  EXPECT_EQ(specs[0].keys, (std::vector<std::string>{"--switchroundrobse", "-sirrse"}));
  EXPECT_EQ(specs[0].doc, "\n     Round Robin policy iteration with lower bound ordering");
  // The capture must exist before the solve, as it holds only what is written while it is alive.
  Solvercheck::Messages m(2);
  strategy_improvement_optimize_roundrobin_policy(make_game({{4, 1, {0}}, {1, 1, {1}}, {0, 0, {0, 1}}}));
  EXPECT_NE(m.text().find("[STRIMPR_ROUNDROBIN: T]  Starting strategy improvement algorithm\n"), std::string::npos)
      << m.text();
}

} // namespace
