/*
 * Tests randomised switching rules for strategy improvement, as complete solvers and as single
 * steps. Answers go to expect_solves or straight to the strategy checker. The rules draw from the
 * same generator as the games and re-seed it when a run starts, so tests with complete runs keep a
 * RepeatableRuns object alive throughout. Step tests fix the edge order, predict the draw or check
 * properties that hold for every draw. The last part covers a transformation that removes relay
 * nodes, counts parallel edges and maps the answer back to the first game.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_random.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Switch_random;
using Gamegen::make_game;
using Qormaths::RandomUtils::draw_below;
using Stratimpralgs::evaluate_strategy;
using Stratimpralgs::node_valuation_ordering;

namespace {

const node_total_ordering by_pos = Stratimpralgs::node_total_ordering_by_position;

using Librarystartup::start_up;

// The rules re-seed the generator at the start of every run; drawing the new
// seed from the generator itself keeps a test's runs repeatable from its one
// fixed seed.
struct RepeatableRuns {
  // Replaces a global seed source, so the object has to exist before the first run and stay alive
  // until the last. The seed is drawn from the generator's present state, which makes each run's
  // start follow from the test's seed and the draws before it.
  RepeatableRuns() {
    self_init_source() = [] { Qormaths::RandomUtils::seed(static_cast<std::uint64_t>(draw_below(INT64_MAX))); };
  }
  ~RepeatableRuns() { self_init_source() = [] { Qormaths::RandomUtils::seed_from_system(); }; }
};

// The assertions leave this function only, not the calling test, so a caller's loop goes on with
// the next game after a failure. Winners must equal the reference, while the strategy is checked
// by itself, as several can be winning.
void expect_solves(const paritygame& g, const solver_result& r, const std::string& what) {
  ASSERT_EQ(r.first, Bruteforce::solve(g).first) << what;
  ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
}

// ---------------------------------------------------------------------------
// Registration

TEST(SwitchRandom, RegistersItsSixRules) {
  start_up();
  const struct {
    const char* id;
    const char* abbr;
    const char* desc;
  } rules[] = {
      {"randomfacet", "rf", "random facet policy iteration"},
      {"randomfacetord", "rfo", "random facet ordered policy iteration"},
      {"dualrandomfacet", "drf", "dual random facet policy iteration"},
      {"randombland", "rb", "randomized blands rule policy iteration"},
      {"switchhalf", "sh", "switch every edge with probabiliby 0.5 policy iteration"},
      {"randomedge", "re", "random edge strategy iteration"},
  };
  const Qorargs::spec_list specs = Stratimpralgs::speclist();
  for (const auto& r : rules) {
    const Stratimpralgs::switching_rule& e = Stratimpralgs::find_sub_solver(r.id);
    EXPECT_EQ(e.abbreviation, r.abbr);
    EXPECT_EQ(e.description, r.desc);
    const auto it = std::find_if(specs.begin(), specs.end(),
                                 [&](const Qorargs::option_spec& o) { return o.keys.at(0) == std::string("--") + r.id; });
    ASSERT_NE(it, specs.end()) << r.id;
    EXPECT_EQ(it->keys.at(1), std::string("-") + r.abbr);
    EXPECT_EQ(it->doc, std::string("\n     ") + r.desc);
  }
  EXPECT_EQ(Solvercheck::failure_text(register_), "Solver `randomfacet' already registered!\n");
}

// ---------------------------------------------------------------------------
// Every rule against the reference

TEST(SwitchRandom, RegisteredRulesAgreeWithBruteForce) {
  start_up();
  RepeatableRuns repeatable;
  for (const char* id : {"randomfacet", "randomfacetord", "dualrandomfacet", "randombland", "switchhalf", "randomedge"}) {
    const solver s = Stratimpralgs::find_sub_solver(id).solve;
    // Every rule starts from the same seed, but its runs draw from the generator that also makes
    // the games, so later rounds may differ between rules. Reaching a failing round again means
    // replaying the rounds before it.
    Qormaths::RandomUtils::seed(1401);
    for (int round = 0; round < 1000; ++round) {
      paritygame g = Solvercheck::small_game();
      const std::string what = std::string(id) + " seed 1401 round " + std::to_string(round) + " " + format_game(g);
      paritygame copy = g;
      expect_solves(g, s(copy), what);
    }
  }
}

// The back ends alone, without the universal solver's decomposition, on
// games with dead ends and self loops.
TEST(SwitchRandom, BackEndsAgreeWithBruteForce) {
  RepeatableRuns repeatable;
  const struct {
    const char* name;
    solver_result (*run)(const paritygame&);
  } backends[] = {
      {"randomfacet", strategy_improvement_vorobyov_policy},
      {"randomfacetord", strategy_improvement_vorobyovordered_policy},
      {"dualrandomfacet", strategy_improvement_vorobyov2_policy},
      {"randombland", strategy_improvement_randomizedbland_policy},
      {"switchhalf", strategy_improvement_all_randomly_policy},
      {"randomedge", strategy_improvement_single_randomly_policy},
      {"single node", strategy_improvement_single_node_edge_randomly_policy},
  };
  for (const auto& b : backends) {
    Qormaths::RandomUtils::seed(1403);
    for (int round = 0; round < 2000; ++round) {
      const int n = 1 + static_cast<int>(draw_below(9));
      const paritygame g = Gamegen::random_game(n, 1 + draw_below(6), round % 2, 3);
      const std::string what =
          std::string(b.name) + " seed 1403 round " + std::to_string(round) + " " + format_game(g);
      expect_solves(g, b.run(g), what);
    }
  }
}

TEST(SwitchRandom, SelectedThroughTheFactory) {
  start_up();
  RepeatableRuns repeatable;
  const solver s = Stratimpralgs::parse({"-rfo"});
  Qormaths::RandomUtils::seed(1405);
  for (int round = 0; round < 200; ++round) {
    paritygame g = Solvercheck::small_game();
    paritygame copy = g;
    expect_solves(g, s(copy), "seed 1405 round " + std::to_string(round) + " " + format_game(g));
  }
  // The factory keeps its selection beyond this test, so it is set back here. A failed
  // expect_solves does not skip this line, since its assertions end only the helper.
  Stratimpralgs::parse({"--switchall"});
}

// No recursion along the game: a long game of many small choices.
TEST(SwitchRandom, FacetRunsOnALargeGame) {
  RepeatableRuns repeatable;
  Qormaths::RandomUtils::seed(1407);
  const paritygame g = Gamegen::random_scc_game(1000, 8, 1, 2);
  const solver_result r = strategy_improvement_vorobyov_policy(g);
  EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "");
}

// ---------------------------------------------------------------------------
// The facet state

int sum_present(const facet_state& st) {
  // In a facet node's list, index 0 holds the chosen successor, the removed ones follow up to
  // boundary, and the present ones start at boundary. Size minus boundary therefore counts the
  // present edges: {2, 3, 1} with boundary 2 has one, the edge to 1. Nodes of player 1 have an
  // empty list and add nothing.
  int sum = 0;
  for (const facet_node& f : st.facet_nodes) sum += static_cast<int>(f.successors.size()) - f.boundary;
  return sum;
}

TEST(SwitchRandomFacet, OneNodeOfTwoSuccessors) {
  // Node 0 chooses 1 (priority 1, a loss) or 2 (priority 2, a win).
  const paritygame g = make_game({{0, 0, {1, 2}}, {1, 1, {1}}, {2, 1, {2}}});
  const strategy s0 = {1, -1, -1};
  rule_state state = std::make_shared<facet_state>(improvement_policy_vorobyov_init_edges(g, s0));
  // st refers to the object behind the shared pointer. The steps change that object in place, so
  // the checks after a step can go on reading st, as long as state keeps the object alive.
  const facet_state& st = *std::any_cast<facet_state_ptr>(state);
  EXPECT_EQ(st.facet_nodes[0].successors, (std::vector<node>{1, 2}));
  EXPECT_EQ(st.facet_nodes[0].boundary, 1);
  EXPECT_EQ(st.present_count, 1);
  EXPECT_TRUE(st.facet_nodes[1].successors.empty());

  const game_valuation v = evaluate_strategy(g, by_pos, s0);
  // Node 0's only present edge, to 2, is removed, comes back and improves the choice. The new
  // choice moves to index 0 and the old choice 1 becomes present, so the boundary and the count
  // end where they began.
  auto [s1, state1] = improvement_policy_vorobyov(g, by_pos, state, s0, v);
  EXPECT_EQ(s1, (strategy{2, -1, -1}));
  EXPECT_EQ(st.facet_nodes[0].successors, (std::vector<node>{2, 1}));
  EXPECT_EQ(st.facet_nodes[0].boundary, 1);
  EXPECT_EQ(st.present_count, 1);
  EXPECT_TRUE(st.removed_stack.empty());

  // From the better choice the returning edge does not improve: it stays
  // present and nothing switches.
  const game_valuation v1 = evaluate_strategy(g, by_pos, s1);
  auto [s2, state2] = improvement_policy_vorobyov(g, by_pos, state1, s1, v1);
  EXPECT_EQ(s2, s1);
  EXPECT_EQ(st.present_count, 1);
  EXPECT_EQ(st.facet_nodes[0].successors, (std::vector<node>{2, 1}));
}

TEST(SwitchRandomFacet, SingleSuccessorsGiveNoPresentEdges) {
  const paritygame g = make_game({{2, 0, {1}}, {1, 0, {0}}});
  const facet_state st = improvement_policy_vorobyov_init_edges(g, {1, 0});
  // Each node's one successor is its choice and lies before the boundary, 1 - 1 = 0, so the step
  // has no edge to draw and returns the strategy unchanged.
  EXPECT_EQ(st.present_count, 0);
  rule_state state = std::make_shared<facet_state>(st);
  const auto r = improvement_policy_vorobyov(g, by_pos, state, {1, 0}, evaluate_strategy(g, by_pos, {1, 0}));
  EXPECT_EQ(r.first, (strategy{1, 0}));
}

TEST(SwitchRandomFacet, AChoiceThatIsNoSuccessorIsRefused) {
  const paritygame g = make_game({{2, 0, {0, 1}}, {1, 0, {0}}});
  EXPECT_EQ(Solvercheck::failure_text([&] { improvement_policy_vorobyov_init_edges(g, {1, 1}); }),
            "Switch_random.facet_init: the choice of node 1 is no successor");
}

// Steps on random games keep the state's invariants and switch only to
// strictly better successors.
TEST(SwitchRandomFacet, StepsKeepTheState) {
  RepeatableRuns repeatable;
  Qormaths::RandomUtils::seed(1409);
  for (int round = 0; round < 300; ++round) {
    const paritygame g = Gamegen::random_scc_game(1 + static_cast<int>(draw_below(10)), 5, 1, 4);
    const bool ordered = round % 2 == 1;
    strategy s = Stratimpralgs::initial_strategy_by_best_reward(g);
    rule_state state = std::make_shared<facet_state>(ordered ? improvement_policy_vorobyovordered_init_edges(g, s)
                                                             : improvement_policy_vorobyov_init_edges(g, s));
    const facet_state& st = *std::any_cast<facet_state_ptr>(state);
    const std::string what = "seed 1409 round " + std::to_string(round) + " " + format_game(g);
    game_valuation v = evaluate_strategy(g, by_pos, s);
    // As long as the strategy is improvable the step has to improve it, so a step without a switch
    // counts as an error below. Since each switch must be strictly better, no strategy comes up
    // twice and the loop ends.
    while (Stratimpralgs::strategy_improvable(g, by_pos, s, v)) {
      auto [next, st2] = ordered ? improvement_policy_vorobyovordered(g, by_pos, state, s, v)
                                 : improvement_policy_vorobyov(g, by_pos, state, s, v);
      // st still refers to the first object, so this test relies on the steps handing back the
      // same shared pointer instead of a new state.
      state = std::move(st2);
      int changed = 0;
      for (node i = 0; i < g.size(); ++i)
        if (next[i] != s[i]) {
          ++changed;
          ASSERT_GT(node_valuation_ordering(g, by_pos, v[next[i]], v[s[i]]), 0) << what;
        }
      ASSERT_EQ(changed, 1) << what;
      ASSERT_EQ(st.present_count, sum_present(st)) << what;
      for (node i = 0; i < g.size(); ++i)
        if (next[i] >= 0) {
          ASSERT_EQ(st.facet_nodes[i].successors.at(0), next[i]) << what;
        }
      s = next;
      v = evaluate_strategy(g, by_pos, s);
    }
  }
}

TEST(SwitchRandomFacet, OrderedRemovalFollowsTheFixedOrder) {
  // Node 0 chooses among 1, 2, 3 and node 4 between 1 and 2; node 2 is the
  // best end, node 3 the worst.
  const paritygame g = make_game({{0, 0, {1, 2, 3}}, {2, 1, {1}}, {4, 1, {2}}, {1, 1, {3}}, {0, 0, {1, 2}}});
  const std::vector<edge> order = {{4, 2}, {0, 1}, {0, 3}, {4, 1}, {0, 2}};

  // From the best strategy nothing improves: every removed edge comes back.
  const strategy best = {2, -1, -1, -1, 2};
  facet_state a = improvement_policy_vorobyovordered_init_edges(g, best);
  EXPECT_EQ(a.edge_order.size(), 5u);
  // The random order is replaced before the state goes into the shared pointer, as make_shared
  // copies it. The new list has to hold the same five edges, three of node 0 and two of node 4.
  a.edge_order = order;
  rule_state sa = std::make_shared<facet_state>(a);
  const auto ra = improvement_policy_vorobyovordered(g, by_pos, sa, best, evaluate_strategy(g, by_pos, best));
  EXPECT_EQ(ra.first, best);
  const facet_state& fa = *std::any_cast<facet_state_ptr>(sa);
  EXPECT_EQ(fa.present_count, 3);
  EXPECT_TRUE(fa.removed_stack.empty());

  // Removal in the order (4,2), (0,3), (0,2); the last removed edge comes
  // back first and improves node 0.
  const strategy s0 = {1, -1, -1, -1, 1};
  facet_state b = improvement_policy_vorobyovordered_init_edges(g, s0);
  b.edge_order = order;
  rule_state sb = std::make_shared<facet_state>(b);
  const auto rb = improvement_policy_vorobyovordered(g, by_pos, sb, s0, evaluate_strategy(g, by_pos, s0));
  EXPECT_EQ(rb.first, (strategy{2, -1, -1, -1, 1}));
  const facet_state& fb = *std::any_cast<facet_state_ptr>(sb);
  // The edges (0,1) and (4,1) are current choices and are not removed, so the three removals make
  // the stack {4, 0, 0}. Taking the last 0 back restores (0,2), node 0 switches to 2 and its old
  // edge (0,1) becomes present. One present edge remains, and 3 is still removed, at index 1
  // before the boundary 2.
  EXPECT_EQ(fb.removed_stack, (std::vector<node>{4, 0}));
  EXPECT_EQ(fb.present_count, 1);
  EXPECT_EQ(fb.facet_nodes[0].successors, (std::vector<node>{2, 3, 1}));
  EXPECT_EQ(fb.facet_nodes[0].boundary, 2);
}

// ---------------------------------------------------------------------------
// Dual random facet

TEST(SwitchRandomDual, ANotImprovableBottomFrameIsPopped) {
  const paritygame g = make_game({{2, 0, {0, 1}}, {1, 1, {0}}});
  const strategy s = {0, -1};
  // This state holds the stack itself and no pointer to it, so the result is read from the
  // returned state and not from the one passed in.
  rule_state state = improvement_policy_vorobyov2_init_edges(g);
  EXPECT_EQ(std::any_cast<dual_facet_stack&>(state).at(0).edges, (edge_set{{0, 0}, {0, 1}}));
  auto [s2, st2] = improvement_policy_vorobyov2(g, by_pos, state, s, evaluate_strategy(g, by_pos, s));
  EXPECT_EQ(s2, s);
  EXPECT_TRUE(std::any_cast<dual_facet_stack&>(st2).empty());
}

TEST(SwitchRandomDual, NewFrameBudget) {
  // 10 player 0 nodes, each with a losing self loop and an edge to the
  // winning node 10; five of them also lead to the losing node 11. The
  // bottom frame holds these 25 edges.
  std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
  // The edge count is 5 * 3 + 5 * 2 = 25. Each node starts on its own odd loop, so its edge to 10
  // improves it, whereas 11 is another odd loop.
  for (node i = 0; i < 10; ++i) nodes.push_back({1, 0, i < 5 ? std::vector<node>{i, 10, 11} : std::vector<node>{i, 10}});
  nodes.push_back({2, 1, {10}});
  nodes.push_back({3, 1, {11}});
  const paritygame g = make_game(nodes);
  strategy s(12, -1);
  for (node i = 0; i < 10; ++i) s[i] = i;
  rule_state state = improvement_policy_vorobyov2_init_edges(g);
  ASSERT_EQ(std::any_cast<dual_facet_stack&>(state).at(0).edges.size(), 25u);
  auto [s2, st2] = improvement_policy_vorobyov2(g, by_pos, state, s, evaluate_strategy(g, by_pos, s));
  const dual_facet_stack& after = std::any_cast<dual_facet_stack&>(st2);
  ASSERT_EQ(after.size(), 2u);
  // max(10, 25 div 2) = 12, one of it spent on the switch
  EXPECT_EQ(after[1].budget, 11);
  // 11 is the ten choices of s plus one edge, and 24 is one fewer than the bottom frame's 25.
  // Neither size depends on which improving edge is drawn, so the test needs no seed.
  EXPECT_EQ(after[1].edges.size(), 11u);
  EXPECT_EQ(after[1].candidates.size(), 24u);
  int changed = 0;
  for (node i = 0; i < 10; ++i) changed += s2[i] == 10;
  EXPECT_EQ(changed, 1);
}

// ---------------------------------------------------------------------------
// Simple randomised rules

TEST(SwitchRandomSimple, RandomEdgeDrawsOverDecreasingEdges) {
  // Improving edges (0,2), (0,3) and (1,4).
  const paritygame g = make_game(
      {{1, 0, {0, 2, 3}}, {1, 0, {1, 4}}, {2, 1, {2}}, {4, 1, {3}}, {6, 1, {4}}});
  const strategy s = {0, 1, -1, -1, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  // Indexed by the draw: 0 means (1,4), 1 means (0,3) and 2 means (0,2), the improving edges in
  // decreasing order.
  const std::vector<strategy> expected = {{0, 4, -1, -1, -1}, {3, 1, -1, -1, -1}, {2, 1, -1, -1, -1}};
  for (std::uint64_t seed = 0; seed < 12; ++seed) {
    Qormaths::RandomUtils::seed(seed);
    // Looks at the draw the policy is about to make and then seeds again, so the policy gets the
    // same number. This holds only while the policy's first draw is one below the number of
    // improving edges, 3 here.
    const std::int64_t k = draw_below(3);
    Qormaths::RandomUtils::seed(seed);
    EXPECT_EQ(improvement_policy_single_randomly(g, by_pos, s, v), expected[static_cast<std::size_t>(k)])
        << "seed " << seed;
  }
}

TEST(SwitchRandomSimple, SwitchHalf) {
  // Already best everywhere: one pass, unchanged.
  const paritygame g = make_game({{1, 0, {1, 2}}, {1, 1, {1}}, {2, 1, {2}}});
  const strategy best = {2, -1, -1};
  EXPECT_EQ(improvement_policy_all_randomly(g, by_pos, best, evaluate_strategy(g, by_pos, best)), best);
  // One better successor: the passes repeat until the node moves.
  const strategy worse = {1, -1, -1};
  Qormaths::RandomUtils::seed(1411);
  for (int k = 0; k < 20; ++k)
    EXPECT_EQ(improvement_policy_all_randomly(g, by_pos, worse, evaluate_strategy(g, by_pos, worse)), best);
}

TEST(SwitchRandomSimple, BlandSwitchesTheFirstImprovingEdgeOfItsOrder) {
  const paritygame g = make_game({{1, 0, {0, 1, 2}}, {4, 1, {1}}, {2, 1, {2}}});
  const strategy s = {0, -1, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  // Both 1 and 2 improve node 0. The first order passes over (0,0), the current choice, and takes
  // 2 before it reaches 1, so the place in the order decides and not the better valuation.
  for (const auto& [order, want] : std::vector<std::pair<std::vector<edge>, node>>{
           {{{0, 0}, {0, 2}, {0, 1}}, 2}, {{{0, 1}, {0, 2}, {0, 0}}, 1}}) {
    const auto r = improvement_policy_randomizedbland(g, by_pos, order, s, v);
    EXPECT_EQ(r.first[0], want);
  }
  const std::vector<edge> none = {{0, 0}};
  EXPECT_EQ(Solvercheck::failure_text([&] { improvement_policy_randomizedbland(g, by_pos, none, s, v); }),
            Qorexceptions::NotFound().what());
}

TEST(SwitchRandomSimple, BlandOrderHoldsEveryPlayer0Edge) {
  const paritygame g = make_game({{1, 0, {0, 1, 2}}, {4, 1, {1, 2}}, {2, 0, {0, 2}}});
  std::vector<edge> order = improvement_policy_randomizedbland_init_edges(g, {});
  // The rule's order is random, so it is sorted before comparing. Node 1 belongs to player 1, and
  // its two edges must be missing.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<edge>{{0, 0}, {0, 1}, {0, 2}, {2, 0}, {2, 2}}));
}

// ---------------------------------------------------------------------------
// Multiple edges

TEST(SwitchRandomMultiple, Transformation) {
  const struct {
    const char* what;
    std::vector<std::tuple<priority, player, std::vector<node>>> game;
    node kept;
    std::vector<node> successors;
    // Number of parallel ways to each entry of successors, in the same order. In the third case
    // node 4 is reached directly and over 2, node 3 only over 1, which gives {1, 2}.
    std::vector<int> row;
  } cases[] = {
      // direct edge to 3 and the chain 1 -> 2 -> 3
      {"direct and chain", {{2, 0, {1, 3}}, {0, 1, {2}}, {0, 0, {3}}, {3, 1, {3}}}, 0, {3}, {2}},
      // chains to 3 and 4
      {"two chains", {{2, 0, {1, 2}}, {0, 1, {3}}, {0, 0, {4}}, {3, 1, {3}}, {4, 1, {4}}}, 0, {3, 4}, {1, 1}},
      {"two chains and direct", {{2, 0, {1, 2, 4}}, {0, 1, {3}}, {0, 0, {4}}, {3, 1, {3}}, {4, 1, {4}}}, 0, {3, 4}, {1, 2}},
      // priority 0 with two successors and priority 2 with one are kept
      {"kept", {{0, 0, {1, 2}}, {2, 1, {2}}, {0, 1, {1}}}, 0, {1}, {2}},
  };
  for (const auto& c : cases) {
    const paritygame g = make_game(c.game);
    const auto [t, m] = multiple_edge_transformation(g);
    EXPECT_EQ(ns_elements(t[c.kept].successors), c.successors) << c.what;
    EXPECT_EQ(m[c.kept], c.row) << c.what;
    // Node numbers are kept: a removed relay stays as an undefined slot, which must have no edges
    // and no multiplicities left.
    for (node i = 0; i < g.size(); ++i)
      if (!t.defined(i)) {
        EXPECT_TRUE(t[i].successors.empty() && t[i].predecessors.empty()) << c.what;
        EXPECT_TRUE(m[i].empty()) << c.what;
      }
  }
  // The "kept" case: node 1 (priority 2) stays, node 2 is a relay.
  const auto [t, m] = multiple_edge_transformation(make_game(cases[3].game));
  EXPECT_TRUE(t.defined(1));
  EXPECT_FALSE(t.defined(2));
}

TEST(SwitchRandomMultiple, RelayCyclesAreKept) {
  // 1 is a priority 0 self loop and 2 relays into it: no chain end exists,
  // so both stay as they are.
  const paritygame g = make_game({{2, 0, {1, 2, 3}}, {0, 1, {1}}, {0, 0, {1}}, {0, 1, {0}}});
  const auto [t, m] = multiple_edge_transformation(g);
  EXPECT_TRUE(t.defined(1) && t.defined(2));
  EXPECT_FALSE(t.defined(3));
  // Node 3 relays back to 0, so the edge from 0 to 3 turns into a loop of 0 on itself.
  EXPECT_EQ(ns_elements(t[0].successors), (std::vector<node>{0, 1, 2}));
  EXPECT_EQ(m[0], (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(ns_elements(t[2].successors), (std::vector<node>{1}));
}

TEST(SwitchRandomMultiple, EdgeIntoAnUndefinedSlotIsRefused) {
  paritygame g = make_game({{2, 0, {1}}, {1, 1, {0}}});
  // The negative priority makes the slot undefined but leaves the edge from 0 to 1 in place, which
  // is the inconsistency the transformation has to refuse.
  pg_set_priority(g, 1, -1);
  EXPECT_EQ(Solvercheck::failure_text([&] { multiple_edge_transformation(g); }),
            "Switch_random.multiple_edge_transformation: edge 0->1 into an undefined slot");
}

TEST(SwitchRandomMultiple, BackTransformationFollowsTheChain) {
  // Relays 1 -> 3 (larger index) -> 2, which player 1 wins.
  const paritygame g = make_game({{2, 0, {1, 2}}, {0, 1, {3}}, {1, 1, {2}}, {0, 1, {2}}});
  solution sol = {1, -1, 1, -1};
  strategy str = {-1, -1, 2, -1};
  multiple_edge_backtransformation(g, sol, str);
  // Relay 1 gets its winner from 3, and 3 gets its own from 2. As 3 has the larger index, a single
  // pass in node order would find 3 still at -1 when it handles 1.
  EXPECT_EQ(sol, (solution{1, 1, 1, 1}));
  EXPECT_EQ(str, (strategy{-1, 3, 2, 2}));
}

TEST(SwitchRandomMultiple, MapMultiplicity) {
  EXPECT_EQ(vorobyov_map_multiplicity({{5, 2}, {7, 1}}), (std::vector<node>{5, 5, 7}));
  EXPECT_TRUE(vorobyov_map_multiplicity({{5, 0}}).empty());
  EXPECT_EQ(comb({5, 7}, {2, 1}), (std::vector<std::pair<node, int>>{{5, 2}, {7, 1}}));
  EXPECT_EQ(Solvercheck::failure_text([] { comb({5, 7}, {2}); }), "Switch_random.comb: fewer counts than values");
}

// Games with relay nodes solved through the wrapper by random facet over
// the multiplicity start agree with the reference.
TEST(SwitchRandomMultiple, SolveWithMultiplicityFacet) {
  RepeatableRuns repeatable;
  const multiple_edge_solver facet = [](const paritygame& h, const multiplicity_table& m) {
    const strategy s0 = Stratimpralgs::initial_strategy_by_best_reward(h);
    rule_state st = std::make_shared<facet_state>(policy_vorobyov_multiple_edges_init_edges(h, s0, m));
    const facet_state& f = *std::any_cast<facet_state_ptr>(st);
    for (node i = 0; i < h.size(); ++i)
      if (h[i].owner == 0 && !h[i].successors.empty()) {
        int total = 0;
        for (int c : m[i]) total += c;
        EXPECT_EQ(static_cast<int>(f.facet_nodes[i].successors.size()), total);
      }
    // The run has to start with s0, because the facet state was built for that strategy and holds
    // its choices at index 0. The lambda returns it instead of computing a start anew.
    return Stratimpralgs::strategy_improvement(
        h, [s0](const paritygame&) { return s0; }, by_pos, improvement_policy_vorobyov, st, false, "VOROBYOV");
  };
  Qormaths::RandomUtils::seed(1413);
  for (int round = 0; round < 800; ++round) {
    const int n = 2 + static_cast<int>(draw_below(9));
    paritygame g = Gamegen::random_scc_game(n, 4, 1, 3);
    // Make some nodes relays: priority 0 and one successor.
    for (node i = 0; i < n; ++i)
      if (draw_below(3) == 0) {
        // The successors are copied out first, since deleting edges changes the set. Starting at 1
        // keeps the first successor, so the relay has one edge left.
        const std::vector<node> succs = ns_elements(g[i].successors);
        for (std::size_t k = 1; k < succs.size(); ++k) pg_del_edge(g, i, succs[k]);
        pg_set_priority(g, i, 0);
      }
    const std::string what = "seed 1413 round " + std::to_string(round) + " " + format_game(g);
    // Checked on g itself, so the winners and moves filled in for the removed relays are judged as
    // well.
    expect_solves(g, multiple_edge_solve(g, facet), what);
  }
}

} // namespace
