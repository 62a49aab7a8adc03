/*
 * Tests the validity game and the procedure built on it. Game tests run get_validity_game over a
 * recording automaton that invents state numbers and logs the letters it reads, so a move's
 * successors and its letters can both be compared. Procedure tests go through validity_proc: solve
 * explores the game, hands it to the reference solver and passes winners and strategy to the
 * verdict, whose printer yields a counter-model that Mmcreference::holds judges independently. In
 * between, the procedure's numbered game is compared with one assembled from the generic wrappers.
 */
#include "quillon/src/automata/mmc/mmcvaliditygame.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

using namespace Mmcvaliditygame;
namespace Q = Qormmcformula;
using Mmcthreadnba::Branch;
using Mmcthreadnba::D;
using Mmcthreadnba::F;

namespace {

// ---------------------------------------------------------------------------
// The game over a recording automaton: every (state, letter) step gets a new
// state number (priority = number), and the steps are logged in order.

struct recording_dpa {
  // Shared, because the automaton's step function keeps its own reference: copies of the
  // automaton, such as the one handed to the game, still write to the log the test reads.
  std::shared_ptr<std::vector<std::pair<number, thread_letter>>> log =
      std::make_shared<std::vector<std::pair<number, thread_letter>>>();
  thread_dpa dpa;
};

// Steps are memoised by state and letter code. The initial state is 0, the first unseen pair gives
// 1, the next 2, so a state number in an expected position tells which distinct step produced it.
// Any number is accepted as a source state, so tests may start from a made-up 3 or 7.
recording_dpa make_recording_dpa() {
  recording_dpa r;
  auto log = r.log;
  auto table = std::make_shared<std::map<std::pair<number, std::int64_t>, number>>();
  r.dpa = thread_dpa{{Qorbasedata::Comparators::default_<number>(), [](const number& q) { return "q" + std::to_string(q); }},
                     {Qorbasedata::Comparators::default_<thread_letter>(), [](const thread_letter&) { return ""; }},
                     0,
                     [log, table](const number& q, const thread_letter& l) {
                       // Logged before the lookup, so a repeated step shows up in the log although
                       // it creates no state.
                       log->emplace_back(q, l);
                       const auto key = std::make_pair(q, Mmcthreadnba::letter_code(l));
                       auto it = table->find(key);
                       if (it != table->end()) return it->second;
                       const number n = static_cast<number>(table->size()) + 1;
                       table->emplace(key, n);
                       return n;
                     },
                     [](const number& q) -> std::int64_t { return q; }};
  return r;
}

// The formula as the procedure prepares it, without the guarded transformation.
std::shared_ptr<const Q::decomposed_formula> prepared(const std::string& text) {
  // Positive form comes first and unique binding second; the sorting then orders the nodes by
  // compare_formula, which is why tests find nodes by their text instead of by fixed numbers.
  const Q::mmc_formula f = Q::make_uniquely_bound(Q::formula_to_positive(Mmcreference::parse(text)));
  return std::make_shared<const Q::decomposed_formula>(
      Q::sort_decomposed_formula(Q::normal_form_formula_to_decomposed_formula(f), [](const Q::decomposed_formula&) {
        return Qorbasedata::comparator<Q::decomposed_node>(compare_formula);
      }));
}

// Linear search over the formatted nodes; the first match wins. A miss records a test failure and
// returns -1 without stopping the test.
int node(const Q::decomposed_formula& d, const std::string& text) {
  for (std::size_t i = 0; i < d.nodes.size(); ++i)
    if (Q::format_decomposed_formula(d, static_cast<int>(i)) == text) return static_cast<int>(i);
  ADD_FAILURE() << "no node " << text;
  return -1;
}

// Members are initialised in declaration order: the game is built from d and a.dpa, so g has to
// stay declared after both.
struct game_fixture {
  std::shared_ptr<const Q::decomposed_formula> d;
  recording_dpa a = make_recording_dpa();
  validity_game g;
  game_fixture(const std::string& text, bool litpro = false, bool unguarded = false)
      : d(prepared(text)), g(get_validity_game(d, a.dpa, litpro, unguarded)) {}
  int n(const std::string& text) const { return node(*d, text); }
};

// Builds an expected position directly: pending formulas, modal formulas and literals, then the
// automaton state. The lists are taken as given, so the caller has to put them in the order the
// game keeps.
Tuple tuple(std::vector<int> p, std::vector<int> m, std::vector<int> l, number q) {
  return Tuple{{std::move(p), std::move(m), std::move(l)}, q};
}

// ---------------------------------------------------------------------------
// Running the procedure

Qormessage::channel_ref silent() { return Qormessage::add_anonymous_root_channel(); }

// The listeners hold the strings by shared pointer, so a captured value can be returned and copied
// while messages keep arriving in the same strings.
struct captured {
  Decisionprocedures::channel_triple channels;
  std::shared_ptr<std::string> main = std::make_shared<std::string>(), detail = std::make_shared<std::string>(),
                               progress = std::make_shared<std::string>();
};

// Channels as the front end sets them at verbosity 1 (main listening) or 2.
captured listening(int verbosity) {
  captured c;
  c.channels = {silent(), silent(), silent()};
  auto attach = [](const Qormessage::channel_ref& ch, std::shared_ptr<std::string> to) {
    Qormessage::add_listener(Qormessage::new_listener([to](const Qormessage::channel_ref&, const std::string& t,
                                                           std::int64_t) { *to += t; }),
                             ch);
  };
  // The levels add up: 2 listens to main as well as to detail and progress, 0 to nothing.
  if (verbosity >= 1) attach(c.channels.main, c.main);
  if (verbosity >= 2) {
    attach(c.channels.detail, c.detail);
    attach(c.channels.progress, c.progress);
  }
  return c;
}

Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

Decisionprocedures::validity_result run(const std::string& text, const std::vector<std::string>& options,
                                        const Decisionprocedures::channel_triple& ch) {
  return validity_proc(meta(text), options, ch);
}
Decisionprocedures::validity_result run(const std::string& text, const std::vector<std::string>& options = {}) {
  return run(text, options, {silent(), silent(), silent()});
}

struct solved_run {
  Decisionprocedures::validity_result result;
  Qorgames::explicit_initpg game;
  std::vector<int> winners, strategy;
  Decisionprocedures::validity_verdict verdict;
};

// Explored, solved by the reference solver, judged.
solved_run solve(const std::string& text, const std::vector<std::string>& options,
                 const Decisionprocedures::channel_triple& ch) {
  solved_run s{run(text, options, ch), {}, {}, {}, Decisionprocedures::Valid{}};
  // Winners and strategy are indexed by the node numbers of this explored game, and the verdict
  // asks by the same numbers, so exploration comes before solving.
  s.game = Qorgames::build_explicit_initpg(s.result.game, nullptr);
  std::tie(s.winners, s.strategy) = Mmcreference::solve(s.game.game);
  // Copied into the lambdas by value: the verdict's printer can be called after solve has
  // returned, when references to locals would dangle.
  auto w = s.winners;
  auto st = s.strategy;
  s.verdict = s.result.verdict(
      [w](int n) -> std::optional<bool> {
        // The reference solver's negative entry means no answer and becomes nullopt; at() throws
        // on a node outside the explored game. Winner 0 becomes true, player 0 being the one who
        // wins when the formula is valid.
        if (w.at(static_cast<std::size_t>(n)) < 0) return std::nullopt;
        return w[static_cast<std::size_t>(n)] == 0;
      },
      [st](int n) -> std::optional<int> {
        if (st.at(static_cast<std::size_t>(n)) < 0) return std::nullopt;
        return st[static_cast<std::size_t>(n)];
      });
  return s;
}
solved_run solve(const std::string& text, const std::vector<std::string>& options = {}) {
  return solve(text, options, {silent(), silent(), silent()});
}

bool valid(const solved_run& s) { return std::holds_alternative<Decisionprocedures::Valid>(s.verdict); }

// For a valid formula the result is the empty text. A failed extraction is thrown from the
// printer, so it would leave this function and not solve.
std::string model_text(const solved_run& s) {
  const auto* m = std::get_if<Decisionprocedures::FalsifiableWithModel>(&s.verdict);
  if (!m) return "";
  std::string out;
  m->printer([&out](const std::string& t) { out += t; });
  return out;
}

// No option, each of the six alone, and three combinations, so that options are also seen acting
// on each other.
const std::vector<std::vector<std::string>> option_sets = {
    {},        {"comp"},           {"litpro"},           {"woguarded"},    {"comp", "woguarded"},
    {"ann"},   {"prefersmall"},    {"preferlarge"},      {"comp", "litpro", "woguarded", "ann"},
    {"prefersmall", "preferlarge", "litpro"},
};

using Testsupport::operator+;

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

} // namespace

// ---------------------------------------------------------------------------
// The game

TEST(MmcValidityGame, ConstantsLoopAtOnce) {
  // TT loops with priority 0 and NT with priority 1, so by the parity rule player 0 wins the first
  // and player 1 the second. Neither needs a step of the automaton.
  game_fixture tt("tt"), ff("ff");
  EXPECT_EQ(tt.g.initial, validity_position(TT{}));
  EXPECT_EQ(tt.g.omega(TT{}), 0);
  EXPECT_TRUE(tt.g.player(TT{}));
  EXPECT_EQ(tt.g.delta(TT{}), std::vector<validity_position>{TT{}});
  EXPECT_EQ(ff.g.initial, validity_position(NT{}));
  EXPECT_EQ(ff.g.omega(NT{}), 1);
  EXPECT_TRUE(ff.g.player(NT{}));
  EXPECT_EQ(ff.g.delta(NT{{}}), std::vector<validity_position>{NT{}});
  EXPECT_EQ(tt.g.format(TT{}), "TT");
  EXPECT_TRUE(tt.a.log->empty());
}

TEST(MmcValidityGame, MovesAndTheirLetters) {
  {
    // Both literals leave the split together and close the sequent, so the move ends in TT. The
    // letter of the split is still fed to the automaton.
    game_fixture x("p | !p");
    const int root = x.n("p | !p");
    EXPECT_EQ(x.g.initial, validity_position(tuple({root}, {}, {}, 0)));
    EXPECT_FALSE(x.g.player(x.g.initial));
    EXPECT_EQ(x.g.delta(x.g.initial), std::vector<validity_position>{TT{}});
    EXPECT_EQ(*x.a.log, (std::vector<std::pair<number, thread_letter>>{{0, F{root}}}));
  }
  {
    // The split leaves one diamond and a literal; the modal step without a
    // box ends in NT with that literal.
    game_fixture x("<>p | !p");
    const int np = x.n("!p"), dp = x.n("<>p");
    const auto after = x.g.delta(x.g.initial);
    // State 1 is the first one the recording automaton invents, and the position's priority is
    // that state's number.
    ASSERT_EQ(after, std::vector<validity_position>{tuple({}, {dp}, {np}, 1)});
    EXPECT_TRUE(x.g.player(after[0]));
    EXPECT_EQ(x.g.omega(after[0]), 1);
    EXPECT_EQ(x.g.delta(after[0]), std::vector<validity_position>{NT{{np}}});
    // Still one entry: closing a modal position without boxes reads no letter.
    EXPECT_EQ(x.a.log->size(), 1u);
  }
  {
    // Two boxes: the larger node first; each successor starts from the box's
    // body and every diamond's body, without the old literals.
    game_fixture x("([]p | []q) | (<>r | s)");
    const int bp = x.n("[]p"), bq = x.n("[]q"), dr = x.n("<>r"), s = x.n("s");
    // Works off the pending formulas until only literals and modalities are left. The formula has
    // only disjunctions above them, so each position on the way has a single successor and at(0)
    // misses no branch.
    validity_position pos = x.g.initial;
    while (!std::get<Tuple>(pos).sequent.pending.empty()) pos = x.g.delta(pos).at(0);
    const Tuple& t = std::get<Tuple>(pos);
    EXPECT_EQ(t.sequent.literals, std::vector<int>{s});
    // Drops the letters of the three splits so that only the modal step is compared.
    x.a.log->clear();
    // Which box has the larger number depends on the sorting, so the expected order and bodies are
    // derived from the node numbers.
    const int first = std::max(bp, bq), second = std::min(bp, bq);
    const auto step = x.g.delta(pos);
    const int body_first = first == bp ? x.n("p") : x.n("q"), body_second = first == bp ? x.n("q") : x.n("p");
    std::vector<int> l1{body_first, x.n("r")}, l2{body_second, x.n("r")};
    std::sort(l1.begin(), l1.end());
    std::sort(l2.begin(), l2.end());
    ASSERT_EQ(step.size(), 2u);
    EXPECT_EQ(std::get<NT>(step[0]).literals, l1);
    EXPECT_EQ(std::get<NT>(step[1]).literals, l2);
    // Both boxes are read from the same state t.q: the successors are alternatives, not a
    // sequence.
    EXPECT_EQ(*x.a.log, (std::vector<std::pair<number, thread_letter>>{{t.q, F{first}}, {t.q, F{second}}}));
    (void)dr;
  }
  {
    // A conjunction: left conjunct then right, one letter each.
    game_fixture x("p & <>q");
    // The left conjunct uses up state 1, which NT does not carry, so the right successor shows
    // state 2. Both letters are read from state 0.
    const int root = x.n("p & <>q");
    EXPECT_EQ(x.g.delta(x.g.initial),
              (std::vector<validity_position>{NT{{x.n("p")}}, tuple({}, {x.n("<>q")}, {}, 2)}));
    EXPECT_EQ(*x.a.log, (std::vector<std::pair<number, thread_letter>>{{0, Branch{true, root}}, {0, Branch{false, root}}}));
  }
  {
    // A variable unfolds to its body.
    game_fixture x("nu X.(p & []X)");
    // A variable's text is its whole fixpoint formula, which is why the body is looked up as p &
    // []nu X.(p & []X).
    const int v = x.n("nu X.(p & []X)");
    EXPECT_EQ(x.g.delta(x.g.initial), std::vector<validity_position>{tuple({x.n("p & []nu X.(p & []X)")}, {}, {}, 1)});
    EXPECT_EQ(*x.a.log, (std::vector<std::pair<number, thread_letter>>{{0, F{v}}}));
  }
}

TEST(MmcValidityGame, LiteralPropagation) {
  using L = std::vector<std::pair<number, thread_letter>>;
  // p is present, so the disjunction p | q keeps q alone: F of the
  // disjunction, then D of the false disjunct.
  game_fixture x("p | [](p | q) | (p | q)", true);
  const int p = x.n("p"), pq = x.n("p | q"), q = x.n("q");
  const validity_position with_p = tuple({pq}, {x.n("[](p | q)")}, {p}, 7);
  x.a.log->clear();
  // State 7 reads F of the disjunction and gives 1; state 1 reads D of p and gives 2. The order
  // matters, since a thread stands at p only once the split has been read.
  EXPECT_EQ(x.g.delta(with_p), std::vector<validity_position>{tuple({}, {x.n("[](p | q)")}, {p, q}, 2)});
  EXPECT_EQ(*x.a.log, (L{{7, F{pq}}, {1, D{p}}}));

  game_fixture c("!p | (p & q) | (p & !p) | (!p & !q)", true);
  const int np = c.n("!p"), nq = c.n("!q");
  // With p present, p is false elsewhere: p & q is dropped.
  c.a.log->clear();
  EXPECT_EQ(c.g.delta(tuple({c.n("p & q")}, {}, {c.n("p")}, 3)), std::vector<validity_position>{NT{{c.n("p")}}});
  EXPECT_EQ(*c.a.log, (L{{3, D{c.n("p & q")}}}));
  // With !p present, p is true: q alone, by the right conjunct's letter.
  c.a.log->clear();
  // A sequent is a disjunction, so a counter-model has to make its literals false: with !p
  // present, p counts as true, and p & q shrinks to q.
  std::vector<int> np_q{np, c.n("q")};
  std::sort(np_q.begin(), np_q.end());
  const std::vector<validity_position> only_q_left{NT{np_q}};
  EXPECT_EQ(c.g.delta(tuple({c.n("p & q")}, {}, {np}, 3)), only_q_left);
  EXPECT_EQ(*c.a.log, (L{{3, Branch{false, c.n("p & q")}}}));
  // With p and q present: !p & !q has two true conjuncts.
  c.a.log->clear();
  EXPECT_EQ(c.g.delta(tuple({c.n("!p & !q")}, {}, {c.n("p"), c.n("q")}, 3)), std::vector<validity_position>{TT{}});
  EXPECT_TRUE(c.a.log->empty());
  // One true conjunct: the other alone, by its conjunct letter.
  c.a.log->clear();
  std::vector<int> p_nq{c.n("p"), nq};
  std::sort(p_nq.begin(), p_nq.end());
  const std::vector<validity_position> only_q{NT{p_nq}};
  EXPECT_EQ(c.g.delta(tuple({c.n("!p & !q")}, {}, {c.n("p")}, 3)), only_q);
  EXPECT_EQ(*c.a.log, (L{{3, Branch{false, c.n("!p & !q")}}}));
  // Without literals both conjuncts stay undecided.
  EXPECT_EQ(c.g.delta(tuple({c.n("!p & !q")}, {}, {}, 3)).size(), 2u);
}

// A literal in the list counts as false and its complement as true. For !p & r with p listed, !p
// is true but r is open, giving Undecided; with !p listed, one false conjunct settles it as False.
// The literals say nothing about <>s, which stays Undecided.
TEST(MmcValidityGame, Simplify) {
  const auto d = prepared("(p | q) & ((!p & r) | <>s) & (nu X.(X & p))");
  const int p = node(*d, "p"), np = node(*d, "!p");
  using S = simplified;
  struct row {
    const char* formula;
    std::vector<int> literals;
    S value;
  };
  const std::vector<row> rows = {
      {"p", {p}, S::False},         {"p", {np}, S::True},           {"p", {}, S::Undecided},
      {"p | q", {p}, S::Undecided}, {"p | q", {np}, S::True},       {"!p & r", {p}, S::Undecided},
      {"!p & r", {np}, S::False},   {"(!p & r) | <>s", {p}, S::Undecided},
      {"<>s", {}, S::Undecided},
  };
  for (const auto& r : rows) EXPECT_EQ(simplify(*d, r.literals, node(*d, r.formula)), r.value) << r.formula;
  EXPECT_THROW(simplify(*d, {}, 1000), Qorexceptions::InvalidArgument);
}

TEST(MmcValidityGame, OwnersWithTheUnguardedVariant) {
  // mu X.(p | X) unguarded: the variable's position belongs to player 0 and
  // may drop the variable (letter D).
  game_fixture plain("mu X.(p | X)"), ung("mu X.(p | X)", false, true);
  EXPECT_FALSE(plain.g.player(plain.g.initial));
  EXPECT_EQ(plain.g.delta(plain.g.initial).size(), 1u);
  EXPECT_TRUE(ung.g.player(ung.g.initial));
  const int v = ung.n("mu X.(p | X)");
  const auto succ = ung.g.delta(ung.g.initial);
  ASSERT_EQ(succ.size(), 2u);
  // Unfolding is listed first and dropping second, in the order of the letters. Dropping the only
  // pending formula leaves an empty sequent, hence an NT without literals.
  EXPECT_EQ(succ[1], validity_position(NT{}));
  EXPECT_EQ(*ung.a.log, (std::vector<std::pair<number, thread_letter>>{{0, F{v}}, {0, D{v}}}));
  // A greatest fixpoint variable stays with player 1.
  game_fixture nu("nu X.(p | X)", false, true);
  EXPECT_FALSE(nu.g.player(nu.g.initial));
}

TEST(MmcValidityGame, LabelsAndOrder) {
  game_fixture x("p | <>q");
  const int p = x.n("p"), dq = x.n("<>q");
  // The label runs the three lists together in the order pending, modal, literals, and then prints
  // the automaton state by its own formatter, here q4.
  EXPECT_EQ(x.g.format(tuple({x.n("p | <>q")}, {dq}, {p}, 4)), "Tuple ([p | <>q, <>q, p], q4)");
  EXPECT_EQ(x.g.format(NT{{p}}), "NT ([p])");
  EXPECT_EQ(x.g.format(NT{}), "NT ([])");
  const auto& c = *x.g.info.compare;
  EXPECT_LT(c(TT{}, NT{}), 0);
  EXPECT_LT(c(NT{{p, dq}}, tuple({}, {dq}, {}, 0)), 0);
  EXPECT_LT(c(NT{{p}}, NT{{p, dq}}), 0);                            // a proper prefix first
  // The two positions differ in both parts and the sequent decides, {p} being a prefix of {p,
  // <>q}, although state 9 is greater than 0. Only with equal sequents, as in the next check, do
  // the states decide.
  EXPECT_LT(c(tuple({}, {dq}, {p}, 9), tuple({}, {dq}, {p, dq}, 0)), 0);  // sequents before states
  EXPECT_GT(c(tuple({}, {dq}, {p}, 9), tuple({}, {dq}, {p}, 2)), 0);
  EXPECT_EQ(compare_formula(Q::Decomposed::Branch{true, 5, 5}, Q::Decomposed::Branch{false, 0, 0}), -1);
  EXPECT_EQ(compare_formula(Q::Decomposed::Var{0}, Q::Decomposed::Branch{true, 0, 0}), -1);
  EXPECT_EQ(compare_formula(Q::Decomposed::Prop{false, 1}, Q::Decomposed::Modal{true, 0}), 1);
}

// ---------------------------------------------------------------------------
// The numbered game equals the generic wrappers' numbering of the compacted
// (or escaped) game, node for node and label for label.

namespace {

// Draws a random formula that is closed when bound starts empty. At depth 0 only the three leaf
// cases can be drawn, which ends the recursion; above that, three of the ten numbers fall to the
// fixpoint case. Negation is put only before p and q, so bound variables occur positively.
std::string random_formula(std::mt19937_64& rng, int depth, std::vector<std::string>& bound) {
  const int pick = static_cast<int>(rng() % (depth > 0 ? 10 : 3));
  auto sub = [&] { return random_formula(rng, depth - 1, bound); };
  switch (pick) {
    case 0: return std::vector<std::string>{"p", "q", "!p", "!q"}[rng() % 4];
    // Without an enclosing binder there is no variable to use, and rng() % 0 must not be
    // evaluated.
    case 1: return bound.empty() ? "tt" : bound[rng() % bound.size()];
    case 2: return rng() % 2 ? "p" : "ff";
    case 3:
    case 4: return "(" + sub() + (pick == 3 ? " | " : " & ") + sub() + ")";
    case 5: return "<>" + sub();
    case 6: return "[]" + sub();
    default: {
      // Named by nesting depth, so a binder does not shadow an enclosing one; siblings can share a
      // name, which make_uniquely_bound resolves later.
      const std::string v = "X" + std::to_string(bound.size());
      bound.push_back(v);
      const std::string body = sub();
      bound.pop_back();
      return std::string(rng() % 2 ? "mu " : "nu ") + v + ".(" + body + ")";
    }
  }
}

std::vector<std::string> sample_formulas() {
  std::vector<std::string> out = {
      "tt",
      "p | !p",
      "[]p | <>!p",
      "(mu X.(p | <>X)) | (nu Y.(!p & []Y))",
      "(mu X.(p | <>X)) <==> (p | <>(mu X.(p | <>X)))",
      "[](p ==> q) ==> ([]p ==> []q)",
      "nu X.(mu Y.((p & <>X) | []Y))",
      "mu X.X",
      "mu X.(p | X)",
      "nu X.X",
      "nu X.(p | X)",
      "nu X.(mu Y.(X | Y | <>X))",
      "(nu X.(p & []X)) ==> []p",
  };
  std::mt19937_64 rng(20261221);
  for (int i = 0; i < 40; ++i) {
    std::vector<std::string> bound;
    out.push_back(random_formula(rng, 4, bound));
  }
  return out;
}

Qorgames::explicit_initpg generic_game(const std::string& text, bool comp, bool litpro, bool woguarded) {
  Q::mmc_formula f = Q::make_uniquely_bound(Q::formula_to_positive(Mmcreference::parse(text)));
  // Remembered before the transformation replaces f, because the game's flag below also depends on
  // whether the given formula was guarded.
  const bool guarded = Q::is_guarded(f);
  if (!guarded && !woguarded) f = Q::make_uniquely_bound(Q::guarded_transform(f));
  const auto d = std::make_shared<const Q::decomposed_formula>(
      Q::sort_decomposed_formula(Q::normal_form_formula_to_decomposed_formula(f), [](const Q::decomposed_formula&) {
        return Qorbasedata::comparator<Q::decomposed_node>(compare_formula);
      }));
  const thread_automata a = make_thread_automata(d, nullptr);
  // The unguarded variant is used only if the option is set and the formula is unguarded; for a
  // guarded formula woguarded changes nothing here.
  const validity_game g = get_validity_game(d, a.dpa, litpro, woguarded && !guarded);
  if (comp) {
    const auto c = Qorgames::get_compact_initpg_by_player(g, false);
    return Qorgames::build_explicit_initpg(Qorgames::get_int_cached_initpg<compact_validity_position>(c, {}).game, nullptr);
  }
  // Pairs the positions with a constant 0, so that both branches number the same
  // compact_validity_position type.
  const auto e = Qorgames::get_escaped_initpg(g, std::int64_t{0});
  return Qorgames::build_explicit_initpg(Qorgames::get_int_cached_initpg<compact_validity_position>(e, {}).game, nullptr);
}

} // namespace

TEST(MmcValidityGame, NumberedGameEqualsTheGenericWrappers) {
  for (const std::string& f : sample_formulas())
    for (int bits = 0; bits < 8; ++bits) {
      // Bits 0, 1 and 2 stand for comp, litpro and woguarded: 5 means comp with woguarded. All
      // eight combinations are run for each formula.
      const bool comp = bits & 1, litpro = bits & 2, woguarded = bits & 4;
      // Without "ann" the procedure leaves the labels empty, and the comparison with the labelled
      // generic game would fail.
      std::vector<std::string> options{"ann"};
      if (comp) options.push_back("comp");
      if (litpro) options.push_back("litpro");
      if (woguarded) options.push_back("woguarded");
      const auto fast = Qorgames::build_explicit_initpg(run(f, options).game, nullptr);
      EXPECT_EQ(fast, generic_game(f, comp, litpro, woguarded)) << f << " / " << joined(options);
    }
}

// ---------------------------------------------------------------------------
// The procedure

TEST(MmcValidityProcedure, VerdictsUnderEveryOption) {
  const std::vector<std::string> valid_formulas = {
      "tt", "p | !p", "[]p | <>!p", "nu X.[]X", "nu X.X", "nu X.(p | X)",
      "(mu X.(p | <>X)) | (nu Y.(!p & []Y))", "(nu X.(p & []X)) ==> p", "[](p ==> q) ==> ([]p ==> []q)",
      "(mu X.(p | <>X)) <==> (p | <>(mu X.(p | <>X)))"};
  const std::vector<std::string> falsifiable = {"ff", "p", "[]p", "<>tt", "mu X.[]X", "mu X.X", "mu X.(p | X)",
                                                "nu X.<>X", "p ==> []p"};
  for (const auto& options : option_sets) {
    for (const auto& f : valid_formulas) EXPECT_TRUE(valid(solve(f, options))) << f << " / " << joined(options);
    for (const auto& f : falsifiable) {
      const solved_run s = solve(f, options);
      ASSERT_FALSE(valid(s)) << f << " / " << joined(options);
      const std::string model = model_text(s);
      EXPECT_FALSE(Mmcreference::holds(f, model)) << f << " / " << joined(options) << "\n" << model;
    }
    // Satisfiability: the negated formula is falsifiable exactly for the
    // satisfiable ones, and its counter-model is a model.
    for (const std::string f : {"p & !p", "mu X.<>X", "<>tt & []ff"})
      EXPECT_TRUE(valid(solve("!(" + f + ")", options))) << f << " / " << joined(options);
    // nu X.<>X asks for an infinite path, so its finite model has to contain a cycle: the
    // extraction must lead back to a state it already has.
    for (const std::string f : {"nu X.<>X", "[]ff"}) {
      const solved_run s = solve("!(" + f + ")", options);
      ASSERT_FALSE(valid(s)) << f << " / " << joined(options);
      EXPECT_TRUE(Mmcreference::holds(f, model_text(s))) << f << " / " << joined(options);
    }
  }
}

TEST(MmcValidityProcedure, RandomFormulasAgreeAcrossOptionsAndTheirCounterModelsFalsifyThem) {
  const std::uint64_t seed = 7;
  std::mt19937_64 rng(seed);
  int falsified = 0;
  for (int i = 0; i < 60; ++i) {
    std::vector<std::string> bound;
    const std::string f = random_formula(rng, 3, bound);
    // Empty until the first option set has been solved; from then on each verdict is compared with
    // that of the option set before.
    std::optional<bool> verdict;
    for (const auto& options : option_sets) {
      const solved_run s = solve(f, options);
      if (verdict) {
        EXPECT_EQ(valid(s), *verdict) << "seed " << seed << ": " << f << " / " << joined(options);
      }
      verdict = valid(s);
      if (!valid(s)) {
        ++falsified;
        const std::string model = model_text(s);
        EXPECT_FALSE(Mmcreference::holds(f, model)) << "seed " << seed << ": " << f << " / " << joined(options) << "\n"
                                                    << model;
      }
    }
  }
  // Guards against an empty check: if no random formula were falsifiable, no counter-model would
  // have been examined.
  EXPECT_GT(falsified, 0);
}

// In the printed system the header names the highest state number, and each row gives the state,
// its successors and the propositions true there: "0 1 p" is state 0 with successor 1 and p true.
TEST(MmcValidityProcedure, CounterModelShapes) {
  // p: one bare state.
  EXPECT_EQ(model_text(solve("p")), "ts 0;\nstart 0;\n0  ;\n");
  // []p: the modal step and the NT with literal p below it.
  EXPECT_EQ(model_text(solve("[]p")), "ts 1;\nstart 0;\n0 1 ;\n1  ;\n");
  // !p | []q: the modal step makes p true and has one successor.
  EXPECT_EQ(model_text(solve("!p | []q")), "ts 1;\nstart 0;\n0 1 p;\n1  ;\n");
  // A modal step without a box has no successor: the diamonds are false.
  EXPECT_EQ(model_text(solve("<>tt")), "ts 0;\nstart 0;\n0  ;\n");
  EXPECT_EQ(model_text(solve("<>!p | q")), "ts 0;\nstart 0;\n0  ;\n");
  // With "ann" every state carries its position's label.
  const std::string annotated = model_text(solve("[]p", {"ann"}));
  EXPECT_NE(annotated.find("0 1  \"Tuple ([[]p], "), std::string::npos) << annotated;
  EXPECT_NE(annotated.find("1   \"NT ([p])\";"), std::string::npos) << annotated;
}

TEST(MmcValidityProcedure, UnguardedLeastFixpointsEndTheExtraction) {
  // Unfolding these variables can go on without a modal step, so the extraction has to end by
  // itself and still produce a system that falsifies the formula.
  for (const std::string f : {"mu X.X", "mu X.(p | X)", "mu X.(X | []ff)", "mu X.((X & q) | p)"})
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"woguarded"}, std::vector<std::string>{"comp", "woguarded"}}) {
      const solved_run s = solve(f, options);
      ASSERT_FALSE(valid(s)) << f;
      const std::string model = model_text(s);
      EXPECT_FALSE(Mmcreference::holds(f, model)) << f << " / " << joined(options) << "\n" << model;
    }
  // mu X.(X | []ff) needs the modal step after the unfolding: a successor.
  EXPECT_EQ(model_text(solve("mu X.(X | []ff)", {"woguarded"})), "ts 1;\nstart 0;\n0 1 ;\n1  ;\n");
}

namespace {

// The printed counter-model under a strategy given as a function of the
// explored game, or the failure's text.
std::string model_under(const std::string& f, const std::vector<std::string>& options,
                        const std::function<std::optional<int>(const Qorgames::explicit_initpg&, int)>& choose) {
  const auto r = run(f, options);
  const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
  // Declares player 1 the winner everywhere, whatever the real outcome, so that the extraction
  // runs under the given strategy.
  const auto v = r.verdict([](int) { return std::optional<bool>(false); }, [g, choose](int n) { return choose(g, n); });
  std::string out;
  try {
    std::get<Decisionprocedures::FalsifiableWithModel>(v).printer([&out](const std::string& t) { out += t; });
  } catch (const Qorexceptions::Failure& e) {
    return std::string("failure: ") + e.what();
  }
  return out;
}

// Player 1 keeps the unguarded greatest fixpoint variable pending: a cycle
// without a modal step, which a winning strategy would not take.
std::optional<int> keep_the_variable(const Qorgames::explicit_initpg& g, int n) {
  const auto& succ = g.game.at(static_cast<std::size_t>(n)).successors;
  // Labels exist only under "ann". Without it no prefix matches and the first successor is taken,
  // which for X & p is the left conjunct X, so the variable is kept as well.
  for (int s : succ)
    if (g.game.at(static_cast<std::size_t>(s)).label.rfind("Tuple ([nu X", 0) == 0) return s;
  return succ.at(0);
}

} // namespace

TEST(MmcValidityProcedure, StrategiesThatDoNotLeadToAModel) {
  const std::vector<std::string> ann{"ann", "woguarded"};
  EXPECT_EQ(model_under("(nu X.(X & []p)) | q", ann, [](const auto&, int) { return std::nullopt; }),
            "failure: Counter-model extraction: the strategy gives no successor for node 0 of the decision game.");
  EXPECT_EQ(model_under("(nu X.(X & []p)) | q", ann, [](const auto&, int) { return std::optional<int>(0); }),
            "failure: Counter-model extraction: the strategy moves from node 0 of the decision game to node 0, "
            "which is not a successor.");
  // Round the cycle: with the box pending no state without successors
  // falsifies the sequent, so the extraction fails.
  const std::string boxed = model_under("(nu X.(X & []p)) | q", ann, keep_the_variable);
  EXPECT_EQ(boxed.rfind("failure: Counter-model extraction: the strategy cycles through node ", 0), 0u) << boxed;
  EXPECT_NE(boxed.find(" without a modal step."), std::string::npos) << boxed;
  // With p in place of the box the state closes, and it does falsify.
  const std::string closed = model_under("(nu X.(X & p)) | q", {"woguarded"}, keep_the_variable);
  EXPECT_EQ(closed, "ts 0;\nstart 0;\n0  ;\n");
  EXPECT_FALSE(Mmcreference::holds("(nu X.(X & p)) | q", closed));
}

TEST(MmcValidityProcedure, MessagesAtVerbosityOneAndTwo) {
  {
    captured c = listening(1);
    auto r = run("tt", {}, c.channels);
    EXPECT_EQ(*c.main, "Decision Procedure For Modal Mu Calculus\n");
    // The counts are those of the positions explored so far, so the statistics are shown after the
    // game has been built.
    Qorgames::build_explicit_initpg(r.game, nullptr);
    r.show_stats();
    EXPECT_EQ(*c.main, "Decision Procedure For Modal Mu Calculus\nGame has 1 states (NBA 1 , DPA 1).\n");
  }
  {
    captured c = listening(2);
    auto r = run("[]p | <>!p", {"comp"}, c.channels);
    Qorgames::build_explicit_initpg(r.game, nullptr);
    r.show_stats();
    EXPECT_EQ(Testsupport::mask_times(*c.detail), "Transforming given formula...T sec\nTransformed formula: []p | <>!p\nFormula Length: 6\n"
                                    "Subformula Cardinality: 5\n");
    EXPECT_EQ(Testsupport::mask_times(*c.progress), "Decompose formula...T sec\nInitializing automata...T sec\n"
                                      "nba_states: 1\nnba_transitions: 2\ndpa_states: 1\ndpa_transitions: 2\n"
                                      "game_states: 3\ngame_cached_timing: T sec\ngame_timing: T sec\n"
                                      "dpa_cached_timing: T sec\ndpa_timing: T sec\nnba_cached_timing: T sec\n"
                                      "nba_timing: T sec\n");
    // The three positions are the disjunction, the sequent of both modal formulas, and TT, reached
    // because the bodies p and !p close.
    EXPECT_EQ(*c.main, "Decision Procedure For Modal Mu Calculus\nGame has 3 states (NBA 1 , DPA 1).\n");
  }
}

TEST(MmcValidityProcedure, CounterModelProgressEveryThousandStates) {
  // 2499 boxes over p: player 1 has nothing to choose, the model is a chain
  // of 2500 states.
  std::string f = "p";
  for (int i = 0; i < 2499; ++i) f = "[]" + f;
  captured c = listening(2);
  auto r = run(f, {}, c.channels);
  c.main->clear();
  c.progress->clear();
  // Returning no move at all works because the chain never asks for one; in a game where player 1
  // has to choose, that answer makes the extraction fail.
  const auto v = r.verdict([](int) { return std::optional<bool>(false); }, [](int) { return std::optional<int>(); });
  std::string model;
  std::get<Decisionprocedures::FalsifiableWithModel>(v).printer([&model](const std::string& t) { model += t; });
  // One state per box and one for the final p: 2499 + 1 = 2500, numbered 0 to 2499.
  EXPECT_EQ(*c.main, "Extracting Transition System.\nTransition System has 2500 states.\n");
  EXPECT_EQ(Testsupport::mask_times(*c.progress),
            "Building Transition System...\n\rBuilding...0\rBuilding...1000\rBuilding...2000"
            "\rBuilding... finished in T sec\n\n");
  EXPECT_EQ(model.substr(0, 25), "ts 2499;\nstart 0;\n0 1 ;\n1");
  EXPECT_NE(model.find("\n2498 2499 ;\n2499  ;\n"), std::string::npos);
}

TEST(MmcValidityProcedure, SubformulaOrders) {
  // Both depth options: ascending depth, as "prefersmall" alone.
  const std::string f = "(p & q) | <>[]r | (mu X.(s | <>X))";
  auto explored = [&f](const std::vector<std::string>& o) {
    return Qorgames::build_explicit_initpg(run(f, o + std::vector<std::string>{"ann"}).game, nullptr);
  };
  EXPECT_EQ(explored({"prefersmall", "preferlarge"}), explored({"prefersmall"}));
  EXPECT_EQ(explored({"preferlarge", "prefersmall"}), explored({"prefersmall"}));
  // Gives the equalities above their meaning: the two orders do differ on this formula.
  EXPECT_NE(explored({"preferlarge"}), explored({"prefersmall"}));
  // Unknown option strings are ignored.
  EXPECT_EQ(explored({"nosuch", "ctlplus"}), explored({}));
}

TEST(MmcValidityProcedure, VerdictOfAnUnsolvedInitialNodeAndRegistration) {
  const auto r = run("p");
  // No winner for the initial node counts as falsifiable here: it takes a true answer to give
  // Valid.
  const auto v = r.verdict([](int) { return std::nullopt; }, [](int) { return std::nullopt; });
  EXPECT_TRUE(std::holds_alternative<Decisionprocedures::FalsifiableWithModel>(v));
  EXPECT_TRUE(std::holds_alternative<Decisionprocedures::Valid>(
      r.verdict([](int) { return std::optional<bool>(true); }, [](int) { return std::nullopt; })));

  Validitygamesregistry::init();
  register_();
  EXPECT_EQ(Validitygamesregistry::find_validity_procedure("mmc").description,
            "Decision Procedure For Modal Mu Calculus");
  try {
    register_();
    ADD_FAILURE() << "registered twice";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Procedure `mmc' already registered!\n");
  }
  Validitygamesregistry::init();
}
