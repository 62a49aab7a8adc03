/*
 * Tests the parity game that decides PDL validity, first position by position and then as a whole
 * procedure. The game tests compare successors, priorities and the letters sent to the automaton,
 * which is replaced by a recording one with predictable state numbers. The procedure tests take
 * formula text through exploration, solving and verdict, then have the printed counter-model
 * judged by the reference semantics. A position stands for the disjunction of its formulas, which
 * player 0 defends and player 1 tries to refute. Sorting renumbers the nodes of a formula, so the
 * tests find them by printed text.
 */
#include "quillon/src/automata/pdl/pdlvaliditygame.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/solvers/recursive.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/pdlreference.hpp"
#include "quillon/test/support/run_program.hpp"

using namespace Pdlvaliditygame;
namespace Q = Qorpdlformula;
using Pdlthreadnba::Branch;
using Pdlthreadnba::D;
using Pdlthreadnba::F;
using Pdlthreadnba::N;

namespace {

// ---------------------------------------------------------------------------
// The game over a recording automaton: every (state, letter) step gets a new
// state number, the odd numbers accepting, and the steps are logged.

using step_log = std::vector<std::pair<number, thread_letter>>;

// The log is shared because the transition function inside dba keeps its own reference; copies of
// dba still write to the log that the test reads.
struct recording_dba {
  std::shared_ptr<step_log> log = std::make_shared<step_log>();
  thread_dba dba;
};

recording_dba make_recording_dba() {
  recording_dba r;
  auto log = r.log;
  // Remembers the target of each state and letter, so the automaton stays deterministic: repeating
  // a step gives the same state again instead of a new one.
  auto table = std::make_shared<std::map<std::pair<number, std::int64_t>, number>>();
  // In order: comparison and text of states, comparison and text of letters, the initial state 0,
  // the transition and the acceptance. A state prints as q and its number, as in q4.
  r.dba = thread_dba{{Qorbasedata::Comparators::default_<number>(), [](const number& q) { return "q" + std::to_string(q); }},
                     {Qorbasedata::Comparators::default_<thread_letter>(), [](const thread_letter&) { return ""; }},
                     0,
                     [log, table](const number& q, const thread_letter& l) {
                       // Logged before the lookup, so a repeated step appears in the log each time
                       // it is asked for.
                       log->emplace_back(q, l);
                       // The integer code gives the letter an order that the map can use without a
                       // comparator of its own.
                       const auto key = std::make_pair(q, Pdlthreadnba::letter_code(l));
                       auto it = table->find(key);
                       if (it != table->end()) return it->second;
                       // 0 is taken by the initial state, so the first new step leads to 1 and the
                       // second to 2. The automaton states in the expected positions below rest on
                       // this count.
                       const number n = static_cast<number>(table->size()) + 1;
                       table->emplace(key, n);
                       return n;
                     },
                     [](const number& q) { return q % 2 == 1; }};
  return r;
}

Q::comparator_builder default_order() {
  return [](const Q::decomposed_formula& d) {
    // The comparator may be used after this call has returned, so it holds its own copy of the
    // formula, which compare_formula needs to look up what the nodes refer to.
    auto table = std::make_shared<const Q::decomposed_formula>(d);
    return Qorbasedata::comparator<Q::decomposed_node>(
        [table](const Q::decomposed_node& a, const Q::decomposed_node& b) { return compare_formula(*table, a, b); });
  };
}

// The formula as the procedure prepares it.
std::shared_ptr<const Q::decomposed_formula> prepared(const std::string& text) {
  // Positive form comes first, then decomposition, then sorting. Sorting renumbers the nodes, and
  // the numbers used by the tests are those after it.
  const Q::pdl_formula f = Q::formula_to_positive(Pdlreference::parse(text));
  return std::make_shared<const Q::decomposed_formula>(
      Q::sort_decomposed_formula(Q::normal_form_formula_to_decomposed_formula(f, Q::pdl_formula_link_map), default_order()));
}

int node(const Q::decomposed_formula& d, const std::string& text) {
  for (std::size_t i = 0; i < d.nodes.size(); ++i)
    if (Q::format_decomposed_formula(d, static_cast<int>(i)) == text) return static_cast<int>(i);
  ADD_FAILURE() << "no node " << text;
  return -1;
}

struct game_fixture {
  std::shared_ptr<const Q::decomposed_formula> d;
  recording_dba a = make_recording_dba();
  // Built from d and from the automaton, so both are declared ahead of it: initialisation follows
  // the order of declaration, not that of the constructor's list.
  validity_game g;
  explicit game_fixture(const std::string& text, bool litpro = false)
      : d(prepared(text)), g(get_validity_game(d, a.dba, litpro)) {}
  int n(const std::string& text) const { return node(*d, text); }
};

using H = std::vector<int>;

// Takes the pending formulas with their histories, then modal nodes, literals and the automaton
// state. Positions are compared list by list, so callers pass modal nodes and literals in
// ascending order, using sorted() where the numbering is not known.
Tuple tuple(std::vector<pending_formula> p, std::vector<int> m, std::vector<int> l, number q) {
  return Tuple{{std::move(p), std::move(m), std::move(l)}, q};
}

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---------------------------------------------------------------------------
// Running the procedure

Qormessage::channel_ref silent() { return Qormessage::add_anonymous_root_channel(); }

// The texts are shared with the listeners, which go on appending after this struct has been
// returned by value.
struct captured {
  Decisionprocedures::channel_triple channels;
  std::shared_ptr<std::string> main = std::make_shared<std::string>(), detail = std::make_shared<std::string>(),
                               progress = std::make_shared<std::string>();
};

// Channels as the front end sets them at verbosity 1 (main listening) or 2.
captured listening(int verbosity) {
  captured c;
  c.channels = {silent(), silent(), silent()};
  // The listener takes the pointer by value and so keeps the text alive for as long as it exists
  // itself.
  auto attach = [](const Qormessage::channel_ref& ch, std::shared_ptr<std::string> to) {
    Qormessage::add_listener(Qormessage::new_listener([to](const Qormessage::channel_ref&, const std::string& t,
                                                           std::int64_t) { *to += t; }),
                             ch);
  };
  // A channel that gets no listener leaves its text empty, which the check at verbosity 1 relies
  // on.
  if (verbosity >= 1) attach(c.channels.main, c.main);
  if (verbosity >= 2) {
    attach(c.channels.detail, c.detail);
    attach(c.channels.progress, c.progress);
  }
  return c;
}

Decisionprocedures::validity_result run(const std::string& text, const std::vector<std::string>& options,
                                        const Decisionprocedures::channel_triple& ch) {
  return validity_proc(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {}), options, ch);
}
// The same run on channels without listeners, for tests that care only about the result.
Decisionprocedures::validity_result run(const std::string& text, const std::vector<std::string>& options = {}) {
  return run(text, options, {silent(), silent(), silent()});
}

struct solved_run {
  Decisionprocedures::validity_result result;
  Decisionprocedures::validity_verdict verdict;
};

// Explored, solved by the exhaustive reference solver (or, for the larger
// games of random formulas, by the library's recursive solver), judged.
solved_run solve(const std::string& text, const std::vector<std::string>& options = {}, bool exhaustive = true) {
  // Valid is only a start value; the verdict is set below, once the game has been solved.
  solved_run s{run(text, options), Decisionprocedures::Valid{}};
  // Exploring numbers the positions. The winner and strategy lists are indexed by those numbers,
  // and the verdict asks its questions in them.
  const auto game = Qorgames::build_explicit_initpg(s.result.game, nullptr);
  std::vector<int> w, st;
  if (exhaustive) {
    std::tie(w, st) = Mmcreference::solve(game.game);
  } else {
    std::tie(w, st) = Recursive::mcnaughton_zielonka(Torvane::paritygame_of_explicit(game.game),
                                                     Univsolve::universal_solve_def_options(false, 2));
  }
  // Winner and strategy are copied into the two functions, because the strategy is still consulted
  // by the model printer, which model_text calls after this function has returned. A negative
  // entry means no answer and becomes an empty optional; winner 0 means valid.
  s.verdict = s.result.verdict(
      [w](int n) -> std::optional<bool> {
        if (w.at(static_cast<std::size_t>(n)) < 0) return std::nullopt;
        return w[static_cast<std::size_t>(n)] == 0;
      },
      [st](int n) -> std::optional<int> {
        // The range is checked here by at, so the plain index two lines down cannot leave the
        // list.
        if (st.at(static_cast<std::size_t>(n)) < 0) return std::nullopt;
        return st[static_cast<std::size_t>(n)];
      });
  return s;
}

bool valid(const solved_run& s) { return std::holds_alternative<Decisionprocedures::Valid>(s.verdict); }

std::string model_text(const solved_run& s) {
  const auto* m = std::get_if<Decisionprocedures::FalsifiableWithModel>(&s.verdict);
  // A valid formula has no counter-model, and its text is empty.
  if (!m) return "";
  std::string out;
  m->printer([&out](const std::string& t) { out += t; });
  return out;
}

// The options may change the order of the nodes, the labels or the moves, but the verdict has to
// be the same under each set.
const std::vector<std::vector<std::string>> option_sets = {
    {}, {"comp"}, {"litpro"}, {"ann"}, {"prefersmall"}, {"preferlarge"}, {"comp", "litpro", "ann"},
    {"prefersmall", "preferlarge", "litpro"}, {"woguarded"},
};

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += x + " ";
  return s;
}

} // namespace

// ---------------------------------------------------------------------------
// The game

TEST(PdlValidityGame, ConstantsAndTheInitialPosition) {
  // Constants start in the terminal positions, which loop on themselves: TT has priority 0 and is
  // won by player 0, NT has priority 1 and is won by player 1. They are recognised without a step
  // of the automaton, so its log stays empty.
  game_fixture tt("tt"), ff("ff"), pq("p & q");
  EXPECT_EQ(tt.g.initial, validity_position(TT{}));
  EXPECT_EQ(tt.g.omega(TT{}), 0);
  EXPECT_TRUE(tt.g.player(TT{}));
  EXPECT_EQ(tt.g.delta(TT{}), std::vector<validity_position>{TT{}});
  EXPECT_EQ(ff.g.initial, validity_position(NT{}));
  EXPECT_EQ(ff.g.omega(NT{}), 1);
  EXPECT_EQ(ff.g.delta(NT{}), std::vector<validity_position>{NT{}});
  // A conjunction starts as the one pending formula, with an empty history and the automaton's
  // initial state. The choice of a conjunct belongs to player 1, hence the false from player.
  EXPECT_EQ(pq.g.initial, validity_position(tuple({{pq.n("p & q"), {}}}, {}, {}, 0)));
  EXPECT_FALSE(pq.g.player(pq.g.initial));
  EXPECT_TRUE(tt.a.log->empty());
}

TEST(PdlValidityGame, MovesAndTheirLetters) {
  using L = step_log;
  {
    game_fixture x("p | !p");
    const int root = x.n("p | !p");
    // Both disjuncts become literals in one step, and as they contradict each other their
    // disjunction holds. The play ends in TT after the single letter F.
    EXPECT_EQ(x.g.delta(x.g.initial), std::vector<validity_position>{TT{}});
    EXPECT_EQ(*x.a.log, (L{{0, F{root}}}));
  }
  {
    // After the split one diamond and one literal remain: the modal step
    // without a box ends in NT with that literal.
    game_fixture x("<a>p | !p");
    const auto after = x.g.delta(x.g.initial);
    // State 1 is the first new automaton state. Being odd it is accepting, and the position gets
    // priority 1.
    ASSERT_EQ(after, std::vector<validity_position>{tuple({}, {x.n("<a>p")}, {x.n("!p")}, 1)});
    EXPECT_TRUE(x.g.player(after[0]));
    EXPECT_EQ(x.g.omega(after[0]), 1);
    EXPECT_EQ(x.g.delta(after[0]), std::vector<validity_position>{NT{{x.n("!p")}}});
  }
  {
    // A box over an iteration: the refuter picks the child or the unfolding,
    // each carrying the iteration in its history.
    game_fixture x("[a^*]p | q");
    const int star = x.n("[a^*]p"), root = x.n("[a^*]p | q");
    const auto split = x.g.delta(x.g.initial);
    // The disjunction is split before the star is touched. q goes straight to the literals, and
    // the star starts with an empty history.
    ASSERT_EQ(split, std::vector<validity_position>{tuple({{star, {}}}, {}, {x.n("q")}, 1)});
    x.a.log->clear();
    // The split used state 1, so the left step yields 2 and the right one 3. The left position
    // holds nothing but literals and becomes NT, which carries no automaton state; that is why 2
    // does not appear.
    EXPECT_EQ(x.g.delta(split[0]),
              (std::vector<validity_position>{NT{sorted({x.n("p"), x.n("q")})},
                                              tuple({}, {x.n("[a][a^*]p")}, {x.n("q")}, 3)}));
    EXPECT_EQ(*x.a.log, (L{{1, Branch{true, star}}, {1, Branch{false, star}}}));
    (void)root;
  }
  // The expectations are functions of the fixture because node numbers exist only after the
  // formula has been prepared. Lambdas without captures convert to these plain function pointers.
  struct one_step {
    std::string formula, head;
    std::vector<validity_position> (*expected)(const game_fixture&);
    std::vector<thread_letter> (*letters)(const game_fixture&);
  };
  // Where player 1 chooses, as at a box over a choice or a diamond over a test, there are two
  // successors with the letters L and R; otherwise the parts enter one position under F. For p &
  // <a>q the left side ends in NT but has used state 1, so the right side carries state 2.
  const std::vector<one_step> steps = {
      {"[a|b]p", "[a|b]p",
       [](const game_fixture& x) {
         return std::vector<validity_position>{tuple({}, {x.n("[a]p")}, {}, 1), tuple({}, {x.n("[b]p")}, {}, 2)};
       },
       [](const game_fixture& x) {
         return std::vector<thread_letter>{Branch{true, x.n("[a|b]p")}, Branch{false, x.n("[a|b]p")}};
       }},
      {"<a|b>p", "<a|b>p",
       [](const game_fixture& x) {
         return std::vector<validity_position>{tuple({}, sorted({x.n("<a>p"), x.n("<b>p")}), {}, 1)};
       },
       [](const game_fixture& x) { return std::vector<thread_letter>{F{x.n("<a|b>p")}}; }},
      {"[p?]q", "[p?]q",
       [](const game_fixture& x) { return std::vector<validity_position>{NT{sorted({x.n("!p"), x.n("q")})}}; },
       [](const game_fixture& x) { return std::vector<thread_letter>{F{x.n("[p?]q")}}; }},
      {"<p?>q", "<p?>q",
       [](const game_fixture& x) { return std::vector<validity_position>{NT{{x.n("p")}}, NT{{x.n("q")}}}; },
       [](const game_fixture& x) {
         return std::vector<thread_letter>{Branch{true, x.n("<p?>q")}, Branch{false, x.n("<p?>q")}};
       }},
      {"[a.b]p", "[a.b]p",
       [](const game_fixture& x) { return std::vector<validity_position>{tuple({}, {x.n("[a][b]p")}, {}, 1)}; },
       [](const game_fixture& x) { return std::vector<thread_letter>{F{x.n("[a.b]p")}}; }},
      {"<a^*>p", "<a^*>p",
       [](const game_fixture& x) {
         return std::vector<validity_position>{tuple({}, {x.n("<a><a^*>p")}, {x.n("p")}, 1)};
       },
       [](const game_fixture& x) { return std::vector<thread_letter>{F{x.n("<a^*>p")}}; }},
      {"p & <a>q", "p & <a>q",
       [](const game_fixture& x) {
         return std::vector<validity_position>{NT{{x.n("p")}}, tuple({}, {x.n("<a>q")}, {}, 2)};
       },
       [](const game_fixture& x) {
         return std::vector<thread_letter>{Branch{true, x.n("p & <a>q")}, Branch{false, x.n("p & <a>q")}};
       }},
  };
  for (const auto& s : steps) {
    // A new fixture for each formula starts the state numbers at 1 again.
    game_fixture x(s.formula);
    EXPECT_EQ(x.g.delta(x.g.initial), s.expected(x)) << s.formula;
    std::vector<thread_letter> letters;
    for (const auto& [q, l] : *x.a.log) letters.push_back(l);
    EXPECT_EQ(letters, s.letters(x)) << s.formula;
  }
}

TEST(PdlValidityGame, ModalStepsGroupTheBoxesByProgram) {
  game_fixture x("[a]p | [b]q | [a]r | <a>s | <b>t | <c>u");
  const int ap = x.n("[a]p"), bq = x.n("[b]q"), ar = x.n("[a]r");
  // Built by hand with automaton state 5, so no play is needed to reach it. The box [a]p leads to
  // p and s, its own child and the child of the diamond over a. <c>u has no box to go with, and
  // the literal u does not survive the step.
  const validity_position step = tuple({}, sorted({ap, bq, ar, x.n("<a>s"), x.n("<b>t"), x.n("<c>u")}), {x.n("u")}, 5);
  const auto succ = x.g.delta(step);
  // Programs numbered by their first box in ascending node order; the steps
  // are listed program by program in reverse numbering, boxes ascending.
  const std::vector<int> boxes = sorted({ap, bq, ar});
  // Which program comes first depends on the sorting, so the expected order is worked out from the
  // node numbers. If the ascending boxes belong to a, b, a, then a is the first program, and the
  // list is [b]q followed by the two boxes over a.
  const bool a_first = boxes[0] != bq;
  std::vector<int> a_boxes = sorted({ap, ar});
  std::vector<int> order;
  if (a_first) order = {bq, a_boxes[0], a_boxes[1]};
  else order = {a_boxes[0], a_boxes[1], bq};
  auto step_of = [&x](int box) -> validity_position {
    // Cuts off the three characters of a box over a one-letter program, such as [a].
    const std::string child = Q::format_decomposed_formula(*x.d, box).substr(3);
    if (box == x.n("[b]q")) return NT{sorted({x.n("q"), x.n("t")})};
    return NT{sorted({x.n(child), x.n("s")})};
  };
  ASSERT_EQ(succ.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(succ[k], step_of(order[k])) << k;
  // The automaton hears the steps in the order they were made.
  step_log expected;
  // The steps all start from state 5, and the log holds them in the reverse of the listed order:
  // listed as the b box, a box one, a box two, they are heard as a box two, a box one, b box.
  for (auto it = order.rbegin(); it != order.rend(); ++it) expected.emplace_back(5, N{*it});
  EXPECT_EQ(*x.a.log, expected);
}

TEST(PdlValidityGame, HistoriesEndLoopsWithoutAModalStep) {
  // [(a^*)^*]p: the outer iteration comes back through the inner one's child
  // without a modal step; the box holds.
  game_fixture b("[a^*^*]p");
  const int outer = b.n("[a^*^*]p"), inner = b.n("[a^*][a^*^*]p");
  const auto first = b.g.delta(b.g.initial);
  ASSERT_EQ(first.size(), 2u);
  // The right choice unfolds the outer star. The inner box is now pending and its history names
  // the outer one, which lets the next expansion recognise it as met before.
  EXPECT_EQ(first[1], validity_position(tuple({{inner, {outer}}}, {}, {}, 2)));
  const auto second = b.g.delta(first[1]);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], validity_position(TT{}));
  // The diamond met the same way is dropped.
  game_fixture d("<a^*^*>p");
  const int dinner = d.n("<a^*><a^*^*>p");
  const auto one = d.g.delta(d.g.initial);
  ASSERT_EQ(one, std::vector<validity_position>{tuple({{dinner, sorted({d.n("<a^*^*>p")})}}, {}, {d.n("p")}, 1)});
  // The new state is 2, one step after 1, so the diamond that is dropped here sends no letter of
  // its own. What remains is its sibling, which has to wait for an a step.
  EXPECT_EQ(d.g.delta(one[0]), std::vector<validity_position>{tuple({}, {d.n("<a><a^*><a^*^*>p")}, {d.n("p")}, 2)});
  // Histories are reset at the modal step.
  game_fixture r("[a^*]p");
  // Entry 1 is the unfolding. It has nothing pending, so the next move from it is the modal step.
  const auto unfold = r.g.delta(r.g.initial).at(1);
  const auto after = r.g.delta(unfold);
  EXPECT_EQ(after, std::vector<validity_position>{tuple({{r.n("[a^*]p"), {}}}, {}, {}, 3)});
  // The same formula with different histories is two pending entries.
  const validity_position both = tuple({{r.n("[a^*]p"), {}}, {r.n("[a^*]p"), {r.n("[a^*]p")}}}, {}, {}, 0);
  EXPECT_EQ(r.g.delta(both).size(), 2u);
}

TEST(PdlValidityGame, LiteralPropagation) {
  using L = step_log;
  game_fixture x("p | [a](p | q) | (p | q)", true);
  const int p = x.n("p"), pq = x.n("p | q"), box = x.n("[a](p | q)");
  x.a.log->clear();
  // p | q is expanded first, which takes the automaton from 7 to 1. Its part p is already a
  // literal and is dropped with the letter D, from 1 to 2, so only q is added.
  EXPECT_EQ(x.g.delta(tuple({{pq, {}}}, {box}, {p}, 7)), std::vector<validity_position>{tuple({}, {box}, sorted({p, x.n("q")}), 2)});
  EXPECT_EQ(*x.a.log, (L{{7, F{pq}}, {1, D{p}}}));

  game_fixture c("!p | (p & q) | (!p & !q) | (p | !p)", true);
  const int np = c.n("!p"), cp = c.n("p");
  c.a.log->clear();
  // A literal in the position counts as false. With p there, p & q is false as well and adds
  // nothing to the disjunction, so it is dropped with D.
  EXPECT_EQ(c.g.delta(tuple({{c.n("p & q"), {}}}, {}, {cp}, 3)), std::vector<validity_position>{NT{{cp}}});
  EXPECT_EQ(*c.a.log, (L{{3, D{c.n("p & q")}}}));
  c.a.log->clear();
  // With !p false, p is true and p & q comes down to q. The left conjunct gives player 1 nothing
  // to refute, so only the right choice remains.
  EXPECT_EQ(c.g.delta(tuple({{c.n("p & q"), {}}}, {}, {np}, 3)), std::vector<validity_position>{NT{sorted({np, c.n("q")})}});
  EXPECT_EQ(*c.a.log, (L{{3, Branch{false, c.n("p & q")}}}));
  c.a.log->clear();
  // With p and q false both conjuncts hold, and in the next check !p holds. One true formula makes
  // the whole disjunction true, so TT is reached without a letter to the automaton.
  EXPECT_EQ(c.g.delta(tuple({{c.n("!p & !q"), {}}}, {}, sorted({cp, c.n("q")}), 3)), std::vector<validity_position>{TT{}});
  EXPECT_EQ(c.g.delta(tuple({{c.n("p | !p"), {}}}, {}, {cp}, 3)), std::vector<validity_position>{TT{}});
  EXPECT_TRUE(c.a.log->empty());
  // Without literals nothing is decided, and both choices are offered as usual.
  EXPECT_EQ(c.g.delta(tuple({{c.n("!p & !q"), {}}}, {}, {}, 3)).size(), 2u);
}

TEST(PdlValidityGame, Simplify) {
  const auto d = prepared("(p | q) & ((!p & r) | <a>s) & [b]p");
  const int p = node(*d, "p"), np = node(*d, "!p");
  using S = simplified;
  struct row {
    const char* formula;
    std::vector<int> literals;
    S value;
  };
  // The listed literals are false and their negations true; other literals and modal formulas are
  // open. So !p & r under p stays undecided, as !p is true but r is open, while under !p one false
  // conjunct settles it.
  const std::vector<row> rows = {
      {"p", {p}, S::False},         {"p", {np}, S::True},     {"p", {}, S::Undecided},
      {"p | q", {p}, S::Undecided}, {"p | q", {np}, S::True}, {"!p & r", {p}, S::Undecided},
      {"!p & r", {np}, S::False},   {"<a>s", {}, S::Undecided}, {"(!p & r) | <a>s", {np}, S::Undecided},
  };
  for (const auto& r : rows) EXPECT_EQ(simplify(*d, r.literals, node(*d, r.formula)), r.value) << r.formula;
  EXPECT_THROW(simplify(*d, {}, 1000), Qorexceptions::InvalidArgument);
}

TEST(PdlValidityGame, LabelsOrderAndMalformedInput) {
  game_fixture x("p | <a>q");
  const int p = x.n("p"), dq = x.n("<a>q"), root = x.n("p | <a>q");
  EXPECT_EQ(x.g.format(tuple({{root, {}}}, {}, {p}, 4)), "Tuple ([p | <a>q, p], q4)");
  // The history leaves no trace in the label: <a>q appears here because it is also in the modal
  // list. Positions that differ only in their histories therefore print alike.
  EXPECT_EQ(x.g.format(tuple({{root, {dq}}}, {dq}, {p}, 4)), "Tuple ([p | <a>q, <a>q, p], q4)");
  EXPECT_EQ(x.g.format(NT{{p}}), "NT ([p])");
  EXPECT_EQ(x.g.format(TT{}), "TT");
  const auto& c = *x.g.info.compare;
  // The kinds rank first, TT before NT before tuples; lists are then compared entry by entry, and
  // the automaton state decides last.
  EXPECT_LT(c(TT{}, NT{}), 0);
  EXPECT_LT(c(NT{{p, dq}}, tuple({}, {dq}, {}, 0)), 0);
  EXPECT_LT(c(NT{{p}}, NT{{p, dq}}), 0);  // a proper prefix first
  EXPECT_LT(c(tuple({{root, {}}}, {}, {}, 9), tuple({{root, {p}}}, {}, {}, 0)), 0);  // histories, then states
  EXPECT_GT(c(tuple({}, {dq}, {p}, 9), tuple({}, {dq}, {p}, 2)), 0);
  EXPECT_EQ(c(tuple({}, {dq}, {p}, 2), tuple({}, {dq}, {p}, 2)), 0);
  // Positions and formulas naming nodes outside the formula are refused.
  EXPECT_THROW(x.g.delta(tuple({{1000, {}}}, {}, {}, 0)), Qorexceptions::InvalidArgument);
  EXPECT_THROW(x.g.delta(NT{{-1}}), Qorexceptions::InvalidArgument);
  // The added box names a program one past the end of the list. The game has to be refused when it
  // is built, before any position is explored.
  Q::decomposed_formula broken = *x.d;
  broken.links.clear();
  broken.nodes.push_back(Q::Decomposed::Modal{false, static_cast<int>(broken.programs.size()), 0});
  EXPECT_THROW(get_validity_game(std::make_shared<const Q::decomposed_formula>(broken), x.a.dba, false),
               Qorexceptions::InvalidArgument);
  // Combinations the game never makes fail with their texts.
  auto failure = [&x](const validity_position& pos) {
    try {
      x.g.delta(pos);
    } catch (const Qorexceptions::Failure& e) {
      return std::string(e.what());
    }
    return std::string("none");
  };
  // The four cases are an atomic diamond among the pending formulas, a literal among them, a
  // position with neither pending nor modal formulas, and a literal in the modal list.
  EXPECT_EQ(failure(tuple({{dq, {}}}, {}, {}, 0)), "Pdlvaliditygame.delta: Failure 0!");
  EXPECT_EQ(failure(tuple({{p, {}}}, {}, {}, 0)), "Pdlvaliditygame.delta: Failure 1!");
  EXPECT_EQ(failure(tuple({}, {}, {p}, 0)), "Pdlvaliditygame.delta: Failure 2!");
  EXPECT_EQ(failure(tuple({}, {p}, {}, 0)), "Pdlvaliditygame.delta: Failure 3!");
}

TEST(PdlValidityGame, DefaultSubformulaOrder) {
  // Classes: literals and constants, disjunctions, diamonds over tests,
  // boxes, other diamonds, conjunctions.
  const auto d = prepared("(p & q) | <a>r | [b]s | <p?>q | (q | r) | [a^*]p | tt");
  // The class numbers restate the expected order without calling compare_formula. A diamond needs
  // a look at its program, because one over a test ranks before the boxes and the others after
  // them.
  auto cls = [&d](const Q::decomposed_node& n) {
    if (const auto* b = std::get_if<Q::Decomposed::Branch>(&n)) return b->is_or ? 1 : 5;
    const auto* m = std::get_if<Q::Decomposed::Modal>(&n);
    if (!m) return 0;
    if (!m->is_diamond) return 3;
    return std::holds_alternative<Q::Decomposed::ProgTest>(d->programs[static_cast<std::size_t>(m->program)]) ? 2 : 4;
  };
  // Checking neighbours is enough to show that the whole list rises by class; the order within a
  // class is left open here.
  for (std::size_t i = 1; i < d->nodes.size(); ++i) EXPECT_LE(cls(d->nodes[i - 1]), cls(d->nodes[i])) << i;
  // Node values as the sort sees them (children before renumbering).
  using Q::Decomposed::Bool;
  using Q::Decomposed::Modal;
  using Q::Decomposed::Prop;
  using Br = Q::Decomposed::Branch;
  // Program numbers depend on the decomposition, so they are read from two known nodes rather than
  // written out.
  const int test = node(*d, "<p?>q") >= 0 ? std::get<Modal>(d->nodes[static_cast<std::size_t>(node(*d, "<p?>q"))]).program : -1;
  const int atom = std::get<Modal>(d->nodes[static_cast<std::size_t>(node(*d, "<a>r"))]).program;
  // The disjunction refers to node 9 and the conjunction to node 0, yet the disjunction comes
  // first: the class decides before the children do. The two boxes share a class and are told
  // apart by their programs.
  const std::vector<Q::decomposed_node> ascending = {
      Bool{false}, Prop{true, 3}, Br{true, 9, 9}, Modal{true, test, 9}, Modal{false, atom, 0}, Modal{false, test, 0},
      Modal{true, atom, 0}, Br{false, 0, 0}};
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      // Each pair is tried both ways round, so the comparison has to be antisymmetric and give 0
      // for equal values only.
      const int c = compare_formula(*d, ascending[i], ascending[j]);
      EXPECT_EQ(c < 0, i < j) << i << " " << j;
      EXPECT_EQ(c == 0, i == j) << i << " " << j;
    }
}

// ---------------------------------------------------------------------------
// The procedure

namespace {

// A nested star as in [(a^*)^*]p brings the game back to the same formula without a modal step, a
// loop that the histories have to end.
const std::vector<std::string> valid_formulas = {
    "tt", "p | !p", "<a>p | [a]!p", "[a^*]p | <a^*>!p", "[a^*]p ==> p", "[a^*]p ==> [a][a^*]p",
    "[(a^*)^*]p | <a^*>!p", "[a^*](p ==> [a]p) ==> (p ==> [a^*]p)", "[a|b]p ==> [a]p", "[p?]q <==> (!p | q)",
    "<a^*>p ==> (p | <a><a^*>p)", "<(a|b)^*>p ==> <(a^*.b^*)^*>p", "[(a.b)^*]p ==> [a.b][(a.b)^*]p",
    "[a^*]<a>tt ==> [a]<a>tt", "(p & [a^*](p ==> <a>p)) ==> !(<a^*>(p & [a]ff))"};
// <a^*>[a]ff fails only if every state reached by a steps has a further a step, so a finite
// counter-model for it has to contain a cycle.
const std::vector<std::string> falsifiable_formulas = {
    "ff", "p", "[a]p", "<a>tt", "<a^*>p ==> p", "p ==> [a^*]p", "[(p?.a)^*]q", "<a^*>p ==> <a>p",
    "[a]p ==> [a^*]p", "<a^*>[a]ff", "[a^*]<a>tt", "<(a.b)^*>p ==> <a^*>p",
    "(p & [a^*](p ==> <a>p)) ==> !(<a^*>[a]ff)"};

// A random formula over p, q and the programs a, b.
std::string random_formula(std::mt19937_64& rng, int depth);
std::string random_program(std::mt19937_64& rng, int depth) {
  // At depth 0 only the two atomic programs can be drawn, so the recursion ends; each nested call
  // gets a depth one lower.
  const int pick = static_cast<int>(rng() % (depth > 0 ? 6 : 2));
  switch (pick) {
    case 0: return "a";
    case 1: return "b";
    case 2: return "(" + random_program(rng, depth - 1) + "." + random_program(rng, depth - 1) + ")";
    case 3: return "(" + random_program(rng, depth - 1) + "|" + random_program(rng, depth - 1) + ")";
    case 4: return "(" + random_program(rng, depth - 1) + ")^*";
    // A test puts a formula inside a program, which is why the two generators call each other.
    default: return "(" + random_formula(rng, depth - 1) + ")?";
  }
}
std::string random_formula(std::mt19937_64& rng, int depth) {
  // Cases 0 and 1 are leaves at any depth, so a formula may stop short of the depth it was given.
  const int pick = static_cast<int>(rng() % (depth > 0 ? 8 : 2));
  switch (pick) {
    case 0: return std::vector<std::string>{"p", "q", "!p", "!q"}[rng() % 4];
    case 1: return std::vector<std::string>{"tt", "ff", "p", "q"}[rng() % 4];
    case 2:
    case 3: return "(" + random_formula(rng, depth - 1) + (pick == 2 ? " | " : " & ") + random_formula(rng, depth - 1) + ")";
    case 4: return "!(" + random_formula(rng, depth - 1) + ")";
    case 5:
    case 6: return "<" + random_program(rng, depth - 1) + ">" + random_formula(rng, depth - 1);
    default: return "[" + random_program(rng, depth - 1) + "]" + random_formula(rng, depth - 1);
  }
}

} // namespace

TEST(PdlValidityProcedure, VerdictsUnderEveryOptionAndCheckedCounterModels) {
  for (const auto& options : option_sets) {
    for (const auto& f : valid_formulas) EXPECT_TRUE(valid(solve(f, options))) << f << " / " << joined(options);
    for (const auto& f : falsifiable_formulas) {
      const solved_run s = solve(f, options);
      // An assertion that stops the test, because a valid verdict carries no model and the next
      // check would read an empty text.
      ASSERT_FALSE(valid(s)) << f << " / " << joined(options);
      const std::string model = model_text(s);
      EXPECT_FALSE(Pdlreference::holds(f, model)) << f << " / " << joined(options) << "\n" << model;
    }
    // Satisfiability: the negated formula's counter-model is a model.
    for (const std::string f : {"<a^*>p & [a^*]!p", "<a>tt & [a]ff"})
      EXPECT_TRUE(valid(solve("!(" + f + ")", options))) << f << " / " << joined(options);
    for (const std::string f : {"<a^*>p & !p", "[a^*]<a>tt", "<a><b>p & [a][b]!q & <(a|b)^*>q"}) {
      const solved_run s = solve("!(" + f + ")", options);
      ASSERT_FALSE(valid(s)) << f << " / " << joined(options);
      EXPECT_TRUE(Pdlreference::holds(f, model_text(s))) << f << " / " << joined(options) << "\n" << model_text(s);
    }
  }
}

TEST(PdlValidityProcedure, RandomFormulasAgreeWithTheSemantics) {
  // Falsifiable: the counter-model falsifies the formula. Valid: no system of
  // at most two states (all of them) or three (sampled) falsifies it.
  const std::uint64_t seed = 11;
  std::mt19937_64 rng(seed);
  int valid_count = 0, falsified = 0;
  for (int i = 0; i < 300; ++i) {
    // The depth alternates between 3 and 4.
    const std::string f = random_formula(rng, 3 + i % 2);
    std::optional<bool> verdict;
    // These are the default, comp, litpro and prefersmall, so the positions in option_sets matter
    // here.
    for (const auto& options : {option_sets[0], option_sets[1], option_sets[2], option_sets[4]}) {
      const solved_run s = solve(f, options, false);
      // The first option set only fixes the verdict. Each later one is compared with the one
      // before it, which makes all four agree.
      if (verdict) {
        EXPECT_EQ(valid(s), *verdict) << "seed " << seed << ": " << f << " / " << joined(options);
      }
      verdict = valid(s);
      if (!valid(s)) {
        const std::string model = model_text(s);
        EXPECT_FALSE(Pdlreference::holds(f, model)) << "seed " << seed << ": " << f << " / " << joined(options) << "\n"
                                                     << model;
      }
    }
    if (*verdict) {
      ++valid_count;
      // Looks for a system of at most 3 states over p, q, a and b that falsifies a formula called
      // valid. Adding i to the seed gives each formula a seed of its own.
      const auto m = Pdlreference::small_counter_model(f, {"p", "q"}, {"a", "b"}, 3, 200, seed + static_cast<std::uint64_t>(i));
      // The message reads the system only when the check fails, which is just when there is one to
      // read.
      EXPECT_FALSE(m.has_value()) << "seed " << seed << ": " << f << " is called valid but fails in\n" << *m;
    } else {
      ++falsified;
    }
  }
  // Guards against a generator that yields almost only one verdict, in which case one of the two
  // kinds of check above would hardly run.
  EXPECT_GT(valid_count, 10);
  EXPECT_GT(falsified, 10);
}

TEST(PdlValidityProcedure, CounterModelShapes) {
  // Propositions not written on a state are false there: p is refuted by a bare state, and !q in
  // the next formula needs q on state 0.
  EXPECT_EQ(model_text(solve("p")), "lts 0;\nstart 0;\n0  ;\n");
  EXPECT_EQ(model_text(solve("[a]p | !q")), "lts 1;\nstart 0;\n0 a:1 q;\n1  ;\n");
  // A diamond already fails in a state without successors, so one state is enough, whereas a box
  // needs a step to a state where its child fails.
  EXPECT_EQ(model_text(solve("<a>p")), "lts 0;\nstart 0;\n0  ;\n");
  EXPECT_EQ(model_text(solve("[b.a]p")), "lts 2;\nstart 0;\n0 b:1 ;\n1 a:2 ;\n2  ;\n");
  // Two boxes over different programs: one transition each, the larger box
  // node first.
  const std::string two = model_text(solve("[a]p | [b]q"));
  EXPECT_TRUE(two == "lts 2;\nstart 0;\n0 a:1,b:2 ;\n1  ;\n2  ;\n" || two == "lts 2;\nstart 0;\n0 b:1,a:2 ;\n1  ;\n2  ;\n")
      << two;
  // Whichever order was printed, the system has to falsify both boxes.
  EXPECT_FALSE(Pdlreference::holds("[a]p | [b]q", two));
  // With "ann" every state carries its position's label; without, none does.
  const std::string annotated = model_text(solve("[a]p", {"ann"}));
  // Only the start of the label is compared; the text of the automaton state comes after it.
  EXPECT_NE(annotated.find("0 a:1  \"Tuple ([[a]p], "), std::string::npos) << annotated;
  EXPECT_NE(annotated.find("1   \"NT ([p])\";"), std::string::npos) << annotated;
  EXPECT_EQ(model_text(solve("[a^*]p", {"comp"})).find('"'), std::string::npos);
}

TEST(PdlValidityProcedure, MessagesAtVerbosityOneAndTwo) {
  {
    captured c = listening(1);
    auto r = run("tt", {}, c.channels);
    EXPECT_EQ(*c.main, "Decision Procedure For PDL\n");
    // The counts come from exploring, so the game is built before the statistics are asked for.
    Qorgames::build_explicit_initpg(r.game, nullptr);
    r.show_stats();
    EXPECT_EQ(*c.main, "Decision Procedure For PDL\nGame has 1 states (NcoBA 1 , DBA 1).\n");
    EXPECT_EQ(*c.progress, "");
  }
  {
    captured c = listening(2);
    auto r = run("[a^*]p | <a^*>!p", {"comp"}, c.channels);
    const auto g = Qorgames::build_explicit_initpg(r.game, nullptr);
    r.show_stats();
    EXPECT_EQ(Testsupport::mask_times(*c.detail), "Transforming given formula...T sec\n"
                                                  "Transformed formula: [a^*]p | <a^*>!p\nFormula Length: 10\n");
    // The number of positions is taken from the explicit game, so the message is checked against
    // the game itself, while the automaton counts are fixed numbers.
    const std::string size = std::to_string(g.game.size());
    EXPECT_EQ(Testsupport::mask_times(*c.progress),
              "Decompose formula...T sec\nInitializing automata...T sec\n"
              "ncoba_states: 4\nncoba_transitions: 10\ndba_states: 4\ndba_transitions: 8\n"
              "game_states: " + size + "\ngame_cached_timing: T sec\ngame_timing: T sec\n"
              "dba_cached_timing: T sec\ndba_timing: T sec\nncoba_cached_timing: T sec\nncoba_timing: T sec\n");
    EXPECT_EQ(*c.main, "Decision Procedure For PDL\nGame has " + size + " states (NcoBA 4 , DBA 4).\n");
  }
}

TEST(PdlValidityProcedure, CounterModelProgressEveryThousandStates) {
  // 2499 boxes over a: player 1 has nothing to choose, the model is a chain.
  std::string f = "p";
  // Each round puts one more box in front, so a counter-model needs 2499 steps and 2500 states,
  // with p false in the last one.
  for (int i = 0; i < 2499; ++i) f = "[a]" + f;
  captured c = listening(2);
  auto r = run(f, {}, c.channels);
  // Removes what the run itself has reported, so that only the messages of the extraction are
  // compared.
  c.main->clear();
  c.progress->clear();
  // Each node is declared lost for player 0 and no strategy is given. Extraction still succeeds,
  // because it meets no position where player 1 would have to move.
  const auto v = r.verdict([](int) { return std::optional<bool>(false); }, [](int) { return std::optional<int>(); });
  std::string model;
  std::get<Decisionprocedures::FalsifiableWithModel>(v).printer([&model](const std::string& t) { model += t; });
  EXPECT_EQ(*c.main, "Extracting Transition System.\nTransition System has 2500 states.\n");
  // The count appears at 0, 1000 and 2000; the last state is 2499, so the next multiple is not
  // reached.
  EXPECT_EQ(Testsupport::mask_times(*c.progress),
            "Building Transition System...\n\rBuilding...0\rBuilding...1000\rBuilding...2000"
            "\rBuilding... finished in T sec\n\n");
  // The first 27 characters are the header, the start line and the first state, line ends
  // included.
  EXPECT_EQ(model.substr(0, 27), "lts 2499;\nstart 0;\n0 a:1 ;\n");
  EXPECT_NE(model.find("\n2498 a:2499 ;\n2499  ;\n"), std::string::npos);
}

TEST(PdlValidityProcedure, StrategiesThatDoNotLeadToAModel) {
  auto model_under = [](const std::string& f, const std::function<std::optional<int>(int)>& choose) {
    const auto r = run(f, {});
    // Numbers the positions: for p & q node 0 is the conjunction, and nodes 1 and 2 are its
    // conjuncts.
    Qorgames::build_explicit_initpg(r.game, nullptr);
    const auto v = r.verdict([](int) { return std::optional<bool>(false); }, choose);
    std::string out;
    try {
      // The strategy is consulted while the model is printed, not when the verdict is formed, so
      // the printer call is the one that may throw.
      std::get<Decisionprocedures::FalsifiableWithModel>(v).printer([&out](const std::string& t) { out += t; });
    } catch (const Qorexceptions::Failure& e) {
      return std::string("failure: ") + e.what();
    }
    return out;
  };
  EXPECT_EQ(model_under("p & q", [](int) { return std::nullopt; }),
            "failure: Counter-model extraction: the strategy gives no successor for node 0 of the decision game.");
  EXPECT_EQ(model_under("p & q", [](int) { return std::optional<int>(0); }),
            "failure: Counter-model extraction: the strategy moves from node 0 of the decision game to node 0, "
            "which is not a successor.");
  // Node 2 is a real successor of node 0, and the model is one state in which neither proposition
  // holds.
  EXPECT_EQ(model_under("p & q", [](int) { return std::optional<int>(2); }), "lts 0;\nstart 0;\n0  ;\n");
}

TEST(PdlValidityProcedure, SubformulaOrdersUnsolvedVerdictAndRegistration) {
  const std::string f = "(p & q) | <a>[b]r | <(a.b)^*>s";
  auto explored = [&f](std::vector<std::string> o) {
    // With ann the labels bring the formulas into the comparison, so two orders that give games of
    // the same shape can still be told apart.
    o.push_back("ann");
    return Qorgames::build_explicit_initpg(run(f, o).game, nullptr);
  };
  // prefersmall wins over preferlarge wherever it stands in the list. The last check shows that
  // nosuch and woguarded change nothing.
  EXPECT_EQ(explored({"prefersmall", "preferlarge"}), explored({"prefersmall"}));
  EXPECT_EQ(explored({"preferlarge", "prefersmall"}), explored({"prefersmall"}));
  EXPECT_NE(explored({"preferlarge"}), explored({"prefersmall"}));
  EXPECT_EQ(explored({"nosuch", "woguarded"}), explored({}));

  const auto r = run("p");
  // Without an answer for the start position the formula does not count as valid; the result is
  // the falsifiable one.
  EXPECT_TRUE(std::holds_alternative<Decisionprocedures::FalsifiableWithModel>(
      r.verdict([](int) { return std::nullopt; }, [](int) { return std::nullopt; })));
  EXPECT_TRUE(std::holds_alternative<Decisionprocedures::Valid>(
      r.verdict([](int) { return std::optional<bool>(true); }, [](int) { return std::nullopt; })));

  // A second registration under the same name throws, so the registry is initialised before the
  // first registration and once more after the failed one.
  Validitygamesregistry::init();
  register_();
  EXPECT_EQ(Validitygamesregistry::find_validity_procedure("pdl").description, "Decision Procedure For PDL");
  try {
    register_();
    ADD_FAILURE() << "registered twice";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Procedure `pdl' already registered!\n");
  }
  Validitygamesregistry::init();
  // Not a PDL formula.
  try {
    // The formula is refused while the procedure is being called, before there is a game to
    // explore.
    run("mu X.X");
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Formula is not able to be interpreted as PDL");
  }
}
