// Conversions, negation normal form, simplification and the checks of
// fixpoint formulas.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "garvel/src/lib/coalgformula.hpp"

using namespace CoAlgFormula;

namespace {

// Builds small formulas with p for propositions and var for variables, runs them through the
// conversions, nnf, simplify and the verify checks, and compares the printed result or the refusal
// message exactly. Where texts contain generated names, shown renames them first, because the
// counter behind fresh_name moves on from test to test. Where EXPECT_EQ compares two formulas, the
// point is that the function hands back the same value and not a rebuilt copy.
formula p(const std::string& s) { return make(AP{s}); }
formula var(const std::string& s) { return make(VAR{s}); }

// The printed formula with fresh names replaced by G0, G1, ... in order of
// first appearance, so that texts do not depend on the counter.
std::string shown(const formula& f) {
  // The regex iterator and last point into this string, so it has to stay unchanged for the whole
  // loop. For example μ#gensym1f#.(p | []#gensym1f#) comes out as μG0.(p | []G0).
  const std::string text = exportFormula(f);
  static const std::regex fresh("#gensym[0-9a-f]+#");
  std::vector<std::string> seen;
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), fresh), end; it != end; ++it) {
    out.append(last, text.cbegin() + it->position());
    const std::string name = it->str();
    auto at = std::find(seen.begin(), seen.end(), name);
    // insert returns an iterator into the vector as it is after any reallocation, so the
    // subtraction below gives the index for new and known names alike.
    if (at == seen.end()) at = seen.insert(seen.end(), name);
    out += 'G';
    out += std::to_string(at - seen.begin());
    last = text.cbegin() + it->position() + it->length();
  }
  out.append(last, text.cend());
  return out;
}

// Passes only when f throws a CoAlgException with exactly this message. A normal return is
// recorded as a failure, and an exception of another type leaves the function.
void expect_refusal(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no refusal, expected: " << message;
  } catch (const CoAlgException& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Reads the counter by using up one name: substr(7) drops #gensym and stoull stops at the closing
// #, so #gensym1f# gives 31.
unsigned long long fresh_number() { return std::stoull(fresh_name().substr(7), nullptr, 16); }

TEST(CoAlgConvert, CtlConnectivesBecomeFixpointsOfOneFreshName) {
  const formula a = p("p"), b = p("q");
  // The escapes are the UTF-8 bytes of μ (CE BC) and ν (CE BD); a name that starts with a hex
  // digit could not follow them directly in one literal. In the AF over AG row both binders print
  // as G0, since one conversion uses one name: the last G0 lies outside the ν and belongs to the
  // μ.
  const std::pair<formula, std::string> rows[] = {
      {make(AF{a}), "\xCE\xBCG0.(p | []G0)"},
      {make(EF{a}), "\xCE\xBCG0.(p | <>G0)"},
      {make(AG{a}), "\xCE\xBDG0.(p & []G0)"},
      {make(EG{a}), "\xCE\xBDG0.(p & <>G0)"},
      {make(AU{a, b}), "\xCE\xBCG0.(q | p & []G0)"},
      {make(EU{a, b}), "\xCE\xBCG0.(q | p & <>G0)"},
      {make(AR{a, b}), "\xCE\xBDG0.(q & (p | []G0))"},
      {make(ER{a, b}), "\xCE\xBDG0.(q & (p | <>G0))"},
      {make(AB{a, b}), "~\xCE\xBCG0.(q | ~p & <>G0)"},
      {make(EB{a, b}), "~\xCE\xBCG0.(q | ~p & []G0)"},
      {make(AF{make(AG{a})}), "\xCE\xBCG0.(\xCE\xBDG0.(p & []G0) | []G0)"},
      {const_and(make(EF{a}), make(AX{"r", make(AG{b})})), "\xCE\xBCG0.(p | <>G0) & [r]\xCE\xBDG0.(q & []G0)"},
  };
  for (const auto& [f, text] : rows) EXPECT_EQ(shown(convertToMu(f)), text);
}

TEST(CoAlgConvert, ConvertToMuUsesOneNameEvenWithoutCtl) {
  const formula f = const_and(p("p"), make(MU{"X", var("X")}));
  // If this call reads N, convertToMu takes N+1 even though f holds no CTL operator, and the next
  // reading is N+2.
  const unsigned long long before = fresh_number();
  EXPECT_EQ(convertToMu(f), f);  // nothing changed: the very same value
  EXPECT_EQ(fresh_number(), before + 2);
}

TEST(CoAlgConvert, PlainAndGradedModalLogic) {
  const formula a = p("p");
  // Counts that say some or none have a plain modality: at least 1 and more than 0 become a
  // diamond, at most 0 a box over the negation, at most 0 failing a box.
  EXPECT_EQ(exportFormula(convertToK(const_min(1, "r", a))), "<r>p");
  EXPECT_EQ(exportFormula(convertToK(const_max(0, "r", a))), "[r]~p");
  EXPECT_EQ(exportFormula(convertToK(make(GREATER{0, "r", a}))), "<r>p");
  EXPECT_EQ(exportFormula(convertToK(make(MAXFAIL{0, "r", a}))), "[r]p");
  EXPECT_EQ(exportFormula(convertToGML(const_and(const_ex("r", a), const_ax("s", a)))), "{>0 r}p & {<=0 ~ s}p");
  const formula kept = const_imp(const_choice(a, const_fusion(true, a)), const_min(3, "r", a));
  EXPECT_EQ(convertToGML(kept), kept);
  auto refused = [](const std::function<formula()>& f) -> std::string {
    try {
      f();
    } catch (const ConversionException& e) {
      return exportFormula(e.refused);
    }
    return "(converted)";
  };
  EXPECT_EQ(refused([&] { return convertToK(const_min(2, "r", a)); }), "{>=2 r}p");
  EXPECT_EQ(refused([&] { return convertToK(make(MU{"X", a})); }), "\xCE\xBCX.p");
  // Operands are converted first, the right one before the left one.
  EXPECT_EQ(refused([&] { return convertToK(const_or(const_min(2, "r", a), const_min(3, "r", a))); }), "{>=3 r}p");
  // The refused part is the innermost one, O p, and not the count of 0 around it, which could be
  // converted.
  EXPECT_EQ(refused([&] { return convertToK(const_not(const_max(0, "r", make(O{a})))); }), "O p");
  // The operand was converted before the @ was refused, so the carried formula already shows {>0
  // r} in place of the diamond.
  EXPECT_EQ(refused([&] { return convertToGML(const_at("n'", const_ex("r", a))); }), "@ n' {>0 r}p");
}

TEST(CoAlgNnf, PushesNegationsToPropositions) {
  const formula a = p("p"), b = p("q");
  // Counts become strict lower bounds or bounds on failures: at least 3 is more than 2, and at
  // most 2 with p is at most 2 failing ~p. A negation that passes a binder swaps μ and ν; in
  // ~μx.~x it then cancels the one before x, which leaves νx.x.
  const std::pair<formula, std::string> rows[] = {
      {const_not(const_not(a)), "p"},
      {const_not(make(MU{"x", const_not(var("x"))})), "\xCE\xBDx.x"},
      {const_min(0, "r", a), "True"},
      {const_min(3, "r", a), "{>2 r}p"},
      {const_not(const_max(2, "r", a)), "{>2 r}p"},
      {const_max(2, "r", a), "{<=2 ~ r}~p"},
      {const_not(const_min(0, "r", a)), "False"},
      {const_not(const_min(1, "r", a)), "{<=0 ~ r}~p"},
      {const_equ(a, b), "(~p | q) & (~q | p)"},
      {const_not(const_equ(a, b)), "p & ~q | q & ~p"},
      {const_imp(a, b), "~p | q"},
      {const_not(const_imp(a, b)), "p & ~q"},
      {const_not(const_and(const_ex("r", a), const_allows({1}, b))), "[r]~p | [{1}]~q"},
      {const_not(const_at("n'", const_or(a, make(CONST{"c"})))), "@ n' (~p & ~=c)"},
      {const_not(make(PROBMIN{{1, 2}, const_fusion(false, make(O{a}))})), "{<1/2} ~ [pi2]O ~p"},
      {const_not(make(NORM{a, const_choice(a, b)})), "~(p =o ~(~p + ~q))"},
      {const_not(make(NU{"X", make(MAXFAIL{1, "r", const_true()})})), "\xCE\xBCX.{>1 r}False"},
  };
  for (const auto& [f, text] : rows) EXPECT_EQ(exportFormula(nnf(f)), text) << exportFormula(f);
  EXPECT_EQ(exportFormula(nnfNeg(a)), "~p");
  // The message tells under which sign the CTL operator was met: nnf here, nnfNeg when a negation
  // is being pushed inwards, as in the next check.
  expect_refusal([&] { nnf(const_and(a, make(AF{a}))); }, "nnf: CTL should have been removed at this point");
  expect_refusal([&] { nnf(const_not(make(EG{a}))); }, "nnfNeg: CTL should have been removed at this point");
}

TEST(CoAlgNnf, KeepsTheVeryValueWhenNothingChanges) {
  const formula a = p("p");
  const formula f = make(MU{"X", const_and(const_not(a), const_or(make(GREATER{1, "r", var("X")}),
                                                                  const_at("n'", make(MAXFAIL{0, "", a}))))});
  EXPECT_EQ(nnf(f), f);
  // Changed operands make new nodes around them, everything else is shared.
  const formula g = const_and(f, const_not(const_not(a)));
  const formula ng = nnf(g);
  EXPECT_NE(ng, g);
  EXPECT_EQ(dest_and(ng).first, f);
}

TEST(CoAlgSimplify, FoldsConstants) {
  const formula a = p("p"), t = const_true(), f = const_false();
  // Folding depends on the operator. μx.True folds but μx.False stays, and so does more than 1 of
  // False, although its operand False | False is folded. Choices of two equal constants fold,
  // while True + False is kept. An inner @ u replaces the outer @ s.
  const std::pair<formula, std::string> rows[] = {
      {const_and(t, a), "p"},
      {const_and(a, f), "False"},
      {const_or(a, t), "True"},
      {const_or(f, a), "p"},
      {const_at("s", p("s")), "True"},
      {const_at("s", const_not(p("s"))), "False"},
      {const_at("s", const_at("u", a)), "@ u p"},
      {const_at("s", p("u")), "@ s u"},
      {make(MU{"x", t}), "True"},
      {make(MU{"x", f}), "\xCE\xBCx.False"},
      {const_ex("r", const_and(a, f)), "False"},
      {const_ax("r", const_or(a, t)), "True"},
      {const_min(0, "r", f), "True"},
      {const_min(2, "r", f), "False"},
      {const_max(2, "r", f), "True"},
      {make(GREATER{1, "r", const_or(f, f)}), "{>1 r}False"},
      {make(O{const_and(t, t)}), "True"},
      {make(NORM{a, t}), "True"},
      {make(NORMNEG{a, f}), "False"},
      {const_choice(t, t), "True"},
      {const_choice(f, const_and(f, a)), "False"},
      {const_choice(t, f), "(True + False)"},
      {const_fusion(true, f), "False"},
      {const_enforces({1}, t), "True"},
  };
  for (const auto& [g, text] : rows) EXPECT_EQ(exportFormula(simplify(g)), text) << exportFormula(g);
  const formula nnf_form = const_and(const_not(a), make(NU{"X", const_not(var("X"))}));
  EXPECT_EQ(simplify(nnf_form), nnf_form);
}

TEST(CoAlgSimplify, RefusesFormulasOutsideNegationNormalForm) {
  const formula a = p("p");
  // A negated constant is refused, not folded to False, so nnf has to run before simplify.
  expect_refusal([] { simplify(const_not(const_true())); }, "Formula is not in negation normal form.");
  expect_refusal([&] { simplify(const_imp(a, a)); }, "Formula is not in negation normal form.");
  // Both operands are simplified before a deciding constant is looked at.
  expect_refusal([&] { simplify(const_or(const_true(), const_equ(a, a))); },
                 "Formula is not in negation normal form.");
  expect_refusal([&] { simplify(const_and(a, make(EU{a, a}))); }, "nnf: CTL should have been removed at this point");
}

TEST(CoAlgChecks, AlternationFreedom) {
  const formula a = p("p");
  auto result = verifyMuAltFree(make(MU{"X", const_or(a, const_ex("r", var("X")))}));
  EXPECT_EQ(result.kind, "none");
  EXPECT_TRUE(result.free.empty());
  result = verifyMuAltFree(make(MU{"X", make(NU{"Y", var("Y")})}));
  EXPECT_EQ(result.kind, "none");
  result = verifyMuAltFree(var("Z"));
  EXPECT_EQ(result.kind, "none");
  EXPECT_EQ(result.free, std::vector<std::string>{"Z"});
  // The μ leaves Y free, so the result carries kind μ; joining it with the plain Z keeps that kind
  // and merges the free variables.
  result = verifyMuAltFree(const_or(make(MU{"X", const_and(var("X"), var("Y"))}), var("Z")));
  EXPECT_EQ(result.kind, "\xCE\xBC");
  EXPECT_EQ(result.free, (std::vector<std::string>{"Y", "Z"}));
  expect_refusal([] { verifyMuAltFree(make(MU{"X", make(NU{"Y", const_and(var("X"), var("Y"))})})); },
                 "formula not alternation-free");
  // On the safe side: any free variable of the other kind inside counts.
  expect_refusal([] { verifyMuAltFree(make(NU{"X", make(MU{"Y", const_and(var("Z"), var("Y"))})})); },
                 "formula not alternation-free");
  // Neither binder encloses the other here: an open μ and an open ν as operands of one conjunction
  // are enough for a refusal.
  expect_refusal([] { verifyMuAltFree(const_and(make(MU{"Y", var("Z")}), make(NU{"X", var("W")}))); },
                 "formula not alternation-free");
  expect_refusal([&] { verifyMuAltFree(make(AF{a})); }, "verifyMuAltFree: CTL should have been removed at this point");
}

TEST(CoAlgChecks, Aconjunctivity) {
  auto both = [](bool least, bool conj) {
    const formula body = conj ? const_and(const_ex("r", var("X")), const_ax("r", var("X")))
                              : const_or(const_ex("r", var("X")), const_ax("r", var("X")));
    return least ? make(MU{"X", body}) : make(NU{"X", body});
  };
  EXPECT_FALSE(isMuAconjunctive(both(true, true)));
  EXPECT_TRUE(isMuAconjunctive(both(true, false)));
  EXPECT_TRUE(isMuAconjunctive(both(false, true)));
  // A greatest fixpoint of the same name hides the outer least one.
  EXPECT_TRUE(isMuAconjunctive(make(MU{"X", make(NU{"X", const_and(var("X"), var("X"))})})));
  // C is left out because it is not in the given list, and the conjunction has a listed variable,
  // A, on one side only, so nothing is refused.
  EXPECT_EQ(verifyMuAconjunctiveInternal(const_or(var("B"), const_and(var("A"), var("C"))), {"A", "B"}),
            (std::vector<std::string>{"A", "B"}));
  // Different variables count too: A on one side and B on the other suffice. This function reports
  // by exception where isMuAconjunctive returns false.
  EXPECT_THROW(verifyMuAconjunctiveInternal(const_and(var("A"), var("B")), {"A", "B"}), NotAconjunctive);
  expect_refusal([] { isMuAconjunctive(make(EG{var("X")})); },
                 "verifyMuAconjunctiveInternal: CTL should have been removed at this point");
}

TEST(CoAlgChecks, MonotonicityAndGuardedness) {
  const formula a = p("p");
  expect_refusal([] { verifyMuMonotone({}, make(MU{"X", const_not(var("X"))})); }, "formula not monotone");
  EXPECT_NO_THROW(verifyMuMonotone({}, make(MU{"X", const_not(const_not(var("X")))})));
  EXPECT_NO_THROW(verifyMuMonotone({}, make(MU{"X", const_imp(var("X"), a)})));
  // The innermost binder counts; outer negations count for bound variables.
  EXPECT_NO_THROW(verifyMuMonotone({}, make(MU{"X", const_not(make(NU{"X", var("X")}))})));
  // The number with the name is the count of negations already passed: with 1, a bare X ends odd
  // and is refused, and the ~X of the next check makes it even.
  expect_refusal([] { verifyMuMonotone({{"X", 1}}, var("X")); }, "formula not monotone");
  EXPECT_NO_THROW(verifyMuMonotone({{"X", 1}}, const_not(var("X"))));
  expect_refusal([] { verifyMuMonotone({}, var("Y")); }, "verifyMuMonotone: variable Y is not bound");
  expect_refusal([&] { verifyMuMonotone({}, make(AG{a})); }, "verifyMuMonotone: CTL should have been removed at this point");

  expect_refusal([&] { verifyMuGuarded({}, make(MU{"X", const_or(a, var("X"))})); }, "formula not guarded");
  EXPECT_NO_THROW(verifyMuGuarded({}, make(MU{"X", const_or(a, make(O{var("X")}))})));
  expect_refusal([] { verifyMuGuarded({}, make(MU{"X", const_fusion(true, var("X"))})); }, "formula not guarded");
  // A binder inside a modality is unguarded again below it.
  expect_refusal([] { verifyMuGuarded({}, make(MU{"X", const_ex("", make(NU{"Y", const_and(var("X"), var("Y"))}))})); },
                 "formula not guarded");
  EXPECT_NO_THROW(verifyMuGuarded({}, make(MU{"X", const_ex("", make(NU{"Y", const_and(var("X"), const_ax("", var("Y")))}))})));
  expect_refusal([] { verifyMuGuarded({"Z"}, const_not(var("Z"))); }, "formula not guarded");
  expect_refusal([&] { verifyMuGuarded({}, make(EU{a, a})); }, "verifyMuGuarded: CTL should have been removed at this point");
}

TEST(CoAlgChecks, VerifyFormulaRunsTheChecksInOrder) {
  EXPECT_NO_THROW(verifyFormula(make(MU{"X", const_or(p("p"), const_ex("", var("X")))})));
  // Not aconjunctive and not monotone: aconjunctivity is reported.
  expect_refusal([] { verifyFormula(make(MU{"X", const_and(const_ex("", const_not(var("X"))), const_ax("", var("X")))})); },
                 "Formula not aconjunctive");
  // X is under a diamond and there is no conjunction, so only monotonicity can refuse this one; in
  // μX.X below, X is positive, which leaves guardedness.
  expect_refusal([] { verifyFormula(make(MU{"X", const_ex("", const_not(var("X")))})); }, "formula not monotone");
  expect_refusal([] { verifyFormula(make(MU{"X", var("X")})); }, "formula not guarded");
}

} // namespace
