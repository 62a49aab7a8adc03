#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/compactgame.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Qormaths::RandomUtils::draw_below;

namespace {

// The recursive algorithm in the universal solver on copies of subgames: the
// run the static form must reproduce choice by choice.
solver_result on_copies(const paritygame& g, const Univsolve::universal_options& o) {
  Recursive::descent_cell cell;
  const solver step = Recursive::solve2(cell);
  const Univsolve::universal_options d = Univsolve::universal_options_alter_verb(o, 3);
  cell.descent = [&](paritygame& h) { return Univsolve::universal_solve(d, step, h); };
  return Univsolve::universal_solve(o, step, g);
}

// Games with what the pipeline treats specially: self loops of both kinds,
// dead ends, undefined slots, single-player and single-parity parts.
paritygame varied_game(int n) {
  paritygame g = pg_create(n);
  const priority top = 1 + draw_below(8);
  for (node v = 0; v < n; ++v) {
    if (n > 3 && draw_below(17) == 0) continue;  // an undefined slot
    pg_set_priority(g, v, draw_below(top + 1));
    pg_set_owner(g, v, static_cast<player>(draw_below(4) == 0 ? 1 : draw_below(2)));
  }
  for (node v = 0; v < n; ++v) {
    if (g[v].priority < 0) continue;
    const int d = static_cast<int>(draw_below(4));
    for (int k = 0; k < d; ++k) {
      const node w = draw_below(5) == 0 ? v : static_cast<node>(draw_below(n));
      if (g[w].priority >= 0) pg_add_edge(g, v, w);
    }
  }
  return g;
}

// The same game built in one go (with flat edges).
paritygame rebuilt(const paritygame& g) {
  return pg_init_slots(g.size(), [&g](node v) {
    const node_slot& s = g[v];
    return slot_source{s.priority, s.owner, s.successors.begin(), s.successors.end()};
  });
}

Univsolve::universal_options options_case(int k) {
  Univsolve::universal_options o = Univsolve::universal_solve_def_options(false, 2);
  switch (k) {
    case 1: o.global_preprocessing = false; break;
    case 2: o.special_scc_games = false; break;
    case 3: o.decompose_into_sccs = false; break;
    case 4: o.local_optimization = false; break;
    case 5: o.single_player_check = false; o.remove_useless_self_cycles = false; break;
    case 6: o.single_parity_check = false; o.search_useful_self_cycles = false; break;
    case 7: o.priority_compression = false; break;
    default: break;
  }
  return o;
}

TEST(Compactgame, StaticFormOfAGame) {
  paritygame g = Gamegen::make_game({{3, 0, {1, 2}}, {2, 1, {0}}, {0, 0, {2}}});
  pg_remove_nodes(g, nodeset{1});
  pg_add_edge(g, 0, 0);
  const Compactgame::compact_game c = Compactgame::compact_of(g);
  ASSERT_EQ(c.n, 3);
  EXPECT_EQ(std::vector<priority>(c.prio.begin(), c.prio.end()), (std::vector<priority>{3, -1, 0}));
  EXPECT_EQ(std::vector<node>(c.succ_begin(0), c.succ_end(0)), (std::vector<node>{0, 2}));
  EXPECT_EQ(c.succ_begin(1), c.succ_end(1));
  // A game built in one go lends its edges while it is unchanged.
  const paritygame h = pg_init_slots(2, [](node v) {
    static const node succ[2][2] = {{0, 1}, {0, 0}};
    return slot_source{1 + v, v, succ[v], succ[v] + 2};
  });
  ASSERT_NE(h.flat(), nullptr);
  const Compactgame::compact_game d = Compactgame::compact_of(h);
  EXPECT_EQ(d.succ, h.flat()->succ);
  EXPECT_EQ(std::vector<node>(d.succ_begin(1), d.succ_end(1)), (std::vector<node>{0}));
  EXPECT_EQ(std::vector<node>(d.pred_begin(0), d.pred_end(0)), (std::vector<node>{0, 1}));
  paritygame e = h;
  EXPECT_EQ(e.flat(), nullptr);
  paritygame f = pg_init_slots(1, [](node) { return slot_source{0, 0, nullptr, nullptr}; });
  ASSERT_NE(f.flat(), nullptr);
  pg_add_edge(f, 0, 0);
  EXPECT_EQ(f.flat(), nullptr);
  EXPECT_EQ(std::vector<node>(c.pred_begin(2), c.pred_end(2)), (std::vector<node>{0, 2}));
  EXPECT_EQ(std::vector<node>(c.pred_begin(0), c.pred_end(0)), (std::vector<node>{0}));
}

// The run on the static form refuses what the universal solver refuses, with
// its texts.
TEST(Compactgame, MalformedGamesAreRefusedAsByTheUniversalSolver) {
  auto failure = [](const paritygame& g) {
    std::string on_copies_text = Solvercheck::failure_text([&] { on_copies(g, Univsolve::universal_solve_def_options(false, 2)); });
    std::string text = Solvercheck::failure_text([&] { Recursive::solve(const_cast<paritygame&>(g)); });
    EXPECT_EQ(text, on_copies_text);
    return text;
  };
  paritygame g = Gamegen::make_game({{2, 0, {1}}, {1, 1, {0}}, {1, 1, {0}}});
  pg_set_owner(g, 1, 5);
  EXPECT_EQ(failure(g), "universal_solve: node 1 has owner 5");
  pg_set_owner(g, 1, 1);
  pg_set_priority(g, 2, -1);  // slot 2 undefined, with an edge of its own only
  EXPECT_EQ(failure(g), "no failure");
  pg_add_edge(g, 1, 2);
  EXPECT_EQ(failure(g), "universal_solve: edge from node 1 to undefined node 2");
  // A successor set set without the matching predecessor set.
  paritygame h = Gamegen::make_game({{2, 0, {1}}, {1, 1, {0}}, {1, 1, {0}}});
  pg_set_node(h, 0, 2, 0, nodeset{1, 2}, nodeset{1}, std::nullopt);
  pg_set_priority(h, 2, -1);
  EXPECT_EQ(failure(h), "universal_solve: edge from node 0 to undefined node 2");
}

// The same winners and the same choices as the run on copies, random draws
// included, under every switch setting the static form takes.
TEST(Compactgame, RecursiveMatchesTheRunOnCopiesChoiceByChoice) {
  for (int k = 0; k <= 7; ++k) {
    const Univsolve::universal_options o = options_case(k);
    for (unsigned seed = 1; seed <= 300; ++seed) {
      Qormaths::RandomUtils::seed(seed);
      const int n = 1 + static_cast<int>(draw_below(seed % 10 == 0 ? 300 : 40));
      paritygame g = seed % 3 == 0 ? Gamegen::random_game(n, 1 + draw_below(9), 1, 4) : varied_game(n);
      if (seed % 2 == 0) g = rebuilt(g);
      solver_result want, got;
      Qormaths::RandomUtils::seed(seed * 7919u);
      const std::string want_failure = Solvercheck::failure_text([&] { want = on_copies(g, o); });
      Qormaths::RandomUtils::seed(seed * 7919u);
      const std::string got_failure = Solvercheck::failure_text([&] { got = Recursive::mcnaughton_zielonka(g, o); });
      ASSERT_EQ(got_failure, want_failure) << "options " << k << ", seed " << seed;
      if (want_failure != "no failure") continue;
      ASSERT_EQ(got.first, want.first) << "options " << k << ", seed " << seed;
      ASSERT_EQ(got.second, want.second) << "options " << k << ", seed " << seed;
      ASSERT_EQ(Strategycheck::check(g, got.first, got.second), "") << "options " << k << ", seed " << seed;
    }
  }
}

} // namespace
