// The utility module: list operations, the agent list and the option parser.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "garvel/src/lib/ostrelutils.hpp"

using namespace OstrelUtils;

namespace {

TEST(OstrelUtils, ListOperations) {
  EXPECT_EQ(to_string([](int) { return std::string("x"); }, std::vector<int>{1, 2}), "[| x x |]");
  EXPECT_EQ(to_string([](int) { return std::string("x"); }, std::vector<int>{}), "[| |]");
  // Only neighbouring repeats are dropped, so the last 1 survives because the 2 stands between it
  // and the others.
  EXPECT_EQ(uniq(std::vector<int>{1, 1, 2, 1}), (std::vector<int>{1, 2, 1}));
  // The comparison fixes the order too: subsets without 'a' come before those with it.
  EXPECT_EQ(powerset(std::vector<char>{'a', 'b'}),
            (std::vector<std::vector<char>>{{}, {'b'}, {'a'}, {'a', 'b'}}));
  EXPECT_THROW(powerset(std::vector<int>(max_powerset_length + 1, 0)), std::length_error);
  EXPECT_EQ(combinations(std::vector<std::vector<int>>{{1, 2}, {3}, {4, 5}}),
            (std::vector<std::vector<int>>{{1, 3, 4}, {1, 3, 5}, {2, 3, 4}, {2, 3, 5}}));
  // No lists give no combinations at all, rather than the one empty combination of a mathematical
  // product.
  EXPECT_TRUE(combinations(std::vector<std::vector<int>>{}).empty());
  EXPECT_EQ(combinations(std::vector<std::vector<int>>{{7, 8}}), (std::vector<std::vector<int>>{{7}, {8}}));
  EXPECT_EQ(prod(std::vector<int>{1, 2}, std::vector<char>{'a', 'b'}),
            (std::vector<std::pair<int, char>>{{1, 'a'}, {1, 'b'}, {2, 'a'}, {2, 'b'}}));
  EXPECT_EQ(zip(std::vector<int>{1, 2, 3}, std::vector<int>{4, 5}), (std::vector<std::pair<int, int>>{{1, 4}, {2, 5}}));
  // Commas, blanks and tabs all separate, and leading or trailing separators add no element.
  EXPECT_EQ(intlist_of_string(",1, 2\t3,"), (std::vector<int>{1, 2, 3}));
  EXPECT_THROW(intlist_of_string("1 x"), std::invalid_argument);
  EXPECT_TRUE(included(std::vector<int>{2, 1}, std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(included(std::vector<int>{4}, std::vector<int>{1, 2, 3}));
  int calls = 0;
  EXPECT_TRUE(any([&](int x) { return ++calls, x > 1; }, std::vector<int>{1, 2, 3}));
  EXPECT_EQ(calls, 2);  // stops at the first success
  EXPECT_TRUE(all([](int x) { return x > 0; }, std::vector<int>{1, 2}));
  EXPECT_EQ(flip([](int a, int b) { return a - b; }, 1, 5), 4);
  // The second function runs first: 3 + 1 = 4, then 4 * 2 = 8. The other order would give 7.
  EXPECT_EQ(compose([](int a) { return a * 2; }, [](int a) { return a + 1; }, 3), 8);
  EXPECT_THROW(fromSome(std::optional<int>{}), No_value);
  // A negative count runs the body zero times, so calls keeps the 2 that any left.
  repeat(-2, [&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(OstrelUtils, AgentsAreSortedWithoutDuplicates) {
  EXPECT_EQ(cl_get_agents(), (std::vector<int>{1, 2, 3, 4, 5}));
  cl_set_agents({3, 1, 3, 2});
  EXPECT_EQ(cl_get_agents(), (std::vector<int>{1, 2, 3}));
  // The agent list outlives the test, so the initial list is put back for tests that run later in
  // the same process.
  cl_set_agents({1, 2, 3, 4, 5});
}

// Actions append here as they run, which lets one string comparison check both the order of the
// options and their parameters.
struct settings {
  std::vector<std::string> seen;
};

std::vector<Args::option<settings>> options() {
  using namespace Args;
  return {
      {"verbose", 'v', "talk\nmore", flag_action<settings>{[](settings s) {
         s.seen.push_back("v");
         return s;
       }}},
      {"agents", std::nullopt, "agent list", param_action<settings>{"<list>", [](const std::string& p, settings s) {
                                                                       s.seen.push_back("agents=" + p);
                                                                       return s;
                                                                     }}},
      {"newline", '\n', "odd", flag_action<settings>{[](settings s) { return s; }}},
  };
}

// Parsing starts at index 1 to skip the program name. The result is either the error's message or
// the recorded entries, each followed by ";".
std::string parse_message(const std::vector<std::string>& argv) {
  auto r = Args::parse(argv, 1, options(), settings{});
  if (auto* e = std::get_if<Args::parse_error>(&r)) return e->message;
  std::string out;
  for (const auto& s : std::get<Args::parse_ok<settings>>(r).value.seen) out += s + ";";
  return out;
}

TEST(OstrelUtils, OptionParser) {
  // "--agents" takes the next word as its parameter, and "-vxyz" counts as a single "v" with the
  // letters after it ignored.
  EXPECT_EQ(parse_message({"prog", "--verbose", "--agents", "1,2", "-vxyz"}), "v;agents=1,2;v;");
  EXPECT_EQ(parse_message({"prog", "-x"}), "Unknown option x");
  // "--" does not end the options: it is read as a short option named "-". A lone "-", tested
  // below, is an argument instead.
  EXPECT_EQ(parse_message({"prog", "--"}), "Unknown option -");
  EXPECT_EQ(parse_message({"prog", "--nope"}), "Unknown option nope");
  EXPECT_EQ(parse_message({"prog", "file"}), "Unknown argument file");
  EXPECT_EQ(parse_message({"prog", "-"}), "Unknown argument -");
  EXPECT_EQ(parse_message({"prog", "--agents"}), "Parameter missing for flag \xC2\xBB--agents\xC2\xAB");
  std::ostringstream out;
  // With 1 passed, flags are indented by one space and description lines by three. A newline in a
  // description starts another indented line, while a newline as short name is printed escaped.
  Args::help(out, 1, options());
  EXPECT_EQ(out.str(), " --verbose,-v\n   talk\n   more\n --agents <list>\n   agent list\n --newline,-\\n\n   odd\n");
}

} // namespace
