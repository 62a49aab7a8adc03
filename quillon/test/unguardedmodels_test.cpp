// Counter-models and models of formulas that are not guarded, decided with
// "woguarded" (the game's unguarded variant): whenever the verdict allows a
// (counter-)model one is printed, and it model-checks. End-to-end runs of the
// built program, and random formulas through the procedures, every model
// checked by the reference evaluators.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/formula/lmmc/qorlmmcformula.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/lmmc/lmmcvaliditygame.hpp"
#include "quillon/src/automata/mmc/mmcvaliditygame.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/test/support/ctltesting.hpp"
#include "quillon/test/support/lmmcreference.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

const std::string bin = QUILLON_BIN;

// Looks in the error stream because the program reports its verdict and progress there; standard
// output carries only the model, which the tests feed to the evaluators as it is.
bool says(const Testsupport::program_result& r, const std::string& line) {
  return r.err.find(line) != std::string::npos;
}

// Any logic other than "mmc" goes to the lmmc evaluator, so a misspelt name is not noticed here.
bool holds(const std::string& logic, const std::string& formula, const std::string& system) {
  return logic == "mmc" ? Mmcreference::holds(formula, system) : Lmmcreference::holds(formula, system);
}

struct Request {
  std::string mode;  // --validity or --satisfiability
  std::string logic;
  std::vector<std::string> options;
  std::string formula;
};

// Each option gets its own -opt, so {"woguarded", "comp"} becomes "-opt woguarded -opt comp"; the
// formula is always the last argument.
Testsupport::program_result generate(const Request& c) {
  std::vector<std::string> args{c.mode, c.logic, "--torvane", "recursive", "--generatemodel"};
  for (const auto& o : c.options) args.insert(args.end(), {"-opt", o});
  args.push_back(c.formula);
  return Testsupport::run_program(bin, args);
}

// The walk from a position to the state it stands for first meets the loop
// at a position of player 1, the refuter.
TEST(UnguardedModelsProgram, LoopsFirstMetAtTheRefutersPositionsGiveCheckedModels) {
  // In each formula the variable gets back to its binder through a conjunction of itself with
  // itself and no modality between, which makes it unguarded.
  const std::vector<Request> runs = {
      {"--validity", "mmc", {"woguarded"}, "mu Y.((Y & Y) | [][]Y)"},
      {"--satisfiability", "mmc", {"woguarded"}, "nu Z.(<>p & (Z & Z))"},
      {"--validity", "lmmc", {"woguarded"}, "mu Y.((Y & Y) | [b][b]Y)"},
  };
  for (const auto& c : runs)
    for (const bool comp : {false, true}) {
      // A copy, so that "comp" is added for the second pass only and the list of runs stays as
      // written.
      Request run = c;
      if (comp) run.options.push_back("comp");
      SCOPED_TRACE(c.mode + " " + c.logic + " " + c.formula + (comp ? " comp" : ""));
      const auto r = generate(run);
      ASSERT_EQ(r.status, 0) << r.err;
      const bool validity = c.mode == "--validity";
      EXPECT_TRUE(says(r, validity ? "\nFormula is falsifiable!\n" : "\nFormula is satisfiable!\n")) << r.err;
      EXPECT_TRUE(says(r, "Extracting Transition System.\nTransition System has ")) << r.err;
      // A counter-model must make the formula false and a satisfying model must make it true,
      // hence the negated flag.
      EXPECT_EQ(holds(c.logic, c.formula, r.out), !validity) << r.out;
    }
}

// Runs whose extraction never comes round to a refuter's position again:
// the models are the ones read straight off the refuter's strategy.
TEST(UnguardedModelsProgram, ModelsWithoutARevisitedRefuterPositionFollowTheStrategy) {
  struct Stored {
    Request run;
    std::string model;
  };
  // The texts are compared exactly, spaces included. In the first, state 0 has the single
  // successor 1, which has none: without p the left disjunct fails at 0, and without q or a
  // successor the right one fails at 1. In the third, the a-loop on state 0 lets X unfold for
  // ever, which a least fixpoint does not accept.
  const std::vector<Stored> stored = {
      {{"--validity", "mmc", {"woguarded"}, "mu X.(p | X) | [](mu Y.(q | <>Y | Y))"}, "ts 1;\nstart 0;\n0 1 ;\n1  ;\n"},
      {{"--satisfiability", "mmc", {"woguarded"}, "nu X.(!p & (<>X | X))"}, "ts 0;\nstart 0;\n0 0 ;\n"},
      {{"--validity", "lmmc", {"woguarded"}, "mu X.(p | X | [a]X)"}, "lts 0;\nstart 0;\n0 a:0 ;\n"},
      {{"--validity", "mmc", {"woguarded", "comp"}, "mu Y.((Y & Y) | [][]Y)"}, "ts 1;\nstart 0;\n0 1 ;\n1 0 ;\n"},
  };
  for (const auto& s : stored) {
    const auto r = generate(s.run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, s.model) << s.run.formula;
  }
}

// ---------------------------------------------------------------------------
// Random formulas

Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

// Makes three new channels on every call, so no two runs of a procedure share one.
Decisionprocedures::channel_triple quiet() {
  return {Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
          Qormessage::add_anonymous_root_channel()};
}

// The printed (counter-)model of a formula the procedure finds falsifiable,
// or nothing when it is valid.
std::optional<std::string> counter_model(const std::string& logic, const std::string& formula,
                                         const std::vector<std::string>& options) {
  // Takes the steps of the program inside the test process: build the validity game, solve it,
  // then let the procedure turn winners and strategy into a verdict.
  const auto r = logic == "mmc" ? Mmcvaliditygame::validity_proc(meta(formula), options, quiet())
                                : Lmmcvaliditygame::validity_proc(meta(formula), options, quiet());
  const auto game = Qorgames::build_explicit_initpg(r.game, nullptr);
  const auto [winners, strategy] = Torvane::solve_explicit("recursive", game.game);
  const auto verdict = r.verdict(Ctltesting::winners_of(winners), Ctltesting::strategy_of(strategy));
  if (std::holds_alternative<Decisionprocedures::Valid>(verdict)) return std::nullopt;
  std::string text;
  // A falsifiable verdict that carries no model makes std::get throw, which the caller's
  // ASSERT_NO_THROW reports as a failure.
  std::get<Decisionprocedures::FalsifiableWithModel>(verdict).printer([&text](const std::string& s) { text += s; });
  return text;
}

struct Generator {
  std::mt19937_64 rng;
  std::string logic;
  // Gives 0 to n - 1; n must be positive, since the remainder by zero is undefined.
  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }

  // Variables often return to their binder through conjunctions and
  // disjunctions only; binder names are reused.
  std::string formula(int depth, std::vector<std::string>& bound) {
    // Recursion ends at depth 0, and earlier in one case out of five, so the formulas vary in
    // size.
    if (depth == 0 || pick(5) == 0) {
      // Three times out of five a leaf is a variable in scope. A name bound twice may be drawn
      // from either entry, but then means its innermost binder.
      if (!bound.empty() && pick(5) < 3) return bound[static_cast<std::size_t>(pick(static_cast<int>(bound.size())))];
      // Negation is put on propositions only, never on a variable, so every variable stays
      // positive under its fixpoint.
      switch (pick(4)) {
        case 0: return pick(2) ? "tt" : "ff";
        case 1: return pick(2) ? "!p" : "!q";
        default: return pick(2) ? "p" : "q";
      }
    }
    // Out of eight draws two give a conjunction, one a disjunction, two a modality and three a
    // fixpoint.
    switch (pick(8)) {
      case 0:
      case 1: return "(" + formula(depth - 1, bound) + " & " + formula(depth - 1, bound) + ")";
      case 2: return "(" + formula(depth - 1, bound) + " | " + formula(depth - 1, bound) + ")";
      case 3:
      case 4: {
        const bool box = pick(2);
        std::string op = box ? "[]" : "<>";
        // The lmmc modalities need a label, here a or b. The std::string comes first because
        // adding a char to a literal would only move the pointer.
        if (logic == "lmmc") op = std::string(box ? "[" : "<") + "ab"[pick(2)] + (box ? "]" : ">");
        return "(" + op + formula(depth - 1, bound) + ")";
      }
      default: {
        const std::string name(1, "XYZ"[pick(3)]);
        // The name is in scope for the body alone; popping it keeps siblings from using it, so a
        // formula started with an empty list comes out closed.
        bound.push_back(name);
        const std::string body = formula(depth - 1, bound);
        bound.pop_back();
        return std::string("(") + (pick(2) ? "mu " : "nu ") + name + "." + body + ")";
      }
    }
  }
};

// Binders are renamed apart before the check because the generator may nest two binders of the
// same name.
bool guarded(const std::string& logic, const std::string& formula) {
  if (logic == "mmc")
    return Qormmcformula::is_guarded(Qormmcformula::make_uniquely_bound(
        Qormmcformula::formula_to_positive(Qormmcformula::eval_metaformula(meta(formula)))));
  return Qorlmmcformula::is_guarded(Qorlmmcformula::make_uniquely_bound(
      Qorlmmcformula::formula_to_positive(Qorlmmcformula::eval_metaformula(meta(formula)))));
}

TEST(UnguardedModels, EveryPrintedModelOfAnUnguardedFormulaChecks) {
  // The static's initialiser runs the startup once, however often the test body is repeated in the
  // process.
  static const bool started = (Quillon::startup(), true);
  (void)started;
  const std::uint64_t seed = 20240723;
  for (const std::string logic : {"mmc", "lmmc"}) {
    // The name's length, 3 or 4, is added to the seed, so the two logics draw different random
    // sequences.
    Generator gen{std::mt19937_64(seed + logic.size()), logic};
    int models = 0;
    for (int round = 0; round < 400; ++round) {
      std::vector<std::string> bound;
      std::string f = gen.formula(4, bound);
      if (guarded(logic, f)) continue;
      // Satisfiability is the validity of the negation, whose model is one
      // of the formula.
      const bool satisfiability = gen.pick(2) == 0;
      // Compound formulas come in parentheses, so the leading "!" negates the whole of f.
      const std::string asked = satisfiability ? "!" + f : f;
      for (const auto& options : {std::vector<std::string>{"woguarded"}, std::vector<std::string>{"woguarded", "comp"}}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + logic + " round " + std::to_string(round) + ": " + asked +
                     " " + testing::PrintToString(options));
        std::optional<std::string> model;
        ASSERT_NO_THROW(model = counter_model(logic, asked, options));
        if (!model) continue;
        // Counted per option set, so one round adds up to two towards the threshold below.
        ++models;
        // Checked against f, not the formula asked: a counter-model of !f makes f true, one of f
        // makes it false.
        EXPECT_EQ(holds(logic, f, *model), satisfiability) << *model;
      }
    }
    // Most unguarded formulas are falsifiable or satisfiable.
    EXPECT_GT(models, 150) << logic;
  }
}

} // namespace
