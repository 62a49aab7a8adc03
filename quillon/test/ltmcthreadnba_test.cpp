/*
 * Checks the automaton that guesses and follows one thread through a decomposed linear-time
 * formula. A shared fixture decomposes a formula with nested greatest and least fixpoints and
 * builds the automaton from it; states and letters carry node and variable indexes, so they mean
 * something only together with that decomposition. One test compares single transitions with a
 * table, including the order of successors. The other covers acceptance, the state bound, printed
 * texts, the letter encoding and the rejection of node indexes out of range.
 */
#include "quillon/src/automata/ltmc/ltmcthreadnba.hpp"

#include <gtest/gtest.h>

#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/test/support/lmmcreference.hpp"

using namespace Ltmcthreadnba;

namespace {

// The order matters: positive form first, then distinct binder names, then the decomposition,
// whose variables are looked up by name below.
decomposed_formula decompose(const std::string& text) {
  using namespace Qorltmcformula;
  return normal_form_formula_to_decomposed_formula(
      make_uniquely_bound(formula_to_positive(Lmmcreference::parse_ltmc(text))));
}

namespace Dn = Qorltmcformula::Decomposed;

// Nodes are found by their structure: the printed texts of subformulas spell
// variables out as their binders.
struct fixture {
  // Must stay declared before the automaton: members are initialized in declaration order, and the
  // automaton is built from this decomposition.
  decomposed_formula d = decompose("nu Y.((mu X.((p & ()Y) | ()X)) | (nu Z.(q & ()Z)))");
  thread_nba a = ltmc_thread_nba(d);
  // Compares whole nodes, and composite nodes hold the indexes of their children, so a lookup has
  // to go bottom-up: first p and ()Y, then their conjunction. A failed lookup is recorded without
  // ending the test, which goes on with index 0.
  int find(const Qorltmcformula::decomposed_node& node) const {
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
  int var(const std::string& name) const { return find(Dn::Var{v(name)}); }
  // The node a variable unfolds to, as opposed to var, which gives the node of the variable's own
  // occurrence.
  int body(const std::string& name) const { return d.variables[static_cast<std::size_t>(v(name))].body; }
  int prop(const std::string& name) const {
    for (const auto& e : d.propositions)
      if (e.name == name) return e.positive;
    ADD_FAILURE() << "no proposition " << name;
    return 0;
  }
  // Collects the successors in the order the automaton yields them, so comparisons with a vector
  // are sensitive to that order.
  std::vector<thread_state> step(const thread_state& s, const thread_letter& l) const {
    return Qorbasedata::Iterators::to_list(a.delta(s, l));
  }
};

const thread_state W = WAITING{};
const thread_state Fl = FAILED{};

} // namespace

TEST(LtmcThreadNba, Transitions) {
  const fixture x;
  const int Y = x.var("Y"), X = x.var("X"), p = x.prop("p");
  // Names under Dn are formula nodes, while the unqualified Next and Branch in the table are
  // letters. The first field of the node Branch tells disjunction from conjunction; that of the
  // letter Branch tells left from right.
  const int next_Y = x.find(Dn::Next{Y}), conj = x.find(Dn::Branch{false, p, next_Y});
  const int vY = x.v("Y"), vZ = x.v("Z");
  // The declared return type turns a Tracker into the general state type, so it can stand beside W
  // and Fl in the lists.
  auto T = [](int node, int var) -> thread_state { return Tracker{node, var}; };
  struct row {
    const char* what;
    thread_state from;
    thread_letter letter;
    std::vector<thread_state> to;
  };
  // Waiting stays possible after a greatest fixpoint is unfolded, since starting a thread there is
  // a guess: F{Y} from W gives both W and a tracker at Y's body. A tracker for Z dies when the
  // outer Y is unfolded.
  const std::vector<row> rows = {
      {"sink under the step", Fl, Next{}, {Fl}},
      {"waiting under the step", W, Next{}, {W}},
      {"waiting: greatest fixpoint unfolded", W, F{Y}, {W, T(x.body("Y"), vY)}},
      {"waiting: least fixpoint", W, F{X}, {W}},
      {"a thread at a next formula moves to its argument", T(next_Y, vY), Next{}, {T(Y, vY)}},
      {"a thread at a literal dies at the step", T(p, vY), Next{}, {Fl}},
      {"a thread at a variable dies at the step", T(Y, vY), Next{}, {Fl}},
      {"a thread at a conjunction dies at the step", T(conj, vY), Next{}, {Fl}},
      {"F of a next node moves nothing", T(next_Y, vY), F{next_Y}, {T(next_Y, vY)}},
      {"F of a next node moves nothing elsewhere", T(p, vY), F{next_Y}, {T(p, vY)}},
      {"F of a literal moves nothing", T(p, vY), F{p}, {T(p, vY)}},
      {"own variable unfolded", T(Y, vY), F{Y}, {T(x.body("Y"), vY)}},
      {"higher variable unfolded", T(Y, vZ), F{Y}, {Fl}},
      {"left conjunct", T(conj, vY), Branch{true, conj}, {T(p, vY)}},
      {"right conjunct", T(conj, vY), Branch{false, conj}, {T(next_Y, vY)}},
      {"conjunct letter at a next node", T(next_Y, vY), Branch{true, next_Y}, {Fl}},
      {"dropped", T(next_Y, vY), D{next_Y}, {Fl}},
      {"something else dropped", T(next_Y, vY), D{conj}, {T(next_Y, vY)}},
  };
  for (const auto& r : rows) EXPECT_EQ(x.step(r.from, r.letter), r.to) << r.what;
  const int body_y = x.body("Y");
  // The order of the disjuncts is taken from the node itself, as the decomposition decides it. The
  // assertion guards the dereferences below. A disjunction splits the thread into both sides on a
  // single letter.
  const auto* split = std::get_if<Dn::Branch>(&x.d.nodes[static_cast<std::size_t>(body_y)]);
  ASSERT_TRUE(split && split->is_or);
  EXPECT_EQ(x.step(T(body_y, vY), F{body_y}), (std::vector<thread_state>{T(split->left, vY), T(split->right, vY)}));
}

TEST(LtmcThreadNba, AcceptanceBoundTextsAndLetterCodes) {
  const fixture x;
  // Z is a greatest fixpoint, so a thread is accepting where it stands at Z while following Z. The
  // same node followed for Y is not.
  EXPECT_TRUE(x.a.accept(Tracker{x.var("Z"), x.v("Z")}));
  EXPECT_FALSE(x.a.accept(Tracker{x.var("Z"), x.v("Y")}));
  EXPECT_FALSE(x.a.accept(W));
  // Three is the number of variables in the fixture's formula. Without fixpoints the product
  // vanishes and 1 remains, as the next line checks.
  EXPECT_EQ(ltmc_thread_nba_state_size(x.d), static_cast<std::int64_t>(x.d.nodes.size()) * 3 + 1);
  EXPECT_EQ(ltmc_thread_nba_state_size(decompose("p & ()q")), 1);
  EXPECT_EQ(x.a.alphabet.second(Next{}), "Next");
  const decomposed_formula small = decompose("p & ()!q");
  const thread_nba a = ltmc_thread_nba(small);
  EXPECT_EQ(a.alphabet.second(F{2}), "F(" + Qorltmcformula::format_decomposed_formula(small, 2) + ")");
  EXPECT_EQ(x.a.states.second(Tracker{x.prop("q"), x.v("Z")}), "(q, Z)");
  // The step letter orders first, as a data-less alternative.
  EXPECT_LT(x.a.alphabet.first(Next{}, Branch{true, 0}), 0);

  // Covers both sides of Branch on the same node and the largest node a letter may carry, where
  // codes would be the first to collide or overflow.
  for (const thread_letter& l : std::vector<thread_letter>{Next{}, Branch{true, 3}, Branch{false, 3}, F{0},
                                                           D{Mmcthreadnba::max_letter_node}})
    EXPECT_EQ(letter_of_code(letter_code(l)), l);
  EXPECT_NE(letter_code(Next{}), letter_code(thread_letter(D{Mmcthreadnba::max_letter_node})));
  EXPECT_THROW(letter_of_code(next_code + 1), Qorexceptions::InvalidArgument);
  // The node count is the first index past the end, so this pins the upper bound exactly.
  EXPECT_THROW(x.step(Tracker{static_cast<int>(x.d.nodes.size()), 0}, Next{}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(x.step(W, F{-1}), Qorexceptions::InvalidArgument);
}
