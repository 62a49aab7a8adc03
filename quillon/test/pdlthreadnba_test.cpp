/*
 * Checks the automaton that follows single formula threads through plays of the PDL validity game.
 * One sample formula is decomposed into numbered nodes, the automaton is built over those nodes,
 * and the tests ask it for the successors of a state under a letter, for its acceptance, or for
 * its texts and codes. Nodes are looked up by their printed text, so the tests do not depend on
 * how the decomposition numbers them. Successor lists are compared as vectors, so their order
 * counts as well as their content.
 */
#include "quillon/src/automata/pdl/pdlthreadnba.hpp"

#include <gtest/gtest.h>

#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/test/support/pdlreference.hpp"

using namespace Pdlthreadnba;
using Qorpdlformula::decomposed_formula;

namespace {

// A disjunction with a box and a diamond over an atom, a star and a test, boxes over a choice and
// a sequence, and a conjunction. Decomposition also yields nodes such as [a][a^*]p, the unfolding
// of the star, which the text does not contain but the tests look up.
decomposed_formula example() {
  using namespace Qorpdlformula;
  return normal_form_formula_to_decomposed_formula(
      formula_to_positive(Pdlreference::parse("[a^*]p | [a]r | [b]s | <a>q | <b>q | (r & s) | [a|b]p | [p?]q | "
                                              "[a.b]p | <a^*>q | <p?>q")),
      pdl_formula_link_map);
}

struct fixture {
  decomposed_formula d = example();
  // Built from d, so d has to stay declared before it: members are initialised in declaration
  // order.
  thread_nba a = pdl_thread_nba(d);
  int n(const std::string& text) const {
    for (std::size_t i = 0; i < d.nodes.size(); ++i)
      if (Qorpdlformula::format_decomposed_formula(d, static_cast<int>(i)) == text) return static_cast<int>(i);
    // A missing text fails the test but still returns node 0, so the caller goes on with a valid
    // index and the remaining checks run too.
    ADD_FAILURE() << "no node " << text;
    return 0;
  }
  thread_state T(const std::string& text) const { return Tracker{n(text)}; }
  std::vector<thread_state> step(const thread_state& s, const thread_letter& l) const {
    // Draws out the successors in the order the automaton yields them, which lets the table notice
    // a changed order or a duplicate.
    return Qorbasedata::Iterators::to_list(a.delta(s, l));
  }
};

const thread_state W = WAITING{};
const thread_state S = STOPPED{};

} // namespace

TEST(PdlThreadNba, Transitions) {
  const fixture x;
  const std::string root = Qorpdlformula::format_decomposed_formula(x.d, x.d.root);
  // Short builders for letters: L and R name the chosen side of a node, Fl an expansion without a
  // choice, Nl a modal step and Dl a dropped node.
  auto L = [&x](const std::string& t) { return thread_letter(Branch{true, x.n(t)}); };
  auto R = [&x](const std::string& t) { return thread_letter(Branch{false, x.n(t)}); };
  auto Fl = [&x](const std::string& t) { return thread_letter(F{x.n(t)}); };
  auto Nl = [&x](const std::string& t) { return thread_letter(N{x.n(t)}); };
  auto Dl = [&x](const std::string& t) { return thread_letter(D{x.n(t)}); };
  struct row {
    const char* what;
    thread_state from;
    thread_letter letter;
    std::vector<thread_state> to;
  };
  // Each row is one step. For example, the waiting state reading R of [a^*]p keeps waiting and
  // also starts a tracker on the unfolding [a][a^*]p, whereas a tracker already on [a^*]p just
  // moves there. The root's right operand is cut from its printed text behind the first bar
  // followed by a space; that is the top disjunction, because [a|b] is printed without spaces.
  const std::vector<row> rows = {
      {"sink", S, Fl("r & s"), {S}},
      {"waiting: a box-star's child starts a thread", W, L("[a^*]p"), {W, x.T("p")}},
      {"waiting: a box-star's unfolding starts a thread", W, R("[a^*]p"), {W, x.T("[a][a^*]p")}},
      {"waiting: only box-stars start threads", W, Fl(root), {W}},
      {"waiting: conjunct of a conjunction", W, L("r & s"), {W}},
      {"waiting: modal step", W, Nl("[a][a^*]p"), {W}},
      {"box at the step of that very box", x.T("[a][a^*]p"), Nl("[a][a^*]p"), {x.T("[a^*]p")}},
      {"box at the step of another box over the same program", x.T("[a][a^*]p"), Nl("[a]r"), {S}},
      {"box at the step of a box over another program", x.T("[a][a^*]p"), Nl("[b]s"), {S}},
      {"diamond at a step of its program", x.T("<a>q"), Nl("[a]r"), {x.T("q")}},
      {"diamond at a step of another program", x.T("<a>q"), Nl("[b]s"), {S}},
      {"a literal dies at a modal step", x.T("p"), Nl("[a]r"), {S}},
      {"a letter N of a diamond stops", x.T("<a>q"), Nl("<a>q"), {S}},
      {"disjunction split at the thread: both, left first", x.T(root), Fl(root), {x.T("[a^*]p"), x.T(root.substr(root.find("| ") + 2))}},
      {"another formula's expansion", x.T(root), Fl("[a.b]p"), {x.T(root)}},
      {"conjunction: left", x.T("r & s"), L("r & s"), {x.T("r")}},
      {"conjunction: right", x.T("r & s"), R("r & s"), {x.T("s")}},
      {"conjunction expanded without a choice", x.T("r & s"), Fl("r & s"), {S}},
      {"diamond over a test: either part stops it", x.T("<p?>q"), R("<p?>q"), {S}},
      {"diamond expanded", x.T("<a^*>q"), Fl("<a^*>q"), {S}},
      {"box over a choice: left", x.T("[a|b]p"), L("[a|b]p"), {x.T("[a]p")}},
      {"box over a choice: right", x.T("[a|b]p"), R("[a|b]p"), {x.T("[b]p")}},
      {"box over a star: unfolding", x.T("[a^*]p"), R("[a^*]p"), {x.T("[a][a^*]p")}},
      {"box over a test: the child, then the negated test", x.T("[p?]q"), Fl("[p?]q"), {x.T("q"), x.T("!p")}},
      {"box over a sequence", x.T("[a.b]p"), Fl("[a.b]p"), {x.T("[a][b]p")}},
      {"drop of the tracked node", x.T("r & s"), Dl("r & s"), {S}},
      {"drop of another node", x.T("r & s"), Dl("[a.b]p"), {x.T("r & s")}},
  };
  for (const auto& r : rows) EXPECT_EQ(x.step(r.from, r.letter), r.to) << r.what;

  // Letters the game never sends to a tracker.
  for (const auto& [from, letter] : std::vector<std::pair<thread_state, thread_letter>>{
           {x.T(root), L(root)}, {x.T("p"), L("p")}, {x.T("[a]r"), L("[a]r")}, {x.T("[a.b]p"), R("[a.b]p")},
           {x.T("[a]r"), Fl("[a]r")}, {x.T("[a|b]p"), Fl("[a|b]p")}, {x.T("[a^*]p"), Fl("[a^*]p")}}) {
    // These pairs have to throw Failure with this exact text; a step that returns is reported with
    // its state and letter.
    try {
      x.step(from, letter);
      ADD_FAILURE() << format_state(x.d, from) << " / " << format_letter(x.d, letter);
    } catch (const Qorexceptions::Failure& e) {
      EXPECT_STREQ(e.what(), "impossible");
    }
  }
  // Node numbers outside the formula are refused with a different exception, whether they come in
  // the state or in the letter.
  EXPECT_THROW(x.step(Tracker{1000}, Fl("p")), Qorexceptions::InvalidArgument);
  EXPECT_THROW(x.step(x.T("p"), F{-1}), Qorexceptions::InvalidArgument);
}

TEST(PdlThreadNba, AcceptanceTextsAndLetterCodes) {
  const fixture x;
  // Waiting and stopped accept while a tracker does not, so a run that tracks formulas forever
  // meets no accepting state once it has left the waiting state.
  EXPECT_TRUE(x.a.accept(W));
  EXPECT_TRUE(x.a.accept(S));
  EXPECT_FALSE(x.a.accept(x.T("p")));
  EXPECT_EQ(x.a.initial, W);
  EXPECT_EQ(x.a.states.second(W), "<WAITING>");
  EXPECT_EQ(x.a.states.second(S), "<STOPPED>");
  EXPECT_EQ(x.a.states.second(x.T("[a.b]p")), "[a.b]p");
  EXPECT_EQ(x.a.alphabet.second(Branch{true, x.n("r & s")}), "L(r & s)");
  EXPECT_EQ(x.a.alphabet.second(Branch{false, x.n("r & s")}), "R(r & s)");
  EXPECT_EQ(x.a.alphabet.second(F{x.n("p")}), "F(p)");
  EXPECT_EQ(x.a.alphabet.second(N{x.n("[a]r")}), "N([a]r)");
  EXPECT_EQ(x.a.alphabet.second(D{x.n("p")}), "D(p)");
  // States in their declared order: WAITING, STOPPED, then trackers by node.
  EXPECT_LT(x.a.states.first(W, S), 0);
  EXPECT_LT(x.a.states.first(S, Tracker{0}), 0);
  EXPECT_LT(x.a.states.first(Tracker{0}, Tracker{1}), 0);

  // The round trip covers the four letter kinds, both sides of a branch and the ends of the node
  // range, 0 and max_letter_node.
  for (const thread_letter l : {thread_letter(Branch{true, 0}), thread_letter(Branch{false, 7}), thread_letter(F{3}),
                                thread_letter(N{max_letter_node}), thread_letter(D{12})})
    EXPECT_EQ(letter_of_code(letter_code(l)), l);
  // max_letter_node itself is allowed, so one above it is the first node refused.
  EXPECT_THROW(letter_code(F{max_letter_node + 1}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(letter_code(D{-1}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(letter_of_code(5), Qorexceptions::InvalidArgument);
  EXPECT_THROW(letter_of_code(-1), Qorexceptions::InvalidArgument);
}
