// The built generator, run as a user runs it: standard output, standard
// error and exit status compared exactly.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "garvel/benchmarks/garvel.hpp"
#include "garvel/test/support/run_program.hpp"

using GarvelTest::program_result;

namespace {

const std::string bin = GARVEL_BIN;

program_result garvel(const std::vector<std::string>& args) { return GarvelTest::run_program(bin, args); }

std::string usage() {
  const std::string indent(25, ' ');
  return "Usage: " + bin +
         " SYNTAX FORMULA_FAMILY n\n"
         "\n"
         "SYNTAX: Either 'ostrel' or 'quillon'\n"
         "\n"
         "FORMULA_FAMILY:\n"
         "    - linear_dpa_is_nba: linear parity condition is\n" +
         indent +
         "nondet. b\xC3\xBC"
         "chi condition [1]; valid\n"
         "    - linear_dpa_is_nba_neg: same, but negated; unsatisfiable\n"
         "    - pg_even_odd: parity games are more expressive than even-odd games; valid\n"
         "    - pg_even_odd_neg: same, but negated; unsatisfiable\n"
         "    - pg_domgame: parity games are more expressive than dominator games; valid\n"
         "    - pg_domgame_neg: same, but negated; unsatisfiable\n"
         "    - enpa_is_enba: transform ex. npa to equivalent ex. nba; valid\n"
         "    - enpa_is_enba_neg: same, but negated; unsatisfiable\n"
         "    - enpa_to_enba: ex. npa implies ex. nba\n" +
         indent +
         "(left-to-right direction of enpa_is_enba); valid\n"
         "    - enpa_to_enba_neg: same, but negated; unsatisfiable\n"
         "    - unpa_is_unba: transform univ. npa to equivalent univ. nba; valid\n"
         "    - unpa_is_unba_neg: same, but negated; satisfiable\n"
         "    - unpa_to_unba: univ. npa implies univ. nba\n" +
         indent +
         "(left-to-right direction of unpa_is_unba); valid\n"
         "    - unpa_to_unba_neg: same, but negated; satisfiable\n"
         "    - unpa_is_unba_dual: dual formulation of unpa_is_unba, with\n" +
         indent +
         "odd dominators; valid\n"
         "    - unpa_is_unba_dual_neg: same, but negated; unsatisfiable\n"
         "\n"
         "n: Index of the formula in the family\n"
         "\n";
}

// The usage text up to the reference line, whose address is ours to choose.
void expect_usage(const program_result& r, int status) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, "");
  ASSERT_GE(r.out.size(), usage().size());
  EXPECT_EQ(r.out.substr(0, usage().size()), usage());
  const std::string last = r.out.substr(usage().size());
  EXPECT_EQ(last.rfind("[1]: ", 0), 0u) << last;
  EXPECT_TRUE(last.size() > 15 && last.substr(last.size() - 9) == ", page 7\n") << last;
  EXPECT_EQ(last.find('\n'), last.size() - 1);
}

TEST(GarvelCli, WrongArgumentCountPrintsUsageWithStatusZero) {
  expect_usage(garvel({}), 0);
  expect_usage(garvel({"quillon", "early_ac"}), 0);
  expect_usage(garvel({"quillon", "early_ac", "1", "2"}), 0);
}

TEST(GarvelCli, UnknownSyntaxOrFamilyPrintsUsageWithStatusOne) {
  expect_usage(garvel({"Ostrel", "pg_domgame", "1"}), 1);
  expect_usage(garvel({"quillon ", "pg_domgame", "1"}), 1);
  expect_usage(garvel({"quillon", "pg_domgame_NEG", "1"}), 1);
  // The syntax word is tested first: a bad index is never looked at.
  expect_usage(garvel({"foo", "bar", "x"}), 1);
  expect_usage(garvel({"quillon", "bar", "x"}), 1);
}

TEST(GarvelCli, IndexBelowOneIsRefusedWithTheUsage) {
  expect_usage(garvel({"quillon", "pg_domgame", "0"}), 1);
  expect_usage(garvel({"ostrel", "early_ac", "-3"}), 1);
}

TEST(GarvelCli, BadIndexEndsWithOneLineOnStandardErrorAndStatusTwo) {
  for (const std::string& n : std::vector<std::string>{"x", "", "-", "1x", " 1", "+1", "0x10", "1 "}) {
    const program_result r = garvel({"quillon", "pg_domgame", n});
    EXPECT_EQ(r.status, 2) << n;
    EXPECT_EQ(r.out, "") << n;
    EXPECT_EQ(r.err, "The index n is not an integer: " + n + "\n") << n;
  }
  // The families grow quadratically: an index past the limit is refused
  // before anything is built, also one beyond the range of int.
  for (const std::string& n : {std::to_string(Garvel::max_index + 1), std::string("99999999999999999999")}) {
    const program_result big = garvel({"ostrel", "early_caching_ac", n});
    EXPECT_EQ(big.status, 2);
    EXPECT_EQ(big.out, "");
    EXPECT_EQ(big.err, "The index n must be at most " + std::to_string(Garvel::max_index) + ": " + n + "\n");
  }
  expect_usage(garvel({"quillon", "pg_domgame", "-99999999999999999999"}), 1);
}

TEST(GarvelCli, PrintsOneLineInEitherSyntax) {
  struct row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"quillon", "linear_dpa_is_nba", "1"},
       "((mu X. ((() X ) | (!q1))) | (((nu X1. (q1 & (() X1 ))) | (ff)) & ((mu X1. (q1 & (() X1 ))) | (tt))))\n"},
      {{"ostrel", "linear_dpa_is_nba", "1"},
       "\xCE\xBCX.(O X | ~q1) | (\xCE\xBDX1.(q1 & O X1) | False) & (\xCE\xBCX1.(q1 & O X1) | True)\n"},
      {{"ostrel", "enpa_to_enba", "1"}, "\xCE\xBCX.(<>X | ~q1) | \xCE\xBDX1.(q1 & []X1) | False\n"},
      {{"quillon", "enpa_to_enba", "1"},
       "((mu X. ((<> X ) | (!q1))) | ((nu X1. (q1 & ([] X1 ))) | (ff)))\n"},
  };
  for (const auto& r : rows) {
    const program_result got = garvel(r.args);
    EXPECT_EQ(got.status, 0) << r.args[1];
    EXPECT_EQ(got.err, "") << r.args[1];
    EXPECT_EQ(got.out, r.out) << r.args[1];
  }
}

TEST(GarvelCli, EveryFamilyRunsInBothSyntaxes) {
  // early_ac is not in the usage text but is accepted.
  const program_result early = garvel({"quillon", "early_ac", "1"});
  EXPECT_EQ(early.status, 0);
  EXPECT_EQ(early.out.size(), 647u);
  for (const auto& f : Garvel::family_table()) {
    for (const std::string syntax : {"quillon", "ostrel"}) {
      const program_result r = garvel({syntax, f.id, "3"});
      std::ostringstream expected;
      EXPECT_EQ(Garvel::run({"garvel", syntax, f.id, "3"}, expected), 0);
      EXPECT_EQ(r.status, 0) << f.id;
      EXPECT_EQ(r.err, "") << f.id;
      EXPECT_EQ(r.out, expected.str()) << f.id;
    }
  }
}

// A formula, a usage text or a failure that cannot be written (a full
// device, a closed descriptor) is a failed run: status 2, and one line on
// standard error when it is standard output that failed.
TEST(GarvelCli, AnOutputThatCannotBeWrittenEndsTheRunWithStatusTwo) {
  const std::string lost = "Cannot write to standard output.\n";
  const std::string index = std::to_string(Garvel::max_index);
  struct Case {
    std::vector<std::string> args;
    std::string redirections, err;
    int status;
  } cases[] = {
      {{"quillon", "pg_even_odd", "2"}, ">/dev/full", lost, 2},
      {{"quillon", "pg_even_odd", "2"}, ">&-", lost, 2},
      {{"quillon", "pg_even_odd", "2"}, ">&- 2>&-", "", 2},
      // Written in many pieces, the last ones lost.
      {{"ostrel", "linear_dpa_is_nba", index}, ">/dev/full", lost, 2},
      // The usage text, after a wrong argument count (status 0) or a wrong
      // family (status 1).
      {{}, ">/dev/full", lost, 2},
      {{"quillon", "no_family", "1"}, ">&-", lost, 2},
      // A failure whose line is lost keeps its status.
      {{"quillon", "pg_domgame", "x"}, "2>/dev/full", "", 2},
      {{"quillon", "pg_domgame", "x"}, "2>&-", "", 2},
      // Nothing written to standard error: nothing lost.
      {{"quillon", "pg_even_odd", "2"}, "2>&- >/dev/null", "", 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words{"-c", "exec \"$0\" \"$@\" " + c.redirections, bin};
    words.insert(words.end(), c.args.begin(), c.args.end());
    const program_result r = GarvelTest::run_program("/bin/sh", words);
    const std::string trace = testing::PrintToString(c.args) + " " + c.redirections;
    EXPECT_EQ(r.out, "") << trace;
    EXPECT_EQ(r.err, c.err) << trace;
    EXPECT_EQ(r.status, c.status) << trace;
    EXPECT_EQ(r.signal, 0) << trace;
  }
}

TEST(GarvelCli, LargestIndexRuns) {
  const program_result r = garvel({"ostrel", "linear_dpa_is_nba", std::to_string(Garvel::max_index)});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_GT(r.out.size(), 1000000u);
}

} // namespace
