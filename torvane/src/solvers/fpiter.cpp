#include "torvane/src/solvers/fpiter.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Fpiter {

using Paritygame::node;
using Paritygame::nodeset;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solution;
using Paritygame::solver_result;
using Paritygame::strategy;

namespace {

// Every per-priority table (classes, moment, timestamps) has one entry per
// priority between the least and the greatest one.
constexpr std::int64_t max_span = std::int64_t{1} << 22;

using Qorstrings::str;

int minus_one(int x) { return static_cast<int>(static_cast<unsigned>(x) - 1u); }
int plus_one(int x) { return static_cast<int>(static_cast<unsigned>(x) + 1u); }

template <class Seq>
std::string show_list(const Seq& nodes, const char* open, const char* close) {
  std::string s = open;
  bool first = true;
  for (const auto v : nodes) {
    if (!first) s += ',';
    first = false;
    s += str(v);
  }
  s += close;
  return s;
}

std::string show_nodeSet(const std::vector<node>& nodes) { return show_list(nodes, "{", "}"); }

// One run of the iteration and the strategy extraction on a game whose slots
// are all defined. Priorities are handled by their index k = p - m.
class iteration {
public:
  explicit iteration(const paritygame& g) : g_(g), n_(g.size()) {
    v3_ = Basics::verbosity() >= 3;
    v4_ = Basics::verbosity() >= 4;
    priority lo = g[0].priority, hi = g[0].priority;
    for (node v = 1; v < n_; ++v) {
      lo = std::min(lo, g[v].priority);
      hi = std::max(hi, g[v].priority);
    }
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1u;
    if (span > static_cast<std::uint64_t>(max_span))
      throw Qorexceptions::Failure("Fpiter.solve': the priorities span " + std::to_string(span) +
                                   " values, more than " + str(max_span));
    m_ = lo;
    d_ = static_cast<int>(span);

    // Classes in ascending order of priority, each in ascending node order.
    cls_off_.assign(static_cast<std::size_t>(d_) + 1, 0);
    for (node v = 0; v < n_; ++v) ++cls_off_[static_cast<std::size_t>(index(v)) + 1];
    for (int k = 0; k < d_; ++k) cls_off_[k + 1] += cls_off_[k];
    cls_.resize(static_cast<std::size_t>(n_));
    {
      std::vector<int> fill(cls_off_.begin(), cls_off_.end() - 1);
      for (node v = 0; v < n_; ++v) cls_[static_cast<std::size_t>(fill[index(v)]++)] = v;
    }
    const std::size_t un = static_cast<std::size_t>(n_);
    k_.resize(un);
    owner_.resize(un);
    counts_.resize(un);
    in_y_.assign(un, 0);
    in_w_.assign(un, 0);
    for (auto& p : pos_) p.assign(un, -1);
    succ_off_.assign(un + 1, 0);
    pred_off_.assign(un + 1, 0);
    for (node v = 0; v < n_; ++v) {
      k_[v] = index(v);
      owner_[v] = static_cast<char>(g[v].owner == 0 ? 0 : 1);
      const int deg = g[v].successors.size();
      counts_[v] = count{0, owner_[v] == 0 ? 1 : (deg > 0 ? deg : INT_MAX)};
      succ_off_[v + 1] = succ_off_[v] + static_cast<std::size_t>(deg);
      pred_off_[v + 1] = pred_off_[v] + static_cast<std::size_t>(g[v].predecessors.size());
    }
    succ_.reserve(succ_off_[n_]);
    pred_.reserve(pred_off_[n_]);
    for (node v = 0; v < n_; ++v) {
      succ_.insert(succ_.end(), g[v].successors.begin(), g[v].successors.end());
      pred_.insert(pred_.end(), g[v].predecessors.begin(), g[v].predecessors.end());
    }
    // Y is empty, so nobody is in W.
    bad_.assign(static_cast<std::size_t>(d_), 0);
    for (auto& l : lists_) l.resize(static_cast<std::size_t>(d_));
    for (node v = 0; v < n_; ++v)
      for (int kind = 0; kind < 3; ++kind)
        if (in_list(v, kind)) list_add(v, kind);
    for (int par = 0; par < 2; ++par) {
      const int len = (m_ % 2 == par) ? (d_ + 1) / 2 : d_ / 2;
      half_[par].counter.assign(static_cast<std::size_t>(len), 0);
    }
    head_.assign(static_cast<std::size_t>(n_), -1);
  }

  solver_result run() {
    msg_tagged(2, [] { return std::string("Starting fixpoint iteration algorithm.\n"); });
    initialise(d_ - 1);
    initialise(d_ - 2);
    update_modal_terms(d_ - 1);
    iterate();
    winners_.assign(static_cast<std::size_t>(n_), 1);
    for (node v = 0; v < n_; ++v)
      if (in_w(v)) winners_[v] = 0;
    strategy_.assign(static_cast<std::size_t>(n_), -1);
    extract();
    msg_tagged(2, [] { return std::string("Fixpoint iteration algorithm finished.\n"); });
    return {std::move(winners_), std::move(strategy_)};
  }

private:
  // ---------------------------------------------------------------------
  // Game and classes

  int index(node v) const { return static_cast<int>(g_[v].priority - m_); }
  priority prio_of(int k) const { return m_ + k; }
  bool even_k(int k) const { return even(m_ + k); }
  const node* cls_begin(int k) const { return cls_.data() + cls_off_[k]; }
  const node* cls_end(int k) const { return cls_.data() + cls_off_[k + 1]; }
  int size_of(int k) const { return cls_off_[k + 1] - cls_off_[k]; }

  // Per node: the count of successors in Y and whether the node is in
  // W = U(m) u I(m), a node of player 0 with a successor in Y, or a node of
  // player 1 with successors, all of them in Y: the count reaches the node's
  // need (1 for player 0, the number of successors for player 1, never for
  // player 1 without successors). W is the winning set of the current pass:
  // Y changes only when a pass ends.
  struct count {
    int cnt;
    int need;
  };

  bool in_w(node v) const { return in_w_[v] != 0; }
  bool in_y(node v) const { return in_y_[v] != 0; }
  const node* succ_begin(node v) const { return succ_.data() + succ_off_[v]; }
  const node* succ_end(node v) const { return succ_.data() + succ_off_[v + 1]; }

  // Per class, three lists of nodes (in no particular order), so that a step
  // touches only the nodes it changes:
  // - rec: the nodes a stable class gives decisions to: player 0's nodes of
  //   W in an even class, player 1's nodes outside W in an odd class;
  // - mismatch: the nodes whose membership in X and in W differ (an update
  //   X := class n W flips exactly these);
  // - moved: the nodes whose membership in X differs from the initial value
  //   (X empty in an odd class, the whole class in an even one).
  enum list_kind { rec = 0, mismatch = 1, moved = 2 };

  bool in_list(node v, int kind) const {
    const bool ev = even_k(k_[v]);
    switch (kind) {
      case rec: return ev ? (owner_[v] == 0 && in_w_[v]) : (owner_[v] == 1 && !in_w_[v]);
      case mismatch: return in_y_[v] != in_w_[v];
      default: return static_cast<bool>(in_y_[v]) != ev;
    }
  }
  void list_add(node v, int kind) {
    std::vector<node>& l = lists_[kind][k_[v]];
    pos_[kind][v] = static_cast<int>(l.size());
    l.push_back(v);
  }
  void list_remove(node v, int kind) {
    std::vector<node>& l = lists_[kind][k_[v]];
    const node last = l.back();
    const int p = pos_[kind][v];
    l[static_cast<std::size_t>(p)] = last;
    pos_[kind][last] = p;
    l.pop_back();
    pos_[kind][v] = -1;
  }
  // A class is stable unless some node blocks it: in an even class a node
  // of X outside W, in an odd class a node of W outside X.
  bool blocks(node v) const { return even_k(k_[v]) ? (in_y_[v] && !in_w_[v]) : (in_w_[v] && !in_y_[v]); }

  void set_flags(node v, char y, char w) {
    int& bad = bad_[k_[v]];
    bad -= blocks(v);
    in_y_[v] = y;
    in_w_[v] = w;
    bad += blocks(v);
    for (int kind = 0; kind < 3; ++kind) {
      const bool now = in_list(v, kind);
      if (now != (pos_[kind][v] >= 0)) {
        if (now)
          list_add(v, kind);
        else
          list_remove(v, kind);
      }
    }
  }

  void set_y(node v, bool in) {
    if (static_cast<bool>(in_y_[v]) == in) return;
    set_flags(v, in ? 1 : 0, in_w_[v]);
    const int delta = in ? 1 : -1;
    for (std::size_t e = pred_off_[v], end = pred_off_[v + 1]; e != end; ++e) {
      const node u = pred_[e];
      count& c = counts_[u];
      c.cnt += delta;
      const char w = static_cast<char>(c.cnt >= c.need);
      if (w != in_w_[u]) set_flags(u, in_y_[u], w);
    }
  }

  std::vector<node> x_of(int k) const {
    std::vector<node> out;
    for (const node* p = cls_begin(k); p != cls_end(k); ++p)
      if (in_y(*p)) out.push_back(*p);
    return out;
  }
  std::vector<node> s_of(int k) const {
    std::vector<node> out;
    for (const node* p = cls_begin(k); p != cls_end(k); ++p)
      if (in_w(*p)) out.push_back(*p);
    return out;
  }
  std::string show_w() const {
    std::vector<node> w;
    for (node v = 0; v < n_; ++v)
      if (in_w(v)) w.push_back(v);
    return show_nodeSet(w);
  }

  template <class Text>
  void m3(Text&& text) {
    if (v3_) msg_tagged(3, std::forward<Text>(text));
  }
  template <class Text>
  void plain3(Text&& text) {
    if (v3_) Basics::message(3, std::forward<Text>(text));
  }

  // ---------------------------------------------------------------------
  // The moment: half 0 holds the counters of the even priorities, half 1
  // those of the odd ones, each at index k / 2. Decisions refer to shared
  // snapshots of a half; equal halves get the same snapshot, so comparing
  // a decision's moment with the current half is comparing two numbers.

  struct half {
    std::vector<int> counter;
    std::vector<int> arena;  // snapshot s at s * counter.size()
    int snapshots = 0;
    std::unordered_map<std::uint64_t, std::vector<int>> by_hash;
    int ref = -1;  // a snapshot, and the number of counters differing from it
    int diff = 0;
  };

  int counter(int k) const { return half_[(m_ + k) % 2].counter[static_cast<std::size_t>(k / 2)]; }

  void set_counter(int k, int value) {
    half& h = half_[(m_ + k) % 2];
    const std::size_t i = static_cast<std::size_t>(k / 2);
    const int old = h.counter[i];
    if (old == value) return;
    if (h.ref >= 0) {
      const int r = h.arena[static_cast<std::size_t>(h.ref) * h.counter.size() + i];
      h.diff += static_cast<int>(value != r) - static_cast<int>(old != r);
    }
    h.counter[i] = value;
  }
  void increase_moment(int k) { set_counter(k, plus_one(counter(k))); }
  void reset_moment(int k) { set_counter(k, 0); }

  int snapshot(int par) {
    half& h = half_[par];
    if (h.ref >= 0 && h.diff == 0) return h.ref;
    const std::size_t len = h.counter.size();
    std::uint64_t hash = 1469598103934665603ull;
    for (int c : h.counter) hash = (hash ^ static_cast<std::uint32_t>(c)) * 1099511628211ull;
    std::vector<int>& same = h.by_hash[hash];
    for (int s : same)
      if (std::equal(h.counter.begin(), h.counter.end(), h.arena.begin() + static_cast<std::ptrdiff_t>(s * len))) {
        h.ref = s;
        h.diff = 0;
        return s;
      }
    const int s = h.snapshots++;
    h.arena.insert(h.arena.end(), h.counter.begin(), h.counter.end());
    same.push_back(s);
    h.ref = s;
    h.diff = 0;
    return s;
  }

  // The counters of M, M - 1, ..., m.
  std::string show_moment() const {
    std::string s = "[";
    for (int k = d_ - 1; k >= 0; --k) {
      s += str(counter(k));
      if (k > 0) s += ',';
    }
    s += "]";
    return s;
  }

  // ---------------------------------------------------------------------
  // Decisions: per node a list, newest first, linked through dec_.

  struct decision {
    node succ;
    int snap;
    int next;
  };

  node find_witness(node v) const {
    for (const node* u = succ_begin(v); u != succ_end(v); ++u)
      if (in_y(*u)) return *u;
    throw Qorexceptions::Failure("Solvers.Fpiter.find_witness: no witness found!");
  }
  node find_cntexmpl(node v) const {
    for (const node* u = succ_begin(v); u != succ_end(v); ++u)
      if (!in_y(*u)) return *u;
    throw Qorexceptions::Failure("Solvers.Fpiter.find_cntexmpl: no counterexample found!");
  }

  // Snapshots a and b of a half compared like timestamps over the relevant
  // priorities at or above priority index k.
  int compare_snapshots(int par, int k, int a, int b) const {
    const half& h = half_[par];
    const std::size_t len = h.counter.size();
    const int* x = h.arena.data() + static_cast<std::size_t>(a) * len;
    const int* y = h.arena.data() + static_cast<std::size_t>(b) * len;
    const int off = (m_ % 2 == par) ? 0 : 1;
    const int lo = (k + ((k % 2 != off) ? 1 : 0) - off) / 2;
    for (int i = static_cast<int>(len) - 1; i >= lo; --i)
      if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
  }

  int new_decision(node succ, int snap, int next) {
    if (free_dec_ >= 0) {
      const int d = free_dec_;
      free_dec_ = dec_[static_cast<std::size_t>(d)].next;
      dec_[static_cast<std::size_t>(d)] = decision{succ, snap, next};
      return d;
    }
    dec_.push_back(decision{succ, snap, next});
    return static_cast<int>(dec_.size() - 1);
  }

  void record_decision(player pl, node v, node w) {
    const int par = pl == 0 ? 1 : 0;
    const int s = snapshot(par);
    const int h = head_[v];
    if (h < 0 || dec_[static_cast<std::size_t>(h)].snap != s) {
      int next = h;
      if (!v3_) {
        // The extraction reaches an older decision only after discarding
        // every newer one; one whose moment is not earlier than the new
        // decision's would be discarded as well, so it is dropped now. With
        // the extraction's messages on, every decision stays to be shown.
        const int k = k_[v];
        while (next >= 0 && compare_snapshots(par, k, s, dec_[static_cast<std::size_t>(next)].snap) <= 0) {
          const int dead = next;
          next = dec_[static_cast<std::size_t>(dead)].next;
          dec_[static_cast<std::size_t>(dead)].next = free_dec_;
          free_dec_ = dead;
        }
      }
      head_[v] = new_decision(w, s, next);
      m3([&] {
        return "  Recording strategy decision " + str(v) + " -> " + str(w) + " for player " + str(pl) +
               " at moment " + show_moment() + "\n";
      });
    } else {
      dec_[static_cast<std::size_t>(h)].succ = w;
      m3([&] {
        return "  Changing strategy decision to " + str(v) + " -> " + str(w) + " for player " + str(pl) +
               " at moment " + show_moment() + "\n";
      });
    }
  }

  // ---------------------------------------------------------------------
  // The iteration

  void initialise(int k) {
    for (int q = k; q >= 0; q -= 2) {
      const bool full = even_k(q);
      buf_ = lists_[moved][q];
      for (node v : buf_) set_y(v, full);
      msg_tagged(3, [&] { return "  Initialising X(" + str(prio_of(q)) + ") to " + show_nodeSet(x_of(q)) + "\n"; });
    }
  }

  // The modal terms themselves are the counts; the sets are built for the
  // messages only.
  void update_modal_terms(int kq) {
    if (!v4_) return;
    std::vector<node> all_nodes(static_cast<std::size_t>(n_));
    for (node v = 0; v < n_; ++v) all_nodes[v] = v;
    nodeset u_acc;
    nodeset i_acc = nodeset::of_sorted(all_nodes);
    for (int k = d_ - 1; k >= 0; --k) {
      const nodeset x = nodeset::of_sorted(x_of(k));
      nodeset d;
      for (node v : Paritygame::diamond(g_, x))
        if (owner_[v] == 0) d.append_greater(v);
      std::vector<node> x_or_rest;
      for (node v = 0; v < n_; ++v)
        if (index(v) != k || in_y(v)) x_or_rest.push_back(v);
      nodeset b;
      for (node v : Paritygame::box(g_, nodeset::of_sorted(x_or_rest)))
        if (owner_[v] == 1) b.append_greater(v);
      u_acc = Paritygame::ns_union(d, u_acc);
      i_acc = Paritygame::ns_inter(b, i_acc);
      if (k > kq) continue;
      const std::string p = str(prio_of(k));
      const auto show = [](const nodeset& s) { return show_list(s, "{", "}"); };
      msg_tagged(4, [&] { return "  Current value: X(" + p + ") = " + show(x) + "\n"; });
      msg_tagged(4, [&] { return "  Current value: D(" + p + ") = " + show(d) + "\n"; });
      msg_tagged(4, [&] { return "  Current value: U(" + p + ") = " + show(u_acc) + "\n"; });
      msg_tagged(4, [&] { return "  Current value: B(" + p + ") = " + show(b) + "\n"; });
      msg_tagged(4, [&] { return "  Current value: I(" + p + ") = " + show(i_acc) + "\n"; });
    }
  }

  // The decisions of a stable class; ascending only where the messages
  // show the order.
  void stable_decisions(int k) {
    const player pl = even_k(k) ? 0 : 1;
    buf_ = lists_[rec][k];
    if (v3_) std::sort(buf_.begin(), buf_.end());
    for (node v : buf_) record_decision(pl, v, pl == 0 ? find_witness(v) : find_cntexmpl(v));
  }

  // X(k) := class n W, with decisions for the nodes that leave an even class
  // (player 1's) or enter an odd one (player 0's).
  void update_x(int k) {
    buf_ = lists_[mismatch][k];
    if (v3_) std::sort(buf_.begin(), buf_.end());
    const player pl = even_k(k) ? 1 : 0;
    for (node v : buf_)
      if (owner_[v] == pl && blocks(v)) record_decision(pl, v, pl == 0 ? find_witness(v) : find_cntexmpl(v));
    // The targets are those of the current W: take them before any flip.
    for (node& v : buf_) v = in_w(v) ? v : ~v;
    for (node v : buf_) set_y(v >= 0 ? v : ~v, v >= 0);
  }

  void iterate() {
    std::vector<node> s;
    int cur = 0;
    while (cur < d_) {
      msg_tagged(3, [&] { return show_moment() + " Computed current winning set " + show_w() + "\n"; });
      cur = 0;
      bool changed = false;
      while (cur < d_ && !changed) {
        increase_moment(cur);
        if (bad_[cur] == 0) {
          m3([&] {
            return show_moment() + " Fixpoint reached: X(" + str(prio_of(cur)) + ") = " + show_nodeSet(s_of(cur)) +
                   "\n";
          });
          stable_decisions(cur);
          reset_moment(cur);
          ++cur;
        } else {
          if (v3_) s = s_of(cur);
          update_x(cur);
          m3([&] { return show_moment() + " Updating: X(" + str(prio_of(cur)) + ") = " + show_nodeSet(s) + "\n"; });
          initialise(cur - 1);
          update_modal_terms(cur);
          changed = true;
        }
      }
    }
  }

  // ---------------------------------------------------------------------
  // Strategy extraction. A timestamp of player w is laid out like w's half
  // of the moment (the odd half for player 0, the even half for player 1):
  // entry i belongs to the relevant priority m + off + 2i. Only the entries
  // at and above some index are stored; those below are the top values
  // (size + 2), which is what next_smallest writes there.

  struct layout {
    int par;  // the relevant parity, also the half of the moment
    int h;    // number of relevant priorities
    int off;  // m + off is the least relevant priority
    std::vector<int> top;
    int top_id = -1;
  };

  struct stamp {
    std::size_t off;  // entries k .. h - 1 at arena_[off ..]
    int k;
  };

  // Reads a timestamp or a snapshot; valid until the arena grows.
  struct view {
    const int* data;
    int k;
    const int* top;
    int operator()(int i) const { return i >= k ? data[i - k] : top[i]; }
  };

  view ts_view(const layout& l, int t) const {
    const stamp& s = ts_[static_cast<std::size_t>(t)];
    return view{arena_.data() + s.off, s.k, l.top.data()};
  }
  view snap_view(const layout& l, int snap) const {
    return view{half_[l.par].arena.data() + static_cast<std::size_t>(snap) * static_cast<std::size_t>(l.h), 0,
                l.top.data()};
  }

  static std::string show_ts(const layout& l, const view& t) {
    std::string s = "[";
    for (int i = l.h - 1; i >= 0; --i) {
      s += str(t(i));
      if (i > 0) s += ',';
    }
    s += "]";
    return s;
  }

  // Index of the least relevant priority at or above priority index k.
  static int cut(const layout& l, int k) { return (k + ((k % 2 != l.off) ? 1 : 0) - l.off) / 2; }
  static bool relevant(const layout& l, int k) { return k % 2 == l.off; }

  // Lexicographic, highest relevant priority first, over the priorities at
  // or above priority index k.
  static int compare(const layout& l, int k, const view& a, const view& b) {
    for (int i = l.h - 1, lo = cut(l, k); i >= lo; --i) {
      const int x = a(i), y = b(i);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }

  layout make_layout(player w) const {
    layout l;
    l.par = w == 0 ? 1 : 0;
    l.h = static_cast<int>(half_[l.par].counter.size());
    l.off = (m_ % 2 == l.par) ? 0 : 1;
    l.top.resize(static_cast<std::size_t>(l.h));
    for (int i = 0; i < l.h; ++i) l.top[i] = size_of(l.off + 2 * i) + 2;
    return l;
  }

  int new_stamp(std::size_t off, int k) {
    ts_.push_back(stamp{off, k});
    return static_cast<int>(ts_.size() - 1);
  }

  // next_smallest of the source (a stamp when from_stamp, else a snapshot).
  int next_smallest(const layout& l, int k, bool from_stamp, int source) {
    const auto src = [&] { return from_stamp ? ts_view(l, source) : snap_view(l, source); };
    m3([&] { return "  Computing next smallest timestamp of " + show_ts(l, src()) + ": "; });
    const int kc = cut(l, k);
    const std::size_t off = arena_.size();
    arena_.resize(off + static_cast<std::size_t>(l.h - kc));
    const view from = src();
    for (int i = kc; i < l.h; ++i) arena_[off + static_cast<std::size_t>(i - kc)] = from(i);
    if (relevant(l, k)) arena_[off] = minus_one(arena_[off]);
    const int t = new_stamp(off, kc);
    plain3([&] { return show_ts(l, ts_view(l, t)) + "\n"; });
    return t;
  }

  void discard_decisions(const layout& l, node v, int k, int t) {
    for (;;) {
      const int h = head_[v];
      if (h < 0) throw Qorexceptions::Failure("hd");
      const decision& dd = dec_[static_cast<std::size_t>(h)];
      m3([&] {
        return "  Checking decision " + str(v) + " -> " + str(dd.succ) + " of moment " +
               show_ts(l, snap_view(l, dd.snap)) + "... ";
      });
      if (compare(l, k, ts_view(l, t), snap_view(l, dd.snap)) < 0) {
        head_[v] = dd.next;
        plain3([] { return std::string("discarded\n"); });
      } else {
        plain3([] { return std::string("preserved\n"); });
        return;
      }
    }
  }

  void extract() {
    msg_tagged(2, [] { return std::string("Now turning eventually positional strategy into a positional one.\n"); });
    layout layouts[2] = {make_layout(0), make_layout(1)};
    for (layout& l : layouts) l.top_id = new_stamp(0, l.h);
    std::vector<int> visit(static_cast<std::size_t>(n_), -1);
    std::vector<std::pair<node, int>> stack;
    node i = 0;
    while (i < n_) {
      const player walker = winners_[i];
      const layout& l = layouts[walker];
      stack.emplace_back(i, l.top_id);
      while (!stack.empty()) {
        const auto [v, t] = stack.back();
        stack.pop_back();
        // A winning region is closed for its winner's walks.
        if (winners_[v] != walker) throw Qorexceptions::Failure("Fpiter: a strategy walk left its winner's region");
        const int k = k_[v];
        m3([&] { return "  Processing node " + str(v) + " at time " + show_ts(l, ts_view(l, t)) + "\n"; });
        const int seen = visit[v];
        if (seen >= 0 && compare(l, k, ts_view(l, t), ts_view(l, seen)) >= 0) continue;
        if (owner_[v] == walker) {
          discard_decisions(l, v, k, t);
          const decision dd = dec_[static_cast<std::size_t>(head_[v])];
          strategy_[v] = dd.succ;
          const int t2 = next_smallest(l, k, false, dd.snap);
          stack.emplace_back(dd.succ, t2);
        } else {
          const int t2 = next_smallest(l, k, true, t);
          for (const node* u = succ_begin(v); u != succ_end(v); ++u) stack.emplace_back(*u, t2);
        }
        visit[v] = t;
      }
      msg_tagged(3, [i] { return "Searching for next node to visit after " + str(i) + " "; });
      while (i < n_ && (strategy_[i] != -1 || winners_[i] != owner_[i])) {
        ++i;
        plain3([] { return std::string("."); });
      }
      plain3([] { return std::string("\n"); });
    }
  }

  // ---------------------------------------------------------------------

  const paritygame& g_;
  const int n_;
  bool v3_ = false, v4_ = false;
  priority m_ = 0;
  int d_ = 0;
  std::vector<int> cls_off_;
  std::vector<node> cls_;
  std::vector<int> k_;  // priority index
  std::vector<char> owner_;
  std::vector<count> counts_;
  std::vector<char> in_y_;  // v in X(priority of v)
  std::vector<char> in_w_;
  std::vector<int> pos_[3];  // positions in the per-class lists, -1 when absent
  std::vector<std::size_t> succ_off_, pred_off_;
  std::vector<node> succ_, pred_;
  std::vector<int> bad_;                     // per class: nodes keeping it from being stable
  std::vector<std::vector<node>> lists_[3];  // per kind and class
  std::vector<node> buf_;

  half half_[2];
  std::vector<decision> dec_;
  int free_dec_ = -1;  // unused records, linked through next
  std::vector<int> head_;

  std::vector<int> arena_;
  std::vector<stamp> ts_;

  solution winners_;
  strategy strategy_;
};

} // namespace

solver_result solve_p(paritygame& game) {
  const int n = game.size();
  std::vector<node> kept;
  kept.reserve(static_cast<std::size_t>(n));
  for (node v = 0; v < n; ++v)
    if (game[v].priority >= 0) kept.push_back(v);
  if (static_cast<int>(kept.size()) == n) {
    if (n == 0) return {solution(), strategy()};
    return iteration(game).run();
  }
  solution sol = Paritygame::sol_create(game);
  strategy str = Paritygame::str_create(game);
  if (kept.empty()) return {std::move(sol), std::move(str)};
  const paritygame sub = Paritygame::subgame_by_list(game, nodeset::of_sorted(kept));
  const solver_result r = iteration(sub).run();
  for (std::size_t c = 0; c < kept.size(); ++c) {
    sol[static_cast<std::size_t>(kept[c])] = r.first[c];
    if (r.second[c] >= 0) str[static_cast<std::size_t>(kept[c])] = kept[static_cast<std::size_t>(r.second[c])];
  }
  return {std::move(sol), std::move(str)};
}

solver_result solve(paritygame& game) {
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  return Univsolve::universal_solve_run(
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()), stats, solve_p,
      game);
}

void register_() {
  Solverregistry::register_solver(solve, "fpiter", "fi", "use the (optimised) iterative fixpoint iteration algorithm");
}

} // namespace Fpiter
