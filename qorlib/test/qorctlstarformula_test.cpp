/*
 * Follows CTL* formulas from text to syntax tree, then to positive form, and on to a flat table of
 * numbered nodes. Each stage is checked against literal trees, printed texts or table dumps. In
 * the table equal subformulas share one node, operands are referred to by number, and links name
 * further formulas that a node depends on. Because numbers change when a table is sorted, those
 * checks compare the formulas that the numbers stand for. The last test repeats the whole path on
 * a very deep formula.
 */
#include <gtest/gtest.h>

#include <random>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/ctlstar/qorctlstarformula.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/test/support/formula_tables.hpp"

using namespace Qorctlstarformula;
namespace Dn = Qorctlstarformula::Decomposed;
using formula_tables::failure_text;

namespace {

// The text is parsed, evaluated as a general formula with an empty second argument, and only then
// converted to CTL*, which is the step that rejects foreign operators.
ctlstar_formula ctl(const std::string& text) {
  return eval_metaformula(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {}));
}
// Expects a formula with negation directly on propositions at most; others raise an error. The
// link map supplies the extra formulas to be numbered.
decomposed_formula decompose(const ctlstar_formula& f) {
  return normal_form_formula_to_decomposed_formula(f, ctlstar_formula_link_map);
}
std::string table_text(const decomposed_formula& d) {
  return formula_tables::table_text(d, {"Bool", "Prop", "Next", "Quant", "Branch", "Temporal"});
}

const ctlstar_formula p = Prop{"p"}, q = Prop{"q"}, r = Prop{"r"}, s = Prop{"s"};

} // namespace

TEST(CtlstarFormula, Conversion) {
  // F and G have no node of their own: F p is stored as tt U p, and G p as ff R p.
  EXPECT_EQ(ctl("E F p"), (ctlstar_formula(E{U{TT{}, p}})));
  EXPECT_EQ(ctl("A G !p"), (ctlstar_formula(A{R{FF{}, Neg{p}}})));
  EXPECT_EQ(ctl("A((p) U q)"), (ctlstar_formula(A{U{p, q}})));
  EXPECT_EQ(ctl("E(tt R X q) | ff"), (ctlstar_formula(Or{E{R{TT{}, X{q}}}, FF{}})));
  for (const char* text : {"A(p U q)", "p U q", "X", "mu X.p", "<>p", "<a>p", "()p", "p . q", "(p) W q"})
    EXPECT_EQ(failure_text([text] { ctl(text); }), "Formula cannot be interpreted in CTL*") << text;
  EXPECT_EQ(formula_length(ctl("F p")), 3);
  // The eight nodes are the conjunction, A, U, p, the negation, q, X and tt.
  EXPECT_EQ(formula_length(ctl("A((p) U !q) & X tt")), 8);
}

TEST(CtlstarFormula, CtlFragment) {
  // helper accepts a formula when path quantifiers and temporal operators come in direct pairs,
  // such as E X or A U, with propositional connectives free around them.
  for (const char* text : {"E X p", "A((p) U q)", "E F p", "A G p", "p & E X q", "!A(F (E G p))", "tt", "E((p) R A X q)"})
    EXPECT_TRUE(helper(ctl(text))) << text;
  // Each text breaks the pairing: X p lacks a quantifier, E p lacks a temporal operator, and E !X
  // p has a negation between the two.
  for (const char* text : {"X p", "E p", "E !X p", "E A X p", "E(X p & X q)", "F p", "E X (p) U q", "A((X p) U q)"})
    EXPECT_FALSE(helper(ctl(text))) << text;
}

TEST(CtlstarFormula, Printing) {
  // The printer restores short forms from the tree: tt U p becomes Fp, ff R p becomes Gp, and
  // matching disjunctions become arrows. Near misses such as tt R p and ff U p must stay written
  // out.
  const std::vector<std::pair<ctlstar_formula, std::string>> cases = {
      {E{U{TT{}, p}}, "EFp"},
      {A{R{FF{}, Neg{p}}}, "AG!p"},
      {E{U{p, q}}, "E(pUq)"},
      {R{p, q}, "pRq"},
      {R{TT{}, p}, "ttRp"},
      {U{FF{}, p}, "ffUp"},
      {X{And{p, q}}, "X(p & q)"},
      {Neg{Or{p, q}}, "!(p | q)"},
      {And{Or{p, q}, r}, "(p | q) & r"},
      {Or{Neg{p}, q}, "p ==> q"},
      {Or{And{p, q}, And{Neg{p}, Neg{q}}}, "p <==> q"},
      {Or{And{Neg{p}, Neg{q}}, And{p, q}}, "p <==> q"},
      {Or{And{p, Neg{q}}, And{Neg{p}, q}}, "p <~~> q"},
      {Or{And{p, q}, And{r, s}}, "(p & q) | (r & s)"},
      {U{U{p, q}, R{FF{}, r}}, "(pUq)UGr"},
      {A{U{TT{}, E{R{FF{}, p}}}}, "AFEGp"},
      {Neg{ctlstar_formula(X{U{TT{}, p}})}, "!XFp"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(format_formula(f), text);
  EXPECT_EQ(format_with_brackets(U{p, q}), "(pUq)");
  EXPECT_EQ(format_with_brackets(U{TT{}, q}), "Fq");
}

TEST(CtlstarFormula, PositiveForm) {
  // Negation moves inward by swapping duals: E becomes A, U becomes R and tt becomes ff, so !E(tt
  // U p) turns into A(ff R !p). X is its own dual.
  EXPECT_EQ(formula_to_positive(ctl("!E F p")), (ctlstar_formula(A{R{FF{}, Neg{p}}})));
  EXPECT_EQ(format_formula(formula_to_positive(ctl("!E F p"))), "AG!p");
  EXPECT_EQ(formula_to_positive(ctl("!X p")), (ctlstar_formula(X{Neg{p}})));
  EXPECT_EQ(formula_to_positive(ctl("!tt")), ctlstar_formula(FF{}));
  // The negated conjunction becomes a disjunction, and the two negations over q cancel, which
  // leaves a plain q on the right of R.
  EXPECT_EQ(format_formula(neg_formula_to_positive(ctl("A((p) U !q) & E X r"))), "E(!pRq) | AX!r");
  EXPECT_FALSE(is_positive(Neg{ctlstar_formula(Neg{p})}));
  EXPECT_TRUE(is_positive(Neg{p}));
  const ctlstar_formula positive = ctl("E((p) U !q)");
  // A formula already in positive form comes back as the same object, not as an equal copy.
  EXPECT_TRUE(formula_to_positive(positive).same(positive));
}

TEST(CtlstarDecomposed, Tables) {
  // In E F p the right operand is numbered first: p is 0, tt is 1 and the until is 2. Its link
  // adds X F p as 3 before E becomes 4. The pair after a proposition's name gives its plain and
  // negated nodes, with -1 for one that does not occur.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"E F p",
       "root 4; nodes [Prop(true,0), Bool(true), Temporal(true,1,0), Next(2), Quant(true,2)]; links [[], [], [3], [], "
       "[]]; props [(p,(0,-1))]"},
      {"A((p) U q)",
       "root 4; nodes [Prop(true,0), Prop(true,1), Temporal(true,1,0), Next(2), Quant(false,2)]; links [[], [], [3], [], "
       "[]]; props [(q,(0,-1)), (p,(1,-1))]"},
      {"p & p", "root 1; nodes [Prop(true,0), Branch(false,0,0)]; links [[], []]; props [(p,(0,-1))]"},
      // The until inside X is numbered first; its link finds X(pUq) again.
      {"E((p) U q) | X((p) U q)",
       "root 5; nodes [Prop(true,0), Prop(true,1), Temporal(true,1,0), Next(2), Quant(true,2), Branch(true,4,3)]; links "
       "[[], [], [3], [], [], []]; props [(q,(0,-1)), (p,(1,-1))]"},
      {"A G (!p | E X p)",
       "root 8; nodes [Prop(true,0), Next(0), Quant(true,1), Prop(false,0), Branch(true,3,2), Bool(false), "
       "Temporal(false,5,4), Next(6), Quant(false,6)]; links [[], [], [], [], [], [], [7], [], []]; props [(p,(0,3))]"},
  };
  // In the last case p occurs both ways, so its entry is (0,3), and the release node 6 links to
  // node 7, which is X applied to node 6.
  for (const auto& [text, table] : cases)
    EXPECT_EQ(table_text(decompose(formula_to_positive(ctl(text)))), table) << text;
  EXPECT_EQ(failure_text([] { decompose(ctl("!(p & q)")); }), "formula not in normal form");
  // Without links nothing is added.
  EXPECT_EQ(normal_form_formula_to_decomposed_formula(ctl("E F p"), [](const ctlstar_formula&) {
              // An empty link list leaves out the node for X F p, so four nodes remain instead of
              // five.
              return std::vector<ctlstar_formula>{};
            }).nodes.size(),
            4u);
}

TEST(CtlstarDecomposed, SortingDepthPrintingAndBlocks) {
  const decomposed_formula d = decompose(formula_to_positive(ctl("A G (!p | E((q) U (r & X p))) & E F !q")));
  const auto meaning = [](const decomposed_formula& t, int i) { return format_decomposed_formula(t, i); };
  const std::uint64_t seed = 5;
  std::mt19937_64 g(seed);
  for (int round = 0; round < 30; ++round) {
    const std::uint64_t salt = g();
    // XOR with a random salt gives an arbitrary but consistent order of the nodes in each round,
    // so the sort is tried on many permutations.
    const decomposed_formula srt = sort_decomposed_formula(d, [salt](const decomposed_formula&) {
      return Qorbasedata::comparator<decomposed_node>([salt](const decomposed_node& a, const decomposed_node& b) {
        const std::size_t ha = Qorformulatree::flat_variant_hash<decomposed_node>{}(a) ^ salt;
        const std::size_t hb = Qorformulatree::flat_variant_hash<decomposed_node>{}(b) ^ salt;
        return ha < hb ? -1 : (ha > hb ? 1 : 0);
      });
    });
    // Printing from the root must give the same text in both tables, which fails if an operand
    // number was not remapped after the move.
    EXPECT_EQ(meaning(srt, srt.root), meaning(d, d.root)) << "seed " << seed;
    for (std::size_t k = 0; k < srt.nodes.size(); ++k) {
      // The node standing for the same formula in d has the same links.
      std::size_t j = 0;
      while (meaning(d, static_cast<int>(j)) != meaning(srt, static_cast<int>(k))) ++j;
      // The sizes are asserted first because the loop below indexes both link lists with one
      // counter.
      ASSERT_EQ(srt.links[k].size(), d.links[j].size());
      for (std::size_t l = 0; l < d.links[j].size(); ++l)
        EXPECT_EQ(meaning(srt, srt.links[k][l]), meaning(d, d.links[j][l])) << "seed " << seed;
    }
    for (std::size_t i = 0; i < d.propositions.size(); ++i) {
      // Sorting may change the node numbers, so only the presence of each polarity is compared;
      // the order of the propositions has to stay.
      EXPECT_EQ(srt.propositions[i].negative < 0, d.propositions[i].negative < 0);
      EXPECT_EQ(srt.propositions[i].positive < 0, d.propositions[i].positive < 0);
    }
  }
  // q comes first although it is written last, because right operands are numbered before left
  // ones.
  EXPECT_EQ(d.propositions[0].name, "q");

  const decomposed_formula e = decompose(ctl("E F p"));
  // Depth counts the nodes on the longest path: E, the until and a leaf give 3.
  EXPECT_EQ(get_formula_depth(e, e.nodes[4]), 3);
  EXPECT_EQ(get_formula_depth(e, e.nodes[3]), 3);
  EXPECT_EQ(format_decomposed_formula(e, 3), "XFp");
  EXPECT_EQ(decomposed_formula_to_formula(e)(4), ctl("E F p"));

  // Blocks.
  const decomposed_formula b = decompose(ctl("p & X q"));
  // nodes: 0 q, 1 X q, 2 p, 3 p & X q
  const block start{true, {}, {}};
  // Node 1 is X q, so it is stored as its operand 0 in the second list, while p goes into the
  // first list under its own number.
  const block one = add_to_block(b, start, {2, 1});
  EXPECT_EQ(one, (block{true, {2}, {0}}));
  EXPECT_EQ(format_block(b, one), "A([p, Xq])");
  EXPECT_EQ(add_to_block(b, one, {2}), one);
  // The first list stays sorted whatever the order of arrival: 3 and 0 join 2 as {0, 2, 3}.
  EXPECT_EQ(add_to_block(b, block{false, {2}, {}}, {3, 0, 1}), (block{false, {0, 2, 3}, {0}}));
  EXPECT_EQ(format_block(b, block{false, {}, {}}), "E([])");
  // The table has four nodes, so 9 is refused rather than stored, and printing refuses -1 in the
  // same way.
  EXPECT_THROW(add_to_block(b, start, {9}), Qorexceptions::InvalidArgument);
  EXPECT_THROW(format_decomposed_formula(b, -1), Qorexceptions::InvalidArgument);
}

TEST(CtlstarFormula, DeepNesting) {
  constexpr int depth = 100000;
  ctlstar_formula f = p;
  // The three wrappers alternate, so each temporal operator sits directly under a quantifier and
  // the result stays in CTL at any depth.
  for (int i = 0; i < depth; ++i)
    f = i % 3 == 0 ? ctlstar_formula(E{U{q, f}}) : i % 3 == 1 ? ctlstar_formula(A{X{f}}) : ctlstar_formula(Neg{f});
  EXPECT_TRUE(helper(f));
  EXPECT_FALSE(helper(Or{f, X{p}}));
  const ctlstar_formula pos = formula_to_positive(f);
  EXPECT_TRUE(is_positive(pos));
  const decomposed_formula d = decompose(pos);
  // The positive form drops the negations, but E U and A X add two levels each: 33334 * 2 + 33333
  // * 2 is 133334 levels above the leaf, more than 100000.
  EXPECT_GT(get_formula_depth(d, d.nodes[static_cast<std::size_t>(d.root)]), depth);
  EXPECT_EQ(format_decomposed_formula(d, d.root), format_formula(pos));
  EXPECT_TRUE(decomposed_formula_to_formula(d)(d.root) == pos);
}
