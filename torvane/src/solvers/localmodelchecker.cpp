#include "torvane/src/solvers/localmodelchecker.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Localmodelchecker {

using Paritygame::paritygame;
using Paritygame::partial_paritygame;
using Paritygame::partial_solution;
using Paritygame::solver_result;
using Qorbasedata::lazy_list;

namespace {

using Qorstrings::str;

// Parity of a priority (0 even, 1 odd).
player parity(priority p) { return static_cast<player>(p & 1); }

} // namespace

// ---------------------------------------------------------------------------
// Index: a shared list from the least element up. Every cell also knows the
// greatest element of the list it starts, so the end of a list is at hand
// without walking to it. Reference counts are plain: the library is
// single-threaded.

struct index_set::cell {
  priority prio;
  std::int64_t count;
  cell* next;
  priority max_prio;
  std::int64_t max_count;
  long refs;
};

namespace {

using cell = index_set::cell;

void retain(cell* c) noexcept {
  if (c) ++c->refs;
}

// A loop, not a recursion: indices as long as a play are released here.
void release(cell* c) noexcept {
  while (c && --c->refs == 0) {
    cell* n = c->next;
    delete c;
    c = n;
  }
}

bool less_pair(const cell* a, const cell* b) {
  return a->prio < b->prio || (a->prio == b->prio && a->count < b->count);
}
bool same_pair(const cell* a, const cell* b) { return a->prio == b->prio && a->count == b->count; }

// The greatest element of the symmetric difference of a and b: side +1 when
// it lies in a, -1 when in b, 0 when the sets are equal. Both lists ascend
// by priority with distinct priorities, so a merge walk visits the elements
// of the difference in ascending order; a shared cell ends the walk, since
// what follows it is common to both.
struct difference {
  int side;
  priority prio;
};

difference greatest_difference(const cell* a, const cell* b, bool only_a) {
  difference d{0, 0};
  while (a && b) {
    if (a == b) return d;
    if (same_pair(a, b)) {
      a = a->next;
      b = b->next;
    } else if (less_pair(a, b)) {
      d = {1, a->prio};
      a = a->next;
    } else {
      if (!only_a) d = {-1, b->prio};
      b = b->next;
    }
  }
  if (a) return {1, a->max_prio};
  if (b && !only_a) return {-1, b->max_prio};
  return d;
}

} // namespace

index_set::index_set(const index_set& other) noexcept : c_(other.c_) { retain(c_); }

index_set& index_set::operator=(const index_set& other) noexcept {
  retain(other.c_);
  release(c_);
  c_ = other.c_;
  return *this;
}

index_set& index_set::operator=(index_set&& other) noexcept {
  if (this != &other) {
    release(c_);
    c_ = other.c_;
    other.c_ = nullptr;
  }
  return *this;
}

index_set::~index_set() { release(c_); }

std::vector<std::pair<priority, std::int64_t>> index_set::elements_descending() const {
  std::vector<std::pair<priority, std::int64_t>> out;
  for (const cell* c = c_; c; c = c->next) out.emplace_back(c->prio, c->count);
  std::reverse(out.begin(), out.end());
  return out;
}

index_set updateIndex(priority p, const index_set& idx) {
  cell* c = idx.c_;
  while (c && c->prio < p) c = c->next;
  std::int64_t count = 1;
  if (c && c->prio == p) {
    count = static_cast<std::int64_t>(static_cast<std::uint64_t>(c->count) + 1u);
    c = c->next;
  }
  cell* n = new cell{p, count, c, p, count, 1};
  if (c) {
    n->max_prio = c->max_prio;
    n->max_count = c->max_count;
    retain(c);
  }
  return index_set(n);
}

bool compatindex(const index_set& current, const index_set& recorded, player pl) {
  const difference d = greatest_difference(current.first(), recorded.first(), false);
  if (d.side == 0) return true;
  if (d.side > 0) return parity(d.prio) == pl;
  return parity(d.prio) != pl;
}

player winsOn(const index_set& earlier, const index_set& later) {
  const difference d = greatest_difference(later.first(), earlier.first(), true);
  if (d.side == 0) throw Qorexceptions::Failure("impossible");
  return parity(d.prio);
}

bool equal(const index_set& a, const index_set& b) {
  return greatest_difference(a.first(), b.first(), false).side == 0;
}

std::string format_index(const index_set& idx) {
  std::string s = "[";
  bool first = true;
  for (const auto& [p, c] : idx.elements_descending()) {
    if (!first) s += ", ";
    first = false;
    s += str(p);
    if (c > 1) s += "^" + str(c);
  }
  return s + "]";
}

// ---------------------------------------------------------------------------
// The exploration

namespace {

struct knowledge_entry {
  std::int64_t time;
  index_set idx;
};

struct occurrence_t {
  index_set idx;
  std::int64_t time;
  bool flags[2];
};

// Lists that the algorithm keeps newest first are vectors with the newest
// element at the back.
struct node_info {
  node v;
  priority prio;
  player owner;
  std::vector<knowledge_entry> knowledge[2];
  std::vector<node> moves;  // one per entry of the owner's knowledge
  std::optional<occurrence_t> occurrence;
};

struct node_info;

struct gamelist_entry {
  node v;
  node_info* info;  // the table's records stay in place
  index_set idx;
  lazy_list<node> untried;
};

// The state of one run; the answer function keeps it.
struct checker {
  partial_paritygame game;
  // The table of explored nodes, in the order they were first met; node ids
  // in a dense range find their slot through a flat array, others through a
  // hash map.
  std::deque<node_info> infos;
  std::vector<int> dense;
  std::unordered_map<node, int> sparse;
  std::int64_t counter = 0;
  // Per player, disjoint intervals (lo, hi) of void time stamps, oldest first.
  std::vector<std::pair<std::int64_t, std::int64_t>> invalid_spans[2];
  std::vector<gamelist_entry> gamelist;

  explicit checker(const partial_paritygame& g) : game(g) {}

  node_info* find(node v) {
    if (v >= 0 && static_cast<std::size_t>(v) < dense.size()) {
      const int k = dense[static_cast<std::size_t>(v)];
      if (k >= 0) return &infos[static_cast<std::size_t>(k)];
    }
    if (sparse.empty()) return nullptr;
    auto it = sparse.find(v);
    return it == sparse.end() ? nullptr : &infos[static_cast<std::size_t>(it->second)];
  }

  // getNodeInfo: the node's record, made on first use with its data.
  node_info& get(node v) {
    if (node_info* i = find(v)) return *i;
    const auto [pr, pl] = game.data(v);
    if (pr < 0 || (pl != 0 && pl != 1))
      throw Qorexceptions::Failure("Localmodelchecker: node " + str(v) + " has priority " + str(pr) + " and owner " +
                                   str(pl) + ", which no node of a game has");
    const int k = static_cast<int>(infos.size());
    infos.push_back(node_info{v, pr, pl, {}, {}, std::nullopt});
    const std::size_t bound = 4 * infos.size() + 4096;
    if (v >= 0 && static_cast<std::size_t>(v) < bound) {
      if (static_cast<std::size_t>(v) >= dense.size())
        dense.resize(std::max(static_cast<std::size_t>(v) + 1, std::min(2 * dense.size(), bound)), -1);
      dense[static_cast<std::size_t>(v)] = k;
    } else {
      sparse.emplace(v, k);
    }
    return infos.back();
  }

  bool isValid(player pl, std::int64_t t) const {
    const auto& spans = invalid_spans[pl];
    // The interval with the greatest lo <= t decides.
    auto it = std::upper_bound(spans.begin(), spans.end(), t,
                               [](std::int64_t x, const std::pair<std::int64_t, std::int64_t>& s) { return x < s.first; });
    if (it == spans.begin()) return true;
    --it;
    return it->second < t;
  }

  // invalidate with addTo: [t, now] joins the player's spans, swallowing the
  // later ones and merging with one it overlaps.
  void invalidate(std::int64_t t, player pl) {
    const std::int64_t now = counter;
    auto& spans = invalid_spans[pl];
    while (!spans.empty() && spans.back().first > t) spans.pop_back();
    if (!spans.empty() && spans.back().second >= t)
      spans.back().second = now;
    else
      spans.emplace_back(t, now);
    ++counter;
  }

  void addKnowledge(node_info& info, index_set idx, player pl, std::optional<node> decision) {
    info.knowledge[pl].push_back(knowledge_entry{counter, std::move(idx)});
    if (decision) info.moves.push_back(*decision);
  }

  // lookAt: drops the void entries at the head of the player's list (with
  // the owner's moves beside them); the newest valid entry alone decides.
  bool lookAt(node_info& info, const index_set& idx, player pl) {
    auto& list = info.knowledge[pl];
    while (!list.empty() && !isValid(pl, list.back().time)) {
      list.pop_back();
      if (pl == info.owner && !info.moves.empty()) info.moves.pop_back();
    }
    if (list.empty()) return false;
    return compatindex(idx, list.back().idx, pl);
  }

  std::optional<player> getKnowledge(node_info& info, const index_set& idx) {
    if (lookAt(info, idx, 0)) return 0;
    if (lookAt(info, idx, 1)) return 1;
    return std::nullopt;
  }

  std::optional<player> getWinsByRepeat(node_info& info, const index_set& idx) {
    if (!info.occurrence) return std::nullopt;
    const player w = winsOn(info.occurrence->idx, idx);
    info.occurrence->flags[w] = true;
    return w;
  }

  void backtrackingThrough(node_info& info, player w) {
    if (!info.occurrence) throw Qorexceptions::Failure("impossible");
    const occurrence_t occ = std::move(*info.occurrence);
    info.occurrence.reset();
    // Knowledge of the loser recorded since u entered the play may rest on
    // a repeat at u that the loser was credited with.
    if (occ.flags[1 - w]) invalidate(occ.time, 1 - w);
  }

  // The move beside the newest entry of the player that is still valid.
  std::optional<node> get_strategy_decision(const node_info& info, player w) const {
    const auto& list = info.knowledge[w];
    const std::size_t m = info.moves.size();
    for (std::size_t k = list.size(); k-- > 0;) {
      // Entries and moves are aligned from the newest end.
      const std::size_t back = list.size() - 1 - k;
      if (back >= m) break;
      if (isValid(w, list[k].time)) return info.moves[m - 1 - back];
    }
    return std::nullopt;
  }

  // -- messages --------------------------------------------------------

  std::string fmtnode(node v) const {
    std::optional<std::string> d = game.description(v);
    return d ? *d : std::string("[None]");
  }

  std::string format_position(node v, const index_set& idx) const { return "(" + fmtnode(v) + "," + format_index(idx) + ")"; }

  std::string format_game_list() {
    std::string s = "[";
    for (std::size_t k = gamelist.size(); k-- > 0;) {
      const gamelist_entry& e = gamelist[k];
      if (k + 1 != gamelist.size()) s += ", ";
      std::string untried = "[";
      bool first = true;
      for (lazy_list<node> l = e.untried; !Qorbasedata::LazyList::empty(l);) {
        auto [rest, x] = Qorbasedata::LazyList::next(l);
        if (!first) untried += ", ";
        first = false;
        untried += fmtnode(x);
        l = std::move(rest);
      }
      untried += "]";
      node_info* info = find(e.v);
      if (!info || !info->occurrence) throw Qorexceptions::Failure("impossible");
      const occurrence_t& o = *info->occurrence;
      const std::string flags = o.flags[0] ? (o.flags[1] ? "{0,1}" : "{0}") : (o.flags[1] ? "{1}" : "{}");
      s += "(" + format_position(e.v, e.idx) + "," + untried + "," + str(o.time) + "," + flags + ")";
    }
    return s + "]";
  }

  std::string format_decisions(player pl) const {
    std::string s = "[";
    bool first_node = true;
    for (std::size_t k = infos.size(); k-- > 0;) {
      const node_info& info = infos[k];
      std::string entries;
      bool any = false;
      for (std::size_t j = info.knowledge[pl].size(); j-- > 0;) {
        const knowledge_entry& e = info.knowledge[pl][j];
        if (!isValid(pl, e.time)) continue;
        if (any) entries += ", ";
        any = true;
        entries += "(" + format_index(e.idx) + "," + str(e.time) + ")";
      }
      if (!any) continue;
      if (!first_node) s += ", ";
      first_node = false;
      s += fmtnode(info.v) + "->[" + entries + "]";
    }
    return s + "]";
  }

  std::string dumps() {
    return "  Gamelist = " + format_game_list() + "\n  Decisions0 = " + format_decisions(0) +
           "\n  Decisions1 = " + format_decisions(1) + "\n\n";
  }

  // -- explore, backtrack, chk as one loop -------------------------------

  player run() {
    msg_tagged(2, [this] { return "Exploring graph, starting with " + str(game.start) + "...\n"; });
    node v = game.start;
    index_set idx = updateIndex(get(v).prio, index_set());
    bool exploring = true;
    player w = 0;  // the winner being backtracked with
    while (true) {
      if (exploring) {
        // Every step would read the clock for a suppressed message; below
        // verbosity 2 none of these is written.
        if (Basics::verbosity() >= 2) {
          if (Basics::verbosity() <= 2) msg_tagged(2, [this] { return "Counter #" + str(counter) + "\r"; });
          msg_tagged(3, [&] { return "Explore " + format_position(v, idx) + " at " + str(counter) + "\n" + dumps(); });
        }
        ++counter;
        node_info& info = get(v);
        if (std::optional<player> k = getKnowledge(info, idx)) {
          w = *k;
          exploring = false;
          continue;
        }
        if (std::optional<player> r = getWinsByRepeat(info, idx)) {
          w = *r;
          exploring = false;
          continue;
        }
        lazy_list<node> succs = game.successors(v);
        if (Qorbasedata::LazyList::empty(succs)) {
          // A dead end is lost by its owner.
          w = 1 - info.owner;
          exploring = false;
          continue;
        }
        auto [rest, x] = Qorbasedata::LazyList::next(succs);
        info.occurrence = occurrence_t{idx, counter, {false, false}};
        const priority px = get(x).prio;
        gamelist.push_back(gamelist_entry{v, &info, idx, std::move(rest)});
        idx = updateIndex(px, idx);
        v = x;
        continue;
      }
      // chk, with v the node just left.
      if (Basics::verbosity() >= 3)
        msg_tagged(3, [&] {
          return "Backtracking " + fmtnode(v) + " w.r.t. player " + str(w) + " at " + str(counter) + "\n" + dumps();
        });
      if (gamelist.empty()) return w;
      gamelist_entry& top = gamelist.back();
      node_info& u = *top.info;
      std::optional<node> decision;
      if (u.owner == w) {
        decision = v;
      } else if (!Qorbasedata::LazyList::empty(top.untried)) {
        auto [rest, x] = Qorbasedata::LazyList::next(top.untried);
        top.untried = std::move(rest);
        idx = updateIndex(get(x).prio, top.idx);
        v = x;
        exploring = true;
        continue;
      }
      // keepBacktracking
      backtrackingThrough(u, w);
      addKnowledge(u, std::move(top.idx), w, decision);
      v = top.v;
      gamelist.pop_back();
    }
  }
};

} // namespace

partial_solution partially_solve(const partial_paritygame& game) {
  auto state = std::make_shared<checker>(game);
  const player w = state->run();
  msg_tagged(2, [] { return std::string("\n"); });
  // The play is over; only the table and the spans are needed from here on.
  state->gamelist.clear();
  state->gamelist.shrink_to_fit();
  return [state, w](node u) -> std::pair<player, std::optional<node>> {
    const node_info* info = state->find(u);
    player owner;
    if (info) {
      owner = info->owner;
    } else {
      const auto [pr, pl] = state->game.data(u);
      (void)pr;
      owner = pl;
    }
    if (owner != w) return {w, std::nullopt};
    std::optional<node> move = info ? state->get_strategy_decision(*info, w) : std::nullopt;
    if (!move) return {Paritygame::plr_none, std::nullopt};
    return {w, move};
  };
}

solver_result solve_p(paritygame& game) { return Paritygame::partially_solve_dominion(game, 0, partially_solve); }

solver_result solve(paritygame& game) {
  return Univsolve::universal_solve_global(solve_p, game);
}

void register_() {
  const std::string description = "use the model checking algorithm due to Stevens / Stirling";
  Solverregistry::register_partial_solver(partially_solve, "modelchecker", "mc", description);
  Solverregistry::register_solver(solve, "modelchecker", "mc", description);
}

} // namespace Localmodelchecker
