// The formula type: constructors, destructors, tests, sizes, traversal,
// structural equality and the printers of the other reasoner's syntax.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "garvel/src/lib/coalgformula.hpp"

using namespace CoAlgFormula;

namespace {

// Short makers for the leaves used below. A var is free unless the test puts it under a binder of
// the same name.
formula p(const std::string& s) { return make(AP{s}); }
formula var(const std::string& s) { return make(VAR{s}); }

// The call must raise CoAlgException with exactly this text. A call that returns is recorded as a
// failure, and an exception of an unrelated type is not caught here.
void expect_refusal(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no refusal, expected: " << message;
  } catch (const CoAlgException& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST(CoAlgConstructors, SmartConstructorsRefuseOnlyTheirBadArguments) {
  // The quote in the name decides: const_ap refuses "p'" and const_nom refuses "p".
  expect_refusal([] { const_ap("p'"); }, "The name indicates a nominal.");
  expect_refusal([] { const_nom("p"); }, "The name does not indicate a nominal.");
  expect_refusal([] { const_min(-1, "r", const_true()); }, "Negative cardinality constraint.");
  expect_refusal([] { const_max(-1, "r", const_true()); }, "Negative cardinality constraint.");
  // Zero is the smallest bound accepted; the refusals above start at -1.
  EXPECT_EQ(std::get<0>(dest_min(const_min(0, "r", p("a")))), 0);
  const formula nom = const_nom("p'");
  EXPECT_EQ(dest_nom(nom), "p'");
  expect_refusal([&] { dest_ap(nom); }, "Formula is not an atomic proposition.");
  // No simplification or reordering: a fold from the left leans left.
  const formula a = p("a"), b = p("b"), c = p("c");
  const formula ab = const_or(a, b);
  EXPECT_EQ(dest_or(ab), std::make_pair(a, b));
  // The inner disjunction comes back whole as the first operand, so the tree is (a | b) | c.
  EXPECT_EQ(dest_or(const_or(ab, c)).first, ab);
}

TEST(CoAlgConstructors, MissingOperandsAreRefused) {
  // A null operand raises std::invalid_argument, which is why expect_refusal is not used in this
  // test.
  EXPECT_THROW(const_not(nullptr), std::invalid_argument);
  EXPECT_THROW(const_or(p("a"), nullptr), std::invalid_argument);
  // The check also covers nodes built with make directly, not just those from the const_
  // functions.
  EXPECT_THROW(make(MU{"X", nullptr}), std::invalid_argument);
  EXPECT_THROW(exportFormula(nullptr), std::invalid_argument);
  EXPECT_THROW(nnf(nullptr), std::invalid_argument);
  EXPECT_THROW(sizeFormula(nullptr), std::invalid_argument);
  HcFormula table(1, true);
  EXPECT_THROW(table.hashcons(HCO{nullptr}), std::invalid_argument);
}

TEST(CoAlgConstructors, DestructorsNameTheFormTheyExpect) {
  const formula t = const_true();
  // Each call is wrapped in a lambda so that it runs inside expect_refusal and not while the table
  // is being built.
  const std::vector<std::pair<std::function<void()>, std::string>> rows = {
      {[&] { dest_ap(t); }, "Formula is not an atomic proposition."},
      {[&] { dest_nom(p("a")); }, "Formula is not a nominal."},
      {[&] { dest_not(t); }, "Formula is not a negation."},
      {[&] { dest_at(t); }, "Formula is not an @-formula."},
      {[&] { dest_or(t); }, "Formula is not an or-formula."},
      {[&] { dest_and(t); }, "Formula is not an and-formula."},
      {[&] { dest_equ(t); }, "Formula is not an equivalence."},
      {[&] { dest_imp(t); }, "Formula is not an implication."},
      {[&] { dest_ex(t); }, "Formula is not an EX-formula."},
      {[&] { dest_ax(t); }, "Formula is not an AX-formula."},
      {[&] { dest_min(t); }, "Formula is not a MIN-formula."},
      {[&] { dest_max(t); }, "Formula is not a MAX-formula."},
      {[&] { dest_choice(t); }, "Formula is not a choice formula."},
      {[&] { dest_fusion(t); }, "Formula is not a fusion formula."},
  };
  for (const auto& [call, message] : rows) expect_refusal(call, message);
  const formula a = p("a");
  EXPECT_EQ(dest_at(const_at("n'", a)), std::make_pair(std::string("n'"), a));
  EXPECT_EQ(dest_max(const_max(2, "r", a)), std::make_tuple(2, std::string("r"), a));
  EXPECT_EQ(dest_fusion(const_fusion(false, a)), std::make_pair(false, a));
  EXPECT_EQ(dest_ex(const_ex("r", a)).first, "r");
}

TEST(CoAlgConstructors, ExactlyOneTestHoldsForEachForm) {
  const formula a = p("a");
  using test = bool (*)(const formula&);
  const std::vector<std::pair<std::string, test>> tests = {
      {"true", is_true}, {"false", is_false}, {"ap", is_ap},   {"nom", is_nom},         {"not", is_not},
      {"at", is_at},     {"or", is_or},       {"and", is_and}, {"equ", is_equ},         {"imp", is_imp},
      {"ex", is_ex},     {"ax", is_ax},       {"min", is_min}, {"max", is_max},         {"choice", is_choice},
      {"fusion", is_fusion},
  };
  // The last two forms, GREATER and MU, carry an empty name because none of the listed tests may
  // hold for them.
  const std::vector<std::pair<formula, std::string>> forms = {
      {const_true(), "true"},           {const_false(), "false"},         {a, "ap"},
      {const_nom("n'"), "nom"},         {const_not(a), "not"},            {const_at("n'", a), "at"},
      {const_or(a, a), "or"},           {const_and(a, a), "and"},         {const_equ(a, a), "equ"},
      {const_imp(a, a), "imp"},         {const_ex("", a), "ex"},          {const_ax("", a), "ax"},
      {const_min(1, "", a), "min"},     {const_max(1, "", a), "max"},     {const_choice(a, a), "choice"},
      {const_fusion(true, a), "fusion"}, {make(GREATER{1, "", a}), ""},   {make(MU{"X", a}), ""},
  };
  // Checks every test against every form, 18 times 16 pairs, so a test that accepts a second form
  // is noticed too.
  for (const auto& [f, which] : forms)
    for (const auto& [name, t] : tests) EXPECT_EQ(t(f), name == which) << name << " of " << exportFormula(f);
}

TEST(CoAlgFormulaSize, WeighsBindersTwiceAndRefusesCtl) {
  // The binder counts 2 and its variable 1.
  EXPECT_EQ(sizeFormula(make(MU{"X", var("X")})), 3);
  EXPECT_EQ(sizeFormula(const_and(const_true(), p("p"))), 3);
  // NORMNEG, its left proposition, PROBMIN and CONSTNEG count one each; the fraction 1/2 adds
  // nothing.
  EXPECT_EQ(sizeFormula(make(NORMNEG{p("a"), make(PROBMIN{{1, 2}, make(CONSTNEG{"c"})})})), 4);
  // The sort number 3 is not part of the size: one negation and one proposition make 2.
  EXPECT_EQ(sizeSortedFormula({3, const_not(p("a"))}), 2);
  expect_refusal([] { sizeFormula(make(AF{const_true()})); }, "sizeFormula: CTL should have been removed at this point");
  // A CTL connective below another node is refused as well, not only one at the root.
  expect_refusal([] { sizeFormula(const_or(p("a"), make(EB{p("a"), p("b")}))); },
                 "sizeFormula: CTL should have been removed at this point");
}

TEST(CoAlgFormulaIter, VisitsPreOrderLeftFirstIncludingCtl) {
  const formula f = const_and(const_not(p("p")), make(AU{p("q"), p("r")}));
  std::vector<std::string> seen;
  iter([&](const formula& g) { seen.push_back(exportFormula(g)); }, f);
  // Each node is seen before its operands, and the left subtree is finished before the right one
  // begins.
  EXPECT_EQ(seen, (std::vector<std::string>{"~p & A (q U r)", "~p", "p", "A (q U r)", "q", "r"}));
}

TEST(CoAlgFormulaEqual, ComparesStructureNotIdentity) {
  // The two trees are built separately, so they can be equal only by their content.
  EXPECT_TRUE(equal(const_or(p("a"), make(MIN{2, "r", p("b")})), const_or(p("a"), make(MIN{2, "r", p("b")}))));
  EXPECT_FALSE(equal(const_or(p("a"), p("b")), const_and(p("a"), p("b"))));
  // Numbers, role names and agent lists count as much as the operands. An agent list that merely
  // begins like the other, {1} against {1, 2}, is different.
  EXPECT_FALSE(equal(make(MIN{2, "r", p("b")}), make(MIN{3, "r", p("b")})));
  EXPECT_FALSE(equal(make(MIN{2, "r", p("b")}), make(MIN{2, "s", p("b")})));
  EXPECT_FALSE(equal(const_enforces({1}, p("a")), const_enforces({1, 2}, p("a"))));
  EXPECT_FALSE(equal(const_or(p("a"), p("b")), const_or(p("a"), p("c"))));
}

struct printed {
  formula f;
  std::string text;
};

TEST(CoAlgExport, WritesParenthesesByPrecedence) {
  const formula a = p("p"), b = p("q"), c = p("r");
  // An implication inside another is bracketed on either side. Disjunctions are not, so a | (b |
  // c) and (a | b) | c give the same text, and the text alone does not tell which tree it came
  // from.
  const printed rows[] = {
      {const_true(), "True"},
      {const_false(), "False"},
      {const_imp(const_imp(a, b), c), "(p => q) => r"},
      {const_imp(a, const_imp(b, c)), "p => (q => r)"},
      {const_and(const_or(a, b), c), "(p | q) & r"},
      {const_or(const_and(a, b), c), "p & q | r"},
      {const_or(const_or(a, b), c), "p | q | r"},
      {const_or(a, const_or(b, c)), "p | q | r"},
      {const_equ(const_equ(a, b), const_imp(b, c)), "p <=> q <=> q => r"},
      {const_or(const_imp(a, b), const_equ(b, c)), "(p => q) | (q <=> r)"},
      {const_not(const_and(a, b)), "~(p & q)"},
      {const_not(const_not(a)), "~~p"},
      {make(NU{"X", const_and(b, const_ax("", var("X")))}), "\xCE\xBDX.(q & []X)"},
      {make(MU{"X1", const_or(b, const_ex("", var("X1")))}), "\xCE\xBCX1.(q | <>X1)"},
      {make(O{var("X")}), "O X"},
  };
  for (const auto& r : rows) EXPECT_EQ(exportFormula(r.f), r.text);
}

TEST(CoAlgExport, WritesEveryConstructor) {
  const formula a = p("p"), b = p("q");
  // Prefix forms bracket a binary operand, as in "[pi2](p | q)". An empty role leaves its
  // separating blank in place, giving "{<=0 }p". MAXFAIL and PROBFAILBELOW write a "~" that
  // belongs to the notation, with no NOT node in the tree.
  const printed rows[] = {
      {const_at("n'", const_or(a, b)), "@ n' (p | q)"},
      {const_ex("r", a), "<r>p"},
      {const_ax("", a), "[]p"},
      {const_enforces({}, a), "[{ }]p"},
      {const_enforces({1, 2}, a), "[{1 2}]p"},
      {const_allows({-3}, a), "<{-3}>p"},
      {const_min(2, "r", a), "{>=2 r}p"},
      {const_max(0, "", a), "{<=0 }p"},
      {make(GREATER{1, "r", a}), "{>1 r}p"},
      {make(MAXFAIL{1, "r", a}), "{<=1 ~ r}p"},
      {make(PROBMIN{rational_of_int(1, 2), a}), "{>=1/2}p"},
      {make(PROBFAILBELOW{rational_of_int(1, 3), a}), "{<1/3} ~ p"},
      {make(CONST{"c"}), "=c"},
      {make(CONSTNEG{"c"}), "~=c"},
      {make(NORM{const_or(a, b), a}), "(p | q =o p)"},
      {make(NORMNEG{const_not(a), b}), "~(p =o ~q)"},
      {const_choice(a, const_and(a, b)), "(p + p & q)"},
      {const_fusion(true, a), "[pi1]p"},
      {const_fusion(false, const_or(a, b)), "[pi2](p | q)"},
      {make(AF{a}), "AF p"},
      {make(EF{a}), "EF p"},
      {make(AG{a}), "AG p"},
      {make(EG{const_and(a, b)}), "EG (p & q)"},
      {make(AU{const_or(a, b), p("r")}), "A ((p | q) U r)"},
      {make(EU{a, b}), "E (p U q)"},
      {make(AR{a, b}), "A (p R q)"},
      {make(ER{a, b}), "E (p R q)"},
      {make(AB{a, b}), "A (p B q)"},
      {make(EB{a, b}), "E (p B q)"},
  };
  for (const auto& r : rows) EXPECT_EQ(exportFormula(r.f), r.text);
  EXPECT_EQ(string_of_rational(rational_of_int(1, 2)), "1/2");
}

TEST(CoAlgExport, TatlPrintsTheCoalitionFragmentOnly) {
  const formula a = p("p"), b = p("q");
  EXPECT_EQ(exportTatlFormula(const_allows({1, 2}, a)), "<<1,2>>X p");
  // There is no direct notation for enforces, so it is written as its dual: the coalition cannot
  // bring about the negation.
  EXPECT_EQ(exportTatlFormula(const_enforces({}, a)), "~<< >>X ~ p");
  // An equivalence is spelled out as two implications, so both operands are printed twice.
  EXPECT_EQ(exportTatlFormula(const_equ(a, b)), "(p -> q) /\\ (q -> p)");
  EXPECT_EQ(exportTatlFormula(const_or(const_true(), const_not(const_and(a, const_false())))),
            "(p \\/ ~p) \\/ ~(p /\\ (p /\\ ~p))");
  EXPECT_EQ(exportTatlFormula(const_and(const_imp(a, b), const_or(a, b))), "(p -> q) /\\ (p \\/ q)");
  // The unsupported form sits under a conjunction, which shows that operands are checked as well
  // as the root.
  for (const formula& f : {make(MU{"X", a}), var("X"), const_ex("", a), const_at("n'", a), make(AF{a})})
    expect_refusal([&] { exportTatlFormula(const_and(a, f)); }, "export to tatl: Not connectives of CL");
  // The text is appended directly to the caller's string, so a caller that catches the refusal has
  // to discard the partial text itself.
  std::string buffer;
  EXPECT_THROW(exportTatlFormula_buffer(buffer, const_and(a, var("X"))), CoAlgException);
  EXPECT_EQ(buffer, "p /\\ ");  // what was appended before the refusal stays
}

TEST(CoAlgExport, SortedFormulasAndQueries) {
  EXPECT_EQ(exportSortedFormula({0, p("p")}), "0: p");
  // With no assumptions the separator is still printed in full, including its two leading blanks.
  EXPECT_EQ(exportQuery({}, {0, p("p")}), "  |-  0: p");
  EXPECT_EQ(exportQuery({{1, p("p")}, {2, const_or(p("q"), p("s"))}}, {0, p("r")}), "1: p; 2: q | s  |-  0: r");
  // This form leaves out the sorts. Reading it back with importQuery would give sort 0 throughout,
  // so sorts 1 and 2 are lost.
  EXPECT_EQ(exportQueryParsable({{1, p("p")}, {2, p("q")}}, {0, p("r")}), "p; q  |-  r");
}

// Trees far deeper than any call stack: every operation on them iterates.
TEST(CoAlgDeep, DeepTreesAreHandledWithoutRecursion) {
  const int depth = 200000;
  formula chain = p("p");
  formula conj = p("p");
  for (int i = 0; i < depth; ++i) {
    // Moving the old tree into the new node hands it over without keeping a second reference. All
    // the binders share the name X, and no X occurs below them.
    chain = make(NOT{make(MU{"X", std::move(chain)})});
    conj = const_and(std::move(conj), p("q"));
  }
  // Each round adds a negation (1) and a binder (2) on top of the single p: 600001.
  EXPECT_EQ(sizeFormula(chain), 3 * std::int64_t{depth} + 1);
  // Each round adds " & q", four bytes. The tree leans left, so no parentheses are needed.
  EXPECT_EQ(exportFormula(conj).size(), 1 + 4 * std::size_t{depth});
  // Each round adds "~", the two bytes of the mu sign, "X" and ".", five bytes in all.
  EXPECT_EQ(exportFormula(chain).size(), 1 + std::size_t{depth} * 5);
  formula copy = nnf(chain);
  EXPECT_TRUE(equal(copy, nnf(chain)));
  // nnf pushes the negations inwards past the binders, so its result differs from the input, while
  // running it twice gives equal trees.
  EXPECT_FALSE(equal(copy, chain));
  // conj has no negation, constant or CTL connective, so there is nothing for these passes to
  // rewrite.
  EXPECT_EQ(simplify(nnf(conj)), conj);
  EXPECT_EQ(convertToMu(conj), conj);
  int visited = 0;
  iter([&](const formula&) { ++visited; }, conj);
  // 200000 conjunctions and 200001 propositions.
  EXPECT_EQ(visited, 2 * depth + 1);
  EXPECT_NO_THROW(verifyFormula(copy));
  EXPECT_EQ(verifyMuAltFree(copy).kind, "none");
  // Releasing the trees is part of the test: freeing a node inside the release of its parent would
  // nest as deep as the tree.
  chain.reset();
  conj.reset();
  copy.reset();
}

} // namespace
