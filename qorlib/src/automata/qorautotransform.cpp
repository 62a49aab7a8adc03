#include "qorlib/src/automata/qorautotransform.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace Qorautotransform {
namespace detail {

namespace {

inline bool any_bit(const uint64_t* a, int w) {
  for (int i = 0; i < w; ++i)
    if (a[i]) return true;
  return false;
}

inline bool equal_bits(const uint64_t* a, const uint64_t* b, int w) {
  for (int i = 0; i < w; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

std::size_t mix(std::size_t h, uint64_t v) {
  // 64-bit multiplicative mixing; unsigned arithmetic wraps by definition.
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h;
}

} // namespace

int label_words(int universe) { return universe <= 64 ? 1 : (universe + 63) / 64; }

std::size_t flat_history_tree::compute_hash() const {
  std::size_t h = static_cast<std::size_t>(universe);
  for (std::size_t i = 0; i < name.size(); ++i) {
    h = mix(h, static_cast<uint64_t>(name[i]) << 32 | static_cast<uint32_t>(nchild[i]));
  }
  for (uint64_t b : bits) h = mix(h, b);
  return h;
}

std::shared_ptr<const flat_history_tree> initial_history_tree() {
  auto t = std::make_shared<flat_history_tree>();
  t->universe = 1;
  t->words = 1;
  t->name = {1};
  t->nchild = {0};
  t->bits = {1};
  t->hash = t->compute_hash();
  return t;
}

namespace {

// Working space of one step, kept between steps to spare allocations. The
// step calls no outside code, so it is never entered twice at once.
struct step_scratch {
  std::vector<int> name, first, last, next, rename, stack;
  std::vector<uint64_t> lab, mask, acc, uni;
  std::vector<char> alive, present;
  std::vector<std::pair<int, int>> frames;
};

step_scratch& scratch() {
  thread_local step_scratch s;
  return s;
}

} // namespace

history_step history_tree_step(const flat_history_tree& t, const std::vector<uint64_t>& succ,
                               int k, const std::vector<uint64_t>& accepting, int64_t n) {
  const int w = label_words(k);
  if (t.size() < 1 || k < 1 || succ.size() != static_cast<std::size_t>(t.universe) * w ||
      accepting.size() != static_cast<std::size_t>(w))
    throw Qorexceptions::Failure("NBAToDPA.transform: malformed history tree step");
  auto out = std::make_shared<flat_history_tree>();
  const tree_view v{t.universe, t.words, t.size(), t.name.data(), t.nchild.data(), t.bits.data()};
  const int64_t x = history_tree_step_into(v, succ.data(), k, accepting.data(), n, *out);
  return history_step{std::move(out), x};
}

int64_t history_tree_step_into(const tree_view& t, const uint64_t* succ, int k, const uint64_t* accepting, int64_t n,
                               flat_history_tree& result) {
  const int m = t.size;
  const int ow = t.words;
  const int w = label_words(k);
  if (m < 1 || k < 1) throw Qorexceptions::Failure("NBAToDPA.transform: malformed history tree step");

  // Working tree: at most one spawned child per old node.
  const int cap = 2 * m;
  step_scratch& sc = scratch();
  std::vector<int>& name = sc.name;
  std::vector<int>& first = sc.first;
  std::vector<int>& last = sc.last;
  std::vector<int>& next = sc.next;
  std::vector<uint64_t>& lab = sc.lab;
  name.assign(cap, 0);
  first.assign(cap, -1);
  last.assign(cap, -1);
  next.assign(cap, -1);
  lab.assign(static_cast<std::size_t>(cap) * w, 0);
  auto L = [&](int v) { return lab.data() + static_cast<std::size_t>(v) * w; };
  auto attach = [&](int p, int c) {
    if (last[p] < 0)
      first[p] = c;
    else
      next[last[p]] = c;
    last[p] = c;
  };

  // Rebuild the links from the pre-order form; step 1 (successor labels) on the way.
  {
    std::vector<std::pair<int, int>>& frames = sc.frames; // (node, children still to come)
    frames.clear();
    for (int i = 0; i < m; ++i) {
      name[i] = t.name[i];
      if (i > 0) {
        while (!frames.empty() && frames.back().second == 0) frames.pop_back();
        if (frames.empty()) throw Qorexceptions::Failure("NBAToDPA.transform: malformed history tree");
        --frames.back().second;
        attach(frames.back().first, i);
      }
      frames.emplace_back(i, t.nchild[i]);
      const uint64_t* old = t.bits + static_cast<std::size_t>(i) * ow;
      uint64_t* nl = L(i);
      for (int wi = 0; wi < ow; ++wi) {
        uint64_t word = old[wi];
        while (word) {
          const int e = wi * 64 + std::countr_zero(word);
          word &= word - 1;
          const uint64_t* s = succ + static_cast<std::size_t>(e) * w;
          for (int j = 0; j < w; ++j) nl[j] |= s[j];
        }
      }
    }
  }

  // Step 2: spawning, post-order with children in ascending name order.
  int count = m;
  int next_name = 1;
  for (int i = 0; i < m; ++i) next_name = std::max(next_name, name[i] + 1);
  {
    std::vector<std::pair<int, int>>& stack = sc.frames; // (node, next child to descend into)
    stack.clear();
    stack.emplace_back(0, first[0]);
    while (!stack.empty()) {
      auto& top = stack.back();
      if (top.second >= 0) {
        const int c = top.second;
        top.second = next[c];
        stack.emplace_back(c, first[c]);
        continue;
      }
      const int v = top.first;
      stack.pop_back();
      const uint64_t* lv = L(v);
      bool hit = false;
      for (int j = 0; j < w; ++j) hit |= (lv[j] & accepting[j]) != 0;
      if (hit) {
        const int u = count++;
        name[u] = next_name++;
        uint64_t* lu = L(u);
        for (int j = 0; j < w; ++j) lu[j] = lv[j] & accepting[j];
        attach(v, u);
      }
    }
  }

  // Step 3: horizontal merge. mask[c] collects what older siblings of c and of
  // its ancestors hold; removing it from c's label removes it from c's subtree.
  {
    std::vector<uint64_t>& mask = sc.mask;
    std::vector<uint64_t>& acc = sc.acc;
    mask.assign(static_cast<std::size_t>(count) * w, 0);
    acc.assign(w, 0);
    std::vector<int>& stack = sc.stack;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      const uint64_t* mp = mask.data() + static_cast<std::size_t>(p) * w;
      std::copy(mp, mp + w, acc.begin());
      for (int c = first[p]; c >= 0; c = next[c]) {
        uint64_t* mc = mask.data() + static_cast<std::size_t>(c) * w;
        uint64_t* lc = L(c);
        for (int j = 0; j < w; ++j) {
          mc[j] = acc[j];
          acc[j] |= lc[j];
          lc[j] &= ~mc[j];
        }
        stack.push_back(c);
      }
    }
  }

  std::vector<char>& alive = sc.alive;
  alive.assign(count, 1);
  std::vector<int> st; // rarely used: only below green or red nodes
  auto drop_below = [&](int v) {
    st.clear();
    for (int c = first[v]; c >= 0; c = next[c]) st.push_back(c);
    while (!st.empty()) {
      const int u = st.back();
      st.pop_back();
      alive[u] = 0;
      for (int c = first[u]; c >= 0; c = next[c]) st.push_back(c);
    }
    first[v] = last[v] = -1;
  };

  // Step 4: vertical merge. The smallest green name is the root's report.
  // A report is a name; "none" counts as n + 1, but a reported name may exceed it.
  constexpr int64_t unreported = std::numeric_limits<int64_t>::max();
  int64_t v_green = unreported;
  {
    std::vector<uint64_t>& uni = sc.uni;
    uni.assign(w, 0);
    std::vector<int>& stack = sc.stack;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      if (first[v] < 0) continue;
      std::fill(uni.begin(), uni.end(), 0);
      for (int c = first[v]; c >= 0; c = next[c]) {
        const uint64_t* lc = L(c);
        for (int j = 0; j < w; ++j) uni[j] |= lc[j];
      }
      if (equal_bits(uni.data(), L(v), w)) {
        v_green = std::min<int64_t>(v_green, name[v]);
        drop_below(v);
      } else {
        for (int c = first[v]; c >= 0; c = next[c]) stack.push_back(c);
      }
    }
  }

  // Step 5: removal of empty nodes. The root holds every successor, so it stays.
  int64_t y_red = unreported;
  {
    std::vector<int>& stack = sc.stack;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      int prev = -1;
      for (int c = first[v]; c >= 0;) {
        const int nx = next[c];
        if (!any_bit(L(c), w)) {
          y_red = std::min<int64_t>(y_red, name[c]);
          drop_below(c);
          alive[c] = 0;
          if (prev < 0)
            first[v] = nx;
          else
            next[prev] = nx;
          if (last[v] == c) last[v] = prev;
        } else {
          prev = c;
          stack.push_back(c);
        }
        c = nx;
      }
    }
  }

  // Step 6: renaming by the number of vanished smaller names.
  std::vector<int>& rename = sc.rename;
  rename.assign(next_name, 0);
  {
    std::vector<char>& present = sc.present;
    present.assign(next_name, 0);
    for (int v = 0; v < count; ++v)
      if (alive[v]) present[name[v]] = 1;
    int live = 0;
    for (int k2 = 1; k2 < next_name; ++k2) {
      live += present[k2];
      rename[k2] = live;
    }
  }

  // Step 7: index, and a priority that stays non-negative.
  if (v_green == unreported) v_green = n + 1;
  if (y_red == unreported) y_red = n + 1;
  const int64_t x = y_red > v_green ? 2 * v_green - 2 : 2 * y_red - 3;
  if (2 * n - x < 0)
    throw Qorexceptions::Failure("NBAToDPA.transform: bound " + std::to_string(n) +
                                 " too small: history tree step has index " + std::to_string(x));

  // Canonical pre-order form of the surviving tree.
  flat_history_tree* out = &result;
  out->universe = k;
  out->words = w;
  out->name.clear();
  out->nchild.clear();
  out->bits.clear();
  {
    std::vector<int>& stack = sc.stack;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      out->name.push_back(rename[name[v]]);
      int nc = 0;
      for (int c = first[v]; c >= 0; c = next[c]) ++nc;
      out->nchild.push_back(nc);
      const uint64_t* lv = L(v);
      out->bits.insert(out->bits.end(), lv, lv + w);
      // Push in reverse so that the oldest child comes out first.
      const std::size_t base = stack.size();
      for (int c = first[v]; c >= 0; c = next[c]) stack.push_back(c);
      std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
    }
  }
  out->hash = out->compute_hash();
  return x;
}

} // namespace detail
} // namespace Qorautotransform

namespace Qorautotransform {
namespace detail {

namespace {

// Subsets of m in the reverse of the subset enumeration order: counting down
// from all to none in base 2 with the least element as the most significant digit.
void subsets_descending(uint64_t m, std::vector<uint64_t>& out, std::size_t limit) {
  out.clear();
  int elems[64];
  int n = 0;
  for (uint64_t r = m; r; r &= r - 1) elems[n++] = std::countr_zero(r);
  if (n >= 63 || (uint64_t{1} << n) > limit)
    throw Qorexceptions::Failure("NBAToNPA.transform: too many successors");
  for (uint64_t code = (uint64_t{1} << n); code-- > 0;) {
    uint64_t s = 0;
    for (int t = 0; t < n; ++t)
      if (code >> (n - 1 - t) & 1) s |= uint64_t{1} << elems[t];
    out.push_back(s);
  }
}

} // namespace

std::vector<std::vector<mask_pair>> pair_list_successors(const std::vector<pair_source>& list,
                                                          uint64_t accepting,
                                                          std::size_t limit) {
  std::vector<std::vector<mask_pair>> result;
  if (list.empty()) throw Qorexceptions::Failure("NBAToNPA.transform: empty list of pairs");
  const uint64_t D = list[0].succ_set;
  const int c = std::popcount(D);
  if (c == 0) return result;
  const std::size_t m = list.size();

  std::vector<uint64_t> outer, inner;
  auto base = [&](const pair_source& p, uint64_t T) {
    return p.caught_up ? (T & accepting) : ((T & accepting) | (T & p.succ_seen));
  };
  // Candidates per position 1..c (index 0..c-1).
  std::vector<std::vector<mask_pair>> cand(c);
  std::size_t budget = limit;
  auto take = [&](std::size_t k) {
    if (k > budget) throw Qorexceptions::Failure("NBAToNPA.transform: too many successors");
    budget -= k;
  };
  subsets_descending(base(list[0], D), inner, budget);
  take(inner.size());
  for (uint64_t X : inner) cand[0].push_back({D, X});
  for (int j = 1; j < c; ++j) {
    const bool known = static_cast<std::size_t>(j) < m;
    subsets_descending(known ? list[j].succ_set : D, outer, budget);
    for (uint64_t T : outer) {
      if (T == 0) continue;
      subsets_descending(known ? base(list[j], T) : T, inner, budget);
      take(inner.size());
      for (uint64_t X : inner) cand[j].push_back({T, X});
    }
  }

  // Lists level by level; a level-j list is a level-(j-1) list extended in candidate order.
  std::vector<std::vector<mask_pair>> levels(c); // flat: level j holds lists of j+1 pairs
  budget = limit;
  take(cand[0].size());
  levels[0] = cand[0];
  for (int j = 1; j < c; ++j) {
    const std::vector<mask_pair>& prev = levels[j - 1];
    std::vector<mask_pair>& cur = levels[j];
    const std::size_t len = static_cast<std::size_t>(j);
    for (std::size_t start = 0; start < prev.size(); start += len) {
      for (const mask_pair& p : cand[j]) {
        bool ok = true;
        for (std::size_t q = start; q < start + len && ok; ++q)
          ok = (p.set & prev[q].set) == 0 || (p.set & ~prev[q].seen) == 0;
        if (!ok) continue;
        take(1);
        cur.insert(cur.end(), prev.begin() + static_cast<std::ptrdiff_t>(start),
                   prev.begin() + static_cast<std::ptrdiff_t>(start + len));
        cur.push_back(p);
      }
    }
  }
  for (int j = c - 1; j >= 0; --j) {
    const std::size_t len = static_cast<std::size_t>(j) + 1;
    for (std::size_t start = 0; start < levels[j].size(); start += len)
      result.emplace_back(levels[j].begin() + static_cast<std::ptrdiff_t>(start),
                          levels[j].begin() + static_cast<std::ptrdiff_t>(start + len));
  }
  return result;
}

} // namespace detail
} // namespace Qorautotransform

namespace Qorautotransform {
namespace detail {

namespace {

void put_varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

uint64_t get_varint(const uint8_t*& p) {
  uint64_t v = 0;
  int shift = 0;
  for (;;) {
    const uint8_t b = *p++;
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
    shift += 7;
  }
}

// An ascending set of state numbers: its size, the first state, then the
// gaps less one.
void put_set(std::vector<uint8_t>& out, const int64_t* first, std::size_t n) {
  put_varint(out, n);
  int64_t prev = -1;
  for (std::size_t i = 0; i < n; ++i) {
    put_varint(out, static_cast<uint64_t>(first[i] - prev - 1));
    prev = first[i];
  }
}

void get_set(const uint8_t*& p, std::vector<int64_t>& out) {
  const auto n = static_cast<std::size_t>(get_varint(p));
  out.resize(n);
  int64_t prev = -1;
  for (std::size_t i = 0; i < n; ++i) {
    prev = prev + 1 + static_cast<int64_t>(get_varint(p));
    out[i] = prev;
  }
}

// A subset of the k states of a set as ceil(k / 8) bytes of bits, and back.
void put_bits(std::vector<uint8_t>& out, const uint64_t* bits, int k) {
  const std::size_t nb = (static_cast<std::size_t>(k) + 7) / 8;
  for (std::size_t b = 0; b < nb; ++b) out.push_back(static_cast<uint8_t>(bits[b / 8] >> (8 * (b % 8))));
}

void get_bits(const uint8_t*& p, uint64_t* bits, int k) {
  const std::size_t nb = (static_cast<std::size_t>(k) + 7) / 8;
  for (std::size_t b = 0; b < nb; ++b) bits[b / 8] |= static_cast<uint64_t>(p[b]) << (8 * (b % 8));
  p += nb;
}

std::string format_numbers(const formatter<int64_t>& f, const std::vector<int64_t>& s) {
  std::string out = "{";
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i > 0) out += ", ";
    out += f(s[i]);
  }
  return out + "}";
}

// The successors of a set of sources under one letter: targets, the distinct
// ones ascending, and per source the bit row of its successors over them.
struct gathered {
  std::vector<int64_t> all, targets;
  std::vector<std::size_t> offsets;
  std::vector<uint64_t> rows, acc;
  int words = 1;
  // Per automaton state: the generation that last met it and its rank among
  // the targets, so that the targets are told apart without searching.
  std::vector<uint32_t> seen;
  std::vector<int> rank;
  uint32_t gen = 0;

  // Every source asked once, in ascending order, then every target's
  // acceptance in ascending order.
  void gather(const std::vector<int64_t>& sources, const std::function<void(int64_t, std::vector<int64_t>&)>& succ,
              const std::function<bool(int64_t)>& accept) {
    const std::size_t k0 = sources.size();
    all.clear();
    offsets.resize(k0 + 1);
    for (std::size_t e = 0; e < k0; ++e) {
      offsets[e] = all.size();
      succ(sources[e], all);
    }
    offsets[k0] = all.size();
    if (++gen == 0) {
      std::fill(seen.begin(), seen.end(), 0);
      gen = 1;
    }
    targets.clear();
    for (const int64_t x : all) {
      const auto u = static_cast<std::size_t>(x);  // state numbers are below 2^31
      if (u >= seen.size()) {
        seen.resize(u + 1, 0);
        rank.resize(u + 1, 0);
      }
      if (seen[u] != gen) {
        seen[u] = gen;
        targets.push_back(x);
      }
    }
    std::sort(targets.begin(), targets.end());
    for (std::size_t r = 0; r < targets.size(); ++r) rank[static_cast<std::size_t>(targets[r])] = static_cast<int>(r);
    const int k = static_cast<int>(targets.size());
    words = label_words(k);
    const auto w = static_cast<std::size_t>(words);
    rows.assign(k0 * w, 0);
    for (std::size_t e = 0; e < k0; ++e) {
      uint64_t* row = rows.data() + e * w;
      for (std::size_t p = offsets[e]; p < offsets[e + 1]; ++p) {
        const auto r = static_cast<std::size_t>(rank[static_cast<std::size_t>(all[p])]);
        row[r / 64] |= uint64_t{1} << (r % 64);
      }
    }
    acc.assign(w, 0);
    for (std::size_t r = 0; r < targets.size(); ++r)
      if (accept(targets[r])) acc[r / 64] |= uint64_t{1} << (r % 64);
  }
};

} // namespace

} // namespace detail

namespace detail {

// History trees. A state in bytes: its index plus one, the root label's states (a set),
// the node count m, then per node in pre-order its name and child count and,
// below the root (whose label is all of the root label's k states), its label
// as bits over them. The pre-order form is canonical, so equal states have
// equal bytes.
template <>
struct detail::interned_core<detail::interned_construction::history_trees>::impl {
  int64_t n;
  Qorarena::byte_interner states;
  // Scratch of one step.
  std::vector<int64_t> universe;
  std::vector<int> name, nchild;
  std::vector<uint64_t> bits;
  std::vector<uint8_t> encoded;
  detail::gathered g;
  detail::flat_history_tree out;

  explicit impl(int64_t bound) : n(bound) {}

  static int64_t index_of(const uint8_t* p) { return static_cast<int64_t>(detail::get_varint(p)) - 1; }

  // Decodes the state's tree into universe, name, nchild and bits (words
  // per label); returns the node count.
  int decode(int32_t q, int& words) {
    const uint8_t* p = states.data(q);
    detail::get_varint(p);  // the index
    detail::get_set(p, universe);
    const int k = static_cast<int>(universe.size());
    const int m = static_cast<int>(detail::get_varint(p));
    const int w = detail::label_words(k);
    name.resize(static_cast<std::size_t>(m));
    nchild.resize(static_cast<std::size_t>(m));
    bits.assign(static_cast<std::size_t>(m) * w, 0);
    for (int i = 0; i < m; ++i) {
      name[static_cast<std::size_t>(i)] = static_cast<int>(detail::get_varint(p));
      nchild[static_cast<std::size_t>(i)] = static_cast<int>(detail::get_varint(p));
      uint64_t* l = bits.data() + static_cast<std::size_t>(i) * w;
      if (i == 0) {
        for (int e = 0; e < k; ++e) l[e / 64] |= uint64_t{1} << (e % 64);
      } else {
        detail::get_bits(p, l, k);
      }
    }
    words = w;
    return m;
  }

  int64_t intern(const std::vector<int64_t>& u, const detail::flat_history_tree& t, int64_t index) {
    encoded.clear();
    detail::put_varint(encoded, static_cast<uint64_t>(index + 1));
    detail::put_set(encoded, u.data(), u.size());
    const int k = t.universe;
    const int m = t.size();
    detail::put_varint(encoded, static_cast<uint64_t>(m));
    for (int i = 0; i < m; ++i) {
      detail::put_varint(encoded, static_cast<uint64_t>(t.name[static_cast<std::size_t>(i)]));
      detail::put_varint(encoded, static_cast<uint64_t>(t.nchild[static_cast<std::size_t>(i)]));
      const uint64_t* l = t.label(i);
      if (i == 0) {
        for (int e = 0; e < k; ++e)
          if (!(l[e / 64] >> (e % 64) & 1)) throw Qorexceptions::Failure("NBAToDPA: a root label below its states");
        continue;
      }
      detail::put_bits(encoded, l, k);
    }
    bool fresh;
    return states.intern(encoded.data(), encoded.size(), fresh);
  }
};

template <>
detail::interned_core<detail::interned_construction::history_trees>::interned_core(int64_t initial, int64_t n) : p_(std::make_unique<impl>(n)) {
  // The root named 1 over the initial state; index 1.
  detail::flat_history_tree t;
  t.universe = 1;
  t.words = 1;
  t.name = {1};
  t.nchild = {0};
  t.bits = {1};
  p_->intern({initial}, t, 1);
}


template <>
int64_t detail::interned_core<detail::interned_construction::history_trees>::acceptance(int64_t q) const {
  return 2 * p_->n - impl::index_of(p_->states.data(static_cast<int32_t>(q)));
}

template <>
int64_t detail::interned_core<detail::interned_construction::history_trees>::step(int64_t q, const successors& succ, const accepting& accept) {
  impl& s = *p_;
  int ow = 1;
  const int m = s.decode(static_cast<int32_t>(q), ow);
  s.g.gather(s.universe, succ, accept);
  const int k = static_cast<int>(s.g.targets.size());
  if (k == 0) throw Qorexceptions::Failure("NBAToDPA.transform: no state of the root label has a successor under the letter");
  const detail::tree_view v{static_cast<int>(s.universe.size()), ow, m, s.name.data(), s.nchild.data(), s.bits.data()};
  const int64_t x = detail::history_tree_step_into(v, s.g.rows.data(), k, s.g.acc.data(), s.n, s.out);
  return s.intern(s.g.targets, s.out, x);
}

template <>
std::string detail::interned_core<detail::interned_construction::history_trees>::format(int64_t q, const formatter<int64_t>& f) const {
  impl& s = *p_;
  int w = 1;
  const int m = s.decode(static_cast<int32_t>(q), w);
  // The tree as a record, written as transform's states are.
  auto t = std::make_shared<detail::flat_history_tree>();
  t->universe = static_cast<int>(s.universe.size());
  t->words = w;
  t->name = s.name;
  t->nchild = s.nchild;
  t->bits = s.bits;
  if (t->size() != m) throw Qorexceptions::Failure("NBAToDPA: malformed tree");
  const NBAToDPA::history_tree<int64_t> tree(std::move(t), std::make_shared<const std::vector<int64_t>>(s.universe));
  return "(" + NBAToDPA::format_tree(f, tree) + "," + std::to_string(impl::index_of(s.states.data(static_cast<int32_t>(q)))) + ")";
}


} // namespace detail

namespace detail {

// Breakpoints. A state in bytes: the set S, then O as bits over S (O lies within S in
// every state reachable from the initial one).
template <>
struct detail::interned_core<detail::interned_construction::breakpoints>::impl {
  Qorarena::byte_interner states;
  std::vector<int64_t> set;
  std::vector<uint64_t> open, next;
  std::vector<uint8_t> encoded;
  detail::gathered g;

  // Decodes q into set and open (bits over set); returns the words per row.
  int decode(int32_t q) {
    const uint8_t* p = states.data(q);
    detail::get_set(p, set);
    const int k = static_cast<int>(set.size());
    const int w = detail::label_words(k);
    open.assign(static_cast<std::size_t>(w), 0);
    detail::get_bits(p, open.data(), k);
    return w;
  }
  bool open_empty(int32_t q) const {
    const uint8_t* p = states.data(q);
    const auto k = static_cast<int>(detail::get_varint(p));
    for (int e = 0; e < k; ++e) detail::get_varint(p);
    for (int b = 0; b < (k + 7) / 8; ++b)
      if (p[b]) return false;
    return true;
  }
  int64_t intern(const std::vector<int64_t>& s, const uint64_t* o) {
    encoded.clear();
    detail::put_set(encoded, s.data(), s.size());
    detail::put_bits(encoded, o, static_cast<int>(s.size()));
    bool fresh;
    return states.intern(encoded.data(), encoded.size(), fresh);
  }
};

template <>
detail::interned_core<detail::interned_construction::breakpoints>::interned_core(int64_t initial, int64_t initial_accepting) : p_(std::make_unique<impl>()) {
  const uint64_t o = initial_accepting != 0 ? 0 : 1;
  p_->intern({initial}, &o);
}


template <>
int64_t detail::interned_core<detail::interned_construction::breakpoints>::acceptance(int64_t q) const { return p_->open_empty(static_cast<int32_t>(q)) ? 1 : 0; }

template <>
int64_t detail::interned_core<detail::interned_construction::breakpoints>::step(int64_t q, const successors& succ, const accepting& accept) {
  impl& s = *p_;
  s.decode(static_cast<int32_t>(q));
  bool breakpoint = true;
  for (const uint64_t x : s.open) breakpoint = breakpoint && x == 0;
  s.g.gather(s.set, succ, accept);
  // S' holds every successor; O' the ones not accepting among the
  // successors of all of S at a breakpoint, else of O.
  const auto w = static_cast<std::size_t>(s.g.words);
  s.next.assign(w, 0);
  for (std::size_t e = 0; e < s.set.size(); ++e) {
    if (!breakpoint && !(s.open[e / 64] >> (e % 64) & 1)) continue;
    const uint64_t* row = s.g.rows.data() + e * w;
    for (std::size_t j = 0; j < w; ++j) s.next[j] |= row[j];
  }
  for (std::size_t j = 0; j < w; ++j) s.next[j] &= ~s.g.acc[j];
  return s.intern(s.g.targets, s.next.data());
}

template <>
std::string detail::interned_core<detail::interned_construction::breakpoints>::format(int64_t q, const formatter<int64_t>& f) const {
  impl& s = *p_;
  s.decode(static_cast<int32_t>(q));
  const std::vector<int64_t> set = s.set;
  std::vector<int64_t> open;
  for (std::size_t e = 0; e < set.size(); ++e)
    if (s.open[e / 64] >> (e % 64) & 1) open.push_back(set[e]);
  return "(" + detail::format_numbers(f, set) + "," + detail::format_numbers(f, open) + ")";
}


} // namespace detail

namespace detail {

// What both constructions share: the states are the interned byte strings.
template <interned_construction C>
interned_core<C>::~interned_core() = default;
template <interned_construction C>
interned_core<C>::interned_core(interned_core&&) noexcept = default;
template <interned_construction C>
interned_core<C>& interned_core<C>::operator=(interned_core&&) noexcept = default;
template <interned_construction C>
int64_t interned_core<C>::size() const {
  return static_cast<int64_t>(p_->states.size());
}
template <interned_construction C>
std::size_t interned_core<C>::memory() const {
  return p_->states.memory();
}

template class interned_core<interned_construction::history_trees>;
template class interned_core<interned_construction::breakpoints>;

} // namespace detail
} // namespace Qorautotransform
