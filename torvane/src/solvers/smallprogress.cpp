#include "torvane/src/solvers/smallprogress.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>

#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Smallprogress {

using Paritygame::solution;
using Paritygame::strategy;

namespace {

using Qorstrings::str;

// First-in-first-out work list that holds a node at most once while it
// waits; a ring of one slot per node suffices.
class work_list {
public:
  explicit work_list(int n) : ring_(static_cast<std::size_t>(n)), waiting_(static_cast<std::size_t>(n), 0) {}
  bool empty() const { return count_ == 0; }
  void add(node v) {
    char& w = waiting_[static_cast<std::size_t>(v)];
    if (w) return;
    w = 1;
    ring_[tail_] = v;
    if (++tail_ == ring_.size()) tail_ = 0;
    ++count_;
  }
  node take() {
    const node v = ring_[head_];
    if (++head_ == ring_.size()) head_ = 0;
    --count_;
    waiting_[static_cast<std::size_t>(v)] = 0;
    return v;
  }

private:
  std::vector<node> ring_;
  std::vector<char> waiting_;
  std::size_t head_ = 0, tail_ = 0, count_ = 0;
};

// Every defined node has an owner 0 or 1 and a successor, and edges join
// defined nodes. With `all_defined`, undefined slots are refused too.
void check_game(const paritygame& g, bool all_defined, const char* who) {
  for (node v = 0; v < g.size(); ++v) {
    const Paritygame::node_slot& s = g[v];
    if (s.priority < 0) {
      if (all_defined) throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " is undefined");
      continue;
    }
    if (s.owner != 0 && s.owner != 1)
      throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " has owner " + str(s.owner));
    if (s.successors.empty())
      throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " has no successor");
    for (node w : s.successors)
      if (g[w].priority < 0)
        throw Qorexceptions::InvalidArgument(std::string(who) + ": edge from node " + str(v) + " to undefined node " +
                                             str(w));
  }
}

// Tables beyond this many cells are refused rather than attempted.
constexpr std::size_t max_cells = std::size_t{1} << 31;

// ---------------------------------------------------------------------------
// Both players' measures. Player q's measure occupies the positions i with
// i mod 2 != q; it is stored apart from the other player's, packed: index k
// stands for position 2k + 1 (player 0) or 2k (player 1).

class two_player {
public:
  two_player(const paritygame& g, priority max_prio) : g_(g), n_(g.size()), top_(g.size() + 1), p_max_(max_prio) {
    len_[0] = static_cast<int>((max_prio + 1) / 2);
    len_[1] = static_cast<int>(max_prio / 2 + 1);
    const std::size_t un = static_cast<std::size_t>(n_);
    for (int q = 0; q < 2; ++q) {
      m_[q].assign(un * static_cast<std::size_t>(len_[q]), 0);
      top_flag_[q].assign(un, 0);
      best_[q].resize(static_cast<std::size_t>(len_[q]));
      tmp_[q].resize(static_cast<std::size_t>(len_[q]));
      bound_[q].assign(static_cast<std::size_t>(len_[q]), 0);
    }
    prio_.resize(un);
    owner_.resize(un);
    succ_off_.assign(un + 1, 0);
    pred_off_.assign(un + 1, 0);
    for (node v = 0; v < n_; ++v) {
      const Paritygame::node_slot& sl = g[v];
      prio_[v] = sl.priority;
      owner_[v] = static_cast<char>(sl.owner);
      ++bound_[sl.priority % 2 == 1 ? 0 : 1][static_cast<std::size_t>(sl.priority / 2)];
      succ_off_[v + 1] = succ_off_[v] + static_cast<std::size_t>(sl.successors.size());
      pred_off_[v + 1] = pred_off_[v] + static_cast<std::size_t>(sl.predecessors.size());
    }
    succ_.reserve(succ_off_[un]);
    pred_.reserve(pred_off_[un]);
    for (node v = 0; v < n_; ++v) {
      succ_.insert(succ_.end(), g[v].successors.begin(), g[v].successors.end());
      pred_.insert(pred_.end(), g[v].predecessors.begin(), g[v].predecessors.end());
    }
  }

  int* at(int q, node v) {
    return m_[q].data() + static_cast<std::size_t>(v) * static_cast<std::size_t>(len_[q]);
  }
  const int* at(int q, node v) const {
    return m_[q].data() + static_cast<std::size_t>(v) * static_cast<std::size_t>(len_[q]);
  }

  // A player without positions (player 0 when every priority is 0) never
  // has a top measure: every node is won by the other player.
  bool is_top(int q, node v) const { return top_flag_[q][static_cast<std::size_t>(v)] != 0; }

  // Sets q's measure of v to m, which is top or not as `top` says.
  void store(int q, node v, const int* m, bool top) {
    std::copy(m, m + len_[q], at(q, v));
    top_flag_[q][static_cast<std::size_t>(v)] = static_cast<char>(top);
  }
  void store_top(int q, node v) {
    std::fill(at(q, v), at(q, v) + len_[q], top_);
    top_flag_[q][static_cast<std::size_t>(v)] = static_cast<char>(len_[q] > 0);
  }

  // Strict lexicographic order on q's positions, most significant first; a
  // top measure is never smaller. Below top every position is at most its
  // bound, which is below the top value, so a top b needs no test.
  bool less(int q, const int* a, bool a_top, const int* b) const {
    if (a_top) return false;
    for (int k = len_[q] - 1; k >= 0; --k)
      if (a[k] != b[k]) return a[k] < b[k];
    return false;
  }

  // q's positions of the progress of a node of priority p along an edge to
  // w, into out; answers whether they are top.
  bool prog(int q, priority p, node w, int* out) const {
    const int len = len_[q];
    if (is_top(q, w)) {
      std::fill(out, out + len, top_);
      return true;
    }
    const int* mw = at(q, w);
    // Number of q's positions below p.
    const int below = static_cast<int>(q == 0 ? p / 2 : (p + 1) / 2);
    const int kp = std::min(below, len);
    std::fill(out, out + kp, 0);
    std::copy(mw + kp, mw + len, out + kp);
    if (kp < len && (q == 0 ? 2 * static_cast<priority>(kp) + 1 : 2 * static_cast<priority>(kp)) == p) {
      ++out[kp];
      // Carry: a position that passes its bound is reset and the next one of
      // the same player grows by 1; overflow at the highest position is top.
      // (Growing it by 2 skips measures and can top a measure that the
      // least fixpoint leaves below top, handing player 0's nodes to 1.)
      const int* bound = bound_[q].data();
      for (int k = kp; k < len; ++k) {
        if (out[k] <= bound[k]) break;
        out[k] = 0;
        if (k + 1 < len) {
          out[k + 1] += 1;
        } else {
          std::fill(out, out + len, top_);
          return true;
        }
      }
    }
    return false;
  }

  // The combined progress of v into best_ (with best_top_): for each player
  // the least progress over the successors when v is that player's, the
  // greatest otherwise (first in ascending successor order on ties). Where
  // v's measure of a player is top, so is that progress, and it is not
  // computed: a lift made it top from top successors' progress, or a
  // validity pass topped it together with the successors that keep v in
  // the valid set, and measures never decrease.
  void combined(node v) {
    const priority p = prio_[v];
    const node* first = succ_.data() + succ_off_[v];
    const node* last = succ_.data() + succ_off_[v + 1];
    for (int q = 0; q < 2; ++q) {
      if (is_top(q, v)) {
        std::fill(best_[q].begin(), best_[q].end(), top_);
        best_top_[q] = true;
        continue;
      }
      int* best = best_[q].data();
      int* tmp = tmp_[q].data();
      const bool own = owner_[v] == q;
      bool best_top = prog(q, p, *first, best);
      for (const node* w = first + 1; w != last; ++w) {
        const bool tmp_top = prog(q, p, *w, tmp);
        if (own ? less(q, tmp, tmp_top, best) : less(q, best, best_top, tmp)) {
          std::swap(best, tmp);
          best_top = tmp_top;
        }
      }
      if (best != best_[q].data()) std::copy(best, best + len_[q], best_[q].data());
      best_top_[q] = best_top;
    }
  }

  // Lifts v to its combined progress when that is greater for some player;
  // answers whether it did.
  bool lift(node v) {
    combined(v);
    if (!less(0, at(0, v), is_top(0, v), best_[0].data()) && !less(1, at(1, v), is_top(1, v), best_[1].data()))
      return false;
    for (int q = 0; q < 2; ++q) store(q, v, best_[q].data(), best_top_[q]);
    return true;
  }

  const node* pred_begin(node v) const { return pred_.data() + pred_off_[v]; }
  const node* pred_end(node v) const { return pred_.data() + pred_off_[v + 1]; }

  // Whether every node has a top measure for some player; counts from the
  // node after the last one found with none.
  bool all_settled() {
    for (; settled_upto_ < n_; ++settled_upto_)
      if (!is_top(0, settled_upto_) && !is_top(1, settled_upto_)) return false;
    return true;
  }

  std::string format_spm(node v) const {
    std::string out = "(";
    for (priority i = 0; i <= p_max_; ++i) {
      if (i > 0) out += ", ";
      const int q = i % 2 == 1 ? 0 : 1;
      out += str(at(q, v)[i / 2]);
    }
    out += ")";
    return out;
  }

  std::string format_spmidx() const {
    std::string out = "[";
    for (node v = 0; v < n_; ++v) {
      if (v > 0) out += ", ";
      out += str(v);
      if (g_[v].description) out += "(" + *g_[v].description + ")";
      out += ":";
      out += format_spm(v);
    }
    out += "]";
    return out;
  }

  // The validity pass for q: the nodes where q's measure is a consistent
  // witness for q are settled for q by topping the other player's measure.
  void update_valid_for(int q, work_list& main) {
    std::vector<char>& valid = valid_;
    valid.assign(static_cast<std::size_t>(n_), 1);
    work_list& local = local_;
    for (node v = 0; v < n_; ++v) local.add(v);
    int* tmp = tmp_[q].data();
    while (!local.empty()) {
      const node v = local.take();
      if (!valid[static_cast<std::size_t>(v)]) continue;
      const priority p = prio_[v];
      const node* first = succ_.data() + succ_off_[v];
      const node* last = succ_.data() + succ_off_[v + 1];
      const int* mv = at(q, v);
      bool invalid;
      if (is_top(q, v)) {
        invalid = true;
      } else if (owner_[v] == q) {
        // Invalid unless some valid successor's progress is not above mv.
        invalid = true;
        for (const node* w = first; w != last; ++w) {
          if (!valid[static_cast<std::size_t>(*w)]) continue;
          prog(q, p, *w, tmp);
          if (!less(q, mv, false, tmp)) {
            invalid = false;
            break;
          }
        }
      } else {
        invalid = false;
        for (const node* w = first; w != last; ++w)
          if (!valid[static_cast<std::size_t>(*w)]) {
            invalid = true;
            break;
          }
        if (!invalid)
          for (const node* w = first; w != last; ++w) {
            prog(q, p, *w, tmp);
            if (less(q, mv, false, tmp)) {
              invalid = true;
              break;
            }
          }
      }
      if (invalid) {
        valid[static_cast<std::size_t>(v)] = 0;
        for (const node* u = pred_begin(v); u != pred_end(v); ++u)
          if (valid[static_cast<std::size_t>(*u)]) local.add(*u);
      }
    }
    const int other = 1 - q;
    for (node i = 0; i < n_; ++i) {
      if (!valid[static_cast<std::size_t>(i)] || is_top(other, i)) continue;
      store_top(other, i);
      for (const node* u = pred_begin(i); u != pred_end(i); ++u) main.add(*u);
    }
  }

private:
  const paritygame& g_;
  const int n_;
  const int top_;
  const priority p_max_;
  int len_[2];
  // Per position of a player, the number of nodes of its priority: no
  // measure below top needs more at that position. (A bound of n + 1 at
  // every position is also sound, but the lifting then climbs through up to
  // (n + 2)^(P/2) measures before it settles.)
  std::vector<int> bound_[2];
  std::vector<int> m_[2];
  std::vector<char> top_flag_[2];
  std::vector<int> best_[2], tmp_[2];
  bool best_top_[2] = {false, false};
  // The game as flat arrays.
  std::vector<priority> prio_;
  std::vector<char> owner_;
  std::vector<std::size_t> succ_off_, pred_off_;
  std::vector<node> succ_, pred_;
  // The validity pass's flags and work list, kept between passes.
  std::vector<char> valid_;
  work_list local_{n_};
  node settled_upto_ = 0;
};

// ---------------------------------------------------------------------------
// One player's bounded measures

class one_player {
public:
  one_player(const paritygame& g, player pl, priority maxopp, measure_table& t, const normalisation& norm)
      : g_(g), pl_(pl), maxopp_(maxopp), t_(t), len_(t.positions), norm_(norm), a_(static_cast<std::size_t>(len_)),
        b_(static_cast<std::size_t>(len_)) {}

  bool is_top(const cell* m) const {
    for (int j = 0; j < len_; ++j)
      if (m[j].value != m[j].bound) return false;
    return true;
  }

  // A cell at its bound ranks above every cell below its bound.
  static bool lesscmp(const cell* a, const cell* b, int j) {
    return a[j].value < b[j].value || (a[j].value < a[j].bound && b[j].value == b[j].bound);
  }

  // The walk from the opponent's highest priority down to priority 0: for
  // player 0 measures of equal values compare as less, for player 1 the
  // least significant position decides by lesscmp.
  bool less(const cell* a, const cell* b) const {
    if (is_top(a)) return false;
    if (pl_ == 0 && maxopp_ >= 0) {
      for (int j = len_ - 1; j >= 0; --j)
        if (a[j].value != b[j].value) return lesscmp(a, b, j);
      return true;
    }
    for (int j = len_ - 1; j >= 1; --j)
      if (a[j].value != b[j].value) return lesscmp(a, b, j);
    return lesscmp(a, b, 0);
  }

  void prog(priority p, const cell* a, const cell* b, cell* out) const {
    std::copy(a, a + len_, out);
    if (is_top(b)) {
      for (int j = 0; j < len_; ++j) out[j].value = out[j].bound;
      return;
    }
    const priority opp = 1 - pl_;
    for (int j = 0; j < len_; ++j) {
      const priority i = 2 * static_cast<priority>(j) + opp;
      if (i < p) {
        out[j].value = 0;
      } else if (i == p) {
        if (b[j].value == INT64_MAX) throw Qorexceptions::Failure("Smallprogress.solve_scc_reach: measure value overflow");
        out[j].value = b[j].value + 1;
      } else {
        out[j].value = b[j].value;
      }
    }
    norm_(out, len_, p);
  }

  void update(node v) {
    const Paritygame::node_slot& s = g_[v];
    if (s.priority < 0) return;
    cell* mv = t_.at(v);
    if (is_top(mv)) return;
    const bool own = s.owner == pl_;
    // The selection starts at a random successor and visits all of them in
    // ascending order (ns_minarg / ns_maxarg).
    node c = Paritygame::ns_some(s.successors);
    cell* fc = a_.data();
    cell* fx = b_.data();
    prog(s.priority, mv, t_.at(c), fc);
    for (node x : s.successors) {
      if (x == c) continue;  // an element never replaces itself by value
      prog(s.priority, mv, t_.at(x), fx);
      if (own ? less(fx, fc) : less(fc, fx)) {
        c = x;
        std::swap(fc, fx);
      }
    }
    bool differs = false;
    for (int j = 0; j < len_ && !differs; ++j) differs = fc[j].value != mv[j].value;
    if (!differs || !less(mv, fc)) return;
    Basics::message(3, [this, v] { return "Enqueuing predecessors of " + str(v) + " for " + str(pl_) + "\n"; });
    for (node u : s.predecessors) wl_->add(u);
    std::copy(fc, fc + len_, mv);
    Basics::message(3, [this] { return "Updating small progress measure for " + str(pl_) + ": \n" + format_spmidx() + "\n"; });
  }

  std::string format_spm(node v) const {
    std::string out = "(";
    const cell* m = t_.at(v);
    for (int j = 0; j < len_; ++j) {
      if (j > 0) out += ", ";
      out += str(m[j].value) + "/" + str(m[j].bound);
    }
    out += ")";
    return out;
  }

  std::string format_spmidx() const {
    std::string out = "[";
    for (node v = 0; v < g_.size(); ++v) {
      if (v > 0) out += ", ";
      out += str(v) + ":" + format_spm(v);
    }
    out += "]";
    return out;
  }

  const paritygame& g_;
  const player pl_;
  const priority maxopp_;
  measure_table& t_;
  const int len_;
  const normalisation& norm_;
  work_list* wl_ = nullptr;
  std::vector<cell> a_, b_;
};

} // namespace

// ---------------------------------------------------------------------------

solver_result solve_p(paritygame& game) {
  check_game(game, true, "Smallprogress.solve'");
  const int n = game.size();
  if (n == 0) return {solution(), strategy()};
  if (n > INT_MAX - 3) throw Qorexceptions::InvalidArgument("Smallprogress.solve': too many nodes");
  priority max_prio = 0;
  for (node v = 0; v < n; ++v) max_prio = std::max(max_prio, game[v].priority);
  if (max_prio >= INT_MAX || static_cast<std::size_t>(max_prio + 1) > max_cells / static_cast<std::size_t>(n))
    throw Qorexceptions::InvalidArgument("Smallprogress.solve': a measure table of " + str(n) + " nodes with " +
                                         str(max_prio + 1) + " positions each is too large");

  auto st = std::make_unique<two_player>(game, max_prio);
  two_player& s = *st;
  msg_tagged(3, [&game] { return "\nNow solving the following scc: \n" + Paritygame::format_game(game); });
  msg_tagged(3, [&s] { return "\nInit small progress measure: \n" + s.format_spmidx() + "\n"; });

  // Below verbosity 2 no tagged message is written, and the time a
  // suppressed one would stamp is never shown: the lifting skips them.
  const bool talk = Basics::verbosity() >= 2;
  work_list wl(n);
  for (node v = 0; v < n; ++v) wl.add(v);
  std::int64_t dequeued = 0;
  while (!wl.empty()) {
    const node v = wl.take();
    if (talk) msg_tagged(3, [v] { return "Dequeuing " + str(v) + "\n"; });
    if (s.lift(v)) {
      if (talk) msg_tagged(3, [v] { return "Enqueuing predecessors of " + str(v) + "\n"; });
      for (const node* u = s.pred_begin(v); u != s.pred_end(v); ++u) wl.add(*u);
      if (talk) msg_tagged(3, [&s] { return "Updating small progress measure: \n" + s.format_spmidx() + "\n"; });
    }
    // A pass only tops the other player's measure at nodes where neither
    // measure is top yet; once every node has a top measure it changes
    // nothing and is skipped. (A top measure stays top: the progress of a
    // node whose measure is top is top again.)
    if (++dequeued % n == 0 && !s.all_settled()) {
      s.update_valid_for(0, wl);
      s.update_valid_for(1, wl);
    }
  }

  solution sol = Paritygame::sol_create(game);
  strategy strat = Paritygame::str_create(game);
  for (node i = 0; i < n; ++i) {
    if (talk) msg_tagged(3, [i] { return "Checking " + str(i) + "\n"; });
    if (s.is_top(0, i))
      sol[static_cast<std::size_t>(i)] = 1;
    else if (s.is_top(1, i))
      sol[static_cast<std::size_t>(i)] = 0;
    else
      throw Qorexceptions::Failure("[Smallprogress.solve'] impossible: no top value");
  }
  for (node i = 0; i < n; ++i) {
    const int o = game[i].owner;
    if (sol[static_cast<std::size_t>(i)] != o) continue;
    strat[static_cast<std::size_t>(i)] = ns_minarg(
        game[i].successors, [](node w) { return w; },
        [&s, o](node a, node b) { return s.less(o, s.at(o, a), s.is_top(o, a), s.at(o, b)); });
  }
  return {std::move(sol), std::move(strat)};
}

solver_result solve(paritygame& game) {
  return Univsolve::universal_solve_global(solve_p, game);
}

void register_() {
  Solverregistry::register_solver(solve, "smallprog", "sp", "use the small progress measure algorithm due to Jurdzinski");
}

// ---------------------------------------------------------------------------

solver_result solve_scc_reach(const paritygame& game, player pl, measure_table& table, const normalisation& norm) {
  static const char* who = "Smallprogress.solve_scc_reach";
  if (pl != 0 && pl != 1) throw Qorexceptions::InvalidArgument(std::string(who) + ": player " + str(pl));
  if (!norm) throw Qorexceptions::InvalidArgument(std::string(who) + ": no normalisation");
  check_game(game, false, who);
  const int n = game.size();
  if (n == 0) return {solution(), strategy()};
  const priority maxopp = Paritygame::pg_max_prio_for(game, 1 - pl);
  const priority positions = maxopp / 2 + 1;
  if (table.positions != positions ||
      table.cells.size() != static_cast<std::size_t>(n) * static_cast<std::size_t>(positions))
    throw Qorexceptions::InvalidArgument(std::string(who) + ": the table must hold " + str(positions) +
                                         " cells for each of the " + str(n) + " nodes");
  for (const cell& c : table.cells)
    if (c.value < 0 || c.bound < c.value || c.bound == INT64_MAX)
      throw Qorexceptions::InvalidArgument(std::string(who) + ": a cell " + str(c.value) + "/" + str(c.bound) +
                                           " outside 0 <= value <= bound < 2^63 - 1");

  one_player s(game, pl, maxopp, table, norm);
  Basics::message(3, [&game] { return "\nNow solving the following scc: \n" + Paritygame::format_game(game); });
  Basics::message(3, [&s] { return "\nInit small progress measure: \n" + s.format_spmidx() + "\n"; });

  work_list wl(n);
  s.wl_ = &wl;
  for (node v = 0; v < n; ++v) wl.add(v);
  while (!wl.empty()) {
    const node v = wl.take();
    Basics::message(3, [v, pl] { return "Dequeuing " + str(v) + " for " + str(pl) + "\n"; });
    s.update(v);
  }

  solution sol = Paritygame::sol_create(game);
  strategy strat = Paritygame::str_create(game);
  for (node i = 0; i < n; ++i) {
    if (game[i].priority < 0) continue;
    Basics::message(3, [i] { return "Checking " + str(i) + "\n"; });
    const int w = s.is_top(table.at(i)) ? 1 - pl : pl;
    sol[static_cast<std::size_t>(i)] = w;
    if (game[i].owner == pl && w == pl) {
      // The successor of least progress: at the end that progress is not
      // above the node's own measure, which makes the choice a winning one.
      // (Comparing the successors' own measures, whose bounds differ from
      // node to node, can choose a successor that does not keep the win.)
      const cell* mi = table.at(i);
      const priority p = game[i].priority;
      std::vector<cell> fx(static_cast<std::size_t>(table.positions));
      strat[static_cast<std::size_t>(i)] = ns_minarg(
          game[i].successors,
          [&](node x) {
            s.prog(p, mi, table.at(x), fx.data());
            return fx;
          },
          [&s](const std::vector<cell>& a, const std::vector<cell>& b) { return s.less(a.data(), b.data()); });
    }
  }
  return {std::move(sol), std::move(strat)};
}

} // namespace Smallprogress
