/*
 * Checks the small building blocks for options, pairs, triples, comparators, formatters and
 * domains, mostly with one literal case per rule. Comparators and formatters are combined from
 * simpler ones, and a domain pairs one of each so that both can be extended together to products
 * and options. Counters captured by reference show when a supplied function is called, since
 * skipping needless calls is part of the expected behaviour.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/data/qorbasedata.hpp"

using namespace Qorbasedata;

namespace {
// The comparator keeps a reference to calls, so the caller's counter must outlive it and every
// copy made of it.
comparator<int> counting(int& calls) {
  return comparator<int>([&calls](int a, int b) {
    ++calls;
    return a < b ? -1 : (a > b ? 1 : 0);
  });
}
} // namespace

TEST(Options, AccessAndLaziness) {
  std::optional<int> none, seven = 7;
  EXPECT_TRUE(Options::is_none(none));
  EXPECT_TRUE(Options::is_some(seven));
  EXPECT_EQ(Options::get_some(seven), 7);
  EXPECT_THROW(Options::get_some(none), Qorexceptions::NotFound);
  // The result type may differ from the input type: the int 7 becomes the text "7".
  EXPECT_EQ(Options::map_some(seven, [](int x) { return std::to_string(x); }), std::optional<std::string>("7"));
  EXPECT_FALSE(Options::map_some(none, [](int x) { return x; }));
  int calls = 0;
  auto f = [&calls](int x) {
    ++calls;
    return x + 1;
  };
  // An empty option yields the default 0 without running f, hence the zero count; with 7 present f
  // gives 8.
  EXPECT_EQ(Options::resolve(none, f, 0), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Options::resolve(seven, f, 0), 8);
}

TEST(PairsAndTriples, IndexedAccess) {
  auto p = Pairs::assemble(1, 2);
  EXPECT_EQ(Pairs::get(p, 0), 1);
  // Index 0 selects the first part, while 5 and -1 both fall through to the last one instead of
  // failing. Triples do the same after indexes 0 and 1.
  EXPECT_EQ(Pairs::get(p, 5), 2);
  EXPECT_EQ(Pairs::get(p, -1), 2);
  auto t = Triples::assemble(1, 2, 3);
  EXPECT_EQ(Triples::get(t, 0), 1);
  EXPECT_EQ(Triples::get(t, 1), 2);
  EXPECT_EQ(Triples::get(t, -1), 3);
  EXPECT_EQ(Triples::get(t, 9), 3);
  EXPECT_EQ(Triples::trd(Triples::assemble(1, std::string("b"), 'c')), 'c');
}

TEST(Comparators, DefaultAndNocompare) {
  const auto& d = Comparators::default_<std::vector<int>>();
  // Separate requests for the default comparator of one type must have the same identity, so that
  // code testing with same() recognises them.
  EXPECT_TRUE(d.same(Comparators::default_<std::vector<int>>()));
  EXPECT_EQ(d({1, 2}, {1, 2, 3}), -1);
  EXPECT_EQ(d({2}, {1, 5}), 1);
  EXPECT_EQ(Comparators::nocompare<int>()(1, 2), 0);
}

TEST(Comparators, LaterComponentsOnlyOnTies) {
  int calls = 0;
  auto c = Comparators::product(Comparators::default_<int>(), counting(calls));
  // 1 < 2 settles the pair, so the counting comparator for the second part must not run. In the
  // next case the first parts tie and 9 > 0 decides.
  EXPECT_EQ(c({1, 9}, {2, 0}), -1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(c({1, 9}, {1, 0}), 1);
  EXPECT_EQ(calls, 1);

  // The first non-zero result comes back unchanged.
  comparator<int> seven([](int a, int b) { return a == b ? 0 : 7; });
  EXPECT_EQ(Comparators::product3(Comparators::default_<int>(), Comparators::default_<int>(), seven)({1, 1, 1},
                                                                                                  {1, 1, 2}),
            7);
  auto c5 = Comparators::product5(Comparators::default_<int>(), Comparators::default_<int>(),
                                  Comparators::default_<int>(), Comparators::default_<int>(), seven);
  EXPECT_EQ(c5({0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}), 0);
  // The fourth components, 1 and 0, decide with 1 before seven sees the unequal fifth ones.
  EXPECT_EQ(c5({0, 0, 0, 1, 1}, {0, 0, 0, 0, 5}), 1);
  EXPECT_EQ(Comparators::product4(seven, seven, seven, seven)({0, 0, 3, 0}, {0, 0, 4, 0}), 7);

  auto by_len = Comparators::by_default_map<std::string>([](const std::string& s) { return s.size(); });
  auto tie_broken = Comparators::inner_product(by_len, Comparators::default_<std::string>());
  // Length decides first, 1 against 2, although plain text order would put "b" after "aa". Equal
  // lengths fall back to text order.
  EXPECT_EQ(tie_broken("b", "aa"), -1);
  EXPECT_EQ(tie_broken("b", "a"), 1);
}

TEST(Comparators, OptionCompareAndByMap) {
  int calls = 0;
  auto oc = Comparators::option_compare(counting(calls));
  // The three cases with a missing value are settled without the inner comparator, so its count
  // stays 0 until both sides hold a value.
  EXPECT_EQ(oc(std::nullopt, std::nullopt), 0);
  EXPECT_EQ(oc(std::nullopt, 3), -1);
  EXPECT_EQ(oc(3, std::nullopt), 1);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(oc(3, 4), -1);
  EXPECT_EQ(calls, 1);

  int mapped = 0;
  auto bm = Comparators::by_map<std::string>(Comparators::default_<int>(), [&mapped](const std::string& s) {
    ++mapped;
    // The cast comes before the minus because size() is unsigned and would wrap. The keys are -3
    // and -1, so the longer text sorts first, and each argument is mapped once.
    return -static_cast<int>(s.size());
  });
  EXPECT_EQ(bm("aaa", "b"), -1);
  EXPECT_EQ(mapped, 2);
}

TEST(Formatters, Texts) {
  EXPECT_EQ(Formatters::def_int(-42), "-42");
  EXPECT_EQ(Formatters::def_bool(false), "false");
  auto pf = Formatters::product<std::int64_t, std::string>(Formatters::def_int, Formatters::def_string);
  EXPECT_EQ(pf({3, "x"}), "(3,x)");
  auto tf = Formatters::product3<std::int64_t, std::int64_t, std::int64_t>(Formatters::def_int, Formatters::def_int,
                                                                           Formatters::def_int);
  EXPECT_EQ(tf({1, 2, 3}), "(1,2,3)");
  // The first text stands for a missing value; the second is put before the bracketed value.
  auto of = Formatters::option_format<std::int64_t>("n", "Some", Formatters::def_int);
  EXPECT_EQ(of(std::nullopt), "n");
  EXPECT_EQ(of(7), "Some(7)");
}

TEST(Domains, ProductAndOption) {
  auto di = Domains::make<std::int64_t>(Comparators::default_<std::int64_t>(), Formatters::def_int);
  auto ds = Domains::make<std::string>(Comparators::default_<std::string>(), Formatters::def_string);
  auto dp = Domains::product(di, ds);
  EXPECT_EQ(Domains::format(dp)({1, "a"}), "(1,a)");
  EXPECT_EQ(Domains::compare(dp)({1, "b"}, {1, "a"}), 1);
  auto dopt = Domains::option_domain(di);
  EXPECT_EQ(Domains::format(dopt)(std::nullopt), "None");
  EXPECT_EQ(Domains::format(dopt)(7), "Some(7)");
  // A missing value sorts below any present one, even 0, while the inner order applies between two
  // present values.
  EXPECT_EQ(Domains::compare(dopt)(std::nullopt, 0), -1);
}
