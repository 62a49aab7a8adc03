#include "qorlib/src/automata/qorautotransform.hpp"

#include <algorithm>
#include <bit>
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
  const int m = t.size();
  const int ow = t.words;
  const int w = label_words(k);
  if (m < 1 || k < 1 || succ.size() != static_cast<std::size_t>(t.universe) * w ||
      accepting.size() != static_cast<std::size_t>(w))
    throw Qorexceptions::Failure("NBAToDPA.transform: malformed history tree step");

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
      const uint64_t* old = t.label(i);
      uint64_t* nl = L(i);
      for (int wi = 0; wi < ow; ++wi) {
        uint64_t word = old[wi];
        while (word) {
          const int e = wi * 64 + std::countr_zero(word);
          word &= word - 1;
          const uint64_t* s = succ.data() + static_cast<std::size_t>(e) * w;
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
  auto out = std::make_shared<flat_history_tree>();
  out->universe = k;
  out->words = w;
  {
    int survivors = 0;
    for (int v = 0; v < count; ++v) survivors += alive[v];
    out->name.reserve(survivors);
    out->nchild.reserve(survivors);
    out->bits.reserve(static_cast<std::size_t>(survivors) * w);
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
  return history_step{std::move(out), x};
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
