#include "torvane/src/paritygame/univsolve.hpp"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "qorlib/src/utils/qortiming.hpp"

namespace Univsolve {

namespace {
// Below this the C library's zeroed memory; above, pages of the system's
// own, with large pages asked for: the passes over scratch of this size
// jump at random, and large pages spare them most address translations.
constexpr std::size_t lazy_mapped = std::size_t{4} << 20;
} // namespace

void* lazy_allocate(std::size_t n, std::size_t size) {
  if (n > 0 && size > static_cast<std::size_t>(-1) / 4 / n) throw std::bad_alloc();
  const std::size_t bytes = std::max<std::size_t>(n * size, 1);
#if defined(__linux__)
  if (bytes >= lazy_mapped) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // only a hint
    return p;
  }
#endif
  void* p = std::calloc(bytes, 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void lazy_release(void* p, std::size_t n, std::size_t size) noexcept {
  const std::size_t bytes = std::max<std::size_t>(n * size, 1);
#if defined(__linux__)
  if (bytes >= lazy_mapped) {
    munmap(p, bytes);
    return;
  }
#endif
  std::free(p);
}

namespace {

bool good_for(priority pr, player p) { return p == 0 ? pr % 2 == 0 : pr % 2 == 1; }

} // namespace

// ---------------------------------------------------------------------------
// Memory of a run: a stack of chunks, taken once and reused at every level.

class engine::arena {
public:
  using mark_t = arena_mark;

  arena() = default;
  arena(const arena&) = delete;
  arena& operator=(const arena&) = delete;
  ~arena() {
    for (const chunk& c : chunks_) Paritygame::detail::big_deallocate(c.base, c.size);
  }

  mark_t mark() const {
    if (cur_ >= (std::size_t{1} << 16) || used_ >= (std::uint64_t{1} << 48)) throw std::bad_alloc();
    return mark_t{(static_cast<std::uint64_t>(cur_) << 48) | used_};
  }
  void release(mark_t m) {
    cur_ = m.chunk();
    used_ = m.used();
  }
  template <class T>
  T* alloc(std::size_t count) {
    if (count > (SIZE_MAX >> 2) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(raw(count * sizeof(T)));
  }
  // Shrinks the latest allocation p to count elements.
  template <class T>
  void trim(T* p, std::size_t count) {
    used_ = static_cast<std::size_t>(reinterpret_cast<char*>(p) - chunks_[cur_].base) + round(count * sizeof(T));
  }

private:
  struct chunk {
    char* base;
    std::size_t size;
  };
  // Chunks are as large as one allocation needs, and at least this. Memory
  // is touched only where it is used, so a chunk that is reused stays
  // resident and a fresh one costs only what is written into it.
  static constexpr std::size_t min_chunk = std::size_t{8} << 20;
  static std::size_t round(std::size_t bytes) { return (bytes + 15) & ~std::size_t{15}; }
  static chunk fresh(std::size_t size) { return chunk{static_cast<char*>(Paritygame::detail::big_allocate(size)), size}; }
  // Frees c, its touched pages first (a region kept for reuse would keep
  // them resident).
  static void give_back(const chunk& c) {
#if defined(__linux__)
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t b = (reinterpret_cast<std::uintptr_t>(c.base) + page - 1) / page * page;
    const std::uintptr_t e = (reinterpret_cast<std::uintptr_t>(c.base) + c.size) / page * page;
    if (e > b) madvise(reinterpret_cast<void*>(b), e - b, MADV_DONTNEED);
#endif
    Paritygame::detail::big_deallocate(c.base, c.size);
  }

  void* raw(std::size_t bytes) {
    bytes = round(bytes);
    if (chunks_.empty()) {
      chunks_.push_back(fresh(std::max(bytes, min_chunk)));
      cur_ = 0;
      used_ = 0;
    }
    if (used_ + bytes > chunks_[cur_].size) {
      // The chunks above the current one are free: the next one that fits
      // is moved up, or a fresh one is put in its place.
      std::size_t fit = cur_ + 1;
      while (fit < chunks_.size() && chunks_[fit].size < bytes) ++fit;
      if (fit == chunks_.size()) {
        // The free chunks are all too small. Kept, they would stay resident
        // beside the fresh one whenever a level needs a little more than the
        // one before; so they are given back, pages and all, and one chunk
        // as large as they and the allocation together takes their place.
        std::size_t size = std::max(bytes, min_chunk);
        for (std::size_t i = cur_ + 1; i < chunks_.size(); ++i) {
          size += chunks_[i].size;
          give_back(chunks_[i]);
        }
        chunks_.resize(cur_ + 1);
        chunks_.push_back(fresh(size));
        fit = cur_ + 1;
      }
      std::rotate(chunks_.begin() + static_cast<std::ptrdiff_t>(cur_) + 1, chunks_.begin() + static_cast<std::ptrdiff_t>(fit),
                  chunks_.begin() + static_cast<std::ptrdiff_t>(fit) + 1);
      ++cur_;
      used_ = 0;
    }
    char* p = chunks_[cur_].base + used_;
    used_ += bytes;
    return p;
  }

  std::vector<chunk> chunks_;
  std::size_t cur_ = 0;
  std::size_t used_ = 0;
};

// ---------------------------------------------------------------------------
// Frames

template <class T>
T& engine::frame_stack<T>::push() {
  if ((n_ >> bits) == chunks_.size()) chunks_.push_back(std::make_unique<T[]>(chunk));
  T& f = (*this)[n_++];
  f = T{};
  return f;
}

// A game of its own (the root or a copy) and the arrays that its runs and
// levels share.
struct engine::world {
  const game_view* g = nullptr;
  int* sol = nullptr;  // over g
  int* str = nullptr;
  part_entry* part = nullptr;  // made by the first level in it
  // A copy's answer goes to out at map[i] for node i.
  int* out_sol = nullptr;
  int* out_str = nullptr;
  const node* map = nullptr;
  // The nodes with a loop, ascending (a run looks at them, not at all its
  // nodes, for loops).
  const node* loops = nullptr;
  int nloops = 0;
  // The innermost run in place in it (-1: none).
  int inner = -1;
};

// What nests keeps its frames small: a long chain of subgames holds one of
// each per subgame.
struct engine::run_frame {
  // In place: the number of entered marks and of cut loops, then those
  // nodes (none when both are 0).
  node* aux = nullptr;
  descent_saved* saved = nullptr;  // a small descent in place: what it gives back
  arena_mark amark;
  std::uint32_t lmark = 0;
  std::uint32_t w = 0;
  // In place: the level it descends from, whose waiting component's first
  // count nodes are its nodes, marked in the world's part array with the
  // first id above that level's.
  std::uint32_t parent = 0;
  int count = 0;
  int outer = -1;  // the world's innermost run in place around it
  std::uint32_t log_mark = 0;  // with priority propagation: the log when it began
  bool in_place = false;
  bool changed = false;  // compression inside it rewrote priorities of its nodes
  bool own_world = false;
  bool descent = false;  // a back end's descent (with messages of its own)
  int record = -1;  // its entry in run_records_, when it is kept or checked
};

// A small descent in place keeps what its end must give back to the
// component it leaves (the list's order, the kept nodes' counts and
// priorities) instead of making it anew: on the tiny subgames of an
// exponential run, counting, sorting and compressing again were a tenth of
// the work. Nested descents are smaller than the one around them, so the
// copies they keep add up to at most saved_limit^2 / 2 entries.
struct engine::descent_saved {
  node* order = nullptr;  // the component's list as it was
  node* nodes = nullptr;  // the kept nodes, and what they held
  int* remaining = nullptr;
  priority* prio = nullptr;
  bool sorted = false;
};

// The decomposition of a level of more than one component, and what a
// component that waits for a deeper level keeps (the parts of a single
// component, only then).
struct engine::level_parts {
  int* comp_start = nullptr;  // k + 1
  int* topo_start = nullptr;  // k + 1
  int* topo = nullptr;
  int* flags = nullptr;  // k
  int* roots = nullptr;
  int nroots = 0;
  int next_root = 0;
  int ccount = 0;
  int cid = -1;
  // A deeper level in place waits: the nodes of its component that an edge
  // from another component enters (the nested level rewrites their marks).
  const node* seeds = nullptr;
  int nseeds = 0;
  int nested = 0;  // the first of its nodes, on which the deeper level runs
  bool in_place = false;
  arena_mark cmark;
};

struct engine::level_frame {
  // The level's nodes; grouped by component, each ascending, once
  // decomposed.
  node* members = nullptr;
  level_parts* parts = nullptr;  // more than one component, or a single one that waits for its rest
  arena_mark amark;
  int count = 0;
  int base = 1;  // component ids are base, base + 1, ...: unique among the levels of a world
  int level = 0;
  int k = 0;
  std::uint32_t walk_base = 0;
  std::uint32_t clmark = 0;
  std::uint32_t w = 0;
  // A component waiting for a deeper level or for its back end.
  // (rest: what a back end and its attractor left open).
  enum class waiting : std::uint8_t { none, touched, backend, rest } wait = waiting::none;
  bool count_successors = false;  // the members' counts are made by decompose
  bool own_world = false;
  // A single component's flags, and whether it was taken as the root.
  std::uint8_t one_flags = 0;

  int ccount() const { return parts ? parts->ccount : count; }
  int cid() const { return parts ? parts->cid : base; }
};

namespace {
constexpr int processed_flag = 1;
constexpr int touched_flag = 2;
// A deeper level, a descent or the global phase's rest is copied when it
// has fewer than 1 / ratio of the nodes of its world: in place, its passes
// scan the edges to the others too, and its scratch is spread over theirs.
// Measured against the world (not the level around it), the stretches that
// a level in place puts back in order span at most ratio times its own
// size, and each copy is smaller than the world it is made from by that
// ratio, so the copies that nest take a bounded share of memory.
constexpr std::int64_t copy_ratio = 8;
// The largest component a descent in place keeps copies for (descent_saved).
constexpr int saved_limit = 512;
// The largest component whose single player search works on words of bits
// (beyond about this many nodes the closure costs more than a search).
constexpr int sp_small = 32;
static_assert(sp_small < 64);
// Results of steps on lists of the root game's nodes up to this length are
// kept (memo_table), up to memo_cap entries or memo_pool_cap ints per kind
// of step; when more than memo_misses keys are new and fewer than half come
// again, keeping them stops.
constexpr int memo_limit = 256;
constexpr std::uint32_t memo_cap = 1u << 15;
constexpr std::size_t memo_pool_cap = std::size_t{1} << 21;
constexpr std::int64_t memo_misses = 4096;

// Attractor flags.
constexpr int in_a = 1;
constexpr int in_t = 2;
constexpr int excluded = 4;
constexpr int known = 8;
constexpr int mine = 16;
constexpr int visited = 32;
constexpr int on_stack = 64;
constexpr int no_choice = INT_MAX;

int* fresh_ints(engine::arena& a, int n) {
  int* p = a.alloc<int>(static_cast<std::size_t>(n));
  std::fill(p, p + n, -1);
  return p;
}

std::uint32_t narrow(std::size_t v) {
  if (v > UINT32_MAX) throw std::bad_alloc();
  return static_cast<std::uint32_t>(v);
}
} // namespace

// ---------------------------------------------------------------------------
// Messages and statistics of a run

namespace {
using tag = Univsolve::universal_msg_tag;
using stats_t = Univsolve::universal_statistics;
using stat_timer = Univsolve::stat_timer;
std::string num(std::int64_t v) { return Qorstrings::str(v); }
} // namespace

// The options, statistics and running timers of one run, with the
// universal solver's timer, counter and message operations bound to them.
// Only a run whose messages or statistics may be written has one.
struct engine::run_ctx {
  Univsolve::universal_options opt;
  stats_t* st = nullptr;
  std::unique_ptr<stats_t> own;  // a descent's fresh statistics
  std::vector<stat_timer*> running;
  run_ctx* outer = nullptr;
  int depth = 0;  // the message depth when it began

  bool stats() const { return opt.print_statistics; }
  void timer_start(stat_timer& t) {
    if (!stats()) return;
    running.insert(running.begin(), &t);
    Qortiming::start(t);
  }
  void timer_stop(stat_timer& t) {
    if (!stats()) return;
    running.erase(std::remove(running.begin(), running.end(), &t), running.end());
    Qortiming::stop(t);
  }
  void start_stat() {
    if (!stats()) return;
    Qortiming::start(st->statistics_time);
    for (stat_timer* t : running) Qortiming::stop(*t);
  }
  void stop_stat() {
    if (!stats()) return;
    Qortiming::stop(st->statistics_time);
    for (stat_timer* t : running) Qortiming::start(*t);
  }
  template <class Value>
  void add(std::initializer_list<std::int64_t stats_t::*> counters, Value&& value) {
    if (!stats()) return;
    start_stat();
    const std::int64_t v = value();
    for (std::int64_t stats_t::*c : counters)
      st->*c = static_cast<std::int64_t>(static_cast<std::uint64_t>(st->*c) + static_cast<std::uint64_t>(v));
    stop_stat();
  }
  template <class Text>
  void plain(Text&& text) {
    start_stat();
    Basics::message(opt.verbosity_offset, text);
    stop_stat();
  }
  template <class Text>
  void tagged(tag t, Text&& text) {
    start_stat();
    Basics::message_autotagged(opt.verbosity_offset, [t] { return Univsolve::format_universal_msg_tag(t); }, text);
    stop_stat();
  }
};

// A timer of the innermost run for the lifetime of the object; in a quiet
// run a test of a null pointer.
class engine::timed {
public:
  [[gnu::always_inline]] timed(engine& e, stat_timer stats_t::*t) : c_(e.ctx_), t_(t) {
    if (c_) [[unlikely]]
      begin();
  }
  [[gnu::always_inline]] ~timed() {
    if (c_) [[unlikely]]
      end();
  }
  timed(const timed&) = delete;
  timed& operator=(const timed&) = delete;

private:
  [[gnu::noinline]] void begin() { c_->timer_start(c_->st->*t_); }
  [[gnu::noinline]] void end() { c_->timer_stop(c_->st->*t_); }
  run_ctx* c_;
  stat_timer stats_t::*t_;
};

template <class Text>
void engine::say(Univsolve::universal_msg_tag t, Text&& text) {
  if (ctx_) ctx_->tagged(t, std::forward<Text>(text));
}

template <class Text>
void engine::say_plain(Text&& text) {
  if (ctx_) ctx_->plain(std::forward<Text>(text));
}

template <class Value>
void engine::tally(std::initializer_list<std::int64_t Univsolve::universal_statistics::*> counters, Value&& value) {
  if (ctx_) ctx_->add(counters, std::forward<Value>(value));
}

void engine::timer_slow(stat_timer stats_t::*t, bool on) {
  if (on)
    ctx_->timer_start(ctx_->st->*t);
  else
    ctx_->timer_stop(ctx_->st->*t);
}

// The numbers of the messages: nodes, edges and index of a game of the
// engine, or of members of one.
namespace {
struct game_counts {
  std::int64_t nodes = 0, edges = 0, index = 0;
};
template <class Member>
game_counts counts_of(const game_view& g, const node* nodes, int count, Member&& member) {
  game_counts c;
  priority lo = 0, hi = 0;
  for (int i = 0; i < count; ++i) {
    const node v = nodes ? nodes[i] : i;
    const bool cut = g.loop_cut && g.loop_cut[v];
    for (const node* w = g.succ_begin(v); w != g.succ_end(v); ++w) c.edges += member(*w) && !(cut && *w == v);
    const priority p = g.prio[v];
    if (i == 0 || p < lo) lo = p;
    if (i == 0 || p > hi) hi = p;
  }
  c.nodes = count;
  c.index = count == 0 ? 0 : static_cast<std::int64_t>(static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1u);
  return c;
}
} // namespace

// ---------------------------------------------------------------------------
// The engine

engine::engine(compact_game& g, const Univsolve::universal_options& options, Univsolve::universal_statistics& stats,
               const Univsolve::universal_options& descent_options, const paritygame* game)
    : g_(g),
      opt_(options),
      descent_opt_(descent_options),
      stats_(stats),
      game_(game),
      compressing_(options.local_optimization && options.priority_compression),
      ahead_(g.n > 16384),
      verbose_(options.print_statistics || descent_options.print_statistics ||
               Basics::verbosity() >= std::min({options.verbosity_offset, descent_options.verbosity_offset, 3})),
      arena_(std::make_unique<arena>()) {
  // A game built in one go (flat) has none; reading the slots of one would
  // make them.
  if (game_ && !game_->flat())
    for (node v = 0; v < game_->size() && !game_has_descriptions_; ++v)
      game_has_descriptions_ = static_cast<bool>((*game_)[v].description);
  const std::size_t n = static_cast<std::size_t>(g.n);
  num_ = lazy_array<int>(n);
  trec_ = lazy_array<tarjan_entry>(n + 1);
  attr_ = lazy_array<attr_entry>(n);
  rank_bits_.assign(n / 64 + 1, 0);
  member_bits_.assign(n / 64 + 1, 0);
  rank_before_.assign(n / 64 + 1, 0);
  rank_ = lazy_array<rank_entry>(n);
  // Reserved, not touched: the memory is made as the lists grow. The
  // attractor queues (a node for every edge taken) outgrow the game on large
  // random games; growing would copy them into fresh pages while the old
  // ones are still held.
  dfs_ = lazy_array<dfs_frame>(n);
  open_ = lazy_array<node>(n);
  queue_.reserve(2 * n);
  attr_out_.reserve(n);
  lists_.reserve(2 * n);
}

engine::~engine() = default;

// (In a world that fits the cache a pass over it costs little, and a copy
// more than its passes save.)
bool engine::in_place(const game_view& g, std::int64_t count) { return count * copy_ratio >= g.n || g.n <= 1024; }

node* engine::comp_nodes(const level_frame& f, int r) { return f.members + (f.k > 1 ? f.parts->comp_start[r] : (r == 0 ? 0 : f.count)); }

int engine::comp_size(const level_frame& f, int r) {
  return f.k > 1 ? f.parts->comp_start[r + 1] - f.parts->comp_start[r] : f.count;
}

int engine::run_mark(const run_frame& r) {
  const level_frame& f = levels_[r.parent];
  return f.base + f.k;
}

void engine::new_stamp() {
  if (++astamp_ == 0) {
    for (std::size_t i = 0; i < attr_.size(); ++i) attr_[i].stamp = 0;
    for (const world& w : worlds_)
      if (w.part)
        for (int v = 0; v < w.g->n; ++v) w.part[v].a.stamp = 0;
    astamp_ = 1;
  }
}

void engine::rank_nodes(const node* nodes, int count) {
  if (++rstamp_ == 0) {
    for (std::size_t i = 0; i < rank_.size(); ++i) rank_[i].stamp = 0;
    rstamp_ = 1;
  }
  for (int i = 0; i < count; ++i) rank_[static_cast<std::size_t>(nodes[i])] = rank_entry{rstamp_, i};
}

node engine::random_successor(node v) const {
  const int d = degree(v);
  if (d <= 0) throw Qorexceptions::Failure("Univsolve.engine: no successor to choose");
  ++draws_;
  if (d > 1) ++wide_draws_;
  std::int64_t k = Qormaths::RandomUtils::draw_below(d);
  const game_view& g = *comp_.g;
  const bool cut = g.loop_cut && g.loop_cut[v];
  for (const node* p = g.succ_begin(v); p != g.succ_end(v); ++p) {
    if (!member(*p) || (cut && *p == v)) continue;
    if (k-- == 0) return *p;
  }
  return -1;
}

void engine::descend_without(span removed) {
  descend_asked_ = true;
  descend_removed_ = removed;
}

span engine::keep_only(std::size_t mark, span s) {
  if (s.at < mark || s.at + static_cast<std::size_t>(s.len) > lists_.size())
    throw Qorexceptions::Failure("Univsolve.engine: keep_only of a list below its mark");
  std::memmove(lists_.data() + mark, lists_.data() + s.at, sizeof(node) * static_cast<std::size_t>(s.len));
  lists_.resize(mark + static_cast<std::size_t>(s.len));
  return span{mark, s.len};
}

int engine::number(node v) const {
  if (step_mode_) return v;
  const node* b = comp_.nodes;
  return static_cast<int>(std::lower_bound(b, b + comp_.count, v) - b);
}

std::string engine::format_component() const {
  if (step_mode_) return Paritygame::format_game(*game_);
  const game_view& g = *comp_.g;
  std::string out = "[";
  for (int i = 0; i < comp_.count; ++i) {
    const node v = comp_.nodes[i];
    if (i > 0) out += ';';
    out += num(static_cast<std::int64_t>(i)) + ':' + num(static_cast<std::int64_t>(g.prio[v])) + ',' +
           num(static_cast<std::int64_t>(g.owner[v])) + ",{";
    const bool cut = g.loop_cut && g.loop_cut[v];
    bool first = true;
    for (const node* w = g.succ_begin(v); w != g.succ_end(v); ++w) {
      if (!member(*w) || (cut && *w == v)) continue;
      if (!first) out += ',';
      first = false;
      out += num(static_cast<std::int64_t>(number(*w)));
    }
    out += '}';
  }
  return out + ']';
}

namespace {

// "[0<sep>v0,1<sep>v1,...]" with "_" for -1: the component's answers by
// their number in it.
template <class Value>
std::string format_numbered(int count, const char* sep, Value value) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    const int x = value(i);
    if (i > 0) out += ',';
    out += num(static_cast<std::int64_t>(i)) + sep + (x == -1 ? std::string("_") : num(static_cast<std::int64_t>(x)));
  }
  return out + ']';
}

}  // namespace

std::string engine::format_solution() const {
  if (step_mode_) return Paritygame::format_solution(step_out_->first);
  return format_numbered(comp_.count, ":", [&](int i) { return comp_.sol[comp_.nodes[i]]; });
}

std::string engine::format_strategy() const {
  if (step_mode_) return Paritygame::format_strategy(step_out_->second);
  return format_numbered(comp_.count, "->", [&](int i) {
    const int c = comp_.str[comp_.nodes[i]];
    return c == -1 ? -1 : number(c);
  });
}

std::string engine::format_nodes(span s) const {
  std::string out;
  for (int i = 0; i < s.len; ++i) {
    if (i > 0) out += ',';
    out += num(static_cast<std::int64_t>(number(at(s)[i])));
  }
  return out;
}

void engine::map_back(const node* nodes, int count, const int* sub_sol, const int* sub_str, int* sol, int* str) {
  for (int i = 0; i < count; ++i) {
    const node v = nodes[i];
    sol[v] = sub_sol[i];
    const int c = sub_str[i];
    str[v] = c >= 0 ? nodes[c] : -1;
  }
}

template <class Keep>
int engine::partition_nodes(node* nodes, int count, Keep&& keep) {
  // The others wait in scratch (no one else uses it meanwhile).
  int* others = num_.data();
  int k = 0, o = 0;
  for (int i = 0; i < count; ++i) {
    const node v = nodes[i];
    if (keep(v))
      nodes[k++] = v;
    else
      others[o++] = v;
  }
  std::copy(others, others + o, nodes + k);
  return k;
}

void engine::sort_nodes(node* nodes, int count) {
  if (count < 2) return;
  bool sorted = true;
  node lo = nodes[0], hi = nodes[0];
  for (int i = 1; i < count; ++i) {
    sorted = sorted && nodes[i - 1] < nodes[i];
    lo = std::min(lo, nodes[i]);
    hi = std::max(hi, nodes[i]);
  }
  if (sorted) return;
  std::uint64_t* bits = member_bits_.data();
  for (int i = 0; i < count; ++i)
    bits[static_cast<std::size_t>(nodes[i]) >> 6] |= std::uint64_t{1} << (static_cast<unsigned>(nodes[i]) & 63);
  int k = 0;
  for (std::size_t w = static_cast<std::size_t>(lo) >> 6; w <= static_cast<std::size_t>(hi) >> 6; ++w) {
    std::uint64_t x = bits[w];
    bits[w] = 0;
    while (x) {
      nodes[k++] = static_cast<node>((w << 6) + static_cast<std::size_t>(__builtin_ctzll(x)));
      x &= x - 1;
    }
  }
}

void engine::push_world(const game_view* g, int* sol, int* str, int* out_sol, int* out_str, const node* map) {
  world w;
  w.g = g;
  w.sol = sol;
  w.str = str;
  w.out_sol = out_sol;
  w.out_str = out_str;
  w.map = map;
  if (g == &root_) {
    w.loops = root_loops_.data();
    w.nloops = static_cast<int>(root_loops_.size());
  } else {
    w.loops = g->loops;
    w.nloops = g->nloops;
  }
  worlds_.push_back(w);
}

void engine::pop_world() {
  const world& w = worlds_.back();
  if (w.map) map_back(w.map, w.g->n, w.sol, w.str, w.out_sol, w.out_str);
  worlds_.pop_back();
}

node engine::original(std::size_t wi, node v) const {
  for (std::size_t i = wi + 1; i-- > 0 && worlds_[i].map;) v = worlds_[i].map[v];
  return v;
}

// ---------------------------------------------------------------------------
// Subgames

namespace {
using Qormaths::IntUtils::popcount64;
} // namespace

const game_view* engine::subgame(const game_view& g, const node* nodes, int count) {
  const std::size_t m = static_cast<std::size_t>(count);
  game_view* s = new (arena_->alloc<game_view>(1)) game_view();
  s->n = count;
  priority* prio = arena_->alloc<priority>(m);
  priority* base = compressing_ ? arena_->alloc<priority>(m) : prio;
  std::int8_t* owner = arena_->alloc<std::int8_t>(m);
  std::uint32_t* succ_at = arena_->alloc<std::uint32_t>(m + 1);
  std::uint32_t* pred_at = arena_->alloc<std::uint32_t>(m + 1);
  std::size_t su = 0, pu = 0;
  for (int i = 0; i < count; ++i) {
    const node v = nodes[i];
    prio[i] = g.prio[v];
    owner[i] = g.owner[v];
    su += g.succ_at[v + 1] - g.succ_at[v];
    pu += g.pred_at[v + 1] - g.pred_at[v];
  }
  if (base != prio) std::copy(prio, prio + count, base);
  // The new number of a node is its rank among the members: for a large
  // subgame a bit per node of g with counts per word (small enough to stay
  // in cache), for a small one a table entry per member.
  const bool bits = static_cast<std::size_t>(count) * 16 >= static_cast<std::size_t>(g.n);
  const std::size_t words = static_cast<std::size_t>(g.n) / 64 + 1;
  if (bits) {
    std::fill(rank_bits_.begin(), rank_bits_.begin() + static_cast<std::ptrdiff_t>(words), 0);
    for (int i = 0; i < count; ++i)
      rank_bits_[static_cast<std::size_t>(nodes[i]) >> 6] |= std::uint64_t{1} << (static_cast<unsigned>(nodes[i]) & 63);
    int before = 0;
    for (std::size_t w = 0; w < words; ++w) {
      rank_before_[w] = before;
      before += popcount64(rank_bits_[w]);
    }
  } else {
    rank_nodes(nodes, count);
  }
  entered_nodes_.clear();  // here: the nodes with a loop
  auto copy_edges = [&](std::size_t bound, std::uint32_t* at, const std::uint32_t* from_at, const node* from,
                        auto&& rank, bool note_loops) {
    node* out = arena_->alloc<node>(bound);
    std::uint32_t k = 0;
    for (int i = 0; i < count; ++i) {
      const node v = nodes[i];
      at[i] = k;
      const bool cut = g.loop_cut && g.loop_cut[v];
      const node* e = from + from_at[v + 1];
      for (const node* p = from + from_at[v]; p != e; ++p) {
        const node w = *p;
        const int r = rank(w);
        if (r < 0 || (cut && w == v)) continue;
        if (note_loops && r == i) entered_nodes_.push_back(i);
        out[k++] = r;
      }
    }
    at[count] = k;
    arena_->trim(out, k);
    return out;
  };
  auto by_bits = [this](node w) {
    const std::size_t i = static_cast<std::size_t>(w) >> 6;
    const unsigned b = static_cast<unsigned>(w) & 63;
    const std::uint64_t x = rank_bits_[i];
    if (!((x >> b) & 1)) return -1;
    return rank_before_[i] + popcount64(x & ((std::uint64_t{1} << b) - 1));
  };
  auto by_table = [this](node w) {
    const rank_entry& e = rank_[static_cast<std::size_t>(w)];
    return e.stamp == rstamp_ ? e.rank : -1;
  };
  if (bits) {
    s->succ = copy_edges(su, succ_at, g.succ_at, g.succ, by_bits, true);
    s->pred = copy_edges(pu, pred_at, g.pred_at, g.pred, by_bits, false);
  } else {
    s->succ = copy_edges(su, succ_at, g.succ_at, g.succ, by_table, true);
    s->pred = copy_edges(pu, pred_at, g.pred_at, g.pred, by_table, false);
  }
  s->prio = prio;
  s->base = base;
  s->owner = owner;
  s->succ_at = succ_at;
  s->pred_at = pred_at;
  if (!entered_nodes_.empty()) {
    // The runs in it may cut them.
    s->loop_cut = arena_->alloc<char>(m);
    std::fill(s->loop_cut, s->loop_cut + count, 0);
    node* loops = arena_->alloc<node>(entered_nodes_.size());
    std::copy(entered_nodes_.begin(), entered_nodes_.end(), loops);
    s->loops = loops;
    s->nloops = static_cast<int>(entered_nodes_.size());
  }
  return s;
}

// ---------------------------------------------------------------------------
// The driver

namespace {
// Restores the message depth when a run ends, by a failure too.
class depth_guard {
public:
  depth_guard() : saved_(Basics::current_depth()) {}
  ~depth_guard() { Basics::settings().current_depth = saved_; }
  depth_guard(const depth_guard&) = delete;
  depth_guard& operator=(const depth_guard&) = delete;

private:
  int saved_;
};
} // namespace

void engine::begin_messages(std::int64_t nodes, std::int64_t edges, std::int64_t index) {
  timer(&stats_t::overall_time, true);
  timer(&stats_t::universal_time, true);
  say_plain([] { return std::string("\n"); });
  say(tag::Main, [] { return std::string("Starting Universal Solving Process\n"); });
  say(tag::Main, [] { return std::string("Considering game...\n"); });
  say(tag::Main, [nodes] { return "  Nodes = " + num(nodes) + "\n"; });
  say(tag::Main, [edges] { return "  Edges = " + num(edges) + "\n"; });
  say(tag::Main, [index] { return "  Index = " + num(index) + "\n"; });
}

void engine::end_messages() {
  say(tag::Main, [] { return std::string("Finishing Universal Solving Process\n"); });
  timer(&stats_t::universal_time, false);
  timer(&stats_t::overall_time, false);
  if (ctx_ && ctx_->opt.print_statistics) {
    const stats_t& s = *ctx_->st;
    say_plain([&s] { return Univsolve::universal_solve_format_stats(s); });
  }
}

solver_result engine::solve(const backends& b) {
  if (!b.view && !b.slot) throw Qorexceptions::InvalidArgument("Univsolve.engine: no back end");
  backends_ = b;
  depth_guard depth;
  const int n = g_.n;
  run_ctx top;
  if (verbose_) {
    top.opt = opt_;
    top.st = &stats_;
    ctx_ = &top;
  }
  int defined = 0, last = -1;
  for (node v = 0; v < n; ++v)
    if (g_.prio[static_cast<std::size_t>(v)] >= 0) {
      ++defined;
      last = v;
    }
  if (ctx_) {
    // The caller's game as it is given.
    if (game_) {
      const std::int64_t edges = Paritygame::pg_edge_count(*game_);
      begin_messages(Paritygame::pg_node_count(*game_), edges, game_->size() == 0 ? 0 : Paritygame::pg_get_index(*game_));
    } else {
      std::int64_t edges = 0;
      priority lo = 0, hi = 0;
      for (node v = 0; v < n; ++v) {
        if (g_.prio[static_cast<std::size_t>(v)] >= 0) edges += g_.succ_at[v + 1] - g_.succ_at[v];
        lo = v == 0 ? g_.prio[0] : std::min(lo, g_.prio[static_cast<std::size_t>(v)]);
        hi = v == 0 ? g_.prio[0] : std::max(hi, g_.prio[static_cast<std::size_t>(v)]);
      }
      begin_messages(defined, edges,
                     n == 0 ? 0 : static_cast<std::int64_t>(static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1u));
    }
  }
  solver_result out;
  {
    timed t(*this, &stats_t::logistics_time);
    out = solver_result{Paritygame::sol_make(n), Paritygame::str_make(n)};
  }
  if (defined > 0) drive(out, defined, last);
  end_messages();
  if (!verbose_) {
    // A tagged message that is not written still becomes the last one, whose
    // time the next written message counts from; a quiet run writes none
    // and takes the time once, at its end.
    Basics::settings().last_message_time = Basics::detail::stamp(false);
  }
  ctx_ = nullptr;
  return out;
}

namespace {

// The view of the whole game, on the static form's arrays.
game_view whole_view(compact_game& g) {
  game_view v;
  v.n = g.n;
  v.prio = g.prio.data();
  v.base = v.prio;
  v.owner = g.owner.data();
  v.succ_at = g.succ_at;
  v.pred_at = g.pred_at;
  v.succ = g.succ;
  v.pred = g.pred;
  return v;
}

}  // namespace

void engine::drive(solver_result& out, int defined, int last) {
  const int n = g_.n;
  root_ = whole_view(g_);
  const arena_mark m = arena_->mark();
  if (defined == last + 1) {
    // Undefined slots only at the end (as when a header names more nodes
    // than there are): the game without them is a prefix of the form.
    root_.n = defined;
    if (compressing_) {
      // Compression rewrites the form's priorities; base keeps what those
      // of a descent are recomputed from.
      root_base_.assign(g_.prio.begin(), g_.prio.begin() + defined);
      root_.base = root_base_.data();
    }
    if (opt_.global_preprocessing)
      for (node v = 0; v < defined; ++v)
        if (root_.loop(v)) root_loops_.push_back(v);
    start_run(&root_, m, out.first.data(), out.second.data(), nullptr, false);
  } else {
    node* d = arena_->alloc<node>(static_cast<std::size_t>(defined));
    int k = 0;
    for (node v = 0; v < n; ++v)
      if (g_.prio[static_cast<std::size_t>(v)] >= 0) d[k++] = v;
    start_run(subgame(root_, d, defined), m, out.first.data(), out.second.data(), d, false);
  }
  while (!calls_.empty()) {
    if (calls_.back() == frame_kind::run) {
      finish_run();
      continue;
    }
    level_frame& f = levels_.back();
    if (f.wait == level_frame::waiting::touched || f.wait == level_frame::waiting::rest) {
      const bool touched = f.wait == level_frame::waiting::touched;
      f.wait = level_frame::waiting::none;
      level_parts& lp = *f.parts;
      node* cnodes = comp_nodes(f, lp.cid - f.base);
      const int all = touched ? lp.ccount : comp_size(f, lp.cid - f.base);
      // A rest was the front of its component's list: the list ascending
      // again, as the attractor takes it.
      if (!touched) sort_nodes(cnodes, all);
      if (lp.in_place) {
        // Back to this level's id, so that no later level mistakes them for
        // members of its components.
        part_entry* part = worlds_[f.w].part;
        for (int i = 0; i < lp.nested; ++i) part[cnodes[i]].comp = lp.cid;
        level_attract(f, lp.seeds, lp.nseeds, false, all);
      } else {
        level_attract(f, cnodes, all, true, all);
      }
      arena_->release(lp.cmark);
    } else if (f.wait == level_frame::waiting::backend) {
      const world& w = worlds_[f.w];
      comp_ = component{w.g, comp_nodes(f, f.cid() - f.base), f.ccount(), w.part, f.cid(), w.sol, w.str};
      if (!backend_->resume(*this)) {
        take_descent();
        continue;
      }
      finish_component(f);
    }
    if (advance_level(f)) {
      if (descend_asked_) take_descent();
      continue;
    }
    finish_level();
  }
  arena_->release(arena_mark{});
  root_base_ = big_vector<priority>();
  root_cut_ = std::vector<char>();
  root_loops_ = std::vector<node>();
}

void engine::take_descent() {
  if (!descend_asked_) throw Qorexceptions::Failure("Univsolve.engine: back end neither finished nor descended");
  descend_asked_ = false;
  level_frame& f = levels_.back();
  const world& w = worlds_[f.w];
  node* cnodes = comp_nodes(f, f.cid() - f.base);
  const int ccount = f.ccount();
  const node* x = at(descend_removed_);
  const int xn = descend_removed_.len;
  const int kept = ccount - xn;
  if (xn < 0 || kept < 0) throw Qorexceptions::Failure("Univsolve.engine: a descent without nodes outside the component");
  const arena_mark dm = arena_->mark();
  if (kept > 0 && in_place(*w.g, kept)) {
    // The nodes kept go to the front of the component's list, the others
    // behind them; the list is put back in order at the descent's end. The
    // kept ones start as in a copy, without answers, marked as the run's.
    const int mark = f.base + f.k;  // above the ids in use (run_mark)
    part_entry* part = w.part;
    descent_saved* sv = nullptr;
    if (ccount <= saved_limit && !opt_.priority_propagation) {
      // One block: the record, then the priorities, then the ints.
      const std::size_t uk = static_cast<std::size_t>(kept);
      char* m = arena_->alloc<char>(sizeof(descent_saved) + uk * sizeof(priority) +
                                    (static_cast<std::size_t>(ccount) + 2 * uk) * sizeof(int));
      static_assert(sizeof(descent_saved) % alignof(priority) == 0 && alignof(priority) >= alignof(int));
      sv = new (m) descent_saved();
      sv->prio = reinterpret_cast<priority*>(m + sizeof(descent_saved));
      sv->order = reinterpret_cast<node*>(sv->prio + uk);
      sv->nodes = sv->order + ccount;
      sv->remaining = sv->nodes + uk;
      std::copy(cnodes, cnodes + ccount, sv->order);
      sv->sorted = std::is_sorted(cnodes, cnodes + ccount);
    }
    entered_nodes_.clear();
    int j = 0, ks = 0;
    const int k = partition_nodes(cnodes, ccount, [&](node v) {
      if (j < xn && x[j] == v) {
        ++j;
        return false;
      }
      part_entry& e = part[v];
      if (sv && ks < kept) {
        sv->nodes[ks] = v;
        sv->remaining[ks] = e.remaining;
        sv->prio[ks] = w.g->prio[v];
        ++ks;
      }
      if (e.a.entered) entered_nodes_.push_back(v);
      e.comp = mark;
      w.sol[v] = -1;
      w.str[v] = -1;
      return true;
    });
    if (k != kept) throw Qorexceptions::Failure("Univsolve.engine: a descent without nodes outside the component");
    int record = -1;
    if (sv && keeps_runs(w)) {
      // The key: each member in the list's order, with its priority and
      // cut loop. (A descent keeps a copy only from a component of at most
      // saved_limit nodes, so the keys of the descents open at once add
      // up to at most 2 saved_limit^2 ints.)
      const std::size_t at = run_keys_.size();
      run_keys_.resize(at + 4 * static_cast<std::size_t>(kept));
      member_key(*w.g, cnodes, kept, run_keys_.data() + at);
      const int* e = run_memo_.find(run_keys_.data() + at, 4 * kept);
#ifdef NDEBUG
      if (e) {
        run_keys_.resize(at);
        replay_run(f, e, kept, sv);
        arena_->release(dm);
        return;
      }
#endif
      record = static_cast<int>(run_records_.size());
      run_record& rec = run_records_.emplace_back();
      rec.key_at = at;
      rec.count = kept;
      rec.draws = draws_;
      rec.wide = wide_draws_;
#ifndef NDEBUG
      if (e) {
        // The replay's state kept, the state before it put back, and the
        // descent run in full (finish_run compares).
        run_state before;
        take_state(f, before);
        replay_run(f, e, kept, sv);
        rec.replayed = std::make_unique<run_state>();
        take_state(f, *rec.replayed);
        put_state(f, before);
        std::copy(before.order.begin(), before.order.end(), comp_nodes(f, f.cid() - f.base));
      }
#endif
    }
    start_run_in_place(dm, kept, sv, record);
    return;
  }
  node* map = arena_->alloc<node>(static_cast<std::size_t>(kept));
  int j = 0, k = 0;
  for (int i = 0; i < ccount; ++i) {
    const node v = cnodes[i];
    if (j < xn && x[j] == v) {
      ++j;
      continue;
    }
    if (k < kept) map[k] = v;
    ++k;
  }
  if (k != kept) throw Qorexceptions::Failure("Univsolve.engine: a descent without nodes outside the component");
  start_run(subgame(*w.g, map, kept), dm, w.sol, w.str, map, true);
}

void engine::begin_descent(const game_view& g, const node* nodes, int count, int mark) {
  if (!verbose_) return;
  auto c = std::make_unique<run_ctx>();
  c->opt = descent_opt_;
  c->own = std::make_unique<stats_t>(Univsolve::universal_solve_init_statistics());
  c->st = c->own.get();
  c->outer = ctx_;
  c->depth = Basics::current_depth();
  ctx_ = c.get();
  ctxs_.push_back(std::move(c));
  const game_counts k = nodes ? counts_of(g, nodes, count, [&](node w) { return worlds_.back().part[w].comp == mark; })
                              : counts_of(g, nullptr, count, [](node) { return true; });
  begin_messages(k.nodes, k.edges, k.index);
}

void engine::end_descent() {
  if (!verbose_) return;
  end_messages();
  Basics::settings().current_depth = ctx_->depth;
  ctx_ = ctx_->outer;
  ctxs_.pop_back();
}

void engine::start_run(const game_view* g, arena_mark amark, int* out_sol, int* out_str, const node* map,
                       bool descent) {
  run_frame& r = runs_.push();
  r.amark = amark;
  r.lmark = narrow(lists_.size());
  r.own_world = true;
  r.descent = descent;
  if (map)
    push_world(g, fresh_ints(*arena_, g->n), fresh_ints(*arena_, g->n), out_sol, out_str, map);
  else
    push_world(g, out_sol, out_str, nullptr, nullptr, nullptr);
  r.w = narrow(worlds_.size() - 1);
  calls_.push_back(frame_kind::run);
  if (descent) begin_descent(*g, nullptr, g->n, 0);
  if (g->n == 0) return;
  if (opt_.global_preprocessing)
    global_phase(r);
  else
    start_level(0, level_members{});
}

// The nodes are marked, their answers cleared and their entered marks
// taken already (take_descent).
void engine::start_run_in_place(arena_mark amark, int count, descent_saved* saved, int record) {
  level_frame& f = levels_.back();
  world& w = worlds_[f.w];
  run_frame& r = runs_.push();
  r.amark = amark;
  r.saved = saved;
  r.record = record;
  r.lmark = narrow(lists_.size());
  r.w = f.w;
  r.in_place = true;
  r.descent = true;
  r.parent = narrow(levels_.size() - 1);
  r.count = count;
  r.outer = w.inner;
  w.inner = static_cast<int>(runs_.size() - 1);
  r.log_mark = narrow(prio_log_.size());
  const std::size_t ne = entered_nodes_.size();
  // (Most descents have neither: a long chain of them keeps nothing.)
  if (ne > 0) {
    r.aux = arena_->alloc<node>(ne + 2);
    r.aux[0] = static_cast<node>(ne);
    r.aux[1] = 0;
    std::copy(entered_nodes_.begin(), entered_nodes_.end(), r.aux + 2);
  }
  calls_.push_back(frame_kind::run);
  node* members = comp_nodes(f, f.cid() - f.base);
  begin_descent(*w.g, members, count, f.base + f.k);
  if (opt_.global_preprocessing)
    global_phase(r);
  else
    start_level(0, level_members{members, count, true, f.base + f.k + 2});
}

void engine::count_member_successors(const game_view& g, part_entry* part, const node* nodes, int count, int mark,
                                     bool reset) {
  for (int i = 0; i < count; ++i) {
    if (count > 4096 && i + 8 < count)
      for (const node* w = g.succ_begin(nodes[i + 8]); w != g.succ_end(nodes[i + 8]); ++w) __builtin_prefetch(&part[*w]);
    const node v = nodes[i];
    const bool cut = g.loop_cut && g.loop_cut[v];
    int d = 0;
    for (const node* w = g.succ_begin(v); w != g.succ_end(v); ++w) d += part[*w].comp == mark && !(cut && *w == v);
    part[v].remaining = d;
    if (reset) part[v].a = attr_entry{0, 0, 0, g.owner[v], 0};
  }
}

void engine::finish_run() {
  run_frame& r = runs_.back();
  if (r.record >= 0) record_run(r);
  if (r.descent) end_descent();
  if (r.in_place) {
    // The entries of the run's nodes as the component's back end had them:
    // its id, its successors in it, no attractor state.
    world& w = worlds_[r.w];
    const game_view& g = *w.g;
    const node* cut = r.aux ? r.aux + 2 + r.aux[0] : nullptr;
    for (int i = 0; r.aux && i < r.aux[1]; ++i) g.loop_cut[cut[i]] = 0;
    level_frame& f = levels_[r.parent];
    const int cid = f.cid(), ccount = f.ccount();
    node* cnodes = comp_nodes(f, cid - f.base);
    part_entry* part = w.part;
    if (const descent_saved* sv = r.saved) {
      give_back(f, *sv, r.count);
      // Compression from the base gives back what the component held (see
      // compress), and only the kept nodes were rewritten.
      if (r.changed)
        for (int i = 0; i < r.count; ++i) g.prio[sv->nodes[i]] = sv->prio[i];
#ifndef NDEBUG
      for (int i = 0; i < r.count; ++i) {
        const node v = sv->nodes[i];
        const int kept_count = part[v].remaining;
        count_member_successors(g, part, &v, 1, cid, false);
        assert(part[v].remaining == kept_count);
      }
      if (r.changed) {
        std::vector<priority> held(ccount);
        for (int i = 0; i < ccount; ++i) held[static_cast<std::size_t>(i)] = g.prio[cnodes[i]];
        compress(component{w.g, cnodes, ccount, part, cid, w.sol, w.str}, true);
        for (int i = 0; i < ccount; ++i) assert(held[static_cast<std::size_t>(i)] == g.prio[cnodes[i]]);
      }
#endif
    } else {
      for (int i = 0; i < r.count; ++i) part[cnodes[i]].comp = cid;
      count_member_successors(g, part, cnodes, r.count, cid, true);
      sort_nodes(cnodes, ccount);
      if (opt_.priority_propagation) {
        // Propagation keeps no order of priorities that compression could
        // follow back: the old ones are given back from the log.
        for (std::size_t i = prio_log_.size(); i-- > r.log_mark;) g.prio[prio_log_[i].first] = prio_log_[i].second;
        prio_log_.resize(r.log_mark);
      } else if (r.changed) {
        compress(component{w.g, cnodes, ccount, part, cid, w.sol, w.str}, true);
      }
    }
    for (int i = 0; r.aux && i < r.aux[0]; ++i) part[r.aux[2 + i]].a.entered = 1;
    w.inner = r.outer;
    // What was rewritten inside lay inside the run around too.
    if (r.changed && r.outer >= 0) runs_[static_cast<std::size_t>(r.outer)].changed = true;
  }
  if (r.record >= 0) {
#ifndef NDEBUG
    if (const run_state* kept = run_records_.back().replayed.get()) {
      run_state now;
      take_state(levels_[r.parent], now);
      if (!(*kept == now)) throw Qorexceptions::Failure("Univsolve.engine: a kept descent differs from the run");
    }
#endif
    run_records_.pop_back();
  }
  if (r.own_world) pop_world();
  arena_->release(r.amark);
  lists_.resize(r.lmark);
  runs_.pop();
  calls_.pop_back();
}

// The recursive algorithm descends into the same few subgames over and over
// (counter_core 14: 1,346,266 descents on 80 lists of members). A small
// descent in place in the root game reads only its list of members (in
// order), their priorities and cut loops, and the generator; it writes only
// its members' answers and choices, and whether compression rewrote
// priorities inside it (its end gives back everything else). Its choices
// drawn among more than one successor could not be given again, so a
// descent that made one is not kept; one of a single successor still
// advances the generator, which a replay does as well. Quiet runs with the
// view back end alone only: a descent of a run with messages or statistics
// writes them, and a back end on slot copies may draw by itself. Value:
// [changed, draws (2 ints), answers[n], choices[n]].
bool engine::keeps_runs(const world& w) const {
  return !verbose_ && !step_mode_ && !backends_.slot && w.g == &root_ && !run_memo_.off();
}

// The end of a descent in place with a kept copy: the count kept nodes'
// entries as the component's back end had them (its id, their successors
// in it, no attractor state) and the component's list as it was.
void engine::give_back(const level_frame& f, const descent_saved& sv, int count) {
  const world& w = worlds_[f.w];
  const game_view& g = *w.g;
  const int cid = f.cid(), ccount = f.ccount();
  node* cnodes = comp_nodes(f, cid - f.base);
  for (int i = 0; i < count; ++i) {
    const node v = sv.nodes[i];
    part_entry& e = w.part[v];
    e.comp = cid;
    e.remaining = sv.remaining[i];
    e.a = attr_entry{0, 0, 0, g.owner[v], 0};
  }
  std::copy(sv.order, sv.order + ccount, cnodes);
  if (!sv.sorted) sort_nodes(cnodes, ccount);
}

// What the descent and its end (finish_run) would leave.
void engine::replay_run(level_frame& f, const int* e, int kept, const descent_saved* sv) {
  const world& w = worlds_[f.w];
  part_entry* const part = w.part;
  const node* cnodes = comp_nodes(f, f.cid() - f.base);
  for (int i = 0; i < kept; ++i) {
    const node v = cnodes[i];
    w.sol[v] = e[3 + i];
    w.str[v] = e[3 + kept + i];
  }
  give_back(f, *sv, kept);
  for (const node v : entered_nodes_) part[v].a.entered = 1;
  if (e[0] && w.inner >= 0) runs_[static_cast<std::size_t>(w.inner)].changed = true;
  const std::int64_t d = static_cast<std::int64_t>(static_cast<std::uint32_t>(e[1]) |
                                                   (std::uint64_t{static_cast<std::uint32_t>(e[2])} << 32));
  if (d > 0) {
    Qormaths::RandomUtils::generator().discard(static_cast<unsigned long long>(d));
    draws_ += d;
  }
}

// At the descent's end, before it gives anything back.
void engine::record_run(const run_frame& r) {
  run_record& rec = run_records_.back();
  const world& w = worlds_[r.w];
  const int n = rec.count;
  const int* const key = run_keys_.data() + rec.key_at;
  const std::int64_t d = draws_ - rec.draws;
  std::vector<int>& value = run_value_;
  value.assign({r.changed ? 1 : 0, static_cast<int>(static_cast<std::uint32_t>(d)),
                static_cast<int>(static_cast<std::uint64_t>(d) >> 32)});
  for (int i = 0; i < n; ++i) value.push_back(w.sol[key[4 * i]]);
  for (int i = 0; i < n; ++i) value.push_back(w.str[key[4 * i]]);
  if (wide_draws_ == rec.wide && !run_memo_.find(key, 4 * n) && run_memo_.keeps(4 * static_cast<std::size_t>(n), value.size()))
    run_memo_.add(key, 4 * n, value);
  run_keys_.resize(rec.key_at);
}

#ifndef NDEBUG
void engine::take_state(const level_frame& f, run_state& s) {
  const world& w = worlds_[f.w];
  const game_view& g = *w.g;
  const node* cnodes = comp_nodes(f, f.cid() - f.base);
  s.sol.assign(w.sol, w.sol + g.n);
  s.str.assign(w.str, w.str + g.n);
  s.order.assign(cnodes, cnodes + f.ccount());
  s.entries.clear();
  s.prio.clear();
  s.cut.clear();
  for (const node v : s.order) {
    s.entries.push_back(w.part[v]);
    s.prio.push_back(g.prio[v]);
    s.cut.push_back(g.loop_cut ? g.loop_cut[v] : 0);
  }
  s.gen = Qormaths::RandomUtils::generator();
  s.draws = draws_;
  s.changed = w.inner >= 0 && runs_[static_cast<std::size_t>(w.inner)].changed;
}

void engine::put_state(const level_frame& f, const run_state& s) {
  const world& w = worlds_[f.w];
  std::copy(s.sol.begin(), s.sol.end(), w.sol);
  std::copy(s.str.begin(), s.str.end(), w.str);
  // By node: the list may be in another order now.
  for (std::size_t i = 0; i < s.order.size(); ++i) w.part[s.order[i]] = s.entries[i];
  Qormaths::RandomUtils::generator() = s.gen;
  draws_ = s.draws;
  if (w.inner >= 0) runs_[static_cast<std::size_t>(w.inner)].changed = s.changed;
}

#endif

// Global preprocessing, then level 0 on what it leaves. A run in place
// looks at its members only (those marked with its mark), and only at the
// nodes of its world that have a loop when there are fewer of them.
void engine::global_phase(run_frame& r) {
  const level_members m = preprocess(r);
  if (pending_copy_) {
    // A small rest is a copy in a world of its own.
    pending_copy_ = false;
    start_level(0, level_members{});
    levels_.back().own_world = true;
    return;
  }
  start_level(0, m);
}

engine::level_members engine::preprocess(run_frame& r) {
  world& w = worlds_[r.w];
  const game_view& g = *w.g;
  const bool partial = r.in_place;
  node* members = partial ? comp_nodes(levels_[r.parent], levels_[r.parent].cid() - levels_[r.parent].base) : nullptr;
  const int n = partial ? r.count : g.n;
  part_entry* part = w.part;
  const int mark = partial ? run_mark(r) : 0;
  auto is_member = [&](node v) { return !partial || part[v].comp == mark; };
  // A member's successors among the members (minus a removed loop).
  auto degree = [&](node v) {
    if (!partial) return g.degree(v);
    const bool cut = g.loop_cut && g.loop_cut[v];
    int d = 0;
    for (const node* x = g.succ_begin(v); x != g.succ_end(v); ++x) d += part[*x].comp == mark && !(cut && *x == v);
    return d;
  };
  timed tg(*this, &stats_t::global_time);
  timer(&stats_t::global_noattr_time, true);
  say(tag::Global, [] { return std::string("Entering global preprocessing phase...\n"); });
  // The members with a loop, ascending.
  std::vector<node> looped;
  if (!partial || w.nloops <= n) {
    // (The world's loops: each has one unless a run cut it.)
    for (int i = 0; i < w.nloops; ++i) {
      const node v = w.loops[i];
      if (is_member(v) && !(g.loop_cut && g.loop_cut[v])) looped.push_back(v);
    }
  } else {
    for (int i = 0; i < n; ++i)
      if (g.loop(members[i])) looped.push_back(members[i]);
  }
  if (opt_.remove_useless_self_cycles) {
    timed tu(*this, &stats_t::useless_cycles_time);
    say(tag::Global, [] { return std::string("Removing useless self cycles... "); });
    // A loop is cut only at a node with other moves, so no sink arises.
    auto useless = [&](node v) { return !good_for(g.prio[v], g.owner[v]) && degree(v) > 1; };
    int cuts = 0;
    for (node v : looped) cuts += useless(v);
    if (cuts > 0) {
      if (!g.loop_cut) {
        // Only the root is made without marks (a copy with loops has them).
        root_cut_.assign(static_cast<std::size_t>(root_.n), 0);
        root_.loop_cut = root_cut_.data();
      }
      // A run in place cuts in the marks of its world: undone at its end.
      node* log = nullptr;
      if (partial) {
        const node ne = r.aux ? r.aux[0] : 0;
        node* aux = arena_->alloc<node>(static_cast<std::size_t>(ne) + 2 + static_cast<std::size_t>(cuts));
        aux[0] = ne;
        aux[1] = 0;
        if (r.aux) std::copy(r.aux + 2, r.aux + 2 + ne, aux + 2);
        r.aux = aux;
        log = aux + 2 + ne;
      }
      for (node v : looped) {
        if (!useless(v)) continue;
        if (partial) log[r.aux[1]++] = v;
        g.loop_cut[v] = 1;
      }
    }
    const std::int64_t k = cuts;
    tally({&stats_t::useless_cycles_removed}, [k] { return k; });
    say_plain([k] { return num(k) + " transition(s) removed!\n"; });
    say(tag::Global, [] { return std::string("Created sinks: 0!\n"); });
  }
  std::vector<node> w0, w1;
  if (opt_.search_useful_self_cycles) {
    timed tu(*this, &stats_t::useful_cycles_time);
    say(tag::Global, [] { return std::string("Searching for useful self cycles... "); });
    for (node v : looped) {
      if (!g.loop(v) || !good_for(g.prio[v], g.owner[v])) continue;
      w.sol[v] = g.owner[v];
      w.str[v] = v;
      (g.owner[v] == 0 ? w0 : w1).push_back(v);
    }
    const std::int64_t c = static_cast<std::int64_t>(w0.size() + w1.size());
    say_plain([c] { return num(c) + " node(s) found!\n"; });
    tally({&stats_t::useful_cycles_solved, &stats_t::global_solved, &stats_t::global_noattr_solved,
           &stats_t::overall_solved, &stats_t::universal_solved},
          [c] { return c; });
  }
  if (w0.empty() && w1.empty()) {
    timer(&stats_t::global_noattr_time, false);
    return partial ? level_members{members, n, true, mark + 2} : level_members{};
  }
  timer(&stats_t::global_noattr_time, false);
  std::vector<node> x0;
  node* rest;
  int count = 0;
  {
    timed ta(*this, &stats_t::attractor_time);
    say(tag::Attractor, [] { return std::string("Building attractor... "); });
    attract_game(r, w.str, w0.data(), static_cast<int>(w0.size()), 0, w1.data(), static_cast<int>(w1.size()));
    x0 = attr_out_;
    attract_game(r, w.str, w1.data(), static_cast<int>(w1.size()), 1, w0.data(), static_cast<int>(w0.size()));
    const std::vector<node>& x1 = attr_out_;
    for (node v : x0) w.sol[v] = 0;
    for (node v : x1) w.sol[v] = 1;
    // The rest: the nodes in neither attractor, as level 0's game; in place,
    // the front of the run's list.
    std::size_t a = 0, b = 0;
    std::int64_t both = 0;
    auto rest_node = [&](node v) {
      while (a < x0.size() && x0[a] < v) ++a;
      while (b < x1.size() && x1[b] < v) ++b;
      const bool in0 = a < x0.size() && x0[a] == v, in1 = b < x1.size() && x1[b] == v;
      both += in0 && in1;
      return !(in0 || in1);
    };
    {
      timed tl(*this, &stats_t::logistics_time);
      if (partial) {
        rest = members;
        count = partition_nodes(members, n, rest_node);
      } else {
        rest = arena_->alloc<node>(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
          if (rest_node(i)) rest[count++] = i;
        arena_->trim(rest, static_cast<std::size_t>(count));
      }
    }
    const std::int64_t i = static_cast<std::int64_t>(x0.size() + x1.size()), removed = i - both,
                       c = static_cast<std::int64_t>(w0.size() + w1.size());
    say_plain([i, removed] { return "investigated " + num(i) + ", removing " + num(removed) + "!\n"; });
    tally({&stats_t::attractor_investigated}, [i] { return i; });
    tally({&stats_t::global_solved, &stats_t::attractor_solved, &stats_t::overall_solved, &stats_t::universal_solved},
          [removed, c] { return removed - c; });
  }
  if (!in_place(g, count)) {
    // A small rest: a copy is small too and its passes are short.
    const game_view* sub;
    {
      timed tl(*this, &stats_t::logistics_time);
      sub = subgame(g, rest, count);
    }
    push_world(sub, fresh_ints(*arena_, count), fresh_ints(*arena_, count), w.sol, w.str, rest);
    pending_copy_ = true;
    return level_members{};
  }
  // Level 0 on the rest in place, answering into the run's arrays.
  for (int i = 0; i < count; ++i) w.str[rest[i]] = -1;
  return level_members{rest, count, partial, partial ? mark + 2 : 1};
}

void engine::start_level(int level, const level_members& m) {
  level_frame& f = levels_.push();
  f.w = narrow(worlds_.size() - 1);
  world& w = worlds_[f.w];
  const game_view& g = *w.g;
  f.level = level;
  f.amark = arena_->mark();
  f.walk_base = narrow(walk_.size());
  calls_.push_back(frame_kind::level);
  f.members = m.list;
  f.count = m.list ? m.count : g.n;
  f.base = m.base;
  Basics::message_incrdepth();
  if (ctx_) {
    const int count = f.count;
    say(tag::Decomp, [level] { return "Entering decomposition phase at recursion level " + num(static_cast<std::int64_t>(level)) + "\n"; });
    say(tag::Decomp, [count] { return "Considering game of size " + num(static_cast<std::int64_t>(count)) + "\n"; });
  }
  // Counted whether or not statistics are on (by the run, the top one also
  // without messages).
  if (stats_t* st = ctx_ ? ctx_->st : (runs_.size() == 1 ? &stats_ : nullptr)) {
    st->recursion_depth = std::max<std::int64_t>(st->recursion_depth, level);
    ++st->recursion_calls;
  }
  const int mark = m.base - 1;
  {
    timed t(*this, &stats_t::logistics_time);
    if (!m.shared) {
      // The world's first level makes its entries.
      w.part = arena_->alloc<part_entry>(static_cast<std::size_t>(g.n));
      if (!m.list) {
        for (node v = 0; v < g.n; ++v) w.part[v] = part_entry{mark, g.degree(v), attr_entry{0, 0, 0, g.owner[v], 0}};
      } else {
        for (node v = 0; v < g.n; ++v) w.part[v] = part_entry{-1, 0, attr_entry{0, 0, 0, g.owner[v], 0}};
      }
    }
    // The entries of the level or run around at the members are dead while
    // this level runs (that one puts back what it needs afterwards).
    if (m.list)
      for (int i = 0; i < f.count; ++i) {
        part_entry& e = w.part[m.list[i]];
        e.comp = mark;
        e.a = attr_entry{0, 0, 0, g.owner[m.list[i]], 0};
      }
  }
  f.count_successors = m.list && m.count_successors;
  {
    timed t(*this, &stats_t::decomposition_time);
    decompose(f);
  }
  if (ctx_) {
    // Paritygame.strongly_connected_components finds no component in an
    // empty game; without decomposition the game is one.
    const std::int64_t k = opt_.decompose_into_sccs && f.count == 0 ? 0 : f.k;
    std::int64_t largest = 0;
    for (int c = 0; c < f.k; ++c) largest = std::max<std::int64_t>(largest, comp_size(f, c));
    if (level == 0) tally({&stats_t::toplevel_sccs}, [k] { return k; });
    tally({&stats_t::total_sccs}, [k] { return k; });
    if (level == 0 && k > 0) tally({&stats_t::largest_scc}, [largest] { return largest; });
    say(tag::Decomp, [k] { return "Decomposed game into " + num(k) + " SCCs"; });
    say_plain([k, largest] { return k == 0 ? std::string("\n") : ", size of largest SCC is " + num(largest) + "\n"; });
  }
}

void engine::finish_level() {
  level_frame& f = levels_.back();
  if (ctx_) {
    const int level = f.level;
    say(tag::Decomp, [level] { return "Leaving decomposition phase at recursion level " + num(static_cast<std::int64_t>(level)) + "\n"; });
  }
  Basics::message_decrdepth();
  walk_.resize(f.walk_base);
  if (f.own_world) pop_world();
  arena_->release(f.amark);
  levels_.pop();
  calls_.pop_back();
}

bool engine::process_component(level_frame& f, int r) {
  world& w = worlds_[f.w];
  node* nodes = comp_nodes(f, r);
  const int count = comp_size(f, r);
  // Only a level of several components has touched ones.
  if (f.k > 1 && (f.parts->flags[r] & touched_flag)) {
    level_parts& lp = *f.parts;
    int k;
    {
      timed t(*this, &stats_t::logistics_time);
      // The open nodes to the front of the component's list.
      k = partition_nodes(nodes, count, [&w](node v) { return w.sol[v] == -1; });
    }
    if (k == 0) return false;
    if (ctx_) {
      const std::int64_t size = count, open = k;
      say(tag::Decomp, [r, size, open] {
        return "Entering SCC #" + num(static_cast<std::int64_t>(r)) + " of size " + num(size) + " with " +
               num(size - open) + " solved and " + num(open) + " unsolved nodes\n";
      });
    }
    lp.cmark = arena_->mark();
    f.wait = level_frame::waiting::touched;
    lp.ccount = k;
    lp.cid = f.base + r;
    nest_on(f, nodes, k, false);
    return true;
  }
  if (count > 1) {
    if (ctx_) {
      const std::int64_t size = count;
      say(tag::Decomp, [r, size] { return "Entering SCC #" + num(static_cast<std::int64_t>(r)) + " of size " + num(size) + "\n"; });
    }
    f.clmark = narrow(lists_.size());
    if (f.parts) {
      f.parts->ccount = count;
      f.parts->cid = f.base + r;
    }
    comp_ = component{w.g, nodes, count, w.part, f.base + r, w.sol, w.str};
    if (special(comp_)) {
      level_attract(f, nodes, count);
      return false;
    }
    if (opt_.local_optimization) {
      timed t(*this, &stats_t::local_time);
      game_counts before;
      if (ctx_) {
        before = counts_of(*w.g, nodes, count, [](node) { return false; });
        const std::int64_t index = before.index;
        tally({&stats_t::index_sum}, [index] { return index; });
        say(tag::Local, [index] { return "Reducing index " + num(index) + " down to... "; });
      }
      if (opt_.priority_propagation) {
        timed tp(*this, &stats_t::propagation_time);
        propagate(comp_);
      }
      if (opt_.priority_compression) {
        timed tc(*this, &stats_t::compression_time);
        if (compress(comp_, false) && w.inner >= 0) runs_[static_cast<std::size_t>(w.inner)].changed = true;
        if (w.inner < 0) settle_base(comp_);
      }
      if (ctx_) {
        const std::int64_t index = counts_of(*w.g, nodes, count, [](node) { return false; }).index;
        tally({&stats_t::reduced_index_sum}, [index] { return index; });
        tally({&stats_t::local_count}, [] { return 1; });
        say_plain([index] { return num(index) + "!\n"; });
      }
    }
    timer(&stats_t::universal_time, false);
    timer(&stats_t::backend_time, true);
    Basics::message_incrdepth();
    say(tag::Backend, [] { return std::string("Calling backend for this SCC...\n"); });
    f.wait = level_frame::waiting::backend;
    if (backends_.view) {
      backend_ = backends_.view;
    } else {
      // A back end on a slot copy answers at once; the fallback, when it
      // decides nothing.
      if (slot_answer(f)) return f.wait != level_frame::waiting::none;
      backend_ = backends_.fallback;
    }
    if (backend_->start(*this)) {
      finish_component(f);
      return false;
    }
    return true;  // the driver starts the descent
  }
  const node v = nodes[0];
  tally({&stats_t::universal_solved, &stats_t::overall_solved}, [] { return 1; });
  if (w.part[v].remaining == 0) {
    w.sol[v] = Paritygame::plr_opponent(w.g->owner[v]);
  } else {
    // Every other successor lay in a processed component and was cut, so the
    // one left is the loop on v.
    const player p = Paritygame::plr_benefits(w.g->prio[v]);
    w.sol[v] = p;
    if (p == w.g->owner[v]) w.str[v] = v;
  }
  level_attract(f, nodes, 1);
  return false;
}

// A deeper level on the first k nodes of nodes, the component of f that
// waits: in place, or on a copy. They are the open nodes of a touched
// component, whose counts of successors are among them already, or the rest
// of a component that a back end solved in part (rest), whose counts are
// made anew.
void engine::nest_on(level_frame& f, node* nodes, int k, bool rest) {
  world& w = worlds_[f.w];
  level_parts& lp = *f.parts;
  lp.nested = k;
  lp.in_place = in_place(*w.g, k);
  if (!lp.in_place) {
    // Few nodes: a copy is small, and its passes do not scan the edges into
    // the rest of the game.
    const game_view* sub;
    {
      timed t(*this, &stats_t::logistics_time);
      sub = subgame(*w.g, nodes, k);
    }
    push_world(sub, fresh_ints(*arena_, k), fresh_ints(*arena_, k), w.sol, w.str, nodes);
    start_level(f.level + 1, level_members{});
    levels_.back().own_world = true;
    return;
  }
  // The deeper level runs on this one's game, part array and answers; the
  // nodes that the attractor starts from afterwards are taken now (the
  // nested level rewrites the marks of its nodes): those solved now.
  const int all = rest ? comp_size(f, lp.cid - f.base) : k;
  int s = 0;
  for (int i = 0; i < all; ++i) s += w.part[nodes[i]].a.entered;
  node* seeds = arena_->alloc<node>(static_cast<std::size_t>(s));
  s = 0;
  for (int i = 0; i < all; ++i)
    if (w.part[nodes[i]].a.entered) seeds[s++] = nodes[i];
  // Ascending, as the attractor takes them (a rest lies before the rest of
  // its component).
  if (rest) std::sort(seeds, seeds + s);
  for (int i = 0; i < k; ++i) w.str[nodes[i]] = -1;
  lp.seeds = seeds;
  lp.nseeds = s;
  // The open nodes' uncut successors are each other (minus a removed
  // loop): the counts they have are the level's.
  const int level = f.level, nested_base = f.base + f.k + 1;
  start_level(level + 1, level_members{nodes, k, true, nested_base, rest});
}

// The component as a slot game, numbered by rank, with the descriptions of
// the game the run was made from.
paritygame engine::slot_copy(const component& c) {
  const game_view& g = *c.g;
  rank_nodes(c.nodes, c.count);
  std::vector<std::uint32_t> at(static_cast<std::size_t>(c.count) + 1, 0);
  std::vector<node> succ;
  for (int i = 0; i < c.count; ++i) {
    const node v = c.nodes[i];
    const bool cut = g.loop_cut && g.loop_cut[v];
    for (const node* w = g.succ_begin(v); w != g.succ_end(v); ++w) {
      const rank_entry& e = rank_[static_cast<std::size_t>(*w)];
      if (e.stamp == rstamp_ && !(cut && *w == v)) succ.push_back(e.rank);
    }
    at[static_cast<std::size_t>(i) + 1] = narrow(succ.size());
  }
  paritygame s = Paritygame::pg_init_slots(c.count, [&](node i) {
    const std::size_t ui = static_cast<std::size_t>(i);
    return Paritygame::slot_source{g.prio[c.nodes[i]], g.owner[c.nodes[i]], succ.data() + at[ui],
                                   succ.data() + at[ui + 1]};
  });
  if (game_ && game_has_descriptions_) {
    const std::size_t wi = worlds_.size() - 1;
    for (int i = 0; i < c.count; ++i) {
      std::optional<std::string> d = Paritygame::pg_get_desc(*game_, original(wi, c.nodes[i]));
      if (d) Paritygame::pg_set_desc(s, i, std::move(d));
    }
  }
  return s;
}

namespace {
[[noreturn]] void fatal(const std::string& what) { throw Qorexceptions::Failure("universal_solve fatal error: " + what); }

} // namespace

// Whether the slot game is still the component's game (a back end may change
// the game it is given); slot_copy's ranks are still in the table.
bool engine::same_game(const paritygame& s, const component& c) const {
  const game_view& g = *c.g;
  if (s.size() != c.count) return false;
  for (int i = 0; i < c.count; ++i) {
    const node v = c.nodes[i];
    const Paritygame::node_slot& x = s[i];
    if (x.priority != g.prio[v] || x.owner != g.owner[v]) return false;
    const bool cut = g.loop_cut && g.loop_cut[v];
    int k = 0;
    for (const node* w = g.succ_begin(v); w != g.succ_end(v); ++w) {
      const rank_entry& e = rank_[static_cast<std::size_t>(*w)];
      if (e.stamp != rstamp_ || (cut && *w == v)) continue;
      if (k >= x.successors.size() || x.successors[k] != e.rank) return false;
      ++k;
    }
    if (k != x.successors.size()) return false;
  }
  return true;
}

bool engine::slot_answer(level_frame& f) {
  world& w = worlds_[f.w];
  const component c = comp_;
  paritygame g;
  {
    timed t(*this, &stats_t::logistics_time);
    g = slot_copy(c);
  }
  solver_result answer = (*backends_.slot)(g);
  if (backends_.fallback && std::all_of(answer.first.begin(), answer.first.end(), [](int x) { return x == -1; })) {
    // Asked of the same game: the component, unless the back end changed
    // its copy.
    if (!same_game(g, c))
      throw Qorexceptions::Failure("universal_solve: the back end changed the game its fallback is to solve");
    return false;
  }
  say(tag::Backend, [] { return std::string("Backend returned and solved "); });
  Basics::message_decrdepth();
  timer(&stats_t::backend_time, false);
  timer(&stats_t::universal_time, true);
  Paritygame::solution& bs = answer.first;
  Paritygame::strategy& bt = answer.second;
  const std::int64_t slots = c.count;
  std::vector<node> w0, w1;
  std::int64_t solved = 0;
  {
    timed t(*this, &stats_t::logistics_time);
    const std::size_t n = static_cast<std::size_t>(slots);
    if (bs.size() < n || bt.size() < n)
      fatal("backend answered " + num(static_cast<std::int64_t>(std::min(bs.size(), bt.size()))) +
            " entries for a game of " + num(slots) + " nodes!");
    bs.resize(n);
    bt.resize(n);
    for (node i = 0; i < g.size(); ++i) {
      const std::size_t ui = static_cast<std::size_t>(i);
      const int p = bs[ui];
      if (p == 0)
        w0.push_back(i);
      else if (p == 1)
        w1.push_back(i);
      else if (p != -1)
        fatal("backend gave node " + num(static_cast<std::int64_t>(i)) + " the winner " + num(static_cast<std::int64_t>(p)) + "!");
      if (p != -1) ++solved;
      if (!(g[i].priority >= 0 && g[i].owner == p)) {
        bt[ui] = -1;
      } else if (bt[ui] != -1 && (bt[ui] < 0 || !g[i].successors.contains(bt[ui]))) {
        fatal("backend chose " + num(static_cast<std::int64_t>(bt[ui])) + ", not a successor of node " +
              num(static_cast<std::int64_t>(i)) + "!");
      }
    }
  }
  say_plain([solved, slots] { return num(solved) + " out of " + num(slots) + "\n"; });
  tally({&stats_t::backend_investigated}, [slots] { return slots; });
  tally({&stats_t::backend_solved, &stats_t::overall_solved}, [solved] { return solved; });
  if (solved == 0) fatal("backend solved nothing at all!");
  int open = 0;
  if (solved < slots) {
    timed t(*this, &stats_t::attractor_time);
    say(tag::Attractor, [] { return std::string("Building attractor... "); });
    const std::pair<Paritygame::nodeset, Paritygame::nodeset> x = Paritygame::attractor_closure_inplace_sol_strat(
        g, nullptr, bs, bt, Paritygame::nodeset::of_sorted(w0), Paritygame::nodeset::of_sorted(w1));
    const std::int64_t i = static_cast<std::int64_t>(x.first.size()) + x.second.size();
    const std::int64_t d = static_cast<std::int64_t>(Paritygame::ns_union(x.first, x.second).size()) - solved;
    say_plain([i, d] { return "investigated " + num(i) + ", adding " + num(d) + "!\n"; });
    tally({&stats_t::attractor_investigated}, [i] { return i; });
    tally({&stats_t::attractor_solved, &stats_t::overall_solved, &stats_t::universal_solved}, [d] { return d; });
    for (std::size_t k = 0; k < bs.size(); ++k) open += bs[k] == -1;
  }
  // The answers so far into the level's arrays.
  for (int i = 0; i < c.count; ++i) {
    const node v = c.nodes[i];
    c.sol[v] = bs[static_cast<std::size_t>(i)];
    const int t = bt[static_cast<std::size_t>(i)];
    c.str[v] = t >= 0 ? c.nodes[t] : -1;
  }
  f.wait = level_frame::waiting::none;
  if (open == 0) {
    lists_.resize(f.clmark);
    level_attract(f, c.nodes, c.count);
    return true;
  }
  say(tag::Backend, [] { return std::string("SCC was not completely solved.\n"); });
  // The rest is decomposed one level deeper, as the back end's game without
  // what it and the attractor decided.
  if (!f.parts) {
    // A single component: the level's parts hold what waits.
    f.parts = new (arena_->alloc<level_parts>(1)) level_parts();
  }
  level_parts& lp = *f.parts;
  lp.cmark = arena_->mark();
  lp.ccount = c.count;
  lp.cid = c.id;
  f.wait = level_frame::waiting::rest;
  if (!same_game(g, c))
    throw Qorexceptions::Failure("universal_solve: the back end changed the game whose rest is to be solved");
  int k;
  {
    timed t(*this, &stats_t::logistics_time);
    k = partition_nodes(c.nodes, c.count, [&w](node v) { return w.sol[v] == -1; });
  }
  nest_on(f, c.nodes, k, true);
  return true;
}

void engine::finish_component(level_frame& f) {
  f.wait = level_frame::waiting::none;
  world& w = worlds_[f.w];
  node* cnodes = comp_nodes(f, f.cid() - f.base);
  const int ccount = f.ccount();
  say(tag::Backend, [] { return std::string("Backend returned and solved "); });
  Basics::message_decrdepth();
  timer(&stats_t::backend_time, false);
  timer(&stats_t::universal_time, true);
  {
    timed t(*this, &stats_t::logistics_time);
    for (int i = 0; i < ccount; ++i) {
      const node v = cnodes[i];
      const int p = w.sol[v];
      if (p != 0 && p != 1) throw Qorexceptions::Failure("Univsolve.engine: back end left a node unsolved");
      if (w.g->owner[v] != p) w.str[v] = -1;  // only the choices of nodes their owners win survive
    }
  }
  const std::int64_t slots = ccount;
  say_plain([slots] { return num(slots) + " out of " + num(slots) + "\n"; });
  tally({&stats_t::backend_investigated}, [slots] { return slots; });
  tally({&stats_t::backend_solved, &stats_t::overall_solved}, [slots] { return slots; });
  lists_.resize(f.clmark);
  level_attract(f, cnodes, ccount);
}

void engine::level_attract(level_frame& f, const node* solved, int count, bool entered, int reported) {
  timed tm(*this, &stats_t::attractor_time);
  say(tag::Attractor, [] { return std::string("Building attractor... "); });
  const world& w = worlds_[f.w];
  const game_view& g = *w.g;
  int* const sol = w.sol;
  int* const str = w.str;
  part_entry* const part = w.part;
  // The solved nodes are a component or part of one, every other node of
  // which is solved too: only those with an edge from another component
  // can attract anything.
  queue_.clear();
  for (int i = 0; i < count; ++i)
    if (!entered || part[solved[i]].a.entered) queue_.push_back(solved[i]);
  const std::size_t seeds = queue_.size();
  // Nodes of enclosing levels carry smaller ids than this level's.
  const int first_id = f.base;
  for (std::size_t head = 0; head < queue_.size(); ++head) {
    // Each stage of a node's data is fetched a few turns ahead (see attract).
    const std::size_t size = queue_.size();
    if (ahead_) {
      if (head + 48 < size) __builtin_prefetch(&g.pred_at[queue_[head + 48]]);
      if (head + 32 < size) __builtin_prefetch(g.pred_begin(queue_[head + 32]));
      if (head + 16 < size) {
        const node x = queue_[head + 16];
        for (const node* q = g.pred_begin(x); q != g.pred_end(x); ++q) {
          __builtin_prefetch(&sol[*q]);
          __builtin_prefetch(&part[*q]);
        }
      }
    }
    const node v = queue_[head];
    const player p = sol[v];
    const node* pb = g.pred_begin(v);
    const node* pe = g.pred_end(v);
    for (const node* q = pb; q != pe; ++q) {
      const node u = *q;
      if (sol[u] != -1 || part[u].comp < first_id) continue;
      if (g.owner[u] == p) {
        str[u] = v;
      } else if (part[u].remaining != 1) {
        --part[u].remaining;
        continue;
      }
      sol[u] = p;
      if (f.k > 1)
        f.parts->flags[part[u].comp - first_id] |= touched_flag;
      else
        f.one_flags |= touched_flag;
      queue_.push_back(u);
    }
  }
  if (ctx_) {
    const std::int64_t d = static_cast<std::int64_t>(queue_.size() - seeds);
    const std::int64_t i = d + (reported < 0 ? count : reported);
    say_plain([i, d] { return "investigated " + num(i) + ", adding " + num(d) + "!\n"; });
    tally({&stats_t::attractor_investigated}, [i] { return i; });
    tally({&stats_t::attractor_solved, &stats_t::overall_solved, &stats_t::universal_solved}, [d] { return d; });
  }
}

// ---------------------------------------------------------------------------
// Special components (Specialsolve on the component's game)

bool engine::special(const component& c) {
  if (!(opt_.special_scc_games && opt_.decompose_into_sccs)) return false;
  timed ts(*this, &stats_t::special_time);
  const game_view& g = *c.g;
  const std::int64_t slots = c.count;
  if (opt_.single_parity_check) {
    timed tp(*this, &stats_t::single_parity_time);
    bool seen_even = false, seen_odd = false;
    for (int i = 0; i < c.count && !(seen_even && seen_odd); ++i)
      (g.prio[c.nodes[i]] % 2 == 0 ? seen_even : seen_odd) = true;
    if (!(seen_even && seen_odd)) {
      say(tag::Special, [] { return std::string("Solving this single parity SCC..."); });
      single_parity(c, seen_even ? 0 : 1);
      tally({&stats_t::single_parity_solved, &stats_t::special_solved, &stats_t::universal_solved,
             &stats_t::overall_solved},
            [slots] { return slots; });
      say_plain([] { return std::string("done!\n"); });
      return true;
    }
  }
  if (opt_.single_player_check) {
    timed tp(*this, &stats_t::single_player_time);
    bool p0 = false, p1 = false;
    for (int i = 0; i < c.count && !(p0 && p1); ++i) {
      const node v = c.nodes[i];
      if (c.part[v].remaining > 1) (g.owner[v] == 0 ? p0 : p1) = true;
    }
    if (p0 && p1) return false;
    if (!p0 && !p1) {
      say(tag::Special, [] { return std::string("Solving this cycle SCC..."); });
      cycle(c);
    } else {
      const player p = p0 ? 0 : 1;
      say(tag::Special, [p] { return "Solving single player (" + num(static_cast<std::int64_t>(p)) + ") SCC..."; });
      single_player(c, p);
    }
    tally({&stats_t::single_player_solved, &stats_t::special_solved, &stats_t::universal_solved,
           &stats_t::overall_solved},
          [slots] { return slots; });
    say_plain([] { return std::string("done!\n"); });
    return true;
  }
  return false;
}

// Paritygame.strongly_connected_components: starts ascending, successors
// from the greatest down, components numbered so that the last found is 0.
void engine::decompose(level_frame& f) {
  const int n = f.count;
  if (!opt_.decompose_into_sccs || n == 0) {
    // One component of every node (no root when the game is empty).
    f.k = 1;
    if (!f.members) {
      f.members = arena_->alloc<node>(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) f.members[i] = i;
    }
    part_entry* part = worlds_[f.w].part;
    for (int i = 0; i < n; ++i) part[f.members[i]].comp = f.base;
    if (f.count_successors) count_member_successors(*worlds_[f.w].g, part, f.members, n, f.base, false);
    return;
  }
  if (!f.members) {
    tarjan<false>(f);
  } else if (n > memo_limit || decomp_memo_.off() || worlds_[f.w].g != &root_) {
    tarjan<true>(f);
  } else {
    if (const int* e = decomp_memo_.find(f.members, n)) {
#ifdef NDEBUG
      decomp_replay(f, e);
#else
      decomp_check(f, e);
#endif
      return;
    }
    node list[memo_limit];
    std::copy(f.members, f.members + n, list);
    tarjan<true>(f);
    decomp_record(f, list);
  }
}

// Each member, its priority (two ints) and whether its loop is cut.
void engine::member_key(const game_view& g, const node* nodes, int count, int* out) {
  for (int i = 0; i < count; ++i) {
    const node v = nodes[i];
    const priority pr = g.prio[v];
    int* k = out + 4 * i;
    k[0] = v;
    k[1] = static_cast<int>(static_cast<std::uint32_t>(pr));
    k[2] = static_cast<int>(static_cast<std::uint64_t>(pr) >> 32);
    k[3] = g.loop_cut && g.loop_cut[v];
  }
}

const int* engine::memo_table::find(const int* key, int n) {
  std::uint64_t h = 0x9e3779b97f4a7c15ull ^ static_cast<std::uint64_t>(n);
  for (int i = 0; i < n; ++i) h = (h ^ static_cast<std::uint32_t>(key[i])) * 0xff51afd7ed558ccdull;
  h ^= h >> 29;
  hash_ = h;
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = h & mask;; s = (s + 1) & mask) {
    const std::uint32_t at = slots_[s];
    if (at == 0) return nullptr;
    const int* e = pool_.data() + (at - 1);
    if (static_cast<std::uint32_t>(e[0]) == static_cast<std::uint32_t>(h) &&
        static_cast<std::uint32_t>(e[1]) == static_cast<std::uint32_t>(h >> 32) && e[2] == n &&
        std::equal(key, key + n, e + 4)) {
      ++hits_;
      return e + 4 + n;
    }
  }
}

bool engine::memo_table::keeps(std::size_t n, std::size_t m) {
  if (hits_ * 2 < ++fresh_ && fresh_ > memo_misses) {
    off_ = true;
    std::vector<int>().swap(pool_);
    std::vector<std::uint32_t>().swap(slots_);
    return false;
  }
  return entries_ < memo_cap && pool_.size() + 4 + n + m <= memo_pool_cap;
}

void engine::memo_table::add(const int* key, int n, const std::vector<int>& value) {
  const std::size_t at = pool_.size();
  pool_.insert(pool_.end(), {static_cast<int>(static_cast<std::uint32_t>(hash_)),
                             static_cast<int>(static_cast<std::uint32_t>(hash_ >> 32)), n,
                             static_cast<int>(value.size())});
  pool_.insert(pool_.end(), key, key + n);
  pool_.insert(pool_.end(), value.begin(), value.end());
  if (2 * (entries_ + 1) > slots_.size()) {
    std::vector<std::uint32_t> old(std::max<std::size_t>(1024, 2 * slots_.size()), 0);
    old.swap(slots_);
    for (std::uint32_t a : old)
      if (a != 0) place(a);
  }
  place(static_cast<std::uint32_t>(at + 1));
  ++entries_;
}

void engine::memo_table::place(std::uint32_t at) {
  const int* e = pool_.data() + (at - 1);
  const std::uint64_t h = static_cast<std::uint32_t>(e[0]) | (std::uint64_t{static_cast<std::uint32_t>(e[1])} << 32);
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = h & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = at;
}

// The recursive algorithm on small games descends into the same few
// subgames over and over (counter_core 14: 1.35 million decompositions of
// 80 lists of members), and a decomposition depends only on the list (its
// order included) and the edges. The list is the key; the value is what
// the search writes:
//   [k, nroots, ntopo, nentered, grouped[n], counts[n],
//    (k > 1:) comp_start[k + 1], topo_start[k + 1], roots[nroots], topo[ntopo],
//    entered[nentered]]
// with the counts of successors among the members before cut loops.
void engine::decomp_replay(level_frame& f, const int* e) {
  const int n = f.count, k = e[0], nroots = e[1], ntopo = e[2];
  const node* const grouped = e + 4;
  const int* const counts = grouped + n;
  const int* const tail = counts + n;
  const game_view& g = *worlds_[f.w].g;
  part_entry* const part = worlds_[f.w].part;
  f.k = k;
  const bool count_succ = f.count_successors;
  const auto* const cut = g.loop_cut;
  // The members of component c at positions [from, to).
  auto place = [&](int from, int to, int c) {
    for (int i = from; i < to; ++i) {
      const node v = grouped[i];
      f.members[i] = v;
      part[v].comp = f.base + c;
      if (count_succ) part[v].remaining = counts[i] - (cut && cut[v] ? 1 : 0);
    }
  };
  if (k == 1) {
    place(0, n, 0);
  } else {
    const std::size_t uk = static_cast<std::size_t>(k);
    level_parts& lp = *new (arena_->alloc<level_parts>(1)) level_parts();
    f.parts = &lp;
    int* ints = arena_->alloc<int>(3 * uk + 2 + static_cast<std::size_t>(nroots + ntopo));
    lp.comp_start = ints;
    lp.topo_start = ints + k + 1;
    lp.flags = ints + 2 * k + 2;
    lp.roots = ints + 3 * k + 2;
    lp.topo = lp.roots + nroots;
    lp.nroots = nroots;
    std::copy(tail, tail + 2 * k + 2, ints);
    std::fill(lp.flags, lp.flags + k, 0);
    std::copy(tail + 2 * k + 2, tail + 2 * k + 2 + nroots + ntopo, lp.roots);
    for (int c = 0; c < k; ++c) place(lp.comp_start[c], lp.comp_start[c + 1], c);
  }
  const int* const entered = tail + (k > 1 ? 2 * k + 2 + nroots + ntopo : 0);
  for (int i = 0; i < e[3]; ++i) part[entered[i]].a.entered = 1;
}

void engine::decomp_record(const level_frame& f, const node* list) {
  const int n = f.count, k = f.k;
  const int nroots = k > 1 ? f.parts->nroots : 0;
  const int ntopo = k > 1 ? f.parts->topo_start[k] : 0;
  const game_view& g = *worlds_[f.w].g;
  const part_entry* const part = worlds_[f.w].part;
  std::uint64_t* const bits = member_bits_.data();
  for (int i = 0; i < n; ++i) bits[static_cast<std::size_t>(list[i]) >> 6] |= std::uint64_t{1} << (list[i] & 63);
  auto member = [bits](node w) { return ((bits[static_cast<std::size_t>(w) >> 6] >> (w & 63)) & 1) != 0; };
  std::vector<int>& value = memo_value_;
  value.assign({k, nroots, ntopo, 0});
  value.insert(value.end(), f.members, f.members + n);
  // An edge between members of two components enters its target (the
  // search marks exactly those).
  std::vector<node>& entered = memo_entered_;
  entered.clear();
  for (int i = 0; i < n; ++i) {
    const node v = f.members[i];
    int count = 0;
    for (const node* p = g.succ_begin(v); p != g.succ_end(v); ++p)
      if (member(*p)) {
        ++count;
        if (part[*p].comp != part[v].comp) entered.push_back(*p);
      }
    value.push_back(count);
  }
  for (int i = 0; i < n; ++i) bits[static_cast<std::size_t>(list[i]) >> 6] = 0;
  if (k > 1) {
    const level_parts& lp = *f.parts;
    value.insert(value.end(), lp.comp_start, lp.comp_start + k + 1);
    value.insert(value.end(), lp.topo_start, lp.topo_start + k + 1);
    value.insert(value.end(), lp.roots, lp.roots + nroots);
    value.insert(value.end(), lp.topo, lp.topo + ntopo);
  }
  std::sort(entered.begin(), entered.end());
  entered.erase(std::unique(entered.begin(), entered.end()), entered.end());
  value[3] = static_cast<int>(entered.size());
  value.insert(value.end(), entered.begin(), entered.end());
  if (decomp_memo_.keeps(static_cast<std::size_t>(n), value.size())) decomp_memo_.add(list, n, value);
}

#ifndef NDEBUG
// The kept decomposition against the search's own, from the same state.
void engine::decomp_check(level_frame& f, const int* e) {
  const int n = f.count;
  part_entry* const part = worlds_[f.w].part;
  std::vector<node> list(f.members, f.members + n);
  std::vector<std::uint8_t> before(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) before[static_cast<std::size_t>(i)] = part[list[static_cast<std::size_t>(i)]].a.entered;
  auto state = [&] {
    std::vector<std::int64_t> s{f.k};
    for (int i = 0; i < n; ++i) {
      const node v = f.members[i];
      s.insert(s.end(), {v, part[v].comp, f.count_successors ? part[v].remaining : 0, part[v].a.entered});
    }
    if (f.k > 1) {
      const level_parts& lp = *f.parts;
      s.insert(s.end(), lp.comp_start, lp.comp_start + f.k + 1);
      s.insert(s.end(), lp.topo_start, lp.topo_start + f.k + 1);
      s.insert(s.end(), lp.roots, lp.roots + lp.nroots);
      s.insert(s.end(), lp.topo, lp.topo + lp.topo_start[f.k]);
      s.insert(s.end(), lp.flags, lp.flags + f.k);
    }
    return s;
  };
  decomp_replay(f, e);
  const std::vector<std::int64_t> kept = state();
  std::copy(list.begin(), list.end(), f.members);
  for (int i = 0; i < n; ++i) part[list[static_cast<std::size_t>(i)]].a.entered = before[static_cast<std::size_t>(i)];
  tarjan<true>(f);
  if (state() != kept) throw Qorexceptions::Failure("Univsolve.engine: a kept decomposition differs from the search");
}
#endif

// The search over the level's members: on a list of them (Partial), the
// successors that are not members are passed over.
template <bool Partial>
void engine::tarjan(level_frame& f) {
  const game_view& g = *worlds_[f.w].g;
  const int n = f.count;
  part_entry* const part = worlds_[f.w].part;
  // The members as bits (small enough to stay in cache, unlike the part
  // entries), cleared again at the end.
  std::uint64_t* const bits = member_bits_.data();
  if (Partial) {
    // Members come mostly ascending: a word's bits are gathered and written
    // once, so that writes to one word do not wait for each other.
    std::size_t word = 0;
    std::uint64_t acc = 0;
    for (int i = 0; i < n; ++i) {
      const std::size_t w = static_cast<std::size_t>(f.members[i]) >> 6;
      if (w != word) {
        bits[word] |= acc;
        word = w;
        acc = 0;
      }
      acc |= std::uint64_t{1} << (static_cast<unsigned>(f.members[i]) & 63);
    }
    bits[word] |= acc;
  }
  auto member = [bits](node w) {
    return !Partial || ((bits[static_cast<std::size_t>(w) >> 6] >> (static_cast<unsigned>(w) & 63)) & 1) != 0;
  };
  // The search jumps from node to node at random, and each jump waits for
  // memory. A node's entry holds its mark and where its successors begin; a
  // visit fetches the entries of all its successors at once (their waits
  // overlap), and with them their successor lists, so that a descent finds
  // its next steps on the way. (Holding the last successors in the entry as
  // well saves no time and doubles the entry.)
  tarjan_entry* t = trec_.data();
  // A member's successors end where the next node's begin: that entry is
  // written too (a non-member's mark is never read), so that a visit finds
  // both ends in one place instead of waiting for the offsets as well.
  if (Partial)
    for (int i = 0; i < n; ++i) {
      const node v = f.members[i];
      t[v] = tarjan_entry{-1, g.succ_at[v]};
      t[v + 1].first = g.succ_at[v + 1];
    }
  else
    for (node v = 0; v <= n; ++v) t[v] = tarjan_entry{-1, g.succ_at[v]};
  const node* succ = g.succ;
  // The search's stacks hold at most the members, so they are arrays.
  dfs_frame* const dfs = dfs_.data();
  node* const open = open_.data();
  int dtop = 0, otop = 0;
  cross_.clear();
  topo_flat_.clear();
  topo_start_.assign(1, 0);
  sizes_.clear();
  entered_.clear();
  int visits = 0;
  // A small game stays in cache: fetching ahead would only cost.
  const bool ahead = ahead_ && n > 4096;
  // In locals: the writes through part and the stacks could alias them.
  const node* const mem = f.members;
  const bool count_succ = Partial && f.count_successors;
  const auto* const cut = g.loop_cut;
  // The innermost open node's frame lives in locals (cv...), the frames
  // around it on the stack: through memory, each step over an edge would
  // wait for the stores of the one before.
  for (int i = 0; i < n; ++i) {
    node pending = Partial ? mem[i] : i;
    if (t[pending].num != -1) continue;
    node cv = -1;
    std::uint32_t cpos = 0, cfirst = 0, cbase = 0;
    int clow = 0, cvis = 0, cmembers = 0;
    while (true) {
      if (pending >= 0) {
        // The visit of a node (in one place, so that it is not a call).
        const node v = pending;
        pending = -1;
        t[v].num = visits;
        const std::uint32_t b = t[v].first, e = t[v + 1].first;
        if (ahead) {
          for (std::uint32_t j = b; j < e; ++j)
            if (member(succ[j])) __builtin_prefetch(&t[succ[j]]);
          for (std::uint32_t j = b; j < e; ++j) {
            if (!member(succ[j])) continue;
            const tarjan_entry& x = t[succ[j]];
            __builtin_prefetch(succ + x.first);
          }
        }
        if (cv >= 0) dfs[dtop++] = dfs_frame{cv, cpos, clow, cbase, cmembers};
        cv = v;
        cpos = e;
        cfirst = b;
        clow = cvis = visits;
        cbase = static_cast<std::uint32_t>(cross_.size());
        cmembers = 0;
        open[otop++] = v;
        ++visits;
      }
      while (cpos > cfirst) {
        const node w = succ[--cpos];
        if (!member(w)) continue;
        ++cmembers;  // the successors among the members, counted on the way
        const int xw = t[w].num;
        if (xw == -1) {
          pending = w;
          break;
        }
        if (xw >= 0) {
          if (xw < clow) clow = xw;
        } else {
          cross_.push_back(-2 - xw);
          part[w].a.entered = 1;
        }
      }
      if (pending >= 0) continue;
      const node v = cv;
      // A cut loop is still among the edges.
      if (count_succ) part[v].remaining = cmembers - (cut && cut[v] ? 1 : 0);
      const int vis = cvis, low = clow;
      const std::size_t base = cbase;
      if (low == vis) {
        const int e = static_cast<int>(sizes_.size());
        int size = 0;
        node y;
        do {
          y = open[--otop];
          t[y].num = -2 - e;
          ++size;
        } while (y != v);
        sizes_.push_back(size);
        entered_.push_back(0);
        if (cross_.size() - base > 1) std::sort(cross_.begin() + static_cast<std::ptrdiff_t>(base), cross_.end());
        int last = -1;
        for (std::size_t j = base; j < cross_.size(); ++j)
          if (cross_[j] != last) {
            last = cross_[j];
            topo_flat_.push_back(last);
            entered_[static_cast<std::size_t>(last)] = 1;
          }
        cross_.resize(base);
        topo_start_.push_back(static_cast<int>(topo_flat_.size()));
        if (dtop > 0) {
          cross_.push_back(e);  // the tree edge into this component
          part[v].a.entered = 1;
        }
      }
      if (dtop == 0) break;
      // Back to the frame around (still open: its mark is its visit).
      const dfs_frame& up = dfs[--dtop];
      cv = up.v;
      cpos = up.pos;
      clow = up.low;
      cbase = up.cross_base;
      cmembers = up.members;
      cfirst = t[cv].first;
      cvis = t[cv].num;
      if (low != vis && low < clow) clow = low;
    }
  }
  const int k = static_cast<int>(sizes_.size());
  f.k = k;
  if (k == 1) {
    // Nothing to group: the members in their order are the component.
    if (!Partial) {
      f.members = arena_->alloc<node>(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) f.members[i] = i;
    }
    for (int i = 0; i < n; ++i) {
      const node v = f.members[i];
      part[v].comp = f.base;
      if (Partial) bits[static_cast<std::size_t>(v) >> 6] = 0;
    }
    return;
  }
  std::size_t nroots = 0;
  for (int e = 0; e < k; ++e) nroots += !entered_[static_cast<std::size_t>(e)];
  const std::size_t uk = static_cast<std::size_t>(k);
  level_parts& lp = *new (arena_->alloc<level_parts>(1)) level_parts();
  f.parts = &lp;
  int* ints = arena_->alloc<int>(3 * uk + 2 + nroots + topo_flat_.size());
  lp.comp_start = ints;
  lp.topo_start = ints + k + 1;
  lp.flags = ints + 2 * k + 2;
  lp.roots = ints + 3 * k + 2;
  lp.topo = lp.roots + nroots;
  lp.nroots = static_cast<int>(nroots);
  int* comp_start = lp.comp_start;
  comp_start[0] = 0;
  for (int e = 0; e < k; ++e) comp_start[k - e] = sizes_[static_cast<std::size_t>(e)];
  for (int c = 0; c < k; ++c) comp_start[c + 1] += comp_start[c];
  // Grouped by component, each ascending: a list of members is grouped in
  // place (read from a copy in scratch).
  const node* from = nullptr;
  if (Partial) {
    std::copy(f.members, f.members + n, num_.data());
    from = num_.data();
  } else {
    f.members = arena_->alloc<node>(static_cast<std::size_t>(n));
  }
  // Filled ascending, with a cursor per component (reusing the sizes).
  for (int c = 0; c < k; ++c) sizes_[static_cast<std::size_t>(c)] = comp_start[c];
  for (int i = 0; i < n; ++i) {
    const node v = Partial ? from[i] : i;
    const int c = k - 1 - (-2 - t[v].num);
    part[v].comp = f.base + c;
    f.members[sizes_[static_cast<std::size_t>(c)]++] = v;
    if (Partial) bits[static_cast<std::size_t>(v) >> 6] = 0;
  }
  // Topology: ascending in the order found is descending in numbers.
  int nt = 0;
  lp.topo_start[0] = 0;
  for (int c = 0; c < k; ++c) {
    const int e = k - 1 - c;
    for (int j = topo_start_[static_cast<std::size_t>(e)]; j < topo_start_[static_cast<std::size_t>(e) + 1]; ++j)
      lp.topo[nt++] = k - 1 - topo_flat_[static_cast<std::size_t>(j)];
    lp.topo_start[c + 1] = nt;
  }
  int nr = 0;
  for (int e = 0; e < k; ++e)
    if (!entered_[static_cast<std::size_t>(e)]) lp.roots[nr++] = k - 1 - e;
  std::fill(lp.flags, lp.flags + k, 0);
}

namespace {
constexpr std::uint8_t root_taken = 4;  // a single component's flag
} // namespace

bool engine::advance_level(level_frame& f) {
  level_parts* lp = f.k > 1 ? f.parts : nullptr;
  auto flags = [&f, lp](int c) -> int { return lp ? lp->flags[c] : f.one_flags; };
  while (true) {
    if (walk_.size() == f.walk_base) {
      int r = 0;
      if (lp) {
        if (lp->next_root >= lp->nroots) return false;
        r = lp->roots[lp->next_root++];
      } else {
        if (f.count == 0 || (f.one_flags & root_taken)) return false;
        f.one_flags |= root_taken;
      }
      if (!(flags(r) & processed_flag)) walk_.emplace_back(r, 0);
      continue;
    }
    const int c = walk_.back().first;
    const int i = walk_.back().second;
    if (lp && lp->topo_start[c] + i < lp->topo_start[c + 1]) {
      walk_.back().second = i + 1;
      const int s = lp->topo[lp->topo_start[c] + i];
      if (!(flags(s) & processed_flag)) walk_.emplace_back(s, 0);
      continue;
    }
    walk_.pop_back();
    if (lp)
      lp->flags[c] |= processed_flag;
    else
      f.one_flags |= processed_flag;
    if (process_component(f, c)) return true;
  }
}


// ---------------------------------------------------------------------------
// Attractors: Paritygame.attr_closure_inplace' with the target included,
// choices overwritten, and the members of exclude neither attracted nor
// chosen. A node's count holds, for the player's nodes, the least allowed
// successor attracted so far (the choice a walk over its successors would
// find) and, for the others, how many successors are not attracted yet.

// A whole game of the engine, with the engine's scratch as attractor state.
struct whole_access {
  const game_view& g;
  engine& e;
  bool member(node) const { return true; }
  bool edge(node v, node w) const { return !(v == w && g.loop_cut && g.loop_cut[v]); }
  int degree(node v) const { return g.degree(v); }
  player owner(node v) const { return g.owner[v]; }
  const void* where(node v) const { return &e.attr_[static_cast<std::size_t>(v)]; }
  int size() const { return g.n; }
  template <class F>
  void each_node(F&& f) const {
    for (node v = 0; v < g.n; ++v) f(v);
  }
  engine::attr_entry& state(node v) const { return e.aentry(v); }
  int flags(node v) const { return e.aflags(v); }
};

// The members of a run in place, with the engine's scratch as attractor
// state.
struct run_access {
  const game_view& g;
  engine& e;
  const engine::part_entry* part;
  int mark;
  const node* nodes;
  int count;
  bool member(node v) const { return part[v].comp == mark; }
  bool edge(node v, node w) const { return !(v == w && g.loop_cut && g.loop_cut[v]); }
  // Counted when first asked: the members' counts are the component's.
  int degree(node v) const {
    const bool cut = g.loop_cut && g.loop_cut[v];
    int d = 0;
    for (const node* x = g.succ_begin(v); x != g.succ_end(v); ++x) d += part[*x].comp == mark && !(cut && *x == v);
    return d;
  }
  player owner(node v) const { return g.owner[v]; }
  const void* where(node v) const { return &e.attr_[static_cast<std::size_t>(v)]; }
  int size() const { return count; }
  template <class F>
  void each_node(F&& f) const {
    for (int i = 0; i < count; ++i) f(nodes[i]);
  }
  engine::attr_entry& state(node v) const { return e.aentry(v); }
  int flags(node v) const { return e.aflags(v); }
};

// A component in place in its level's game.
struct component_access {
  const game_view& g;
  engine::part_entry* part;
  int id;
  std::uint32_t stamp;
  const node* nodes;
  int count;
  int size() const { return count; }
  template <class F>
  void each_node(F&& f) const {
    for (int i = 0; i < count; ++i) f(nodes[i]);
  }
  bool member(node v) const { return part[v].comp == id; }
  bool edge(node v, node w) const { return !(v == w && g.loop_cut && g.loop_cut[v]); }
  int degree(node v) const { return part[v].remaining; }
  player owner(node v) const { return part[v].a.owner; }
  const void* where(node v) const { return &part[v]; }
  engine::attr_entry& state(node v) const {
    engine::attr_entry& e = part[v].a;
    if (e.stamp != stamp) {
      e.stamp = stamp;
      e.count = 0;
      e.flags = 0;
    }
    return e;
  }
  int flags(node v) const { return part[v].a.stamp == stamp ? part[v].a.flags : 0; }
};

span engine::attractor(span target, player p) {
  // The attractor pushes nothing onto the list stack: the target stays put
  // until its result is pushed.
  attract_component(comp_, at(target), target.len, p);
  span s = begin_list();
  lists_.insert(lists_.end(), attr_out_.begin(), attr_out_.end());
  s.len = static_cast<int>(attr_out_.size());
  return s;
}

void engine::attract_game(const run_frame& r, int* str, const node* target, int tcount, player p,
                          const node* exclude, int ecount) {
  new_stamp();
  for (int i = 0; i < ecount; ++i) aentry(exclude[i]).flags = excluded;
  const world& w = worlds_[r.w];
  if (r.in_place)
    attract(run_access{*w.g, *this, w.part, run_mark(r),
                       comp_nodes(levels_[r.parent], levels_[r.parent].cid() - levels_[r.parent].base), r.count},
            str, target, tcount, p);
  else
    attract(whole_access{*w.g, *this}, str, target, tcount, p);
}

void engine::attract_component(const component& c, const node* target, int tcount, player p) {
  new_stamp();
  attract(component_access{*c.g, c.part, c.id, astamp_, c.nodes, c.count}, c.str, target, tcount, p);
}

template <class Access>
void engine::attract(const Access& a, int* str, const node* target, int tcount, player p) {
  const game_view& g = a.g;
  auto allowed = [&a](node x) { return !(a.flags(x) & excluded); };
  attr_out_.clear();
  queue_.clear();
  auto count_and_schedule = [&](node x, bool count) {
    const bool x_allowed = allowed(x);
    const node* pb = g.pred_begin(x);
    const node* pe = g.pred_end(x);
    if (ahead_)
      for (const node* q = pb; q != pe; ++q) __builtin_prefetch(a.where(*q));
    for (const node* q = pb; q != pe; ++q) {
      const node u = *q;
      if (!a.member(u) || !a.edge(u, x)) continue;
      attr_entry& en = a.state(u);
      if (en.flags & excluded) continue;
      if (!(en.flags & known)) {
        en.flags |= known;
        if (a.owner(u) == p) {
          en.flags |= mine;
          en.count = no_choice;
        } else {
          en.count = a.degree(u);
        }
      }
      if (count) {
        if (!(en.flags & mine))
          --en.count;
        else if (x_allowed && x < en.count)
          en.count = x;
      }
      if (!(en.flags & in_a)) queue_.push_back(u);
    }
  };
  for (int i = 0; i < tcount; ++i) a.state(target[i]).flags |= in_t | in_a;
  attr_out_.assign(target, target + tcount);
  for (int i = 0; i < tcount; ++i) count_and_schedule(target[i], true);
  for (std::size_t head = 0; head < queue_.size(); ++head) {
    // A node waits long in the queue: its entry, its predecessor list and
    // then their entries are fetched a few turns ahead, each stage once the
    // one before has arrived.
    const std::size_t size = queue_.size();
    if (ahead_) {
      if (head + 48 < size) __builtin_prefetch(&g.pred_at[queue_[head + 48]]);
      if (head + 32 < size) {
        const node x = queue_[head + 32];
        __builtin_prefetch(a.where(x));
        __builtin_prefetch(g.pred_begin(x));
      }
      if (head + 16 < size) {
        const node x = queue_[head + 16];
        for (const node* q = g.pred_begin(x); q != g.pred_end(x); ++q) __builtin_prefetch(a.where(*q));
      }
    }
    const node v = queue_[head];
    attr_entry& en = a.state(v);
    const int fl = en.flags;
    if (fl & in_a) continue;
    if (fl & mine) {
      if (en.count == no_choice) continue;
      str[v] = en.count;
    } else if (en.count != 0) {
      continue;
    }
    a.state(v).flags |= in_a;
    attr_out_.push_back(v);
    count_and_schedule(v, !(fl & in_t));
  }
  // A large attractor is listed faster by a pass over the game's nodes than
  // by a sort.
  if (attr_out_.size() > static_cast<std::size_t>(a.size()) / 8) {
    attr_out_.clear();
    a.each_node([&](node v) {
      if (a.flags(v) & in_a) attr_out_.push_back(v);
    });
  } else {
    std::sort(attr_out_.begin(), attr_out_.end());
  }
}

// Specialsolve.solve_single_parity_scc: every node to p; p's nodes take
// their least successor.
void engine::single_parity(const component& c, player p) {
  const game_view& g = *c.g;
  const component_access a{g, c.part, c.id, astamp_, c.nodes, c.count};
  for (int i = 0; i < c.count; ++i) {
    const node v = c.nodes[i];
    c.sol[v] = p;
    if (g.owner[v] != p) continue;
    for (const node* q = g.succ_begin(v); q != g.succ_end(v); ++q)
      if (a.member(*q) && a.edge(v, *q)) {
        c.str[v] = *q;
        break;
      }
  }
}

// Specialsolve.solve_cycle_scc.
void engine::cycle(const component& c) {
  const game_view& g = *c.g;
  node m = c.nodes[0];
  for (int i = 1; i < c.count; ++i)
    if (g.prio[c.nodes[i]] > g.prio[m]) m = c.nodes[i];
  const player w = Paritygame::plr_benefits(g.prio[m]);
  for (int i = 0; i < c.count; ++i) c.sol[c.nodes[i]] = w;
  if (g.owner[m] == w && c.part[m].remaining > 0) c.str[m] = random_successor(m);
  attract_component(c, &m, 1, w);
}

// Kept answers of the single player search (see decomp_memo_): on small
// games the same few components come by the hundred thousand (counter_core
// 14: 514,229 searches on 2 of them). The search reads the list, the
// members' priorities and cut loops and, of the answers, only whether a
// member is solved: with every member unsolved, the key is the player and
// per member the node, its priority and its cut loop, and the value per
// member the answer and the choice written (or unwritten).
void engine::single_player(const component& c, player p) {
  const game_view& g = *c.g;
  if (c.g != &root_ || c.count > memo_limit || sp_memo_.off()) return single_player_search(c, p);
  std::vector<int>& key = memo_key_;
  for (int i = 0; i < c.count; ++i)
    if (c.sol[c.nodes[i]] >= 0) return single_player_search(c, p);
  key.resize(1 + 4 * static_cast<std::size_t>(c.count));
  key[0] = p;
  member_key(g, c.nodes, c.count, key.data() + 1);
  const int nkey = static_cast<int>(key.size());
  constexpr int unwritten = INT_MIN;
  // The search with every member's answer and choice marked unwritten (an
  // answer so marked is unsolved to the search); the value, and the marks
  // given back the old answers.
  auto search = [&](std::vector<int>& value) {
    std::vector<int>& old = memo_old_;
    old.clear();
    for (int i = 0; i < c.count; ++i) {
      const node v = c.nodes[i];
      old.insert(old.end(), {c.sol[v], c.str[v]});
      c.sol[v] = c.str[v] = unwritten;
    }
    single_player_search(c, p);
    value.clear();
    for (int i = 0; i < c.count; ++i) {
      const node v = c.nodes[i];
      value.insert(value.end(), {c.sol[v], c.str[v]});
      if (c.sol[v] == unwritten) c.sol[v] = old[2 * static_cast<std::size_t>(i)];
      if (c.str[v] == unwritten) c.str[v] = old[2 * static_cast<std::size_t>(i) + 1];
    }
  };
  if (const int* e = sp_memo_.find(key.data(), nkey)) {
#ifndef NDEBUG
    search(memo_value_);
    if (!std::equal(memo_value_.begin(), memo_value_.end(), e))
      throw Qorexceptions::Failure("Univsolve.engine: a kept single player answer differs from the search");
#endif
    for (int i = 0; i < c.count; ++i) {
      const node v = c.nodes[i];
      if (e[2 * i] != unwritten) c.sol[v] = e[2 * i];
      if (e[2 * i + 1] != unwritten) c.str[v] = e[2 * i + 1];
    }
    return;
  }
  search(memo_value_);
  if (sp_memo_.keeps(key.size(), memo_value_.size())) sp_memo_.add(key.data(), nkey, memo_value_);
}

// Specialsolve.solve_single_player_scc on the component in place: the
// greatest priority good for p that lies on a cycle of the nodes of priority
// at most it or good for p, its first such node, a backward search from it,
// and the completion of p's attractor.
void engine::single_player_search(const component& c, player p) {
  const game_view& g = *c.g;
  const component_access in{g, c.part, c.id, 0, c.nodes, c.count};
  const player q_opp = Paritygame::plr_opponent(p);
  int* sol = c.sol;
  int* str = c.str;
  // The successors and predecessors of v in the component.
  auto each_succ = [&](node v, auto&& f) {
    for (const node* q = g.succ_begin(v); q != g.succ_end(v); ++q)
      if (in.member(*q) && in.edge(v, *q)) f(*q);
  };
  auto each_pred = [&](node v, auto&& f) {
    for (const node* q = g.pred_begin(v); q != g.pred_end(v); ++q)
      if (in.member(*q) && in.edge(*q, v)) f(*q);
  };
  // The distinct priorities good for p, descending; duplicates are dropped
  // as the list grows, so that it holds about as many as there are distinct
  // ones and not one per node.
  // The lists live in the engine: components come by the million on small
  // games, and a list made per call would cost more than the work.
  std::vector<priority>& prios = sp_prios_;
  prios.clear();
  std::size_t dedup_at = 4096;
  auto dedup = [&prios]() {
    std::sort(prios.begin(), prios.end());
    prios.erase(std::unique(prios.begin(), prios.end()), prios.end());
  };
  for (int i = 0; i < c.count; ++i)
    if (good_for(g.prio[c.nodes[i]], p)) {
      prios.push_back(g.prio[c.nodes[i]]);
      if (prios.size() == dedup_at) {
        dedup();
        dedup_at = std::max(dedup_at, 2 * prios.size());
      }
    }
  dedup();
  std::reverse(prios.begin(), prios.end());

  node found = -1;
  priority bound = -1;
  if (!prios.empty() && c.count <= sp_small) {
    // A small component as words of bits over its list: a round's nodes on
    // a cycle are those that reach themselves, by a closure of the rows
    // (the same nodes as the search below finds, in the same order).
    std::uint64_t succ_bits[sp_small], reach[sp_small];
    priority pr[sp_small];
    for (int i = 0; i < c.count; ++i) num_[static_cast<std::size_t>(c.nodes[i])] = i;
    for (int i = 0; i < c.count; ++i) {
      const node v = c.nodes[i];
      pr[i] = g.prio[v];
      std::uint64_t row = 0;
      each_succ(v, [&](node w) { row |= std::uint64_t{1} << num_[static_cast<std::size_t>(w)]; });
      succ_bits[i] = row;
    }
    auto bit_at = [](std::uint64_t x) { return __builtin_ctzll(x); };
    // The first node of a set, in the list's order, with priority q.
    auto first_at = [&](std::uint64_t set, priority q) {
      for (; set; set &= set - 1)
        if (pr[bit_at(set)] == q) return c.nodes[bit_at(set)];
      return node{-1};
    };
    const std::uint64_t all = (std::uint64_t{1} << c.count) - 1;
    std::uint64_t alive = all;
    for (priority q : prios) {
      std::uint64_t round = 0;
      for (std::uint64_t x = alive; x; x &= x - 1) {
        const int i = bit_at(x);
        if (pr[i] <= q || good_for(pr[i], p)) round |= std::uint64_t{1} << i;
      }
      if (round == all) {
        // As below: strongly connected, every node lies on a cycle.
        found = first_at(round, q);
        bound = q;
        break;
      }
      for (std::uint64_t x = round; x; x &= x - 1) reach[bit_at(x)] = succ_bits[bit_at(x)] & round;
      for (bool grew = true; grew;) {
        grew = false;
        for (std::uint64_t x = round; x; x &= x - 1) {
          const int i = bit_at(x);
          std::uint64_t r = reach[i];
          for (std::uint64_t y = reach[i]; y; y &= y - 1) r |= reach[bit_at(y)];
          if (r != reach[i]) {
            reach[i] = r;
            grew = true;
          }
        }
      }
      alive = 0;
      for (std::uint64_t x = round; x; x &= x - 1)
        if ((reach[bit_at(x)] >> bit_at(x)) & 1) alive |= std::uint64_t{1} << bit_at(x);
      found = first_at(alive, q);
      if (found >= 0) {
        bound = q;
        break;
      }
    }
  } else if (!prios.empty()) {
    // Cycles of a smaller subgraph are cycles of a larger one, so each round
    // looks only at the nodes on a cycle in the round before: alive ones
    // carry in_a, those on a cycle in_t; Tarjan's index is the count, the
    // lowlink lives in num_.
    // The first round's alive nodes are the component's; the later ones' a
    // list of their own.
    const node* alive = c.nodes;
    std::size_t nalive = static_cast<std::size_t>(c.count);
    std::vector<node>& alive_nodes = sp_alive_;
    std::vector<node>& next = sp_next_;
    std::vector<node>& stack = sp_stack_;
    std::vector<sp_call>& calls = sp_calls_;
    alive_nodes.clear();
    stack.clear();
    calls.clear();
    // Reserved, not touched: growing would copy them into fresh pages.
    next.reserve(static_cast<std::size_t>(c.count));
    alive_nodes.reserve(static_cast<std::size_t>(c.count));
    stack.reserve(static_cast<std::size_t>(c.count));
    calls.reserve(static_cast<std::size_t>(c.count));
    for (priority q : prios) {
      new_stamp();
      next.clear();
      for (const node* a = alive; a != alive + nalive; ++a) {
        const node v = *a;
        if (g.prio[v] <= q || good_for(g.prio[v], p)) {
          aentry(v).flags = in_a;
          next.push_back(v);
        }
      }
      if (next.size() == static_cast<std::size_t>(c.count)) {
        // Nothing is left out (only in the first round): the component is
        // strongly connected, so every node lies on a cycle and the search
        // would find the first node of priority q.
        for (node v : next)
          if (g.prio[v] == q) {
            found = v;
            break;
          }
        bound = q;
        break;
      }
      int counter = 0;
      auto enter_node = [&](node v) {
        attr_entry& e = aentry(v);
        e.flags |= visited | on_stack;
        e.count = counter;
        num_[static_cast<std::size_t>(v)] = counter++;
        stack.push_back(v);
        calls.push_back(sp_call{v, g.succ_at[v]});
        // The entries of all successors at once: their waits overlap.
        if (ahead_)
          for (const node* w = g.succ_begin(v); w != g.succ_end(v); ++w) __builtin_prefetch(&attr_[static_cast<std::size_t>(*w)]);
      };
      for (node s0 : next) {
        if (aflags(s0) & visited) continue;
        enter_node(s0);
        while (!calls.empty()) {
          const node v = calls.back().v;
          const std::uint32_t e = g.succ_at[v + 1];
          bool pushed = false;
          while (calls.back().next != e) {
            const node w = g.succ[calls.back().next++];
            const int fw = aflags(w);
            if (!(fw & in_a) || !in.edge(v, w)) continue;  // alive nodes are the component's
            if (!(fw & visited)) {
              enter_node(w);
              pushed = true;
              break;
            }
            if (fw & on_stack)
              num_[static_cast<std::size_t>(v)] = std::min(num_[static_cast<std::size_t>(v)], aentry(w).count);
          }
          if (pushed) continue;
          const node done = v;
          calls.pop_back();
          if (!calls.empty()) {
            const std::size_t parent = static_cast<std::size_t>(calls.back().v);
            num_[parent] = std::min(num_[parent], num_[static_cast<std::size_t>(done)]);
          }
          if (num_[static_cast<std::size_t>(done)] != aentry(done).count) continue;
          std::size_t first = stack.size();
          while (stack[first - 1] != done) --first;
          --first;
          const bool cyclic = stack.size() - first > 1 || g.loop(done);
          for (std::size_t k = first; k < stack.size(); ++k) {
            attr_entry& en = aentry(stack[k]);
            en.flags &= ~on_stack;
            if (cyclic)
              en.flags |= in_t;
            else
              en.flags &= ~in_t;
          }
          stack.resize(first);
        }
      }
      alive_nodes.clear();
      for (node v : next)
        if (aflags(v) & in_t) alive_nodes.push_back(v);
      alive = alive_nodes.data();
      nalive = alive_nodes.size();
      for (node v : alive_nodes)
        if (g.prio[v] == q) {
          found = v;
          break;
        }
      if (found >= 0) {
        bound = q;
        break;
      }
    }
  }

  if (found < 0) {
    for (int i = 0; i < c.count; ++i) {
      const node v = c.nodes[i];
      sol[v] = q_opp;
      if (g.owner[v] != q_opp) continue;
      node least = -1;
      each_succ(v, [&](node w) {
        if (least < 0) least = w;
      });
      if (least >= 0) str[v] = least;
    }
    return;
  }

  // The backward search from the candidate; num_ holds the visit entries.
  for (int i = 0; i < c.count; ++i) num_[static_cast<std::size_t>(c.nodes[i])] = -1;
  std::vector<std::pair<node, node>>& queue = sp_queue_;
  queue.clear();
  std::size_t head = 0;
  // A queued node's data is fetched a few turns ahead.
  auto ahead = [&]() {
    if (!ahead_) return;
    if (queue.size() > head + 16) {
      const node x = queue[head + 16].first;
      __builtin_prefetch(&num_[static_cast<std::size_t>(x)]);
      __builtin_prefetch(g.pred_begin(x));
      __builtin_prefetch(&g.prio[x]);
    }
    if (queue.size() > head + 8) {
      const node x = queue[head + 8].first;
      for (const node* q = g.pred_begin(x); q != g.pred_end(x); ++q) __builtin_prefetch(&c.part[*q]);
    }
  };
  each_pred(found, [&](node w) { queue.emplace_back(w, found); });
  while (head < queue.size()) {
    ahead();
    const auto [u, t] = queue[head++];
    if (num_[static_cast<std::size_t>(u)] >= 0) continue;
    if (g.prio[u] > bound && !good_for(g.prio[u], p)) continue;
    num_[static_cast<std::size_t>(u)] = t;
    if (u == found) break;
    each_pred(u, [&](node w) { queue.emplace_back(w, u); });
  }
  for (int i = 0; i < c.count; ++i) {
    const node v = c.nodes[i];
    const int t = num_[static_cast<std::size_t>(v)];
    if (t < 0) continue;
    sol[v] = p;
    if (g.owner[v] == p) str[v] = t;
  }
  // Completion: p's attractor of the solved nodes by pairs, each node
  // expanded once.
  new_stamp();
  queue.clear();
  head = 0;
  for (int i = 0; i < c.count; ++i) {
    if (ahead_ && i + 16 < c.count) __builtin_prefetch(g.pred_begin(c.nodes[i + 16]));
    if (ahead_ && i + 8 < c.count) {
      const node x = c.nodes[i + 8];
      for (const node* q = g.pred_begin(x); q != g.pred_end(x); ++q) {
        __builtin_prefetch(&c.part[*q]);
        __builtin_prefetch(&sol[*q]);
      }
    }
    const node v = c.nodes[i];
    if (sol[v] < 0) continue;
    each_pred(v, [&](node w) {
      if (sol[w] < 0) queue.emplace_back(w, v);
    });
  }
  while (head < queue.size()) {
    if (ahead_ && queue.size() > head + 8) {
      const node x = queue[head + 8].first;
      __builtin_prefetch(&attr_[static_cast<std::size_t>(x)]);
      for (const node* q = g.pred_begin(x); q != g.pred_end(x); ++q) __builtin_prefetch(&c.part[*q]);
    }
    const auto [u, t] = queue[head++];
    sol[u] = p;
    if (g.owner[u] == p) str[u] = t;
    attr_entry& e = aentry(u);
    if (e.flags & in_a) continue;
    e.flags |= in_a;
    each_pred(u, [&](node w) {
      if (sol[w] < 0) queue.emplace_back(w, u);
    });
  }
}

// Transformations.compact_prio_inplace with merging, on the component's
// priorities in its level's game (nothing else reads them until a descent
// inside is done, which puts them back). It keeps the order and the parity
// of priorities and merges neighbours of one parity, so compressing the
// priorities the game began with gives what compressing them as they are
// gives.
bool engine::compress(const component& c, bool from_base) {
  const priority* from = from_base ? c.g->base : c.g->prio;
  priority* prio = c.g->prio;
  priority lo = from[c.nodes[0]], hi = lo;
  for (int i = 1; i < c.count; ++i) {
    lo = std::min(lo, from[c.nodes[i]]);
    hi = std::max(hi, from[c.nodes[i]]);
  }
  // The compressed values run up by one at each change of parity among the
  // distinct priorities, ascending, from the parity of the least.
  auto write_all = [&](auto&& fresh) {
    bool changed = false;
    for (int i = 0; i < c.count; ++i) {
      const node v = c.nodes[i];
      const priority p = fresh(from[v]);
      changed = changed || prio[v] != p;
      if (opt_.priority_propagation)
        write_prio(v, p);
      else
        prio[v] = p;
    }
    return changed;
  };
  if (static_cast<std::uint64_t>(hi - lo) < 4 * static_cast<std::uint64_t>(c.count) + 64) {
    // The distinct priorities as bits over their range (in a word of the
    // stack when the range fits one: the common case on small games).
    const std::size_t range = static_cast<std::size_t>(hi - lo) + 1, words = (range + 63) / 64;
    std::uint64_t word = 0;
    priority small[64];
    std::uint64_t* bits = &word;
    priority* table = small;
    if (words > 1) {
      cbits_.assign(words, 0);
      ctable_.resize(range);
      bits = cbits_.data();
      table = ctable_.data();
    }
    if (words == 1) {
      // In a register: through the pointer, each write would wait for the
      // one before (the priorities may alias the word).
      std::uint64_t acc = 0;
      for (int i = 0; i < c.count; ++i) acc |= std::uint64_t{1} << static_cast<unsigned>(from[c.nodes[i]] - lo);
      word = acc;
    } else {
      for (int i = 0; i < c.count; ++i) {
        const std::size_t j = static_cast<std::size_t>(from[c.nodes[i]] - lo);
        bits[j >> 6] |= std::uint64_t{1} << (j & 63);
      }
    }
    std::size_t distinct = 0;
    for (std::size_t w = 0; w < words; ++w) distinct += static_cast<std::size_t>(Qormaths::IntUtils::popcount64(bits[w]));
    // Every value from 0 or 1 up is present: compression keeps them.
    if (lo <= 1 && distinct == range) {
      if (!from_base) return false;
      return write_all([](priority p) { return p; });
    }
    priority cur = 0, last = -1;
    for (std::size_t w = 0; w < words; ++w)
      for (std::uint64_t x = bits[w]; x; x &= x - 1) {
        const std::size_t j = (w << 6) + static_cast<std::size_t>(__builtin_ctzll(x));
        const priority p = lo + static_cast<priority>(j);
        if (last < 0)
          cur = p % 2;
        else if (p % 2 != last % 2)
          cur += 1;
        last = p;
        table[j] = cur;
      }
    return write_all([table, lo](priority p) { return table[static_cast<std::size_t>(p - lo)]; });
  }
  // Spread-out priorities: sorted (in scratch the engine keeps).
  std::vector<priority>& old = cold_;
  old.clear();
  for (int i = 0; i < c.count; ++i) old.push_back(from[c.nodes[i]]);
  std::sort(old.begin(), old.end());
  old.erase(std::unique(old.begin(), old.end()), old.end());
  std::vector<priority>& fresh = ctable_;
  fresh.resize(old.size());
  priority cur = 0;
  for (std::size_t k = 0; k < old.size(); ++k) {
    if (k == 0)
      cur = old[k] % 2;
    else if (old[k] % 2 != old[k - 1] % 2)
      cur += 1;
    fresh[k] = cur;
  }
  return write_all([&](priority p) {
    return fresh[static_cast<std::size_t>(std::lower_bound(old.begin(), old.end(), p) - old.begin())];
  });
}

// No run in place encloses the component: nothing will ask for its old
// priorities, and its compressed ones are a base as good (dense, so that
// recomputing from it is quick).
void engine::settle_base(const component& c) {
  const game_view& g = *c.g;
  if (g.base == g.prio || opt_.priority_propagation) return;
  for (int i = 0; i < c.count; ++i) g.base[c.nodes[i]] = g.prio[c.nodes[i]];
}

void engine::write_prio(node v, priority p) {
  const world& w = worlds_.back();
  if (w.inner >= 0 && w.g->prio[v] != p) prio_log_.emplace_back(v, w.g->prio[v]);
  w.g->prio[v] = p;
}

// Transformations.priority_propagation_inplace on the component's game:
// a node's priority rises to the greater of the least priorities of its
// predecessors and of its successors; the intervals say which neighbours
// may rise in turn.
bool engine::propagate(const component& c) {
  const game_view& g = *c.g;
  const std::size_t n = static_cast<std::size_t>(worlds_.back().g->n);
  if (succ_iv_.size() < n) {
    succ_iv_.resize(n);
    pred_iv_.resize(n);
    waiting_.resize(n);
  }
  for (int i = 0; i < c.count; ++i) {
    const std::size_t v = static_cast<std::size_t>(c.nodes[i]);
    succ_iv_[v] = pred_iv_[v] = interval{};
  }
  auto next_above = [](priority x) { return x == INT64_MAX ? x : x + 1; };
  auto is_set = [](const interval& iv) { return iv.low >= 0 || iv.high >= 0; };
  auto widen = [&is_set](interval& iv, priority x) {
    if (!is_set(iv)) {
      iv.low = iv.high = x;
    } else if (x < iv.low) {
      iv.low = x;
    } else if (x > iv.high) {
      iv.high = x;
    }
  };
  // The neighbours of v in the component (a removed loop is none).
  auto each = [&](node v, bool succs, auto&& f) {
    const bool cut = g.loop_cut && g.loop_cut[v];
    const node* b = succs ? g.succ_begin(v) : g.pred_begin(v);
    const node* e = succs ? g.succ_end(v) : g.pred_end(v);
    for (const node* w = b; w != e; ++w)
      if (c.part[*w].comp == c.id && !(cut && *w == v)) f(*w);
  };
  auto min_prio = [&](node v, bool succs) {
    priority m = -1;
    each(v, succs, [&](node u) {
      if (m < 0 || g.prio[u] < m) m = g.prio[u];
    });
    return m;
  };
  std::vector<node> queue;
  std::size_t head = 0;
  auto enqueue = [&](node v) {
    if (waiting_[static_cast<std::size_t>(v)]) return;
    waiting_[static_cast<std::size_t>(v)] = 1;
    queue.push_back(v);
  };
  for (int i = 0; i < c.count; ++i) enqueue(c.nodes[i]);
  bool changed = false;
  while (head < queue.size()) {
    const node v = queue[head++];
    waiting_[static_cast<std::size_t>(v)] = 0;
    const priority pr = g.prio[v];
    const priority m = std::max(min_prio(v, false), min_prio(v, true));
    const priority t = std::max(m, pr);
    each(v, false, [&](node u) {
      if (g.prio[u] <= t) widen(succ_iv_[static_cast<std::size_t>(u)], next_above(t));
    });
    each(v, true, [&](node u) {
      if (g.prio[u] <= t) widen(pred_iv_[static_cast<std::size_t>(u)], next_above(t));
    });
    if (pr >= m) continue;
    write_prio(v, m);
    changed = true;
    interval& si = succ_iv_[static_cast<std::size_t>(v)];
    interval& pi = pred_iv_[static_cast<std::size_t>(v)];
    if (is_set(si) && si.low <= m)
      each(v, true, [&](node u) {
        if (g.prio[u] < m) enqueue(u);
      });
    if (is_set(pi) && pi.low <= m)
      each(v, false, [&](node u) {
        if (g.prio[u] < m) enqueue(u);
      });
    for (interval* iv : {&si, &pi}) {
      if (!is_set(*iv)) continue;
      if (m >= iv->high)
        *iv = interval{};
      else if (iv->low <= m)
        iv->low = next_above(m);
    }
  }
  return changed;
}

// ---------------------------------------------------------------------------
// A step

solver_result engine::run_step(view_backend& step, const Paritygame::solver& descent) {
  if (!game_) throw Qorexceptions::InvalidArgument("Univsolve.engine: a step needs its game");
  const int n = g_.n;
  solver_result out{Paritygame::sol_make(n), Paritygame::str_make(n)};
  root_ = whole_view(g_);
  push_world(&root_, out.first.data(), out.second.data(), nullptr, nullptr, nullptr);
  world& w = worlds_.back();
  // The defined nodes are the one component, with their successors among
  // them.
  constexpr int id = 1;
  w.part = arena_->alloc<part_entry>(static_cast<std::size_t>(n));
  node* nodes = arena_->alloc<node>(static_cast<std::size_t>(n));
  int count = 0;
  for (node v = 0; v < n; ++v) {
    const bool defined = g_.prio[static_cast<std::size_t>(v)] >= 0;
    w.part[v] = part_entry{defined ? id : -1, 0, attr_entry{0, 0, 0, root_.owner[v], 0}};
    if (defined) nodes[count++] = v;
  }
  for (int i = 0; i < count; ++i) {
    const node v = nodes[i];
    int d = 0;
    for (const node* x = root_.succ_begin(v); x != root_.succ_end(v); ++x) d += w.part[*x].comp == id;
    w.part[v].remaining = d;
  }
  step_mode_ = true;
  step_out_ = &out;
  comp_ = component{&root_, nodes, count, w.part, id, w.sol, w.str};
  backend_ = &step;
  bool done = step.start(*this);
  while (!done) {
    if (!descend_asked_) throw Qorexceptions::Failure("Univsolve.engine: back end neither finished nor descended");
    descend_asked_ = false;
    // The subgame without the removed nodes, as Paritygame.subgame_by_list
    // makes it.
    const node* x = at(descend_removed_);
    const int xn = descend_removed_.len;
    step_nodes_.clear();
    int j = 0;
    for (int i = 0; i < count; ++i) {
      if (j < xn && x[j] == nodes[i]) {
        ++j;
        continue;
      }
      step_nodes_.push_back(nodes[i]);
    }
    paritygame sub = Paritygame::subgame_by_list(*game_, Paritygame::nodeset::of_sorted(step_nodes_));
    step_answer_ = descent(sub);
    comp_ = component{&root_, nodes, count, w.part, id, w.sol, w.str};
    done = step.resume(*this);
  }
  step_mode_ = false;
  worlds_.clear();
  arena_->release(arena_mark{});
  return out;
}

} // namespace Univsolve
