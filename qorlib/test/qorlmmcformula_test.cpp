/*
 * Follows formulas with labelled modalities from text to node table. Text is parsed, evaluated as
 * a metaformula and converted; the result can then be made positive, given distinct binder names,
 * made guarded and decomposed into indexed tables. Most checks compare printed text, so they
 * depend on the printer as well as on the step under test. The order of steps matters, since
 * decomposition rejects a formula that is not in normal form or has a free variable.
 */
#include <gtest/gtest.h>

#include <random>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/lmmc/qorlmmcformula.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/test/support/formula_tables.hpp"

using namespace Qorlmmcformula;
namespace D = Qorlmmcformula::Decomposed;
using formula_tables::failure_text;

namespace {

lmmc_formula lmmc(const std::string& text) {
  return eval_metaformula(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {}));
}
std::string table_text(const decomposed_formula& d) {
  return formula_tables::table_text(d, {"Bool", "Var", "Branch", "Modal", "Prop"});
}
std::string decompose_text(const std::string& text) {
  return table_text(normal_form_formula_to_decomposed_formula(lmmc(text)));
}
std::string shown(const lmmc_formula& f) { return format_formula(f); }

const lmmc_formula p = Prop{"p"}, q = Prop{"q"}, r = Prop{"r"}, X = Var{"X"}, Y = Var{"Y"};

} // namespace

TEST(LmmcFormula, Conversion) {
  EXPECT_EQ(lmmc("<a>p"), (lmmc_formula(Diamond{"a", p})));
  EXPECT_EQ(lmmc("[A]p"), (lmmc_formula(Box{"A", p})));
  // The index expression in the label is computed before the label is stored, so b_(2*3) becomes
  // b_6. The name Go serves as label and as variable without a clash.
  EXPECT_EQ(lmmc("nu Go.[Go]Go & <b_(2*3)>!q"), (lmmc_formula(Nu{"Go", And{Box{"Go", Var{"Go"}}, Diamond{"b_6", Neg{q}}}})));
  for (const char* text : {"<>p", "[]p", "()p", "p U q", "(p) U q", "p . q", "p?"})
    EXPECT_EQ(failure_text([text] { lmmc(text); }), "Formula is not able to be interpreted as LMMC") << text;
  EXPECT_EQ(failure_text([] { lmmc("<a | b>p"); }), "expression is a formula not an identifier");
  EXPECT_EQ(failure_text([] { lmmc("<tt>p"); }), "expression is a formula not an identifier");
  // The body is converted before the label is read.
  EXPECT_EQ(failure_text([] { lmmc("<a | b>()p"); }), "Formula is not able to be interpreted as LMMC");
}

TEST(LmmcFormula, MeasuresAndPrinting) {
  EXPECT_EQ(formula_length(Diamond{"a", p}), 3);
  // A binder and a labelled modality count two each and a variable one: 2 + 2 + 1 = 5.
  EXPECT_EQ(formula_length(Mu{"X", Box{"b", X}}), 5);
  EXPECT_EQ(formula_height(Diamond{"a", p}), 2);
  EXPECT_EQ(formula_variable_occs(Mu{"X", Or{X, Diamond{"a", X}}}), std::make_tuple(2, 1, 1));
  EXPECT_EQ(formula_variable_occs(And{p, Diamond{"a", q}}), std::make_tuple(0, 0, 0));
  // The printer recognises shapes of Or. A negated left side prints as ==>, and "both or neither"
  // prints as <==> in either order of the two halves. The row with r is a near miss: its halves
  // speak of p, q and r, q, so it must stay a plain disjunction.
  const std::vector<std::pair<lmmc_formula, std::string>> cases = {
      {Mu{"X", Or{p, Diamond{"a", X}}}, "mu X.(p | <a>X)"},
      {Or{Neg{p}, q}, "p ==> q"},
      {Or{Neg{p}, Diamond{"a", q}}, "p ==> <a>q"},
      {Or{And{p, q}, And{Neg{p}, Neg{q}}}, "p <==> q"},
      {Or{And{Neg{p}, Neg{q}}, And{p, q}}, "p <==> q"},
      {Or{And{p, Neg{q}}, And{Neg{p}, q}}, "p <~~> q"},
      {Or{And{p, q}, And{Neg{r}, Neg{q}}}, "(p & q) | (!r & !q)"},
      {Diamond{"a", Mu{"X", Box{"b", X}}}, "<a>mu X.[b]X"},
      {And{And{p, q}, r}, "p & q & r"},
      {Neg{lmmc_formula(Neg{p})}, "!!p"},
      {Box{"go", Or{p, q}}, "[go](p | q)"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(format_formula(f), text);
  EXPECT_EQ(format_formula_as_tree(And{p, Diamond{"a", q}}), "And\n  p\n  <a>\n    q");
  EXPECT_EQ(format_formula_as_tree(Mu{"X", Box{"b", X}}), "mu X\n  [b]\n    X");
}

TEST(LmmcFormula, PositiveForm) {
  EXPECT_EQ(shown(formula_to_positive(lmmc("!<a>p"))), "[a]!p");
  EXPECT_EQ(shown(formula_to_positive(lmmc("!mu X.<a>X"))), "nu X.[a]X");
  // Pushing the negation inwards swaps mu with nu, | with & and diamond with box, and negates p. X
  // stays bare, because the binder that was swapped already accounts for its negation.
  EXPECT_EQ(formula_to_positive(lmmc("!mu X.(p | <a>X)")), (lmmc_formula(Nu{"X", And{Neg{p}, Box{"a", X}}})));
  EXPECT_EQ(failure_text([] { formula_to_positive(lmmc("mu X.!X")); }), "Variable X is under an odd number of negations!");
  // A lone X has no enclosing binder to absorb the negation, so it fails in the same way as mu
  // X.!X.
  EXPECT_EQ(failure_text([] { neg_formula_to_positive(X); }), "Variable X is under an odd number of negations!");
  // Negation may stand directly on a proposition but not on a constant, so !tt is not positive
  // while !p is.
  EXPECT_FALSE(is_positive(Neg{TT{}}));
  EXPECT_TRUE(is_positive(Neg{p}));
  EXPECT_EQ(subst_formula(Diamond{"a", X}, X, p), (lmmc_formula(Diamond{"a", p})));
  // The binder shadows X, so substitution leaves its body alone and replaces free occurrences
  // only.
  EXPECT_EQ(subst_formula(Mu{"X", Diamond{"a", X}}, X, p), (lmmc_formula(Mu{"X", Diamond{"a", X}})));
  EXPECT_EQ(shown(formula_to_positive(lmmc("!(nu X.(p & [a](nu X.(q & [a]X))))"))), "mu X.(p ==> <a>mu X.(q ==> <a>X))");
}

TEST(LmmcFormula, BindingAndGuardedness) {
  EXPECT_TRUE(is_closed(lmmc("mu X.<a>X")));
  // The X to the left of & lies outside the binder and is therefore free.
  EXPECT_FALSE(is_closed(lmmc("X & mu X.X")));
  EXPECT_TRUE(is_guarded(lmmc("mu X.(p | <a>X)")));
  EXPECT_FALSE(is_guarded(lmmc("mu X.(p | X)")));
  // X is guarded by <a>, but Y follows its own binder with no modality between them, which is
  // enough to fail the whole formula.
  EXPECT_FALSE(is_guarded(lmmc("mu X.<a>mu Y.(X & Y)")));
  EXPECT_TRUE(is_guarded_wrt(lmmc("mu X.<a>(q | X)"), "X"));
  EXPECT_FALSE(is_guarded_wrt(lmmc("mu X.(q | X)"), "X"));
  // The inner binder does not restart the search here: the <a> above it still counts as a guard
  // for the last X.
  EXPECT_TRUE(is_guarded_wrt(lmmc("mu X.<a>mu X.X"), "X"));
  // Reusing a name below a modality is accepted, while nesting the same binder with no modality
  // between is not.
  EXPECT_TRUE(is_uniquely_bound(lmmc("mu X.<a>mu X.X")));
  EXPECT_FALSE(is_uniquely_bound(lmmc("mu X.mu X.X")));
  EXPECT_EQ(shown(make_uniquely_bound(lmmc("(mu X.<a>X) & (mu X.<a>X)"))), "mu X.<a>X & mu X0.<a>X0");
  EXPECT_EQ(shown(make_uniquely_bound(lmmc("(mu X.<a>X) & mu X.[b]X"))), "mu X.<a>X & mu X0.[b]X0");
  EXPECT_EQ(shown(make_uniquely_bound(lmmc("mu X.(mu X.X)"))), "mu X.mu X0.X0");
  // X0 already occurs free in the body, so the new name skips to X1. Taking X0 would capture that
  // free variable.
  EXPECT_EQ(shown(make_uniquely_bound(lmmc("mu X.(mu X.(X | <a>X0))"))), "mu X.mu X1.(X1 | <a>X0)");
  const lmmc_formula distinct = lmmc("nu Y.(mu X.<a>X) & [b]Y");
  EXPECT_TRUE(make_uniquely_bound(distinct).same(distinct));
}

TEST(LmmcFormula, GuardedTransform) {
  // An unguarded variable becomes ff under mu and tt under nu. In the last row X hides inside the
  // inner binder, so that binder is unfolded once: Y under <b> is replaced by the whole mu Y
  // formula, and the X thus exposed becomes ff. The X inside the copy is now below <b> and stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mu X.(X | <a>X)", "mu X.(ff | <a>X)"},
      {"nu X.(X & p)", "nu X.(tt & p)"},
      {"mu X.<a>mu Y.(Y | X)", "mu X.<a>mu Y.(ff | X)"},
      {"mu X.mu Y.(<b>Y | X)", "mu X.(<b>mu Y.(<b>Y | X) | ff)"},
  };
  for (const auto& [in, out] : cases) {
    const lmmc_formula g = guarded_transform(lmmc(in));
    EXPECT_EQ(shown(g), out) << in;
    EXPECT_TRUE(is_guarded(g)) << in;
  }
  // The unguarded occurrences are replaced, the negated one included, while the X below <a> is
  // kept.
  EXPECT_EQ(guarded_flatten(lmmc("X & (<a>X | !X)"), "X", TT{}), lmmc("tt & (<a>X | !tt)"));
}

TEST(LmmcDecomposed, WorkedExamples) {
  // Nodes refer to each other by index. A binder has no node of its own: its Var node stands for
  // it, so the root of nu Y.(p & [b]Y) is node 1, and the last field of the vars entry, 3, is the
  // body. A props entry holds the positive and the negative node, with -1 for an absent one. Equal
  // subformulas share a node, so <a>p & <a>p ends in Branch(false,1,1).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nu Y.(p & [b]Y)",
       "root 1; nodes [Prop(true,0), Var(0), Modal(false,0,1), Branch(false,0,2)]; props [(p,(0,-1))]; vars "
       "[(Y,(true,2,true,3))]; labels [b]"},
      {"mu X.(<a>X | q)",
       "root 0; nodes [Var(0), Modal(true,0,0), Prop(true,0), Branch(true,1,2)]; props [(q,(2,-1))]; vars "
       "[(X,(false,1,true,3))]; labels [a]"},
      {"tt", "root 0; nodes [Bool(true)]; props []; vars []; labels []"},
      {"p & !p", "root 2; nodes [Prop(true,0), Prop(false,0), Branch(false,0,1)]; props [(p,(0,1))]; vars []; labels []"},
      {"<a>p & <a>p", "root 2; nodes [Prop(true,0), Modal(true,0,0), Branch(false,1,1)]; props [(p,(0,-1))]; vars []; labels [a]"},
      {"<b>(<a>p)", "root 2; nodes [Prop(true,0), Modal(true,0,0), Modal(true,1,1)]; props [(p,(0,-1))]; vars []; labels [a, b]"},
      {"nu X.mu Y.([a]X & <a>Y)",
       "root 0; nodes [Var(0), Modal(false,0,0), Var(1), Modal(true,0,2), Branch(false,1,3)]; props []; vars "
       "[(X,(true,2,true,2)), (Y,(false,1,true,4))]; labels [a]"},
  };
  for (const auto& [text, table] : cases) EXPECT_EQ(decompose_text(text), table) << text;
  EXPECT_EQ(failure_text([] { normal_form_formula_to_decomposed_formula(lmmc("!(p & q)")); }), "formula not in normal form");
  // X is free, so there is no variable entry to refer to.
  EXPECT_THROW(normal_form_formula_to_decomposed_formula(lmmc("<a>X")), Qorexceptions::NotFound);
}

TEST(LmmcDecomposed, SortingDepthAndBackConversion) {
  const decomposed_formula d = normal_form_formula_to_decomposed_formula(
      make_uniquely_bound(lmmc("nu Y.((p | <a>mu X.([b]X & q)) & [c]Y & <a>(p | !q))")));
  // Sorting renumbers the nodes, so indices cannot be compared across tables. Printing from an
  // index gives text that does not depend on the numbering.
  const auto meaning = [](const decomposed_formula& t, int i) { return format_decomposed_formula(t, i); };
  const std::uint64_t seed = 11;
  std::mt19937_64 g(seed);
  for (int round = 0; round < 30; ++round) {
    const std::uint64_t salt = g();
    // XOR with the salt maps different hashes to different numbers, so the order stays consistent
    // within a round but changes from round to round.
    const decomposed_formula s = sort_decomposed_formula(d, [salt](const decomposed_formula&) {
      return Qorbasedata::comparator<decomposed_node>([salt](const decomposed_node& a, const decomposed_node& b) {
        const std::size_t ha = Qorformulatree::flat_variant_hash<decomposed_node>{}(a) ^ salt;
        const std::size_t hb = Qorformulatree::flat_variant_hash<decomposed_node>{}(b) ^ salt;
        return ha < hb ? -1 : (ha > hb ? 1 : 0);
      });
    });
    EXPECT_EQ(meaning(s, s.root), meaning(d, d.root)) << "seed " << seed;
    EXPECT_EQ(s.labels, d.labels);
    for (std::size_t i = 0; i < d.propositions.size(); ++i) {
      EXPECT_EQ(s.propositions[i].negative < 0, d.propositions[i].negative < 0);
      // The positive index is read unchecked, which works because p and q both occur without
      // negation in this formula.
      EXPECT_EQ(meaning(s, s.propositions[i].positive), meaning(d, d.propositions[i].positive)) << "seed " << seed;
    }
    for (std::size_t v = 0; v < d.variables.size(); ++v)
      EXPECT_EQ(meaning(s, s.variables[v].body), meaning(d, d.variables[v].body)) << "seed " << seed;
  }
  // Nodes already strictly ascending: nothing moves.
  const decomposed_formula same = sort_decomposed_formula(d, [](const decomposed_formula& t) {
    // The comparator captures the table by value because it is returned from the callback and used
    // afterwards.
    return Qorbasedata::comparator<decomposed_node>([t](const decomposed_node& a, const decomposed_node& b) {
      const auto at = [&t](const decomposed_node& n) { return std::find(t.nodes.begin(), t.nodes.end(), n) - t.nodes.begin(); };
      return at(a) < at(b) ? -1 : (at(a) > at(b) ? 1 : 0);
    });
  });
  EXPECT_EQ(same, d);

  const decomposed_formula e = normal_form_formula_to_decomposed_formula(lmmc("nu Y.(p & [b]Y)"));
  EXPECT_EQ(get_formula_depth(e, e.nodes[3]), 3);
  // A Var node counts as a leaf. Following it into its body would lead back to the same node
  // without end.
  EXPECT_EQ(get_formula_depth(e, e.nodes[1]), 1);
  const auto convert = decomposed_formula_to_formula(e);
  EXPECT_EQ(shown(convert(e.root)), "nu Y.(p & [b]Y)");
  // The converter remembers which variables it has expanded. The first visit gives the whole
  // binder and later ones just the name, so a second call with the same converter returns Y.
  EXPECT_EQ(shown(convert(e.root)), "Y");
  EXPECT_EQ(format_decomposed_formula(e, 2), "[b]nu Y.(p & [b]Y)");
  decomposed_formula bad = e;
  // The table holds one label, so label index 5 is out of range and must be reported.
  bad.nodes[2] = D::Modal{false, 5, 1};
  EXPECT_THROW(format_decomposed_formula(bad, 2), Qorexceptions::InvalidArgument);
}

TEST(LmmcFormula, DeepNesting) {
  constexpr int depth = 100000;
  const std::string labels[7] = {"a0", "a1", "a2", "a3", "a4", "a5", "a6"};
  lmmc_formula f = Var{"X"};
  // Both negations are meant to stay: the explicit conversion keeps Neg{Neg{f}} from being read as
  // a copy of the inner Neg. They cancel in pairs, so X is never under an odd number. The depth
  // would strain the call stack of a plainly recursive implementation.
  for (int i = 0; i < depth; ++i)
    f = i % 3 == 0 ? lmmc_formula(Mu{"X", Diamond{labels[i % 7], f}}) : lmmc_formula(Or{p, Neg{lmmc_formula(Neg{f})}});
  const lmmc_formula pos = make_uniquely_bound(formula_to_positive(f));
  EXPECT_TRUE(is_positive(pos));
  EXPECT_TRUE(is_guarded(pos));
  const decomposed_formula d = normal_form_formula_to_decomposed_formula(guarded_transform(pos));
  EXPECT_EQ(d.labels.size(), 7u);
  EXPECT_EQ(format_decomposed_formula(d, d.root), format_formula(guarded_transform(pos)));
  EXPECT_GT(formula_length(f), 3 * depth);
}
