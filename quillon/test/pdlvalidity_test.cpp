// The built program deciding validity, satisfiability and model checking of
// PDL formulas: verdicts under every procedure option, counter-models checked
// by the program's own model checking and by the semantics, printed games
// read back, the statistics lines and the failures.
//
// The decision game is solved two ways: by the reference solver, through a
// solution file handed to "--parsesolution" (the game printed by
// "--printgame" is the game that the solution file answers, node for node),
// and by the library's "recursive" solver.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/pdlreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

using Testsupport::program_result;

namespace {

const std::string bin = QUILLON_BIN;
using Testsupport::banner;
using Testsupport::evaluated;
// Opens the procedure's part of stderr; the exact comparisons below join banner, evaluated and
// this text in that order.
const std::string started = Testsupport::started("Decision Procedure For PDL");

using Testsupport::TempFile;

// Times in the output are masked as T, so whole messages can be compared exactly.
program_result quillon(const std::vector<std::string>& args) { return Testsupport::run_masked(bin, args); }

using Testsupport::operator+;

// The run with the game solved by the reference solver.
program_result with_reference(const std::vector<std::string>& args) {
  // The first run only prints the game. It gets the same arguments as the second, because the
  // solution names nodes by number and both runs have to number the game alike.
  const program_result printed = quillon(args + std::vector<std::string>{"-qu", "--printgame"});
  // Thrown rather than expected, since the helper has to return a result and solving a failed
  // run's output would hide the cause.
  if (printed.status != 0) throw std::runtime_error("--printgame failed: " + printed.err);
  // Stays in scope until the second run has returned, because that run reads the file by its path.
  const TempFile solution(Mmcreference::solution_of_printed_game(printed.out));
  return quillon(args + std::vector<std::string>{"--parsesolution", solution.path});
}

program_result with_recursive(const std::vector<std::string>& args) {
  return quillon(args + std::vector<std::string>{"--torvane", "recursive"});
}

// Verdicts and statistics arrive on stderr; stdout carries the printed model or game.
bool says(const program_result& r, const std::string& line) { return r.err.find(line) != std::string::npos; }

// Whether the system is a model, by the program's own model checking.
bool model_checks(const std::string& formula, const std::string& system, bool recursive) {
  const TempFile ts(system);
  const std::vector<std::string> args{"-mc", "pdl", "-ts", ts.path, formula};
  // The flag picks the solver, so a caller can stay with the one that produced the model.
  const program_result r = recursive ? with_recursive(args) : with_reference(args);
  if (says(r, "Transition system is a model of the formula!\n")) return true;
  if (says(r, "Transition system is no model of the formula!\n")) return false;
  // With neither line the run gave no answer, which must not pass for a negative verdict.
  throw std::runtime_error("model checking gave no verdict: " + r.err);
}

// The empty set is the default behaviour; the last set combines three options.
const std::vector<std::vector<std::string>> procedure_options = {
    {}, {"-opt", "ann"}, {"-opt", "comp"}, {"-opt", "litpro"}, {"-opt", "prefersmall"}, {"-opt", "preferlarge"},
    {"-opt", "comp", "-opt", "litpro", "-opt", "ann"}};

// The verdict is matched as a whole line of stderr, so it has to be spelled exactly as the program
// prints it.
struct verdict_case {
  std::string mode;  // --validity or --satisfiability
  std::string formula;
  std::string verdict;
};

// [a^*]<a>tt stands under both modes: a state without an a step falsifies it, and a state with an
// a loop satisfies it. <a^*>p ==> <a>p fails because a star may take no step, so a single state
// with p and no successor is a counter-model.
const std::vector<verdict_case> verdicts = {
    {"--validity", "tt", "Formula is valid!"},
    {"--validity", "[a^*]p | <a^*>!p", "Formula is valid!"},
    {"--validity", "[a^*](p ==> [a]p) ==> (p ==> [a^*]p)", "Formula is valid!"},
    {"--validity", "<(a|b)^*>p ==> <(a^*.b^*)^*>p", "Formula is valid!"},
    {"--validity", "[p?]q <==> (!p | q)", "Formula is valid!"},
    {"--validity", "ff", "Formula is falsifiable!"},
    {"--validity", "[b.a]p", "Formula is falsifiable!"},
    {"--validity", "<a^*>p ==> <a>p", "Formula is falsifiable!"},
    {"--validity", "[a^*]<a>tt", "Formula is falsifiable!"},
    {"--satisfiability", "<a^*>p & [a^*]!p", "Formula is unsatisfiable!"},
    {"--satisfiability", "<a><b>p & [a][b]!q & <(a|b)^*>q", "Formula is satisfiable!"},
    {"--satisfiability", "[a^*]<a>tt", "Formula is satisfiable!"},
};

} // namespace

// Every verdict under every option, with both solvers; every printed model
// checked by the program's model checking and by the semantics: a
// counter-model is no model of the formula, a model of a satisfiable formula
// is one.
TEST(PdlValidityProgram, VerdictsAndModelsUnderEveryOption) {
  // Two solvers, twelve formulas and seven option sets give 168 combinations, and with the
  // reference solver each of them starts the program twice before a model is checked.
  for (const bool recursive : {false, true})
    for (const auto& c : verdicts)
      for (const auto& o : procedure_options) {
        SCOPED_TRACE(c.mode + " " + c.formula + " / " + (o.empty() ? "" : o.back()) + (recursive ? " recursive" : ""));
        const std::vector<std::string> args =
            std::vector<std::string>{c.mode, "pdl", "-gm"} + o + std::vector<std::string>{c.formula};
        const program_result r = recursive ? with_recursive(args) : with_reference(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(says(r, "\n" + c.verdict + "\n")) << r.err;
        const bool has_model = c.verdict == "Formula is falsifiable!" || c.verdict == "Formula is satisfiable!";
        // Valid and unsatisfiable formulas have no model to show, so stdout has to be empty
        // exactly for them.
        EXPECT_EQ(!r.out.empty(), has_model) << r.out;
        if (!has_model) continue;
        EXPECT_TRUE(says(r, "Extracting Transition System.\nTransition System has ")) << r.err;
        // rfind from position 0 can match only at the start, so this asks whether the output
        // begins with the header.
        EXPECT_EQ(r.out.rfind("lts ", 0), 0u) << r.out;
        // A counter-model must make the formula false and a satisfying model must make it true, so
        // one flag serves both checks below.
        const bool wanted = c.mode == "--satisfiability";
        EXPECT_EQ(model_checks(c.formula, r.out, recursive), wanted) << r.out;
        // Judged by the semantics this time, so a mistake shared by the program's validity and
        // model checking parts would still show.
        EXPECT_EQ(Pdlreference::holds(c.formula, r.out), wanted) << r.out;
      }
}

// The number after lts is the highest state number, not the count: the model for [b.a]p has states
// 0 to 2 and is headed lts 2. For [a]p | !q the disjunct !q has to fail too, so state 0 carries q.
TEST(PdlValidityProgram, CounterModelShapes) {
  struct shape {
    std::string formula, model;
  } shapes[] = {
      {"p", "lts 0;\nstart 0;\n0  ;\n"},
      {"[a]p | !q", "lts 1;\nstart 0;\n0 a:1 q;\n1  ;\n"},
      {"<a>p", "lts 0;\nstart 0;\n0  ;\n"},
      {"[b.a]p", "lts 2;\nstart 0;\n0 b:1 ;\n1 a:2 ;\n2  ;\n"},
  };
  // None of these formulas leaves the refuting player a choice, so both solvers have to yield the
  // same text.
  for (const auto& s : shapes) {
    EXPECT_EQ(with_reference({"-val", "pdl", "-gm", s.formula}).out, s.model) << s.formula;
    EXPECT_EQ(with_recursive({"-val", "pdl", "-gm", s.formula}).out, s.model) << s.formula;
  }
  // With ann each state carries the label of its game position. The automaton's state shows as a
  // pair of sets, here the waiting thread and an empty set.
  const program_result r = with_reference({"-val", "pdl", "-gm", "-opt", "ann", "[a]p"});
  EXPECT_EQ(r.out, "lts 1;\nstart 0;\n0 a:1  \"Tuple ([[a]p], ({<WAITING>},{}))\";\n1   \"NT ([p])\";\n");
}

TEST(PdlValidityProgram, PrintedGamesReadBack) {
  for (const std::string f : {"<(a|b)^*>p ==> <(a^*.b^*)^*>p", "[a^*]<a>tt", "tt"})
    for (const auto& o : procedure_options) {
      SCOPED_TRACE(f + " / " + (o.empty() ? "" : o.back()));
      const program_result r = quillon(std::vector<std::string>{"-val", "pdl", "-pg"} + o + std::vector<std::string>{f});
      // Stops on a failed run, whose output would not be a game to parse.
      ASSERT_EQ(r.status, 0) << r.err;
      const Qorgames::explicit_initpg g = Qorgameparser::parse_explicit_initpg(std::string_view(r.out));
      EXPECT_EQ(g.initial, 0);
      // The size comes from the parsed text and the count from the program's message, so a node
      // lost in printing would show.
      EXPECT_TRUE(says(r, "Game has " + std::to_string(g.game.size()) + " states (NcoBA ")) << r.err;
      // Searched for in the whole set, since ann is also one of the three combined options.
      const bool ann = std::find(o.begin(), o.end(), "ann") != o.end();
      for (const auto& n : g.game) {
        EXPECT_FALSE(n.successors.empty());
        EXPECT_EQ(n.label.empty(), !ann);
        EXPECT_TRUE(n.priority == 0 || n.priority == 1);
      }
    }
}

TEST(PdlValidityProgram, StatisticsAtVerbosityOneAndTwo) {
  const program_result quiet = quillon({"-val", "pdl", "-pg", "[a]p | <a>!p"});
  EXPECT_EQ(quiet.err, banner + evaluated + started +
                           "Decision Procedure For PDL\n"
                           "Building...\n\rBuilding... finished in T sec\n\n"
                           "Game has 3 states (NcoBA 1 , DBA 1).\n");
  // The higher verbosity adds the prepared formula, the times of the phases and the counters. It
  // also shows the progress count 0 after Building, which the quiet run above leaves out.
  const program_result verbose = quillon({"-ve", "-val", "pdl", "-opt", "comp", "-pg", "[a]p | <a>!p"});
  EXPECT_EQ(verbose.err, banner + evaluated + started +
                             "Decision Procedure For PDL\n"
                             "Transforming given formula...T sec\n"
                             "Transformed formula: [a]p | <a>!p\n"
                             "Formula Length: 8\n"
                             "Decompose formula...T sec\n"
                             "Initializing automata...T sec\n"
                             "Building...\n\rBuilding...0\rBuilding... finished in T sec\n\n"
                             "ncoba_states: 1\nncoba_transitions: 2\ndba_states: 1\ndba_transitions: 2\ngame_states: 3\n"
                             "game_cached_timing: T sec\ngame_timing: T sec\ndba_cached_timing: T sec\n"
                             "dba_timing: T sec\nncoba_cached_timing: T sec\nncoba_timing: T sec\n"
                             "Game has 3 states (NcoBA 1 , DBA 1).\n");
  // A line gives node, priority, owner and successors. Node 0 splits the disjunction, node 1 is
  // the modal step over a, and node 2 loops on itself with priority 0, because p and !p have met
  // there and the formula holds.
  EXPECT_EQ(verbose.out, "parity 2;\nstart 0;\n0 0 1 1;\n1 1 0 2;\n2 0 0 2;\n");
  // Solving and the counter-model at verbosity 2.
  const program_result solved = with_reference({"-ve", "-val", "pdl", "-gm", "[a]p"});
  const std::string tail = "Calling solver parsesolution...\n\n\nFinished solving: T sec\n\n"
                           "Formula is falsifiable!\nExtracting Transition System.\nBuilding Transition System...\n"
                           "\rBuilding...0\rBuilding... finished in T sec\n\nTransition System has 2 states.\n\n";
  // Sizes are unsigned: on a shorter output the subtraction in the next check would wrap around.
  ASSERT_GE(solved.err.size(), tail.size());
  EXPECT_EQ(solved.err.substr(solved.err.size() - tail.size()), tail);
  EXPECT_EQ(solved.out, "lts 1;\nstart 0;\n0 a:1 ;\n1  ;\n");
}

TEST(PdlValidityProgram, FailuresEndWithOneLine) {
  // Banner and heading are out before the formula is refused, so the error line follows them.
  program_result r = quillon({"-val", "pdl", "mu X.X"});
  EXPECT_EQ(r.err, banner + evaluated + started + "Decision Procedure For PDL\nFormula is not able to be interpreted as PDL\n");
  EXPECT_EQ(r.status, 2);
  // The formula is a proper diamond, but p & q stands where a program belongs, so the message
  // names the program.
  r = quillon({"-val", "pdl", "<p & q>r"});
  EXPECT_EQ(r.err, banner + evaluated + started + "Decision Procedure For PDL\nProgram is not able to be interpreted as PDL\n");
  EXPECT_EQ(r.status, 2);
  // Player 1 wins node 0 by the file, but its strategy is missing.
  const TempFile no_strategy("paritysol 2;\n0 1;\n1 1;\n2 1;\n");
  // The solution file is accepted and the verdict printed; the gap shows only when extraction asks
  // for a move at node 0. Nothing of a model may have reached stdout by then.
  r = quillon({"-val", "pdl", "-gm", "-ps", no_strategy.path, "p & q"});
  EXPECT_TRUE(says(r, "Formula is falsifiable!\nExtracting Transition System.\n"
                      "Counter-model extraction: the strategy gives no successor for node 0 of the decision game.\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

// ---------------------------------------------------------------------------
// Model checking

TEST(PdlModelCheckingProgram, VerdictsPrintedGamesAndFailures) {
  // The a steps run from 0 to 1 to 2 and back to 0, b loops on state 2, and p holds everywhere. So
  // <a.a.b>p goes 0, 1, 2, 2 and holds, while [(a|b)^*]<b>tt fails already in state 0, which has
  // no b step.
  const TempFile cycle("lts 2;\nstart 0;\n0 a:1 p;\n1 a:2 p;\n2 a:0,b:2 p \"init\";\n");
  for (const auto& [f, model] : std::vector<std::pair<std::string, bool>>{
           {"[a^*]p", true}, {"<a^*>!p", false}, {"<a.a.b>p", true}, {"<c>q", false}, {"[(a|b)^*]<b>tt", false}})
    for (const auto& o : {std::vector<std::string>{}, std::vector<std::string>{"-opt", "comp"}}) {
      const std::vector<std::string> args = std::vector<std::string>{"-mc", "pdl", "-ts", cycle.path} + o +
                                            std::vector<std::string>{f};
      const std::string line = model ? "Transition system is a model of the formula!\n"
                                     : "Transition system is no model of the formula!\n";
      EXPECT_TRUE(says(with_recursive(args), line)) << f;
      EXPECT_TRUE(says(with_reference(args), line)) << f;
    }
  const program_result printed = quillon({"-mc", "pdl", "-ts", cycle.path, "-opt", "ann", "-pg", "<a>p"});
  // Positions pair a formula with a state: <a>p at 0 moves along a to p at 1, and as p holds there
  // the play ends in the atom node, a loop with priority 0.
  EXPECT_EQ(printed.out, "parity 2;\nstart 0;\n0 1 0 1 \"Tuple (<a>p, 0)\";\n1 0 0 2 \"Tuple (p, 1)\";\n2 0 0 2 \"Atom 0\";\n");
  EXPECT_TRUE(says(printed, "Game has 3 states.\n")) << printed.err;
  program_result r = quillon({"-mc", "pdl", "-ts", cycle.path, "-pg", "tt"});
  EXPECT_TRUE(says(r, "Game has 2 states.\n")) << r.err;
  const TempFile no_start("lts 0;\n0 ;\n");
  r = quillon({"-mc", "pdl", "-ts", no_start.path, "-tvn", "recursive", "p"});
  EXPECT_EQ(r.err, banner + evaluated + "\nUsing Modelchecking Procedure For PDL\nStarting procedure...\n\n"
                                        "Modelchecking Procedure For PDL\nInitial node statement missing.\n");
  EXPECT_EQ(r.status, 2);
  // p could be decided in state 0 alone, yet the run has to fail, so transition targets are
  // checked beyond what the formula needs.
  const TempFile dangling("lts 1;\nstart 0;\n0 a:1 ;\n1 a:5 ;\n");
  r = quillon({"-mc", "pdl", "-ts", dangling.path, "-pg", "p"});
  EXPECT_TRUE(says(r, "State 1 of the transition system has a transition to 5, which is not a state of the system.\n"))
      << r.err;
  EXPECT_EQ(r.status, 2);
}
