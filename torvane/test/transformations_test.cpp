/*
 * Checks in-place simplifications of a parity game on small games with known results, then on
 * random ones. A game is written as one {priority, owner, successors} entry per node; the
 * transformation changes it, and the test reads the return value, the slots or both. The last test
 * solves by brute force before and after a step, so it also catches a step whose priorities look
 * plausible but change a winner.
 */
#include <gtest/gtest.h>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"

using namespace Paritygame;
using namespace Transformations;
using Gamegen::make_game;

namespace {

std::vector<priority> prios(const paritygame& g) {
  std::vector<priority> p;
  for (node v = 0; v < g.size(); ++v) p.push_back(g[v].priority);
  return p;
}

TEST(Transformations, UselessSelfCycles) {
  // 0: player 0, odd, loop and another move: loses the loop.
  // 1: the same with the loop as its only move: keeps it.
  // 2: player 0, even: keeps its loop.  3: player 1, even: loses it.
  paritygame g = make_game({{1, 0, {0, 1}}, {1, 0, {1}}, {2, 0, {2, 0}}, {4, 1, {3, 1}}});
  // The changed nodes are returned highest first. Node 3 is listed because its owner is player 1
  // and its priority 4 is even.
  EXPECT_EQ(remove_useless_self_cycles_inplace(g), (std::vector<node>{3, 0}));
  EXPECT_EQ(ns_elements(g[0].successors), std::vector<node>{1});
  EXPECT_TRUE(g[1].successors.contains(1));
  EXPECT_TRUE(g[2].successors.contains(2));
  EXPECT_FALSE(g[3].predecessors.contains(3));
}

TEST(Transformations, CompactPriorities) {
  // The map is indexed by new priority and holds the old one, the largest of its group after a
  // merge, or -1 for an unused value. Parity has to survive: merging turns 2 and 4 into 0, 5 and 7
  // into 1, and 8 into 2, while {3, 3} must start at 1 and leaves map[0] at -1.
  struct Case {
    std::vector<priority> in;
    bool merge;
    std::vector<priority> out, map;
  } cases[] = {
      {{2, 4, 5, 7, 8}, true, {0, 0, 1, 1, 2}, {4, 7, 8}},
      {{2, 4, 5, 7, 8}, false, {0, 2, 3, 5, 6}, {2, -1, 4, 5, -1, 7, 8}},
      {{8, 2, 7, 4, 5}, true, {2, 0, 1, 0, 1}, {4, 7, 8}},
      {{3, 3}, true, {1, 1}, {-1, 3}},
      {{3, 3}, false, {1, 1}, {-1, 3}},
      // Priorities spread far wider than the number of nodes.
      {{1000000, 3, 7}, true, {2, 1, 1}, {-1, 7, 1000000}},
      {{1000000, 3, 7}, false, {4, 1, 3}, {-1, 3, -1, 7, 1000000}},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
    for (priority p : c.in) nodes.emplace_back(p, 0, std::vector<node>{});
    paritygame g = make_game(nodes);
    EXPECT_EQ(compact_prio_inplace(g, c.merge), c.map);
    EXPECT_EQ(prios(g), c.out);
  }
  // Both slots are undefined; their -1 must not be compacted as if it were a priority.
  paritygame none = pg_create(2);
  EXPECT_EQ(compact_prio_inplace(none, true), std::vector<priority>{-1});
  EXPECT_EQ(prios(none), (std::vector<priority>{-1, -1}));
}

TEST(Transformations, PropagationCases) {
  // Node 0 (priority 1) between predecessors 4, 6 and successors 2, 8.
  paritygame g = make_game({{1, 0, {3, 4}}, {4, 0, {0}}, {6, 0, {0}}, {2, 0, {}}, {8, 0, {}}});
  priority_propagation_inplace(g);
  // The least predecessor priority is 4 and the least successor priority is 2; the larger of the
  // two wins.
  EXPECT_EQ(g[0].priority, 4);
  paritygame lone = make_game({{3, 0, {}}});
  priority_propagation_inplace(lone);
  EXPECT_EQ(lone[0].priority, 3);
  // A node with a loop is never raised.
  paritygame loop = make_game({{1, 0, {0, 1}}, {5, 0, {0}}});
  priority_propagation_inplace(loop);
  EXPECT_EQ(loop[0].priority, 1);
}

TEST(Transformations, AntiPropagationLowersNodesNeverOnTop) {
  // 1 (priority 3) lies only on cycles through 2 (priority 5).
  paritygame g = make_game({{1, 0, {1}}, {3, 1, {2}}, {5, 0, {0}}, {4, 1, {3}}});
  anti_propagation_inplace(g);
  // The cycle through 0, 1 and 2 is topped by 5, so 1 and 3 can drop to 0. Priority 4 tops its own
  // loop and stays.
  EXPECT_EQ(prios(g), (std::vector<priority>{0, 0, 5, 4}));
}

// Every simplification keeps the winner of every node.
TEST(Transformations, WinnersAreKept) {
  Qormaths::RandomUtils::seed(51);
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + static_cast<int>(Qormaths::RandomUtils::draw_below(8));
    const paritygame g = Gamegen::random_game(n, 7, 1, 3);
    const solution expect = Bruteforce::solve(g).first;
    const std::vector<std::pair<const char*, std::function<void(paritygame&)>>> steps = {
        {"self cycles", [](paritygame& h) { remove_useless_self_cycles_inplace(h); }},
        {"compact merge", [](paritygame& h) { compact_prio_inplace(h, true); }},
        {"compact", [](paritygame& h) { compact_prio_inplace(h, false); }},
        {"propagation", [](paritygame& h) { priority_propagation_inplace(h); }},
        {"anti propagation", [](paritygame& h) { anti_propagation_inplace(h); }},
    };
    for (const auto& [name, step] : steps) {
      // The steps work in place, so each gets a fresh copy and a failure points to one step alone.
      paritygame h = pg_copy(g);
      step(h);
      ASSERT_EQ(Bruteforce::solve(h).first, expect) << name << " seed 51 round " << round << " " << format_game(g);
    }
  }
}

} // namespace
