// The CTL and CTL* validity procedures: verdicts of formulas whose truth is
// certain under every option and automata pipeline, every counter-model
// refuted by the reference semantics, the fragment test, the messages and
// statistics, and the built program end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "quillon/src/automata/ctl/ctlvaliditygame.hpp"
#include "quillon/src/automata/ctlstar/ctlstarvaliditygame.hpp"
#include "quillon/test/support/ctlreference.hpp"
#include "quillon/test/support/ctltesting.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

using Ctltesting::Channels;
using Ctltesting::failure_text;
using Ctltesting::meta;
using Heard = std::vector<std::pair<char, std::string>>;

// Chooses the validity procedure to run, so that a test can send one formula through both.
enum class logic { ctl, ctlstar };

// Builds the game without solving it. The channels come from the caller because the result reports
// to them again later, when its statistics are shown.
Decisionprocedures::validity_result procedure(logic which, const std::string& formula,
                                              const std::vector<std::string>& options, Channels& ch) {
  if (which == logic::ctl) return Ctlvaliditygame::validity_proc(meta(formula), options, ch.triple);
  return Ctlstarvaliditygame::validity_proc(meta(formula), options, ch.triple);
}

// The outcome in a form that tests can compare. The model stays empty for a valid formula.
struct Decided {
  bool valid = false;
  std::string model;  // the printed counter-model when not valid
  // The number of explored positions, which the statistics tests compare with the reported game
  // size.
  std::size_t positions = 0;
};

// Explores and solves the game in process, then runs the verdict and, when
// the formula is falsifiable, the model printer.
Decided decide(const Decisionprocedures::validity_result& r) {
  // Exploring the game is also what fills the automata's state and transition counts, so it has to
  // come before any use of show_stats.
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  const auto [winners, strategy] = Ctltesting::solve(g.game);
  // The verdict reads the solution through two functions, one for winners and one for the
  // strategy, made from the arrays that the solver returned.
  const auto v = r.verdict(Ctltesting::winners_of(winners), Ctltesting::strategy_of(strategy));
  Decided d;
  d.positions = g.game.size();
  if (std::holds_alternative<Decisionprocedures::Valid>(v)) {
    d.valid = true;
    return d;
  }
  // A falsifiable verdict without a printer throws, so that it cannot pass on as a counter-model
  // that happens to be empty.
  const auto* m = std::get_if<Decisionprocedures::FalsifiableWithModel>(&v);
  if (!m) throw std::logic_error("a falsifiable verdict without a model printer");
  // The printer hands the text over in pieces, which are joined in order.
  m->printer([&d](const std::string& s) { d.model += s; });
  return d;
}

// For tests that need the outcome alone: the channels are local and what they heard is dropped.
Decided decide(logic which, const std::string& formula, const std::vector<std::string>& options) {
  Channels ch(false);
  return decide(procedure(which, formula, options, ch));
}

// Serial systems over p and q on which a valid formula must hold.
std::vector<std::string> serial_systems() {
  // The generator is created anew with a fixed seed on each call, so all callers get the same
  // fifteen systems.
  Ctltesting::Generator gen{std::mt19937_64(77)};
  // Three systems by hand: a loop without propositions, a loop with both, and two states where 0
  // leads to 1 and 1 leads to both. The number after ts is the highest state, so "ts 1" has two
  // states.
  std::vector<std::string> out = {"ts 0;\nstart 0;\n0 0 ;\n", "ts 0;\nstart 0;\n0 0 p,q;\n",
                                  "ts 1;\nstart 0;\n0 1 p;\n1 0,1 q;\n"};
  // Twelve more from the generator, to go with the three above.
  for (int k = 0; k < 12; ++k) out.push_back(gen.system(1 + gen.pick(4), false));
  return out;
}

// The verdict agrees with the expectation; a counter-model is refuted by the
// reference semantics (the procedures decide E of the formula); a valid
// formula holds on sample serial systems.
void expect_decided(logic which, const std::string& formula, const std::vector<std::string>& options, bool valid) {
  // The same check runs for many formulas and option lists, so a failure has to name the
  // combination it came from.
  SCOPED_TRACE((which == logic::ctl ? "ctl " : "ctlstar ") + formula + " " + testing::PrintToString(options));
  const Decided d = decide(which, formula, options);
  EXPECT_EQ(d.valid, valid);
  // The procedure printed this model itself, so it is judged by the separate reference semantics.
  // This runs even when the verdict is not the expected one.
  if (!d.valid) {
    EXPECT_FALSE(Ctlreference::holds(formula, d.model)) << d.model;
  }
  // Depends on the expected truth and not on the computed verdict, so a wrong entry in the tables
  // can be noticed too. Holding on the samples does not prove validity; failing on one disproves
  // it.
  if (valid) {
    for (const auto& ts : serial_systems()) EXPECT_TRUE(Ctlreference::holds(formula, ts)) << ts;
  }
}

// A formula with its expected verdict; the expectation is the same under all options tried with
// it.
struct Case {
  std::string formula;
  bool valid;
};

// CTL formulas of certain truth (over serial systems).
const std::vector<Case> ctl_cases = {
    {"tt", true},
    {"p | !p", true},
    {"(A G p) ==> p", true},
    {"(A G p) ==> (A X (A G p))", true},
    {"(E F p) | (A G !p)", true},
    {"(A ((p) U q)) ==> (A F q)", true},
    {"((E ((p) U q)) ==> (q | (p & (E X (E ((p) U q)))))) & ((q | (p & (E X (E ((p) U q))))) ==> (E ((p) U q)))", true},
    {"((A G (p ==> (A X p))) & p) ==> (A G p)", true},
    {"(A F p) ==> (E F p)", true},
    {"(A G p) ==> (E G p)", true},
    {"!((A G p) & (E F !p))", true},
    {"ff", false},
    {"p", false},
    {"A F p", false},
    {"E G p", false},
    {"(E F p) ==> (A F p)", false},
    {"(A G p) ==> q", false},
    {"(E X p) ==> (A X p)", false},
    {"(p & (A G (p ==> (E X p)))) ==> (A G p)", false},
    {"(E F p) & (E F q) ==> (E F (p & q))", false},
};

// CTL* formulas that are not CTL; path formulas are read under E.
const std::vector<Case> ctlstar_cases = {
    {"A ((G p) ==> (F p))", true},
    {"(A (F G p)) ==> (A (G F p))", true},
    {"(E (G F p)) | (A (F G !p))", true},
    {"(E ((F p) & (G q))) ==> (E (F (p & q)))", true},
    {"(X p) | (X !p)", true},
    {"(G p) ==> p", true},
    {"A ((G F p) | (F G !p))", true},
    {"X p", false},
    {"A (G F p)", false},
    {"(A (G F p)) ==> (A (F G p))", false},
    {"(E (G F p)) ==> (A (G F p))", false},
    {"(E ((F p) & (F q))) ==> (E (F (p & q)))", false},
    {"A ((F p) ==> (G p))", false},
};

// Options may change how the game is built but not who wins it. The list includes both preferences
// at once, and spellings such as "Comp" and "litpro2", which must not disturb the verdict either.
const std::vector<std::vector<std::string>> shared_options = {
    {}, {"ann"}, {"comp"}, {"litpro"}, {"prefersmall"}, {"preferlarge"}, {"prefersmall", "preferlarge"},
    {"comp", "litpro", "ann"}, {"Comp", "litpro2"},
};

TEST(CtlValidityProcedure, KnownVerdictsUnderEveryOption) {
  // Runs the full product of formulas and option lists.
  for (const auto& c : ctl_cases)
    for (const auto& o : shared_options) expect_decided(logic::ctl, c.formula, o, c.valid);
}

// Adds the option "nba2" to the shared lists, and later "ctlplus", so that each way of building
// the automata has to give the same verdicts.
TEST(CtlstarValidityProcedure, KnownVerdictsUnderEveryPipelineAndOption) {
  std::vector<std::vector<std::string>> options = shared_options;
  for (const auto& o : std::vector<std::vector<std::string>>{
           {"nba2"}, {"nba2", "comp"}, {"nba2", "litpro", "prefersmall"}})
    options.push_back(o);
  // CTL formulas are CTL* formulas as well, so the CTL table is run through this procedure too.
  std::vector<Case> cases = ctlstar_cases;
  cases.insert(cases.end(), ctl_cases.begin(), ctl_cases.end());
  for (const auto& c : cases)
    for (const auto& o : options) expect_decided(logic::ctlstar, c.formula, o, c.valid);
  // The CTL+ pipeline (also when "nba2" is given too) on CTL and CTL+
  // formulas.
  std::vector<Case> ctlplus = ctl_cases;
  // The additions combine temporal operators under one quantifier without nesting them, which is
  // beyond CTL but within what the CTL+ pipeline takes.
  ctlplus.push_back({"A ((G p) ==> (F p))", true});
  ctlplus.push_back({"(E ((F p) & (G q))) ==> (E (F (p & q)))", true});
  ctlplus.push_back({"(E ((F p) & (F q))) ==> (E (F (p & q)))", false});
  for (const auto& c : ctlplus)
    for (const auto& o : std::vector<std::vector<std::string>>{{"ctlplus"}, {"ctlplus", "comp", "litpro"}, {"nba2", "ctlplus"}})
      expect_decided(logic::ctlstar, c.formula, o, c.valid);
}

// No expected verdicts are known for random formulas, so three independent checks stand in for
// them: the procedures must agree, counter-models must be refuted, and valid formulas must hold on
// the samples.
TEST(CtlValidityProcedure, RandomFormulasAgreeAcrossProceduresAndCounterModelsAreRefuted) {
  const std::uint64_t seed = 4242;
  Ctltesting::Generator gen{std::mt19937_64(seed)};
  const std::vector<std::vector<std::string>> options = {{}, {"litpro"}, {"comp", "prefersmall"}};
  for (int round = 0; round < 60; ++round) {
    const std::string f = gen.ctl(3);
    // Each round draws from the same generator, so reproducing one needs the seed and all rounds
    // before it; the formula is printed to spare that.
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + f);
    // The option lists take turns: round 4 gives 4 % 3 = 1, which is "litpro". Over 60 rounds each
    // list is used 20 times.
    const auto& o = options[static_cast<std::size_t>(round) % options.size()];
    const Decided a = decide(logic::ctl, f, o);
    const Decided b = decide(logic::ctlstar, f, o);
    // The second pipeline runs with fixed options, whatever the other two were given in this
    // round.
    const Decided c = decide(logic::ctlstar, f, {"nba2"});
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.valid, c.valid);
    // Each run may build a different counter-model, so all of them are checked and not just the
    // first.
    for (const Decided* d : {&a, &b, &c}) {
      if (!d->valid) {
        EXPECT_FALSE(Ctlreference::holds(f, d->model)) << d->model;
      }
    }
    // One verdict is enough here, as the comparisons above report any run that disagrees.
    if (a.valid) {
      for (const auto& ts : serial_systems()) EXPECT_TRUE(Ctlreference::holds(f, ts)) << ts;
    }
  }
}

// The same checks on formulas outside CTL, where the CTL procedure cannot serve as a partner; the
// two CTL* pipelines are compared instead.
TEST(CtlstarValidityProcedure, RandomFormulasAgreeAcrossPipelinesAndCounterModelsAreRefuted) {
  const std::uint64_t seed = 1717;
  Ctltesting::Generator gen{std::mt19937_64(seed)};
  for (int round = 0; round < 80; ++round) {
    const std::string f = gen.ctlstar(4);
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + f);
    // Odd rounds use "litpro" and even rounds no option, 40 of each.
    const Decided a = decide(logic::ctlstar, f, round % 2 ? std::vector<std::string>{"litpro"} : std::vector<std::string>{});
    const Decided b = decide(logic::ctlstar, f, {"nba2"});
    EXPECT_EQ(a.valid, b.valid);
    for (const Decided* d : {&a, &b}) {
      if (!d->valid) {
        EXPECT_FALSE(Ctlreference::holds(f, d->model)) << d->model;
      }
    }
    // A formula found valid is tried on the sample systems too, since both pipelines could share
    // one mistake.
    if (a.valid) {
      for (const auto& ts : serial_systems()) EXPECT_TRUE(Ctlreference::holds(f, ts)) << ts;
    }
  }
}

TEST(CtlValidityProcedure, CounterModelShapes) {
  // p: one state NT ([p]) without propositions or successors.
  for (const logic which : {logic::ctl, logic::ctlstar}) {
    // The two spaces before the semicolon surround an empty list of successors and an empty list
    // of propositions.
    EXPECT_EQ(decide(which, "p", {}).model, "ts 0;\nstart 0;\n0  ;\n");
    // Without "ann" no annotations; with it the game's labels.
    EXPECT_EQ(decide(which, "p", {"ann"}).model, "ts 0;\nstart 0;\n0   \"NT ([p])\";\n");
  }
  // A state whose literals are !p and q gets the proposition p.
  EXPECT_EQ(decide(logic::ctl, "(!p) | q", {"ann"}).model, "ts 0;\nstart 0;\n0  p \"NT ([q, !p])\";\n");
  // A X p fails through one step to a state without p.
  const std::string m = decide(logic::ctl, "A X p", {}).model;
  // State 0 has 1 as its successor, and state 1 has neither propositions nor successors, which is
  // enough to make A X p false in state 0.
  EXPECT_EQ(m, "ts 1;\nstart 0;\n0 1 ;\n1  ;\n");
}

TEST(CtlValidityProcedure, DeepFormulasAndLongCounterModels) {
  // 3000 nested steps: the game, the counter-model and its states are
  // handled without recursion along the formula.
  std::string f;
  // Every A X needs one more step before p is reached, so the counter-model must be a path of 3000
  // steps.
  for (int i = 0; i < 3000; ++i) f += "A X ";
  f += "p";
  for (const logic which : {logic::ctl, logic::ctlstar}) {
    const Decided d = decide(which, f, {});
    EXPECT_FALSE(d.valid);
    // The first 17 characters are the lines "ts 3000;" and "start 0;". As the header gives the
    // highest state number, the path has 3001 states. The text is cut short in the failure output
    // as well.
    EXPECT_EQ(d.model.substr(0, 17), "ts 3000;\nstart 0;") << d.model.substr(0, 40);
  }
  std::string g = "p";
  // Nests 3000 disjunctions to the left with p innermost. Together with !p at the outside the
  // whole is valid, but this shows only after p has been taken out of the full depth.
  for (int i = 0; i < 3000; ++i) g = "(" + g + ") | (q" + std::to_string(i % 7) + ")";
  EXPECT_EQ(decide(logic::ctl, "(" + g + ") | !p", {"litpro"}).valid, true);
}

// A formula outside the fragment is refused when the procedure is called, before any game is
// explored.
TEST(CtlValidityProcedure, FragmentTestAndFailures) {
  Channels ch(false);
  EXPECT_EQ(failure_text([&] { procedure(logic::ctl, "X p", {}, ch); }), "Formula is not able to be interpreted as CTL");
  EXPECT_EQ(failure_text([&] { procedure(logic::ctl, "A ((F p) & (G q))", {}, ch); }),
            "Formula is not able to be interpreted as CTL");
  // The CTL+ pipeline refuses what it cannot follow (nested temporal
  // operators), and takes a Boolean combination of them under a quantifier.
  for (const std::string f : {"(A (F G p)) ==> (A (G F p))", "E (X ((p) U q))", "A ((F p) ==> (G (F q)))"})
    EXPECT_EQ(failure_text([&] { procedure(logic::ctlstar, f, {"ctlplus"}, ch); }),
              "Formula is not able to be interpreted as CTL+")
        << f;
  // F (E (G p)) is accepted although it has a G below an F: the quantifier between them makes the
  // inner part a state formula, so the temporal operators are not directly nested.
  EXPECT_EQ(failure_text([&] { procedure(logic::ctlstar, "(E ((X p) & (G q) & (F (E (G p))))) | (X p)", {"ctlplus"}, ch); }),
            "no failure");
  // The CTL* procedure decides E X p.
  EXPECT_FALSE(decide(logic::ctlstar, "X p", {}).valid);
  // A formula with a modality is refused by both procedures. The text is left open and just the
  // failure is checked.
  EXPECT_NE(failure_text([&] { procedure(logic::ctl, "<>p", {}, ch); }), "no failure");
  EXPECT_NE(failure_text([&] { procedure(logic::ctlstar, "<>p", {}, ch); }), "no failure");
}

TEST(CtlValidityProcedure, MessagesAndStatistics) {
  // Every channel listening: the detail and progress texts, then timed
  // statistics and the summary line after exploring.
  Channels ch;
  const auto r = procedure(logic::ctl, "A X p", {"comp"}, ch);
  // The letter names the channel: m for main, d for detail, p for progress. The procedure decides
  // E of the formula, so A X p is shown as EAXp, and its length of 4 counts E, A, X and p.
  const Heard before = {
      {'m', "Decision Procedure For CTL\n"},
      {'d', "Transforming given formula..."},
      {'d', "T sec\n"},
      {'d', "Transformed formula: EAXp\n"},
      {'d', "Formula Length: 4\n"},
      {'p', "Decompose formula..."},
      {'p', "T sec\n"},
      {'p', "Initializing automata..."},
      {'p', "T sec\n"},
  };
  // Times vary from run to run, so masked replaces them by T before the comparison.
  EXPECT_EQ(ch.masked(), before);
  const Decided d = decide(r);
  // Forgets the messages from building, so that what follows comes from show_stats alone.
  ch.heard->clear();
  r.show_stats();
  const Heard stats = ch.masked();
  std::vector<std::string> names;
  // Puts the channel letter before the text up to the colon. The summary line has no colon, so
  // find returns npos and the minimum takes the length without the final newline instead.
  for (const auto& [c, s] : stats) names.push_back(std::string(1, c) + s.substr(0, std::min(s.find(':'), s.size() - 1)));
  EXPECT_EQ(names, (std::vector<std::string>{"pncoba_states", "pncoba_transitions", "pdba_states", "pdba_transitions",
                                             "pgame_states", "pgame_cached_timing", "pgame_timing", "pdba_cached_timing",
                                             "pdba_timing", "pncoba_cached_timing", "pncoba_timing",
                                             "mGame has " + std::to_string(d.positions) + " states (NcoBA 1 , DBA 1)."}))
      << testing::PrintToString(stats);
  // Entry 4 follows the states and transitions of the two automata. Its number must be the count
  // of positions that the test explored itself.
  EXPECT_EQ(stats[4].second, "game_states: " + std::to_string(d.positions) + "\n");
  // Only the main channel: the title, then the summary line alone.
  Channels quiet(false);
  // With the other channels silent, neither the formula nor the progress texts are heard, and the
  // single statistics after the title is the summary line.
  const auto q = procedure(logic::ctl, "A X p", {}, quiet);
  EXPECT_EQ(*quiet.heard, (Heard{{'m', "Decision Procedure For CTL\n"}}));
  const Decided e = decide(q);
  quiet.heard->clear();
  q.show_stats();
  EXPECT_EQ(*quiet.heard, (Heard{{'m', "Game has " + std::to_string(e.positions) + " states (NcoBA 1 , DBA 1).\n"}}));
}

// The names reported reveal which automata a pipeline built, so this test also checks that each
// option selects the intended pipeline.
TEST(CtlstarValidityProcedure, StatisticsOfEachPipeline) {
  // Options with the stems of the expected statistics, in the order in which the automata are
  // reported.
  struct Row {
    std::vector<std::string> options;
    std::vector<std::string> stems;
  };
  // The last row expects the same stems as "ctlplus" alone, so that option wins over "nba2".
  const std::vector<Row> rows = {
      {{}, {"nba_a", "nba_e", "dba_e", "nba", "dpa"}},
      {{"ctlplus"}, {"nba", "dba"}},
      {{"nba2"}, {"nba", "dpa"}},
      {{"nba2", "ctlplus"}, {"nba", "dba"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.options));
    // Without timing: the statistics on the main channel, no timers.
    Channels quiet(false);
    const auto r = procedure(logic::ctlstar, "A (F p)", row.options, quiet);
    // Explores the game before the statistics are shown; the position count is needed for the last
    // line.
    const Decided d = decide(r);
    quiet.heard->clear();
    r.show_stats();
    std::vector<std::string> expected;
    for (const auto& s : row.stems) {
      expected.push_back(s + "_states");
      expected.push_back(s + "_transitions");
    }
    // The game comes after all the automata in the counts, but before them among the timers below.
    expected.push_back("game_states");
    std::vector<std::string> names;
    for (const auto& [c, s] : *quiet.heard) {
      // Without timing, a line on any channel other than the main one counts as a failure.
      EXPECT_EQ(c, 'm');
      names.push_back(s.substr(0, s.find(':')));
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(quiet.heard->back().second, "game_states: " + std::to_string(d.positions) + "\n");
    // With timing: the timers follow on the progress channel, newest first.
    Channels ch;
    // A new procedure with all channels listening, so that its timers and counts are not mixed
    // with those of the quiet run.
    const auto t = procedure(logic::ctlstar, "A (F p)", row.options, ch);
    EXPECT_EQ(ch.heard->front(), (std::pair<char, std::string>{'m', "Decision Procedure For CTL*\n"}));
    decide(t);
    ch.heard->clear();
    t.show_stats();
    std::vector<std::string> timers;
    // Walks the stems backwards. For "ctlplus" the expected order is game, then dba, then nba,
    // each with its cached timer first.
    for (auto it = row.stems.rbegin(); it != row.stems.rend(); ++it) {
      timers.push_back(*it + "_cached_timing");
      timers.push_back(*it + "_timing");
    }
    timers.insert(timers.begin(), {"game_cached_timing", "game_timing"});
    std::vector<std::string> heard_timers;
    // Keeps the progress channel alone. Counts that turned up there would lengthen the list and
    // fail the comparison.
    for (const auto& [c, s] : *ch.heard)
      if (c == 'p') heard_timers.push_back(s.substr(0, s.find(':')));
    EXPECT_EQ(heard_timers, timers);
  }
}

// Labels cost work and space for every position, so they have to be empty throughout unless "ann"
// is given, and present on every position when it is.
TEST(CtlValidityProcedure, LabelsOnlyWithAnn) {
  for (const logic which : {logic::ctl, logic::ctlstar})
    for (const bool ann : {false, true}) {
      Channels ch(false);
      const auto r = procedure(which, "(A G p) ==> q", ann ? std::vector<std::string>{"ann"} : std::vector<std::string>{}, ch);
      const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
      for (const auto& n : g.game) EXPECT_EQ(n.label.empty(), !ann) << n.label;
      if (ann) {
        // The last occurrence of the six characters "], [])" starting at size - 6 means that the
        // label ends with them, which is expected for CTL* and must not happen for CTL.
        EXPECT_EQ(g.game[0].label.substr(0, 7), "Tuple (");
        // CTL labels end with the automaton state, CTL* labels do not.
        EXPECT_EQ(g.game[0].label.rfind("], [])") == g.game[0].label.size() - 6, which == logic::ctlstar)
            << g.game[0].label;
      }
    }
}

// ---------------------------------------------------------------------------
// The built program

using Testsupport::TempFile;

// Solved by the library's recursive solver unless the game is printed (the
// last of the two options wins).
Testsupport::program_result quillon(std::vector<std::string> args) {
  if (std::find(args.begin(), args.end(), "-pg") == args.end()) {
    args.push_back("--torvane");
    args.push_back("recursive");
  }
  auto r = Testsupport::run_program(QUILLON_BIN, args);
  // Times are masked so that the error output can be compared with fixed texts.
  r.err = Testsupport::mask_times(r.err);
  return r;
}

// The program writes messages and verdicts to the error output; the standard output is left to the
// printed model or game.
bool says(const Testsupport::program_result& r, const std::string& s) { return r.err.find(s) != std::string::npos; }

// Closes the circle through the built program: the model printed by one run is read back by a
// model checking run, which must judge the formula the same way.
TEST(CtlValidityProgram, VerdictsAndModelsCheckedByModelChecking) {
  struct Run {
    std::string mode, procedure, formula, verdict;
  };
  // For each mode and procedure there is one formula with a model to print and one without.
  const std::vector<Run> runs = {
      {"-val", "ctl", "(A G p) ==> (A X p)", "Formula is valid!"},
      {"-val", "ctl", "(E F p) ==> (A F p)", "Formula is falsifiable!"},
      {"-sat", "ctl", "(A G p) & (E F !p)", "Formula is unsatisfiable!"},
      {"-sat", "ctl", "(E G p) & (E F !p)", "Formula is satisfiable!"},
      {"-val", "ctlstar", "(A (F G p)) ==> (A (G F p))", "Formula is valid!"},
      {"-val", "ctlstar", "(A (G F p)) ==> (A (F G p))", "Formula is falsifiable!"},
      {"-sat", "ctlstar", "(E (G F p)) & (A (F G !p))", "Formula is unsatisfiable!"},
      {"-sat", "ctlstar", "E ((G F p) & (G F !p))", "Formula is satisfiable!"},
  };
  for (const auto& run : runs)
    for (const std::string o : {"", "comp"}) {
      SCOPED_TRACE(run.procedure + " " + run.formula + " " + o);
      std::vector<std::string> args = {run.mode, run.procedure, "-gm"};
      if (!o.empty()) args.insert(args.end(), {"-opt", o});
      args.push_back(run.formula);
      const auto r = quillon(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(says(r, "\n" + run.verdict + "\n")) << r.err;
      // A falsifiable formula gives a counter-model and a satisfiable one a model; the other two
      // verdicts must leave the standard output empty.
      const bool has_model = run.verdict == "Formula is falsifiable!" || run.verdict == "Formula is satisfiable!";
      EXPECT_EQ(!r.out.empty(), has_model) << r.out;
      if (!has_model) continue;
      EXPECT_TRUE(says(r, "Extracting Transition System.\nTransition System has ")) << r.err;
      // Model checked by the program: a counter-model is no model, a model of
      // a satisfiable formula is one.
      const TempFile ts(r.out);
      // The formula is passed as it was, not negated, so the expected answer depends on the mode.
      // Models of CTL formulas are checked in "ctlstar" mode too, since CTL is contained in it.
      const auto mc = quillon({"-mc", "ctlstar", "-ts", ts.path, run.formula});
      EXPECT_TRUE(says(mc, run.mode == "-sat" ? "Transition system is a model of the formula!\n"
                                              : "Transition system is no model of the formula!\n"))
          << mc.err << r.out;
    }
}

TEST(CtlValidityProgram, PrintedGamesReadBackAndStatisticsAtVerbosityOneAndTwo) {
  for (const std::string procedure : {"ctl", "ctlstar"}) {
    SCOPED_TRACE(procedure);
    const auto r = quillon({"-val", procedure, "-pg", "-opt", "ann", "(A G p) ==> p"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Parsing the standard output as a game also shows that no message got mixed into it.
    const Qorgames::explicit_initpg g = Qorgameparser::parse_explicit_initpg(std::string_view(r.out));
    EXPECT_EQ(g.initial, 0);
    for (const auto& n : g.game) EXPECT_FALSE(n.label.empty());
    // The size of the game read back serves as the expected value for the sizes reported in the
    // statistics.
    const std::string size = std::to_string(g.game.size());
    const std::string title = procedure == "ctl" ? "Decision Procedure For CTL\n" : "Decision Procedure For CTL*\n";
    EXPECT_TRUE(says(r, title + "Building...\n\rBuilding... finished in T sec\n\n")) << r.err;
    if (procedure == "ctl") {
      EXPECT_TRUE(says(r, "finished in T sec\n\nGame has " + size + " states (NcoBA ")) << r.err;
    } else {
      EXPECT_TRUE(says(r, "finished in T sec\n\nnba_a_states: ")) << r.err;
      EXPECT_TRUE(says(r, "\ngame_states: " + size + "\n")) << r.err;
      // At the default verbosity the CTL* statistics give counts without timers.
      EXPECT_FALSE(says(r, "_timing")) << r.err;
    }
    const auto v = quillon({"-ve", "-val", procedure, "-pg", "(A G p) ==> p"});
    EXPECT_TRUE(says(v, title + "Transforming given formula...T sec\nTransformed formula: ")) << v.err;
    // This run goes without "ann" and must still report the size found above, so annotations must
    // not change the number of positions.
    EXPECT_TRUE(says(v, "game_states: " + size + "\ngame_cached_timing: T sec\ngame_timing: T sec\n")) << v.err;
  }
  // At verbosity 2 the counter-model's progress line for state 0.
  const auto m = quillon({"-ve", "-val", "ctl", "-gm", "p"});
  // The carriage returns let the progress text overwrite itself on a terminal, so all its stages
  // are still present in the captured output.
  EXPECT_TRUE(says(m, "Formula is falsifiable!\nExtracting Transition System.\nBuilding Transition System...\n"
                      "\rBuilding...0\rBuilding... finished in T sec\n\nTransition System has 1 states.\n"))
      << m.err;
  // Outside the fragment: an unhandled error after the title.
  const auto x = quillon({"-val", "ctl", "X p"});
  EXPECT_TRUE(says(x, "Decision Procedure For CTL\nFormula is not able to be interpreted as CTL\n")) << x.err;
  // The failure must also reach the caller as a non-zero exit status, here 2.
  EXPECT_EQ(x.status, 2);
}

} // namespace
