#include "torvane/src/solvers/dominiondecomp.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/solvers/recursive.hpp"

namespace Dominiondecomp {

using Paritygame::node;
using Paritygame::nodeset;
using Paritygame::player;
using Paritygame::solution;
using Paritygame::strategy;

namespace {

// Node marks that are cleared in O(1) by moving to a new stamp.
class marks {
public:
  explicit marks(int n) : stamp_(static_cast<std::size_t>(n), 0) {}
  void clear() {
    if (++now_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0);
      now_ = 1;
    }
  }
  bool has(node v) const { return stamp_[static_cast<std::size_t>(v)] == now_; }
  // True when v was not marked before.
  bool set(node v) {
    std::uint32_t& s = stamp_[static_cast<std::size_t>(v)];
    if (s == now_) return false;
    s = now_;
    return true;
  }

private:
  std::vector<std::uint32_t> stamp_;
  std::uint32_t now_ = 1;
};

// The next members that a prefix may take, ascending: every index of
// [lo, hi] and the listed nodes above hi.
struct choices {
  node lo = 0;
  node hi = -1;
  std::vector<node> list;  // ascending, duplicate-free
  std::size_t pos = 0;
  node cur = -1;

  // The next choice, or -1.
  node next() {
    if (cur < lo - 1) cur = lo - 1;
    if (cur < hi) return ++cur;
    while (pos < list.size() && list[pos] <= cur) ++pos;
    if (pos == list.size()) return -1;
    cur = list[pos++];
    return cur;
  }
};

// Walks the sets of k defined nodes in lexicographic order of their
// ascending member lists and reports each set that is closed for a player.
//
// A prefix (the members chosen so far, ascending, the last one m) is cut
// when no completion by r further members above m can be closed for either
// player. For player pl, with R the successors outside the prefix of its
// members not owned by pl (every one must be chosen) and U its members owned
// by pl without a successor in the prefix (each needs a chosen successor),
// the prefix is dead for pl when some such successor lies below m, some
// member of U has no successor above m, or r < |R| + |D|, D being a family
// of members of U whose successors above m are disjoint from each other and
// from R (each needs a chosen member of its own). With slack r - |R| - |D|
// of 0 every further member lies in R or among D's successors; with slack 1
// the next member either helps (it lies in R, among U's successors, or has
// a successor in the prefix, in R or among D's successors) or is a self loop
// or dead end, since any other choice leaves a player that needs one member
// more than remain.
class subset_search {
public:
  explicit subset_search(const paritygame& g)
      : g_(g), n_(g.size()), in_(static_cast<std::size_t>(g.size()), 0), req_(g.size()), dsucc_(g.size()),
        listed_(g.size()) {
    for (node v = 0; v < n_; ++v) {
      if (g[v].priority < 0) continue;
      if (g[v].successors.empty() || g[v].successors.contains(v)) loose_.push_back(v);
    }
  }

  // Calls report(members, closed for 0, closed for 1) for every set of k
  // defined nodes closed for some player, in lexicographic order, until it
  // answers true; answers whether it did.
  bool run(int k, const std::function<bool(const std::vector<node>&, bool, bool)>& report) {
    if (k <= 0 || k > n_) return false;
    k_ = k;
    members_.clear();
    levels_.assign(static_cast<std::size_t>(k), choices());
    bool alive[2];
    plan(levels_[0], alive);
    int t = 0;
    while (true) {
      const node j = levels_[static_cast<std::size_t>(t)].next();
      if (j < 0) {
        if (t == 0) return false;
        --t;
        pop();
        continue;
      }
      if (g_[j].priority < 0) continue;
      push(j);
      choices& next = levels_[static_cast<std::size_t>(t + 1 < k_ ? t + 1 : t)];
      choices scratch;
      plan(t + 1 < k_ ? next : scratch, alive);
      if (!alive[0] && !alive[1]) {
        pop();
        continue;
      }
      if (t + 1 == k_) {
        if (report(members_, alive[0], alive[1])) return true;
        pop();
        continue;
      }
      ++t;
    }
  }

private:
  void push(node j) {
    members_.push_back(j);
    in_[static_cast<std::size_t>(j)] = 1;
  }
  void pop() {
    in_[static_cast<std::size_t>(members_.back())] = 0;
    members_.pop_back();
  }
  bool in(node v) const { return in_[static_cast<std::size_t>(v)] != 0; }

  void list_add(node v, node m, node hi) {
    if (v > m && v <= hi && listed_.set(v)) out_->list.push_back(v);
  }

  // Whether the prefix is alive for pl; adds pl's next choices to `into`.
  bool plan_for(player pl, int r, node m, node hi_max, choices& into) {
    req_.clear();
    std::vector<node>& required = required_;
    std::vector<node>& unsat = unsat_;
    required.clear();
    unsat.clear();
    for (node v : members_) {
      const Paritygame::node_slot& s = g_[v];
      if (s.owner != pl) {
        for (node w : s.successors) {
          if (in(w)) continue;
          if (w < m) return false;
          if (req_.set(w)) required.push_back(w);
        }
      } else {
        bool sat = false, future = false;
        for (node w : s.successors) {
          if (in(w)) {
            sat = true;
            break;
          }
          future = future || w > m;
        }
        if (sat) continue;
        if (!future) return false;
        unsat.push_back(v);
      }
    }
    if (static_cast<int>(required.size()) > r) return false;
    dsucc_.clear();
    std::vector<node>& dfam = dfam_;
    dfam.clear();
    for (node u : unsat) {
      bool disjoint = true;
      for (node w : g_[u].successors)
        if (w > m && (req_.has(w) || dsucc_.has(w))) {
          disjoint = false;
          break;
        }
      if (!disjoint) continue;
      dfam.push_back(u);
      for (node w : g_[u].successors)
        if (w > m) dsucc_.set(w);
    }
    const int slack = r - static_cast<int>(required.size()) - static_cast<int>(dfam.size());
    if (slack < 0) return false;
    node hi = hi_max;
    for (node w : required) hi = std::min(hi, w);
    if (slack >= 2) {
      into.hi = std::max(into.hi, hi);
      return true;
    }
    out_ = &into;
    for (node w : required) list_add(w, m, hi);
    if (slack == 0) {
      for (node u : dfam)
        for (node w : g_[u].successors) list_add(w, m, hi);
      return true;
    }
    for (node u : unsat)
      for (node w : g_[u].successors) list_add(w, m, hi);
    auto add_preds = [&](node x) {
      for (node u : g_[x].predecessors) list_add(u, m, hi);
    };
    for (node v : members_) add_preds(v);
    for (node w : required) add_preds(w);
    for (node u : dfam)
      for (node w : g_[u].successors)
        if (w > m) add_preds(w);
    for (auto it = std::upper_bound(loose_.begin(), loose_.end(), m); it != loose_.end() && *it <= hi; ++it)
      list_add(*it, m, hi);
    return true;
  }

  // The next choices of the current prefix; alive[pl] tells whether some
  // completion may be closed for pl (for a complete set: whether it is).
  void plan(choices& into, bool alive[2]) {
    const int t = static_cast<int>(members_.size());
    const int r = k_ - t;
    const node m = members_.empty() ? -1 : members_.back();
    into = choices();
    into.lo = m + 1;
    const node hi_max = n_ - r;
    listed_.clear();
    for (player pl = 0; pl < 2; ++pl) alive[pl] = plan_for(pl, r, m, hi_max, into);
    std::sort(into.list.begin(), into.list.end());
  }

  const paritygame& g_;
  const int n_;
  int k_ = 0;
  std::vector<node> members_;
  std::vector<char> in_;
  std::vector<choices> levels_;
  std::vector<node> loose_;  // defined nodes with a self loop or no successor
  marks req_, dsucc_, listed_;
  std::vector<node> required_, unsat_, dfam_;
  choices* out_ = nullptr;
};

} // namespace

int size_limit(int n) { return static_cast<int>(std::ceil(std::sqrt(2.0 * static_cast<double>(n)))); }

solver_result newwin(const Univsolve::universal_options& options, paritygame& game) {
  const int n = game.size();
  solution sol = Paritygame::sol_create(game);
  strategy strat = Paritygame::str_create(game);
  const Univsolve::universal_options candidate_options = Univsolve::universal_options_alter_verb(options, 3);
  const Paritygame::solver recursive = [&candidate_options](paritygame& g) {
    return Recursive::mcnaughton_zielonka(g, candidate_options);
  };
  subset_search search(game);
  const int k_max = size_limit(n);
  for (int k = 1; k <= k_max; ++k) {
    const bool found = search.run(k, [&](const std::vector<node>& members, bool closed0, bool closed1) {
      const nodeset set = nodeset::of_sorted(members);
      for (player pl = 0; pl < 2; ++pl) {
        if (!(pl == 0 ? closed0 : closed1)) continue;
        const std::optional<strategy> d = Paritygame::pg_set_dominion(recursive, game, set, pl);
        if (!d) continue;
        for (node v : members) {
          sol[static_cast<std::size_t>(v)] = pl;
          const int c = (*d)[static_cast<std::size_t>(v)];
          if (c >= 0) strat[static_cast<std::size_t>(v)] = c;
        }
        return true;
      }
      return false;
    });
    if (found) break;
  }
  return {std::move(sol), std::move(strat)};
}

solver_result solve(paritygame& game) {
  const Univsolve::universal_options options =
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options());
  return Recursive::fallback_solve(
      game, [&options](paritygame& g) { return newwin(options, g); }, options);
}

void register_() {
  Solverregistry::register_solver(solve, "dominiondec", "dd",
                                  "use the dominion decomposition alg. due to Jurdzinski / Paterson / Zwick");
}

} // namespace Dominiondecomp
