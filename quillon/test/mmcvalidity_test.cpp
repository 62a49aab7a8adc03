// The built program deciding validity and satisfiability of modal
// mu-calculus formulas: verdicts, counter-models, the printed game, the
// statistics lines and the front end's checks that need a procedure.
//
// The decision game is solved two ways: by the reference solver, through a
// solution file handed to "--parsesolution" (the game printed by
// "--printgame" is the game that the solution file answers, node for node),
// and by the library's "recursive" solver once it is registered.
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
const std::string started = Testsupport::started("Decision Procedure For Modal Mu Calculus");

using Testsupport::TempFile;

program_result quillon(const std::vector<std::string>& args) { return Testsupport::run_masked(bin, args); }

using Testsupport::operator+;

using Testsupport::opt;

// The run with the game solved by the reference solver.
program_result with_reference(const std::vector<std::string>& args) {
  const program_result printed = quillon(args + std::vector<std::string>{"-qu", "--printgame"});
  if (printed.status != 0) throw std::runtime_error("--printgame failed: " + printed.err);
  const TempFile solution(Mmcreference::solution_of_printed_game(printed.out));
  return quillon(args + std::vector<std::string>{"--parsesolution", solution.path});
}

bool library_has_recursive_solver() {
  static const bool has = [] {
    const auto help = Testsupport::run_program(bin, {"--help"});
    const auto row = help.out.find("use torvane with");
    if (row == std::string::npos) return false;
    const std::string line = help.out.substr(row, help.out.find('\n', row) - row) + " ";
    return line.find(" recursive ") != std::string::npos;
  }();
  return has;
}

program_result with_recursive(const std::vector<std::string>& args) {
  return quillon(args + std::vector<std::string>{"--torvane", "recursive"});
}

bool says(const program_result& r, const std::string& line) { return r.err.find(line) != std::string::npos; }

// Whether the system is a model, by the program's own model checking.
bool model_checks(const std::string& formula, const std::string& system, bool recursive) {
  const TempFile ts(system);
  const std::vector<std::string> args{"-mc", "mmc", "-ts", ts.path, formula};
  const program_result r = recursive ? with_recursive(args) : with_reference(args);
  if (says(r, "Transition system is a model of the formula!\n")) return true;
  if (says(r, "Transition system is no model of the formula!\n")) return false;
  throw std::runtime_error("model checking gave no verdict: " + r.err);
}

const std::vector<std::string> procedure_options = {"", "ann", "comp", "litpro", "prefersmall", "preferlarge",
                                                    "woguarded"};

using Mmcreference::verdict_case;

const std::vector<verdict_case>& verdicts = Mmcreference::certain_verdicts();

// Every verdict under every option; every printed (counter-)model checked by
// the program's model checking: a counter-model is no model of the formula,
// a model of a satisfiable formula is one.
// With a back end given, the game is solved by it and the models are checked
// with the reference solver.
void check_verdicts(bool recursive, const std::vector<std::string>& backend = {}) {
  for (const auto& c : verdicts)
    for (const auto& o : procedure_options) {
      SCOPED_TRACE(c.mode + " " + c.formula + " / " + o);
      const std::vector<std::string> args = std::vector<std::string>{c.mode, "mmc", "-gm"} + opt(o) +
                                            std::vector<std::string>{c.formula};
      const program_result r = !backend.empty() ? quillon(args + backend)
                               : recursive      ? with_recursive(args)
                                                : with_reference(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(says(r, "\n" + c.verdict + "\n")) << r.err;
      const bool has_model = c.verdict == "Formula is falsifiable!" || c.verdict == "Formula is satisfiable!";
      EXPECT_EQ(!r.out.empty(), has_model) << r.out;
      if (!has_model) continue;
      EXPECT_TRUE(says(r, "Extracting Transition System.\nTransition System has ")) << r.err;
      const bool model = model_checks(c.formula, r.out, recursive);
      EXPECT_EQ(model, c.mode == "--satisfiability") << r.out;
      EXPECT_EQ(Mmcreference::holds(c.formula, r.out), c.mode == "--satisfiability") << r.out;
    }
}

} // namespace

TEST(MmcValidityProgram, VerdictsAndModelsWithTheReferenceSolver) { check_verdicts(false); }

TEST(MmcValidityProgram, VerdictsAndModelsWithTheRecursiveSolver) {
  if (!library_has_recursive_solver()) GTEST_SKIP() << "the parity game library registers no solver \"recursive\" yet";
  check_verdicts(true);
}

// Policy iteration: the same verdicts, and every printed (counter-)model
// checked by the reference.
TEST(MmcValidityProgram, VerdictsAndModelsWithPolicyIteration) {
  for (const auto& c : verdicts) {
    SCOPED_TRACE(c.mode + " " + c.formula);
    const program_result r = quillon({c.mode, "mmc", "-gm", c.formula, "--torvane", "policyiter"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(says(r, "\n" + c.verdict + "\n")) << r.err;
    const bool has_model = c.verdict == "Formula is falsifiable!" || c.verdict == "Formula is satisfiable!";
    EXPECT_EQ(!r.out.empty(), has_model) << r.out;
    if (has_model) {
      EXPECT_EQ(Mmcreference::holds(c.formula, r.out), c.mode == "--satisfiability") << r.out;
    }
  }
}

// The local model checker explores the on-the-fly game itself as the
// partial back end, and the explicit game as a library solver.
TEST(MmcValidityProgram, VerdictsAndModelsWithTheLocalModelChecker) {
  check_verdicts(false, {"--partialtorvane", "modelchecker"});
  check_verdicts(false, {"--torvane", "modelchecker"});
}

TEST(MmcValidityProgram, LocalModelCheckerRuns) {
  const std::string formula = "(mu X.(p | <>X)) | (nu Y.(!p & []Y))";
  const program_result partial = quillon({"-val", "mmc", "--partialtorvane", "modelchecker", formula});
  EXPECT_EQ(partial.status, 0);
  EXPECT_EQ(partial.out, "");
  EXPECT_EQ(partial.err, banner + evaluated + started +
                             "Decision Procedure For Modal Mu Calculus\n"
                             "Calling partial solver partialtorvane...\n\n"
                             "Game has 13 states (NBA 5 , DPA 10).\n\n"
                             "Finished solving: T sec\n\n"
                             "Formula is valid!\n\n");
  const program_result full = quillon({"-val", "mmc", "--torvane", "modelchecker", formula});
  EXPECT_EQ(full.status, 0);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, banner + evaluated + started +
                          "Decision Procedure For Modal Mu Calculus\n"
                          "Building...\n\rBuilding... finished in T sec\n\n"
                          "Game has 13 states (NBA 5 , DPA 10).\n"
                          "Calling solver torvane...\n\n\n"
                          "Finished solving: T sec\n\n"
                          "Formula is valid!\n\n");
  const program_result model = quillon({"-val", "mmc", "-gm", "--partialtorvane", "modelchecker", "[]p"});
  EXPECT_EQ(model.out, "ts 1;\nstart 0;\n0 1 ;\n1  ;\n");
  EXPECT_TRUE(says(model, "Formula is falsifiable!\nExtracting Transition System.\nTransition System has 2 states.\n"))
      << model.err;
}

TEST(MmcValidityProgram, CounterModelShapes) {
  // Player 1 has no choice in these games: the models are exact.
  struct shape {
    std::string formula, model;
  } shapes[] = {
      {"p", "ts 0;\nstart 0;\n0  ;\n"},
      {"[]p", "ts 1;\nstart 0;\n0 1 ;\n1  ;\n"},
      {"!p | []q", "ts 1;\nstart 0;\n0 1 p;\n1  ;\n"},
  };
  for (const auto& s : shapes) {
    const program_result r = with_reference({"-val", "mmc", "-gm", s.formula});
    EXPECT_EQ(r.out, s.model) << s.formula;
    if (library_has_recursive_solver()) {
      EXPECT_EQ(with_recursive({"-val", "mmc", "-gm", s.formula}).out, s.model);
    }
  }
  // With "ann" each state is annotated with its game position.
  const program_result r = with_reference({"-val", "mmc", "-gm", "-opt", "ann", "[]p"});
  EXPECT_EQ(r.out.substr(0, 28), "ts 1;\nstart 0;\n0 1  \"Tuple (");
  EXPECT_NE(r.out.find("\n1   \"NT ([p])\";\n"), std::string::npos) << r.out;
}

TEST(MmcValidityProgram, UnguardedLeastFixpointsGiveCheckedCounterModels) {
  for (const std::string f : {"mu X.X", "mu X.(p | X)"})
    for (const std::vector<std::string>& o :
         {std::vector<std::string>{"-opt", "woguarded"}, std::vector<std::string>{"-opt", "comp", "-opt", "woguarded"}}) {
      SCOPED_TRACE(f + " " + o.back() + " " + o[1]);
      const program_result r = with_reference(std::vector<std::string>{"-val", "mmc", "-gm"} + o + std::vector<std::string>{f});
      EXPECT_TRUE(says(r, "Formula is falsifiable!\n")) << r.err;
      EXPECT_FALSE(model_checks(f, r.out, false)) << r.out;
      if (library_has_recursive_solver()) {
        const program_result s = with_recursive(std::vector<std::string>{"-val", "mmc", "-gm"} + o + std::vector<std::string>{f});
        EXPECT_FALSE(model_checks(f, s.out, true)) << s.out;
      }
    }
}

TEST(MmcValidityProgram, PrintedGamesReadBack) {
  for (const std::string f : {"(mu X.(p | <>X)) <==> (p | <>(mu X.(p | <>X)))", "mu X.(p | X)", "tt"})
    for (const auto& o : procedure_options) {
      SCOPED_TRACE(f + " / " + o);
      const program_result r = quillon(std::vector<std::string>{"-val", "mmc", "-pg"} + opt(o) + std::vector<std::string>{f});
      ASSERT_EQ(r.status, 0) << r.err;
      const Qorgames::explicit_initpg g = Qorgameparser::parse_explicit_initpg(std::string_view(r.out));
      EXPECT_EQ(g.initial, 0);
      EXPECT_TRUE(says(r, "Game has " + std::to_string(g.game.size()) + " states (NBA ")) << r.err;
      for (const auto& n : g.game) {
        EXPECT_FALSE(n.successors.empty());  // dead ends are printed with a loop
        EXPECT_EQ(n.label.empty(), o != "ann");
      }
    }
}

TEST(MmcValidityProgram, StatisticsAtVerbosityOneAndTwo) {
  const program_result quiet = quillon({"-val", "mmc", "-pg", "[]p | <>!p"});
  EXPECT_EQ(quiet.err, banner + evaluated + started +
                           "Decision Procedure For Modal Mu Calculus\n"
                           "Building...\n\rBuilding... finished in T sec\n\n"
                           "Game has 3 states (NBA 1 , DPA 1).\n");
  const program_result verbose = quillon({"-ve", "-val", "mmc", "-opt", "comp", "-pg", "[]p | <>!p"});
  EXPECT_EQ(verbose.err, banner + evaluated + started +
                             "Decision Procedure For Modal Mu Calculus\n"
                             "Transforming given formula...T sec\n"
                             "Transformed formula: []p | <>!p\n"
                             "Formula Length: 6\n"
                             "Decompose formula...T sec\n"
                             "Subformula Cardinality: 5\n"
                             "Initializing automata...T sec\n"
                             "Building...\n\rBuilding...0\rBuilding... finished in T sec\n\n"
                             "nba_states: 1\nnba_transitions: 2\ndpa_states: 1\ndpa_transitions: 2\ngame_states: 3\n"
                             "game_cached_timing: T sec\ngame_timing: T sec\ndpa_cached_timing: T sec\n"
                             "dpa_timing: T sec\nnba_cached_timing: T sec\nnba_timing: T sec\n"
                             "Game has 3 states (NBA 1 , DPA 1).\n");
  // Solving and the counter-model at verbosity 2.
  const program_result solved = with_reference({"-ve", "-val", "mmc", "-gm", "[]p"});
  const std::string tail = "Calling solver parsesolution...\n\n\nFinished solving: T sec\n\n"
                           "Formula is falsifiable!\nExtracting Transition System.\nBuilding Transition System...\n"
                           "\rBuilding...0\rBuilding... finished in T sec\n\nTransition System has 2 states.\n\n";
  ASSERT_GE(solved.err.size(), tail.size());
  EXPECT_EQ(solved.err.substr(solved.err.size() - tail.size()), tail);
}

// ---------------------------------------------------------------------------
// The front end's checks with the registered procedure

TEST(MmcValidityProgram, FrontEndChecks) {
  // A missing formula.
  program_result r = quillon({"--validity", "mmc"});
  EXPECT_EQ(r.err, banner + "Failure: You need to specify a formula.\n");
  EXPECT_EQ(r.status, 1);
  // Model checking without a transition system, after the formula was evaluated.
  r = quillon({"-mc", "mmc", "p"});
  EXPECT_EQ(r.err, banner + evaluated + "Failure: You need to specify a transition system.\n");
  EXPECT_EQ(r.status, 1);
  r = quillon({"-mc", "mmc", "#undefined"});
  EXPECT_EQ(r.err, banner + "Evaluating formula... \nIdentifier '#undefined' is undefined.\n");
  EXPECT_EQ(r.status, 2);
  // Parse failures: the lexer's on standard output, status 2 either way.
  r = quillon({"-val", "mmc", "p & {"});
  EXPECT_EQ(r.out, "Parser failure :: lexing: empty token\n");
  EXPECT_EQ(r.err, banner + "Evaluating formula... \n");
  EXPECT_EQ(r.status, 2);
  r = quillon({"-val", "mmc", "p &"});
  EXPECT_EQ(r.out, "Parse error\nsyntax error\n");
  EXPECT_EQ(r.err, banner + "Evaluating formula... \nSyntax error in the formula.\n");
  EXPECT_EQ(r.status, 2);
  // A formula the logic cannot interpret.
  r = quillon({"-val", "mmc", "<a>p"});
  EXPECT_EQ(r.err, banner + evaluated + started + "Decision Procedure For Modal Mu Calculus\n"
                                                  "Formula is not able to be interpreted as MMC\n");
  EXPECT_EQ(r.status, 2);
  // A free fixpoint variable, as the labelled and linear-time procedures
  // report it: with a solver, without the guarded transformation, and under
  // satisfiability (where the negation of the negated formula frees it).
  const std::vector<std::vector<std::string>> free_variable = {
      {"-val", "mmc", "--torvane", "recursive", "X"},
      {"-val", "mmc", "-opt", "woguarded", "-pg", "mu X.(X | Y)"},
      {"-sat", "mmc", "-opt", "comp", "--torvane", "recursive", "!(nu X.([]X & Y))"}};
  for (const auto& args : free_variable) {
    r = quillon(args);
    EXPECT_EQ(r.err, banner + evaluated + started +
                         "Decision Procedure For Modal Mu Calculus\nThe formula has a free fixpoint variable.\n")
        << args.back();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 2);
  }
  // The environment's lexer failure: status 2, no "Parser failure".
  const TempFile env("#a := {;");
  r = quillon({"-val", "mmc", "-env", env.path, "p"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, banner + "Parsing environment... \nCannot read the environment from '" + env.path +
                       "': lexing: empty token\n");
  EXPECT_EQ(r.status, 2);
  // An environment that defines the formula.
  const TempFile defs("#f($n) := \\ $n = 0 -> p \\ tt -> [] #f($n - 1);");
  r = with_reference({"-val", "mmc", "-gm", "-env", defs.path, "#f(2)"});
  EXPECT_TRUE(says(r, "Parsing environment... T sec\n" + evaluated)) << r.err;
  EXPECT_EQ(r.out, "ts 2;\nstart 0;\n0 1 ;\n1 2 ;\n2  ;\n");
}

TEST(MmcValidityProgram, OptionsReachTheProcedureInAnyOrder) {
  // "-opt comp -opt ann": both hold; compacted labels end with their priority.
  for (const auto& order : {std::vector<std::string>{"-opt", "comp", "-opt", "ann"},
                            std::vector<std::string>{"-opt", "ann", "-opt", "comp"}}) {
    const program_result r = quillon(std::vector<std::string>{"-val", "mmc", "-pg"} + order + std::vector<std::string>{"[]p | <>!p"});
    EXPECT_EQ(r.out,
              "parity 2;\nstart 0;\n0 0 1 1 \"Tuple ([[]p | <>!p], ((1,{<WAITING>},{}),1)) 0\";\n"
              "1 1 0 2 \"Tuple ([[]p, <>!p], ((1,{<WAITING>},{}),1)) 1\";\n2 0 0 2 \"TT 0\";\n");
  }
}

TEST(MmcValidityProgram, PrintGameAndBackEndTheLastOneWins) {
  const program_result printed = quillon({"-qu", "-val", "mmc", "-pg", "[]p"});
  const TempFile solution(Mmcreference::solution_of_printed_game(printed.out));
  program_result r = quillon({"-val", "mmc", "-ps", solution.path, "-pg", "[]p"});
  EXPECT_EQ(r.out, printed.out);
  EXPECT_FALSE(says(r, "Formula is"));
  r = quillon({"-val", "mmc", "-pg", "-ps", solution.path, "[]p"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, banner + evaluated + started +
                       "Decision Procedure For Modal Mu Calculus\n"
                       "Building...\n\rBuilding... finished in T sec\n\n"
                       "Game has 2 states (NBA 1 , DPA 1).\n"
                       "Calling solver parsesolution...\n\n\nFinished solving: T sec\n\n"
                       "Formula is falsifiable!\n\n");
  EXPECT_EQ(r.status, 0);
}

TEST(MmcValidityProgram, ProgressCounterEveryThousandPositions) {
  // nu X.(mu Y.((p1 & <>X) | ... | (p10 & <>X) | <>Y)) has 3083 positions.
  std::string d;
  for (int i = 1; i <= 10; ++i) d += (i > 1 ? " | " : "") + std::string("(p") + std::to_string(i) + " & <>X)";
  const std::string f = "nu X.(mu Y.(" + d + " | <>Y))";
  const program_result r = quillon({"-ve", "-val", "mmc", "-pg", f});
  EXPECT_TRUE(says(r, "Building...\n\rBuilding...0\rBuilding...1000\rBuilding...2000\rBuilding...3000"
                      "\rBuilding... finished in T sec\n\n"))
      << r.err;
  EXPECT_TRUE(says(r, "game_states: 3083\n")) << r.err;
  EXPECT_TRUE(says(r, "Game has 3083 states (NBA 34 , DPA 2059).\n")) << r.err;
}

TEST(MmcValidityProgram, UnsolvedInitialNodeAndIncompleteStrategies) {
  const std::string last = "The solver left the initial node of the decision game unsolved.\n";
  const TempFile unsolved("paritysol 2;\n1 1;\n");
  program_result r = quillon({"-val", "mmc", "-ps", unsolved.path, "[]p"});
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
  EXPECT_FALSE(says(r, "Formula is"));
  EXPECT_EQ(r.status, 2);
  // Player 1 wins node 0 by the file, but its strategy is missing where the
  // counter-model needs it: one line after the verdict.
  const TempFile no_strategy("paritysol 2;\n0 1;\n1 1;\n2 1;\n");
  r = quillon({"-val", "mmc", "-gm", "-ps", no_strategy.path, "p & q"});
  EXPECT_TRUE(says(r, "Formula is falsifiable!\nExtracting Transition System.\n"
                      "Counter-model extraction: the strategy gives no successor for node 0 of the decision game.\n"))
      << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
}

// The partial back end hands the on-the-fly game to the library's local
// strategy improvement solvers, which explore only what they need.
TEST(MmcValidityProgram, PartialBackEndWithTheLocalStrategyImprovementSolvers) {
  const auto run = [](const std::string& mode, const std::string& f) {
    return quillon({mode, "mmc", "--partialtorvane", "stratimprlocal", f});
  };
  const program_result r = run("-val", "[](p ==> q) ==> ([]p ==> []q)");
  EXPECT_EQ(r.err, banner + evaluated + started +
                       "Decision Procedure For Modal Mu Calculus\n"
                       "Calling partial solver partialtorvane...\n\n"
                       "Game has 5 states (NBA 1 , DPA 1).\n\n"
                       "Finished solving: T sec\n\n"
                       "Formula is valid!\n\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  for (const verdict_case& c : verdicts) EXPECT_TRUE(says(run(c.mode, c.formula), "\n" + c.verdict + "\n")) << c.formula;
  for (const verdict_case& c : verdicts) {
    const program_result r2 = quillon({c.mode, "mmc", "--partialtorvane", "stratimprloc2", c.formula});
    EXPECT_TRUE(says(r2, "\n" + c.verdict + "\n")) << c.formula << r2.err;
  }
  const program_result help = quillon({"--help"});
  EXPECT_NE(help.out.find("  --partialtorvane, -ptvn <algorithm>\n     use partial torvane with modelchecker stratimprloc2 stratimprlocal\n"),
            std::string::npos)
      << help.out;
}
