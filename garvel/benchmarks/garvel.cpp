/*
 * Builds families of modal fixpoint formulas indexed by n, and prints one of them in either of two
 * syntaxes. run() picks the printer and the family by name, reads the index, builds the formula
 * and writes its text in one piece. The fixpoint families are put together from small parts: folds
 * over the priorities 1..n give a body with free variables, and wrap() or three_binders() then
 * binds them. Negations are built by hand as dual formulas, so a change to one part usually needs
 * the matching change in its counterpart. The last two families instead describe binary counters
 * whose bits are propositions.
 */
#include "garvel/benchmarks/garvel.hpp"

#include <charconv>
#include <limits>
#include <string_view>

#include "garvel/src/lib/ostrelutils.hpp"

namespace Garvel {

using namespace CoAlgFormula;

// ---------------------------------------------------------------------------
// Building blocks

std::vector<int> iota(int n) {
  // fold_over() runs through this list, so the priority families refuse an index below 1 here.
  if (n < 1) throw IndexError("iota: the index must be at least 1");
  std::vector<int> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) out.push_back(i);
  return out;
}

std::string name(const std::string& s, int i) { return s + std::to_string(i); }

// Combines from the left, in list order. The empty list gives false, the neutral element of ∨;
// folds rely on this when no index passes their filter, as with the even indices for n = 1.
formula disjoin(const std::vector<formula>& fs) {
  if (fs.empty()) return const_false();
  formula acc = fs.front();
  for (std::size_t i = 1; i < fs.size(); ++i) acc = const_or(std::move(acc), fs[i]);
  return acc;
}

// The counterpart of disjoin(): an empty list gives true, so a condition over no indices holds.
formula conjoin(const std::vector<formula>& fs) {
  if (fs.empty()) return const_true();
  formula acc = fs.front();
  for (std::size_t i = 1; i < fs.size(); ++i) acc = const_and(std::move(acc), fs[i]);
  return acc;
}

// The variable is free in the result of these three helpers; the caller has to put a binder of the
// same name around it.
formula box(const std::string& v) { return make(AX{"", make(VAR{v})}); }
formula diamond(const std::string& v) { return make(EX{"", make(VAR{v})}); }
formula circle(const std::string& v) { return make(O{make(VAR{v})}); }

formula fix(bool b, const std::string& x, formula f) {
  return b ? make(MU{x, std::move(f)}) : make(NU{x, std::move(f)});
}

// Binds Xi first and X(bound) last, so the highest index is outermost, and the binder kind
// alternates. For example wrap(true, 1, 3, f) gives μX3.νX2.μX1.f. With i above bound, f comes
// back unchanged.
formula wrap(bool b, int i, int bound, formula f) {
  for (; i <= bound; ++i, b = !b) f = fix(b, name("X", i), std::move(f));
  return f;
}

// f ends up under the binder X here, and under Y in af(), so a free variable of that name inside f
// would be captured.
formula ag(formula f) { return make(NU{"X", const_and(std::move(f), box("X"))}); }
formula af(formula f) { return make(MU{"Y", const_or(std::move(f), box("Y"))}); }

bool isEven(int i) { return i % 2 == 0; }
// A negative odd number gives remainder -1 and so fails this test; the indices passed here start
// at 1.
bool isOdd(int i) { return i % 2 == 1; }

namespace {

formula ap(const std::string& s) { return make(AP{s}); }
formula q(int i) { return ap(name("q", i)); }
formula neg(formula f) { return const_not(std::move(f)); }
formula land(formula a, formula b) { return const_and(std::move(a), std::move(b)); }
formula lor(formula a, formula b) { return const_or(std::move(a), std::move(b)); }
formula limp(formula a, formula b) { return const_imp(std::move(a), std::move(b)); }
formula mu(const std::string& x, formula f) { return make(MU{x, std::move(f)}); }
formula nu(const std::string& x, formula f) { return make(NU{x, std::move(f)}); }

using modality = formula (*)(const std::string&);

// ⋁ or ⋀ of make(i) over the i in 1..n that pass keep.
template <class Keep, class Make>
formula fold_over(bool disjunction, int n, Keep&& keep, Make&& mk) {
  // Keeps ascending order. If nothing passes keep, the result is false for a disjunction and true
  // for a conjunction.
  std::vector<formula> fs;
  for (int i : iota(n))
    if (keep(i)) fs.push_back(mk(i));
  return disjunction ? disjoin(fs) : conjoin(fs);
}
auto always = [](int) { return true; };

// Exactly one of q1..qn: (qi ∧ ⋀[¬qj, j ≠ i]).
formula exactly(int n, int i) {
  // For n = 3 and i = 2 this is q2 ∧ (¬q1 ∧ ¬q3). For n = 1 the inner fold is empty and adds just
  // true.
  return land(q(i), fold_over(false, n, [&](int j) { return j != i; }, [](int j) { return neg(q(j)); }));
}
// Its dual: ⋁[¬qi, then qj for j ≠ i].
formula exactly_dual(int n, int i) {
  // De Morgan's form of exactly(): for n = 3 and i = 2 it is ¬q2 ∨ q1 ∨ q3.
  std::vector<formula> fs{neg(q(i))};
  for (int j : iota(n))
    if (j != i) fs.push_back(q(j));
  return disjoin(fs);
}
// Some i is the single proposition that holds, so a state has exactly one priority. The formulas
// below depend on this when they dualise.
formula all_exactly(int n) {
  return fold_over(true, n, always, [&](int i) { return exactly(n, i); });
}
formula all_exactly_dual(int n) {
  return fold_over(false, n, always, [&](int i) { return exactly_dual(n, i); });
}

// ⋁[(qi ∧ m Xi) over i in 1..n].
formula step_body(int n, modality m) {
  // Leaves X1..Xn free for wrap() to bind. A state with priority i continues at Xi, which is how
  // the priority selects a fixpoint.
  return fold_over(true, n, always, [&](int i) { return land(q(i), m(name("X", i))); });
}

// ---------------------------------------------------------------------------
// Linear time

formula psi(int n) { return nu("X", land(circle("X"), all_exactly(n))); }
formula psi_neg(int n) { return mu("X", lor(circle("X"), all_exactly_dual(n))); }
// Odd indices get μ and even ones ν, with the highest outermost, so the formula holds when the
// highest priority seen infinitely often is even.
formula before_biimpl(int n) { return wrap(true, 1, n, step_body(n, circle)); }
// Only the binders are swapped. The body can stay as it is because ◯ is its own dual and, under
// psi, exactly one disjunct applies at a position.
formula before_biimpl_neg(int n) { return wrap(false, 1, n, step_body(n, circle)); }
// The inner μ reaches a qi in finitely many steps and the outer ν demands that again from each
// position: qi occurs infinitely often.
formula G(int i) { return nu("X", land(mu("Y", lor(q(i), circle("Y"))), circle("X"))); }
// The negation of G for the same index: from some position on, qj no longer occurs.
formula F(int j) { return mu("X", lor(nu("Y", land(neg(q(j)), circle("Y"))), circle("X"))); }

// Some even priority occurs infinitely often while the larger odd ones occur finitely often. For n
// = 4 this is (G(2) ∧ F(3)) ∨ (G(4) ∧ true); for n = 1 there is no even index and the result is
// false.
formula after_biimpl(int n) {
  return fold_over(true, n, isEven, [&](int i) {
    return land(G(i), fold_over(false, n, [&](int j) { return isOdd(j) && j > i; }, F));
  });
}
// The dual of after_biimpl(): ∧ and ∨ change places, and so do G and F.
formula after_biimpl_neg(int n) {
  return fold_over(false, n, isEven, [&](int i) {
    return lor(F(i), fold_over(true, n, [&](int j) { return isOdd(j) && j > i; }, G));
  });
}

// ---------------------------------------------------------------------------
// Games

formula psi2(int n) {
  // Propositions n+1 and n+2 lie just above the priorities and mark the owner of a state. This is
  // their exclusive or, so a state has one owner.
  const formula owners = lor(land(neg(q(n + 2)), q(n + 1)), land(neg(q(n + 1)), q(n + 2)));
  return land(nu("X", land(box("X"), all_exactly(n))), nu("X", land(box("X"), owners)));
}
formula psi_neg2(int n) {
  // Says that both owner marks agree, which is the negation of the exclusive or in psi2().
  const formula owners = land(lor(neg(q(n + 1)), q(n + 2)), lor(neg(q(n + 2)), q(n + 1)));
  return lor(mu("X", lor(diamond("X"), all_exactly_dual(n))), mu("X", lor(diamond("X"), owners)));
}
// (q(n+2) ∧ body with m0) ∨ (q(n+1) ∧ body with m1).
template <class Body>
formula by_owner(int n, Body&& body, modality m0, modality m1) {
  // The body is built twice, once per modality. Swapping m0 and m1 changes which owner may choose
  // a successor and which must cope with all of them.
  return lor(land(q(n + 2), body(m0)), land(q(n + 1), body(m1)));
}
formula pgwin(int n) {
  // States with q(n+2) need one good successor and those with q(n+1) need all successors good, so
  // this is the region where the owner marked q(n+2) can force an even highest recurring priority.
  return wrap(true, 1, n, by_owner(n, [&](modality m) { return step_body(n, m); }, diamond, box));
}
formula pglose(int n) {
  // The dual of pgwin(): both the binders and the modalities swap. Changing just one of the two
  // would not give the negation.
  return wrap(false, 1, n, by_owner(n, [&](modality m) { return step_body(n, m); }, box, diamond));
}
// Even priorities continue to X, odd ones to Y.
formula even_odd_body(int n, modality m) {
  return lor(fold_over(true, n, isEven, [&](int i) { return land(q(i), m("X")); }),
             fold_over(true, n, isOdd, [&](int i) { return land(q(i), m("Y")); }));
}
formula egwin(int n) {
  // An even priority restarts the inner μY through the outer X, so odd steps may occur only
  // finitely often in a row: the play has to meet even priorities infinitely often.
  return nu("X", mu("Y", by_owner(n, [&](modality m) { return even_odd_body(n, m); }, diamond, box)));
}
formula eglose(int n) {
  return mu("X", nu("Y", by_owner(n, [&](modality m) { return even_odd_body(n, m); }, box, diamond)));
}
// ((qi ∧ mY) ∨ (⋁[(qj ∧ mX), j > i] ∨ ⋁[(qj ∧ mZ), j < i])).
formula dominator_body(int n, int i, modality m) {
  // Measures the other priorities against i. With n = 3 and i = 2, q2 continues at Y, q3 at X and
  // q1 at Z. At either end of the range one of the folds is empty and adds false.
  return lor(land(q(i), m("Y")),
             lor(fold_over(true, n, [&](int j) { return j > i; }, [&](int j) { return land(q(j), m("X")); }),
                 fold_over(true, n, [&](int j) { return j < i; }, [&](int j) { return land(q(j), m("Z")); })));
}
// νX.μY.νZ (greatest) or μX.νY.μZ over the body.
formula three_binders(bool greatest, formula body) {
  return fix(!greatest, "X", fix(greatest, "Y", fix(!greatest, "Z", std::move(body))));
}
formula dom_game(int n, int i) {
  // With ν for X, μ for Y and ν for Z, a play is good if priority i recurs finitely often or some
  // larger priority recurs infinitely often.
  return three_binders(true, by_owner(n, [&](modality m) { return dominator_body(n, i, m); }, diamond, box));
}
formula neg_dom_game(int n, int i) {
  return three_binders(false, by_owner(n, [&](modality m) { return dominator_body(n, i, m); }, box, diamond));
}
formula dgwin(int n) {
  // The condition is required for each odd i separately, as a conjunction of games and not as one
  // game with a combined goal.
  return fold_over(false, n, isOdd, [&](int i) { return dom_game(n, i); });
}
formula dglose(int n) {
  return fold_over(true, n, isOdd, [&](int i) { return neg_dom_game(n, i); });
}

// ---------------------------------------------------------------------------
// Automata

formula psi3(int n) { return nu("X", land(box("X"), all_exactly(n))); }
formula psi_neg3(int n) { return mu("X", lor(diamond("X"), all_exactly_dual(n))); }
// These four differ in two choices. The modality asks for one path (diamond) or all paths (box),
// and the first argument of wrap() selects an even highest recurring priority or its opposite. A
// negation flips both.
formula epa_acc(int n) { return wrap(true, 1, n, step_body(n, diamond)); }
formula epa_nacc(int n) { return wrap(false, 1, n, step_body(n, box)); }
formula upa_acc(int n) { return wrap(true, 1, n, step_body(n, box)); }
formula upa_nacc(int n) { return wrap(false, 1, n, step_body(n, diamond)); }

// The fold (⋁ when disjunction) over the dominating priorities of the parity
// (even when even) of the dominator formulas of the form and modality.
formula dominators(int n, bool disjunction, bool even, bool greatest, modality m) {
  // With greatest false, the binders μX.νY.μZ say that i recurs infinitely often and larger
  // priorities only finitely often. If no index has the wanted parity, as for even with n = 1, the
  // fold gives false or true.
  return fold_over(disjunction, n, [&](int i) { return even ? isEven(i) : isOdd(i); },
                   [&](int i) { return three_binders(greatest, dominator_body(n, i, m)); });
}
// In each pair the second formula negates the first by flipping the fold, the binders and the
// modality, while the parity stays the same.
formula enba_acc(int n) { return dominators(n, true, true, false, diamond); }
formula enba_nacc(int n) { return dominators(n, false, true, true, box); }
formula unba_acc(int n) { return dominators(n, true, true, false, box); }
formula unba_nacc(int n) { return dominators(n, false, true, true, diamond); }
// States acceptance through the odd priorities instead: each of them must be outdone by a larger
// one or recur finitely often. Hence a conjunction with greatest binders, where unba_acc() has a
// disjunction with least ones.
formula unba_acc_dual(int n) { return dominators(n, false, false, true, box); }
formula unba_nacc_dual(int n) { return dominators(n, true, false, false, diamond); }

} // namespace

formula linear_dpa_is_nba(int n) {
  // Reads as psi → (before ↔ after) with the connectives expanded: a ↔ b becomes (¬a ∨ b) ∧ (a ∨
  // ¬b), and the prebuilt negations stand in for ¬a and ¬b.
  return lor(psi_neg(n), land(lor(before_biimpl_neg(n), after_biimpl(n)), lor(before_biimpl(n), after_biimpl_neg(n))));
}
formula neg_linear_dpa_is_nba(int n) {
  // Negates the formula above: psi holds and the two sides differ, (a ∧ ¬b) ∨ (¬a ∧ b).
  return land(psi(n), lor(land(before_biimpl(n), after_biimpl_neg(n)), land(before_biimpl_neg(n), after_biimpl(n))));
}
// An implication in clause form: in a well-formed game, winning the parity game implies winning
// the other one. The negated version joins both premises with the failed conclusion.
formula pg_even_odd(int n) { return lor(psi_neg2(n), lor(pglose(n), egwin(n))); }
formula neg_pg_even_odd(int n) { return land(psi2(n), land(pgwin(n), eglose(n))); }
formula pg_domgame(int n) { return lor(psi_neg2(n), lor(pglose(n), dgwin(n))); }
formula neg_pg_domgame(int n) { return land(psi2(n), land(pgwin(n), dglose(n))); }

formula enpa_is_enba(int n) {
  return lor(psi_neg3(n), land(lor(epa_nacc(n), enba_acc(n)), lor(epa_acc(n), enba_nacc(n))));
}
formula neg_enpa_is_enba(int n) {
  return land(psi3(n), lor(land(epa_acc(n), enba_nacc(n)), land(epa_nacc(n), enba_acc(n))));
}
// Keeps just the first conjunct of the equivalence in enpa_is_enba(), acceptance by the parity
// condition implying the other.
formula enpa_to_enba(int n) { return lor(psi_neg3(n), lor(epa_nacc(n), enba_acc(n))); }
formula neg_enpa_to_enba(int n) { return land(psi3(n), land(epa_acc(n), enba_nacc(n))); }
formula unpa_is_unba(int n) {
  return lor(psi_neg3(n), land(lor(upa_nacc(n), unba_acc(n)), lor(upa_acc(n), unba_nacc(n))));
}
formula neg_unpa_is_unba(int n) {
  return land(psi3(n), lor(land(upa_acc(n), unba_nacc(n)), land(upa_nacc(n), unba_acc(n))));
}
formula unpa_to_unba(int n) { return lor(psi_neg3(n), lor(upa_nacc(n), unba_acc(n))); }
formula neg_unpa_to_unba(int n) { return land(psi3(n), land(upa_acc(n), unba_nacc(n))); }
// Differs from unpa_is_unba() only in using the odd-priority forms for the right-hand side.
formula unpa_is_unba_dual(int n) {
  return lor(psi_neg3(n), land(lor(upa_nacc(n), unba_acc_dual(n)), lor(upa_acc(n), unba_nacc_dual(n))));
}
formula neg_unpa_is_unba_dual(int n) {
  return land(psi3(n), lor(land(upa_acc(n), unba_nacc_dual(n)), land(upa_nacc(n), unba_acc_dual(n))));
}

// ---------------------------------------------------------------------------
// Counters

namespace {

// early_theta() makes 2^k disjuncts and as many binders, so k has to be checked before anything is
// built.
void check_bits(int k) {
  if (k < 0 || k > max_counter_bits)
    throw IndexError("the counter needs 0 to " + std::to_string(max_counter_bits) + " bits, not " + std::to_string(k));
}

} // namespace

formula early_init(const std::string& pfx, int m) {
  std::vector<formula> cleared;
  for (int j = 0; j < m; ++j) cleared.push_back(neg(ap(name(pfx, j))));
  // A state marked "start" + pfx belongs to the counter and has its m bits cleared, and a counter
  // state has a successor in the same counter. The diamond names pfx through a VAR node that is
  // not bound here; exportQuillon() prints VAR and AP alike as the plain name.
  return ag(land(limp(ap("start" + pfx), land(ap(pfx), conjoin(cleared))), limp(ap(pfx), diamond(pfx))));
}

// Says that the k highest of the m bits keep their value in all successors. For m = 3 and k = 2
// these are bits 2 and 1; k = 0 gives true.
formula early_psi(int m, const std::string& pfx, int k) {
  // Built from the innermost level (k = 0) outward.
  formula acc = const_true();
  for (int level = 1; level <= k; ++level) {
    const std::string c = name(pfx, m - level);
    acc = conjoin({lor(neg(ap(c)), box(c)), lor(ap(c), make(AX{"", neg(ap(c))})), acc});
  }
  return acc;
}

// Describes adding one, with bit 0 the least significant. At the outermost level bit m-k either
// turns from 0 to 1 while the higher bits stay, or turns from 1 to 0 and passes the carry to the
// next bit. With two bits, 01 becomes 10. After the last carry only true remains, so 11 wraps to
// 00.
formula early_c_n(int m, const std::string& pfx, int k) {
  formula acc = const_true();
  for (int level = 1; level <= k; ++level) {
    const std::string c = name(pfx, m - level);
    // early_psi() gets level - 1 so that it covers the bits above c and not c itself, which
    // changes here.
    acc = lor(conjoin({neg(ap(c)), box(c), early_psi(m, pfx, level - 1)}),
              conjoin({ap(c), make(AX{"", neg(ap(c))}), acc}));
  }
  return acc;
}

formula early_c(const std::string& pfx, int m) { return early_c_n(m, pfx, m); }

long long pow2(int j) {
  // 62 is the largest exponent whose power fits a signed 64-bit number.
  if (j < 0 || j > 62) throw IndexError("pow2: exponent out of range: " + std::to_string(j));
  return 1LL << j;
}

std::vector<bool> bitlist(int j, long long x) {
  std::vector<bool> out;
  // Lists the least significant bit first: j = 4 and x = 5 give 1, 0, 1, 0. The test i < 63 comes
  // first so that no shift reaches the sign bit; later positions are false.
  for (int i = 0; i < j; ++i) out.push_back(i < 63 && (x & (1LL << i)) != 0);
  return out;
}

// Fixes the j bits of the counter pfx to the value x. For j = 2 and x = 2 this is ¬pfx0 ∧ pfx1; j
// = 0 gives true.
formula early_bin(const std::string& pfx, int j, long long x) {
  std::vector<formula> fs;
  const std::vector<bool> bits = bitlist(j, x);
  for (std::size_t i = 0; i < bits.size(); ++i) {
    formula p = ap(name(pfx, static_cast<int>(i)));
    fs.push_back(bits[i] ? p : neg(p));
  }
  return conjoin(fs);
}

formula early_theta(int k) {
  check_bits(k);
  const int N = static_cast<int>(pow2(k));
  std::vector<formula> fs;
  // The counter starts at 0 and the variables at 1, so value i - 1 selects Xi.
  for (int i = 1; i <= N; ++i) fs.push_back(land(early_bin("r", k, i - 1), diamond(name("X", i))));
  // Here odd indices get ν and even ones μ. For k = 1 the result is μX2.νX1.((¬r0 ∧ ◇X1) ∨ (r0 ∧
  // ◇X2)).
  return wrap(false, 1, N, disjoin(fs));
}

formula early_ac(int n, int a, int k) {
  // Both sizes are checked before building starts. The list from the iota() call is dropped; the
  // call serves to refuse n below 1.
  check_bits(k);
  (void)iota(n);
  // The trigger cannot test more bits than the p counter has: n = 2 and a = 4 leave p0 and p1.
  const int t = a < n ? a : n;
  std::vector<formula> trigger;
  for (int j = 0; j < t; ++j) trigger.push_back(ap(name("p", j)));
  // A state marked r or p steps its own counter, of k or n bits, by one towards its successors.
  const formula C = land(limp(ap("r"), early_c_n(k, "r", k)), limp(ap("p"), early_c_n(n, "p", n)));
  // When the t lowest p bits are all set, some successor must start an r counter that satisfies
  // early_theta(). With n = 5 and t = 4 this happens at the values 15 and 31. The remaining parts
  // keep p and r apart and make r persist in all successors.
  const formula F = land(land(limp(conjoin(trigger), make(EX{"", land(ap("startr"), early_theta(k))})),
                              neg(land(ap("p"), ap("r")))),
                         limp(ap("r"), box("r")));
  return conjoin({ap("startp"), early_init("p", n), early_init("r", k), ag(C), ag(F)});
}

// Extends early_ac() with a second n-bit counter q. G keeps q apart from p and r and makes it
// count.
formula early_caching_ac(int n, int a, int k) {
  const formula G =
      land(land(neg(land(ap("p"), ap("q"))), neg(land(ap("q"), ap("r")))), limp(ap("q"), early_c_n(n, "q", n)));
  // b comes round again on all paths. A b state has one successor in p and one that starts q, and
  // none of its successors is a b state.
  const formula H =
      land(af(ap("b")), limp(ap("b"), land(land(diamond("p"), diamond("startq")), make(AX{"", neg(ap("b"))}))));
  return conjoin({early_ac(n, a, k), ap("b"), early_init("q", n), ag(G), ag(H)});
}

// ---------------------------------------------------------------------------
// The main program's syntax

std::string exportQuillon(const formula& root) {
  require_formula(root.get(), "Garvel.exportQuillon");
  std::string out;
  out.reserve(3000);
  // Pieces still to print: a node or a literal text.
  struct piece {
    const formula_node* f;
    std::string_view text;
  };
  std::vector<piece> stack{{root.get(), {}}};
  std::vector<formula> kept;  // nodes made while printing
  // Pushes in reverse, so that the first piece listed is popped and printed first.
  auto then = [&](std::initializer_list<piece> pieces) {
    for (auto it = pieces.end(); it != pieces.begin();) stack.push_back(*--it);
  };
  auto sub = [](const formula& f) { return piece{f.get(), {}}; };
  auto text = [](std::string_view t) { return piece{nullptr, t}; };
  while (!stack.empty()) {
    const piece p = stack.back();
    stack.pop_back();
    if (!p.f) {
      out += p.text;
      continue;
    }
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, TRUE>) {
            out += "(tt)";
          } else if constexpr (std::is_same_v<T, FALSE>) {
            out += "(ff)";
          } else if constexpr (std::is_same_v<T, AP>) {
            // A proposition with one of these names would read back as a truth constant.
            if (x.name == "tt" || x.name == "ff") throw CTLException("Formula contains ff or tt.");
            out += x.name;
          } else if constexpr (std::is_same_v<T, NOT>) {
            out += "(!";
            then({sub(x.f), text(")")});
          } else if constexpr (std::is_same_v<T, OR>) {
            out += "(";
            then({sub(x.left), text(" | "), sub(x.right), text(")")});
          } else if constexpr (std::is_same_v<T, AND>) {
            out += "(";
            then({sub(x.left), text(" & "), sub(x.right), text(")")});
          } else if constexpr (std::is_same_v<T, EQU>) {
            out += "(";
            then({sub(x.left), text(" <==> "), sub(x.right), text(")")});
          } else if constexpr (std::is_same_v<T, IMP>) {
            out += "(";
            then({sub(x.left), text(" ==> "), sub(x.right), text(")")});
          } else if constexpr (std::is_same_v<T, EX>) {
            out += "(<>";
            then({sub(x.f), text(")")});
          } else if constexpr (std::is_same_v<T, AX>) {
            out += "([]";
            then({sub(x.f), text(")")});
          } else if constexpr (std::is_same_v<T, O>) {
            out += "(()";
            then({sub(x.f), text(")")});
          } else if constexpr (std::is_same_v<T, MU> || std::is_same_v<T, NU>) {
            out += std::is_same_v<T, MU> ? "(mu " : "(nu ";
            out += x.variable;
            out += ". ";
            then({sub(x.f), text(")")});
          } else if constexpr (std::is_same_v<T, VAR>) {
            // The blanks keep the name from running into the token before or after it.
            out += ' ';
            out += x.name;
            out += ' ';
          } else if constexpr (std::is_same_v<T, AF> || std::is_same_v<T, EF> || std::is_same_v<T, AG> ||
                               std::is_same_v<T, EG>) {
            out += std::is_same_v<T, AF>   ? "(A F"
                   : std::is_same_v<T, EF> ? "(E F"
                   : std::is_same_v<T, AG> ? "(A G"
                                           : "(E G";
            then({sub(x.f), text(")")});
          } else if constexpr (std::is_same_v<T, AU> || std::is_same_v<T, EU>) {
            out += std::is_same_v<T, AU> ? "(A (" : "(E (";
            then({sub(x.left), text(" U "), sub(x.right), text("))")});
          } else if constexpr (std::is_same_v<T, AB> || std::is_same_v<T, EB>) {
            // Before is written as release of the negated right operand.
            out += std::is_same_v<T, AB> ? "(A (" : "(E (";
            const formula nb = const_not(x.right);
            // The stack holds bare pointers, so without this copy the new negation would be gone
            // before its turn to print.
            kept.push_back(nb);
            then({sub(x.left), text(" R "), sub(nb), text("))")});
          } else {
            throw CTLException("exportQuillon: Unsupported formula");
          }
        },
        static_cast<const formula_variant&>(*p.f));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Command line

const std::vector<family>& family_table() {
  // Built on the first call and shared afterwards. The two counter families fix a = 4 and k = 2,
  // which gives early_theta() four variables and leaves n as the counter width.
  static const std::vector<family> table{
      {"linear_dpa_is_nba", linear_dpa_is_nba},
      {"linear_dpa_is_nba_neg", neg_linear_dpa_is_nba},
      {"pg_even_odd", pg_even_odd},
      {"pg_even_odd_neg", neg_pg_even_odd},
      {"pg_domgame", pg_domgame},
      {"pg_domgame_neg", neg_pg_domgame},
      {"enpa_is_enba", enpa_is_enba},
      {"enpa_is_enba_neg", neg_enpa_is_enba},
      {"enpa_to_enba", enpa_to_enba},
      {"enpa_to_enba_neg", neg_enpa_to_enba},
      {"unpa_is_unba", unpa_is_unba},
      {"unpa_is_unba_neg", neg_unpa_is_unba},
      {"unpa_to_unba", unpa_to_unba},
      {"unpa_to_unba_neg", neg_unpa_to_unba},
      {"unpa_is_unba_dual", unpa_is_unba_dual},
      {"unpa_is_unba_dual_neg", neg_unpa_is_unba_dual},
      {"early_ac", [](int n) { return early_ac(n, 4, 2); }},
      {"early_caching_ac", [](int n) { return early_caching_ac(n, 4, 2); }},
  };
  return table;
}

namespace {

// The paper whose characterisation the first family encodes.
const char* const reference_address = "https://example.org/papers/parity-conditions-as-buchi-conditions.pdf";

} // namespace

void print_usage(std::ostream& out, const std::string& program) {
  const std::string indent(25, ' ');
  // In the word with the umlaut the literal is split because a hexadecimal escape would otherwise
  // take in the following c as another digit.
  const std::string lines[] = {
      "Usage: " + program + " SYNTAX FORMULA_FAMILY n",
      "",
      "SYNTAX: Either 'ostrel' or 'quillon'",
      "",
      "FORMULA_FAMILY:",
      "    - linear_dpa_is_nba: linear parity condition is",
      indent + "nondet. b\xC3\xBC" "chi condition [1]; valid",
      "    - linear_dpa_is_nba_neg: same, but negated; unsatisfiable",
      "    - pg_even_odd: parity games are more expressive than even-odd games; valid",
      "    - pg_even_odd_neg: same, but negated; unsatisfiable",
      "    - pg_domgame: parity games are more expressive than dominator games; valid",
      "    - pg_domgame_neg: same, but negated; unsatisfiable",
      "    - enpa_is_enba: transform ex. npa to equivalent ex. nba; valid",
      "    - enpa_is_enba_neg: same, but negated; unsatisfiable",
      "    - enpa_to_enba: ex. npa implies ex. nba",
      indent + "(left-to-right direction of enpa_is_enba); valid",
      "    - enpa_to_enba_neg: same, but negated; unsatisfiable",
      "    - unpa_is_unba: transform univ. npa to equivalent univ. nba; valid",
      "    - unpa_is_unba_neg: same, but negated; satisfiable",
      "    - unpa_to_unba: univ. npa implies univ. nba",
      indent + "(left-to-right direction of unpa_is_unba); valid",
      "    - unpa_to_unba_neg: same, but negated; satisfiable",
      "    - unpa_is_unba_dual: dual formulation of unpa_is_unba, with",
      indent + "odd dominators; valid",
      "    - unpa_is_unba_dual_neg: same, but negated; unsatisfiable",
      "",
      "n: Index of the formula in the family",
      "",
      std::string("[1]: ") + reference_address + ", page 7",
  };
  for (const std::string& line : lines) out << line << '\n';
}

namespace {

// Decimal digits with an optional leading minus sign, as an int; a number
// beyond the range of int is clamped to its end (and refused by the caller).
int parse_index(const std::string& text) {
  int value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // Demands a digit or a minus sign at the start, which turns away an empty text, a lone minus and
  // a leading plus or blank.
  const bool shaped = !text.empty() && text != "-" && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
  const auto [end, ec] = std::from_chars(first, last, value);
  if (!shaped || end != last || (ec != std::errc() && ec != std::errc::result_out_of_range))
    throw IndexError("The index n is not an integer: " + text);
  // from_chars leaves value untouched on overflow, so the sign decides the end: 99999999999
  // becomes the largest int, -99999999999 the smallest.
  if (ec == std::errc::result_out_of_range)
    return text[0] == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
  return value;
}

} // namespace

// Expects the program name and three arguments. A wrong count prints the usage and returns 0,
// while an unknown syntax or family or an index below 1 prints it and returns 1. A malformed or
// too large index throws, which the caller has to handle.
int run(const std::vector<std::string>& argv, std::ostream& out) {
  const std::string program = argv.empty() ? "garvel" : argv[0];
  if (argv.size() != 4) {
    print_usage(out, program);
    return 0;
  }
  std::string (*printer)(const formula&) = nullptr;
  if (argv[1] == "ostrel") printer = exportFormula;
  else if (argv[1] == "quillon") printer = exportQuillon;
  else {
    print_usage(out, program);
    return 1;
  }
  const family* chosen = nullptr;
  for (const family& f : family_table())
    if (f.id == argv[2]) chosen = &f;
  if (!chosen) {
    print_usage(out, program);
    return 1;
  }
  // Read after both names are accepted, so an unknown name gives the usage text even if the index
  // is malformed too.
  const int n = parse_index(argv[3]);
  if (n < 1) {
    print_usage(out, program);
    return 1;
  }
  // Checked before building, since nested folds over the priorities make some families grow at
  // least with the square of n.
  if (n > max_index)
    throw IndexError("The index n must be at most " + std::to_string(max_index) + ": " + argv[3]);
  // The text is complete before output begins, so an exception while building or printing leaves
  // nothing half written.
  const std::string text = printer(chosen->build(n));
  out << text << '\n';
  out.flush();
  return 0;
}

// Prepares the two libraries, then builds the family table early so that its cost does not fall on
// the first lookup.
void startup() {
  OstrelUtils::startup();
  CoAlgFormula::startup();
  (void)family_table();
}

} // namespace Garvel
