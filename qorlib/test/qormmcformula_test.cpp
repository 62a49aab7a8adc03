/*
 * Checks the formulas of a fixpoint logic with modalities, from parsed text to the flat table of
 * numbered nodes. On that road a formula is converted from its meta form, brought to positive
 * form, given distinct binder names, made guarded and then decomposed, and the order matters
 * because the table refuses formulas that are not in normal form or not uniquely bound. Small
 * examples fix the exact result of these steps, random formulas compare the positive form with a
 * direct definition and reused binder names with distinct ones, and very deep formulas show that
 * the functions do not recurse. Fixed seeds make a random failure repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/test/support/formula_tables.hpp"

using namespace Qormmcformula;
namespace D = Qormmcformula::Decomposed;

namespace {

// Writes the whole table as one line of text, so that a comparison covers the root, the nodes and
// their links, the propositions and the variables together.
std::string table_text(const decomposed_formula& d) {
  return formula_tables::table_text(d, {"Bool", "Var", "Branch", "Modal", "Prop"});
}

template <class Fn>
std::string failure_text(Fn&& fn) {
  return formula_tables::failure_text(fn);
}

// A formula as the procedures get it: parsed, evaluated, converted.
mmc_formula mmc(const std::string& text) {
  return eval_metaformula(Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {}));
}

// These stand at namespace scope so that lambdas without a capture, such as those given to
// failure_text, can use them.
const mmc_formula p = Prop{"p"}, q = Prop{"q"}, r = Prop{"r"}, X = Var{"X"}, Y = Var{"Y"};

} // namespace

TEST(MmcFormula, ConversionFromMetaFormulas) {
  EXPECT_EQ(mmc("(mu X.(p | <>X)) & nu Y.[]!Y"), (mmc_formula(And{Mu{"X", Or{p, Diamond{X}}}, Nu{"Y", Box{Neg{Y}}}})));
  // An implication has no node of its own: a ==> b becomes Or{Neg{a}, b}. The disjunction on the
  // left binds tighter than the arrow and so ends up whole under the negation.
  EXPECT_EQ(mmc("tt | ff ==> q"), (mmc_formula(Or{Neg{Or{TT{}, FF{}}}, q})));
  EXPECT_EQ(mmc("p_(1+1)"), mmc_formula(Prop{"p_2"}));
  for (const char* text : {"p U q", "(p) U q", "<a>p", "()p", "p . q", "[a]p", "p?"}) {
    EXPECT_EQ(failure_text([text] { mmc(text); }), "Formula is not able to be interpreted as MMC") << text;
  }
  namespace M = Qormetaformula;
  // Built by hand, because evaluation would compute the index and merge it into the name, as it
  // turns p_(1+1) into p_2.
  const M::meta_ptr indexed = M::make_meta(M::Prop{M::IndexedIdent{"p", M::make_arithm(M::ArithmConst{1})}});
  // A unary operator outside this logic. Its failure text differs from that of the indexed name,
  // so in a pair of faulty operands the text tells which one was converted first.
  const M::meta_ptr foreign = M::make_meta(M::Unary{"X", M::make_meta(M::TT{})});
  const M::meta_ptr ref = M::make_meta(M::Ref{"#f", {}});
  EXPECT_EQ(failure_text([&] { eval_metaformula(indexed); }), "identifier is still indexed");
  EXPECT_EQ(failure_text([&] { eval_metaformula(ref); }), "Formula is not able to be interpreted as MMC");
  // The right operand is converted first.
  EXPECT_EQ(failure_text([&] { eval_metaformula(M::make_meta(M::And{indexed, foreign})); }),
            "Formula is not able to be interpreted as MMC");
  EXPECT_EQ(failure_text([&] { eval_metaformula(M::make_meta(M::Or{foreign, indexed})); }), "identifier is still indexed");
  // A binder's name is read after its body.
  EXPECT_EQ(failure_text([&] {
              eval_metaformula(M::make_meta(
                  M::Binder{"mu", M::IndexedIdent{"X", M::make_arithm(M::ArithmConst{1})}, foreign}));
            }),
            "Formula is not able to be interpreted as MMC");
  EXPECT_THROW(eval_metaformula(M::make_meta(M::Neg{nullptr})), Qorexceptions::InvalidArgument);
  // A meta formula that shares a subformula converts it once and shares it too.
  M::meta_ptr shared = M::make_meta(M::Prop{M::Ident{"p"}});
  // 200 levels with both operands shared give 2^200 paths from the top, so a conversion without a
  // memory of finished nodes would not end.
  for (int i = 0; i < 200; ++i) shared = M::make_meta(M::And{shared, shared});
  const mmc_formula converted = eval_metaformula(shared);
  EXPECT_TRUE(converted.get<And>().a.same(converted.get<And>().b));
  // Deep meta formulas convert without recursion.
  M::meta_ptr deep = M::make_meta(M::Var{M::Ident{"X"}});
  for (int i = 0; i < 100000; ++i)
    deep = i % 2 ? M::make_meta(M::Unary{"<>", deep}) : M::make_meta(M::Binder{"nu", M::Ident{"X"}, deep});
  // The 50000 binders count two each, the 50000 diamonds one each and the innermost variable one:
  // 100000 + 50000 + 1 = 150001.
  EXPECT_EQ(formula_length(eval_metaformula(deep)), 150001);
}

TEST(MmcFormula, WorkedExamplesFromText) {
  // A link is an index into the node list, and the node of a binder is its variable's node, hence
  // root 1. The entry of p gives the node of p and that of !p, with -1 for none. The entry of X
  // reads: not a greatest fixpoint, priority 1, guarded, body at node 3.
  EXPECT_EQ(table_text(normal_form_formula_to_decomposed_formula(mmc("mu X.(p | <>X)"))),
            "root 1; nodes [Prop(true,0), Var(0), Modal(true,1), Branch(true,0,2)]; props [(p,(0,-1))]; vars "
            "[(X,(false,1,true,3))]");
  // Priorities are odd for mu and even for nu, and grow outwards: the inner mu X has 1 and the
  // outer nu Y has 2. Y is marked as not guarded, since no modality stands between its binder and
  // its occurrence.
  EXPECT_EQ(table_text(normal_form_formula_to_decomposed_formula(mmc("nu Y.mu X.(Y | <>X)"))),
            "root 0; nodes [Var(0), Var(1), Modal(true,1), Branch(true,0,2)]; props []; vars [(Y,(true,2,false,1)), "
            "(X,(false,1,true,3))]");
  EXPECT_EQ(format_formula(formula_to_positive(mmc("!(mu X.(p | <>X))"))), "nu X.(!p & []X)");
  EXPECT_EQ(failure_text([] { formula_to_positive(mmc("mu X. !X")); }), "Variable X is under an odd number of negations!");
  // The inner fixpoint is unfolded once, to Y | <>mu X.(Y | <>X). That lays the unguarded Y open,
  // and it becomes tt because its binder is a nu; the Y below the diamond stays.
  EXPECT_EQ(format_formula(guarded_transform(mmc("nu Y. mu X.(Y | <>X)"))), "nu Y.(tt | <>mu X.(Y | <>X))");
  // X0 would be the first new name for the inner X, but it occurs free in the formula, so the next
  // number is taken.
  EXPECT_EQ(format_formula(make_uniquely_bound(mmc("mu X.(mu X.(X | X0))"))), "mu X.mu X1.(X1 | X0)");
  // The validity procedure's road: positive, uniquely bound, guarded, renamed, decomposed.
  mmc_formula f = make_uniquely_bound(formula_to_positive(mmc("(nu Y. mu X.(Y | <>X)) & mu X.<>X")));
  // Unfolding copies a fixpoint together with its binders, so names may repeat afterwards and have
  // to be made distinct again before the decomposition.
  if (!is_guarded(f)) f = make_uniquely_bound(guarded_transform(f));
  EXPECT_EQ(format_formula(f), "nu Y.(tt | <>mu X.(Y | <>X)) & mu X0.<>X0");
  EXPECT_EQ(normal_form_formula_to_decomposed_formula(f).variables.size(), 3u);
}

TEST(MmcFormula, OrderEqualityAndHashAreStructural) {
  const mmc_formula a = Mu{"X", Or{Prop{"p"}, Diamond{Var{"X"}}}};
  const mmc_formula b = Mu{"X", Or{Prop{"p"}, Diamond{Var{"X"}}}};
  // Built separately, the two share no node, so the equality and the equal hashes below must come
  // from the structure.
  EXPECT_FALSE(a.same(b));
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(Qorbasedata::structural_compare(a, b), 0);
  // Alternatives in declaration order, then fields left to right.
  const std::vector<mmc_formula> ascending = {TT{},          FF{},      Prop{"a"}, Prop{"b"},      Var{"A"},
                                              Neg{p},        And{p, p}, And{p, q}, Or{p, p},       Diamond{p},
                                              Box{p},        Mu{"X", q}, Mu{"Y", p}, Nu{"X", p}};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_EQ(Qorbasedata::structural_compare(ascending[i], ascending[i + 1]), -1) << i;
    EXPECT_EQ(Qorbasedata::structural_compare(ascending[i + 1], ascending[i]), 1) << i;
  }
  // A default-constructed formula is tt, not an empty handle.
  EXPECT_TRUE(mmc_formula() == mmc_formula(TT{}));
}

TEST(MmcFormula, Printing) {
  // The printer finds abbreviations by shape. Or{Neg{a}, b} prints as an implication, but a chain
  // of disjunctions whose first member is negated stays a chain. An equivalence needs the same two
  // operands in the same order on both sides, so (p & q) | (!q & !p) is written out.
  const std::vector<std::pair<mmc_formula, std::string>> cases = {
      {Mu{"X", Or{p, Diamond{X}}}, "mu X.(p | <>X)"},
      {Or{Neg{p}, Or{q, r}}, "p ==> (q | r)"},
      {Or{Or{Neg{p}, q}, r}, "!p | q | r"},
      {And{p, Or{q, r}}, "p & (q | r)"},
      {Neg{And{p, q}}, "!(p & q)"},
      {Or{And{p, q}, And{Neg{p}, Neg{q}}}, "p <==> q"},
      {Or{And{Neg{p}, Neg{q}}, And{p, q}}, "p <==> q"},
      {Or{And{p, Neg{q}}, And{Neg{p}, q}}, "p <~~> q"},
      {Or{And{p, q}, And{Neg{q}, Neg{p}}}, "(p & q) | (!q & !p)"},
      {Or{And{p, q}, And{r, q}}, "(p & q) | (r & q)"},
      {And{And{p, q}, And{r, Box{Neg{X}}}}, "p & q & r & []!X"},
      {Diamond{Nu{"Y", Box{Y}}}, "<>nu Y.[]Y"},
      {Or{TT{}, FF{}}, "tt | ff"},
      {Or{Neg{Or{p, q}}, r}, "(p | q) ==> r"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(format_formula(f), text);
  // Brackets go around a binary formula, while a formula with a prefix operator needs none.
  EXPECT_EQ(format_with_brackets(Or{p, q}), "(p | q)");
  EXPECT_EQ(format_with_brackets(Diamond{p}), "<>p");
  // Nested conjunctions are flattened from left to right, and the collection stops at another
  // operator, so r | p stays one member. A formula without the operator yields itself as a single
  // member.
  EXPECT_EQ(and_collect(And{And{p, q}, Or{r, p}}), (std::vector<mmc_formula>{p, q, Or{r, p}}));
  EXPECT_EQ(or_collect(p), std::vector<mmc_formula>{p});
  EXPECT_EQ(format_formula_as_tree(And{p, Diamond{q}}), "And\n  p\n  <>\n    q");
  EXPECT_EQ(format_formula_as_tree(Nu{"X", Or{Neg{p}, Box{X}}}), "nu X\n  Or\n    !\n      p\n    []\n      X");
}

TEST(MmcFormula, Measures) {
  // A binder counts two and the diamond and the variable one each, 2 + 1 + 1 = 4.
  EXPECT_EQ(formula_length(Mu{"X", Diamond{X}}), 4);
  EXPECT_EQ(formula_length(And{p, Neg{q}}), 4);
  EXPECT_EQ(formula_height(And{p, Diamond{Neg{q}}}), 4);
  EXPECT_EQ(formula_height(p), 1);
  // The tuple holds all occurrences, the guarded ones and the unguarded ones. Here the X directly
  // under the disjunction is unguarded and the one below the diamond is guarded.
  EXPECT_EQ(formula_variable_occs(Mu{"X", Or{X, Diamond{X}}}), std::make_tuple(2, 1, 1));
  // Free occurrences count as guarded; a modality empties the list.
  EXPECT_EQ(formula_variable_occs(And{Y, Mu{"X", Diamond{Mu{"Y", And{X, Y}}}}}), std::make_tuple(3, 2, 1));
}

TEST(MmcFormula, SubstitutionRespectsBindingAndDoesNotRescan) {
  // An inner binder of the same name hides the variable.
  EXPECT_EQ(subst_formula(And{X, Nu{"X", X}}, X, q), (mmc_formula(And{q, Nu{"X", X}})));
  EXPECT_EQ(subst_formula(Mu{"X", Diamond{X}}, X, q), (mmc_formula(Mu{"X", Diamond{X}})));
  // A binder of a variable free in the replacement is renamed apart first,
  // and only where something is replaced below it.
  EXPECT_EQ(subst_formula(Nu{"Y", And{X, Diamond{Y}}}, X, Y), (mmc_formula(Nu{"Y0", And{Y, Diamond{Var{"Y0"}}}})));
  EXPECT_EQ(subst_formula(Nu{"Y", And{X, Var{"Y0"}}}, X, Y),
            (mmc_formula(Nu{"Y1", And{Y, Var{"Y0"}}})));  // the new name names nothing there
  // The body has no X to replace, so the binder keeps its name although the replacement contains
  // Y.
  EXPECT_EQ(subst_formula(Nu{"Y", Diamond{Y}}, X, Y), (mmc_formula(Nu{"Y", Diamond{Y}})));
  // The replacement contains the pattern; it is not searched again.
  EXPECT_EQ(subst_formula(Or{X, p}, X, Neg{X}), (mmc_formula(Or{Neg{X}, p})));
  // A replaced occurrence is not looked into.
  EXPECT_EQ(subst_formula(And{p, q}, And{p, q}, p), p);
}

TEST(MmcFormula, PositiveForm) {
  // The negation moves inwards and swaps mu with nu, | with & and <> with []. X comes out without
  // a negation because its own binder was negated as well.
  const mmc_formula neg = formula_to_positive(Neg{Mu{"X", Or{p, Diamond{X}}}});
  EXPECT_EQ(neg, (mmc_formula(Nu{"X", And{Neg{p}, Box{X}}})));
  EXPECT_EQ(format_formula(neg), "nu X.(!p & []X)");
  // The explicit conversion matters: Neg{Neg{p}} would initialise the outer Neg as a copy of the
  // inner one and leave a single negation.
  EXPECT_EQ(formula_to_positive(Neg{mmc_formula(Neg{p})}), p);
  EXPECT_EQ(formula_to_positive(Neg{TT{}}), mmc_formula(FF{}));
  // neg_formula_to_positive yields the positive form of the negated argument, so the caller adds
  // no Neg.
  EXPECT_EQ(neg_formula_to_positive(And{p, Box{q}}), (mmc_formula(Or{Neg{p}, Diamond{Neg{q}}})));
  // An even number of negations between binder and occurrence is fine.
  EXPECT_EQ(formula_to_positive(Neg{Mu{"X", Neg{Diamond{Neg{X}}}}}), (mmc_formula(Nu{"X", Diamond{X}})));
  // A negated binder adds a negation to the occurrences it binds; an inner
  // binder of the same name binds its own.
  EXPECT_EQ(formula_to_positive(Neg{Mu{"X", Mu{"X", Diamond{X}}}}), (mmc_formula(Nu{"X", Nu{"X", Box{X}}})));
  EXPECT_EQ(formula_to_positive(Neg{Nu{"X", And{p, Box{Nu{"X", And{q, Box{X}}}}}}}),
            (mmc_formula(Mu{"X", Or{Neg{p}, Diamond{Mu{"X", Or{Neg{q}, Diamond{X}}}}}})));
  EXPECT_EQ(failure_text([] { formula_to_positive(Neg{Mu{"X", Mu{"X", Neg{X}}}}); }),
            "Variable X is under an odd number of negations!");
  EXPECT_EQ(failure_text([] { formula_to_positive(Mu{"X", Neg{X}}); }), "Variable X is under an odd number of negations!");
  // A free variable has no binder that could supply a second negation, so a single one above it is
  // already a failure.
  EXPECT_EQ(failure_text([] { formula_to_positive(Neg{Var{"Z"}}); }), "Variable Z is under an odd number of negations!");
  EXPECT_TRUE(is_positive(Neg{p}));
  // A negation may stand directly on a proposition and nowhere else; !tt has to be written as ff.
  EXPECT_FALSE(is_positive(Neg{TT{}}));
  EXPECT_FALSE(is_positive(Diamond{Neg{mmc_formula(Neg{p})}}));
}

namespace {

// The positive form by the definition itself: a negated binder substitutes
// Neg(Var x) for its variable in its body before negating the body.
mmc_formula reference_positive(const mmc_formula& f, bool neg) {
  if (f.is<TT>() || f.is<FF>()) return neg ? (f.is<TT>() ? mmc_formula(FF{}) : mmc_formula(TT{})) : f;
  if (f.is<Prop>()) return neg ? mmc_formula(Neg{f}) : f;
  if (const Var* v = f.get_if<Var>()) {
    if (neg) throw Qorexceptions::Failure("Variable " + v->name + " is under an odd number of negations!");
    return f;
  }
  if (const Neg* n = f.get_if<Neg>()) return reference_positive(n->f, !neg);
  if (const And* a = f.get_if<And>()) {
    // The left operand is done first. If both operands fail, the text names the variable met
    // first, and the random test compares these texts.
    mmc_formula l = reference_positive(a->a, neg);
    mmc_formula r = reference_positive(a->b, neg);
    return neg ? mmc_formula(Or{l, r}) : mmc_formula(And{l, r});
  }
  if (const Or* o = f.get_if<Or>()) {
    mmc_formula l = reference_positive(o->a, neg);
    mmc_formula r = reference_positive(o->b, neg);
    return neg ? mmc_formula(And{l, r}) : mmc_formula(Or{l, r});
  }
  if (const Diamond* d = f.get_if<Diamond>()) {
    mmc_formula c = reference_positive(d->f, neg);
    return neg ? mmc_formula(Box{c}) : mmc_formula(Diamond{c});
  }
  if (const Box* b = f.get_if<Box>()) {
    mmc_formula c = reference_positive(b->f, neg);
    return neg ? mmc_formula(Diamond{c}) : mmc_formula(Box{c});
  }
  const bool mu = f.is<Mu>();
  const std::string& x = mu ? f.get<Mu>().name : f.get<Nu>().name;
  const mmc_formula& body = mu ? f.get<Mu>().f : f.get<Nu>().f;
  if (!neg) {
    mmc_formula c = reference_positive(body, false);
    return mu ? mmc_formula(Mu{x, c}) : mmc_formula(Nu{x, c});
  }
  // For !mu X.<>X the body becomes <>!X, and negating it gives [] with X under two negations, that
  // is nu X.[]X. An X bound again further inside is not substituted here; it gets its negation
  // when its own binder is reached.
  mmc_formula c = reference_positive(subst_formula(body, Var{x}, Neg{Var{x}}), true);
  return mu ? mmc_formula(Nu{x, c}) : mmc_formula(Mu{x, c});
}

mmc_formula random_formula(std::mt19937_64& g, int depth) {
  // At depth 0 the choice is limited to the four leaf cases, which ends the recursion. With two
  // names for all variables and binders, reused and free names are frequent.
  const int pick = static_cast<int>(g() % (depth <= 0 ? 4 : 11));
  const std::string names[] = {"X", "Y"};
  switch (pick) {
  case 0: return TT{};
  case 1: return Prop{g() % 2 ? "p" : "q"};
  case 2:
  case 3: return Var{names[g() % 2]};
  case 4:
  case 5: return Neg{random_formula(g, depth - 1)};
  // Braced initialisers are evaluated from left to right, so both operands draw from the generator
  // in a fixed order and a seed repeats the same formulas. Ordinary function arguments would not
  // guarantee this.
  case 6: return And{random_formula(g, depth - 1), random_formula(g, depth - 1)};
  case 7: return Or{random_formula(g, depth - 1), random_formula(g, depth - 1)};
  case 8: return g() % 2 ? mmc_formula(Diamond{random_formula(g, depth - 1)}) : mmc_formula(Box{random_formula(g, depth - 1)});
  case 9: return Mu{names[g() % 2], random_formula(g, depth - 1)};
  default: return Nu{names[g() % 2], random_formula(g, depth - 1)};
  }
}

} // namespace

TEST(MmcFormula, PositiveFormAgreesWithSubstitutingDefinition) {
  const std::uint64_t seed = 20240611;
  std::mt19937_64 g(seed);
  int failures = 0;
  for (int i = 0; i < 3000; ++i) {
    // The outer negation makes the walk start in the negated case, where binders swap and the
    // occurrences below them gain a negation.
    const mmc_formula f = Neg{random_formula(g, 7)};
    std::string expected, actual;
    try {
      expected = format_formula(reference_positive(f, false));
    } catch (const Qorexceptions::Failure& e) {
      expected = e.what();
      ++failures;
    }
    // A failure is turned into its text on both sides, so one comparison covers the printed
    // formula as well as the name of the offending variable.
    try {
      const mmc_formula pos = formula_to_positive(f);
      EXPECT_TRUE(is_positive(pos));
      actual = format_formula(pos);
    } catch (const Qorexceptions::Failure& e) {
      actual = e.what();
    }
    ASSERT_EQ(actual, expected) << "seed " << seed << ", case " << i << ": " << format_formula(f);
  }
  EXPECT_GT(failures, 100); // both outcomes are exercised
}

TEST(MmcFormula, ClosedGuardedUniquelyBound) {
  EXPECT_TRUE(is_closed(Mu{"X", X}));
  EXPECT_FALSE(is_closed(And{X, Mu{"X", X}}));
  // The scope of a binder ends with its body, so the X in the right operand is free.
  EXPECT_FALSE(is_closed(And{Mu{"X", X}, X}));

  EXPECT_TRUE(is_guarded(Mu{"X", Or{p, Diamond{X}}}));
  EXPECT_FALSE(is_guarded(Mu{"X", Or{p, X}}));
  EXPECT_TRUE(is_guarded(X));
  // X is guarded by the diamond, but Y stands below its own binder with only a conjunction
  // between, and one such variable is enough.
  EXPECT_FALSE(is_guarded(Mu{"X", Diamond{Mu{"Y", And{X, Y}}}}));
  EXPECT_FALSE(is_guarded(Mu{"X", Neg{X}}));

  // A name bound again counts as a clash when no modality lies between the two binders. Below a
  // diamond, or side by side in a conjunction, the same name passes here, although the
  // decomposition refuses the side-by-side pair.
  EXPECT_TRUE(is_uniquely_bound(Mu{"X", Diamond{Mu{"X", X}}}));
  EXPECT_FALSE(is_uniquely_bound(Mu{"X", Mu{"X", X}}));
  EXPECT_TRUE(is_uniquely_bound(And{Mu{"X", X}, Mu{"X", X}}));
  EXPECT_FALSE(is_uniquely_bound(Nu{"X", And{p, Neg{Mu{"X", p}}}}));
}

TEST(MmcFormula, GuardedWrtOnlyTheBinderPassedInOpensTheScope) {
  EXPECT_TRUE(is_guarded_wrt(Mu{"X", Or{p, Diamond{X}}}, "X"));
  EXPECT_FALSE(is_guarded_wrt(Mu{"X", Or{p, X}}, "X"));
  EXPECT_TRUE(is_guarded_wrt(Mu{"X", Diamond{Or{q, X}}}, "X"));
  // The inner binder of the same name neither ends nor restarts the scope.
  EXPECT_FALSE(is_guarded_wrt(Mu{"X", Mu{"X", X}}, "X"));
  EXPECT_TRUE(is_guarded_wrt(Mu{"X", Diamond{Mu{"X", X}}}, "X"));
  // Other variables do not matter.
  EXPECT_TRUE(is_guarded_wrt(Nu{"Y", Mu{"X", Or{Y, Diamond{X}}}}.f, "X"));
  EXPECT_FALSE(is_guarded_wrt(Nu{"Y", Mu{"X", Or{Y, Diamond{X}}}}, "Y"));
}

TEST(MmcFormula, MakeUniquelyBound) {
  const auto renamed = [](const mmc_formula& f) { return format_formula(make_uniquely_bound(f)); };
  EXPECT_EQ(renamed(And{Mu{"X", X}, Mu{"X", X}}), "mu X.X & mu X0.X0");
  // The outermost binder keeps its name and a later one of the same name gets the first free
  // number, so the result is predictable down to the text.
  EXPECT_EQ(renamed(Mu{"X", Mu{"X", X}}), "mu X.mu X0.X0");
  EXPECT_EQ(renamed(And{And{Mu{"X", X}, Mu{"X", X}}, Mu{"X", X}}), "mu X.X & mu X0.X0 & mu X1.X1");
  // The number is appended to the whole old name: a second X0 becomes X00, not X1.
  EXPECT_EQ(renamed(And{And{Mu{"X", X}, Mu{"X0", Var{"X0"}}}, Mu{"X0", Var{"X0"}}}), "mu X.X & mu X0.X0 & mu X00.X00");
  // Occurrences follow their binders; free ones stay.
  EXPECT_EQ(renamed(And{Nu{"X", Diamond{And{X, Mu{"X", Or{X, Y}}}}}, Mu{"Y", Y}}), "nu X.<>(X & mu X0.(X0 | Y)) & mu Y.Y");
  // A fresh name never captures a variable free in the whole formula.
  EXPECT_EQ(renamed(Mu{"X", Mu{"X", Or{X, Var{"X0"}}}}), "mu X.mu X1.(X1 | X0)");
  const mmc_formula distinct = Mu{"X", Diamond{Nu{"Y", Or{X, Y}}}};
  // When nothing has to be renamed the very same node comes back, not an equal copy.
  EXPECT_TRUE(make_uniquely_bound(distinct).same(distinct));
}

// The unfolding of a fixpoint standing unguarded under another one puts the
// fixpoint for its variable: an inner binder of the same name keeps its own
// occurrences, and an inner binder of a name free in the copy is renamed
// apart so that it does not capture the copy's variable.
TEST(MmcFormula, GuardedTransformUnfoldsUnderReusedNames) {
  // The diamond's Y is replaced by a copy of the mu fixpoint, while the Y inside nu Y belongs to
  // that inner binder and stays.
  EXPECT_EQ(format_formula(guarded_transform(mmc("nu Z.mu Y.(<>Y | <>nu Y.(p & []Y))"))),
            "nu Z.(<>mu Y.(<>Y | <>nu Y.(p & []Y)) | <>nu Y.(p & []Y))");
  // The copy of mu Y contains Z free and lands below the inner nu Z, so that binder becomes Z0.
  // Inside the copy the old names remain.
  EXPECT_EQ(format_formula(guarded_transform(mmc("nu Z.mu Y.(<>Z | <>nu Z.(p & []Y))"))),
            "nu Z.(<>Z | <>nu Z0.(p & []mu Y.(<>Z | <>nu Z.(p & []Y))))");
}

TEST(MmcFormula, GuardedTransformations) {
  // An unguarded variable becomes ff under its mu and tt under its nu.
  EXPECT_EQ(format_formula(guarded_transform(Mu{"X", Or{p, X}})), "mu X.(p | ff)");
  const mmc_formula nested = Nu{"Y", Mu{"X", Or{Y, Diamond{X}}}};
  EXPECT_EQ(format_formula(guarded_transform(nested)), "nu Y.(tt | <>mu X.(Y | <>X))");
  // The inner mu Y is unfolded because X is unguarded in it. The bare X then becomes ff, while the
  // X inside the copy is already guarded by the diamond.
  EXPECT_EQ(format_formula(guarded_transform(Mu{"X", Mu{"Y", Or{Diamond{Y}, X}}})), "mu X.(<>mu Y.(<>Y | X) | ff)");
  // X is guarded by the outer diamond, so mu Y is not unfolded; just its own unguarded Y becomes
  // ff.
  EXPECT_EQ(format_formula(guarded_transform(Mu{"X", Diamond{Mu{"Y", Or{Y, X}}}})), "mu X.<>mu Y.(ff | X)");
  EXPECT_TRUE(is_guarded(guarded_transform(nested)));
  // Replaces the occurrences of X that no modality covers, also below a negation, and leaves the
  // one under the diamond. The next check shows that a binder of the same name stops it.
  EXPECT_EQ(guarded_flatten(And{X, Or{Neg{X}, Diamond{X}}}, "X", FF{}),
            (mmc_formula(And{FF{}, Or{Neg{FF{}}, Diamond{X}}})));
  EXPECT_EQ(guarded_flatten(Mu{"X", X}, "X", FF{}), (mmc_formula(Mu{"X", X})));

  EXPECT_EQ(format_formula(guarded_kupferman_vardi_wolper_transform(Mu{"X", Or{p, X}})), "mu X.(p | ff)");
  EXPECT_EQ(format_formula(guarded_kupferman_vardi_wolper_transform(nested)), "nu Y.(tt | <>mu X.(Y | <>X))");
  EXPECT_EQ(guarded_kupferman_vardi_wolper_transform(p), p);
}

TEST(MmcDecomposed, WorkedExamples) {
  // Equal subformulas share one node: in p & p both links of the branch are 0, while p and !p are
  // two nodes of one proposition. The first flag is true for | and <>, false for & and [].
  // Children come before their parents, and a variable without an occurrence gets its node after
  // the body, as in mu X.p.
  const std::vector<std::pair<mmc_formula, std::string>> cases = {
      {Mu{"X", Or{p, Diamond{X}}},
       "root 1; nodes [Prop(true,0), Var(0), Modal(true,1), Branch(true,0,2)]; props [(p,(0,-1))]; vars "
       "[(X,(false,1,true,3))]"},
      {Nu{"Y", Mu{"X", Or{Y, Diamond{X}}}},
       "root 0; nodes [Var(0), Var(1), Modal(true,1), Branch(true,0,2)]; props []; vars [(Y,(true,2,false,1)), "
       "(X,(false,1,true,3))]"},
      {TT{}, "root 0; nodes [Bool(true)]; props []; vars []"},
      {And{p, Neg{p}}, "root 2; nodes [Prop(true,0), Prop(false,0), Branch(false,0,1)]; props [(p,(0,1))]; vars []"},
      {And{p, p}, "root 1; nodes [Prop(true,0), Branch(false,0,0)]; props [(p,(0,-1))]; vars []"},
      {Mu{"X", p}, "root 1; nodes [Prop(true,0), Var(0)]; props [(p,(0,-1))]; vars [(X,(false,1,true,0))]"},
      {Nu{"X", p}, "root 1; nodes [Prop(true,0), Var(0)]; props [(p,(0,-1))]; vars [(X,(true,2,true,0))]"},
      {Mu{"X", Nu{"Y", And{X, Y}}},
       "root 0; nodes [Var(0), Var(1), Branch(false,0,1)]; props []; vars [(X,(false,3,false,1)), "
       "(Y,(true,2,false,2))]"},
      {Nu{"X", Nu{"Y", Box{And{X, Y}}}},
       "root 0; nodes [Var(0), Var(1), Branch(false,0,1), Modal(false,2)]; props []; vars [(X,(true,4,true,1)), "
       "(Y,(true,2,true,3))]"},
      {Or{Neg{q}, And{p, FF{}}},
       "root 4; nodes [Prop(false,0), Prop(true,1), Bool(false), Branch(false,1,2), Branch(true,0,3)]; props "
       "[(q,(-1,0)), (p,(1,-1))]; vars []"},
  };
  for (const auto& [f, text] : cases) {
    const decomposed_formula d = normal_form_formula_to_decomposed_formula(f);
    EXPECT_EQ(table_text(d), text) << format_formula(f);
    EXPECT_EQ(decomposed_formula_subformula_cardinality(d), static_cast<std::int64_t>(d.nodes.size()));
  }
}

TEST(MmcDecomposed, Failures) {
  // The normal form lets a negation stand only before a proposition.
  EXPECT_EQ(failure_text([] { normal_form_formula_to_decomposed_formula(Neg{And{p, q}}); }), "formula not in normal form");
  EXPECT_EQ(failure_text([] { normal_form_formula_to_decomposed_formula(And{Mu{"X", X}, Mu{"X", X}}); }),
            "formula not uniquely bound");
  EXPECT_THROW(normal_form_formula_to_decomposed_formula(Or{p, X}), Qorexceptions::NotFound);
  // An occurrence after its binder's scope is free, too.
  EXPECT_THROW(normal_form_formula_to_decomposed_formula(And{Mu{"X", Diamond{X}}, X}), Qorexceptions::NotFound);
}

TEST(MmcDecomposed, BackConversionAndPrinting) {
  const decomposed_formula d = normal_form_formula_to_decomposed_formula(Mu{"X", Or{p, Diamond{X}}});
  // The converter remembers which variables it has expanded. The first call on node 1 writes the
  // fixpoint, the second just the name, so a fresh converter is needed for a full text.
  const auto convert = decomposed_formula_to_formula(d);
  EXPECT_EQ(format_formula(convert(1)), "mu X.(p | <>X)");
  EXPECT_EQ(format_formula(convert(1)), "X");
  // Each call starts anew, so asking for node 1 twice gives the full fixpoint both times.
  EXPECT_EQ(format_decomposed_formula(d, 1), "mu X.(p | <>X)");
  // Starting at the body, the binder is not yet written, so the fixpoint is expanded where X
  // occurs.
  EXPECT_EQ(format_decomposed_formula(d, 3), "p | <>mu X.(p | <>X)");
  EXPECT_EQ(format_decomposed_formula(d, 1), "mu X.(p | <>X)");
  // Of a branch the right child is converted first and gets the binder.
  const decomposed_formula e = normal_form_formula_to_decomposed_formula(Mu{"X", Or{Box{X}, Diamond{X}}});
  EXPECT_EQ(format_decomposed_formula(e, e.variables[0].body), "[]X | <>mu X.([]X | <>X)");
  // The table has nodes 0 to 3, so 4 is the first index past its end.
  EXPECT_THROW(format_decomposed_formula(d, 4), Qorexceptions::InvalidArgument);
  EXPECT_THROW(convert(-1), Qorexceptions::InvalidArgument);
}

TEST(MmcDecomposed, Depth) {
  const decomposed_formula d = normal_form_formula_to_decomposed_formula(Mu{"X", Or{p, Diamond{Box{X}}}});
  // nodes: 0 p, 1 Var, 2 []X, 3 <>[]X, 4 p | <>[]X
  EXPECT_EQ(get_formula_depth(d, d.nodes[1]), 1);
  // A variable node counts 1 and is not followed into its body, which would lead round in a
  // circle. So []X has 2, <>[]X has 3, and the branch 1 + max(1, 3) = 4.
  EXPECT_EQ(get_formula_depth(d, d.nodes[3]), 3);
  EXPECT_EQ(get_formula_depth(d, d.nodes[4]), 4);
  // The node passed in need not be in the table; just its links are looked up there, giving 1 + 1
  // = 2.
  EXPECT_EQ(get_formula_depth(d, decomposed_node(D::Branch{false, 0, 0})), 2);
  // A hand-made table that points outside itself or into a cycle.
  decomposed_formula bad;
  // The two nodes point at each other, which is reported as a failure instead of running on. A
  // link outside the table gives a different exception.
  bad.nodes = {D::Modal{true, 1}, D::Modal{false, 0}};
  EXPECT_THROW(get_formula_depth(bad, bad.nodes[0]), Qorexceptions::Failure);
  EXPECT_THROW(format_decomposed_formula(bad, 0), Qorexceptions::Failure);
  bad.nodes = {D::Modal{true, 7}};
  EXPECT_THROW(get_formula_depth(bad, bad.nodes[0]), Qorexceptions::InvalidArgument);
}

TEST(MmcDecomposed, SortingKeepsEveryLinkOnItsNode) {
  // Both conjuncts bind X, so the names are made distinct first; the decomposition would refuse
  // the formula otherwise.
  const mmc_formula f = make_uniquely_bound(Nu{
      "Y", And{Or{Neg{p}, Mu{"X", Or{And{q, Diamond{X}}, Box{Y}}}}, Mu{"X", Or{p, And{Neg{q}, Diamond{Box{X}}}}}}});
  const decomposed_formula d = normal_form_formula_to_decomposed_formula(f);
  // The formula each node stands for, each variable's node expanded.
  const auto meaning = [](const decomposed_formula& t, int i) {
    // The text depends on the formula and not on node numbers, so it can be compared between two
    // tables whose nodes stand in different order. A new converter per call keeps earlier
    // expansions out of it.
    return format_formula(decomposed_formula_to_formula(t)(i)) + " / " + format_decomposed_formula(t, i);
  };
  const std::uint64_t seed = 7;
  std::mt19937_64 g(seed);
  for (int round = 0; round < 50; ++round) {
    // Combining a hash with a fixed salt by exclusive or keeps different hashes different but
    // changes which one is smaller, so the rounds try many orders while the comparison stays
    // consistent within a round.
    const std::uint64_t salt = g();
    const comparator_builder by_salted_hash = [salt](const decomposed_formula&) {
      return Qorbasedata::comparator<decomposed_node>([salt](const decomposed_node& a, const decomposed_node& b) {
        const std::size_t ha = Qorformulatree::flat_variant_hash<decomposed_node>{}(a) ^ salt;
        const std::size_t hb = Qorformulatree::flat_variant_hash<decomposed_node>{}(b) ^ salt;
        return ha < hb ? -1 : (ha > hb ? 1 : 0);
      });
    };
    const decomposed_formula s = sort_decomposed_formula(d, by_salted_hash);
    ASSERT_EQ(s.nodes.size(), d.nodes.size());
    EXPECT_EQ(meaning(s, s.root), meaning(d, d.root)) << "seed " << seed << " round " << round;
    for (std::size_t i = 0; i < d.propositions.size(); ++i) {
      for (int side = 0; side < 2; ++side) {
        const int old_node = side ? d.propositions[i].negative : d.propositions[i].positive;
        const int new_node = side ? s.propositions[i].negative : s.propositions[i].positive;
        // A missing polarity is stored as a negative index and must stay missing, not be mapped
        // like a real node.
        ASSERT_EQ(old_node < 0, new_node < 0);
        if (old_node >= 0) {
          EXPECT_EQ(meaning(s, new_node), meaning(d, old_node)) << "seed " << seed;
        }
      }
    }
    for (std::size_t v = 0; v < d.variables.size(); ++v) {
      EXPECT_EQ(meaning(s, s.variables[v].body), meaning(d, d.variables[v].body)) << "seed " << seed;
      // The priority is not a node index, so sorting has to leave it unchanged while the body link
      // is mapped.
      EXPECT_EQ(s.variables[v].priority, d.variables[v].priority);
    }
    // Each node's children stand for the same formulas as in the unsorted table.
    for (std::size_t k = 0; k < s.nodes.size(); ++k) {
      if (const auto* b = std::get_if<D::Branch>(&s.nodes[k])) {
        const std::string text = meaning(s, static_cast<int>(k));
        bool found = false;
        for (std::size_t j = 0; j < d.nodes.size() && !found; ++j) {
          const auto* ob = std::get_if<D::Branch>(&d.nodes[j]);
          // The counterpart is searched by its text, since its index has changed. Comparing left
          // with left and right with right also catches swapped children.
          found = ob && meaning(d, static_cast<int>(j)) == text && meaning(d, ob->left) == meaning(s, b->left) &&
                  meaning(d, ob->right) == meaning(s, b->right);
        }
        EXPECT_TRUE(found) << "seed " << seed << " node " << k;
      }
    }
  }
  // Sorting by the default order twice gives the same table; sorted by depth
  // the depths ascend.
  const comparator_builder by_depth = [](const decomposed_formula& t) {
    // The comparator holds its own copy of the table, so it does not depend on how long the
    // builder's argument lives, and the depths are read from links that do not change during the
    // sort.
    return Qorbasedata::comparator<decomposed_node>([t](const decomposed_node& a, const decomposed_node& b) {
      const auto da = get_formula_depth(t, a), db = get_formula_depth(t, b);
      return da < db ? -1 : (da > db ? 1 : 0);
    });
  };
  const decomposed_formula s = sort_decomposed_formula(d, by_depth);
  // Several nodes may have the same depth, so the order is checked as not falling.
  for (std::size_t k = 0; k + 1 < s.nodes.size(); ++k)
    EXPECT_LE(get_formula_depth(s, s.nodes[k]), get_formula_depth(s, s.nodes[k + 1]));
  // Under an order in which the nodes already ascend strictly, nothing moves.
  const comparator_builder as_built = [](const decomposed_formula& t) {
    return Qorbasedata::comparator<decomposed_node>([t](const decomposed_node& a, const decomposed_node& b) {
      // The rank of a node is its position in the unsorted table, so the sort has to reproduce the
      // table exactly, links included.
      const auto at = [&t](const decomposed_node& n) { return std::find(t.nodes.begin(), t.nodes.end(), n) - t.nodes.begin(); };
      return at(a) < at(b) ? -1 : (at(a) > at(b) ? 1 : 0);
    });
  };
  EXPECT_EQ(sort_decomposed_formula(d, as_built), d);
}

TEST(MmcFormula, DeepNestingIsHandledWithoutRecursion) {
  // An odd number of binders, all named X: the innermost X ends under an
  // even number of added negations in the negated formula.
  constexpr int depth = 100001;
  mmc_formula f = Or{Var{"X"}, q};
  // twin repeats the construction instead of copying f, so the comparisons have to go through the
  // whole depth and cannot stop at a shared node.
  mmc_formula twin = Or{Var{"X"}, q};
  for (int i = 0; i < depth; ++i) {
    f = Nu{"X", Diamond{And{p, Neg{mmc_formula(Neg{f})}}}};
    twin = Nu{"X", Diamond{And{p, Neg{mmc_formula(Neg{twin})}}}};
  }
  EXPECT_TRUE(f == twin);
  EXPECT_EQ(Qorbasedata::structural_compare(f, twin), 0);
  // One round adds 2 for the binder and 1 each for <>, &, p and the two negations, together 7; the
  // core X | q adds 3.
  EXPECT_EQ(formula_length(f), 7LL * depth + 3);
  // One round adds five levels, the binder, <>, & and two negations, and the core has two.
  EXPECT_EQ(formula_height(f), 5LL * depth + 2);
  EXPECT_EQ(formula_variable_occs(f), std::make_tuple(1, 1, 0));
  EXPECT_EQ(format_formula(f).size(), format_formula(twin).size());
  EXPECT_TRUE(is_closed(f));
  EXPECT_TRUE(is_guarded(f));
  EXPECT_TRUE(is_uniquely_bound(f));
  // The deep operand is fine; the bare X beside it is what breaks the guard.
  EXPECT_FALSE(is_guarded_wrt(Nu{"X", And{f, X}}, "X"));
  EXPECT_TRUE(is_positive(neg_formula_to_positive(f)));
  const mmc_formula unique = make_uniquely_bound(formula_to_positive(f));
  // Positive form has removed the double negations, and the outermost binder keeps the name X.
  EXPECT_EQ(format_formula(unique).substr(0, 16), "nu X.<>(p & nu X");
  EXPECT_TRUE(is_guarded(guarded_transform(unique)));
  EXPECT_TRUE(subst_formula(unique, Var{"nothing"}, p) == unique);
  const decomposed_formula d = normal_form_formula_to_decomposed_formula(unique);
  EXPECT_EQ(d.variables.size(), static_cast<std::size_t>(depth));
  // All binders are nu, so priorities go up in steps of 2 from the innermost one, which has 2, to
  // the outermost.
  EXPECT_EQ(d.variables[0].priority, 2LL * depth);
  // The names run X, X0, X1 and so on from the outside in, so the last of depth binders carries
  // the number depth - 2.
  EXPECT_EQ(d.variables.back().name, "X" + std::to_string(depth - 2));
  EXPECT_TRUE(decomposed_formula_to_formula(d)(d.root) == unique);

  mmc_formula chain = Or{p, Neg{q}};
  for (int i = 0; i < depth; ++i) chain = i % 2 ? mmc_formula(Diamond{chain}) : mmc_formula(And{q, chain});
  const decomposed_formula c = normal_form_formula_to_decomposed_formula(chain);
  // The core p | !q has depth 2, since a negated proposition is one node, and each round adds one
  // level.
  EXPECT_EQ(get_formula_depth(c, c.nodes[static_cast<std::size_t>(c.root)]), depth + 2);
  // The last round has an even i and so added a conjunction over a diamond: q, q and the diamond
  // make three members.
  EXPECT_EQ(and_collect(And{q, chain}).size(), 3u);
  EXPECT_EQ(format_decomposed_formula(c, c.root), format_formula(chain));

  // Shared subtrees: a node holding one subtree twice, nested deeply, is
  // compared and released without walking every path.
  mmc_formula dag = p, dag2 = p;
  for (int i = 0; i < depth; ++i) {
    // A level adds one node holding the previous one twice, so there are about 100000 nodes but
    // 2^100001 paths.
    dag = And{dag, dag};
    dag2 = And{dag2, dag2};
  }
  EXPECT_TRUE(dag == dag2);
  EXPECT_FALSE(dag == mmc_formula(And{dag2, dag}));
  // The left operands are equal, so p against q decides; the comparison has to get past the deep
  // pair first.
  EXPECT_EQ(Qorbasedata::structural_compare(mmc_formula(And{dag, p}), mmc_formula(And{dag2, q})), -1);
}

// ---------------------------------------------------------------------------
// Binder names used more than once

namespace {

// Equal up to the names of binders (small formulas: recursive).
bool alpha_equal(const mmc_formula& a, const mmc_formula& b, std::vector<std::pair<std::string, std::string>>& bound) {
  if (a.v().index() != b.v().index()) return false;
  if (const Var* x = a.get_if<Var>()) {
    const std::string& y = b.get<Var>().name;
    // The list is searched from the innermost binder, and the first pair that mentions either name
    // must mention both. For mu X.mu Y.X against mu Z.mu Z.Z the pair (Y, Z) is met first, and X
    // is not Y, so the formulas differ.
    for (auto it = bound.rbegin(); it != bound.rend(); ++it)
      if (it->first == x->name || it->second == y) return it->first == x->name && it->second == y;
    // Neither name is bound, so both are free and have to be the same.
    return x->name == y;
  }
  if (a.is<TT>() || a.is<FF>()) return true;
  if (const Prop* x = a.get_if<Prop>()) return x->name == b.get<Prop>().name;
  if (const Neg* x = a.get_if<Neg>()) return alpha_equal(x->f, b.get<Neg>().f, bound);
  if (const And* x = a.get_if<And>()) return alpha_equal(x->a, b.get<And>().a, bound) && alpha_equal(x->b, b.get<And>().b, bound);
  if (const Or* x = a.get_if<Or>()) return alpha_equal(x->a, b.get<Or>().a, bound) && alpha_equal(x->b, b.get<Or>().b, bound);
  if (const Diamond* x = a.get_if<Diamond>()) return alpha_equal(x->f, b.get<Diamond>().f, bound);
  if (const Box* x = a.get_if<Box>()) return alpha_equal(x->f, b.get<Box>().f, bound);
  const bool mu = a.is<Mu>();
  bound.emplace_back(mu ? a.get<Mu>().name : a.get<Nu>().name, mu ? b.get<Mu>().name : b.get<Nu>().name);
  const bool r = alpha_equal(mu ? a.get<Mu>().f : a.get<Nu>().f, mu ? b.get<Mu>().f : b.get<Nu>().f, bound);
  // The pair is removed again when the body is done, so a binder does not reach into the operand
  // next to it.
  bound.pop_back();
  return r;
}

bool alpha_equal(const mmc_formula& a, const mmc_formula& b) {
  std::vector<std::pair<std::string, std::string>> bound;
  return alpha_equal(a, b, bound);
}

std::string outcome(const std::function<mmc_formula()>& f) {
  try {
    return format_formula(f());
  } catch (const Qorexceptions::Failure&) {
    return "odd negations";  // the variable's name differs between the forms
  }
}

} // namespace

// A formula and the same formula with its binders renamed apart have the
// same positive form and the same guarded transformation, up to the names
// of binders; where all binder names are distinct nothing changes.
TEST(MmcFormula, ReusedBinderNamesMeanWhatTheirRenamedApartFormsMean) {
  const std::uint64_t seed = 20240724;
  std::mt19937_64 g(seed);
  int positive = 0;
  for (int i = 0; i < 3000; ++i) {
    const mmc_formula f = Neg{random_formula(g, 7)};
    if (!is_closed(f)) continue;
    const mmc_formula apart = make_uniquely_bound(f);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(i) + ": " + format_formula(f));
    // One side is renamed after the positive form and the other before it. Because the binders
    // keep their places, the new names are handed out in the same order and the texts can be
    // compared directly.
    const std::string reused = outcome([&] { return make_uniquely_bound(formula_to_positive(f)); });
    ASSERT_EQ(reused, outcome([&] { return formula_to_positive(apart); }));
    if (reused == "odd negations") continue;
    ++positive;
    const mmc_formula pos = formula_to_positive(f), pos_apart = formula_to_positive(apart);
    // Unfolding copies binders, and renaming apart may pick other names on the two sides, so here
    // the comparison is up to binder names.
    EXPECT_TRUE(alpha_equal(make_uniquely_bound(guarded_transform(pos)),
                            make_uniquely_bound(guarded_transform(pos_apart))));
    EXPECT_TRUE(guarded_transform(pos_apart) == guarded_transform(make_uniquely_bound(pos_apart)));
  }
  // Open formulas and those that fail are passed over, so this makes sure that enough cases
  // reached the guarded transformation.
  EXPECT_GT(positive, 300);
}
