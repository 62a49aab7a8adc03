// Wrappers that make on-demand automata affordable to query again and again:
// state and letter numbering, memoised transitions and acceptance, timing,
// orderings of priorities, and the text output of whole automata.
//
// Every wrapper returns a record of the same shape sharing its source's
// functions; numbering and memo tables are handles shared by every copy of the
// records built on them and only grow.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorbasedata_values.hpp"
#include "qorlib/src/data/qorcache.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qortiming.hpp"

namespace Qorautohelper {

using Qorautomata::alphabet_descriptor;
using Qorautomata::DMA;
using Qorautomata::NMA;
using Qorautomata::state_descriptor;
using Qorbasedata::cb_iterator;
using Qorbasedata::comparator;
using Qorbasedata::formatter;

// State and letter numbers.
using number = std::int64_t;

namespace detail {

// Numbers compare as plain integers, so their order is the order of numbering and not that of the
// source's comparator. The text of a number is the source's text for the decoded value, so only
// numbers the table has given out can be printed.
template <class S>
state_descriptor<number> numbered_descriptor(Qorcache::numbering_table<S> t, formatter<S> f) {
  return {Qorbasedata::Comparators::default_<number>(),
          [t, f](const number& x) { return f(t.decode(x)); }};
}

// A timer held by reference (the caller keeps it alive) or shared.
struct timer_ref {
  // Stays empty for a timer held by reference; calls go through t in both cases.
  std::shared_ptr<Qortiming::timer> owned;
  Qortiming::timer* t;
  explicit timer_ref(Qortiming::timer& x) : t(&x) {}
  explicit timer_ref(std::shared_ptr<Qortiming::timer> x) : owned(std::move(x)), t(owned.get()) {
    if (!t) throw Qorexceptions::InvalidArgument("Qorautohelper: no timer");
  }
};

} // namespace detail

// ---------------------------------------------------------------------------
// Letters

namespace LetterNumbering {

template <class L>
struct numbered_alphabet {
  alphabet_descriptor<number> alphabet;
  Qorcache::numbering_table<L> table;
};

// Letters that the comparator finds equal share one number. The alphabet's formatter and the
// returned table are handles on the same table, so a letter numbered later through either is known
// to both.
template <class L>
numbered_alphabet<L> make(const alphabet_descriptor<L>& a, L filler) {
  auto t = Qorcache::numbering_table<L>::make(a.first, std::move(filler));
  return {detail::numbered_descriptor(t, a.second), t};
}

template <class L>
const alphabet_descriptor<number>& alphabet(const numbered_alphabet<L>& na) {
  return na.alphabet;
}

// Encoding a letter not seen before gives it a number, hence the mutable copy of the handle. The
// function keeps the table alive by itself and does not depend on na.
template <class L>
std::function<number(const L&)> encode(const numbered_alphabet<L>& na) {
  return [t = na.table](const L& l) mutable { return t.encode(l); };
}

// A number not given out fails with "DynArray.get: index out of bounds".
template <class L>
std::function<L(const number&)> decode(const numbered_alphabet<L>& na) {
  return [t = na.table](const number& n) { return t.decode(n); };
}

template <class L>
number size(const numbered_alphabet<L>& na) {
  return na.table.size();
}

// Only the letter side changes: a number is decoded and passed to the source's own delta, and
// states and acceptance stay as they are. Letters must have been encoded before they are used
// here, since decoding a number not given out fails.
template <class S, class L, class A>
NMA<S, number, A> transform_nma(const NMA<S, L, A>& a, const numbered_alphabet<L>& na) {
  auto d = a.delta;
  auto t = na.table;
  return NMA<S, number, A>{a.states, na.alphabet, a.initial,
                           [d, t](const S& s, const number& i) { return d(s, t.decode(i)); },
                           a.accept};
}

template <class S, class L, class A>
DMA<S, number, A> transform_dma(const DMA<S, L, A>& a, const numbered_alphabet<L>& na) {
  auto d = a.delta;
  auto t = na.table;
  return DMA<S, number, A>{a.states, na.alphabet, a.initial,
                           [d, t](const S& s, const number& i) { return d(s, t.decode(i)); },
                           a.accept};
}

// The letters' numbers, each letter numbered as it passes.
template <class L>
cb_iterator<number> iterate(const numbered_alphabet<L>& na, cb_iterator<L> letters) {
  // A run numbers letters as it reaches them, and a false from cb goes back to the source iterator
  // to stop it, so later letters stay without a number. A second run over the same letters gives
  // the same numbers.
  return [t = na.table, letters](const std::function<bool(const number&)>& cb) mutable {
    letters([&](const L& l) { return cb(t.encode(l)); });
  };
}

} // namespace LetterNumbering

// ---------------------------------------------------------------------------
// State numbering

// (source A, numbered N, numbering table T); N's states are T's numbers and
// its initial state is 0.
template <class Source, class Numbered, class S>
struct numbered_automaton {
  Source source;
  Numbered numbered;
  // The same table the numbered automaton's functions hold: numbers made by a query show up here,
  // and the other way round.
  Qorcache::numbering_table<S> table;
};

namespace detail {

// The operations shared by both families; Family supplies the record types.
template <class Aut>
struct numbering_ops {
  using S = typename Aut::state_type;
  using L = typename Aut::letter_type;
  using A = typename Aut::accept_type;
  using table_type = Qorcache::numbering_table<S>;

  // Asking for an unseen state adds it to the table, so this can raise state_size without any
  // transition having led there.
  static std::function<number(const S&)> encode(table_type t) {
    return [t](const S& s) mutable { return t.encode(s); };
  }
  static std::function<S(const number&)> decode(table_type t) {
    return [t](const number& n) { return t.decode(n); };
  }
  static cb_iterator<std::pair<number, S>> iterate(const table_type& t) { return t.iterate(); }
  static number state_size(const table_type& t) { return t.size(); }
  // expand takes a state and returns an iterator over its successors, which is run at once with
  // the table's callback.
  template <class Expand>
  static void build(table_type t, Expand expand) {
    t.build_recursively([&expand](const S& s, const std::function<bool(const S&)>& cb) { expand(s)(cb); });
  }
};

} // namespace detail

namespace NMANumbering {

template <class S, class L, class A>
using numbered = numbered_automaton<NMA<S, L, A>, NMA<number, L, A>, S>;

// N's acceptance is A's acceptance of the decoded state. (A record over
// numbers cannot carry a function over A's states, so make and make2 agree.)
template <class S, class L, class A>
numbered<S, L, A> make2(const NMA<S, L, A>& a) {
  auto t = Qorcache::numbering_table<S>::make(a.states.first, a.initial);
  // Encoded before any other state, which is what gives the initial state number 0.
  const number init = t.encode(a.initial);
  auto d = a.delta;
  auto acc = a.accept;
  NMA<number, L, A> n{detail::numbered_descriptor(t, a.states.second), a.alphabet, init,
                      [d, t](const number& x, const L& l) -> cb_iterator<number> {
                        // The source is asked as soon as delta is called, but successors are
                        // numbered only while the returned iterator runs. The numbers therefore
                        // depend on the order of queries, and a consumer that stops early leaves
                        // the remaining successors unnumbered.
                        cb_iterator<S> it = d(t.decode(x), l);
                        return [it, t](const std::function<bool(const number&)>& cb) mutable {
                          it([&](const S& s) { return cb(t.encode(s)); });
                        };
                      },
                      [acc, t](const number& x) { return acc(t.decode(x)); }};
  return {a, std::move(n), t};
}
template <class S, class L, class A>
numbered<S, L, A> make(const NMA<S, L, A>& a) {
  return make2(a);
}

// Returns a reference into m, so m has to outlive its use; a copy of the automaton stands alone
// and still shares the table.
template <class S, class L, class A>
const NMA<number, L, A>& automaton(const numbered<S, L, A>& m) { return m.numbered; }
template <class S, class L, class A>
const NMA<number, L, A>& automaton2(const numbered<S, L, A>& m) { return m.numbered; }
template <class S, class L, class A>
std::function<number(const S&)> encode(const numbered<S, L, A>& m) {
  return detail::numbering_ops<NMA<S, L, A>>::encode(m.table);
}
template <class S, class L, class A>
std::function<number(const S&)> encode2(const numbered<S, L, A>& m) { return encode(m); }
template <class S, class L, class A>
std::function<S(const number&)> decode(const numbered<S, L, A>& m) {
  return detail::numbering_ops<NMA<S, L, A>>::decode(m.table);
}
template <class S, class L, class A>
std::function<S(const number&)> decode2(const numbered<S, L, A>& m) { return decode(m); }
template <class S, class L, class A>
cb_iterator<std::pair<number, S>> iterate(const numbered<S, L, A>& m) { return m.table.iterate(); }
template <class S, class L, class A>
cb_iterator<std::pair<number, S>> iterate2(const numbered<S, L, A>& m) { return m.table.iterate(); }
// Counts the states numbered so far, which need not cover the reachable part before a build has
// run.
template <class S, class L, class A>
number state_size(const numbered<S, L, A>& m) { return m.table.size(); }
template <class S, class L, class A>
number state_size2(const numbered<S, L, A>& m) { return m.table.size(); }

// Numbers every state reachable through the expansion, breadth-first.
template <class S, class L, class A, class Expand>
void build(const numbered<S, L, A>& m, Expand expand) {
  detail::numbering_ops<NMA<S, L, A>>::build(m.table, std::move(expand));
}
template <class S, class L, class A, class Expand>
void build2(const numbered<S, L, A>& m, Expand expand) { build(m, std::move(expand)); }

// Expansion: for every letter in the iterator's order, all of A's successors.
template <class S, class L, class A>
void build_by_alphabet(const numbered<S, L, A>& m, cb_iterator<L> letters) {
  // The table walks states of the original type and does the numbering itself, so the source's
  // delta is used and not the numbered one. The walk can end only if the letters and the reachable
  // states are finite in number.
  auto d = m.source.delta;
  auto t = m.table;
  t.build_recursively([&](const S& s, const std::function<bool(const S&)>& cb) {
    letters([&](const L& l) {
      // An answer of false from cb can cut short the successors under this letter but not the
      // letters after it, as the loop returns true regardless.
      d(s, l)(cb);
      return true;
    });
  });
}
template <class S, class L, class A>
void build2_by_alphabet(const numbered<S, L, A>& m, cb_iterator<L> letters) {
  build_by_alphabet(m, std::move(letters));
}

} // namespace NMANumbering

namespace DMANumbering {

template <class S, class L, class A>
using numbered = numbered_automaton<DMA<S, L, A>, DMA<number, L, A>, S>;

template <class S, class L, class A>
numbered<S, L, A> make2(const DMA<S, L, A>& a) {
  // States that compare equal get one number, so the source's delta and acceptance must agree on
  // them.
  auto t = Qorcache::numbering_table<S>::make(a.states.first, a.initial);
  const number init = t.encode(a.initial);
  auto d = a.delta;
  auto acc = a.accept;
  DMA<number, L, A> n{detail::numbered_descriptor(t, a.states.second), a.alphabet, init,
                      [d, t](const number& x, const L& l) mutable { return t.encode(d(t.decode(x), l)); },
                      [acc, t](const number& x) { return acc(t.decode(x)); }};
  return {a, std::move(n), t};
}
template <class S, class L, class A>
numbered<S, L, A> make(const DMA<S, L, A>& a) {
  return make2(a);
}

template <class S, class L, class A>
const DMA<number, L, A>& automaton(const numbered<S, L, A>& m) { return m.numbered; }
template <class S, class L, class A>
const DMA<number, L, A>& automaton2(const numbered<S, L, A>& m) { return m.numbered; }
template <class S, class L, class A>
std::function<number(const S&)> encode(const numbered<S, L, A>& m) {
  return detail::numbering_ops<DMA<S, L, A>>::encode(m.table);
}
template <class S, class L, class A>
std::function<number(const S&)> encode2(const numbered<S, L, A>& m) { return encode(m); }
template <class S, class L, class A>
std::function<S(const number&)> decode(const numbered<S, L, A>& m) {
  return detail::numbering_ops<DMA<S, L, A>>::decode(m.table);
}
template <class S, class L, class A>
std::function<S(const number&)> decode2(const numbered<S, L, A>& m) { return decode(m); }
template <class S, class L, class A>
cb_iterator<std::pair<number, S>> iterate(const numbered<S, L, A>& m) { return m.table.iterate(); }
template <class S, class L, class A>
cb_iterator<std::pair<number, S>> iterate2(const numbered<S, L, A>& m) { return m.table.iterate(); }
template <class S, class L, class A>
number state_size(const numbered<S, L, A>& m) { return m.table.size(); }
template <class S, class L, class A>
number state_size2(const numbered<S, L, A>& m) { return m.table.size(); }

template <class S, class L, class A, class Expand>
void build(const numbered<S, L, A>& m, Expand expand) {
  detail::numbering_ops<DMA<S, L, A>>::build(m.table, std::move(expand));
}
template <class S, class L, class A, class Expand>
void build2(const numbered<S, L, A>& m, Expand expand) { build(m, std::move(expand)); }

// Expansion: A's one successor under every letter, in the iterator's order.
template <class S, class L, class A>
void build_by_alphabet(const numbered<S, L, A>& m, cb_iterator<L> letters) {
  auto d = m.source.delta;
  auto t = m.table;
  t.build_recursively([&](const S& s, const std::function<bool(const S&)>& cb) {
    letters([&](const L& l) {
      // Offers one successor for each letter, including states offered before; a state reached
      // under two letters keeps its one number.
      cb(d(s, l));
      return true;
    });
  });
}
template <class S, class L, class A>
void build2_by_alphabet(const numbered<S, L, A>& m, cb_iterator<L> letters) {
  build_by_alphabet(m, std::move(letters));
}

} // namespace DMANumbering

// ---------------------------------------------------------------------------
// Memoised transitions and acceptance

// (automaton, memo table).
template <class Aut, class Table>
struct memoised_automaton {
  // Its memoised function answers through the table, so copies of this automaton share the results
  // computed by each of them.
  Aut automaton;
  Table table;
};

namespace NMADeltaCache {

// Shared and const: iterators handed out earlier point at the same list as the memo, without
// copying it and without being able to alter it.
template <class S>
using successors = std::shared_ptr<const std::vector<S>>;
template <class S, class L, class A>
using cached = memoised_automaton<NMA<S, L, A>, Qorcache::memo_table2<S, L, successors<S>>>;

// The first request for (s, l) runs A's iterator to its end and stores the
// list; every request answers from the list.
template <class S, class L, class A>
cached<S, L, A> make(const NMA<S, L, A>& a) {
  auto d = a.delta;
  auto table = Qorcache::cache_function2_make<S, L>(
      [d](const S& s, const L& l) -> successors<S> {
        // The list is complete before it is stored, so the successors of each queried pair must be
        // finite, and even a consumer that wants one successor pays for all on the first request.
        auto out = std::make_shared<std::vector<S>>();
        d(s, l)([&](const S& x) {
          out->push_back(x);
          return true;
        });
        return out;
      },
      a.states.first, a.alphabet.first);
  auto get = table.get();
  NMA<S, L, A> c{a.states, a.alphabet, a.initial,
                 [get](const S& s, const L& l) -> cb_iterator<S> {
                   // Looked up when delta is called, not when the iterator runs. A timer put
                   // around this delta therefore also measures a first enumeration, which it would
                   // miss around the uncached one.
                   successors<S> list = get(s, l);
                   return [list](const std::function<bool(const S&)>& cb) {
                     for (const S& x : *list)
                       if (!cb(x)) return;
                   };
                 },
                 a.accept};
  return {std::move(c), std::move(table)};
}

template <class S, class L, class A>
const NMA<S, L, A>& automaton(const cached<S, L, A>& c) { return c.automaton; }
// Number of (state, letter) pairs computed so far.
template <class S, class L, class A>
std::int64_t edge_size(const cached<S, L, A>& c) { return c.table.size(); }

} // namespace NMADeltaCache

namespace DMADeltaCache {

template <class S, class L, class A>
using cached = memoised_automaton<DMA<S, L, A>, Qorcache::memo_table2<S, L, S>>;

template <class S, class L, class A>
cached<S, L, A> make(const DMA<S, L, A>& a) {
  // One successor can be stored as it is, so delta goes to the memo directly. The comparators
  // decide when a pair counts as seen: pairs that compare equal get the first result.
  auto table = Qorcache::cache_function2_make<S, L>(a.delta, a.states.first, a.alphabet.first);
  DMA<S, L, A> c{a.states, a.alphabet, a.initial, table.get(), a.accept};
  return {std::move(c), std::move(table)};
}

template <class S, class L, class A>
const DMA<S, L, A>& automaton(const cached<S, L, A>& c) { return c.automaton; }
template <class S, class L, class A>
std::int64_t edge_size(const cached<S, L, A>& c) { return c.table.size(); }

} // namespace DMADeltaCache

namespace NMAAcceptCache {

template <class S, class L, class A>
using cached = memoised_automaton<NMA<S, L, A>, Qorcache::memo_table<S, A>>;

// Replaces acceptance only and passes delta on, so it can be combined with the delta cache in
// either order. States that compare equal share one stored answer, so the acceptance function must
// give them the same value.
template <class S, class L, class A>
cached<S, L, A> make(const NMA<S, L, A>& a) {
  auto table = Qorcache::cache_function_make<S>(a.accept, a.states.first);
  NMA<S, L, A> c{a.states, a.alphabet, a.initial, a.delta, table.get()};
  return {std::move(c), std::move(table)};
}
template <class S, class L, class A>
const NMA<S, L, A>& automaton(const cached<S, L, A>& c) { return c.automaton; }

} // namespace NMAAcceptCache

namespace DMAAcceptCache {

template <class S, class L, class A>
using cached = memoised_automaton<DMA<S, L, A>, Qorcache::memo_table<S, A>>;

template <class S, class L, class A>
cached<S, L, A> make(const DMA<S, L, A>& a) {
  auto table = Qorcache::cache_function_make<S>(a.accept, a.states.first);
  DMA<S, L, A> c{a.states, a.alphabet, a.initial, a.delta, table.get()};
  return {std::move(c), std::move(table)};
}
template <class S, class L, class A>
const DMA<S, L, A>& automaton(const cached<S, L, A>& c) { return c.automaton; }

} // namespace DMAAcceptCache

// ---------------------------------------------------------------------------
// Timing. Each call of a wrapped function runs between a start and a stop of
// the timer; a call that fails leaves the timer running. For nondeterministic
// transitions only the production of the iterator is timed, not its later
// consumption. A timer passed by reference must outlive the automaton.

namespace detail {

// Works on a copy, so queries through the original automaton are not timed. The lambda holds its
// own timer_ref, which keeps a shared timer alive as long as the wrapped function.
template <class Aut>
Aut time_delta(const Aut& a, timer_ref t) {
  Aut r = a;
  r.delta = [d = a.delta, t](const typename Aut::state_type& s, const typename Aut::letter_type& l) {
    Qortiming::start(*t.t);
    // The result is kept in a local so that the timer stops before the caller gets it and starts
    // consuming an iterator.
    auto out = d(s, l);
    Qortiming::stop(*t.t);
    return out;
  };
  return r;
}

template <class Aut>
Aut time_accept(const Aut& a, timer_ref t) {
  Aut r = a;
  r.accept = [f = a.accept, t](const typename Aut::state_type& s) {
    Qortiming::start(*t.t);
    auto out = f(s);
    Qortiming::stop(*t.t);
    return out;
  };
  return r;
}

} // namespace detail

namespace NMATiming {
// Forwarding picks the timer_ref constructor: a named timer is held by address, a shared_ptr is
// kept. A temporary timer matches neither and does not compile.
template <class S, class L, class A, class T>
NMA<S, L, A> delta_timing(const NMA<S, L, A>& a, T&& timer) {
  return detail::time_delta(a, detail::timer_ref(std::forward<T>(timer)));
}
template <class S, class L, class A, class T>
NMA<S, L, A> accept_timing(const NMA<S, L, A>& a, T&& timer) {
  return detail::time_accept(a, detail::timer_ref(std::forward<T>(timer)));
}
template <class S, class L, class A, class T>
NMA<S, L, A> full_timing(const NMA<S, L, A>& a, T&& timer) {
  // Built once and copied, because forwarding the argument twice could move from a shared_ptr
  // twice and leave the second wrapper without a timer. Both wrappers use the same timer.
  detail::timer_ref t(std::forward<T>(timer));
  return detail::time_accept(detail::time_delta(a, t), t);
}
} // namespace NMATiming

namespace DMATiming {
// A deterministic delta returns the state itself, so here the whole step falls between start and
// stop.
template <class S, class L, class A, class T>
DMA<S, L, A> delta_timing(const DMA<S, L, A>& a, T&& timer) {
  return detail::time_delta(a, detail::timer_ref(std::forward<T>(timer)));
}
template <class S, class L, class A, class T>
DMA<S, L, A> accept_timing(const DMA<S, L, A>& a, T&& timer) {
  return detail::time_accept(a, detail::timer_ref(std::forward<T>(timer)));
}
template <class S, class L, class A, class T>
DMA<S, L, A> full_timing(const DMA<S, L, A>& a, T&& timer) {
  detail::timer_ref t(std::forward<T>(timer));
  return detail::time_accept(detail::time_delta(a, t), t);
}
} // namespace DMATiming

// ---------------------------------------------------------------------------
// Orderings of priorities

namespace PriorityOrder {

// a when c(a, b) >= 0, else b: ties give the first argument.
template <class C>
std::int64_t max_by(const C& c, std::int64_t a, std::int64_t b) {
  return c(a, b) >= 0 ? a : b;
}
int relevance_compare(std::int64_t p, std::int64_t q);
std::int64_t max_by_relevance(std::int64_t p, std::int64_t q);
// p when even, else -p.
std::int64_t reward(std::int64_t p);
// Orders by reward: 3, 1, 0, 2 have the rewards -3, -1, 0, 2 and so stand in rising order. For
// non-negative priorities an even one beats an odd one, a large even beats a small even, and a
// small odd beats a large odd. Distinct priorities do not tie, since rewards keep their parity.
int reward_compare(std::int64_t p, std::int64_t q);
// The priority better for player 0.
std::int64_t max_by_reward(std::int64_t p, std::int64_t q);

} // namespace PriorityOrder

// ---------------------------------------------------------------------------
// Text output. The functions ending in 2 print an automaton over integer
// states and letters, listing the states and letters their iterators give;
// the others number the automaton, explore every reachable state under the
// given letters and print that.

namespace detail {

// Takes integral types only, and to_string widens small ones: a char is printed as its numeric
// code and a bool as 0 or 1.
template <class I>
void put_int(std::string& out, const I& v) {
  static_assert(std::is_integral_v<I>, "automaton text needs integer states and letters");
  out += std::to_string(v);
}

inline void put_quoted(std::string& out, const std::string& s) {
  out += '"';
  out += s;
  out += '"';
}

// Exactly one of n and d is given and the other is null. The callers spell out the template
// arguments because nothing can be deduced from nullptr.
template <class S, class L, class A>
void put_header_letters_states(std::string& out, const char* kind, const NMA<S, L, A>* n,
                               const DMA<S, L, A>* d, const cb_iterator<S>& states,
                               const cb_iterator<L>& letters) {
  const auto& alpha = n ? n->alphabet : d->alphabet;
  const auto& sd = n ? n->states : d->states;
  const auto& acc = n ? n->accept : d->accept;
  out += "automaton ";
  put_quoted(out, kind);
  out += ";\nalphabet;";
  // Entries open with a newline and close with a semicolon: letter 0 with text a gives 0 "a"; and,
  // further down, state 0 with acceptance 1 and text q gives 0 1 "q";
  letters([&](const L& l) {
    out += '\n';
    put_int(out, l);
    out += ' ';
    put_quoted(out, alpha.second(l));
    out += ';';
    return true;
  });
  out += "\nstates;";
  states([&](const S& s) {
    out += '\n';
    put_int(out, s);
    out += ' ';
    put_int(out, static_cast<std::int64_t>(acc(s)));
    out += ' ';
    put_quoted(out, sd.second(s));
    out += ';';
    return true;
  });
}

// Runs the state iterator twice and the letter iterator once more for each state, so both must be
// restartable and give the same elements every time.
template <class S, class L>
std::string nondet_to_string2(const char* kind, const NMA<S, L, std::int64_t>& a,
                              const cb_iterator<S>& states, const cb_iterator<L>& letters) {
  std::string out;
  put_header_letters_states<S, L, std::int64_t>(out, kind, &a, nullptr, states, letters);
  out += "\ninitial ";
  put_int(out, a.initial);
  out += ";\ntransitions;";
  // One buffer for all pairs, cleared before each; being empty it also tells that no comma is due
  // and, in the end, that there is nothing to print.
  std::string succ;
  states([&](const S& x) {
    letters([&](const L& y) {
      succ.clear();
      a.delta(x, y)([&](const S& s) {
        if (!succ.empty()) succ += ',';
        put_int(succ, s);
        return true;
      });
      // A pair without successors gets no line. State 0 with successors 1 and 2 under letter 3
      // gives 0 3 1,2;
      if (!succ.empty()) {
        out += '\n';
        put_int(out, x);
        out += ' ';
        put_int(out, y);
        out += ' ';
        out += succ;
        out += ';';
      }
      return true;
    });
    return true;
  });
  out += '\n';
  return out;
}

// Every listed pair has a successor, so each gets a line, such as 0 3 1; for state 0, letter 3 and
// successor 1. Successors are not checked against the state iterator, which must therefore cover
// them for the text to be complete.
template <class S, class L>
std::string det_to_string2(const char* kind, const DMA<S, L, std::int64_t>& a,
                           const cb_iterator<S>& states, const cb_iterator<L>& letters) {
  std::string out;
  put_header_letters_states<S, L, std::int64_t>(out, kind, nullptr, &a, states, letters);
  out += "\ninitial ";
  put_int(out, a.initial);
  out += ";\ntransitions;";
  states([&](const S& x) {
    letters([&](const L& y) {
      out += '\n';
      put_int(out, x);
      out += ' ';
      put_int(out, y);
      out += ' ';
      put_int(out, a.delta(x, y));
      out += ';';
      return true;
    });
    return true;
  });
  out += '\n';
  return out;
}

// n is fixed when the iterator is made, so states numbered afterwards are not listed; it has to be
// made after the exploration.
inline cb_iterator<number> count_up(number n) {
  return [n](const std::function<bool(const number&)>& cb) {
    for (number i = 0; i < n; ++i)
      if (!cb(i)) return;
  };
}

} // namespace detail

namespace NMAText {

template <class S, class L>
std::string npa_to_string2(const Qorautomata::NPA<S, L>& a, const cb_iterator<S>& states,
                           const cb_iterator<L>& letters) {
  return detail::nondet_to_string2("npa", a, states, letters);
}
// Accepting states print 2, the others 1.
template <class S, class L>
std::string nba_to_string2(const Qorautomata::NBA<S, L>& a, const cb_iterator<S>& states,
                           const cb_iterator<L>& letters) {
  return detail::nondet_to_string2("nba", Qorautomata::asNPA(a), states, letters);
}

namespace detail {
// Letters are numbered first and states on top of that, so the state table's source already takes
// letter numbers. Exploration must be finished before printing: only then does state_size2 cover
// all reachable states, and printing meets no state that lacks a number.
template <class S, class L>
std::string explore_and_print(const char* kind, const Qorautomata::NPA<S, L>& a,
                              const cb_iterator<L>& letters) {
  const L filler = Qorbasedata::Iterators::first(letters); // not found when empty
  auto na = LetterNumbering::make(a.alphabet, filler);
  auto m = NMANumbering::make2(LetterNumbering::transform_nma(a, na));
  // Encodes each letter just before the consumer uses its number, so the decode inside the
  // transformed delta always finds it.
  const cb_iterator<number> nl = LetterNumbering::iterate(na, letters);
  NMANumbering::build2_by_alphabet(m, nl);
  return Qorautohelper::detail::nondet_to_string2(
      kind, NMANumbering::automaton2(m),
      Qorautohelper::detail::count_up(NMANumbering::state_size2(m)), nl);
}
} // namespace detail

// Numbers the letters in the order the iterator first gives them and the
// states in the order of exploration; fails with the not-found error when
// the iterator gives no letter.
template <class S, class L>
std::string npa_to_string(const Qorautomata::NPA<S, L>& a, const cb_iterator<L>& letters) {
  return detail::explore_and_print("npa", a, letters);
}
template <class S, class L>
std::string nba_to_string(const Qorautomata::NBA<S, L>& a, const cb_iterator<L>& letters) {
  return detail::explore_and_print("nba", Qorautomata::asNPA(a), letters);
}

} // namespace NMAText

namespace DMAText {

template <class S, class L>
std::string dpa_to_string2(const Qorautomata::DPA<S, L>& a, const cb_iterator<S>& states,
                           const cb_iterator<L>& letters) {
  return detail::det_to_string2("dpa", a, states, letters);
}
// Conversion with the values 2 and 1 gives the numeric acceptance the printer needs.
template <class S, class L>
std::string dba_to_string2(const Qorautomata::DBA<S, L>& a, const cb_iterator<S>& states,
                           const cb_iterator<L>& letters) {
  return detail::det_to_string2("dba", Qorautomata::asDPA2(a, 2, 1), states, letters);
}

namespace detail {
template <class S, class L>
std::string explore_and_print(const char* kind, const Qorautomata::DPA<S, L>& a,
                              const cb_iterator<L>& letters) {
  const L filler = Qorbasedata::Iterators::first(letters);
  auto na = LetterNumbering::make(a.alphabet, filler);
  auto m = DMANumbering::make2(LetterNumbering::transform_dma(a, na));
  const cb_iterator<number> nl = LetterNumbering::iterate(na, letters);
  // Without this walk count_up would stop after the initial state, the only one numbered so far.
  DMANumbering::build2_by_alphabet(m, nl);
  return Qorautohelper::detail::det_to_string2(
      kind, DMANumbering::automaton2(m),
      Qorautohelper::detail::count_up(DMANumbering::state_size2(m)), nl);
}
} // namespace detail

template <class S, class L>
std::string dpa_to_string(const Qorautomata::DPA<S, L>& a, const cb_iterator<L>& letters) {
  return detail::explore_and_print("dpa", a, letters);
}
template <class S, class L>
std::string dba_to_string(const Qorautomata::DBA<S, L>& a, const cb_iterator<L>& letters) {
  return detail::explore_and_print("dba", Qorautomata::asDPA2(a, 2, 1), letters);
}

} // namespace DMAText

namespace VPAText {

// Visibly pushdown letters: the kind and the letter's number.
struct Internal {
  // The three kinds are separate types, so equal numbers of different kinds are still different
  // letters in the variant.
  number letter;
  auto fields() const { return std::tie(letter); }
};
struct Push {
  number letter;
  auto fields() const { return std::tie(letter); }
};
struct Pop {
  number letter;
  auto fields() const { return std::tie(letter); }
};
using vpa_letter = std::variant<Internal, Push, Pop>;

// Drops the kind: Push{3} and Pop{3} both give 3.
number letter_number(const vpa_letter& l);

namespace detail {

// Transition lines come in three groups, internal, push and pop, each from its own pass over
// states and letters. The state iterator runs four times in all, so the iterators must be
// restartable.
template <class S, class G>
std::string to_string2(const char* kind, const Qorautomata::NPVPA<S, vpa_letter, G>& a,
                       const cb_iterator<S>& states, const cb_iterator<vpa_letter>& letters,
                       const cb_iterator<G>& stack) {
  using Qorautohelper::detail::put_int;
  using Qorautohelper::detail::put_quoted;
  std::string out = "automaton ";
  put_quoted(out, kind);
  out += ";\nalphabet;";
  letters([&](const vpa_letter& l) {
    out += '\n';
    put_int(out, letter_number(l));
    // Internal letters carry no mark: number 3 with text a prints as 3 "a"; when internal and as 3
    // < "a"; when it is a push.
    if (std::holds_alternative<Push>(l)) out += " <";
    if (std::holds_alternative<Pop>(l)) out += " >";
    out += ' ';
    put_quoted(out, a.alphabet.second(l));
    out += ';';
    return true;
  });
  out += "\nstates;";
  states([&](const S& s) {
    out += '\n';
    put_int(out, s);
    out += ' ';
    put_int(out, a.accept(s));
    out += ' ';
    put_quoted(out, a.states.second(s));
    out += ';';
    return true;
  });
  out += "\nstack;";
  stack([&](const G& g) {
    out += '\n';
    put_int(out, g);
    out += ' ';
    put_quoted(out, a.stack.second(g));
    out += ';';
    return true;
  });
  out += "\ninitial ";
  put_int(out, a.initial);
  out += ";\ntransitions;";
  std::string succ;
  // Writes what succ holds for one key and nothing when it is empty. g is null except for pops,
  // where the stack symbol is part of the key.
  auto entry = [&](const S& x, const vpa_letter& y, const G* g) {
    if (succ.empty()) return;
    out += '\n';
    put_int(out, x);
    out += ' ';
    put_int(out, letter_number(y));
    out += ' ';
    if (g) {
      put_int(out, *g);
      out += ' ';
    }
    out += succ;
    out += ';';
  };
  auto add_state = [&](const S& s) {
    if (!succ.empty()) succ += ',';
    put_int(succ, s);
    return true;
  };
  states([&](const S& x) {
    letters([&](const vpa_letter& y) {
      if (!std::holds_alternative<Internal>(y)) return true;
      succ.clear();
      a.delta_internal(x, y)(add_state);
      entry(x, y, nullptr);
      return true;
    });
    return true;
  });
  states([&](const S& x) {
    letters([&](const vpa_letter& y) {
      if (!std::holds_alternative<Push>(y)) return true;
      succ.clear();
      // Push successors are pairs of state and stack symbol: (1,5) and (2,5) for state 0 and
      // letter 3 print as 0 3 (1,5),(2,5);
      a.delta_push(x, y)([&](const std::pair<S, G>& p) {
        if (!succ.empty()) succ += ',';
        succ += '(';
        put_int(succ, p.first);
        succ += ',';
        put_int(succ, p.second);
        succ += ')';
        return true;
      });
      entry(x, y, nullptr);
      return true;
    });
    return true;
  });
  states([&](const S& x) {
    letters([&](const vpa_letter& y) {
      if (!std::holds_alternative<Pop>(y)) return true;
      stack([&](const G& g) {
        succ.clear();
        // Asked once for each stack symbol, always with a symbol present. State 0, letter 4,
        // symbol 5 and successor 1 give 0 4 5 1;
        a.delta_pop(x, y, std::optional<G>(g))(add_state);
        entry(x, y, &g);
        return true;
      });
      return true;
    });
    return true;
  });
  out += '\n';
  return out;
}

} // namespace detail

template <class S, class G>
std::string npvpa_to_string2(const Qorautomata::NPVPA<S, vpa_letter, G>& a, const cb_iterator<S>& states,
                             const cb_iterator<vpa_letter>& letters, const cb_iterator<G>& stack) {
  return detail::to_string2("npvpa", a, states, letters, stack);
}
// Goes through asNPVPA so that acceptance is a number by the time the shared printer writes it.
template <class S, class G>
std::string nbvpa_to_string2(const Qorautomata::NBVPA<S, vpa_letter, G>& a, const cb_iterator<S>& states,
                             const cb_iterator<vpa_letter>& letters, const cb_iterator<G>& stack) {
  return detail::to_string2("nbvpa", Qorautomata::asNPVPA(a), states, letters, stack);
}

} // namespace VPAText

} // namespace Qorautohelper
