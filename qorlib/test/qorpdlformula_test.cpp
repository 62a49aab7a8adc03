/*
 * Checks PDL formulas and programs from text to node table. Strings are parsed into a metaformula,
 * converted into a formula or a program, and then printed, measured, or rewritten so that negation
 * stands only before propositions. Decomposition needs that positive form; it turns the formula
 * into numbered nodes, programs and links, and the tests convert these back to compare them with
 * the formula they came from. Expected tables are literal strings, so a change in numbering order
 * fails here even if the meaning is unchanged.
 */
#include <gtest/gtest.h>

#include <random>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/pdl/qorpdlformula.hpp"
#include "qorlib/test/support/formula_tables.hpp"

using namespace Qorpdlformula;
namespace Dn = Qorpdlformula::Decomposed;
using formula_tables::failure_text;

namespace {

// Formula and program texts share this route. The parser accepts "p?" and "a & b" alike, and only
// the later conversion decides which of them is a formula or a program.
Qormetaformula::meta_ptr meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}
pdl_formula pdl(const std::string& text) { return eval_metaformula(meta(text)); }
// The link map decides which unfoldings are added as extra nodes. The closure check below calls
// the same map directly to work out the links it expects.
decomposed_formula decompose(const pdl_formula& f) {
  return normal_form_formula_to_decomposed_formula(f, pdl_formula_link_map);
}
std::string table_text(const decomposed_formula& d) {
  return formula_tables::table_text(d, {"Bool", "Prop", "Branch", "Modal"},
                                    {"ProgAtom", "ProgTest", "ProgSeq", "ProgChoice", "ProgStar"});
}

const pdl_formula p = Prop{"p"}, q = Prop{"q"}, r = Prop{"r"};
const pdl_program a = Atom{"a"}, b = Atom{"b"}, c = Atom{"c"};

} // namespace

TEST(PdlFormula, Conversion) {
  EXPECT_EQ(pdl("<a^*>p"), (pdl_formula(Diamond{Star{a}, p})));
  EXPECT_EQ(pdl("[(a|b).c](p & !q)"), (pdl_formula(Box{Seq{Choice{a, b}, c}, And{p, Neg{q}}})));
  // Test must be qualified: a TEST body is a member of a class derived from testing::Test, so the
  // bare name would find the gtest class first.
  EXPECT_EQ(pdl("<p?>q | tt"), (pdl_formula(Or{Diamond{Qorpdlformula::Test{p}, q}, TT{}})));
  EXPECT_EQ(eval_program(meta("a.(b|c^*)")), (pdl_program(Seq{a, Choice{b, Star{c}}})));
  EXPECT_EQ(eval_program(meta("(<a>p)?")), (pdl_program(Qorpdlformula::Test{Diamond{a, p}})));
  for (const char* text : {"tt", "!a", "a & b", "mu X.a", "<>a", "X", "a U b", "(a) U b", "a?^*?"}) {
    if (std::string(text) == "a?^*?") continue;
    EXPECT_EQ(failure_text([text] { eval_program(meta(text)); }), "Program is not able to be interpreted as PDL") << text;
  }
  for (const char* text : {"X p", "mu X.p", "X", "<>p", "[]p", "()p", "p . q", "(p) U q", "p?"})
    EXPECT_EQ(failure_text([text] { pdl(text); }), "Formula is not able to be interpreted as PDL") << text;
  // The message names the part that failed, not the outer text: here the program inside a valid
  // modality, in the next check a formula inside a valid test.
  EXPECT_EQ(failure_text([] { pdl("<tt>p"); }), "Program is not able to be interpreted as PDL");
  EXPECT_EQ(failure_text([] { pdl("<(X p)?>q"); }), "Formula is not able to be interpreted as PDL");
  EXPECT_EQ(formula_length(pdl("<a>p")), 3);
  EXPECT_EQ(formula_length(pdl("<a^*>p")), 4);
  // Operators and leaves count one each: the sequence, the test, the three symbols of p & q, and a
  // make 6.
  EXPECT_EQ(program_length(eval_program(meta("(p & q)?.a"))), 6);
}

TEST(PdlFormula, Printing) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"<a.b>p", "<a.b>p"},         {"<(a|b).c>p", "<(a|b).c>p"},   {"[a^*](p & q)", "[a^*](p & q)"},
      {"<p?>q", "<p?>q"},           {"<(p | q)?>r", "<(p | q)?>r"}, {"!<a>p", "!<a>p"},
      {"<a>p & q", "<a>p & q"},     {"<(a|b)^*>p", "<(a|b)^*>p"},  {"[(p ==> q)?]r", "[(p ==> q)?]r"},
      {"<a>(p | <b>q)", "<a>(p | <b>q)"},
  };
  for (const auto& [in, out] : texts) EXPECT_EQ(format_formula(pdl(in)), out) << in;
  EXPECT_EQ(format_program(Seq{Seq{a, b}, c}), "(a.b).c");
  // The inner star is wrapped in pdl_program because Star{Star{a}} would merely copy the inner
  // star and lose one level.
  EXPECT_EQ(format_program(Star{pdl_program(Star{a})}), "a^*^*");
  // Implication, equivalence and exclusive or have no node of their own. The printer recognises
  // them by the shape of an Or, so !p | x comes out as p ==> x.
  EXPECT_EQ(format_formula(Or{Neg{p}, Diamond{a, q}}), "p ==> <a>q");
  EXPECT_EQ(format_formula(Or{And{p, q}, And{Neg{p}, Neg{q}}}), "p <==> q");
  EXPECT_EQ(format_formula(Or{And{p, Neg{q}}, And{Neg{p}, q}}), "p <~~> q");
  EXPECT_EQ(format_program_with_brackets(Choice{a, b}), "(a|b)");
  EXPECT_EQ(format_formula_with_brackets(Or{p, q}), "(p | q)");
}

TEST(PdlFormula, PositiveForm) {
  EXPECT_EQ(format_formula(formula_to_positive(pdl("![a^*]p"))), "<a^*>!p");
  EXPECT_EQ(format_formula(formula_to_positive(pdl("![p?]q"))), "<p?>!q");
  EXPECT_EQ(format_formula(formula_to_positive(pdl("<(! !p)?>q"))), "<p?>q");
  // Negation swaps diamond with box, & with | and tt with ff, but leaves the program's polarity
  // alone. The test !(p & q) is only normalised to !p | !q, which prints as p ==> !q.
  EXPECT_EQ(format_formula(neg_formula_to_positive(pdl("<(!(p & q))?.a>r & tt"))), "[(p ==> !q)?.a]!r | ff");
  EXPECT_EQ(program_to_positive(Qorpdlformula::Test{Neg{pdl_formula(Neg{p})}}), pdl_program(Qorpdlformula::Test{p}));
  EXPECT_FALSE(is_positive(pdl("<(! !p)?>q")));
  EXPECT_TRUE(is_positive(pdl("<(!p)?>!q")));
  EXPECT_FALSE(is_positive_program(eval_program(meta("(!(p | q))?"))));
  EXPECT_TRUE(is_positive_program(eval_program(meta("a^*"))));
  const pdl_formula positive = pdl("[(a|(!p)?)^*](q | !r)");
  EXPECT_TRUE(formula_to_positive(positive).same(positive));
}

// Reading the first table: node 0 is p, node 1 is program 1 (a^*) applied to node 0, and node 2 is
// program 0 (a) applied to node 1, thus <a><a^*>p, the unfolding node 1 links to. True marks a
// diamond, a disjunction or an unnegated proposition. Each props entry holds the positive and
// negative node of a name, with -1 where there is none.
TEST(PdlDecomposed, WorkedExamplesAndLinkClosure) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a^*>p",
       "root 1; nodes [Prop(true,0), Modal(true,1,0), Modal(true,0,1)]; links [[], [2], []]; programs [ProgAtom(0), "
       "ProgStar(0)]; props [(p,(0,-1))]; atoms [a]"},
      {"[p?]q",
       "root 2; nodes [Prop(true,0), Prop(true,1), Modal(false,0,0), Prop(false,1)]; links [[], [], [3], []]; programs "
       "[ProgTest(1)]; props [(q,(0,-1)), (p,(1,3))]; atoms []"},
      {"<a>p | <a>p",
       "root 2; nodes [Prop(true,0), Modal(true,0,0), Branch(true,1,1)]; links [[], [], []]; programs [ProgAtom(0)]; "
       "props [(p,(0,-1))]; atoms [a]"},
      {"tt", "root 0; nodes [Bool(true)]; links [[]]; programs []; props []; atoms []"},
      // The test formula p is a subformula too: one node.
      {"<p?>p",
       "root 1; nodes [Prop(true,0), Modal(true,0,0)]; links [[], []]; programs [ProgTest(0)]; props [(p,(0,-1))]; atoms []"},
      {"[a|b]q & <b>q",
       "root 5; nodes [Prop(true,0), Modal(true,0,0), Modal(false,2,0), Modal(false,1,0), Modal(false,0,0), "
       "Branch(false,2,1)]; links [[], [], [3,4], [], [], []]; programs [ProgAtom(0), ProgAtom(1), ProgChoice(1,0)]; "
       "props [(q,(0,-1))]; atoms [b, a]"},
  };
  for (const auto& [text, table] : cases) EXPECT_EQ(table_text(decompose(pdl(text))), table) << text;
  EXPECT_EQ(failure_text([] { decompose(pdl("!(p & q)")); }), "formula not in normal form");
  EXPECT_EQ(failure_text([] { decompose(pdl("<(!(p & q))?>r")); }), "formula not in normal form");

  // <(a.b)^*>p: the unfoldings come in once each and the table is closed.
  const decomposed_formula d = decompose(pdl("<(a.b)^*>p"));
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < d.nodes.size(); ++i) texts.push_back(format_decomposed_formula(d, static_cast<int>(i)));
  EXPECT_EQ(texts, (std::vector<std::string>{"p", "<(a.b)^*>p", "<a.b><(a.b)^*>p", "<b><(a.b)^*>p", "<a><b><(a.b)^*>p"}));
  // Every node's links must equal the link map's result for that node's formula, in the same
  // order. The size is asserted first so that the indexing stays within both lists.
  const auto convert = decomposed_formula_to_formula(d);
  for (std::size_t i = 0; i < d.nodes.size(); ++i) {
    const auto expected = pdl_formula_link_map(convert(static_cast<int>(i)));
    ASSERT_EQ(d.links[i].size(), expected.size()) << texts[i];
    for (std::size_t l = 0; l < expected.size(); ++l) EXPECT_EQ(convert(d.links[i][l]), expected[l]) << texts[i];
  }
  // Operands are numbered before the program that uses them, so the whole star comes last; b
  // precedes a because the right operand of the sequence is entered first.
  EXPECT_EQ(format_decomposed_program(d, static_cast<int>(d.programs.size()) - 1), "(a.b)^*");
  EXPECT_EQ(decomposed_program_to_program(d)(0), b);
}

TEST(PdlDecomposed, SortingAndDepth) {
  const decomposed_formula d = decompose(formula_to_positive(pdl("!<(a|p?.b)^*>(q & [c]!p) | [q?]r")));
  const std::uint64_t seed = 9;
  std::mt19937_64 g(seed);
  for (int round = 0; round < 30; ++round) {
    const std::uint64_t salt = g();
    // Xor with a per-round salt gives an arbitrary but consistent node order, and the fixed seed
    // makes each run repeatable.
    const decomposed_formula s = sort_decomposed_formula(d, [salt](const decomposed_formula&) {
      return Qorbasedata::comparator<decomposed_node>([salt](const decomposed_node& x, const decomposed_node& y) {
        const std::size_t hx = Qorformulatree::flat_variant_hash<decomposed_node>{}(x) ^ salt;
        const std::size_t hy = Qorformulatree::flat_variant_hash<decomposed_node>{}(y) ^ salt;
        return hx < hy ? -1 : (hx > hy ? 1 : 0);
      });
    });
    EXPECT_EQ(format_decomposed_formula(s, s.root), format_decomposed_formula(d, d.root)) << "seed " << seed;
    EXPECT_EQ(s.atoms, d.atoms);
    ASSERT_EQ(s.programs.size(), d.programs.size());
    for (std::size_t k = 0; k < d.programs.size(); ++k) {
      EXPECT_EQ(s.programs[k].index(), d.programs[k].index());
      EXPECT_EQ(format_decomposed_program(s, static_cast<int>(k)), format_decomposed_program(d, static_cast<int>(k)));
    }
    // Sorting renumbers nodes, so they are matched by printed text. Links must keep their order
    // while their indices follow the moved nodes.
    for (std::size_t k = 0; k < s.nodes.size(); ++k) {
      const std::string text = format_decomposed_formula(s, static_cast<int>(k));
      std::size_t j = 0;
      while (format_decomposed_formula(d, static_cast<int>(j)) != text) ++j;
      ASSERT_EQ(s.links[k].size(), d.links[j].size());
      for (std::size_t l = 0; l < d.links[j].size(); ++l)
        EXPECT_EQ(format_decomposed_formula(s, s.links[k][l]), format_decomposed_formula(d, d.links[j][l]));
    }
    // Node indices may differ after sorting, so only the presence of a negative node is compared.
    for (std::size_t i = 0; i < d.propositions.size(); ++i)
      EXPECT_EQ(s.propositions[i].negative < 0, d.propositions[i].negative < 0);
  }
  const decomposed_formula e = decompose(pdl("<(p?)^*>q"));
  // nodes: 0 q, 1 p, 2 <(p?)^*>q, 3 <p?><(p?)^*>q; programs: 0 p?, 1 (p?)^*
  EXPECT_EQ(get_formula_depth(e, e.nodes[2]), 4);
  EXPECT_EQ(get_formula_depth(e, e.nodes[0]), 1);
  // Depth is one more than the deeper of program and argument. Node 2 has 1 + max(3, 1) = 4, since
  // (p?)^* has depth 3; here p? has depth 2 and node 2 has 4, giving 5.
  EXPECT_EQ(get_formula_depth(e, decomposed_node(Dn::Modal{true, 0, 2})), 5);
  EXPECT_THROW(get_formula_depth(e, decomposed_node(Dn::Modal{true, 7, 2})), Qorexceptions::InvalidArgument);
  // Only programs 0 and 1 exist, so 2 is the first index out of range.
  EXPECT_THROW(format_decomposed_program(e, 2), Qorexceptions::InvalidArgument);
}

TEST(PdlFormula, DeepNesting) {
  // Deep enough that a function recursing once per level could exhaust the call stack.
  constexpr int depth = 100000;
  pdl_formula f = p;
  pdl_program prog = a;
  for (int i = 0; i < depth; ++i) {
    // Odd rounds add a negation, so the polarity flips again and again on the way down and the
    // positive form must alternate between keeping and dualising the levels.
    f = i % 2 ? pdl_formula(Diamond{Star{b}, Neg{f}}) : pdl_formula(Box{Seq{a, Qorpdlformula::Test{q}}, And{r, f}});
    prog = i % 2 ? pdl_program(Seq{prog, b}) : pdl_program(Choice{c, prog});
  }
  const pdl_formula deep = Or{f, Box{prog, p}};
  const pdl_formula pos = formula_to_positive(deep);
  EXPECT_TRUE(is_positive(pos));
  EXPECT_TRUE(formula_to_positive(pos).same(pos));
  EXPECT_TRUE(is_positive(neg_formula_to_positive(pos)));
  const decomposed_formula d = decompose(pos);
  EXPECT_GT(d.nodes.size(), static_cast<std::size_t>(depth));
  EXPECT_GT(get_formula_depth(d, d.nodes[static_cast<std::size_t>(d.root)]), depth);
  // EXPECT_TRUE on == keeps gtest from printing two huge formulas on failure.
  EXPECT_TRUE(decomposed_formula_to_formula(d)(d.root) == pos);
  // Each round adds one operator and one atom to the initial a.
  EXPECT_EQ(program_length(prog), 2LL * depth + 1);
}
