/*
 * Tests the fair switching rule and the analysis code around it, which reads a strategy on a
 * levelled game as the value of a binary counter. skeleton builds such a game from described
 * nodes, choose turns named picks into a strategy, and the checks find their nodes by these
 * descriptions. Mismatches go to standard output, so many tests capture it and compare the text.
 * The hook and the phase checks keep state between calls: their tests call init first and depend
 * on the order of the calls that follow. Whole runs are compared with a brute-force solver.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_zadeh.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

using namespace Paritygame;
using namespace Switch_zadeh;
using Qormaths::RandomUtils::draw_below;
using Solvercheck::failure_text;
using Stratimpralgs::evaluate_strategy;

namespace {

const node_total_ordering by_pos = Stratimpralgs::node_total_ordering_by_position;

// A game given by described nodes: (description, priority, owner, successor
// descriptions).
using described_node = std::tuple<std::string, priority, player, std::vector<std::string>>;

// Numbers the nodes by their place in the list and enters all names in the index before adding an
// edge, so a node may name successors that come later. A successor that is not in the list makes
// index.at throw. The order of successors matters: choose starts from the first one, and the rows
// of an occurrence record follow the same order.
paritygame described(const std::vector<described_node>& nodes) {
  std::map<std::string, node> index;
  for (std::size_t i = 0; i < nodes.size(); ++i) index[std::get<0>(nodes[i])] = static_cast<node>(i);
  paritygame g = pg_create(static_cast<int>(nodes.size()));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto& [d, p, o, succ] = nodes[i];
    const node v = static_cast<node>(i);
    pg_set_priority(g, v, p);
    pg_set_owner(g, v, o);
    pg_set_desc(g, v, d);
    for (const std::string& w : succ) pg_add_edge(g, v, index.at(w));
  }
  return g;
}

node by_desc(const paritygame& g, const std::string& d) { return pg_find_desc(g, d); }

// The first successor everywhere, then the named choices.
strategy choose(const paritygame& g, const std::vector<std::pair<std::string, std::string>>& picks) {
  strategy s = Stratimpralgs::initial_strategy_by_first_edge(g);
  // The pick is written without a check that y is a successor of x, and a later pick for the same
  // node replaces an earlier one.
  for (const auto& [x, y] : picks) s[static_cast<std::size_t>(by_desc(g, x))] = by_desc(g, y);
  return s;
}

// Standard output of f and the text of what it throws ("no failure").
std::pair<std::string, std::string> stdout_of(const std::function<void()>& f) {
  // failure_text catches what f throws, so the capture is closed again even when f fails; Google
  // Test allows only one capture of standard output at a time.
  testing::internal::CaptureStdout();
  const std::string err = failure_text(f);
  return {testing::internal::GetCapturedStdout(), err};
}

// Joins a letter and a level number into a node name: "m" and 1 give "m1".
std::string L(const char* letter, int i) { return letter + std::to_string(i); }

// n levels of the lower-bound family's shape: per level the ladder node m,
// the selector d, the cycle nodes a, b (into E) and v, w (into X, below the
// top), the escapes o, p, q, r, the lanes g and s, and c, z, u; every way
// ends at Y and then in the sink t0 of priority 1.
paritygame skeleton(int n) {
  // n must be at least 2, because the escapes name m1 as a successor and a game of one level has
  // no such node. The first successors, which choose takes by default, lead each m to its d, each
  // d to its E, the cycle nodes back into their cycle, g and s to m0, and the escapes to d0.
  std::vector<described_node> v;
  for (int i = 0; i < n; ++i) {
    const bool top = i == n - 1;
    // The priorities of d, c and z grow by 10 a level, so those of a higher level outrank all of
    // the lower ones: level 0 has 24, 26 and 28, level 1 has 34, 36 and 38. The remaining nodes of
    // a level stay at 4 or below.
    const priority base = 20 + 10 * i;
    v.push_back({L("m", i), 3, 0, {L("d", i), top ? "Y" : L("m", i + 1)}});
    v.push_back({L("d", i), base + 4, 0, {L("E", i), L("X", i)}});
    v.push_back({L("g", i), 2, 0, {"m0", L("c", i)}});
    v.push_back({L("a", i), 4, 0, {L("E", i), L("o", i)}});
    v.push_back({L("b", i), 4, 0, {L("E", i), L("p", i)}});
    v.push_back({L("E", i), 0, 1, {L("a", i), L("b", i), L("g", i)}});
    v.push_back({L("o", i), 2, 0, {"d0", "m1"}});
    v.push_back({L("p", i), 2, 0, {"d0", "m1"}});
    v.push_back({L("c", i), base + 6, 1, {"Y"}});
    v.push_back({L("z", i), base + 8, 1, {"Y"}});
    if (!top) {
      v.push_back({L("s", i), 2, 0, {"m0", L("u", i)}});
      v.push_back({L("u", i), 0, 1, {L("z", i)}});
      v.push_back({L("v", i), 4, 0, {L("X", i), L("r", i)}});
      v.push_back({L("w", i), 4, 0, {L("X", i), L("q", i)}});
      v.push_back({L("X", i), 0, 1, {L("v", i), L("w", i), L("s", i)}});
      v.push_back({L("q", i), 2, 0, {"d0", "m1"}});
      v.push_back({L("r", i), 2, 0, {"d0", "m1"}});
    } else {
      // The top level has no cycle on the X side; its X goes straight to z. This is why results
      // for that side cover one level less in the tests below.
      v.push_back({L("X", i), 0, 1, {L("z", i)}});
    }
  }
  v.push_back({"Y", 1000, 1, {"t0"}});
  v.push_back({"t0", 1, 1, {"t0"}});
  return described(v);
}

// The family's canonical shapes of skeleton(2) for the counter values 0
// and 1.
strategy canonical0(const paritygame& g) {
  // Both ladder nodes pass by their d, so the bits are [0, 0], and all escapes go to m1. The nodes
  // a, b, v and w are not picked and keep their first edge, which closes the cycles.
  return choose(g, {{"m0", "m1"}, {"m1", "Y"}, {"g0", "c0"}, {"o0", "m1"}, {"p0", "m1"}, {"q0", "m1"}, {"r0", "m1"},
                    {"o1", "m1"}, {"p1", "m1"}});
}
// m0 keeps its first edge, to d0, which sets bit 0. The escapes now go to d0, again by their first
// edge, where canonical0 sends them to m1.
strategy canonical1(const paritygame& g) { return choose(g, {{"m1", "Y"}, {"g0", "c0"}}); }

// ---------------------------------------------------------------------------
// Records

TEST(ZadehRecords, StrategyInfoFields) {
  const paritygame g = skeleton(2);
  const strategy_info f = build_strategy_info(g, canonical1(g));
  EXPECT_EQ(f.len, 2);
  // Vectors start at level 0, so [1, 0] says that m0 goes to d0 while m1 does not go to d1.
  EXPECT_EQ(f.b, (ivec{1, 0}));
  // The first half belongs to the g nodes, where g0 goes to c0 and g1 to m0; the second belongs to
  // the s nodes, where s0 goes to m0 and the top level has none.
  EXPECT_EQ(f.sij, (side_pair{{1, 0}, {0, 0}}));
  EXPECT_EQ(f.g, (ivec{0, 0}));
  EXPECT_EQ(f.s, (ivec{1, 0}));
  EXPECT_EQ(f.d, (ivec{1, 1}));
  // a and b are closed on both levels; v and w exist on level 0 only, so their entry for the top
  // level is 0.
  EXPECT_EQ(f.cycle_edges, (std::pair<side_pair, side_pair>{{{1, 1}, {1, 1}}, {{1, 0}, {1, 0}}}));
  EXPECT_EQ(f.escape_edges, (std::pair<side_pair, side_pair>{{{0, 0}, {0, 0}}, {{0, 0}, {0, 0}}}));
  EXPECT_EQ(f.eg0, (ivec{0, 0}));
  EXPECT_EQ(f.eb1, (ivec{0, 0}));
  // The first zeros of b, s and g are at levels 1, 1 and 0, and these are the values of mu, mus
  // and mug here.
  EXPECT_EQ(f.mu, 1);
  EXPECT_EQ(f.mug, 0);
  EXPECT_EQ(f.mus, 1);
  EXPECT_EQ(f.nub, 0);
  EXPECT_EQ(f.last_b, 0);
  // A cycle node that escapes (a0 to o0, which leaves for m1).
  const strategy_info e = build_strategy_info(g, choose(g, {{"a0", "o0"}, {"o0", "m1"}}));
  EXPECT_EQ(e.eb0[0], 1);
  EXPECT_EQ(e.eg0[0], 0);
  // One open cycle node is enough to clear d for the level, although b0 still goes to E0.
  EXPECT_EQ(e.d[0], 0);
}

TEST(ZadehRecords, MuFollowsTheChainOfSetBits) {
  const paritygame g = skeleton(3);
  const struct {
    std::vector<std::pair<std::string, std::string>> picks;
    int mu;
  } cases[] = {
      // b = [1, 1, 1], g = [1, 1, 0]: the chain never breaks, so the least
      // level with bit 0 counts: none, so 3.
      {{{"m0", "d0"}, {"m1", "d1"}, {"m2", "d2"}, {"d0", "X0"}, {"d1", "X1"}, {"d2", "E2"}}, 3},
      // b = [0, 0, 1] with g(2) = 1: broken at once, mu stays 3.
      {{{"m0", "m1"}, {"m1", "m2"}, {"m2", "d2"}, {"d2", "X2"}}, 3},
      // b = [0, 1, 1], g = [_, 0, 0]: 2 is in the chain, 1 breaks it.
      {{{"m0", "m1"}, {"m1", "d1"}, {"m2", "d2"}}, 2},
      // b = [1, 0, 1], g = [0, _, 0]: the chain runs through; least 0 is 1.
      {{{"m0", "d0"}, {"m1", "m2"}, {"m2", "d2"}}, 1},
  };
  // In these cases a set level i keeps the chain whole when g(i) equals b(i + 1), the bit above
  // the top counting as 0. In the third case level 2 has g = 0 below a 0 and passes, while level 1
  // has g = 0 below the set bit 2 and breaks the chain, so mu stays 2.
  for (const auto& c : cases) EXPECT_EQ(build_strategy_info(g, choose(g, c.picks)).mu, c.mu);
}

TEST(ZadehRecords, GameWithoutLevels) {
  const paritygame g = described({{"Y", 2, 0, {"Y"}}});
  const strategy_info f = build_strategy_info(g, {0});
  EXPECT_EQ(f.len, 0);
  EXPECT_TRUE(f.b.empty());
  // With no level to name, nub is -1 while the other four are 0.
  EXPECT_EQ(std::make_tuple(f.mu, f.mug, f.mus, f.nub, f.last_b), std::make_tuple(0, 0, 0, -1, 0));
  // The table shrinks to its header, whose number is mu.
  EXPECT_EQ(show_info(g, {{0}}, {0}, evaluate_strategy(g, by_pos, {0}), 0),
            "\n|0|bgssddddeeee|bgssddddeeee|b0b1g0g1s0s1s0s1d0d1d0d1d0d1d0d1e0e1e0e1e0e1e0e1|\n"
            "+-+------------+------------+------------------------------------------------+\n");
}

TEST(ZadehRecords, LevelTableRows) {
  const paritygame g = skeleton(2);
  const strategy s = canonical1(g);
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  // A record holds one count for each successor of a node, in successor order, so the two numbers
  // for m0 belong to d0 and then m1.
  occurrence_record occ = Switch_history::make_occurrence_record(g);
  occ[static_cast<std::size_t>(by_desc(g, "m0"))] = {12, 3};  // m0 -> d0: 12, m0 -> m1: 3
  occ[static_cast<std::size_t>(by_desc(g, "a1"))] = {0, 7};   // a1 -> o1: 7
  const improvement_info m = build_improvement_info(g, s, v);
  std::string imp1, imp0;
  for (const ivec* a : {&m.m, &m.d, &m.g, &m.s, &m.a, &m.b, &m.w, &m.v, &m.o, &m.p, &m.q, &m.r}) {
    // A vector may have no entry for the top level, where nodes such as s, v and w do not exist;
    // that column shows 0.
    imp1 += a->size() > 1 ? std::to_string((*a)[1]) : "0";
    imp0 += std::to_string((*a)[0]);
  }
  const std::string text = show_info(g, occ, s, v, 2);
  const std::string head =
      "\n|1|bgssddddeeee|bgssddddeeee|b0b1g0g1s0s1s0s1d0d1d0d1d0d1d0d1e0e1e0e1e0e1e0e1|\n"
      "+-+------------+------------+------------------------------------------------+\n";
  // Rows run from the top level down and are labelled from 1. Each of the 24 counts takes two
  // digits, and the count of a 0 choice stands before that of a 1 choice: m0 gives 0312, first the
  // 3 for m1 and then the 12 for d0, the reverse of the record's order. The 07 for a1 to o1 lands
  // in the ninth column, the first one of the d group.
  EXPECT_EQ(text, head + "|2|000011000000|" + imp1 + "|" + std::string(16, '0') + "07" + std::string(30, '0') +
                      "|\n" + "|1|101011110000|" + imp0 + "|" + "0312" + std::string(44, '0') + "|\n");
  EXPECT_EQ(string_of_int2(7), "07");
  EXPECT_EQ(string_of_int2(12), "12");
  EXPECT_EQ(string_of_int2(100), "100");
}

TEST(ZadehRecords, CanonicalShapeCheck) {
  const paritygame g = skeleton(2);
  EXPECT_TRUE(initial_strategy_check(g, canonical0(g), 2));
  EXPECT_TRUE(initial_strategy_check(g, canonical1(g), 2));
  // An escape node that follows the wrong target.
  strategy s = canonical1(g);
  s[static_cast<std::size_t>(by_desc(g, "p1"))] = by_desc(g, "m1");
  EXPECT_FALSE(initial_strategy_check(g, s, 2));
  // A set bit whose cycle is open.
  s = canonical1(g);
  s[static_cast<std::size_t>(by_desc(g, "b0"))] = by_desc(g, "p0");
  EXPECT_FALSE(initial_strategy_check(g, s, 2));
}

TEST(ZadehRecords, Lookups) {
  const paritygame g = skeleton(2);
  const strategy s = canonical1(g);
  EXPECT_TRUE(is(g, s, "m0", "d0"));
  EXPECT_FALSE(is(g, s, "m0", "m1"));
  EXPECT_FALSE(is(g, s, "s1", "m0"));  // no such node
  EXPECT_EQ(length(g), 2);
  occurrence_record occ = Switch_history::make_occurrence_record(g);
  occ[static_cast<std::size_t>(by_desc(g, "g0"))] = {4, 9};  // g0 -> m0: 4, g0 -> c0: 9
  EXPECT_EQ(occrec(g, occ, "g0", "m0"), 4);
  EXPECT_EQ(occrec(g, occ, "g0", "c0"), 9);
  EXPECT_EQ(occrec(g, occ, "g0", "Y"), 0);
  EXPECT_EQ(occrecnot(g, occ, "g0", "m0"), 9);
  // Y is no successor of g0, so both counts belong to other targets; the result is 9 and not the
  // sum 13.
  EXPECT_EQ(occrecnot(g, occ, "g0", "Y"), 9);
  // For a missing node occrec fails, where is answers false.
  EXPECT_EQ(failure_text([&] { occrec(g, occ, "g7", "m0"); }), "Not found");
}

TEST(ZadehRecords, BitPatterns) {
  EXPECT_EQ(leq_bits({}), (bit_vector_set{{}}));
  // Patterns hold the least bit first and drop zeros at the end, so 0 is the empty pattern, 1 is
  // {1}, 2 is {0, 1} and 3 is {1, 1}.
  EXPECT_EQ(leq_bits({1, 1}), (bit_vector_set{{}, {1}, {0, 1}, {1, 1}}));
  // Bit 1 just switched on among 0 .. 6: 2 and 6.
  EXPECT_EQ(flip_set({0, 1, 1}, 1, {}), (bit_vector_set{{0, 1}, {0, 1, 1}}));
  EXPECT_EQ(max_flip_number({0, 1, 1}, 1, {}), 6);
  EXPECT_EQ(bit_flips({0, 1, 1}, 1, {}), 2);
  // The scheme pair (2, 0) demands that bit 2 be 0, which rules out 6 and leaves 2.
  EXPECT_EQ(max_flip_number({0, 1, 1}, 1, {{2, 0}}), 2);
  // Bits 0 and 1 cleared: 0 and 4.
  EXPECT_EQ(unflip_set({0, 1, 1}, 1, {}), (bit_vector_set{{}, {0, 0, 1}}));
  EXPECT_EQ(max_unflip_number({0, 1, 1}, 1, {}), 4);
  // A pattern already holding (i, 0) leaves nothing to flip.
  EXPECT_TRUE(flip_set({1, 1, 1}, 1, {{1, 0}}).empty());
  EXPECT_EQ(max_flip_number({1, 1, 1}, 1, {{1, 0}}), 0);
  // Bits past the end of a pattern read as 0, so the pair (5, 0) holds for {1}. The next scheme
  // wants bit 0 to be both 1 and 0, which no pattern meets.
  EXPECT_TRUE(models_scheme({{0, 1}, {5, 0}}, {1}));
  EXPECT_FALSE(models_scheme({{0, 1}, {0, 0}}, {1}));
  // Forty set bits would ask for 2 to the power 40 patterns, so the call has to fail instead of
  // building them.
  EXPECT_NE(failure_text([] { leq_bits(bit_vector(40, 1)); }), "no failure");
}

// ---------------------------------------------------------------------------
// Invariant checks

TEST(ZadehInvariants, FailureTexts) {
  EXPECT_EQ(failure_text([] { assert_iff("n", "a", "b", true, false); }), "n : a <==> b");
  EXPECT_EQ(failure_text([] { assert_iff("n", "a", "b", false, false); }), "no failure");
  EXPECT_EQ(failure_text([] { assert_ifthen("n", "a", "b", true, false); }), "n : a ==> b");
  EXPECT_EQ(failure_text([] { assert_ifthen("n", "a", "b", false, true); }), "no failure");
  const paritygame g = skeleton(3);
  // b = [0, 1, 1] with g = [_, 0, 0]: mu = 2 and b(0) = 0.
  const strategy s = choose(g, {{"m0", "m1"}, {"m1", "d1"}, {"m2", "d2"}});
  // mu > 0 holds with mu = 2 while bit 0 is clear, so the two sides of the equivalence differ.
  EXPECT_EQ(failure_text([&] { test_assumptions(g, s, evaluate_strategy(g, by_pos, s)); }),
            "mu assumption : mu > 0 <==> info.b.(0)");
  // All first edges: b = [1, 1], mu = 1, and level 0 has d = 1 but s = 0.
  const paritygame g2 = skeleton(2);
  const strategy f = choose(g2, {});
  // At level 0 g is 0 although bit 1 is set, so the chain breaks there and mu is 1. Level 0 thus
  // lies below mu, and its closed cycle calls for s, which is 0 because g0 goes to m0.
  EXPECT_EQ(failure_text([&] { test_assumptions(g2, f, evaluate_strategy(g2, by_pos, f)); }),
            "(As2) : i < mu && ((sigma(b_2) && i > 1) || sigma(d_i) || !sigma(b_1)) ==> sigma(s_i)");
}

TEST(ZadehInvariants, CounterStrategyLookup) {
  const paritygame g = skeleton(2);
  const strategy s = canonical1(g);
  const auto [F, G] = counter_strategy_lookup(g, s, 2);
  // The first half of each pair has an entry for every level, the second only for levels below the
  // top.
  EXPECT_EQ(F.first.size(), 2u);
  EXPECT_EQ(F.second.size(), 1u);
  EXPECT_EQ(G.second.size(), 1u);
  // Player 1's best answers, read directly.
  const strategy tau = Stratimpralgs::compute_counter_strategy(g, s);
  // An entry is 1 when player 1 leaves the cycle at E through the g node of that level, and 0 when
  // the answer stays with a or b.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(F.first[static_cast<std::size_t>(i)],
              tau[static_cast<std::size_t>(by_desc(g, L("E", i)))] == by_desc(g, L("g", i)) ? 1 : 0);
  EXPECT_TRUE(counter_strategy_lookup(g, s, 0).first.first.empty());
}

// ---------------------------------------------------------------------------
// Valuation and improving-switch checks

TEST(ZadehValuationChecks, MismatchesArePrinted) {
  const paritygame g = skeleton(2);
  const strategy f = choose(g, {});
  testing::internal::CaptureStdout();
  test_valuation_assumptions(g, f, evaluate_strategy(g, by_pos, f), 2);
  // A ladder line gives the nodes that are missing, those seen and those expected. Y and c0 are
  // missing because g0 goes back to m0, so the play from m0 does not leave level 0. The rfind from
  // position 0 below can match only at the start of the output.
  const std::string out = testing::internal::GetCapturedStdout();
  // m0 expects {Y, c0, d0} but sees only d0 above priority 10.
  EXPECT_EQ(out.rfind("\n\nladder 0 (mu=1)   [1, 1] {Y, c0} | {d0} | {Y, c0, d0}\n\n", 0), 0u) << out;
  EXPECT_NE(out.find("\n\nbisel-l4 0 (mu=1)   [1, 1]\n\n"), std::string::npos) << out;
  // Right-hand checks stop below the top level.
  EXPECT_EQ(out.find("right_up 1"), std::string::npos) << out;
  EXPECT_EQ(out.find("ritecyc 1"), std::string::npos) << out;
  // A missing top node is NotFound.
  const paritygame bare = described({{"m0", 2, 0, {"m0"}}});
  EXPECT_EQ(failure_text([&] { test_valuation_assumptions(bare, {0}, evaluate_strategy(bare, by_pos, {0}), 1); }),
            "Not found");
}

TEST(ZadehValuationChecks, ExpectedSets) {
  const paritygame g = skeleton(2);
  const valuation_info vi = build_valuation_info(g, choose(g, {}));
  // Lists descriptions in the order of the set, so the comparisons below fix the order of the
  // nodes as well as their choice.
  const auto names = [&](const path_set& p) {
    std::string t;
    for (node x : p) t += *g[x].description + " ";
    return t;
  };
  ASSERT_EQ(vi.ladder.size(), 4u);
  EXPECT_EQ(names(vi.ladder[0]), "Y c0 d0 ");
  EXPECT_EQ(names(vi.ladder[1]), "Y c1 d1 ");
  EXPECT_EQ(names(vi.ladder[2]), "Y ");
  // ladder[i] holds c and d of one level beside Y, while set_suffix[i] gathers them for the set
  // levels from i upwards. With both bits set, set_suffix[0] therefore has c1 and d1 in addition
  // to c0 and d0.
  EXPECT_EQ(names(vi.set_suffix[0]), "Y c1 d1 c0 d0 ");
  EXPECT_EQ(names(vi.mu_suffix[1]), "Y ");
  // Two levels give one entry, as the X side has a cycle only below the top.
  EXPECT_EQ(vi.right_up.size(), 1u);
  EXPECT_EQ(names(vi.cycles.second[1]), "Y ");
}

TEST(ZadehImprovingSwitches, DisagreementsArePrinted) {
  const paritygame g = skeleton(2);
  // b = [1, 0]: mu = 1, and g0 is predicted improvable but is not.
  const strategy s = choose(g, {{"m1", "Y"}});
  // g0 goes to m0, which keeps the play on even cycles of level 0, while c0 leads through Y to the
  // odd sink. That is why the predicted switch to c0 is no improvement.
  testing::internal::CaptureStdout();
  test_improving_switches(g, s, evaluate_strategy(g, by_pos, s), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\ns0 0 (mu=1)  g0 (false + + + + + +) -- \n\n");
  // The top level's g node is never predicted improvable.
  const strategy t = choose(g, {{"m1", "Y"}, {"g1", "c1"}});
  testing::internal::CaptureStdout();
  test_improving_switches(g, t, evaluate_strategy(g, by_pos, t), 2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\n\ns0 1 (mu=1)  g1 (false - - - - - -) -- \n\n"),
            std::string::npos);
  // With a level count of 0 there is no node to compare, so the strategy that was reported above
  // prints nothing.
  testing::internal::CaptureStdout();
  test_improving_switches(g, t, evaluate_strategy(g, by_pos, t), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------------------
// The analysis hook

TEST(ZadehHook, CounterAdvancesOnCanonicalShapes) {
  // The hook keeps its counter and phase between calls, so init has to clear what earlier tests
  // left behind.
  init();
  const paritygame g = skeleton(2);
  const strategy s0 = canonical0(g), s1 = canonical1(g);
  testing::internal::CaptureStdout();
  EXPECT_EQ(failure_text([&] { switch_zadeh_exp_tie_break_callback(2, g, s0, evaluate_strategy(g, by_pos, s0)); }),
            "no failure");
  // Two levels give a counter of three digits, least first.
  EXPECT_EQ(analysis_counter(), (bit_vector{0, 0, 0}));
  EXPECT_EQ(analysis_phase(), 1);
  // Not in canonical shape: no advance.
  strategy off = s1;
  off[static_cast<std::size_t>(by_desc(g, "p1"))] = by_desc(g, "m1");
  // Only the counter is of interest here, so a failure raised by the checks inside the call is
  // caught and dropped.
  failure_text([&] { switch_zadeh_exp_tie_break_callback(2, g, off, evaluate_strategy(g, by_pos, off)); });
  EXPECT_EQ(analysis_counter(), (bit_vector{0, 0, 0}));
  std::string messages;
  {
    Solvercheck::Messages m(3);
    EXPECT_EQ(failure_text([&] { switch_zadeh_exp_tie_break_callback(2, g, s1, evaluate_strategy(g, by_pos, s1)); }),
              "no failure");
    // The text is copied out because m ends with this block.
    messages = m.text();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(analysis_counter(), (bit_vector{1, 0, 0}));
  EXPECT_EQ(analysis_phase(), 2);
  // Two levels make 2 * 2 = 4 phases, and the value 1 belongs to the second of them.
  EXPECT_EQ(messages, "[ANALYZE: T]  \n[ANALYZE: T]  -----------[1, 0, 0]--------2 of 4\n");
  // A jump by two does not advance.
  const strategy s3 = choose(g, {{"m1", "d1"}, {"g0", "c0"}});
  // s3 sets both bits, which is the value 3, while the counter still stands at 1.
  testing::internal::CaptureStdout();
  failure_text([&] { switch_zadeh_exp_tie_break_callback(2, g, s3, evaluate_strategy(g, by_pos, s3)); });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(analysis_counter(), (bit_vector{1, 0, 0}));
  init();
  EXPECT_TRUE(analysis_counter().empty());
}

// ---------------------------------------------------------------------------
// Lower-bound tie-break and initial strategy

// Player 0 nodes whose letters need no lookups, a top node Y and no levels.
paritygame letters_game() {
  return described({{"m1", 0, 0, {"m1", "d1", "Y"}},
                    {"d1", 0, 0, {"m1", "d1", "Y"}},
                    {"z3", 0, 0, {"m1", "Y"}},
                    {"Y", 2, 1, {"Y"}}});
}

TEST(ZadehTieBreak, KeysByLetter) {
  init();
  const paritygame g = letters_game();
  const strategy s = {2, 2, 3, -1};
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  const occurrence_record occ = Switch_history::make_occurrence_record(g);
  // A candidate names the node that would switch, the slot of the edge in its successor list and
  // the edge's target: m is node 0 with slot 1, which leads to node 1.
  const candidate d{1, 0, 0}, m{0, 1, 1}, z{2, 0, 0};
  testing::internal::CaptureStdout();
  // The switch from m1 to d1 wins against a switch of d1 and, in the next call, against m1's other
  // edge. It stands last in one list and first in the other, so the place in the list does not
  // decide.
  EXPECT_EQ(improvement_policy_optimize_fair_sub_exp_tie_break(g, by_pos, occ, s, v, {d, m}), m);
  EXPECT_EQ(improvement_policy_optimize_fair_sub_exp_tie_break(g, by_pos, occ, s, v, {m, candidate{0, 0, 0}}), m);
  // The letter z has no key, so the call fails with that letter in the text instead of ranking the
  // candidate.
  EXPECT_EQ(failure_text([&] { improvement_policy_optimize_fair_sub_exp_tie_break(g, by_pos, occ, s, v, {m, z}); }),
            "imp:z");
  // Every slot must carry a description.
  paritygame bare = g;
  pg_set_desc(bare, 0, std::nullopt);
  EXPECT_EQ(failure_text([&] { improvement_policy_optimize_fair_sub_exp_tie_break(bare, by_pos, occ, s, v, {d, m}); }),
            "Not found");
  testing::internal::GetCapturedStdout();
}

TEST(ZadehTieBreak, EscapeKeysAndLevelTable) {
  init();
  const paritygame g = skeleton(2);
  const strategy s = canonical0(g);
  const game_valuation v = evaluate_strategy(g, by_pos, s);
  const occurrence_record occ = Switch_history::make_occurrence_record(g);
  // Escapes whose sibling cycle node is in: -3N - l, the higher level first.
  const candidate e0{by_desc(g, "o0"), 0, by_desc(g, "d0")}, e1{by_desc(g, "o1"), 0, by_desc(g, "d0")};
  candidate got{};
  std::string messages;
  const auto [out, err] = stdout_of([&] {
    Solvercheck::Messages m(2);
    got = improvement_policy_optimize_fair_sub_exp_tie_break(g, by_pos, occ, s, v, {e0, e1});
    messages = m.text();
  });
  EXPECT_EQ(err, "no failure");
  // The two keys differ only in the level, and -3N - l is smaller by 1 for o1, so e1 wins although
  // it stands second in the list.
  EXPECT_EQ(got, e1);
  // The level table, one tagged message per line.
  EXPECT_NE(messages.find("[ANALYZE: T]  |0|bgssddddeeee|"), std::string::npos) << messages;
  EXPECT_NE(messages.find("[ANALYZE: T]  +-+------------+"), std::string::npos) << messages;
  // Read by columns, level 2 has b, g and both s bits at 0, a1 and b1 closed, no v or w, o1 and p1
  // on m1, and no q or r.
  EXPECT_NE(messages.find("[ANALYZE: T]  |2|000011001100|"), std::string::npos) << messages;
  EXPECT_NE(messages.find("[ANALYZE: T]  |1|001011111111|"), std::string::npos) << messages;
}

TEST(ZadehInitialStrategy, FixedChoicesOfTheFamily) {
  std::vector<described_node> nodes;
  // Each ladder node also has Y, m0 and m1 to choose from, so the expected choice is not forced by
  // a lack of others.
  for (int i = 0; i < 4; ++i) nodes.push_back({L("m", i), 2, 0, {i < 3 ? L("m", i + 1) : "Y", "Y", "m0", "m1"}});
  nodes.push_back({"s0", 2, 0, {"m0", "Y"}});
  nodes.push_back({"o2", 2, 0, {"m1", "Y"}});
  nodes.push_back({"k5", 2, 0, {"m1", "Y"}});
  nodes.push_back({"Y", 4, 1, {"Y"}});
  const paritygame g = described(nodes);
  const strategy s = initial_strategy_for_exp_game(g);
  const strategy best = Stratimpralgs::initial_strategy_by_best_reward(g);
  EXPECT_EQ(s[static_cast<std::size_t>(by_desc(g, "m3"))], by_desc(g, "Y"));
  EXPECT_EQ(s[static_cast<std::size_t>(by_desc(g, "m1"))], by_desc(g, "m2"));
  EXPECT_EQ(s[static_cast<std::size_t>(by_desc(g, "s0"))], by_desc(g, "m0"));
  EXPECT_EQ(s[static_cast<std::size_t>(by_desc(g, "o2"))], by_desc(g, "m1"));
  // The letter k has no fixed choice, so k5 gets the one of the best-reward strategy.
  EXPECT_EQ(s[static_cast<std::size_t>(by_desc(g, "k5"))], best[static_cast<std::size_t>(by_desc(g, "k5"))]);
  // A fixed choice that is no edge, an undescribed or unnumbered node.
  nodes.push_back({"a1", 2, 0, {"m1", "Y"}});
  EXPECT_EQ(failure_text([&] { initial_strategy_for_exp_game(described(nodes)); }),
            "Switch_zadeh.initial_strategy_for_exp_game: node a1 cannot choose o1, which is no successor of it");
  // a1 is overwritten and not kept, so that the failure now comes from q, whose name carries no
  // number.
  nodes.back() = {"q", 2, 0, {"m1", "Y"}};
  EXPECT_EQ(failure_text([&] { initial_strategy_for_exp_game(described(nodes)); }), "int_of_string");
  paritygame h = described(nodes);
  pg_set_desc(h, by_desc(h, "q"), std::nullopt);
  EXPECT_EQ(failure_text([&] { initial_strategy_for_exp_game(h); }), "Not found");
}

// ---------------------------------------------------------------------------
// Fair rules

paritygame two_improvers() {
  return Gamegen::make_game({{2, 0, {0}},      // 0: winning loop
                             {1, 0, {1}},      // 1: losing loop
                             {0, 0, {1, 3}},   // 2
                             {0, 1, {0}},      // 3
                             {0, 1, {0}},      // 4
                             {0, 0, {1, 4}},   // 5
                             {0, 0, {0, 1}}}); // 6
}
const strategy bad_choices = {0, 1, 1, -1, -1, 1, 1};

// Makes one fair step from s with the default tie-break. The record is taken by value and moved
// into a new shared state, so the caller's counts stay as they were and the updated ones come back
// in the result.
std::pair<strategy, occurrence_record> fair_step(const paritygame& g, const strategy& s, occurrence_record occ) {
  rule_state st(std::make_shared<occurrence_record>(std::move(occ)));
  auto r = improvement_policy_optimize_fair(improvement_policy_optimize_fair_default_tie_break, g, by_pos, st, s,
                                            evaluate_strategy(g, by_pos, s));
  return {r.first, Switch_history::occurrence_of(r.second)};
}

TEST(ZadehFair, FewestSwitchesThenBestTargetLowestFirst) {
  const paritygame g = two_improvers();
  auto [s1, occ1] = fair_step(g, bad_choices, Switch_history::make_occurrence_record(g));
  EXPECT_EQ(s1, (strategy{0, 1, 1, -1, -1, 1, 0}));  // node 6 has the best target
  // Slot 0 of node 6 is its edge to node 0, the one just switched in.
  EXPECT_EQ(occ1[6], (std::vector<int>{1, 0}));
  // Node 6's edge was switched in once: the untouched ones come first, and
  // among their equal targets the lowest node.
  auto [s2, occ2] = fair_step(g, bad_choices, occ1);
  EXPECT_EQ(s2, (strategy{0, 1, 3, -1, -1, 1, 1}));
  // This step starts from bad_choices again and differs from the first only in occ1. Node 2's edge
  // to node 3 is its slot 1, hence {0, 1}.
  EXPECT_EQ(occ2[2], (std::vector<int>{0, 1}));
}

TEST(ZadehFair, MessagesAtLevelFour) {
  paritygame g = two_improvers();
  pg_set_desc(g, 2, "two");
  const struct {
    int verbosity;
    bool shown;
  } levels[] = {{3, false}, {4, true}};
  for (const auto& l : levels) {
    Solvercheck::Messages m(l.verbosity);
    fair_step(g, bad_choices, Switch_history::make_occurrence_record(g));
    const std::string t = m.text();
    // One comparison serves both levels: at 4 the text must be there, at 3 it must be absent. Node
    // 2 appears by its description and the others by their numbers; nodes of player 1 have empty
    // lists.
    EXPECT_EQ(t.find("[STRIMPR_FAIR: T]  Occ: [0:[0:0], 1:[1:0], two:[1:0, 3:0], 3:[], 4:[], 5:[1:0, 4:0], "
                     "6:[0:0, 1:0]]\n") != std::string::npos,
              l.shown)
        << t;
    EXPECT_EQ(t.find("[STRIMPR_FAIR: T]  Occurrence-Arena: [6->0, 5->4, two->3]\n") != std::string::npos, l.shown)
        << t;
  }
}

TEST(ZadehFair, RulesAreRegistered) {
  Solverregistry::init();
  Stratimpralgs::init();
  Solvers::init();
  EXPECT_EQ(Stratimpralgs::find_sub_solver("switchfair").abbreviation, "sf");
  EXPECT_EQ(Stratimpralgs::find_sub_solver("switchfair").description, "Zadeh's fair policy iteration");
  EXPECT_EQ(Stratimpralgs::find_sub_solver("switchfairse").abbreviation, "sfse");
  EXPECT_EQ(Stratimpralgs::find_sub_solver("switchfairse").description,
            "Zadeh's fair policy iteration with lower bound breaking ties");
}

TEST(ZadehFair, SwitchfairAgreesWithBruteForce) {
  Solverregistry::init();
  Stratimpralgs::init();
  Solvers::init();
  const solver s = Stratimpralgs::parse({"--switchfair"});
  Stratimpralgs::parse({"--switchall"});
  Qormaths::RandomUtils::seed(1301);
  for (int round = 0; round < 2000; ++round) {
    // The kinds of game alternate with round % 2 and the two ways into the solver with round % 3,
    // so both kinds go through both ways.
    paritygame g = round % 2 == 0 ? Solvercheck::small_game()
                                  : Gamegen::random_game(1 + static_cast<int>(draw_below(9)), 5, 0, 3);
    const std::string what = "seed 1301 round " + std::to_string(round) + " " + format_game(g);
    const solver_result want = Bruteforce::solve(g);
    const solver_result got = round % 3 == 0 ? strategy_improvement_optimize_fair_policy(g) : s(g);
    ASSERT_EQ(got.first, want.first) << what;
    ASSERT_EQ(Strategycheck::check(g, got.first, got.second), "") << what;
  }
}

// "switchfairse" on random games whose nodes carry letters with fixed keys
// (and one player 1 node "Y"): the analysis finds no levels, the keys
// order the switches.
TEST(ZadehFair, SwitchfairseAgreesWithBruteForceOnLetteredGames) {
  Solverregistry::init();
  Stratimpralgs::init();
  Solvers::init();
  init();
  const solver s = Stratimpralgs::parse({"-sfse"});
  Stratimpralgs::parse({"--switchall"});
  // The tie-break fails on a letter without a key, so the names are drawn from letters that have
  // one.
  const char letters[] = {'m', 'd', 'f', 'c', 'g', 'l', 's', 'u'};
  Qormaths::RandomUtils::seed(1303);
  testing::internal::CaptureStdout();
  for (int round = 0; round < 600; ++round) {
    paritygame g = Gamegen::random_game(2 + static_cast<int>(draw_below(8)), 5, 1, 3);
    // The tie-break ranks switches of player 0, so a Y owned by player 1 needs no key.
    pg_set_owner(g, 0, 1);
    pg_set_desc(g, 0, "Y");
    // The numbers start at 2 and each is used once, so descriptions are unique and names such as
    // m0, m1 or p0 do not occur.
    for (node i = 1; i < g.size(); ++i)
      pg_set_desc(g, i, std::string(1, letters[draw_below(8)]) + std::to_string(1 + i));
    const std::string what = "seed 1303 round " + std::to_string(round) + " " + format_game(g);
    const solver_result want = Bruteforce::solve(g);
    const solver_result got = round % 3 == 0 ? strategy_improvement_optimize_fair_worstcase_policy(g) : s(g);
    ASSERT_EQ(got.first, want.first) << what;
    ASSERT_EQ(Strategycheck::check(g, got.first, got.second), "") << what;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ZadehFair, SwitchfairseStartsFromTheFamilyStrategyWithP0) {
  // With "p0" the escape p0 is sent to m1 at once; without it the
  // best-reward start picks Y.
  std::vector<described_node> nodes = {{"m0", 2, 0, {"m1", "Y"}}, {"m1", 2, 0, {"m0", "Y"}},
                                       {"p0", 2, 0, {"m1", "Y"}}, {"Y", 4, 1, {"Y"}}};
  const paritygame g = described(nodes);
  Solvercheck::Messages m(3);
  init();
  testing::internal::CaptureStdout();
  // The test looks only at the strategy reported in the messages, so a failure in the rest of the
  // run is caught and dropped.
  failure_text([&] { strategy_improvement_optimize_fair_worstcase_policy(g); });
  testing::internal::GetCapturedStdout();
  const std::string t = m.text();
  EXPECT_NE(t.find("[STRIMPR_FAIRSE: T]  0-Strategy: [m0->m1, m1->Y, p0->m1]\n"), std::string::npos) << t;
}

// ---------------------------------------------------------------------------
// Occurrence checks

TEST(ZadehOccurrence, ExpectedCountsFromACounterValue) {
  const paritygame g = skeleton(2);
  occurrence_record occ = Switch_history::make_occurrence_record(g);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(check_fair_exp_occ(g, {}, {0, 0, 0}, occ));
  EXPECT_TRUE(check_fair_exp_occ(g, {}, {1}, occ));  // no levels
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  occ[static_cast<std::size_t>(by_desc(g, "m0"))] = {3, 0};  // m0 -> d0
  occ[static_cast<std::size_t>(by_desc(g, "o0"))] = {2, 0};  // o0 -> d0
  testing::internal::CaptureStdout();
  EXPECT_FALSE(check_fair_exp_occ(g, {}, {0, 0, 0}, occ));
  // Each line shows the count found and then the expected one. The ladder node has to match
  // exactly, written with =, while an escape has an upper bound, written with <=.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n\nm0 d0 : 3=0\n\n\n\no0 d0 : 2<=0\n\n");
}

TEST(ZadehOccurrence, PhaseToPhaseDelta) {
  init();
  const paritygame g = skeleton(2);
  const strategy s0 = canonical0(g), s1 = canonical1(g);
  const game_valuation v;
  occurrence_record occ = Switch_history::make_occurrence_record(g);
  testing::internal::CaptureStdout();
  test_occrec_delta_assumptions(g, s0, v, occ, 2);  // first call: snapshot only
  test_occrec_delta_assumptions(g, s0, v, occ, 2);  // same bits
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // From [0, 0] to [1, 0]: m0 switched twice where once was expected.
  occ[static_cast<std::size_t>(by_desc(g, "m0"))] = {1, 1};
  testing::internal::CaptureStdout();
  // The counts of both edges of m0 are added, 1 + 1 = 2, and compared with the single switch that
  // setting bit 0 takes.
  test_occrec_delta_assumptions(g, s1, v, occ, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("Check\n", 0), 0u) << out;
  EXPECT_NE(out.find("\n\nb m0 : 2 vs 1 [0, 0] --> [1, 0]\n\n"), std::string::npos) << out;
  // The snapshot moved on: the same bits again print nothing.
  testing::internal::CaptureStdout();
  test_occrec_delta_assumptions(g, s1, v, occ, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ZadehOccurrence, PhaseTotals) {
  init();
  const paritygame g = skeleton(2);
  const game_valuation v;
  occurrence_record occ = Switch_history::make_occurrence_record(g);
  testing::internal::CaptureStdout();
  // The first call after init takes the snapshot that later calls compare with.
  test_occrec_assumptions(g, canonical0(g), v, occ, 2);
  // A change that is not in canonical shape keeps the old snapshot.
  strategy off = canonical1(g);
  off[static_cast<std::size_t>(by_desc(g, "p1"))] = by_desc(g, "m1");
  // off has the same bits as canonical1. If it became the snapshot, the next call would start from
  // [1, 0] and not report the change from [0, 0].
  test_occrec_assumptions(g, off, v, occ, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  test_occrec_assumptions(g, canonical1(g), v, occ, 2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("CheckGlobal\n", 0), 0u) << out;
  // The escapes expect the counter value 1, so each is one short.
  EXPECT_NE(out.find("\n\ne* o0 : -1 [0, 0] --> [1, 0]\n\n"), std::string::npos) << out;
}

} // namespace
