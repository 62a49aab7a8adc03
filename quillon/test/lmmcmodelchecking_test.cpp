// Model checking of labelled modal mu-calculus formulas: the game's moves on
// labelled edges, the procedure's messages, options and failures, its
// verdicts against a direct evaluation of the formula on random systems, and
// the built program run end to end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/lmmc/lmmcmodelcheckinggame.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"
#include "quillon/test/support/lmmcreference.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

using Lmmcmodelcheckinggame::mc_position;
using Qorlmmcformula::decomposed_formula;
using Qortransitionsys::explicit_lts;

// The text takes the route to the procedure that a whole formula takes, while decompose below goes
// past the procedure and yields the input of the bare game.
Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

// Positive form comes first, then unique binding, then decomposition. Renaming matters for
// formulas that bind one name twice, as random_formula may do in two sibling branches.
decomposed_formula decompose(const std::string& text) {
  return Qorlmmcformula::normal_form_formula_to_decomposed_formula(
      Qorlmmcformula::make_uniquely_bound(Qorlmmcformula::formula_to_positive(Lmmcreference::parse(text))));
}

// Turns an exception into its text, so that one EXPECT_EQ checks both that a call fails and how. A
// call that returns normally yields "no failure", which then differs from the expected message.
// Exceptions not derived from std::exception pass through.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// Every channel heard: (channel 'm', 'd' or 'p', text).
struct Channels {
  // Each Channels object makes root channels of its own, so what one procedure call reports does
  // not mix with the messages of another.
  Decisionprocedures::channel_triple triple{Qormessage::add_anonymous_root_channel(),
                                            Qormessage::add_anonymous_root_channel(),
                                            Qormessage::add_anonymous_root_channel()};
  // The list is shared with the listener, which holds its own reference, so a message sent after
  // this object is gone still has a place to be written.
  std::shared_ptr<std::vector<std::pair<char, std::string>>> heard =
      std::make_shared<std::vector<std::pair<char, std::string>>>();
  Channels() {
    auto h = heard;
    // These raw pointers serve only to compare identities in the listener and are not dereferenced
    // there.
    const auto* main = triple.main.get();
    const auto* detail = triple.detail.get();
    // One listener hears all three channels and appends to one list, which keeps the order of
    // messages across channels and not just within each.
    auto listener = Qormessage::new_listener(
        [h, main, detail](const Qormessage::channel_ref& c, const std::string& s, std::int64_t) {
          // Measured times differ from run to run, so they are masked before storing; the expected
          // lists below therefore read "T sec".
          h->emplace_back(c.get() == main ? 'm' : c.get() == detail ? 'd' : 'p', Testsupport::mask_times(s));
        });
    for (const auto& c : {triple.main, triple.detail, triple.progress}) Qormessage::add_listener(listener, c);
  }
};

// The input stream is a local of this function, while callers explore the game and ask for the
// verdict after it has returned. The procedure must therefore have finished reading the system by
// then.
Decisionprocedures::modelchecking_result check(const std::string& formula, const std::string& lts,
                                               const std::vector<std::string>& options = {}) {
  Channels ch;
  std::istringstream in(lts);
  return Lmmcmodelcheckinggame::modelchecking_proc(meta(formula), in, options, ch.triple);
}

// The verdict (true: a model) on the game solved by the reference solver.
bool model(const Decisionprocedures::modelchecking_result& r) {
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  const std::vector<int> winners = Mmcreference::solve(g.game).first;
  // The procedure's verdict is true when the system is no model, hence the negation. The callback
  // tells it whether player 0 wins a given node of the explicit game.
  return !r.verdict([&](int v) -> std::optional<bool> {
    const int w = winners.at(static_cast<std::size_t>(v));
    // A negative winner stands for a node without a decision and is passed on as an empty
    // optional, not as a win for either player.
    if (w < 0) return std::nullopt;
    return w == 0;
  });
}

// Writes a position as "position/owner/priority -> successors;", where a true player(x) prints as
// 0. Successors keep the order in which delta gives them, so a change of move order shows up in
// the tests. Calling delta can throw, see the broken system below.
std::string describe(const Qorgames::initpg<mc_position>& g, const mc_position& x) {
  std::string out = g.format(x);
  out.append(g.player(x) ? "/0/" : "/1/").append(std::to_string(g.omega(x))).append(" ->");
  for (const auto& y : g.delta(x)) out.append(" ").append(g.format(y)).append(";");
  return out;
}

// State 0 (p) has the edges a to 1, b to 2, a to 2, in this order; state 1
// (q, annotated "one") is a dead end; state 2 has an a-loop.
const char* const three_states = "lts 2;\nstart 0;\n0 a:1,b:2,a:2 p;\n1  q \"one\";\n2 a:2 ;\n";

} // namespace

TEST(LmmcModelCheckingGame, MovesOwnersAndPrioritiesOfEveryKindOfNode) {
  const explicit_lts lts = Qortransitionsysparser::parse_explicit_initlts(three_states);
  struct Case {
    std::string formula;
    std::string root;
  };
  // A literal moves to Atom 0 if it is true at the state and to Atom 1 if it is false: q holds
  // only in state 1, so at state 0 it leads to Atom 1. State 1 appears as "one" because an
  // annotated state prints its annotation instead of its number.
  const std::vector<Case> cases = {
      {"tt", "Tuple (tt, 0)/0/0 -> Atom 0;"},
      {"p & q", "Tuple (p & q, 0)/1/0 -> Tuple (p, 0); Tuple (q, 0);"},
      {"p | q", "Tuple (p | q, 0)/0/0 -> Tuple (p, 0); Tuple (q, 0);"},
      // The edges with the label, in reverse order of the state's edges.
      {"<a>q", "Tuple (<a>q, 0)/0/0 -> Tuple (q, 2); Tuple (q, one);"},
      {"[a]q", "Tuple ([a]q, 0)/1/0 -> Tuple (q, 2); Tuple (q, one);"},
      {"<b>q", "Tuple (<b>q, 0)/0/0 -> Tuple (q, 2);"},
      // A label the system does not name: no edge, a dead end of the owner.
      {"<c>q", "Tuple (<c>q, 0)/0/0 ->"},
      {"[c]q", "Tuple ([c]q, 0)/1/0 ->"},
      {"!p", "Tuple (!p, 0)/0/0 -> Atom 1;"},
      {"q", "Tuple (q, 0)/0/0 -> Atom 1;"},
      // A proposition the system does not name is false everywhere.
      {"z", "Tuple (z, 0)/0/0 -> Atom 1;"},
      {"!z", "Tuple (!z, 0)/0/0 -> Atom 0;"},
  };
  for (const auto& c : cases) {
    const auto g = Lmmcmodelcheckinggame::get_modelchecking_game(decompose(c.formula), lts);
    EXPECT_EQ(describe(g, g.initial), c.root) << c.formula;
  }
  const decomposed_formula d = decompose("nu X.(p & <a>X)");
  const auto g = Lmmcmodelcheckinggame::get_modelchecking_game(d, lts);
  // The root is the fixpoint itself, and X is the only variable, so the position must carry the
  // priority that the decomposition gave to X. The test compares the two and fixes no number.
  EXPECT_EQ(g.omega(g.initial), d.variables.at(0).priority);
  // Atom 1 belongs to player 0 and loops on the odd priority 1, so a play that reaches it is lost
  // for player 0.
  EXPECT_EQ(describe(g, mc_position::Atom(1)), "Atom 1/0/1 -> Atom 1;");
  // Of the formula's nodes only the modal ones count as steps; going through all of them also
  // catches a conjunction, literal or binder wrongly taken for one. Atoms count as steps too.
  for (std::size_t i = 0; i < d.nodes.size(); ++i)
    EXPECT_EQ(Lmmcmodelcheckinggame::identify_step_state(d, mc_position::Tuple(static_cast<int>(i), 0)),
              std::holds_alternative<Qorlmmcformula::Decomposed::Modal>(d.nodes[i]));
  EXPECT_TRUE(Lmmcmodelcheckinggame::identify_step_state(d, mc_position::Atom(0)));
}

TEST(LmmcModelCheckingGame, ALabelTheSystemNamesTwiceAndSuccessorsOutsideTheSystem) {
  explicit_lts lts;
  lts.initial = 0;
  lts.system.propositions = {"p"};
  lts.system.labels = {"a", "a"};
  // An edge is a pair of label index and target: state 0 goes by label 0 to state 1 and by label 1
  // to state 0. As the targets differ, the single successor reveals which of the two equal labels
  // was used.
  lts.system.nodes = {{{}, {{0, 1}, {1, 0}}, std::nullopt, true}, {{0}, {}, std::nullopt, true}};
  // The formula's a is the system's later label 1: only the edge to 0.
  const auto g = Lmmcmodelcheckinggame::get_modelchecking_game(decompose("<a>p"), lts);
  EXPECT_EQ(describe(g, g.initial), "Tuple (<a>p, 0)/0/0 -> Tuple (p, 0);");
  // A successor outside the system fails once a position reads it.
  const explicit_lts broken = Qortransitionsysparser::parse_explicit_initlts("lts 1;\nstart 0;\n0 a:1,b:7 p;\n1 ;\n");
  // The a-edge leads to state 1, so the b-edge to 7 is not followed and this game works in spite
  // of it.
  const auto fine = Lmmcmodelcheckinggame::get_modelchecking_game(decompose("<a>tt"), broken);
  EXPECT_EQ(fine.delta(fine.initial).size(), 1u);
  // Building the game must succeed even here; it stands outside failure_text, so an exception at
  // this point would fail the test. Only asking for the moves raises the error.
  const auto bad = Lmmcmodelcheckinggame::get_modelchecking_game(decompose("<b>tt"), broken);
  EXPECT_EQ(failure_text([&] { bad.delta(bad.initial); }),
            "State 0 of the transition system has the successor 7, which is not a state of the system.");
}

TEST(LmmcModelCheckingProcedure, MessagesInOrderAndTheGameSize) {
  Channels ch;
  std::istringstream in(three_states);
  auto r = Lmmcmodelcheckinggame::modelchecking_proc(meta("[c]q"), in, {}, ch.triple);
  // The list is compared before the game is explored, so it holds just what the procedure says
  // while setting up: the formula is transformed and decomposed before the transition system is
  // parsed.
  const std::vector<std::pair<char, std::string>> expected = {
      {'m', "Modelchecking Procedure For Labelled Modal Mu Calculus\n"},
      {'d', "Transforming given formula..."},
      {'d', "T sec\n"},
      {'d', "Transformed formula: [c]q\n"},
      {'d', "Formula Length: 3\n"},
      {'p', "Decompose formula..."},
      {'p', "T sec\n"},
      {'p', "Parsing transition system..."},
      {'p', "T sec\n"},
      {'p', "Initializing game..."},
      {'p', "finished.\n"},
  };
  EXPECT_EQ(*ch.heard, expected);
  // The box over a label the system does not name is the whole game.
  EXPECT_EQ(Qorgames::build_explicit_initpg(r.game, nullptr).game.size(), 1u);
  // Emptied so that the next comparison sees only what show_stats sends, and nothing from the
  // set-up or the exploration.
  ch.heard->clear();
  r.show_stats();
  EXPECT_EQ(*ch.heard, (std::vector<std::pair<char, std::string>>{{'m', "Game has 1 states.\n"}}));
}

TEST(LmmcModelCheckingProcedure, LabelsVerdictFailuresAndRegistration) {
  // Explores the game of <b>q and collects the node labels in node order. The play is a single
  // line: <b>q at 0, then q at 2, then Atom 1, as q is false in state 2.
  auto labels = [](const std::vector<std::string>& options) {
    std::vector<std::string> out;
    for (const auto& n : Qorgames::build_explicit_initpg(check("<b>q", three_states, options).game, nullptr).game)
      out.push_back(n.label);
    return out;
  };
  // Without "ann" the three nodes are still there, but their labels are empty.
  EXPECT_EQ(labels({}), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(labels({"ann"}), (std::vector<std::string>{"Tuple (<b>q, 0)", "Tuple (q, 2)", "Atom 1"}));
  EXPECT_EQ(labels({"ann", "comp"}), (std::vector<std::string>{"Tuple (<b>q, 0) 0", "Tuple (q, 2) 0", "Atom 1 1"}));

  const auto r = check("p", three_states);
  // Fixes the meaning that model() relies on: a win of player 0 gives false, a loss gives true,
  // and an undecided node counts as no model.
  EXPECT_FALSE(r.verdict([](int) { return std::optional<bool>(true); }));
  EXPECT_TRUE(r.verdict([](int) { return std::optional<bool>(false); }));
  EXPECT_TRUE(r.verdict([](int) { return std::nullopt; }));

  struct Case {
    std::string formula, lts, failure;
  };
  // Each row has one cause: a bad system comes with the plain formula p, a bad formula with the
  // good system. In the second row the system has only state 0, yet starts in 3.
  const std::vector<Case> cases = {
      {"p", "0 a:0;\n", "Initial node statement missing."},
      {"p", "lts 0;\nstart 3;\n0 a:0;\n", "Init node out of range."},
      {"<>p", three_states, "Formula is not able to be interpreted as LMMC"},
      {"[a]X", three_states, "The formula has a free fixpoint variable."},
      {"mu X.!X", three_states, "Variable X is under an odd number of negations!"},
  };
  // The result is dropped without exploring the game, so these failures must come from the
  // procedure call itself.
  for (const auto& c : cases) EXPECT_EQ(failure_text([&] { check(c.formula, c.lts); }), c.failure) << c.formula;

  // register_ throws when the name is taken, so the registry must not yet hold "lmmc" when it is
  // called below.
  Modelcheckinggamesregistry::init();
  Lmmcmodelcheckinggame::register_();
  EXPECT_EQ(Modelcheckinggamesregistry::find_modelchecking_procedure("lmmc").description,
            "Modelchecking Procedure For Labelled Modal Mu Calculus");
  EXPECT_EQ(failure_text([] { Lmmcmodelcheckinggame::register_(); }), "Procedure `lmmc' already registered!\n");
  Modelcheckinggamesregistry::init();
}

// Known answers, without and with compaction; cycles without a modal step
// keep their priority under compaction.
TEST(LmmcModelCheckingProcedure, KnownVerdictsWithAndWithoutCompaction) {
  struct Case {
    std::string formula;
    bool model;
  };
  // Some answers traced: [a]q fails because the a-edge to 2 reaches a state without q, while
  // <a>[a]ff holds through the dead end 1. mu X.[a]X fails since 2 loops on a forever, and for the
  // same reason nu X.(!q & <a>X) holds along 0, 2, 2 and so on. The nested nu-mu formula asks for
  // p again and again on an a-path, but no edge returns to state 0.
  const std::vector<Case> cases = {
      {"tt", true},          {"<a>q", true},           {"[a]q", false},         {"<b>q", false},
      {"[b]!q", true},       {"[c]ff", true},          {"<c>tt", false},        {"<a>[a]ff", true},
      {"[b][a]<a>tt", true}, {"nu X.X", true},         {"mu X.X", false},       {"mu X.(X | p)", true},
      {"nu X.(X & q)", false}, {"mu X.(q | <a>X)", true}, {"mu X.(q | <b>X)", false},
      {"nu X.(!q & <a>X)", true}, {"nu X.<b>X", false}, {"mu X.[a]X", false},
      {"nu X.mu Y.((p & <a>X) | <a>Y)", false}, {"<b>nu X.[a]X", true},
  };
  for (const auto& c : cases)
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}})
      EXPECT_EQ(model(check(c.formula, three_states, options)), c.model) << c.formula << " " << options.size();
}

namespace {

// Draws a closed formula that the procedure accepts: variables come only from the binders around
// them, and negation stands only before propositions, so neither a free variable nor an odd number
// of negations can arise.
std::string random_formula(std::mt19937_64& rng, int depth, std::vector<std::string>& bound) {
  // At depth 0 only the three leaf cases remain, which ends the recursion. Above that, 3 of 9
  // draws are leaves, and connectives, modalities and binders get 2 each.
  const int pick = static_cast<int>(rng() % (depth > 0 ? 9 : 3));
  auto sub = [&] { return random_formula(rng, depth - 1, bound); };
  std::string out;
  switch (pick) {
    // The random systems name only p and q, so !r exercises a proposition unknown to the system
    // and is true everywhere.
    case 0: return std::vector<std::string>{"p", "q", "!p", "!r"}[rng() % 4];
    case 1: return bound.empty() ? "tt" : bound[rng() % bound.size()];
    case 2: return rng() % 2 ? "ff" : "!q";
    case 3:
    case 4: {
      // Two separate initialisers run in order, left before right. As arguments of one call their
      // order would be unspecified, and the seed would no longer fix the formula.
      const std::string l = sub(), r = sub();
      return out.append("(").append(l).append(pick == 3 ? " | " : " & ").append(r).append(")");
    }
    case 5:
    case 6: {
      const std::string label = rng() % 2 ? "a" : "b";
      const std::string b = sub();
      return out.append(pick == 5 ? "<" : "[").append(label).append(pick == 5 ? ">" : "]").append(b);
    }
    default: {
      // The name counts the binders around it: X0 outside, X1 inside it. Nested names differ, but
      // siblings may share one.
      const std::string v = std::string(1, 'X').append(std::to_string(bound.size()));
      bound.push_back(v);
      const std::string body = sub();
      // Removed before returning, so that a sibling subformula cannot pick a variable out of its
      // scope.
      bound.pop_back();
      return out.append(rng() % 2 ? "mu " : "nu ").append(v).append(".(").append(body).append(")");
    }
  }
}

std::string random_system(std::mt19937_64& rng) {
  // One to four states; the header carries the highest state number, hence n - 1 below.
  const int n = 1 + static_cast<int>(rng() % 4);
  std::string out = "lts ";
  out.append(std::to_string(n - 1)).append(";\nstart 0;\n");
  for (int s = 0; s < n; ++s) {
    out.append(std::to_string(s)).append(" ");
    // Zero to three edges, so dead ends occur, as do loops and repeated edges. The flag first only
    // keeps the comma away from the front of the list.
    for (int e = static_cast<int>(rng() % 4), first = 1; e > 0; --e, first = 0)
      out.append(first ? "" : ",").append(rng() % 2 ? "a:" : "b:").append(std::to_string(rng() % n));
    const bool p = rng() % 2, q = rng() % 2;
    out.append(" ").append(p ? (q ? "p,q" : "p") : (q ? "q" : "")).append(";\n");
  }
  return out;
}

} // namespace

TEST(LmmcModelCheckingProcedure, RandomFormulasAgreeWithTheirMeaning) {
  // The generator's sequence is fixed by the C++ standard and reduced with plain remainders, so a
  // reported seed and round give the same formula and system again.
  const std::uint64_t seed = 3;
  std::mt19937_64 rng(seed);
  int models = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> bound;
    const std::string f = random_formula(rng, 4, bound);
    const std::string lts = random_system(rng);
    const bool expected = Lmmcreference::holds(f, lts);
    models += expected;
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}})
      EXPECT_EQ(model(check(f, lts, options)), expected)
          << "seed " << seed << " round " << round << ": " << f << " / " << options.size() << " on\n" << lts;
  }
  // Of 150 rounds, 21 to 129 must be models. Otherwise a checker that gave nearly always one
  // answer could pass the comparison.
  EXPECT_GT(models, 20);
  EXPECT_LT(models, 130);
}

// ---------------------------------------------------------------------------
// The program

namespace {

using Testsupport::TempFile;

using Testsupport::last_line;

} // namespace

TEST(LmmcModelCheckingProgram, PrintedGamesReadBackAndTheirSolutionsGiveTheVerdicts) {
  const TempFile ts(three_states);
  for (const auto& [formula, is_model] : std::vector<std::pair<std::string, bool>>{
           {"<a>q", true}, {"[a]q", false}, {"mu X.(X | p)", true}, {"nu X.mu Y.((p & <a>X) | <a>Y)", false}})
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"-opt", "comp", "-opt", "ann"}}) {
      // All three runs share these arguments. The solution refers to the nodes of the printed
      // game, so the solving run needs the same options as the printing run, "comp" above all.
      std::vector<std::string> args{"-mc", "lmmc", "-ts", ts.path};
      args.insert(args.end(), options.begin(), options.end());
      std::vector<std::string> printing = args;
      printing.insert(printing.end(), {"-pg", formula});
      const auto printed = Testsupport::run_program(QUILLON_BIN, printing);
      ASSERT_EQ(printed.status, 0) << printed.err;
      // The game goes to standard output and messages to standard error, so the output must parse
      // as a game by itself; its size is then held against the reported number of states.
      const auto game = Qorgameparser::parse_explicit_initpg(std::string_view(printed.out));
      EXPECT_NE(printed.err.find("Game has " + std::to_string(game.game.size()) + " states.\n"), std::string::npos);
      // The reference solver, not the program, solves the printed game, so the verdict below tests
      // the printing and the reading of solutions together.
      const TempFile sol(Mmcreference::solution_of_printed_game(printed.out));
      std::vector<std::string> solving = args;
      solving.insert(solving.end(), {"-ps", sol.path, formula});
      const auto solved = Testsupport::run_program(QUILLON_BIN, solving);
      EXPECT_EQ(last_line(solved.err), is_model ? "Transition system is a model of the formula!"
                                                : "Transition system is no model of the formula!")
          << formula;
      std::vector<std::string> recursive = args;
      recursive.insert(recursive.end(), {"-tvn", "recursive", formula});
      // The program's own solver must end with the same line as the run that read the solution.
      EXPECT_EQ(last_line(Testsupport::run_program(QUILLON_BIN, recursive).err), last_line(solved.err)) << formula;
    }
  // A successor outside the system ends the run with one line.
  const TempFile bad("lts 0;\nstart 0;\n0 a:4;\n");
  // Printing needs the whole game, and <a>p at state 0 follows the edge to 4, so the failure
  // appears during exploration and ends the run with status 2.
  const auto r = Testsupport::run_program(QUILLON_BIN, {"-mc", "lmmc", "-ts", bad.path, "-pg", "<a>p"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(last_line(r.err), "State 0 of the transition system has the successor 4, which is not a state of the system.");
}
