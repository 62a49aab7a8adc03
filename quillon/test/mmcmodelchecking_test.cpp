// Model checking of modal mu-calculus formulas: the game's positions and
// moves, the procedure's messages, options and failures, its verdicts checked
// against a direct evaluation of the formula on random systems, and the built
// program run end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"
#include "torvane/test/support/bruteforce.hpp"

namespace {

using Mmcmodelcheckinggame::mc_position;
using Qormmcformula::decomposed_formula;
using Qormmcformula::mmc_formula;
using Qortransitionsys::explicit_ts;

// Evaluates the parsed text with an empty second argument. Both decompose() and check() go through
// here, so the tests of the game and the tests of the procedure read formulas in the same way.
Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

// Runs the steps from the inside out: modal formula, positive form, unique binder names, then the
// indexed node table. Tests of the game call this directly because they need the table's node and
// variable numbers; tests of the procedure pass text to check() instead.
decomposed_formula decompose(const std::string& text) {
  return Qormmcformula::normal_form_formula_to_decomposed_formula(Qormmcformula::make_uniquely_bound(
      Qormmcformula::formula_to_positive(Qormmcformula::eval_metaformula(meta(text)))));
}

// Turns a thrown std::exception into its text so that a test can compare it exactly. The fixed
// answer "no failure" lets a test demand that something throws without naming the message.
// Anything thrown that is not a std::exception passes through to the test framework.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// A procedure run with every channel heard: (channel 'm', 'd' or 'p', text).
struct Run {
  Decisionprocedures::modelchecking_result result;
  std::vector<std::pair<char, std::string>> messages;
};

// Gives one test run its own three root channels and records what is sent on them. The record sits
// behind a shared pointer that the listener also holds, so the listener can still write to it
// after this object has been destroyed or copied.
struct Channels {
  Decisionprocedures::channel_triple triple;
  std::shared_ptr<std::vector<std::pair<char, std::string>>> heard =
      std::make_shared<std::vector<std::pair<char, std::string>>>();
  Channels() {
    triple = {Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
              Qormessage::add_anonymous_root_channel()};
    auto h = heard;
    // Plain pointers: the channels hold the listener.
    const auto* main = triple.main.get();
    const auto* detail = triple.detail.get();
    auto listener = Qormessage::new_listener(
        [h, main, detail](const Qormessage::channel_ref& c, const std::string& s, std::int64_t) {
          // The channel is recognised by address; whatever is neither main nor detail is filed as
          // progress.
          h->emplace_back(c.get() == main ? 'm' : c.get() == detail ? 'd' : 'p', s);
        });
    // One listener serves all three channels, so the record keeps the order in which messages were
    // sent across channels, not just within each one.
    for (const auto& c : {triple.main, triple.detail, triple.progress}) Qormessage::add_listener(listener, c);
  }
};

// The stream lives only until this function returns, so the procedure has to finish reading the
// system during the call; the result may be explored later but cannot go back to the input.
Decisionprocedures::modelchecking_result check(const std::string& formula, const std::string& ts,
                                               const std::vector<std::string>& options, Channels& ch) {
  std::istringstream in(ts);
  return Mmcmodelcheckinggame::modelchecking_proc(meta(formula), in, options, ch.triple);
}

// Winner per node of the explored game, from the reference solver; player 0
// owns a dead end and loses it there as in the library.
std::vector<int> solve(const Qorgames::explicit_pg& game) {
  // Keeps the winners and drops the strategy that the solver returns with them.
  return Bruteforce::solve(Torvane::paritygame_of_explicit(game)).first;
}

// The procedure's verdict (true: no model) on the solved game.
bool no_model(const Decisionprocedures::modelchecking_result& r) {
  // Exploring the game gives its positions the node numbers that the winners below are indexed by,
  // so the verdict can ask for a node by number.
  const auto explicit_game = Qorgames::build_explicit_initpg(r.game, nullptr);
  const std::vector<int> winners = solve(explicit_game.game);
  // Translates the solver's answer for the verdict: winner 0 becomes true, winner 1 false, and a
  // negative entry means undecided. A node number outside the game makes at() throw instead of
  // reading past the end.
  return r.verdict([&](int v) -> std::optional<bool> {
    const int w = winners.at(static_cast<std::size_t>(v));
    if (w < 0) return std::nullopt;
    return w == 0;
  });
}

// ---------------------------------------------------------------------------
// Positions and the proposition correspondence

TEST(McPosition, KeyOrderIsTheStructuralOrderOfAtomsThenTuples) {
  const std::vector<mc_position> ascending = {
      mc_position::Atom(0),         mc_position::Atom(1),        mc_position::Tuple(0, 0),
      mc_position::Tuple(0, 2147483647), mc_position::Tuple(1, 0), mc_position::Tuple(2147483646, 5)};
  // The loops compare every pair in both directions, including each position with itself, and
  // demand exactly -1, 0 or 1. The game's comparator and the general structural order must agree,
  // or numbering by one and looking up by the other would differ.
  const auto cmp = Mmcmodelcheckinggame::position_comparator();
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(cmp(ascending[i], ascending[j]), expected) << i << " " << j;
      EXPECT_EQ(Qorbasedata::structural_compare(ascending[i], ascending[j]), expected) << i << " " << j;
    }
  // Values at the top of the int range must come back unchanged from both parts, so neither may
  // spill into the other or lose bits however the position is stored.
  const mc_position t = mc_position::Tuple(2147483646, 2147483647);
  EXPECT_FALSE(t.is_atom());
  EXPECT_EQ(t.node(), 2147483646);
  EXPECT_EQ(t.state(), 2147483647);
  EXPECT_TRUE(mc_position::Atom(1).is_atom());
  EXPECT_EQ(mc_position::Atom(1).atom_value(), 1);
}

TEST(StringmapIdentification, LastIndexOfARepeatedNameAndMinusOneForAnAbsentOne) {
  // Each name of the first list is looked up in the second. There q stands at 0 and 3, so the
  // later index 3 wins; p is found at 1 both times it is asked for, and r is missing, which gives
  // -1.
  EXPECT_EQ(Mmcmodelcheckinggame::compute_stringmap_identification({"p", "q", "r", "p"}, {"q", "p", "s", "q"}),
            (std::vector<int>{1, 3, -1, 1}));
  EXPECT_EQ(Mmcmodelcheckinggame::compute_stringmap_identification({"p"}, {}), (std::vector<int>{-1}));
}

// ---------------------------------------------------------------------------
// The game

// Node i's successors as labels, its owner and priority: "label/owner/priority -> a; b".
std::string describe(const Qorgames::initpg<mc_position>& g, const mc_position& x) {
  // player() returns true for player 0, hence the swapped-looking digits: "/1/" in the text marks
  // a position owned by player 1.
  std::string out = g.format(x) + "/" + (g.player(x) ? "0" : "1") + "/" + std::to_string(g.omega(x)) + " ->";
  // Moves are written in the order delta() returns them, so a test comparing this text also fixes
  // their order. A position without moves ends in "->".
  for (const auto& y : g.delta(x)) {
    out += ' ';
    out += g.format(y);
    out += ';';
  }
  return out;
}

// State 0 has successors 1 and 2 (in that order) and p; state 1 is a dead end
// with q and the annotation "one"; state 2 loops on itself.
const char* const three_states = "ts 2;\nstart 0;\n0 2,1 p;\n1  q \"one\";\n2 2 ;\n";

// State 0 lists its successors as 2,1 and the modal cases expect that order, not the sorted one.
// State 1 appears as "one" because its annotation replaces its number in labels.
TEST(MmcModelCheckingGame, MovesOwnersAndPrioritiesOfEveryKindOfNode) {
  const explicit_ts ts = Qortransitionsysparser::parse_explicit_initts(three_states);
  struct Case {
    std::string formula;
    std::string root;  // describe() of the initial position
  };
  const std::vector<Case> cases = {
      {"tt", "Tuple (tt, 0)/0/0 -> Atom 0;"},
      {"ff", "Tuple (ff, 0)/0/0 -> Atom 1;"},
      {"p | q", "Tuple (p | q, 0)/0/0 -> Tuple (p, 0); Tuple (q, 0);"},
      {"p & q", "Tuple (p & q, 0)/1/0 -> Tuple (p, 0); Tuple (q, 0);"},
      {"<>q", "Tuple (<>q, 0)/0/0 -> Tuple (q, 2); Tuple (q, one);"},
      {"[]q", "Tuple ([]q, 0)/1/0 -> Tuple (q, 2); Tuple (q, one);"},
      {"p", "Tuple (p, 0)/0/0 -> Atom 0;"},
      {"q", "Tuple (q, 0)/0/0 -> Atom 1;"},
      {"!p", "Tuple (!p, 0)/0/0 -> Atom 1;"},
      {"!q", "Tuple (!q, 0)/0/0 -> Atom 0;"},
      // A proposition the system does not name is false everywhere.
      {"z", "Tuple (z, 0)/0/0 -> Atom 1;"},
      {"!z", "Tuple (!z, 0)/0/0 -> Atom 0;"},
  };
  for (const auto& c : cases) {
    const decomposed_formula d = decompose(c.formula);
    const auto g = Mmcmodelcheckinggame::get_modelchecking_game(d, ts);
    EXPECT_EQ(describe(g, g.initial), c.root) << c.formula;
  }
  const auto g = Mmcmodelcheckinggame::get_modelchecking_game(decompose("tt"), ts);
  // The two atoms loop on themselves forever, so only their priority decides. Atom 0 has even
  // priority 0 and is won by player 0, which makes it the true leaf; Atom 1 has priority 1 and is
  // the false leaf.
  EXPECT_EQ(describe(g, mc_position::Atom(0)), "Atom 0/0/0 -> Atom 0;");
  EXPECT_EQ(describe(g, mc_position::Atom(1)), "Atom 1/0/1 -> Atom 1;");
  ASSERT_TRUE(g.info.compare.has_value());
  EXPECT_FALSE(g.info.first_hint || g.info.second_hint);
}

// With no move, the owner loses. Player 0 owns the diamond position, so <>tt is false at a dead
// end, while player 1 owns the box position, so even []ff is true there.
TEST(MmcModelCheckingGame, ModalitiesAtADeadEndHaveNoMoves) {
  // Started at the dead end 1.
  const explicit_ts ts = Qortransitionsysparser::parse_explicit_initts("ts 1;\nstart 1;\n0 1;\n1 ;\n");
  for (const std::string f : {"<>tt", "[]ff"}) {
    const auto g = Mmcmodelcheckinggame::get_modelchecking_game(decompose(f), ts);
    EXPECT_TRUE(g.delta(g.initial).empty()) << f;
  }
}

TEST(MmcModelCheckingGame, APropositionNamedTwiceBySystemMeansItsLaterNumber) {
  explicit_ts ts;
  ts.initial = 0;
  // The name p has numbers 0 and 1 here, and a lookup by name yields 1. State 0 carries only
  // number 0 and state 1 only number 1, so the two states tell apart which number the game used.
  ts.system.propositions = {"p", "p"};
  ts.system.nodes = {{{0}, {1}, std::nullopt, true}, {{1}, {}, std::nullopt, true}};
  const auto g = Mmcmodelcheckinggame::get_modelchecking_game(decompose("p & <>p"), ts);
  std::vector<std::string> leaves;
  // Follows all paths of three moves from the conjunction. The first conjunct goes through (p, 0)
  // to an atom that loops, while the second needs one more move to step to state 1 before it
  // reaches its atom.
  for (const auto& x : g.delta(g.initial))
    for (const auto& y : g.delta(x))
      for (const auto& z : g.delta(y)) leaves.push_back(g.format(y) + " " + g.format(z));
  // p at state 0 (which holds number 0) is false; <>p reaches state 1.
  EXPECT_EQ(leaves, (std::vector<std::string>{"Atom 1 Atom 1", "Tuple (p, 1) Atom 0"}));
}

TEST(MmcModelCheckingGame, VariablesUnfoldWithTheirPriority) {
  const explicit_ts ts = Qortransitionsysparser::parse_explicit_initts(three_states);
  const decomposed_formula d = decompose("nu X.(mu Y.(<>Y | []X))");
  const auto g = Mmcmodelcheckinggame::get_modelchecking_game(d, ts);
  ASSERT_EQ(d.variables.size(), 2u);
  for (std::size_t v = 0; v < d.variables.size(); ++v) {
    const auto& var = d.variables[v];
    // Looks up the table entry at which variable v is used, since the variable's own record gives
    // only its body and priority. The -1 remains if no node refers to it, and the assertion below
    // then stops the test before a bad position is built.
    int node = -1;
    for (std::size_t i = 0; i < d.nodes.size(); ++i)
      if (const auto* x = std::get_if<Qormmcformula::Decomposed::Var>(&d.nodes[i]); x && x->v == static_cast<int>(v))
        node = static_cast<int>(i);
    ASSERT_GE(node, 0);
    const mc_position x = mc_position::Tuple(node, 2);
    EXPECT_EQ(g.omega(x), var.priority);
    // Parity carries the meaning of the fixpoint: an endless unfolding is won by player 0 for nu,
    // with an even priority, and lost for mu, with an odd one.
    EXPECT_EQ(var.priority % 2, var.is_nu ? 0 : 1);
    EXPECT_TRUE(g.player(x));
    // Unfolding moves to the body in the same state, here state 2; only modal positions change the
    // state.
    EXPECT_EQ(g.delta(x), (std::vector<mc_position>{mc_position::Tuple(var.body, 2)}));
  }
}

TEST(MmcModelCheckingGame, MarksExactlyAtomsAndModalPositions) {
  const decomposed_formula d = decompose("(<>p & []q) | nu X.X");
  for (std::size_t i = 0; i < d.nodes.size(); ++i) {
    // The expectation is read from the node table itself, so disjunctions, conjunctions,
    // propositions, variables and fixpoints must all come out unmarked, and both kinds of modality
    // marked.
    const bool modal = std::holds_alternative<Qormmcformula::Decomposed::Modal>(d.nodes[i]);
    EXPECT_EQ(Mmcmodelcheckinggame::identify_step_state(d, mc_position::Tuple(static_cast<int>(i), 0)), modal) << i;
  }
  EXPECT_TRUE(Mmcmodelcheckinggame::identify_step_state(d, mc_position::Atom(1)));
  // Node 99 lies far beyond the table of this small formula; the call must throw rather than read
  // past the end. Only the fact of a failure is tested, not its wording.
  EXPECT_NE(failure_text([&] { Mmcmodelcheckinggame::identify_step_state(d, mc_position::Tuple(99, 0)); }),
            "no failure");
}

TEST(MmcModelCheckingGame, SystemsThatNameMissingStatesAreRefusedWithOneLine) {
  const decomposed_formula d = decompose("<>p");
  struct Case {
    std::string ts;
    std::string failure;
  };
  // In the second system the successor 1 is within the declared bound 2 but has no line of its
  // own. Being in range is therefore not enough; a successor must also be a defined state.
  const std::vector<Case> cases = {
      {"ts 0;\nstart 0;\n0 5;\n", "State 0 of the transition system has the successor 5, which is not a state of the system."},
      {"ts 2;\nstart 0;\n0 0,2;\n2 1;\n",
       "State 2 of the transition system has the successor 1, which is not a state of the system."},
  };
  for (const auto& c : cases) {
    const explicit_ts ts = Qortransitionsysparser::parse_explicit_initts(c.ts);
    EXPECT_EQ(failure_text([&] { Mmcmodelcheckinggame::get_modelchecking_game(d, ts); }), c.failure);
  }
  explicit_ts no_start = Qortransitionsysparser::parse_explicit_initts("ts 0;\nstart 0;\n0 0;\n");
  // Set by hand on an otherwise valid system, so that the check of the initial state is the one
  // that fires.
  no_start.initial = -1;
  EXPECT_EQ(failure_text([&] { Mmcmodelcheckinggame::get_modelchecking_game(d, no_start); }),
            "The initial state -1 is not a state of the transition system.");
  decomposed_formula broken = d;
  broken.root = 17;
  EXPECT_NE(failure_text([&] { Mmcmodelcheckinggame::get_modelchecking_game(broken, no_start); }), "no failure");
}

// ---------------------------------------------------------------------------
// The procedure

TEST(MmcModelCheckingProcedure, MessagesInOrderAndTheGameSizeAfterExploring) {
  Channels ch;
  auto r = check("<>q", three_states, {}, ch);
  const std::vector<std::pair<char, std::string>> expected = {
      {'m', "Modelchecking Procedure For Modal Mu Calculus\n"},
      {'d', "Transforming given formula..."},
      {'d', "T sec\n"},
      {'d', "Transformed formula: <>q\n"},
      {'d', "Formula Length: 2\n"},
      {'p', "Parsing transition system..."},
      {'p', "T sec\n"},
      {'p', "Decompose formula..."},
      {'p', "T sec\n"},
      {'p', "Initializing game..."},
      {'p', "finished.\n"},
  };
  // Masks a copy of the record: measured times vary from run to run and become "T", while all
  // other text must match to the character.
  auto heard = *ch.heard;
  for (auto& [c, s] : heard) s = Testsupport::mask_times(s);
  EXPECT_EQ(heard, expected);
  ch.heard->clear();
  r.show_stats();
  // Only the initial position is numbered before anything is explored.
  EXPECT_EQ(*ch.heard, (std::vector<std::pair<char, std::string>>{{'m', "Game has 1 states.\n"}}));
  // Called for its effect and not its result: exploring numbers every reachable position, and the
  // statistics read that count. For <>q these are (<>q, 0), (q, 2), (q, one) and both atoms, which
  // makes 5.
  Qorgames::build_explicit_initpg(r.game, nullptr);
  ch.heard->clear();
  r.show_stats();
  EXPECT_EQ(*ch.heard, (std::vector<std::pair<char, std::string>>{{'m', "Game has 5 states.\n"}}));
}

TEST(MmcModelCheckingProcedure, TtHasTwoPositionsWithAndWithoutCompaction) {
  for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}, {"comp", "ann"}}) {
    Channels ch;
    auto r = check("tt", three_states, options, ch);
    // The two positions are the pair of tt with state 0 and the true atom it moves to.
    EXPECT_EQ(Qorgames::build_explicit_initpg(r.game, nullptr).game.size(), 2u);
    // Drops the procedure's own messages so that the last entry below can only come from
    // show_stats().
    ch.heard->clear();
    r.show_stats();
    EXPECT_EQ(ch.heard->back().second, "Game has 2 states.\n");
  }
}

TEST(MmcModelCheckingProcedure, LabelsOnlyWithAnn) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {{}, {"", "", ""}},
      {{"annotate", "Ann"}, {"", "", ""}},  // only the exact string counts
      {{"ann"}, {"Tuple ([]q, 0)", "Tuple (q, 2)", "Tuple (q, one)", "Atom 1"}},
      {{"comp", "ann"}, {"Tuple ([]q, 0) 0", "Tuple (q, 2) 0", "Tuple (q, one) 0", "Atom 1 1"}},
  };
  for (const auto& c : cases) {
    Channels ch;
    auto r = check("[]q", three_states, c.options, ch);
    const auto g = Qorgames::build_explicit_initpg(r.game, nullptr).game;
    std::vector<std::string> labels;
    for (const auto& n : g) labels.push_back(n.label);
    // The cases may list just the first few labels, so longer results are cut to that length. A
    // result shorter than expected stays short and still fails the comparison.
    labels.resize(std::min(labels.size(), c.labels.size()));
    EXPECT_EQ(labels, c.labels) << testing::PrintToString(c.options);
  }
}

TEST(MmcModelCheckingProcedure, VerdictReadsOnlyWhetherPlayer0WinsNode0) {
  // Hand-made answers stand in for a solver here. In turn, only node 0 is won, only node 0 is
  // lost, and nothing is decided; the last case counts as no model, because a model needs a
  // definite win at node 0.
  Channels ch;
  auto r = check("p", three_states, {}, ch);
  EXPECT_FALSE(r.verdict([](int v) -> std::optional<bool> { return v == 0 ? std::optional<bool>(true) : std::nullopt; }));
  EXPECT_TRUE(r.verdict([](int v) -> std::optional<bool> { return v == 0 ? std::optional<bool>(false) : true; }));
  EXPECT_TRUE(r.verdict([](int) -> std::optional<bool> { return std::nullopt; }));
}

TEST(MmcModelCheckingProcedure, FailuresOfFormulaAndSystem) {
  struct Case {
    std::string formula;
    std::string ts;
    std::string failure;
  };
  // The first three systems fail while being read, the fourth reads well but names a state that
  // does not exist. The last three use a sound system, so their failures can only come from the
  // formula.
  const std::vector<Case> cases = {
      {"p", "0 0;\n", "Initial node statement missing."},
      {"p", "ts 0;\nstart 3;\n0 0;\n", "Init node out of range."},
      {"p", "ts 0;\nstart 0;\n0 0 0;\n", "Parse error."},
      {"p", "ts 0;\nstart 0;\n0 4;\n", "State 0 of the transition system has the successor 4, which is not a state of the system."},
      {"X", three_states, "The formula has a free fixpoint variable."},
      {"mu X.!X", three_states, "Variable X is under an odd number of negations!"},
      {"<a>p", three_states, "Formula is not able to be interpreted as MMC"},
  };
  for (const auto& c : cases) {
    Channels ch;
    // The failure has to come out of the call itself, before anyone explores the game.
    EXPECT_EQ(failure_text([&] { check(c.formula, c.ts, {}, ch); }), c.failure) << c.formula << " / " << c.ts;
  }
}

// The verdicts of formulas whose answer is known, each without and with
// compaction; the cycles without a modal step (nu X.X, mu X.(X | p)) must
// end and keep their priority under compaction.
TEST(MmcModelCheckingProcedure, KnownVerdictsWithAndWithoutCompaction) {
  struct Case {
    std::string formula;
    bool model;
  };
  // three_states: 0 (p) -> 2, 1; 1 (q) dead end; 2 (nothing) -> 2.
  const std::vector<Case> cases = {
      {"tt", true},
      {"ff", false},
      {"p", true},
      {"q", false},
      {"<>q", true},
      {"[]q", false},
      {"<>[]ff", true},        // the dead end 1 is reachable
      {"[]<>tt", false},       // ... and has no successor
      {"<>(q & []ff)", true},
      {"nu X.X", true},
      {"mu X.X", false},
      {"mu X.(X | p)", true},
      {"mu X.(X | q)", false},
      {"nu X.(X | q)", true},
      {"nu X.(X & q)", false},
      {"mu X.(X | mu Y.(Y | X))", false},
      {"nu X.(mu Y.(Y | X))", true},
      {"mu X.(q | <>X)", true},     // q is reachable
      {"nu X.(!q & <>X)", true},    // the loop at 2 avoids q
      {"nu X.(p & <>X)", false},
      {"mu X.(<>X)", false},        // no infinite path wins a least fixpoint
      {"nu X.mu Y.((p & <>X) | <>Y)", false},  // p infinitely often: only one visit to p
      {"mu X.nu Y.((q & <>X) | (!q & <>Y))", true},  // eventually always avoiding q: loop at 2
      {"nu X.[]X", true},
      {"mu X.[]X", false},          // the loop at 2 is infinite
  };
  // An example of how the cycles are decided: in mu X.(X | p) at state 0, looping through X has
  // odd priority and loses for player 0, but choosing p reaches the true atom. In mu X.(X | q) q
  // is false there as well, so both choices lose.
  for (const auto& c : cases)
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}}) {
      Channels ch;
      auto r = check(c.formula, three_states, options, ch);
      EXPECT_EQ(!no_model(r), c.model) << c.formula << " " << testing::PrintToString(options);
    }
}

// ---------------------------------------------------------------------------
// Random formulas on random systems against a direct evaluation

using state_set = std::uint32_t;

// Computes the set of states where a formula holds directly from its meaning, with bit s standing
// for state s, so at most 32 states fit. It works on the formula before positive form and
// renaming, and so checks those steps too. The system is held by reference and must outlive the
// evaluator.
struct Evaluator {
  const explicit_ts& ts;
  // One bit for each existing state. Negation needs it as a mask: with three states it is 0b111,
  // and negating 0b010 gives 0b101 instead of also setting the unused high bits.
  state_set all;
  // The current set of each variable in scope. A variable with no entry makes at() throw, so
  // formulas must be closed.
  std::map<std::string, state_set> env;

  // A name the system does not know matches nothing and gives the empty set, the same as false
  // everywhere.
  state_set prop(const std::string& name) const {
    state_set out = 0;
    for (std::size_t s = 0; s < ts.system.nodes.size(); ++s)
      for (int k : ts.system.nodes[s].propositions)
        if (ts.system.propositions[static_cast<std::size_t>(k)] == name) out |= state_set{1} << s;
    return out;
  }
  state_set modal(bool diamond, state_set x) const {
    state_set out = 0;
    for (std::size_t s = 0; s < ts.system.nodes.size(); ++s) {
      // The starting values settle dead ends: with no successors, any stays false and every stays
      // true, so a diamond fails and a box holds there.
      bool any = false, every = true;
      for (int t : ts.system.nodes[s].successors) {
        const bool in = (x >> t) & 1;
        any = any || in;
        every = every && in;
      }
      if (diamond ? any : every) out |= state_set{1} << s;
    }
    return out;
  }
  // Small formulas only: the recursion follows the formula's depth.
  state_set eval(const mmc_formula& f) {
    using namespace Qormmcformula;
    return std::visit(
        [&](const auto& x) -> state_set {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, TT>) return all;
          else if constexpr (std::is_same_v<T, FF>) return 0;
          else if constexpr (std::is_same_v<T, Prop>) return prop(x.name);
          else if constexpr (std::is_same_v<T, Var>) return env.at(x.name);
          else if constexpr (std::is_same_v<T, Neg>) return all & ~eval(x.f);
          else if constexpr (std::is_same_v<T, And>) return eval(x.a) & eval(x.b);
          else if constexpr (std::is_same_v<T, Or>) return eval(x.a) | eval(x.b);
          else if constexpr (std::is_same_v<T, Diamond>) return modal(true, eval(x.f));
          else if constexpr (std::is_same_v<T, Box>) return modal(false, eval(x.f));
          else {
            const bool nu = std::is_same_v<T, Nu>;
            // An inner binder may reuse the name of an outer one. The outer set is kept aside and
            // put back at the end, or the rest of the outer body would read the inner result.
            const auto saved = env.find(x.name) == env.end() ? std::nullopt : std::optional<state_set>(env[x.name]);
            // A greatest fixpoint shrinks from all states and a least one grows from none;
            // starting from the other end could stop at the wrong fixpoint.
            state_set cur = nu ? all : 0;
            // Ends because the body is monotone in its variable, so each round adds or removes
            // states until nothing changes. This needs the variable to stand under an even number
            // of negations. For mu X.(q | <>X) on three_states the sets are 0b000, 0b010, 0b011
            // and again 0b011, so state 0 satisfies it.
            for (;;) {
              env[x.name] = cur;
              const state_set next = eval(x.f);
              if (next == cur) break;
              cur = next;
            }
            if (saved) env[x.name] = *saved;
            else env.erase(x.name);
            return cur;
          }
        },
        f.v());
  }
};

// Draws formulas and systems from a single random stream, so adding or removing one draw changes
// everything generated after it.
struct Generator {
  std::mt19937_64 rng;
  // Returns a value from 0 to n - 1; n must be positive, since zero would divide by zero.
  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }

  // The text of a formula, closed when bound is empty, every compound in
  // brackets; names are reused, so binders shadow each other.
  std::string formula(int depth, std::vector<std::string>& bound) {
    const char* props[] = {"p", "q", "r"};  // r is never in the systems
    // A leaf is forced at depth 0, which bounds the recursion, and otherwise chosen one time in
    // four so that shallow formulas occur as well.
    if (depth == 0 || pick(4) == 0) {
      // Half of the leaves under a binder are variables. A name bound twice appears twice in the
      // list and is picked more often; in the text it means the innermost binder.
      if (!bound.empty() && pick(2) == 0) return bound[static_cast<std::size_t>(pick(static_cast<int>(bound.size())))];
      switch (pick(5)) {
        case 0: return pick(2) ? "tt" : "ff";
        case 1: return std::string("!") + props[pick(3)];
        default: return props[pick(3)];
      }
    }
    switch (pick(8)) {
      case 0: return "(" + formula(depth - 1, bound) + " & " + formula(depth - 1, bound) + ")";
      case 1: return "(" + formula(depth - 1, bound) + " | " + formula(depth - 1, bound) + ")";
      case 2: return "(<>" + formula(depth - 1, bound) + ")";
      case 3: return "([]" + formula(depth - 1, bound) + ")";
      case 4: {
        // The negated part starts with no variables in scope, so no variable ever stands below a
        // negation inside its own binder. Otherwise texts such as mu X.!X could arise, which the
        // procedure refuses and for which the evaluator's iteration may never settle.
        std::vector<std::string> none;
        return "!(" + formula(depth - 1, none) + ")";
      }
      // Covers the draws 5, 6 and 7, so fixpoints make up three of eight compounds, more than any
      // other kind.
      default: {
        const std::string name = pick(2) ? "X" : (pick(2) ? "Y" : "Z");
        bound.push_back(name);
        const std::string body = formula(depth - 1, bound);
        // The name is visible in the body only; removing it restores the caller's list for the
        // next subformula.
        bound.pop_back();
        return std::string("(") + (pick(2) ? "mu " : "nu ") + name + "." + body + ")";
      }
    }
  }

  // Writes a system with states 0 to states - 1, all of them defined, so no successor can name a
  // missing state. At least one state is needed because the start is 0.
  std::string system(int states) {
    std::string out = "ts " + std::to_string(states - 1) + ";\nstart 0;\n";
    for (int s = 0; s < states; ++s) {
      out += std::to_string(s) + " ";
      std::string succ;
      // Each possible edge, self-loops included, is drawn with chance one in three. Dead ends
      // therefore occur often; their empty list leaves two spaces in a row, as in the fixed
      // systems of these tests.
      for (int t = 0; t < states; ++t)
        if (pick(3) == 0) {
          if (!succ.empty()) succ += ',';
          succ += std::to_string(t);
        }
      out += succ + " ";
      std::string props;
      if (pick(2)) props += "p";
      if (pick(2)) props += std::string(props.empty() ? "" : ",") + "q";
      out += props + ";\n";
    }
    return out;
  }
};

TEST(MmcModelCheckingProcedure, RandomFormulasAgreeWithTheirMeaning) {
  // A fixed seed repeats the same rounds in every run of one build. The generator's number
  // sequence is set by the standard, but the language leaves open which operand of + in formula()
  // draws first, so another compiler may produce other formulas.
  const std::uint64_t seed = 20240613;
  Generator gen{std::mt19937_64(seed)};
  int solved = 0;
  for (int round = 0; round < 400; ++round) {
    const int states = 1 + gen.pick(3);
    const std::string ts_text = gen.system(states);
    std::vector<std::string> bound;
    // The empty list of bound names makes the formula closed, as both the procedure and the
    // evaluator require.
    const std::string text = gen.formula(3, bound);
    const mmc_formula f = Qormmcformula::eval_metaformula(meta(text));
    const explicit_ts ts = Qortransitionsysparser::parse_explicit_initts(ts_text);
    Evaluator ev{ts, (state_set{1} << states) - 1, {}};
    // Bit 0 is state 0, the start state in every generated system.
    const bool expected = ev.eval(f) & 1;
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + text + " on\n" +
                   ts_text + testing::PrintToString(options));
      Channels ch;
      // Stands outside the try block on purpose of scope: a failure of the procedure itself ends
      // the test, and only failures while solving and judging the game are skipped.
      auto r = check(text, ts_text, options, ch);
      bool answer;
      try {
        answer = !no_model(r);
      } catch (const std::exception& e) {
        // The reference solver gives up on games with too many strategies.
        continue;
      }
      // Counts runs and not rounds. Each round can add two, one per option set, so the total is at
      // most 800.
      ++solved;
      EXPECT_EQ(answer, expected);
    }
  }
  // The reference solver must have decided most games for the check to mean something.
  EXPECT_GT(solved, 600);
}

// ---------------------------------------------------------------------------
// The built program

const std::string bin = QUILLON_BIN;

using Testsupport::TempFile;

using Testsupport::last_line;

// Takes the arguments by value and appends one "-opt" pair per option after the formula, so
// {"ann", "comp"} becomes -opt ann -opt comp.
std::vector<std::string> with_options(std::vector<std::string> args, const std::vector<std::string>& options) {
  for (const auto& o : options) {
    args.push_back("-opt");
    args.push_back(o);
  }
  return args;
}

const std::vector<std::vector<std::string>> all_options = {{}, {"ann"}, {"comp"}, {"ann", "comp"}};

// 0 (p) -> 1, 2; 1 (q) is a dead end; 2 loops on itself.
const char* const e2e_system = "ts 2;\nstart 0;\n0 1,2 p;\n1  q;\n2 2 ;\n";

struct Known {
  std::string formula;
  bool model;
};
// Shared by the tests that go through a solution file and through a solver. The last entry is
// false because q holds only at state 1, which has no successor, so <>X fails at the one place
// where q is true. The name z occurs in no state, so z is false and !z true.
const std::vector<Known> known = {
    {"tt", true},
    {"p", true},
    {"q", false},
    {"z", false},
    {"!z", true},
    {"<>q", true},
    {"[]q", false},
    {"<>[]ff", true},
    {"[][]ff", false},
    {"nu X.X", true},
    {"mu X.X", false},
    {"mu X.(X | p)", true},
    {"mu X.(X | q)", false},
    {"mu X.(q | <>X)", true},
    {"nu X.<>X", true},
    {"nu X.[]X", true},
    {"mu X.[]X", false},
    {"nu X.mu Y.((q & <>X) | <>Y)", false},
};

// The printed game reads back with the game reader; its solution, handed back
// through the solution-file back end, gives the verdict: the system is a
// model exactly when player 0 wins the initial node 0.
TEST(MmcModelCheckingProgram, PrintedGamesReadBackAndTheirSolutionsGiveTheVerdicts) {
  const TempFile ts(e2e_system);
  for (const auto& k : known)
    for (const auto& options : all_options) {
      SCOPED_TRACE(k.formula + " " + testing::PrintToString(options));
      const auto printed = Testsupport::run_program(
          bin, with_options({"--modelchecking", "mmc", "--transitionsystem", ts.path, "--printgame", k.formula}, options));
      // Must hold before the output is parsed. A failed assertion leaves the whole test, not just
      // this combination.
      ASSERT_EQ(printed.status, 0) << printed.err;
      const Qorgames::explicit_initpg game = Qorgameparser::parse_explicit_initpg(printed.out);
      // The winner of node 0 is read below as the verdict, which is right only if node 0 is the
      // initial position.
      ASSERT_EQ(game.initial, 0);
      const bool annotated = std::find(options.begin(), options.end(), "ann") != options.end();
      EXPECT_EQ(!game.game[0].label.empty(), annotated);
      const auto [winners, strategy] = Bruteforce::solve(Torvane::paritygame_of_explicit(game.game));
      EXPECT_EQ(winners[0] == 0, k.model);
      // The size is reported on the error stream while the game goes to standard output, so the
      // printed game can be parsed without removing anything.
      EXPECT_NE(printed.err.find("Game has " + std::to_string(game.game.size()) + " states.\n"), std::string::npos);

      std::string solution;
      Qorgames::print_explicit_pg_solution_strategy(winners, strategy, [&](const std::string& s) { solution += s; });
      const TempFile sol(solution);
      // The solution names positions by number only, so this run has to build the same game with
      // the same numbering as the printing run. That is why the formula, the system and the
      // options are repeated exactly.
      const auto solved = Testsupport::run_program(
          bin, with_options({"-mc", "mmc", "-ts", ts.path, "--parsesolution", sol.path, k.formula}, options));
      ASSERT_EQ(solved.status, 0) << solved.err;
      EXPECT_EQ(last_line(solved.err), k.model ? "Transition system is a model of the formula!"
                                               : "Transition system is no model of the formula!");
    }
}

TEST(MmcModelCheckingProgram, TtGivesTwoStatesAndFailuresEndWithOneLine) {
  const TempFile ts(e2e_system);
  const auto tt = Testsupport::run_program(bin, {"-mc", "mmc", "-ts", ts.path, "-pg", "tt"});
  EXPECT_EQ(tt.status, 0);
  EXPECT_NE(tt.err.find("\nGame has 2 states.\n"), std::string::npos) << tt.err;
  // Node 0 is tt at the start state with priority 0, owner 0 and a move to node 1; node 1 is the
  // true atom with its self-loop. The header gives the highest node number, 1, not the count 2.
  EXPECT_EQ(tt.out, "parity 1;\nstart 0;\n0 0 0 1;\n1 0 0 1;\n");

  struct Case {
    std::string ts;
    std::string formula;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"0 0;\n", "p", "Initial node statement missing."},
      {"ts 0;\nstart 0;\n0 3;\n", "<>p", "State 0 of the transition system has the successor 3, which is not a state of the system."},
      {e2e_system, "X", "The formula has a free fixpoint variable."},
  };
  for (const auto& c : cases) {
    const TempFile bad(c.ts);
    // Without a back end: the procedure reads the system and builds the game during its call.
    const auto r = Testsupport::run_program(bin, {"-mc", "mmc", "-ts", bad.path, c.formula});
    // A refused input ends with status 2, its message as the last line on the error stream, and
    // nothing on standard output that could be taken for a game.
    EXPECT_EQ(r.status, 2) << c.formula;
    EXPECT_EQ(last_line(r.err), c.line);
    EXPECT_EQ(r.out, "");
  }
  // Standard input as the system.
  const auto stdin_run = Testsupport::run_program(bin, {"-mc", "mmc", "-stts", "-pg", "tt"}, std::string(e2e_system));
  // The same system given through standard input must print exactly the same game as the one read
  // from a file.
  EXPECT_EQ(stdin_run.status, 0);
  EXPECT_EQ(stdin_run.out, tt.out);
}

TEST(MmcModelCheckingProgram, VerboseRunSendsThePhasesInOrder) {
  const TempFile ts(e2e_system);
  const auto r = Testsupport::run_program(bin, {"-mc", "mmc", "-ts", ts.path, "-pg", "-ve", "-opt", "comp", "<>q"});
  EXPECT_EQ(r.status, 0);
  // Compares the complete error stream, with carriage returns and blank lines included; only the
  // times are masked. Any change to the wording or order of a phase, in the procedure or around
  // it, shows up here.
  EXPECT_EQ(Testsupport::mask_times(r.err),
            "Quillon Prover 1.4\nWritten by the Quillon authors\n\n\n"
            "Evaluating formula... T sec\n"
            "\nUsing Modelchecking Procedure For Modal Mu Calculus\nStarting procedure...\n\n"
            "Modelchecking Procedure For Modal Mu Calculus\n"
            "Transforming given formula...T sec\n"
            "Transformed formula: <>q\n"
            "Formula Length: 2\n"
            "Parsing transition system...T sec\n"
            "Decompose formula...T sec\n"
            "Initializing game...finished.\n"
            "Building...\n\rBuilding...0\rBuilding... finished in T sec\n\n"
            "Game has 5 states.\n"
            "\n");
}

// Asks the program itself which solvers it offers by reading the matching row of its help text. If
// the row is missing, the answer is no and the test that depends on it is skipped.
bool library_has_recursive_solver() {
  const auto help = Testsupport::run_program(bin, {"--help"});
  const auto row = help.out.find("use torvane with");
  if (row == std::string::npos) return false;
  // The added space lets the name match as a whole word even at the end of the row. If no line
  // break follows, substr() simply takes the rest of the text.
  const std::string line = help.out.substr(row, help.out.find('\n', row) - row) + " ";
  return line.find(" recursive ") != std::string::npos;
}

TEST(MmcModelCheckingProgram, VerdictsWithTheRecursiveSolver) {
  if (!library_has_recursive_solver()) GTEST_SKIP() << "the parity game library registers no solver \"recursive\" yet";
  const TempFile ts(e2e_system);
  for (const auto& k : known)
    for (const auto& options : all_options) {
      // Here the program solves the game and gives the verdict in one run, without the printed
      // game or a solution file in between.
      const auto r = Testsupport::run_program(
          bin, with_options({"-mc", "mmc", "-ts", ts.path, "--torvane", "recursive", k.formula}, options));
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(last_line(r.err), k.model ? "Transition system is a model of the formula!"
                                          : "Transition system is no model of the formula!")
          << k.formula << " " << testing::PrintToString(options);
    }
}

} // namespace
