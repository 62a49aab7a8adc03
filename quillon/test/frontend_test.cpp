// The front end's run in process, with a decision procedure and back ends
// that exist only in this test program: the checks, the order and texts of
// the messages, the choice of what is done with the game, and the verdicts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/utils/qorargs.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/torvanesregistry.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

using Decisionprocedures::channel_triple;
using Decisionprocedures::meta_formula;
using Qorgames::explicit_pg_node;

// What the test procedure returns and what it and the test back ends saw.
struct Fixture {
  // A node lists priority, owner, successors and label, as the accessors in numbered_game read
  // them. The default is one node of priority 2, owned by player 0, that loops to itself.
  std::vector<explicit_pg_node> game{{2, 0, {0}, ""}};  // positions are the indices
  bool model = true;                                     // falsifiable verdicts carry a model printer
  // Empty by default, and record_call then skips it. A test sets it to make the procedure throw.
  std::function<void()> procedure_action;                // runs inside the procedure
  // Entry i belongs to node i, so the defaults answer for node 0 alone, won by player 0. Larger
  // test games may keep them, because the test verdicts ask for the winner of node 0 only.
  std::vector<int> winners{0}, strategy{0};              // the solver back end's answer
  // std::nullopt stands for a node the partial solver left unsolved.
  std::optional<bool> partial_initial = true;            // the partial back end's answer for node 0
  int strategy_asked = 0;                                // node the verdict asks the strategy of

  // From here on the fields are written by the test procedures and back ends and read by the
  // assertions. The call counters add up over several runs of one test until fx is reset.
  int procedure_calls = 0;
  std::optional<meta_formula> formula;
  std::vector<std::string> options;
  // Filled by the model checking procedure only; a validity run leaves it as it was.
  std::string transition_system;
  std::vector<std::string> backend_arguments;
  int backend_calls = 0;
  // Set by testsolver only. The partial back end gets an initpg and does not count its nodes.
  std::size_t backend_game_size = 0;
};

// Global because the procedures and back ends are registered once per process and have signatures
// that leave no room for test data. They look here whenever they are called, so a test changes
// their behaviour by assigning to fx before a run.
Fixture fx;

Qorgames::initpg<int> numbered_game() {
  // The accessors share this copy of the nodes, so the game stays intact when fx is reset or
  // changed while the game is still in use.
  const auto nodes = std::make_shared<const std::vector<explicit_pg_node>>(fx.game);
  Qorgames::initpg<int> g;
  g.initial = 0;
  // A successor outside the vector makes at() throw once that node is visited, so test games must
  // name existing indices.
  g.delta = [nodes](const int& i) { return nodes->at(static_cast<std::size_t>(i)).successors; };
  g.omega = [nodes](const int& i) { return nodes->at(static_cast<std::size_t>(i)).priority; };
  // True stands for player 0, false for player 1.
  g.player = [nodes](const int& i) { return nodes->at(static_cast<std::size_t>(i)).owner == 0; };
  g.format = [nodes](const int& i) { return nodes->at(static_cast<std::size_t>(i)).label; };
  // A three-way comparison: -1 for less, and otherwise the bool b < a converts to 1 for greater or
  // 0 for equal.
  g.info.compare = Qorbasedata::comparator<int>([](const int& a, const int& b) { return a < b ? -1 : (b < a); });
  return Qorgames::get_int_cached_initpg<int>(g, nullptr).game;
}

// Records before running the action, so a call that ends in an exception is still counted and its
// arguments kept. The exception passes through the procedure to the front end.
void record_call(const meta_formula& f, const std::vector<std::string>& options) {
  ++fx.procedure_calls;
  fx.formula = f;
  fx.options = options;
  if (fx.procedure_action) fx.procedure_action();
}

// Nothing is sent when the procedure returns; the message goes out when the front end calls the
// result. That lets the tests see where the statistics land among the other messages. The channels
// are captured by copy, since the closure outlives this call.
std::function<void()> stats(const channel_triple& ch) {
  return [ch] { Qormessage::send_message(ch.main, [] { return std::string("Statistics.\n"); }); };
}

Decisionprocedures::validity_result test_validity(const meta_formula& f, const std::vector<std::string>& options,
                                                  const channel_triple& ch) {
  record_call(f, options);
  // The verdict asks for the strategy before it looks at the winner, so a strategy_asked outside
  // the back end's answer fails the run even where node 0 is won. The strategy itself is
  // discarded.
  return {numbered_game(), stats(ch),
          [](const Decisionprocedures::winner_lookup& w,
             const Decisionprocedures::strategy_lookup& s) -> Decisionprocedures::validity_verdict {
            (void)s(fx.strategy_asked);
            // The lookup result is dereferenced unchecked, so the verdict needs a solved node 0.
            // The front end is expected to end the run before this point otherwise.
            if (*w(0)) return Decisionprocedures::Valid{};
            if (!fx.model) return Decisionprocedures::Falsifiable{};
            // The printer gets a fixed text that the tests look for on standard output. It is a
            // callback, so without -gm nothing is written.
            return Decisionprocedures::FalsifiableWithModel{
                [](const Decisionprocedures::text_writer& out) { out("1\n0 p 0;\n"); }};
          }};
}

Decisionprocedures::modelchecking_result test_modelchecking(const meta_formula& f, std::istream& in,
                                                            const std::vector<std::string>& options,
                                                            const channel_triple& ch) {
  record_call(f, options);
  // istreambuf_iterator takes the stream character by character without skipping white space, so
  // the text arrives complete with its final newline.
  fx.transition_system.assign(std::istreambuf_iterator<char>(in), {});
  return {numbered_game(), stats(ch), [](const Decisionprocedures::winner_lookup& w) { return !*w(0); }};
}

void register_test_parts() {
  // The initializer of a function-local static runs once, so calling this before every run
  // registers each part a single time. Startup comes first, ahead of the test parts.
  static const bool done = [] {
    Quillon::startup();
    Validitygamesregistry::register_validity_procedure(test_validity, "testlogic", "Decision Procedure For Tests");
    Modelcheckinggamesregistry::register_modelchecking_procedure(test_modelchecking, "testlogic",
                                                                 "Modelchecking Procedure For Tests");
    // The answer is copied from fx at the time of the call, not at registration, so each run sees
    // the winners its test has set. The names give the options --testsolver and -tsv.
    Torvanesregistry::register_solver(
        [](const std::vector<std::string>& args, const Qorgames::explicit_game& game) {
          ++fx.backend_calls;
          fx.backend_arguments = args;
          fx.backend_game_size = game.size();
          return std::pair{fx.winners, fx.strategy};
        },
        "testsolver", "tsv", "<algorithm>\n     test solver");
    // Never looks at the game. Its winner lookup gives partial_initial for whatever node is asked,
    // and its strategy lookup is always empty.
    Torvanesregistry::register_partial_solver(
        [](const std::vector<std::string>& args, const Qorgames::initpg<int>&) {
          ++fx.backend_calls;
          fx.backend_arguments = args;
          return std::pair<Decisionprocedures::winner_lookup, Decisionprocedures::strategy_lookup>{
              [](int) { return fx.partial_initial; }, [](int) { return std::optional<int>(); }};
        },
        "testpartial", "tpv", "<algorithm>\n     test partial solver");
    return true;
  }();
  (void)done;
}

struct Outcome {
  std::string out, err;
  int status;
};

// Runs the whole front end once in this process. Callers set up fx beforehand and read it
// afterwards; this function does not reset it.
Outcome quillon(const std::vector<std::string>& args) {
  register_test_parts();
  std::vector<const char*> argv{"quillon"};
  // The pointers borrow from args, which the caller keeps alive until the run is over.
  for (const auto& a : args) argv.push_back(a.c_str());
  Qorargs::init(static_cast<int>(argv.size()), argv.data());
  // Capturing starts after registration and argument setup, so the expected texts cover the run
  // alone.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = Quillon::run(Quillon::entry);
  Outcome r{testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr(), status};
  // Durations differ from run to run, so they are masked as T and the messages can be compared
  // exactly. Standard output is left as it is.
  r.err = Testsupport::mask_times(r.err);
  return r;
}

class Frontend : public testing::Test {
protected:
  // Gives every test the default fixture. Tests that loop over cases assign a new Fixture
  // themselves where one case could affect the next.
  void SetUp() override { fx = Fixture{}; }
};

using Testsupport::banner;
using Testsupport::evaluated;
const std::string started = Testsupport::started("Decision Procedure For Tests");
// The carriage return moves back to the start of the line, so on a terminal the second text
// overwrites the first.
const std::string built = "Building...\n\rBuilding... finished in T sec\n\n";
const std::string solved = "Calling solver testsolver...\n\n\nFinished solving: T sec\n\n";

} // namespace

TEST_F(Frontend, ChecksComeInOrderAndEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-val", "testlogic"}, banner + "Failure: You need to specify a formula.\n"},
      {{"-val", "testlogic", "p", ""}, banner + "Failure: You need to specify a formula.\n"},
      // A validity identifier is looked up among the validity procedures only.
      {{"-mc", "testlogic", "-val", "nologic", "p"}, banner + "Failure: Unknown decision procedure 'nologic'.\n"},
      {{"-mc", "testlogic", "-stenv", "-stts", "p"},
       banner + "Failure: The environment and the transition system cannot both be read from standard input.\n"},
      // The transition system is looked for only after the formula was evaluated.
      {{"-mc", "testlogic", "p"}, banner + evaluated + "Failure: You need to specify a transition system.\n"},
      {{"-qu", "-mc", "testlogic", "p"}, "Failure: You need to specify a transition system.\n"},
  };
  // Status 1 marks a run refused by these checks, while failures further on give 2. fx is not
  // reset between the cases, so the call count also catches a procedure started by an earlier one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome r = quillon(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fx.procedure_calls, 0);
  }
}

TEST_F(Frontend, ValidityRunWithABackEndReportsEachStepAndTheVerdict) {
  // Node 0 leads to 1 and 2, so all three nodes are reachable from the start and the explored game
  // must have size 3.
  fx.game = {{1, 0, {1, 2}, "a"}, {2, 1, {0}, ""}, {0, 0, {2}, ""}};
  const Outcome r = quillon({"-val", "testlogic", "-opt", "comp", "-tsv", "first", "-opt", "ann", "--testsolver", "alg", "p"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, banner + evaluated + started + built + "Statistics.\n" + solved + "Formula is valid!\n\n");
  EXPECT_EQ(r.status, 0);
  // The option given last comes first; the back end gets the one argument of
  // the last back-end option and the whole explored game.
  EXPECT_EQ(fx.options, (std::vector<std::string>{"ann", "comp"}));
  EXPECT_EQ(fx.backend_arguments, std::vector<std::string>{"alg"});
  EXPECT_EQ(fx.backend_game_size, 3u);
}

TEST_F(Frontend, ProcedureOptionsReachTheProcedureInReverseOrderRepeatsIncluded) {
  std::vector<std::string> args{"-val", "testlogic"}, expected;
  for (int i = 0; i < 1000; ++i) {
    // Names repeat on purpose: i = 1 and i = 101 both give "o1", and every seventh option is
    // "comp". Even i use the short spelling of the option, odd i the long one.
    const std::string o = i % 7 == 0 ? "comp" : "o" + std::to_string(i % 100);
    args.insert(args.end(), {i % 2 ? "--option" : "-opt", o});
    // Inserting at the front builds the reversed list, so expected starts with "o99" from i = 999.
    expected.insert(expected.begin(), o);
  }
  args.insert(args.end(), {"--testsolver", "alg", "p"});
  const Outcome r = quillon(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fx.options, expected);
}

TEST_F(Frontend, VerdictWordingFollowsTheModeAndTheModelIsPrintedOnRequest) {
  struct Case {
    std::string mode;
    int winner;
    bool model, generate;
    std::string verdict, out;
  } cases[] = {
      {"-val", 0, true, true, "Formula is valid!\n", ""},
      {"-sat", 0, true, true, "Formula is unsatisfiable!\n", ""},
      {"-val", 1, true, false, "Formula is falsifiable!\n", ""},
      {"-val", 1, true, true, "Formula is falsifiable!\n", "1\n0 p 0;\n"},
      {"-sat", 1, true, true, "Formula is satisfiable!\n", "1\n0 p 0;\n"},
      {"-sat", 1, false, true, "Formula is satisfiable!\n", ""},
      {"-val", 1, false, true, "Formula is falsifiable!\n", ""},
  };
  // For -sat the procedure gets the negated formula, so winner 0 reads as unsatisfiable and winner
  // 1 as satisfiable. The model appears only when player 1 wins, the verdict carries a printer and
  // -gm is given.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.verdict + (c.generate ? " with model" : ""));
    fx = Fixture{};
    fx.winners = {c.winner};
    fx.model = c.model;
    std::vector<std::string> args{c.mode, "testlogic", "-tsv", "x", "p"};
    // Appended behind the formula, so this also shows that options are accepted after it.
    if (c.generate) args.push_back("-gm");
    const Outcome r = quillon(args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, banner + evaluated + started + built + "Statistics.\n" + solved + c.verdict + "\n");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Frontend, QuietHidesTheVerdictButNotTheModel) {
  // Winner 1 is needed, since a valid formula has no model to print.
  fx.winners = {1};
  const Outcome r = quillon({"-qu", "-val", "testlogic", "-gm", "-tsv", "x", "p"});
  EXPECT_EQ(r.out, "1\n0 p 0;\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Frontend, PrintGameAndBackEndsShareOneChoiceTheLastWins) {
  fx.game = {{3, 1, {1}, "start"}, {2, 0, {}, ""}, {4, 1, {}, "x"}};
  // Makes node 2 reachable as well. In the printed game the dead end 1 of owner 0 changes from
  // priority 2 to 1, and the dead end 2 of owner 1 from 4 to 0.
  fx.game[0].successors = {1, 2};
  Outcome r = quillon({"-val", "testlogic", "-tsv", "x", "--printgame", "p"});
  // Dead ends loop to themselves with the priority their owner loses with;
  // the statistics come between exploring and printing.
  EXPECT_EQ(r.out, "parity 2;\nstart 0;\n0 3 1 1,2 \"start\";\n1 1 0 1;\n2 0 1 2 \"x\";\n");
  EXPECT_EQ(r.err, banner + evaluated + started + built + "Statistics.\n");
  EXPECT_EQ(r.status, 0);
  // -tsv stands before --printgame and is overridden, so the solver must not run at all.
  EXPECT_EQ(fx.backend_calls, 0);

  r = quillon({"-val", "testlogic", "-pg", "-tsv", "x", "p"});
  EXPECT_EQ(r.out, "");
  // The count goes on from the run above, where it stayed 0; the next run with the partial back
  // end raises it to 2.
  EXPECT_EQ(fx.backend_calls, 1);
  // The back end receives dead ends as they are.
  r = quillon({"-val", "testlogic", "-pg", "-tpv", "y", "p"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(fx.backend_calls, 2);
  EXPECT_EQ(fx.backend_arguments, std::vector<std::string>{"y"});
}

TEST_F(Frontend, PartialBackEndGetsTheGameUnexploredAndStatisticsFollowIt) {
  const Outcome r = quillon({"-val", "testlogic", "--testpartial", "alg", "p"});
  // The expected text has no "Building..." lines, as the front end does not explore the game
  // itself here.
  EXPECT_EQ(r.err, banner + evaluated + started + "Calling partial solver testpartial...\n\nStatistics.\n" +
                       "\nFinished solving: T sec\n\nFormula is valid!\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx.backend_arguments, std::vector<std::string>{"alg"});
}

TEST_F(Frontend, WithoutAChoiceNothingIsExploredAndOnlyModelCheckingClosesWithALine) {
  Outcome r = quillon({"-val", "testlogic", "p"});
  EXPECT_EQ(r.err, banner + evaluated + started);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx.procedure_calls, 1);

  const Testsupport::TempFile ts("transition system text\n");
  r = quillon({"-mc", "testlogic", "-ts", ts.path, "p"});
  // The third newline is the closing line; the text before a solver run, as in the next test, ends
  // with two.
  EXPECT_EQ(r.err, banner + evaluated + "\nUsing Modelchecking Procedure For Tests\nStarting procedure...\n\n\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx.transition_system, "transition system text\n");
}

TEST_F(Frontend, ModelCheckingVerdictDependsOnTheWinnerOnly) {
  // An empty file is enough, since the test procedure stores the text and does not interpret it.
  const Testsupport::TempFile ts("");
  for (int winner : {0, 1}) {
    fx.winners = {winner};
    const Outcome r = quillon({"-mc", "testlogic", "-ts", ts.path, "-tsv", "x", "-gm", "p"});
    // -gm has no effect here, because a model checking verdict carries no model printer.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, banner + evaluated + "\nUsing Modelchecking Procedure For Tests\nStarting procedure...\n\n" +
                         built + "Statistics.\n" + solved +
                         (winner == 0 ? "Transition system is a model of the formula!\n"
                                      : "Transition system is no model of the formula!\n") +
                         "\n");
    EXPECT_EQ(r.status, 0);
  }
}

TEST_F(Frontend, ProgressCounterEveryThousandPositionsAtVerbosityTwo) {
  struct Case {
    int positions;
    std::string counters;
  } cases[] = {{999, "\rBuilding...0"}, {2001, "\rBuilding...0\rBuilding...1000\rBuilding...2000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.positions);
    // All positions start as dead ends. The loop then chains i to i + 1, so every position is
    // reachable from 0 and the last stays a dead end. With 2001 positions the counter shows 0,
    // 1000 and 2000; with 999 it never gets past 0.
    fx.game.assign(static_cast<std::size_t>(c.positions), {0, 0, {}, ""});
    for (int i = 0; i + 1 < c.positions; ++i) fx.game[static_cast<std::size_t>(i)].successors = {i + 1};
    Outcome r = quillon({"-ve", "-val", "testlogic", "-tsv", "x", "p"});
    EXPECT_EQ(r.err, banner + evaluated + started + "Building...\n" + c.counters +
                         "\rBuilding... finished in T sec\n\nStatistics.\n" + solved + "Formula is valid!\n\n");
    // Without --verbose the progress channel is silent.
    r = quillon({"-val", "testlogic", "-tsv", "x", "p"});
    EXPECT_EQ(r.err, banner + evaluated + started + built + "Statistics.\n" + solved + "Formula is valid!\n\n");
  }
}

TEST_F(Frontend, AnUnsolvedInitialNodeEndsTheRunWithoutAVerdict) {
  struct Case {
    std::vector<int> winners;
    std::vector<std::string> choice;
  } cases[] = {{{-1}, {"-tsv", "x"}}, {{}, {"-tsv", "x"}}, {{7, 0}, {"-tsv", "x"}}, {{0}, {"-tpv", "x"}}};
  // The cases cover a winner of -1, an answer with no entry for node 0, a value that is neither
  // player, and a partial solver without an answer. partial_initial is cleared in all of them but
  // matters only for -tpv.
  for (const auto& c : cases) {
    fx = Fixture{};
    fx.winners = c.winners;
    fx.partial_initial = std::nullopt;
    std::vector<std::string> args{"-val", "testlogic", "p"};
    args.insert(args.end(), c.choice.begin(), c.choice.end());
    const Outcome r = quillon(args);
    const std::string last = "The solver left the initial node of the decision game unsolved.\n";
    // Guards the subtraction below: with a shorter text the unsigned difference would wrap around
    // and substr would throw.
    ASSERT_GE(r.err.size(), last.size());
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
    EXPECT_EQ(r.err.find("Formula is"), std::string::npos);
    EXPECT_EQ(r.status, 2);
  }
}

TEST_F(Frontend, FailuresAfterTheChecksEndWithStatusTwoAndOneLine) {
  // The verdict asks for the strategy of a node beyond the back end's arrays.
  fx.strategy_asked = 5;
  // Player 0 wins by default, yet no verdict appears, since the failing strategy lookup comes
  // first in the verdict function.
  Outcome r = quillon({"-val", "testlogic", "-tsv", "x", "p"});
  EXPECT_EQ(r.err, banner + evaluated + started + built + "Statistics.\n" + solved +
                       "strategy lookup: index out of bounds\n");
  EXPECT_EQ(r.status, 2);

  // An algorithm the library does not know ends the run after the game was built.
  fx = Fixture{};
  r = quillon({"-val", "testlogic", "-tvn", "nosuch", "p"});
  EXPECT_EQ(r.err, banner + evaluated + started + built + "Statistics.\nCalling solver torvane...\n\n" +
                       "Unknown algorithm 'nosuch': the parity game library has no such solver.\n");
  EXPECT_EQ(r.status, 2);

  // These are thrown inside the procedure, so the output stops right after its announcement. A
  // line break within a failure's text becomes a space, which keeps the report to one line.
  struct Thrown {
    std::function<void()> action;
    std::string line;
  } thrown[] = {
      {[] { throw Qorexceptions::Failure("Procedure failed\non two lines\n"); }, "Procedure failed on two lines\n"},
      {[] { throw std::bad_alloc(); }, "Out of memory.\n"},
      {[] { throw 42; }, "Unknown failure.\n"},
  };
  for (const auto& t : thrown) {
    fx = Fixture{};
    fx.procedure_action = t.action;
    r = quillon({"-val", "testlogic", "p"});
    EXPECT_EQ(r.err, banner + evaluated + started + t.line);
    EXPECT_EQ(r.status, 2);
  }

  // The failure gets a line of its own after an announcement left open.
  r = quillon({"-val", "testlogic", "-env", testing::TempDir() + "missing/env", "p"});
  // fx still holds the throwing action of the last case above. It does not show in this run or the
  // next, because both fail before the procedure is called.
  EXPECT_EQ(r.err, banner + "Parsing environment... \nCannot open environment file '" + testing::TempDir() +
                       "missing/env': No such file or directory.\n");
  EXPECT_EQ(r.status, 2);
  r = quillon({"-mc", "testlogic", "-ts", testing::TempDir(), "p"});
  EXPECT_EQ(r.err, banner + evaluated + "Cannot read transition system file '" + testing::TempDir() +
                       "': it is a directory.\n");
  EXPECT_EQ(r.status, 2);
}

TEST(TotalTransform, DeadEndsLoopWithTheOwnersLosingPriority) {
  const Qorgames::explicit_pg in{{5, 0, {}, "a"}, {6, 1, {}, ""}, {7, 0, {0, 1}, "c"}};
  const Qorgames::explicit_pg out = Quillon::total_transform(in);
  // Node 0 of owner 0 goes from priority 5 to 1 and node 1 of owner 1 from 6 to 0, each with
  // itself as successor. Node 2 has successors and keeps its priority 7; labels and owners stay.
  EXPECT_EQ(out, (Qorgames::explicit_pg{{1, 0, {0}, "a"}, {0, 1, {1}, ""}, {7, 0, {0, 1}, "c"}}));
  // The input must remain unchanged, as the result is a new game.
  EXPECT_EQ(in[0].successors.size(), 0u);
}

namespace {

Decisionprocedures::meta_formula prop(const std::string& name) {
  return Qorformulaparser::make_meta(Qorformulaparser::Prop{Qorformulaparser::Ident{name}});
}

} // namespace

TEST_F(Frontend, TheProcedureGetsTheEvaluatedFormulaNegatedForSatisfiability) {
  const Testsupport::TempFile env("#a := q; #b := #a & r;");
  // #b is defined through #a, so the expected q & r shows that identifiers are replaced through
  // several definitions.
  Outcome r = quillon({"-val", "testlogic", "-env", env.path, "#b"});
  EXPECT_EQ(r.err, banner + "Parsing environment... T sec\n" + evaluated + started);
  EXPECT_EQ(r.status, 0);
  // Stops the test before the empty optional would be dereferenced below.
  ASSERT_TRUE(fx.formula);
  // The first star opens the optional and the second the formula handle, so the formulas
  // themselves are compared, not the handles.
  EXPECT_EQ(**fx.formula, *Qorformulaparser::make_meta(Qorformulaparser::And{prop("q"), prop("r")}));

  r = quillon({"-sat", "testlogic", "p"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(**fx.formula, *Qorformulaparser::make_meta(Qorformulaparser::Neg{prop("p")}));
}

TEST_F(Frontend, FormulaAndEnvironmentFailuresEndWithStatusTwo) {
  const Testsupport::TempFile lexer_env_file("#a := {;");
  const Testsupport::TempFile syntax_env_file("#a := ;");
  const std::string& lexer_env = lexer_env_file.path;
  const std::string& syntax_env = syntax_env_file.path;
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      // The lexer's failure in the formula is reported on standard output.
      {{"-val", "testlogic", "p & {"}, "Parser failure :: lexing: empty token\n", banner + "Evaluating formula... \n"},
      {{"-val", "testlogic", "p &"}, "Parse error\nsyntax error\n",
       banner + "Evaluating formula... \nSyntax error in the formula.\n"},
      {{"-val", "testlogic", "p; #x := q"}, "",
       banner + "Evaluating formula... \nString 'p; #x := q' is not an expression!\n"},
      // In an environment the lexer's failure is an ordinary one.
      {{"-val", "testlogic", "-env", lexer_env, "p"}, "",
       banner + "Parsing environment... \nCannot read the environment from '" + lexer_env +
           "': lexing: empty token\n"},
      {{"-val", "testlogic", "-env", syntax_env, "p"}, "Parse error\nsyntax error\n",
       banner + "Parsing environment... \nSyntax error in the environment from '" + syntax_env + "'.\n"},
      // A formula that does not evaluate is reported before a missing
      // transition system.
      {{"-mc", "testlogic", "#b"}, "", banner + "Evaluating formula... \nIdentifier '#b' is undefined.\n"},
  };
  // Unlike the checks with status 1, these failures come from reading the input and give 2. The
  // procedure must not have been called in any case so far, as the count is not reset.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome r = quillon(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(fx.procedure_calls, 0);
  }
}

namespace {

// Runs the front end with standard input opened on the path.
Outcome quillon_with_stdin_from(const std::vector<std::string>& args, const std::string& path) {
  // Keeps the real standard input under another descriptor, so it can be put back after the run.
  const int saved = dup(0);
  const int fd = open(path.c_str(), O_RDONLY);
  // Descriptor 0 now refers to the opened path and keeps it open, so fd can be closed at once.
  dup2(fd, 0);
  close(fd);
  // An earlier run may have left the end-of-file state set on stdin or std::cin, and reads would
  // then fail at once. Both are cleared here and again after the original input is restored.
  std::clearerr(stdin);
  std::cin.clear();
  Outcome r = quillon(args);
  dup2(saved, 0);
  close(saved);
  std::clearerr(stdin);
  std::cin.clear();
  return r;
}

// Runs the front end with standard input reading the text.
Outcome quillon_with_stdin(const std::vector<std::string>& args, const std::string& text) {
  // The file object has to live until the run is over, which the local variable ensures.
  const Testsupport::TempFile input(text);
  return quillon_with_stdin_from(args, input.path);
}

} // namespace

TEST_F(Frontend, EnvironmentOrTransitionSystemFromStandardInput) {
  Outcome r = quillon_with_stdin({"-val", "testlogic", "--stdinenv", "#a"}, "#a := q;");
  EXPECT_EQ(r.err, banner + "Parsing environment... T sec\n" + evaluated + started);
  EXPECT_EQ(r.status, 0);
  // #a has no definition besides the one on standard input, so getting q shows that the
  // environment was read from there.
  EXPECT_EQ(**fx.formula, *prop("q"));

  r = quillon_with_stdin({"-mc", "testlogic", "-stts", "p"}, "system on standard input\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fx.transition_system, "system on standard input\n");
}

TEST_F(Frontend, ADirectoryAsInputIsRefusedWithOneLineNamingIt) {
  const std::string dir = testing::TempDir();
  // A directory can be opened for reading but not read, so the front end has to report it itself.
  // The transition system is opened after the formula was evaluated, while the environment is read
  // before, which is why the evaluation message appears only in this first expectation.
  Outcome r = quillon_with_stdin_from({"-mc", "testlogic", "-stts", "p"}, dir);
  EXPECT_EQ(r.err, banner + evaluated + "Cannot read the transition system from standard input: it is a directory.\n");
  EXPECT_EQ(r.status, 2);
  r = quillon_with_stdin_from({"-val", "testlogic", "-stenv", "p"}, dir);
  EXPECT_EQ(r.err, banner + "Parsing environment... \nCannot read the environment from standard input: it is a "
                            "directory.\n");
  EXPECT_EQ(r.status, 2);
  r = quillon({"-val", "testlogic", "-env", dir, "p"});
  EXPECT_EQ(r.err, banner + "Parsing environment... \nCannot read environment file '" + dir + "': it is a directory.\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(fx.procedure_calls, 0);
}
