// Automaton records and words.
//
// An automaton is a record of function values and descriptors: nothing is
// tabulated, every transition is computed on demand, and the state space is
// known only through a comparator and a formatter. The acceptance type decides
// the kind (a flag for Büchi and co-Büchi, a priority for parity). Record
// operations are constant-time bookkeeping; conversions share every field of
// their source and wrap one function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorbasedata_values.hpp"
#include "qorlib/src/data/qorlist.hpp"

namespace Qorautomata {

using Qorbasedata::cb_iterator;
using Qorbasedata::comparator;
using Qorbasedata::formatter;

// (comparator, formatter) of states, letters or stack symbols.
template <class T>
using value_descriptor = std::pair<comparator<T>, formatter<T>>;
// This alias and the two below name one and the same type whenever their parameters agree, so the
// compiler cannot tell them apart. In NMA<int, int, bool> the states and alphabet descriptors are
// interchangeable as far as type checking goes, and only their position tells them apart.
template <class S>
using state_descriptor = value_descriptor<S>;
template <class L>
using alphabet_descriptor = value_descriptor<L>;
template <class G>
using stack_descriptor = value_descriptor<G>;

// The iterator presenting v once; the callback's answer is not looked at.
template <class T>
cb_iterator<T> one_element_iterator(T v) {
  return Qorbasedata::Iterators::singleton<T>(std::move(v));
}

// ---------------------------------------------------------------------------
// Records

// Nondeterministic record: delta gives an iterator over the successors.
template <class S, class L, class A>
struct NMA {
  using state_type = S;
  using letter_type = L;
  using accept_type = A;
  using delta_type = std::function<cb_iterator<S>(const S&, const L&)>;
  using accept_fn = std::function<A(const S&)>;

  state_descriptor<S> states;
  alphabet_descriptor<L> alphabet;
  S initial;
  // Needs a callable before the first transition is asked for: build stores what it is given
  // without a check, and calling an empty std::function throws std::bad_function_call.
  delta_type delta;
  accept_fn accept;

  static NMA build(state_descriptor<S> states, alphabet_descriptor<L> alphabet, S initial,
                   delta_type delta, accept_fn accept) {
    // Aggregate initialization matches by position, so the field order is part of the contract.
    // Reordering fields means changing this list and every conversion below that builds the record
    // with braces.
    return NMA{std::move(states), std::move(alphabet), std::move(initial), std::move(delta),
               std::move(accept)};
  }
};

// Deterministic record: delta gives the one successor.
template <class S, class L, class A>
struct DMA {
  using state_type = S;
  using letter_type = L;
  using accept_type = A;
  using delta_type = std::function<S(const S&, const L&)>;
  using accept_fn = std::function<A(const S&)>;

  state_descriptor<S> states;
  alphabet_descriptor<L> alphabet;
  S initial;
  // A plain S comes back for each state and letter, so there is no way to report a missing
  // transition. A producer whose automaton is partial has to model the gap with a state of its
  // own, such as a rejecting sink.
  delta_type delta;
  accept_fn accept;

  static DMA build(state_descriptor<S> states, alphabet_descriptor<L> alphabet, S initial,
                   delta_type delta, accept_fn accept) {
    return DMA{std::move(states), std::move(alphabet), std::move(initial), std::move(delta),
               std::move(accept)};
  }
};

// Visibly pushdown records. Which of the three functions applies to a letter
// is the producer's convention; the record does not classify letters.
template <class S, class L, class G, class A>
struct NMVPA {
  using state_type = S;
  using letter_type = L;
  using stack_type = G;
  using accept_type = A;
  using internal_fn = std::function<cb_iterator<S>(const S&, const L&)>;
  using push_fn = std::function<cb_iterator<std::pair<S, G>>(const S&, const L&)>;
  using pop_fn = std::function<cb_iterator<S>(const S&, const L&, const std::optional<G>&)>;
  using accept_fn = std::function<A(const S&)>;

  state_descriptor<S> states;
  alphabet_descriptor<L> alphabet;
  stack_descriptor<G> stack;
  S initial;
  internal_fn delta_internal;
  // Each successor carries its own stack symbol, so the choice of state and the choice of symbol
  // are made together.
  push_fn delta_push;
  // The stack symbol is optional: the function has to give an answer for std::nullopt as well as
  // for a real symbol.
  pop_fn delta_pop;
  accept_fn accept;

  static NMVPA build(state_descriptor<S> states, alphabet_descriptor<L> alphabet,
                     stack_descriptor<G> stack, S initial, internal_fn delta_internal,
                     push_fn delta_push, pop_fn delta_pop, accept_fn accept) {
    return NMVPA{std::move(states),         std::move(alphabet),   std::move(stack),
                 std::move(initial),        std::move(delta_internal), std::move(delta_push),
                 std::move(delta_pop),      std::move(accept)};
  }
};

// Same layout as the nondeterministic record, but each function returns one value where the other
// returns an iterator. asNMVPA relies on this correspondence and wraps the three functions one by
// one.
template <class S, class L, class G, class A>
struct DMVPA {
  using state_type = S;
  using letter_type = L;
  using stack_type = G;
  using accept_type = A;
  using internal_fn = std::function<S(const S&, const L&)>;
  using push_fn = std::function<std::pair<S, G>(const S&, const L&)>;
  using pop_fn = std::function<S(const S&, const L&, const std::optional<G>&)>;
  using accept_fn = std::function<A(const S&)>;

  state_descriptor<S> states;
  alphabet_descriptor<L> alphabet;
  stack_descriptor<G> stack;
  S initial;
  internal_fn delta_internal;
  push_fn delta_push;
  pop_fn delta_pop;
  accept_fn accept;

  static DMVPA build(state_descriptor<S> states, alphabet_descriptor<L> alphabet,
                     stack_descriptor<G> stack, S initial, internal_fn delta_internal,
                     push_fn delta_push, pop_fn delta_pop, accept_fn accept) {
    return DMVPA{std::move(states),         std::move(alphabet),   std::move(stack),
                 std::move(initial),        std::move(delta_internal), std::move(delta_push),
                 std::move(delta_pop),      std::move(accept)};
  }
};

// Views: the acceptance type fixes the kind. A flag view serves as co-Büchi
// automaton where its producer says so.
template <class S, class L>
using NBA = NMA<S, L, bool>;
// The transition types do not depend on the acceptance type, so flag and priority records over the
// same S and L hold identical delta types. That lets the conversions copy delta as it is and
// replace accept alone.
template <class S, class L>
using NPA = NMA<S, L, int64_t>;
template <class S, class L>
using DBA = DMA<S, L, bool>;
template <class S, class L>
using DPA = DMA<S, L, int64_t>;
template <class S, class L, class G>
using NBVPA = NMVPA<S, L, G, bool>;
template <class S, class L, class G>
using NPVPA = NMVPA<S, L, G, int64_t>;
template <class S, class L, class G>
using DBVPA = DMVPA<S, L, G, bool>;
template <class S, class L, class G>
using DPVPA = DMVPA<S, L, G, int64_t>;

// Field accessors.
template <class S, class L, class A>
const state_descriptor<S>& states(const NMA<S, L, A>& a) { return a.states; }
// The accessors return references into the record they are given, so the record must outlive the
// result. Binding the result of delta(asNPA(a)) to a reference would leave it dangling once the
// temporary record is destroyed.
template <class S, class L, class A>
const state_descriptor<S>& states(const DMA<S, L, A>& a) { return a.states; }
template <class S, class L, class G, class A>
const state_descriptor<S>& states(const NMVPA<S, L, G, A>& a) { return a.states; }
template <class S, class L, class G, class A>
const state_descriptor<S>& states(const DMVPA<S, L, G, A>& a) { return a.states; }

template <class S, class L, class A>
const alphabet_descriptor<L>& alphabet(const NMA<S, L, A>& a) { return a.alphabet; }
template <class S, class L, class A>
const alphabet_descriptor<L>& alphabet(const DMA<S, L, A>& a) { return a.alphabet; }
template <class S, class L, class G, class A>
const alphabet_descriptor<L>& alphabet(const NMVPA<S, L, G, A>& a) { return a.alphabet; }
template <class S, class L, class G, class A>
const alphabet_descriptor<L>& alphabet(const DMVPA<S, L, G, A>& a) { return a.alphabet; }

template <class S, class L, class A>
const S& initial(const NMA<S, L, A>& a) { return a.initial; }
template <class S, class L, class A>
const S& initial(const DMA<S, L, A>& a) { return a.initial; }
template <class S, class L, class G, class A>
const S& initial(const NMVPA<S, L, G, A>& a) { return a.initial; }
template <class S, class L, class G, class A>
const S& initial(const DMVPA<S, L, G, A>& a) { return a.initial; }

template <class S, class L, class A>
const typename NMA<S, L, A>::delta_type& delta(const NMA<S, L, A>& a) { return a.delta; }
template <class S, class L, class A>
const typename DMA<S, L, A>::delta_type& delta(const DMA<S, L, A>& a) { return a.delta; }

// Yields the function, not a verdict: the acceptance of a state s is accept(a)(s).
template <class S, class L, class A>
const typename NMA<S, L, A>::accept_fn& accept(const NMA<S, L, A>& a) { return a.accept; }
template <class S, class L, class A>
const typename DMA<S, L, A>::accept_fn& accept(const DMA<S, L, A>& a) { return a.accept; }
template <class S, class L, class G, class A>
const typename NMVPA<S, L, G, A>::accept_fn& accept(const NMVPA<S, L, G, A>& a) { return a.accept; }
template <class S, class L, class G, class A>
const typename DMVPA<S, L, G, A>::accept_fn& accept(const DMVPA<S, L, G, A>& a) { return a.accept; }

template <class S, class L, class G, class A>
const stack_descriptor<G>& stack(const NMVPA<S, L, G, A>& a) { return a.stack; }
template <class S, class L, class G, class A>
const stack_descriptor<G>& stack(const DMVPA<S, L, G, A>& a) { return a.stack; }
template <class S, class L, class G, class A>
const auto& delta_internal(const NMVPA<S, L, G, A>& a) { return a.delta_internal; }
template <class S, class L, class G, class A>
const auto& delta_internal(const DMVPA<S, L, G, A>& a) { return a.delta_internal; }
template <class S, class L, class G, class A>
const auto& delta_push(const NMVPA<S, L, G, A>& a) { return a.delta_push; }
template <class S, class L, class G, class A>
const auto& delta_push(const DMVPA<S, L, G, A>& a) { return a.delta_push; }
template <class S, class L, class G, class A>
const auto& delta_pop(const NMVPA<S, L, G, A>& a) { return a.delta_pop; }
template <class S, class L, class G, class A>
const auto& delta_pop(const DMVPA<S, L, G, A>& a) { return a.delta_pop; }

// ---------------------------------------------------------------------------
// Conversions

// Accepting states get priority 2, the others 1.
template <class S, class L>
NPA<S, L> asNPA(const NBA<S, L>& a) {
  // Copied into a local so that the lambda owns its function; a reference to a would dangle once
  // the caller's record is gone.
  auto acc = a.accept;
  // A run that meets accepting states infinitely often has 2 as its highest recurring priority,
  // and any other infinite run has 1. Under the condition that the highest recurring priority be
  // even, this is Büchi acceptance.
  return NPA<S, L>{a.states, a.alphabet, a.initial, a.delta,
                   [acc](const S& s) -> int64_t { return acc(s) ? 2 : 1; }};
}

// Flips the flag of each state and leaves the transitions alone, which is not the same as
// complementing the Büchi language. If a run alternates forever between a flagged and an unflagged
// state, it meets flagged states infinitely often both before and after the flip.
template <class S, class L>
NBA<S, L> complementAcceptance(const NBA<S, L>& a) {
  auto acc = a.accept;
  return NBA<S, L>{a.states, a.alphabet, a.initial, a.delta,
                   [acc](const S& s) { return !acc(s); }};
}

// Works for any acceptance type, since accept is copied unchanged: flags stay flags and priorities
// stay priorities.
template <class S, class L, class A>
NMA<S, L, A> asNMA(const DMA<S, L, A>& a) {
  auto d = a.delta;
  // The successor is computed when the new delta is called, not when the iterator is consumed, so
  // the iterator is built from a finished value and s and l are not needed afterwards.
  return NMA<S, L, A>{a.states, a.alphabet, a.initial,
                      [d](const S& s, const L& l) { return one_element_iterator<S>(d(s, l)); },
                      a.accept};
}

// Flagged states get x and the others y, with no check on either value. Under the
// highest-recurring-even condition, 2 and 1 express Büchi acceptance, while 0 and 1 express
// co-Büchi: one recurring unflagged state is then enough to make the highest recurring priority
// odd.
template <class S, class L>
DPA<S, L> asDPA2(const DBA<S, L>& a, int64_t x, int64_t y) {
  auto acc = a.accept;
  return DPA<S, L>{a.states, a.alphabet, a.initial, a.delta,
                   [acc, x, y](const S& s) -> int64_t { return acc(s) ? x : y; }};
}

template <class S, class L>
DPA<S, L> asDPA(const DBA<S, L>& a) {
  return asDPA2(a, 2, 1);
}

// Maps f over the acceptance value and keeps the rest of the record. Despite the name, the source
// may have any acceptance type; the result type is whatever f returns, with references and const
// stripped so that the record yields a plain value. f is stored in a non-mutable lambda, so it
// must be callable as a const object.
template <class S, class L, class G, class A, class F>
auto byNPVPA(const NMVPA<S, L, G, A>& a, F f)
    -> NMVPA<S, L, G, std::decay_t<std::invoke_result_t<F&, const A&>>> {
  using B = std::decay_t<std::invoke_result_t<F&, const A&>>;
  auto acc = a.accept;
  return NMVPA<S, L, G, B>{a.states,     a.alphabet,  a.stack,     a.initial,
                           a.delta_internal, a.delta_push, a.delta_pop,
                           [acc, f](const S& s) -> B { return f(acc(s)); }};
}

template <class S, class L, class G>
NPVPA<S, L, G> asNPVPA(const NBVPA<S, L, G>& a) {
  // The explicit return type matters: without it the conditional has type int, the result would be
  // a record with int acceptance, and that does not convert to NPVPA.
  return byNPVPA(a, [](bool b) -> int64_t { return b ? 2 : 1; });
}

template <class S, class L, class G>
NBVPA<S, L, G> complementAcceptance(const NBVPA<S, L, G>& a) {
  // The lambda returns bool, so the deduced record type is NBVPA again and no conversion is
  // involved.
  return byNPVPA(a, [](bool b) { return !b; });
}

template <class S, class L, class G, class A>
NMVPA<S, L, G, A> asNMVPA(const DMVPA<S, L, G, A>& a) {
  // Each function is copied on its own, so each wrapper below holds just the one it calls and none
  // refers back to a.
  auto di = a.delta_internal;
  auto dpu = a.delta_push;
  auto dpo = a.delta_pop;
  return NMVPA<S, L, G, A>{
      a.states,
      a.alphabet,
      a.stack,
      a.initial,
      [di](const S& s, const L& l) { return one_element_iterator<S>(di(s, l)); },
      [dpu](const S& s, const L& l) { return one_element_iterator<std::pair<S, G>>(dpu(s, l)); },
      [dpo](const S& s, const L& l, const std::optional<G>& g) {
        // g is handed on untouched, so std::nullopt reaches the deterministic pop function exactly
        // as the caller gave it.
        return one_element_iterator<S>(dpo(s, l, g));
      },
      a.accept};
}

template <class S, class L, class G>
DPVPA<S, L, G> asDPVPA2(const DBVPA<S, L, G>& a, int64_t x, int64_t y) {
  auto acc = a.accept;
  return DPVPA<S, L, G>{a.states,     a.alphabet,  a.stack,     a.initial,
                        a.delta_internal, a.delta_push, a.delta_pop,
                        [acc, x, y](const S& s) -> int64_t { return acc(s) ? x : y; }};
}

template <class S, class L, class G>
DPVPA<S, L, G> asDPVPA(const DBVPA<S, L, G>& a) {
  // Same priorities as asNPVPA, so making a record nondeterministic before or after this step
  // gives the same priority for each state.
  return asDPVPA2(a, 2, 1);
}

// ---------------------------------------------------------------------------
// Words

// Finite word, first letter first.
template <class L>
using word = std::vector<L>;
// (prefix, loop): prefix followed by the loop repeated forever.
template <class L>
using omega_word = std::pair<word<L>, word<L>>;

// Shorter words first; words of equal length letter by letter.
template <class L>
comparator<word<L>> compare_words(const alphabet_descriptor<L>& alphabet) {
  // Only the comparator is copied out, and the returned function does not refer to the descriptor
  // argument after this call.
  auto c = alphabet.first;
  return comparator<word<L>>(
      [c](const word<L>& a, const word<L>& b) -> int { return Qorlist::compare_lists(c, a, b); });
}

// Neutral for compose_words on either side. L cannot be deduced from an argument, so callers have
// to spell it out, as in empty_word<int>().
template <class L>
word<L> empty_word() {
  return {};
}

template <class L>
word<L> singleton_word(const L& l) {
  // The braces are essential: for an integer letter, parentheses would select the size
  // constructor. word<int>{3} is the one letter 3, whereas word<int>(3) would be three zeros.
  return word<L>{l};
}

// Builds a new word and leaves w alone, copying all of it. Growing a word of n letters by repeated
// calls therefore takes quadratic time.
template <class L>
word<L> attach_left_word(const L& l, const word<L>& w) {
  word<L> r;
  // Room for l and all of w, so the two insertions below need a single allocation.
  r.reserve(w.size() + 1);
  r.push_back(l);
  r.insert(r.end(), w.begin(), w.end());
  return r;
}

template <class L>
word<L> attach_right_word(const word<L>& w, const L& l) {
  word<L> r = w;
  r.push_back(l);
  return r;
}

template <class L>
word<L> compose_words(const word<L>& a, const word<L>& b) {
  word<L> r = a;
  // The range is read from b while r is a separate copy, so passing the same word twice works: [1,
  // 2] with itself gives [1, 2, 1, 2].
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

// Letters separated by one blank, no brackets.
template <class L>
formatter<word<L>> format_word(const alphabet_descriptor<L>& alphabet) {
  auto f = alphabet.second;
  return [f](const word<L>& w) { return Qorlist::custom_format(f, "", "", " ", w); };
}

// The shortest period of the loop among the divisors of its length; the loop
// itself when none below its length qualifies.
template <class L>
word<L> omega_simplify(const alphabet_descriptor<L>& alphabet, const word<L>& loop) {
  const auto& c = alphabet.first;
  const std::size_t n = loop.size();
  // Candidates are tried in increasing order, so the first that fits is the shortest. With n of 0
  // or 1 the body does not run and the loop comes back as it is.
  for (std::size_t i = 1; i < n; ++i) {
    // Only a divisor of n can replace the loop. For [1, 2, 1] the length 2 would pass the
    // comparison below, yet repeating [1, 2] gives 1 2 1 2 where the original gives 1 2 1 1.
    if (n % i != 0) continue;
    bool period = true;
    // The first i letters serve as the pattern, so checking starts at i and stops at the first
    // mismatch. For [1, 2, 1, 2], i = 1 fails on 2 against 1; i = 2 compares positions 2 and 3
    // with 0 and 1, succeeds, and [1, 2] is returned. Equality means a comparator result of 0;
    // operator== on L is not used.
    for (std::size_t j = i; j < n && period; ++j) period = c(loop[j], loop[j % i]) == 0;
    if (period) return word<L>(loop.begin(), loop.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return loop;
}

// prefix text, then "(" + simplified loop text + ")^omega".
template <class L>
formatter<omega_word<L>> format_omega_word(const alphabet_descriptor<L>& alphabet) {
  auto fw = format_word(alphabet);
  // The whole descriptor is captured because omega_simplify needs its comparator, while fw already
  // holds the formatter.
  return [alphabet, fw](const omega_word<L>& w) {
    // Only the loop is reduced; letters of the prefix that could be absorbed into it stay. With
    // integers printed in decimal, ([1], [2, 3, 2, 3]) gives 1(2 3)^omega, while ([1, 2], [2]) and
    // ([1], [2]) print differently although they denote the same infinite word. Equal texts are
    // thus no test for equal words.
    return fw(w.first) + "(" + fw(omega_simplify(alphabet, w.second)) + ")^omega";
  };
}

} // namespace Qorautomata
