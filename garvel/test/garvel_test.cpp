// The generator's building blocks, families and the printer of the main
// program's syntax.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "garvel/benchmarks/garvel.hpp"

using namespace CoAlgFormula;
using Garvel::exportQuillon;

namespace {

// Checks the Garvel formula builders by their printed form: exportQuillon turns a built formula
// into a bracketed text, which is compared as a whole, by its length or by a piece of it. The
// tests climb from folds, modalities and wrap over the printer and its refusals to the
// parameterised families. A change to the printer's brackets or blanks therefore shows up in the
// family tests too.
formula p(const std::string& s) { return make(AP{s}); }

TEST(GarvelBlocks, IotaAndFoldsKeepOrderAndLeanLeft) {
  EXPECT_EQ(Garvel::iota(1), std::vector<int>{1});
  EXPECT_EQ(Garvel::iota(4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_THROW(Garvel::iota(0), Garvel::IndexError);
  // An empty fold gives the neutral element of its connective. Family members contain such folds,
  // which is why (ff) turns up inside their texts.
  EXPECT_EQ(exportQuillon(Garvel::disjoin({})), "(ff)");
  EXPECT_EQ(exportQuillon(Garvel::conjoin({})), "(tt)");
  const formula a = p("a");
  EXPECT_EQ(Garvel::disjoin({a}), a);  // the element itself, no node
  EXPECT_EQ(Garvel::conjoin({a}), a);
  EXPECT_EQ(exportQuillon(Garvel::conjoin({a, p("b"), p("c")})), "((a & b) & c)");
  EXPECT_EQ(exportQuillon(Garvel::disjoin({a, p("b"), p("c")})), "((a | b) | c)");
  EXPECT_EQ(Garvel::name("q", 3), "q3");
}

TEST(GarvelBlocks, ModalitiesTakeVariableNames) {
  EXPECT_EQ(exportQuillon(Garvel::box("X")), "([] X )");
  // The argument becomes a variable even when it looks like a proposition: the blanks around p are
  // how the printer writes a variable.
  EXPECT_EQ(exportQuillon(Garvel::diamond("p")), "(<> p )");
  EXPECT_EQ(exportQuillon(Garvel::circle("Y")), "(() Y )");
  // ag binds the fixed name X and af the fixed name Y, so a free X or Y in the operand would be
  // captured by the new binder.
  EXPECT_EQ(exportQuillon(Garvel::ag(p("a"))), "(nu X. (a & ([] X )))");
  EXPECT_EQ(exportQuillon(Garvel::af(p("a"))), "(mu Y. (a | ([] Y )))");
  EXPECT_TRUE(Garvel::isEven(0) && Garvel::isOdd(3) && !Garvel::isOdd(-3) && !Garvel::isEven(7));
}

TEST(GarvelBlocks, WrapAlternatesOutwardFromX1) {
  const formula body = p("f");
  EXPECT_EQ(exportQuillon(Garvel::wrap(true, 1, 1, body)), "(mu X1. f)");
  EXPECT_EQ(exportQuillon(Garvel::wrap(false, 1, 1, body)), "(nu X1. f)");
  // The flag sets the kind of the innermost binder and each step outwards flips it: true gives mu
  // for X1, nu for X2 and mu for X3.
  EXPECT_EQ(exportQuillon(Garvel::wrap(true, 1, 3, body)), "(mu X3. (nu X2. (mu X1. f)))");
  EXPECT_EQ(exportQuillon(Garvel::wrap(false, 1, 2, body)), "(mu X2. (nu X1. f))");
  EXPECT_EQ(Garvel::wrap(true, 2, 1, body), body);
}

TEST(GarvelPrinter, WritesEveryAcceptedConstructor) {
  const formula q = p("q");
  // Relation names are dropped: the diamond over r prints as (<>p). A variable keeps a blank on
  // each side, hence the two blanks after the dot in the mu row. AB and EB are written with R and
  // a negated second operand.
  struct row {
    formula f;
    std::string text;
  } rows[] = {
      {const_true(), "(tt)"},
      {const_false(), "(ff)"},
      {p("p"), "p"},
      {make(VAR{"Z"}), " Z "},
      {const_and(p("p"), q), "(p & q)"},
      {const_or(p("p"), q), "(p | q)"},
      {const_equ(p("p"), q), "(p <==> q)"},
      {const_imp(p("p"), q), "(p ==> q)"},
      {const_not(p("p")), "(!p)"},
      {make(O{p("p")}), "(()p)"},
      {const_ex("r", p("p")), "(<>p)"},
      {const_ax("r", p("p")), "([]p)"},
      {make(MU{"X", make(VAR{"X"})}), "(mu X.  X )"},
      {make(NU{"Y", p("p")}), "(nu Y. p)"},
      {make(AF{p("p")}), "(A Fp)"},
      {make(AF{const_and(p("p"), q)}), "(A F(p & q))"},
      {make(EF{p("p")}), "(E Fp)"},
      {make(AG{p("p")}), "(A Gp)"},
      {make(EG{p("p")}), "(E Gp)"},
      {make(AU{p("p"), q}), "(A (p U q))"},
      {make(EU{p("p"), q}), "(E (p U q))"},
      {make(AB{p("p"), q}), "(A (p R (!q)))"},
      {make(EB{p("p"), q}), "(E (p R (!q)))"},
      {p("tt1"), "tt1"},
  };
  for (const auto& r : rows) EXPECT_EQ(exportQuillon(r.f), r.text);
}

TEST(GarvelPrinter, RefusesOtherConstructorsAndTheConstantNames) {
  const formula a = p("a");
  const std::vector<formula> refused = {
      const_at("n'", a),         make(AR{a, a}),          make(ER{a, a}),         const_enforces({1}, a),
      const_allows({}, a),       const_min(1, "r", a),    const_max(1, "r", a),   make(GREATER{1, "r", a}),
      make(MAXFAIL{1, "r", a}),  make(PROBMIN{{1, 2}, a}), make(PROBFAILBELOW{{1, 2}, a}),
      make(CONST{"c"}),          make(CONSTNEG{"c"}),     make(NORM{a, a}),       make(NORMNEG{a, a}),
      const_choice(a, a),        const_fusion(true, a),
  };
  for (const formula& f : refused) {
    try {
      // The bad formula is the right operand of a conjunction, so the refusal has to come from
      // inside the walk, not from the root.
      exportQuillon(const_and(a, f));
      ADD_FAILURE() << exportFormula(f);
    } catch (const Garvel::CTLException& e) {
      EXPECT_STREQ(e.what(), "exportQuillon: Unsupported formula");
    }
  }
  for (const std::string name : {"tt", "ff"}) {
    try {
      // As propositions these names would read like the constants in the printed syntax. The
      // exception type is the same as above, so the message tells the two refusals apart.
      exportQuillon(const_or(a, p(name)));
      ADD_FAILURE() << name;
    } catch (const Garvel::CTLException& e) {
      EXPECT_STREQ(e.what(), "Formula contains ff or tt.");
    }
  }
}

// Printed lengths in the main program's syntax for n = 1..4.
TEST(GarvelFamilies, PrintedLengths) {
  // Lengths pin large texts cheaply but do not see a swap of equally long symbols: the enpa and
  // unpa rows agree, and <> and [] both take two characters. The exact texts in the next test do
  // see it.
  struct row {
    std::string id;
    std::vector<std::size_t> lengths;
  } rows[] = {
      {"linear_dpa_is_nba", {101, 280, 455, 680}},     {"linear_dpa_is_nba_neg", {107, 280, 464, 704}},
      {"pg_even_odd", {228, 321, 446, 585}},           {"pg_even_odd_neg", {234, 321, 455, 609}},
      {"pg_domgame", {254, 347, 642, 801}},            {"pg_domgame_neg", {260, 347, 651, 825}},
      {"enpa_is_enba", {101, 307, 423, 789}},          {"enpa_is_enba_neg", {107, 307, 432, 813}},
      {"unpa_is_unba", {101, 307, 423, 789}},          {"unpa_is_unba_neg", {107, 307, 432, 813}},
      {"enpa_to_enba", {63, 178, 255, 464}},           {"enpa_to_enba_neg", {69, 178, 264, 488}},
      {"unpa_to_unba", {63, 178, 255, 464}},           {"unpa_to_unba_neg", {69, 178, 264, 488}},
      {"unpa_is_unba_dual", {205, 307, 621, 789}},     {"unpa_is_unba_dual_neg", {211, 307, 630, 813}},
      {"early_ac", {646, 760, 918, 1120}},             {"early_caching_ac", {937, 1158, 1467, 1864}},
  };
  // ASSERT ends the test here if a family was added or removed without a row, before the loop
  // pairs the two tables.
  ASSERT_EQ(Garvel::family_table().size(), std::size(rows));
  for (std::size_t k = 0; k < std::size(rows); ++k) {
    const auto& f = Garvel::family_table()[k];
    const auto& r = *std::find_if(std::begin(rows), std::end(rows), [&](const row& x) { return x.id == f.id; });
    for (int n = 1; n <= 4; ++n)
      EXPECT_EQ(exportQuillon(f.build(n)).size(), r.lengths[static_cast<std::size_t>(n - 1)]) << f.id << " " << n;
  }
}

TEST(GarvelFamilies, ExactMembers) {
  // Each entry holds a function, so the member is built in the loop. In the last row the value 5
  // is 101 in binary, and the bits are written from the lowest up: r0, not r1, r2.
  struct row {
    std::function<formula()> f;
    std::string text;
  } rows[] = {
      {[] { return Garvel::neg_linear_dpa_is_nba(1); },
       "((nu X. ((() X ) & (q1 & (tt)))) & (((mu X1. (q1 & (() X1 ))) & (tt)) | ((nu X1. (q1 & (() X1 ))) & (ff))))"},
      {[] { return Garvel::pg_even_odd(1); },
       "(((mu X. ((<> X ) | (!q1))) | (mu X. ((<> X ) | (((!q2) | q3) & ((!q3) | q2))))) | ((nu X1. ((q3 & (q1 & "
       "([] X1 ))) | (q2 & (q1 & (<> X1 ))))) | (nu X. (mu Y. ((q3 & ((ff) | (q1 & (<> Y )))) | (q2 & ((ff) | (q1 & "
       "([] Y )))))))))"},
      {[] { return Garvel::enpa_is_enba(1); },
       "((mu X. ((<> X ) | (!q1))) | (((nu X1. (q1 & ([] X1 ))) | (ff)) & ((mu X1. (q1 & (<> X1 ))) | (tt))))"},
      {[] { return Garvel::early_init("q", 3); },
       "(nu X. (((startq ==> (q & (((!q0) & (!q1)) & (!q2)))) & (q ==> (<> q ))) & ([] X )))"},
      {[] { return Garvel::early_c_n(2, "r", 2); },
       "((((!r0) & ([] r0 )) & ((((!r1) | ([] r1 )) & (r1 | ([](!r1)))) & (tt))) | ((r0 & ([](!r0))) & ((((!r1) & "
       "([] r1 )) & (tt)) | ((r1 & ([](!r1))) & (tt)))))"},
      {[] { return Garvel::early_theta(1); }, "(mu X2. (nu X1. (((!r0) & (<> X1 )) | (r0 & (<> X2 )))))"},
      {[] { return Garvel::early_bin("r", 3, 5); }, "((r0 & (!r1)) & r2)"},
  };
  for (const auto& r : rows) EXPECT_EQ(exportQuillon(r.f()), r.text);
}

// Pieces of larger members that show the index ranges of the folds.
TEST(GarvelFamilies, FoldsOverTheRightIndices) {
  auto contains = [](const formula& f, const std::string& piece) {
    return exportQuillon(f).find(piece) != std::string::npos;
  };
  // n = 1: the dominator of priority 1 has two empty folds.
  const std::string twice_empty = "((ff) | (ff))";
  const std::string domgame1 = exportQuillon(Garvel::pg_domgame(1));
  // First and last position differ only if the piece occurs at least twice; with one match, or
  // none, both searches give the same result.
  EXPECT_NE(domgame1.find(twice_empty), domgame1.rfind(twice_empty));
  // n = 2: psi_neg is μX.(○X ∨ ((¬q1 ∨ q2) ∧ (¬q2 ∨ q1))), the Büchi part G2 ∧ TRUE.
  EXPECT_TRUE(contains(Garvel::linear_dpa_is_nba(2), "(mu X. ((() X ) | (((!q1) | q2) & ((!q2) | q1))))"));
  EXPECT_TRUE(contains(Garvel::linear_dpa_is_nba(2), "(nu X2. (mu X1. ((q1 & (() X1 )) | (q2 & (() X2 )))))"));
  EXPECT_TRUE(contains(Garvel::linear_dpa_is_nba(2),
                       "((nu X. ((mu Y. (q2 | (() Y ))) & (() X ))) & (tt))"));
  // n = 2: the Büchi part of enpa_to_enba is the dominator of priority 2 alone.
  EXPECT_TRUE(contains(Garvel::enpa_to_enba(2),
                       "(mu X. (nu Y. (mu Z. ((q2 & (<> Y )) | ((ff) | (q1 & (<> Z )))))))"));
  // n = 3: dgwin is the conjunction of the dominators of 1 and 3.
  EXPECT_TRUE(contains(Garvel::pg_domgame(3), "((q1 & (<> Y )) | (((q2 & (<> X )) | (q3 & (<> X ))) | (ff)))"));
  // A dominator sends its own priority to Y, higher ones to X and lower ones to Z. For 3 there is
  // no higher one, hence the ff; for 1, above, the ff stands for the missing lower ones.
  EXPECT_TRUE(contains(Garvel::pg_domgame(3), "((q3 & (<> Y )) | ((ff) | ((q1 & (<> Z )) | (q2 & (<> Z )))))"));
  // The trigger of the second counter phase is p0 ∧ .. ∧ p(min(4, n) - 1).
  EXPECT_TRUE(contains(Garvel::early_ac(1, 4, 2), "((p0 ==> (<>(startr"));
  EXPECT_TRUE(contains(Garvel::early_ac(2, 4, 2), "(((p0 & p1) ==> (<>(startr"));
  EXPECT_TRUE(contains(Garvel::early_ac(6, 4, 2), "(((((p0 & p1) & p2) & p3) ==> (<>(startr"));
  EXPECT_THROW(Garvel::early_theta(Garvel::max_counter_bits + 1), Garvel::IndexError);
}

TEST(GarvelFamilies, DeepMembersBuildPrintAndDieWithoutRecursion) {
  // A binder chain nested far deeper than any call stack would allow.
  const int depth = 1000000;
  // With true, odd indices are mu and even ones nu, so the outermost binder, X1000000, is a nu.
  // The formula is a temporary, so its destruction falls within this statement too.
  const std::string printed = exportQuillon(Garvel::wrap(true, 1, depth, make(TRUE{})));
  EXPECT_EQ(printed.rfind("(nu X1000000. (mu X999999. ", 0), 0u);
  const std::string tail = "(tt)" + std::string(depth, ')');
  // Must hold before the subtraction below, which is unsigned and would wrap around.
  ASSERT_GT(printed.size(), tail.size());
  EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
  const formula member = Garvel::pg_domgame(200);
  EXPECT_EQ(exportQuillon(member).size(), exportQuillon(Garvel::pg_domgame(200)).size());
}

} // namespace
