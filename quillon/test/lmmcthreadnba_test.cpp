/*
 * Checks the thread automaton built from a decomposed formula: its moves for chosen pairs of state
 * and letter, its accepting states, its state bound, the texts of its states and letters, and its
 * refusal of indices outside the formula. One example formula feeds a fixture that holds both the
 * node table and the automaton made from it. The tests look up nodes, variables and labels by
 * structure or name, build states and letters from the indices found, and compare the automaton's
 * answers with hand-written values. A failed lookup reports itself and falls back to index 0, so
 * later mismatches in that test may only echo it.
 */
#include "quillon/src/automata/lmmc/lmmcthreadnba.hpp"

#include <gtest/gtest.h>

#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/test/support/lmmcreference.hpp"

using namespace Lmmcthreadnba;

namespace {

decomposed_formula decompose(const std::string& text) {
  using namespace Qorlmmcformula;
  // The calls run from the inside out: parse, positive form, unique binders, node table. Binders
  // are made unique before the table is built, so that a name picks out one variable when the
  // fixture searches by name.
  return normal_form_formula_to_decomposed_formula(make_uniquely_bound(formula_to_positive(Lmmcreference::parse(text))));
}

// Y (nu) above X (mu) above nothing, Z (nu) beside X; modalities labelled a and b.
const char* const example_text = "nu Y.((mu X.((p & [a]Y) | <b>X | <a>p)) | (nu Z.([a]p & [b]q & <a>Z)))";

namespace Dn = Qorlmmcformula::Decomposed;

// Nodes are found by their structure: the printed texts of subformulas spell
// variables out as their binders.
struct fixture {
  // Members are initialised in declaration order, so d has to stay above a, whose initialiser
  // reads it.
  decomposed_formula d = decompose(example_text);
  thread_nba a = lmmc_thread_nba(d);
  int find(const Qorlmmcformula::decomposed_node& node) const {
    for (std::size_t i = 0; i < d.nodes.size(); ++i)
      if (d.nodes[i] == node) return static_cast<int>(i);
    ADD_FAILURE() << "no such node";
    return 0;
  }
  int v(const std::string& name) const {
    for (std::size_t i = 0; i < d.variables.size(); ++i)
      if (d.variables[i].name == name) return static_cast<int>(i);
    ADD_FAILURE() << "no variable " << name;
    return 0;
  }
  // A variable's own node and its body are different indices: var gives the node standing for the
  // variable, body the node it unfolds to. The rows for F{Y} check the move from the first to the
  // second.
  int var(const std::string& name) const { return find(Dn::Var{v(name)}); }
  int body(const std::string& name) const { return d.variables[static_cast<std::size_t>(v(name))].body; }
  int label(const std::string& name) const {
    for (std::size_t i = 0; i < d.labels.size(); ++i)
      if (d.labels[i] == name) return static_cast<int>(i);
    ADD_FAILURE() << "no label " << name;
    return 0;
  }
  int prop(const std::string& name, bool positive = true) const {
    for (std::size_t i = 0; i < d.propositions.size(); ++i)
      if (d.propositions[i].name == name) return positive ? d.propositions[i].positive : d.propositions[i].negative;
    ADD_FAILURE() << "no proposition " << name;
    return 0;
  }
  // The child is a node index, so inner formulas must be looked up before outer ones. The leading
  // flag is false for a box and true for a diamond.
  int box(const std::string& l, int child) const { return find(Dn::Modal{false, label(l), child}); }
  int diamond(const std::string& l, int child) const { return find(Dn::Modal{true, label(l), child}); }
  // Successors are collected in the order delta yields them, so comparing with a vector also
  // checks order and repetition.
  std::vector<thread_state> step(const thread_state& s, const thread_letter& l) const {
    return Qorbasedata::Iterators::to_list(a.delta(s, l));
  }
};

const thread_state W = WAITING{};
const thread_state Fl = FAILED{};

} // namespace

TEST(LmmcThreadNba, Transitions) {
  const fixture x;
  const int Y = x.var("Y"), X = x.var("X"), Z = x.var("Z"), p = x.prop("p"), q = x.prop("q");
  const int box_a_Y = x.box("a", Y), box_a_p = x.box("a", p), box_b_q = x.box("b", q);
  const int dia_b_X = x.diamond("b", X), dia_a_Z = x.diamond("a", Z);
  const int conj = x.find(Dn::Branch{false, p, box_a_Y});
  const int vY = x.v("Y"), vX = x.v("X"), vZ = x.v("Z");
  // The explicit return type turns the Tracker into a thread_state, which lets the rows mix it
  // with W and Fl in one braced list.
  auto T = [](int node, int var) -> thread_state { return Tracker{node, var}; };
  struct row {
    const char* what;
    thread_state from;
    thread_letter letter;
    std::vector<thread_state> to;
  };
  // What an unfolding does to a thread depends on nesting. Y encloses Z, so F{Y} kills a thread
  // for Z, while X lies inside Y, so F{X} takes a thread for Y on into X's body. In these rows a
  // dying thread moves to FAILED instead of having no successor.
  const std::vector<row> rows = {
      {"sink", Fl, F{Y}, {Fl}},
      {"waiting: greatest fixpoint unfolded starts a thread", W, F{Y}, {W, T(x.body("Y"), vY)}},
      {"waiting: least fixpoint", W, F{X}, {W}},
      {"waiting: a box chosen", W, F{box_a_Y}, {W}},
      {"own variable unfolded", T(Y, vY), F{Y}, {T(x.body("Y"), vY)}},
      {"higher variable unfolded", T(Y, vZ), F{Y}, {Fl}},
      {"lower variable unfolded", T(X, vY), F{X}, {T(x.body("X"), vY)}},
      {"a variable elsewhere", T(Z, vY), F{X}, {T(Z, vY)}},
      {"left conjunct", T(conj, vY), Branch{true, conj}, {T(p, vY)}},
      {"right conjunct", T(conj, vY), Branch{false, conj}, {T(box_a_Y, vY)}},
      {"conjunct letter at another node", T(box_a_Y, vY), Branch{true, conj}, {T(box_a_Y, vY)}},
      {"conjunct letter at a box", T(box_a_Y, vY), Branch{true, box_a_Y}, {Fl}},
      {"dropped", T(dia_b_X, vY), D{dia_b_X}, {Fl}},
      {"something else dropped", T(dia_b_X, vY), D{box_a_p}, {T(dia_b_X, vY)}},
      // The labelled modal step choosing the box [a]Y.
      {"the chosen box moves on", T(box_a_Y, vY), F{box_a_Y}, {T(Y, vY)}},
      {"a diamond of the chosen label moves on", T(dia_a_Z, vZ), F{box_a_Y}, {T(Z, vZ)}},
      {"a diamond of another label dies", T(dia_b_X, vY), F{box_a_Y}, {Fl}},
      {"another box of the same label dies", T(box_a_p, vZ), F{box_a_Y}, {Fl}},
      {"a box of another label dies", T(box_b_q, vZ), F{box_a_Y}, {Fl}},
      {"a box of b survives its own step", T(box_b_q, vZ), F{box_b_q}, {T(q, vZ)}},
      {"a diamond of b survives a step of b", T(dia_b_X, vY), F{box_b_q}, {T(X, vY)}},
      {"a literal dies at a modal step", T(p, vY), F{box_b_q}, {Fl}},
      {"a conjunction dies at a modal step", T(conj, vY), F{box_b_q}, {Fl}},
      {"a diamond letter moves nothing", T(box_a_Y, vY), F{dia_b_X}, {T(box_a_Y, vY)}},
      {"literals move nothing", T(box_a_Y, vY), F{p}, {T(box_a_Y, vY)}},
      {"conjunctions move only by conjunct letters", T(conj, vY), F{conj}, {T(conj, vY)}},
  };
  for (const auto& r : rows) EXPECT_EQ(x.step(r.from, r.letter), r.to) << r.what;

  // A disjunction at the thread splits it, left disjunct first; another one leaves it.
  const int body_y = x.body("Y");
  // Y's body is the disjunction of the X part and the Z part. The assertion stops the test before
  // split is dereferenced if the parse ever gives another shape.
  const auto* split = std::get_if<Dn::Branch>(&x.d.nodes[static_cast<std::size_t>(body_y)]);
  ASSERT_TRUE(split && split->is_or);
  EXPECT_EQ(x.step(T(body_y, vY), F{body_y}), (std::vector<thread_state>{T(split->left, vY), T(split->right, vY)}));
  EXPECT_EQ(x.step(T(body_y, vY), F{x.body("X")}), (std::vector<thread_state>{T(body_y, vY)}));
  (void)vX;
}

TEST(LmmcThreadNba, AcceptanceBoundAndTexts) {
  const fixture x;
  // Acceptance needs a thread that stands at the node of the very variable it tracks: Y's node
  // tracked for Z's sake, Y's body and the two special states do not qualify.
  EXPECT_TRUE(x.a.accept(Tracker{x.var("Y"), x.v("Y")}));
  EXPECT_FALSE(x.a.accept(Tracker{x.var("Z"), x.v("Y")}));
  EXPECT_FALSE(x.a.accept(Tracker{x.body("Y"), x.v("Y")}));
  EXPECT_FALSE(x.a.accept(W));
  EXPECT_FALSE(x.a.accept(Fl));

  // The expected bound is nodes times variables plus one. The example has three variables; a
  // formula without variables leaves just 1; the last one has 9 nodes and 2 variables, giving 19.
  EXPECT_EQ(lmmc_thread_nba_state_size(x.d), static_cast<std::int64_t>(x.d.nodes.size()) * 3 + 1);
  EXPECT_EQ(lmmc_thread_nba_state_size(decompose("(p | [a]q) & <b>!p")), 1);
  EXPECT_EQ(lmmc_thread_nba_state_size(decompose("(nu X.([a]X & p)) | mu Y.(q | <b>Y)")), 9 * 2 + 1);

  const decomposed_formula small = decompose("[a]p & <b>!q");
  const thread_nba a = lmmc_thread_nba(small);
  EXPECT_EQ(a.states.second(W), "<WAITING>");
  EXPECT_EQ(a.states.second(Fl), "<FAILED>");
  // The index runs over the small formula but also indexes x.d, so the example must keep at least
  // as many nodes as the small one.
  for (int i = 0; i < static_cast<int>(small.nodes.size()); ++i) {
    const std::string text = Qorlmmcformula::format_decomposed_formula(small, i);
    EXPECT_EQ(x.a.alphabet.second(Branch{true, i}), "L(" + Qorlmmcformula::format_decomposed_formula(x.d, i) + ")");
    EXPECT_EQ(a.alphabet.second(Branch{false, i}), "R(" + text + ")");
    EXPECT_EQ(a.alphabet.second(F{i}), "F(" + text + ")");
    EXPECT_EQ(a.alphabet.second(D{i}), "D(" + text + ")");
  }
  EXPECT_EQ(x.a.states.second(Tracker{x.prop("p"), x.v("Z")}), "(p, Z)");
  EXPECT_EQ(x.a.initial, W);
}

TEST(LmmcThreadNba, ReferencesOutsideTheFormulaFailWithOneLine) {
  const fixture x;
  // The node count is one past the last valid index, and 3 is one past the last of the three
  // variables, so these calls probe the nearest bad values.
  const int nodes = static_cast<int>(x.d.nodes.size());
  EXPECT_THROW(x.step(Tracker{nodes, 0}, F{0}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(x.step(Tracker{0, 3}, F{0}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(x.step(W, F{nodes}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(x.a.accept(Tracker{-1, 0}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(x.a.alphabet.second(D{nodes}), Qorexceptions::InvalidArgument);
  // The overload taking a shared pointer has to reject a null one when the automaton is built, not
  // at its first step.
  EXPECT_THROW(lmmc_thread_nba(std::shared_ptr<const decomposed_formula>()), Qorexceptions::InvalidArgument);
}
