// Model checking of linear-time mu-calculus formulas: the game's steps in
// time and the out-degree check, the procedure's messages and failures, its
// verdicts against a direct evaluation on random paths, and the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/ltmc/ltmcmodelcheckinggame.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"
#include "quillon/test/support/lmmcreference.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

using Ltmcmodelcheckinggame::mc_position;
using Qorltmcformula::decomposed_formula;
using Qortransitionsys::explicit_ts;

Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

// Runs the normalisation steps by hand, without the procedure's messages. The order matters: the
// formula is made positive, then uniquely bound, and only then split into the numbered nodes that
// game positions refer to.
decomposed_formula decompose(const std::string& text) {
  return Qorltmcformula::normal_form_formula_to_decomposed_formula(
      Qorltmcformula::make_uniquely_bound(Qorltmcformula::formula_to_positive(Lmmcreference::parse_ltmc(text))));
}

// Returns a sentinel when nothing is thrown, so a comparison with an expected message also fails
// if the call succeeds. Only exceptions derived from std::exception are turned into text; others
// propagate to the test.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// The input stream is local and gone once this returns, while the returned game is still expanded
// later. The system must therefore be read completely inside the procedure call.
Decisionprocedures::modelchecking_result check(const std::string& formula, const std::string& ts,
                                               const std::vector<std::string>& options = {},
                                               const Decisionprocedures::channel_triple* channels = nullptr) {
  std::istringstream in(ts);
  // Fresh channels with no listener attached here, so runs that do not study the messages add
  // nothing to a listener's text.
  const Decisionprocedures::channel_triple silent{Qormessage::add_anonymous_root_channel(),
                                                  Qormessage::add_anonymous_root_channel(),
                                                  Qormessage::add_anonymous_root_channel()};
  return Ltmcmodelcheckinggame::modelchecking_proc(meta(formula), in, options, channels ? *channels : silent);
}

// Solves the game with the reference solver and turns the verdict round: `verdict` answers true
// for "not a model". The explicit game is built first, because the callback's index is looked up
// among the winners of exactly that game.
bool model(const Decisionprocedures::modelchecking_result& r) {
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  const std::vector<int> winners = Mmcreference::solve(g.game).first;
  return !r.verdict([&](int v) -> std::optional<bool> {
    const int w = winners.at(static_cast<std::size_t>(v));
    // A negative winner means undecided, which is passed on as no answer instead of as a win for
    // player 1.
    if (w < 0) return std::nullopt;
    return w == 0;
  });
}

// Renders a position as format, owner, priority and successors, so one string comparison covers
// all four. A position without moves ends in " ->".
std::string describe(const Qorgames::initpg<mc_position>& g, const mc_position& x) {
  std::string out = g.format(x);
  out.append(g.player(x) ? "/0/" : "/1/").append(std::to_string(g.omega(x))).append(" ->");
  for (const auto& y : g.delta(x)) out.append(" ").append(g.format(y)).append(";");
  return out;
}

// 0 (p) -> 1 (q, "one") -> 2 -> 2; state 3 branches and is not reachable.
const char* const path = "ts 3;\nstart 0;\n0 1 p;\n1 2 q \"one\";\n2 2 ;\n3 0,1 ;\n";

} // namespace

TEST(LtmcModelCheckingGame, StepsInTimeOwnersAndTheOutDegreeCheck) {
  const explicit_ts ts = Qortransitionsysparser::parse_explicit_initts(path);
  struct Case {
    std::string formula, root;
  };
  // State 0 has no label and prints as its number, while state 1 prints as "one". `!p` is false at
  // state 0 and `z` occurs nowhere in the system; both are owned by player 0 and move to Atom 1.
  const std::vector<Case> cases = {
      {"()q", "Tuple (()q, 0)/0/0 -> Tuple (q, one);"},
      {"p & ()q", "Tuple (p & ()q, 0)/1/0 -> Tuple (p, 0); Tuple (()q, 0);"},
      {"p | q", "Tuple (p | q, 0)/0/0 -> Tuple (p, 0); Tuple (q, 0);"},
      {"!p", "Tuple (!p, 0)/0/0 -> Atom 1;"},
      {"z", "Tuple (z, 0)/0/0 -> Atom 1;"},
  };
  for (const auto& c : cases) {
    const auto g = Ltmcmodelcheckinggame::get_modelchecking_game(decompose(c.formula), ts);
    EXPECT_EQ(describe(g, g.initial), c.root) << c.formula;
  }
  // A step from a state without successors has none; from a branching one
  // it fails, only when that position is expanded.
  const explicit_ts ends = Qortransitionsysparser::parse_explicit_initts("ts 1;\nstart 0;\n0 ;\n1 0,1;\n");
  const auto dead = Ltmcmodelcheckinggame::get_modelchecking_game(decompose("()p"), ends);
  EXPECT_TRUE(dead.delta(dead.initial).empty());
  EXPECT_TRUE(dead.player(dead.initial));
  // Building the game succeeds although state 3 branches. No move leads there from state 0, so the
  // position is made by hand from the initial formula node and state 3, and the failure comes from
  // expanding it.
  const auto g = Ltmcmodelcheckinggame::get_modelchecking_game(decompose("()p"), ts);
  EXPECT_EQ(failure_text([&] { g.delta(mc_position::Tuple(g.initial.node(), 3)); }), "Out-degree of transition system > 1");

  // The formula has a fixpoint, a conjunction, a literal and a step, so the loop checks that only
  // the Next node counts as a step in time and that the other kinds do not.
  const decomposed_formula d = decompose("nu X.(p & ()X)");
  for (std::size_t i = 0; i < d.nodes.size(); ++i)
    EXPECT_EQ(Ltmcmodelcheckinggame::identify_step_state(d, mc_position::Tuple(static_cast<int>(i), 0)),
              std::holds_alternative<Qorltmcformula::Decomposed::Next>(d.nodes[i]));
}

TEST(LtmcModelCheckingProcedure, MessagesInOrderFailuresAndRegistration) {
  Decisionprocedures::channel_triple ch{Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
                                        Qormessage::add_anonymous_root_channel()};
  // The listener holds its own share of the string, so the text stays valid for as long as the
  // listener exists. One listener on all three channels records the order of messages across
  // channels, too.
  auto heard = std::make_shared<std::string>();
  const auto listener = Qormessage::new_listener(
      [heard](const Qormessage::channel_ref&, const std::string& t, std::int64_t) { *heard += t + "|"; });
  for (const auto& c : {ch.main, ch.detail, ch.progress}) Qormessage::add_listener(listener, c);
  auto r = check("()q", path, {}, &ch);
  // The system is read before the formula is decomposed.
  EXPECT_EQ(Testsupport::mask_times(*heard),
            "Modelchecking Procedure For Linear-Time Mu Calculus\n|Transforming given formula...|T sec\n|"
            "Transformed formula: ()q\n|Formula Length: 2\n|Parsing transition system...|T sec\n|"
            "Decompose formula...|T sec\n|Initializing game...|finished.\n|");
  // Expanding the game comes before the statistics. For `()q` the positions are (()q, 0), (q, one)
  // and the atom reached from there, hence 3 states.
  Qorgames::build_explicit_initpg(r.game, nullptr);
  heard->clear();
  r.show_stats();
  EXPECT_EQ(*heard, "Game has 3 states.\n|");
  // With no winner known, the verdict is true, which `model` reads as "not a model".
  EXPECT_TRUE(r.verdict([](int) { return std::nullopt; }));

  struct Case {
    std::string formula, ts, failure;
  };
  const std::vector<Case> cases = {
      {"p", "0 0;\n", "Initial node statement missing."},
      {"<a>p", path, "Formula is not able to be interpreted as LTMC"},
      {"()X", path, "The formula has a free fixpoint variable."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_text([&] { check(c.formula, c.ts); }), c.failure) << c.formula;

  // A second registration under the same name fails, as checked below, so the registry must not
  // contain `ltmc` before `register_`. The closing `init` keeps this registration from reaching
  // later tests.
  Modelcheckinggamesregistry::init();
  Ltmcmodelcheckinggame::register_();
  EXPECT_EQ(Modelcheckinggamesregistry::find_modelchecking_procedure("ltmc").description,
            "Modelchecking Procedure For Linear-Time Mu Calculus");
  EXPECT_EQ(failure_text([] { Ltmcmodelcheckinggame::register_(); }), "Procedure `ltmc' already registered!\n");
  Modelcheckinggamesregistry::init();
}

TEST(LtmcModelCheckingProcedure, KnownVerdictsWithAndWithoutCompaction) {
  struct Case {
    std::string formula;
    bool model;
  };
  // The only run is p, q, then an unlabelled state forever. So `()()q` is false, while "eventually
  // always neither p nor q" is true and "infinitely often q" is false. In `X | q` the variable is
  // unguarded: at state 0, where q fails, the least fixpoint is false and the greatest true.
  const std::vector<Case> cases = {
      {"p", true},           {"()q", true},         {"()()q", false},         {"()()()!q", true},
      {"nu X.X", true},      {"mu X.X", false},     {"mu X.(X | q)", false},  {"nu X.(X | q)", true},
      {"mu X.(q | ()X)", true}, {"nu X.(!q & ()X)", false}, {"mu X.nu Y.(!p & !q & ()Y | ()X)", true},
      {"nu X.mu Y.((q & ()X) | ()Y)", false},
  };
  // The options may change how the game is built, but the verdict must stay the same under all
  // three settings.
  for (const auto& c : cases)
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}, {"comp", "ann"}})
      EXPECT_EQ(model(check(c.formula, path, options)), c.model) << c.formula << " " << options.size();
}

namespace {

// Draws a closed formula by recursion. `bound` is the stack of variables in scope, and variables
// are never negated, so each fixpoint body is monotone.
std::string random_formula(std::mt19937_64& rng, int depth, std::vector<std::string>& bound) {
  // At depth 0 only the three leaf cases remain, which ends the recursion.
  const int pick = static_cast<int>(rng() % (depth > 0 ? 9 : 3));
  auto sub = [&] { return random_formula(rng, depth - 1, bound); };
  std::string out;
  switch (pick) {
    // No random path carries `r`, so `!r` holds everywhere and exercises a proposition the system
    // does not mention.
    case 0: return std::vector<std::string>{"p", "q", "!p", "!r"}[rng() % 4];
    // With nothing in scope a variable would be free and the modulus zero, so a constant is used
    // instead.
    case 1: return bound.empty() ? "tt" : bound[rng() % bound.size()];
    case 2: return rng() % 2 ? "ff" : "!q";
    case 3:
    case 4: {
      // The declarators are initialised left to right, which fixes the order of draws and so the
      // formula a seed yields.
      const std::string l = sub(), r = sub();
      return out.append("(").append(l).append(pick == 3 ? " | " : " & ").append(r).append(")");
    }
    case 5:
    case 6: return out.append("()").append(sub());
    default: {
      // Names follow nesting depth: inner binders get X1, X2, but siblings may both be X0. The
      // name is pushed only while the body is drawn; left on the stack, it could turn up outside
      // its binder as a free variable.
      const std::string v = std::string(1, 'X').append(std::to_string(bound.size()));
      bound.push_back(v);
      const std::string body = sub();
      bound.pop_back();
      return out.append(rng() % 2 ? "mu " : "nu ").append(v).append(".(").append(body).append(")");
    }
  }
}

// A path of up to five states that ends or loops back, and a branching state
// off the path.
std::string random_path(std::mt19937_64& rng) {
  const int n = 1 + static_cast<int>(rng() % 5);
  // With n = 3, back = 1 gives 0, 1, 2, 1, 2 and so on; back = 3 leaves state 2 without a
  // successor.
  const int back = static_cast<int>(rng() % (n + 1));  // n: the path ends
  std::string out = "ts ";
  out.append(std::to_string(n)).append(";\nstart 0;\n");
  for (int s = 0; s < n; ++s) {
    out.append(std::to_string(s)).append(" ");
    if (s + 1 < n) out.append(std::to_string(s + 1));
    else if (back < n) out.append(std::to_string(back));
    const bool p = rng() % 2, q = rng() % 2;
    out.append(" ").append(p ? (q ? "p,q" : "p") : (q ? "q" : "")).append(";\n");
  }
  // State n has two successors but no path state leads to it. A check of the out-degree over the
  // whole system would make every round fail. The header holds the highest state number, hence n
  // and not n + 1.
  return out.append(std::to_string(n)).append(" 0,").append(std::to_string(n)).append(" p;\n");
}

} // namespace

TEST(LtmcModelCheckingProcedure, RandomFormulasAgreeWithTheirMeaning) {
  const std::uint64_t seed = 9;
  // The generator's output is fixed by the standard and reduced with plain remainders, so a
  // reported seed and round can be reproduced.
  std::mt19937_64 rng(seed);
  int models = 0;
  for (int round = 0; round < 150; ++round) {
    std::vector<std::string> bound;
    const std::string f = random_formula(rng, 4, bound);
    const std::string ts = random_path(rng);
    const bool expected = Lmmcreference::ltmc_holds(f, ts);
    models += expected;
    for (const auto& options : std::vector<std::vector<std::string>>{{}, {"comp"}})
      EXPECT_EQ(model(check(f, ts, options)), expected)
          << "seed " << seed << " round " << round << ": " << f << " / " << options.size() << " on\n" << ts;
  }
  // Agreement means little if nearly all formulas share one verdict, so both outcomes must occur
  // more than 20 times in the 150 rounds.
  EXPECT_GT(models, 20);
  EXPECT_LT(models, 130);
}

TEST(LtmcModelCheckingProgram, VerdictsAndTheOutDegreeFailure) {
  const Testsupport::TempFile file(path);
  const std::string& name = file.path;
  using Testsupport::last_line;
  const auto yes = Testsupport::run_program(QUILLON_BIN, {"-mc", "ltmc", "-ts", name, "-tvn", "recursive", "p & ()q"});
  EXPECT_EQ(last_line(yes.err), "Transition system is a model of the formula!") << yes.err;
  // The first conjunct holds at once, since p is true at state 0. The second looks two steps ahead
  // at the unlabelled state 2 and makes the whole formula false.
  const auto no = Testsupport::run_program(QUILLON_BIN, {"-mc", "ltmc", "-ts", name, "-opt", "comp", "-tvn", "recursive",
                                                         "mu X.(p | ()X) & ()()p"});
  EXPECT_EQ(last_line(no.err), "Transition system is no model of the formula!") << no.err;
  // The temporary stream is destroyed at the end of the statement, so the new system is flushed
  // and closed before the next run reads the file.
  std::ofstream(name) << "ts 1;\nstart 0;\n0 0,1 p;\n1 1 ;\n";
  // Without a step in time the branching start is no obstacle.
  const auto flat = Testsupport::run_program(QUILLON_BIN, {"-mc", "ltmc", "-ts", name, "-tvn", "recursive", "p | q"});
  EXPECT_EQ(last_line(flat.err), "Transition system is a model of the formula!") << flat.err;
  // Here the start itself branches and `()p` steps from it, so the failure comes while the game is
  // being built, and no part of a game reaches standard output.
  const auto branching = Testsupport::run_program(QUILLON_BIN, {"-mc", "ltmc", "-ts", name, "-pg", "()p"});
  EXPECT_EQ(branching.status, 2);
  EXPECT_NE(branching.err.find("Building...\nOut-degree of transition system > 1\n"), std::string::npos) << branching.err;
  EXPECT_EQ(branching.out, "");
}
