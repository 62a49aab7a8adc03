// The built program deciding validity and satisfiability of linear-time
// mu-calculus formulas: verdicts under every option with both solvers, no
// counter-model, the printed game and the statistics lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

using Testsupport::program_result;

namespace {

const std::string bin = QUILLON_BIN;
using Testsupport::banner;
using Testsupport::evaluated;
const std::string started = Testsupport::started("Decision Procedure For Linear-Time Mu Calculus");

// Measured times are masked in the result, which lets the tests below compare against a fixed "T
// sec".
program_result quillon(const std::vector<std::string>& args) { return Testsupport::run_masked(bin, args); }

using Testsupport::operator+;

// The recursive solver decides in one run. Otherwise the program runs twice: the first run prints
// the game, the reference solver solves it, and the second run reads that solution from a file.
// This relies on both runs numbering the game's states alike.
program_result solved(const std::vector<std::string>& args, bool recursive) {
  if (recursive) return quillon(args + std::vector<std::string>{"--torvane", "recursive"});
  const program_result printed = quillon(args + std::vector<std::string>{"-qu", "--printgame"});
  // Without a printed game there is nothing to solve, so the failure is raised with the program's
  // own error text.
  if (printed.status != 0) throw std::runtime_error("--printgame failed: " + printed.err);
  // The temporary file has to outlive the second run; it is a local, so it lasts until the return
  // expression has been evaluated.
  const Testsupport::TempFile solution(Mmcreference::solution_of_printed_game(printed.out));
  return quillon(args + std::vector<std::string>{"--parsesolution", solution.path});
}

// Verdicts and statistics arrive on standard error, which leaves standard output to the printed
// game.
bool says(const program_result& r, const std::string& line) { return r.err.find(line) != std::string::npos; }

const std::vector<std::string> procedure_options = {"", "ann", "comp", "litpro", "prefersmall", "preferlarge",
                                                    "woguarded"};

} // namespace

TEST(LtmcValidityProgram, VerdictsUnderEveryOptionWithBothSolversAndNoModel) {
  struct verdict_case {
    std::string mode, formula, verdict;
    bool small = true;  // few enough strategies for the reference solver
  };
  // The last formula wants p at every even position and not p at position 1, which the word
  // alternating p and not p meets. The formula marked false in fifth place says that p holds
  // infinitely often, so a word without p falsifies it.
  const std::vector<verdict_case> verdicts = {
      {"--validity", "p | !p", "Formula is valid!"},
      {"--validity", "(()p & ()q) ==> ()(p & q)", "Formula is valid!"},
      {"--validity", "(mu X.(p | ()X)) | (nu Y.(!p & ()Y))", "Formula is valid!"},
      {"--validity", "p", "Formula is falsifiable!"},
      {"--validity", "nu X.mu Y.((p & ()X) | ()Y)", "Formula is falsifiable!", false},
      {"--satisfiability", "mu W.mu X.((mu Z.(()X | ()Z)) | W)", "Formula is unsatisfiable!", false},
      {"--satisfiability", "nu X.(p & ()()X) & ()!p", "Formula is satisfiable!"},
  };
  for (const auto& c : verdicts)
    for (const auto& o : procedure_options)
      for (const bool recursive : {false, true}) {
        // Large games skip only the exhaustive solver and are still judged by the recursive one.
        // Five small cases run both ways and two run one way, so seven option choices give 5*7*2 +
        // 2*7 = 84 verdicts.
        if (!recursive && !c.small) continue;
        SCOPED_TRACE(c.mode + " " + c.formula + " / " + o + (recursive ? " / recursive" : ""));
        // The model option -gm is passed in every run, so the checks on empty output below hold
        // even with it.
        std::vector<std::string> args{c.mode, "ltmc", "-gm"};
        if (!o.empty()) args = args + std::vector<std::string>{"-opt", o};
        const program_result r = solved(args + std::vector<std::string>{c.formula}, recursive);
        EXPECT_EQ(r.status, 0) << r.err;
        // The surrounding newlines make the verdict match as a whole line.
        EXPECT_TRUE(says(r, "\n" + c.verdict + "\n")) << r.err;
        // A falsifiable formula gets no counter-model.
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(says(r, "Extracting Transition System.")) << r.err;
      }
}

TEST(LtmcValidityProgram, PrintedGamesAndStatistics) {
  for (const auto& o : procedure_options) {
    std::vector<std::string> args{"-val", "ltmc", "-pg"};
    if (!o.empty()) args = args + std::vector<std::string>{"-opt", o};
    const program_result r = quillon(args + std::vector<std::string>{"nu X.mu Y.((p & ()X) | ()Y)"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output is parsed as it stands, so anything but the game on standard output would break
    // this.
    const Qorgames::explicit_initpg g = Qorgameparser::parse_explicit_initpg(std::string_view(r.out));
    EXPECT_TRUE(says(r, "Game has " + std::to_string(g.game.size()) + " states (NBA ")) << o << r.err;
    // Labels are present exactly under ann: each node's label is empty if and only if the option
    // is something else.
    for (const auto& n : g.game) EXPECT_EQ(n.label.empty(), o != "ann") << o;
  }
  const program_result verbose = quillon({"-ve", "-val", "ltmc", "-pg", "()p | ()!p"});
  // Compares the whole of standard error, so a changed, added or reordered message shows up here.
  // The five subformulas are p, !p, ()p, ()!p and the disjunction.
  EXPECT_EQ(verbose.err, banner + evaluated + started +
                             "Decision Procedure For Linear-Time Mu Calculus\n"
                             "Transforming given formula...T sec\n"
                             "Transformed formula: ()p | ()!p\n"
                             "Formula Length: 6\n"
                             "Decompose formula...T sec\n"
                             "Subformula Cardinality: 5\n"
                             "Initializing automata...T sec\n"
                             "Building...\n\rBuilding...0\rBuilding... finished in T sec\n\n"
                             "nba_states: 1\nnba_transitions: 2\ndpa_states: 1\ndpa_transitions: 2\ngame_states: 3\n"
                             "game_cached_timing: T sec\ngame_timing: T sec\ndpa_cached_timing: T sec\n"
                             "dpa_timing: T sec\nnba_cached_timing: T sec\nnba_timing: T sec\n"
                             "Game has 3 states (NBA 1 , DPA 1).\n");
  // A box with an action label has no linear-time reading. The run stops before the transformation
  // messages and exits with status 2.
  const program_result wrong = quillon({"-val", "ltmc", "[a]p"});
  EXPECT_EQ(wrong.err, banner + evaluated + started + "Decision Procedure For Linear-Time Mu Calculus\n"
                                                      "Formula is not able to be interpreted as LTMC\n");
  EXPECT_EQ(wrong.status, 2);
}
