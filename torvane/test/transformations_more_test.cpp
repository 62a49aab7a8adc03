// Transformations that build new games: alternating, escape-cycle and total
// transformations, renumberings and node-adding constructions. Each is checked
// on small fixtures for its exact shape and on random games (with dead ends and
// self loops) against the brute-force solver: the winners of the result read
// back on the given game are the given game's winners, and the strategy read
// back wins.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Transformations;
using Gamegen::make_game;

namespace {

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

bool invalid_argument(const std::function<void()>& f) {
  try {
    f();
  } catch (const Qorexceptions::InvalidArgument&) {
    return true;
  } catch (...) {
  }
  return false;
}

// Every edge is stored at both ends.
std::string edges_consistent(const paritygame& g) {
  for (node v = 0; v < g.size(); ++v) {
    for (node w : g[v].successors)
      if (!g[w].predecessors.contains(v)) return "edge " + std::to_string(v) + "->" + std::to_string(w) + " lacks its predecessor";
    for (node u : g[v].predecessors)
      if (!g[u].successors.contains(v)) return "predecessor " + std::to_string(u) + " of " + std::to_string(v) + " lacks its edge";
  }
  return "";
}

paritygame with_desc(paritygame g, node v, const std::string& d) {
  pg_set_desc_p(g, v, d);
  return g;
}

// Reads a solution of a bigger game on the given game's slots. A choice into
// added nodes follows them (their only move, else the strategy) until it is
// back on a given node; used where no companion operation exists.
solver_result read_on_given(const paritygame& g, const paritygame& big, const solver_result& r) {
  const int n = g.size();
  solver_result out{solution(r.first.begin(), r.first.begin() + n), strategy(static_cast<std::size_t>(n), -1)};
  auto next = [&](node v) {
    const nodeset& s = big[v].successors;
    return s.size() == 1 ? s[0] : r.second[static_cast<std::size_t>(v)];
  };
  for (node i = 0; i < n; ++i) {
    node c = next(i);
    for (int steps = 0; c >= n && steps < big.size(); ++steps) c = next(c);
    out.second[static_cast<std::size_t>(i)] = c >= n ? -1 : c;
  }
  return out;
}

using transform_fn = std::function<paritygame(const paritygame&)>;
using carry_fn = std::function<solver_result(const paritygame&, const paritygame&, const solver_result&)>;

// On random games: the transformed game's winners, carried back, are the
// given game's, and the carried strategy wins the given game.
void expect_winners_kept(const std::string& name, std::uint64_t seed, const transform_fn& transform,
                         const carry_fn& carry = read_on_given, int max_nodes = 7, int max_degree = 3) {
  Qormaths::RandomUtils::seed(seed);
  for (int round = 0; round < 150; ++round) {
    const int n = 1 + static_cast<int>(Qormaths::RandomUtils::draw_below(max_nodes));
    const paritygame g = Gamegen::random_game(n, 5, 0, max_degree);
    const std::string where = name + " seed " + std::to_string(seed) + " round " + std::to_string(round) + " " +
                              format_game(g);
    const paritygame t = transform(g);
    ASSERT_EQ(edges_consistent(t), "") << where;
    const solver_result expect = Bruteforce::solve(g);
    const solver_result back = carry(g, t, Bruteforce::solve(t));
    ASSERT_EQ(back.first, expect.first) << where << " -> " << format_game(t);
    ASSERT_EQ(Strategycheck::check(g, back.first, back.second), "") << where << " -> " << format_game(t);
  }
}

// ---------------------------------------------------------------------------
// Alternating transformation

TEST(Alternating, TwoNodeCycleOfOneOwner) {
  const paritygame g = make_game({{3, 0, {1}}, {4, 0, {0}}});
  // Node 1 gets its inserted node while node 0 is visited, node 0 after.
  EXPECT_EQ(format_game(alternating_transformation(g, false)), "[0:3,0,{2};1:4,0,{3};2:0,1,{1};3:0,1,{0}]");
  // A self loop passes through the node's own inserted node.
  EXPECT_EQ(format_game(alternating_transformation(make_game({{2, 1, {0}}}), false)), "[0:2,1,{1};1:0,0,{0}]");
}

TEST(Alternating, InsertedNodesCarryPrimedDescriptions) {
  paritygame g = with_desc(make_game({{3, 0, {0, 1}}, {4, 0, {1}}}), 0, "x");
  const paritygame t = alternating_transformation(g, false);
  ASSERT_EQ(t.size(), 4);
  EXPECT_EQ(pg_get_desc(t, 2), std::optional<std::string>("x'"));  // inserted node of 0
  EXPECT_EQ(pg_get_desc(t, 3), std::nullopt);                       // of 1, which has none
  EXPECT_EQ(pg_get_desc(t, 0), std::optional<std::string>("x"));
}

TEST(Alternating, DeadEndCompletion) {
  // 1 is a player 0 dead end and a successor of player 0's node 0; 3 is a
  // player 1 dead end reached only from player 0.
  const paritygame g = make_game({{2, 0, {1, 2, 3}}, {4, 0, {}}, {3, 1, {1}}, {5, 1, {}}});
  // On: node 1 shares its inserted node 4 between the edge 0 -> 1 and its own
  // two-node cycle, lost by player 0; node 3 gets node 5 and priority 0.
  EXPECT_EQ(format_game(alternating_transformation(g, true)),
            "[0:2,0,{2,3,4};1:1,0,{4};2:3,1,{1};3:0,1,{5};4:0,1,{1};5:0,0,{3}]");
  // Off: dead ends stay; only 1 gets an inserted node, as a same-owner target.
  EXPECT_EQ(format_game(alternating_transformation(g, false)), "[0:2,0,{2,3,4};1:4,0,{};2:3,1,{1};3:5,1,{};4:0,1,{1}]");
}

TEST(Alternating, RevertiveRestriction) {
  const paritygame g = make_game({{2, 0, {1, 2, 3}}, {4, 0, {}}, {3, 1, {1}}, {5, 1, {}}});
  const paritygame t = alternating_transformation(g, true);
  const solution sol{1, 1, 1, 0, 1, 0};
  const strategy str{4, 4, 1, 5, 1, 3};
  const auto [rs, rt] = alternating_revertive_restriction(g, t, sol, str);
  EXPECT_EQ(rs, (solution{1, 1, 1, 0}));
  // 0 chose the inserted node of 1: it chooses 1. The dead ends 1 and 3 chose
  // their inserted nodes, which are no moves of the given game.
  EXPECT_EQ(rt, (strategy{1, -1, 1, -1}));

  EXPECT_EQ(error_of([&] { alternating_revertive_restriction(g, t, {1, 1}, str); }), "index out of bounds");
  EXPECT_EQ(error_of([&] { alternating_revertive_restriction(g, t, sol, {9, -1, -1, -1}); }), "index out of bounds");
  // A choice above the given slots must be a node with a single move.
  const paritygame wrong = make_game({{1, 0, {1}}, {1, 0, {0, 1}}});
  EXPECT_TRUE(invalid_argument([&] { alternating_revertive_restriction(make_game({{1, 0, {0}}}), wrong, {1}, {1}); }));
}

TEST(Alternating, WinnersKept) {
  for (bool complete : {false, true})
    expect_winners_kept(
        complete ? "alternating completed" : "alternating", complete ? 11 : 12,
        [complete](const paritygame& g) {
          const paritygame t = alternating_transformation(g, complete);
          // Every edge joins different owners, except at dead ends left open.
          for (node v = 0; v < t.size(); ++v)
            for (node w : t[v].successors)
              if (t[v].owner == t[w].owner) ADD_FAILURE() << "edge " << v << "->" << w << " " << format_game(t);
          if (complete)
            for (node v = 0; v < t.size(); ++v)
              if (t[v].successors.empty()) ADD_FAILURE() << "dead end " << v;
          return t;
        },
        [](const paritygame& g, const paritygame& t, const solver_result& r) {
          return alternating_revertive_restriction(g, t, r.first, r.second);
        });
}

// ---------------------------------------------------------------------------
// Alternating transformation of partial games

// Explores a partial game completely (it must be finite and small) and
// answers from the brute-force solution.
partial_solution explore_and_solve(const partial_paritygame& pg) {
  std::map<node, int> index;
  std::vector<node> nodes;
  auto number = [&](node v) {
    auto [it, fresh] = index.emplace(v, static_cast<int>(nodes.size()));
    if (fresh) nodes.push_back(v);
    return it->second;
  };
  number(pg.start);
  std::vector<std::tuple<priority, player, std::vector<node>>> rows;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    if (k > 1000) throw std::runtime_error("partial game too large");
    const node v = nodes[k];
    std::vector<node> succ;
    for (node w : Qorbasedata::LazyList::to_list(pg.successors(v))) succ.push_back(number(w));
    const auto [pr, pl] = pg.data(v);
    rows.emplace_back(pr, pl, succ);
  }
  const paritygame g = make_game(rows);
  const auto [sol, str] = Bruteforce::solve(g);
  return [index, nodes, sol, str](node v) -> std::pair<player, std::optional<node>> {
    const int k = index.at(v);
    const int c = str[static_cast<std::size_t>(k)];
    return {sol[static_cast<std::size_t>(k)], c < 0 ? std::nullopt : std::optional<node>(nodes[static_cast<std::size_t>(c)])};
  };
}

TEST(PartialAlternating, Shape) {
  paritygame g = with_desc(make_game({{1, 0, {1}}, {2, 1, {2}}, {3, 0, {3}}, {5, 1, {0, 1, 3}}}), 3, "x");
  const partial_paritygame t = partialpg_alternating_transformation(induce_partialparitygame(g, 3));
  EXPECT_EQ(t.start, 6);
  // 3 (player 1) -> 0 (player 0) stays even, -> 1 and -> 3 (player 1) go to
  // the inserted nodes 3 and 7.
  EXPECT_EQ(Qorbasedata::LazyList::to_list(t.successors(6)), (std::vector<node>{0, 3, 7}));
  EXPECT_EQ(Qorbasedata::LazyList::to_list(t.successors(7)), std::vector<node>{6});
  EXPECT_EQ(t.data(7), (std::pair<priority, player>{0, 0}));
  EXPECT_EQ(t.data(6), (std::pair<priority, player>{5, 1}));
  EXPECT_EQ(t.description(7), std::optional<std::string>("x'"));
  EXPECT_EQ(t.description(6), std::optional<std::string>("x"));
  EXPECT_EQ(t.description(1), std::nullopt);
  EXPECT_TRUE(invalid_argument([&] { t.data(-2); }));
  EXPECT_TRUE(invalid_argument([&] { partialpg_alternating_transformation(induce_partialparitygame(g, INT_MAX)); }));
}

TEST(PartialAlternating, RevertiveRestrictionHalvesChoices) {
  const std::map<node, std::pair<player, std::optional<node>>> answers = {
      {4, {1, 7}}, {6, {0, 6}}, {8, {1, std::nullopt}}, {10, {0, -1}}};
  const partial_solution sol = [&](node v) { return answers.at(v); };
  using answer = std::pair<player, std::optional<node>>;
  EXPECT_EQ(partialpg_alternating_revertive_restriction(sol, 2), (answer{1, 3}));
  EXPECT_EQ(partialpg_alternating_revertive_restriction(sol, 3), (answer{0, 3}));
  EXPECT_EQ(partialpg_alternating_revertive_restriction(sol, 4), (answer{1, std::nullopt}));
  EXPECT_EQ(partialpg_alternating_revertive_restriction(sol, 5), (answer{0, -1}));
  EXPECT_TRUE(invalid_argument([&] { partialpg_alternating_revertive_restriction(sol, INT_MAX); }));
}

TEST(PartialAlternating, WinnersKept) {
  Qormaths::RandomUtils::seed(13);
  for (int round = 0; round < 150; ++round) {
    const int n = 1 + static_cast<int>(Qormaths::RandomUtils::draw_below(7));
    const paritygame g = Gamegen::random_game(n, 5, 0, 3);
    const node start = static_cast<node>(Qormaths::RandomUtils::draw_below(n));
    const std::string where = "seed 13 round " + std::to_string(round) + " " + format_game(g);
    const auto [sol, str] = Bruteforce::solve(g);
    const partial_solution answer =
        explore_and_solve(partialpg_alternating_transformation(induce_partialparitygame(g, start)));
    // Every node reachable from the start.
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    std::vector<node> stack{start};
    seen[static_cast<std::size_t>(start)] = 1;
    while (!stack.empty()) {
      const node v = stack.back();
      stack.pop_back();
      const auto [w, c] = partialpg_alternating_revertive_restriction(answer, v);
      ASSERT_EQ(w, sol[static_cast<std::size_t>(v)]) << where << " node " << v;
      if (g[v].owner == w) {
        ASSERT_TRUE(c && g[v].successors.contains(*c)) << where << " node " << v;
        ASSERT_EQ(sol[static_cast<std::size_t>(*c)], w) << where << " node " << v;
      }
      for (node x : g[v].successors)
        if (!seen[static_cast<std::size_t>(x)]) {
          seen[static_cast<std::size_t>(x)] = 1;
          stack.push_back(x);
        }
    }
  }
}

// ---------------------------------------------------------------------------
// Escape cycles and total transformation

TEST(EscapeCycles, Shapes) {
  const paritygame zero = make_game({{3, 0, {0}}});
  EXPECT_EQ(format_game(cheap_escape_cycles_transformation(zero, false)),
            "[0:5,0,{0,1};1:1,1,{3};2:0,0,{4};3:0,0,{1};4:0,1,{2}]");
  // Return node 5: priority 3 is not player 0's, so 3 + 2, owned by player 1.
  EXPECT_EQ(format_game(cheap_escape_cycles_transformation(zero, true)),
            "[0:5,0,{0,1};1:1,1,{2,3};2:0,0,{4,5};3:0,0,{1};4:0,1,{2};5:5,1,{0}]");
  const paritygame one = make_game({{3, 1, {0}}});
  EXPECT_EQ(format_game(cheap_escape_cycles_transformation(one, true)),
            "[0:5,1,{0,2};1:1,1,{3,5};2:0,0,{1,4};3:0,0,{1};4:0,1,{2};5:4,0,{0}]");
}

TEST(EscapeCycles, Errors) {
  EXPECT_EQ(error_of([] { cheap_escape_cycles_transformation(pg_create(0), false); }), "index out of bounds");
  const priority big = std::numeric_limits<priority>::max() - 1;
  EXPECT_TRUE(invalid_argument([&] { cheap_escape_cycles_transformation(make_game({{big, 1, {0}}}), false); }));
  // With the return node, node 0 must belong to a player.
  paritygame g = pg_create(2);
  pg_set_priority(g, 1, 2);
  pg_set_owner(g, 1, 0);
  EXPECT_NO_THROW(cheap_escape_cycles_transformation(g, false));
  EXPECT_TRUE(invalid_argument([&] { cheap_escape_cycles_transformation(g, true); }));
}

TEST(EscapeCycles, WinnersKept) {
  for (bool ret : {false, true})
    expect_winners_kept(ret ? "escape with return" : "escape", ret ? 21 : 22, [ret](const paritygame& g) {
      const paritygame t = cheap_escape_cycles_transformation(g, ret);
      for (node v = 0; v < t.size(); ++v)
        if (t[v].successors.empty()) ADD_FAILURE() << "dead end " << v;
      return t;
    });
}

TEST(Total, ClosesDeadEndsWithLosingLoops) {
  paritygame g = make_game({{3, 1, {}}, {4, 0, {}}, {2, 0, {0}}});
  const paritygame before = pg_copy(g);
  total_transformation_inplace(g);
  EXPECT_EQ(format_game(g), "[0:0,1,{0};1:1,0,{1};2:2,0,{0}]");
  strategy str{0, 1, 0};
  total_revertive_restriction_inplace(before, str);
  EXPECT_EQ(str, (strategy{-1, -1, 0}));
  strategy short_str{0};
  EXPECT_EQ(error_of([&] { total_revertive_restriction_inplace(before, short_str); }), "index out of bounds");
  expect_winners_kept(
      "total", 23,
      [](const paritygame& h) {
        paritygame t = pg_copy(h);
        total_transformation_inplace(t);
        return t;
      },
      [](const paritygame& h, const paritygame&, const solver_result& r) {
        solver_result out = r;
        total_revertive_restriction_inplace(h, out.second);
        return out;
      });
}

// A defined node owned by no player is rejected wherever owners shape the
// result, before anything is built or changed.
TEST(Transformations, OwnersMustBePlayers) {
  auto bad = [](std::vector<std::tuple<priority, player, std::vector<node>>> rows) { return make_game(rows); };
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"alternating", [&] { alternating_transformation(bad({{1, 0, {1}}, {2, -1, {0}}}), false); }},
      {"escape", [&] { cheap_escape_cycles_transformation(bad({{1, 0, {1}}, {2, 2, {0}}}), false); }},
      {"total",
       [&] {
         paritygame g = bad({{1, 0, {1}}, {2, -1, {}}});
         total_transformation_inplace(g);
       }},
      {"alignment", [&] { prio_alignment_transformation(bad({{1, 0, {1}}, {2, 3, {0}}})); }},
      {"bouncing", [&] { bouncing_node_transformation(bad({{1, 0, {1}}, {2, -1, {1}}})); }},
      {"dummy", [&] { dummy_transformation(bad({{1, 0, {1}}, {2, -1, {0}}})); }},
      {"single scc", [&] { single_scc_transformation(bad({{1, 0, {1}}, {2, -1, {1}}})); }},
      {"anti compaction", [&] { anti_priority_compactation_transformation(bad({{1, 0, {1}}, {4, -1, {0}}})); }},
      {"increase", [&] { increase_priority_occurrence(bad({{1, 0, {1}}, {4, -1, {0}}})); }},
  };
  for (const auto& [name, f] : cases) EXPECT_TRUE(invalid_argument(f)) << name;
  paritygame g = bad({{1, 0, {1}}, {2, -1, {}}});
  EXPECT_ANY_THROW(total_transformation_inplace(g));
  EXPECT_EQ(format_game(g), "[0:1,0,{1};1:2,-1,{}]");
}

// ---------------------------------------------------------------------------
// Renumbering transformations

std::vector<priority> prios(const paritygame& g) {
  std::vector<priority> p;
  for (node v = 0; v < g.size(); ++v) p.push_back(g[v].priority);
  return p;
}

TEST(Renumbering, CompressNodes) {
  // Slot 1 is undefined; the edge 0 -> 1 into it is dropped with it.
  paritygame g = with_desc(pg_create(3), 2, "two");
  pg_set_priority(g, 0, 4);
  pg_set_owner(g, 0, 1);
  pg_set_priority(g, 2, 3);
  pg_set_owner(g, 2, 0);
  pg_add_edge(g, 0, 1);
  pg_add_edge(g, 2, 0);
  pg_add_edge(g, 2, 2);
  const renumbered_game r = compress_nodes(g);
  EXPECT_EQ(r.new_to_old, (std::vector<node>{0, 2}));
  EXPECT_EQ(r.old_to_new, (std::vector<node>{0, -1, 1}));
  EXPECT_EQ(format_game(r.game), "[0:4,1,{};1:3,0,{0,1}]");
  EXPECT_EQ(pg_get_desc(r.game, 1), std::optional<std::string>("two"));
  EXPECT_EQ(edges_consistent(r.game), "");
  EXPECT_EQ(compress_nodes(pg_create(0)).game.size(), 0);
}

TEST(Renumbering, SortByPriority) {
  const renumbered_game r = sort_game_by_prio(make_game({{5, 0, {2}}, {2, 1, {}}, {7, 0, {1}}}));
  EXPECT_EQ(r.new_to_old, (std::vector<node>{1, 0, 2}));
  EXPECT_EQ(r.old_to_new, (std::vector<node>{1, 0, 2}));
  EXPECT_EQ(format_game(r.game), "[0:2,1,{};1:5,0,{2};2:7,0,{0}]");
  // Undefined slots come first; equal priorities keep their node order.
  paritygame g = make_game({{3, 0, {1}}, {3, 1, {0}}, {1, 0, {0}}, {0, 0, {0}}});
  pg_remove_nodes(g, nodeset{3});
  const renumbered_game s = sort_game_by_prio(g);
  EXPECT_EQ(s.new_to_old, (std::vector<node>{3, 2, 0, 1}));
  EXPECT_EQ(format_game(s.game), "[1:1,0,{2};2:3,0,{3};3:3,1,{2}]");
}

TEST(Renumbering, RenumberedGamesKeepWinners) {
  Qormaths::RandomUtils::seed(31);
  for (int round = 0; round < 100; ++round) {
    const int n = 1 + static_cast<int>(Qormaths::RandomUtils::draw_below(7));
    paritygame g = Gamegen::random_game(n, 5, 0, 3);
    // Some undefined slots, disconnected, for compress_nodes to drop.
    nodeset gone;
    for (node v = 0; v < n; ++v)
      if (Qormaths::RandomUtils::draw_below(4) == 0) gone.insert(v);
    pg_remove_nodes(g, gone);
    const std::string where = "seed 31 round " + std::to_string(round) + " " + format_game(g);
    const solution expect = Bruteforce::solve(g).first;
    for (const renumbered_game& r : {compress_nodes(g), sort_game_by_prio(g)}) {
      ASSERT_EQ(edges_consistent(r.game), "") << where;
      const solution got = Bruteforce::solve(r.game).first;
      for (node v = 0; v < n; ++v) {
        if (g[v].priority < 0) continue;
        const node x = r.old_to_new[static_cast<std::size_t>(v)];
        ASSERT_EQ(r.new_to_old[static_cast<std::size_t>(x)], v) << where;
        ASSERT_EQ(got[static_cast<std::size_t>(x)], expect[static_cast<std::size_t>(v)]) << where;
      }
    }
  }
}

TEST(Renumbering, UniquizePriorities) {
  paritygame sorted = make_game({{0, 0, {}}, {0, 0, {}}, {1, 0, {}}, {4, 0, {}}});
  uniquize_sorted_prios_inplace(sorted);
  EXPECT_EQ(prios(sorted), (std::vector<priority>{2, 4, 5, 6}));
  paritygame odd_first = make_game({{3, 0, {}}, {6, 0, {}}});
  uniquize_sorted_prios_inplace(odd_first);
  EXPECT_EQ(prios(odd_first), (std::vector<priority>{1, 2}));
  paritygame g = make_game({{4, 0, {}}, {1, 0, {}}, {4, 0, {}}, {0, 0, {}}, {9, 0, {}}});
  uniquize_prios_inplace(g);
  EXPECT_EQ(prios(g), (std::vector<priority>{4, 3, 6, 2, 7}));

  // Distinct, parities and strict order kept, winners kept.
  Qormaths::RandomUtils::seed(32);
  for (int round = 0; round < 100; ++round) {
    const int n = 1 + static_cast<int>(Qormaths::RandomUtils::draw_below(7));
    const paritygame h = Gamegen::random_game(n, 4, 0, 3);
    paritygame u = pg_copy(h);
    uniquize_prios_inplace(u);
    const std::string where = "seed 32 round " + std::to_string(round) + " " + format_game(h);
    std::set<priority> seen;
    for (node v = 0; v < n; ++v) {
      ASSERT_TRUE(seen.insert(u[v].priority).second) << where;
      ASSERT_EQ(u[v].priority % 2, h[v].priority % 2) << where;
      for (node w = 0; w < n; ++w)
        if (h[v].priority < h[w].priority) {
          ASSERT_LT(u[v].priority, u[w].priority) << where;
        }
    }
    ASSERT_EQ(Bruteforce::solve(u).first, Bruteforce::solve(h).first) << where;
  }
}

TEST(Renumbering, MinMaxSwap) {
  const paritygame g = make_game({{5, 0, {1}}, {2, 1, {0}}, {0, 0, {0}}});
  EXPECT_EQ(format_game(min_max_swap_transformation(g)), "[0:1,0,{1};1:4,1,{0};2:6,0,{0}]");
  EXPECT_EQ(prios(min_max_swap_transformation(make_game({{4, 0, {}}, {1, 0, {}}}))), (std::vector<priority>{0, 3}));
  EXPECT_EQ(error_of([] { min_max_swap_transformation(pg_create(0)); }), "index out of bounds");
  const priority top = std::numeric_limits<priority>::max();
  EXPECT_TRUE(invalid_argument([&] { min_max_swap_transformation(make_game({{top, 0, {}}})); }));
  EXPECT_EQ(prios(min_max_swap_transformation(make_game({{top - 1, 0, {}}}))), std::vector<priority>{0});
}

TEST(Renumbering, ShiftAndCombine) {
  const paritygame a = with_desc(make_game({{2, 0, {1}}, {3, 1, {0, 1}}}), 0, "a");
  EXPECT_EQ(format_game(shift_game(a, 0)), format_game(a));
  const paritygame s = shift_game(a, 2);
  EXPECT_EQ(format_game(s), "[2:2,0,{3};3:3,1,{2,3}]");
  EXPECT_EQ(s.size(), 4);
  EXPECT_EQ(pg_get_desc(s, 2), std::optional<std::string>("a"));
  EXPECT_EQ(edges_consistent(s), "");
  EXPECT_TRUE(invalid_argument([&] { shift_game(a, -1); }));
  EXPECT_TRUE(invalid_argument([&] { shift_game(a, INT_MAX); }));

  EXPECT_EQ(combine_games({}).size(), 0);
  const paritygame c = combine_games({a, pg_create(1), make_game({{4, 1, {0}}})});
  EXPECT_EQ(format_game(c), "[0:2,0,{1};1:3,1,{0,1};3:4,1,{3}]");
  EXPECT_EQ(c.size(), 4);
  EXPECT_EQ(edges_consistent(c), "");
}

// ---------------------------------------------------------------------------
// Node-adding transformations

TEST(NodeAdding, SingleScc) {
  // Components {0} -> {1}; the leaf {1} belongs to player 1: its pair is
  // node 2 (player 0) and node 3 with 4, the least even priority above 2.
  EXPECT_EQ(format_game(single_scc_transformation(make_game({{2, 0, {0, 1}}, {1, 1, {1}}}))),
            "[0:2,0,{0,1};1:1,1,{1,2};2:0,0,{1,3};3:4,1,{2}]");
  // Leaves of both players: player 0's pair first, each with every entry.
  EXPECT_EQ(format_game(single_scc_transformation(make_game({{3, 0, {1, 2}}, {1, 0, {1}}, {2, 1, {2}}}))),
            "[0:3,0,{1,2};1:1,0,{1,3};2:2,1,{2,5};3:0,1,{1,2,4};4:5,0,{3};5:0,0,{1,2,6};6:4,1,{5}]");
  // One component: the same game.
  const paritygame one = make_game({{2, 0, {1}}, {1, 1, {0}}});
  EXPECT_EQ(format_game(single_scc_transformation(one)), format_game(one));
  expect_winners_kept("single scc", 41, single_scc_transformation);
}

TEST(NodeAdding, AntiPriorityCompactation) {
  // Priorities {0, 3}: the missing 1 and 2 form the chain 2 -> 3 between the
  // greatest node 1 and its successors.
  EXPECT_EQ(format_game(anti_priority_compactation_transformation(make_game({{0, 1, {1}}, {3, 0, {0, 1}}}))),
            "[0:0,1,{1};1:3,0,{2};2:1,1,{3};3:2,0,{0,1}]");
  // Missing 0, 1, 3: owners alternate from the opponent, the last is the owner.
  EXPECT_EQ(format_game(anti_priority_compactation_transformation(make_game({{4, 1, {1}}, {2, 0, {0}}}))),
            "[0:4,1,{2};1:2,0,{0};2:0,0,{3};3:1,1,{4};4:3,1,{1}]");
  const paritygame full = make_game({{0, 1, {1}}, {1, 0, {2}}, {2, 0, {0}}});
  EXPECT_EQ(format_game(anti_priority_compactation_transformation(full)), format_game(full));
  EXPECT_TRUE(invalid_argument([] { anti_priority_compactation_transformation(make_game({{INT64_C(1) << 40, 0, {0}}})); }));
  expect_winners_kept("anti compaction", 42, anti_priority_compactation_transformation);
}

TEST(NodeAdding, IncreasePriorityOccurrence) {
  // Priority 4 is player 0's: a chain of priorities 0 .. 5 back to node 1.
  EXPECT_EQ(format_game(increase_priority_occurrence(make_game({{1, 1, {1}}, {4, 0, {0}}}))),
            "[0:1,1,{1};1:4,0,{0,2};2:0,1,{3};3:1,0,{4};4:2,1,{5};5:3,0,{6};6:4,1,{7};7:5,0,{1}]");
  // Priority 1 is not player 0's: chain 0 .. 1.
  EXPECT_EQ(format_game(increase_priority_occurrence(make_game({{1, 0, {}}}))), "[0:1,0,{1};1:0,1,{2};2:1,0,{0}]");
  EXPECT_TRUE(invalid_argument([] { increase_priority_occurrence(pg_create(2)); }));
  EXPECT_TRUE(invalid_argument([] { increase_priority_occurrence(make_game({{INT64_C(1) << 40, 0, {0}}})); }));
  expect_winners_kept("increase", 43, increase_priority_occurrence);
}

TEST(NodeAdding, PriorityAlignment) {
  // Node 0 (player 0, priority 3) goes to player 1 and hands its moves to 2.
  EXPECT_EQ(format_game(prio_alignment_transformation(make_game({{3, 0, {0, 1}}, {2, 0, {0}}}))),
            "[0:3,1,{2};1:2,0,{0};2:0,0,{0,1}]");
  expect_winners_kept("alignment", 44, [](const paritygame& g) {
    const paritygame t = prio_alignment_transformation(g);
    for (node v = 0; v < g.size(); ++v)
      if (!prio_good_for_player(t[v].priority, t[v].owner)) ADD_FAILURE() << "node " << v << " " << format_game(t);
    return t;
  });
}

TEST(NodeAdding, BouncingNodes) {
  EXPECT_EQ(format_game(bouncing_node_transformation(make_game({{3, 0, {0, 1}}, {2, 1, {0}}, {5, 1, {2}}}))),
            "[0:3,0,{0,1};1:2,1,{0};2:5,1,{2};3:3,1,{0};4:5,0,{2}]");
  expect_winners_kept("bouncing", 45, bouncing_node_transformation);
}

TEST(NodeAdding, NormalForm) {
  // Node 0 with successors 1 .. 4 gets the chain 5, 6.
  const paritygame g = make_game({{2, 1, {1, 2, 3, 4}}, {1, 0, {1}}, {1, 0, {2}}, {1, 0, {3}}, {1, 0, {4}}});
  const paritygame t = normal_form_translation(g);
  EXPECT_EQ(format_game(t), "[0:2,1,{1,2,3,4,5};1:1,0,{1};2:1,0,{2};3:1,0,{3};4:1,0,{4};5:0,1,{2,6};6:0,1,{3,4}]");
  // A choice of chain node 5, whose choice is 6, whose choice is 3, gives 3.
  const auto [sol, str] = normal_form_revertive_translation(g, {1, 0, 0, 0, 0, 1, 1}, {5, 1, 2, 3, -1, 6, 3});
  EXPECT_EQ(sol, (solution{1, 0, 0, 0, 0}));
  EXPECT_EQ(str, (strategy{3, 1, 2, 3, -1}));
  EXPECT_EQ(normal_form_revertive_translation(g, sol, {6, -1, -1, -1, -1, -1, -1}).second[0], -1);
  // Strategies that circle or leave the arrays are errors, not endless walks.
  EXPECT_TRUE(invalid_argument([&] { normal_form_revertive_translation(g, sol, {5, -1, -1, -1, -1, 6, 5}); }));
  EXPECT_EQ(error_of([&] { normal_form_revertive_translation(g, sol, {9, -1, -1, -1, -1, 6, 5}); }),
            "index out of bounds");
  EXPECT_EQ(error_of([&] { normal_form_revertive_translation(g, {0}, str); }), "index out of bounds");
  expect_winners_kept(
      "normal form", 46,
      [](const paritygame& h) {
        const paritygame u = normal_form_translation(h);
        for (node v = h.size(); v < u.size(); ++v)
          if (u[v].successors.size() != 2) ADD_FAILURE() << "chain node " << v << " " << format_game(u);
        return u;
      },
      [](const paritygame& h, const paritygame&, const solver_result& r) {
        return normal_form_revertive_translation(h, r.first, r.second);
      },
      5, 4);
}

TEST(NodeAdding, Dummy) {
  EXPECT_EQ(format_game(dummy_transformation(make_game({{3, 0, {0, 1}}, {2, 1, {}}}))),
            "[0:3,0,{2,3};1:2,1,{};2:0,1,{0};3:0,0,{1}]");
  // An undefined slot j leaves n + j undefined too.
  paritygame g = make_game({{3, 0, {0}}, {1, 1, {0}}});
  pg_remove_nodes(g, nodeset{1});
  EXPECT_EQ(format_game(dummy_transformation(g)), "[0:3,0,{2};2:0,1,{0}]");
  expect_winners_kept("dummy", 47, dummy_transformation);
}

} // namespace
