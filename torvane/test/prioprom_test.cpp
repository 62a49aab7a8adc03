// The priority promotion family: the original procedure, the modified one,
// region recovery and delayed promotion, on the whole game and inside the
// universal solver.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/prioprom.hpp"
#include "torvane/src/solvers/priopromdelay.hpp"
#include "torvane/src/solvers/priopromplus.hpp"
#include "torvane/src/solvers/priopromrecovery.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using Gamegen::make_game;
using Prioprom::search_state;
using Qormaths::RandomUtils::draw_below;

namespace {

using Solvercheck::Messages;

const std::vector<std::string> whole_game_ids = {"prioprom", "priopromplus", "priopromrec", "priopromdel"};
const std::vector<std::string> all_ids = {"prioprom",         "priopromplus",   "priopromrec",     "priopromdel",
                                          "priopromuniv",     "priopromplusuniv", "priopromrecuniv", "priopromdeluniv"};

const solver& registered(const std::string& id) {
  static std::map<std::string, solver> solvers = [] {
    Librarystartup::start_up();
    std::map<std::string, solver> m;
    for (const std::string& i : all_ids) m[i] = Solvers::find_solver(i).factory({});
    return m;
  }();
  return solvers.at(id);
}

using search_fn = Prioprom::search_result (*)(const paritygame&);
struct variant {
  const char* name;
  search_fn search;
};
const variant variants[] = {{"pp", Prioprom::search},
                            {"pp+", Priopromplus::search},
                            {"rr", Priopromrecovery::search},
                            {"dp", Priopromdelay::search}};

std::vector<std::int64_t> counts(const Prioprom::search_result& r) {
  return {r.queries, r.promotions, r.max_queries, r.max_promotions, r.dominions};
}

std::vector<int> members(const Paritygamebitset::bitset& b) { return b.members(); }

// The latest query's subgame, ascending.
std::vector<int> subgame_members(const search_state& s) {
  std::vector<int> out;
  for (node v = 0; v < s.n; ++v)
    if (Prioprom::in_subgame(s, v)) out.push_back(v);
  return out;
}

// A region set by hand, as a query leaves it.
void set_region(search_state& s, const std::vector<node>& nodes) {
  s.region = Paritygamebitset::bitset(s.n);
  for (const node v : nodes) s.region.set(v);
  s.region_nodes = nodes;
  s.target_nodes.clear();
}

// Player 1 wins u's self-loop at once; player 0 then promotes the region
// {a, b} (closed, escaping only to t) to t's label and wins the rest.
//   t: 4, player 0, -> a      a: 2, player 1, -> b, t
//   b: 2, player 0, -> a      u: 3, player 1, -> u, a
paritygame promoting_game() {
  return make_game({{4, 0, {1}}, {2, 1, {0, 2}}, {2, 0, {1}}, {3, 1, {1, 3}}});
}

// ---------------------------------------------------------------------------
// Whole runs

TEST(PriopromSearch, HandTracedRuns) {
  struct Case {
    const char* name;
    paritygame game;
    solution sol;
    strategy str;
    std::vector<std::int64_t> counts;  // queries, promotions, maxima of a phase, dominions
  } cases[] = {
      {"no slots", pg_create(0), {}, {}, {1, 0, 1, 0, 1}},
      {"undefined slots only", pg_create(3), {-1, -1, -1}, {-1, -1, -1}, {1, 0, 1, 0, 1}},
      // The dispatcher's choice for the target node closes the loop.
      {"self-loop", make_game({{0, 0, {0}}}), {0}, {0}, {1, 0, 1, 0, 1}},
      {"promotion", promoting_game(), {0, 0, 0, 1}, {1, -1, 1, 3}, {5, 1, 3, 1, 2}},
  };
  for (const Case& c : cases)
    for (const variant& v : variants) {
      const Prioprom::search_result r = v.search(c.game);
      EXPECT_EQ(r.solution, c.sol) << c.name << " " << v.name;
      EXPECT_EQ(r.strategy, c.str) << c.name << " " << v.name;
      EXPECT_EQ(counts(r), c.counts) << c.name << " " << v.name;
    }
}

TEST(PriopromSearch, StatisticsMessages) {
  const std::string pp_lines = "Total number of queries: 5\n%Total number of promotions: 1\n%"
                               "Maximum number of queries: 3\n%Maximum number of promotions: 1\n%"
                               "Number of dominions: 2\n";
  const std::string plus_lines = "Number of queries: 5\n%Number of promotions: 1\n%"
                                 "Maximum number of queries: 3\n%Maximum number of promotions: 1\n%"
                                 "Number of dominions: 2\n";
  // % stands for the tag prefix of the next line.
  const struct Case {
    const char* id;
    std::string tag;
    std::string lines;
  } cases[] = {
      {"prioprom", "PP", "%" + pp_lines},
      {"priopromdel", "DP", "%\n%" + pp_lines},
      {"priopromplus", "PP+", "%\n%" + plus_lines},
      {"priopromrec", "RR", "%\n%" + plus_lines},
  };
  for (const Case& c : cases) {
    const std::string expected = std::regex_replace(c.lines, std::regex("%"), "[" + c.tag + ": T]  ");
    paritygame g = promoting_game();
    {
      Messages m(2);
      const solver_result r = registered(c.id)(g);
      EXPECT_EQ(r.first, (solution{0, 0, 0, 1})) << c.id;
      EXPECT_EQ(m.text(), expected) << c.id;
    }
    Messages quiet(1);
    registered(c.id)(g);
    EXPECT_EQ(quiet.text(), "") << c.id;
  }
}

TEST(PriopromSearch, DeadEndsAreLostByTheirOwners) {
  // 0 and 3 are dead ends of the player their priority favours (a region
  // holding one could never close). 1 and 2 are forced into 0, 4 into 3;
  // 5 escapes to its self-loop, 6 is a dead end of player 0 with nobody
  // moving there, and 7 is an undefined slot.
  paritygame g = make_game({{1, 1, {}},
                            {2, 0, {0}},
                            {5, 1, {1}},
                            {2, 0, {}},
                            {3, 1, {3}},
                            {1, 1, {5, 0}},
                            {1, 0, {}},
                            {0, 0, {}}});
  pg_set_priority(g, 7, -1);
  pg_set_owner(g, 7, -1);
  for (const variant& v : variants) {
    const Prioprom::search_result r = v.search(g);
    EXPECT_EQ(r.solution, (solution{0, 0, 0, 1, 1, 1, 1, -1})) << v.name;
    EXPECT_EQ(r.strategy, (strategy{-1, 0, -1, -1, 3, 5, -1, -1})) << v.name;
    EXPECT_EQ(Strategycheck::check(g, r.solution, r.strategy), "") << v.name;
  }
}

TEST(PriopromSearch, MalformedGamesAreRefused) {
  paritygame owner = make_game({{1, 0, {1}}, {2, 2, {0}}});
  paritygame edge = make_game({{1, 0, {1}}, {2, 1, {0}}});
  pg_set_priority(edge, 1, -1);
  const struct Case {
    paritygame* game;
    const char* text;
  } cases[] = {{&owner, "Prioprom.search: node 1 has owner 2"},
               {&edge, "Prioprom.search: edge from node 0 to undefined node 1"}};
  for (const Case& c : cases)
    for (const std::string& id : whole_game_ids) {
      try {
        registered(id)(*c.game);
        ADD_FAILURE() << id << " accepted " << c.text;
      } catch (const Qorexceptions::InvalidArgument& e) {
        EXPECT_STREQ(e.what(), c.text) << id;
      }
    }
}

// ---------------------------------------------------------------------------
// Single steps on states set up by hand

// A fresh state of the game with the labels replaced; a node labelled -1 is
// taken as solved. Labels are priorities of the game's nodes, so a fixture
// may hold solved nodes only to carry a label's value.
struct fixture {
  paritygame game;
  std::unique_ptr<search_state> s;
  fixture(paritygame g, const std::vector<std::int64_t>& labels) : game(std::move(g)) {
    s = std::make_unique<search_state>(game);
    for (node v = 0; v < game.size(); ++v) {
      Prioprom::set_label(*s, v, labels[static_cast<std::size_t>(v)]);
      if (labels[static_cast<std::size_t>(v)] < 0) {
        s->live_nodes.unset(v);
        --s->live_count;
      }
    }
  }
  // The query at p.
  void query_at(priority p) {
    s->current_prio = p;
    Prioprom::query(*s);
  }
};

TEST(PriopromSteps, RegionsOpenWhenAPlayersTargetNodeCannotStay) {
  // At label 1 node 0 (player 1) is the region; its successor 1 lies in a
  // higher region. With a self-loop it can stay, and the region is a
  // dominion: node 1's label has the other parity.
  const struct Case {
    std::vector<node> succs;
    std::int64_t result;
  } cases[] = {{{1}, 1}, {{0, 1}, 0}};
  for (const Case& c : cases) {
    fixture f(make_game({{1, 1, c.succs}, {4, 0, {1}}}), {1, 4});
    f.query_at(1);
    EXPECT_EQ(subgame_members(*f.s), (std::vector<int>{0}));
    EXPECT_EQ(members(f.s->region), (std::vector<int>{0}));
    EXPECT_EQ(Prioprom::dispatcher(*f.s), c.result) << c.succs.size();
  }
  // The opponent's node 1 may leave the region {0, 1} for node 2 below it.
  fixture f(make_game({{3, 1, {1}}, {1, 0, {0, 2}}, {0, 0, {2}}}), {3, 3, 0});
  f.query_at(3);
  EXPECT_EQ(members(f.s->region), (std::vector<int>{0, 1}));
  EXPECT_EQ(Prioprom::dispatcher(*f.s), 1);
}

TEST(PriopromSteps, DescentGoesToTheLargestLabelAboveZero) {
  const struct Case {
    std::vector<std::int64_t> labels;
    priority p, next;
  } cases[] = {
      {{6, 3, 5, 0, 9, -1}, 6, 5},
      {{6, 3, 6, 0, 9, -1}, 6, 3},
      {{6, 0, 6, 0, 9, -1}, 6, 0},  // label 0 is never the next label, but 0 is where the search goes
      {{6, 7, 8, 7, 9, -1}, 6, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
    for (node v = 0; v < 6; ++v)
      nodes.emplace_back(std::max<priority>(c.labels[static_cast<std::size_t>(v)], 0), 0, std::vector<node>{v});
    fixture f(make_game(nodes), c.labels);
    f.s->current_prio = c.p;
    set_region(*f.s, {0});
    Prioprom::successor(*f.s, 1);
    EXPECT_EQ(f.s->current_prio, c.next) << c.next;
    EXPECT_EQ(Prioprom::label_of(*f.s, 0), c.p);
  }
}

TEST(PriopromSteps, StuckSearchesFailInsteadOfLooping) {
  // States no search reaches from a game without dead ends: node 0 of player
  // 0 alone at label 0 with its only successor above (the region at 0 is
  // open), and a query at label 0 that no node carries (an empty region).
  const struct Case {
    std::vector<std::int64_t> labels;
    const char* text;
  } cases[] = {{{0, 2}, "Prioprom.search: the region at label 0 is open"},
               {{2, 2}, "Prioprom.search: a query found no region while nodes are left"}};
  for (const Case& c : cases) {
    fixture f(make_game({{0, 0, {1}}, {2, 1, {0, 1}}}), c.labels);
    f.s->current_prio = 0;
    try {
      Prioprom::run(*f.s, Prioprom::dispatcher, Prioprom::successor, [](search_state&) {});
      ADD_FAILURE() << c.text;
    } catch (const Qorexceptions::Failure& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST(PriopromSteps, PromotionsResetLowerRegionsByVariant) {
  // The region {4, 5} of player 0 at label 4 is promoted to 6. Below 6 lie
  // an even region (node 0 at 2), odd ones (node 1 at 3, node 2 at 5); node
  // 3's region at 7 is above. Every node's recorded choice is itself, and the
  // query chose 4 -> 5. Nodes 6 to 8 are solved.
  const std::vector<std::int64_t> labels = {2, 3, 5, 7, 4, 4, -1, -1, -1};
  const struct Case {
    const char* name;
    std::vector<std::int64_t> labels;
    strategy recorded;
  } cases[] = {
      {"pp", {0, 1, 1, 7, 6, 6, -1, -1, -1}, {-1, -1, -1, 3, 5, 5, -1, -1, -1}},
      {"pp+", {2, 1, 1, 7, 6, 6, -1, -1, -1}, {0, -1, -1, 3, 5, 5, -1, -1, -1}},
      {"rr", {2, 3, 5, 7, 6, 6, -1, -1, -1}, {0, 1, 2, 3, 5, 5, -1, -1, -1}},
      {"dp", {2, 1, 1, 7, 6, 6, -1, -1, -1}, {0, -1, -1, 3, 5, 5, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    std::vector<std::tuple<priority, player, std::vector<node>>> nodes;
    const priority own[] = {0, 1, 1, 7, 4, 3, 2, 5, 6};
    for (node v = 0; v < 9; ++v) nodes.emplace_back(own[v], v == 4 ? 0 : 1, std::vector<node>{v});
    fixture f(make_game(nodes), labels);
    search_state& s = *f.s;
    for (node v = 0; v < 6; ++v) s.region_strategy[static_cast<std::size_t>(v)] = v;
    s.current_prio = 4;
    s.region_player = 0;
    set_region(s, {4, 5});
    std::fill(s.query_strategy.begin(), s.query_strategy.end(), -1);
    s.query_strategy[4] = 5;
    const std::string name = c.name;
    Priopromdelay::delay_state d(s);
    if (name == "pp") Prioprom::successor(s, 6);
    if (name == "pp+") Priopromplus::successor(s, 6);
    if (name == "rr") Priopromrecovery::successor(s, 6);
    if (name == "dp") Priopromdelay::successor(s, d, 6);
    EXPECT_EQ(s.current_prio, 6) << name;
    EXPECT_EQ(Prioprom::labels_of(s), c.labels) << name;
    EXPECT_EQ(s.region_strategy, c.recorded) << name;
  }
}

// ---------------------------------------------------------------------------
// Region recovery

TEST(PriopromrecoverySteps, DescentDissolvesRegionsThatNoLongerHold) {
  // The region {0} at 6 turns out open; the search descends to the region
  // {1, 2} at label 4 (player 0). Node 3 is labelled 1, node 4 is solved.
  //   0: 6, player 0, -> 0        1: own priority, player 0, -> 1
  //   2: 2, the given owner, -> 1 and the given successor
  //   3: 1, player 1, -> 3        4: 0, player 0, solved
  //   5: 4, player 0, solved
  const struct Case {
    const char* name;
    priority own1;
    player owner2;
    node succ2;
    node recorded2;
    std::vector<std::int64_t> labels;
    priority next;
  } cases[] = {
      {"choices inside", 4, 0, 3, 1, {6, 4, 4, 1, -1, -1}, 4},
      {"choice leaves, label kept by node 1", 4, 0, 3, 3, {6, 4, 2, 1, -1, -1}, 4},
      {"choice leaves, down to the next label", 3, 0, 3, 3, {6, 3, 2, 1, -1, -1}, 3},
      {"opponent moves below", 4, 1, 3, -1, {6, 4, 2, 1, -1, -1}, 4},
      {"opponent moves to a solved node", 4, 1, 4, -1, {6, 4, 2, 1, -1, -1}, 4},
      {"opponent stays", 4, 1, 0, -1, {6, 4, 4, 1, -1, -1}, 4},
  };
  for (const Case& c : cases) {
    fixture f(make_game({{6, 0, {0}}, {c.own1, 0, {1}}, {2, c.owner2, {1, c.succ2}}, {1, 1, {3}}, {0, 0, {4}}, {4, 0, {5}}}),
              {6, 4, 4, 1, -1, -1});
    search_state& s = *f.s;
    s.region_strategy[2] = c.recorded2;
    s.current_prio = 6;
    set_region(s, {0});
    Priopromrecovery::successor(s, 1);
    EXPECT_EQ(Prioprom::labels_of(s), c.labels) << c.name;
    EXPECT_EQ(s.current_prio, c.next) << c.name;
    EXPECT_EQ(s.region_strategy[2], c.labels[2] == 4 ? c.recorded2 : -1) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Delayed promotion

// Regions at 2 ({0, 1}, player 0, escaping only to node 2 at 4) and at 3
// ({4, 5}, player 1, escaping only to node 6 at 5); node 3 at 0 lies below.
//   0: 2, player 1, -> 1, 2     1: 2, player 0, -> 0     2: 4, player 0, -> 2
//   3: 0, player 0, -> 3        4: 3, player 0, -> 5, 6  5: 3, player 1, -> 4
//   6: 5, player 1, -> 6
paritygame delay_game() {
  return make_game({{2, 1, {1, 2}}, {2, 0, {0}}, {4, 0, {2}}, {0, 0, {3}}, {3, 0, {5, 6}}, {3, 1, {4}}, {5, 1, {6}}});
}

using int_set = FSet::fset<std::int64_t>;
using int_map = FMap::fmap<std::int64_t, std::int64_t>;

TEST(PriopromdelaySteps, DelayTest) {
  const struct Case {
    const char* name;
    priority p;
    int_set targets0, targets1;
    int_map even, odd;
    std::int64_t result;
  } cases[] = {
      {"first promotion of a phase", 2, {}, {}, {}, {}, 4},
      {"passes a promotion of player 1", 2, {}, FSet::of_list<std::int64_t>({3, 9}), {}, {}, 1},
      {"player 1's promotions lie above", 2, {}, FSet::of_list<std::int64_t>({5}), {}, {}, 4},
      {"own promotions do not delay", 2, FSet::of_list<std::int64_t>({3}), {}, {}, {}, 4},
      {"inside a recorded promotion", 2, {}, {}, {}, FMap::of_list<std::int64_t, std::int64_t>({{1, 5}}), 1},
      {"beside a recorded promotion", 2, {}, {}, FMap::of_list<std::int64_t, std::int64_t>({{6, 8}}), {}, 4},
      {"player 1 passes player 0's promotion", 3, FSet::of_list<std::int64_t>({4}), {}, {}, {}, 1},
  };
  for (const Case& c : cases) {
    fixture f(delay_game(), {2, 2, 4, 0, 3, 3, 5});
    search_state& s = *f.s;
    Priopromdelay::delay_state d(s);
    d.promotion_targets_0 = c.targets0;
    d.promotion_targets_1 = c.targets1;
    d.delays_even = c.even;
    d.delays_odd = c.odd;
    f.query_at(c.p);
    const std::int64_t best = c.p == 2 ? 4 : 5;
    EXPECT_EQ(Priopromdelay::dispatcher(s, d), c.result) << c.name;
    const std::vector<std::size_t> region = c.p == 2 ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{4, 5};
    for (std::size_t v : region) EXPECT_EQ(d.delayed_prio[v], c.result == 1 ? best : c.p) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(d.max_delayed, best) << c.name;
      const int_map& bound = c.p % 2 == 0 ? d.delays_even : d.delays_odd;
      EXPECT_EQ(FMap::find(c.p, bound), best) << c.name;
    } else {
      EXPECT_EQ(d.max_delayed, 0) << c.name;
    }
  }
}

TEST(PriopromdelaySteps, DelayingTheLowestRegionAppliesTheRecords) {
  // Without node 3 nothing lies below the region at 2: its delayed promotion
  // to 4 is applied at once, with the region {4, 5} recorded at 5 before.
  fixture f(delay_game(), {2, 2, 4, -1, 3, 3, 5});
  search_state& s = *f.s;
  Priopromdelay::delay_state d(s);
  d.set(4, 5);
  d.set(5, 5);
  d.max_delayed = 5;
  d.promotion_targets_1 = FSet::of_list<std::int64_t>({3});
  d.delays_odd = FMap::of_list<std::int64_t, std::int64_t>({{3, 5}});
  f.query_at(2);
  ASSERT_EQ(Priopromdelay::dispatcher(s, d), -1);
  Priopromdelay::successor(s, d, -1);
  // The search restarts at the largest recorded target; every label takes
  // its delayed value, and the records are gone.
  EXPECT_EQ(s.current_prio, 5);
  // Player 0's promotion of {0, 1} and the even region {2} fall below the
  // odd target: they are reset.
  EXPECT_EQ(Prioprom::labels_of(s), (std::vector<std::int64_t>{2, 2, 4, -1, 5, 5, 5}));
  EXPECT_EQ(d.delayed_prio, Prioprom::labels_of(s));
  EXPECT_EQ(s.region_strategy[1], 0);  // the query's choice is recorded after the reset
  EXPECT_EQ(d.max_delayed, 0);
  EXPECT_TRUE(FSet::is_empty(d.promotion_targets_1) && FMap::is_empty(d.delays_odd));
  // The next query's subgame holds every live node again.
  Prioprom::query(s);
  EXPECT_EQ(subgame_members(s), (std::vector<int>{0, 1, 2, 4, 5, 6}));
  EXPECT_EQ(s.target_nodes, (std::vector<int>{4, 5, 6}));

  // Applying resets the live nodes whose delayed label lies below the target
  // and has the other parity.
  fixture g(delay_game(), {2, 2, 4, 0, 3, 3, 5});
  Priopromdelay::delay_state e(*g.s);
  for (node v = 0; v < 3; ++v) e.set(v, 4);
  for (node v = 0; v < 7; ++v) g.s->region_strategy[static_cast<std::size_t>(v)] = v;
  e.max_delayed = 4;
  Priopromdelay::successor(*g.s, e, -1);
  EXPECT_EQ(g.s->current_prio, 4);
  EXPECT_EQ(Prioprom::labels_of(*g.s), (std::vector<std::int64_t>{4, 4, 4, 0, 3, 3, 5}));
  EXPECT_EQ(g.s->region_strategy, (strategy{0, 1, 2, 3, -1, -1, 6}));
}

TEST(PriopromdelaySteps, OpenRegionsLoseTheirRecordedPromotion) {
  // The region {0, 1} at 1 (player 1) is open: node 0 may move to node 2.
  // Node 3 is solved.
  fixture f(make_game({{1, 0, {1, 2}}, {1, 1, {0}}, {0, 0, {2}}, {5, 0, {3}}}), {1, 1, 0, -1});
  Priopromdelay::delay_state d(*f.s);
  d.set(0, 5);
  d.set(1, 5);
  f.query_at(1);
  EXPECT_EQ(Priopromdelay::dispatcher(*f.s, d), 1);
  EXPECT_EQ(d.delayed_prio, (std::vector<std::int64_t>{1, 1, 0, -1}));
}

TEST(PriopromdelaySteps, CarriedOutPromotionsMoveThePlayersTarget) {
  fixture f(delay_game(), {2, 2, 4, 0, 3, 3, 5});
  search_state& s = *f.s;
  Priopromdelay::delay_state d(s);
  d.promotion_targets_0 = FSet::of_list<std::int64_t>({2, 8});
  d.max_delayed = 3;
  f.query_at(2);
  ASSERT_EQ(Priopromdelay::dispatcher(s, d), 4);
  Priopromdelay::successor(s, d, 4);
  EXPECT_EQ(FSet::elements(d.promotion_targets_0), (std::vector<std::int64_t>{4, 8}));
  EXPECT_TRUE(FSet::is_empty(d.promotion_targets_1));
  EXPECT_EQ(d.max_delayed, 0);  // the promotion went above it
  // Node 3 (0, even) keeps its label, the odd region {4, 5} below 4 is reset.
  EXPECT_EQ(Prioprom::labels_of(s), (std::vector<std::int64_t>{4, 4, 4, 0, 3, 3, 5}));
  EXPECT_EQ(d.delayed_prio, Prioprom::labels_of(s));
  // Player 1's promotion from 3 to 5 now passes player 0's target 4.
  f.query_at(3);
  EXPECT_EQ(Priopromdelay::dispatcher(s, d), 1);
  EXPECT_EQ(FMap::find(3, d.delays_odd), 5);
}

// ---------------------------------------------------------------------------
// Agreement and strategies, for every registered form

// Up to 10 nodes; dead ends, self-loops and undefined slots (no edges) occur.
paritygame small_game() {
  const int n = 1 + static_cast<int>(draw_below(10));
  const priority max_prio = static_cast<priority>(draw_below(static_cast<std::int64_t>(n) + 4));
  paritygame g = pg_create(n);
  std::vector<node> defined;
  for (node v = 0; v < n; ++v) {
    if (n > 2 && draw_below(8) == 0) continue;
    pg_set_priority(g, v, static_cast<priority>(draw_below(static_cast<std::int64_t>(max_prio) + 1)));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
    defined.push_back(v);
  }
  const int dmin = draw_below(2) == 0 ? 0 : 1;
  for (node v : defined)
    for (int k = dmin + static_cast<int>(draw_below(3)); k > 0; --k)
      pg_add_edge(g, v, defined[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(defined.size())))]);
  return g;
}

TEST(PriopromFamily, AgreesWithBruteForceOnSmallGames) {
  Qormaths::RandomUtils::seed(311);
  for (int round = 0; round < 3000; ++round) {
    paritygame g = small_game();
    const solution truth = Bruteforce::solve(g).first;
    for (const std::string& id : all_ids) {
      const std::string what = "seed 311 round " + std::to_string(round) + " " + id + " " + format_game(g);
      const solver_result r = registered(id)(g);
      ASSERT_EQ(r.first, truth) << what;
      ASSERT_EQ(Strategycheck::check(g, r.first, r.second), "") << what;
    }
  }
}

TEST(PriopromFamily, AgreesWithTheRecursiveSolverOnMediumGames) {
  // Strongly connected games with few edges and many priorities make the
  // searches promote, delay and recover often.
  Qormaths::RandomUtils::seed(313);
  for (int round = 0; round < 1500; ++round) {
    const int n = 10 + static_cast<int>(draw_below(190));
    paritygame g = round % 3 == 0 ? Gamegen::random_game(n, n, 0, 3)
                                  : Gamegen::random_scc_game(n, 1 + static_cast<priority>(draw_below(2 * n)), 1, 2);
    const solution truth = Recursive::solve(g).first;
    for (const variant& v : variants) {
      const std::string what = "seed 313 round " + std::to_string(round) + " " + v.name;
      const Prioprom::search_result r = v.search(g);
      ASSERT_EQ(r.solution, truth) << what;
      ASSERT_EQ(Strategycheck::check(g, r.solution, r.strategy), "") << what;
    }
  }
}

// A query right after a promotion keeps the bits and the choices of the
// promoted region instead of clearing and setting them again, and its
// dispatcher reads the promoted region's outside successors instead of its
// edges: each such step must leave the same target, region, order of
// attraction, result and choices as one that starts from cleared sets.
TEST(PriopromFamily, QueriesAfterAPromotionAreAsFromClearedSets) {
  using Priopromdelay::delay_state;
  using dispatcher_fn = std::int64_t (*)(search_state&, delay_state&);
  using successor_fn = void (*)(search_state&, delay_state&, std::int64_t);
  const dispatcher_fn original = [](search_state& s, delay_state&) { return Prioprom::dispatcher(s); };
  const struct {
    const char* name;
    dispatcher_fn dispatcher;
    successor_fn successor;
  } variants[] = {
      {"pp", original, [](search_state& s, delay_state&, std::int64_t r) { Prioprom::successor(s, r); }},
      {"pp+", original, [](search_state& s, delay_state&, std::int64_t r) { Priopromplus::successor(s, r); }},
      {"rr", original, [](search_state& s, delay_state&, std::int64_t r) { Priopromrecovery::successor(s, r); }},
      {"dp", Priopromdelay::dispatcher, Priopromdelay::successor},
  };
  Qormaths::RandomUtils::seed(331);
  int kept = 0, reused = 0;
  for (int round = 0; round < 300; ++round) {
    const int n = 20 + static_cast<int>(draw_below(180));
    const paritygame g = Gamegen::random_scc_game(n, 1 + static_cast<priority>(draw_below(2 * n)), 1, 2);
    for (const auto& variant : variants) {
      const std::string what = "seed 331 round " + std::to_string(round) + " " + variant.name;
      search_state s(g);
      delay_state d(s);
      // The query and the dispatcher on s and on a copy that reuses nothing.
      const auto checked_step = [&]() -> std::int64_t {
        search_state fresh = s;
        delay_state fresh_d = d;
        fresh.region_in_rank = -1;
        if (s.region_in_rank >= 0) ++kept;
        Prioprom::query(s);
        Prioprom::query(fresh);
        if (s.outs_reused) ++reused;
        EXPECT_FALSE(fresh.outs_reused) << what;
        EXPECT_EQ(members(s.region), members(fresh.region)) << what;
        EXPECT_EQ(members(s.seen), members(fresh.seen)) << what;
        EXPECT_EQ(s.target_nodes, fresh.target_nodes) << what;
        EXPECT_EQ(s.region_nodes, fresh.region_nodes) << what;
        const std::int64_t result = variant.dispatcher(s, d);
        EXPECT_EQ(result, variant.dispatcher(fresh, fresh_d)) << what;
        EXPECT_EQ(s.query_strategy, fresh.query_strategy) << what;
        return result;
      };
      while (!s.finished && !HasFailure()) {
        for (std::int64_t result = checked_step(); result != 0 && !HasFailure(); result = checked_step())
          variant.successor(s, d, result);
        Prioprom::dominion_step(s);
        // As the delayed search does after each dominion.
        d.copy_labels(s);
        d.clear_records();
      }
      if (HasFailure()) return;
    }
  }
  // The games promote often.
  EXPECT_GT(kept, 1000);
  EXPECT_GT(reused, 1000);
}

TEST(PriopromFamily, StrategiesHoldOnLargerGames) {
  Qormaths::RandomUtils::seed(317);
  const struct Case {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } cases[] = {
      {1000, 1000, 1, 2, true},   {3000, 20, 1, 3, false},    {10000, 10000, 1, 2, true},
      {10000, 5, 1, 3, false},    {10000, 10000, 0, 3, false}, {10000, 300, 2, 5, true},
  };
  for (const Case& c : cases) {
    paritygame g = c.scc ? Gamegen::random_scc_game(c.n, c.max_prio, c.dmin, c.dmax)
                         : Gamegen::random_game(c.n, c.max_prio, c.dmin, c.dmax);
    const std::string before = format_game(g);
    for (const std::string& id : all_ids) {
      const solver_result r = registered(id)(g);
      EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "")
          << "seed 317, " << c.n << " nodes, priorities up to " << c.max_prio << ", " << id;
    }
    EXPECT_EQ(format_game(g), before);  // the given game is not changed
  }
}

TEST(PriopromFamily, PrioritiesNearTheLargestInteger) {
  const priority top = std::numeric_limits<std::int64_t>::max();
  paritygame g = make_game({{top, 0, {1, 2}}, {top - 1, 1, {0, 2}}, {top - 4, 0, {3}}, {top - 3, 1, {2, 0}}});
  const solution truth = Bruteforce::solve(g).first;
  for (const std::string& id : all_ids) {
    const solver_result r = registered(id)(g);
    EXPECT_EQ(r.first, truth) << id;
    EXPECT_EQ(Strategycheck::check(g, r.first, r.second), "") << id;
  }
}

TEST(PriopromFamily, UniversalFormsPrintStatisticsPerBackendCall) {
  Qormaths::RandomUtils::seed(331);
  int total = 0;
  for (int round = 0; round < 20; ++round) {
    paritygame g = Gamegen::random_scc_game(40, 40, 1, 3);
    for (const char* id : {"priopromuniv", "priopromplusuniv", "priopromrecuniv", "priopromdeluniv"}) {
      const std::string base = std::string(id).substr(0, std::string(id).size() - 4);
      int calls = 0;
      const solver backend = [&](paritygame& c) {
        ++calls;
        return registered(base)(c);
      };
      std::string direct, via_registry;
      {
        Messages m(2);
        Prioprom::solve_in_universal(backend, g);
        direct = m.text();
      }
      {
        Messages m(2);
        registered(id)(g);
        via_registry = m.text();
      }
      std::size_t lines = 0;
      for (std::size_t p = direct.find("Number of dominions: "); p != std::string::npos;
           p = direct.find("Number of dominions: ", p + 1))
        ++lines;
      EXPECT_EQ(lines, static_cast<std::size_t>(calls)) << id;
      EXPECT_EQ(via_registry, direct) << id;
      total += calls;
    }
  }
  EXPECT_GT(total, 20);
}

} // namespace
// A sparse game whose searches promote often: a cycle through all nodes in
// random order, an extra random edge at half of them, and one node in
// twenty left with a self-loop alone.
paritygame sparse_game(int n) {
  std::vector<node> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  for (node i = n - 1; i > 0; --i)
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(draw_below(i + 1))]);
  std::vector<node> next(static_cast<std::size_t>(n));
  for (node i = 0; i < n; ++i)
    next[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])] = order[static_cast<std::size_t>((i + 1) % n)];
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, static_cast<priority>(draw_below(n)));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
    if (draw_below(20) == 0) {
      pg_add_edge(g, v, v);
      continue;
    }
    pg_add_edge(g, v, next[static_cast<std::size_t>(v)]);
    if (draw_below(2) == 0) pg_add_edge(g, v, static_cast<node>(draw_below(n)));
  }
  return g;
}

// The searches' choices are fixed by the procedure (targets in ascending
// order, first-in-first-out attraction, the recorded choices of regions), so
// a faster implementation must keep every strategy entry: the digests of
// solution and strategy and the step counts below were taken from an
// earlier, slower implementation of the same procedure.
std::uint64_t digest(const solution& sol, const strategy& str) {
  std::uint64_t h = 14695981039346656037u;
  for (const std::vector<int>* a : {&sol, &str})
    for (const int x : *a) {
      h ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(x) + 2);
      h *= 1099511628211u;
    }
  return h;
}

TEST(PriopromFamily, ChoicesOnFixedGamesStayAsRecorded) {
  struct expected {
    std::uint64_t digest;
    std::int64_t queries, promotions;
  };
  const struct Case {
    const char* name;
    std::function<paritygame()> make;
    expected pp, plus, rr, dp;
  } cases[] = {
      {"sparse 700",
       [] {
         Qormaths::RandomUtils::seed(502);
         return sparse_game(700);
       },
       {0x4e45e0df6d8b1035u, 2532, 200},
       {0x4e45e0df6d8b1035u, 2528, 193},
       {0x4e45e0df6d8b1035u, 2401, 158},
       {0x3dacd68af772e1e4u, 1780, 94}},
      {"sparse 1000",
       [] {
         Qormaths::RandomUtils::seed(502);
         return sparse_game(1000);
       },
       {0xabe7b02a2aaa35e8u, 10069, 701},
       {0xabe7b02a2aaa35e8u, 8826, 482},
       {0xabe7b02a2aaa35e8u, 8203, 560},
       {0xcd7bb9096f9c4f9bu, 4518, 233}},
      {"sparse 1500",
       [] {
         Qormaths::RandomUtils::seed(501);
         return sparse_game(1500);
       },
       {0xd32591ad1b9be7c9u, 68423, 1994},
       {0xd32591ad1b9be7c9u, 43757, 1065},
       {0xc0e344bb43ff38ecu, 51656, 1436},
       {0x81a34c0e856f7451u, 16734, 308}},
      {"sparse 2000",
       [] {
         Qormaths::RandomUtils::seed(502);
         return sparse_game(2000);
       },
       {0x6cb5eb0c83a5ee1bu, 43756, 1620},
       {0x6cb5eb0c83a5ee1bu, 32251, 883},
       {0x6cb5eb0c83a5ee1bu, 34080, 1088},
       {0x6cb5eb0c83a5ee1bu, 10043, 205}},
      {"strongly connected 2000",
       [] {
         Qormaths::RandomUtils::seed(402);
         return Gamegen::random_scc_game(2000, 2000, 1, 2);
       },
       {0xab13935dd2a38ea2u, 128, 22},
       {0xab13935dd2a38ea2u, 128, 22},
       {0xab13935dd2a38ea2u, 100, 18},
       {0xab13935dd2a38ea2u, 123, 17}},
      {"random 3000",
       [] {
         Qormaths::RandomUtils::seed(406);
         return Gamegen::random_game(3000, 3000, 1, 2);
       },
       {0xe045da43d60b3d49u, 84, 15},
       {0xe045da43d60b3d49u, 84, 15},
       {0xe045da43d60b3d49u, 84, 15},
       {0x2d65a10c92148fa8u, 170, 28}},
  };
  for (const Case& c : cases) {
    const paritygame g = c.make();
    const expected* want[] = {&c.pp, &c.plus, &c.rr, &c.dp};
    for (std::size_t k = 0; k < 4; ++k) {
      const Prioprom::search_result r = variants[k].search(g);
      EXPECT_EQ(digest(r.solution, r.strategy), want[k]->digest) << c.name << " " << variants[k].name;
      EXPECT_EQ(r.queries, want[k]->queries) << c.name << " " << variants[k].name;
      EXPECT_EQ(r.promotions, want[k]->promotions) << c.name << " " << variants[k].name;
    }
  }
}
