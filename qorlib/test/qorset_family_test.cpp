/*
 * Tests a persistent family of integer sets, each stored with a string under an integer id. Small
 * fixed families pin down how ids are given out, what the subset, superset and disjoint queries
 * return and which stored sets an insertion displaces. A random run then applies the same
 * insertions and removals to a std::map and answers the queries by brute force. In several tests
 * check_consistent rebuilds the element index from the table, so that the redundant views a family
 * keeps of its sets cannot drift apart unnoticed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorset.hpp"

using namespace Qorset;

namespace {

using Family = SetFamily<int, std::string>;
using Ids = std::vector<int>;

const Qorbasedata::comparator<int>& cmp() { return Qorbasedata::Comparators::default_<int>(); }
TreeSet<int> set(std::initializer_list<int> xs) { return TreeSet<int>::of_list(cmp(), xs); }
Ids ids(const TreeSet<int>& s) { return s.elements(); }

// {1, 2} as id 0, {2, 3} as id 1, {} as id 2.
Family fixture() {
  // Insertion order matters: {2, 3} does not contain {1, 2}, and {} contains neither, so nothing
  // is displaced. Had {} gone in first, the next add_subsume_subsets would have removed it.
  return Family::singleton(cmp(), {set({1, 2}), "a"})
      .add_subsume_subsets({set({2, 3}), "b"})
      .add_subsume_subsets({set({}), "c"});
}

// The element index, the elements set, the ids and the table agree.
void check_consistent(const Family& f) {
  std::map<int, std::set<int>> holders;
  std::set<int> elements;
  EXPECT_EQ(ids(f.ids()), ids(f.get_sets()));
  std::vector<int> keys;
  f.table().iter([&](int id, const Family::entry& e) {
    keys.push_back(id);
    e.first.iter([&](int x) {
      holders[x].insert(id);
      elements.insert(x);
    });
  });
  EXPECT_EQ(keys, ids(f.ids()));
  const std::vector<int> els = f.elements().elements();
  EXPECT_EQ(std::set<int>(els.begin(), els.end()), elements);
  // Equal counts, together with the loop below, rule out an index key left behind for an element
  // that no set holds any more.
  EXPECT_EQ(f.element_index().cardinal(), static_cast<std::int64_t>(holders.size()));
  for (const auto& [x, hs] : holders) {
    const Ids got = ids(f.support(x));
    EXPECT_EQ(std::set<int>(got.begin(), got.end()), hs) << "support of " << x;
  }
}

} // namespace

TEST(SetFamily, IdsCountUpAndAreReusedOnlyAtTheTop) {
  Family f = Family::singleton(cmp(), {set({1}), "x"});
  EXPECT_EQ(ids(f.get_sets()), (Ids{0}));
  f = f.add_subsume_supersets({set({5}), "y"});
  EXPECT_EQ(ids(f.get_sets()), (Ids{0, 1}));
  // A new id is one above the highest in use: removing 1 leaves 0, so 1 is given again, while
  // removing 0 leaves 1 and the next line's set gets 2; the gap at 0 stays.
  EXPECT_EQ(ids(f.remove_set(1).add_subsume_subsets({set({7}), "z"}).get_sets()), (Ids{0, 1}));
  EXPECT_EQ(ids(f.remove_set(0).add_subsume_supersets({set({7}), "z"}).get_sets()), (Ids{1, 2}));
  EXPECT_EQ(f.lookup(1).second, "y");

  EXPECT_TRUE(Family::empty(cmp()).is_empty());
  const Family gone = f.remove_set(0).remove_set(1);
  EXPECT_TRUE(gone.is_empty());
  EXPECT_TRUE(gone.elements().is_empty());
  EXPECT_TRUE(gone.element_index().is_empty());
  EXPECT_FALSE(f.is_empty()); // persistent: f still holds both
}

TEST(SetFamily, QueriesOnTheFixture) {
  const Family f = fixture();
  ASSERT_EQ(ids(f.get_sets()), (Ids{0, 1, 2}));
  struct Case {
    const char* query;
    TreeSet<int> s;
    Ids expected;
  };
  // Each row lists the ids of the stored sets standing in the named relation to the query. {1, 3}
  // meets both {1, 2} and {2, 3}, so only the empty set is disjoint from it.
  const Case cases[] = {
      {"supersets", set({2}), {0, 1}},   {"supersets", set({}), {0, 1, 2}}, {"supersets", set({1, 3}), {}},
      {"subsets", set({1, 2}), {0, 2}},  {"subsets", set({}), {2}},         {"subsets", set({1, 2, 3, 9}), {0, 1, 2}},
      {"disjointsets", set({1}), {1, 2}}, {"disjointsets", set({9}), {0, 1, 2}}, {"disjointsets", set({1, 3}), {2}},
  };
  for (const Case& c : cases) {
    const std::string q = c.query;
    const TreeSet<int> r = q == "supersets" ? f.supersets(c.s) : q == "subsets" ? f.subsets(c.s) : f.disjointsets(c.s);
    EXPECT_EQ(ids(r), c.expected) << q << " of " << c.s.format([](const int& x) { return std::to_string(x); });
  }
  EXPECT_TRUE(f.support(4).is_empty());
  EXPECT_EQ(ids(f.support(2)), (Ids{0, 1}));
}

TEST(SetFamily, SubsumingInsertions) {
  const Family f = fixture();
  // Both {1, 2} and {2, 3} contain {2} and go; {} does not, keeps id 2, and the new set gets 3.
  const Family sup = f.add_subsume_supersets({set({2}), "d"});
  EXPECT_EQ(ids(sup.get_sets()), (Ids{2, 3}));
  EXPECT_EQ(sup.lookup(3).first.elements(), (Ids{2}));
  EXPECT_TRUE(sup.lookup(2).first.is_empty()); // the empty set stays
  check_consistent(sup);

  // {1, 2, 3} contains the three stored sets, so the family is emptied first and numbering starts
  // again at 0.
  const Family sub = f.add_subsume_subsets({set({1, 2, 3}), "e"});
  EXPECT_EQ(ids(sub.get_sets()), (Ids{0}));
  EXPECT_EQ(sub.lookup(0).second, "e");
  check_consistent(sub);

  // Each insertion looks one way only.
  EXPECT_EQ(ids(f.add_subsume_supersets({set({1, 2, 3}), "f"}).get_sets()), (Ids{0, 1, 2, 3}));
  // {2, 3} stays beside {3}; the empty set goes, and its id is the next one.
  const Family g = f.add_subsume_subsets({set({3}), "g"});
  EXPECT_EQ(ids(g.get_sets()), (Ids{0, 1, 2}));
  EXPECT_EQ(g.lookup(2).second, "g");

  // An equal stored set counts as contained both ways and is replaced.
  const Family one = Family::singleton(cmp(), {set({4, 5}), "old"});
  for (const Family& h : {one.add_subsume_supersets({set({4, 5}), "new"}), one.add_subsume_subsets({set({4, 5}), "new"})}) {
    EXPECT_EQ(ids(h.get_sets()), (Ids{0}));
    EXPECT_EQ(h.lookup(0).second, "new");
  }
  EXPECT_EQ(ids(f.remove_sets(TreeSet<int>::empty_def()).get_sets()), (Ids{0, 1, 2}));
}

TEST(SetFamily, MissingIdsAreNotFound) {
  const Family f = fixture();
  EXPECT_THROW(f.lookup(7), Qorexceptions::NotFound);
  EXPECT_THROW(f.remove_set(7), Qorexceptions::NotFound);
  // One missing id fails the whole call, even though 0 is present.
  EXPECT_THROW(f.remove_sets(set({0, 7})), Qorexceptions::NotFound);
  EXPECT_THROW(Family::empty(cmp()).lookup(0), Qorexceptions::NotFound);
  EXPECT_EQ(ids(f.remove_sets(set({0, 2})).get_sets()), (Ids{1}));
}

// Sets built under another comparator value, even another order, are taken
// in the family's own order.
TEST(SetFamily, SetsOfAnotherComparator) {
  const Family f = fixture();
  const TreeSet<int> def = TreeSet<int>::empty_def().add(3).add(2);
  const Qorbasedata::comparator<int> down([](const int& a, const int& b) { return b < a ? -1 : (a < b); });
  // This set walks 3, 2, 1, so reading it as if it were in the family's ascending order would give
  // wrong answers.
  const TreeSet<int> rev = TreeSet<int>::of_list(down, {1, 2, 3});
  EXPECT_EQ(ids(f.subsets(def)), (Ids{1, 2}));
  EXPECT_EQ(ids(f.disjointsets(TreeSet<int>::of_list(down, {3}))), (Ids{0, 2}));
  EXPECT_EQ(ids(f.subsets(rev)), (Ids{0, 1, 2}));
  const Family g = f.add_subsume_supersets({TreeSet<int>::of_list(down, {3, 1}), "r"});
  check_consistent(g);
  // The stored set was rebuilt under the family's comparator, not kept under the reversed one it
  // came with.
  EXPECT_TRUE(g.lookup(3).first.get_compare().same(cmp()));
  EXPECT_EQ(ids(g.supersets(set({1}))), (Ids{0, 3}));
}

// Random subsuming insertions and removals against a std::map model, with
// every query checked by brute force.
TEST(SetFamily, AgreesWithStdMap) {
  const std::uint64_t seed = 4242;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); };
  auto random_set = [&] {
    std::set<int> m;
    // Up to four draws from 0 to 11, with repeats merging, give small and sometimes empty sets, so
    // containment and disjointness both turn up often.
    for (int k = below(5); k > 0; --k) m.insert(below(12));
    return m;
  };
  auto tree = [](const std::set<int>& m) { return TreeSet<int>::of_list(cmp(), std::vector<int>(m.begin(), m.end())); };
  auto includes = [](const std::set<int>& big, const std::set<int>& small) {
    return std::includes(big.begin(), big.end(), small.begin(), small.end());
  };

  Family f = Family::empty(cmp());
  std::map<int, std::pair<std::set<int>, std::string>> model;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const std::set<int> s = random_set();
    const std::string data = std::to_string(step);
    // Removals, cases 3 and 4, are drawn only above 12 stored sets, so the model is not empty when
    // a victim is picked.
    const int op = below(model.size() > 12 ? 5 : 3);
    if (op == 0 || op == 1) {
      const bool supers = op == 0;
      // Case 0 drops the model's sets that contain s, case 1 those contained in s; only then is
      // the next id worked out, since dropping the highest one lowers it.
      for (auto it = model.begin(); it != model.end();)
        it = (supers ? includes(it->second.first, s) : includes(s, it->second.first)) ? model.erase(it) : std::next(it);
      model[model.empty() ? 0 : model.rbegin()->first + 1] = {s, data};
      f = supers ? f.add_subsume_supersets({tree(s), data}) : f.add_subsume_subsets({tree(s), data});
    } else if (op == 2) {
      // Queries, by brute force.
      std::vector<int> sup, sub, dis;
      for (const auto& [id, e] : model) {
        if (includes(e.first, s)) sup.push_back(id);
        if (includes(s, e.first)) sub.push_back(id);
        if (std::none_of(e.first.begin(), e.first.end(), [&s](int x) { return s.count(x) == 1; })) dis.push_back(id);
      }
      EXPECT_EQ(ids(f.supersets(tree(s))), sup);
      EXPECT_EQ(ids(f.subsets(tree(s))), sub);
      EXPECT_EQ(ids(f.disjointsets(tree(s))), dis);
      // Queries leave the family as it was, so the full comparison below is skipped.
      continue;
    } else if (op == 3) {
      auto it = std::next(model.begin(), below(static_cast<int>(model.size())));
      f = f.remove_set(it->first);
      model.erase(it);
    } else {
      std::vector<int> gone;
      for (const auto& kv : model)
        if (below(3) == 0) gone.push_back(kv.first);
      f = f.remove_sets(TreeSet<int>::of_list_def(gone));
      for (int id : gone) model.erase(id);
    }
    std::vector<int> keys;
    for (const auto& kv : model) keys.push_back(kv.first);
    ASSERT_EQ(ids(f.get_sets()), keys);
    for (const auto& [id, e] : model) {
      ASSERT_EQ(f.lookup(id).first.elements(), std::vector<int>(e.first.begin(), e.first.end()));
      ASSERT_EQ(f.lookup(id).second, e.second);
    }
    check_consistent(f);
  }
}
