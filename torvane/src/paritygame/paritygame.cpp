#include "torvane/src/paritygame/paritygame.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>

#include <mutex>
#include <sys/mman.h>

#include "qorlib/src/data/qormaths.hpp"

namespace Paritygame {

using Qorexceptions::index_out_of_bounds;

// ---------------------------------------------------------------------------
// Internal access

struct game_access {
  // Every way to change a slot passes here: the slots are made if they are
  // still to be, and the flat form is dropped.
  static node_slot& slot(paritygame& g, node v) {
    if (g.lazy_) g.make_slots();
    if (g.flat_) g.flat_.reset();
    return g.slots_[static_cast<std::size_t>(v)];
  }
  static auto& slots(paritygame& g) {
    if (g.lazy_) g.make_slots();
    if (g.flat_) g.flat_.reset();
    return g.slots_;
  }
  // A game of n nodes given by its flat form; its slots come later.
  static void set_flat(paritygame& g, std::unique_ptr<flat_edges> f, int n) {
    g.flat_ = std::move(f);
    g.n_ = n;
    g.lazy_ = true;
  }
  // One more block of n ints for the game's edge sets; it lives as long as
  // the game.
  static int* add_block(paritygame& g, std::size_t n) {
    if (n == 0) return nullptr;
    if (n > static_cast<std::size_t>(-1) / sizeof(int)) throw std::bad_alloc();
    g.blocks_.reserve(g.blocks_.size() + 1);
    g.blocks_.emplace_back(static_cast<int*>(detail::big_allocate(n * sizeof(int))), paritygame::block_free{n});
    return g.blocks_.back().get();
  }
  static void borrow(intvec& v, int* p, int n, int cap) { v.borrow(p, n, cap); }
};

struct nodeset_access {
  static intvec& raw(nodeset& s) { return s.v_; }
  static const intvec& raw(const nodeset& s) { return s.v_; }
};

namespace {

template <class T>
using big_vector = std::vector<T, detail::big_allocator<T>>;

inline node_slot& mslot(paritygame& g, node v) { return game_access::slot(g, v); }
inline intvec& raw(nodeset& s) { return nodeset_access::raw(s); }

void check_members(const paritygame& g, const nodeset& s) {
  if (s.empty()) return;
  if (s[0] < 0 || s[s.size() - 1] >= g.size()) index_out_of_bounds();
}

// Removes from s every element for which drop(x) holds, in one pass.
template <class Drop>
void filter_out(nodeset& s, Drop&& drop) {
  intvec& v = raw(s);
  int k = 0;
  for (int i = 0; i < v.size(); ++i)
    if (!drop(v[i])) v[k++] = v[i];
  v.set_size(k);
  if (k == 0) v.reset();
}

void append_int(std::string& out, long long x) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, x);
  out.append(buf, res.ptr);
}

int compare_int(long long a, long long b) { return a < b ? -1 : (a > b ? 1 : 0); }

} // namespace

// ---------------------------------------------------------------------------
// Scratch buffers

namespace detail {

struct scratch::buffer {
  std::vector<entry, big_allocator<entry>> entries;
  std::uint32_t gen = 0;
};

namespace {
constexpr std::size_t region_unit = std::size_t{64} << 10;
constexpr std::size_t big_threshold = std::size_t{4} << 20;
std::size_t big_length(std::size_t bytes) { return (bytes + region_unit - 1) / region_unit * region_unit; }
constexpr std::size_t region_header = 64;

// Memory kept for reuse: large regions given back and scratch buffers.
// Solving builds and drops arrays of similar sizes over and over, and fresh
// memory costs a page fault and a cleared page per touch. The regions are
// bounded in count and in bytes. The owner returns everything at the end of
// the process; memory given back after that goes straight to the system.
struct reuse_pools {
  std::mutex lock;
  std::vector<std::pair<void*, std::size_t>> regions;  // (address, length)
  std::size_t bytes = 0;
  std::vector<scratch::buffer*> buffers;
  static constexpr std::size_t max_regions = 16;
  static constexpr std::size_t max_bytes = std::size_t{1} << 30;

  reuse_pools() { regions.reserve(max_regions); }
  ~reuse_pools();
  reuse_pools(const reuse_pools&) = delete;
  reuse_pools& operator=(const reuse_pools&) = delete;
};

// Set when the owner is gone (trivially destructible, so it outlives it).
bool pools_closed = false;

reuse_pools& pools() {
  static reuse_pools p;
  return p;
}

void unmap_region(char* base) {
  std::size_t len;
  std::memcpy(&len, base, sizeof len);
#if defined(__linux__)
  munmap(base, len);
#endif
}

reuse_pools::~reuse_pools() {
  pools_closed = true;
  for (scratch::buffer* b : buffers) delete b;
  for (const auto& r : regions) unmap_region(static_cast<char*>(r.first));
}
} // namespace

// A large region starts with a header holding its length; the memory handed
// out follows it.
void* big_allocate(std::size_t bytes) {
#if defined(__linux__)
  if (bytes >= big_threshold) {
    if (bytes > static_cast<std::size_t>(-1) / 4) throw std::bad_alloc();
    const std::size_t len = big_length(bytes + region_header);
    char* base = nullptr;
    if (!pools_closed) {
      reuse_pools& c = pools();
      std::lock_guard<std::mutex> guard(c.lock);
      // The smallest kept region that fits without wasting more than half.
      std::size_t best = c.regions.size();
      for (std::size_t i = 0; i < c.regions.size(); ++i)
        if (c.regions[i].second >= len && c.regions[i].second <= 2 * len &&
            (best == c.regions.size() || c.regions[i].second < c.regions[best].second))
          best = i;
      if (best != c.regions.size()) {
        base = static_cast<char*>(c.regions[best].first);
        c.bytes -= c.regions[best].second;
        c.regions.erase(c.regions.begin() + static_cast<std::ptrdiff_t>(best));
      }
    }
    if (base == nullptr) {
      void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      base = static_cast<char*>(p);
      std::memcpy(base, &len, sizeof len);
    }
    return base + region_header;
  }
#endif
  void* p = std::malloc(bytes > 0 ? bytes : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void big_deallocate(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
#if defined(__linux__)
  if (bytes >= big_threshold) {
    char* base = static_cast<char*>(p) - region_header;
    if (!pools_closed) {
      std::size_t len;
      std::memcpy(&len, base, sizeof len);
      reuse_pools& c = pools();
      std::lock_guard<std::mutex> guard(c.lock);
      if (c.regions.size() < reuse_pools::max_regions && c.bytes + len <= reuse_pools::max_bytes) {
        c.regions.emplace_back(base, len);  // room reserved: no allocation here
        c.bytes += len;
        return;
      }
    }
    unmap_region(base);
    return;
  }
#endif
  std::free(p);
}

scratch::scratch(int n) {
  const bool pooled = !pools_closed;
  if (pooled && !pools().buffers.empty()) {
    b_ = pools().buffers.back();
    pools().buffers.pop_back();
  } else {
    b_ = new buffer();
  }
  const std::size_t need = n > 0 ? static_cast<std::size_t>(n) : 0;
  try {
    if (b_->entries.size() < need) b_->entries.resize(need, entry{0, 0, 0});
  } catch (...) {
    if (pooled)
      pools().buffers.push_back(b_);
    else
      delete b_;
    throw;
  }
  if (++b_->gen == 0) {
    for (entry& e : b_->entries) e.stamp = 0;
    b_->gen = 1;
  }
  e_ = b_->entries.data();
  gen_ = b_->gen;
}

scratch::~scratch() {
  if (pools_closed) {
    delete b_;
    return;
  }
  try {
    pools().buffers.push_back(b_);
  } catch (...) {
    delete b_;  // no room to keep it
  }
}

} // namespace detail

// ---------------------------------------------------------------------------
// Nodes and players

std::string nd_to_string(node v) { return std::to_string(v); }
std::string plr_to_string(player p) { return std::to_string(p); }
player plr_random() { return static_cast<player>(Qormaths::RandomUtils::draw_below(2)); }

// ---------------------------------------------------------------------------
// intvec

intvec::intvec(std::initializer_list<int> values) : intvec() {
  reserve(static_cast<int>(values.size()));
  for (int v : values) push_back(v);
}

intvec::intvec(const int* first, const int* last) : intvec() {
  const int n = static_cast<int>(last - first);
  reserve(n);
  if (n > 0) std::memcpy(data(), first, sizeof(int) * static_cast<std::size_t>(n));
  size_ = n;
}

intvec::intvec(const intvec& other) : size_(other.size_), cap_(inline_capacity) {
  if (other.size_ <= inline_capacity) {
    // A fixed-size copy of the buffer (bytes beyond the size are unused).
    std::memcpy(buf_, other.data(), sizeof buf_);
    return;
  }
  const std::size_t bytes = sizeof(int) * static_cast<std::size_t>(other.size_);
  int* p = static_cast<int*>(std::malloc(bytes));
  if (p == nullptr) throw std::bad_alloc();
  std::memcpy(p, other.heap(), bytes);
  set_heap(p);
  cap_ = other.size_;
}

intvec::intvec(intvec&& other) noexcept : size_(other.size_), cap_(other.cap_) {
  if (other.on_heap()) {
    set_heap(other.heap());
    other.cap_ = inline_capacity;
  } else {
    std::memcpy(buf_, other.buf_, sizeof buf_);
  }
  other.size_ = 0;
}

intvec& intvec::operator=(const intvec& other) {
  if (this == &other) return *this;
  if (other.size_ <= inline_capacity && !on_heap()) {
    std::memcpy(buf_, other.data(), sizeof buf_);
    size_ = other.size_;
    return *this;
  }
  if (other.size_ <= cap_) {  // own storage only
    if (other.size_ > 0) std::memmove(data(), other.data(), sizeof(int) * static_cast<std::size_t>(other.size_));
    size_ = other.size_;
    return *this;
  }
  intvec copy(other);
  *this = std::move(copy);
  return *this;
}

intvec& intvec::operator=(intvec&& other) noexcept {
  if (this == &other) return *this;
  release();
  size_ = other.size_;
  cap_ = other.cap_;
  if (other.on_heap()) {
    set_heap(other.heap());
    other.cap_ = inline_capacity;
  } else {
    std::memcpy(buf_, other.buf_, sizeof buf_);
  }
  other.size_ = 0;
  return *this;
}

// At least doubles the capacity (min_cap 0: just grow by the rule).
void intvec::grow(int min_cap) {
  const int cap = capacity();
  if (cap == INT_MAX) throw std::length_error("intvec: too many elements");
  int new_cap = cap > INT_MAX / 2 ? INT_MAX : (cap < inline_capacity ? inline_capacity : cap) * 2;
  if (new_cap < min_cap) new_cap = min_cap;
  const std::size_t bytes = sizeof(int) * static_cast<std::size_t>(new_cap);
  int* p;
  if (owns_heap()) {
    p = static_cast<int*>(std::realloc(heap(), bytes));
    if (p == nullptr) throw std::bad_alloc();
  } else {
    p = static_cast<int*>(std::malloc(bytes));
    if (p == nullptr) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(p, data(), sizeof(int) * static_cast<std::size_t>(size_));
  }
  set_heap(p);
  cap_ = new_cap;
}

void intvec::release() noexcept {
  if (owns_heap()) std::free(heap());
}

void intvec::insert_at(int pos, int v) {
  if (size_ == capacity()) grow(0);
  int* d = data();
  std::memmove(d + pos + 1, d + pos, sizeof(int) * static_cast<std::size_t>(size_ - pos));
  d[pos] = v;
  ++size_;
}

void intvec::erase_at(int pos) {
  int* d = data();
  std::memmove(d + pos, d + pos + 1, sizeof(int) * static_cast<std::size_t>(size_ - pos - 1));
  --size_;
}

void intvec::reverse() { std::reverse(begin(), end()); }

// ---------------------------------------------------------------------------
// nodeset

nodeset::nodeset(std::initializer_list<node> nodes) : nodeset(of_unsorted(std::vector<node>(nodes))) {}

nodeset nodeset::of_sorted(const node* first, const node* last) {
  for (const node* p = first; p + 1 < last; ++p)
    if (p[0] >= p[1]) throw Qorexceptions::InvalidArgument("nodeset: elements not ascending");
  nodeset s;
  s.v_ = intvec(first, last);
  return s;
}

nodeset nodeset::of_unsorted(std::vector<node> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  nodeset s;
  s.v_ = intvec(v.data(), v.data() + v.size());
  return s;
}

bool nodeset::contains(node v) const {
  const node* b = v_.begin();
  const node* e = v_.end();
  if (e - b <= 8) {
    for (; b != e; ++b)
      if (*b >= v) return *b == v;
    return false;
  }
  const node* p = std::lower_bound(b, e, v);
  return p != e && *p == v;
}

bool nodeset::insert(node v) {
  if (v_.empty() || v_.back() < v) {
    v_.push_back(v);
    return true;
  }
  const node* p = std::lower_bound(v_.begin(), v_.end(), v);
  if (*p == v) return false;
  v_.insert_at(static_cast<int>(p - v_.begin()), v);
  return true;
}

bool nodeset::erase(node v) {
  const node* p = std::lower_bound(v_.begin(), v_.end(), v);
  if (p == v_.end() || *p != v) return false;
  v_.erase_at(static_cast<int>(p - v_.begin()));
  if (v_.empty()) v_.reset();
  return true;
}

void nodeset::append_greater(node v) {
  if (!v_.empty() && v_.back() >= v) throw Qorexceptions::InvalidArgument("nodeset: elements not ascending");
  v_.push_back(v);
}

const nodeset ns_empty{};

int ns_nodeCompare(node a, node b) { return compare_int(a, b); }

int ns_compare(const nodeset& a, const nodeset& b) {
  const int n = std::min(a.size(), b.size());
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return compare_int(a.size(), b.size());
}

nodeset ns_of_list(const std::vector<node>& nodes) { return nodeset::of_unsorted(nodes); }

node ns_min_elt(const nodeset& s) {
  if (s.empty()) throw Qorexceptions::NotFound();
  return s[0];
}

node ns_max_elt(const nodeset& s) {
  if (s.empty()) throw Qorexceptions::NotFound();
  return s[s.size() - 1];
}

nodeset ns_add(node v, const nodeset& s) {
  nodeset r = s;
  r.insert(v);
  return r;
}

nodeset ns_remove(node v, const nodeset& s) {
  nodeset r = s;
  r.erase(v);
  return r;
}

namespace {
template <class Op>
nodeset set_op(const nodeset& a, const nodeset& b, int bound, Op&& op) {
  nodeset r;
  intvec& v = raw(r);
  v.reserve(bound);
  int* out = v.data();
  int* end = op(a.begin(), a.end(), b.begin(), b.end(), out);
  v.set_size(static_cast<int>(end - out));
  return r;
}
} // namespace

nodeset ns_union(const nodeset& a, const nodeset& b) {
  if (b.empty()) return a;
  if (a.empty()) return b;
  const long long bound = static_cast<long long>(a.size()) + b.size();
  return set_op(a, b, bound > INT_MAX ? INT_MAX : static_cast<int>(bound),
                [](auto... x) { return std::set_union(x...); });
}

nodeset ns_inter(const nodeset& a, const nodeset& b) {
  return set_op(a, b, std::min(a.size(), b.size()), [](auto... x) { return std::set_intersection(x...); });
}

nodeset ns_diff(const nodeset& a, const nodeset& b) {
  if (b.empty()) return a;
  return set_op(a, b, a.size(), [](auto... x) { return std::set_difference(x...); });
}

bool ns_subset(const nodeset& a, const nodeset& b) { return std::includes(b.begin(), b.end(), a.begin(), a.end()); }

std::vector<node> ns_elements(const nodeset& s) { return std::vector<node>(s.begin(), s.end()); }

node ns_some(const nodeset& s) {
  const std::int64_t k = Qormaths::RandomUtils::draw_below(s.size());
  return s[static_cast<int>(k)];
}

std::tuple<nodeset, bool, nodeset> NodeSet::split(node v, const nodeset& s) {
  const node* p = std::lower_bound(s.begin(), s.end(), v);
  const bool present = p != s.end() && *p == v;
  nodeset lo = nodeset::of_sorted(s.begin(), p);
  nodeset hi = nodeset::of_sorted(present ? p + 1 : p, s.end());
  return {std::move(lo), present, std::move(hi)};
}

// ---------------------------------------------------------------------------
// Games

paritygame::paritygame(int n) {
  if (n < 0) throw Qorexceptions::InvalidArgument("pg_create: negative size");
  slots_.resize(static_cast<std::size_t>(n));
}

paritygame pg_create(int n) { return paritygame(n); }

namespace {

// Sorts and deduplicates a successor list unless it is already ascending.
void normalise(std::vector<node>& succs, int n) {
  if (!std::is_sorted(succs.begin(), succs.end()) || std::adjacent_find(succs.begin(), succs.end()) != succs.end()) {
    std::sort(succs.begin(), succs.end());
    succs.erase(std::unique(succs.begin(), succs.end()), succs.end());
  }
  for (node w : succs)
    if (w < 0 || w >= n) index_out_of_bounds();
}

// Builds a game slot by slot in ascending order: fill(i, slot, succs) sets
// the slot's priority, owner and description and lists its successors in
// succs (any order, duplicates allowed). Edge sets too large for the inline
// elements share one block of the game.
template <class Fill>
paritygame build_game(int n, Fill&& fill) {
  if (n < 0) throw Qorexceptions::InvalidArgument("pg_init: negative size");
  const std::size_t un = static_cast<std::size_t>(n);
  // Slots are appended as they are filled: one pass over their memory.
  paritygame g;
  auto& slots = game_access::slots(g);
  slots.reserve(un);
  big_vector<node> flat;
  big_vector<std::size_t> start(un + 1, 0);
  big_vector<int> indegree(un, 0);
  std::vector<node> succs;
  for (node i = 0; i < n; ++i) {
    succs.clear();
    slots.emplace_back();
    fill(i, slots.back(), succs);
    normalise(succs, n);
    for (node w : succs) ++indegree[static_cast<std::size_t>(w)];
    flat.insert(flat.end(), succs.begin(), succs.end());
    start[static_cast<std::size_t>(i) + 1] = flat.size();
  }
  // The block holds every successor list, then every predecessor list, each
  // in node order. Predecessor lists come out ascending because sources are
  // taken in ascending order; writing them through a cursor per node touches
  // two small arrays per edge instead of the target's slot.
  const std::size_t edges = flat.size();
  int* block = game_access::add_block(g, 2 * edges);
  if (edges > 0) std::memcpy(block, flat.data(), sizeof(int) * edges);
  big_vector<node>().swap(flat);
  int* preds = block + edges;
  big_vector<std::size_t> cursor(un + 1, 0);
  for (std::size_t i = 0; i < un; ++i) cursor[i + 1] = cursor[i] + static_cast<std::size_t>(indegree[i]);
  for (std::size_t i = 0; i < un; ++i)
    for (std::size_t k = start[i]; k < start[i + 1]; ++k) preds[cursor[static_cast<std::size_t>(block[k])]++] = static_cast<int>(i);
  // cursor[i] is now where the list of i + 1 starts.
  for (node i = 0; i < n; ++i) {
    node_slot& s = mslot(g, i);
    const std::size_t ui = static_cast<std::size_t>(i);
    const int d = static_cast<int>(start[ui + 1] - start[ui]);
    int* first = block + start[ui];
    if (d > intvec::inline_capacity)
      game_access::borrow(raw(s.successors), first, d, d);
    else
      raw(s.successors) = intvec(first, first + d);
    const int e = indegree[ui];
    int* pfirst = preds + (cursor[ui] - static_cast<std::size_t>(e));
    if (e > intvec::inline_capacity)
      game_access::borrow(raw(s.predecessors), pfirst, e, e);
    else
      raw(s.predecessors) = intvec(pfirst, pfirst + e);
  }
  return g;
}

// build_game for slot sources, whose number of successors (before removing
// duplicates) is known in advance: the lists are written straight into the
// block, and the game keeps its flat form, from which its slots are made when
// they are first read.
template <class Source, class Count>
paritygame build_counted(int n, Source&& source, Count&& count) {
  if (n < 0) throw Qorexceptions::InvalidArgument("pg_init: negative size");
  const std::size_t un = static_cast<std::size_t>(n);
  std::uint64_t bound = 0;
  for (node i = 0; i < n; ++i) bound += static_cast<std::uint64_t>(count(i));
  if (bound >= UINT32_MAX)
    return build_game(n, [&source](node i, node_slot& s, std::vector<node>& succs) { source(i, s.priority, s.owner, succs); });
  paritygame g;
  auto flat = std::make_unique<flat_edges>();
  flat->prio.resize(un);
  flat->owner.resize(un);
  flat->succ_at.resize(un + 1);
  flat->pred_at.assign(un + 1, 0);
  // The successor lists first, then the predecessor lists, in one block;
  // pred_at counts in-degrees (shifted by one) until it becomes the offsets.
  int* block = game_access::add_block(g, 2 * static_cast<std::size_t>(bound));
  std::uint32_t k = 0;
  std::vector<node> succs;
  for (node i = 0; i < n; ++i) {
    succs.clear();
    const std::size_t ui = static_cast<std::size_t>(i);
    source(i, flat->prio[ui], flat->owner[ui], succs);
    normalise(succs, n);
    if (succs.size() > static_cast<std::size_t>(count(i))) throw Qorexceptions::Failure("pg_init_slots: successors changed");
    flat->succ_at[ui] = k;
    if (!succs.empty()) std::memcpy(block + k, succs.data(), sizeof(node) * succs.size());
    k += static_cast<std::uint32_t>(succs.size());
  }
  flat->succ_at[un] = k;
  const std::uint32_t edges = k;
  // In-degrees in a pass of their own: the counts are scattered at random,
  // and a loop that does nothing else keeps many of them in flight.
  for (std::uint32_t j = 0; j < edges; ++j) ++flat->pred_at[static_cast<std::size_t>(block[j]) + 1];
  int* preds = block + edges;
  for (std::size_t i = 0; i < un; ++i) flat->pred_at[i + 1] += flat->pred_at[i];
  {
    big_vector<std::uint32_t> cursor(flat->pred_at.begin(), flat->pred_at.end() - 1);
    for (std::size_t i = 0; i < un; ++i)
      for (std::uint32_t j = flat->succ_at[i]; j < flat->succ_at[i + 1]; ++j)
        preds[cursor[static_cast<std::size_t>(block[j])]++] = static_cast<int>(i);
  }
  flat->succ = block;
  flat->pred = preds;
  game_access::set_flat(g, std::move(flat), n);
  return g;
}

} // namespace

paritygame pg_init(int n,
                   const std::function<std::tuple<priority, player, std::vector<node>, std::optional<std::string>>(node)>& f) {
  return build_game(n, [&f](node i, node_slot& s, std::vector<node>& succs) {
    auto [pr, pl, list, desc] = f(i);
    s.priority = pr;
    s.owner = pl;
    s.description = desc ? shared_text(std::move(*desc)) : shared_text();
    succs = std::move(list);
  });
}

paritygame pg_init_slots(int n, const std::function<slot_source(node)>& f) {
  return build_counted(
      n,
      [&f](node i, std::int64_t& prio, player& owner, std::vector<node>& succs) {
        const slot_source x = f(i);
        prio = x.prio;
        owner = x.owner;
        succs.assign(x.first, x.last);
      },
      [&f](node i) {
        const slot_source x = f(i);
        if (x.last < x.first) throw Qorexceptions::InvalidArgument("pg_init_slots: successor range ends before it starts");
        return static_cast<std::uint64_t>(x.last - x.first);
      });
}

// The slots of a game built from slot sources, from its flat form.
void paritygame::make_slots() const {
  const flat_edges& f = *flat_;
  const std::size_t un = static_cast<std::size_t>(n_);
  slot_array slots;
  slots.reserve(un);
  for (std::size_t i = 0; i < un; ++i) {
    slots.emplace_back();
    node_slot& s = slots.back();
    s.priority = f.prio[i];
    s.owner = f.owner[i];
    const int d = static_cast<int>(f.succ_at[i + 1] - f.succ_at[i]);
    int* first = const_cast<int*>(f.succ) + f.succ_at[i];
    if (d > intvec::inline_capacity)
      game_access::borrow(raw(s.successors), first, d, d);
    else
      raw(s.successors) = intvec(first, first + d);
    const int e = static_cast<int>(f.pred_at[i + 1] - f.pred_at[i]);
    int* pfirst = const_cast<int*>(f.pred) + f.pred_at[i];
    if (e > intvec::inline_capacity)
      game_access::borrow(raw(s.predecessors), pfirst, e, e);
    else
      raw(s.predecessors) = intvec(pfirst, pfirst + e);
  }
  slots_ = std::move(slots);
  lazy_ = false;
}

paritygame pg_copy(const paritygame& g) {
  paritygame c;
  auto& cs = game_access::slots(c);
  cs.reserve(static_cast<std::size_t>(g.size()));
  for (node i = 0; i < g.size(); ++i) {
    if (g[i].priority >= 0)
      cs.push_back(g[i]);
    else
      cs.emplace_back();
  }
  return c;
}

void pg_set_node_p(paritygame& g, node v, node_slot slot) {
  g.check(v);
  check_members(g, slot.successors);
  check_members(g, slot.predecessors);
  mslot(g, v) = std::move(slot);
}

void pg_set_node(paritygame& g, node v, priority pr, player pl, nodeset succs, nodeset preds,
                 std::optional<std::string> desc) {
  node_slot s;
  s.priority = pr;
  s.owner = pl;
  s.successors = std::move(succs);
  s.predecessors = std::move(preds);
  s.description = desc ? shared_text(std::move(*desc)) : shared_text();
  pg_set_node_p(g, v, std::move(s));
}

std::optional<std::string> pg_get_desc(const paritygame& g, node v) {
  const node_slot& s = g.at(v);
  if (!s.description) return std::nullopt;
  return *s.description;
}

void pg_set_priority(paritygame& g, node v, priority pr) {
  g.check(v);
  mslot(g, v).priority = pr;
}

void pg_set_owner(paritygame& g, node v, player pl) {
  g.check(v);
  mslot(g, v).owner = pl;
}

void pg_set_desc(paritygame& g, node v, std::optional<std::string> desc) {
  g.check(v);
  mslot(g, v).description = desc ? shared_text(std::move(*desc)) : shared_text();
}

std::string pg_get_desc_p(const paritygame& g, node v) {
  const node_slot& s = g.at(v);
  return s.description ? *s.description : std::string();
}

void pg_set_desc_p(paritygame& g, node v, const std::string& desc) {
  if (desc.empty())
    pg_set_desc(g, v, std::nullopt);
  else
    pg_set_desc(g, v, desc);
}

void pg_add_edge(paritygame& g, node v, node w) {
  g.check(v);
  g.check(w);
  mslot(g, v).successors.insert(w);
  mslot(g, w).predecessors.insert(v);
}

void pg_del_edge(paritygame& g, node v, node w) {
  g.check(v);
  g.check(w);
  mslot(g, v).successors.erase(w);
  mslot(g, w).predecessors.erase(v);
}

void pg_remove_nodes(paritygame& g, const nodeset& nodes) {
  check_members(g, nodes);
  if (nodes.empty()) return;
  // Mark members (1) and the outside neighbours whose sets need filtering (2);
  // each neighbour's sets are then filtered once, so a hub losing many
  // neighbours costs one pass over its sets.
  detail::scratch mark(g.size());
  for (node v : nodes) mark.set(v, 1);
  std::vector<node> touched;
  for (node v : nodes) {
    const node_slot& s = g[v];
    for (node w : s.successors)
      if (!mark.has(w)) {
        mark.set(w, 2);
        touched.push_back(w);
      }
    for (node u : s.predecessors)
      if (!mark.has(u)) {
        mark.set(u, 2);
        touched.push_back(u);
      }
  }
  auto is_member = [&mark](node x) { return mark.get(x) == 1; };
  for (node u : touched) {
    node_slot& s = mslot(g, u);
    filter_out(s.successors, is_member);
    filter_out(s.predecessors, is_member);
  }
  for (node v : nodes) {
    node_slot& s = mslot(g, v);
    s.successors.clear();
    s.predecessors.clear();
    s.priority = -1;
    s.owner = -1;
    s.description = nullptr;
  }
}

void pg_remove_edges(paritygame& g, const std::vector<std::pair<node, node>>& edges) {
  if (edges.size() <= 2) {
    for (const auto& [v, w] : edges) pg_del_edge(g, v, w);
    return;
  }
  for (const auto& [v, w] : edges) {
    g.check(v);
    g.check(w);
  }
  // Group by source and by target so that each touched set is filtered once.
  std::vector<std::pair<node, node>> e = edges;
  std::sort(e.begin(), e.end());
  e.erase(std::unique(e.begin(), e.end()), e.end());
  for (std::size_t i = 0; i < e.size();) {
    std::size_t j = i;
    while (j < e.size() && e[j].first == e[i].first) ++j;
    std::size_t k = i;
    filter_out(mslot(g, e[i].first).successors, [&](node x) {
      while (k < j && e[k].second < x) ++k;
      return k < j && e[k].second == x;
    });
    i = j;
  }
  for (auto& p : e) std::swap(p.first, p.second);
  std::sort(e.begin(), e.end());
  for (std::size_t i = 0; i < e.size();) {
    std::size_t j = i;
    while (j < e.size() && e[j].first == e[i].first) ++j;
    std::size_t k = i;
    filter_out(mslot(g, e[i].first).predecessors, [&](node x) {
      while (k < j && e[k].second < x) ++k;
      return k < j && e[k].second == x;
    });
    i = j;
  }
}

node pg_find_desc(const paritygame& g, const std::optional<std::string>& desc) {
  for (node i = 0; i < g.size(); ++i) {
    const auto& d = g[i].description;
    if (!desc ? !d : (d && *d == *desc)) return i;
  }
  throw Qorexceptions::NotFound();
}

int pg_node_count(const paritygame& g) {
  int c = 0;
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0) ++c;
  return c;
}

std::int64_t pg_edge_count(const paritygame& g) {
  std::int64_t c = 0;
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0) c += g[i].successors.size();
  return c;
}

void pg_sort_slots(const std::function<int(const node_slot&, const node_slot&)>& cmp, paritygame& g) {
  auto& s = game_access::slots(g);
  std::stable_sort(s.begin(), s.end(), [&cmp](const node_slot& a, const node_slot& b) { return cmp(a, b) < 0; });
}

// ---------------------------------------------------------------------------
// Solutions and strategies

int sol_number_solved(const solution& s) {
  int c = 0;
  for (int x : s)
    if (x != -1) ++c;
  return c;
}

namespace {
void merge_inplace(std::vector<int>& target, const std::vector<int>& source) {
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (i >= source.size()) index_out_of_bounds();
    if (target[i] == -1)
      target[i] = source[i];
    else if (source[i] != -1)
      throw Unmergable();
  }
}
} // namespace

void merge_solutions_inplace(solution& target, const solution& source) { merge_inplace(target, source); }
void merge_strategies_inplace(strategy& target, const strategy& source) { merge_inplace(target, source); }

// ---------------------------------------------------------------------------
// Text and debug output

namespace {

bool written_slot(const node_slot& s) { return s.priority >= 0 && (s.owner == 0 || s.owner == 1); }

void append_node_line(std::string& out, node i, const node_slot& s) {
  append_int(out, i);
  out += ' ';
  append_int(out, s.priority);
  out += ' ';
  append_int(out, s.owner);
  out += ' ';
  bool first = true;
  for (node w : s.successors) {
    if (!first) out += ',';
    first = false;
    append_int(out, w);
  }
  if (s.description && !s.description->empty()) {
    out += " \"";
    out += *s.description;
    out += '"';
  }
  out += ";\n";
}

std::string header(const char* word, std::size_t n) {
  std::string h = word;
  append_int(h, static_cast<long long>(n) - 1);
  h += ";\n";
  return h;
}

} // namespace

std::string game_to_string(const paritygame& g) {
  std::string out = header("parity ", static_cast<std::size_t>(g.size()));
  for (node i = 0; i < g.size(); ++i)
    if (written_slot(g[i])) append_node_line(out, i, g[i]);
  return out;
}

void print_game(const paritygame& g) {
  std::cout << header("parity ", static_cast<std::size_t>(g.size()));
  std::string line;
  for (node i = 0; i < g.size(); ++i) {
    if (!written_slot(g[i])) continue;
    line.clear();
    append_node_line(line, i, g[i]);
    std::cout << line;
    std::cout.flush();
  }
}

void print_solution_strategy_parsable(const solution& sol, const strategy& str) {
  std::cout << header("paritysol ", sol.size());
  std::string line;
  for (std::size_t i = 0; i < sol.size(); ++i) {
    if (sol[i] < 0) continue;
    if (i >= str.size()) index_out_of_bounds();
    line.clear();
    append_int(line, static_cast<long long>(i));
    line += ' ';
    append_int(line, sol[i]);
    if (str[i] >= 0) {
      line += ' ';
      append_int(line, str[i]);
    }
    line += ";\n";
    std::cout << line;
    std::cout.flush();
  }
}

void to_dotty(const paritygame& g, const solution& sol, const strategy& str, std::ostream& out) {
  std::string buf = "digraph G {\n";
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    if (!written_slot(s)) continue;
    const std::size_t ui = static_cast<std::size_t>(i);
    const int win = ui < sol.size() ? sol[ui] : -1;
    const char* colour = win == 0 ? "green" : (win == 1 ? "red" : "black");
    buf += "N";
    append_int(buf, i);
    buf += " [ shape=\"";
    buf += s.owner == 0 ? "diamond" : "box";
    buf += "\", label=\"";
    if (s.description) {
      buf += *s.description;
      buf += ": ";
    }
    append_int(buf, s.priority);
    buf += "\", color=\"";
    buf += colour;
    buf += "\" ];\n";
    const bool owner_loses = ui < sol.size() && static_cast<long long>(s.owner) == 1LL - sol[ui];
    for (node j : s.successors) {
      const bool chosen = ui < sol.size() && ui < str.size() && str[ui] == j;
      buf += "N";
      append_int(buf, i);
      buf += " -> N";
      append_int(buf, j);
      buf += " [ color=\"";
      buf += owner_loses || chosen ? colour : "black";
      buf += "\" ];\n";
    }
    if (buf.size() > (1u << 16)) {
      out << buf;
      buf.clear();
    }
  }
  buf += "}\n";
  out << buf;
  if (!out) throw Qorexceptions::Failure("to_dotty: write error");
}

void to_dotty_file(const paritygame& g, const solution& sol, const strategy& str, const std::string& file) {
  std::ofstream out(file, std::ios::out | std::ios::trunc);
  if (!out) throw Qorexceptions::Failure(file + ": " + std::strerror(errno));
  to_dotty(g, sol, str, out);
  out.close();
}

namespace {
std::string format_array(const std::vector<int>& a, const char* sep) {
  std::string out = "[";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, static_cast<long long>(i));
    out += sep;
    if (a[i] == -1)
      out += '_';
    else
      append_int(out, a[i]);
  }
  out += ']';
  return out;
}
} // namespace

std::string format_strategy(const strategy& str) { return format_array(str, "->"); }
std::string format_solution(const solution& sol) { return format_array(sol, ":"); }

std::string format_game(const paritygame& g) {
  std::string out = "[";
  bool first = true;
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    if (s.priority == -1) continue;
    if (!first) out += ';';
    first = false;
    append_int(out, i);
    out += ':';
    append_int(out, s.priority);
    out += ',';
    append_int(out, s.owner);
    out += ",{";
    bool f2 = true;
    for (node w : s.successors) {
      if (!f2) out += ',';
      f2 = false;
      append_int(out, w);
    }
    out += '}';
  }
  out += ']';
  return out;
}

// ---------------------------------------------------------------------------
// Orderings and priority queries

std::int64_t reward(player p, priority pr) {
  if (pr < 0 || pr % 2 == p) return pr;
  return -pr;
}

int ord_prio(const node_view& a, const node_view& b) { return compare_int(a.priority, b.priority); }

int ord_rew_for(player p, const node_view& a, const node_view& b) {
  if (a.priority == -1 || b.priority == -1) return compare_int(a.priority, b.priority);
  return compare_int(reward(p, a.priority), reward(p, b.priority));
}

int ord_total_by(const view_comparator& cmp, const node_view& a, const node_view& b) {
  const int r = cmp(a, b);
  return r != 0 ? r : compare_int(a.index, b.index);
}

node pg_max_prio_node(const paritygame& g) {
  g.check(0);
  node b = 0;
  for (node i = 1; i < g.size(); ++i)
    if (g[b].priority < g[i].priority) b = i;
  return b;
}

node pg_max_rew_node_for(const paritygame& g, player p) {
  g.check(0);
  node b = 0;
  for (node i = 1; i < g.size(); ++i)
    if (ord_rew_for(p, pg_view(g, b), pg_view(g, i)) < 0) b = i;
  return b;
}

priority pg_max_prio(const paritygame& g) { return g[pg_max_prio_node(g)].priority; }

priority pg_min_prio(const paritygame& g) {
  g.check(0);
  node b = 0;
  for (node i = 1; i < g.size(); ++i)
    if (g[i].priority < g[b].priority) b = i;
  return g[b].priority;
}

priority pg_max_prio_for(const paritygame& g, player p) {
  const priority pr = g[pg_max_rew_node_for(g, p)].priority;
  return pr % 2 == p ? pr : -1;
}

std::int64_t pg_get_index(const paritygame& g) {
  const priority mx = pg_max_prio(g);
  const priority mn = pg_min_prio(g);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(mx) - static_cast<std::uint64_t>(mn) + 1u);
}

nodeset pg_prio_nodes(const paritygame& g, priority pr) {
  nodeset r;
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority == pr) r.append_greater(i);
  return r;
}

std::vector<priority> pg_get_selected_priorities(const paritygame& g, const std::function<bool(priority)>& pred) {
  std::vector<priority> ps;
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0 && pred(g[i].priority)) ps.push_back(g[i].priority);
  std::sort(ps.begin(), ps.end());
  ps.erase(std::unique(ps.begin(), ps.end()), ps.end());
  return ps;
}

std::vector<priority> pg_get_priorities(const paritygame& g) {
  return pg_get_selected_priorities(g, [](priority) { return true; });
}

namespace {
// Visits the defined slots in descending order and returns the accepted ones
// ascending.
template <class Pred>
nodeset collect_desc(const paritygame& g, Pred&& pred) {
  std::vector<node> out;
  for (node i = g.size() - 1; i >= 0; --i)
    if (g[i].priority >= 0 && pred(i)) out.push_back(i);
  std::reverse(out.begin(), out.end());
  return nodeset::of_sorted(out);
}
} // namespace

nodeset collect_nodes(const paritygame& g, const std::function<bool(node, const node_slot&)>& pred) {
  return collect_desc(g, [&](node i) { return pred(i, g[i]); });
}

nodeset collect_nodes_by_prio(const paritygame& g, const std::function<bool(priority)>& pred) {
  return collect_desc(g, [&](node i) { return pred(g[i].priority); });
}

std::pair<nodeset, nodeset> collect_nodes_by_owner(const paritygame& g, const std::function<bool(player)>& pred) {
  std::vector<node> yes, no;
  for (node i = g.size() - 1; i >= 0; --i)
    if (g[i].priority >= 0) (pred(g[i].owner) ? yes : no).push_back(i);
  std::reverse(yes.begin(), yes.end());
  std::reverse(no.begin(), no.end());
  return {nodeset::of_sorted(yes), nodeset::of_sorted(no)};
}

nodeset collect_max_prio_nodes(const paritygame& g) {
  const priority m = pg_max_prio(g);
  return collect_desc(g, [&](node i) { return g[i].priority == m; });
}

nodeset collect_max_parity_nodes(const paritygame& g) {
  const priority p1 = pg_max_prio_for(g, 1);
  const priority p0 = pg_max_prio_for(g, 0);
  const priority threshold = p0 < 0 ? p1 : (p1 < 0 ? p0 : std::min(p0, p1) + 1);
  return collect_desc(g, [&](node i) { return g[i].priority >= threshold; });
}

// ---------------------------------------------------------------------------
// Subgames

namespace {

// The position of a node among ascending members, or -1 for a non-member: a
// bit per node with the count of members before each word. At two words per
// 64 nodes it stays in cache where a per-node table would not.
inline int popcount64(std::uint64_t x) {
#if defined(__POPCNT__)
  return __builtin_popcountll(x);
#else
  // Without the instruction the builtin is a library call.
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

class rank_map {
public:
  rank_map(int n, const node* first, const node* last) : w_((static_cast<std::size_t>(n) + 63) / 64, word{0, 0}) {
    for (const node* p = first; p != last; ++p)
      w_[static_cast<std::size_t>(*p) >> 6].bits |= std::uint64_t{1} << (static_cast<unsigned>(*p) & 63);
    int before = 0;
    for (word& x : w_) {
      x.before = before;
      before += popcount64(x.bits);
    }
  }
  node operator()(node v) const {
    const word& x = w_[static_cast<std::size_t>(v) >> 6];
    const unsigned b = static_cast<unsigned>(v) & 63;
    if (!((x.bits >> b) & 1)) return -1;
    return x.before + popcount64(x.bits & ((std::uint64_t{1} << b) - 1));
  }

private:
  struct word {
    std::uint64_t bits;
    int before;
  };
  std::vector<word> w_;
};

// Builds a game from kept old nodes (ascending) with the edges among them;
// index gives the new index of a kept node.
template <class Index>
paritygame compact_subgame(const paritygame& g, const std::vector<node>& kept, Index&& index) {
  // Both edge sets of a kept node are its old sets mapped and filtered:
  // index is ascending on kept nodes, so the results stay ascending, and each
  // set is written once at its final place instead of being scattered into.
  // Sets too large to live inline are written into blocks of the new game,
  // at most their old size each; a block is taken when the last is full, so
  // the old slots are read only once.
  const std::size_t k = kept.size();
  paritygame r;
  auto& slots = game_access::slots(r);
  slots.reserve(k);
  const std::size_t chunk = std::clamp<std::size_t>(4 * k, 1024, std::size_t{1} << 20);
  int* block = nullptr;
  std::size_t left = 0;
  auto map_set = [&](const nodeset& from, nodeset& to) {
    intvec& out = raw(to);
    if (from.size() <= intvec::inline_capacity) {
      for (node w : from) {
        const node d = index(w);
        if (d >= 0) out.push_back(d);
      }
      return;
    }
    const std::size_t need = static_cast<std::size_t>(from.size());
    if (need > left) {
      left = std::max(chunk, need);
      block = game_access::add_block(r, left);
    }
    int* p = block;
    int m = 0;
    for (node w : from) {
      const node d = index(w);
      if (d >= 0) p[m++] = d;
    }
    if (m > intvec::inline_capacity) {
      game_access::borrow(out, p, m, m);
      block += m;
      left -= static_cast<std::size_t>(m);
    } else {
      for (int i = 0; i < m; ++i) out.push_back(p[i]);
    }
  };
  for (std::size_t c = 0; c < k; ++c) {
    const node_slot& s = g[kept[c]];
    if (c + 1 < k) __builtin_prefetch(&g[kept[c + 1]]);
    slots.emplace_back();
    node_slot& t = slots.back();
    t.priority = s.priority;
    t.owner = s.owner;
    t.description = s.description;
    map_set(s.successors, t.successors);
    map_set(s.predecessors, t.predecessors);
  }
  return r;
}

} // namespace

node_filter_subgame subgame_by_node_filter(const paritygame& g, const std::function<bool(node)>& pred) {
  auto kept = std::make_shared<std::vector<node>>();
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0 && pred(i)) kept->push_back(i);
  node_filter_subgame r;
  r.game = compact_subgame(g, *kept, rank_map(g.size(), kept->data(), kept->data() + kept->size()));
  r.old_to_new = [kept](node v) -> node {
    auto it = std::lower_bound(kept->begin(), kept->end(), v);
    if (it == kept->end() || *it != v) throw Qorexceptions::NotFound();
    return static_cast<node>(it - kept->begin());
  };
  r.new_to_old = [kept](node v) -> node {
    if (v < 0 || static_cast<std::size_t>(v) >= kept->size()) throw Qorexceptions::NotFound();
    return (*kept)[static_cast<std::size_t>(v)];
  };
  return r;
}

namespace {
template <class Keep>
paritygame edge_subgame(const paritygame& g, Keep&& keep) {
  paritygame r(g.size());
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    node_slot& t = mslot(r, i);
    t.priority = s.priority;
    t.owner = s.owner;
    t.description = s.description;
    for (node w : s.successors)
      if (keep(i, w)) {
        raw(t.successors).push_back(w);
        mslot(r, w).predecessors.insert(i);
      }
  }
  return r;
}
} // namespace

paritygame subgame_by_edge_pred(const paritygame& g, const std::function<bool(node, node)>& pred) {
  return edge_subgame(g, pred);
}

paritygame subgame_by_node_pred(const paritygame& g, const std::function<bool(node)>& pred) {
  paritygame r(g.size());
  for (node i = 0; i < g.size(); ++i) {
    if (!pred(i)) continue;
    const node_slot& s = g[i];
    node_slot& t = mslot(r, i);
    t.priority = s.priority;
    t.owner = s.owner;
    t.description = s.description;
    t.successors = s.successors;
    for (node w : s.successors) mslot(r, w).predecessors.insert(i);
  }
  return r;
}

paritygame subgame_by_strat(const paritygame& g, const strategy& str) {
  return edge_subgame(g, [&](node v, node w) {
    check_index(str, v);
    const int c = str[static_cast<std::size_t>(v)];
    return c < 0 || c == w;
  });
}

paritygame subgame_by_strat_pl(const paritygame& g, const strategy& str, player p) {
  return edge_subgame(g, [&](node v, node w) {
    if (g[v].owner != p) return true;
    check_index(str, v);
    return str[static_cast<std::size_t>(v)] == w;
  });
}

paritygame subgame_by_list(const paritygame& g, const nodeset& nodes) {
  check_members(g, nodes);
  std::vector<node> kept(nodes.begin(), nodes.end());
  return compact_subgame(g, kept, rank_map(g.size(), nodes.begin(), nodes.end()));
}

// ---------------------------------------------------------------------------
// Strongly connected components

scc_decomposition strongly_connected_components(const paritygame& g) {
  // One depth-first pass (Tarjan's lowlinks) along the same search as the
  // two-pass numbering rule: starts ascending, successors taken in descending
  // order, which is the order in which a stack fed in ascending order pops
  // them. A component's first visited node finishes last among its members,
  // so components appear here in increasing order of their greatest
  // finishing number, the reverse of their numbers. Edges into components
  // already found are collected on a stack while their source is open; a
  // component owns the entries pushed since its first node was visited.
  const int n = g.size();
  const std::size_t un = static_cast<std::size_t>(n);
  // One int per node: -1 before the visit, the visit number while the node
  // has no component, -2 - e once it lies in the e-th component found. The
  // lowlink lives in the node's frame; an edge to a node without a component
  // lowers it to that node's visit number.
  struct frame {
    node v;
    int pos;                 // successors left, taken from the back
    int visit;               // visit number
    int low;                 // lowlink
    std::size_t cross_base;  // size of the cross stack at the visit
  };
  // The search jumps from node to node at random: it runs on a compact copy
  // of the successor lists, made in one sequential pass, whose memory stays
  // far closer to the cache than the slots.
  big_vector<std::size_t> off(un + 1, 0);
  big_vector<node> targets;
  {
    std::size_t edges = 0;
    for (node v = 0; v < n; ++v) edges += static_cast<std::size_t>(g[v].successors.size());
    targets.resize(edges);
    std::size_t k = 0;
    for (node v = 0; v < n; ++v) {
      off[static_cast<std::size_t>(v)] = k;
      const nodeset& succ = g[v].successors;
      if (!succ.empty()) std::memcpy(targets.data() + k, succ.data(), sizeof(node) * static_cast<std::size_t>(succ.size()));
      k += static_cast<std::size_t>(succ.size());
    }
    off[un] = k;
  }
  big_vector<int> num(un, -1);
  std::vector<frame> dfs;
  std::vector<node> open;        // visited nodes without a component, in visit order
  std::vector<int> cross;        // found components entered from open nodes
  std::vector<int> topo_flat;    // successor lists in the order found, ascending
  std::vector<int> topo_start{0};
  std::vector<int> sizes;
  std::vector<char> entered;     // per found component: some edge from another enters it
  int visits = 0;

  auto visit = [&](node v) {
    const std::size_t uv = static_cast<std::size_t>(v);
    num[uv] = visits;
    // The marks and lists of all successors are read soon; fetching them
    // together lets their cache misses overlap.
    for (std::size_t k = off[uv]; k < off[uv + 1]; ++k) {
      const std::size_t w = static_cast<std::size_t>(targets[k]);
      __builtin_prefetch(&num[w]);
      __builtin_prefetch(&off[w]);
    }
    dfs.push_back(frame{v, static_cast<int>(off[uv + 1] - off[uv]), visits, visits, cross.size()});
    open.push_back(v);
    ++visits;
  };
  for (node s = 0; s < n; ++s) {
    if (num[static_cast<std::size_t>(s)] != -1 || g[s].priority < 0) continue;
    visit(s);
    while (!dfs.empty()) {
      frame& f = dfs.back();
      const node v = f.v;
      const node* succ = targets.data() + off[static_cast<std::size_t>(v)];
      bool descended = false;
      while (f.pos > 0) {
        const node w = succ[--f.pos];
        const int x = num[static_cast<std::size_t>(w)];
        if (x == -1) {
          visit(w);  // invalidates f
          descended = true;
          break;
        }
        if (x >= 0) {
          if (x < f.low) f.low = x;
        } else {
          cross.push_back(-2 - x);
        }
      }
      if (descended) continue;
      const int vis = f.visit, low = f.low;
      const std::size_t base = f.cross_base;
      dfs.pop_back();
      if (low == vis) {
        const int e = static_cast<int>(sizes.size());
        int size = 0;
        node y;
        do {
          y = open.back();
          open.pop_back();
          num[static_cast<std::size_t>(y)] = -2 - e;
          ++size;
        } while (y != v);
        sizes.push_back(size);
        entered.push_back(0);
        std::sort(cross.begin() + static_cast<std::ptrdiff_t>(base), cross.end());
        int last = -1;
        for (std::size_t i = base; i < cross.size(); ++i)
          if (cross[i] != last) {
            last = cross[i];
            topo_flat.push_back(last);
            entered[static_cast<std::size_t>(last)] = 1;
          }
        cross.resize(base);
        topo_start.push_back(static_cast<int>(topo_flat.size()));
        if (!dfs.empty()) cross.push_back(e);  // the tree edge into this component
      } else if (low < dfs.back().low) {
        dfs.back().low = low;
      }
    }
  }

  // Numbers: the last component found is 0.
  const int k = static_cast<int>(sizes.size());
  scc_decomposition d;
  d.component_index.resize(un);
  for (std::size_t v = 0; v < un; ++v) {
    const int x = num[v];
    d.component_index[v] = x == -1 ? -1 : k - 1 - (-2 - x);
  }
  big_vector<int>().swap(num);
  d.components.resize(static_cast<std::size_t>(k));
  d.topology.resize(static_cast<std::size_t>(k));
  for (int e = 0; e < k; ++e) {
    const std::size_t c = static_cast<std::size_t>(k - 1 - e);
    d.components[c].reserve(sizes[static_cast<std::size_t>(e)]);
    // Ascending in the order found is descending in numbers.
    intvec& t = d.topology[c];
    const int b = topo_start[static_cast<std::size_t>(e)], end = topo_start[static_cast<std::size_t>(e) + 1];
    t.reserve(end - b);
    for (int i = b; i < end; ++i) t.push_back(k - 1 - topo_flat[static_cast<std::size_t>(i)]);
  }
  for (int e = 0; e < k; ++e)
    if (!entered[static_cast<std::size_t>(e)]) d.roots.push_back(k - 1 - e);
  // Components as ascending sets, filled in one ascending pass over the nodes.
  for (node v = 0; v < n; ++v) {
    const int cv = d.component_index[static_cast<std::size_t>(v)];
    if (cv >= 0) raw(d.components[static_cast<std::size_t>(cv)]).push_back(v);
  }
  return d;
}

std::vector<int> sccs_compute_leaves(const std::vector<int>& starts, const std::vector<intvec>& topology) {
  const std::size_t k = topology.size();
  std::vector<char> seen(k, 0);
  std::vector<int> leaves;
  std::vector<int> stack;
  auto check = [k](int c) {
    if (c < 0 || static_cast<std::size_t>(c) >= k) index_out_of_bounds();
  };
  // Every component is walked once: the same leaves as a walk along every path.
  for (int s : starts) {
    check(s);
    stack.push_back(s);
    while (!stack.empty()) {
      const int c = stack.back();
      stack.pop_back();
      if (seen[static_cast<std::size_t>(c)]) continue;
      seen[static_cast<std::size_t>(c)] = 1;
      const intvec& t = topology[static_cast<std::size_t>(c)];
      if (t.empty()) leaves.push_back(c);
      for (int x : t) {
        check(x);
        if (!seen[static_cast<std::size_t>(x)]) stack.push_back(x);
      }
    }
  }
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

std::vector<intvec> sccs_compute_transposed_topology(const std::vector<intvec>& topology) {
  std::vector<intvec> t(topology.size());
  for (std::size_t i = 0; i < topology.size(); ++i)
    for (int j : topology[i]) {
      if (j < 0 || static_cast<std::size_t>(j) >= t.size()) index_out_of_bounds();
      t[static_cast<std::size_t>(j)].push_back(static_cast<int>(i));
    }
  for (intvec& e : t) e.reverse();
  return t;
}

connector_table sccs_compute_connectors(const paritygame& g, const scc_decomposition& d) {
  connector_table table;
  const std::size_t k = d.components.size();
  if (d.topology.size() != k || d.component_index.size() != static_cast<std::size_t>(g.size()))
    throw Qorexceptions::InvalidArgument("sccs_compute_connectors: decomposition does not fit the game");
  std::vector<std::vector<std::pair<node, node>>> lists(k);
  std::vector<int> used;
  // Every component is reachable from a root, so every component with
  // successors is handled once; the order does not change the table.
  for (std::size_t s = 0; s < k; ++s) {
    const intvec& t = d.topology[s];
    if (t.empty()) continue;
    for (node v : d.components[s]) {
      g.check(v);
      for (node w : g[v].successors) {
        const int cw = d.component_index[static_cast<std::size_t>(w)];
        if (cw == static_cast<int>(s) || cw < 0 || static_cast<std::size_t>(cw) >= k) continue;
        std::vector<std::pair<node, node>>& l = lists[static_cast<std::size_t>(cw)];
        if (l.empty()) used.push_back(cw);
        l.emplace_back(v, w);
      }
    }
    for (int x : t) {
      if (x < 0 || static_cast<std::size_t>(x) >= k) index_out_of_bounds();
      // Edges are listed in descending order.
      const std::vector<std::pair<node, node>>& l = lists[static_cast<std::size_t>(x)];
      table[{static_cast<int>(s), x}] = std::vector<std::pair<node, node>>(l.rbegin(), l.rend());
    }
    for (int c : used) lists[static_cast<std::size_t>(c)].clear();
    used.clear();
  }
  return table;
}

std::string show_sccs(const std::vector<nodeset>& components, const std::vector<intvec>& topology,
                      const std::vector<int>& roots) {
  std::string out = "{";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, static_cast<long long>(i));
    out += ":{";
    bool first = true;
    for (node v : components[i]) {
      if (!first) out += ',';
      first = false;
      append_int(out, v);
    }
    out += '}';
  }
  out += "} {";
  for (std::size_t i = 0; i < topology.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, static_cast<long long>(i));
    out += "->{";
    bool first = true;
    for (int x : topology[i]) {
      if (!first) out += ',';
      first = false;
      append_int(out, x);
    }
    out += '}';
  }
  out += "} {";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, roots[i]);
  }
  out += '}';
  return out;
}

// ---------------------------------------------------------------------------
// Attractors
//
// The queue is that of the plain re-testing attractor (every predecessor of a
// newly attracted node is appended, repeats included) and every node is tested
// when it is taken out, so the set and the choices are the same. Instead of
// walking all successors at each test, a counter per node holds how many of
// its successors are attracted (for the opponent) or how many allowed ones are
// (for the player); only the one successful test of a player's node walks its
// successors, to find the least allowed attracted one.

namespace {

struct allow_all {
  bool operator()(node) const { return true; }
};

struct allow_fn {
  const std::function<bool(node)>* f;
  bool operator()(node v) const { return (*f)(v); }
};

constexpr int in_a = 1;       // in the attractor
constexpr int in_t = 2;       // in the target
constexpr int excluded = 4;   // not allowed
constexpr int known = 8;      // counter initialised
constexpr int mine = 16;      // owned by the attracting player

// A node's flags live in entry.a. Its counter in entry.b is, for the
// player's nodes, the number of allowed attracted successors and, for the
// other nodes, the number of successors not yet attracted; both are set when
// the node is first met as a predecessor, so a node taken from the queue
// needs its slot only when it is attracted. Nodes already attracted are not
// queued again: they would be skipped when taken out, and leaving them out
// keeps the order of the others.
template <class Allowed>
nodeset attractor(const paritygame& g, strategy& str, player p, const nodeset& target, bool include,
                  Allowed user_allowed, const nodeset* exclude, bool overwrite) {
  check_members(g, target);
  if (exclude) check_members(g, *exclude);
  detail::scratch state(g.size());
  std::vector<node> attr;
  std::vector<node> queue;
  std::size_t head = 0;

  if (exclude)
    for (node v : *exclude) state.at(v).a = excluded;
  auto allowed = [&](node x) {
    if (exclude && (state.get(x) & excluded)) return false;
    return user_allowed(x);
  };
  auto attracted = [&](node x) {
    const int f = state.get(x);
    return (f & in_a) != 0 || (!include && (f & in_t) != 0);
  };
  // x has just become attracted (count) or is scheduled again: count it at
  // its allowed predecessors and queue those not yet attracted.
  auto count_and_schedule = [&](node x, bool count) {
    const bool x_allowed = allowed(x);
    // The predecessors' slots are read below; fetching them together lets
    // their memory accesses overlap.
    for (node u : g[x].predecessors) {
      __builtin_prefetch(&g[u]);
      state.prefetch(u);
    }
    for (node u : g[x].predecessors) {
      if (!allowed(u)) continue;
      detail::scratch::entry& e = state.at(u);
      if (!(e.a & known)) {
        e.a |= known;
        if (g[u].owner == p)
          e.a |= mine;
        else
          e.b = g[u].successors.size();
      }
      if (count) {
        if (!(e.a & mine))
          --e.b;
        else if (x_allowed)
          ++e.b;
      }
      if (!(e.a & in_a)) queue.push_back(u);
    }
  };

  for (node v : target) state.at(v).a |= include ? (in_t | in_a) : in_t;
  if (include) attr.assign(target.begin(), target.end());
  for (node v : target) count_and_schedule(v, true);

  while (head < queue.size()) {
    // A node waits long in the queue; its data is fetched a few turns ahead.
    if (head + 8 < queue.size()) {
      const node ahead = queue[head + 8];
      state.prefetch(ahead);
      __builtin_prefetch(&g[ahead]);
    }
    const node v = queue[head++];
    detail::scratch::entry& e = state.at(v);
    const int f = e.a;
    if (f & in_a) continue;
    if (f & mine) {
      if (e.b == 0) continue;
      node w = -1;
      for (node x : g[v].successors)
        if (attracted(x) && allowed(x)) {
          w = x;
          break;
        }
      if (w < 0) continue;
      check_index(str, v);
      if (overwrite || str[static_cast<std::size_t>(v)] < 0) str[static_cast<std::size_t>(v)] = w;
    } else if (e.b != 0) {
      continue;
    }
    state.at(v).a |= in_a;
    attr.push_back(v);
    count_and_schedule(v, !(f & in_t));
  }
  // A large attractor is listed faster by a scan of the flags than by a sort.
  if (attr.size() > static_cast<std::size_t>(g.size()) / 8) {
    nodeset r;
    r.reserve(static_cast<int>(attr.size()));
    for (node v = 0; v < g.size(); ++v)
      if (state.get(v) & in_a) r.append_greater(v);
    return r;
  }
  std::sort(attr.begin(), attr.end());
  return nodeset::of_sorted(attr);
}

} // namespace

nodeset attr_closure_inplace_p(const paritygame& g, strategy& str, player p, const nodeset& target, bool include,
                               const std::function<bool(node)>& allowed, bool overwrite) {
  if (!allowed) return attractor(g, str, p, target, include, allow_all{}, nullptr, overwrite);
  return attractor(g, str, p, target, include, allow_fn{&allowed}, nullptr, overwrite);
}

nodeset attr_closure_inplace(const paritygame& g, strategy& str, player p, const nodeset& target) {
  return attractor(g, str, p, target, true, allow_all{}, nullptr, true);
}

std::pair<nodeset, nodeset> attractor_closure_inplace_sol_strat(const paritygame& g, const std::function<bool(node)>&,
                                                                solution& sol, strategy& str, const nodeset& t0,
                                                                const nodeset& t1) {
  nodeset a0 = attractor(g, str, 0, t0, true, allow_all{}, &t1, true);
  nodeset a1 = attractor(g, str, 1, t1, true, allow_all{}, &t0, true);
  for (node v : a0) sol_set(sol, v, 0);
  for (node v : a1) sol_set(sol, v, 1);
  return {std::move(a0), std::move(a1)};
}

// ---------------------------------------------------------------------------
// Dominions, partial games, decision information

bool pg_set_closed(const paritygame& g, const nodeset& s, player p) {
  check_members(g, s);
  for (node v : s) {
    const node_slot& sl = g[v];
    if (sl.owner == p) {
      if (!ns_exists([&s](node w) { return s.contains(w); }, sl.successors)) return false;
    } else {
      if (!ns_for_all([&s](node w) { return s.contains(w); }, sl.successors)) return false;
    }
  }
  return true;
}

std::optional<strategy> pg_set_dominion(const solver& solve, const paritygame& g, const nodeset& s, player p) {
  if (!pg_set_closed(g, s, p)) return std::nullopt;
  paritygame sub = subgame_by_list(g, s);
  auto [sol, str] = solve(sub);
  if (sol.size() < static_cast<std::size_t>(s.size())) index_out_of_bounds();
  for (int w : sol)
    if (w != p) return std::nullopt;
  strategy result = str_create(g);
  for (std::size_t c = 0; c < str.size(); ++c) {
    if (str[c] == -1) continue;
    if (c >= static_cast<std::size_t>(s.size()) || str[c] < 0 || str[c] >= s.size()) index_out_of_bounds();
    result[static_cast<std::size_t>(s[static_cast<int>(c)])] = s[str[c]];
  }
  return result;
}

partial_paritygame induce_partialparitygame(const paritygame& g, node start) {
  const paritygame* gp = &g;
  partial_paritygame pg;
  pg.start = start;
  pg.successors = [gp](node v) {
    const nodeset& s = gp->at(v).successors;
    return Qorbasedata::LazyList::of_list(std::vector<node>(s.begin(), s.end()));
  };
  pg.data = [gp](node v) {
    const node_slot& s = gp->at(v);
    return std::make_pair(s.priority, s.owner);
  };
  pg.description = [gp](node v) { return pg_get_desc(*gp, v); };
  return pg;
}

std::pair<std::shared_ptr<std::int64_t>, partial_paritygame> induce_counting_partialparitygame(const paritygame& g,
                                                                                              node start) {
  auto counter = std::make_shared<std::int64_t>(0);
  auto seen = std::make_shared<std::vector<char>>(static_cast<std::size_t>(g.size()), 0);
  auto touch = [counter, seen, gp = &g](node v) {
    gp->check(v);
    char& m = (*seen)[static_cast<std::size_t>(v)];
    if (!m) {
      m = 1;
      ++*counter;
    }
  };
  partial_paritygame base = induce_partialparitygame(g, start);
  partial_paritygame pg;
  pg.start = start;
  pg.successors = [touch, f = base.successors](node v) {
    touch(v);
    return f(v);
  };
  pg.data = [touch, f = base.data](node v) {
    touch(v);
    return f(v);
  };
  pg.description = [touch, f = base.description](node v) {
    touch(v);
    return f(v);
  };
  return {counter, pg};
}

namespace {

// Expands an answer from v: a node takes its winner, follows its choice, or,
// without one, expands all its successors in ascending order (depth first,
// with an explicit stack).
void expand_answer(const paritygame& g, node v, const partial_solution& answer, solution& sol, strategy& str) {
  std::vector<node> stack{v};
  while (!stack.empty()) {
    node u = stack.back();
    stack.pop_back();
    while (true) {
      g.check(u);
      if (sol[static_cast<std::size_t>(u)] >= 0) break;
      auto [w, choice] = answer(u);
      if (w != 0 && w != 1)
        throw Qorexceptions::Failure("partial solver answered no winner for node " + std::to_string(u));
      sol[static_cast<std::size_t>(u)] = w;
      if (choice) {
        g.check(*choice);
        str[static_cast<std::size_t>(u)] = *choice;
        u = *choice;
        continue;
      }
      const nodeset& succ = g[u].successors;
      for (int i = succ.size() - 1; i >= 0; --i) stack.push_back(succ[i]);
      break;
    }
  }
}

} // namespace

solver_result partially_solve_dominion(const paritygame& g, node start, const partial_solver& solve) {
  solution sol = sol_create(g);
  strategy str = str_create(g);
  partial_solution answer = solve(induce_partialparitygame(g, start));
  expand_answer(g, start, answer, sol, str);
  return {std::move(sol), std::move(str)};
}

solver_result partially_solve_game(const paritygame& g, const partial_solver& solve) {
  solution sol = sol_create(g);
  strategy str = str_create(g);
  partial_paritygame base = induce_partialparitygame(g, 0);
  const solution* sp = &sol;
  auto succs = [sp, f = base.successors](node v) -> Qorbasedata::lazy_list<node> {
    if (v >= 0 && static_cast<std::size_t>(v) < sp->size() && (*sp)[static_cast<std::size_t>(v)] != -1)
      return Qorbasedata::LazyList::singleton(v);
    return f(v);
  };
  auto data = [sp, gp = &g, f = base.data](node v) -> std::pair<priority, player> {
    if (v >= 0 && static_cast<std::size_t>(v) < sp->size() && (*sp)[static_cast<std::size_t>(v)] != -1)
      return {(*sp)[static_cast<std::size_t>(v)], (*gp)[v].owner};
    return f(v);
  };
  for (node i = 0; i < g.size(); ++i) {
    if (sol[static_cast<std::size_t>(i)] != -1 || g[i].owner < 0) continue;
    partial_paritygame pg{i, succs, data, base.description};
    partial_solution answer = solve(pg);
    expand_answer(g, i, answer, sol, str);
  }
  return {std::move(sol), std::move(str)};
}

std::pair<bool, bool> get_player_decision_info(const paritygame& g) {
  bool p0 = false, p1 = false;
  for (node i = 0; i < g.size() && !(p0 && p1); ++i) {
    if (g[i].successors.size() > 1) {
      if (g[i].owner == 0)
        p0 = true;
      else
        p1 = true;
    }
  }
  return {p0, p1};
}

std::optional<player> is_single_parity_game(const paritygame& g) {
  bool seen_even = false, seen_odd = false;
  for (node i = 0; i < g.size() && !(seen_even && seen_odd); ++i) {
    if (g[i].priority < 0) continue;
    if (g[i].priority % 2 == 0)
      seen_even = true;
    else
      seen_odd = true;
  }
  if (seen_even && seen_odd) return std::nullopt;
  return seen_even ? plr_zero : plr_one;
}

std::int64_t number_of_strategies(const paritygame& g, player p, std::int64_t bound) {
  std::int64_t product = 1;
  for (node i = 0; i < g.size() && product < bound; ++i) {
    if (g[i].priority < 0 || g[i].owner != p) continue;
    const std::int64_t d = g[i].successors.size();
    if (d != 0 && product > INT64_MAX / d)
      product = INT64_MAX;
    else
      product *= d;
  }
  return std::min(product, bound);
}

// ---------------------------------------------------------------------------
// Priority reach, graph views, pre-images

namespace {
std::int64_t sat_add(std::int64_t a, std::int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }
} // namespace

std::vector<std::vector<std::int64_t>> compute_priority_reach_array(const paritygame& game, player p) {
  const player q = plr_opponent(p);
  const priority m = pg_max_prio_for(game, q);
  const std::int64_t k = m / 2;
  if (k >= INT_MAX) throw Qorexceptions::InvalidArgument("compute_priority_reach_array: priorities too large");
  paritygame g = pg_copy(game);
  std::vector<std::vector<std::int64_t>> result(static_cast<std::size_t>(g.size()),
                                                std::vector<std::int64_t>(static_cast<std::size_t>(k + 1), 1));
  while (true) {
    const priority r = pg_max_prio_for(g, q);
    const priority s = pg_max_prio_for(g, p);
    if (r < 0) return result;
    if (s > r) {
      pg_remove_nodes(g, collect_nodes_by_prio(g, [r](priority x) { return x > r; }));
      continue;
    }
    const scc_decomposition d = strongly_connected_components(g);
    const std::size_t nc = d.components.size();
    std::vector<std::int64_t> count(nc, 0);
    // Successor components have higher numbers: counting from the last
    // component down gives each its sum over all paths.
    for (std::size_t c = nc; c-- > 0;) {
      std::int64_t sum = 0;
      for (int t : d.topology[c]) sum = sat_add(sum, count[static_cast<std::size_t>(t)]);
      for (node v : d.components[c])
        if (g[v].priority == r) sum = sat_add(sum, 1);
      count[c] = sum;
    }
    std::vector<node> collected;
    for (node i = 0; i < g.size(); ++i) {
      if (g[i].priority < 0) continue;
      const int ci = d.component_index[static_cast<std::size_t>(i)];
      result[static_cast<std::size_t>(i)][static_cast<std::size_t>(r / 2)] =
          sat_add(count[static_cast<std::size_t>(ci)], 1);
      if (g[i].priority == r) collected.push_back(i);
    }
    pg_remove_nodes(g, nodeset::of_sorted(collected));
  }
}

namespace {
dynamic_paritygame dynamic_nodes(const paritygame& g) {
  dynamic_paritygame r = dynamic_paritygame::make();
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0) r.add_node(i, dynamic_node_data{g[i].priority, g[i].owner, pg_get_desc(g, i)});
  return r;
}
} // namespace

dynamic_paritygame paritygame_to_dynamic_paritygame(const paritygame& g) {
  dynamic_paritygame r = dynamic_nodes(g);
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0)
      for (node j : g[i].successors) r.add_edge(i, j);
  return r;
}

dynamic_paritygame paritygame_to_dynamic_paritygame_by_strategy(const paritygame& g, const strategy& str) {
  dynamic_paritygame r = dynamic_nodes(g);
  for (node i = 0; i < g.size(); ++i) {
    if (g[i].priority < 0) continue;
    const int c = sol_get(str, i);
    if (c == -1) {
      for (node j : g[i].successors) r.add_edge(i, j);
    } else {
      r.add_edge(i, c);
    }
  }
  return r;
}

dynamic_paritygame dynamic_subgame_by_strategy(const dynamic_paritygame& graph, const strategy& str) {
  return graph.sub_graph_by_edge_pred([&str](node i, node j) {
    const int c = sol_get(str, i);
    return c == -1 || c == j;
  });
}

NodeSet::t diamond(const paritygame& g, const NodeSet::t& x) {
  check_members(g, x);
  std::vector<node> out;
  for (node v : x)
    for (node u : g[v].predecessors)
      if (g[u].priority >= 0) out.push_back(u);
  return nodeset::of_unsorted(std::move(out));
}

NodeSet::t box(const paritygame& g, const NodeSet::t& x) {
  const nodeset d = diamond(g, x);
  return ns_filter(
      [&](node v) {
        return g[v].priority >= 0 && ns_for_all([&x](node w) { return x.contains(w); }, g[v].successors);
      },
      d);
}

} // namespace Paritygame
