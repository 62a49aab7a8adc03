/*
 * Rewrites parity games into other parity games and carries solutions of the rewritten games back.
 * Some operations edit the given game in place; the others count the slots they need, fill a
 * builder with nodes and successor sets, and let its finish step derive the predecessor sets. A
 * slot with a negative priority is undefined and is passed over. Nodes added to a finite game get
 * numbers from the old slot count n upward, so the original nodes keep theirs and the reverting
 * operations can cut a solution at n and translate choices of n or more. The lazily computed
 * partial game has no such n and interleaves original and inserted nodes instead.
 */
#include "torvane/src/paritygame/transformations.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "qorlib/src/data/qorstrings.hpp"

namespace Transformations {

using namespace Paritygame;

// A loop whose priority is bad for the node's owner is a move the owner loses by repeating, so
// dropping it does not change who wins. For example, node 2 of player 0 with priority 3 and
// successors {2, 5} keeps only {5}.
std::vector<node> remove_useless_self_cycles_inplace(paritygame& g) {
  std::vector<node> removed;
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    if (s.priority < 0 || prio_good_for_player(s.priority, s.owner)) continue;
    // The loop must not be the only move: deleting it then would create a dead end.
    if (s.successors.size() > 1 && s.successors.contains(i)) {
      pg_del_edge(g, i, i);
      removed.push_back(i);
    }
  }
  // Collected in ascending order, handed out in descending order.
  std::reverse(removed.begin(), removed.end());
  return removed;
}

// Renumbers the priorities as low as possible while keeping their order and parity, and returns a
// table from new priority to old, with -1 for unused values. The priorities 3, 7, 8, 12 become 1,
// 3, 4, 6; with merge, neighbours of equal parity share a value, giving 1, 1, 2, 2. A game without
// defined nodes yields the table {-1}.
std::vector<priority> compact_prio_inplace(paritygame& g, bool merge) {
  // The distinct priorities, ascending. When they lie in a range not much
  // wider than the number of nodes, a table over the range replaces sorting
  // and searching.
  // The defined priorities are copied in the first pass over the slots, so
  // that only the last pass, which writes them, reads the slots again.
  priority lo = -1, hi = -1;
  std::vector<priority> present;
  present.reserve(static_cast<std::size_t>(g.size()));
  for (node i = 0; i < g.size(); ++i) {
    const priority p = g[i].priority;
    if (p < 0) continue;
    if (lo < 0 || p < lo) lo = p;
    if (p > hi) hi = p;
    present.push_back(p);
  }
  // Taken now because present is moved from in the sorting branch.
  const std::size_t defined = present.size();
  // With 10 defined nodes the table is used while hi - lo stays below 104, so its size is bounded
  // by the size of the game.
  const bool dense = defined > 0 && static_cast<std::uint64_t>(hi - lo) < 4 * static_cast<std::uint64_t>(defined) + 64;
  std::vector<int> rank;  // dense: index in old of priority lo + j
  std::vector<priority> old;
  if (dense) {
    rank.assign(static_cast<std::size_t>(hi - lo) + 1, -1);
    // 0 only marks a priority as present here; the next loop replaces each mark with the real
    // index, visiting every entry once, so a mark and the index 0 are not confused.
    for (priority p : present) rank[static_cast<std::size_t>(p - lo)] = 0;
    for (std::size_t j = 0; j < rank.size(); ++j)
      if (rank[j] == 0) {
        rank[j] = static_cast<int>(old.size());
        old.push_back(lo + static_cast<priority>(j));
      }
  } else {
    old = std::move(present);
    std::sort(old.begin(), old.end());
    old.erase(std::unique(old.begin(), old.end()), old.end());
  }
  // New value of each distinct old priority, ascending.
  std::vector<priority> fresh(old.size());
  priority cur = 0;
  for (std::size_t k = 0; k < old.size(); ++k) {
    const priority p = old[k];
    if (k == 0) {
      // The smallest priority drops to 0 or 1, whichever has its parity.
      cur = p % 2;
    } else {
      const priority last = old[k - 1];
      // A parity change needs a step of 1 and equal parity a step of 2; when merging, equal parity
      // takes no step.
      if (!(merge && p % 2 == last % 2)) cur += p % 2 != last % 2 ? 1 : 2;
    }
    fresh[k] = cur;
  }
  // cur is now the greatest new priority, so cur + 1 entries cover all of them, and one entry
  // remains even if there was no priority.
  std::vector<priority> map(static_cast<std::size_t>(cur + 1), -1);
  // Going upward lets later entries overwrite earlier ones, so a merged value maps back to the
  // greatest old priority of its group: 3, 7, 8, 12 give {-1, 7, 12}.
  for (std::size_t k = 0; k < old.size(); ++k) map[static_cast<std::size_t>(fresh[k])] = old[k];
  for (node i = 0; i < g.size(); ++i) {
    const priority p = g[i].priority;
    if (p < 0) continue;
    const std::size_t k = dense ? static_cast<std::size_t>(rank[static_cast<std::size_t>(p - lo)])
                                : static_cast<std::size_t>(std::lower_bound(old.begin(), old.end(), p) - old.begin());
    pg_set_priority(g, i, fresh[k]);
  }
  return map;
}

namespace {

// x + 1 without leaving the range of priorities.
priority next_above(priority x) { return x == INT64_MAX ? x : x + 1; }

// The span of thresholds noted by the neighbours on one side of a node: the node's rise matters to
// some of them once it reaches low, and to all noted ones once it reaches high. Both ends are -1
// when nothing is noted.
struct interval {
  priority low = -1, high = -1;
  bool set() const { return low >= 0 || high >= 0; }
  void widen(priority x) {
    if (!set()) {
      low = high = x;
    } else if (x < low) {
      low = x;
    } else if (x > high) {
      high = x;
    }
  }
  void unset() { low = high = -1; }
};

// Returns -1 for an empty set, so that a side without neighbours drops out of the maximum taken by
// the caller.
priority min_prio(const paritygame& g, const nodeset& s) {
  priority m = -1;
  for (node u : s)
    if (m < 0 || g[u].priority < m) m = g[u].priority;
  return m;
}

} // namespace

// Raises a node to the least priority among its predecessors or among its successors, whichever is
// greater, until nothing changes. A play that returns to the node passes such a neighbour each
// time, so the greatest priority seen again and again stays the same. A node of priority 1 with
// predecessors 4, 6 and successors 3, 5 rises to 4. Priorities only go up, and only to values
// already present, so the work list runs dry.
void priority_propagation_inplace(paritygame& g) {
  const int n = g.size();
  std::vector<interval> succ_iv(static_cast<std::size_t>(n)), pred_iv(static_cast<std::size_t>(n));
  std::vector<node> queue;  // duplicate-free: a node waits at most once
  std::vector<char> waiting(static_cast<std::size_t>(n), 0);
  std::size_t head = 0;
  auto enqueue = [&](node v) {
    if (waiting[static_cast<std::size_t>(v)]) return;
    waiting[static_cast<std::size_t>(v)] = 1;
    queue.push_back(v);
  };
  for (node v = 0; v < n; ++v)
    if (g[v].priority >= 0) enqueue(v);
  while (head < queue.size()) {
    const node v = queue[head++];
    // Cleared before the node is handled, so that a neighbour rising later can queue it again.
    waiting[static_cast<std::size_t>(v)] = 0;
    // Drops the consumed front once it is both long and more than half of the queue, which keeps
    // memory in bounds without shifting the rest too often.
    if (head > 4096 && head * 2 > queue.size()) {
      queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    const node_slot& s = g[v];
    const priority pr = s.priority;
    const priority m = std::max(min_prio(g, s.predecessors), min_prio(g, s.successors));
    // The priority v will have after this visit.
    const priority t = std::max(m, pr);
    // v can gain from a neighbour again only when that neighbour climbs above t, so t + 1 is noted
    // there. This has to happen even when v itself does not rise, hence before the early exit
    // below.
    for (node u : s.predecessors)
      if (g[u].priority <= t) succ_iv[static_cast<std::size_t>(u)].widen(next_above(t));
    for (node u : s.successors)
      if (g[u].priority <= t) pred_iv[static_cast<std::size_t>(u)].widen(next_above(t));
    if (pr >= m) continue;
    pg_set_priority(g, v, m);
    interval& si = succ_iv[static_cast<std::size_t>(v)];
    interval& pi = pred_iv[static_cast<std::size_t>(v)];
    // Successors are woken only if one of them noted a threshold that m reaches, and only those
    // still below m, since others cannot be raised by v.
    if (si.set() && si.low <= m)
      for (node u : s.successors)
        if (g[u].priority < m) enqueue(u);
    if (pi.set() && pi.low <= m)
      for (node u : s.predecessors)
        if (g[u].priority < m) enqueue(u);
    // Thresholds met by this rise are used up. A span of 3 to 8 becomes 6 to 8 when m is 5 and is
    // cleared when m is 8.
    for (interval* iv : {&si, &pi}) {
      if (!iv->set()) continue;
      if (m >= iv->high)
        iv->unset();
      else if (iv->low <= m)
        iv->low = next_above(m);
    }
  }
}

// A forward search from i through nodes of priority below i's finds a cycle
// on which i's priority is the greatest exactly when the same search over
// predecessors does, so one direction decides.
void anti_propagation_inplace(paritygame& g) {
  const int n = g.size();
  std::vector<node> stack;
  for (node i = 0; i < n; ++i) {
    const priority p = g[i].priority;
    // Priority 0 cannot be lowered further, and a negative one marks an undefined slot.
    if (p <= 0) continue;
    // Each start node needs its own set of visited nodes, because the bound p differs from one
    // search to the next.
    detail::scratch visited(n);
    stack.clear();
    stack.push_back(i);
    bool found = false;
    while (!stack.empty() && !found) {
      const node x = stack.back();
      stack.pop_back();
      for (node w : g[x].successors) {
        if (w == i) {
          found = true;
          break;
        }
        // Nodes of equal priority block the search too, since i's priority has to be the strict
        // maximum of the cycle.
        if (g[w].priority < p && !visited.has(w)) {
          visited.set(w, 1);
          stack.push_back(w);
        }
      }
    }
    // The new value is seen by the searches of later nodes, and that matters. On a cycle of two
    // nodes of priority 5 the first finds no way through its equal and drops to 0; the second then
    // finds the cycle and keeps 5. Deciding both from the old priorities would lose the 5
    // altogether.
    if (!found) pg_set_priority(g, i, 0);
  }
}

// ---------------------------------------------------------------------------
// Building new games

namespace {

[[noreturn]] void fail(const char* op, const std::string& why) {
  throw Qorexceptions::InvalidArgument(std::string("Transformations.") + op + ": " + why);
}

using Qorstrings::str;

// The slot count of a result, which must stay within the range of node ids.
int slot_count(const char* op, std::int64_t n) {
  // Callers add up the count in 64 bits, so an excess shows here instead of wrapping around in an
  // int.
  if (n < 0 || n > std::numeric_limits<int>::max()) fail(op, "the result would have " + str(n) + " slots");
  return static_cast<int>(n);
}

// Operations that hand a node to the opponent, or index by owner, need the owner to be 0 or 1.
void check_player(const char* op, const paritygame& g, node v) {
  const player p = g[v].owner;
  if (p != 0 && p != 1) fail(op, "node " + str(v) + " has owner " + str(p) + ", which is not a player");
}

void check_owners(const char* op, const paritygame& g) {
  for (node v = 0; v < g.size(); ++v)
    if (g[v].priority >= 0) check_player(op, g, v);
}

// The priority that makes the owner of a dead end lose.
priority losing_for(player p) { return p == 0 ? 1 : 0; }

// An absent description stays absent and does not become a lone quote mark.
shared_text primed(const shared_text& d) { return d ? shared_text(*d + "'") : shared_text(); }

nodeset single(node w) {
  nodeset s;
  s.append_greater(w);
  return s;
}

// The set has to be filled in ascending order and without duplicates, so equal nodes give a set of
// one.
nodeset pair_of(node a, node b) {
  nodeset s;
  if (a != b) {
    s.append_greater(std::min(a, b));
    s.append_greater(std::max(a, b));
  } else {
    s.append_greater(a);
  }
  return s;
}

// w must exceed every member of s; callers pass a node numbered n or above together with
// successors below n.
nodeset with_greater(nodeset s, node w) {
  s.append_greater(w);
  return s;
}

// Slots of a game under construction. Successor sets are set per slot; the
// predecessor sets follow from all of them when the game is finished.
class builder {
public:
  explicit builder(int n) : slots_(static_cast<std::size_t>(n)) {}

  int size() const { return static_cast<int>(slots_.size()); }
  void define(node v, priority pr, player pl, shared_text desc) {
    node_slot& s = slots_[static_cast<std::size_t>(v)];
    s.priority = pr;
    s.owner = pl;
    s.description = std::move(desc);
  }
  // Priority, owner and description of a slot of another game.
  void define_as(node v, const node_slot& from) { define(v, from.priority, from.owner, from.description); }
  void successors(node v, nodeset s) { slots_[static_cast<std::size_t>(v)].successors = std::move(s); }
  // From nodes in any order; duplicates collapse. The buffer is used up.
  void successors_of(node v, std::vector<node>& buf) {
    // Sorting and removing duplicates gives of_sorted the strictly ascending input it is meant
    // for.
    std::sort(buf.begin(), buf.end());
    buf.erase(std::unique(buf.begin(), buf.end()), buf.end());
    successors(v, nodeset::of_sorted(buf));
    buf.clear();
  }

  // Turns the slots into a game, deriving the predecessors by a counting sort, and moves the slots
  // out, so the builder is used up afterwards. With edges 0-1, 0-2 and 2-1 the offsets become 0,
  // 0, 2, 3 and the flat array 0, 2, 0: node 1 has the predecessors {0, 2} and node 2 has {0}.
  paritygame finish() {
    const std::size_t n = slots_.size();
    // Predecessors through one flat array: the scattered writes of the edge
    // pass go to small integers, not to the slots.
    std::vector<std::int64_t> start(n + 1, 0);
    for (const node_slot& s : slots_)
      for (node w : s.successors) {
        // Has to come before the target is used as an index into the counters.
        if (w < 0 || static_cast<std::size_t>(w) >= n) throw Qorexceptions::Failure("Transformations: edge outside the game");
        ++start[static_cast<std::size_t>(w) + 1];
      }
    for (std::size_t w = 0; w < n; ++w) start[w + 1] += start[w];
    std::vector<node> flat(static_cast<std::size_t>(start[n]));
    {
      // A separate set of write positions, because start is needed unchanged to cut the array into
      // segments. Sources are visited in ascending order, so every segment comes out sorted.
      std::vector<std::int64_t> fill(start.begin(), start.end() - 1);
      for (std::size_t v = 0; v < n; ++v)
        for (node w : slots_[v].successors) flat[static_cast<std::size_t>(fill[static_cast<std::size_t>(w)]++)] = static_cast<node>(v);
    }
    paritygame g(static_cast<int>(n));
    for (std::size_t v = 0; v < n; ++v) {
      node_slot& s = slots_[v];
      s.predecessors = nodeset::of_sorted(flat.data() + start[v], flat.data() + start[v + 1]);
      pg_set_node_p(g, static_cast<node>(v), std::move(s));
    }
    return g;
  }

private:
  std::vector<node_slot> slots_;
};

// The defined slots of g with their edges, in a builder of the given size.
builder copy_defined(const paritygame& g, int size) {
  builder b(size);
  for (node i = 0; i < g.size(); ++i) {
    if (g[i].priority < 0) continue;
    b.define_as(i, g[i]);
    b.successors(i, g[i].successors);
  }
  return b;
}

// A longer vector is accepted, as solutions of enlarged games have entries beyond n.
void check_length(const std::vector<int>& a, int n) {
  if (a.size() < static_cast<std::size_t>(n)) Qorexceptions::index_out_of_bounds();
}

} // namespace

// ---------------------------------------------------------------------------
// Alternating, escape-cycle and total transformations

paritygame alternating_transformation(const paritygame& g, bool complete_dead_ends) {
  // An edge between nodes of one owner is led through a node of the opponent. There is one
  // inserted node per target, not per edge: with three nodes of player 0 and the edges 0-1, 1-2,
  // 2-1, node 3 is put before 1 and node 4 before 2, giving 0-3, 1-4, 2-3, 3-1, 4-2.
  const char* op = "alternating_transformation";
  const int n = g.size();
  check_owners(op, g);
  // Owners in a flat array: the edge passes look up the owner of every target.
  std::vector<player> owner(static_cast<std::size_t>(n));
  for (node i = 0; i < n; ++i) owner[static_cast<std::size_t>(i)] = g[i].owner;
  auto same_owner = [&owner](node i, node j) { return owner[static_cast<std::size_t>(i)] == owner[static_cast<std::size_t>(j)]; };
  std::vector<node> inserted(static_cast<std::size_t>(n), -1);
  std::int64_t next = n;
  for (node i = 0; i < n; ++i) {
    const node_slot& s = g[i];
    if (s.priority < 0) continue;
    if (s.successors.empty()) {
      // A dead end may already have an inserted node as the target of another node; that one is
      // then shared.
      if (complete_dead_ends && inserted[static_cast<std::size_t>(i)] < 0)
        inserted[static_cast<std::size_t>(i)] = static_cast<node>(next++);
      continue;
    }
    for (node j : s.successors)
      if (same_owner(i, j) && inserted[static_cast<std::size_t>(j)] < 0)
        inserted[static_cast<std::size_t>(j)] = static_cast<node>(next++);
  }
  // Numbers beyond the range of node ids wrapped above; the count rejects them.
  builder b(slot_count(op, next));
  std::vector<node> buf;
  for (node i = 0; i < n; ++i) {
    const node_slot& s = g[i];
    if (s.priority < 0) continue;
    if (s.successors.empty() && complete_dead_ends) {
      // The dead end and its inserted node form a cycle with the greatest priority 1 for player 0
      // and 0 for player 1, so its owner still loses there.
      b.define(i, losing_for(s.owner), s.owner, s.description);
      b.successors(i, single(inserted[static_cast<std::size_t>(i)]));
      continue;
    }
    b.define_as(i, s);
    // Inserted numbers follow the order of discovery and not that of the targets, so the list is
    // collected in a buffer and sorted.
    for (node j : s.successors) buf.push_back(same_owner(i, j) ? inserted[static_cast<std::size_t>(j)] : j);
    b.successors_of(i, buf);
  }
  for (node h = 0; h < n; ++h) {
    const node x = inserted[static_cast<std::size_t>(h)];
    if (x < 0) continue;
    // Priority 0 cannot raise the greatest priority of a play passing through.
    b.define(x, 0, plr_opponent(g[h].owner), primed(g[h].description));
    b.successors(x, single(h));
  }
  return b.finish();
}

// Original nodes kept their numbers, so the winners are the first n entries. A choice of n or more
// names an inserted node and is replaced by that node's only successor; other choices, including
// -1, pass through.
solver_result alternating_revertive_restriction(const paritygame& g, const paritygame& alternating,
                                                const solution& sol, const strategy& str) {
  const char* op = "alternating_revertive_restriction";
  const int n = g.size();
  check_length(sol, n);
  check_length(str, n);
  solution rs(sol.begin(), sol.begin() + n);
  strategy rt(static_cast<std::size_t>(n), -1);
  for (node i = 0; i < n; ++i) {
    node c = str[static_cast<std::size_t>(i)];
    if (c >= n) {
      const nodeset& s = alternating.at(c).successors;
      if (s.size() != 1)
        fail(op, "the choice " + Qorstrings::str(c) + " of node " + Qorstrings::str(i) + " is not an inserted node");
      c = ns_some(s);
    }
    // A dead end has no move to choose; its inserted node closed it only in
    // the alternating game.
    if (g[i].priority >= 0 && g[i].successors.empty()) c = -1;
    rt[static_cast<std::size_t>(i)] = c;
  }
  return {std::move(rs), std::move(rt)};
}

namespace {

// Node numbers of the partial alternating game: 2i for i, 2i + 1 for the
// inserted node of i.
node encode(const char* op, node i, bool inserted) {
  // The greatest i allowed is 1073741823, whose inserted node 2i + 1 is exactly the greatest int.
  if (i < 0 || i > (std::numeric_limits<int>::max() - 1) / 2)
    fail(op, "node " + str(i) + " has no number in the alternating game");
  return 2 * i + (inserted ? 1 : 0);
}

// Inverse of encode: 7 gives node 3, inserted.
std::pair<node, bool> decode(const char* op, node v) {
  if (v < 0) fail(op, "node " + str(v) + " is not a node of the alternating game");
  return {v / 2, v % 2 == 1};
}

} // namespace

// The same idea computed on demand: nothing is counted or stored beforehand, so the inserted node
// of i gets a number that can be worked out from i alone.
Paritygame::partial_paritygame partialpg_alternating_transformation(const Paritygame::partial_paritygame& pg) {
  // Static, so that the lambdas can use it without capturing it and after this call has returned.
  static const char* const op = "partialpg_alternating_transformation";
  // The three functions share one copy of the game, which lives as long as any of them and does
  // not depend on the caller's object.
  auto base = std::make_shared<const Paritygame::partial_paritygame>(pg);
  Paritygame::partial_paritygame r;
  r.start = encode(op, pg.start, false);
  r.successors = [base](node v) {
    const auto [i, inserted] = decode(op, v);
    if (inserted) return Qorbasedata::LazyList::singleton<node>(2 * i);
    const player o = base->data(i).second;
    // Choosing inserted or direct needs the owner of each target, so base->data is asked for j
    // whenever an edge is mapped.
    return Qorbasedata::LazyList::map(
        [base, o](node j) { return encode(op, j, base->data(j).second == o); }, base->successors(i));
  };
  r.data = [base](node v) -> std::pair<priority, player> {
    const auto [i, inserted] = decode(op, v);
    auto d = base->data(i);
    if (!inserted) return d;
    if (d.second != 0 && d.second != 1)
      fail(op, "node " + str(i) + " has owner " + str(d.second) + ", which is not a player");
    return {0, plr_opponent(d.second)};
  };
  r.description = [base](node v) {
    const auto [i, inserted] = decode(op, v);
    std::optional<std::string> d = base->description(i);
    if (inserted && d) *d += "'";
    return d;
  };
  return r;
}

// Halving undoes both numberings, because 2j and 2j + 1 both give j: the choice 7, the inserted
// node of 3, becomes 3. A negative choice is left alone.
std::pair<player, std::optional<node>> partialpg_alternating_revertive_restriction(
    const Paritygame::partial_solution& sol, node v) {
  auto [w, c] = sol(encode("partialpg_alternating_revertive_restriction", v, false));
  if (c && *c >= 0) *c /= 2;
  return {w, c};
}

// Gives every node an extra move into a small cycle that its owner loses. Player 0 escapes to n,
// whose cycle with n + 2 has the greatest priority 1; player 1 escapes to n + 1, whose cycle with
// n + 3 has only priority 0. With return_node there is also a way from both cycles back to node 0
// through n + 4.
paritygame cheap_escape_cycles_transformation(const paritygame& g, bool return_node) {
  const char* op = "cheap_escape_cycles_transformation";
  const int n = g.size();
  g.check(0);
  const priority mp = pg_max_prio(g);
  check_owners(op, g);
  // The loop over all owners skips undefined slots, but node 0's owner is used below even if that
  // slot is undefined.
  if (return_node) check_player(op, g, 0);
  const player o = g[0].owner;
  for (node i = 0; i < n; ++i)
    if (g[i].priority > std::numeric_limits<priority>::max() - 2)
      fail(op, "the priority " + str(g[i].priority) + " of node " + str(i) + " cannot be raised");
  builder b(slot_count(op, static_cast<std::int64_t>(n) + (return_node ? 5 : 4)));
  for (node i = 0; i < n; ++i) {
    const node_slot& s = g[i];
    if (s.priority < 0) continue;
    // Adding 2 keeps parity and order and leaves 0 and 1 to the escape cycles.
    b.define(i, s.priority + 2, s.owner, s.description);
    b.successors(i, with_greater(s.successors, s.owner == 0 ? n : n + 1));
  }
  b.define(n, 1, 1, nullptr);
  b.successors(n, return_node ? pair_of(n + 2, o == 1 ? n + 4 : n + 1) : single(n + 2));
  b.define(n + 1, 0, 0, nullptr);
  b.successors(n + 1, return_node ? pair_of(n + 3, o == 0 ? n + 4 : n) : single(n + 3));
  b.define(n + 2, 0, 0, nullptr);
  b.successors(n + 2, single(n));
  b.define(n + 3, 0, 1, nullptr);
  b.successors(n + 3, single(n + 1));
  if (return_node) {
    // The priority is bad for node 0's owner o in both cases: for player 0, a greatest priority of
    // 4 gives 5, and so does 3.
    b.define(n + 4, prio_good_for_player(mp, o) ? mp + 1 : mp + 2, plr_opponent(o), nullptr);
    b.successors(n + 4, single(0));
  }
  return b.finish();
}

void total_transformation_inplace(paritygame& g) {
  const char* op = "total_transformation_inplace";
  // Dead ends are gathered and checked before anything is changed, so a bad owner fails with the
  // game untouched.
  std::vector<node> dead;
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0 && g[i].successors.empty()) {
      check_player(op, g, i);
      dead.push_back(i);
    }
  for (node i : dead) {
    // A loop of the losing priority stands in for being stuck: the owner still loses, but every
    // defined node now has a move.
    pg_set_priority(g, i, losing_for(g[i].owner));
    pg_add_edge(g, i, i);
  }
}

// g has to be the game before its dead ends were closed. In the closed game they have a successor,
// and their choices would not be cleared.
void total_revertive_restriction_inplace(const paritygame& g, strategy& str) {
  check_length(str, g.size());
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0 && g[i].successors.empty()) str[static_cast<std::size_t>(i)] = -1;
}

// ---------------------------------------------------------------------------
// Renumbering transformations

renumbered_game compress_nodes(const paritygame& g) {
  const int n = g.size();
  renumbered_game r;
  r.old_to_new.assign(static_cast<std::size_t>(n), -1);
  for (node i = 0; i < n; ++i)
    if (g[i].priority >= 0) {
      // New numbers are handed out in ascending order. Slots 0, 2, 3 defined and 1 undefined give
      // old_to_new {0, -1, 1, 2} and new_to_old {0, 2, 3}.
      r.old_to_new[static_cast<std::size_t>(i)] = static_cast<node>(r.new_to_old.size());
      r.new_to_old.push_back(i);
    }
  const int m = static_cast<int>(r.new_to_old.size());
  builder b(m);
  for (node j = 0; j < m; ++j) {
    const node_slot& s = g[r.new_to_old[static_cast<std::size_t>(j)]];
    b.define_as(j, s);
    // The map is increasing on defined slots, so images stay ascending.
    nodeset succ;
    succ.reserve(s.successors.size());
    for (node w : s.successors) {
      const node x = r.old_to_new[static_cast<std::size_t>(w)];
      // An edge into an undefined slot has no image and is dropped.
      if (x >= 0) succ.append_greater(x);
    }
    b.successors(j, std::move(succ));
  }
  r.game = b.finish();
  return r;
}

namespace {

// All slots by ascending priority, ties in ascending node order.
std::vector<node> priority_order(const paritygame& g) {
  // Sorting the pairs themselves keeps the comparisons off the slots.
  std::vector<std::pair<priority, node>> keyed(static_cast<std::size_t>(g.size()));
  // Undefined slots take part with their negative priority and therefore come first.
  for (node i = 0; i < g.size(); ++i) keyed[static_cast<std::size_t>(i)] = {g[i].priority, i};
  std::sort(keyed.begin(), keyed.end());
  std::vector<node> perm(keyed.size());
  for (std::size_t k = 0; k < keyed.size(); ++k) perm[k] = keyed[k].second;
  return perm;
}

// The next priority of the uniquizing walk: above the counter, with p's parity.
priority unique_step(priority counter, priority p) { return counter + (p % 2 == counter % 2 ? 2 : 1); }

} // namespace

// Renumbers the nodes so that priorities ascend with node numbers. Priorities 5, -1, 2 give
// new_to_old {1, 2, 0} and old_to_new {2, 0, 1}; undefined slots are kept, at the front.
renumbered_game sort_game_by_prio(const paritygame& g) {
  const int n = g.size();
  renumbered_game r;
  r.new_to_old = priority_order(g);
  r.old_to_new.assign(static_cast<std::size_t>(n), -1);
  // Builds the inverse permutation, needed in full before any edge can be translated.
  for (node k = 0; k < n; ++k) r.old_to_new[static_cast<std::size_t>(r.new_to_old[static_cast<std::size_t>(k)])] = k;
  builder b(n);
  std::vector<node> buf;
  for (node k = 0; k < n; ++k) {
    const node_slot& s = g[r.new_to_old[static_cast<std::size_t>(k)]];
    if (s.priority < 0) continue;
    b.define_as(k, s);
    // A permutation does not keep the order of the targets, so they go through the sorting setter.
    for (node w : s.successors) buf.push_back(r.old_to_new[static_cast<std::size_t>(w)]);
    b.successors_of(k, buf);
  }
  r.game = b.finish();
  return r;
}

// Expects priorities ascending by node number, since the counter only grows: 0, 0, 3, 3 become 2,
// 4, 5, 7. On an unsorted game the parities would survive, but not the order of the priorities.
void uniquize_sorted_prios_inplace(paritygame& g) {
  priority counter = 0;
  for (node i = 0; i < g.size(); ++i) {
    if (g[i].priority < 0) continue;
    counter = unique_step(counter, g[i].priority);
    pg_set_priority(g, i, counter);
  }
}

// The same walk as over the game sorted by sort_game_by_prio, without
// building that game.
void uniquize_prios_inplace(paritygame& g) {
  priority counter = 0;
  // The order is fixed before the first write, so changing priorities during the walk does not
  // disturb it. Ties go to the lower node number.
  for (node i : priority_order(g)) {
    if (g[i].priority < 0) continue;
    counter = unique_step(counter, g[i].priority);
    pg_set_priority(g, i, counter);
  }
}

// Reverses the order of the priorities and keeps their parity by subtracting from an even bound:
// with the greatest priority 5 the bound is 6, so 5 becomes 1 and 0 becomes 6.
paritygame min_max_swap_transformation(const paritygame& g) {
  const priority mp = pg_max_prio(g);
  // The greatest value of the type is odd, and adding 1 to it would overflow.
  if (mp == std::numeric_limits<priority>::max())
    fail("min_max_swap_transformation", "the greatest priority " + str(mp) + " has no even bound");
  const priority m = even(mp) ? mp : mp + 1;
  paritygame r = pg_copy(g);
  for (node i = 0; i < r.size(); ++i)
    if (r[i].priority >= 0) pg_set_priority(r, i, m - r[i].priority);
  return r;
}

namespace {

// Places the defined nodes of g at offset k in b.
void place(builder& b, const paritygame& g, int k) {
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    if (s.priority < 0) continue;
    b.define_as(i + k, s);
    nodeset succ;
    succ.reserve(s.successors.size());
    // A constant offset keeps the ascending order, so no sorting is needed.
    for (node w : s.successors) succ.append_greater(w + k);
    b.successors(i + k, std::move(succ));
  }
}

} // namespace

paritygame shift_game(const paritygame& g, int k) {
  const char* op = "shift_game";
  if (k < 0) fail(op, "negative offset " + str(k));
  // The first k slots of the result are never defined.
  builder b(slot_count(op, static_cast<std::int64_t>(g.size()) + k));
  place(b, g, k);
  return b.finish();
}

paritygame combine_games(const std::vector<paritygame>& games) {
  std::int64_t total = 0;
  for (const paritygame& g : games) total += g.size();
  builder b(slot_count("combine_games", total));
  // An int is enough, as the total was checked above. For games of 3 and 2 slots, node 1 of the
  // second becomes node 4.
  int offset = 0;
  for (const paritygame& g : games) {
    place(b, g, offset);
    offset += g.size();
  }
  return b.finish();
}

// ---------------------------------------------------------------------------
// Node-adding transformations

paritygame single_scc_transformation(const paritygame& g) {
  // Links the leaf components through added pairs of nodes. One node of each leaf gets an extra
  // edge to the pair of its owner p. The pair's first node, owned by the opponent, can move to any
  // such entry or to the second node, which only leads back. That small cycle has a greatest
  // priority above the whole game and bad for p, so taking the extra edge wins nothing for p.
  const char* op = "single_scc_transformation";
  const int n = g.size();
  const scc_decomposition d = strongly_connected_components(g);
  if (d.components.size() <= 1) return g;
  std::vector<node> entries;
  bool leaves[2] = {false, false};
  for (int c : sccs_compute_leaves(d.roots, d.topology)) {
    const node e = d.components[static_cast<std::size_t>(c)][0];
    if (g[e].priority < 0) continue;
    check_player(op, g, e);
    leaves[g[e].owner] = true;
    entries.push_back(e);
  }
  // Needed for of_sorted below, as the leaves need not arrive in node order.
  std::sort(entries.begin(), entries.end());
  const priority mp = std::max<priority>(0, pg_max_prio(g));
  if (mp > std::numeric_limits<priority>::max() - 2)
    fail(op, "no priority lies above the greatest priority " + str(mp));
  // The two least priorities above mp: 6 and 5 for mp = 4, 6 and 7 for mp = 5.
  const priority least_even = even(mp) ? mp + 2 : mp + 1;
  const priority least_odd = even(mp) ? mp + 1 : mp + 2;
  // Four new slots only if both players own an entry, otherwise one pair.
  builder b = copy_defined(g, slot_count(op, static_cast<std::int64_t>(n) + (leaves[0] && leaves[1] ? 4 : 2)));
  // First node of each player's pair.
  node pair[2] = {-1, -1};
  node next = n;
  for (player p : {0, 1}) {
    if (!leaves[p]) continue;
    const node first = next, second = next + 1;
    next += 2;
    pair[p] = first;
    nodeset succ = nodeset::of_sorted(entries);
    succ.append_greater(second);
    b.define(first, 0, plr_opponent(p), nullptr);
    b.successors(first, std::move(succ));
    b.define(second, p == 0 ? least_odd : least_even, p, nullptr);
    b.successors(second, single(first));
  }
  // Replaces the copied successor sets; the pair's number is at least n, so it can be appended.
  for (node e : entries) b.successors(e, with_greater(g[e].successors, pair[g[e].owner]));
  return b.finish();
}

paritygame anti_priority_compactation_transformation(const paritygame& g) {
  // Makes every priority from 0 up to the greatest occur. The missing ones go on a chain put
  // between m, a node of greatest priority, and m's old successors. Any play on the chain has just
  // passed m, so the smaller priorities there do not matter. With 1 and 4 present, 4 - (2 - 1) = 3
  // are missing, and the chain carries 0, 2, 3.
  const char* op = "anti_priority_compactation_transformation";
  const int n = g.size();
  const node m = pg_max(g, ord_prio);
  const priority top = g[m].priority;
  if (top < 0) return g;
  std::vector<priority> present;
  for (node i = 0; i < n; ++i)
    if (g[i].priority >= 0) present.push_back(g[i].priority);
  std::sort(present.begin(), present.end());
  present.erase(std::unique(present.begin(), present.end()), present.end());
  // Every present priority lies in 0 .. top, and top is one of them.
  const std::int64_t missing = top - (static_cast<std::int64_t>(present.size()) - 1);
  if (missing == 0) return g;
  check_player(op, g, m);
  const int size = slot_count(op, static_cast<std::int64_t>(n) + missing);
  const int k = size - n;
  const player o = g[m].owner;
  builder b = copy_defined(g, size);
  b.successors(m, single(n));
  std::size_t next_present = 0;
  int t = 0;
  // Walks the candidates and the sorted present priorities side by side. It stops after k nodes,
  // before q can pass the greatest priority.
  for (priority q = 0; t < k; ++q) {
    if (next_present < present.size() && present[next_present] == q) {
      ++next_present;
      continue;
    }
    const node c = n + t;
    const bool last = t == k - 1;
    // The last chain node takes over m's choice and so must belong to m's owner; the ones before
    // have a single move, and their owners alternate.
    b.define(c, q, last || t % 2 == 1 ? o : plr_opponent(o), nullptr);
    b.successors(c, last ? g[m].successors : single(c + 1));
    ++t;
  }
  return b.finish();
}

paritygame increase_priority_occurrence(const paritygame& g) {
  // Adds a cycle from m, a node of greatest priority, through new nodes of priority 0 to k and
  // back to m, as an extra move for m's owner.
  const char* op = "increase_priority_occurrence";
  const int n = g.size();
  const node m = pg_max(g, ord_prio);
  const priority top = g[m].priority;
  if (top < 0) fail(op, "the game has no defined node");
  check_player(op, g, m);
  const player o = g[m].owner;
  if (top >= std::numeric_limits<int>::max()) fail(op, "the greatest priority " + str(top) + " is too large");
  // k is at least the greatest priority and bad for m's owner, so going round the new cycle loses
  // for that player. For player 0, a greatest priority of 4 gives k = 5 and six nodes, while 3
  // gives k = 3 and four nodes.
  const priority k = prio_good_for_player(top, o) ? top + 1 : top;
  const int size = slot_count(op, static_cast<std::int64_t>(n) + k + 1);
  builder b = copy_defined(g, size);
  b.successors(m, with_greater(g[m].successors, n));
  for (int t = 0; t <= k; ++t) {
    const node c = n + t;
    b.define(c, t, t % 2 == 0 ? plr_opponent(o) : o, nullptr);
    b.successors(c, single(t < k ? c + 1 : m));
  }
  return b.finish();
}

paritygame prio_alignment_transformation(const paritygame& g) {
  const char* op = "prio_alignment_transformation";
  const int n = g.size();
  check_owners(op, g);
  // Counts one extra node for each node whose priority is bad for its owner.
  std::int64_t next = n;
  for (node i = 0; i < n; ++i)
    if (g[i].priority >= 0 && !prio_good_for_player(g[i].priority, g[i].owner)) ++next;
  builder b(slot_count(op, next));
  node c = n;
  for (node i = 0; i < n; ++i) {
    const node_slot& s = g[i];
    if (s.priority < 0) continue;
    if (prio_good_for_player(s.priority, s.owner)) {
      b.define_as(i, s);
      b.successors(i, s.successors);
      continue;
    }
    // The node keeps its priority but passes to the opponent, who has just one move, to c. There
    // the former owner makes the old choice at the harmless priority 0. A dead end stays one at c,
    // still lost by the same player.
    b.define(i, s.priority, plr_opponent(s.owner), s.description);
    b.successors(i, single(c));
    b.define(c, 0, s.owner, nullptr);
    b.successors(c, s.successors);
    ++c;
  }
  return b.finish();
}

paritygame bouncing_node_transformation(const paritygame& g) {
  const char* op = "bouncing_node_transformation";
  const int n = g.size();
  std::vector<node> looped;
  for (node i = 0; i < n; ++i)
    if (g[i].priority >= 0 && g[i].successors.contains(i)) {
      check_player(op, g, i);
      looped.push_back(i);
    }
  builder b = copy_defined(g, slot_count(op, static_cast<std::int64_t>(n) + static_cast<std::int64_t>(looped.size())));
  node c = n;
  for (node i : looped) {
    b.define(c, g[i].priority, plr_opponent(g[i].owner), nullptr);
    b.successors(c, single(i));
    ++c;
  }
  return b.finish();
}

paritygame normal_form_translation(const paritygame& g) {
  const char* op = "normal_form_translation";
  const int n = g.size();
  std::int64_t total = n;
  // A node with d successors, d above 2, needs d - 2 chain nodes.
  for (node i = 0; i < n; ++i)
    if (g[i].priority >= 0 && g[i].successors.size() > 2) total += g[i].successors.size() - 2;
  builder b = copy_defined(g, slot_count(op, total));
  node c = n;
  for (node i = 0; i < n; ++i) {
    const node_slot& s = g[i];
    const int d = s.successors.size();
    if (s.priority < 0 || d <= 2) continue;
    // Chain nodes c .. c + d - 3; chain node t offers s[t + 1] and the next
    // chain node, the last one the two greatest successors.
    b.successors(i, with_greater(s.successors, c));
    // For successors a, b, x, y in ascending order there are two chain nodes: the first offers b
    // and the second chain node, the second offers x and y. The chain belongs to the node's owner
    // and has priority 0, so neither the choice nor the outcome of a play shifts.
    for (int t = 0; t < d - 2; ++t) {
      b.define(c + t, 0, s.owner, nullptr);
      b.successors(c + t, t < d - 3 ? pair_of(s.successors[t + 1], c + t + 1)
                                    : pair_of(s.successors[d - 2], s.successors[d - 1]));
    }
    c += d - 2;
  }
  return b.finish();
}

// Winners are the first n entries. A choice that enters a chain is followed until it leaves the
// chain nodes, and that end becomes the choice in the original game.
solver_result normal_form_revertive_translation(const paritygame& g, const solution& sol, const strategy& str) {
  const char* op = "normal_form_revertive_translation";
  const int n = g.size();
  check_length(sol, n);
  check_length(str, n);
  const std::size_t chain = str.size() - static_cast<std::size_t>(n);
  // Per chain node: the successor its choices lead to, once known; marks
  // catch a strategy that runs in a circle through chain nodes.
  constexpr node unknown = std::numeric_limits<node>::min(), on_path = unknown + 1;
  std::vector<node> resolved(chain, unknown);
  std::vector<node> path;
  // Follows choices from chain node c and stores the end for every node on the way, so each chain
  // node is walked only once. With n = 5 and the choices 2 to 5, 5 to 6, 6 to 4, node 2 gets 4,
  // and 4 is remembered for both 5 and 6. A chain node without a choice yields its negative entry.
  auto resolve = [&](node c) {
    path.clear();
    while (c >= n) {
      if (static_cast<std::size_t>(c) >= str.size()) Qorexceptions::index_out_of_bounds();
      node& r = resolved[static_cast<std::size_t>(c - n)];
      if (r == on_path) fail(op, "the strategy runs in a circle through the chain node " + Qorstrings::str(c));
      if (r != unknown) {
        c = r;
        break;
      }
      // Marked before moving on, so that meeting the mark again in the same walk reveals a circle,
      // which would otherwise loop forever.
      r = on_path;
      path.push_back(c);
      c = str[static_cast<std::size_t>(c)];
    }
    for (node x : path) resolved[static_cast<std::size_t>(x - n)] = c;
    return c;
  };
  solution rs(sol.begin(), sol.begin() + n);
  strategy rt(str.begin(), str.begin() + n);
  for (node i = 0; i < n; ++i) {
    node& c = rt[static_cast<std::size_t>(i)];
    if (c >= n) c = resolve(c);
  }
  return {std::move(rs), std::move(rt)};
}

paritygame dummy_transformation(const paritygame& g) {
  // Splits every edge, whatever the owners: each defined node i gets a dummy n + i of the opponent
  // with priority 0 that leads only to i, and an edge to j goes to n + j. With n = 3 the edge 0-2
  // becomes 0-5 and 5-2.
  const char* op = "dummy_transformation";
  const int n = g.size();
  check_owners(op, g);
  // Doubling in 64 bits lets slot_count see an excess. Undefined slots keep an unused partner,
  // which is what makes n + i valid without a table.
  builder b(slot_count(op, 2 * static_cast<std::int64_t>(n)));
  for (node i = 0; i < n; ++i) {
    const node_slot& s = g[i];
    if (s.priority < 0) continue;
    b.define_as(i, s);
    nodeset succ;
    succ.reserve(s.successors.size());
    for (node j : s.successors) succ.append_greater(n + j);
    b.successors(i, std::move(succ));
    b.define(n + i, 0, plr_opponent(s.owner), nullptr);
    b.successors(n + i, single(i));
  }
  return b.finish();
}

} // namespace Transformations
