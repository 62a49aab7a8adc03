// On-the-fly parity games and the wrappers that turn one into another
// (compaction, escaping, timing, memoisation, numbering), the explicit game
// built from a numbered one, and the writers of the parity game and solution
// text formats.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorarena.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qortiming.hpp"

namespace Qorgames {

// ---------------------------------------------------------------------------
// Flat node tables

// The nodes 0 .. size-1 of a numbered game: priority, owner (0 or 1; -1 for
// an undefined slot) and, once the node is expanded, its successors. Storage
// grows in large blocks and never moves, so nothing is copied as it grows and
// the successor runs handed out stay valid.
class game_table {
public:
  int size() const { return static_cast<int>(prio_.size()); }
  // Appends node size(); fails beyond INT_MAX nodes.
  int add_node(std::int64_t priority, int owner);
  bool expanded(int i) const { return len_[static_cast<std::size_t>(i)] >= 0; }
  // Node i's successors, given once.
  void set_successors(int i, const int* first, std::size_t count);
  // Unchecked reads of a node below size().
  std::int64_t priority(int i) const { return prio_[static_cast<std::size_t>(i)]; }
  int owner(int i) const { return owner_[static_cast<std::size_t>(i)]; }
  // Empty while unexpanded.
  std::span<const int> successors(int i) const {
    const auto u = static_cast<std::size_t>(i);
    const int n = len_[u];
    return n > 0 ? std::span<const int>(succ_[u], static_cast<std::size_t>(n)) : std::span<const int>();
  }
  void check(int i) const;  // "DynArray.get: index out of bounds" outside 0 .. size-1
  std::size_t memory() const;

private:
  Qorarena::chunked_array<std::int64_t> prio_;
  Qorarena::chunked_array<std::int8_t> owner_;
  Qorarena::chunked_array<const int*> succ_;
  Qorarena::chunked_array<std::int32_t> len_;  // -1 while unexpanded
  Qorarena::run_pool<int> pool_;
};

// What a game over node numbers may offer besides its functions: the table
// that delta, omega and player answer from, and the function that fills in
// node i's successors (i below the table's size). Explorers then read the
// nodes in place.
struct numbered_nodes {
  std::shared_ptr<game_table> table;
  std::function<void(int)> expand;
};

// ---------------------------------------------------------------------------
// On-the-fly games

// Two hints no operation here reads, and the comparator the caching wrappers
// need to recognise a position met before.
template <class Pos>
struct initpg_info {
  std::optional<int> first_hint;
  std::optional<int> second_hint;
  std::optional<Qorbasedata::comparator<Pos>> compare;
  // Optional hash that agrees with compare (positions it calls equal hash
  // alike). With it the caching and numbering wrappers index positions by
  // hash instead of by an ordered map: same numbers, far fewer comparisons.
  std::function<std::size_t(const Pos&)> hash;
  // Only for games over node numbers whose answers come from a table (see
  // numbered_nodes); wrappers that answer differently leave it out.
  std::optional<numbered_nodes> numbered;
};

// The game record (initial position, successors, priority, owner, label)
// together with its info. player answers true for a position of player 0.
template <class Pos>
struct initpg {
  Pos initial;
  std::function<std::vector<Pos>(const Pos&)> delta;
  std::function<std::int64_t(const Pos&)> omega;
  std::function<bool(const Pos&)> player;
  std::function<std::string(const Pos&)> format;
  initpg_info<Pos> info;
};

// Position of a compacted game: (wrapped position, priority).
template <class Pos>
using compact_position = std::pair<Pos, std::int64_t>;

// Result of numbering a game: the game over node numbers and the two
// conversions between positions and numbers.
template <class Pos>
struct int_cached_initpg {
  initpg<int> game;
  std::function<int(const Pos&)> position_to_number;
  std::function<Pos(int)> number_to_position;
};

namespace detail {

template <class T>
concept HasStructural = requires(const T& a) {
  { Qorbasedata::Structural<T>::compare(a, a) } -> std::convertible_to<int>;
};

// Strict weak order for the standard containers from a three-way comparator.
template <class T>
struct less_by {
  Qorbasedata::comparator<T> cmp;
  bool operator()(const T& a, const T& b) const { return cmp(a, b) < 0; }
};

inline Qorbasedata::comparator<int> int_order() {
  return Qorbasedata::comparator<int>([](const int& a, const int& b) { return a < b ? -1 : (b < a ? 1 : 0); });
}

// Raised for a number the numbering never gave out.
[[noreturn]] void unknown_number();

inline std::size_t mix_hash(std::size_t h) {
  std::uint64_t x = static_cast<std::uint64_t>(h) + 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<std::size_t>(x ^ (x >> 31));
}

// Open-addressing index from positions to dense numbers 0 .. n-1. The
// positions themselves live with the caller (key(i) reads number i's);
// equality is the game's comparator answering 0.
template <class Pos>
class hashed_index {
public:
  hashed_index(std::function<std::size_t(const Pos&)> hash, Qorbasedata::comparator<Pos> cmp)
      : hash_(std::move(hash)), cmp_(std::move(cmp)), slots_(16, -1), mask_(15) {}

  // The number of s, or -1; h is s's hash as returned by hash_of.
  template <class Key>
  int find(const Pos& s, std::size_t h, const Key& key) const {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const int n = slots_[i];
      if (n < 0) return -1;
      if (hashes_[static_cast<std::size_t>(n)] == h && cmp_(s, key(n)) == 0) return n;
    }
  }
  // Records number n (the next one) for a position of hash h not present.
  void insert(std::size_t h, int n) {
    hashes_.push_back(h);
    if (hashes_.size() * 2 > slots_.size()) grow();
    else place(h, n);
  }
  std::size_t hash_of(const Pos& s) const { return mix_hash(hash_(s)); }

private:
  void place(std::size_t h, int n) {
    std::size_t i = h & mask_;
    while (slots_[i] >= 0) i = (i + 1) & mask_;
    slots_[i] = n;
  }
  void grow() {
    slots_.assign(slots_.size() * 2, -1);
    mask_ = slots_.size() - 1;
    for (std::size_t n = 0; n < hashes_.size(); ++n) place(hashes_[n], static_cast<int>(n));
  }

  std::function<std::size_t(const Pos&)> hash_;
  Qorbasedata::comparator<Pos> cmp_;
  std::vector<int> slots_;
  std::vector<std::size_t> hashes_;
  std::size_t mask_;
};

// Integer labels that follow a total order of ids added one by one, so that
// sorting by label sorts by that order: adding an id costs one search with
// the order's comparator, sorting costs none. When two neighbours' labels
// leave no room, the smallest enclosing aligned label range that is sparse
// enough is spread out evenly again (amortised logarithmic relabelling).
template <class Less>
class order_labels {
public:
  explicit order_labels(Less less) : set_(std::move(less)) {}

  std::uint64_t label(int id) {
    const auto u = static_cast<std::size_t>(id);
    if (u < label_.size() && label_[u] != 0) return label_[u];
    if (label_.size() <= u) label_.resize(std::max(u + 1, 2 * label_.size()), 0);
    const auto it = set_.insert(id).first;
    const std::uint64_t before = it == set_.begin() ? 0 : label_[static_cast<std::size_t>(*std::prev(it))];
    const auto next = std::next(it);
    const std::uint64_t after = next == set_.end() ? top : label_[static_cast<std::size_t>(*next)];
    if (after - before > 1) label_[u] = before + (after - before) / 2;
    else spread(it, before);
    return label_[u];
  }

private:
  using iterator = typename std::set<int, Less>::iterator;
  static constexpr std::uint64_t top = std::uint64_t{1} << 62;  // labels lie in (0, top)

  // Relabels, around the new id at it, the first range [lo, lo + 2^i) that
  // holds few enough labels: at most 1.6^i of its 2^i values.
  void spread(iterator it, std::uint64_t before) {
    iterator first = it, last = std::next(it);
    std::size_t count = 1;
    double room = 1.0;
    for (int i = 1; i <= 62; ++i) {
      room *= 1.6;
      const std::uint64_t size = std::uint64_t{1} << i;
      const std::uint64_t lo = i == 62 ? 0 : before & ~(size - 1);
      const std::uint64_t hi = i == 62 ? top : lo + size;
      while (first != set_.begin() && label_[static_cast<std::size_t>(*std::prev(first))] >= lo) {
        --first;
        ++count;
      }
      while (last != set_.end() && label_[static_cast<std::size_t>(*last)] < hi) {
        ++last;
        ++count;
      }
      if (i == 62 || static_cast<double>(count) <= room) {
        const std::uint64_t step = (hi - lo) / (count + 1);
        std::uint64_t l = lo;
        for (iterator x = first; x != last; ++x) label_[static_cast<std::size_t>(*x)] = (l += step);
        return;
      }
    }
  }

  std::set<int, Less> set_;
  std::vector<std::uint64_t> label_;  // by id; 0: not added
};

// Chain compaction over positions that the caller numbers densely (ids 0, 1,
// ...). The accessor A answers for an id already handed out:
//   std::pair<const int*, int> successors(int)  the wrapped successor ids in
//                                 the wrapped order; computed on first use,
//                                 which may hand out new ids; valid until the
//                                 next call of successors
//   bool player(int); bool marked(int); std::int64_t omega(int);
//   int compare(int, int)         the order of the positions
// Unmarked positions that lie on a cycle of unmarked positions keep their
// plain successors like marked ones: a chain that went round such a cycle
// would close it with the priority it carried into it, not with the cycle's
// own. Every other unmarked position gets the ends of its chains.
//
// The wrapped successors are asked in the order in which a walk over
// (position, priority) pairs, taking the least pair first, asks for them the
// first time, so that games which number something while they are asked
// (automaton states) number it alike.
template <class A>
class chain_compactor {
public:
  using chain_end = std::pair<int, std::int64_t>;

  explicit chain_compactor(A a) : a_(std::move(a)) {}
  chain_compactor(const chain_compactor&) = delete;  // labels_ holds the address of a_

  // Whether s keeps its plain successors.
  bool plain(int s) {
    if (a_.marked(s)) return true;
    fit(s);
    if (!st_[static_cast<std::size_t>(s)].explored) explore(s);
    return st_[static_cast<std::size_t>(s)].cyclic != 0;
  }

  // For a position that is not plain: the end of every chain from s with the
  // largest priority met after s (s's own priority is not counted),
  // ascending by position and then priority. Kept from the second request of
  // a position on (a chain start asked once, as in the validity games, costs
  // no memory).
  struct end_range {
    const chain_end* first;
    const chain_end* last;
    const chain_end* begin() const { return first; }
    const chain_end* end() const { return last; }
  };
  end_range ends(int s) { return ends(s, true); }

  // The same ends grouped by position, each position's priorities ascending,
  // the positions in no fixed order unless the ends were kept (then as
  // ends()). For callers that put only some of them in order (by order()).
  end_range grouped_ends(int s) { return ends(s, false); }

  // Sorts distinct ids by the positions' order.
  void order(std::vector<int>& ids) { std::sort(ids.begin(), ids.end(), less_position{&a_}); }

private:
  // The same for ids that recur from call to call: long lists by labels that
  // follow the order, each id placed once.
  void order_recurring(std::vector<int>& ids) {
    if (ids.size() <= 32) {
      order(ids);
      return;
    }
    keyed_.clear();
    for (const int id : ids) keyed_.emplace_back(labels_.label(id), id);
    std::sort(keyed_.begin(), keyed_.end());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = keyed_[i].second;
  }

  end_range ends(int s, bool ordered) {
    if (plain(s)) throw Qorexceptions::Failure("chain_compactor: position keeps its plain successors");
    position_state& x = st_[static_cast<std::size_t>(s)];
    if (x.memo_count >= 0) {
      const chain_end* first = memo_.data() + x.memo_at;
      return {first, first + x.memo_count};
    }
    const bool again = x.memo_count == -2;
    collect(s, ordered || again);  // kept ends are in order
    position_state& y = st_[static_cast<std::size_t>(s)];
    if (!again) {
      y.memo_count = -2;  // asked once
      return {last_.data(), last_.data() + last_.size()};
    }
    y.memo_at = small_offset(memo_.size());
    y.memo_count = static_cast<int>(last_.size());
    memo_.insert(memo_.end(), last_.begin(), last_.end());
    return {memo_.data() + y.memo_at, memo_.data() + memo_.size()};
  }

  // An edge of an explored position, with what the walks need of its target.
  struct edge {
    int to;
    bool inner;  // unmarked, of the source's player and not on a cycle: the chain goes on
    std::int64_t omega;
  };

  static std::uint32_t small_offset(std::size_t n) {
    if (n > UINT32_MAX) throw Qorexceptions::Failure("get_compact_initpg: too many moves");
    return static_cast<std::uint32_t>(n);
  }

  void fit(int id) {
    if (id < 0) throw Qorexceptions::InvalidArgument("chain_compactor: negative position id");
    const auto n = static_cast<std::size_t>(id) + 1;
    if (st_.size() < n) {
      st_.resize(n);
      end_mask_.resize(n, 0);
    }
  }

  // Asks the successors of every unmarked position reachable from s through
  // unmarked positions, least position first, records their edges and finds
  // which of them lie on cycles. Positions explored before can reach none of
  // the new ones.
  void explore(int s) {
    // A heap of the positions waiting, least first.
    // A new successor less than every waiting position is the next one
    // without passing through the heap (a chain mostly goes on with one).
    const auto greater = [this](int x, int y) { return a_.compare(x, y) > 0; };
    std::vector<int>& heap = heap_;
    heap.clear();
    int next = s;
    fresh_.clear();
    const std::size_t edges_before = edges_.size();
    st_[static_cast<std::size_t>(s)].queued = 1;
    try {
      while (next >= 0 || !heap.empty()) {
        const int v = next >= 0 ? next : heap.front();
        const auto [succ, count] = a_.successors(v);
        if (next >= 0) {
          next = -1;
        } else {
          std::pop_heap(heap.begin(), heap.end(), greater);
          heap.pop_back();
        }
        st_[static_cast<std::size_t>(v)].explored = 1;
        fresh_.push_back(v);
        st_[static_cast<std::size_t>(v)].edge_at = small_offset(edges_.size());
        st_[static_cast<std::size_t>(v)].edge_count = count;
        for (int k = 0; k < count; ++k) {
          const int c = succ[k];
          fit(c);
          const std::int64_t w = a_.omega(c);
          note(w);
          edges_.push_back(edge{c, false, w});
          const auto uc = static_cast<std::size_t>(c);
          if (st_[uc].explored || st_[uc].queued || a_.marked(c)) continue;
          st_[uc].queued = 1;
          if (next < 0) {
            next = c;
            continue;
          }
          // The lesser of c and next stays next.
          int later = c;
          if (a_.compare(c, next) < 0) std::swap(later, next);
          heap.push_back(later);
          std::push_heap(heap.begin(), heap.end(), greater);
        }
        if (next >= 0 && !heap.empty() && a_.compare(next, heap.front()) > 0) {
          heap.push_back(next);
          std::push_heap(heap.begin(), heap.end(), greater);
          next = -1;
        }
      }
    } catch (...) {
      // A failing wrapped game leaves nothing half explored.
      for (const int v : fresh_) st_[static_cast<std::size_t>(v)].explored = 0;
      for (const int v : heap) st_[static_cast<std::size_t>(v)].queued = 0;
      if (next >= 0) st_[static_cast<std::size_t>(next)].queued = 0;
      for (const int v : fresh_) st_[static_cast<std::size_t>(v)].queued = 0;
      edges_.resize(edges_before);
      throw;
    }
    mark_cycles();
    for (const int v : fresh_) {
      const bool pl = a_.player(v);
      for (edge& e : edges_from(v))
        e.inner = !a_.marked(e.to) && a_.player(e.to) == pl && !st_[static_cast<std::size_t>(e.to)].cyclic;
    }
  }

  struct edge_range {
    edge* first;
    edge* last;
    edge* begin() const { return first; }
    edge* end() const { return last; }
  };
  edge_range edges_from(int v) {
    const position_state& x = st_[static_cast<std::size_t>(v)];
    return {edges_.data() + x.edge_at, edges_.data() + x.edge_at + x.edge_count};
  }

  // Strongly connected components of the newly explored positions (Tarjan's
  // algorithm on an explicit stack); members of a component with a cycle are
  // marked cyclic.
  void mark_cycles() {
    const int n = static_cast<int>(fresh_.size());
    for (int i = 0; i < n; ++i) st_[static_cast<std::size_t>(fresh_[static_cast<std::size_t>(i)])].local = i;
    std::vector<int>& index = index_;
    std::vector<int>& low = low_;
    std::vector<char>& on_stack = on_stack_;
    std::vector<int>& component = component_;
    std::vector<std::pair<int, std::size_t>>& call = call_;  // (local node, next edge)
    index.assign(static_cast<std::size_t>(n), -1);
    low.assign(static_cast<std::size_t>(n), 0);
    on_stack.assign(static_cast<std::size_t>(n), 0);
    component.clear();
    call.clear();
    int counter = 0;
    for (int root = 0; root < n; ++root) {
      if (index[static_cast<std::size_t>(root)] >= 0) continue;
      call.emplace_back(root, 0);
      while (!call.empty()) {
        const int v = call.back().first;
        const auto uv = static_cast<std::size_t>(v);
        if (index[uv] < 0) {
          index[uv] = low[uv] = counter++;
          component.push_back(v);
          on_stack[uv] = 1;
        }
        const int id = fresh_[uv];
        const edge_range out = edges_from(id);
        const std::size_t count = static_cast<std::size_t>(out.last - out.first);
        bool descended = false;
        while (call.back().second < count) {
          const int c = out.first[call.back().second++].to;
          const int w = st_[static_cast<std::size_t>(c)].local;
          if (w < 0 || a_.marked(c)) continue;  // explored before, or marked
          const auto uw = static_cast<std::size_t>(w);
          if (w == v) st_[static_cast<std::size_t>(id)].cyclic = 1;  // a position that is its own successor
          if (index[uw] < 0) {
            call.emplace_back(w, 0);
            descended = true;
            break;
          }
          if (on_stack[uw]) low[uv] = std::min(low[uv], index[uw]);
        }
        if (descended) continue;
        if (low[uv] == index[uv]) {
          std::size_t first = component.size() - 1;
          while (component[first] != v) --first;
          const bool cycle = component.size() - first > 1;
          for (std::size_t i = first; i < component.size(); ++i) {
            const auto m = static_cast<std::size_t>(component[i]);
            on_stack[m] = 0;
            if (cycle) st_[static_cast<std::size_t>(fresh_[m])].cyclic = 1;
          }
          component.resize(first);
        }
        call.pop_back();
        if (!call.empty()) {
          const auto up = static_cast<std::size_t>(call.back().first);
          low[up] = std::min(low[up], low[uv]);
        }
      }
    }
    for (const int v : fresh_) st_[static_cast<std::size_t>(v)].local = -1;
  }

  // The ends of the chains from s into last_, ordered or only grouped by
  // position. Its chain positions (inner edges from s) form an acyclic graph;
  // the priorities with which each is reached are carried along it in
  // topological order, as bit sets over the priorities met while there are at
  // most 63 of them.
  void collect(int s, bool ordered) {
    // Reverse post-order of a depth-first walk over the inner edges.
    order_.clear();
    call_.assign(1, {s, 0});
    st_[static_cast<std::size_t>(s)].local = 0;
    while (!call_.empty()) {
      const int v = call_.back().first;
      const edge_range out = edges_from(v);
      const std::size_t count = static_cast<std::size_t>(out.last - out.first);
      bool descended = false;
      while (call_.back().second < count) {
        const edge& e = out.first[call_.back().second++];
        if (!e.inner || st_[static_cast<std::size_t>(e.to)].local >= 0) continue;
        st_[static_cast<std::size_t>(e.to)].local = 0;
        call_.emplace_back(e.to, 0);
        descended = true;
        break;
      }
      if (descended) continue;
      order_.push_back(v);
      call_.pop_back();
    }
    std::reverse(order_.begin(), order_.end());
    const std::size_t n = order_.size();
    for (std::size_t i = 0; i < n; ++i) st_[static_cast<std::size_t>(order_[i])].local = static_cast<int>(i);
    std::vector<chain_end>& result = last_;
    result.clear();
    std::vector<int>& ends = end_ids_;
    ends.clear();
    if (!many_priorities_) {
      // Bit 0: no priority met yet; bit r + 1: the r-th least priority met so
      // far in the run is the largest. The ends collect their bits too.
      std::vector<std::uint64_t>& reached = masks_;
      reached.assign(n, 0);
      reached[0] = 1;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t here = reached[i];
        for (const edge& e : edges_from(order_[i])) {
          const int w = rank_[static_cast<std::size_t>(e.omega)] + 1;
          const std::uint64_t below = (std::uint64_t{1} << w) - 1;
          const std::uint64_t there = (here & ~below) | ((here & below) ? std::uint64_t{1} << w : 0);
          if (e.inner) {
            reached[static_cast<std::size_t>(st_[static_cast<std::size_t>(e.to)].local)] |= there;
          } else {
            std::uint64_t& m = end_mask_[static_cast<std::size_t>(e.to)];
            if (!m) ends.push_back(e.to);
            m |= there;
          }
        }
      }
      for (const int v : order_) st_[static_cast<std::size_t>(v)].local = -1;
      if (ordered) order_recurring(ends);
      for (const int c : ends) {
        std::uint64_t& m = end_mask_[static_cast<std::size_t>(c)];
        for (std::uint64_t b = m; b; b &= b - 1)
          result.emplace_back(c, priorities_[static_cast<std::size_t>(std::countr_zero(b) - 1)]);
        m = 0;
      }
      return;
    }
    // Many priorities: sorted lists of them.
    std::vector<std::vector<std::int64_t>> reached(n);
    reached[0].push_back(-1);  // none yet at s
    for (std::size_t i = 0; i < n; ++i) {
      const std::vector<std::int64_t> here = std::move(reached[i]);
      for (const edge& e : edges_from(order_[i])) {
        if (e.inner) {
          auto& r = reached[static_cast<std::size_t>(st_[static_cast<std::size_t>(e.to)].local)];
          for (const std::int64_t q : here) {
            const std::int64_t m = std::max(q, e.omega);
            auto it = std::lower_bound(r.begin(), r.end(), m);
            if (it == r.end() || *it != m) r.insert(it, m);
          }
        } else {
          if (end_mask_[static_cast<std::size_t>(e.to)] == 0) {
            end_mask_[static_cast<std::size_t>(e.to)] = 1;
            ends.push_back(e.to);
          }
          for (const std::int64_t q : here) result.emplace_back(e.to, std::max(q, e.omega));
        }
      }
    }
    for (const int v : order_) st_[static_cast<std::size_t>(v)].local = -1;
    order_recurring(ends);
    for (std::size_t i = 0; i < ends.size(); ++i) {
      end_mask_[static_cast<std::size_t>(ends[i])] = 0;
      st_[static_cast<std::size_t>(ends[i])].local = static_cast<int>(i);
    }
    std::sort(result.begin(), result.end(), [this](const chain_end& x, const chain_end& y) {
      const int rx = st_[static_cast<std::size_t>(x.first)].local, ry = st_[static_cast<std::size_t>(y.first)].local;
      return rx != ry ? rx < ry : x.second < y.second;
    });
    result.erase(std::unique(result.begin(), result.end()), result.end());
    for (const int c : ends) st_[static_cast<std::size_t>(c)].local = -1;
  }

  void note(std::int64_t p) {
    if (many_priorities_) return;
    auto it = std::lower_bound(priorities_.begin(), priorities_.end(), p);
    if (it != priorities_.end() && *it == p) return;
    priorities_.insert(it, p);
    if (priorities_.size() > 63 || p < 0 || p >= 4096) {
      many_priorities_ = true;
      return;
    }
    rank_.assign(4096, 0);
    for (std::size_t i = 0; i < priorities_.size(); ++i)
      rank_[static_cast<std::size_t>(priorities_[i])] = static_cast<std::uint8_t>(i);
  }

  struct less_position {
    A* a;
    bool operator()(int x, int y) const {
      const int r = a->compare(x, y);
      return r != 0 ? r < 0 : x < y;
    }
  };

  A a_;
  order_labels<less_position> labels_{less_position{&a_}};
  std::vector<std::pair<std::uint64_t, int>> keyed_;
  // What is known of each position, by id, in one place.
  struct position_state {
    std::uint32_t edge_at = 0;  // of an explored position: its first edge
    std::uint32_t memo_at = 0;  // its ends in memo_
    int edge_count = 0;
    int memo_count = -1;  // -1: ends never asked, -2: asked once
    int local = -1;       // scratch: the index in the current walk, -1 outside
    bool explored = false, cyclic = false, queued = false;
  };
  std::vector<position_state> st_;
  std::vector<std::uint64_t> end_mask_;  // scratch of collect, by id; zero outside it
  std::vector<edge> edges_;
  std::vector<int> fresh_;
  std::vector<chain_end> memo_;  // the ends kept, of every position asked twice
  std::vector<chain_end> last_;
  // Scratch of the walks.
  std::vector<int> heap_, index_, low_, component_, order_;
  std::vector<char> on_stack_;
  std::vector<std::pair<int, std::size_t>> call_;
  std::vector<std::uint64_t> masks_;
  std::vector<int> end_ids_;
  // The distinct priorities of the positions met so far, ascending, and
  // while they are at most 63 values from 0 to 4095 the rank of each.
  std::vector<std::int64_t> priorities_;
  std::vector<std::uint8_t> rank_;
  bool many_priorities_ = false;
};

// The ends of chains as compact successors of a chain start carried in with
// priority p: each end's priority raised to p, duplicates merged.
template <class Ends, class Out>
void raise_ends(const Ends& ends, std::int64_t p, Out&& put) {
  bool any = false;
  std::pair<int, std::int64_t> last{};
  for (const auto& [t, q] : ends) {
    const std::pair<int, std::int64_t> x{t, std::max(p, q)};
    if (any && x == last) continue;
    put(x.first, x.second);
    last = x;
    any = true;
  }
}

// The compaction of get_compact_initpg. What is learnt of the chains
// (positions, successors, cycles, ends) is kept for the life of the result,
// and the wrapped game is asked once per unmarked position.
template <class Pos>
initpg<compact_position<Pos>> compact_initpg(const initpg<Pos>& g, std::function<bool(const Pos&)> marked) {
  using CP = compact_position<Pos>;
  std::optional<Qorbasedata::comparator<CP>> ccmp;
  Qorbasedata::comparator<Pos> order;
  if (g.info.compare) {
    auto c = *g.info.compare;
    ccmp = Qorbasedata::comparator<CP>([c](const CP& a, const CP& b) {
      if (int r = c(a.first, b.first)) return r;
      return a.second < b.second ? -1 : (b.second < a.second ? 1 : 0);
    });
    order = c;
  } else if constexpr (detail::HasStructural<Pos>) {
    order = Qorbasedata::comparator<Pos>([](const Pos& a, const Pos& b) { return Qorbasedata::structural_compare(a, b); });
  } else {
    throw Qorexceptions::InvalidArgument("get_compact_initpg: Compare function required.");
  }

  // The wrapped positions met so far, by id, with their owner, priority,
  // marking and (once asked) successors.
  struct table {
    initpg<Pos> g;
    std::function<bool(const Pos&)> marked;
    Qorbasedata::comparator<Pos> order;
    std::function<std::size_t(const Pos&)> hash;  // empty: positions are found through index
    std::deque<Pos> positions;
    struct info {
      std::int64_t priority;
      std::size_t succ_at = 0;
      int succ_count = -1;  // -1: not asked yet
      bool player;
      bool mark;
    };
    std::vector<info> infos;
    std::vector<int> succ;
    std::map<Pos, int, detail::less_by<Pos>> index;
    // Open addressing by 32 bits of the hash, kept in the slot: (id, bits),
    // id -1 for free.
    std::vector<std::pair<int, std::uint32_t>> slots;

    int id_of(const Pos& s) {
      std::uint32_t h = 0;
      if (hash) {
        h = static_cast<std::uint32_t>(detail::mix_hash(hash(s)) >> 32);
        const std::size_t mask = slots.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
          const auto& [n, f] = slots[i];
          if (n < 0) break;
          if (f == h && order(s, positions[static_cast<std::size_t>(n)]) == 0) return n;
        }
      } else {
        auto it = index.find(s);
        if (it != index.end()) return it->second;
      }
      if (positions.size() >= static_cast<std::size_t>(INT_MAX))
        throw Qorexceptions::Failure("get_compact_initpg: too many positions");
      const bool pl = g.player(s);
      const bool m = marked(s);
      const std::int64_t pr = g.omega(s);
      const int n = static_cast<int>(positions.size());
      positions.push_back(s);
      infos.push_back(info{pr, 0, -1, pl, m});
      if (hash) place(h, n);
      else index.emplace(s, n);
      return n;
    }
    void place(std::uint32_t h, int n) {
      if ((positions.size() + 1) * 2 > slots.size()) {
        std::vector<std::pair<int, std::uint32_t>> old = std::move(slots);
        slots.assign(old.size() * 2, {-1, 0});
        for (const auto& [m, f] : old)
          if (m >= 0) put(f, m);
      }
      put(h, n);
    }
    void put(std::uint32_t h, int n) {
      const std::size_t mask = slots.size() - 1;
      std::size_t i = h & mask;
      while (slots[i].first >= 0) i = (i + 1) & mask;
      slots[i] = {n, h};
    }
    std::pair<const int*, int> successors(int id) {
      const auto u = static_cast<std::size_t>(id);
      if (infos[u].succ_count < 0) {
        const std::vector<Pos> list = g.delta(positions[u]);
        std::vector<int> ids;
        ids.reserve(list.size());
        for (const Pos& t : list) ids.push_back(id_of(t));
        infos[u].succ_at = succ.size();
        succ.insert(succ.end(), ids.begin(), ids.end());
        infos[u].succ_count = static_cast<int>(ids.size());
      }
      return {succ.data() + infos[u].succ_at, infos[u].succ_count};
    }
  };
  struct access {
    table* t;
    std::pair<const int*, int> successors(int id) { return t->successors(id); }
    bool player(int id) const { return t->infos[static_cast<std::size_t>(id)].player; }
    bool marked(int id) const { return t->infos[static_cast<std::size_t>(id)].mark; }
    std::int64_t omega(int id) const { return t->infos[static_cast<std::size_t>(id)].priority; }
    int compare(int a, int b) const {
      return a == b ? 0 : t->order(t->positions[static_cast<std::size_t>(a)], t->positions[static_cast<std::size_t>(b)]);
    }
  };
  struct state {
    table t;
    detail::chain_compactor<access> chains;
    explicit state(table tab) : t(std::move(tab)), chains(access{&t}) {}
    state(const state&) = delete;  // chains holds the address of t
  };
  table tab{g, std::move(marked), order, ccmp ? g.info.hash : nullptr, {}, {}, {},
            std::map<Pos, int, detail::less_by<Pos>>(detail::less_by<Pos>{order}), {}};
  if (tab.hash) tab.slots.assign(16, {-1, 0});
  auto st = std::make_shared<state>(std::move(tab));

  initpg<CP> r;
  r.initial = CP(g.initial, 0);
  r.delta = [st](const CP& x) {
    table& t = st->t;
    std::vector<CP> result;
    if (t.marked(x.first)) {
      // Plain successors; the position need not be known to the chains.
      for (auto& u : t.g.delta(x.first)) {
        const std::int64_t p = t.g.omega(u);
        result.emplace_back(std::move(u), p);
      }
      return result;
    }
    const int s = t.id_of(x.first);
    if (st->chains.plain(s)) {
      const auto [succ, count] = t.successors(s);
      result.reserve(static_cast<std::size_t>(count));
      for (int k = 0; k < count; ++k) {
        const auto u = static_cast<std::size_t>(succ[k]);
        result.emplace_back(t.positions[u], t.infos[u].priority);
      }
      return result;
    }
    detail::raise_ends(st->chains.ends(s), x.second, [&](int e, std::int64_t q) {
      result.emplace_back(t.positions[static_cast<std::size_t>(e)], q);
    });
    return result;
  };
  r.omega = [](const CP& x) { return x.second; };
  r.player = [g](const CP& x) { return g.player(x.first); };
  r.format = [g](const CP& x) { return g.format(x.first) + " " + std::to_string(x.second); };
  r.info.first_hint = std::nullopt;
  r.info.second_hint = g.info.second_hint;
  r.info.compare = ccmp;
  if (ccmp && g.info.hash) {
    auto h = g.info.hash;
    r.info.hash = [h](const CP& x) {
      return detail::mix_hash(h(x.first)) ^ static_cast<std::size_t>(x.second * 0x9e3779b97f4a7c15ULL);
    };
  }
  return r;
}

} // namespace detail

// Chains of unmarked positions of one player are followed until a position of
// the other player or a marked one; each end becomes a successor carrying the
// largest priority met on the way. Unmarked positions on a cycle of unmarked
// positions keep their plain successors, so that every cycle of the result
// carries the priorities of the cycle it stands for. The wrapped game is
// asked once per unmarked position; chain results are kept for the life of
// the result.
template <class Pos>
initpg<compact_position<Pos>> get_compact_initpg(const initpg<Pos>& g, std::function<bool(const Pos&)> marked) {
  return detail::compact_initpg<Pos>(g, std::move(marked));
}

// Compacts the chains of p's positions: marks every position whose player
// differs from p.
template <class Pos>
initpg<compact_position<Pos>> get_compact_initpg_by_player(const initpg<Pos>& g, bool p) {
  auto pl = g.player;
  return detail::compact_initpg<Pos>(g, [pl, p](const Pos& s) { return pl(s) != p; });
}

// Pairs every position with the same tag.
template <class Pos, class Tag>
initpg<std::pair<Pos, Tag>> get_escaped_initpg(const initpg<Pos>& g, Tag tag) {
  using EP = std::pair<Pos, Tag>;
  initpg<EP> r;
  r.initial = EP(g.initial, tag);
  r.delta = [g, tag](const EP& x) {
    std::vector<EP> result;
    for (auto& t : g.delta(x.first)) result.emplace_back(std::move(t), tag);
    return result;
  };
  r.omega = [g](const EP& x) { return g.omega(x.first); };
  r.player = [g](const EP& x) { return g.player(x.first); };
  r.format = [g](const EP& x) { return g.format(x.first); };
  r.info.first_hint = g.info.first_hint;
  r.info.second_hint = g.info.second_hint;
  if (g.info.compare) {
    auto c = *g.info.compare;
    r.info.compare = Qorbasedata::comparator<EP>([c](const EP& a, const EP& b) { return c(a.first, b.first); });
    if (g.info.hash) {
      auto h = g.info.hash;
      r.info.hash = [h](const EP& x) { return h(x.first); };  // tags are ignored, as by the comparator
    }
  }
  return r;
}

// Runs every call of delta, omega and player inside the timer (format is not
// timed). The timer is used in place and must outlive the game.
template <class Pos>
initpg<Pos> get_timed_initpg(const initpg<Pos>& g, Qortiming::timer& t) {
  Qortiming::timer* tp = &t;
  initpg<Pos> r = g;
  auto delta = g.delta;
  auto omega = g.omega;
  auto player = g.player;
  r.delta = [tp, delta](const Pos& s) { return Qortiming::timed_function(*tp, delta, s); };
  r.omega = [tp, omega](const Pos& s) { return Qortiming::timed_function(*tp, omega, s); };
  r.player = [tp, player](const Pos& s) { return Qortiming::timed_function(*tp, player, s); };
  if (r.info.numbered) {  // an explorer reading the table expands through the timer too
    auto expand = r.info.numbered->expand;
    r.info.numbered->expand = [tp, expand](int i) { Qortiming::timed_function(*tp, expand, i); };
  }
  return r;
}

// Memoises delta, omega and player under the game's comparator; the priority
// and player of every successor are computed when a successor list is first
// asked for.
template <class Pos>
initpg<Pos> get_cached_initpg(const initpg<Pos>& g) {
  if (!g.info.compare) throw Qorexceptions::Failure("get_cached_initpg: Compare function required.");
  struct entry {
    std::int64_t priority;
    bool player;
    std::optional<std::vector<Pos>> successors;
  };
  struct hasher {
    std::function<std::size_t(const Pos&)> h;
    std::size_t operator()(const Pos& s) const { return detail::mix_hash(h(s)); }
  };
  struct equal {
    Qorbasedata::comparator<Pos> cmp;
    bool operator()(const Pos& a, const Pos& b) const { return cmp(a, b) == 0; }
  };
  struct memo {
    initpg<Pos> g;
    std::map<Pos, entry, detail::less_by<Pos>> table;
    // Used instead of the ordered table when the game has a hash.
    std::unordered_map<Pos, entry, hasher, equal> hashed;
    entry& touch(const Pos& s) {
      if (g.info.hash) {
        auto it = hashed.find(s);
        if (it != hashed.end()) return it->second;
        bool pl = g.player(s);
        std::int64_t pr = g.omega(s);
        return hashed.emplace(s, entry{pr, pl, std::nullopt}).first->second;
      }
      auto it = table.lower_bound(s);
      if (it != table.end() && !table.key_comp()(s, it->first)) return it->second;
      bool pl = g.player(s);
      std::int64_t pr = g.omega(s);
      return table.emplace_hint(it, s, entry{pr, pl, std::nullopt})->second;
    }
  };
  auto m = std::make_shared<memo>(memo{g, std::map<Pos, entry, detail::less_by<Pos>>(detail::less_by<Pos>{*g.info.compare}),
                                       std::unordered_map<Pos, entry, hasher, equal>(
                                           16, hasher{g.info.hash}, equal{*g.info.compare})});
  initpg<Pos> r;
  r.initial = g.initial;
  r.delta = [m](const Pos& s) {
    entry& e = m->touch(s);  // map entries stay put while others are added
    if (!e.successors) {
      auto succ = m->g.delta(s);
      for (const auto& t : succ) m->touch(t);
      e.successors = std::move(succ);
    }
    return *e.successors;
  };
  r.omega = [m](const Pos& s) { return m->touch(s).priority; };
  r.player = [m](const Pos& s) { return m->touch(s).player; };
  r.format = g.format;
  r.info = g.info;
  return r;
}

// Numbers the positions 0, 1, 2, ... in the order they are met (the initial
// position is 0, numbered before this returns). Successor lists of the
// numbered game are ascending without duplicates. The callback hears every
// newly numbered position with its number.
template <class Pos>
int_cached_initpg<Pos> get_int_cached_initpg(const initpg<Pos>& g, std::function<void(const Pos&, int)> callback) {
  if (!g.info.compare) throw Qorexceptions::Failure("get_int_cached_initpg: Compare function required.");
  struct table {
    initpg<Pos> g;
    std::function<void(const Pos&, int)> callback;
    std::map<Pos, int, detail::less_by<Pos>> index;
    std::optional<detail::hashed_index<Pos>> hashed;  // used instead of index when the game has a hash
    std::deque<Pos> positions;  // by number; references stay valid while positions are appended
    std::shared_ptr<game_table> nodes = std::make_shared<game_table>();

    int number(const Pos& s) {
      if (hashed) {
        const std::size_t h = hashed->hash_of(s);
        const int found = hashed->find(s, h, [this](int n) -> const Pos& {
          return positions[static_cast<std::size_t>(n)];
        });
        if (found >= 0) return found;
        const int n = append(s);
        hashed->insert(h, n);
        if (callback) callback(s, n);
        return n;
      }
      auto it = index.lower_bound(s);
      if (it != index.end() && !index.key_comp()(s, it->first)) return it->second;
      const int n = append(s);
      index.emplace_hint(it, s, n);
      if (callback) callback(s, n);
      return n;
    }
    // Priority and player are asked before anything is recorded, so a
    // failing game leaves the table as it was.
    int append(const Pos& s) {
      if (positions.size() >= static_cast<std::size_t>(INT_MAX))
        throw Qorexceptions::Failure("get_int_cached_initpg: too many positions");
      bool pl = g.player(s);
      std::int64_t pr = g.omega(s);
      positions.push_back(s);
      return nodes->add_node(pr, pl ? 0 : 1);
    }
    void check(int i) const { nodes->check(i); }
    void expand(int i) {
      check(i);
      if (nodes->expanded(i)) return;
      const Pos& p = positions[static_cast<std::size_t>(i)];
      auto succ = g.delta(p);
      std::vector<int> out;  // numbering may reenter through the callback
      out.reserve(succ.size());
      for (const auto& t : succ) out.push_back(number(t));
      std::sort(out.begin(), out.end());
      out.erase(std::unique(out.begin(), out.end()), out.end());
      nodes->set_successors(i, out.data(), out.size());
    }
  };
  auto t = std::make_shared<table>();
  t->g = g;
  t->callback = std::move(callback);
  t->index = std::map<Pos, int, detail::less_by<Pos>>(detail::less_by<Pos>{*g.info.compare});
  if (g.info.hash) t->hashed.emplace(g.info.hash, *g.info.compare);
  t->number(g.initial);

  int_cached_initpg<Pos> r;
  r.game.initial = 0;
  r.game.delta = [t](const int& i) {
    t->expand(i);
    const auto s = t->nodes->successors(i);
    return std::vector<int>(s.begin(), s.end());
  };
  r.game.omega = [t](const int& i) {
    t->check(i);
    return t->nodes->priority(i);
  };
  r.game.player = [t](const int& i) {
    t->check(i);
    return t->nodes->owner(i) == 0;
  };
  r.game.format = [t](const int& i) {
    t->check(i);
    return t->g.format(t->positions[static_cast<std::size_t>(i)]);
  };
  r.game.info.first_hint = g.info.first_hint;
  r.game.info.second_hint = g.info.second_hint;
  r.game.info.compare = detail::int_order();
  r.game.info.numbered = numbered_nodes{t->nodes, [t](int i) { t->expand(i); }};
  r.position_to_number = [t](const Pos& s) { return t->number(s); };
  r.number_to_position = [t](int i) {
    t->check(i);
    return t->positions[static_cast<std::size_t>(i)];
  };
  return r;
}

// ---------------------------------------------------------------------------
// Numbering a game given by a core whose positions have canonical keys

// The numbered game of get_int_cached_initpg(get_escaped_initpg(game, tag))
// for a game given by a core whose positions have canonical 64-bit keys (two
// positions are equal under the game's comparator exactly when their keys
// are): the same numbers, successors, priorities, owners and labels, with the
// nodes in a game table that explorers read in place and the positions kept
// as their keys. The core offers
//   Pos initial();
//   void successors(const Pos&, std::vector<Pos>& out);  // the game's order
//   bool player(const Pos&);  std::int64_t omega(const Pos&);
//   std::string format(const Pos&);
//   std::uint64_t key(const Pos&);  // never ~0
//   Pos position(std::uint64_t key);
template <class Core>
class keyed_numbering {
public:
  using Pos = std::decay_t<decltype(std::declval<Core&>().initial())>;

  // on_new hears every new node number; expand_timer runs while a node's
  // successors are computed.
  keyed_numbering(std::shared_ptr<Core> core, std::function<void(int)> on_new,
                  std::shared_ptr<Qortiming::timer> expand_timer = nullptr)
      : core_(std::move(core)), on_new_(std::move(on_new)), timer_(std::move(expand_timer)) {
    number(core_->initial());
  }

  int size() const { return table_->size(); }
  const std::shared_ptr<game_table>& table() const { return table_; }
  Core& core() const { return *core_; }

  void expand(int i) {
    table_->check(i);
    if (table_->expanded(i)) return;
    if (timer_) Qortiming::start(*timer_);
    core_->successors(core_->position(keys_[static_cast<std::size_t>(i)]), succ_);
    nums_.clear();
    // The slots of all successors are loaded at once, not one after the other.
    for (const Pos& t : succ_) index_.prefetch(core_->key(t));
    for (const Pos& t : succ_) nums_.push_back(number(t));
    std::sort(nums_.begin(), nums_.end());
    nums_.erase(std::unique(nums_.begin(), nums_.end()), nums_.end());
    table_->set_successors(i, nums_.data(), nums_.size());
    if (timer_) Qortiming::stop(*timer_);
  }
  Pos position(int i) const {
    table_->check(i);
    return core_->position(keys_[static_cast<std::size_t>(i)]);
  }
  // The number of a position, numbering it if it is new.
  int number(const Pos& p) {
    const std::uint64_t k = core_->key(p);
    bool fresh;
    const int n = index_.insert(k, size(), fresh);
    if (fresh) {
      try {
        // Owner and priority are asked before anything else is recorded.
        const bool pl = core_->player(p);
        const std::int64_t pr = core_->omega(p);
        table_->add_node(pr, pl ? 0 : 1);
      } catch (...) {
        index_ = remove_last(k);
        throw;
      }
      keys_.push_back(k);
      if (on_new_) on_new_(n);
    }
    return n;
  }

  // The numbered game; delta (and the explorer's expansion) runs inside
  // cached_timer when given.
  static initpg<int> game(const std::shared_ptr<keyed_numbering>& n, std::shared_ptr<Qortiming::timer> cached_timer,
                          std::optional<int> first_hint, std::optional<int> second_hint) {
    initpg<int> g;
    g.initial = 0;
    g.delta = [n, cached_timer](const int& i) {
      if (cached_timer) Qortiming::start(*cached_timer);
      n->expand(i);
      const auto s = n->table()->successors(i);
      std::vector<int> out(s.begin(), s.end());
      if (cached_timer) Qortiming::stop(*cached_timer);
      return out;
    };
    g.omega = [n](const int& i) {
      n->table()->check(i);
      return n->table()->priority(i);
    };
    g.player = [n](const int& i) {
      n->table()->check(i);
      return n->table()->owner(i) == 0;
    };
    g.format = [n](const int& i) { return n->core().format(n->position(i)); };
    g.info.first_hint = first_hint;
    g.info.second_hint = second_hint;
    g.info.compare = detail::int_order();
    g.info.numbered = numbered_nodes{n->table(), [n, cached_timer](int i) {
                                       if (cached_timer) Qortiming::start(*cached_timer);
                                       n->expand(i);
                                       if (cached_timer) Qortiming::stop(*cached_timer);
                                     }};
    return g;
  }

private:
  // The index without its last key: only after a failing first numbering,
  // which is rare, so it is rebuilt.
  Qorarena::key_map remove_last(std::uint64_t k) const {
    Qorarena::key_map m;
    for (std::size_t i = 0; i < keys_.size(); ++i)
      if (keys_[i] != k) m.insert_absent(keys_[i], static_cast<int>(i));
    return m;
  }

  std::shared_ptr<Core> core_;
  std::function<void(int)> on_new_;
  std::shared_ptr<Qortiming::timer> timer_;
  std::shared_ptr<game_table> table_ = std::make_shared<game_table>();
  Qorarena::key_map index_;
  Qorarena::chunked_array<std::uint64_t> keys_;
  std::vector<Pos> succ_;
  std::vector<int> nums_;
};

namespace detail {

// A game whose positions have canonical keys, as the core of keyed_numbering.
template <class Pos>
struct keyed_initpg {
  initpg<Pos> g;
  std::function<std::uint64_t(const Pos&)> key_of;
  std::function<Pos(std::uint64_t)> position_of;
  Pos initial() const { return g.initial; }
  void successors(const Pos& p, std::vector<Pos>& out) { out = g.delta(p); }
  bool player(const Pos& p) const { return g.player(p); }
  std::int64_t omega(const Pos& p) const { return g.omega(p); }
  std::string format(const Pos& p) const { return g.format(p); }
  std::uint64_t key(const Pos& p) const { return key_of(p); }
  Pos position(std::uint64_t k) const { return position_of(k); }
};

} // namespace detail

// get_int_cached_initpg(get_escaped_initpg(g, tag), callback).game for a game
// whose positions are identified by canonical keys (key and position convert
// between them): the same numbered game, numbered by the keys into a game
// table. on_new hears every new node number.
template <class Pos>
initpg<int> get_int_keyed_initpg(const initpg<Pos>& g, std::function<std::uint64_t(const Pos&)> key,
                                 std::function<Pos(std::uint64_t)> position, std::function<void(int)> on_new) {
  using core = detail::keyed_initpg<Pos>;
  auto n = std::make_shared<keyed_numbering<core>>(std::make_shared<core>(core{g, std::move(key), std::move(position)}),
                                                   std::move(on_new));
  return keyed_numbering<core>::game(n, nullptr, g.info.first_hint, g.info.second_hint);
}

// The same for positions that hold their canonical key in a member `key` and
// are made from it (Pos{key}).
template <class Pos>
  requires requires(const Pos& p) { std::uint64_t{p.key}; }
initpg<int> get_int_keyed_initpg(const initpg<Pos>& g, std::function<void(int)> on_new) {
  return get_int_keyed_initpg<Pos>(
      g, [](const Pos& x) { return x.key; }, [](std::uint64_t k) { return Pos{k}; }, std::move(on_new));
}

// Every label of a numbered game "" (a number never given out still fails).
void drop_labels(initpg<int>& g);

// ---------------------------------------------------------------------------
// Explicit games

// priority and owner are -1 in a slot that no node defines.
struct explicit_pg_node {
  std::int64_t priority = -1;
  int owner = -1;
  std::vector<int> successors;
  std::string label;

  bool operator==(const explicit_pg_node&) const = default;
};

using explicit_pg = std::vector<explicit_pg_node>;

struct explicit_initpg {
  int initial = -1;
  explicit_pg game;

  bool operator==(const explicit_initpg&) const = default;
};

// Winner (the number read, -1 for none) and chosen successor (-1 for none) per node.
struct explicit_pg_solution {
  std::vector<int> winners;
  std::vector<int> strategy;

  bool operator==(const explicit_pg_solution&) const = default;
};

// Explores a numbered game (numbers handed out densely from 0, as
// get_int_cached_initpg does) breadth-first from node 0. The node callback
// (may be empty) hears each node, ascending, before its successors are asked.
explicit_initpg build_explicit_initpg(const initpg<int>& g, const std::function<void(int)>& node_callback);

// The explicit game in flat form, as the front end hands it to the back
// ends: the first size() nodes of a table, with labels computed on request
// ("" for none). A game explored from a numbered game that offers its table
// shares that table instead of copying it.
class explicit_game {
public:
  explicit_game() = default;
  // Copies of records (undefined slots and labels included).
  explicit_game(const explicit_pg& nodes);  // NOLINT: records convert implicitly
  explicit_game(std::initializer_list<explicit_pg_node> nodes);
  explicit_game(std::shared_ptr<const game_table> table, int size, std::function<std::string(int)> label);

  int size() const { return size_; }
  // Unchecked reads of a node below size().
  std::int64_t priority(int i) const { return table_->priority(i); }
  int owner(int i) const { return table_->owner(i); }
  std::span<const int> successors(int i) const { return table_->successors(i); }
  std::string label(int i) const { return label_ ? label_(i) : std::string(); }
  // The nodes as records.
  explicit_pg nodes() const;

private:
  std::shared_ptr<const game_table> table_ = std::make_shared<game_table>();
  int size_ = 0;
  std::function<std::string(int)> label_;  // none: no labels
};

struct explicit_initgame {
  int initial = -1;
  explicit_game game;
};

// build_explicit_initpg in flat form: the same nodes in the same order, with
// the game's format as the labels. The node callback hears every node before
// its successors are asked for.
explicit_initgame build_explicit_game(const initpg<int>& g, const std::function<void(int)>& node_callback);

// ---------------------------------------------------------------------------
// Text writers

// Receives consecutive pieces of the text.
using text_output = std::function<void(const std::string&)>;

// Collects output in a large buffer and hands it on in big pieces.
class output_buffer {
public:
  explicit output_buffer(const text_output& out);
  ~output_buffer();  // does not flush: an exception leaves the rest unwritten
  output_buffer(const output_buffer&) = delete;
  output_buffer& operator=(const output_buffer&) = delete;

  void put(char c) { buf_.push_back(c); }
  void put(std::string_view s) { buf_.append(s); }
  void put_int(std::int64_t v);
  // Hands the buffer on once it is large; call after each line.
  void line_done() {
    if (buf_.size() >= flush_size) flush();
  }
  void flush();

private:
  static constexpr std::size_t flush_size = 1 << 20;
  const text_output& out_;
  std::string buf_;
};

// Node lines of every defined slot (priority >= 0, owner 0 or 1).
void print_explicit_pg_plain(const explicit_pg& game, const text_output& out);
// "parity " largest index ";" then the node lines.
void print_explicit_pg(const explicit_pg& game, const text_output& out);
// Header, "start " initial ";", node lines.
void print_explicit_initpg(const explicit_initpg& game, const text_output& out);
// print_explicit_pg of the flat form.
void print_explicit_game(const explicit_game& game, const text_output& out);
// print_explicit_initpg of the flat form, every node without successors (and
// with an owner) looping to itself with the priority that makes its owner
// lose, as the front end prints a decision game.
void print_explicit_initgame_total(const explicit_initgame& game, const text_output& out);
// Solution header and one line per node with a winner >= 0. The strategy array
// must be at least as long as the winners array.
void print_explicit_pg_solution_strategy(const std::vector<int>& winners, const std::vector<int>& strategy,
                                         const text_output& out);

} // namespace Qorgames
