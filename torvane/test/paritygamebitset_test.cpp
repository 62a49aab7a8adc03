#include <gtest/gtest.h>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/paritygamebitset.hpp"
#include "torvane/test/support/gamegen.hpp"

using namespace Paritygame;
using namespace Paritygamebitset;
using Gamegen::make_game;

namespace {

bitset of(std::initializer_list<int> xs) {
  bitset b;
  for (int x : xs) b.set(x);
  return b;
}

std::function<void(const std::function<void(node)>&)> each(const bitset& b) {
  return [b](const std::function<void(node)>& f) { b.iter(f); };
}

TEST(Bitsets, BasicOperations) {
  bitset b(10);
  EXPECT_TRUE(is_empty_bset(b, 10));
  b.set(3);
  b.set(130);  // grows
  EXPECT_TRUE(b.test(130));
  EXPECT_FALSE(b.test(-1));
  EXPECT_FALSE(b.test(5000));
  EXPECT_TRUE(is_empty_bset(b, 0));  // whatever the bits hold
  EXPECT_TRUE(is_empty_bset(b, 3));
  EXPECT_FALSE(is_empty_bset(b, 4));
  bitset c = b;
  c.unset(3);
  EXPECT_TRUE(b.test(3));
  b.difference(c);
  EXPECT_EQ(b.members(), std::vector<int>{3});
  EXPECT_EQ(bit_dom_array_bound({1, 5, 3, 7}, 4, 3).members(), (std::vector<int>{1, 3}));  // strict
  EXPECT_THROW(bit_dom_array_bound({1}, 2, 0), std::invalid_argument);
}

TEST(Bitsets, RegionsAndControllablePredecessors) {
  // 0 (p0) -> 1, 3;  1 (p1) -> 2, 3;  2 (p1) -> 2;  3 undefined;  4 (p0) -> 0.
  paritygame g = make_game({{1, 0, {1, 3}}, {2, 1, {2, 3}}, {3, 1, {2}}, {0, 0, {}}, {4, 0, {0}}});
  pg_set_priority(g, 3, -1);
  pg_set_owner(g, 3, -1);
  EXPECT_EQ(collect_nodes_bit(g, 5).members(), (std::vector<int>{0, 1, 2, 4}));
  bitset out = of({3, 4});
  pre_bit(g, out, of({0, 1, 3}), 0, of({3}), 5);
  // 0: a successor in the target. 1: its successor 2 lies outside the region
  // and does not count; 3 is in the target. 3: no owner, cleared. 4: outside
  // the region, untouched.
  EXPECT_EQ(out.members(), (std::vector<int>{0, 1, 4}));
  pre_bit(g, out, of({0, 1}), 1, of({2}), 5);
  EXPECT_EQ(out.members(), (std::vector<int>{1, 4}));
}

TEST(Bitsets, Attractor) {
  // Targets 2 and 3; 0 (p0) reaches both; 1 (p1) has a successor outside
  // the region; 4 (p1) has one inside it that is not attracted.
  paritygame g = make_game({{0, 0, {3, 2}}, {0, 1, {2, 5}}, {0, 0, {}}, {0, 0, {}}, {0, 1, {1, 6}}, {0, 0, {}}, {0, 1, {6}}});
  const bitset region = of({0, 1, 2, 3, 4, 6});
  std::deque<node> qp, qo;
  strategy s = str_create(g);
  const bitset a = attr_bit(g, region, qp, qo, s, 0, of({2, 3}), each(of({3, 2})));
  EXPECT_EQ(a.members(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(s[0], 2);  // enqueued first by target 2, the first of the enumeration
  EXPECT_EQ(s[1], -1);
  strategy t = str_create(g);
  const bitset b = attr_bit(g, region, qp, qo, t, 0, of({2, 3}), [](const std::function<void(node)>& f) {
    f(3);
    f(2);
  });
  EXPECT_EQ(t[0], 3);
  EXPECT_EQ(b, a);
  strategy u = str_create(g);
  EXPECT_TRUE(attr_bit(g, region, qp, qo, u, 0, bitset(), each(bitset())).members().empty());
  EXPECT_EQ(u, str_create(g));
}

// On random games the bit-set attractor gives the set of the node-set
// attractor restricted to the region.
TEST(Bitsets, AgreesWithNodeSetAttractor) {
  Qormaths::RandomUtils::seed(71);
  for (int round = 0; round < 300; ++round) {
    const int n = 1 + static_cast<int>(Qormaths::RandomUtils::draw_below(20));
    const paritygame g = Gamegen::random_game(n, 3, 1, 4);
    bitset region, target;
    std::vector<node> tv;
    for (node v = 0; v < n; ++v) {
      if (Qormaths::RandomUtils::draw_below(5) != 0) region.set(v);
      if (Qormaths::RandomUtils::draw_below(5) == 0) {
        target.set(v);
        tv.push_back(v);
      }
    }
    const player p = static_cast<player>(Qormaths::RandomUtils::draw_below(2));
    // Outside the region only the target counts, as in the bit-set version.
    const paritygame restricted = subgame_by_edge_pred(g, [&](node v, node w) {
      return region.test(v) && (region.test(w) || target.test(w));
    });
    std::deque<node> qp, qo;
    strategy s = str_create(g), s2 = str_create(g);
    const bitset a = attr_bit(g, region, qp, qo, s, p, target, each(target));
    const nodeset ref = attr_closure_inplace_p(restricted, s2, p, ns_of_list(tv), true,
                                               [&](node v) { return region.test(v) || target.test(v); }, true);
    ASSERT_EQ(a.members(), ns_elements(ref)) << "seed 71 round " << round << " " << format_game(g);
  }
}

} // namespace
