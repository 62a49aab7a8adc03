// The linear-time mu-calculus validity game over a recording automaton (the
// step in time, filing, failures) and the procedure run in process: verdicts
// of known formulas under every option, random formulas against their meaning
// on ultimately periodic words, messages and statistics.
#include "quillon/src/automata/ltmc/ltmcvaliditygame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string_view>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/test/support/lmmcreference.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/run_program.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/solvers.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/librarystartup.hpp"

using namespace Ltmcvaliditygame;
namespace Q = Qorltmcformula;
namespace Dn = Qorltmcformula::Decomposed;
using Ltmcthreadnba::Branch;
using Ltmcthreadnba::D;
using Ltmcthreadnba::F;
using Ltmcthreadnba::Next;

namespace {

using step_log = std::vector<std::pair<number, thread_letter>>;

// The log sits behind a shared pointer because the transition function inside the automaton keeps
// its own reference. Copies of the automaton, such as the one handed to the game, still write to
// the log the test reads.
struct recording_dpa {
  std::shared_ptr<step_log> log = std::make_shared<step_log>();
  thread_dpa dpa;
};

// Every new (state, letter) step gets a new state number, the priority is
// the number, and every step is logged.
recording_dpa make_recording_dpa() {
  recording_dpa r;
  auto log = r.log;
  // Shared for the same reason as the log: copies of the transition function must agree on one
  // numbering of states.
  auto table = std::make_shared<std::map<std::pair<number, std::int64_t>, number>>();
  r.dpa = thread_dpa{{Qorbasedata::Comparators::default_<number>(), [](const number& q) {
                       std::string text(1, 'q');
                       text += std::to_string(q);
                       return text;
                     }},
                     {Qorbasedata::Comparators::default_<thread_letter>(), [](const thread_letter&) { return ""; }},
                     0,
                     [log, table](const number& q, const thread_letter& l) {
                       // Logged before the lookup, so a repeated step appears again in the log
                       // even though it returns the state it got the first time.
                       log->emplace_back(q, l);
                       // The letter's integer code serves as the key, so the map needs no ordering
                       // on letters of its own.
                       const auto key = std::make_pair(q, Ltmcthreadnba::letter_code(l));
                       auto it = table->find(key);
                       if (it != table->end()) return it->second;
                       // State 0 is the start, so new numbers begin at 1. From the start, two
                       // different letters lead to 1 and then 2, which the tests use to tell which
                       // branch was taken first.
                       const number n = static_cast<number>(table->size()) + 1;
                       table->emplace(key, n);
                       return n;
                     },
                     [](const number& q) -> std::int64_t { return q; }};
  return r;
}

// On top of the decomposition the nodes are sorted by compare_formula, so indexes follow that
// order. Tests therefore look nodes up instead of writing indexes down.
std::shared_ptr<const Q::decomposed_formula> prepared(const std::string& text) {
  const Q::ltmc_formula f = Q::make_uniquely_bound(Q::formula_to_positive(Lmmcreference::parse_ltmc(text)));
  return std::make_shared<const Q::decomposed_formula>(
      Q::sort_decomposed_formula(Q::normal_form_formula_to_decomposed_formula(f), [](const Q::decomposed_formula&) {
        return Qorbasedata::comparator<Q::decomposed_node>(compare_formula);
      }));
}

// The game is built from the formula and the recording automaton, so both are declared before it
// and exist when its initializer runs.
struct game_fixture {
  std::shared_ptr<const Q::decomposed_formula> d;
  recording_dpa a = make_recording_dpa();
  validity_game vg;
  explicit game_fixture(const std::string& text, bool litpro = false)
      : d(prepared(text)), vg(get_validity_game(d, a.dpa, litpro, false)) {}
  const Qorgames::initpg<validity_position>& g() const { return vg.game; }
  // Returns -1 after a recorded failure, which is no node's index, so a failed lookup cannot pass
  // for the first node.
  int find(const Q::decomposed_node& node) const {
    for (std::size_t i = 0; i < d->nodes.size(); ++i)
      if (d->nodes[i] == node) return static_cast<int>(i);
    ADD_FAILURE() << "no such node";
    return -1;
  }
  // Gives the node of a literal in either polarity; p("q", false) is the node of !q.
  int p(const std::string& name, bool positive = true) const {
    for (const auto& e : d->propositions)
      if (e.name == name) return positive ? e.positive : e.negative;
    ADD_FAILURE() << "no proposition " << name;
    return -1;
  }
  // Takes the pending formulas, the next formulas and the literals as given, followed by the
  // automaton state. Nothing here checks that a formula is in the right list, and the failure
  // tests depend on that to build malformed positions.
  validity_position tuple(std::vector<int> p, std::vector<int> m, std::vector<int> l, number q) const {
    return vg.core->tuple({std::move(p), std::move(m), std::move(l)}, q);
  }
  // Files the given formulas into an empty sequent the way the game does, so expected positions
  // take the same form as real ones. The tests pass literals only.
  validity_position nt(std::vector<int> l) const { return vg.core->finish(l, tuple({}, {}, {}, 0)); }
  validity_sequent seq(const validity_position& x) const { return vg.core->sequent(x); }
};

// Maps a normal return to a fixed text, so one comparison covers both an exception's message and
// the absence of one.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

Qormessage::channel_ref silent() { return Qormessage::add_anonymous_root_channel(); }

// Only sets the procedure up: the game comes back unexplored, and callers that need its states or
// meaningful statistics must build the explicit game from it.
Decisionprocedures::validity_result run(const std::string& text, const std::vector<std::string>& options,
                                        const Decisionprocedures::channel_triple& ch) {
  return validity_proc(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {}), options, ch);
}
Decisionprocedures::validity_result run(const std::string& text, const std::vector<std::string>& options = {}) {
  return run(text, options, {silent(), silent(), silent()});
}

// Winners by the exhaustive solver, or by the library's recursive solver
// where a game has too many strategies for it.
std::vector<int> winners(const Qorgames::explicit_pg& game) {
  try {
    return Mmcreference::solve(game).first;
  } catch (const std::runtime_error& e) {
    // Only the refusal over the number of strategies leads to the recursive solver. Other errors
    // are passed on, so a real failure is not hidden by the second attempt.
    if (std::string(e.what()) != "Bruteforce: too many strategies") throw;
  }
  // A static local is initialized once, so the solver library starts up on the first game that
  // needs it and not again.
  static const bool registered = [] {
    Librarystartup::start_up();
    Basics::set_verbosity(0);
    return true;
  }();
  (void)registered;
  return Torvane::solve_explicit("recursive", game).first;
}

// Explored, solved, judged.
Decisionprocedures::validity_verdict solve(const std::string& text, const std::vector<std::string>& options = {}) {
  const auto r = run(text, options);
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  const std::vector<int> w = winners(g.game);
  // The winners are captured by value, so the function stays valid however long the verdict keeps
  // it.
  return r.verdict(
      [w](int n) -> std::optional<bool> {
        // A negative entry means the winner is unknown. The checked access comes first, so a state
        // outside the game throws here and the unchecked access below is within bounds.
        if (w.at(static_cast<std::size_t>(n)) < 0) return std::nullopt;
        // True stands for player 0, whose win at the initial state makes the formula valid.
        return w[static_cast<std::size_t>(n)] == 0;
      },
      [](int) { return std::nullopt; });
}

// Besides giving the verdict, each call checks that no model is offered, so all tests using it
// cover that too.
bool valid(const std::string& text, const std::vector<std::string>& options = {}) {
  const auto v = solve(text, options);
  // A falsifiable formula carries no model printer.
  EXPECT_FALSE(std::holds_alternative<Decisionprocedures::FalsifiableWithModel>(v)) << text;
  return std::holds_alternative<Decisionprocedures::Valid>(v);
}

// The random test picks sets 0, 1 and 8 by position, so new sets belong at the end.
const std::vector<std::vector<std::string>> option_sets = {
    {},      {"comp"},        {"litpro"},      {"woguarded"}, {"comp", "woguarded"}, {"ann"},
    {"prefersmall"}, {"preferlarge"}, {"comp", "litpro", "woguarded", "ann"}, {"prefersmall", "preferlarge", "litpro"},
};

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

} // namespace

// ---------------------------------------------------------------------------
// The game

TEST(LtmcValidityGame, TheStepInTimeMovesAllNextFormulasTogether) {
  game_fixture x("()p | ()!q | r");
  const int p = x.p("p"), nq = x.p("q", false), r = x.p("r");
  const int np_ = x.find(Dn::Next{p}), nnq = x.find(Dn::Next{nq});
  validity_position step = x.g().initial;
  while (!x.seq(step).pending.empty()) step = x.g().delta(step).at(0);
  // The two next formulas are expected in index order, whichever way the sorting placed them,
  // hence min and max.
  EXPECT_EQ(x.seq(step), (validity_sequent{{}, {std::min(np_, nnq), std::max(np_, nnq)}, {r}}));
  EXPECT_TRUE(x.g().player(step));
  // Reaching the position has already logged letters; clearing leaves just the step under test.
  x.a.log->clear();
  // One successor, by the single letter Next: both arguments, without the
  // literal r.
  EXPECT_EQ(x.g().delta(step), std::vector<validity_position>{x.nt({p, nq})});
  // A single entry shows that the step reads one letter for both formulas and is computed once.
  EXPECT_EQ(*x.a.log, (step_log{{step.q, Next{}}}));
  EXPECT_EQ(x.g().format(x.nt({r})), "NT ([r])");
  // A sequent of literals only is NT, priority 1, its own successor.
  const validity_position lits = x.nt({r, nq});
  EXPECT_EQ(lits.kind, position_kind::NT);
  // Priority 1 on a position that loops to itself makes the play lost for player 0: literals
  // without a complementary pair are falsifiable.
  EXPECT_EQ(x.g().omega(lits), 1);
  EXPECT_EQ(x.g().delta(lits), std::vector<validity_position>{lits});
}

TEST(LtmcValidityGame, FilingBranchesAndFailures) {
  game_fixture x("p & ()q");
  const int root = x.d->root;
  // The left branch reads its letter first and gets automaton state 1, the right one gets 2. The 2
  // shows in the tuple, whereas the left position equals one built from state 0, so NT positions
  // do not depend on the automaton state.
  EXPECT_EQ(x.g().delta(x.g().initial),
            (std::vector<validity_position>{x.nt({x.p("p")}), x.tuple({}, {x.find(Dn::Next{x.p("q")})}, {}, 2)}));
  EXPECT_EQ(*x.a.log, (step_log{{0, Branch{true, root}}, {0, Branch{false, root}}}));
  game_fixture lem("p | !p");
  // A complementary pair of literals closes the sequent at once, giving the default position,
  // which stands for a valid sequent.
  EXPECT_EQ(lem.g().delta(lem.g().initial), std::vector<validity_position>{validity_position{}});

  const int next_q = x.find(Dn::Next{x.p("q")});
  // Three malformed positions: a next formula still pending, a sequent with neither pending nor
  // next formulas, and a literal filed among the next formulas. Each has its own message.
  EXPECT_EQ(failure_text([&] { x.g().delta(x.tuple({next_q}, {}, {}, 0)); }), "Ltmcvaliditygame.delta: Failure 1!");
  EXPECT_EQ(failure_text([&] { x.g().delta(x.tuple({}, {}, {}, 0)); }), "Ltmcvaliditygame.delta: Failure 2!");
  EXPECT_EQ(failure_text([&] { x.g().delta(x.tuple({}, {x.p("q")}, {}, 0)); }), "Ltmcvaliditygame.delta: Failure 3!");
  // Disjunctions sort before conjunctions whatever their children: 5, 5 still comes before 0, 0.
  EXPECT_EQ(compare_formula(Dn::Branch{true, 5, 5}, Dn::Branch{false, 0, 0}), -1);
  EXPECT_EQ(compare_formula(Dn::Next{0}, Dn::Prop{true, 0}), -1);
  // In a sequent that already contains the literal p, only words where p is false remain to be
  // covered. There p & ()q is false as well, so it adds nothing.
  EXPECT_EQ(simplify(*x.d, {x.p("p")}, root), simplified::False);
}

// ---------------------------------------------------------------------------
// The procedure

TEST(LtmcValidityProcedure, KnownVerdictsUnderEveryOption) {
  // Includes unguarded and trivial fixpoints: nu X.X is a greatest fixpoint without any condition
  // and therefore true everywhere.
  const std::vector<std::string> valid_formulas = {
      "tt",
      "p | !p",
      "()p | ()!p",
      "nu X.()X",
      "nu X.X",
      "(()p & ()q) ==> ()(p & q)",
      "(nu X.(p & ()X)) ==> ()p",
      "(mu X.(p | ()X)) | (nu Y.(!p & ()Y))",
      "(mu X.(q | (p & ()X))) ==> (mu Y.(q | ()Y))",
      // Infinitely often p, or from some point on always not p.
      "(nu X.mu Y.((p & ()X) | ()Y)) | (mu X.nu Y.((!p & ()Y) | ()X))",
  };
  // Each has a simple counterexample: p ==> ()p fails on a word with p first and not p second, and
  // mu X.(p | ()X) fails where p never holds. mu X.X is a least fixpoint with nothing to end it,
  // hence false.
  const std::vector<std::string> falsifiable = {
      "ff", "p", "()p", "mu X.()X", "mu X.X", "mu X.(p | X)", "p ==> ()p", "mu X.(p | ()X)",
      "nu X.mu Y.((p & ()X) | ()Y)",
      // Unsatisfiable: a least fixpoint that only ever postpones itself.
      "mu W.mu X.((mu Z.(()X | ()Z)) | W)",
  };
  for (const auto& options : option_sets) {
    for (const auto& f : valid_formulas) EXPECT_TRUE(valid(f, options)) << f << " / " << joined(options);
    for (const auto& f : falsifiable) EXPECT_FALSE(valid(f, options)) << f << " / " << joined(options);
    // Satisfiability is the validity of the negation.
    EXPECT_TRUE(valid("!(mu W.mu X.((mu Z.(()X | ()Z)) | W))", options)) << joined(options);
    // p at every even position can be satisfied, so its negation must not be valid.
    EXPECT_FALSE(valid("!(nu X.(p & ()()X))", options)) << joined(options);
  }
}

namespace {

// The parts are views, often into temporaries. Those live until the end of the calling expression,
// so joining them here is fine but keeping a view would not be.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

// Draws with a plain remainder and not a library distribution, as the engine's output is fixed by
// the standard while that of the distributions is not. The same seed thus gives the same formulas
// everywhere.
std::string random_formula(std::mt19937_64& rng, int depth, std::vector<std::string>& bound) {
  // At depth 0 only the first three cases, the leaves, remain, which ends the recursion. Above
  // that, picks 7 and 8 both fall to the default and make a fixpoint.
  const int pick = static_cast<int>(rng() % (depth > 0 ? 9 : 3));
  auto sub = [&] { return random_formula(rng, depth - 1, bound); };
  switch (pick) {
    // Negation is put on propositions only, so bound variables occur positively and the fixpoints
    // are well defined.
    case 0: return std::vector<std::string>{"p", "q", "!p", "!q"}[rng() % 4];
    // With no binder around, tt takes the place of a variable, since a free one would be rejected.
    case 1: return bound.empty() ? "tt" : bound[rng() % bound.size()];
    case 2: return rng() % 2 ? "p" : "ff";
    case 3:
    case 4: {
      // The two declarators are evaluated in order, so the left operand always draws first. A
      // change in the order of draws changes the formulas a seed stands for.
      const std::string l = sub(), r = sub();
      return cat({"(", l, pick == 3 ? " | " : " & ", r, ")"});
    }
    case 5:
    case 6: return cat({"()", sub()});
    default: {
      // Naming by nesting level keeps nested binders distinct, X0 around X1, while neighbours may
      // share a name. The name is in scope only while the body is generated.
      const std::string v = cat({"X", std::to_string(bound.size())});
      bound.push_back(v);
      const std::string body = sub();
      bound.pop_back();
      return cat({rng() % 2 ? "mu " : "nu ", v, ".(", body, ")"});
    }
  }
}

// Every ultimately periodic word over p and q with at most `limit` positions,
// as a system: a chain 0, 1, ... whose last state returns to `loop`.
std::vector<std::string> lassos(int limit) {
  // For n positions there are 4^n labellings and n loop targets, so a limit of 3 gives 4 + 32 +
  // 192 = 228 words.
  std::vector<std::string> out;
  for (int n = 1; n <= limit; ++n)
    for (int labels = 0; labels < (1 << (2 * n)); ++labels)
      for (int loop = 0; loop < n; ++loop) {
        std::string ts = "ts " + std::to_string(n - 1) + ";\nstart 0;\n";
        for (int s = 0; s < n; ++s) {
          // Each position takes two bits, the lower for p and the upper for q. With labels 6 and
          // two positions, position 0 gets 2, so q, and position 1 gets 1, so p.
          const int bits = (labels >> (2 * s)) & 3;
          ts += std::to_string(s) + " " + std::to_string(s + 1 < n ? s + 1 : loop) + " " +
                (bits == 3 ? "p,q" : bits == 2 ? "q" : bits == 1 ? "p" : "") + ";\n";
        }
        out.push_back(std::move(ts));
      }
  return out;
}

} // namespace

TEST(LtmcValidityProcedure, RandomFormulasAgreeWithTheirMeaningOnPeriodicWords) {
  const std::uint64_t seed = 5;
  std::mt19937_64 rng(seed);
  const std::vector<std::string> words = lassos(3);
  int falsified = 0, proved = 0;
  for (int i = 0; i < 60; ++i) {
    std::vector<std::string> bound;
    const std::string f = random_formula(rng, 3, bound);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + f);
    std::optional<std::string> counter;
    for (const auto& w : words)
      if (!Lmmcreference::ltmc_holds(f, w)) {
        counter = w;
        break;
      }
    // A formula false on some word is falsifiable; these small formulas that
    // hold on every short word are valid.
    for (const auto& options : {option_sets[0], option_sets[1], option_sets[8]})
      EXPECT_EQ(valid(f, options), !counter) << joined(options) << (counter ? "\nfalse on\n" + *counter : "");
    (counter ? falsified : proved) += 1;
  }
  // Both outcomes must occur often enough, or the agreement above would say little. The bounds
  // depend on the seed and on the generator's draws.
  EXPECT_GT(falsified, 10);
  EXPECT_GT(proved, 5);
}

TEST(LtmcValidityProcedure, MessagesAtVerbosityTwoAndStatistics) {
  Decisionprocedures::channel_triple ch{silent(), silent(), silent()};
  // Channels are told apart by address. A message from any other channel would make the lookup in
  // the listener throw.
  std::map<const void*, char> name{{ch.main.get(), 'm'}, {ch.detail.get(), 'd'}, {ch.progress.get(), 'p'}};
  auto heard = std::make_shared<std::string>();
  const auto listener = Qormessage::new_listener([heard, name](const Qormessage::channel_ref& c, const std::string& t,
                                                               std::int64_t) {
    *heard += std::string(1, name.at(c.get())) + ":" + t + "|";
  });
  // Listening has to begin before the run, because the first messages are sent while the procedure
  // is being set up.
  for (const auto& c : {ch.main, ch.detail, ch.progress}) Qormessage::add_listener(listener, c);
  auto r = run("()p | ()!p", {}, ch);
  // Exploring the game fills the counters that the statistics report, so it must come before them.
  Qorgames::build_explicit_initpg(r.game, nullptr);
  r.show_stats();
  // The three game states are the disjunction, the sequent of ()p and ()!p, and the valid position
  // reached when the step in time brings p and !p together.
  EXPECT_EQ(Testsupport::mask_times(*heard),
            "m:Decision Procedure For Linear-Time Mu Calculus\n|d:Transforming given formula...|d:T sec\n|"
            "d:Transformed formula: ()p | ()!p\n|d:Formula Length: 6\n|p:Decompose formula...|p:T sec\n|"
            "d:Subformula Cardinality: 5\n|p:Initializing automata...|p:T sec\n|"
            "p:nba_states: 1\n|p:nba_transitions: 2\n|p:dpa_states: 1\n|p:dpa_transitions: 2\n|p:game_states: 3\n|"
            "p:game_cached_timing: T sec\n|p:game_timing: T sec\n|p:dpa_cached_timing: T sec\n|p:dpa_timing: T sec\n|"
            "p:nba_cached_timing: T sec\n|p:nba_timing: T sec\n|m:Game has 3 states (NBA 1 , DPA 1).\n|");
}

TEST(LtmcValidityProcedure, TheGuardedTransformationIsRenamedAndOptionsOrder) {
  // Unguarded nested least fixpoints: the guarded transformation nests a
  // binder in one of its own name, which the renaming makes decomposable.
  for (const std::string f : {"mu W.mu X.((mu Z.(()X | ()Z)) | W)", "nu X.(p & (X | ()X))", "mu X.(nu Y.(X | Y) | ()p)"})
    EXPECT_EQ(failure_text([&] { Qorgames::build_explicit_initpg(run(f).game, nullptr); }), "no failure") << f;
  auto explored = [](const std::string& f, const std::vector<std::string>& o) {
    return Qorgames::build_explicit_initpg(run(f, o).game, nullptr);
  };
  const std::string f = "(p & q) | ()()r | (mu X.(s | ()X))";
  // With both preferences given, prefersmall wins. Adding ann puts labels on the nodes, so the
  // comparison covers them as well as the structure.
  EXPECT_EQ(explored(f, {"prefersmall", "preferlarge", "ann"}), explored(f, {"prefersmall", "ann"}));
  EXPECT_NE(explored(f, {"preferlarge", "ann"}), explored(f, {"prefersmall", "ann"}));
  for (const auto& n : explored(f, {}).game) EXPECT_EQ(n.label, "");
  // X already occurs under a next operator, so the formula is guarded and leaving out the
  // transformation changes nothing.
  EXPECT_EQ(explored(f, {"woguarded", "ann"}), explored(f, {"ann"}));
}

TEST(LtmcValidityProcedure, FailuresVerdictAndRegistration) {
  EXPECT_EQ(failure_text([] { run("<>p"); }), "Formula is not able to be interpreted as LTMC");
  EXPECT_EQ(failure_text([] { run("()X"); }), "The formula has a free fixpoint variable.");
  // When the winner is unknown the verdict is falsifiable, never valid, and comes without a model.
  const auto r = run("p");
  EXPECT_TRUE(std::holds_alternative<Decisionprocedures::Falsifiable>(
      r.verdict([](int) { return std::nullopt; }, [](int) { return std::nullopt; })));
  // Registering a name twice is an error, so the registry is reset first, and again at the end so
  // that the entry does not carry over into other tests.
  Validitygamesregistry::init();
  register_();
  EXPECT_EQ(Validitygamesregistry::find_validity_procedure("ltmc").description,
            "Decision Procedure For Linear-Time Mu Calculus");
  EXPECT_EQ(failure_text([] { register_(); }), "Procedure `ltmc' already registered!\n");
  Validitygamesregistry::init();
}
