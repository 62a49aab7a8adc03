#include "torvane/src/paritygame/paritygame.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <mutex>
#include <sys/mman.h>

#include "qorlib/src/data/qormaths.hpp"

#include "torvane/src/paritygame/paritygame_internal.hpp"

namespace Paritygame {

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
      // Solvers jump across these arrays at random: with large pages the
      // jumps miss far fewer address translations. Only a hint.
      madvise(p, len, MADV_HUGEPAGE);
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
    // In locals: the stores through preds could alias the offsets.
    std::uint32_t* const cur = cursor.data();
    const std::uint32_t* const at = flat->succ_at.data();
    for (std::size_t i = 0; i < un; ++i) {
      const std::uint32_t e = at[i + 1];
      for (std::uint32_t j = at[i]; j < e; ++j) preds[cur[static_cast<std::size_t>(block[j])]++] = static_cast<int>(i);
    }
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

} // namespace Paritygame
