// The labelled modal mu-calculus validity game over a recording automaton
// (positions, moves and their letters, owners, priorities, labels, order and
// failures), the procedure run in process (verdicts under every option,
// messages and statistics, orders) and its counter-models, each checked by
// evaluating the formula on it.
#include "quillon/src/automata/lmmc/lmmcvaliditygame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string_view>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"
#include "quillon/test/support/lmmcreference.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/run_program.hpp"

using namespace Lmmcvaliditygame;
namespace Q = Qorlmmcformula;
namespace Dn = Qorlmmcformula::Decomposed;
using Lmmcthreadnba::Branch;
using Lmmcthreadnba::D;
using Lmmcthreadnba::F;

namespace {

// ---------------------------------------------------------------------------
// The game over a recording automaton: every new (state, letter) step gets a
// new state number (priority = number), and every step is logged.

using step_log = std::vector<std::pair<number, thread_letter>>;

struct recording_dpa {
  // The log is shared with the transition function, so a test sees steps taken after the automaton
  // was copied into a game, and clearing it affects both.
  std::shared_ptr<step_log> log = std::make_shared<step_log>();
  thread_dpa dpa;
};

recording_dpa make_recording_dpa() {
  recording_dpa r;
  // Local shared pointers are captured by value, so the closures own the log and the table and do
  // not refer to r, which is returned.
  auto log = r.log;
  auto table = std::make_shared<std::map<std::pair<number, std::int64_t>, number>>();
  r.dpa = thread_dpa{{Qorbasedata::Comparators::default_<number>(), [](const number& q) {
                       std::string text(1, 'q');
                       text += std::to_string(q);
                       return text;
                     }},
                     {Qorbasedata::Comparators::default_<thread_letter>(), [](const thread_letter&) { return ""; }},
                     0,
                     [log, table](const number& q, const thread_letter& l) {
                       // Logging comes before the lookup, so a repeated step appears in the log
                       // again although it leads to the same state.
                       log->emplace_back(q, l);
                       const auto key = std::make_pair(q, Lmmcthreadnba::letter_code(l));
                       auto it = table->find(key);
                       if (it != table->end()) return it->second;
                       // Numbers start at 1 because 0 is the initial state. With an empty table
                       // the first new step leads to 1, the second to 2, whatever states they
                       // start from.
                       const number n = static_cast<number>(table->size()) + 1;
                       table->emplace(key, n);
                       return n;
                     },
                     [](const number& q) -> std::int64_t { return q; }};
  return r;
}

// The formula as the procedure prepares it, without the guarded transformation.
std::shared_ptr<const Q::decomposed_formula> prepared(const std::string& text) {
  // Node indices depend on the sort order, so the table is sorted with compare_formula before any
  // test looks up a node. Two fixtures for the same text therefore share their indices, whatever
  // flags their games were given.
  const Q::lmmc_formula f = Q::make_uniquely_bound(Q::formula_to_positive(Lmmcreference::parse(text)));
  return std::make_shared<const Q::decomposed_formula>(
      Q::sort_decomposed_formula(Q::normal_form_formula_to_decomposed_formula(f), [](const Q::decomposed_formula&) {
        return Qorbasedata::comparator<Q::decomposed_node>(compare_formula);
      }));
}

// Nodes found by their structure (the printed texts spell variables out as
// their binders).
struct finder {
  std::shared_ptr<const Q::decomposed_formula> d;
  int find(const Q::decomposed_node& node) const {
    for (std::size_t i = 0; i < d->nodes.size(); ++i)
      if (d->nodes[i] == node) return static_cast<int>(i);
    ADD_FAILURE() << "no such node";
    // Here a failed lookup gives -1, which is no node, so an index built on it does not quietly
    // stand for a real subformula.
    return -1;
  }
  int index_of(const std::vector<std::string>& names, const std::string& name) const {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) ADD_FAILURE() << "no name " << name;
    // A missing name yields the size of the list, one past the last label, so the search for the
    // modality that follows finds nothing either.
    return static_cast<int>(it - names.begin());
  }
  int p(const std::string& name, bool positive = true) const {
    for (const auto& e : d->propositions)
      if (e.name == name) return positive ? e.positive : e.negative;
    ADD_FAILURE() << "no proposition " << name;
    return -1;
  }
  int var(const std::string& name) const {
    for (std::size_t v = 0; v < d->variables.size(); ++v)
      if (d->variables[v].name == name) return find(Dn::Var{static_cast<int>(v)});
    ADD_FAILURE() << "no variable " << name;
    return -1;
  }
  int box(const std::string& label, int child) const { return find(Dn::Modal{false, index_of(d->labels, label), child}); }
  int dia(const std::string& label, int child) const { return find(Dn::Modal{true, index_of(d->labels, label), child}); }
  int branch(bool is_or, int l, int r) const {
    for (std::size_t i = 0; i < d->nodes.size(); ++i) {
      const auto* b = std::get_if<Dn::Branch>(&d->nodes[i]);
      // Operands match in either order, so a test need not know which side of a branch the
      // preparation put first.
      if (b && b->is_or == is_or && ((b->left == l && b->right == r) || (b->left == r && b->right == l)))
        return static_cast<int>(i);
    }
    ADD_FAILURE() << "no such branch";
    return -1;
  }
};

struct game_fixture : finder {
  // The base with the formula is initialised first, then the automaton, then the game, which needs
  // both. Moving vg above a would hand it an automaton not yet constructed.
  recording_dpa a = make_recording_dpa();
  validity_game vg;
  game_fixture(const std::string& text, bool litpro = false, bool unguarded = false)
      : finder{prepared(text)}, vg(get_validity_game(d, a.dpa, litpro, unguarded)) {}
  const Qorgames::initpg<validity_position>& g() const { return vg.game; }
  // A position holds a sequent's id and not its lists, so it has to be made by the game's own
  // core; an id from another fixture would mean another sequent. Lists with several nodes are
  // passed in ascending order.
  validity_position tuple(std::vector<int> p, std::vector<int> m, std::vector<int> l, number q) const {
    return vg.core->tuple({std::move(p), std::move(m), std::move(l)}, q);
  }
  validity_position nt(std::vector<int> l) const {
    std::sort(l.begin(), l.end());
    // NT(l) is what filing l alone into an empty sequent gives.
    return vg.core->finish(l, tuple({}, {}, {}, 0));
  }
  validity_sequent seq(const validity_position& x) const { return vg.core->sequent(x); }
  // Follows first successors until the pending list is empty.
  validity_position modal_step(validity_position x) const {
    while (x.kind == position_kind::Tuple && !seq(x).pending.empty()) x = g().delta(x).at(0);
    return x;
  }
};

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Returns the message so that tests can compare it word for word. The text "no failure" marks a
// normal return, and model_under below relies on it to tell a printed model from an error.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// ---------------------------------------------------------------------------
// The procedure in process

Qormessage::channel_ref silent() { return Qormessage::add_anonymous_root_channel(); }

struct captured {
  Decisionprocedures::channel_triple channels;
  // The texts are shared because each listener keeps its own pointer to the string it appends to,
  // and the struct is returned by value.
  std::shared_ptr<std::string> main = std::make_shared<std::string>(), detail = std::make_shared<std::string>(),
                               progress = std::make_shared<std::string>();
};

// Channels as the front end sets them at verbosity 1 (main listening) or 2.
captured listening(int verbosity) {
  captured c;
  c.channels = {silent(), silent(), silent()};
  auto attach = [](const Qormessage::channel_ref& ch, std::shared_ptr<std::string> to) {
    Qormessage::add_listener(
        Qormessage::new_listener([to](const Qormessage::channel_ref&, const std::string& t, std::int64_t) { *to += t; }),
        ch);
  };
  // The levels add up: 1 listens to main alone, 2 to main, detail and progress. A channel without
  // a listener leaves its text empty.
  if (verbosity >= 1) attach(c.channels.main, c.main);
  if (verbosity >= 2) {
    attach(c.channels.detail, c.detail);
    attach(c.channels.progress, c.progress);
  }
  return c;
}

Decisionprocedures::validity_result run(const std::string& text, const std::vector<std::string>& options,
                                        const Decisionprocedures::channel_triple& ch) {
  // The text is parsed to a general expression and evaluated before the procedure interprets it as
  // a labelled formula, so a formula of another logic fails inside validity_proc and not in the
  // parser.
  return validity_proc(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {}), options, ch);
}
Decisionprocedures::validity_result run(const std::string& text, const std::vector<std::string>& options = {}) {
  return run(text, options, {silent(), silent(), silent()});
}

struct solved_run {
  Decisionprocedures::validity_result result;
  Qorgames::explicit_initpg game;
  Decisionprocedures::validity_verdict verdict;
};

// Explored, solved by the reference solver, judged.
solved_run solve(const std::string& text, const std::vector<std::string>& options = {}) {
  // Valid is only a starting value for the verdict, overwritten once the game has been solved.
  solved_run s{run(text, options), {}, Decisionprocedures::Valid{}};
  // Exploring gives the positions their node numbers. The solver's vectors are indexed by these
  // numbers, and the verdict asks its two callbacks about the same ones.
  s.game = Qorgames::build_explicit_initpg(s.result.game, nullptr);
  const auto [w, st] = Mmcreference::solve(s.game.game);
  // Both callbacks copy their vector, because the model is printed later, after solve has returned
  // and its locals are gone.
  s.verdict = s.result.verdict(
      [w](int n) -> std::optional<bool> {
        // A negative entry means the solver gave no answer and becomes an empty optional.
        // Otherwise the callback returns true when player 0 wins the node.
        if (w.at(static_cast<std::size_t>(n)) < 0) return std::nullopt;
        return w[static_cast<std::size_t>(n)] == 0;
      },
      [st](int n) -> std::optional<int> {
        if (st.at(static_cast<std::size_t>(n)) < 0) return std::nullopt;
        return st[static_cast<std::size_t>(n)];
      });
  return s;
}

bool valid(const solved_run& s) { return std::holds_alternative<Decisionprocedures::Valid>(s.verdict); }

// Without a model the result is empty, so callers assert that the formula was falsified before
// they evaluate the text.
std::string model_text(const solved_run& s) {
  const auto* m = std::get_if<Decisionprocedures::FalsifiableWithModel>(&s.verdict);
  if (!m) return "";
  std::string out;
  m->printer([&out](const std::string& t) { out += t; });
  return out;
}

// The last set names both depth options along with litpro, and the one before it mixes compaction,
// unguarded formulas and labels, so the options are tested together as well as singly.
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

TEST(LmmcValidityGame, ConstantsAndComplementaryLiterals) {
  game_fixture tt("tt"), ff("ff"), lem("p | !p");
  EXPECT_EQ(tt.g().initial.kind, position_kind::TT);
  // TT and NT both loop on themselves, so their priority alone settles the play: 0 at TT wins it
  // for player 0, who stands for validity, and 1 at NT loses it.
  EXPECT_EQ(tt.g().omega(tt.g().initial), 0);
  EXPECT_TRUE(tt.g().player(tt.g().initial));
  EXPECT_EQ(tt.g().delta(tt.g().initial), std::vector<validity_position>{tt.g().initial});
  EXPECT_EQ(tt.g().format(tt.g().initial), "TT");
  EXPECT_EQ(ff.g().initial, ff.nt({}));
  EXPECT_EQ(ff.g().omega(ff.g().initial), 1);
  EXPECT_TRUE(ff.g().player(ff.g().initial));
  EXPECT_EQ(ff.g().delta(ff.g().initial), std::vector<validity_position>{ff.g().initial});
  EXPECT_EQ(ff.g().format(ff.g().initial), "NT ([])");
  // Neither constant leaves anything to unfold, so the automaton must not have been stepped while
  // the game was set up or while its loops were followed.
  EXPECT_TRUE(tt.a.log->empty() && ff.a.log->empty());
  // p | !p: the disjunction (player 1's position, priority of the state) is
  // split by F and filing finds the complementary literals.
  const int root = lem.d->root;
  EXPECT_EQ(lem.g().initial, lem.tuple({root}, {}, {}, 0));
  EXPECT_FALSE(lem.g().player(lem.g().initial));
  // A default-constructed position is TT, which is what filing p next to !p has to give.
  EXPECT_EQ(lem.g().delta(lem.g().initial), std::vector<validity_position>{validity_position{}});
  EXPECT_EQ(*lem.a.log, (step_log{{0, F{root}}}));
}

TEST(LmmcValidityGame, TheLabelledModalStep) {
  // Boxes [a]p, [a]r, [b]q and diamonds <a>s, <b>t with the literal u.
  game_fixture x("[a]p | [b]q | [a]r | <a>s | <b>t | u");
  const int p = x.p("p"), q = x.p("q"), r = x.p("r"), s = x.p("s"), t = x.p("t"), u = x.p("u");
  const int ap = x.box("a", p), ar = x.box("a", r), bq = x.box("b", q), as = x.dia("a", s), bt = x.dia("b", t);
  const validity_position step = x.modal_step(x.g().initial);
  ASSERT_EQ(step.kind, position_kind::Tuple);
  EXPECT_EQ(x.seq(step), (validity_sequent{{}, sorted({ap, ar, bq, as, bt}), {u}}));
  EXPECT_TRUE(x.g().player(step));
  // Reaching the modal step has already logged the splits of the disjunctions, so they are cleared
  // to leave only the letters of this step.
  x.a.log->clear();
  const auto succ = x.g().delta(step);
  // Labels are numbered as boxes first show them along the modal list; the
  // last label's boxes come first, each label's in ascending node order.
  // Each successor starts afresh from the box's body and the bodies of the
  // diamonds of its label: the literal u stays behind.
  const bool a_first = std::min(ap, ar) < bq;
  const std::vector<validity_position> for_a{x.nt({std::min(ap, ar) == ap ? p : r, s}),
                                             x.nt({std::min(ap, ar) == ap ? r : p, s})};
  const validity_position for_b = x.nt({q, t});
  std::vector<validity_position> expected;
  if (a_first) expected = {for_b, for_a[0], for_a[1]};
  else expected = {for_a[0], for_a[1], for_b};
  EXPECT_EQ(succ, expected);
  const number q0 = step.q;
  // The automaton reads one F letter for each box, each from the same state q0, since the
  // successors are alternatives and not steps in a row.
  step_log letters{{q0, F{std::min(ap, ar)}}, {q0, F{std::max(ap, ar)}}};
  letters.insert(a_first ? letters.begin() : letters.end(), {q0, F{bq}});
  EXPECT_EQ(*x.a.log, letters);
}

TEST(LmmcValidityGame, AModalStepWithoutBoxesEndsInNtOfItsLiterals) {
  game_fixture x("<a>p | <b>q | !r");
  const validity_position step = x.modal_step(x.g().initial);
  EXPECT_EQ(x.seq(step).literals, std::vector<int>{x.p("r", false)});
  // With no box to choose, the diamonds demand nothing and only the literal is left. The single
  // move to NT means the sequent is falsified.
  EXPECT_EQ(x.g().delta(step), std::vector<validity_position>{x.nt({x.p("r", false)})});
  EXPECT_EQ(x.g().format(x.g().delta(step).at(0)), "NT ([!r])");
}

TEST(LmmcValidityGame, ConjunctionsVariablesAndTheirLetters) {
  game_fixture x("p & <a>q");
  const int root = x.d->root;
  EXPECT_EQ(x.g().delta(x.g().initial),
            (std::vector<validity_position>{x.nt({x.p("p")}), x.tuple({}, {x.dia("a", x.p("q"))}, {}, 2)}));
  // Both conjuncts start from state 0 and differ in the flag of the letter. The right one is the
  // second new step, so its position carries state 2, while the left one ends in an NT, which
  // keeps no state.
  EXPECT_EQ(*x.a.log, (step_log{{0, Branch{true, root}}, {0, Branch{false, root}}}));

  game_fixture v("nu X.(p & [a]X)");
  const int X = v.var("X");
  const auto after = v.g().delta(v.g().initial);
  ASSERT_EQ(after.size(), 1u);
  // Unfolding X only replaces it by its body. The conjunction stays pending, to be split by a
  // later move.
  EXPECT_EQ(v.seq(after[0]).pending, std::vector<int>{v.branch(false, v.p("p"), v.box("a", X))});
  EXPECT_EQ(*v.a.log, (step_log{{0, F{X}}}));
}

TEST(LmmcValidityGame, LiteralPropagation) {
  game_fixture x("p | [a](p | q) | (p | q)", true);
  const int p = x.p("p"), q = x.p("q"), pq = x.branch(true, p, q), box = x.box("a", pq);
  // p present: p | q keeps q, by F of the disjunction and D of p.
  EXPECT_EQ(x.g().delta(x.tuple({pq}, {box}, {p}, 7)), std::vector<validity_position>{x.tuple({}, {box}, sorted({p, q}), 2)});
  // One move of the game can read several letters. From state 7, F of the disjunction leads to 1,
  // and D of p leads from 1 to 2, the state in the expected tuple. The 7 is arbitrary, as the
  // recording automaton takes any number.
  EXPECT_EQ(*x.a.log, (step_log{{7, F{pq}}, {1, D{p}}}));
  // Without propagation the disjunction splits.
  game_fixture plain("p | [a](p | q) | (p | q)");
  // The index pq comes from the other fixture, which is sound because both prepare the same text.
  // Splitting yields p a second time, and filing keeps it once.
  EXPECT_EQ(plain.g().delta(plain.tuple({pq}, {}, {p}, 7)), std::vector<validity_position>{plain.nt({p, q})});

  // The formula is chosen so that each conjunction and disjunction the rows need exists as a node;
  // the rows then build their sequents directly and do not play from the start.
  game_fixture c("!p | (p & q) | (!p & !q) | (p | !q)", true);
  const int cp = c.p("p"), cq = c.p("q"), np = c.p("p", false), nq = c.p("q", false);
  const int pq_and = c.branch(false, cp, cq), npnq = c.branch(false, np, nq), p_nq = c.branch(true, cp, nq);
  struct row {
    const char* what;
    int node;
    std::vector<int> literals;
    std::vector<validity_position> successors;
    step_log letters;
  };
  // A literal already in the sequent counts as false, since the sequent is a disjunction that is
  // only still open if the literal fails. So with p present, p & q is false and is dropped by D,
  // while with !p present p counts as true and only q remains.
  const std::vector<row> rows = {
      {"a false conjunct drops the conjunction", pq_and, {cp}, {c.nt({cp})}, {{3, D{pq_and}}}},
      {"a true conjunct leaves the other", pq_and, {np}, {c.nt({np, cq})}, {{3, Branch{false, pq_and}}}},
      {"two true conjuncts", npnq, {cp, cq}, {validity_position{}}, {}},
      {"a true disjunct", p_nq, {np}, {validity_position{}}, {}},
      {"two false disjuncts drop the disjunction", p_nq, {cp, nq}, {c.nt({cp, nq})}, {{3, D{p_nq}}}},
  };
  for (const auto& r : rows) {
    // The log is cleared for each row but the table of states is not. The expected successors are
    // all NT or TT, which carry no automaton state, so the growing numbers do not matter.
    c.a.log->clear();
    EXPECT_EQ(c.g().delta(c.tuple({r.node}, {}, sorted(r.literals), 3)), r.successors) << r.what;
    EXPECT_EQ(*c.a.log, r.letters) << r.what;
  }
}

TEST(LmmcValidityGame, OwnersWithTheUnguardedVariant) {
  game_fixture plain("mu X.(p | X)"), ung("mu X.(p | X)", false, true), nu("nu X.(p | X)", false, true);
  EXPECT_FALSE(plain.g().player(plain.g().initial));
  EXPECT_EQ(plain.g().delta(plain.g().initial).size(), 1u);
  EXPECT_TRUE(ung.g().player(ung.g().initial));
  const int X = ung.var("X");
  const auto succ = ung.g().delta(ung.g().initial);
  // Player 0 may unfold the unguarded X or drop it. Dropping it leaves an empty sequent, so the
  // choice is no way to win, but it lets a play end that would otherwise unfold X for ever.
  ASSERT_EQ(succ.size(), 2u);
  EXPECT_EQ(succ[1], ung.nt({}));  // the occurrence dropped
  EXPECT_EQ(*ung.a.log, (step_log{{0, F{X}}, {0, D{X}}}));
  // A greatest fixpoint keeps its owner and its single move even with the unguarded flag set, as
  // dropping it is not offered.
  EXPECT_FALSE(nu.g().player(nu.g().initial));
  EXPECT_EQ(nu.g().delta(nu.g().initial).size(), 1u);
  // A guarded least fixpoint variable belongs to player 0 too, with one move.
  game_fixture guarded("mu X.(p | <a>X)", false, true);
  EXPECT_TRUE(guarded.g().player(guarded.g().initial));
  EXPECT_EQ(guarded.g().delta(guarded.g().initial).size(), 1u);
}

TEST(LmmcValidityGame, LabelsOrderAndHash) {
  game_fixture x("p | <a>q | q");
  const int p = x.p("p"), q = x.p("q"), dq = x.dia("a", q);
  // The label lists modalities before literals, followed by the automaton's text for its state,
  // here q4 from the recording automaton.
  EXPECT_EQ(x.g().format(x.tuple({}, {dq}, {p}, 4)), "Tuple ([<a>q, p], q4)");
  EXPECT_EQ(x.g().format(x.nt({p})), "NT ([p])");
  const auto& c = *x.g().info.compare;
  const auto& h = x.g().info.hash;
  const validity_position tt{};
  // The kind is compared before the contents, in the order TT, NT, Tuple, so an NT with two
  // literals still comes before a tuple with one modality.
  EXPECT_LT(c(tt, x.nt({})), 0);
  EXPECT_LT(c(x.nt({p, q}), x.tuple({}, {dq}, {}, 0)), 0);
  EXPECT_LT(c(x.nt({std::min(p, q)}), x.nt({p, q})), 0);  // a proper prefix first
  EXPECT_LT(c(x.tuple({}, {dq}, {p}, 9), x.tuple({}, {dq}, sorted({p, q}), 0)), 0);  // sequents before states
  EXPECT_GT(c(x.tuple({}, {dq}, {p}, 9), x.tuple({}, {dq}, {p}, 2)), 0);
  EXPECT_GT(c(x.tuple({dq}, {}, {}, 9), x.tuple({}, {dq}, {}, 0)), 0);  // pending lists first
  // One sequent, one id: equal positions are equal values with one hash.
  EXPECT_EQ(x.tuple({}, {dq}, {p}, 3), x.tuple({}, {dq}, {p}, 3));
  EXPECT_EQ(c(x.tuple({}, {dq}, {p}, 3), x.tuple({}, {dq}, {p}, 3)), 0);
  EXPECT_EQ(h(x.tuple({}, {dq}, {p}, 3)), h(x.tuple({}, {dq}, {p}, 3)));

  // The operator is compared before the operands: a disjunction precedes a conjunction even with
  // the larger child indices. In the same way a box precedes a diamond although its label number
  // is higher.
  EXPECT_EQ(compare_formula(Dn::Branch{true, 5, 5}, Dn::Branch{false, 0, 0}), -1);
  EXPECT_EQ(compare_formula(Dn::Branch{false, 0, 0}, Dn::Branch{true, 5, 5}), 1);
  EXPECT_EQ(compare_formula(Dn::Var{0}, Dn::Branch{true, 0, 0}), -1);
  EXPECT_EQ(compare_formula(Dn::Prop{false, 1}, Dn::Modal{true, 0, 0}), 1);
  EXPECT_EQ(compare_formula(Dn::Modal{false, 1, 0}, Dn::Modal{true, 0, 0}), -1);
}

TEST(LmmcValidityGame, InternalFailuresAndForeignPositions) {
  game_fixture x("[a]p | q");
  const int box = x.box("a", x.p("p"));
  // The three failures stand for tuples that ordinary play does not build: a modality in the
  // pending list, a tuple with nothing pending and no modality, and a literal in the modal list.
  EXPECT_EQ(failure_text([&] { x.g().delta(x.tuple({box}, {}, {}, 0)); }), "Labelledmmcvaliditygame.delta: Failure 1!");
  EXPECT_EQ(failure_text([&] { x.g().delta(x.tuple({}, {}, {}, 0)); }), "Labelledmmcvaliditygame.delta: Failure 2!");
  EXPECT_EQ(failure_text([&] { x.g().delta(x.tuple({}, {x.p("q")}, {}, 0)); }),
            "Labelledmmcvaliditygame.delta: Failure 3!");
  // The id 999 was never given out by this game, so it must be refused before it is used as an
  // index. The next check does the same for a node outside the formula.
  EXPECT_THROW(x.g().delta(validity_position{position_kind::Tuple, 999, 0}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(x.tuple({}, {99}, {}, 0), Qorexceptions::InvalidArgument);
  // The formula is copied before its root is changed, because the fixture's game shares the one it
  // was built from.
  auto broken = std::make_shared<Q::decomposed_formula>(*x.d);
  broken->root = 40;
  EXPECT_THROW(get_validity_game(broken, x.a.dpa, false, false), Qorexceptions::InvalidArgument);
}

TEST(LmmcValidityGame, Simplify) {
  const finder x{prepared("(p | q) & ((!p & r) | <a>s) & (nu X.(X & p))")};
  const int p = x.p("p"), np = x.p("p", false), q = x.p("q"), r = x.p("r");
  const int pq = x.branch(true, p, q), npr = x.branch(false, np, r), dis = x.branch(true, npr, x.dia("a", x.p("s")));
  using S = simplified;
  struct row {
    const char* what;
    int node;
    std::vector<int> literals;
    S value;
  };
  // The result has three values. For !p & r, p in the sequent makes !p true but leaves r open, so
  // the whole is undecided; !p in the sequent makes the left side false and with it the
  // conjunction. Modalities and variables stay undecided whatever the literals are.
  const std::vector<row> rows = {
      {"present literal", p, {p}, S::False},   {"complement present", p, {np}, S::True},
      {"absent literal", p, {}, S::Undecided}, {"or with a false side", pq, {p}, S::Undecided},
      {"or with a true side", pq, {np}, S::True}, {"and with a true side", npr, {p}, S::Undecided},
      {"and with a false side", npr, {np}, S::False}, {"modal and undecided", dis, {p}, S::Undecided},
      {"or of false and modal", dis, {np}, S::Undecided}, {"variable", x.var("X"), {p}, S::Undecided},
  };
  for (const auto& row : rows) EXPECT_EQ(simplify(*x.d, row.literals, row.node), row.value) << row.what;
  EXPECT_THROW(simplify(*x.d, {}, 1000), Qorexceptions::InvalidArgument);
}

// ---------------------------------------------------------------------------
// The procedure

namespace {

// The parts are views, so the strings behind them must live until the call returns; temporaries
// written in the braces do.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view part : parts) out += part;
  return out;
}

std::string random_formula(std::mt19937_64& rng, int depth, std::vector<std::string>& bound) {
  // At depth 0 only the cases 0 to 2 can be drawn, which ends the recursion. Above that, 9 and 10
  // reach the default case and bind a fixpoint.
  const int pick = static_cast<int>(rng() % (depth > 0 ? 11 : 3));
  auto sub = [&] { return random_formula(rng, depth - 1, bound); };
  const std::string label = rng() % 3 == 0 ? "b" : "a";
  switch (pick) {
    case 0: return std::vector<std::string>{"p", "q", "!p", "!q"}[rng() % 4];
    // Variables are used only without a negation, and only those bound outside this point, so the
    // formulas are closed and their fixpoints well formed.
    case 1: return bound.empty() ? "tt" : bound[rng() % bound.size()];
    case 2: return rng() % 2 ? "p" : "ff";
    case 3:
    case 4: {
      // Both sides are drawn in separate initialisers, which run in order. As arguments of a
      // function call their order would be open, and one seed could give different formulas.
      const std::string l = sub(), r = sub();
      return cat({"(", l, pick == 3 ? " | " : " & ", r, ")"});
    }
    case 5:
    case 6: return cat({"<", label, ">", sub()});
    case 7:
    case 8: return cat({"[", label, "]", sub()});
    default: {
      // The name comes from the nesting depth, so nested binders differ while neighbouring ones
      // may both be X0. The preparation renames such repeats.
      const std::string v = cat({"X", std::to_string(bound.size())});
      bound.push_back(v);
      const std::string body = sub();
      bound.pop_back();
      return cat({rng() % 2 ? "mu " : "nu ", v, ".(", body, ")"});
    }
  }
}

// Small labelled systems over p and q with edges labelled a and b.
std::string random_system(std::mt19937_64& rng) {
  const int n = 1 + static_cast<int>(rng() % 3);
  std::string out = "lts ";
  // The header takes the highest state number and not the count, so one state is written as lts 0.
  out += std::to_string(n - 1);
  out += ";\nstart 0;\n";
  for (int s = 0; s < n; ++s) {
    out += std::to_string(s);
    out += ' ';
    // Each state gets at most two edges, drawn with replacement, so an edge may appear twice.
    // Targets are taken modulo n and always exist.
    for (int e = static_cast<int>(rng() % 3), first = 1; e > 0; --e, first = 0) {
      if (!first) out += ',';
      out += rng() % 2 ? "a:" : "b:";
      out += std::to_string(rng() % n);
    }
    out += ' ';
    const bool p = rng() % 2, q = rng() % 2;
    out += p ? (q ? "p,q" : "p") : (q ? "q" : "");
    out += ";\n";
  }
  return out;
}

} // namespace

TEST(LmmcValidityProcedure, KnownVerdictsUnderEveryOptionWithCheckedCounterModels) {
  const std::vector<std::string> valid_formulas = {
      "tt", "p | !p", "[a]p | <a>!p", "nu X.[a]X", "nu X.X", "nu X.(p | X)", "[a]tt", "[a]p | [b]q | <a>!p",
      "(mu X.(p | <a>X)) | (nu Y.(!p & [a]Y))", "(nu X.(p & [a]X & [b]X)) ==> [b]p",
      "[a](p ==> q) ==> ([a]p ==> [a]q)", "(mu X.(p | <b>X)) <==> (p | <b>(mu X.(p | <b>X)))"};
  const std::vector<std::string> falsifiable = {"ff", "p", "[a]p", "<a>tt", "[a]p | <b>!p", "mu X.[a]X",
                                                "mu X.X", "mu X.(p | X)", "nu X.<a>X", "p ==> [a]p",
                                                "[a]p | [b]q", "(nu X.(p & [a]X)) ==> [b]p"};
  for (const auto& options : option_sets) {
    for (const auto& f : valid_formulas) EXPECT_TRUE(valid(solve(f, options))) << f << " / " << joined(options);
    for (const auto& f : falsifiable) {
      const solved_run s = solve(f, options);
      // This stops the test on a wrong verdict, as there would be no model text to evaluate in the
      // next step.
      ASSERT_FALSE(valid(s)) << f << " / " << joined(options);
      const std::string model = model_text(s);
      EXPECT_FALSE(Lmmcreference::holds(f, model)) << f << " / " << joined(options) << "\n" << model;
    }
    // Satisfiability: the negation's counter-model is a model.
    for (const std::string f : {"<a>tt & [a]ff", "mu X.<b>X"})
      EXPECT_TRUE(valid(solve("!(" + f + ")", options))) << f << " / " << joined(options);
    for (const std::string f : {"<a>p & <b>!p & [a]!q", "nu X.(<a>X & [b]ff)"}) {
      const solved_run s = solve("!(" + f + ")", options);
      ASSERT_FALSE(valid(s)) << f << " / " << joined(options);
      EXPECT_TRUE(Lmmcreference::holds(f, model_text(s))) << f << " / " << joined(options);
    }
  }
}

TEST(LmmcValidityProcedure, RandomFormulasAgreeAcrossOptionsAndWithTheirMeaning) {
  // The generator's sequence is fixed by the standard, so the seed gives the same draws
  // everywhere. Adding or removing a draw changes every later formula.
  const std::uint64_t seed = 11;
  std::mt19937_64 rng(seed);
  int falsified = 0, proved = 0;
  for (int i = 0; i < 70; ++i) {
    std::vector<std::string> bound;
    const std::string f = random_formula(rng, 3, bound);
    std::optional<bool> verdict;
    for (const auto& options : option_sets) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ": " + f + " / " + joined(options));
      const solved_run s = solve(f, options);
      // Each verdict is compared with the one before, so any option that disagrees is reported
      // with its own trace. After the loop the optional is set, since there is at least one option
      // set.
      if (verdict) {
        EXPECT_EQ(valid(s), *verdict);
      }
      verdict = valid(s);
      if (!valid(s)) {
        const std::string model = model_text(s);
        EXPECT_FALSE(Lmmcreference::holds(f, model)) << model;
      }
    }
    // A valid formula holds on every system.
    if (*verdict) {
      ++proved;
      // Random systems can only refute a claimed validity, not prove it. They complement the other
      // branch, where each falsified formula has already been checked against its own model.
      for (int k = 0; k < 5; ++k) {
        const std::string ts = random_system(rng);
        EXPECT_TRUE(Lmmcreference::holds(f, ts)) << "seed " << seed << ": " << f << " on\n" << ts;
      }
    } else {
      ++falsified;
    }
  }
  // These bounds guard the test itself: if the generator drifted to formulas of only one kind, the
  // checks for the other kind would pass without having run.
  EXPECT_GT(falsified, 10);
  EXPECT_GT(proved, 5);
}

TEST(LmmcValidityProcedure, CounterModelShapes) {
  struct shape {
    std::string formula, model;
  } shapes[] = {
      {"p", "lts 0;\nstart 0;\n0  ;\n"},
      {"[a]p", "lts 1;\nstart 0;\n0 a:1 ;\n1  ;\n"},
      {"!p | [b]q", "lts 1;\nstart 0;\n0 b:1 p;\n1  ;\n"},
      // A modal step without a box: one state without transitions, with the
      // propositions of its negative literals.
      {"<a>p | !q | !p", "lts 0;\nstart 0;\n0  p,q;\n"},
      {"[a]p | <b>!p", "lts 1;\nstart 0;\n0 a:1 ;\n1  ;\n"},
  };
  for (const auto& s : shapes) EXPECT_EQ(model_text(solve(s.formula)), s.model) << s.formula;
  // Two boxes of one label: two transitions with it, the box with the larger
  // node first.
  const finder x{prepared("[a]p | [a]!q")};
  const int bp = x.box("a", x.p("p")), bq = x.box("a", x.p("q", false));
  const std::string two = model_text(solve("[a]p | [a]!q"));
  // Falsifying [a]p needs an a-successor without p, falsifying [a]!q one with q. If the box for p
  // has the larger node its successor becomes state 1 and has no propositions, and state 2 carries
  // q; otherwise the two change places.
  EXPECT_EQ(two, bp > bq ? "lts 2;\nstart 0;\n0 a:1,a:2 ;\n1  ;\n2  q;\n" : "lts 2;\nstart 0;\n0 a:1,a:2 ;\n1  q;\n2  ;\n");
  EXPECT_FALSE(Lmmcreference::holds("[a]p | [a]!q", two));
  // With "ann" every state carries its position's label, without it none.
  const std::string annotated = model_text(solve("[a]p", {"ann"}));
  EXPECT_EQ(annotated.rfind("lts 1;\nstart 0;\n0 a:1  \"Tuple ([[a]p], ", 0), 0u) << annotated;
  EXPECT_NE(annotated.find("\n1   \"NT ([p])\";\n"), std::string::npos) << annotated;
  const std::string compacted = model_text(solve("[a]p", {"ann", "comp"}));
  EXPECT_NE(compacted.find("\n1   \"NT ([p]) 1\";\n"), std::string::npos) << compacted;
}

TEST(LmmcValidityProcedure, UnguardedLeastFixpointsEndTheExtraction) {
  // In each formula X can be unfolded again without a modal step in between, so with the guarded
  // transformation switched off the extraction has to cope with these repeats and still print a
  // finite system.
  for (const std::string f : {"mu X.X", "mu X.(p | X)", "mu X.(X | [a]ff)", "mu X.((X & q) | <b>p)", "mu X.(X | [a]X)"})
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"woguarded"}, std::vector<std::string>{"comp", "woguarded"}}) {
      const solved_run s = solve(f, options);
      ASSERT_FALSE(valid(s)) << f;
      const std::string model = model_text(s);
      EXPECT_FALSE(Lmmcreference::holds(f, model)) << f << " / " << joined(options) << "\n" << model;
    }
  // The model shows what remains once X is dropped: [a]ff alone, which any a-edge falsifies.
  EXPECT_EQ(model_text(solve("mu X.(X | [a]ff)", {"woguarded"})), "lts 1;\nstart 0;\n0 a:1 ;\n1  ;\n");
}

TEST(LmmcValidityProcedure, StrategiesThatDoNotLeadToAModelFailWithOneLine) {
  using chooser = std::function<std::optional<int>(const Qorgames::explicit_initpg&, int)>;
  auto model_under = [](const std::string& f, const chooser& choose) {
    const auto r = run(f, {"woguarded", "ann"});
    const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
    // Every node is declared lost for player 0, whatever the real winner, so that the verdict
    // always offers a model and the chosen strategy alone decides how extraction goes.
    const auto v = r.verdict([](int) { return std::optional<bool>(false); }, [g, choose](int n) { return choose(g, n); });
    std::string out;
    // The printer is what runs under failure_text here, so a bad strategy is expected to surface
    // when the model is printed and not when the verdict is asked for.
    const std::string failure = failure_text(
        [&] { std::get<Decisionprocedures::FalsifiableWithModel>(v).printer([&out](const std::string& t) { out += t; }); });
    return failure == "no failure" ? out : failure;
  };
  EXPECT_EQ(model_under("p & q", [](const auto&, int) { return std::nullopt; }),
            "Counter-model extraction: the strategy gives no successor for node 0 of the decision game.");
  // Answering 0 everywhere makes the conjunction at node 0 point to itself, although its only
  // moves lead to its two conjuncts.
  EXPECT_EQ(model_under("p & q", [](const auto&, int) { return std::optional<int>(0); }),
            "Counter-model extraction: the strategy moves from node 0 of the decision game to node 0, "
            "which is not a successor.");
  // Player 1 keeps the unguarded greatest fixpoint pending, round a cycle
  // without a modal step (a winning strategy would not).
  const chooser keep_the_variable = [](const Qorgames::explicit_initpg& g, int n) {
    const auto& succ = g.game.at(static_cast<std::size_t>(n)).successors;
    for (int s : succ)
      if (g.game.at(static_cast<std::size_t>(s)).label.rfind("Tuple ([nu X", 0) == 0) return std::optional<int>(s);
    return std::optional<int>(succ.at(0));
  };
  // With a box pending no state without successors falsifies the sequent.
  const std::string boxed = model_under("nu X.(X & [a]p)", keep_the_variable);
  // Only the beginning and the end of the message are checked, since the number of the node on the
  // cycle depends on the order of exploration.
  EXPECT_EQ(boxed.rfind("Counter-model extraction: the strategy cycles through node ", 0), 0u) << boxed;
  EXPECT_NE(boxed.find(" without a modal step."), std::string::npos) << boxed;
  // With a literal in its place the state closes, and it does falsify.
  const std::string closed = model_under("(nu X.(X & p)) | q", keep_the_variable);
  EXPECT_EQ(closed.rfind("lts 0;\nstart 0;\n0  ", 0), 0u) << closed;
  EXPECT_FALSE(Lmmcreference::holds("(nu X.(X & p)) | q", closed)) << closed;
}

TEST(LmmcValidityProcedure, MessagesAtVerbosityOneAndTwo) {
  {
    captured c = listening(1);
    auto r = run("tt", {}, c.channels);
    EXPECT_EQ(*c.main, "Decision Procedure For Labelled Modal Mu Calculus\n");
    // The game is explored before the statistics are shown, so that the counts cover all positions
    // and automaton steps.
    Qorgames::build_explicit_initpg(r.game, nullptr);
    r.show_stats();
    EXPECT_EQ(*c.main, "Decision Procedure For Labelled Modal Mu Calculus\nGame has 1 states (NBA 1 , DPA 1).\n");
  }
  {
    captured c = listening(2);
    auto r = run("[a]p | <a>!p | (mu X.X)", {"comp", "woguarded"}, c.channels);
    Qorgames::build_explicit_initpg(r.game, nullptr);
    r.show_stats();
    // The cardinality 7 is made up of two disjunctions, [a]p, p, <a>!p, !p and the variable X,
    // whose binder is not counted separately.
    EXPECT_EQ(Testsupport::mask_times(*c.detail),
              "Transforming given formula...T sec\nTransformed formula: [a]p | <a>!p | mu X.X\nFormula Length: 12\n"
              "Formula Variable Occurrences: 1\nSubformula Cardinality: 7\n");
    EXPECT_EQ(Testsupport::mask_times(*c.progress),
              "Decompose formula...T sec\nInitializing automata...T sec\n"
              "nba_states: 1\nnba_transitions: 5\ndpa_states: 2\ndpa_transitions: 5\n"
              "game_states: 4\ngame_cached_timing: T sec\ngame_timing: T sec\n"
              "dpa_cached_timing: T sec\ndpa_timing: T sec\nnba_cached_timing: T sec\nnba_timing: T sec\n");
    EXPECT_EQ(*c.main, "Decision Procedure For Labelled Modal Mu Calculus\nGame has 4 states (NBA 1 , DPA 2).\n");
  }
}

TEST(LmmcValidityProcedure, LabelsOrdersAndTheGuardedTransformation) {
  auto explored = [](const std::string& f, const std::vector<std::string>& o) {
    return Qorgames::build_explicit_initpg(run(f, o).game, nullptr);
  };
  // Labels only with "ann"; compacted labels end with the carried priority.
  for (const auto& n : explored("[a]p | <a>!p", {}).game) EXPECT_EQ(n.label, "");
  const auto annotated = explored("[a]p | <a>!p", {"ann"}).game;
  EXPECT_EQ(annotated.at(0).label.rfind("Tuple ([[a]p | <a>!p], ", 0), 0u) << annotated.at(0).label;
  const auto compacted = explored("[a]p | <a>!p", {"ann", "comp"}).game;
  // The test looks at the last two characters, because the automaton state in front of the carried
  // priority is not fixed here. At the start the priority is 0.
  EXPECT_EQ(compacted.at(0).label.substr(compacted.at(0).label.size() - 2), " 0");
  // Both depth options order by ascending depth, as "prefersmall" alone.
  const std::string f = "(p & q) | <a>[b]r | (mu X.(s | <a>X))";
  EXPECT_EQ(explored(f, {"prefersmall", "preferlarge", "ann"}), explored(f, {"prefersmall", "ann"}));
  // The formula mixes subformulas of different depth, so the two preferences must really yield
  // different games; otherwise the equality above would prove little.
  EXPECT_NE(explored(f, {"preferlarge", "ann"}), explored(f, {"prefersmall", "ann"}));
  // An unknown option is ignored and gives no error, so the game must equal the one without it.
  EXPECT_EQ(explored(f, {"nosuch", "ann"}), explored(f, {"ann"}));
  // A guarded formula is the same game with and without "woguarded".
  EXPECT_EQ(explored(f, {"woguarded", "ann"}), explored(f, {"ann"}));
  // For an unguarded formula the option must change the game, which shows that the equality before
  // it comes from guardedness and not from the option being ignored.
  EXPECT_NE(explored("mu X.(p | X)", {"woguarded", "ann"}), explored("mu X.(p | X)", {"ann"}));
}

TEST(LmmcValidityProcedure, FailuresUnsolvedVerdictAndRegistration) {
  EXPECT_EQ(failure_text([] { run("<>p"); }), "Formula is not able to be interpreted as LMMC");
  EXPECT_EQ(failure_text([] { run("mu X.!X"); }), "Variable X is under an odd number of negations!");
  EXPECT_EQ(failure_text([] { run("[a]X"); }), "The formula has a free fixpoint variable.");

  const auto r = run("p");
  // Without a known winner the result is still the falsifiable alternative. The printer is not
  // called, so the missing strategy does not show here.
  EXPECT_TRUE(std::holds_alternative<Decisionprocedures::FalsifiableWithModel>(
      r.verdict([](int) { return std::nullopt; }, [](int) { return std::nullopt; })));
  EXPECT_TRUE(std::holds_alternative<Decisionprocedures::Valid>(
      r.verdict([](int) { return std::optional<bool>(true); }, [](int) { return std::nullopt; })));

  // The registry is shared by the whole test process, so the test initialises it before
  // registering and again at the end, leaving no procedure behind that a later registration would
  // clash with.
  Validitygamesregistry::init();
  register_();
  EXPECT_EQ(Validitygamesregistry::find_validity_procedure("lmmc").description,
            "Decision Procedure For Labelled Modal Mu Calculus");
  EXPECT_EQ(failure_text([] { register_(); }), "Procedure `lmmc' already registered!\n");
  Validitygamesregistry::init();
}
