#include "torvane/src/solvers/optstratimprov.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <set>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Optstratimprov {

namespace {

using Qorstrings::str;

std::size_t at(node v) { return static_cast<std::size_t>(v); }

void check_lengths(const estentry& a, const estentry& b, const char* who) {
  if (!a.infinite && !b.infinite && a.counts.size() != b.counts.size())
    throw Qorexceptions::InvalidArgument(std::string("Optstratimprov.") + who + ": vectors of different lengths");
}

// The value of the edge v -> w.
estentry value(const paritygame& g, const estimation& est, node w) { return add_est(est[at(w)], g[w].priority); }

void check_game(const paritygame& g) {
  for (node v = 0; v < g.size(); ++v) {
    const Paritygame::node_slot& s = g[v];
    if (s.priority < 0) throw Qorexceptions::InvalidArgument("Optstratimprov.solve_scc: node " + str(v) + " is undefined");
    if (s.owner != 0 && s.owner != 1)
      throw Qorexceptions::InvalidArgument("Optstratimprov.solve_scc: node " + str(v) + " has owner " + str(s.owner));
    if (s.successors.empty())
      throw Qorexceptions::InvalidArgument("Optstratimprov.solve_scc: node " + str(v) + " has no successor");
  }
}

void check_estimation(const paritygame& g, const estimation& est, const char* who) {
  if (est.size() < static_cast<std::size_t>(g.size()))
    throw Qorexceptions::InvalidArgument(std::string("Optstratimprov.") + who + ": estimation smaller than the game");
}

} // namespace

// ---------------------------------------------------------------------------
// Estimates

estentry infinity() { return estentry{true, {}}; }
estentry zero_vector(int m) { return estentry{false, std::vector<std::int64_t>(static_cast<std::size_t>(m), 0)}; }

int compare(const estentry& a, const estentry& b) {
  if (a.infinite || b.infinite) return a.infinite == b.infinite ? 0 : (a.infinite ? 1 : -1);
  check_lengths(a, b, "compare");
  for (std::size_t k = a.counts.size(); k-- > 0;) {
    if (a.counts[k] == b.counts[k]) continue;
    const bool even = (k + 1) % 2 == 0;  // entry k counts priority k + 1
    const bool greater = a.counts[k] > b.counts[k];
    return greater == even ? 1 : -1;
  }
  return 0;
}

estentry add_est(const estentry& e, priority p) {
  if (e.infinite || p <= 0) return e;
  if (p > static_cast<priority>(e.counts.size()))
    throw Qorexceptions::InvalidArgument("Optstratimprov.add_est: priority " + str(p) + " beyond the vector");
  estentry r = e;
  ++r.counts[static_cast<std::size_t>(p - 1)];
  return r;
}

estentry addition(int m, const estentry& a, const estentry& b) {
  if (a.infinite || b.infinite) return infinity();
  check_lengths(a, b, "addition");
  estentry r = zero_vector(m);
  if (a.counts.size() != r.counts.size())
    throw Qorexceptions::InvalidArgument("Optstratimprov.addition: vectors of different lengths");
  for (std::size_t k = 0; k < r.counts.size(); ++k) r.counts[k] = a.counts[k] + b.counts[k];
  return r;
}

estentry subtraction(int m, const estentry& a, const estentry& b) {
  if (a.infinite) return b.infinite ? zero_vector(m) : infinity();
  if (b.infinite) throw Qorexceptions::Failure("neg infty");
  check_lengths(a, b, "subtraction");
  estentry r = zero_vector(m);
  if (a.counts.size() != r.counts.size())
    throw Qorexceptions::InvalidArgument("Optstratimprov.subtraction: vectors of different lengths");
  for (std::size_t k = 0; k < r.counts.size(); ++k) r.counts[k] = a.counts[k] - b.counts[k];
  return r;
}

bool is_zero(const estentry& e) {
  if (e.infinite) return false;
  for (std::int64_t c : e.counts)
    if (c != 0) return false;
  return true;
}

bool is_infty(const estentry& e) { return e.infinite; }

estentry minop(const std::vector<estentry>& a) {
  if (a.empty()) return infinity();
  std::size_t best = 0;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (compare(a[i], a[best]) < 0) best = i;
  return a[best];
}

estentry maxop(const std::vector<estentry>& a) {
  if (a.empty()) throw Qorexceptions::InvalidArgument("Optstratimprov.maxop: empty array");
  std::size_t best = 0;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (compare(a[i], a[best]) > 0) best = i;
  return a[best];
}

estentry improv_pot(const paritygame& g, int m, node v, node w, const estimation& est) {
  g.check(v);
  g.check(w);
  check_estimation(g, est, "improv_pot");
  return subtraction(m, value(g, est, w), est[at(v)]);
}

std::string format_estentry(const estentry& e) {
  if (e.infinite) return "+oo";
  std::string out = "[";
  bool first = true;
  for (std::size_t k = 0; k < e.counts.size(); ++k) {
    if (e.counts[k] == 0) continue;
    if (!first) out += ", ";
    first = false;
    out += str(static_cast<std::int64_t>(k) + 1) + ":" + str(e.counts[k]);
  }
  return out + "]";
}

std::string format_estimation(const estimation& est) {
  std::string out;
  for (std::size_t i = 0; i < est.size(); ++i) out += str(static_cast<std::int64_t>(i)) + " : " + format_estentry(est[i]) + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// The solver's estimates: the counts that are not 0, by descending priority.
// Estimates of random games count few priorities even where the game has
// hundreds, so the solver keeps them sparse, and the counts of all nodes of
// one estimation in one pool; the estentry operations above are the same
// arithmetic on full vectors.

namespace {

struct count_entry {
  priority prio;
  std::int64_t count;
  friend bool operator==(const count_entry&, const count_entry&) = default;
};
using count_list = std::vector<count_entry>;

// An estimate: infinity, or the counts in [begin, end).
struct sparse {
  bool infinite = false;
  const count_entry* begin = nullptr;
  const count_entry* end = nullptr;
  std::size_t size() const { return static_cast<std::size_t>(end - begin); }
  bool is_zero() const { return !infinite && begin == end; }
};

sparse finite(const count_list& l) { return sparse{false, l.data(), l.data() + l.size()}; }
const sparse infinite_estimate{true, nullptr, nullptr};

// One estimate per node; their counts lie in one pool, so a node's estimate
// may be set more than once (the pool keeps the old counts until cleared).
class sparse_estimation {
public:
  std::size_t size() const { return slots_.size(); }
  void reset(std::size_t n, bool infinite) {
    slots_.assign(n, infinite ? infinite_slot : slot{0, 0});
    pool_.clear();
  }
  sparse operator[](std::size_t i) const {
    const slot s = slots_[i];
    if (s.size < 0) return infinite_estimate;
    const count_entry* b = pool_.data() + s.begin;
    return sparse{false, b, b + s.size};
  }
  // The counts must not lie in this estimation's own pool.
  void set(std::size_t i, const sparse& e) {
    if (e.infinite) {
      set_infinite(i);
      return;
    }
    open(i).insert(pool_.end(), e.begin, e.end);
    close();
  }
  void set_infinite(std::size_t i) { slots_[i] = infinite_slot; }
  void set_zero(std::size_t i) { slots_[i] = slot{0, 0}; }
  // Appends a finite estimate for node i whose counts the caller pushes.
  count_list& open(std::size_t i) {
    if (pool_.size() > std::numeric_limits<std::uint32_t>::max())
      throw Qorexceptions::InvalidArgument("Optstratimprov: too many counts in one estimation");
    slots_[i] = slot{static_cast<std::uint32_t>(pool_.size()), 0};
    open_ = i;
    return pool_;
  }
  void close() {
    const std::size_t size = pool_.size() - slots_[open_].begin;
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw Qorexceptions::InvalidArgument("Optstratimprov: too many counts in one estimate");
    slots_[open_].size = static_cast<std::int32_t>(size);
  }

private:
  // Eight bytes a node keep the slots of large games in the caches; a
  // negative size stands for infinity.
  struct slot {
    std::uint32_t begin;
    std::int32_t size;
  };
  static constexpr slot infinite_slot{0, -1};
  std::vector<slot> slots_;
  count_list pool_;
  std::size_t open_ = 0;
};

sparse_estimation to_sparse(const estimation& est) {
  sparse_estimation out;
  out.reset(est.size(), false);
  for (std::size_t i = 0; i < est.size(); ++i) {
    const estentry& e = est[i];
    if (e.infinite) {
      out.set_infinite(i);
      continue;
    }
    count_list& pool = out.open(i);
    for (std::size_t k = e.counts.size(); k-- > 0;)
      if (e.counts[k] != 0) pool.push_back({static_cast<priority>(k) + 1, e.counts[k]});
    out.close();
  }
  return out;
}

estimation to_dense(const sparse_estimation& est, int m) {
  estimation out;
  out.reserve(est.size());
  for (std::size_t i = 0; i < est.size(); ++i) {
    const sparse s = est[i];
    if (s.infinite) {
      out.push_back(infinity());
      continue;
    }
    estentry e = zero_vector(m);
    for (const count_entry* c = s.begin; c != s.end; ++c) {
      if (c->prio > m) throw Qorexceptions::InvalidArgument("Optstratimprov: priority " + str(c->prio) + " beyond the vector");
      e.counts[static_cast<std::size_t>(c->prio - 1)] = c->count;
    }
    out.push_back(std::move(e));
  }
  return out;
}

// compare on sparse estimates: the highest priority whose counts differ
// decides.
int compare(const sparse& a, const sparse& b) {
  if (a.infinite || b.infinite) return a.infinite == b.infinite ? 0 : (a.infinite ? 1 : -1);
  const count_entry *x = a.begin, *y = b.begin;
  while (x != a.end && y != b.end && *x == *y) {
    ++x;
    ++y;
  }
  if (x == a.end && y == b.end) return 0;
  priority p;
  bool greater;  // a counts more of p than b
  if (y == b.end || (x != a.end && x->prio > y->prio)) {
    p = x->prio;
    greater = x->count > 0;
  } else if (x == a.end || y->prio > x->prio) {
    p = y->prio;
    greater = y->count < 0;
  } else {
    p = x->prio;
    greater = x->count > y->count;
  }
  return greater == (p % 2 == 0) ? 1 : -1;
}

bool equal_counts(const sparse& a, const sparse& b) { return std::equal(a.begin, a.end, b.begin, b.end); }

// out += a + sign * b for finite a and b.
void combine(const sparse& a, const sparse& b, int sign, count_list& out) {
  const count_entry *x = a.begin, *y = b.begin;
  while (x != a.end || y != b.end) {
    if (y == b.end || (x != a.end && x->prio > y->prio)) {
      out.push_back(*x++);
    } else if (x == a.end || y->prio > x->prio) {
      out.push_back({y->prio, sign * y->count});
      ++y;
    } else {
      const std::int64_t c = x->count + sign * y->count;
      if (c != 0) out.push_back({x->prio, c});
      ++x;
      ++y;
    }
  }
}

// out += the counts of finite e with one more occurrence of p (p <= 0
// counts nothing).
void add_occurrence(const sparse& e, priority p, count_list& out) {
  const count_entry* x = e.begin;
  while (x != e.end && x->prio > p) out.push_back(*x++);
  if (p > 0) {
    if (x != e.end && x->prio == p) {
      if (x->count + 1 != 0) out.push_back({p, x->count + 1});
      ++x;
    } else {
      out.push_back({p, 1});
    }
  }
  out.insert(out.end(), x, e.end);
}

std::string format_sparse(const sparse& e) {
  if (e.infinite) return "+oo";
  std::string out = "[";
  for (const count_entry* c = e.end; c != e.begin;) {
    --c;
    if (c + 1 != e.end) out += ", ";
    out += str(c->prio) + ":" + str(c->count);
  }
  return out + "]";
}

std::string format_sparse_estimation(const sparse_estimation& est) {
  std::string out;
  for (std::size_t i = 0; i < est.size(); ++i)
    out += str(static_cast<std::int64_t>(i)) + " : " + format_sparse(est[i]) + "\n";
  return out;
}

sparse_estimation sparse_initial_estimation(const paritygame& g, int m) {
  sparse_estimation est;
  est.reset(static_cast<std::size_t>(g.size()), false);
  for (node v = 0; v < g.size(); ++v) {
    if (g[v].owner != 1 || g[v].priority < 0) continue;
    if (g[v].successors.empty())
      throw Qorexceptions::InvalidArgument("Optstratimprov.initial_estimation: node " + str(v) + " has no successor");
    priority q = 2 * static_cast<priority>(m);
    for (node w : g[v].successors)
      if (Paritygame::reward(0, g[w].priority) <= Paritygame::reward(0, q)) q = g[w].priority;
    if (q > m)
      throw Qorexceptions::InvalidArgument("Optstratimprov.initial_estimation: priority " + str(q) + " beyond the vector");
    if (q > 0) {
      est.open(at(v)).push_back({q, 1});
      est.close();
    }
  }
  return est;
}

// An arena as flat successor and predecessor lists (both ascending) over the
// nodes of a game.
struct flat_arena {
  const paritygame* game = nullptr;
  std::vector<int> sstart, succ, pstart, pred;
  // The game's owners and successors, at hand.
  std::vector<char> owner;
  std::vector<int> gstart, gsucc;

  void set_game(const paritygame& g) {
    if (game == &g && owner.size() == static_cast<std::size_t>(g.size())) return;
    game = &g;
    owner.resize(static_cast<std::size_t>(g.size()));
    gstart.assign(static_cast<std::size_t>(g.size()) + 1, 0);
    gsucc.clear();
    for (node v = 0; v < g.size(); ++v) {
      owner[at(v)] = static_cast<char>(g[v].owner);
      if (g.defined(v)) gsucc.insert(gsucc.end(), g[v].successors.begin(), g[v].successors.end());
      gstart[at(v) + 1] = static_cast<int>(gsucc.size());
    }
  }

  int size() const { return game->size(); }
  const node* succ_begin(node v) const { return succ.data() + sstart[at(v)]; }
  const node* succ_end(node v) const { return succ.data() + sstart[at(v) + 1]; }
  const node* pred_begin(node v) const { return pred.data() + pstart[at(v)]; }
  const node* pred_end(node v) const { return pred.data() + pstart[at(v) + 1]; }
  bool has_successors(node v) const { return sstart[at(v)] != sstart[at(v) + 1]; }
  bool has_edge(node v, node w) const { return std::binary_search(succ_begin(v), succ_end(v), w); }

  // Predecessors from the successor lists.
  void finish() {
    const std::size_t n = static_cast<std::size_t>(size());
    pstart.assign(n + 1, 0);
    for (node w : succ) ++pstart[at(w) + 1];
    for (std::size_t i = 0; i < n; ++i) pstart[i + 1] += pstart[i];
    pred.resize(succ.size());
    std::vector<int> fill(pstart.begin(), pstart.end() - 1);
    for (node v = 0; v < size(); ++v)
      for (const node* w = succ_begin(v); w != succ_end(v); ++w) pred[at(fill[at(*w)]++)] = v;
  }
  // The same edges as a game, for messages and the counter strategy.
  paritygame as_game(const std::function<bool(node, node)>& keep) const {
    return Paritygame::subgame_by_edge_pred(*game, [&](node v, node w) { return has_edge(v, w) && keep(v, w); });
  }
};

flat_arena arena_of_game(const paritygame& a) {
  flat_arena f;
  f.set_game(a);
  f.sstart = f.gstart;
  f.succ = f.gsucc;
  f.finish();
  return f;
}

// values[w]: the value of every edge into w, est[w] with one more
// occurrence of w's priority.
void edge_values(const paritygame& g, const sparse_estimation& est, sparse_estimation& values) {
  values.reset(est.size(), false);
  for (node w = 0; w < g.size(); ++w) {
    const sparse e = est[at(w)];
    if (e.infinite) {
      values.set_infinite(at(w));
      continue;
    }
    add_occurrence(e, g[w].priority, values.open(at(w)));
    values.close();
  }
}

// The improvement arena of g under est: v -> w with est[v] <= value(v, w).
void improvement_arena(const paritygame& g, const sparse_estimation& est, const sparse_estimation& values,
                       flat_arena& f) {
  f.set_game(g);
  f.sstart.assign(static_cast<std::size_t>(g.size()) + 1, 0);
  f.succ.clear();
  for (node v = 0; v < g.size(); ++v) {
    const sparse ev = est[at(v)];
    for (int k = f.gstart[at(v)]; k < f.gstart[at(v) + 1]; ++k) {
      const node w = f.gsucc[at(k)];
      if (compare(ev, values[at(w)]) <= 0) f.succ.push_back(w);
    }
    f.sstart[at(v) + 1] = static_cast<int>(f.succ.size());
  }
  f.finish();
}

// One basic update step on an arena; its scratch serves every step of a run.
class update_step {
public:
  // The new estimation est + delta.
  void run(const flat_arena& a, const sparse_estimation& est, const sparse_estimation& values,
           const std::function<std::string()>& arena_text, sparse_estimation& out) {
    est_ = &est;
    values_ = &values;
    msg_tagged(3, [&] { return "\nEstimation:\n" + format_sparse_estimation(est) + "\n"; });
    msg_tagged(3, [&] { return "Arena:\n" + arena_text() + "\n"; });
    const paritygame& g = *a.game;
    const int n = a.size();
    const std::size_t un = static_cast<std::size_t>(n);
    delta_.reset(un, true);
    reach_.reset(un, true);
    nodes_.resize(un);
    for (node i = 0; i < n; ++i)
      nodes_[at(i)] = node_flags{static_cast<int>(a.succ_end(i) - a.succ_begin(i)), 0, 0, 0, a.owner[at(i)]};
    int remaining = n;
    r1_.clear();
    r2_.clear();
    r3_.clear();
    // Rule 4's candidates: the player 1 nodes with arena successors and
    // status 0, each with the least sum over its finished successors so far.
    // The walk over the list (filled at its front in ascending order) takes
    // the least value, among equal ones the lowest node. Infinity lies above
    // every vector, so the candidates with a finite sum are kept in order and
    // those without are met by a scan in ascending order (no candidate ever
    // falls back to infinity).
    auto cand_less = [this](node x, node y) {
      const int c = compare(reach_[at(x)], reach_[at(y)]);
      return c < 0 || (c == 0 && x < y);
    };
    std::set<node, decltype(cand_less)> finite_candidates(cand_less);
    node lowest = 0;
    const auto leave_candidates = [&](node v) {
      if (!nodes_[at(v)].candidate) return;
      if (!reach_[at(v)].infinite) finite_candidates.erase(v);
      nodes_[at(v)].candidate = 0;
    };

    for (node i = 0; i < n; ++i) {
      if (!g.defined(i)) continue;
      if (!a.has_successors(i)) {
        (g[i].owner == 0 ? r3_ : r1_).push_back(i);
        nodes_[at(i)].status = 2;
      } else if (g[i].owner == 1) {
        nodes_[at(i)].candidate = 1;
      }
    }

    const auto finish = [&](node v) {
      leave_candidates(v);
      nodes_[at(v)].status = 1;
      --remaining;
      for (const node* pu = a.pred_begin(v); pu != a.pred_end(v); ++pu) {
        const node u = *pu;
        --nodes_[at(u)].unfinished;
        const char su = nodes_[at(u)].status;
        if (su != 0 && su != 3) continue;
        if (nodes_[at(u)].unfinished == 0) {
          leave_candidates(u);
          (nodes_[at(u)].owner == 0 ? r3_ : r1_).push_back(u);
          nodes_[at(u)].status = 2;
          continue;
        }
        // v itself has no change yet, so only earlier finished successors
        // count here (and again at every later finish).
        if (nodes_[at(u)].owner == 1 && nodes_[at(u)].zero_successor) {
          leave_candidates(u);
          r2_.push_back(u);
          nodes_[at(u)].status = 3;
        }
      }
    };
    // A player 1 node with a finished successor of zero change and zero
    // potential.
    const auto note_zero = [&](node x) {
      if (!delta_[at(x)].is_zero()) return;
      for (const node* pu = a.pred_begin(x); pu != a.pred_end(x); ++pu) {
        node_flags& f = nodes_[at(*pu)];
        if (f.owner == 1 && !f.zero_successor && zero_potential(*pu, x)) f.zero_successor = 1;
      }
    };
    // Once delta[v] is known, the candidates above v may reach further.
    const auto offer = [&](node v) {
      for (const node* pu = a.pred_begin(v); pu != a.pred_end(v); ++pu) {
        const node u = *pu;
        if (nodes_[at(u)].status != 0 || !nodes_[at(u)].candidate) continue;
        const sparse e = sum(u, v, cur_);
        const sparse old = reach_[at(u)];
        if (compare(e, old) >= 0) continue;
        if (!old.infinite) finite_candidates.erase(u);
        reach_.set(at(u), e);
        finite_candidates.insert(u);
      }
    };
    const auto applied = [&](int rule, node v) {
      msg_tagged(3, [rule, v] { return "Rule " + str(rule) + " is applied to " + str(v) + " : "; });
    };
    const auto done = [&](node v) {
      Basics::message(3, [&] { return format_sparse(delta_[at(v)]) + "\n"; });
      note_zero(v);
      offer(v);
    };
    // delta[v] := the least (sign -1) or greatest (sign 1) sum over v's
    // successors, the first of equals.
    const auto extreme = [&](node v, int sign) {
      bool first = true;
      sparse best = infinite_estimate;
      for (const node* x = a.succ_begin(v); x != a.succ_end(v); ++x) {
        const sparse e = sum(v, *x, cur_);
        if (first || compare(e, best) * sign > 0) {
          std::swap(best_, cur_);
          best = e.infinite ? infinite_estimate : finite(best_);
        }
        first = false;
      }
      delta_.set(at(v), best);
    };

    while (remaining > 0) {
      if (!r1_.empty()) {
        const node v = r1_.back();
        r1_.pop_back();
        if (nodes_[at(v)].status != 2) continue;
        applied(1, v);
        finish(v);
        extreme(v, -1);
        done(v);
      } else if (!r2_.empty()) {
        const node v = r2_.back();
        r2_.pop_back();
        if (nodes_[at(v)].status != 3) continue;
        applied(2, v);
        finish(v);
        delta_.set_zero(at(v));
        done(v);
      } else if (!r3_.empty()) {
        const node v = r3_.back();
        r3_.pop_back();
        if (nodes_[at(v)].status != 2) continue;
        applied(3, v);
        finish(v);
        if (a.has_successors(v))
          extreme(v, 1);
        else
          delta_.set_zero(at(v));
        done(v);
      } else {
        while (lowest < n && !(nodes_[at(lowest)].candidate && reach_[at(lowest)].infinite)) ++lowest;
        if (finite_candidates.empty() && lowest == n)
          throw Qorexceptions::Failure("Optstratimprov.basic_update_step: impossible: no node left for rule 4");
        const node b = finite_candidates.empty() ? lowest : *finite_candidates.begin();
        const sparse e = reach_[at(b)];
        applied(4, b);
        finish(b);
        delta_.set(at(b), e);
        done(b);
      }
    }

    out.reset(un, false);
    for (std::size_t i = 0; i < un; ++i) {
      const sparse e = est[i], d = delta_[i];
      if (e.infinite || d.infinite) {
        out.set_infinite(i);
      } else {
        combine(e, d, 1, out.open(i));
        out.close();
      }
    }
  }

private:
  // improv_pot of v -> x (value(v, x) - est[v]) is the zero vector.
  bool zero_potential(node v, node x) const {
    const sparse value = (*values_)[at(x)];
    const sparse ev = (*est_)[at(v)];
    if (value.infinite) return ev.infinite;
    if (ev.infinite) throw Qorexceptions::Failure("neg infty");
    return equal_counts(value, ev);
  }

  // delta[x] + improv_pot of v -> x; a finite result has its counts in
  // scratch.
  sparse sum(node v, node x, count_list& scratch) {
    const sparse dx = delta_[at(x)];
    const sparse value = (*values_)[at(x)];
    const sparse ev = (*est_)[at(v)];
    if (!value.infinite && ev.infinite) throw Qorexceptions::Failure("neg infty");
    if (dx.infinite || (value.infinite && !ev.infinite)) return infinite_estimate;
    scratch.clear();
    if (value.infinite) {  // infinity minus infinity is zero
      scratch.assign(dx.begin, dx.end);
      return finite(scratch);
    }
    pot_.clear();
    combine(value, ev, -1, pot_);
    combine(dx, finite(pot_), 1, scratch);
    return finite(scratch);
  }

  const sparse_estimation* est_ = nullptr;
  const sparse_estimation* values_ = nullptr;
  sparse_estimation delta_, reach_;
  // What the step asks about a node, together.
  struct node_flags {
    int unfinished;  // arena successors not finished
    char status;     // 0 open, 1 finished, 2 all successors finished, 3 zero
    char candidate;  // one of rule 4's candidates
    char zero_successor;
    char owner;
  };
  std::vector<node_flags> nodes_;
  // Stacks: the back is the front of the list.
  std::vector<node> r1_, r2_, r3_;
  count_list cur_, best_, pot_;
};

// Player 0 nodes without a choice whose estimate has become infinite choose
// their first arena successor of greatest estimate.
void update_strategy0(const flat_arena& a, const sparse_estimation& est, strategy& str) {
  const paritygame& g = *a.game;
  for (node i = 0; i < a.size(); ++i) {
    if (g[i].owner != 0 || str[at(i)] != -1 || !est[at(i)].infinite || !a.has_successors(i)) continue;
    node best = *a.succ_begin(i);
    for (const node* x = a.succ_begin(i); x != a.succ_end(i); ++x)
      if (compare(est[at(best)], est[at(*x)]) < 0) best = *x;
    str[at(i)] = best;
  }
}

strategy get_intermediate_strategy0(const flat_arena& a, const sparse_estimation& est, const strategy& str) {
  const paritygame& g = *a.game;
  sparse_estimation values;
  edge_values(g, est, values);
  strategy out = str;
  for (node i = 0; i < a.size(); ++i) {
    if (g[i].owner != 0 || out[at(i)] != -1 || !a.has_successors(i)) continue;
    node best = *a.succ_begin(i);
    for (const node* x = a.succ_begin(i); x != a.succ_end(i); ++x)
      if (compare(values[at(best)], values[at(*x)]) < 0) best = *x;
    out[at(i)] = best;
  }
  return out;
}

// The zero arena: the arena edges v -> w with est[v] = value(v, w), at a
// player 0 node only when all its arena edges are of that kind.
paritygame zero_arena(const flat_arena& a, const sparse_estimation& est, const sparse_estimation& values) {
  const paritygame& g = *a.game;
  std::vector<char> all_tight(static_cast<std::size_t>(a.size()), 1);
  for (node v = 0; v < a.size(); ++v)
    for (const node* u = a.succ_begin(v); u != a.succ_end(v); ++u)
      if (compare(est[at(v)], values[at(*u)]) != 0) all_tight[at(v)] = 0;
  return a.as_game([&](node v, node w) {
    return compare(est[at(v)], values[at(w)]) == 0 && (g[v].owner == 1 || all_tight[at(v)]);
  });
}

// Player 1's attractor choices in the zero arena towards its player 0 nodes
// without successors and of finite estimate.
strategy counter_strategy(const paritygame& zero, const std::function<bool(node)>& finite) {
  const Paritygame::nodeset x = Paritygame::collect_nodes(zero, [&finite](node v, const Paritygame::node_slot& s) {
    return s.owner == 0 && s.successors.empty() && finite(v);
  });
  strategy s = Paritygame::str_create(zero);
  Paritygame::attr_closure_inplace(zero, s, 1, x);
  return s;
}

} // namespace

// ---------------------------------------------------------------------------
// Estimations and arenas

estimation initial_estimation(const paritygame& g, int m) { return to_dense(sparse_initial_estimation(g, m), m); }

paritygame improvement_arena(const paritygame& g, const estimation& est) {
  check_estimation(g, est, "improvement_arena");
  return Paritygame::subgame_by_edge_pred(
      g, [&](node v, node w) { return compare(est[at(v)], value(g, est, w)) <= 0; });
}

paritygame zero_arena(const paritygame& a, const estimation& est) {
  check_estimation(a, est, "zero_arena");
  const sparse_estimation s = to_sparse(est);
  sparse_estimation values;
  edge_values(a, s, values);
  return zero_arena(arena_of_game(a), s, values);
}

estimation basic_update_step(const paritygame& a, int m, const estimation& est) {
  check_estimation(a, est, "basic_update_step");
  const sparse_estimation s = to_sparse(est);
  sparse_estimation values, out;
  edge_values(a, s, values);
  update_step().run(arena_of_game(a), s, values, [&a] { return Paritygame::game_to_string(a); }, out);
  return to_dense(out, m);
}

void update_strategy0(const paritygame& a, const estimation& est, strategy& str) {
  check_estimation(a, est, "update_strategy0");
  if (str.size() < static_cast<std::size_t>(a.size())) Qorexceptions::index_out_of_bounds("Optstratimprov.update_strategy0");
  update_strategy0(arena_of_game(a), to_sparse(est), str);
}

strategy get_intermediate_strategy0(const paritygame& a, const estimation& est, const strategy& str) {
  check_estimation(a, est, "get_intermediate_strategy0");
  if (str.size() < static_cast<std::size_t>(a.size()))
    Qorexceptions::index_out_of_bounds("Optstratimprov.get_intermediate_strategy0");
  return get_intermediate_strategy0(arena_of_game(a), to_sparse(est), str);
}

strategy counter_strategy(const paritygame& zero, const estimation& est) {
  check_estimation(zero, est, "counter_strategy");
  return counter_strategy(zero, [&est](node v) { return !est[at(v)].infinite; });
}

// ---------------------------------------------------------------------------
// The solver

solver_result solve_scc(paritygame& game) {
  check_game(game);
  if (game.size() == 0) return {Paritygame::solution(), strategy()};
  paritygame g = Transformations::alternating_transformation(game, false);
  const int n = g.size();
  msg_tagged(3, [n] { return "Entering SCC of size " + str(n) + "\n"; });
  const priority top = g[Paritygame::pg_max(g, Paritygame::ord_prio)].priority;
  if (top > std::numeric_limits<int>::max())
    throw Qorexceptions::InvalidArgument("Optstratimprov.solve_scc: priority " + str(top) + " is too large");
  const int m = static_cast<int>(top);

  sparse_estimation est = sparse_initial_estimation(g, m), next, values;
  strategy str0 = Paritygame::str_create(g);
  std::int64_t count = 0;
  flat_arena arena;
  update_step step;
  for (;;) {
    ++count;
    msg_tagged(2, [count] { return "Iteration: " + str(count) + "\r"; });
    edge_values(g, est, values);
    improvement_arena(g, est, values, arena);
    step.run(arena, est, values, [&arena] { return Paritygame::game_to_string(arena.as_game([](node, node) { return true; })); },
             next);
    update_strategy0(arena, next, str0);
    msg_tagged(3, [&] {
      return "\nIntermediate strategy: " + Paritygame::format_strategy(get_intermediate_strategy0(arena, next, str0)) + "\n";
    });
    bool finished = true;
    for (std::size_t i = 0; i < est.size() && finished; ++i) finished = compare(next[i], est[i]) == 0;
    std::swap(est, next);
    if (finished) break;
  }
  if (Basics::verbosity() == 2) Basics::message(2, [] { return std::string("\n"); });

  Paritygame::solution sol = Paritygame::sol_create(g);
  for (node i = 0; i < n; ++i) sol[at(i)] = est[at(i)].infinite ? 0 : 1;
  // The last arena was built from an estimation equal to the final one.
  Paritygame::merge_strategies_inplace(
      str0, counter_strategy(zero_arena(arena, est, values), [&est](node v) { return !est[at(v)].infinite; }));
  return Transformations::alternating_revertive_restriction(game, g, sol, str0);
}

solver_result solve(paritygame& game) {
  return Univsolve::universal_solve_global(solve_scc, game);
}

void register_() {
  Solverregistry::register_solver(solve, "optstratimprov", "os", "use the optimal strategy impr. algorithm due to Schewe");
}

} // namespace Optstratimprov
