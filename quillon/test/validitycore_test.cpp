// The pieces the validity games share, on their own: the interned sequents
// (ids, stable lists and order across many growths of the index) and the
// simplifier on a node view of its own (values of the three-valued
// connectives, a shared node, and a chain far deeper than a call stack).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "quillon/src/automata/validitycore.hpp"

namespace {

namespace V = Validitycore;
using V::simplified;

[[noreturn]] void refuse(const char* what) { throw std::runtime_error(what); }

std::vector<int> ascending(std::mt19937& rng, int most) {
  std::vector<int> v;
  for (int x = 0; x < 12; ++x)
    if (static_cast<int>(rng() % 3) == 0 && static_cast<int>(v.size()) < most) v.push_back(x);
  return v;
}

TEST(SequentTable, IdsListsAndOrderSurviveGrowth) {
  const std::uint32_t seed = 34;
  std::mt19937 rng(seed);
  V::sequent_table t(refuse);
  struct lists {
    std::vector<int> p, m, l;
    bool operator<(const lists& o) const { return std::tie(p, m, l) < std::tie(o.p, o.m, o.l); }
  };
  std::map<lists, int> ids;
  std::vector<std::pair<lists, V::span>> first_views; // taken right after interning, read at the end
  for (int k = 0; k < 20000; ++k) {
    lists x{ascending(rng, 4), ascending(rng, 3), ascending(rng, 5)};
    const int id = t.intern(V::span_of(x.p), V::span_of(x.m), V::span_of(x.l));
    auto [it, fresh] = ids.emplace(x, id);
    ASSERT_EQ(it->second, id) << "seed " << seed << ", step " << k;
    if (fresh) {
      ASSERT_EQ(id, static_cast<int>(ids.size()) - 1) << "ids in first-met order";
      if (first_views.size() < 200) first_views.emplace_back(x, t.pending(id));
    }
  }
  ASSERT_GT(ids.size(), 1000u); // the index grew many times
  for (const auto& [x, view] : first_views) EXPECT_EQ(view.vec(), x.p);
  for (const auto& [x, id] : ids) {
    EXPECT_TRUE(t.valid(id));
    EXPECT_EQ(t.pending(id).vec(), x.p);
    EXPECT_EQ(t.modal(id).vec(), x.m);
    EXPECT_EQ(t.literals(id).vec(), x.l);
  }
  EXPECT_FALSE(t.valid(static_cast<int>(ids.size())));
  // The table's order is the order of the lists: pending, modal, literals.
  for (auto a = ids.begin(), b = std::next(a); b != ids.end(); a = b++) {
    EXPECT_LT(t.compare(a->second, b->second), 0);
    EXPECT_GT(t.compare(b->second, a->second), 0);
    EXPECT_EQ(t.compare(a->second, a->second), 0);
  }
}

// A node view of its own: constants, literals (with their opposite), binary
// branches and opaque nodes.
struct view {
  std::vector<V::simplification_node> nodes;
  int size() const { return static_cast<int>(nodes.size()); }
  V::simplification_node simplification(int i) const { return nodes[static_cast<std::size_t>(i)]; }
};

using shape = V::simplification_node::shape;

TEST(Simplifier, ThreeValuedConnectivesUnderTheLiterals) {
  // 0: p, 1: !p, 2: opaque, 3: true, 4: false, then branches over them.
  view v{{{shape::literal, true, 0, 1},
          {shape::literal, false, 0, 0},
          {},
          {shape::constant, true},
          {shape::constant, false}}};
  auto branch = [&v](bool is_or, int l, int r) {
    v.nodes.push_back({shape::branch, is_or, l, r});
    return v.size() - 1;
  };
  const int p_or_x = branch(true, 0, 2), p_and_x = branch(false, 0, 2), np_or_x = branch(true, 1, 2),
            np_and_x = branch(false, 1, 2), x_or_t = branch(true, 2, 3), x_and_f = branch(false, 2, 4),
            shared = branch(false, p_or_x, p_or_x);
  V::simplifier<view> s(v);
  const std::vector<int> with_p = {0}, none = {};
  struct row {
    int node;
    const std::vector<int>& literals;
    simplified value;
  };
  const std::vector<row> rows = {
      {0, with_p, simplified::False},
      {1, with_p, simplified::True},
      {0, none, simplified::Undecided},
      {2, with_p, simplified::Undecided},
      {p_or_x, with_p, simplified::Undecided},
      {p_and_x, with_p, simplified::False},
      {np_or_x, with_p, simplified::True},
      {np_and_x, with_p, simplified::Undecided},
      {x_or_t, none, simplified::True},
      {x_and_f, none, simplified::False},
      {shared, with_p, simplified::Undecided},
      {3, none, simplified::True},
      {4, none, simplified::False},
  };
  for (const row& r : rows) EXPECT_EQ(s.run(V::span_of(r.literals), r.node), r.value) << "node " << r.node;
}

TEST(Simplifier, AChainDeeperThanACallStack) {
  // ((((p & true) & true) ...) & true) with a million conjunctions.
  view v{{{shape::literal, true, 0, -1}, {shape::constant, true}}};
  int top = 0;
  for (int k = 0; k < 1'000'000; ++k) {
    v.nodes.push_back({shape::branch, false, top, 1});
    top = v.size() - 1;
  }
  V::simplifier<view> s(v);
  const std::vector<int> with_p = {0};
  EXPECT_EQ(s.run(V::span_of(with_p), top), simplified::False);
  EXPECT_EQ(s.run({}, top), simplified::Undecided);
}

} // namespace
