/*
 * Checks the thread automaton on one worked formula whose node and variable numbers are written
 * into the expectations. The automaton reads letters that name game moves and follows a single
 * thread: it waits, may start tracking a greatest fixpoint variable when that is unfolded, then
 * moves from node to node or fails. One test pins the numbering that the transition table and the
 * acceptance checks rest on; the others cover the state bound, texts, orders, letter codes and
 * rejected references.
 */
#include "quillon/src/automata/mmc/mmcthreadnba.hpp"

#include <gtest/gtest.h>

#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/test/support/mmcreference.hpp"

using namespace Mmcthreadnba;
using Qormmcformula::decomposed_formula;

namespace {

// nu Y.((mu X.((p & []Y) | <>X)) | (nu Z.([]p & <>Z))); the decomposition
// numbers its nodes 0 p, 1 Y, 2 []Y, 3 p & []Y, 4 X, 5 <>X,
// 6 (p & []Y) | <>X, 7 []p, 8 Z, 9 <>Z, 10 []p & <>Z, 11 X | Z, and its
// variables 0 Y (nu, 4), 1 X (mu, 1), 2 Z (nu, 2).
decomposed_formula example() {
  using namespace Qormmcformula;
  return normal_form_formula_to_decomposed_formula(make_uniquely_bound(
      formula_to_positive(Mmcreference::parse("nu Y.((mu X.((p & []Y) | <>X)) | (nu Z.([]p & <>Z)))"))));
}

// Drains the successor iterator into a list, so tests compare the successors' order and number
// too, and an exception raised while iterating also surfaces here.
std::vector<thread_state> step(const thread_nba& a, const thread_state& s, const thread_letter& l) {
  return Qorbasedata::Iterators::to_list(a.delta(s, l));
}

const thread_state W = WAITING{};
const thread_state Fl = FAILED{};
// A thread at node x, followed on behalf of variable v: T(8, 0) stands at Z's node but tracks Y.
thread_state T(int x, int v) { return Tracker{x, v}; }

} // namespace

TEST(MmcThreadNba, TheExampleDecomposesAsTheTestsAssume) {
  const decomposed_formula d = example();
  ASSERT_EQ(d.nodes.size(), 12u);
  EXPECT_EQ(Qormmcformula::format_decomposed_formula(d, 7), "[]p");
  EXPECT_EQ(d.variables[0].name, "Y");
  EXPECT_EQ(d.variables[0].body, 11);
  EXPECT_EQ(d.variables[1].body, 6);
  EXPECT_EQ(d.variables[2].body, 10);
  EXPECT_EQ(d.variables[0].priority, 4);
  EXPECT_EQ(d.variables[2].priority, 2);
}

TEST(MmcThreadNba, Transitions) {
  const thread_nba a = mmc_thread_nba(example());
  struct row {
    const char* what;
    thread_state from;
    thread_letter letter;
    std::vector<thread_state> to;
  };
  // The tracked variable's priority decides an unfolding: with Z tracked (priority 2), unfolding Y
  // (priority 4) fails the thread, while with Y tracked, unfolding Z moves on to Z's body, node
  // 10. A letter naming a node other than the thread's leaves it in place, except at a modal step,
  // F of a box, where only diamonds and the chosen box survive.
  const std::vector<row> rows = {
      {"sink", Fl, F{1}, {Fl}},
      {"waiting: greatest fixpoint unfolded, a thread may start", W, F{1}, {W, T(11, 0)}},
      {"waiting: least fixpoint", W, F{4}, {W}},
      {"waiting: other letters", W, D{1}, {W}},
      {"waiting: conjunct", W, Branch{true, 3}, {W}},
      {"disjunction split at the thread: both disjuncts, left first", T(11, 0), F{11}, {T(4, 0), T(8, 0)}},
      {"another disjunction", T(11, 0), F{6}, {T(11, 0)}},
      {"own variable unfolded", T(1, 0), F{1}, {T(11, 0)}},
      {"lower variable unfolded", T(8, 0), F{8}, {T(10, 0)}},
      {"higher variable unfolded", T(1, 2), F{1}, {Fl}},
      {"a variable elsewhere", T(8, 0), F{1}, {T(8, 0)}},
      {"left conjunct", T(3, 0), Branch{true, 3}, {T(0, 0)}},
      {"right conjunct", T(3, 0), Branch{false, 3}, {T(2, 0)}},
      {"another conjunction", T(3, 0), Branch{true, 10}, {T(3, 0)}},
      {"conjunct letter at a disjunction", T(6, 0), Branch{true, 6}, {Fl}},
      {"diamonds survive every modal step", T(5, 0), F{2}, {T(4, 0)}},
      {"the chosen box survives", T(2, 0), F{2}, {T(1, 0)}},
      {"another box dies", T(7, 0), F{2}, {Fl}},
      {"a literal dies at a modal step", T(0, 0), F{7}, {Fl}},
      {"a diamond letter moves nothing", T(2, 0), F{5}, {T(2, 0)}},
      {"literals move nothing", T(2, 0), F{0}, {T(2, 0)}},
      {"conjunctions move only by conjunct letters", T(3, 0), F{3}, {T(3, 0)}},
      {"dropped", T(6, 0), D{6}, {Fl}},
      {"something else dropped", T(6, 0), D{5}, {T(6, 0)}},
  };
  for (const auto& r : rows) EXPECT_EQ(step(a, r.from, r.letter), r.to) << r.what;
}

TEST(MmcThreadNba, AcceptanceAtTheTrackedVariableOnly) {
  const thread_nba a = mmc_thread_nba(example());
  EXPECT_TRUE(a.accept(T(1, 0)));
  EXPECT_TRUE(a.accept(T(8, 2)));
  EXPECT_FALSE(a.accept(T(8, 0)));   // Z's node on behalf of Y
  EXPECT_FALSE(a.accept(T(11, 0)));  // Y's body
  EXPECT_FALSE(a.accept(W));
  EXPECT_FALSE(a.accept(Fl));
}

TEST(MmcThreadNba, StateBoundAndTexts) {
  const decomposed_formula d = example();
  // Nodes times variables plus one: 12 * 3 + 1 = 37. Without variables the product vanishes and 1
  // remains.
  EXPECT_EQ(mmc_thread_nba_state_size(d), 12 * 3 + 1);
  const decomposed_formula no_vars =
      Qormmcformula::normal_form_formula_to_decomposed_formula(Mmcreference::parse("p & []q"));
  EXPECT_EQ(mmc_thread_nba_state_size(no_vars), 1);

  const thread_nba a = mmc_thread_nba(d);
  EXPECT_EQ(a.states.second(W), "<WAITING>");
  EXPECT_EQ(a.states.second(Fl), "<FAILED>");
  EXPECT_EQ(a.states.second(T(7, 2)), "([]p, Z)");
  EXPECT_EQ(a.alphabet.second(Branch{true, 7}), "L([]p)");
  EXPECT_EQ(a.alphabet.second(Branch{false, 7}), "R([]p)");
  EXPECT_EQ(a.alphabet.second(F{0}), "F(p)");
  EXPECT_EQ(a.alphabet.second(D{0}), "D(p)");
  // States and letters order structurally: data-less states first.
  EXPECT_LT(a.states.first(W, Fl), 0);
  EXPECT_LT(a.states.first(Fl, T(0, 0)), 0);
  // The kind of letter is compared before the node: Branch at node 9 still sorts before F at node
  // 0.
  EXPECT_LT(a.alphabet.first(Branch{true, 9}, F{0}), 0);
}

TEST(MmcThreadNba, LetterCodesAndOutOfRangeReferences) {
  for (const thread_letter& l : std::vector<thread_letter>{Branch{true, 5}, Branch{false, 5}, F{0}, D{max_letter_node}})
    EXPECT_EQ(letter_of_code(letter_code(l)), l);
  EXPECT_THROW(letter_code(F{-1}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(letter_of_code(-3), Qorexceptions::InvalidArgument);

  const thread_nba a = mmc_thread_nba(example());
  // Nodes run from 0 to 11 and variables from 0 to 2, so 12 and 3 are the first values past the
  // end. The bad letter is rejected even while waiting, where no node is tracked.
  EXPECT_THROW(step(a, T(12, 0), F{0}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(step(a, T(0, 3), F{0}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(step(a, W, F{99}), Qorexceptions::InvalidArgument);
}
