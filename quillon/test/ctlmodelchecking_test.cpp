// Model checking of CTL formulas: the block tableau game's moves, owners
// and priorities, the procedure's messages, options and failures, verdicts
// against the reference semantics on random systems, and the built program.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "quillon/src/automata/ctl/ctlmodelcheckinggame.hpp"
#include "quillon/test/support/ctlreference.hpp"
#include "quillon/test/support/ctltesting.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

using Ctlmodelcheckinggame::mc_position;
using Ctltesting::Channels;
using Ctltesting::decompose;
using Ctltesting::failure_text;
using Ctltesting::meta;
using Qortransitionsys::explicit_ts;

// State 0 has successors 2 and 1 (in that order) and p; state 1 is a dead
// end with q; state 2 loops on itself.
const char* const three_states = "ts 2;\nstart 0;\n0 2,1 p;\n1  q;\n2 2 ;\n";

// "label/owner/priority -> successor labels;".
std::string describe(const Qorgames::initpg<mc_position>& g, const mc_position& x) {
  std::string out = g.format(x);
  // player(x) is true when player 0 owns the position, so the digit printed is the reverse of the
  // bool.
  out += g.player(x) ? "/0/" : "/1/";
  out += std::to_string(g.omega(x));
  out += " ->";
  // The moves are written in the order delta gives them, so comparing texts fixes their order as
  // well as their set. A position without moves ends in "->", which the dead end test relies on.
  for (const auto& y : g.delta(x)) {
    out += ' ';
    out += g.format(y);
    out += ';';
  }
  return out;
}

// Passing false keeps the formula as written, so "p" starts at E([p]) and a bare "X p" can be used
// as a path formula. The procedure further down rejects that same "X p".
Ctlmodelcheckinggame::modelchecking_game game_of(const std::string& formula, const std::string& ts) {
  return Ctlmodelcheckinggame::get_modelchecking_game(decompose(formula, false),
                                                      Qortransitionsysparser::parse_explicit_initts(ts));
}

// The position reached from the initial one by the given successor choices.
mc_position walk(const Qorgames::initpg<mc_position>& g, const std::vector<int>& path) {
  // Each entry of the path is an index into delta of the position reached so far. For "A ((E (p))
  // | q)" the path {0, 0} goes from the initial block to A([Ep | q]) and on to A([q, Ep]). at()
  // throws on an index that is too large, so a missing move ends the test with an error.
  mc_position x = g.initial;
  for (int k : path) x = g.delta(x).at(static_cast<std::size_t>(k));
  return x;
}

TEST(CtlModelCheckingGame, MovesOwnersAndPrioritiesByHeadFormula) {
  struct Case {
    std::string formula;  // decomposed as it is: the initial block is E([formula])
    // Successor indices from the initial position; an empty path describes the initial position
    // itself.
    std::vector<int> path;
    std::string expected;
  };
  // The two kinds of block are dual. An E-block needs all its formulas, so a true literal is
  // dropped and a false one leads to FAILED; an A-block needs one, so a true literal leads to
  // SUCCESS and a false one is dropped. Hence the empty E-block succeeds and the empty A-block
  // fails. All cases start in state 0, where p holds and q does not.
  const std::vector<Case> cases = {
      // Literals and constants: decided, or dropped from the block.
      {"tt", {}, "(E([tt]), 0)/1/1 -> (E([]), 0);"},
      {"ff", {}, "(E([ff]), 0)/1/1 -> <FAILED>;"},
      {"p", {}, "(E([p]), 0)/1/1 -> (E([]), 0);"},
      {"q", {}, "(E([q]), 0)/1/1 -> <FAILED>;"},
      {"!q", {}, "(E([!q]), 0)/1/1 -> (E([]), 0);"},
      // A proposition the system does not name is false everywhere.
      {"z", {}, "(E([z]), 0)/1/1 -> <FAILED>;"},
      {"!z", {}, "(E([!z]), 0)/1/1 -> (E([]), 0);"},
      {"A (q)", {0}, "(A([q]), 0)/1/1 -> (A([]), 0);"},
      {"A (p)", {0}, "(A([p]), 0)/1/1 -> <SUCCESS>;"},
      {"A (ff)", {0}, "(A([ff]), 0)/1/1 -> (A([]), 0);"},
      // Quantifiers: the new block first, then the rest; player 0 in an A-block.
      {"A (p)", {}, "(E([Ap]), 0)/1/1 -> (A([p]), 0); (E([]), 0);"},
      {"A ((E (p)) | q)", {0}, "(A([Ep | q]), 0)/1/1 -> (A([q, Ep]), 0);"},
      {"A ((E (p)) | q)", {0, 0}, "(A([q, Ep]), 0)/1/1 -> (A([Ep]), 0);"},
      {"A ((E (p)) | q)", {0, 0, 0}, "(A([Ep]), 0)/0/1 -> (E([p]), 0); (A([]), 0);"},
      // Branches: one successor or two, player 0 choosing a disjunct of an E-block.
      {"p | q", {}, "(E([p | q]), 0)/0/1 -> (E([p]), 0); (E([q]), 0);"},
      {"p & q", {}, "(E([p & q]), 0)/1/1 -> (E([q, p]), 0);"},
      {"A ((X p) & q)", {0}, "(A([Xp & q]), 0)/1/1 -> (A([Xp]), 0); (A([q]), 0);"},
      // Until and release unfold with their X-links; a release head has priority 2.
      {"(p) U q", {}, "(E([pUq]), 0)/0/1 -> (E([q]), 0); (E([p, XpUq]), 0);"},
      {"(p) R q", {}, "(E([pRq]), 0)/0/2 -> (E([q, p]), 0); (E([q, XpRq]), 0);"},
      {"A ((p) U q)", {0}, "(A([pUq]), 0)/1/1 -> (A([q, p]), 0); (A([q, XpUq]), 0);"},
      {"A ((p) R q)", {0}, "(A([pRq]), 0)/1/2 -> (A([q]), 0); (A([p, XpRq]), 0);"},
      // Steps: one successor per transition, in the state's order.
      {"X p", {}, "(E([Xp]), 0)/0/1 -> (E([p]), 2); (E([p]), 1);"},
      {"A (X p)", {0}, "(A([Xp]), 0)/1/1 -> (A([p]), 2); (A([p]), 1);"},
      // Blocks without formulas.
      {"tt", {0}, "(E([]), 0)/1/1 -> <SUCCESS>;"},
      {"A (ff)", {0, 0}, "(A([]), 0)/1/1 -> <FAILED>;"},
      {"tt", {0, 0}, "<SUCCESS>/1/0 -> <SUCCESS>;"},
      {"ff", {0}, "<FAILED>/1/1 -> <FAILED>;"},
  };
  for (const auto& c : cases) {
    const auto g = game_of(c.formula, three_states);
    // The formula is added to the failure text because cases sharing a formula differ only in
    // their path, which the expected text then tells apart.
    EXPECT_EQ(describe(g.game, walk(g.game, c.path)), c.expected) << c.formula;
  }
}

// The start state 1 has no successor, so a block holding just an X-formula has nowhere to go. The
// owner still matters: it is player 0 for E([Xtt]) and player 1 for A([Xff]), and the one who
// cannot move loses. That fits the semantics, where E X tt is false and A X ff is true in a dead
// end.
TEST(CtlModelCheckingGame, StepsFromADeadEndHaveNoMoves) {
  const auto g = game_of("X tt", "ts 1;\nstart 1;\n0 1;\n1 ;\n");
  EXPECT_EQ(describe(g.game, g.game.initial), "(E([Xtt]), 1)/0/1 ->");
  const auto a = game_of("A (X ff)", "ts 1;\nstart 1;\n0 1;\n1 ;\n");
  EXPECT_EQ(describe(a.game, walk(a.game, {0})), "(A([Xff]), 1)/1/1 ->");
}

TEST(CtlModelCheckingGame, StepMarkingAndPositionOrder) {
  const auto g = game_of("(E (X p)) | ((p) & X q)", three_states);
  // SUCCESS, FAILED and the steps are marked.
  std::vector<mc_position> seen{g.game.initial};
  // seen is both the result and the work list: the index k runs on while new positions are
  // appended behind it, which an iterator would not survive. The bound of 200 stops the search
  // from running on if the game should grow without end.
  for (std::size_t k = 0; k < seen.size() && seen.size() < 200; ++k)
    for (const auto& y : g.game.delta(seen[k]))
      if (std::find(seen.begin(), seen.end(), y) == seen.end()) seen.push_back(y);
  int steps = 0;
  for (const auto& x : seen) {
    const std::string text = g.game.format(x);
    const bool step = x.shape == mc_position::step;
    steps += step;
    // The equality is checked in both directions: a step, SUCCESS or FAILED that is not marked
    // fails, and so does a block position that is.
    EXPECT_EQ(Ctlmodelcheckinggame::identify_step_state(x),
              step || text == "<SUCCESS>" || text == "<FAILED>")
        << text;
  }
  // Without this the loop above could pass without having met a step, and the marking of steps
  // would go untested.
  EXPECT_GT(steps, 0);
  // SUCCESS, FAILED, then blocks in their structural order (E before A, now
  // lists first), then states.
  const auto& cmp = *g.game.info.compare;
  // These are the game's own blocks, not a new table. A position holds just the number of its
  // block, so the blocks compared below have to be added to the table that the game's comparator
  // looks them up in.
  auto& b = *g.blocks;
  const auto& f = *g.formula;
  // A position left as constructed serves as SUCCESS; FAILED differs from it in its shape alone.
  mc_position success, failed;
  failed.shape = mc_position::failed;
  auto at = [&](int block, int state) {
    mc_position x;
    x.shape = mc_position::decompose;
    x.block = block;
    x.state = state;
    return x;
  };
  const int p = Ctltesting::node_of(f.source(), "p");
  const int e_p = b.fresh(f, false, {p});
  const int a_p = b.fresh(f, true, {p});
  const int e_empty = b.fresh(f, false, {});
  // The states are chosen so that the block has to decide before the state does: E([]) in state 2
  // comes before E([p]) in state 0, and E([p]) in state 1 before A([p]) in state 0. Only the two
  // E([p]) positions are told apart by their state.
  const std::vector<mc_position> ascending = {success, failed, at(e_empty, 2), at(e_p, 0), at(e_p, 1), at(a_p, 0)};
  // Running over both orders of each pair, and over each position with itself, also checks that
  // the comparison is antisymmetric and gives 0 for equal positions. The results must be exactly
  // -1, 0 and 1.
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(cmp(ascending[i], ascending[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " " << j;
}

// The block table has its own way of building and printing blocks, and this holds it to the
// library's add_to_block and format_block. Each node is paired with the root, in an E-block and in
// an A-block; when the node is the root itself, the list names one formula twice, so duplicates
// are covered too.
TEST(CtlModelCheckingGame, BlockTextsAreThoseOfTheFormulaLibrary) {
  const auto d = decompose("A ((X (p & q)) | ((p) U (E (X !q))))", true);
  const Ctlblocks::formula_view f(d);
  Ctlblocks::block_table t;
  for (std::size_t i = 0; i < d->nodes.size(); ++i)
    for (const bool universal : {false, true}) {
      const int id = t.fresh(f, universal, {static_cast<int>(i), d->root});
      EXPECT_EQ(t.format(f, id), Qorctlstarformula::format_block(*d, t.get(id)));
      EXPECT_EQ(t.get(id), Qorctlstarformula::add_to_block(*d, {universal, {}, {}}, {static_cast<int>(i), d->root}));
    }
}

TEST(CtlModelCheckingGame, MalformedInputsFailWithOneLine) {
  const auto d = decompose("E X p", false);
  const explicit_ts ts = Qortransitionsysparser::parse_explicit_initts(three_states);
  // "ts 0" declares state 0 alone, yet the parser lets the successor 5 through. The check that is
  // tested here is the one made when the game is built.
  const explicit_ts bad = Qortransitionsysparser::parse_explicit_initts("ts 0;\nstart 0;\n0 5;\n");
  EXPECT_EQ(failure_text([&] { Ctlmodelcheckinggame::get_modelchecking_game(d, bad); }),
            "State 0 of the transition system has the successor 5, which is not a state of the system.");
  // The decomposed formula is copied so that it can be damaged without touching the result of
  // decompose.
  auto unlinked = std::make_shared<Qorctlstarformula::decomposed_formula>(*decompose("(p) U q", false));
  // The list of links keeps its length but each entry is emptied, so the until node is still in
  // range and lacks just the link it needs to unfold. The message has to name that node.
  unlinked->links.assign(unlinked->links.size(), {});
  EXPECT_EQ(failure_text([&] { Ctlmodelcheckinggame::get_modelchecking_game(unlinked, ts); }),
            "Ctlblocks: malformed decomposed formula (link of node " +
                std::to_string(Ctltesting::node_of(*unlinked, "pUq")) + ")");
  auto rootless = std::make_shared<Qorctlstarformula::decomposed_formula>(*d);
  // 99 lies far beyond the few nodes of E X p.
  rootless->root = 99;
  EXPECT_EQ(failure_text([&] { Ctlmodelcheckinggame::get_modelchecking_game(rootless, ts); }),
            "Ctlblocks: malformed decomposed formula (root)");
}

// ---------------------------------------------------------------------------
// The procedure

Decisionprocedures::modelchecking_result check(const std::string& formula, const std::string& ts,
                                               const std::vector<std::string>& options, Channels& ch) {
  // The stream is gone once check returns, while the result is used afterwards. The procedure
  // therefore has to read the whole system during the call and may not leave parsing to the
  // exploration of the game.
  std::istringstream in(ts);
  return Ctlmodelcheckinggame::modelchecking_proc(meta(formula), in, options, ch.triple);
}

bool is_model(const Decisionprocedures::modelchecking_result& r) {
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  // verdict takes the winners and is true when the system is no model, hence the negation.
  // Building the explicit game first explores the lazy game in r, which changes what r.show_stats
  // reports afterwards.
  return !r.verdict(Ctltesting::winners_of(Ctltesting::solve(g.game).first));
}

TEST(CtlModelCheckingProcedure, MessagesInOrderAndTheGameSizeAfterExploring) {
  Channels ch;
  auto r = check("A G p", three_states, {}, ch);
  const std::vector<std::pair<char, std::string>> expected = {
      {'m', "Modelchecking Procedure For CTL\n"},
      {'d', "Transforming given formula..."},
      {'d', "T sec\n"},
      {'d', "Transformed formula: EAGp\n"},
      {'d', "Formula Length: 5\n"},
      {'p', "Parsing transition system..."},
      {'p', "T sec\n"},
      {'p', "Decompose formula..."},
      {'p', "T sec\n"},
      {'p', "Initializing game..."},
      {'p', "finished.\n"},
  };
  // masked() puts "T" in place of the measured times, which differ from run to run.
  EXPECT_EQ(ch.masked(), expected);
  // Clearing what was heard leaves only the statistics to compare. They are counted while the game
  // is explored: just the initial position is known before build_explicit_initpg runs, and
  // afterwards the count equals the size of the explicit game.
  ch.heard->clear();
  r.show_stats();
  EXPECT_EQ(*ch.heard, (std::vector<std::pair<char, std::string>>{{'m', "Game has 1 states.\n"}}));
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  ch.heard->clear();
  r.show_stats();
  EXPECT_EQ(*ch.heard,
            (std::vector<std::pair<char, std::string>>{{'m', "Game has " + std::to_string(g.game.size()) + " states.\n"}}));
}

TEST(CtlModelCheckingProcedure, LabelsOnlyWithAnnAndCompactionKeepsTheVerdict) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> labels;
  };
  // With "comp" a label carries the largest priority met on the way. From E([EEXq]) player 1 may
  // drop to E([]), of priority 1, and on to SUCCESS, which gives "<SUCCESS> 1"; looping at SUCCESS
  // from there meets only 0, which gives "<SUCCESS> 0". Without "comp" the nodes are listed
  // breadth first: the start, its two moves, then E([Xq]).
  const std::vector<Case> cases = {
      {{}, {"", "", ""}},
      {{"Ann", "ann "}, {"", "", ""}},  // only the exact string counts
      {{"ann"}, {"(E([EEXq]), 0)", "(E([EXq]), 0)", "(E([]), 0)", "(E([Xq]), 0)"}},
      // Player 1's chains end at SUCCESS and at the step, with the largest priority met.
      {{"comp", "ann"}, {"(E([EEXq]), 0) 0", "<SUCCESS> 1", "(E([Xq]), 0) 1", "<SUCCESS> 0"}},
  };
  for (const auto& c : cases) {
    Channels ch;
    auto r = check("E X q", three_states, c.options, ch);
    const auto g = Qorgames::build_explicit_initpg(r.game, nullptr).game;
    std::vector<std::string> labels;
    for (const auto& n : g) labels.push_back(n.label);
    // Only the first labels are compared. Taking the minimum keeps a game that is too small from
    // being padded with empty labels, which would look like the expected result of a run without
    // "ann".
    labels.resize(std::min(labels.size(), c.labels.size()));
    EXPECT_EQ(labels, c.labels) << testing::PrintToString(c.options);
    EXPECT_TRUE(is_model(r));
  }
}

TEST(CtlModelCheckingProcedure, FailuresOfFormulaAndSystem) {
  struct Case {
    std::string formula;
    std::string ts;
    std::string failure;
  };
  // The first three fail by their formula: no path quantifier, one temporal operator directly
  // under another, and a modality. The others use the plain "p", so their failure can come only
  // from the system text.
  const std::vector<Case> cases = {
      {"X p", three_states, "Formula is not able to be interpreted as CTL"},
      {"E (F G p)", three_states, "Formula is not able to be interpreted as CTL"},
      {"<>p", three_states, "Formula cannot be interpreted in CTL*"},
      {"p", "0 0;\n", "Initial node statement missing."},
      {"p", "ts 0;\nstart 3;\n0 0;\n", "Init node out of range."},
      {"p", "ts 0;\nstart 0;\n0 4;\n",
       "State 0 of the transition system has the successor 4, which is not a state of the system."},
  };
  for (const auto& c : cases) {
    Channels ch;
    EXPECT_EQ(failure_text([&] { check(c.formula, c.ts, {}, ch); }), c.failure) << c.formula << " / " << c.ts;
  }
}

TEST(CtlModelCheckingProcedure, KnownVerdictsWithAndWithoutCompaction) {
  struct Case {
    std::string formula;
    std::string ts;
    bool model;
  };
  // A cycle through the start state where p holds everywhere and q nowhere.
  const std::string p_cycle = "ts 1;\nstart 0;\n0 1 p;\n1 0 p;\n";
  // q everywhere, p nowhere.
  const std::string q_only = "ts 1;\nstart 0;\n0 1,0 q;\n1 1 q;\n";
  // On p_cycle E ((p) U q) can be unfolded for ever but never reaches q, and the largest priority
  // on that loop is 1, which loses for player 0. On q_only A ((p) R q) is unfolded for ever too,
  // but its release head has priority 2, so player 0 wins.
  const std::vector<Case> cases = {
      {"tt", three_states, true},
      {"ff", three_states, false},
      {"z | !z", three_states, true},
      {"E X q", three_states, true},
      {"A X q", three_states, false},
      {"E X (E X tt)", three_states, true},
      {"A X (E X tt)", three_states, false},  // the dead end 1
      {"E X (A X ff)", three_states, true},   // ... where every A X holds
      {"E ((p) U q)", p_cycle, false},
      {"E G p", p_cycle, true},
      {"A ((p) R q)", q_only, true},
      {"E ((p) U q)", q_only, true},
      {"A F p", q_only, false},
      {"E G (E X tt)", three_states, true},  // the loop at 2
      {"A G (E X tt)", three_states, false},
      {"E F (q & A X ff)", three_states, true},
  };
  for (const auto& c : cases)
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}}) {
      Channels ch;
      auto r = check(c.formula, c.ts, options, ch);
      EXPECT_EQ(is_model(r), c.model) << c.formula << " " << testing::PrintToString(options);
      // The reference is held to the same table, since the random test below trusts it to supply
      // the expected verdicts.
      EXPECT_EQ(Ctlreference::holds(c.formula, c.ts), c.model) << c.formula;
    }
}

TEST(CtlModelCheckingProcedure, RandomFormulasAgreeWithTheReference) {
  const std::uint64_t seed = 7150;
  // One generator serves all rounds, so a round depends on the draws of those before it. To repeat
  // a failing round alone, take the formula and the system from the trace instead of the seed.
  Ctltesting::Generator gen{std::mt19937_64(seed)};
  for (int round = 0; round < 300; ++round) {
    // Every third round, 100 of the 300, passes true as the second argument. The system is drawn
    // before the formula, and swapping the two statements would change all the inputs.
    const std::string ts = gen.system(1 + gen.pick(4), round % 3 == 0);
    const std::string f = gen.ctl(3);
    const bool expected = Ctlreference::holds(f, ts);
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round) + ": " + f + " on\n" + ts +
                   testing::PrintToString(options));
      Channels ch(false);
      EXPECT_EQ(is_model(check(f, ts, options, ch)), expected);
    }
  }
}

// ---------------------------------------------------------------------------
// The built program

const std::string bin = QUILLON_BIN;

using Testsupport::TempFile;

TEST(CtlModelCheckingProgram, VerdictsGameSizeAndPrintedGame) {
  const TempFile ts(three_states);
  // State 1 is a dead end reachable from 0, so A X ff holds there and the system is a model. The A
  // G p below fails because p holds in state 0 only.
  auto r = Testsupport::run_program(bin, {"-mc", "ctl", "-ts", ts.path, "--torvane", "recursive", "E F (A X ff)"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("\nUsing Modelchecking Procedure For CTL\nStarting procedure...\n\n"
                       "Modelchecking Procedure For CTL\nBuilding...\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Transition system is a model of the formula!\n"), std::string::npos) << r.err;
  r = Testsupport::run_program(bin, {"-mc", "ctl", "-ts", ts.path, "--torvane", "recursive", "A G p"});
  EXPECT_NE(r.err.find("Transition system is no model of the formula!\n"), std::string::npos) << r.err;
  // The printed game reads back; its size is the one reported.
  for (const std::string o : {"", "comp", "ann"}) {
    std::vector<std::string> args{"-mc", "ctl", "-ts", ts.path, "-pg"};
    // The formula goes last on the command line, so the option has to be inserted before it is
    // appended. The empty string stands for a run without -opt.
    if (!o.empty()) args.insert(args.end(), {"-opt", o});
    args.push_back("A ((p) U (E X q))");
    r = Testsupport::run_program(bin, args);
    // This is an ASSERT because the output of a failed run could not be parsed as a game.
    ASSERT_EQ(r.status, 0) << r.err;
    const auto g = Qorgameparser::parse_explicit_initpg(std::string_view(r.out));
    EXPECT_NE(r.err.find("Game has " + std::to_string(g.game.size()) + " states.\n"), std::string::npos) << r.err;
    // Labels appear exactly when "ann" is given; "comp" alone prints none.
    for (const auto& n : g.game) EXPECT_EQ(n.label.empty(), o != "ann");
  }
  r = Testsupport::run_program(bin, {"-mc", "ctl", "-ts", ts.path, "X p"});
  // A formula that the procedure cannot take ends the program with status 2, unlike the runs above
  // that reach a result.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Formula is not able to be interpreted as CTL\n"), std::string::npos) << r.err;
}

} // namespace
