// The hash-consing table and its instance for formulas.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "garvel/src/lib/coalgformula.hpp"

using namespace CoAlgFormula;

namespace {

// Exercises the table that gives structurally equal formula nodes one shared value, so that
// comparing values is enough to compare formulas. A node goes in through hashcons, or a whole
// formula through hc_formula, and comes back with its tag, key, formula and a link to its
// negation. The second constructor argument decides whether negations are made along with the
// nodes. Each test makes its own table, because tags and lengths depend on what was inserted
// before.
formula p(const std::string& s) { return make(AP{s}); }
std::string numbered(int i) {
  std::string s = "p";
  s += std::to_string(i);
  return s;
}

TEST(HashConsing, EqualNodesShareOneValue) {
  HcFormula table(1, false);
  hcFormula a = table.hashcons(HCAP{"p"});
  hcFormula b = table.hashcons(HCAP{"p"});
  EXPECT_EQ(a, b);
  EXPECT_EQ(table.length(), 1);
  // Without negation pairing the link points back to the node itself, so it must not be read as a
  // negation.
  EXPECT_EQ(a->neg, a);
  // Same fields, different constructors: never shared.
  EXPECT_NE(table.hashcons(HCNOT{"p"}), a);
  hcFormula n1 = table.hashcons(HCNORM{a, a});
  hcFormula n2 = table.hashcons(HCNORMNEG{a, a});
  EXPECT_NE(n1, n2);
  EXPECT_EQ(table.hashcons(HCNORM{a, a}), n1);
  // One each for HCAP, HCNOT, HCNORM and HCNORMNEG: the repeated requests added nothing.
  EXPECT_EQ(table.length(), 4);
  EXPECT_GE(n1->hkey, 0);
}

TEST(HashConsing, NegationsArePairedWithConsecutiveTags) {
  HcFormula table(0, true);
  hcFormula a = table.hashcons(HCAP{"p"});
  EXPECT_EQ(a->tag, 0);
  EXPECT_EQ(a->neg->tag, 1);
  EXPECT_EQ(a->neg->neg, a);
  EXPECT_TRUE(std::holds_alternative<HCNOT>(a->neg->node));
  EXPECT_EQ(table.length(), 2);
  EXPECT_EQ(table.hashcons(HCNOT{"p"}), a->neg);
  hcFormula ex = table.hashcons(HCEX{"r", a});
  EXPECT_EQ(exportFormula(ex->neg->fml), "[r]~p");
  EXPECT_EQ(ex->neg->tag, 3);
  // A variable is its own negation.
  hcFormula x = table.hashcons(HCVAR{"X"});
  EXPECT_EQ(x->neg, x);
  // p and ~p have tags 0 and 1, <r>p and [r]~p have 2 and 3; X adds a single node, which makes
  // five.
  EXPECT_EQ(table.length(), 5);
}

TEST(HashConsing, BucketsGrowAndEveryValueStaysReachable) {
  HcFormula table(-5, false);
  EXPECT_EQ(table.bucket_count(), 1u);
  std::vector<std::size_t> sizes;
  std::vector<hcFormula> made;
  for (int i = 0; i < 15; ++i) {
    made.push_back(table.hashcons(HCAP{numbered(i)}));
    sizes.push_back(table.bucket_count());
  }
  // Passing twice the bucket count grows b buckets to 2b + 1, so the sizes run 1, 3, 7, 15.
  EXPECT_EQ(sizes[1], 1u);   // count 2
  EXPECT_EQ(sizes[2], 3u);   // count 3 passes 2
  EXPECT_EQ(sizes[6], 7u);   // count 7 passes 6
  EXPECT_EQ(sizes[14], 15u); // count 15 passes 14
  for (int i = 0; i < 15; ++i) EXPECT_EQ(table.hashcons(HCAP{numbered(i)}), made[static_cast<std::size_t>(i)]);
  std::unordered_set<hcFormula, HcFormula_hash, HcFormula_equal> seen;
  table.iter([&](hcFormula v) { seen.insert(v); });
  EXPECT_EQ(seen.size(), 15u);
  // Tags run from 0 without gaps when no negations are made: 0 + 1 + ... + 14 = 105.
  EXPECT_EQ(table.fold([](std::int64_t acc, hcFormula v) { return acc + v->tag; }, std::int64_t{0}), 105);
  EXPECT_EQ(HcFormula(std::int64_t{1} << 40, false).bucket_count(), static_cast<std::size_t>(HashConsing::max_array_length));
}

TEST(HashConsing, FormulasInNegationNormalForm) {
  HcFormula table(16, true);
  const formula f = const_and(const_or(p("p"), const_not(p("q"))), make(MU{"X", const_ex("", make(VAR{"X"}))}));
  hcFormula h = hc_formula(table, f);
  EXPECT_TRUE(equal(h->fml, f));
  EXPECT_EQ(hc_formula(table, f), h);  // the same formula again: the same value
  EXPECT_EQ(exportFormula(h->neg->fml), "~p & q | \xCE\xBDX.[]X");
  for (const formula& bad : {const_not(const_true()), const_imp(p("p"), p("q")), const_min(1, "", p("p")),
                             const_max(1, "", p("p")), const_equ(p("p"), p("q"))}) {
    try {
      // The left operand is accepted, so the refusal has to come from the nested one.
      hc_formula(table, const_or(p("p"), bad));
      ADD_FAILURE();
    } catch (const CoAlgException& e) {
      EXPECT_STREQ(e.what(), "Formula is not in negation normal form.");
    }
  }
  EXPECT_THROW(hc_formula(table, make(AG{p("p")})), CoAlgException);
}

TEST(HashConsing, ReplaceAndFreeOccurrences) {
  HcFormula table(1, false);
  hcFormula x = table.hashcons(HCVAR{"x"});
  hcFormula q = table.hashcons(HCAP{"q"});
  hcFormula binder = table.hashcons(HCMU{"x", x});
  EXPECT_EQ(hc_replace(table, "x", q, binder), binder);  // the binder stops it
  // The same node x is used twice, and both occurrences must be replaced, the one below the box
  // included.
  hcFormula body = table.hashcons(HCOR{x, table.hashcons(HCAX{"", x})});
  hcFormula replaced = hc_replace(table, "x", q, body);
  EXPECT_EQ(exportFormula(replaced->fml), "q | []q");
  EXPECT_EQ(hc_replace(table, "y", q, body), body);
  EXPECT_TRUE(hc_freeIn("x", binder));   // binders do not stop the search
  EXPECT_FALSE(hc_freeIn2("x", binder));
  EXPECT_TRUE(hc_freeIn2("x", x));
  EXPECT_TRUE(hc_freeIn2("x", table.hashcons(HCAND{q, binder})));
  EXPECT_FALSE(hc_freeIn("x", q));
}

} // namespace
