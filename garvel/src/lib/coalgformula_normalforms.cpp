/*
 * Rewrites formulas from one fragment into another: CTL operators into fixpoints, counting
 * modalities to and from EX and AX, and general formulas into negation normal form, with a
 * separate pass that folds constants. The passes run on walk, where one callback picks the
 * operands and another builds the result from theirs, and unchanged parts are handed back as the
 * same objects. Order matters: convertToMu has to run before nnf and simplify, since both refuse
 * CTL, and nnf before simplify, which refuses EQU and IMP. Input outside the expected fragment
 * ends in an exception.
 */
#include "garvel/src/lib/coalgformula.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string_view>
#include <type_traits>

#include "garvel/src/lib/coalgformula_detail.hpp"

namespace CoAlgFormula {

using namespace detail;

// ---------------------------------------------------------------------------
// Conversions

std::string fresh_name() {
  // Shared by all callers for the life of the process, so a name does not repeat before the
  // counter wraps.
  static std::uint64_t counter = 0;
  char text[32];
  // The number is hexadecimal: the first call gives #gensym0#, the eleventh #gensyma#. With at
  // most 16 digits the text takes 25 bytes including the terminator, which fits the buffer.
  std::snprintf(text, sizeof text, "#gensym%llx#", static_cast<unsigned long long>(counter++));
  return text;
}

// Applies conv from the leaves up, so conv sees a node whose operands are converted already and
// has to deal with the top operator alone. It receives x itself if the operands came back
// identical, otherwise a copy with the new ones.
formula convert_post(const std::function<formula(const formula&)>& conv, const formula& f) {
  return walk<formula>(
      f, none{},
      [&](const formula& x, none, expansion<formula, none, formula>& e) {
        auto [a, b] = operands(*x);
        if (!a) {
          e.done(conv(x));
          return;
        }
        if (b) e.kid(*b, none{});  // the right operand is rewritten first
        e.kid(*a, none{});
      },
      [&](const formula& x, none, std::span<formula> r) {
        auto [a, b] = operands(*x);
        formula node;
        // Results arrive in the order of the requests, so with two operands r[0] belongs to the
        // right and r[1] to the left. Mixing them up would exchange the sides of operators such as
        // IMP or AU.
        if (b) node = (r[1] == *a && r[0] == *b) ? x : with_operands(*x, r[1], r[0]);
        else node = (r[0] == *a) ? x : with_operands(*x, r[0]);
        return conv(node);
      });
}

// Replaces each CTL operator by its fixpoint form: least fixpoints for AF, EF, AU and EU, greatest
// for AG, EG, AR and ER. E(p U q), for example, becomes MU X. q | (p & EX X). Other nodes pass
// through.
formula convertToMu(const formula& f) {
  // One name serves the whole call, even for nested operators, because each X inside a converted
  // operand lies under its own binder. AG AF p gives NU X. ((MU X. (p | AX X)) & AX X), where the
  // last X belongs to the outer NU.
  const std::string X = fresh_name();
  auto var = [&] { return make(VAR{X}); };
  auto ax = [&] { return make(AX{"", var()}); };
  auto ex = [&] { return make(EX{"", var()}); };
  return convert_post(
      [&](const formula& node) -> formula {
        return std::visit(
            overloaded{
                [&](const AF& x) { return make(MU{X, const_or(x.f, ax())}); },
                [&](const EF& x) { return make(MU{X, const_or(x.f, ex())}); },
                [&](const AG& x) { return make(NU{X, const_and(x.f, ax())}); },
                [&](const EG& x) { return make(NU{X, const_and(x.f, ex())}); },
                [&](const AU& x) { return make(MU{X, const_or(x.right, const_and(x.left, ax()))}); },
                [&](const EU& x) { return make(MU{X, const_or(x.right, const_and(x.left, ex()))}); },
                [&](const AR& x) { return make(NU{X, const_and(x.right, const_or(x.left, ax()))}); },
                [&](const ER& x) { return make(NU{X, const_and(x.right, const_or(x.left, ex()))}); },
                [&](const AB& x) {
                  // A(p B q) is taken as the negation of E(~p U q), hence the ex step under an
                  // all-paths operator and the negation around the fixpoint, which a later nnf
                  // moves inward.
                  return const_not(make(MU{X, const_or(x.right, const_and(const_not(x.left), ex()))}));
                },
                [&](const EB& x) {
                  // The mirror case: the negation of A(~p U q), so the step is ax.
                  return const_not(make(MU{X, const_or(x.right, const_and(const_not(x.left), ax()))}));
                },
                [&](const auto&) { return node; },
            },
            static_cast<const formula_variant&>(*node));
      },
      f);
}

// Counting is accepted only at the thresholds that EX or AX can express. Whatever else has no
// counterpart throws ConversionException with the node concerned, whose operands have been
// converted by then.
formula convertToK(const formula& f) {
  return convert_post(
      [](const formula& node) -> formula {
        return std::visit(
            [&](const auto& x) -> formula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (is_one_of<T, TRUE, FALSE, AP, NOT, OR, AND, EQU, IMP, CHOICE, FUSION, EX, AX>) {
                return node;
              } else if constexpr (std::is_same_v<T, MIN>) {
                // At least one successor is just EX. Other counts drop out of the if chain to the
                // throw at its end.
                if (x.count == 1) return make(EX{x.role, x.f});
              } else if constexpr (std::is_same_v<T, MAX>) {
                // At most zero successors with f means that all of them have not f: MAX 0 R p
                // becomes AX R ~p.
                if (x.count == 0) return make(AX{x.role, const_not(x.f)});
              } else if constexpr (std::is_same_v<T, GREATER>) {
                // More than zero is again at least one.
                if (x.count == 0) return make(EX{x.role, x.f});
              } else if constexpr (std::is_same_v<T, MAXFAIL>) {
                // No successor may fail f, so f moves under AX without the negation that MAX
                // needs.
                if (x.count == 0) return make(AX{x.role, x.f});
              }
              // Reached by counts without a plain form and by alternatives not listed above, such
              // as MU, VAR or AT.
              throw ConversionException(node);
            },
            static_cast<const formula_variant&>(*node));
      },
      f);
}

// Goes the other way from convertToK: EX and AX become counting modalities with threshold 0, and
// formulas that already count keep their thresholds.
formula convertToGML(const formula& f) {
  return convert_post(
      [](const formula& node) -> formula {
        return std::visit(
            [&](const auto& x) -> formula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (is_one_of<T, TRUE, FALSE, AP, NOT, OR, AND, EQU, IMP, CHOICE, FUSION, MIN, MAX, GREATER,
                                      MAXFAIL>) {
                return node;
              } else if constexpr (std::is_same_v<T, EX>) {
                // Some successor satisfies f exactly when more than zero do.
                return make(GREATER{0, x.role, x.f});
              } else if constexpr (std::is_same_v<T, AX>) {
                // Zero successors may fail f, which is the same as all of them satisfying it.
                return make(MAXFAIL{0, x.role, x.f});
              } else {
                // Alternatives not named above are rejected instead of passed through, so a new
                // one has to be listed before it is accepted.
                throw ConversionException(node);
              }
            },
            static_cast<const formula_variant&>(*node));
      },
      f);
}

// ---------------------------------------------------------------------------
// Negation normal form

namespace {

// nnf (neg false) or nnfNeg (neg true) of f.
formula nnf_of(const formula& root, bool negated) {
  using E = expansion<formula, bool, formula>;
  // The bool travels down with each operand and says whether the result must stand for the operand
  // or for its negation. Negation is thus pushed inward without building intermediate NOT nodes,
  // and one subformula may be visited under both polarities.
  return walk<formula>(
      root, negated,
      [](const formula& f, bool neg, E& e) {
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, TRUE>) {
                e.done(neg ? const_false() : f);
              } else if constexpr (std::is_same_v<T, FALSE>) {
                e.done(neg ? const_true() : f);
              } else if constexpr (std::is_same_v<T, AP>) {
                e.done(neg ? const_not(f) : f);
              } else if constexpr (std::is_same_v<T, NOT>) {
                // A NOT on an AP is already a literal and is kept. Elsewhere the NOT vanishes by
                // flipping the polarity: for ~~p the inner ~p is visited negated, which in turn
                // asks for p unnegated.
                if (!neg && as<AP>(x.f)) e.done(f);
                else e.kid(x.f, !neg);
              } else if constexpr (std::is_same_v<T, CONST>) {
                e.done(neg ? make(CONSTNEG{x.name}) : f);
              } else if constexpr (std::is_same_v<T, CONSTNEG>) {
                e.done(neg ? make(CONST{x.name}) : f);
              } else if constexpr (std::is_same_v<T, VAR>) {
                // The variable stays as it is even when negated, because its binder is switched
                // between MU and NU: ~MU X. (p | AX X) becomes NU X. (~p & EX X), with X now
                // standing for the negated fixpoint.
                e.done(f);
              } else if constexpr (is_ctl_alt<T>) {
                refuse(neg ? "nnfNeg: CTL should have been removed at this point"
                           : "nnf: CTL should have been removed at this point");
              } else if constexpr (std::is_same_v<T, EQU>) {
                if (!neg) {
                  // The order fixes what the second callback finds in r: ~l, r, ~r, l, which it
                  // joins to (~l | r) & (~r | l).
                  e.kid(x.left, true), e.kid(x.right, false), e.kid(x.right, true), e.kid(x.left, false);
                } else {
                  // Here r becomes l, ~r, r, ~l, giving (l & ~r) | (r & ~l).
                  e.kid(x.left, false), e.kid(x.right, true), e.kid(x.right, false), e.kid(x.left, true);
                }
              } else if constexpr (std::is_same_v<T, IMP>) {
                // An implication l => r is ~l | r, so the left side takes the opposite polarity;
                // under negation the pair is l and ~r, joined by AND.
                e.kid(x.left, !neg), e.kid(x.right, neg);
              } else if constexpr (std::is_same_v<T, MIN>) {
                // At least zero successors holds trivially. Settling it here also keeps a count of
                // 0 from turning into -1 in the second callback.
                if (x.count == 0) e.done(neg ? const_false() : const_true());
                else e.kid(x.f, neg);
              } else if constexpr (std::is_same_v<T, MAX>) {
                // MAX bounds the successors that satisfy f, MAXFAIL those that fail its operand,
                // so the polarity is reversed on the way down.
                e.kid(x.f, !neg);
              } else if constexpr (binary_alt<T>) {
                e.kid(x.left, neg), e.kid(x.right, neg);
              } else {
                e.kid(x.f, neg);
              }
            },
            static_cast<const formula_variant&>(*f));
      },
      [](const formula& f, bool neg, std::span<formula> r) -> formula {
        return std::visit(
            [&](const auto& x) -> formula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, NOT>) {
                // The polarity was flipped during the descent, so the operand's result is already
                // the answer.
                return r[0];
              } else if constexpr (std::is_same_v<T, EQU>) {
                return neg ? const_or(const_and(r[0], r[1]), const_and(r[2], r[3]))
                           : const_and(const_or(r[0], r[1]), const_or(r[2], r[3]));
              } else if constexpr (std::is_same_v<T, IMP>) {
                return neg ? const_and(r[0], r[1]) : const_or(r[0], r[1]);
              } else if constexpr (std::is_same_v<T, MIN>) {
                // Wraps instead of overflowing for a count built below 0.
                const int less = static_cast<int>(static_cast<unsigned>(x.count) - 1u);
                // At least 3 is more than 2: MIN 3 R p gives GREATER 2 R p, and its negation gives
                // MAXFAIL 2 R ~p.
                return neg ? make(MAXFAIL{less, x.role, r[0]}) : make(GREATER{less, x.role, r[0]});
              } else if constexpr (std::is_same_v<T, MAX>) {
                // MAX 2 R p becomes MAXFAIL 2 R ~p; negated, it is GREATER 2 R p, where r[0] holds
                // the plain operand.
                return neg ? make(GREATER{x.count, x.role, r[0]}) : make(MAXFAIL{x.count, x.role, r[0]});
              } else if constexpr (std::is_same_v<T, GREATER>) {
                if (neg) return make(MAXFAIL{x.count, x.role, r[0]});
                return equal(r[0], x.f) ? f : make(GREATER{x.count, x.role, r[0]});
              } else if constexpr (std::is_same_v<T, MAXFAIL>) {
                if (neg) return make(GREATER{x.count, x.role, r[0]});
                return equal(r[0], x.f) ? f : make(MAXFAIL{x.count, x.role, r[0]});
              } else if constexpr (binary_alt<T>) {
                if (!neg) {
                  // Identical handles mean that nothing below changed, so the original node is
                  // returned and its sharing preserved.
                  if (r[0] == x.left && r[1] == x.right) return f;
                  return make(T{r[0], r[1]});
                }
                // From here on r holds negated operands, and the operator has to change to its
                // dual to match. CHOICE is its own dual.
                if constexpr (std::is_same_v<T, OR>) return make(AND{r[0], r[1]});
                else if constexpr (std::is_same_v<T, AND>) return make(OR{r[0], r[1]});
                else if constexpr (std::is_same_v<T, NORM>) return make(NORMNEG{r[0], r[1]});
                else if constexpr (std::is_same_v<T, NORMNEG>) return make(NORM{r[0], r[1]});
                else if constexpr (std::is_same_v<T, CHOICE>) return make(CHOICE{r[0], r[1]});
                else throw CoAlgException("impossible");
              } else if constexpr (unary_alt<T>) {
                if (!neg) {
                  // Rebuilt only when the operand changed.
                  if (r[0] == x.f) return f;
                  T copy = x;
                  copy.f = r[0];
                  return make(std::move(copy));
                }
                // The same switch to the dual for one operand, with role, agents, probability and
                // variable carried over unchanged.
                if constexpr (std::is_same_v<T, AT>) return make(AT{x.nominal, r[0]});
                else if constexpr (std::is_same_v<T, EX>) return make(AX{x.role, r[0]});
                else if constexpr (std::is_same_v<T, AX>) return make(EX{x.role, r[0]});
                else if constexpr (std::is_same_v<T, ENFORCES>) return make(ALLOWS{x.agents, r[0]});
                else if constexpr (std::is_same_v<T, ALLOWS>) return make(ENFORCES{x.agents, r[0]});
                else if constexpr (std::is_same_v<T, PROBMIN>) return make(PROBFAILBELOW{x.p, r[0]});
                else if constexpr (std::is_same_v<T, PROBFAILBELOW>) return make(PROBMIN{x.p, r[0]});
                else if constexpr (std::is_same_v<T, O>) return make(O{r[0]});
                else if constexpr (std::is_same_v<T, FUSION>) return make(FUSION{x.first, r[0]});
                else if constexpr (std::is_same_v<T, MU>) return make(NU{x.variable, r[0]});
                else if constexpr (std::is_same_v<T, NU>) return make(MU{x.variable, r[0]});
                else throw CoAlgException("impossible");
              } else {
                throw CoAlgException("impossible");
              }
            },
            static_cast<const formula_variant&>(*f));
      });
}

} // namespace

formula nnf(const formula& f) { return nnf_of(f, false); }
// Yields the normal form of ~f without building the NOT, since only the starting polarity differs.
formula nnfNeg(const formula& f) { return nnf_of(f, true); }

// Folds constants in one bottom-up pass: in AX R (p | True) the OR turns into True first, and then
// the AX does. EQU, IMP and CTL are refused, while MIN, MAX and a NOT on a VAR are still accepted.
formula simplify(const formula& root) {
  using E = expansion<formula, none, formula>;
  return walk<formula>(
      root, none{},
      [](const formula& f, none, E& e) {
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              if constexpr (is_one_of<T, TRUE, FALSE, AP, VAR, CONST, CONSTNEG>) {
                e.done(f);
              } else if constexpr (std::is_same_v<T, NOT>) {
                if (!as<AP>(x.f) && !as<VAR>(x.f)) refuse("Formula is not in negation normal form.");
                e.done(f);
              } else if constexpr (is_one_of<T, EQU, IMP>) {
                refuse("Formula is not in negation normal form.");
              } else if constexpr (is_ctl_alt<T>) {
                refuse("nnf: CTL should have been removed at this point");
              } else if constexpr (std::is_same_v<T, MIN>) {
                // Decided before the operand is visited, so the second callback can turn a MIN
                // over False into False without looking at the count.
                if (x.count == 0) e.done(const_true());
                else e.kid(x.f, none{});
              } else if constexpr (binary_alt<T>) {
                e.kid(x.left, none{}), e.kid(x.right, none{});
              } else {
                e.kid(x.f, none{});
              }
            },
            static_cast<const formula_variant&>(*f));
      },
      [](const formula& f, none, std::span<formula> r) -> formula {
        return std::visit(
            [&](const auto& x) -> formula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (binary_alt<T>) {
                const formula& a = r[0];
                const formula& b = r[1];
                // Used once no folding rule applies; it keeps f itself if both operands are
                // untouched.
                auto rebuilt = [&] { return (a == x.left && b == x.right) ? f : make(T{a, b}); };
                if constexpr (std::is_same_v<T, OR>) {
                  // True decides an OR and False drops out of it; the AND below exchanges the two
                  // roles.
                  if (is_true(a) || is_true(b)) return const_true();
                  if (is_false(a)) return b;
                  if (is_false(b)) return a;
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, AND>) {
                  if (is_false(a) || is_false(b)) return const_false();
                  if (is_true(a)) return b;
                  if (is_true(b)) return a;
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, NORM>) {
                  // Only the right operand is decisive here: True on that side makes the whole
                  // True whatever a is, and NORMNEG mirrors this with False.
                  if (is_true(b)) return const_true();
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, NORMNEG>) {
                  if (is_false(b)) return const_false();
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, CHOICE>) {
                  // Both sides must be the same constant; True beside False leaves the CHOICE in
                  // place.
                  if (is_true(a) && is_true(b)) return const_true();
                  if (is_false(a) && is_false(b)) return const_false();
                  return rebuilt();
                } else {
                  throw CoAlgException("impossible");
                }
              } else if constexpr (unary_alt<T>) {
                const formula& g = r[0];
                auto rebuilt = [&] {
                  if (g == x.f) return f;
                  T copy = x;
                  copy.f = g;
                  return make(std::move(copy));
                };
                if constexpr (std::is_same_v<T, AT>) {
                  // A constant has the same value at each point, and an inner AT moves to its own
                  // nominal, so @a @b p is just @b p.
                  if (is_true(g) || is_false(g) || as<AT>(g)) return g;
                  // At the point named a, the proposition a holds and ~a does not: @a a folds to
                  // True and @a ~a to False.
                  if (const AP* p = as<AP>(g); p && p->name == x.nominal) return const_true();
                  if (const NOT* n = as<NOT>(g))
                    if (const AP* p = as<AP>(n->f); p && p->name == x.nominal) return const_false();
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, EX>) {
                  // EX over True is kept, because it still demands a successor. In the same way AX
                  // over False below is kept, since it holds where there is none.
                  return is_false(g) ? const_false() : rebuilt();
                } else if constexpr (std::is_same_v<T, AX>) {
                  return is_true(g) ? const_true() : rebuilt();
                } else if constexpr (is_one_of<T, ENFORCES, ALLOWS, O, FUSION>) {
                  return (is_true(g) || is_false(g)) ? g : rebuilt();
                } else if constexpr (std::is_same_v<T, MIN>) {
                  return is_false(g) ? const_false() : rebuilt();
                } else if constexpr (std::is_same_v<T, MAX>) {
                  // No successor satisfies False, so an upper bound on their number is met.
                  return is_false(g) ? const_true() : rebuilt();
                } else if constexpr (is_one_of<T, MU, NU>) {
                  // A true body no longer depends on the bound variable, so both fixpoints reduce
                  // to True.
                  return is_true(g) ? const_true() : rebuilt();
                } else {
                  return rebuilt();  // GREATER, MAXFAIL, PROBMIN, PROBFAILBELOW
                }
              } else {
                throw CoAlgException("impossible");
              }
            },
            static_cast<const formula_variant&>(*f));
      });
}

} // namespace CoAlgFormula
