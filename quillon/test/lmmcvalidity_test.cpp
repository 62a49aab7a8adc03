// The built program deciding validity and satisfiability of labelled modal
// mu-calculus formulas: verdicts under every option with both solvers,
// counter-models checked by the program's own model checking and by the
// evaluator, the printed game, and the statistics lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "quillon/test/support/lmmcreference.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

using Testsupport::program_result;

namespace {

// QUILLON_BIN has to be defined when this test is compiled, and it must name a program that can be
// run from the test's working directory.
const std::string bin = QUILLON_BIN;
using Testsupport::banner;
using Testsupport::evaluated;
const std::string started = Testsupport::started("Decision Procedure For Labelled Modal Mu Calculus");

using Testsupport::TempFile;

// Times in the output are masked, which is why the exact comparisons below can write T sec in
// their place.
program_result quillon(const std::vector<std::string>& args) { return Testsupport::run_masked(bin, args); }

using Testsupport::operator+;

using Testsupport::opt;

// The run with the game solved by the reference solver through a solution
// file, or by the library's recursive solver.
program_result solved(const std::vector<std::string>& args, bool recursive) {
  // The recursive solver needs one run of the program. The other branch needs two: one prints the
  // game, the next reads the solution. Both get the same arguments, because the solution refers to
  // nodes by number and another option could number them differently.
  if (recursive) return quillon(args + std::vector<std::string>{"--torvane", "recursive"});
  const program_result printed = quillon(args + std::vector<std::string>{"-qu", "--printgame"});
  // A failed first run throws instead of passing empty text to the reference solver, so the report
  // shows the program's own error.
  if (printed.status != 0) throw std::runtime_error("--printgame failed: " + printed.err);
  // The file object is a named local so that its path stays usable until the second run has ended.
  const TempFile solution(Mmcreference::solution_of_printed_game(printed.out));
  return quillon(args + std::vector<std::string>{"--parsesolution", solution.path});
}

// Verdicts and progress are looked for on standard error; standard output carries only the printed
// system or game.
bool says(const program_result& r, const std::string& line) { return r.err.find(line) != std::string::npos; }

// Whether the labelled system is a model, by the program's own model checking.
bool model_checks(const std::string& formula, const std::string& system) {
  const TempFile lts(system);
  // The recursive solver is used here whichever solver produced the system, so both kinds of run
  // are judged in the same way. Output with neither sentence throws, so a crashed check cannot
  // pass for the answer that the system is no model.
  const program_result r = solved({"-mc", "lmmc", "-ts", lts.path, formula}, true);
  if (says(r, "Transition system is a model of the formula!\n")) return true;
  if (says(r, "Transition system is no model of the formula!\n")) return false;
  throw std::runtime_error("model checking gave no verdict: " + r.err);
}

const std::vector<std::string> procedure_options = {"", "ann", "comp", "litpro", "prefersmall", "preferlarge",
                                                    "woguarded"};

struct verdict_case {
  std::string mode, formula, verdict;
};

// Several entries differ in one detail that decides the verdict. [a]p | <a>!p is valid, since an
// a-successor either has p or serves the diamond. [a]p | <b>!p is falsified by one a-successor
// without p and no b-edge. Likewise nu X.(p | X) is valid, while mu X.(p | X) is falsified by a
// state without p.
const std::vector<verdict_case> verdicts = {
    {"--validity", "tt", "Formula is valid!"},
    {"--validity", "[a]p | <a>!p", "Formula is valid!"},
    {"--validity", "nu X.([a]X & [b]X)", "Formula is valid!"},
    {"--validity", "nu X.(p | X)", "Formula is valid!"},
    {"--validity", "(mu X.(p | <a>X)) | (nu Y.(!p & [a]Y))", "Formula is valid!"},
    {"--validity", "[a](p ==> q) ==> ([a]p ==> [a]q)", "Formula is valid!"},
    {"--validity", "p", "Formula is falsifiable!"},
    {"--validity", "[a]p | <b>!p", "Formula is falsifiable!"},
    {"--validity", "[a]p | [b]q", "Formula is falsifiable!"},
    {"--validity", "mu X.(p | X)", "Formula is falsifiable!"},
    {"--validity", "nu X.<a>X", "Formula is falsifiable!"},
    {"--validity", "(nu X.(p & [a]X)) ==> [b]p", "Formula is falsifiable!"},
    {"--satisfiability", "<a>tt & [a]ff", "Formula is unsatisfiable!"},
    {"--satisfiability", "mu X.<b>X", "Formula is unsatisfiable!"},
    {"--satisfiability", "<a>p & <b>!p & [a]q", "Formula is satisfiable!"},
    {"--satisfiability", "nu X.(<a>X & [b]ff)", "Formula is satisfiable!"},
};

// Runs 16 formulas under 7 option settings, so 112 decisions for each solver. The verdict must not
// depend on the option, which is why each formula carries just one expected text.
void check_verdicts(bool recursive) {
  for (const auto& c : verdicts)
    for (const auto& o : procedure_options) {
      SCOPED_TRACE(c.mode + " " + c.formula + " / " + o + (recursive ? " / recursive" : ""));
      const program_result r =
          solved(std::vector<std::string>{c.mode, "lmmc", "-gm"} + opt(o) + std::vector<std::string>{c.formula}, recursive);
      EXPECT_EQ(r.status, 0) << r.err;
      // The newlines around the verdict make it match as a whole line and not as a part of some
      // longer message.
      EXPECT_TRUE(says(r, "\n" + c.verdict + "\n")) << r.err;
      const bool has_model = c.verdict == "Formula is falsifiable!" || c.verdict == "Formula is satisfiable!";
      // Standard output must be non-empty exactly when a system is due: for a valid or an
      // unsatisfiable formula even a stray byte fails the test.
      EXPECT_EQ(!r.out.empty(), has_model) << r.out;
      if (!has_model) continue;
      EXPECT_TRUE(says(r, "Extracting Transition System.\nTransition System has ")) << r.err;
      // A counter-model is no model of the formula; a model of a satisfiable
      // formula is one.
      const bool expected = c.mode == "--satisfiability";
      // The same system is judged twice, by the program's model checker and by the evaluator in
      // the test support, so a mistake shared by the program's two modes would still show up.
      EXPECT_EQ(model_checks(c.formula, r.out), expected) << r.out;
      EXPECT_EQ(Lmmcreference::holds(c.formula, r.out), expected) << r.out;
    }
}

} // namespace

TEST(LmmcValidityProgram, VerdictsAndModelsWithTheReferenceSolver) { check_verdicts(false); }

TEST(LmmcValidityProgram, VerdictsAndModelsWithTheRecursiveSolver) { check_verdicts(true); }

TEST(LmmcValidityProgram, CounterModelShapesAndAnnotations) {
  struct shape {
    std::string formula, model;
  } shapes[] = {
      {"p", "lts 0;\nstart 0;\n0  ;\n"},
      {"[a]p", "lts 1;\nstart 0;\n0 a:1 ;\n1  ;\n"},
      {"!p | [b]q", "lts 1;\nstart 0;\n0 b:1 p;\n1  ;\n"},
      {"<a>p | !q", "lts 0;\nstart 0;\n0  q;\n"},
  };
  // Each model makes both sides of its formula false. For !p | [b]q, state 0 carries p and has a
  // b-edge to state 1, which lacks q; for <a>p | !q, state 0 has q and no edge at all.
  for (const auto& s : shapes)
    for (const bool recursive : {false, true}) EXPECT_EQ(solved({"-val", "lmmc", "-gm", s.formula}, recursive).out, s.model);
  const program_result r = solved({"-val", "lmmc", "-gm", "-opt", "ann", "[a]p"}, false);
  // Searching backwards from position 0 can only match at the very start, so this is a prefix
  // test. It stops before the automaton state in the label, whose text is not fixed here.
  EXPECT_EQ(r.out.rfind("lts 1;\nstart 0;\n0 a:1  \"Tuple ([[a]p], ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n1   \"NT ([p])\";\n"), std::string::npos) << r.out;
}

TEST(LmmcValidityProgram, PrintedGamesReadBack) {
  for (const std::string f : {"(mu X.(p | <a>X)) <==> (p | <a>(mu X.(p | <a>X)))", "mu X.(p | X)", "[a]p | [b]q"})
    for (const auto& o : procedure_options) {
      SCOPED_TRACE(f + " / " + o);
      const program_result r = quillon(std::vector<std::string>{"-val", "lmmc", "-pg"} + opt(o) + std::vector<std::string>{f});
      ASSERT_EQ(r.status, 0) << r.err;
      // The parser gets a view into r.out, so r must live until the parse is done.
      const Qorgames::explicit_initpg g = Qorgameparser::parse_explicit_initpg(std::string_view(r.out));
      EXPECT_EQ(g.initial, 0);
      // The count in the message is compared with the number of nodes read back, so a node lost or
      // added in printing would be noticed.
      EXPECT_TRUE(says(r, "Game has " + std::to_string(g.game.size()) + " states (NBA ")) << r.err;
      for (const auto& n : g.game) {
        EXPECT_FALSE(n.successors.empty());  // dead ends are printed with a loop
        EXPECT_EQ(n.label.empty(), o != "ann");
      }
    }
}

TEST(LmmcValidityProgram, StatisticsAtVerbosityOneAndTwo) {
  const program_result quiet = quillon({"-val", "lmmc", "-pg", "[a]p | <a>!p"});
  // The three states are the disjunction, the sequent of [a]p and <a>!p after the split, and TT,
  // which the modal step reaches because p meets !p.
  EXPECT_EQ(quiet.err, banner + evaluated + started +
                           "Decision Procedure For Labelled Modal Mu Calculus\n"
                           "Building...\n\rBuilding... finished in T sec\n\n"
                           "Game has 3 states (NBA 1 , DPA 1).\n");
  const program_result verbose = quillon({"-ve", "-val", "lmmc", "-opt", "comp", "-pg", "[a]p | <a>!p"});
  // The cardinality 5 counts the disjunction, [a]p, p, <a>!p and !p. The two transitions are the
  // split of the disjunction and the step that chooses the box.
  EXPECT_EQ(verbose.err, banner + evaluated + started +
                             "Decision Procedure For Labelled Modal Mu Calculus\n"
                             "Transforming given formula...T sec\n"
                             "Transformed formula: [a]p | <a>!p\n"
                             "Formula Length: 8\n"
                             "Formula Variable Occurrences: 0\n"
                             "Decompose formula...T sec\n"
                             "Subformula Cardinality: 5\n"
                             "Initializing automata...T sec\n"
                             "Building...\n\rBuilding...0\rBuilding... finished in T sec\n\n"
                             "nba_states: 1\nnba_transitions: 2\ndpa_states: 1\ndpa_transitions: 2\ngame_states: 3\n"
                             "game_cached_timing: T sec\ngame_timing: T sec\ndpa_cached_timing: T sec\n"
                             "dpa_timing: T sec\nnba_cached_timing: T sec\nnba_timing: T sec\n"
                             "Game has 3 states (NBA 1 , DPA 1).\n");
  const program_result model = solved({"-ve", "-val", "lmmc", "-gm", "[a]p"}, false);
  const std::string tail = "Formula is falsifiable!\nExtracting Transition System.\nBuilding Transition System...\n"
                           "\rBuilding...0\rBuilding... finished in T sec\n\nTransition System has 2 states.\n\n";
  // Without this check a shorter output would make the unsigned subtraction wrap, and substr would
  // throw instead of reporting a mismatch.
  ASSERT_GE(model.err.size(), tail.size());
  EXPECT_EQ(model.err.substr(model.err.size() - tail.size()), tail);
}

TEST(LmmcValidityProgram, FailuresEndWithOneLine) {
  // The modality carries no label, so the labelled logic cannot read it. The heading is already
  // out by then, and the run ends with status 2.
  program_result r = quillon({"-val", "lmmc", "<>p"});
  EXPECT_EQ(r.err, banner + evaluated + started + "Decision Procedure For Labelled Modal Mu Calculus\n"
                                                  "Formula is not able to be interpreted as LMMC\n");
  EXPECT_EQ(r.status, 2);
  // Player 1 wins node 0 by the file, but its strategy is missing where the
  // counter-model needs it.
  const TempFile no_strategy("paritysol 2;\n0 1;\n1 1;\n2 1;\n");
  r = quillon({"-val", "lmmc", "-gm", "-ps", no_strategy.path, "p & q"});
  EXPECT_TRUE(says(r, "Formula is falsifiable!\nExtracting Transition System.\n"
                      "Counter-model extraction: the strategy gives no successor for node 0 of the decision game.\n"))
      << r.err;
  // The verdict is announced before extraction starts, yet no partial system may reach standard
  // output when extraction fails.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}
