/*
 * Checks the parity game library from node sets and players up to whole games, solutions, text
 * output, priority queries and subgames. Small games are written out by hand with literal results,
 * while the randomised tests run a bulk or set operation beside a plain model, either a std::set
 * or a game edited edge by edge, and compare the two. The random draws share one global generator,
 * so each randomised test seeds it first and its run can be repeated. Throughout, -1 marks an
 * absent priority, owner, winner or strategy choice, and many cases pin down how that value is
 * treated.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include <cstdio>
#include <fstream>
#include <set>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/test/support/gamegen.hpp"

using namespace Paritygame;
using Gamegen::make_game;

namespace {

std::vector<node> elems(const nodeset& s) { return ns_elements(s); }

// Runs f and turns its outcome into text, so a test can compare the message of an out-of-range
// failure and not just its type. The exception is swallowed here, which lets the caller go on to
// inspect what was left behind.
std::string bounds_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// ---------------------------------------------------------------------------
// Players and priorities

TEST(Players, ParityRulesWithNegativeValues) {
  EXPECT_EQ(plr_opponent(0), 1);
  // The results fit 1 - p, so the no-owner value -1 gives 2, which is not a player. Callers must
  // rule out -1 before they use the result as one.
  EXPECT_EQ(plr_opponent(-1), 2);
  EXPECT_EQ(plr_benefits(-1), -1);
  EXPECT_EQ(plr_benefits(7), 1);
  // The value -1 is neither odd nor even here, although -2 is even. An undefined priority is
  // therefore not taken for an odd one, which the check of priority -1 for player 1 below relies
  // on.
  EXPECT_FALSE(odd(-1));
  EXPECT_FALSE(even(-1));
  EXPECT_TRUE(even(-2));
  EXPECT_TRUE(prio_good_for_player(4, 0));
  EXPECT_TRUE(prio_good_for_player(5, 1));
  EXPECT_TRUE(prio_good_for_player(5, 7));  // any player value but 0 wants odd
  EXPECT_FALSE(prio_good_for_player(-1, 1));
  std::vector<player> seen;
  plr_iterate([&](player p) { seen.push_back(p); });
  EXPECT_EQ(seen, (std::vector<player>{0, 1}));
}

// ---------------------------------------------------------------------------
// Node sets

TEST(Nodesets, SetAlgebraStaysSortedAcrossInlineAndHeapStorage) {
  Qormaths::RandomUtils::seed(11);
  for (int round = 0; round < 200; ++round) {
    // The std::set pair is the model: it receives the same values as the node sets, and its
    // sorted, duplicate-free contents are the expected answers.
    std::set<node> ra, rb;
    nodeset a, b;
    const int na = static_cast<int>(Qormaths::RandomUtils::draw_below(12));
    for (int i = 0; i < na; ++i) {
      const node v = static_cast<node>(Qormaths::RandomUtils::draw_below(20));
      ra.insert(v);
      // The set a grows through ns_add, which returns the new set, while b grows in place through
      // insert, so both ways of building are covered. With up to 11 draws from 20 values,
      // duplicates are common.
      a = ns_add(v, a);
    }
    for (int i = 0; i < 6; ++i) {
      const node v = static_cast<node>(Qormaths::RandomUtils::draw_below(20));
      rb.insert(v);
      b.insert(v);
    }
    // The drawn value may not be a member of a, in which case ns_remove must return the same
    // elements.
    const node gone = static_cast<node>(Qormaths::RandomUtils::draw_below(20));
    std::set<node> u = ra, in, df, rm = ra;
    u.insert(rb.begin(), rb.end());
    // The conditional picks the target set: a member of ra that is also in rb goes to the
    // intersection, any other to the difference.
    for (node v : ra) (rb.count(v) ? in : df).insert(v);
    rm.erase(gone);
    auto vec = [](const std::set<node>& s) { return std::vector<node>(s.begin(), s.end()); };
    ASSERT_EQ(elems(a), vec(ra)) << "round " << round;
    EXPECT_EQ(elems(ns_union(a, b)), vec(u));
    EXPECT_EQ(elems(ns_inter(a, b)), vec(in));
    EXPECT_EQ(elems(ns_diff(a, b)), vec(df));
    EXPECT_EQ(elems(ns_remove(gone, a)), vec(rm));
    EXPECT_EQ(ns_subset(ns_inter(a, b), a), true);
    // Comparing vectors with < is lexicographic, and the elements are ascending, so this yields
    // the order ns_compare has to follow, with exactly -1, 0 or 1 as the result.
    const int expect_cmp = vec(ra) < vec(rb) ? -1 : (vec(ra) == vec(rb) ? 0 : 1);
    EXPECT_EQ(ns_compare(a, b), expect_cmp);
    nodeset copy = a;  // copies are independent values
    copy.insert(100);
    EXPECT_EQ(elems(a), vec(ra));
  }
}

TEST(Nodesets, CompareIsLexicographicNotByLength) {
  // The first elements decide, 1 < 2, although the left set is longer.
  EXPECT_EQ(ns_compare(nodeset{1, 5}, nodeset{2}), -1);
  EXPECT_EQ(ns_compare(nodeset{1}, nodeset{1, 0}), 1);  // against {0,1}: 1 > 0
  EXPECT_EQ(ns_compare(nodeset{1, 2}, nodeset{1}), 1);   // proper prefix first
  EXPECT_EQ(ns_compare(nodeset{}, nodeset{}), 0);
}

TEST(Nodesets, QueriesAndFailures) {
  const nodeset s = ns_of_list({5, 3, 3, 9});
  EXPECT_EQ(elems(s), (std::vector<node>{3, 5, 9}));
  EXPECT_EQ(ns_cardinal(s), 3);
  EXPECT_EQ(ns_min_elt(s), 3);
  EXPECT_EQ(ns_max_elt(s), 9);
  EXPECT_THROW(ns_min_elt(ns_empty), Qorexceptions::NotFound);
  EXPECT_THROW(ns_max_elt(ns_empty), Qorexceptions::NotFound);
  int calls = 0;
  // The search goes upwards and stops at the first match: 3 is rejected, 5 is accepted and 9 is
  // not looked at, hence two calls.
  EXPECT_EQ(ns_find([&](node v) { ++calls; return v > 3; }, s), 5);
  EXPECT_EQ(calls, 2);
  EXPECT_THROW(ns_find([](node) { return false; }, s), Qorexceptions::NotFound);
  EXPECT_EQ(ns_fold([](std::vector<node> acc, node v) { acc.push_back(v); return acc; }, std::vector<node>{}, s),
            (std::vector<node>{3, 5, 9}));
  // The images are 3, 1 and 1, so the mapped set has to be sorted again and the repeated 1
  // collapsed.
  EXPECT_EQ(elems(ns_map([](node v) { return v % 4; }, s)), (std::vector<node>{1, 3}));
  EXPECT_THROW(ns_some(ns_empty), std::invalid_argument);
  // of_sorted takes its input as already ordered and rejects a repeated value instead of dropping
  // it, unlike ns_of_list above.
  EXPECT_THROW(nodeset::of_sorted(std::vector<node>{2, 2}), std::invalid_argument);
}

TEST(Nodesets, SomeIsUniformAndMaxPrefersAMaximalRandomStart) {
  Qormaths::RandomUtils::seed(5);
  const nodeset s{0, 1, 2, 3};
  std::vector<int> hits(4, 0);
  // Each node is expected about 1000 times in 4000 draws. The bound of 800 lies some seven
  // standard deviations lower, so a uniform choice does not trip it by chance.
  for (int i = 0; i < 4000; ++i) ++hits[static_cast<std::size_t>(ns_some(s))];
  for (int h : hits) EXPECT_GT(h, 800);
  // Strict order: the unique maximum.
  EXPECT_EQ(ns_max(s, [](node a, node b) { return a < b; }), 3);
  // Every node equally good: the random start is kept, so all are seen.
  std::set<node> seen;
  // With a comparison that never holds, nothing replaces the starting node. The chance that 200
  // uniform starts miss one of the four nodes is negligible.
  for (int i = 0; i < 200; ++i) seen.insert(ns_max(s, [](node, node) { return false; }));
  EXPECT_EQ(seen.size(), 4u);
}

TEST(Nodesets, NodeSetModuleSplitAndPartition) {
  const NodeSet::t s{1, 4, 6, 8};
  // The pivot 6 is reported through the flag and appears in neither half.
  auto [lo, present, hi] = NodeSet::split(6, s);
  EXPECT_EQ(elems(lo), (std::vector<node>{1, 4}));
  EXPECT_TRUE(present);
  EXPECT_EQ(elems(hi), (std::vector<node>{8}));
  auto [even_part, odd_part] = NodeSet::partition([](node v) { return v % 4 == 0; }, s);
  EXPECT_EQ(elems(even_part), (std::vector<node>{4, 8}));
  EXPECT_EQ(elems(odd_part), (std::vector<node>{1, 6}));
  // This fold passes the node first and the accumulator second, the reverse of ns_fold. The value
  // grows 1, 14, 146, 1468, which also proves the ascending order.
  EXPECT_EQ(NodeSet::fold([](node v, int acc) { return acc * 10 + v; }, s, 0), 1468);
}

// ---------------------------------------------------------------------------
// Games

TEST(Games, EmptyGame) {
  paritygame g = pg_create(0);
  EXPECT_EQ(pg_node_count(g), 0);
  EXPECT_EQ(pg_edge_count(g), 0);
  int calls = 0;
  pg_iterate([&](node, const node_slot&) { ++calls; }, g);
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(pg_create(-1), std::invalid_argument);
}

TEST(Games, EdgesAreStoredAtBothEnds) {
  paritygame g = pg_create(3);
  // Slot 1 has neither priority nor owner yet, but edges can be stored on it. A loop puts the node
  // into both of its own sets.
  pg_add_edge(g, 1, 1);
  EXPECT_EQ(elems(pg_get_successors(g, 1)), (std::vector<node>{1}));
  EXPECT_EQ(elems(pg_get_predecessors(g, 1)), (std::vector<node>{1}));
  pg_set_priority(g, 0, 2);
  pg_set_owner(g, 0, 0);
  pg_add_edge(g, 0, 2);
  // Adding an edge again changes nothing, and deleting it a second time below is harmless too. The
  // edge to node 2 counts although that node is undefined, since the count depends on the source
  // slot.
  pg_add_edge(g, 0, 2);
  EXPECT_EQ(pg_edge_count(g), 1);  // slot 1 is undefined, so its loop is not counted
  pg_del_edge(g, 0, 2);
  pg_del_edge(g, 0, 2);
  EXPECT_TRUE(pg_get_predecessors(g, 2).empty());
  pg_remove_nodes(g, nodeset{1});
  EXPECT_TRUE(pg_get_successors(g, 1).empty());
  EXPECT_TRUE(pg_get_predecessors(g, 1).empty());
}

TEST(Games, InitKeepsEarlierPredecessorsAndCollapsesDuplicates) {
  // Node 0 names nodes 1 and 2 before their slots are filled, so filling them later must not wipe
  // the predecessors already recorded. The repeated 2 gives one edge, which makes 4 in total: 0 to
  // 1, 0 to 2, 1 to 0 and 2 to 0.
  paritygame g = pg_init(3, [](node i) {
    std::vector<node> s = i == 0 ? std::vector<node>{2, 1, 2} : std::vector<node>{0};
    return std::make_tuple(priority(i), player(i % 2), s, std::optional<std::string>());
  });
  EXPECT_EQ(elems(pg_get_successors(g, 0)), (std::vector<node>{1, 2}));
  EXPECT_EQ(elems(pg_get_predecessors(g, 0)), (std::vector<node>{1, 2}));
  EXPECT_EQ(elems(pg_get_predecessors(g, 2)), (std::vector<node>{0}));
  EXPECT_EQ(pg_edge_count(g), 4);
}

TEST(Games, Descriptions) {
  paritygame g = pg_create(4);
  pg_set_desc_p(g, 0, "a");
  pg_set_desc_p(g, 1, "b");
  EXPECT_EQ(pg_get_desc_p(g, 2), "");
  EXPECT_EQ(pg_find_desc(g, std::string("b")), 1);
  EXPECT_EQ(pg_find_desc(g, std::nullopt), 2);  // undefined slots are searched too
  // Setting an empty text through the _p form clears the description, so the plain getter reports
  // none. The _p getter shows a missing description as an empty string.
  pg_set_desc_p(g, 1, "");
  EXPECT_EQ(pg_get_desc(g, 1), std::nullopt);
  EXPECT_THROW(pg_find_desc(g, std::string("zz")), Qorexceptions::NotFound);
}

TEST(Games, CopyDropsUndefinedSlots) {
  paritygame g = make_game({{1, 0, {1}}, {2, 1, {0}}, {3, 0, {}}, {4, 1, {}}});
  pg_set_desc_p(g, 3, "gone");
  // A priority of -1 makes slot 3 undefined while its description stays in g. The copy must not
  // carry that leftover over.
  pg_set_priority(g, 3, -1);
  pg_set_desc_p(g, 0, "kept");
  paritygame c = pg_copy(g);
  EXPECT_EQ(pg_get_desc(c, 3), std::nullopt);
  EXPECT_EQ(pg_get_desc_p(c, 0), "kept");
  pg_add_edge(c, 2, 0);  // the copy is independent
  EXPECT_EQ(elems(pg_get_predecessors(g, 0)), (std::vector<node>{1}));
  EXPECT_EQ(elems(pg_get_predecessors(c, 0)), (std::vector<node>{1, 2}));
}

// Batch removal must leave exactly what one-at-a-time deletion leaves.
TEST(Games, RemoveNodesAndEdgesMatchSingleDeletions) {
  Qormaths::RandomUtils::seed(3);
  for (int round = 0; round < 50; ++round) {
    paritygame g = Gamegen::random_game(30, 5, 0, 6);
    // The loop on node 4, which is always among the removed nodes, makes every round cover a node
    // that is its own successor and predecessor.
    pg_add_edge(g, 4, 4);
    paritygame ref = pg_copy(g);
    std::vector<node> gone;
    for (node v = 0; v < 30; ++v)
      if (Qormaths::RandomUtils::draw_below(4) == 0) gone.push_back(v);
    gone.push_back(4);
    const nodeset gs = ns_of_list(gone);
    pg_remove_nodes(g, gs);
    for (node v : gs) {
      // The loops walk copies of the sets, because pg_del_edge edits the set of the node being
      // visited and would disturb an iteration over it.
      for (node w : nodeset(pg_get_successors(ref, v))) pg_del_edge(ref, v, w);
      for (node u : nodeset(pg_get_predecessors(ref, v))) pg_del_edge(ref, u, v);
      // Deleting edges leaves the slot defined, so the reference is undefined by hand to match
      // what pg_remove_nodes does.
      pg_set_priority(ref, v, -1);
      pg_set_owner(ref, v, -1);
    }
    std::vector<std::pair<node, node>> edges;
    // The edges are gathered first and deleted afterwards, so the game is not changed while it is
    // being iterated.
    pg_edge_iterate([&](node v, node w) {
      if ((v + w) % 3 == 0) edges.emplace_back(v, w);
    }, ref);
    edges.push_back(edges.empty() ? std::make_pair(0, 1) : edges.front());  // a repeat
    pg_remove_edges(g, edges);
    for (const auto& [v, w] : edges) pg_del_edge(ref, v, w);
    for (node v = 0; v < 30; ++v) {
      ASSERT_EQ(elems(pg_get_successors(g, v)), elems(pg_get_successors(ref, v))) << "round " << round << " node " << v;
      ASSERT_EQ(elems(pg_get_predecessors(g, v)), elems(pg_get_predecessors(ref, v))) << "round " << round;
      ASSERT_EQ(pg_get_priority(g, v), pg_get_priority(ref, v));
    }
  }
}

TEST(Games, RemoveNodesChecksEveryMemberFirst) {
  paritygame g = make_game({{1, 0, {1}}, {2, 1, {0}}});
  // Node 0 is valid and comes before 5 in the set. If members were checked one by one during
  // removal, node 0 would already be gone when 5 fails, and the checks below would show it.
  EXPECT_EQ(bounds_text([&] { pg_remove_nodes(g, nodeset{0, 5}); }), "index out of bounds");
  EXPECT_EQ(pg_get_priority(g, 0), 1);
  EXPECT_EQ(elems(pg_get_successors(g, 1)), (std::vector<node>{0}));
}

TEST(Games, EveryIndexIsChecked) {
  paritygame g = pg_create(2);
  solution s = sol_make(2);
  // Each entry must fail with the same text. Besides plain indices this covers an edge end, a
  // successor handed to pg_set_node, a member of a subgame list, and the greatest priority of a
  // game without slots.
  const std::vector<std::function<void()>> ops = {
      [&] { pg_get_priority(g, 2); },
      [&] { pg_get_owner(g, -1); },
      [&] { pg_set_priority(g, 2, 0); },
      [&] { pg_add_edge(g, 0, 2); },
      [&] { pg_del_edge(g, -1, 0); },
      [&] { pg_get_successors(g, 9); },
      [&] { pg_set_node(g, 0, 1, 0, nodeset{3}, nodeset{}, std::nullopt); },
      [&] { pg_isDefined(g, 2); },
      [&] { sol_get(s, 2); },
      [&] { str_set(s, -1, 0); },
      [&] { subgame_by_list(g, nodeset{0, 2}); },
      [&] { pg_max_prio(pg_create(0)); },
  };
  for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(bounds_text(ops[i]), "index out of bounds") << "op " << i;
}

TEST(Games, SortSlotsKeepsContents) {
  paritygame g = make_game({{3, 0, {1}}, {1, 1, {0}}, {2, 0, {}}});
  pg_sort_slots([](const node_slot& a, const node_slot& b) {
    return a.priority < b.priority ? -1 : (a.priority > b.priority ? 1 : 0);
  }, g);
  EXPECT_EQ(pg_get_priority(g, 0), 1);
  // Slot 0 now holds what was node 1, and its successor is still written as 0, the old number of
  // the node that has moved to slot 2. After sorting, edge sets no longer refer to slot positions.
  EXPECT_EQ(elems(pg_get_successors(g, 0)), (std::vector<node>{0}));  // not renumbered
  EXPECT_EQ(pg_get_priority(g, 2), 3);
}

// ---------------------------------------------------------------------------
// Solutions and strategies

TEST(Solutions, MergesFailOnAnyDoubleEntry) {
  strategy t{1, -1}, s{1, 0};
  // Both strategies choose 1 for node 0. Even equal entries count as a clash, so a merge needs at
  // least one side to be -1 at every node.
  EXPECT_THROW(merge_strategies_inplace(t, s), Unmergable);
  EXPECT_STREQ(Unmergable().what(), "Paritygame.Unmergable");
  solution a{-1, 0, -1}, b{1, -1, 0};
  merge_solutions_inplace(a, b);
  EXPECT_EQ(a, (solution{1, 0, 0}));
  solution c{-1, -1}, d{0};
  // The second solution is shorter, so entry 0 is merged before index 1 fails. The merge is not
  // undone on failure.
  EXPECT_EQ(bounds_text([&] { merge_solutions_inplace(c, d); }), "index out of bounds");
  EXPECT_EQ(c[0], 0);  // entries before the failure are merged
  EXPECT_EQ(sol_number_solved(sol_make(3)), 0);
  EXPECT_EQ(sol_number_solved(a), 3);
}

// ---------------------------------------------------------------------------
// Text output

TEST(Output, GameTextSkipsUndefinedAndOwnerlessSlots) {
  paritygame g = make_game({{2, 0, {1, 3}}, {5, 1, {}}, {4, 0, {0}}, {1, 1, {3}}});
  pg_set_priority(g, 2, -1);
  pg_set_owner(g, 3, -1);
  pg_set_desc_p(g, 0, "say \"hi\"");
  // The header holds the greatest index, not the number of lines: slots 2 and 3 are left out but
  // it stays 3. Node 0 still lists its edge to 3, and quotes inside a description are written
  // unescaped.
  EXPECT_EQ(game_to_string(g), "parity 3;\n0 2 0 1,3 \"say \"hi\"\";\n1 5 1 ;\n");
  // The debug form drops slot 2, whose priority is -1, but keeps slot 3, which merely lacks an
  // owner.
  EXPECT_EQ(format_game(g), "[0:2,0,{1,3};1:5,1,{};3:1,-1,{3}]");
  EXPECT_EQ(game_to_string(pg_create(0)), "parity -1;\n");
  testing::internal::CaptureStdout();
  print_game(g);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), game_to_string(g));
}

TEST(Output, EmptyDescriptionIsNotQuotedButLabelled) {
  paritygame g = make_game({{7, 1, {0}}});
  // Unlike pg_set_desc_p, this stores the empty string as a real description. The game text omits
  // it, while the dot label still gets its separator and reads ": 7".
  pg_set_desc(g, 0, std::string());
  EXPECT_EQ(game_to_string(g), "parity 0;\n0 7 1 0;\n");
  std::ostringstream dot;
  to_dotty(g, solution{1}, strategy{-1}, dot);
  EXPECT_EQ(dot.str(),
            "digraph G {\nN0 [ shape=\"box\", label=\": 7\", color=\"red\" ];\nN0 -> N0 [ color=\"black\" ];\n}\n");
}

TEST(Output, DottyColours) {
  // 0 (player 0) wins with choice 2; 1 (player 1) loses at 1, so all its
  // moves are drawn in the winner's colour; 2 is unsolved; 3 lies outside
  // the arrays.
  paritygame g = make_game({{2, 0, {1, 2}}, {3, 1, {0, 2}}, {1, 0, {0}}, {0, 1, {0}}});
  std::ostringstream dot;
  // The arrays cover three of the four nodes. Node 3 has to be drawn as unsolved rather than cause
  // an index failure.
  to_dotty(g, solution{0, 0, -1}, strategy{2, -1, 0}, dot);
  EXPECT_EQ(dot.str(),
            "digraph G {\n"
            "N0 [ shape=\"diamond\", label=\"2\", color=\"green\" ];\n"
            "N0 -> N1 [ color=\"black\" ];\n"
            "N0 -> N2 [ color=\"green\" ];\n"
            "N1 [ shape=\"box\", label=\"3\", color=\"green\" ];\n"
            "N1 -> N0 [ color=\"green\" ];\n"
            "N1 -> N2 [ color=\"green\" ];\n"
            "N2 [ shape=\"diamond\", label=\"1\", color=\"black\" ];\n"
            "N2 -> N0 [ color=\"black\" ];\n"
            "N3 [ shape=\"box\", label=\"0\", color=\"black\" ];\n"
            "N3 -> N0 [ color=\"black\" ];\n"
            "}\n");
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's file.
  const std::string file = testing::TempDir() + "dotty_test_" + std::to_string(getpid()) + ".dot";
  to_dotty_file(g, solution{0, 0, -1}, strategy{2, -1, 0}, file);
  std::ifstream in(file);
  std::stringstream back;
  back << in.rdbuf();
  std::remove(file.c_str());
  EXPECT_EQ(back.str(), dot.str());
  EXPECT_THROW(to_dotty_file(g, {}, {}, "/nonexistent-dir/x.dot"), std::runtime_error);
}

TEST(Output, SolutionTextAndDebugForms) {
  testing::internal::CaptureStdout();
  // Node 1 has no winner and gets no line. Node 2 has a winner but no choice, so its line ends
  // after the winner.
  print_solution_strategy_parsable(solution{0, -1, 1}, strategy{1, 0, -1});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "paritysol 2;\n0 0 1;\n2 1;\n");
  testing::internal::CaptureStdout();
  // The strategy has one entry for two solved nodes. The line for node 0 is already written when
  // node 1 fails, so output can be partial.
  EXPECT_EQ(bounds_text([] { print_solution_strategy_parsable(solution{0, 1}, strategy{-1}); }), "index out of bounds");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "paritysol 1;\n0 0;\n");
  EXPECT_EQ(format_strategy(strategy{1, -1}), "[0->1,1->_]");
  EXPECT_EQ(format_solution(solution{0, -1}), "[0:0,1:_]");
  EXPECT_EQ(format_strategy(strategy{}), "[]");
}

// ---------------------------------------------------------------------------
// Orderings and priority queries

TEST(Queries, ExtremesAndTies) {
  paritygame g = make_game({{1, 0, {}}, {3, 1, {}}, {8, 0, {}}, {4, 1, {}}, {0, 0, {}}, {8, 1, {}}});
  // Nodes 2 and 5 tie at priority 8, and the lower index is kept.
  EXPECT_EQ(pg_max(g, ord_prio), 2);
  EXPECT_EQ(pg_max_prio_node(g), 2);
  EXPECT_EQ(pg_min(g, ord_prio), 4);
  // The total order breaks the tie by node, so node 5 now ranks above node 2.
  EXPECT_EQ(pg_max(g, [](const node_view& a, const node_view& b) { return ord_total_by(ord_prio, a, b); }), 5);
  // For player 1 odd priorities count as gains and even ones as losses, so 3 at node 1 beats both
  // 8s, which are worth -8.
  EXPECT_EQ(pg_max_rew_node_for(g, 1), 1);  // best odd priority for player 1
  EXPECT_EQ(pg_max_prio_for(g, 1), 3);
  EXPECT_EQ(reward(1, 8), -8);
  EXPECT_EQ(reward(0, -3), -3);
  pg_set_priority(g, 4, -1);
  // The minimum takes undefined slots into account, so it drops to -1. The index below rests on
  // the maximum: 8 + 2 = 10.
  EXPECT_EQ(pg_min_prio(g), -1);
  EXPECT_EQ(pg_get_index(g), 10);  // greatest plus 2
}

TEST(Queries, MaxPrioForAPlayerWithoutPriorities) {
  EXPECT_EQ(pg_max_prio_for(make_game({{3, 0, {}}, {1, 1, {}}}), 0), -1);
  // Priority 0 is a real even priority and must not be confused with the result -1, which means
  // none was found. The undefined slot does not count as odd for player 1.
  paritygame g = make_game({{0, 1, {}}, {0, 0, {}}});
  pg_set_priority(g, 1, -1);
  EXPECT_EQ(pg_max_prio_for(g, 0), 0);
  EXPECT_EQ(pg_max_prio_for(g, 1), -1);
}

TEST(Queries, MaxParityNodes) {
  struct Case {
    std::vector<priority> prios;
    std::vector<node> expect;
  } cases[] = {
      {{1, 2, 3, 4}, {3}},
      {{2, 5, 2}, {1}},
      {{3, 3}, {0, 1}},
      {{6, 1, 5, 2}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
    for (priority p : c.prios) nodes.emplace_back(p, 0, std::vector<node>{});
    EXPECT_EQ(elems(collect_max_parity_nodes(make_game(nodes))), c.expect);
  }
}

TEST(Queries, CollectionsVisitDescendingAndReturnAscending) {
  paritygame g = make_game({{1, 0, {}}, {2, 1, {}}, {1, 1, {}}, {5, 0, {}}});
  pg_set_priority(g, 3, -1);
  std::vector<priority> visits;
  // The predicate runs once for each defined node. Slot 3 has priority -1 and is skipped, so three
  // visits are recorded, not four.
  const nodeset odd_nodes = collect_nodes_by_prio(g, [&](priority p) { visits.push_back(p); return p % 2 == 1; });
  EXPECT_EQ(elems(odd_nodes), (std::vector<node>{0, 2}));
  EXPECT_EQ(visits, (std::vector<priority>{1, 2, 1}));
  auto [ones, others] = collect_nodes_by_owner(g, [](player p) { return p == 1; });
  EXPECT_EQ(elems(ones), (std::vector<node>{1, 2}));
  EXPECT_EQ(elems(others), (std::vector<node>{0}));
  EXPECT_EQ(pg_get_priorities(g), (std::vector<priority>{1, 2}));
  // Asking for -1 outright does find the undefined slots, although the list of priorities above
  // leaves that value out.
  EXPECT_EQ(elems(pg_prio_nodes(g, -1)), (std::vector<node>{3}));
  EXPECT_EQ(elems(collect_max_prio_nodes(g)), (std::vector<node>{1}));
}

// ---------------------------------------------------------------------------
// Subgames

TEST(Subgames, StrategyRestrictions) {
  paritygame g = make_game({{0, 0, {1, 2}}, {1, 1, {0, 2}}, {2, 0, {0, 1}}});
  const paritygame s = subgame_by_strat(g, strategy{-1, 0, 1});
  EXPECT_EQ(elems(pg_get_successors(s, 0)), (std::vector<node>{1, 2}));  // -1 keeps all edges
  EXPECT_EQ(elems(pg_get_successors(s, 1)), (std::vector<node>{0}));
  EXPECT_EQ(elems(pg_get_predecessors(s, 0)), (std::vector<node>{1}));
  // Only nodes owned by player 0 are restricted. Node 1 keeps both edges despite its -1, while
  // node 0 loses all of its edges, unlike in subgame_by_strat, where -1 keeps them.
  const paritygame t = subgame_by_strat_pl(g, strategy{-1, -1, 1}, 0);
  EXPECT_TRUE(pg_get_successors(t, 0).empty());  // player's node without a choice
  EXPECT_EQ(elems(pg_get_successors(t, 1)), (std::vector<node>{0, 2}));
  EXPECT_EQ(elems(pg_get_successors(t, 2)), (std::vector<node>{1}));
  EXPECT_EQ(bounds_text([&] { subgame_by_strat(g, strategy{-1}); }), "index out of bounds");
}

TEST(Subgames, NodePredicateKeepsEdgesToDroppedNodes) {
  paritygame g = make_game({{0, 0, {1}}, {1, 1, {0}}});
  // The dropped node keeps its slot, so numbering is unchanged and the edge from 0 to 1 survives
  // at both ends.
  const paritygame s = subgame_by_node_pred(g, [](node v) { return v == 0; });
  EXPECT_EQ(elems(pg_get_successors(s, 0)), (std::vector<node>{1}));
  EXPECT_FALSE(pg_isDefined(s, 1));
  EXPECT_EQ(elems(pg_get_predecessors(s, 1)), (std::vector<node>{0}));
}

TEST(Subgames, NodeFilterRenumbersAndMapsBothWays) {
  paritygame g = make_game({{0, 0, {2}}, {1, 1, {0}}, {2, 1, {0, 1}}});
  pg_set_priority(g, 1, -1);
  // The predicate accepts everything, yet undefined node 1 is left out. Old nodes 0 and 2 become 0
  // and 1, and the edge from old 2 to old 1 disappears with its target.
  node_filter_subgame r = subgame_by_node_filter(g, [](node) { return true; });
  EXPECT_EQ(pg_size(r.game), 2);
  EXPECT_EQ(pg_get_priority(r.game, 1), 2);
  EXPECT_EQ(elems(pg_get_successors(r.game, 1)), (std::vector<node>{0}));
  EXPECT_EQ(r.old_to_new(2), 1);
  EXPECT_EQ(r.new_to_old(1), 2);
  EXPECT_THROW(r.old_to_new(1), Qorexceptions::NotFound);
  EXPECT_THROW(r.new_to_old(2), Qorexceptions::NotFound);
}

// Games built whole (initialiser, subgames) against the same games built
// edge by edge, with sets long enough to leave the inline storage.
TEST(Subgames, BulkConstructionsAgreeWithSingleEdges) {
  Qormaths::RandomUtils::seed(83);
  // Compares size, priorities, owners and both edge sets, so a predecessor set that disagrees with
  // the successors is noticed. Descriptions are not compared.
  auto same = [](const paritygame& a, const paritygame& b) {
    if (a.size() != b.size()) return false;
    for (node v = 0; v < a.size(); ++v)
      if (a[v].priority != b[v].priority || a[v].owner != b[v].owner || a[v].successors != b[v].successors ||
          a[v].predecessors != b[v].predecessors)
        return false;
    return true;
  };
  for (int round = 0; round < 100; ++round) {
    const int n = 1 + static_cast<int>(Qormaths::RandomUtils::draw_below(40));
    std::vector<std::vector<node>> succ(static_cast<std::size_t>(n));
    for (auto& s : succ)
      for (int k = static_cast<int>(Qormaths::RandomUtils::draw_below(12)); k > 0; --k)
        s.push_back(static_cast<node>(Qormaths::RandomUtils::draw_below(n)));
    const paritygame g = pg_init(n, [&succ](node i) {
      return std::make_tuple(priority(i % 5), player(i % 2), succ[static_cast<std::size_t>(i)], std::optional<std::string>());
    });
    paritygame ref = pg_create(n);
    for (node i = 0; i < n; ++i) {
      pg_set_priority(ref, i, i % 5);
      pg_set_owner(ref, i, i % 2);
      for (node w : succ[static_cast<std::size_t>(i)]) pg_add_edge(ref, i, w);
    }
    ASSERT_TRUE(same(g, ref)) << "round " << round;
    const paritygame h = pg_init_slots(n, [&succ](node i) {
      // This must stay a reference: slot_source holds raw pointers into the list, and a local copy
      // would be destroyed on return and leave them dangling.
      const std::vector<node>& l = succ[static_cast<std::size_t>(i)];
      return slot_source{priority(i % 5), player(i % 2), l.data(), l.data() + l.size()};
    });
    ASSERT_TRUE(same(h, ref)) << "round " << round;

    std::vector<node> kept;
    for (node v = 0; v < n; ++v)
      if (Qormaths::RandomUtils::draw_below(3) != 0) kept.push_back(v);
    paritygame sub = pg_create(static_cast<int>(kept.size()));
    // Maps an old node to its position among the kept ones, or -1 if dropped. With kept nodes 0, 2
    // and 3, index[2] is 1, and an edge to node 1 is skipped.
    std::vector<int> index(static_cast<std::size_t>(n), -1);
    for (std::size_t c = 0; c < kept.size(); ++c) index[static_cast<std::size_t>(kept[c])] = static_cast<int>(c);
    for (std::size_t c = 0; c < kept.size(); ++c) {
      pg_set_priority(sub, static_cast<node>(c), g[kept[c]].priority);
      pg_set_owner(sub, static_cast<node>(c), g[kept[c]].owner);
      for (node w : g[kept[c]].successors)
        if (index[static_cast<std::size_t>(w)] >= 0) pg_add_edge(sub, static_cast<node>(c), index[static_cast<std::size_t>(w)]);
    }
    ASSERT_TRUE(same(subgame_by_list(g, nodeset::of_sorted(kept)), sub)) << "round " << round;
    // The filter is called with old node numbers, so the same table serves as its predicate and
    // must select exactly the kept nodes.
    ASSERT_TRUE(same(subgame_by_node_filter(g, [&index](node v) { return index[static_cast<std::size_t>(v)] >= 0; }).game, sub))
        << "round " << round;
  }
}

// Games built in one go keep their larger edge sets in a block of their own;
// edits that grow, shrink and clear those sets, copies that outlive the
// built game and moves must behave as on a game built edge by edge.
TEST(Subgames, BuiltGamesStayEditableAndIndependentOfTheirCopies) {
  Qormaths::RandomUtils::seed(89);
  using Qormaths::RandomUtils::draw_below;
  for (int round = 0; round < 100; ++round) {
    const int n = 2 + static_cast<int>(draw_below(30));
    std::vector<std::vector<node>> succ(static_cast<std::size_t>(n));
    for (auto& l : succ)
      for (int k = static_cast<int>(draw_below(10)); k > 0; --k) l.push_back(static_cast<node>(draw_below(n)));
    // Held by pointer so that the original can be destroyed before its copy and subgame are
    // edited.
    auto built = std::make_unique<paritygame>(pg_init_slots(n, [&succ](node i) {
      const std::vector<node>& l = succ[static_cast<std::size_t>(i)];
      return slot_source{priority(i % 3), player(i % 2), l.data(), l.data() + l.size()};
    }));
    paritygame ref = pg_create(n);
    for (node i = 0; i < n; ++i) {
      pg_set_priority(ref, i, i % 3);
      pg_set_owner(ref, i, i % 2);
      for (node w : succ[static_cast<std::size_t>(i)]) pg_add_edge(ref, i, w);
    }
    // A subgame is built in one go as well.
    std::vector<node> all(static_cast<std::size_t>(n));
    for (node v = 0; v < n; ++v) all[static_cast<std::size_t>(v)] = v;
    paritygame sub = subgame_by_list(*built, nodeset::of_sorted(all));
    paritygame copy = *built;
    built.reset();  // the copy and the subgame must not depend on it
    paritygame moved = std::move(sub);
    for (paritygame* g : {&copy, &moved}) {
      // Seeding again gives the copy and the moved game the same 40 edits, whatever was drawn
      // before.
      Qormaths::RandomUtils::seed(1000 + round);
      // The edits go to a fresh copy, because ref is needed unchanged as the starting point for
      // the second game.
      paritygame r = ref;
      for (int step = 0; step < 40; ++step) {
        const node v = static_cast<node>(draw_below(n)), w = static_cast<node>(draw_below(n));
        // Half of the steps add an edge, a quarter delete one and a quarter clear a node. Later
        // steps may add edges to a cleared, undefined node, or clear it again.
        switch (draw_below(4)) {
          case 0:
          case 1:
            pg_add_edge(*g, v, w);
            pg_add_edge(r, v, w);
            break;
          case 2:
            pg_del_edge(*g, v, w);
            pg_del_edge(r, v, w);
            break;
          default:
            pg_remove_nodes(*g, nodeset{v});
            pg_remove_nodes(r, nodeset{v});
        }
      }
      ASSERT_EQ(game_to_string(*g), game_to_string(r)) << "round " << round;
      // The game text shows no predecessors and skips undefined slots, so the predecessor sets are
      // compared separately for every slot.
      for (node v = 0; v < n; ++v) ASSERT_EQ((*g)[v].predecessors, r[v].predecessors) << "round " << round;
    }
  }
}

TEST(Subgames, ListSubgameLeavesTheGameUnchanged) {
  paritygame g = make_game({{4, 0, {1, 3}}, {5, 1, {0, 2}}, {6, 0, {1}}, {7, 1, {3}}});
  pg_set_priority(g, 2, -1);
  const std::string before = format_game(g);
  // Old nodes 1, 2 and 3 become 0, 1 and 2. The edge from 1 to 0 is lost with its target, the one
  // from 1 to 2 becomes 0 to 1, and the loop on 3 becomes a loop on 2.
  const paritygame s = subgame_by_list(g, nodeset{1, 2, 3});
  EXPECT_EQ(format_game(g), before);
  EXPECT_EQ(pg_size(s), 3);
  EXPECT_EQ(pg_get_priority(s, 1), -1);  // an undefined member stays undefined
  EXPECT_EQ(elems(pg_get_successors(s, 0)), (std::vector<node>{1}));
  EXPECT_EQ(elems(pg_get_successors(s, 2)), (std::vector<node>{2}));
  EXPECT_EQ(elems(pg_get_predecessors(s, 1)), (std::vector<node>{0}));
}

} // namespace
