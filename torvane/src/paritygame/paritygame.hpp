// Explicit parity games: node slots with priority, owner, successor and
// predecessor sets and an optional description; node sets, solutions and
// strategies; queries, subgames, strongly connected components, attractors,
// dominions, partial games, text output and the generic game builder.
//
// Node sets are sorted vectors of node ids. Every operation that indexes a
// game, a solution or a strategy checks the index ("index out of bounds").
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_lazylist.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorgraph.hpp"

namespace Paritygame {

using node = int;
using player = int;
using priority = std::int64_t;

// ---------------------------------------------------------------------------
// Nodes, players, priorities

constexpr node nd_none = -1;
inline node nd_make(int i) { return i; }
inline int nd_reveal(node v) { return v; }
std::string nd_to_string(node v);

constexpr player plr_zero = 0;
constexpr player plr_one = 1;
constexpr player plr_none = -1;

player plr_random();
// 1 - p, wrapping instead of overflowing for absurd values.
inline player plr_opponent(player p) { return static_cast<player>(1u - static_cast<unsigned>(p)); }
// The remainder modulo 2 with the sign of the priority (-1 for negative odd).
inline player plr_benefits(priority pr) { return static_cast<player>(pr % 2); }
template <class F>
void plr_iterate(F&& f) {
  f(plr_zero);
  f(plr_one);
}
std::string plr_to_string(player p);

inline bool prio_good_for_player(priority pr, player p) { return p == 0 ? pr % 2 == 0 : pr % 2 == 1; }
inline bool odd(priority pr) { return pr % 2 == 1; }
inline bool even(priority pr) { return pr % 2 == 0; }

// ---------------------------------------------------------------------------
// A small vector of ints: up to three elements live inline, so the edge sets
// of a typical node need no allocation of their own. It takes 20 bytes, so
// that a whole node slot fits one cache line. Games built in one go
// keep their larger edge sets in blocks of the game's own (borrowed
// storage, never freed by the vector; growing or copying moves the elements
// to storage of the vector's own).

struct game_access;

class intvec {
public:
  intvec() noexcept : size_(0), cap_(inline_capacity) {}
  intvec(std::initializer_list<int> values);
  intvec(const int* first, const int* last);
  intvec(const intvec& other);
  intvec(intvec&& other) noexcept;
  intvec& operator=(const intvec& other);
  intvec& operator=(intvec&& other) noexcept;
  ~intvec() { release(); }

  int size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const int* data() const { return on_heap() ? heap() : buf_; }
  int* data() { return on_heap() ? heap() : buf_; }
  const int* begin() const { return data(); }
  const int* end() const { return data() + size_; }
  int* begin() { return data(); }
  int* end() { return data() + size_; }
  // Unchecked element access; callers index within 0 .. size - 1.
  int operator[](int i) const { return data()[i]; }
  int& operator[](int i) { return data()[i]; }
  int front() const { return data()[0]; }
  int back() const { return data()[size_ - 1]; }

  void push_back(int v) {
    if (size_ == capacity()) grow(0);
    data()[size_++] = v;
  }
  void pop_back() { --size_; }
  void insert_at(int pos, int v);
  void erase_at(int pos);
  void clear() { size_ = 0; }
  void reserve(int n) {
    if (n > capacity()) grow(n);
  }
  // Sets the length to n <= capacity; elements beyond the old length are
  // whatever was written into data() before.
  void set_size(int n) { size_ = n; }
  int capacity() const { return cap_ < 0 ? -cap_ : cap_; }
  void reverse();
  // Frees storage beyond the inline buffer when the vector is emptied.
  void reset() {
    release();
    size_ = 0;
    cap_ = inline_capacity;
  }

  friend bool operator==(const intvec& a, const intvec& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), sizeof(int) * a.size_) == 0);
  }

  // Sets of more elements than this live outside the vector.
  static constexpr int inline_capacity = 3;

private:
  friend struct game_access;
  // The elements live in heap() (own or borrowed).
  bool on_heap() const { return cap_ > inline_capacity || cap_ < 0; }
  bool owns_heap() const { return cap_ > inline_capacity; }
  void grow(int min_cap);
  void release() noexcept;
  // Takes storage for cap > 0 elements at p, the first n already written;
  // the storage outlives the vector.
  void borrow(int* p, int n, int cap) {
    release();
    set_heap(p);
    size_ = n;
    cap_ = -cap;
  }
  // Off the inline buffer, its first eight bytes hold the storage's address
  // (copied bytewise: the buffer is only int-aligned).
  int* heap() const {
    int* p;
    std::memcpy(&p, buf_, sizeof p);
    return p;
  }
  void set_heap(int* p) { std::memcpy(buf_, &p, sizeof p); }

  int size_;
  int cap_;  // inline_capacity, the own heap capacity, or minus the borrowed one
  int buf_[inline_capacity];
};
static_assert(sizeof(int*) <= sizeof(int) * intvec::inline_capacity, "the inline buffer holds an address");

// Whether the ascending range [b, e) holds v: a scan for short ranges,
// where it beats the binary search.
inline bool sorted_contains(const node* b, const node* e, node v) {
  if (e - b <= 8) {
    for (; b != e; ++b)
      if (*b >= v) return *b == v;
    return false;
  }
  const node* p = std::lower_bound(b, e, v);
  return p != e && *p == v;
}

// ---------------------------------------------------------------------------
// Node sets: ascending, duplicate-free sequences of node ids.

class nodeset {
public:
  nodeset() = default;
  nodeset(std::initializer_list<node> nodes);  // any order, duplicates collapse

  // From ascending, duplicate-free elements; anything else is rejected.
  static nodeset of_sorted(const node* first, const node* last);
  static nodeset of_sorted(const std::vector<node>& v) { return of_sorted(v.data(), v.data() + v.size()); }
  // From arbitrary elements: sorted, duplicates collapse.
  static nodeset of_unsorted(std::vector<node> v);

  int size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  const node* begin() const { return v_.begin(); }
  const node* end() const { return v_.end(); }
  const node* data() const { return v_.data(); }
  // The i-th least element, unchecked.
  node operator[](int i) const { return v_[i]; }
  bool contains(node v) const;

  // In-place edits of an owned set; both answer whether the set changed.
  bool insert(node v);
  bool erase(node v);
  // Appends a node greater than every element (builders in ascending order).
  void append_greater(node v);
  void clear() { v_.reset(); }
  void reserve(int n) { v_.reserve(n); }

  friend bool operator==(const nodeset& a, const nodeset& b) { return a.v_ == b.v_; }
  friend bool operator!=(const nodeset& a, const nodeset& b) { return !(a.v_ == b.v_); }

private:
  friend class paritygame;
  friend struct nodeset_access;
  intvec v_;
};

int ns_nodeCompare(node a, node b);

extern const nodeset ns_empty;
inline bool ns_is_empty(const nodeset& s) { return s.empty(); }
inline bool ns_mem(node v, const nodeset& s) { return s.contains(v); }
// Lexicographic comparison of the ascending element sequences (-1, 0, 1).
int ns_compare(const nodeset& a, const nodeset& b);
nodeset ns_of_list(const std::vector<node>& nodes);
inline int ns_cardinal(const nodeset& s) { return s.size(); }
template <class F>
void ns_iter(F&& f, const nodeset& s) {
  for (node v : s) f(v);
}
template <class F>
nodeset ns_map(F&& f, const nodeset& s) {
  std::vector<node> out;
  out.reserve(static_cast<std::size_t>(s.size()));
  for (node v : s) out.push_back(f(v));
  return nodeset::of_unsorted(std::move(out));
}
template <class F>
nodeset ns_filter(F&& f, const nodeset& s) {
  nodeset out;
  for (node v : s)
    if (f(v)) out.append_greater(v);
  return out;
}
template <class F>
bool ns_exists(F&& f, const nodeset& s) {
  for (node v : s)
    if (f(v)) return true;
  return false;
}
template <class F>
bool ns_for_all(F&& f, const nodeset& s) {
  for (node v : s)
    if (!f(v)) return false;
  return true;
}
node ns_min_elt(const nodeset& s);  // NotFound on the empty set
node ns_max_elt(const nodeset& s);  // NotFound on the empty set
nodeset ns_add(node v, const nodeset& s);
nodeset ns_remove(node v, const nodeset& s);
nodeset ns_union(const nodeset& a, const nodeset& b);
nodeset ns_inter(const nodeset& a, const nodeset& b);
nodeset ns_diff(const nodeset& a, const nodeset& b);
bool ns_subset(const nodeset& a, const nodeset& b);
std::vector<node> ns_elements(const nodeset& s);
template <class Acc, class F>
Acc ns_fold(F&& f, Acc acc, const nodeset& s) {
  for (node v : s) acc = f(std::move(acc), v);
  return acc;
}
template <class F>
node ns_find(F&& f, const nodeset& s) {
  for (node v : s)
    if (f(v)) return v;
  throw Qorexceptions::NotFound();
}
// A uniformly random element (the empty set is rejected by the generator).
node ns_some(const nodeset& s);
template <class Less>
node ns_max(const nodeset& s, Less&& less) {
  node c = ns_some(s);
  for (node v : s)
    if (less(c, v)) c = v;
  return c;
}

// ---------------------------------------------------------------------------
// Games

namespace detail {

// Memory for large arrays: from a few megabytes on it is mapped directly,
// and what is given back is kept for later requests of a similar size, since
// fresh memory costs a page fault and a cleared page per touch. Huge pages
// are not asked for: a solver touches most of its memory about once, and
// their first touch costs more than they save in address translation.
// Smaller requests go to the ordinary heap.
void* big_allocate(std::size_t bytes);
void big_deallocate(void* p, std::size_t bytes) noexcept;

template <class T>
struct big_allocator {
  using value_type = T;
  big_allocator() noexcept = default;
  template <class U>
  big_allocator(const big_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(big_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { big_deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const big_allocator<U>&) const noexcept {
    return true;
  }
};

} // namespace detail

// An immutable text shared by the slots that copy it, in one pointer (a
// slot stays within a cache line). Null: no text.
class shared_text {
public:
  shared_text() noexcept = default;
  shared_text(std::nullptr_t) noexcept {}
  explicit shared_text(std::string text) : r_(new rep{{1}, std::move(text)}) {}
  shared_text(const shared_text& o) noexcept : r_(o.r_) {
    if (r_) r_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  shared_text(shared_text&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  shared_text& operator=(const shared_text& o) noexcept {
    shared_text copy(o);
    std::swap(r_, copy.r_);
    return *this;
  }
  shared_text& operator=(shared_text&& o) noexcept {
    std::swap(r_, o.r_);
    return *this;
  }
  ~shared_text() {
    if (r_ && r_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete r_;
  }
  explicit operator bool() const noexcept { return r_ != nullptr; }
  const std::string& operator*() const noexcept { return r_->text; }
  const std::string* operator->() const noexcept { return &r_->text; }
  friend bool operator==(const shared_text& a, std::nullptr_t) noexcept { return a.r_ == nullptr; }

private:
  struct rep {
    std::atomic<long> refs;
    const std::string text;
  };
  rep* r_ = nullptr;
};

struct node_slot {
  std::int64_t priority = -1;
  player owner = -1;
  nodeset successors;
  nodeset predecessors;
  shared_text description;
};
static_assert(sizeof(node_slot) == 64, "a slot fills one cache line");

// A game built in one go from slot sources, in flat arrays: priority and
// owner per node, the successors of every node, ascending, node after node,
// and the same for predecessors, with an offset per node. Offered while the
// game is unchanged.
struct flat_edges {
  std::vector<std::int64_t, detail::big_allocator<std::int64_t>> prio;
  std::vector<int, detail::big_allocator<int>> owner;
  std::vector<std::uint32_t, detail::big_allocator<std::uint32_t>> succ_at;  // n + 1 offsets into succ
  std::vector<std::uint32_t, detail::big_allocator<std::uint32_t>> pred_at;
  const int* succ = nullptr;
  const int* pred = nullptr;
};

// A game built from slot sources keeps only its flat form until something
// reads its slots; they are made then, once (a solver that reads the flat
// form never pays for them).
class paritygame {
public:
  paritygame() = default;
  explicit paritygame(int n);
  // Copies hold their edge sets in storage of their own.
  paritygame(const paritygame& other) : slots_(other.slots()) {}
  paritygame& operator=(const paritygame& other) {
    if (this != &other) {
      slot_array copy(other.slots());
      slots_ = std::move(copy);
      lazy_ = false;
      flat_.reset();
      blocks_.clear();
    }
    return *this;
  }
  paritygame(paritygame&& other) noexcept
      : blocks_(std::move(other.blocks_)), flat_(std::move(other.flat_)), slots_(std::move(other.slots_)),
        lazy_(other.lazy_), n_(other.n_) {
    other.lazy_ = false;
    other.n_ = 0;
  }
  paritygame& operator=(paritygame&& other) noexcept {
    if (this != &other) {
      slots_ = std::move(other.slots_);
      flat_ = std::move(other.flat_);
      blocks_ = std::move(other.blocks_);
      lazy_ = other.lazy_;
      n_ = other.n_;
      other.lazy_ = false;
      other.n_ = 0;
    }
    return *this;
  }

  int size() const { return lazy_ ? n_ : static_cast<int>(slots_.size()); }
  // Unchecked slot access for loops over 0 .. size - 1.
  const node_slot& operator[](node v) const { return slots()[static_cast<std::size_t>(v)]; }
  const node_slot& at(node v) const {
    check(v);
    return slots()[static_cast<std::size_t>(v)];
  }
  void check(node v) const {
    if (static_cast<unsigned>(v) >= static_cast<unsigned>(size())) Qorexceptions::index_out_of_bounds();
  }
  bool defined(node v) const { return (*this)[v].priority >= 0; }
  // The flat form of a game built in one go and not changed since; null
  // otherwise. Valid until the game changes.
  const flat_edges* flat() const { return flat_.get(); }

private:
  friend struct game_access;
  using slot_array = std::vector<node_slot, detail::big_allocator<node_slot>>;
  const slot_array& slots() const {
    if (lazy_) make_slots();
    return slots_;
  }
  void make_slots() const;
  // Declared first so that it outlives the slots that borrow from it.
  struct block_free {
    std::size_t n;
    void operator()(int* p) const noexcept { detail::big_deallocate(p, n * sizeof(int)); }
  };
  std::vector<std::unique_ptr<int[], block_free>> blocks_;  // edge sets of slots built in one go
  std::unique_ptr<flat_edges> flat_;                         // dropped at the first change
  mutable slot_array slots_;
  mutable bool lazy_ = false;  // the slots are still to be made from flat_
  int n_ = 0;                  // the size while the slots are to be made
};

paritygame pg_create(int n);
// Slot i from f(i) = (priority, owner, successors, description), i ascending.
paritygame pg_init(int n,
                   const std::function<std::tuple<priority, player, std::vector<node>, std::optional<std::string>>(node)>& f);
// pg_init without descriptions and without a list per call: f(i) names slot
// i's priority, owner and successors [first, last), which need only stay
// valid until the next call. f is called twice per node (a first pass counts
// the edges), so it must answer the same each time.
struct slot_source {
  priority prio;
  player owner;
  const node* first;
  const node* last;
};
paritygame pg_init_slots(int n, const std::function<slot_source(node)>& f);
paritygame pg_copy(const paritygame& g);
inline int pg_size(const paritygame& g) { return g.size(); }
inline bool pg_isDefined(const paritygame& g, node v) { return g.at(v).priority >= 0; }
inline const node_slot& pg_get_node(const paritygame& g, node v) { return g.at(v); }
// Replaces the slot; every member of its sets must be a node of the game.
void pg_set_node_p(paritygame& g, node v, node_slot slot);
void pg_set_node(paritygame& g, node v, priority pr, player pl, nodeset succs, nodeset preds,
                 std::optional<std::string> desc);
inline priority pg_get_priority(const paritygame& g, node v) { return g.at(v).priority; }
inline player pg_get_owner(const paritygame& g, node v) { return g.at(v).owner; }
std::optional<std::string> pg_get_desc(const paritygame& g, node v);
inline const nodeset& pg_get_successors(const paritygame& g, node v) { return g.at(v).successors; }
inline const nodeset& pg_get_predecessors(const paritygame& g, node v) { return g.at(v).predecessors; }
void pg_set_priority(paritygame& g, node v, priority pr);
void pg_set_owner(paritygame& g, node v, player pl);
void pg_set_desc(paritygame& g, node v, std::optional<std::string> desc);
std::string pg_get_desc_p(const paritygame& g, node v);
void pg_set_desc_p(paritygame& g, node v, const std::string& desc);
void pg_add_edge(paritygame& g, node v, node w);
void pg_del_edge(paritygame& g, node v, node w);
// Disconnects every node of the set and makes it undefined. All members are
// checked before anything changes; the cost is linear in the edges touched.
void pg_remove_nodes(paritygame& g, const nodeset& nodes);
// pg_del_edge for every pair; many deletions at one node cost one pass over
// its set.
void pg_remove_edges(paritygame& g, const std::vector<std::pair<node, node>>& edges);
template <class F>
void pg_iterate(F&& f, const paritygame& g) {
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0) f(i, g[i]);
}
template <class F>
void pg_edge_iterate(F&& f, const paritygame& g) {
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0)
      for (node w : g[i].successors) f(i, w);
}
node pg_find_desc(const paritygame& g, const std::optional<std::string>& desc);
int pg_node_count(const paritygame& g);
std::int64_t pg_edge_count(const paritygame& g);
template <class F>
auto pg_map_slots(F&& f, const paritygame& g) {
  std::vector<decltype(f(0, g[0]))> out;
  out.reserve(static_cast<std::size_t>(g.size()));
  for (node i = 0; i < g.size(); ++i) out.push_back(f(i, g[i]));
  return out;
}
void pg_sort_slots(const std::function<int(const node_slot&, const node_slot&)>& cmp, paritygame& g);

// ---------------------------------------------------------------------------
// Solutions and strategies: winner / chosen successor per slot, -1 for none.

using solution = std::vector<int>;
using strategy = std::vector<int>;

inline solution sol_make(int n) {
  if (n < 0) throw Qorexceptions::InvalidArgument("sol_make: negative size");
  return solution(static_cast<std::size_t>(n), -1);
}
inline strategy str_make(int n) {
  if (n < 0) throw Qorexceptions::InvalidArgument("str_make: negative size");
  return strategy(static_cast<std::size_t>(n), -1);
}
inline solution sol_create(const paritygame& g) { return sol_make(g.size()); }
inline strategy str_create(const paritygame& g) { return str_make(g.size()); }
template <class F>
std::vector<int> sol_init(const paritygame& g, F&& f) {
  std::vector<int> a(static_cast<std::size_t>(g.size()));
  for (node i = 0; i < g.size(); ++i) a[static_cast<std::size_t>(i)] = f(i);
  return a;
}
template <class F>
std::vector<int> str_init(const paritygame& g, F&& f) {
  return sol_init(g, std::forward<F>(f));
}
inline void check_index(const std::vector<int>& a, node i) {
  if (i < 0 || static_cast<std::size_t>(i) >= a.size()) Qorexceptions::index_out_of_bounds();
}
inline int sol_get(const solution& s, node i) {
  check_index(s, i);
  return s[static_cast<std::size_t>(i)];
}
inline void sol_set(solution& s, node i, int v) {
  check_index(s, i);
  s[static_cast<std::size_t>(i)] = v;
}
inline int str_get(const strategy& s, node i) { return sol_get(s, i); }
inline void str_set(strategy& s, node i, int v) { sol_set(s, i, v); }
template <class F>
void sol_iterate(F&& f, const std::vector<int>& a) {
  for (std::size_t i = 0; i < a.size(); ++i) f(static_cast<node>(i), a[i]);
}
template <class F>
void str_iterate(F&& f, const std::vector<int>& a) {
  sol_iterate(std::forward<F>(f), a);
}
int sol_number_solved(const solution& s);

class Unmergable : public std::exception {
public:
  const char* what() const noexcept override { return "Paritygame.Unmergable"; }
};
void merge_solutions_inplace(solution& target, const solution& source);
void merge_strategies_inplace(strategy& target, const strategy& source);

// ---------------------------------------------------------------------------
// Text and debug output

std::string game_to_string(const paritygame& g);
void print_game(const paritygame& g);
void print_solution_strategy_parsable(const solution& sol, const strategy& str);
void to_dotty(const paritygame& g, const solution& sol, const strategy& str, std::ostream& out);
void to_dotty_file(const paritygame& g, const solution& sol, const strategy& str, const std::string& file);
std::string format_strategy(const strategy& str);
std::string format_solution(const solution& sol);
std::string format_game(const paritygame& g);

// ---------------------------------------------------------------------------
// Orderings, extremes, priority queries

struct node_view {
  node index;
  std::int64_t priority;
  player owner;
  const nodeset* successors;
};
using view_comparator = std::function<int(const node_view&, const node_view&)>;

std::int64_t reward(player p, priority pr);
int ord_prio(const node_view& a, const node_view& b);
int ord_rew_for(player p, const node_view& a, const node_view& b);
int ord_total_by(const view_comparator& cmp, const node_view& a, const node_view& b);

inline node_view pg_view(const paritygame& g, node i) { return node_view{i, g[i].priority, g[i].owner, &g[i].successors}; }
// The first slot whose view is maximal; every slot takes part.
template <class Cmp>
node pg_max(const paritygame& g, Cmp&& cmp) {
  g.check(0);
  node b = 0;
  for (node i = 1; i < g.size(); ++i)
    if (cmp(pg_view(g, b), pg_view(g, i)) < 0) b = i;
  return b;
}
template <class Cmp>
node pg_min(const paritygame& g, Cmp&& cmp) {
  return pg_max(g, [&cmp](const node_view& a, const node_view& b) { return -cmp(a, b); });
}
node pg_max_prio_node(const paritygame& g);
node pg_max_rew_node_for(const paritygame& g, player p);
priority pg_max_prio(const paritygame& g);
priority pg_min_prio(const paritygame& g);
priority pg_max_prio_for(const paritygame& g, player p);
std::int64_t pg_get_index(const paritygame& g);

nodeset pg_prio_nodes(const paritygame& g, priority pr);
std::vector<priority> pg_get_selected_priorities(const paritygame& g, const std::function<bool(priority)>& pred);
std::vector<priority> pg_get_priorities(const paritygame& g);
nodeset collect_nodes(const paritygame& g, const std::function<bool(node, const node_slot&)>& pred);
nodeset collect_nodes_by_prio(const paritygame& g, const std::function<bool(priority)>& pred);
std::pair<nodeset, nodeset> collect_nodes_by_owner(const paritygame& g, const std::function<bool(player)>& pred);
nodeset collect_max_prio_nodes(const paritygame& g);
nodeset collect_max_parity_nodes(const paritygame& g);

// ---------------------------------------------------------------------------
// Subgames

struct node_filter_subgame {
  paritygame game;
  std::function<node(node)> old_to_new;  // NotFound for nodes not kept
  std::function<node(node)> new_to_old;  // NotFound for nodes not kept
};
node_filter_subgame subgame_by_node_filter(const paritygame& g, const std::function<bool(node)>& pred);
paritygame subgame_by_edge_pred(const paritygame& g, const std::function<bool(node, node)>& pred);
paritygame subgame_by_node_pred(const paritygame& g, const std::function<bool(node)>& pred);
paritygame subgame_by_strat(const paritygame& g, const strategy& str);
paritygame subgame_by_strat_pl(const paritygame& g, const strategy& str, player p);
// The members renumbered 0, 1, ... in ascending order with the edges among
// them. The given game is not changed; members are checked first.
paritygame subgame_by_list(const paritygame& g, const nodeset& nodes);

// ---------------------------------------------------------------------------
// Strongly connected components

struct scc_decomposition {
  std::vector<nodeset> components;   // numbered in a topological order
  std::vector<int> component_index;  // per slot, -1 outside every component
  std::vector<intvec> topology;      // successor components, descending
  std::vector<int> roots;            // descending
};

scc_decomposition strongly_connected_components(const paritygame& g);
std::vector<int> sccs_compute_leaves(const std::vector<int>& starts, const std::vector<intvec>& topology);
std::vector<intvec> sccs_compute_transposed_topology(const std::vector<intvec>& topology);
using connector_table = std::map<std::pair<int, int>, std::vector<std::pair<node, node>>>;
connector_table sccs_compute_connectors(const paritygame& g, const scc_decomposition& d);
std::string show_sccs(const std::vector<nodeset>& components, const std::vector<intvec>& topology,
                      const std::vector<int>& roots);

// ---------------------------------------------------------------------------
// Attractors. The game is only read; the strategy receives the attracting
// choices. Each costs time linear in the edges into the attractor.

nodeset attr_closure_inplace_p(const paritygame& g, strategy& str, player p, const nodeset& target, bool include,
                               const std::function<bool(node)>& allowed, bool overwrite);
nodeset attr_closure_inplace(const paritygame& g, strategy& str, player p, const nodeset& target);
// The filter is accepted and not consulted.
std::pair<nodeset, nodeset> attractor_closure_inplace_sol_strat(const paritygame& g,
                                                                const std::function<bool(node)>& filter,
                                                                solution& sol, strategy& str, const nodeset& t0,
                                                                const nodeset& t1);

// ---------------------------------------------------------------------------
// Dominions, partial games, decision information

using solver_result = std::pair<solution, strategy>;
// Solves the whole game it is given; it may change that game.
using solver = std::function<solver_result(paritygame&)>;

bool pg_set_closed(const paritygame& g, const nodeset& s, player p);
std::optional<strategy> pg_set_dominion(const solver& solve, const paritygame& g, const nodeset& s, player p);

// A game presented through functions; a node's successors come as a lazy
// list in ascending order.
struct partial_paritygame {
  node start;
  std::function<Qorbasedata::lazy_list<node>(node)> successors;
  std::function<std::pair<priority, player>(node)> data;
  std::function<std::optional<std::string>(node)> description;
};
// Winner (0 or 1) and optional choice of an explored node.
using partial_solution = std::function<std::pair<player, std::optional<node>>(node)>;
using partial_solver = std::function<partial_solution(const partial_paritygame&)>;

// The functions read the game at each call; the game must outlive them.
partial_paritygame induce_partialparitygame(const paritygame& g, node start);
std::pair<std::shared_ptr<std::int64_t>, partial_paritygame> induce_counting_partialparitygame(const paritygame& g,
                                                                                              node start);
solver_result partially_solve_dominion(const paritygame& g, node start, const partial_solver& solve);
solver_result partially_solve_game(const paritygame& g, const partial_solver& solve);

std::pair<bool, bool> get_player_decision_info(const paritygame& g);
std::optional<player> is_single_parity_game(const paritygame& g);
std::int64_t number_of_strategies(const paritygame& g, player p, std::int64_t bound);

// ---------------------------------------------------------------------------
// Priority reach, graph views, pre-images

// Row per slot; entry j stands for the opponent priority 2j + 1 (player 0)
// or 2j (player 1). Counts saturate at the largest int64_t.
std::vector<std::vector<std::int64_t>> compute_priority_reach_array(const paritygame& g, player p);

struct dynamic_node_data {
  priority prio;
  player owner;
  std::optional<std::string> description;
};
// The foundation's keyed graph over nodes.
using dynamic_paritygame = Qorgraph::keyed_graph<node, dynamic_node_data>;
dynamic_paritygame paritygame_to_dynamic_paritygame(const paritygame& g);
dynamic_paritygame paritygame_to_dynamic_paritygame_by_strategy(const paritygame& g, const strategy& str);
dynamic_paritygame dynamic_subgame_by_strategy(const dynamic_paritygame& graph, const strategy& str);

// Ordered node sets without a comparator of their own; the same
// representation as nodeset.
namespace NodeSet {
using t = nodeset;
inline t empty() { return t(); }
inline bool is_empty(const t& s) { return s.empty(); }
inline bool mem(node v, const t& s) { return s.contains(v); }
inline t add(node v, const t& s) { return ns_add(v, s); }
inline t singleton(node v) { return t{v}; }
inline t remove(node v, const t& s) { return ns_remove(v, s); }
inline t union_(const t& a, const t& b) { return ns_union(a, b); }
inline t inter(const t& a, const t& b) { return ns_inter(a, b); }
inline t diff(const t& a, const t& b) { return ns_diff(a, b); }
inline int compare(const t& a, const t& b) { return ns_compare(a, b); }
inline bool equal(const t& a, const t& b) { return a == b; }
inline bool subset(const t& a, const t& b) { return ns_subset(a, b); }
template <class F>
void iter(F&& f, const t& s) {
  for (node v : s) f(v);
}
template <class Acc, class F>
Acc fold(F&& f, const t& s, Acc acc) {
  for (node v : s) acc = f(v, std::move(acc));
  return acc;
}
template <class F>
bool for_all(F&& f, const t& s) {
  return ns_for_all(std::forward<F>(f), s);
}
template <class F>
bool exists(F&& f, const t& s) {
  return ns_exists(std::forward<F>(f), s);
}
template <class F>
t filter(F&& f, const t& s) {
  return ns_filter(std::forward<F>(f), s);
}
template <class F>
std::pair<t, t> partition(F&& f, const t& s) {
  t yes, no;
  for (node v : s) (f(v) ? yes : no).append_greater(v);
  return {yes, no};
}
inline int cardinal(const t& s) { return s.size(); }
inline std::vector<node> elements(const t& s) { return ns_elements(s); }
inline node min_elt(const t& s) { return ns_min_elt(s); }
inline node max_elt(const t& s) { return ns_max_elt(s); }
inline node choose(const t& s) { return ns_min_elt(s); }
// (elements below v, whether v is present, elements above v)
std::tuple<t, bool, t> split(node v, const t& s);
} // namespace NodeSet

// Defined nodes with at least one successor in x.
NodeSet::t diamond(const paritygame& g, const NodeSet::t& x);
// Defined nodes with a successor in x and all successors in x.
NodeSet::t box(const paritygame& g, const NodeSet::t& x);

// ---------------------------------------------------------------------------
// Generic game builder: explores a game given by functions over states that
// are ordered structurally.

template <class State>
struct game_description {
  std::string name;  // not used by the builder
  std::function<priority(const State&)> prio;
  std::function<player(const State&)> owner;
  std::function<std::vector<State>(const State&)> successors;
  std::function<std::optional<std::string>(const State&)> show;
  std::function<std::vector<State>()> initnodes;
};

template <class State>
class Build {
public:
  explicit Build(game_description<State> d) : d_(std::move(d)) {}

  paritygame build() { return build_from_nodes(d_.initnodes()); }
  paritygame build_from_node(const State& x) { return build_from_nodes(std::vector<State>{x}); }
  paritygame build_from_nodes(const std::vector<State>& states) {
    struct record {
      node index;
      priority pr;
      player pl;
      std::vector<node> succs;
      std::optional<std::string> desc;
    };
    // The work list is a stack whose back is the list's front.
    std::vector<node> firsts;
    firsts.reserve(states.size());
    for (const State& s : states) firsts.push_back(number(s));
    std::vector<std::pair<State, node>> work;
    for (std::size_t k = states.size(); k-- > 0;) work.emplace_back(states[k], firsts[k]);
    std::vector<char> visited;
    std::vector<record> records;
    while (!work.empty()) {
      std::pair<State, node> top = std::move(work.back());
      work.pop_back();
      const node i = top.second;
      if (static_cast<std::size_t>(i) < visited.size() && visited[static_cast<std::size_t>(i)]) continue;
      std::vector<State> succs = d_.successors(top.first);
      std::vector<node> numbers;
      numbers.reserve(succs.size());
      for (const State& s : succs) numbers.push_back(number(s));
      for (std::size_t k = succs.size(); k-- > 0;) work.emplace_back(std::move(succs[k]), numbers[k]);
      if (visited.size() <= static_cast<std::size_t>(i)) visited.resize(static_cast<std::size_t>(i) + 1, 0);
      visited[static_cast<std::size_t>(i)] = 1;
      record r;
      r.index = i;
      r.desc = d_.show(top.first);
      r.pl = d_.owner(top.first);
      r.pr = d_.prio(top.first);
      r.succs = std::move(numbers);
      records.push_back(std::move(r));
    }
    paritygame g = pg_create(static_cast<int>(records.size()));
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      pg_set_priority(g, it->index, it->pr);
      pg_set_owner(g, it->index, it->pl);
      pg_set_desc(g, it->index, it->desc);
      for (node w : it->succs) pg_add_edge(g, it->index, w);
    }
    return g;
  }

private:
  struct structural_less {
    bool operator()(const State& a, const State& b) const { return Qorbasedata::structural_compare(a, b) < 0; }
  };
  node number(const State& s) {
    auto it = numbering_.find(s);
    if (it != numbering_.end()) return it->second;
    const node k = counter_++;
    numbering_.emplace(s, k);
    return k;
  }

  game_description<State> d_;
  std::map<State, node, structural_less> numbering_;
  node counter_ = 0;
};

namespace detail {

// Per-node scratch space reused across calls: two integers per node that read
// as 0 until set; taking a fresh scratch costs no pass over the nodes. Nested
// users get separate buffers. Indices are not checked.
class scratch {
public:
  struct entry {
    std::uint32_t stamp;
    int a;
    int b;
  };

  explicit scratch(int n);
  ~scratch();
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;

  bool has(node v) const { return e_[v].stamp == gen_; }
  void prefetch(node v) const { __builtin_prefetch(&e_[v]); }
  int get(node v) const { return e_[v].stamp == gen_ ? e_[v].a : 0; }
  void set(node v, int x) { at(v).a = x; }
  // The node's entry, cleared first if it is from an earlier use.
  entry& at(node v) {
    entry& e = e_[v];
    if (e.stamp != gen_) e = entry{gen_, 0, 0};
    return e;
  }

  struct buffer;

private:
  buffer* b_;
  entry* e_;
  std::uint32_t gen_;
};

} // namespace detail

} // namespace Paritygame
