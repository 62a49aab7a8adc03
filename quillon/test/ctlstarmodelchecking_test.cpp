// Model checking of CTL* formulas: the trace automaton over thread rules,
// the game's automaton steps and priorities, the procedure's messages and
// statistics, verdicts against the reference semantics on random systems
// (and against the CTL procedure on CTL formulas), and the built program.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "quillon/src/automata/ctl/ctlmodelcheckinggame.hpp"
#include "quillon/src/automata/ctlstar/ctlstarmodelcheckinggame.hpp"
#include "quillon/test/support/ctlreference.hpp"
#include "quillon/test/support/ctltesting.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

using Ctlstarmodelcheckinggame::AThread;
using Ctlstarmodelcheckinggame::EThread;
using Ctlstarmodelcheckinggame::NbaFailed;
using Ctlstarmodelcheckinggame::NbaWaiting;
using Ctlstarmodelcheckinggame::trace_state;
using Ctltesting::Channels;
using Ctltesting::decompose;
using Ctltesting::failure_text;
using Ctltesting::meta;
namespace T = Ctlstarthreadnba;

// State 0 has p and goes to 2 and then 1, state 1 has q and no successor, and state 2 loops with
// no proposition. Paths that enter 1 therefore end there.
const char* const three_states = "ts 2;\nstart 0;\n0 2,1 p;\n1  q;\n2 2 ;\n";

// A stand-in thread automaton over numbers: state x goes to x + 1 and 2x
// on every letter; even states accept.
Ctlstarmodelcheckinggame::thread_automaton counting(std::int64_t initial) {
  // The numbers make each step visible: a thread in state 3 that reads a letter must turn up as 4
  // and 6, so a thread that was not moved, or was moved twice, shows in the result.
  Ctlstarmodelcheckinggame::thread_automaton a;
  a.states = {Qorbasedata::Comparators::default_<std::int64_t>(),
              [](const std::int64_t& x) { return "s" + std::to_string(x); }};
  // The letter is ignored by delta, so its text does not matter.
  a.alphabet = {Qorbasedata::Comparators::default_<T::thread_rule>(), [](const T::thread_rule&) { return "?"; }};
  a.initial = initial;
  a.delta = [](const std::int64_t& x, const T::thread_rule&) -> Qorbasedata::cb_iterator<std::int64_t> {
    return Qorbasedata::Iterators::of_list<std::int64_t>({x + 1, 2 * x});
  };
  a.accept = [](const std::int64_t& x) { return x % 2 == 0; };
  return a;
}

std::vector<trace_state> successors(const Ctlstarmodelcheckinggame::trace_nba& n, const trace_state& s,
                                    const T::thread_rule& l) {
  std::vector<trace_state> out;
  // The successors come through a callback, which returns true to ask for the next one. They are
  // collected in the order given, so the comparisons below also fix that order.
  n.delta(s, l)([&](const trace_state& x) {
    out.push_back(x);
    return true;
  });
  return out;
}

TEST(CtlstarTraceAutomaton, QuantifiersStartThreadsAndEndThemWhileTheRestFollowsTheirAutomata) {
  const auto d = decompose("(E (F p)) & (A (G q))", true);
  // The different starting numbers show which automaton a new thread comes from: 10 for the
  // E-threads and 20 for the A-threads.
  const auto n = Ctlstarmodelcheckinggame::get_nba(d, counting(10), counting(20));
  const int e = Ctltesting::node_of(*d, "EFp"), a = Ctltesting::node_of(*d, "AGq"), p = Ctltesting::node_of(*d, "p");
  using V = std::vector<trace_state>;
  EXPECT_EQ(n.initial, trace_state(NbaWaiting{}));
  // Waiting is kept next to the new thread. The automaton is nondeterministic and may pass over
  // this quantifier to follow a thread that starts at a later one.
  EXPECT_EQ(successors(n, NbaWaiting{}, T::Split{e, true}), (V{NbaWaiting{}, EThread{10}}));
  EXPECT_EQ(successors(n, NbaWaiting{}, T::Split{a, true}), (V{NbaWaiting{}, AThread{20}}));
  // Only the left choice at a quantifier starts a thread.
  EXPECT_EQ(successors(n, NbaWaiting{}, T::Split{e, false}), (V{NbaWaiting{}}));
  EXPECT_EQ(successors(n, NbaWaiting{}, T::Split{p, true}), (V{NbaWaiting{}}));
  EXPECT_EQ(successors(n, NbaWaiting{}, T::N{}), (V{NbaWaiting{}}));
  // Taking the left choice at a quantifier opens a new block, so a thread of the old block ends,
  // whichever kind it is. Without that rule EThread{3} would go on to 4 and 6.
  EXPECT_EQ(successors(n, EThread{3}, T::Split{a, true}), (V{NbaFailed{}}));
  EXPECT_EQ(successors(n, AThread{3}, T::Split{e, true}), (V{NbaFailed{}}));
  // Other letters are handed to the thread's own automaton, even when they name a quantifier as
  // this one does. The kind of the thread stays the same.
  EXPECT_EQ(successors(n, EThread{3}, T::Drop{e}), (V{EThread{4}, EThread{6}}));
  EXPECT_EQ(successors(n, AThread{5}, T::N{}), (V{AThread{6}, AThread{10}}));
  // Failed has no way out, and since it does not accept, a run that enters it is lost.
  EXPECT_EQ(successors(n, NbaFailed{}, T::N{}), (V{NbaFailed{}}));
  // Acceptance is the thread automaton's; the kinds are ordered.
  EXPECT_FALSE(n.accept(NbaWaiting{}) || n.accept(NbaFailed{}) || n.accept(EThread{3}));
  EXPECT_TRUE(n.accept(EThread{4}) && n.accept(AThread{0}));
  // The kind decides before the number does: EThread{7} comes before AThread{0}.
  const std::vector<trace_state> ascending = {NbaFailed{}, NbaWaiting{}, EThread{1}, EThread{7}, AThread{0}, AThread{2}};
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(n.states.first(ascending[i], ascending[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " " << j;
  EXPECT_EQ(n.states.second(NbaFailed{}), "<NbaFailed>");
  EXPECT_EQ(n.states.second(NbaWaiting{}), "<NbaWaiting>");
  // A thread is printed by its own automaton, with nothing to show whether it is an E-thread or an
  // A-thread.
  EXPECT_EQ(n.states.second(AThread{4}), "s4");
  // The states of both thread automata plus the two extra ones, waiting and failed: 5 + 7 + 2 =
  // 14.
  EXPECT_EQ(Ctlstarmodelcheckinggame::get_nba_state_size(5, 7), 14);
}

// ---------------------------------------------------------------------------
// The procedure

Decisionprocedures::modelchecking_result check(const std::string& formula, const std::string& ts,
                                               const std::vector<std::string>& options, Channels& ch, bool ctl = false) {
  std::istringstream in(ts);
  // With ctl set the same formula and system go to the CTL procedure instead, which lets the two
  // be compared through one helper.
  if (ctl) return Ctlmodelcheckinggame::modelchecking_proc(meta(formula), in, options, ch.triple);
  return Ctlstarmodelcheckinggame::modelchecking_proc(meta(formula), in, options, ch.triple);
}

bool is_model(const Decisionprocedures::modelchecking_result& r) {
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  // The verdict is true when the system is no model, so it is negated.
  return !r.verdict(Ctltesting::winners_of(Ctltesting::solve(g.game).first));
}

TEST(CtlstarModelCheckingProcedure, MessagesLabelsAndStatistics) {
  Channels ch;
  // The CTL procedure rejects this bare path formula. Here it is accepted and closed with an E, as
  // the expected "EXp" shows.
  auto r = check("X p", three_states, {"ann"}, ch);
  const std::vector<std::pair<char, std::string>> expected = {
      {'m', "Modelchecking Procedure For CTL*\n"},
      {'d', "Transforming given formula..."},
      {'d', "T sec\n"},
      {'d', "Transformed formula: EXp\n"},
      {'d', "Formula Length: 3\n"},
      {'p', "Parsing transition system..."},
      {'p', "T sec\n"},
      {'p', "Decompose formula..."},
      {'p', "T sec\n"},
      {'p', "Initializing game..."},
      {'p', "finished.\n"},
  };
  EXPECT_EQ(ch.masked(), expected);
  ch.heard->clear();
  r.show_stats();
  // Before exploring: the initial position and the automata's initial states.
  EXPECT_EQ(*ch.heard, (std::vector<std::pair<char, std::string>>{{'m', "Game has 1 states (NBA 1, DPA 1).\n"}}));
  // Exploring the game also builds the automata's states on demand, so the counts of 1 seen above
  // hold only until this call.
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  // The root block and its quantifier's block; each label names the parity
  // automaton's state, a history tree over trace automaton states.
  EXPECT_EQ(g.game[0].label, "(E([EXp]), ((1,{<NbaWaiting>},{}),1), 0)");
  // Choosing the quantifier's block started a thread, so the tree now holds <WAITING> next to
  // <NbaWaiting>. The system state is still 0, because opening a block takes no transition. The 23
  // equals 2 * 12 - 1 for the n = 12 worked out below.
  EXPECT_EQ(g.game[1].label, "(E([Xp]), ((1,{<NbaWaiting>, <WAITING>},{}),23), 0)");
  // An E-block: the automaton's 2n - 1 (n = 2 (3 + 2) + 2), plus 1.
  EXPECT_EQ(g.game[0].priority, 24);
  ch.heard->clear();
  r.show_stats();
  // ASSERT, because back() on an empty list would be undefined.
  ASSERT_EQ(ch.heard->size(), 1u);
  // "Game has " is 9 characters long, so the prefix ends with the last digit of the game size. The
  // automata's counts behind it are left open.
  EXPECT_EQ(ch.heard->back().second.substr(0, 9 + std::to_string(g.game.size()).size()),
            "Game has " + std::to_string(g.game.size()));
  // Neither successor of state 0 has p.
  EXPECT_FALSE(is_model(r));
}

TEST(CtlstarModelCheckingProcedure, FailuresAndOptions) {
  Channels ch;
  EXPECT_EQ(failure_text([&] { check("<>p", three_states, {}, ch); }), "Formula cannot be interpreted in CTL*");
  EXPECT_EQ(failure_text([&] { check("p", "ts 0;\nstart 0;\n0 1;\n", {}, ch); }),
            "State 0 of the transition system has the successor 1, which is not a state of the system.");
  // Without "ann" no labels; "comp" keeps the verdict.
  for (const auto& o : std::vector<std::vector<std::string>>{{}, {"comp"}, {"Comp", "ann2"}}) {
    Channels c2(false);
    // The formula holds at once: p is true in state 0, and its successor 1 has q. An option such
    // as "ann2" must not be taken for "ann", so the labels stay empty.
    auto r = check("E (F (p & X q))", three_states, o, c2);
    const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
    for (const auto& n : g.game) EXPECT_EQ(n.label, "");
    EXPECT_TRUE(is_model(r));
  }
}

TEST(CtlstarModelCheckingProcedure, KnownVerdicts) {
  struct Case {
    std::string formula;
    std::string ts;
    bool model;
  };
  // 0 -> 1 -> 0 and 1 -> 2 -> 2; p at 0, q at 1 and 2.
  const std::string lasso = "ts 2;\nstart 0;\n0 1 p;\n1 0,2 q;\n2 2 q;\n";
  // A few traces on lasso: E (X X X X p) holds by 0 1 0 1 0. A ((G F p) | (G q)) fails on 0 1 2 2
  // ..., which sees p once and starts without q. The last formula holds on that same path: F p is
  // true at 0, and from 1 on q holds and p never returns.
  const std::vector<Case> cases = {
      {"E (F G q)", lasso, true},
      {"A (F G q)", lasso, false},  // 0 1 0 1 ...
      {"E (G F p)", lasso, true},
      {"A ((G F p) | (F G q))", lasso, true},
      {"A ((G F p) | (G q))", lasso, false},
      {"E ((G F p) & (F G q))", lasso, false},
      {"E (X X X X p)", lasso, true},
      {"A (X (q & X p))", lasso, false},
      {"E (X p)", three_states, false},
      {"E X X tt", three_states, true},
      {"A (X X tt)", three_states, true},  // the dead end 1 ends its path
      {"E (G (E X tt))", three_states, true},
      {"E ((F p) U (q & G !p))", lasso, true},
  };
  for (const auto& c : cases)
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}}) {
      Channels ch(false);
      EXPECT_EQ(is_model(check(c.formula, c.ts, options, ch)), c.model) << c.formula << testing::PrintToString(options);
      // Checking the reference against the table as well supports the random test below, which has
      // no other source for its expected verdicts.
      EXPECT_EQ(Ctlreference::holds(c.formula, c.ts), c.model) << c.formula;
    }
}

TEST(CtlstarModelCheckingProcedure, RandomFormulasAgreeWithTheReference) {
  const std::uint64_t seed = 31415;
  Ctltesting::Generator gen{std::mt19937_64(seed)};
  for (int round = 0; round < 250; ++round) {
    // Rounds 0, 4, 8 and so on, 63 of the 250, pass true as the second argument. Systems are drawn
    // before formulas from one generator, so a change in the order of draws changes each later
    // round.
    const std::string ts = gen.system(1 + gen.pick(3), round % 4 == 0);
    const std::string f = gen.ctlstar(3);
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + f + " on\n" + ts);
    const bool expected = Ctlreference::holds(f, ts);
    Channels ch(false);
    // Odd rounds run with "comp" and even ones without, so each formula is checked in one mode
    // only, unlike in the test of known verdicts, which runs both.
    EXPECT_EQ(is_model(check(f, ts, round % 2 ? std::vector<std::string>{"comp"} : std::vector<std::string>{}, ch)),
              expected);
  }
}

// The two procedures build different games, so their agreement checks each by the other without
// the reference semantics. Only the verdicts are compared, not the sizes or labels.
TEST(CtlstarModelCheckingProcedure, CtlFormulasGetTheVerdictsOfTheCtlProcedure) {
  const std::uint64_t seed = 2718;
  Ctltesting::Generator gen{std::mt19937_64(seed)};
  for (int round = 0; round < 150; ++round) {
    const std::string ts = gen.system(1 + gen.pick(4), round % 3 == 0);
    const std::string f = gen.ctl(3);
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + f + " on\n" + ts);
    Channels a(false), b(false);
    EXPECT_EQ(is_model(check(f, ts, {}, a)), is_model(check(f, ts, {}, b, true)));
  }
}

TEST(CtlstarModelCheckingProgram, VerdictAndStatistics) {
  // The only path from state 0 is 0 1 1 ..., on which q holds from the second state on, so A (F G
  // q) is true.
  const Testsupport::TempFile file("ts 1;\nstart 0;\n0 1 p;\n1 1 q;\n");
  const std::string& name = file.path;
  auto r = Testsupport::run_program(QUILLON_BIN, {"-mc", "ctlstar", "-ts", name, "--torvane", "recursive", "A (F G q)"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Modelchecking Procedure For CTL*\nBuilding...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" states (NBA "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Transition system is a model of the formula!\n"), std::string::npos) << r.err;
  r = Testsupport::run_program(QUILLON_BIN, {"-mc", "ctlstar", "-ts", name, "-pg", "E (G p)"});
  const auto g = Qorgameparser::parse_explicit_initpg(std::string_view(r.out));
  // The size reported has to match the game that was printed and read back. The text stops at
  // "(NBA " because the automata's counts are not fixed here.
  EXPECT_NE(r.err.find("Game has " + std::to_string(g.game.size()) + " states (NBA "), std::string::npos) << r.err;
}

} // namespace
