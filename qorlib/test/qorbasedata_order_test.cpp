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
  EXPECT_EQ(structural_compare(std::vector<int>{2}, std::vector<int>{1, 5}), 1);
  EXPECT_EQ(structural_compare(std::string("ab"), std::string("abc")), -1);
  EXPECT_EQ(structural_compare(std::string("b"), std::string("abc")), 1);
  EXPECT_EQ(structural_compare(std::string("\xff"), std::string("a")), 1);
  EXPECT_EQ(structural_compare(false, true), -1);
  EXPECT_EQ(structural_compare(std::optional<int>{}, std::optional<int>{0}), -1);
}

TEST(DefaultOrder, NanIsSmallestAndEqualToItself) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(structural_compare(nan, nan), 0);
  EXPECT_EQ(structural_compare(nan, -HUGE_VAL), -1);
  EXPECT_EQ(structural_compare(1.0, nan), 1);
}

TEST(DefaultOrder, ChoiceTypesDatalessFirstThenFields) {
  EXPECT_EQ(structural_compare(Choice{TT{}}, Choice{FF{}}), -1);
  EXPECT_EQ(structural_compare(Choice{FF{}}, Choice{Prop{"a"}}), -1);
  EXPECT_EQ(structural_compare(Choice{Prop{"z"}}, Choice{And{0, 0}}), -1);
  EXPECT_EQ(structural_compare(Choice{And{1, 2}}, Choice{And{1, 1}}), 1);
  EXPECT_EQ(structural_compare(Choice{Prop{"a"}}, Choice{Prop{"a"}}), 0);
}

TEST(DefaultOrder, FunctionValuesHaveIdentity) {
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
