// Conversions between automaton kinds: views, threshold guessing, the
// history-tree determinisation of Büchi automata into parity automata, the
// breakpoint construction for co-Büchi automata, and the list-of-pairs
// construction of nondeterministic parity automata. Every result is an
// automaton record whose transitions are computed on demand; callers number
// and memoise it.
//
// Sets of input states are sorted vectors ordered by the input's state
// comparator: they are only ever observed through ascending iteration, so they
// behave as the ordered sets they stand for. Of several states equal under
// the comparator, the first one met stands for all of them.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/data/qorarena.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "qorlib/src/data/qorset.hpp"

namespace Qorautotransform {

using Qorautomata::DBA;
using Qorautomata::DPA;
using Qorautomata::NBA;
using Qorautomata::NPA;
using Qorbasedata::cb_iterator;
using Qorbasedata::comparator;
using Qorbasedata::formatter;

// Largest bound accepted by the parity constructions: 2n and the indices
// around it stay far from overflow.
inline constexpr int64_t max_bound = int64_t{1} << 61;

namespace detail {

// The default order on an integer type, recognised by identity, so that hot
// loops can compare directly instead of through the function value.
template <class S>
bool is_default_integer_order(const comparator<S>& c) {
  if constexpr (std::is_integral_v<S>) {
    return c.same(Qorbasedata::Comparators::default_<S>());
  } else {
    return false;
  }
}

// Successors of a sorted list of sources under one letter, each source asked
// once (its iterator run to the end) in ascending order, grouped into the
// sorted set of distinct successors.
template <class S>
struct successor_table {
  std::vector<S> targets;           // distinct successors, ascending
  std::vector<std::size_t> offsets; // source i's successors are ranks[offsets[i] .. offsets[i+1])
  std::vector<int> ranks;           // index in targets of every successor met
};

template <class S, class L>
successor_table<S> gather_successors(const NBA<S, L>& b, const std::vector<S>& sources,
                                     const L& l) {
  successor_table<S> t;
  std::vector<S> all;
  t.offsets.reserve(sources.size() + 1);
  const std::function<bool(const S&)> collect = [&all](const S& s) {
    all.push_back(s);
    return true;
  };
  for (const S& u : sources) {
    t.offsets.push_back(all.size());
    b.delta(u, l)(collect);
  }
  t.offsets.push_back(all.size());
  const auto& c = b.states.first;
  t.ranks.resize(all.size());
  if (is_default_integer_order(c)) {
    // Equal integers are the same value: no representative to choose.
    t.targets = all;
    std::sort(t.targets.begin(), t.targets.end());
    t.targets.erase(std::unique(t.targets.begin(), t.targets.end()), t.targets.end());
    for (std::size_t p = 0; p < all.size(); ++p)
      t.ranks[p] = static_cast<int>(std::lower_bound(t.targets.begin(), t.targets.end(), all[p]) -
                                    t.targets.begin());
    return t;
  }
  std::vector<int> order(all.size());
  std::iota(order.begin(), order.end(), 0);
  // Stable: of equal states the first one met leads its group.
  std::stable_sort(order.begin(), order.end(), [&](int x, int y) { return c(all[x], all[y]) < 0; });
  for (std::size_t p = 0; p < order.size(); ++p) {
    if (p == 0 || c(t.targets.back(), all[order[p]]) != 0) t.targets.push_back(all[order[p]]);
    t.ranks[order[p]] = static_cast<int>(t.targets.size()) - 1;
  }
  return t;
}

// Sorted union of sorted lists under c.
template <class S>
std::vector<S> sorted_union(const comparator<S>& c, const std::vector<const std::vector<S>*>& sets) {
  std::vector<S> all;
  for (const auto* s : sets) all.insert(all.end(), s->begin(), s->end());
  std::stable_sort(all.begin(), all.end(), [&](const S& a, const S& b) { return c(a, b) < 0; });
  std::vector<S> out;
  for (auto& s : all)
    if (out.empty() || c(out.back(), s) != 0) out.push_back(std::move(s));
  return out;
}

// Lexicographic order of two ascending sequences, a proper prefix first.
template <class S, class ItA, class ItB>
int compare_sequences(const comparator<S>& c, ItA a, ItA ae, ItB b, ItB be) {
  for (; a != ae && b != be; ++a, ++b)
    if (int r = c(*a, *b)) return r;
  if (a == ae) return b == be ? 0 : -1;
  return 1;
}

template <class S>
int compare_sets(const comparator<S>& c, const std::vector<S>& a, const std::vector<S>& b) {
  return compare_sequences(c, a.begin(), a.end(), b.begin(), b.end());
}

template <class S>
std::string format_set(const formatter<S>& f, const std::vector<S>& s) {
  std::string out = "{";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i > 0) out += ", ";
    out += f(s[i]);
  }
  out += "}";
  return out;
}

inline int64_t checked_bound(int64_t n, const char* where) {
  if (n < 1 || n > max_bound)
    throw Qorexceptions::InvalidArgument(std::string(where) + ": bound " + std::to_string(n) +
                                         " out of range");
  return n;
}

// History trees in flat canonical form: nodes in pre-order, children in
// ascending name order, each label a bit set over the root's label.
struct flat_history_tree {
  int universe = 0;              // states in the root label
  int words = 1;                 // 64-bit words per label
  std::vector<int> name;         // pre-order
  std::vector<int> nchild;       // number of children of each node
  std::vector<uint64_t> bits;    // label of node i at words * i
  std::size_t hash = 0;

  int size() const { return static_cast<int>(name.size()); }
  const uint64_t* label(int i) const { return bits.data() + static_cast<std::size_t>(i) * words; }
  std::size_t compute_hash() const;
};

int label_words(int universe);

std::shared_ptr<const flat_history_tree> initial_history_tree();

struct history_step {
  std::shared_ptr<const flat_history_tree> tree;
  int64_t index;
};

// One determinisation step on the structure. succ holds, for every state of
// the old root label, its successors as a bit set over the k new root states
// (label_words(k) words each); accepting marks the accepting ones among them.
history_step history_tree_step(const flat_history_tree& t, const std::vector<uint64_t>& succ,
                               int k, const std::vector<uint64_t>& accepting, int64_t n);
// The same step on a tree given by its arrays, written into out (whose
// storage is reused); returns the index.
struct tree_view {
  int universe;
  int words;
  int size;
  const int* name;
  const int* nchild;
  const uint64_t* bits;
};
int64_t history_tree_step_into(const tree_view& t, const uint64_t* succ, int k, const uint64_t* accepting, int64_t n,
                               flat_history_tree& out);

// A pair of the list construction over bit sets of successor states.
struct mask_pair {
  uint64_t set;
  uint64_t seen;
};
// What a pair (S, X) of a list contributes to a step: d(S), d(X) and X = S.
struct pair_source {
  uint64_t succ_set;
  uint64_t succ_seen;
  bool caught_up;
};
// Successor lists in output order; fails beyond limit candidates or lists.
std::vector<std::vector<mask_pair>> pair_list_successors(const std::vector<pair_source>& list,
                                                          uint64_t accepting, std::size_t limit);

} // namespace detail

// ---------------------------------------------------------------------------
// Views

namespace DBAAsNBA {
template <class S, class L>
NBA<S, L> transform(const DBA<S, L>& a) {
  return Qorautomata::asNMA(a);
}
} // namespace DBAAsNBA

namespace DBAAsDPA {
template <class S, class L>
DPA<S, L> transform(const DBA<S, L>& a) {
  return Qorautomata::asDPA(a);
}
template <class S, class L>
DPA<S, L> transform2(const DBA<S, L>& a, int64_t x, int64_t y) {
  return Qorautomata::asDPA2(a, x, y);
}
} // namespace DBAAsDPA

namespace DBAAsNPA {
template <class S, class L>
NPA<S, L> transform(const DBA<S, L>& a) {
  return Qorautomata::asNMA(Qorautomata::asDPA2(a, 2, 1));
}
} // namespace DBAAsNPA

namespace NBAAsNPA {
template <class S, class L>
NPA<S, L> transform(const NBA<S, L>& a) {
  return Qorautomata::asNPA(a);
}
} // namespace NBAAsNPA

namespace DPAAsNPA {
template <class S, class L>
NPA<S, L> transform(const DPA<S, L>& a) {
  return Qorautomata::asNMA(a);
}
} // namespace DPAAsNPA

namespace detail {

enum class interned_construction { history_trees, breakpoints };

// The states of a construction over an automaton with state numbers,
// numbered in first-use order (the initial state is 0), each kept once in a
// compact byte form: NBAToDPA.numbered_core and NCoBAToDBA.numbered_core.
template <interned_construction C>
class interned_core {
public:
  // Appends the successors of an automaton state under the letter of the
  // step, in the automaton's order.
  using successors = std::function<void(int64_t state, std::vector<int64_t>& out)>;
  using accepting = std::function<bool(int64_t state)>;

  // param: the bound n of history trees; for breakpoints, whether the
  // automaton accepts its initial state.
  interned_core(int64_t initial, int64_t param);
  ~interned_core();
  interned_core(interned_core&&) noexcept;
  interned_core& operator=(interned_core&&) noexcept;

  // States numbered so far.
  int64_t size() const;
  // The successor of state q.
  int64_t step(int64_t q, const successors& succ, const accepting& accept);
  int64_t acceptance(int64_t q) const;
  // The text of the state, the automaton's states written by f.
  std::string format(int64_t q, const formatter<int64_t>& f) const;
  std::size_t memory() const;

private:
  struct impl;
  std::unique_ptr<impl> p_;
};

} // namespace detail

// ---------------------------------------------------------------------------
// Determinisation by history trees

namespace NBAToDPA {

// An immutable history tree over states S of the input automaton.
template <class S>
class history_tree {
public:
  history_tree(std::shared_ptr<const detail::flat_history_tree> t,
               std::shared_ptr<const std::vector<S>> universe)
      : t_(std::move(t)), u_(std::move(universe)) {}

  int node_count() const { return t_->size(); }
  // Nodes are numbered 0 .. node_count()-1 in pre-order; 0 is the root.
  int name(int i) const { return t_->name.at(static_cast<std::size_t>(check(i))); }
  std::vector<S> label(int i) const {
    std::vector<S> out;
    const uint64_t* b = t_->label(check(i));
    for (int e = 0; e < t_->universe; ++e)
      if (b[e / 64] >> (e % 64) & 1) out.push_back((*u_)[static_cast<std::size_t>(e)]);
    return out;
  }
  // Indices of the children of node i, oldest first.
  std::vector<int> children(int i) const {
    check(i);
    std::vector<int> out;
    int pos = i + 1;
    for (int c = 0; c < t_->nchild[static_cast<std::size_t>(i)]; ++c) {
      out.push_back(pos);
      pos = skip(pos);
    }
    return out;
  }
  // Hash of the structure and the label bits: trees that compare equal hash alike.
  std::size_t hash() const { return t_->hash; }

  const detail::flat_history_tree& flat() const { return *t_; }
  const std::vector<S>& universe() const { return *u_; }
  bool same(const history_tree& o) const { return t_ == o.t_ && u_ == o.u_; }

private:
  int check(int i) const {
    if (i < 0 || i >= t_->size()) Qorexceptions::index_out_of_bounds("history_tree");
    return i;
  }
  int skip(int pos) const { // index after the subtree at pos
    int pending = 1;
    while (pending > 0) pending += t_->nchild[static_cast<std::size_t>(pos++)] - 1;
    return pos;
  }
  std::shared_ptr<const detail::flat_history_tree> t_;
  std::shared_ptr<const std::vector<S>> u_;
};

// Deterministic state: (root, index); priority 2n - index.
template <class S>
struct state {
  history_tree<S> root;
  int64_t index;
};

// Node order: name, then label, then children, each set as its ascending
// sequence with a proper prefix first; walked without recursion.
// The node order under a comparison function c. Roots come first: once their
// labels (the universes) agree, every other label is a bit set over the same
// sorted states, and the first differing state decides.
template <class S, class C>
int compare_trees_by(const C& c, const history_tree<S>& a, const history_tree<S>& b) {
  const auto& ta = a.flat();
  const auto& tb = b.flat();
  const auto& ua = a.universe();
  const auto& ub = b.universe();
  if (ta.name[0] != tb.name[0]) return ta.name[0] < tb.name[0] ? -1 : 1;
  if (&ua != &ub) {
    const std::size_t n = std::min(ua.size(), ub.size());
    for (std::size_t e = 0; e < n; ++e)
      if (int r = c(ua[e], ub[e])) return r;
    if (ua.size() != ub.size()) return ua.size() < ub.size() ? -1 : 1;
  }
  const int n = ta.universe;
  const int w = ta.words;
  auto next_bit = [n](const uint64_t* l, int e) {
    while (e < n) {
      const uint64_t rest = l[e / 64] >> (e % 64);
      if (rest) return e + std::countr_zero(rest);
      e = (e / 64 + 1) * 64;
    }
    return n;
  };
  auto node = [&](int i, int j) -> int {
    if (ta.name[i] != tb.name[j]) return ta.name[i] < tb.name[j] ? -1 : 1;
    const uint64_t* la = ta.label(i);
    const uint64_t* lb = tb.label(j);
    for (int k = 0; k < w; ++k) {
      const uint64_t x = la[k] ^ lb[k];
      if (!x) continue;
      const int d = k * 64 + std::countr_zero(x);
      const bool in_a = la[k] >> (d % 64) & 1;
      const int e = next_bit(in_a ? lb : la, d + 1);
      if (e >= n) return in_a ? 1 : -1; // the other set ends first
      const auto sd = static_cast<std::size_t>(d), se = static_cast<std::size_t>(e);
      return in_a ? c(ua[sd], ub[se]) : c(ua[se], ub[sd]);
    }
    return 0;
  };
  // Children still to compare on each level, kept inline for the usual depths.
  constexpr int inline_depth = 32;
  std::pair<int, int> fixed[inline_depth];
  std::vector<std::pair<int, int>> spill;
  int depth = 0;
  auto push = [&](int x, int y) {
    if (depth < inline_depth)
      fixed[depth] = {x, y};
    else
      spill.emplace_back(x, y);
    ++depth;
  };
  auto top = [&]() -> std::pair<int, int>& { return depth <= inline_depth ? fixed[depth - 1] : spill.back(); };
  auto pop = [&]() {
    if (depth > inline_depth) spill.pop_back();
    --depth;
  };
  push(ta.nchild[0], tb.nchild[0]);
  int i = 1, j = 1;
  while (depth > 0) {
    auto& f = top();
    if (f.first == 0 || f.second == 0) {
      if (f.first != f.second) return f.first == 0 ? -1 : 1;
      pop();
      continue;
    }
    --f.first;
    --f.second;
    if (int r = node(i, j)) return r;
    push(ta.nchild[i], tb.nchild[j]);
    ++i;
    ++j;
  }
  return 0;
}

template <class S>
int compare_trees(const comparator<S>& c, const history_tree<S>& a, const history_tree<S>& b) {
  if (a.same(b)) return 0;
  if (detail::is_default_integer_order(c))
    return compare_trees_by([](const S& x, const S& y) { return x < y ? -1 : (y < x ? 1 : 0); }, a, b);
  return compare_trees_by(c, a, b);
}

// "(" name "," label "," children ")", sets as "{" ... "}" with ", ".
template <class S>
std::string format_tree(const formatter<S>& f, const history_tree<S>& t) {
  const auto& ft = t.flat();
  const auto& u = t.universe();
  std::string out;
  auto open = [&](int i) {
    out += '(';
    out += std::to_string(ft.name[i]);
    out += ",{";
    bool firstel = true;
    const uint64_t* l = ft.label(i);
    for (int e = 0; e < ft.universe; ++e) {
      if (!(l[e / 64] >> (e % 64) & 1)) continue;
      if (!firstel) out += ", ";
      firstel = false;
      out += f(u[static_cast<std::size_t>(e)]);
    }
    out += "},{";
  };
  open(0);
  std::vector<std::pair<int, int>> frames{{ft.nchild[0], 0}}; // (remaining, printed)
  int i = 1;
  while (!frames.empty()) {
    auto& fr = frames.back();
    if (fr.first == 0) {
      out += "})";
      frames.pop_back();
      continue;
    }
    if (fr.second > 0) out += ", ";
    --fr.first;
    ++fr.second;
    open(i);
    frames.emplace_back(ft.nchild[i], 0);
    ++i;
  }
  return out;
}

template <class S>
comparator<state<S>> state_comparator(const comparator<S>& c) {
  return comparator<state<S>>([c](const state<S>& a, const state<S>& b) -> int {
    if (int r = compare_trees(c, a.root, b.root)) return r;
    return a.index < b.index ? -1 : (a.index > b.index ? 1 : 0);
  });
}

template <class S>
formatter<state<S>> state_formatter(const formatter<S>& f) {
  return [f](const state<S>& s) {
    std::string out = "(";
    out += format_tree(f, s.root);
    out += ',';
    out += std::to_string(s.index);
    out += ')';
    return out;
  };
}

// The history-tree determinisation with state-count bound n (1 .. max_bound).
// A step under a letter on which no state of the root label has a successor
// fails, as does a step whose priority 2n - index would be negative.
template <class S, class L>
DPA<state<S>, L> transform(const NBA<S, L>& b, int64_t n) {
  detail::checked_bound(n, "NBAToDPA.transform");
  auto init = state<S>{history_tree<S>(detail::initial_history_tree(),
                                       std::make_shared<const std::vector<S>>(1, b.initial)),
                       1};
  auto delta = [b, n](const state<S>& st, const L& l) -> state<S> {
    const auto& u = st.root.universe();
    detail::successor_table<S> t = detail::gather_successors(b, u, l);
    const int k = static_cast<int>(t.targets.size());
    if (k == 0)
      throw Qorexceptions::Failure(
          "NBAToDPA.transform: no state of the root label has a successor under the letter");
    const int w = detail::label_words(k);
    std::vector<uint64_t> succ(u.size() * static_cast<std::size_t>(w), 0);
    for (std::size_t e = 0; e < u.size(); ++e) {
      uint64_t* row = succ.data() + e * static_cast<std::size_t>(w);
      for (std::size_t p = t.offsets[e]; p < t.offsets[e + 1]; ++p) {
        const int r = t.ranks[p];
        row[r / 64] |= uint64_t{1} << (r % 64);
      }
    }
    std::vector<uint64_t> acc(static_cast<std::size_t>(w), 0);
    for (int r = 0; r < k; ++r)
      if (b.accept(t.targets[static_cast<std::size_t>(r)])) acc[r / 64] |= uint64_t{1} << (r % 64);
    detail::history_step s = detail::history_tree_step(st.root.flat(), succ, k, acc, n);
    return state<S>{history_tree<S>(std::move(s.tree),
                                    std::make_shared<const std::vector<S>>(std::move(t.targets))),
                    s.index};
  };
  return DPA<state<S>, L>{{state_comparator(b.states.first), state_formatter(b.states.second)},
                          b.alphabet,
                          std::move(init),
                          std::move(delta),
                          [n](const state<S>& s) -> int64_t { return 2 * n - s.index; }};
}

// The determinisation of an automaton over state numbers, numbered in
// first-use order (the initial state is 0): the states, successors,
// priorities (2n - index) and texts of numbering transform(b, n) with a
// numbering table. A state (a tree with its index) is kept once, in a compact
// byte form; nothing else is held per state. A step asks the states of the
// root label for their successors in ascending order, then for the acceptance
// of every successor in ascending order, as transform's delta does.
using numbered_core = detail::interned_core<detail::interned_construction::history_trees>;

} // namespace NBAToDPA

namespace detail {

// The numbered and memoised determinisation of an automaton b over state
// numbers by a core (NBAToDPA.numbered_core, NCoBAToDBA.numbered_core):
// every transition computed once per (state, letter code), the successors
// and acceptance of b asked once per (state of b, letter code) and per state
// of b. raw_timer, when given, runs during the core's own steps (b's calls
// included); cached_timer while a transition is computed and during every
// call of the record's functions.
template <class Core, class L, class A>
class numbered_determinisation {
public:
  numbered_determinisation(NBA<int64_t, L> b, std::function<uint64_t(const L&)> code,
                           std::shared_ptr<Qortiming::timer> raw_timer, std::shared_ptr<Qortiming::timer> cached_timer,
                           const std::function<Core(const NBA<int64_t, L>&)>& make_core)
      : b_(std::move(b)), code_(std::move(code)), core_(make_core(b_)), raw_(std::move(raw_timer)),
        cached_(std::move(cached_timer)) {}

  int64_t step(int64_t q, const L& l) {
    return step_by_code(q, code_(l), [&l]() -> const L& { return l; });
  }
  // step for the letter of code c; make() gives the letter itself, asked for
  // only when the transition is computed.
  template <class Make>
  int64_t step_by_code(int64_t q, uint64_t c, Make&& make) {
    check(q);
    const int known = steps_.find(static_cast<int32_t>(q), c);
    if (known >= 0) return known;
    if (cached_) Qortiming::start(*cached_);
    if (raw_) Qortiming::start(*raw_);
    const L& l = make();
    const int64_t r = core_.step(
        q, [this, &l, c](int64_t x, std::vector<int64_t>& out) { successors_of(x, l, c, out); },
        [this](int64_t x) { return accepting(x); });
    if (raw_) Qortiming::stop(*raw_);
    if (cached_) Qortiming::stop(*cached_);
    if (r > INT32_MAX) throw Qorexceptions::Failure("Qorautotransform: too many automaton states");
    steps_.insert(static_cast<int32_t>(q), c, static_cast<int>(r));
    return r;
  }
  A acceptance(int64_t q) const {
    check(q);
    return static_cast<A>(core_.acceptance(q));
  }
  std::string format(int64_t q) const {
    check(q);
    return core_.format(q, b_.states.second);
  }
  int64_t size() const { return core_.size(); }
  // (state, letter) pairs computed, and (state of b, letter) pairs asked of b.
  int64_t transitions() const { return static_cast<int64_t>(steps_.size()); }
  int64_t source_transitions() const { return static_cast<int64_t>(lists_.size()); }
  std::size_t memory() const { return core_.memory() + steps_.memory() + lists_.memory() + pool_.memory(); }

  // The record over the shared automaton (the integer order as comparator).
  static Qorautomata::DMA<int64_t, L, A> automaton(std::shared_ptr<numbered_determinisation> a) {
    auto timed = [a](auto&& f) {
      if (!a->cached_) return f();
      Qortiming::start(*a->cached_);
      auto r = f();
      Qortiming::stop(*a->cached_);
      return r;
    };
    auto delta = [a, timed](const int64_t& q, const L& l) -> int64_t { return timed([&] { return a->step(q, l); }); };
    auto accept = [a, timed](const int64_t& q) -> A { return timed([&] { return a->acceptance(q); }); };
    return Qorautomata::DMA<int64_t, L, A>{
        {Qorbasedata::Comparators::default_<int64_t>(), [a](const int64_t& q) { return a->format(q); }},
        a->b_.alphabet,
        0,
        std::move(delta),
        std::move(accept)};
  }

private:
  void check(int64_t q) const {
    if (q < 0 || q >= core_.size()) Qorexceptions::index_out_of_bounds("Qorautotransform: automaton state");
  }
  void successors_of(int64_t x, const L& l, uint64_t c, std::vector<int64_t>& out) {
    if (x < 0 || x > INT32_MAX) throw Qorexceptions::Failure("Qorautotransform: too many automaton states");
    int slot = lists_.find(static_cast<int32_t>(x), c);
    if (slot < 0) {
      scratch_.clear();
      b_.delta(x, l)([this](const int64_t& y) {
        scratch_.push_back(y);
        return true;
      });
      slot = static_cast<int>(runs_.size());
      runs_.push_back({pool_.copy(scratch_.data(), scratch_.size()), scratch_.size()});
      lists_.insert(static_cast<int32_t>(x), c, slot);
    }
    const run& r = runs_[static_cast<std::size_t>(slot)];
    out.insert(out.end(), r.first, r.first + r.count);
  }
  bool accepting(int64_t x) {
    const auto u = static_cast<std::size_t>(x);
    if (u >= accepting_.size()) accepting_.resize(u + 1, -1);
    if (accepting_[u] < 0) accepting_[u] = b_.accept(x) ? 1 : 0;
    return accepting_[u] == 1;
  }

  struct run {
    const int64_t* first;
    std::size_t count;
  };
  NBA<int64_t, L> b_;
  std::function<uint64_t(const L&)> code_;
  Core core_;
  std::shared_ptr<Qortiming::timer> raw_, cached_;
  Qorarena::pair_map steps_;
  Qorarena::pair_map lists_;
  std::vector<run> runs_;
  Qorarena::run_pool<int64_t> pool_;
  std::vector<int64_t> scratch_;
  std::vector<int8_t> accepting_;
};

} // namespace detail

namespace NBAToDPA {

// transform(b, n) for an automaton over state numbers, numbered in first-use
// order and memoised (detail::numbered_determinisation): the record from
// automaton() has the same numbers, transitions, priorities and texts as
// numbering and memoising transform(b, n).
template <class L>
class numbered : public detail::numbered_determinisation<numbered_core, L, int64_t> {
public:
  numbered(NBA<int64_t, L> b, int64_t n, std::function<uint64_t(const L&)> code,
           std::shared_ptr<Qortiming::timer> raw_timer = nullptr,
           std::shared_ptr<Qortiming::timer> cached_timer = nullptr)
      : detail::numbered_determinisation<numbered_core, L, int64_t>(
            std::move(b), std::move(code), std::move(raw_timer), std::move(cached_timer),
            [n](const NBA<int64_t, L>& a) { return numbered_core(a.initial, detail::checked_bound(n, "NBAToDPA.transform")); }) {}
  int64_t priority(int64_t q) const { return this->acceptance(q); }
  static DPA<int64_t, L> automaton(const std::shared_ptr<numbered>& a) {
    return detail::numbered_determinisation<numbered_core, L, int64_t>::automaton(a);
  }
};

} // namespace NBAToDPA

// ---------------------------------------------------------------------------
// Threshold guessing

namespace NPAToNBA {

// Absent ("DUMMY"), or (state of the input, threshold).
template <class S>
using state = std::optional<std::pair<S, int64_t>>;

// A list of thresholds is taken as the set of its values in ascending order.
inline std::vector<int64_t> normalise_thresholds(std::vector<int64_t> t) {
  std::sort(t.begin(), t.end());
  t.erase(std::unique(t.begin(), t.end()), t.end());
  return t;
}

namespace detail {
// T in the order of its set; its last element is the greatest.
template <class S, class L>
NBA<state<S>, L> transform_ordered(const NPA<S, L>& a, std::vector<int64_t> T) {
  auto c = a.states.first;
  auto f = a.states.second;
  comparator<state<S>> cmp([c](const state<S>& x, const state<S>& y) -> int {
    if (!x || !y) return x.has_value() == y.has_value() ? 0 : (x ? 1 : -1);
    if (int r = c(x->first, y->first)) return r;
    return x->second < y->second ? -1 : (x->second > y->second ? 1 : 0);
  });
  formatter<state<S>> fmt = [f](const state<S>& x) -> std::string {
    if (!x) return "DUMMY";
    return "((" + f(x->first) + "," + (x->second >= 0 ? std::to_string(x->second) : "?") + "))";
  };
  state<S> init;
  if (!T.empty()) init = std::make_pair(a.initial, T.back());
  auto d = a.delta;
  auto pr = a.accept;
  auto delta = [d, pr, T](const state<S>& q, const L& l) -> cb_iterator<state<S>> {
    return [d, pr, T, q, l](const std::function<bool(const state<S>&)>& cb) {
      if (!q) return;
      const int64_t k = q->second;
      bool go = true;
      d(q->first, l)([&](const S& s) {
        const int64_t p = pr(s);
        for (int64_t x : T) {
          if (!go) break;
          if (x <= k && (p % 2 == 0 || p < x)) go = cb(state<S>(std::make_pair(s, x)));
        }
        return go;
      });
    };
  };
  auto accept = [pr](const state<S>& q) {
    if (!q) return false;
    const int64_t p = pr(q->first);
    return p % 2 == 0 && p >= q->second;
  };
  return NBA<state<S>, L>{{cmp, fmt}, a.alphabet, init, std::move(delta), std::move(accept)};
}
} // namespace detail

template <class S, class L>
NBA<state<S>, L> transform(const NPA<S, L>& a, const std::vector<int64_t>& thresholds) {
  return detail::transform_ordered(a, normalise_thresholds(thresholds));
}
// Thresholds visited in the set's ascending order.
template <class S, class L>
NBA<state<S>, L> transform(const NPA<S, L>& a, const Qorset::TreeSet<int64_t>& thresholds) {
  return detail::transform_ordered(a, thresholds.elements());
}

// a * b + 1, failing instead of overflowing.
inline int64_t size_upper_bound(int64_t a, int64_t b) {
  int64_t p;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &p) || p == std::numeric_limits<int64_t>::max())
    throw Qorexceptions::InvalidArgument("NPAToNBA.size_upper_bound: out of range");
  return p + 1;
}

} // namespace NPAToNBA

namespace DPAToNBA {
template <class S, class L, class T>
NBA<NPAToNBA::state<S>, L> transform(const DPA<S, L>& a, const T& thresholds) {
  return NPAToNBA::transform(DPAAsNPA::transform(a), thresholds);
}
inline int64_t size_upper_bound(int64_t a, int64_t b) { return NPAToNBA::size_upper_bound(a, b); }
} // namespace DPAToNBA

namespace NPAToDPA {
// NBAToDPA of the threshold automaton with the bound |T| * n + 1.
namespace detail {
inline int64_t composed_bound(std::size_t thresholds, int64_t n) {
  int64_t p;
  if (n < 0 || __builtin_mul_overflow(static_cast<int64_t>(thresholds), n, &p) || p >= max_bound)
    throw Qorexceptions::InvalidArgument("NPAToDPA.transform: bound out of range");
  return p + 1;
}
} // namespace detail

template <class S, class L>
DPA<NBAToDPA::state<NPAToNBA::state<S>>, L> transform(const NPA<S, L>& a,
                                                       const std::vector<int64_t>& thresholds,
                                                       int64_t n) {
  const auto T = NPAToNBA::normalise_thresholds(thresholds);
  return NBAToDPA::transform(NPAToNBA::detail::transform_ordered(a, T),
                             detail::composed_bound(T.size(), n));
}
template <class S, class L>
DPA<NBAToDPA::state<NPAToNBA::state<S>>, L> transform(const NPA<S, L>& a,
                                                       const Qorset::TreeSet<int64_t>& thresholds,
                                                       int64_t n) {
  const auto T = thresholds.elements();
  return NBAToDPA::transform(NPAToNBA::detail::transform_ordered(a, T),
                             detail::composed_bound(T.size(), n));
}
} // namespace NPAToDPA

// ---------------------------------------------------------------------------
// Breakpoint construction

namespace NCoBAToDBA {

// (S, O): the reachable set and the part still owing a visit to an accepting state.
template <class S>
class state {
public:
  // Both lists ascending under the automaton's state comparator, o within s.
  state(std::vector<S> s, std::vector<S> o)
      : p_(std::make_shared<const std::pair<std::vector<S>, std::vector<S>>>(std::move(s),
                                                                               std::move(o))) {}
  const std::vector<S>& set() const { return p_->first; }
  const std::vector<S>& open() const { return p_->second; }
  bool same(const state& o) const { return p_ == o.p_; }

private:
  std::shared_ptr<const std::pair<std::vector<S>, std::vector<S>>> p_;
};

template <class S, class L>
DBA<state<S>, L> transform(const NBA<S, L>& b) {
  auto c = b.states.first;
  auto f = b.states.second;
  comparator<state<S>> cmp([c](const state<S>& x, const state<S>& y) -> int {
    if (x.same(y)) return 0;
    if (int r = detail::compare_sets(c, x.set(), y.set())) return r;
    return detail::compare_sets(c, x.open(), y.open());
  });
  formatter<state<S>> fmt = [f](const state<S>& x) {
    return "(" + detail::format_set(f, x.set()) + "," + detail::format_set(f, x.open()) + ")";
  };
  std::vector<S> s0{b.initial};
  state<S> init(s0, b.accept(b.initial) ? std::vector<S>{} : s0);
  auto delta = [b, c](const state<S>& st, const L& l) -> state<S> {
    const auto& S0 = st.set();
    const auto& O0 = st.open();
    // O lies within S, except in states made by hand: ask for those too.
    const bool inside = std::includes(S0.begin(), S0.end(), O0.begin(), O0.end(),
                                      [&](const S& x, const S& y) { return c(x, y) < 0; });
    const std::vector<S> sources = inside ? S0 : detail::sorted_union<S>(c, {&S0, &O0});
    detail::successor_table<S> t = detail::gather_successors(b, sources, l);
    std::vector<char> accepting(t.targets.size());
    for (std::size_t r = 0; r < t.targets.size(); ++r) accepting[r] = b.accept(t.targets[r]);
    // Successors of S, and of O when O is not empty, by rank.
    std::vector<char> in_s(t.targets.size(), 0), in_o(t.targets.size(), 0);
    std::size_t oi = 0;
    for (std::size_t e = 0; e < sources.size(); ++e) {
      const bool from_s = inside || std::binary_search(S0.begin(), S0.end(), sources[e],
                                                       [&](const S& x, const S& y) {
                                                         return c(x, y) < 0;
                                                       });
      while (oi < O0.size() && c(O0[oi], sources[e]) < 0) ++oi;
      const bool from_o = oi < O0.size() && c(O0[oi], sources[e]) == 0;
      for (std::size_t p = t.offsets[e]; p < t.offsets[e + 1]; ++p) {
        if (from_s) in_s[static_cast<std::size_t>(t.ranks[p])] = 1;
        if (from_o) in_o[static_cast<std::size_t>(t.ranks[p])] = 1;
      }
    }
    const bool breakpoint = O0.empty();
    std::vector<S> s1, o1;
    for (std::size_t r = 0; r < t.targets.size(); ++r) {
      if (in_s[r]) s1.push_back(t.targets[r]);
      if (!accepting[r] && (breakpoint ? in_s[r] : in_o[r])) o1.push_back(t.targets[r]);
    }
    return state<S>(std::move(s1), std::move(o1));
  };
  return DBA<state<S>, L>{{cmp, fmt}, b.alphabet, std::move(init), std::move(delta),
                          [](const state<S>& x) { return x.open().empty(); }};
}

// The breakpoint construction of an automaton over state numbers, numbered
// in first-use order (the initial state is 0): the states, successors,
// acceptance (1 when O is empty, else 0) and texts of numbering transform(b)
// with a numbering table, each state kept once in a compact byte form. A step
// asks the states of S for their successors in ascending order, then for the
// acceptance of every successor in ascending order.
using numbered_core = detail::interned_core<detail::interned_construction::breakpoints>;

// transform(b) for an automaton over state numbers, numbered in first-use
// order and memoised (detail::numbered_determinisation): the record from
// automaton() has the same numbers, transitions, acceptance and texts as
// numbering and memoising transform(b).
template <class L>
class numbered : public detail::numbered_determinisation<numbered_core, L, bool> {
public:
  numbered(NBA<int64_t, L> b, std::function<uint64_t(const L&)> code,
           std::shared_ptr<Qortiming::timer> raw_timer = nullptr,
           std::shared_ptr<Qortiming::timer> cached_timer = nullptr)
      : detail::numbered_determinisation<numbered_core, L, bool>(
            std::move(b), std::move(code), std::move(raw_timer), std::move(cached_timer),
            [](const NBA<int64_t, L>& a) { return numbered_core(a.initial, a.accept(a.initial) ? 1 : 0); }) {}
  static DBA<int64_t, L> automaton(const std::shared_ptr<numbered>& a) {
    return detail::numbered_determinisation<numbered_core, L, bool>::automaton(a);
  }
};

} // namespace NCoBAToDBA

// ---------------------------------------------------------------------------
// Lists of breakpoint pairs

namespace NBAToNPA {

// Most successor lists (and candidate pairs) one step may build.
inline constexpr std::size_t max_successors = std::size_t{1} << 22;

template <class S>
using pair = std::pair<std::vector<S>, std::vector<S>>;

// (list of pairs (S, X), index); priority 2k - index.
template <class S>
class state {
public:
  // Every set ascending under the automaton's state comparator.
  state(std::vector<pair<S>> list, int64_t index)
      : l_(std::make_shared<const std::vector<pair<S>>>(std::move(list))), index_(index) {}
  const std::vector<pair<S>>& list() const { return *l_; }
  int64_t index() const { return index_; }

private:
  std::shared_ptr<const std::vector<pair<S>>> l_;
  int64_t index_;
};

// 2c - 2 for the first (1-based) position c whose X equals its S, else 2m - 1.
template <class S>
int64_t list_index(const std::vector<pair<S>>& l) {
  for (std::size_t i = 0; i < l.size(); ++i)
    if (l[i].first.size() == l[i].second.size()) return 2 * static_cast<int64_t>(i + 1) - 2;
  return 2 * static_cast<int64_t>(l.size()) - 1;
}

template <class S, class L>
NPA<state<S>, L> transform(const NBA<S, L>& b, int64_t k) {
  detail::checked_bound(k, "NBAToNPA.transform");
  auto c = b.states.first;
  auto f = b.states.second;
  comparator<state<S>> cmp([c](const state<S>& x, const state<S>& y) -> int {
    const auto& a = x.list();
    const auto& d = y.list();
    if (a.size() != d.size()) return a.size() < d.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (int r = detail::compare_sets(c, a[i].first, d[i].first)) return r;
      if (int r = detail::compare_sets(c, a[i].second, d[i].second)) return r;
    }
    return x.index() < y.index() ? -1 : (x.index() > y.index() ? 1 : 0);
  });
  formatter<state<S>> fmt = [f](const state<S>& x) {
    std::string out = "([";
    const auto& l = x.list();
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (i > 0) out += ", ";
      out += '(';
      out += detail::format_set(f, l[i].first);
      out += ',';
      out += detail::format_set(f, l[i].second);
      out += ')';
    }
    return out + "]," + std::to_string(x.index()) + ")";
  };
  std::vector<S> s0{b.initial};
  std::vector<pair<S>> l0{pair<S>{s0, b.accept(b.initial) ? s0 : std::vector<S>{}}};
  const int64_t i0 = list_index(l0);
  state<S> init(std::move(l0), i0);

  auto delta = [b, c](const state<S>& st, const L& l) -> cb_iterator<state<S>> {
    const auto& lst = st.list();
    std::vector<const std::vector<S>*> parts;
    for (const auto& p : lst) {
      parts.push_back(&p.first);
      parts.push_back(&p.second);
    }
    const std::vector<S> sources = detail::sorted_union(c, parts);
    detail::successor_table<S> t = detail::gather_successors(b, sources, l);
    if (t.targets.size() > 64)
      throw Qorexceptions::Failure("NBAToNPA.transform: too many successor states");
    std::vector<uint64_t> succ(sources.size(), 0);
    for (std::size_t e = 0; e < sources.size(); ++e)
      for (std::size_t p = t.offsets[e]; p < t.offsets[e + 1]; ++p)
        succ[e] |= uint64_t{1} << t.ranks[p];
    uint64_t accepting = 0;
    for (std::size_t r = 0; r < t.targets.size(); ++r)
      if (b.accept(t.targets[r])) accepting |= uint64_t{1} << r;
    auto image = [&](const std::vector<S>& set) {
      uint64_t m = 0;
      std::size_t e = 0;
      for (const S& s : set) {
        while (c(sources[e], s) < 0) ++e; // set is a sorted part of sources
        m |= succ[e];
      }
      return m;
    };
    std::vector<detail::pair_source> src;
    for (const auto& p : lst)
      src.push_back({image(p.first), image(p.second),
                     detail::compare_sets(c, p.first, p.second) == 0});
    auto lists = detail::pair_list_successors(src, accepting, max_successors);
    auto states_of = [&](uint64_t m) {
      std::vector<S> out;
      for (; m; m &= m - 1) out.push_back(t.targets[static_cast<std::size_t>(__builtin_ctzll(m))]);
      return out;
    };
    auto result = std::make_shared<std::vector<state<S>>>();
    result->reserve(lists.size());
    for (const auto& ml : lists) {
      std::vector<pair<S>> nl;
      nl.reserve(ml.size());
      for (const auto& mp : ml) nl.emplace_back(states_of(mp.set), states_of(mp.seen));
      const int64_t idx = list_index(nl);
      result->emplace_back(std::move(nl), idx);
    }
    // Computed in full before the first is handed out; the consumer may stop.
    return [result](const std::function<bool(const state<S>&)>& cb) {
      for (const auto& s : *result)
        if (!cb(s)) return;
    };
  };
  auto accept = [k](const state<S>& x) -> int64_t {
    const int64_t p = 2 * k - x.index();
    if (p < 0)
      throw Qorexceptions::Failure("NBAToNPA.transform: bound " + std::to_string(k) +
                                   " too small for a list of " + std::to_string(x.list().size()) +
                                   " pairs");
    return p;
  };
  return NPA<state<S>, L>{{cmp, fmt}, b.alphabet, std::move(init), std::move(delta),
                          std::move(accept)};
}

} // namespace NBAToNPA

} // namespace Qorautotransform
