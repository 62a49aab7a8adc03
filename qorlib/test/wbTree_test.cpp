#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qorlib/src/data/wbTree.hpp"

using namespace WbTree;

namespace {

struct Mod {
  static constexpr const char* name = "FSet";
};
using C = core<int, Mod>;
using tree = wb_tree<int>;

// A tree of lo .. hi with the middle element at every root.
tree build(int lo, int hi) {
  if (lo > hi) return tree();
  const int mid = lo + (hi - lo) / 2;
  return C::make_tree(mid, build(lo, mid - 1), build(mid + 1, hi));
}

std::vector<int> in_order(const tree& t) {
  std::vector<int> out;
  std::function<void(const tree&)> go = [&](const tree& s) {
    if (s.is_empty()) return;
    go(s.left());
    out.push_back(s.element());
    go(s.right());
  };
  go(t);
  return out;
}

std::vector<int> range(int lo, int hi) {
  std::vector<int> v;
  for (int i = lo; i <= hi; ++i) v.push_back(i);
  return v;
}

// Every stored size matches the subtrees.
bool sizes_consistent(const tree& t) {
  if (t.is_empty()) return true;
  return t.size() == t.left().size() + t.right().size() + 1 && sizes_consistent(t.left()) &&
         sizes_consistent(t.right());
}

} // namespace

TEST(WbTreeCore, BalanceThresholds) {
  // (left size, right size, whether the root stays): a side may hold four
  // times the other; one more element rotates.
  struct Case {
    int ln, rn;
    bool root_stays;
  };
  const Case cases[] = {{0, 0, true}, {0, 1, true},  {1, 0, true},  {1, 4, true},
                        {4, 1, true}, {1, 5, false}, {5, 1, false}, {0, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ln) + "," + std::to_string(c.rn));
    const int x = c.ln; // elements 0 .. ln-1 left of x, x+1 .. right
    const tree t = C::balance(x, build(0, c.ln - 1), build(x + 1, x + c.rn));
    EXPECT_EQ(t.size(), c.ln + c.rn + 1);
    EXPECT_EQ(t.element() == x, c.root_stays);
    EXPECT_EQ(in_order(t), range(0, c.ln + c.rn));
    EXPECT_TRUE(sizes_consistent(t));
  }
}

TEST(WbTreeCore, SingleOrDoubleRotation) {
  // Empty left tree, two-element right tree: 1 < 2 * 1 takes the single
  // rotation, 1 < 2 * 0 fails and takes the double one.
  const tree outer = C::make_tree(1, tree(), C::singleton(2)); // right subtree only
  const tree inner = C::make_tree(2, C::singleton(1), tree()); // left subtree only
  const tree s = C::balance(0, tree(), outer);
  EXPECT_EQ(s.element(), 1);
  EXPECT_EQ(s.left().element(), 0);
  EXPECT_EQ(s.right().element(), 2);
  const tree d = C::balance(0, tree(), inner);
  EXPECT_EQ(d.element(), 1);
  EXPECT_EQ(in_order(d), range(0, 2));

  // Inner and outer sizes (1, 1) rotate once, (2, 1) twice.
  const tree one_one = build(1, 3); // root 2
  const tree two_one = C::make_tree(3, C::make_tree(1, tree(), C::singleton(2)), C::singleton(4));
  const tree a = C::rotate_left(0, tree(), one_one);
  EXPECT_EQ(a.element(), 2);
  const tree b = C::rotate_left(0, tree(), two_one);
  EXPECT_EQ(b.element(), 1);
  EXPECT_EQ(in_order(b), range(0, 4));
  // Mirrored on the right.
  const tree c = C::rotate_right(3, build(0, 2), C::singleton(4));
  EXPECT_EQ(c.element(), 1);
  EXPECT_EQ(in_order(c), range(0, 4));
}

TEST(WbTreeCore, MisusedStepsFailWithTheirTexts) {
  const tree one = C::singleton(1);
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { C::single_rot_left(0, one, tree()); }, "FSet.single_rot_left: empty tree"},
      {[&] { C::single_rot_right(0, tree(), one); }, "FSet.single_rot_right: empty tree"},
      {[&] { C::double_rot_left(0, tree(), one); }, "FSet.double_rot_left: invalid right tree"},
      {[&] { C::double_rot_right(0, one, tree()); }, "FSet.double_rot_right: invalid left tree"},
      {[&] { C::rotate_left(0, one, tree()); }, "FSet.rotate_left: invalid right tree"},
      {[&] { C::rotate_right(0, tree(), one); }, "FSet.rotate_right: invalid left tree"},
      {[&] { C::remove_min_elt(tree()); }, "FSet.remove_min_elt: empty tree"},
  };
  for (const auto& [f, text] : cases) {
    try {
      f();
      ADD_FAILURE() << "no failure for " << text;
    } catch (const Qorexceptions::Failure& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

TEST(WbTreeCore, RemoveMinAndGlue) {
  auto [m, rest] = C::remove_min_elt(C::singleton(7));
  EXPECT_EQ(m, 7);
  EXPECT_TRUE(rest.is_empty());
  auto [m2, rest2] = C::remove_min_elt(build(0, 9));
  EXPECT_EQ(m2, 0);
  EXPECT_EQ(in_order(rest2), range(1, 9));

  // 4 * 1 < 5: descend into the larger tree, whose root stays on top.
  const tree g5 = C::glue(C::singleton(0), build(1, 5));
  EXPECT_EQ(g5.element(), build(1, 5).element());
  EXPECT_EQ(in_order(g5), range(0, 5));
  // 4 * 1 = 4: the first element of the right tree becomes the root at once.
  const tree g4 = C::glue(C::singleton(0), build(1, 4));
  EXPECT_EQ(g4.element(), 1);
  EXPECT_EQ(in_order(g4), range(0, 4));
  // Widely different sizes on either side.
  const tree big = C::glue(build(0, 999), build(1000, 1002));
  EXPECT_EQ(in_order(big), range(0, 1002));
  EXPECT_TRUE(sizes_consistent(big));
  EXPECT_EQ(in_order(C::glue_balanced(build(0, 2), build(3, 5))), range(0, 5));
  EXPECT_EQ(C::glue(tree(), C::singleton(3)).size(), 1);
}

TEST(WbTreeCore, EnumerationFollowsTheLeftSpine) {
  EXPECT_TRUE(C::enum_(tree()).is_empty());
  const tree t = build(0, 14); // perfect, height 4
  wb_enum<int> e = C::enum_(t);
  EXPECT_EQ(e.entries(), 4u);
  EXPECT_EQ(e.remaining(), 15);
  std::vector<int> seen;
  for (; !e.is_empty(); e.advance()) seen.push_back(e.next());
  EXPECT_EQ(seen, range(0, 14));
  // A spine of one node whatever the size to its right.
  EXPECT_EQ(C::enum_(C::make_tree(0, tree(), build(1, 20))).entries(), 1u);
}
