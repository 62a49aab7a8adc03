// Model checking of PDL formulas on labelled transition systems: the game's
// moves, owners, priorities and labels, the procedure's messages and
// failures, its verdicts checked against the semantics on random systems,
// and the built program run end to end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"
#include "quillon/src/automata/pdl/pdlmodelcheckinggame.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/pdlreference.hpp"
#include "quillon/test/support/run_program.hpp"

using namespace Pdlmodelcheckinggame;
namespace Q = Qorpdlformula;

namespace {

// The empty second argument means the parsed expression is evaluated without any extra input, so a
// formula has to be complete in its own text.
Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

// Goes through positive form first, so negation is left only in front of propositions. That is why
// the rows below look up a node "!q" for "[q?]p", although the formula text has no negation.
Q::decomposed_formula decompose(const std::string& text) {
  return Q::normal_form_formula_to_decomposed_formula(Q::formula_to_positive(Pdlreference::parse(text)),
                                                      Q::pdl_formula_link_map);
}

Qortransitionsys::explicit_lts lts(const std::string& text) {
  return Qortransitionsysparser::parse_explicit_lts_p(text, true);
}

// Finds a subformula's number by its printed form, because numbers differ from one decomposition
// to the next. The first match wins. A miss is a non-fatal failure, so the test goes on with -1
// and the comparison using it fails as well.
int node(const Q::decomposed_formula& d, const std::string& text) {
  for (std::size_t i = 0; i < d.nodes.size(); ++i)
    if (Q::format_decomposed_formula(d, static_cast<int>(i)) == text) return static_cast<int>(i);
  ADD_FAILURE() << "no node " << text;
  return -1;
}

// Turns a throw into text so that a message can be compared with EXPECT_EQ. When nothing is thrown
// the result is "no failure", which matches no expected message and shows up in the output.
// Exceptions not derived from std::exception pass through and fail the test.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// 0 -a-> 1 -a-> 2 -a-> 0 and 2 -b-> 2, all with p; 2 is annotated "init".
const std::string cycle = "lts 2;\nstart 0;\n0 a:1 p;\n1 a:2 p;\n2 a:0,b:2 p \"init\";\n";

// The flag tells whether player 0 has lost: Atom(false) is the won atom and Atom(true) the lost
// one.
const mc_position won = mc_position::Atom(false), lost = mc_position::Atom(true);

Qormessage::channel_ref silent() { return Qormessage::add_anonymous_root_channel(); }

// The input stream ends with this call, so the procedure must have read the whole system before it
// returns. The game in the result may still be explored afterwards.
Decisionprocedures::modelchecking_result run(const std::string& formula, const std::string& system,
                                             const std::vector<std::string>& options,
                                             const Decisionprocedures::channel_triple& ch) {
  std::istringstream in(system);
  return modelchecking_proc(meta(formula), in, options, ch);
}

// Whether the system is a model, by the procedure's game solved exhaustively.
bool is_model(const std::string& formula, const std::string& system, const std::vector<std::string>& options) {
  const auto r = run(formula, system, options, {silent(), silent(), silent()});
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  const auto w = Mmcreference::solve(g.game).first;
  // The procedure's verdict answers "not a model", hence the negation. The callback says whether
  // player 0 wins a node: a negative winner becomes nullopt, 0 becomes true and 1 becomes false.
  // If player 0 wins node 0, the callback gives true, the verdict is false and the result here is
  // true. The first access is range-checked, so the second need not be.
  return !r.verdict([w](int n) -> std::optional<bool> {
    if (w.at(static_cast<std::size_t>(n)) < 0) return std::nullopt;
    return w[static_cast<std::size_t>(n)] == 0;
  });
}

} // namespace

// Each row is examined at the initial position, the whole formula at state 0, whose only
// transition is a to state 1 and whose only proposition is p.
TEST(PdlModelCheckingGame, MovesOwnersAndPriorities) {
  const auto sys = lts(cycle);
  struct row {
    std::string formula;
    bool player0;
    std::int64_t priority;
    // A plain function pointer, so the lambdas in the table can't capture anything. They receive
    // the decomposition instead, since node numbers exist only once the row's formula has been
    // decomposed.
    std::vector<mc_position> (*successors)(const Q::decomposed_formula&);
  };
  using V = std::vector<mc_position>;
  // Player 0 chooses at disjunctions and diamonds, the other player at conjunctions and boxes.
  // Diamonds have priority 1 and everything else 0, so unrolling a diamond star forever is lost
  // for player 0 while unrolling a box star forever is won. A modality with no matching transition
  // has no successors, and its owner is stuck.
  const std::vector<row> rows = {
      {"p", true, 0, [](const Q::decomposed_formula&) { return V{won}; }},
      {"q", true, 0, [](const Q::decomposed_formula&) { return V{lost}; }},  // the system has no q
      {"!q", true, 0, [](const Q::decomposed_formula&) { return V{won}; }},
      {"!p", true, 0, [](const Q::decomposed_formula&) { return V{lost}; }},
      {"tt", true, 0, [](const Q::decomposed_formula&) { return V{won}; }},
      {"ff", true, 0, [](const Q::decomposed_formula&) { return V{lost}; }},
      {"<c>q", true, 1, [](const Q::decomposed_formula&) { return V{}; }},  // no label c
      {"[c]q", false, 0, [](const Q::decomposed_formula&) { return V{}; }},
      {"<b>p", true, 1, [](const Q::decomposed_formula&) { return V{}; }},  // no b-transition at 0
      {"p | q", true, 0,
       [](const Q::decomposed_formula& d) {
         // Boolean connectives move to a subformula and stay at state 0. The left operand comes
         // first, and the order counts because whole vectors are compared.
         return V{mc_position::Tuple(node(d, "p"), 0), mc_position::Tuple(node(d, "q"), 0)};
       }},
      {"p & q", false, 0,
       [](const Q::decomposed_formula& d) {
         return V{mc_position::Tuple(node(d, "p"), 0), mc_position::Tuple(node(d, "q"), 0)};
       }},
      {"<a>q", true, 1, [](const Q::decomposed_formula& d) { return V{mc_position::Tuple(node(d, "q"), 1)}; }},
      {"[b.a]p", false, 0, [](const Q::decomposed_formula& d) { return V{mc_position::Tuple(node(d, "[b][a]p"), 0)}; }},
      {"[a|b]p", false, 0,
       [](const Q::decomposed_formula& d) {
         // A choice of programs is split without taking a transition; the step to another state
         // comes later, at "[a]p" or "[b]p".
         return V{mc_position::Tuple(node(d, "[a]p"), 0), mc_position::Tuple(node(d, "[b]p"), 0)};
       }},
      {"<a|b>p", true, 1,
       [](const Q::decomposed_formula& d) {
         return V{mc_position::Tuple(node(d, "<a>p"), 0), mc_position::Tuple(node(d, "<b>p"), 0)};
       }},
      {"<q?>p", false, 1,
       [](const Q::decomposed_formula& d) {
         // A test in a diamond is a conjunction: q and p must both hold at the same state. So the
         // opponent chooses here, although the formula is a diamond and keeps priority 1.
         return V{mc_position::Tuple(node(d, "q"), 0), mc_position::Tuple(node(d, "p"), 0)};
       }},
      {"[q?]p", true, 0,
       [](const Q::decomposed_formula& d) {
         // A test in a box is an implication, read as "!q or p", so player 0 chooses here although
         // the formula is a box.
         return V{mc_position::Tuple(node(d, "!q"), 0), mc_position::Tuple(node(d, "p"), 0)};
       }},
      {"[a^*]p", false, 0,
       [](const Q::decomposed_formula& d) {
         // A star is unrolled once: either stop and check p here, or do one more a and come back
         // to the same star formula. The way back to "[a^*]p" is what makes the game cyclic.
         return V{mc_position::Tuple(node(d, "p"), 0), mc_position::Tuple(node(d, "[a][a^*]p"), 0)};
       }},
      {"<a^*>p", true, 1,
       [](const Q::decomposed_formula& d) {
         return V{mc_position::Tuple(node(d, "p"), 0), mc_position::Tuple(node(d, "<a><a^*>p"), 0)};
       }},
  };
  for (const auto& r : rows) {
    const auto d = decompose(r.formula);
    const auto g = get_modelchecking_game(d, sys);
    EXPECT_EQ(g.initial, mc_position::Tuple(d.root, 0)) << r.formula;
    EXPECT_EQ(g.player(g.initial), r.player0) << r.formula;
    EXPECT_EQ(g.omega(g.initial), r.priority) << r.formula;
    EXPECT_EQ(g.delta(g.initial), r.successors(d)) << r.formula;
  }
  // Atoms loop; the lost one has priority 1.
  const auto g = get_modelchecking_game(decompose("p"), sys);
  // A self-loop keeps a play infinite, so the parity of the atom's priority decides it: 0 is won
  // by player 0 and 1 is lost.
  EXPECT_EQ(g.delta(lost), std::vector<mc_position>{lost});
  EXPECT_EQ(g.omega(lost), 1);
  EXPECT_EQ(g.omega(won), 0);
  EXPECT_TRUE(g.player(lost));
  // Transitions are taken in reverse order of the state's transition list.
  const auto r = lts("lts 2;\nstart 0;\n0 a:1,b:2,a:2 ;\n1 ;\n2 ;\n");
  // Only the two a-transitions count, so the targets are 2 and then 1; the b-transition to 2 adds
  // no second entry.
  const auto d = decompose("[a]q");
  EXPECT_EQ(get_modelchecking_game(d, r).delta(mc_position::Tuple(d.root, 0)),
            (std::vector<mc_position>{mc_position::Tuple(node(d, "q"), 2), mc_position::Tuple(node(d, "q"), 1)}));
}

TEST(PdlModelCheckingGame, LabelsNamesAndMarking) {
  const auto d = decompose("<a>p & q");
  const auto g = get_modelchecking_game(d, lts(cycle));
  EXPECT_EQ(g.format(lost), "Atom 1");
  EXPECT_EQ(g.format(won), "Atom 0");
  // A state without annotation is shown by its number. State 2 is annotated, so the next check
  // finds "init" in place of the 2.
  EXPECT_EQ(g.format(mc_position::Tuple(node(d, "<a>p"), 1)), "Tuple (<a>p, 1)");
  EXPECT_EQ(g.format(mc_position::Tuple(node(d, "q"), 2)), "Tuple (q, init)");
  EXPECT_TRUE(identify_step_state(d, won));
  // A modality over a single label is a step, as are the atoms. The conjunction at the root and a
  // bare proposition are not.
  EXPECT_TRUE(identify_step_state(d, mc_position::Tuple(node(d, "<a>p"), 0)));
  EXPECT_FALSE(identify_step_state(d, mc_position::Tuple(d.root, 0)));
  EXPECT_FALSE(identify_step_state(d, mc_position::Tuple(node(d, "q"), 0)));
  // Gives, for each name of the first list, its last index in the second, or -1 if it is absent.
  // Here p occurs at 1 and 3 and yields 3, q yields 0 and r yields -1, while x is ignored.
  EXPECT_EQ(compute_stringmap_identification({"p", "q", "r"}, {"q", "p", "x", "p"}), (std::vector<int>{3, 0, -1}));
  EXPECT_EQ(compute_stringmap_identification({}, {"p"}), std::vector<int>{});
  // A label or proposition named twice by the system: its later number counts.
  Qortransitionsys::explicit_lts twice = lts("lts 1;\nstart 0;\n0 a:1 p;\n1 q;\n");
  twice.system.labels = {"a", "a"};
  twice.system.propositions = {"p", "p"};
  // Pairs are label number and target. Since "a" resolves to number 1, only the transition to
  // state 1 is followed and the one numbered 0 is passed over, though both labels read "a".
  twice.system.nodes[0].transitions = {{0, 0}, {1, 1}};
  const auto ad = decompose("<a>p");
  const auto tg = get_modelchecking_game(ad, twice);
  EXPECT_EQ(tg.delta(mc_position::Tuple(ad.root, 0)), std::vector<mc_position>{mc_position::Tuple(node(ad, "p"), 1)});
  EXPECT_EQ(tg.delta(mc_position::Tuple(node(ad, "p"), 0)), std::vector<mc_position>{lost});  // 0 carries number 0 only
  // The comparator is three-way, negative meaning smaller: the won atom comes before the lost one,
  // and both before tuples.
  EXPECT_LT(position_comparator()(won, lost), 0);
  EXPECT_LT(position_comparator()(lost, mc_position::Tuple(0, 0)), 0);
}

TEST(PdlModelCheckingGame, SystemsAndFormulasThatReferOutsideAreRefused) {
  const auto d = decompose("<a>p");
  Qortransitionsys::explicit_lts s = lts(cycle);
  // Label 0 is valid, so the target 7 is the only defect in a system whose states are 0 to 2.
  s.system.nodes[1].transitions.emplace_back(0, 7);
  EXPECT_EQ(failure_text([&] { get_modelchecking_game(d, s); }),
            "State 1 of the transition system has a transition to 7, which is not a state of the system.");
  // Starts again from an intact system, so that the bad initial state is what gets reported and
  // not the transition added above.
  s = lts(cycle);
  s.initial = 5;
  EXPECT_EQ(failure_text([&] { get_modelchecking_game(d, s); }),
            "The initial state 5 is not a state of the transition system.");
  Q::decomposed_formula broken = decompose("[a^*]p");
  // Keeps one link entry per node but empties each, so the size still fits while the star no
  // longer has the subformulas it needs.
  broken.links.assign(broken.nodes.size(), {});
  EXPECT_THROW(get_modelchecking_game(broken, lts(cycle)), Qorexceptions::InvalidArgument);
  broken = decompose("p");
  broken.root = 3;
  EXPECT_THROW(get_modelchecking_game(broken, lts(cycle)), Qorexceptions::InvalidArgument);
}

TEST(PdlModelCheckingProcedure, KnownVerdictsWithAndWithoutCompaction) {
  struct verdict {
    std::string formula;
    bool model;
  };
  // Some rows turn on the shape of the cycle. "<(a.a.a)^*>(p & <b>tt)" fails because three a-steps
  // lead from 0 back to 0, which has no b. "<a.a.b>p" holds by way of 1 and 2 and the b-loop at 2.
  const std::vector<verdict> verdicts = {
      {"p", true},         {"q", false},        {"!q", true},          {"<c>q", false},
      {"[c]q", true},      {"[a^*]p", true},    {"<a^*>!p", false},    {"<a.a.b>p", true},
      {"[a|b]p", true},    {"<q?>p", false},    {"[q?]ff", true},      {"<(a.a.a)^*>(p & <b>tt)", false},
      {"<a^*><b>tt", true}, {"[a^*]<a>tt", true}, {"<(a|b)^*>[b]ff", true}, {"[(a|b)^*]<a>tt", true}, {"[(a|b)^*]<b>tt", false}, {"[(a.a)^*]<a.a.a>p", true},
  };
  for (const auto& v : verdicts)
    for (const auto& o : {std::vector<std::string>{}, std::vector<std::string>{"comp"},
                          std::vector<std::string>{"comp", "ann"}}) {
      EXPECT_EQ(is_model(v.formula, cycle, o), v.model) << v.formula << " " << o.size();
      // Checks the reference evaluator against the same hand-made verdicts, since the random test
      // below relies on it alone for its expected values.
      EXPECT_EQ(Pdlreference::holds(v.formula, cycle), v.model) << v.formula;
    }
}

TEST(PdlModelCheckingProcedure, RandomFormulasAgreeWithTheSemantics) {
  // The seed is fixed and printed with each mismatch, so a failing case can be produced again.
  const std::uint64_t seed = 5;
  std::mt19937_64 rng(seed);
  // The two generators call each other, so both must be declared before either is defined, and
  // they capture by reference.
  std::function<std::string(int)> formula, program;
  program = [&](int depth) -> std::string {
    // At depth 0 only the two labels can be drawn. Every other case calls a generator with a
    // smaller depth, so the mutual recursion ends.
    switch (rng() % (depth > 0 ? 6 : 2)) {
      case 0: return "a";
      case 1: return "b";
      case 2: return "(" + program(depth - 1) + "." + program(depth - 1) + ")";
      case 3: return "(" + program(depth - 1) + "|" + program(depth - 1) + ")";
      case 4: return "(" + program(depth - 1) + ")^*";
      default: return "(" + formula(depth - 1) + ")?";
    }
  };
  formula = [&](int depth) -> std::string {
    const auto pick = rng() % (depth > 0 ? 7 : 1);
    switch (pick) {
      // No generated system has r, so it covers propositions unknown to the system.
      case 0: return std::vector<std::string>{"p", "q", "!p", "tt", "ff", "r"}[rng() % 6];
      case 1:
      case 2: return "(" + formula(depth - 1) + (pick == 1 ? " | " : " & ") + formula(depth - 1) + ")";
      // Negation is put around compound formulas too, which exercises pushing it inwards through
      // modalities and programs.
      case 3: return "!(" + formula(depth - 1) + ")";
      case 4:
      case 5: return "<" + program(depth - 1) + ">" + formula(depth - 1);
      default: return "[" + program(depth - 1) + "]" + formula(depth - 1);
    }
  };
  int models = 0, others = 0;
  for (int i = 0; i < 150; ++i) {
    // A random system of 1 to 4 states over p, q and the labels a, b, c.
    const int n = 1 + static_cast<int>(rng() % 4);
    // The header gives the highest state number, not the number of states: with n = 3 it reads
    // "lts 2;".
    std::string sys = "lts " + std::to_string(n - 1) + ";\nstart " + std::to_string(rng() % n) + ";\n";
    for (int s = 0; s < n; ++s) {
      sys += std::to_string(s) + " ";
      bool first = true;
      // Each label and target pair is drawn with a chance of one in three, so states may have
      // several successors for a label or none at all. Formulas never use c, so its transitions
      // must have no effect.
      for (const char* l : {"a", "b", "c"})
        for (int t = 0; t < n; ++t)
          if (rng() % 3 == 0) {
            sys += (first ? "" : ",") + std::string(l) + ":" + std::to_string(t);
            first = false;
          }
      const bool p = rng() % 2, q = rng() % 2;
      sys += std::string(" ") + (p ? "p" : "") + (p && q ? "," : "") + (q ? "q" : "") + ";\n";
    }
    const std::string f = formula(3);
    const bool expected = Pdlreference::holds(f, sys);
    (expected ? models : others)++;
    for (const auto& o : {std::vector<std::string>{}, std::vector<std::string>{"comp"}})
      EXPECT_EQ(is_model(f, sys, o), expected) << "seed " << seed << ": " << f << " / " << o.size() << "\n" << sys;
  }
  // Guards against a one-sided sample: if nearly all cases had the same verdict, a procedure
  // giving a constant answer could pass almost unnoticed.
  EXPECT_GT(models, 10);
  EXPECT_GT(others, 10);
}

TEST(PdlModelCheckingProcedure, MessagesGameSizeLabelsAndFailures) {
  auto heard = std::make_shared<std::vector<std::pair<char, std::string>>>();
  Decisionprocedures::channel_triple ch{silent(), silent(), silent()};
  // The raw pointers only serve to recognise the channel a message came from; ch keeps the
  // channels alive for the whole test.
  const auto* main = ch.main.get();
  const auto* detail = ch.detail.get();
  auto listener = Qormessage::new_listener([heard, main, detail](const Qormessage::channel_ref& c, const std::string& s,
                                                                std::int64_t) {
    heard->emplace_back(c.get() == main ? 'm' : c.get() == detail ? 'd' : 'p', s);
  });
  // One listener on all three channels records the messages in a single sequence, so the order
  // across channels is checked as well.
  for (const auto& c : {ch.main, ch.detail, ch.progress}) Qormessage::add_listener(listener, c);
  auto r = run("tt", cycle, {}, ch);
  // The game is explored before the statistics are shown. Its two states are "tt" at state 0 and
  // the won atom it moves to.
  Qorgames::build_explicit_initpg(r.game, nullptr);
  r.show_stats();
  std::string all;
  // Durations differ from run to run, so they are masked before the comparison.
  for (const auto& [c, s] : *heard) all += std::string(1, c) + ":" + Testsupport::mask_times(s) + "|";
  EXPECT_EQ(all,
            "m:Modelchecking Procedure For PDL\n|d:Transforming given formula...|d:T sec\n|d:Transformed formula: tt\n|"
            "d:Formula Length: 1\n|p:Parsing transition system...|p:T sec\n|p:Decompose formula...|p:T sec\n|"
            "p:Initializing game...|p:finished.\n|m:Game has 2 states.\n|");
  // Labels only with "ann"; compacted labels end with their priority.
  const auto plain = Qorgames::build_explicit_initpg(run("<a>p", cycle, {}, {silent(), silent(), silent()}).game, nullptr);
  for (const auto& n : plain.game) EXPECT_EQ(n.label, "");
  const auto ann = Qorgames::build_explicit_initpg(run("<a>p", cycle, {"ann"}, {silent(), silent(), silent()}).game, nullptr);
  EXPECT_EQ(ann.game.at(0).label, "Tuple (<a>p, 0)");
  const auto comp =
      Qorgames::build_explicit_initpg(run("<a>p", cycle, {"ann", "comp"}, {silent(), silent(), silent()}).game, nullptr);
  EXPECT_EQ(comp.game.at(0).label, "Tuple (<a>p, 0) 0");
  // The verdict reads node 0 only; unsolved means no model.
  EXPECT_FALSE(r.verdict([](int) { return std::optional<bool>(true); }));
  // The callback says player 0 does not win node 0, so the verdict "not a model" is true.
  EXPECT_TRUE(r.verdict([](int) { return std::optional<bool>(false); }));
  EXPECT_TRUE(r.verdict([](int) { return std::nullopt; }));
  // The failure comes out of run itself, before any game is built or solved.
  EXPECT_EQ(failure_text([] { run("p", "lts 0;\n0 ;\n", {}, {silent(), silent(), silent()}); }),
            "Initial node statement missing.");
  // This text parses as a formula but uses a fixpoint, which PDL lacks; the next case has a
  // conjunction where a program is needed.
  EXPECT_EQ(failure_text([] { run("mu X.X", cycle, {}, {silent(), silent(), silent()}); }),
            "Formula is not able to be interpreted as PDL");
  EXPECT_EQ(failure_text([] { run("<p & q>r", cycle, {}, {silent(), silent(), silent()}); }),
            "Program is not able to be interpreted as PDL");

  // Starts from a fresh registry, because registering a name twice fails and an earlier
  // registration would break the first call.
  Modelcheckinggamesregistry::init();
  register_();
  EXPECT_EQ(Modelcheckinggamesregistry::find_modelchecking_procedure("pdl").description, "Modelchecking Procedure For PDL");
  EXPECT_EQ(failure_text([] { register_(); }), "Procedure `pdl' already registered!\n");
  // Resets the registry again so that "pdl" does not stay registered for tests that run later in
  // the same process.
  Modelcheckinggamesregistry::init();
}
