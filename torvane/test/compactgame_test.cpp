#include <gtest/gtest.h>

#include <algorithm>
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

// Games of nested rings: a block is a ring of sub-blocks joined by an edge
// or two, so that attracting a node of a joint leaves the rest of the block
// in several components, themselves blocks; blocks of a level send a few
// edges to blocks before them. Some nodes carry self loops. Deeper levels
// then have several touched components of a good share of their nodes.
paritygame nested_game(int depth) {
  std::vector<std::vector<node>> succ;
  auto fresh = [&succ]() {
    succ.emplace_back();
    return static_cast<node>(succ.size() - 1);
  };
  auto edge = [&succ](node v, node w) { succ[static_cast<std::size_t>(v)].push_back(w); };
  // A block of about size nodes; returns its nodes.
  auto block = [&](auto&& self, int d, int size) -> std::vector<node> {
    std::vector<node> all;
    if (d == 0 || size < 4) {
      for (int i = 0; i < size; ++i) all.push_back(fresh());
      for (int i = 0; i < size; ++i) {
        edge(all[static_cast<std::size_t>(i)], all[static_cast<std::size_t>((i + 1) % size)]);
        if (draw_below(3) == 0) edge(all[static_cast<std::size_t>(i)], all[static_cast<std::size_t>(draw_below(size))]);
      }
      return all;
    }
    const int parts = 2 + static_cast<int>(draw_below(3));
    std::vector<std::vector<node>> subs;
    for (int i = 0; i < parts; ++i) subs.push_back(self(self, d - 1, size / parts + static_cast<int>(draw_below(3))));
    for (int i = 0; i < parts; ++i) {
      const std::vector<node>& a = subs[static_cast<std::size_t>(i)];
      const std::vector<node>& b = subs[static_cast<std::size_t>((i + 1) % parts)];
      const int joints = 1 + static_cast<int>(draw_below(2));
      for (int j = 0; j < joints; ++j)
        edge(a[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(a.size())))],
             b[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(b.size())))]);
      all.insert(all.end(), a.begin(), a.end());
    }
    return all;
  };
  std::vector<std::vector<node>> tops;
  const int ntops = 1 + static_cast<int>(draw_below(4));
  for (int t = 0; t < ntops; ++t) {
    tops.push_back(block(block, depth, 8 + static_cast<int>(draw_below(40))));
    for (int e = 0; t > 0 && e < 3; ++e) {
      const std::vector<node>& a = tops.back();
      const std::vector<node>& b = tops[static_cast<std::size_t>(draw_below(t))];
      edge(a[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(a.size())))],
           b[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(b.size())))]);
    }
  }
  const int n = static_cast<int>(succ.size());
  // Shuffled numbers, so that blocks interleave.
  std::vector<node> name(static_cast<std::size_t>(n));
  for (node v = 0; v < n; ++v) name[static_cast<std::size_t>(v)] = v;
  for (node v = n - 1; v > 0; --v) std::swap(name[static_cast<std::size_t>(v)], name[static_cast<std::size_t>(draw_below(v + 1))]);
  paritygame g = pg_create(n);
  const priority top = 2 + draw_below(6);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, name[static_cast<std::size_t>(v)], draw_below(top + 1));
    pg_set_owner(g, name[static_cast<std::size_t>(v)], static_cast<player>(draw_below(2)));
  }
  for (node v = 0; v < n; ++v) {
    std::vector<node>& s = succ[static_cast<std::size_t>(v)];
    if (draw_below(12) == 0) s.push_back(v);
    std::sort(s.begin(), s.end());
    s.erase(std::unique(s.begin(), s.end()), s.end());
    for (node w : s) pg_add_edge(g, name[static_cast<std::size_t>(v)], name[static_cast<std::size_t>(w)]);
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
    for (unsigned seed = 1; seed <= 560; ++seed) {
      Qormaths::RandomUtils::seed(seed);
      const int n = 1 + static_cast<int>(draw_below(seed % 10 == 0 ? 300 : 40));
      // Sparse strongly connected games of many priorities make the descents
      // come back to the same subgames again and again.
      paritygame g = seed > 500      ? Gamegen::random_scc_game(30 + n, 2 * (30 + n), 1, 2)
                     : seed > 300    ? nested_game(1 + static_cast<int>(draw_below(3)))
                     : seed % 3 == 0 ? Gamegen::random_game(n, 1 + draw_below(9), 1, 4)
                                     : varied_game(n);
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
