// Transition systems, plain (unlabelled transitions) and labelled: the
// on-the-fly forms with their timing, memoising and numbering wrappers, the
// explicit forms built from a numbered system, and the writers of the ts and
// lts text formats.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorbasedata_values.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qortiming.hpp"

namespace Qortransitionsys {

// ---------------------------------------------------------------------------
// On-the-fly systems

template <class State, class Prop>
struct initts_info {
  // The cached and the numbered wrappers throw Failure when this is empty, as their tables are
  // ordered by it; the timed wrappers just pass it on.
  std::optional<Qorbasedata::comparator<State>> compare;
  Qorbasedata::formatter<Prop> format_proposition;
};

// The functions are asked about one state at a time, so a system can be described without listing
// its states. The wrappers below return the same type with some functions replaced, which lets
// them be stacked.
template <class State, class Prop>
struct initts {
  State initial;
  std::function<std::vector<Prop>(const State&)> propositions;
  std::function<std::vector<State>(const State&)> delta;
  std::function<std::string(const State&)> format;
  initts_info<State, Prop> info;
};

template <class State, class Label, class Prop>
struct initlts_info {
  std::optional<Qorbasedata::comparator<State>> compare;
  Qorbasedata::formatter<Label> format_label;
  Qorbasedata::formatter<Prop> format_proposition;
};

template <class State, class Label, class Prop>
struct initlts {
  State initial;
  std::function<std::vector<Prop>(const State&)> propositions;
  std::function<std::vector<std::pair<Label, State>>(const State&)> delta;  // (label, successor)
  std::function<std::string(const State&)> format;
  initlts_info<State, Label, Prop> info;
};

// The two translating functions share one numbering table with system, so a number obtained from
// any of them means the same state in the others.
template <class State, class Prop>
struct int_cached_initts {
  initts<int, Prop> system;
  std::function<int(const State&)> state_to_number;
  std::function<State(int)> number_to_state;
};

// Only the states become numbers here; transitions still carry the original labels.
template <class State, class Label, class Prop>
struct int_cached_initlts {
  initlts<int, Label, Prop> system;
  std::function<int(const State&)> state_to_number;
  std::function<State(int)> number_to_state;
};

// ---------------------------------------------------------------------------
// Explicit systems

// A slot that no node line defines is (empty, empty, none, false).
struct ts_node {
  std::vector<int> propositions;
  // Node numbers, in the order delta gave them and with duplicates kept.
  std::vector<int> successors;
  // The writers print none and an empty string alike, but operator== tells them apart.
  std::optional<std::string> annotation;
  // False marks a gap in the numbering: the writers skip the slot, yet the header's highest number
  // still counts it.
  bool defined = false;

  bool operator==(const ts_node&) const = default;
};

struct lts_node {
  std::vector<int> propositions;
  std::vector<std::pair<int, int>> transitions;  // (label number, successor)
  std::optional<std::string> annotation;
  bool defined = false;

  bool operator==(const lts_node&) const = default;
};

// Proposition (and label) numbers index the names arrays.
struct ts_structure {
  std::vector<std::string> propositions;
  // The position in this vector is the node number, so removing or reordering slots would change
  // what the successor numbers refer to.
  std::vector<ts_node> nodes;

  bool operator==(const ts_structure&) const = default;
};

// Propositions and labels are numbered separately, so the same number can stand for a proposition
// in one array and a label in the other.
struct lts_structure {
  std::vector<std::string> propositions;
  std::vector<std::string> labels;
  std::vector<lts_node> nodes;

  bool operator==(const lts_structure&) const = default;
};

// initial is -1 for none.
struct explicit_ts {
  int initial = -1;
  ts_structure system;

  bool operator==(const explicit_ts&) const = default;
};

struct explicit_lts {
  int initial = -1;
  lts_structure system;

  bool operator==(const explicit_lts&) const = default;
};

// ---------------------------------------------------------------------------
// Wrappers

namespace detail {

using Qorgames::detail::less_by;

// Memo of propositions and successor lists, keyed by the state comparator.
template <class State, class Prop, class Succ, class StateOf>
struct memo {
  // The wrappers fill this struct by position, so the order of propositions, delta and table must
  // match their initialisers.
  std::function<std::vector<Prop>(const State&)> propositions;
  std::function<std::vector<Succ>(const State&)> delta;
  // An entry has its propositions from the start, while successors stays nullopt until first asked
  // for. That differs from an empty list, which records a state known to have no successors.
  struct entry {
    std::vector<Prop> props;
    std::optional<std::vector<Succ>> successors;
  };
  std::map<State, entry, less_by<State>> table;

  // lower_bound finds the first key not less than s; if s is not less than that key either, the
  // two are equal and the entry is reused. With keys 2 and 5, touching 4 lands on 5, finds 4 less
  // than 5, and inserts the new entry just before it.
  entry& touch(const State& s) {
    auto it = table.lower_bound(s);
    if (it != table.end() && !table.key_comp()(s, it->first)) return it->second;
    auto props = propositions(s);
    return table.emplace_hint(it, s, entry{std::move(props), std::nullopt})->second;
  }
  std::vector<Succ> successors(const State& s) {
    entry& e = touch(s);  // map entries stay put while others are added
    if (!e.successors) {
      auto succ = delta(s);
      for (const auto& t : succ) touch(StateOf{}(t));
      // Stored only after delta and all the touches have succeeded, so an exception leaves the
      // list unset and the next call computes it again.
      e.successors = std::move(succ);
    }
    return *e.successors;
  }
};

// Numbering of states in first-visit order; successor lists keep the wrapped
// order and duplicates.
template <class State, class Prop, class Succ, class NSucc, class StateOf, class Renumber>
struct numbering {
  std::function<std::vector<Prop>(const State&)> propositions;
  std::function<std::vector<Succ>(const State&)> delta;
  std::function<void(const State&, int)> callback;
  // Holds its own copy of the state, which delta and the formatter need later, since callers pass
  // only the number.
  struct entry {
    State state;
    std::vector<Prop> props;
    bool expanded = false;
    std::vector<NSucc> successors;
  };
  std::map<State, int, less_by<State>> index;
  std::deque<entry> entries;  // references stay valid while entries are appended

  // Returns the known number of s or assigns the next one, which equals the position of its entry
  // in entries. Propositions are computed at this point, once per state, so later lookups by
  // number need no further call.
  int number(const State& s) {
    auto it = index.lower_bound(s);
    if (it != index.end() && !index.key_comp()(s, it->first)) return it->second;
    // Tested before anything is added, so the numbers handed out stop at INT_MAX - 1 and the cast
    // below cannot overflow.
    if (entries.size() >= static_cast<std::size_t>(INT_MAX)) throw Qorexceptions::Failure("transition system: too many states");
    auto props = propositions(s);
    const int n = static_cast<int>(entries.size());
    index.emplace_hint(it, s, n);
    entries.push_back(entry{s, std::move(props), false, {}});
    // Runs after index and entries both hold the state, so a callback that looks the state up
    // again finds n. An empty callback is skipped.
    if (callback) callback(s, n);
    return n;
  }
  // Accepts only numbers already handed out, 0 to entries.size() - 1; asking by number does not
  // create a state.
  entry& at(int i) {
    if (i < 0 || static_cast<std::size_t>(i) >= entries.size()) Qorgames::detail::unknown_number();
    return entries[static_cast<std::size_t>(i)];
  }
  // Expands a state on first request, numbering its successors from left to right. If state 0 is
  // the only one so far and leads to B, A, B, then B becomes 1, A becomes 2, and the stored list
  // is 1, 2, 1.
  const std::vector<NSucc>& successors(int i) {
    entry& e = at(i);
    if (!e.expanded) {
      auto succ = delta(e.state);
      std::vector<NSucc> out;
      out.reserve(succ.size());
      for (const auto& t : succ) {
        const int n = number(StateOf{}(t));
        out.push_back(Renumber{}(t, n));
      }
      // Built aside and stored last: if delta, propositions or the callback throws, the entry
      // stays unexpanded and can be tried again, while states already numbered keep their numbers.
      e.successors = std::move(out);
      e.expanded = true;
    }
    return e.successors;
  }
};

// Picks the state out of a successor, which lets memo and numbering serve plain and labelled
// systems with one body. The result is a reference into the argument, so the successor must
// outlive its use.
struct plain_state {
  template <class S>
  const S& operator()(const S& s) const { return s; }
};
struct labelled_state {
  template <class L, class S>
  const S& operator()(const std::pair<L, S>& t) const { return t.second; }
};
// Turns a successor and its number into the stored form: the bare number here, the label paired
// with the number in the labelled variant.
struct plain_renumber {
  template <class S>
  int operator()(const S&, int n) const { return n; }
};
struct labelled_renumber {
  template <class L, class S>
  std::pair<L, int> operator()(const std::pair<L, S>& t, int n) const { return {t.first, n}; }
};

// First-occurrence numbering of propositions or labels by structural equality.
template <class T>
struct interning {
  // Ordered by structural comparison, so propositions and labels need no comparator from the user.
  std::map<T, int, less_by<T>> numbers{
      less_by<T>{Qorbasedata::comparator<T>([](const T& a, const T& b) { return Qorbasedata::structural_compare(a, b); })}};
  // Position equals number. The pointers refer to keys inside numbers, which std::map does not
  // move on insertion; a copy of this struct would still point into the original's map.
  std::vector<const T*> values;
  int get(const T& v) {
    // The size before insertion is the next free number, and emplace ignores it when the value is
    // already present. Interning q, p, q gives 0, 1, 0.
    auto [it, fresh] = numbers.emplace(v, static_cast<int>(values.size()));
    if (fresh) values.push_back(&it->first);
    return it->second;
  }
  // Formats each distinct value once, in number order, so the result can be indexed by the numbers
  // get returned.
  std::vector<std::string> names(const Qorbasedata::formatter<T>& f) const {
    std::vector<std::string> r;
    r.reserve(values.size());
    for (const T* v : values) r.push_back(f(*v));
    return r;
  }
};

[[noreturn]] void negative_number(const char* where, int n);

// The exploration of both builders: 0, 1, ... up to the largest number seen.
template <class Delta, class TargetOf>
int explore(const Delta& delta, const std::function<void(int)>& node_callback, const char* where) {
  // The bound grows while the loop runs. If delta(0) yields only 3, then 1, 2 and 3 are all
  // visited, so delta must accept every number up to the largest, not just those that occur as
  // successors.
  int largest = 0;
  for (int i = 0; i <= largest; ++i) {
    // Called once per number, in ascending order and before delta is asked about it.
    if (node_callback) node_callback(i);
    for (const auto& t : delta(i)) {
      const int n = TargetOf{}(t);
      if (n < 0) negative_number(where, n);
      if (n > largest) largest = n;
    }
    // Leaves before ++i could overflow, as i <= largest would still hold when both are INT_MAX.
    if (i == INT_MAX) break;
  }
  return largest;
}

struct plain_target {
  int operator()(int n) const { return n; }
};
struct labelled_target {
  template <class L>
  int operator()(const std::pair<L, int>& t) const { return t.second; }
};

} // namespace detail

// Each call of propositions or delta runs inside the timer (used in place; it
// must outlive the system).
template <class State, class Prop>
initts<State, Prop> get_timed_initts(const initts<State, Prop>& ts, Qortiming::timer& t) {
  // The lambdas capture the pointer, so every copy of the returned system adds to the same timer.
  Qortiming::timer* tp = &t;
  initts<State, Prop> r = ts;
  // Copies of the original functions are captured, so the result does not depend on ts staying
  // alive. The order of wrapping matters: caching a timed system times only the misses, while
  // timing a cached one times the lookups too.
  auto props = ts.propositions;
  auto delta = ts.delta;
  r.propositions = [tp, props](const State& s) { return Qortiming::timed_function(*tp, props, s); };
  r.delta = [tp, delta](const State& s) { return Qortiming::timed_function(*tp, delta, s); };
  return r;
}

template <class State, class Label, class Prop>
initlts<State, Label, Prop> get_timed_initlts(const initlts<State, Label, Prop>& ts, Qortiming::timer& t) {
  Qortiming::timer* tp = &t;
  initlts<State, Label, Prop> r = ts;
  auto props = ts.propositions;
  auto delta = ts.delta;
  r.propositions = [tp, props](const State& s) { return Qortiming::timed_function(*tp, props, s); };
  r.delta = [tp, delta](const State& s) { return Qortiming::timed_function(*tp, delta, s); };
  return r;
}

// Memoises propositions and delta; the propositions of every successor are
// computed when a successor list is first asked for.
template <class State, class Prop>
initts<State, Prop> get_cached_initts(const initts<State, Prop>& ts) {
  if (!ts.info.compare) throw Qorexceptions::Failure("get_cached_initts: Compare function required.");
  using M = detail::memo<State, Prop, State, detail::plain_state>;
  // Both lambdas, and any copies of the returned system, share this one memo, which lives until
  // the last of them is gone.
  auto m = std::make_shared<M>(M{ts.propositions, ts.delta, decltype(M::table)(detail::less_by<State>{*ts.info.compare})});
  initts<State, Prop> r = ts;
  // Returns a copy of the stored list, so a caller may change its result without touching the
  // memo. Initial state, format and info stay as in ts.
  r.propositions = [m](const State& s) { return m->touch(s).props; };
  r.delta = [m](const State& s) { return m->successors(s); };
  return r;
}

template <class State, class Label, class Prop>
initlts<State, Label, Prop> get_cached_initlts(const initlts<State, Label, Prop>& ts) {
  if (!ts.info.compare) throw Qorexceptions::Failure("get_cached_initlts: Compare function required.");
  using M = detail::memo<State, Prop, std::pair<Label, State>, detail::labelled_state>;
  // The memo is keyed by state alone; labels are kept inside the successor lists and need no
  // comparator.
  auto m = std::make_shared<M>(M{ts.propositions, ts.delta, decltype(M::table)(detail::less_by<State>{*ts.info.compare})});
  initlts<State, Label, Prop> r = ts;
  r.propositions = [m](const State& s) { return m->touch(s).props; };
  r.delta = [m](const State& s) { return m->successors(s); };
  return r;
}

// Numbers the states 0, 1, 2, ... in first-visit order (the initial state is
// 0, numbered before this returns); the callback hears every new state.
template <class State, class Prop>
int_cached_initts<State, Prop> get_int_cached_initts(const initts<State, Prop>& ts,
                                                     std::function<void(const State&, int)> callback) {
  if (!ts.info.compare) throw Qorexceptions::Failure("get_int_cached_initts: Compare function required.");
  using N = detail::numbering<State, Prop, State, int, detail::plain_state, detail::plain_renumber>;
  auto t = std::make_shared<N>(N{ts.propositions, ts.delta, std::move(callback),
                                 decltype(N::index)(detail::less_by<State>{*ts.info.compare}), {}});
  // Must come before any other numbering, as the first state seen gets 0 and initial is set to 0
  // below. The callback therefore already hears the initial state during this call.
  t->number(ts.initial);
  int_cached_initts<State, Prop> r;
  r.system.initial = 0;
  r.system.propositions = [t](const int& i) { return t->at(i).props; };
  r.system.delta = [t](const int& i) { return t->successors(i); };
  auto fmt = ts.format;
  r.system.format = [t, fmt](const int& i) { return fmt(t->at(i).state); };
  // The State comparator does not fit a system over int, so an order on int takes its place; with
  // it set, the result can itself be given to the caching wrappers.
  r.system.info.compare = Qorgames::detail::int_order();
  r.system.info.format_proposition = ts.info.format_proposition;
  // More than a lookup: an unseen state gets the next number, has its propositions computed and is
  // reported to the callback.
  r.state_to_number = [t](const State& s) { return t->number(s); };
  // Works only for numbers already handed out, by the initial state, by delta or by
  // state_to_number.
  r.number_to_state = [t](int i) { return t->at(i).state; };
  return r;
}

template <class State, class Label, class Prop>
int_cached_initlts<State, Label, Prop> get_int_cached_initlts(const initlts<State, Label, Prop>& ts,
                                                              std::function<void(const State&, int)> callback) {
  if (!ts.info.compare) throw Qorexceptions::Failure("get_int_cached_initlts: Compare function required.");
  using N = detail::numbering<State, Prop, std::pair<Label, State>, std::pair<Label, int>, detail::labelled_state,
                              detail::labelled_renumber>;
  // Initialised by position, in the member order of numbering: propositions, delta, callback,
  // index, entries.
  auto t = std::make_shared<N>(N{ts.propositions, ts.delta, std::move(callback),
                                 decltype(N::index)(detail::less_by<State>{*ts.info.compare}), {}});
  t->number(ts.initial);
  int_cached_initlts<State, Label, Prop> r;
  r.system.initial = 0;
  r.system.propositions = [t](const int& i) { return t->at(i).props; };
  // Transitions to the same state under different labels stay separate pairs with the same number.
  r.system.delta = [t](const int& i) { return t->successors(i); };
  auto fmt = ts.format;
  r.system.format = [t, fmt](const int& i) { return fmt(t->at(i).state); };
  r.system.info.compare = Qorgames::detail::int_order();
  r.system.info.format_label = ts.info.format_label;
  r.system.info.format_proposition = ts.info.format_proposition;
  r.state_to_number = [t](const State& s) { return t->number(s); };
  r.number_to_state = [t](int i) { return t->at(i).state; };
  return r;
}

// Explores a numbered system from 0 and builds its explicit form: node i gets
// the annotation of its state (an empty annotation function gives none), its
// successors and its propositions, numbered in order of first occurrence.
template <class State, class Prop>
explicit_ts build_explicit_initts(const initts<int, Prop>& ts, const std::function<State(int)>& number_to_state,
                                  const std::function<std::optional<std::string>(const State&)>& annotation,
                                  const std::function<void(int)>& node_callback) {
  // TargetOf cannot be deduced, and as it follows Delta in the template list, both are spelled
  // out. Exploration finishes before any node is built, because the node array is sized from its
  // result.
  const int largest = detail::explore<decltype(ts.delta), detail::plain_target>(ts.delta, node_callback,
                                                                                "build_explicit_initts");
  explicit_ts r;
  r.initial = ts.initial;
  detail::interning<Prop> props;
  r.system.nodes.resize(static_cast<std::size_t>(largest) + 1);
  // A 64-bit counter lets the loop end even if largest is INT_MAX, where an int would overflow.
  for (std::int64_t k = 0; k <= largest; ++k) {
    const int i = static_cast<int>(k);
    ts_node& n = r.system.nodes[static_cast<std::size_t>(i)];
    // number_to_state is used only here, so it may be empty when annotation is.
    if (annotation) n.annotation = annotation(number_to_state(i));
    // This asks delta a second time for each node, so it must answer as it did during exploration;
    // a numbered system from get_int_cached_initts replies from its stored lists.
    n.successors = ts.delta(i);
    // One interning table serves all nodes: if node 0 has q, p and node 1 has p, r, they store 0,
    // 1 and 1, 2, and the names array is q, p, r.
    for (const Prop& p : ts.propositions(i)) n.propositions.push_back(props.get(p));
    n.defined = true;
  }
  // Taken after the loop, when every proposition that occurs has its number.
  r.system.propositions = props.names(ts.info.format_proposition);
  return r;
}

template <class State, class Label, class Prop>
explicit_lts build_explicit_initlts(const initlts<int, Label, Prop>& ts, const std::function<State(int)>& number_to_state,
                                    const std::function<std::optional<std::string>(const State&)>& annotation,
                                    const std::function<void(int)>& node_callback) {
  const int largest = detail::explore<decltype(ts.delta), detail::labelled_target>(ts.delta, node_callback,
                                                                                   "build_explicit_initlts");
  explicit_lts r;
  r.initial = ts.initial;
  detail::interning<Prop> props;
  detail::interning<Label> labels;
  r.system.nodes.resize(static_cast<std::size_t>(largest) + 1);
  for (std::int64_t k = 0; k <= largest; ++k) {
    const int i = static_cast<int>(k);
    lts_node& n = r.system.nodes[static_cast<std::size_t>(i)];
    if (annotation) n.annotation = annotation(number_to_state(i));
    // Labels get numbers in order of first occurrence over all nodes, in a table apart from the
    // propositions. Successor numbers are copied unchanged.
    for (const auto& [label, succ] : ts.delta(i)) n.transitions.emplace_back(labels.get(label), succ);
    for (const Prop& p : ts.propositions(i)) n.propositions.push_back(props.get(p));
    n.defined = true;
  }
  r.system.propositions = props.names(ts.info.format_proposition);
  r.system.labels = labels.names(ts.info.format_label);
  return r;
}

// ---------------------------------------------------------------------------
// Text writers. A proposition or label number outside its names array fails
// with "index out of bounds" before anything is written.

using Qorgames::text_output;

// The plain variants write node lines alone, without a header, so the number of slots cannot be
// read from their output when the last ones are undefined.
void print_explicit_ts_plain(const ts_structure& ts, const text_output& out);
void print_explicit_ts(const ts_structure& ts, const text_output& out);
// The init variants put a start line between the header and the node lines.
void print_explicit_initts(const explicit_ts& ts, const text_output& out);
void print_explicit_lts_plain(const lts_structure& lts, const text_output& out);
void print_explicit_lts(const lts_structure& lts, const text_output& out);
void print_explicit_initlts(const explicit_lts& lts, const text_output& out);

} // namespace Qortransitionsys
