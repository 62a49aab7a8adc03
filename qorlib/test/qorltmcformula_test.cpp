/*
 * Checks formulas whose modality is the unlabelled next operator, written (), from conversion
 * through positive form, renaming and guarding to node tables. The helpers turn text into formulas
 * and tables into text, which the tests then compare. Unfolding during the guarded transformation
 * can duplicate binders, so names have to be made distinct again before decomposition.
 */
#include <gtest/gtest.h>

#include <random>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/ltmc/qorltmcformula.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/test/support/formula_tables.hpp"

using namespace Qorltmcformula;
using formula_tables::failure_text;

namespace {

ltmc_formula ltmc(const std::string& text) {
  return eval_metaformula(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {}));
}
std::string table_text(const decomposed_formula& d) {
  return formula_tables::table_text(d, {"Bool", "Var", "Branch", "Next", "Prop"});
}
std::string shown(const ltmc_formula& f) { return format_formula(f); }

const ltmc_formula p = Prop{"p"}, q = Prop{"q"}, X = Var{"X"};

} // namespace

TEST(LtmcFormula, ConversionMeasuresPrinting) {
  EXPECT_EQ(ltmc("()p"), (ltmc_formula(Next{p})));
  EXPECT_EQ(ltmc("nu X.(p & ()X)"), (ltmc_formula(Nu{"X", And{p, Next{X}}})));
  // Labelled modalities are refused along with the empty ones, the until forms and the test.
  for (const char* text : {"<>p", "[]p", "<a>p", "p U q", "(p) U q", "p?"})
    EXPECT_EQ(failure_text([text] { ltmc(text); }), "Formula is not able to be interpreted as LTMC") << text;
  EXPECT_EQ(formula_length(Next{p}), 2);
  // The binder counts two and the next operator, having no label, one: 2 + 1 + 1 = 4.
  EXPECT_EQ(formula_length(Mu{"X", Next{X}}), 4);
  EXPECT_EQ(shown(Nu{"X", And{p, Next{X}}}), "nu X.(p & ()X)");
  EXPECT_EQ(shown(Next{ltmc_formula(Next{p})}), "()()p");
  EXPECT_EQ(shown(Or{Neg{p}, Next{q}}), "p ==> ()q");
  EXPECT_EQ(shown(Next{Or{p, q}}), "()(p | q)");
}

TEST(LtmcFormula, PositiveForm) {
  // Next is its own dual, so a negation passes through it without changing the operator.
  EXPECT_EQ(formula_to_positive(ltmc("!()p")), (ltmc_formula(Next{Neg{p}})));
  EXPECT_EQ(shown(formula_to_positive(ltmc("!()p"))), "()!p");
  EXPECT_EQ(formula_to_positive(ltmc("!(nu X.(p & ()X))")), (ltmc_formula(Mu{"X", Or{Neg{p}, Next{X}}})));
  EXPECT_EQ(shown(formula_to_positive(ltmc("!(nu X.(p & ()X))"))), "mu X.(p ==> ()X)");
  EXPECT_EQ(failure_text([] { formula_to_positive(ltmc("mu X.!X")); }), "Variable X is under an odd number of negations!");
  EXPECT_EQ(shown(formula_to_positive(ltmc("!(nu X.(p & ()(nu X.(q & ()X))))"))), "mu X.(p ==> ()mu X.(q ==> ()X))");
  EXPECT_TRUE(is_positive(ltmc("()!p")));
  // The inner negation stands on a next operator instead of a proposition, so the formula is not
  // positive.
  EXPECT_FALSE(is_positive(ltmc("()!()p")));
}

TEST(LtmcFormula, BindingAndGuardedness) {
  EXPECT_TRUE(is_guarded(ltmc("mu X.(p | ()X)")));
  EXPECT_FALSE(is_guarded(ltmc("mu X.(p | X)")));
  // X is guarded by (), but Y directly follows its own binder and makes the whole formula
  // unguarded.
  EXPECT_FALSE(is_guarded(ltmc("mu X.()mu Y.(X & Y)")));
  EXPECT_TRUE(is_closed(ltmc("mu X.()X")));
  EXPECT_FALSE(is_closed(ltmc("()X")));
  EXPECT_FALSE(is_guarded_wrt(ltmc("mu X.(q | X)"), "X"));
  EXPECT_TRUE(is_guarded_wrt(ltmc("mu X.()X"), "X"));
  EXPECT_TRUE(is_guarded_wrt(ltmc("mu X.()(q | X)"), "X"));
  // Every binder of the name starts the scope again.
  EXPECT_FALSE(is_guarded_wrt(ltmc("mu X.()mu X.X"), "X"));
  EXPECT_TRUE(is_uniquely_bound(ltmc("mu X.()mu X.X")));
  // Here only & lies between the two binders of X, and without a () between them the reuse is
  // refused.
  EXPECT_FALSE(is_uniquely_bound(ltmc("mu X.(p & mu X.X)")));
  EXPECT_EQ(shown(make_uniquely_bound(ltmc("(()mu X.()X) & mu X.X"))), "()mu X.()X & mu X0.X0");
}

TEST(LtmcFormula, GuardedTransformAndRenamingAfterIt) {
  // In the last row X is reachable without a () through the inner binder. That binder is unfolded
  // once, and the exposed X becomes ff while the copy below () keeps its X.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mu X.(X | ()X)", "mu X.(ff | ()X)"},
      {"nu X.(X & ()X)", "nu X.(tt & ()X)"},
      {"mu X.mu Y.(()Y | X)", "mu X.(()mu Y.(()Y | X) | ff)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shown(guarded_transform(ltmc(in))), out) << in;

  // The unfoldings nest a binder Z inside a binder Z; renaming makes the
  // result decomposable again and keeps it guarded.
  const ltmc_formula f = ltmc("mu W.mu X.((mu Z.(()X | ()Z)) | W)");
  const ltmc_formula g = guarded_transform(f);
  EXPECT_EQ(shown(g),
            "mu W.(()mu X.(()X | ()mu Z.(()X | ()Z) | W) | ()mu Z.(()mu X.(()X | ()mu Z.(()X | ()Z) | W) | ()Z) | ff)");
  EXPECT_TRUE(is_guarded(g));
  EXPECT_EQ(failure_text([&] { normal_form_formula_to_decomposed_formula(g); }), "formula not uniquely bound");
  const ltmc_formula u = make_uniquely_bound(g);
  // The first binder of each name keeps it and later ones take the next free suffix: Z0, X0, then
  // Z1 because Z0 is in use. Each variable follows its nearest binder, so the occurrences below mu
  // X0 read ()X0.
  EXPECT_EQ(shown(u), "mu W.(()mu X.(()X | ()mu Z.(()X | ()Z) | W) | ()mu Z0.(()mu X0.(()X0 | ()mu Z1.(()X0 | ()Z1) | W) "
                      "| ()Z0) | ff)");
  EXPECT_TRUE(is_guarded(u));
  const decomposed_formula d = normal_form_formula_to_decomposed_formula(u);
  // The six binders are W, X, Z, Z0, X0 and Z1.
  ASSERT_EQ(d.variables.size(), 6u);
  for (const auto& v : d.variables) EXPECT_TRUE(v.guarded) << v.name;
  EXPECT_EQ(format_decomposed_formula(d, d.root), shown(u));
}

TEST(LtmcDecomposed, Tables) {
  // Next holds just a child index. In mu X.nu Y the body of X is node 1, the Var node that stands
  // for the binder Y. The numbers 3 and 2 in those entries are odd for mu and even for nu, with
  // the outer binder higher. An unguarded variable is accepted and recorded: Y in mu Y.(q | Y) has
  // false as its guarded flag.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nu X.(p & ()X)",
       "root 1; nodes [Prop(true,0), Var(0), Next(1), Branch(false,0,2)]; props [(p,(0,-1))]; vars [(X,(true,2,true,3))]"},
      {"mu Y.(q | Y)", "root 1; nodes [Prop(true,0), Var(0), Branch(true,0,1)]; props [(q,(0,-1))]; vars [(Y,(false,1,false,2))]"},
      {"()p & ()p", "root 2; nodes [Prop(true,0), Next(0), Branch(false,1,1)]; props [(p,(0,-1))]; vars []"},
      {"mu X.nu Y.()(X | Y & !p)",
       "root 0; nodes [Var(0), Var(1), Prop(false,0), Branch(false,1,2), Branch(true,0,3), Next(4)]; props "
       "[(p,(-1,2))]; vars [(X,(false,3,true,1)), (Y,(true,2,true,5))]"},
  };
  for (const auto& [text, table] : cases)
    EXPECT_EQ(table_text(normal_form_formula_to_decomposed_formula(ltmc(text))), table) << text;
  EXPECT_EQ(failure_text([] { normal_form_formula_to_decomposed_formula(ltmc("!()p")); }), "formula not in normal form");
  EXPECT_THROW(normal_form_formula_to_decomposed_formula(ltmc("()X")), Qorexceptions::NotFound);

  const decomposed_formula d = normal_form_formula_to_decomposed_formula(ltmc("nu X.(p & ()X)"));
  const auto convert = decomposed_formula_to_formula(d);
  EXPECT_EQ(shown(convert(d.root)), "nu X.(p & ()X)");
  // The same converter has already expanded X, so this time it returns the bare variable.
  EXPECT_EQ(convert(d.root), X);
  EXPECT_EQ(get_formula_depth(d, d.nodes[3]), 3);
  // One for each node of the table: p, X, the next operator and the conjunction.
  EXPECT_EQ(decomposed_formula_subformula_cardinality(d), 4);

  const decomposed_formula e = normal_form_formula_to_decomposed_formula(ltmc("mu X.nu Y.()(X | ()(Y & !p) | ()()q)"));
  const std::uint64_t seed = 3;
  std::mt19937_64 g(seed);
  for (int round = 0; round < 20; ++round) {
    const std::uint64_t salt = g();
    // Each salt gives another node order, while the printed formulas must stay the same.
    const decomposed_formula s = sort_decomposed_formula(e, [salt](const decomposed_formula&) {
      return Qorbasedata::comparator<decomposed_node>([salt](const decomposed_node& a, const decomposed_node& b) {
        const std::size_t ha = Qorformulatree::flat_variant_hash<decomposed_node>{}(a) ^ salt;
        const std::size_t hb = Qorformulatree::flat_variant_hash<decomposed_node>{}(b) ^ salt;
        return ha < hb ? -1 : (ha > hb ? 1 : 0);
      });
    });
    EXPECT_EQ(format_decomposed_formula(s, s.root), format_decomposed_formula(e, e.root)) << "seed " << seed;
    for (std::size_t v = 0; v < e.variables.size(); ++v)
      EXPECT_EQ(format_decomposed_formula(s, s.variables[v].body), format_decomposed_formula(e, e.variables[v].body));
    // Entry 1 is q, which occurs without negation only. Sorting must remap its positive index but
    // leave the -1 as the mark of an absent node.
    EXPECT_EQ(format_decomposed_formula(s, s.propositions[1].positive), "q");
    EXPECT_EQ(s.propositions[1].negative, -1);
  }
}

TEST(LtmcFormula, DeepNesting) {
  constexpr int depth = 100000;
  ltmc_formula f = Or{X, p};
  // Odd levels add a binder and even ones a next operator. The innermost X is thus below the () of
  // level 0 and bound by level 1, and the last level, 99999, is odd, so the whole formula is
  // closed.
  for (int i = 0; i < depth; ++i) f = i % 2 ? ltmc_formula(Mu{"X", f}) : ltmc_formula(Next{And{f, Neg{p}}});
  // Names are made distinct before the transformation and again after it, because unfolding may
  // copy binders.
  const ltmc_formula u = make_uniquely_bound(guarded_transform(make_uniquely_bound(formula_to_positive(f))));
  EXPECT_TRUE(is_guarded(u));
  const decomposed_formula d = normal_form_formula_to_decomposed_formula(u);
  // Half of the levels are binders. X is already guarded, so the transformation adds no copies and
  // the count stays exact.
  EXPECT_EQ(d.variables.size(), static_cast<std::size_t>(depth / 2));
  EXPECT_EQ(format_decomposed_formula(d, d.root), format_formula(u));
  // A binder level adds 2 and a next level 4 (next, &, ! and p), which averages 3 a level. The
  // innermost disjunction adds the last 3.
  EXPECT_EQ(formula_length(f), 3LL * depth + 3);
}
