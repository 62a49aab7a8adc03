/*
 * Checks structural_compare, the library's default order, by asserting exact results of -1, 0 or 1
 * on literals and on small types built here. Those types hand over their members through fields(),
 * where earlier members count first, and the ones without data have no such method. Helpers build
 * very long pointer chains and take them apart again. The remaining tests cover functions, which
 * have no order: they raise InvalidArgument unless they are identical or an earlier component has
 * already decided.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qorlib/src/data/qorbasedata.hpp"

using namespace Qorbasedata;

namespace {
struct TT {};
struct FF {};
struct Prop {
  std::string name;
  auto fields() const { return std::tie(name); }
};
struct And {
  int l, r;
  auto fields() const { return std::tie(l, r); }
};
using Choice = std::variant<TT, FF, Prop, And>;
} // namespace

TEST(DefaultOrder, ListsTextsBooleansOptions) {
  EXPECT_EQ(structural_compare(std::vector<int>{1, 2}, std::vector<int>{1, 2, 3}), -1);
  // The first differing element decides before length is looked at: 2 against 1 gives 1 although
  // the left list is shorter.
  EXPECT_EQ(structural_compare(std::vector<int>{2}, std::vector<int>{1, 5}), 1);
  EXPECT_EQ(structural_compare(std::string("ab"), std::string("abc")), -1);
  EXPECT_EQ(structural_compare(std::string("b"), std::string("abc")), 1);
  // Bytes count as unsigned codes, so 0xff is 255 and lies above 'a' (97) even where char is
  // signed.
  EXPECT_EQ(structural_compare(std::string("\xff"), std::string("a")), 1);
  EXPECT_EQ(structural_compare(false, true), -1);
  EXPECT_EQ(structural_compare(std::optional<int>{}, std::optional<int>{0}), -1);
}

TEST(DefaultOrder, NanIsSmallestAndEqualToItself) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The built-in operators call NaN unequal even to itself, which would break sorting and lookup.
  // Here it ties with itself and lies below minus infinity.
  EXPECT_EQ(structural_compare(nan, nan), 0);
  EXPECT_EQ(structural_compare(nan, -HUGE_VAL), -1);
  EXPECT_EQ(structural_compare(1.0, nan), 1);
}

TEST(DefaultOrder, ChoiceTypesDatalessFirstThenFields) {
  EXPECT_EQ(structural_compare(Choice{TT{}}, Choice{FF{}}), -1);
  EXPECT_EQ(structural_compare(Choice{FF{}}, Choice{Prop{"a"}}), -1);
  // Two alternatives with data follow their declaration order before any field is read, so the
  // name "z" has no influence.
  EXPECT_EQ(structural_compare(Choice{Prop{"z"}}, Choice{And{0, 0}}), -1);
  EXPECT_EQ(structural_compare(Choice{And{1, 2}}, Choice{And{1, 1}}), 1);
  EXPECT_EQ(structural_compare(Choice{Prop{"a"}}, Choice{Prop{"a"}}), 0);
}

TEST(DefaultOrder, FunctionValuesHaveIdentity) {
  // c and d have the same body but are built separately, so they count as different functions,
  // while the copy c2 keeps the identity of c.
  comparator<int> c([](int a, int b) { return a - b; });
  comparator<int> d([](int a, int b) { return a - b; });
  comparator<int> c2 = c;
  EXPECT_EQ(structural_compare(c, c2), 0);
  try {
    structural_compare(c, d);
    FAIL();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "compare: functional value");
  }
}

namespace {
// A choice type declared with a data alternative between data-less ones.
struct Lit {
  int v;
  auto fields() const { return std::tie(v); }
};
struct Top {};
struct Bot {};
using Mixed = std::variant<Lit, Top, Bot>;

// Formula-like values: a chain of wrappers around a leaf.
struct Wrap;
using Deep = std::variant<Top, Lit, Wrap>;
// The tag is compared before the pointer, and the pointer by the value behind it, so two chains
// built separately can be equal.
struct Wrap {
  std::string tag;
  std::shared_ptr<Deep> inner;
  auto fields() const { return std::tie(tag, inner); }
};

// The leaf is made first and each pass wraps the result so far, so the returned pointer is the
// outermost link: chain(2, 1) is a Wrap around a Wrap around Lit{1}.
std::shared_ptr<Deep> chain(int depth, int leaf) {
  auto d = std::make_shared<Deep>(Lit{leaf});
  for (int i = 0; i < depth; ++i) d = std::make_shared<Deep>(Wrap{"w", d});
  return d;
}
// Releases a chain link by link, so the test itself does not recurse.
void unchain(std::shared_ptr<Deep> d) {
  // The caller has to move its pointer in. A kept copy would make use_count 2 and end the loop at
  // once; the same test stops it at a link that another chain still shares.
  while (d && d.use_count() == 1 && std::holds_alternative<Wrap>(*d)) {
    // Emptying inner first means the link freed by the next assignment holds a null pointer, so
    // its destructor does not go on to the rest of the chain.
    std::shared_ptr<Deep> next = std::move(std::get<Wrap>(*d).inner);
    d = std::move(next);
  }
}

struct Copies {
  int a;
  std::string b;
  auto fields() const { return std::make_tuple(a, b); } // copies, not references
};
} // namespace

TEST(DefaultOrder, DatalessAlternativesFirstWhateverTheDeclarationOrder) {
  EXPECT_EQ(structural_compare(Mixed{Top{}}, Mixed{Bot{}}), -1);
  // Lit is declared first yet sorts last, because it carries data; Top and Bot keep their declared
  // order between themselves.
  EXPECT_EQ(structural_compare(Mixed{Bot{}}, Mixed{Lit{0}}), -1);
  EXPECT_EQ(structural_compare(Mixed{Lit{3}}, Mixed{Lit{2}}), 1);
  EXPECT_EQ(structural_compare(std::optional<std::vector<int>>{}, std::optional<std::vector<int>>(std::vector<int>{})), -1);
}

TEST(DefaultOrder, ArraysAreLengthFirstListsAreNot) {
  // One element against two gives -1 before 9 and 1 are compared; the same contents as a vector
  // give 1 below.
  EXPECT_EQ(structural_compare(Array<int>{9}, Array<int>{1, 1}), -1);
  EXPECT_EQ(structural_compare(Array<int>{1, 2}, Array<int>{1, 3}), -1);
  EXPECT_EQ(structural_compare(Array<int>{}, Array<int>{}), 0);
  EXPECT_EQ(structural_compare(std::vector<int>{9}, std::vector<int>{1, 1}), 1);
  EXPECT_EQ(structural_compare(std::array<int, 2>{1, 2}, std::array<int, 2>{1, 1}), 1);
  // The outer vector goes element by element: {5} ties with {5}, then the array of two is greater
  // than the array of one despite 1 < 9.
  EXPECT_EQ(structural_compare(std::vector<Array<int>>{{5}, {1, 1}}, std::vector<Array<int>>{{5}, {9}}), 1);
}

TEST(DefaultOrder, CharactersAsUnsignedCodesAndNestedComponents) {
  EXPECT_EQ(structural_compare('\xff', 'a'), 1);
  using P = std::pair<std::vector<std::string>, std::optional<int>>;
  EXPECT_EQ(structural_compare(P{{"a", "b"}, 1}, P{{"a", "b"}, 2}), -1);
  EXPECT_EQ(structural_compare(P{{"a", "c"}, 1}, P{{"a", "b"}, 2}), 1);
  EXPECT_EQ(structural_compare(std::tuple<int, std::vector<int>, int>{1, {2}, 3},
                               std::tuple<int, std::vector<int>, int>{1, {2}, 4}),
            -1);
  EXPECT_EQ(structural_compare(Copies{1, "b"}, Copies{1, "a"}), 1);
}

TEST(DefaultOrder, DeepValuesCompareWithoutRecursion) {
  // One nested call per link would need 200000 stack frames, which is what this depth is meant to
  // rule out.
  const int depth = 200000;
  auto a = chain(depth, 1), b = chain(depth, 2), c = chain(depth, 1);
  EXPECT_EQ(structural_compare(a, b), -1);
  EXPECT_EQ(structural_compare(b, a), 1);
  // a and c share no links, so a result of 0 requires walking both chains down to their leaves.
  EXPECT_EQ(structural_compare(a, c), 0);
  EXPECT_EQ(structural_compare(a, a), 0);
  // A difference near the top decides before the depth is walked.
  std::get<Wrap>(*c).tag = "x";
  EXPECT_EQ(structural_compare(a, c), -1);
  unchain(std::move(a));
  unchain(std::move(b));
  unchain(std::move(c));
}

TEST(DefaultOrder, LongListsAndSharedSubvalues) {
  std::vector<int> x(1000000, 7), y = x;
  y.back() = 8;
  EXPECT_EQ(structural_compare(x, y), -1);
  auto shared = std::make_shared<const std::string>("s");
  // The first elements are the same pointer and tie; then null sorts below a pointer that holds a
  // value.
  EXPECT_EQ(structural_compare(std::vector<std::shared_ptr<const std::string>>{shared, nullptr},
                               std::vector<std::shared_ptr<const std::string>>{shared, shared}),
            -1);
}

TEST(DefaultOrder, FunctionValuesInsideValues) {
  comparator<int> c([](int a, int b) { return a - b; });
  comparator<int> d([](int a, int b) { return a - b; });
  using R = std::pair<int, comparator<int>>;
  EXPECT_EQ(structural_compare(R{1, c}, R{2, d}), -1); // decided before the functions
  EXPECT_EQ(structural_compare(R{1, c}, R{1, c}), 0);
  EXPECT_THROW(structural_compare(R{1, c}, R{1, d}), Qorexceptions::InvalidArgument);
  // A std::function has no identity that survives copying: f ties with itself as the same object,
  // but its copy g is refused, unlike a copied comparator.
  std::function<int()> f = [] { return 1; }, g = f;
  EXPECT_EQ(structural_compare(f, f), 0);
  EXPECT_THROW(structural_compare(f, g), Qorexceptions::InvalidArgument);
  try {
    fail_abstract_value();
  } catch (const Qorexceptions::InvalidArgument& e) {
    EXPECT_STREQ(e.what(), "compare: abstract value");
  }
}

TEST(DefaultOrder, EmptyComparatorIsAnErrorNotACrash) {
  comparator<int> none;
  EXPECT_FALSE(none);
  EXPECT_THROW(none(1, 2), Qorexceptions::InvalidArgument);
}
