/*
 * Solves a parity game from one start node by strategy iteration on a part of the graph that grows
 * on demand. solve_locally expands the start node, then repeats: evaluate recomputes outdated
 * valuations, then improve switches strategies or, once neither player can improve, expand adds
 * nodes where the player losing at the start might still escape. A valuation is a cycle node plus
 * the path leading to it, kept as a persistent ordered tree so that related paths share structure.
 * Both improve and expand leave touched nodes in the inconsistent set, so evaluate must run before
 * the improvable and relevant sets are used again.
 */
#include "torvane/src/solvers/stratimprlocal2.hpp"

#include <algorithm>
#include <optional>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Stratimprlocal2 {

namespace {

using tree = path_set::tree;
using entry = path_set::entry;

// Priority decides first, then node index, then id, so the last entry of a tree is its most
// relevant one. max_of_difference relies on both trees having this order.
bool less(const entry& a, const entry& b) {
  if (a.prio != b.prio) return a.prio < b.prio;
  if (a.index != b.index) return a.index < b.index;
  return a.id < b.id;
}

int height(const tree& t) { return t ? t->height : 0; }
std::int64_t size_of(const tree& t) { return t ? t->size : 0; }

// Height, size and maximum are read before the moves at the end empty l and r. The maximum sits at
// the far right, so it is the right child's cached one, or e when there is no right child.
tree make(const entry& e, tree l, tree r) {
  const int h = std::max(height(l), height(r)) + 1;
  const std::int64_t n = size_of(l) + size_of(r) + 1;
  const entry m = r ? r->max : e;
  return std::make_shared<const path_set::tree_node>(path_set::tree_node{e, m, h, n, std::move(l), std::move(r)});
}

// Joins two subtrees around e and rotates when their heights differ by more than one. If the outer
// grandchild is at least as high as the inner one, a single rotation is enough; otherwise the
// inner grandchild becomes the root. Nodes are immutable, so a rotation builds new ones and leaves
// the old tree intact.
tree balance(const entry& e, tree l, tree r) {
  const int hl = height(l), hr = height(r);
  if (hl > hr + 1) {
    if (height(l->left) >= height(l->right)) return make(l->e, l->left, make(e, l->right, std::move(r)));
    const tree& lr = l->right;
    return make(lr->e, make(l->e, l->left, lr->left), make(e, lr->right, std::move(r)));
  }
  if (hr > hl + 1) {
    if (height(r->right) >= height(r->left)) return make(r->e, make(e, std::move(l), r->left), r->right);
    const tree& rl = r->left;
    return make(rl->e, make(e, std::move(l), rl->left), make(r->e, rl->right, r->right));
  }
  return make(e, std::move(l), std::move(r));
}

// Logarithmic depth: plain recursion is safe.
tree add_in(const tree& t, const entry& e) {
  // Just the nodes on the way down are rebuilt; the subtrees beside that way stay shared with the
  // old tree, which is what max_of_difference recognises by pointer.
  if (!t) return make(e, nullptr, nullptr);
  if (less(e, t->e)) return balance(t->e, add_in(t->left, e), t->right);
  if (less(t->e, e)) return balance(t->e, t->left, add_in(t->right, e));
  // An entry already present returns its subtree as it is, so the size does not count it twice.
  return t;
}

// Walks a path set from its most relevant entry down.
class down {
public:
  // The stack holds raw pointers, so the tree must outlive the walk. cur and next require that
  // done is false.
  explicit down(const tree& t) { push(t.get()); }
  bool done() const { return stack_.empty(); }
  const entry& cur() const { return stack_.back()->e; }
  // Larger entries have been visited already, so next comes the maximum of the left subtree or, if
  // that is empty, the ancestor waiting below on the stack.
  void next() {
    const path_set::tree_node* n = stack_.back();
    stack_.pop_back();
    push(n->left.get());
  }

private:
  void push(const path_set::tree_node* n) {
    for (; n; n = n->right.get()) stack_.push_back(n);
  }
  std::vector<const path_set::tree_node*> stack_;
};

// The most relevant entry in exactly one of two path sets, or none. Both
// sets are walked from the most relevant entry down; a subtree that both
// walks reach at the same time is shared and skipped whole, so paths that
// grew from one another compare in time logarithmic in their size.
std::optional<std::pair<entry, bool>> max_of_difference(const tree& a, const tree& b) {
  // A pending item: a whole subtree, or (element set) its root's entry alone.
  struct item {
    const path_set::tree_node* t;
    bool element;
    const entry& max() const { return element ? t->e : t->max; }
  };
  std::vector<item> sa, sb;
  if (a) sa.push_back({a.get(), false});
  if (b) sb.push_back({b.get(), false});
  // Replaces the subtree on top by its left part, its root entry and its right part, pushed in
  // this order so that the top again holds the largest entries left.
  auto expand = [](std::vector<item>& s) {
    const path_set::tree_node* t = s.back().t;
    s.pop_back();
    if (t->left) s.push_back({t->left.get(), false});
    s.push_back({t, true});
    if (t->right) s.push_back({t->right.get(), false});
  };
  while (!sa.empty() || !sb.empty()) {
    if (sb.empty()) {
      // With b used up, the largest entry left in a is in a alone; the flag true says so.
      if (sa.back().element) return std::make_pair(sa.back().t->e, true);
      expand(sa);
      continue;
    }
    if (sa.empty()) {
      if (sb.back().element) return std::make_pair(sb.back().t->e, false);
      expand(sb);
      continue;
    }
    const item x = sa.back(), y = sb.back();
    // Both items must be whole subtrees here. If one were a lone entry, skipping the other would
    // also drop its left subtree unseen.
    if (!x.element && !y.element && x.t == y.t) {
      sa.pop_back();
      sb.pop_back();
      continue;
    }
    // Each top holds the largest entry its set has left, so the greater maximum cannot occur in
    // the other set. A subtree is opened until that maximum stands alone. For {7, 4} against {5,
    // 4}, 7 beats 5 and is returned with true.
    if (less(y.max(), x.max())) {
      if (x.element) return std::make_pair(x.t->e, true);
      expand(sa);
    } else if (less(x.max(), y.max())) {
      if (y.element) return std::make_pair(y.t->e, false);
      expand(sb);
    } else if (x.element && y.element) {
      sa.pop_back();
      sb.pop_back();
    } else {
      // The maxima agree but one is still inside a subtree; opening it lets a later round drop the
      // common entry from both sides.
      if (!x.element) expand(sa);
      if (!y.element) expand(sb);
    }
  }
  return std::nullopt;
}

template <class Text>
void dbg(Text&& text) {
  Basics::message_autotagged(Basics::debug_level, [] { return std::string("LOCALSOLVER2"); },
                             std::forward<Text>(text));
}

using Qorstrings::str;

// A priority favours the player of its own parity: 4 is good for player 0, 3 for player 1.
bool good_for(priority pr, player p) { return pr % 2 == p; }

const local_node& at(const global_data& g, xnode n) {
  if (n < 0 || static_cast<std::size_t>(n) >= g.content.size()) Qorexceptions::index_out_of_bounds("Stratimprlocal2");
  return g.content[static_cast<std::size_t>(n)];
}

// Reuses the range check of the const overload; casting const away is allowed because g itself is
// not const here.
local_node& at(global_data& g, xnode n) { return const_cast<local_node&>(at(static_cast<const global_data&>(g), n)); }

entry entry_of(const global_data& g, xnode n) {
  const local_node& c = at(g, n);
  return entry{c.prio, c.node_index, n};
}

xnodes& expandable_of(global_data& g, player owner) { return owner == 0 ? g.expandable0 : g.expandable1; }
xnodes& improvable_of(global_data& g, player owner) { return owner == 0 ? g.improvable0 : g.improvable1; }

std::string format_xnodes(const global_data& g, const xnodes& s) {
  std::string t = "{";
  bool first = true;
  for (xnode n : s) {
    if (!first) t += ", ";
    first = false;
    t += str(at(g, n).node_index);
  }
  return t + "}";
}

// The three arrays grow together, so one number finds a node's data and both its edge sets. The
// mark arrays catch up at the start of evaluate.
xnode new_node(global_data& g, local_node c) {
  const xnode n = static_cast<xnode>(g.content.size());
  g.content.push_back(std::move(c));
  g.forward.emplace_back();
  g.backward.emplace_back();
  return n;
}

// Edges are kept in both directions: evaluate goes backward to find the nodes that depend on a
// valuation and forward to compare choices.
void add_edge(global_data& g, xnode a, xnode b) {
  g.forward[static_cast<std::size_t>(a)].insert(b);
  g.backward[static_cast<std::size_t>(b)].insert(a);
}

} // namespace

path_set path_set::add(const entry& e) const {
  path_set s;
  s.root_ = add_in(root_, e);
  return s;
}

std::vector<path_set::entry> path_set::by_relevance() const {
  std::vector<entry> out;
  for (down d(root_); !d.done(); d.next()) out.push_back(d.cur());
  return out;
}

std::string format_node(const global_data& g, xnode n) {
  const local_node& c = at(g, n);
  std::string un = "{";
  bool first = true;
  for (node u : c.unexplored) {
    if (!first) un += ", ";
    first = false;
    un += str(u);
  }
  un += "}";
  // Collecting the path in a node set prints it by node number, not by relevance.
  xnodes path;
  for (const entry& e : c.path.by_relevance()) path.insert(e.id);
  return str(c.node_index) + " " + str(c.prio) + " " + str(c.owner) + " " + str(at(g, c.strategy_node).node_index) +
         " " + un + " " + str(at(g, c.cycle).node_index) + " " + format_xnodes(g, path) + " " +
         format_xnodes(g, g.forward[static_cast<std::size_t>(n)]) + " " +
         format_xnodes(g, g.backward[static_cast<std::size_t>(n)]);
}

// Sinks of dead ends get no line of their own, as they are not in explored; they appear as
// negative indices among the edges.
std::string format_global_state(const global_data& g) {
  std::string t = "\n";
  for (const auto& [v, n] : g.explored) t += format_node(g, n) + "\n";
  t += "\n";
  t += "Improvable0  = " + format_xnodes(g, g.improvable0) + "\n";
  t += "Improvable1  = " + format_xnodes(g, g.improvable1) + "\n";
  t += "Expandable0  = " + format_xnodes(g, g.expandable0) + "\n";
  t += "Expandable1  = " + format_xnodes(g, g.expandable1) + "\n";
  t += "Inconsistent = " + format_xnodes(g, g.inconsistent) + "\n";
  t += "RelevantSet  = " + format_xnodes(g, g.relevant_set) + "\n";
  t += "RelevantPlay = " + str(g.relevant_play) + "\n\n";
  return t;
}

// Ranks by what p gains: a good priority counts as positive, a bad one as negative. For player 0,
// priorities 4, 2, 3, 5 become 4, 2, -3, -5, from best to worst. On equal priorities the higher
// index is better if the priority is good for p and worse if it is bad.
int compare_node_reward(const global_data& g, player p, xnode a, xnode b) {
  const local_node& x = at(g, a);
  const local_node& y = at(g, b);
  const bool gx = good_for(x.prio, p), gy = good_for(y.prio, p);
  const priority rx = gx ? x.prio : -x.prio, ry = gy ? y.prio : -y.prio;
  if (rx != ry) return rx < ry ? -1 : 1;
  const node i = gx ? x.node_index : y.node_index, j = gx ? y.node_index : x.node_index;
  return i < j ? -1 : (i > j ? 1 : 0);
}

// Unlike the reward order, this one is the same for both players: the higher priority wins, then
// the higher index.
int compare_node_relevance(const global_data& g, xnode a, xnode b) {
  const local_node& x = at(g, a);
  const local_node& y = at(g, b);
  if (x.prio != y.prio) return x.prio < y.prio ? -1 : 1;
  return x.node_index < y.node_index ? -1 : (x.node_index > y.node_index ? 1 : 0);
}

// Ranks the plays from a and b for p by the reward of their cycle nodes, then by the most relevant
// node that lies on one path alone and outranks the cycle node, then by path length. For player 0
// and a cycle priority of 1, an extra 6 on a's path makes a better, an extra 5 makes it worse.
int compare_valuation(const global_data& g, player p, xnode a, xnode b) {
  const local_node& x = at(g, a);
  const local_node& y = at(g, b);
  const xnode ca = x.cycle, cb = y.cycle;
  // Player 0 treats two plays it wins as equal, so no switch between them counts as an
  // improvement. Player 1 has no such shortcut and still ranks its won plays.
  if (p == 0 && good_for(at(g, ca).prio, 0) && good_for(at(g, cb).prio, 0)) return 0;
  const int c = compare_node_reward(g, p, ca, cb);
  if (c != 0) return c;
  // The most relevant node in one path only: both walks run from the most
  // relevant entry down to the first difference.
  if (const auto d = max_of_difference(x.path.root(), y.path.root());
      d && compare_node_relevance(g, d->first.id, ca) > 0)
    return (d->second ? 1 : -1) * (good_for(d->first.prio, p) ? 1 : -1);
  // On a cycle good for p the shorter way in is better, on a bad one the longer. With sizes 2 and
  // 5 and a good cycle, l is -1 and the result 1.
  const std::int64_t la = x.path.size(), lb = y.path.size();
  const int l = la < lb ? -1 : (la > lb ? 1 : 0);
  return good_for(at(g, ca).prio, p) ? -l : l;
}

// Recomputes valuations for the nodes whose play passes an inconsistent node, then refreshes the
// improvable sets around them and the set of nodes that matter for the start node. Other
// valuations stay untouched, so a strategy change that is not entered in inconsistent would go
// unnoticed.
void evaluate(global_data& g) {
  dbg([] { return std::string("EVALUATE\n"); });
  const std::size_t size = g.content.size();
  // A node is in a marked set when its mark equals that set's stamp, so a new empty set costs one
  // increment. New slots get 0, which no set uses because the stamp is raised first.
  g.mark_all.resize(size, 0);
  g.mark_open.resize(size, 0);
  g.mark_done.resize(size, 0);
  // Fresh stamps for all, the open part of all and the first done set.
  if (g.stamp > 0xfffffff0u) {
    std::fill(g.mark_all.begin(), g.mark_all.end(), 0);
    std::fill(g.mark_open.begin(), g.mark_open.end(), 0);
    std::fill(g.mark_done.begin(), g.mark_done.end(), 0);
    g.stamp = 0;
  }
  const std::uint32_t in_all = ++g.stamp;
  auto all_has = [&g, in_all](xnode u) { return g.mark_all[static_cast<std::size_t>(u)] == in_all; };
  auto open_has = [&g, in_all](xnode u) { return g.mark_open[static_cast<std::size_t>(u)] == in_all; };
  auto open_drop = [&g](xnode u) { g.mark_open[static_cast<std::size_t>(u)] = 0; };
  // The nodes whose strategy leads into an inconsistent one (the order of
  // the closure does not change its result).
  std::vector<xnode> all;
  {
    std::vector<xnode> work(g.inconsistent.begin(), g.inconsistent.end());
    g.inconsistent.clear();
    while (!work.empty()) {
      const xnode v = work.back();
      work.pop_back();
      if (all_has(v)) continue;
      g.mark_all[static_cast<std::size_t>(v)] = in_all;
      g.mark_open[static_cast<std::size_t>(v)] = in_all;
      all.push_back(v);
      for (xnode u : g.backward[static_cast<std::size_t>(v)])
        if (!all_has(u) && at(g, u).strategy_node == v) work.push_back(u);
    }
    // Sorting fixes the order in which chains are started, whatever order the closure found the
    // nodes in.
    std::sort(all.begin(), all.end());
  }
  // Hands the valuation of y on to its strategy predecessors in all.
  std::vector<xnode> stack;
  // The valuation of start must be final before the call. From there the walk goes backward along
  // strategy edges, and each node reached takes over the cycle and adds itself to its successor's
  // path.
  auto propagate = [&](xnode start) {
    const std::uint32_t done = ++g.stamp;
    auto done_has = [&g, done](xnode u) { return g.mark_done[static_cast<std::size_t>(u)] == done; };
    stack.assign(1, start);
    while (!stack.empty()) {
      const xnode y = stack.back();
      stack.pop_back();
      if (done_has(y)) continue;
      g.mark_done[static_cast<std::size_t>(y)] = done;
      open_drop(y);
      const xnode c = at(g, y).cycle;
      // Copying a path copies a pointer to its root; add below leaves it unchanged, so several
      // predecessors can extend the same path.
      const path_set s = at(g, y).path;
      const xnodes& preds = g.backward[static_cast<std::size_t>(y)];
      for (auto it = preds.rbegin(); it != preds.rend(); ++it) {
        const xnode u = *it;
        // The done test stops the walk when it comes round a cycle to its start, which must keep
        // its empty path. Nodes outside all already have valid valuations.
        if (done_has(u) || at(g, u).strategy_node != y || !all_has(u)) continue;
        local_node& cu = at(g, u);
        cu.cycle = c;
        cu.path = s.add(entry_of(g, u));
        stack.push_back(u);
      }
    }
  };
  std::vector<xnode> chain;
  for (xnode v : all) {
    if (!open_has(v)) continue;
    open_drop(v);
    chain.assign(1, v);
    const std::uint32_t on_chain = ++g.stamp;
    g.mark_done[static_cast<std::size_t>(v)] = on_chain;
    xnode w = at(g, v).strategy_node;
    // Follows the strategy until it meets a node that is no longer open: either one on this chain,
    // or one whose valuation already holds.
    while (open_has(w)) {
      open_drop(w);
      chain.push_back(w);
      g.mark_done[static_cast<std::size_t>(w)] = on_chain;
      w = at(g, w).strategy_node;
    }
    if (g.mark_done[static_cast<std::size_t>(w)] == on_chain) {
      // The chain closes a cycle at w; its most relevant node is its own
      // cycle node.
      xnode b = w;
      for (xnode u = at(g, w).strategy_node; u != w; u = at(g, u).strategy_node)
        if (compare_node_relevance(g, u, b) > 0) b = u;
      // The cycle node's own path is empty, and the others count back from it. In a cycle with
      // priorities 5, 1, 2 in play order, 5 has {}, 2 has {2} and 1 has {1, 2}.
      at(g, b).cycle = b;
      at(g, b).path = path_set();
      propagate(b);
    } else {
      // The chain ran into a node with a valid valuation, so the valuation is passed back from
      // there.
      propagate(w);
    }
  }
  // Whether a node can improve depends on its own and its successors' valuations, so the changed
  // nodes and their direct predecessors are enough to check. This also catches older nodes that
  // have just gained an edge to a new one.
  std::vector<xnode> r = all;
  for (xnode v : all)
    for (xnode u : g.backward[static_cast<std::size_t>(v)])
      if (!all_has(u)) r.push_back(u);
  std::sort(r.begin(), r.end());
  r.erase(std::unique(r.begin(), r.end()), r.end());
  for (xnode v : r) {
    const local_node& c = at(g, v);
    bool better = false;
    for (xnode u : g.forward[static_cast<std::size_t>(v)])
      if (compare_valuation(g, c.owner, u, c.strategy_node) > 0) {
        better = true;
        break;
      }
    if (better)
      improvable_of(g, c.owner).insert(v);
    else
      improvable_of(g, c.owner).erase(v);
  }
  // The start node must have been expanded before, otherwise this lookup throws.
  const xnode s0 = g.explored.at(g.game.start);
  // The parity of the start node's cycle names the current winner, and relevant_play is the other
  // player. A cycle priority of 5 means player 1 wins for now, so player 0 is the one who needs
  // new options.
  g.relevant_play = Paritygame::plr_opponent(static_cast<player>(at(g, at(g, s0).cycle).prio % 2));
  const std::uint32_t relevant = ++g.stamp;
  std::vector<xnode> reached;
  stack.assign(1, s0);
  while (!stack.empty()) {
    const xnode u = stack.back();
    stack.pop_back();
    if (g.mark_done[static_cast<std::size_t>(u)] == relevant) continue;
    g.mark_done[static_cast<std::size_t>(u)] = relevant;
    reached.push_back(u);
    // The losing player may try each explored edge while the winner keeps to its strategy. The
    // nodes reached are those where a new edge for the loser could change the result at the start.
    if (at(g, u).owner == g.relevant_play) {
      const xnodes& f = g.forward[static_cast<std::size_t>(u)];
      for (auto it = f.rbegin(); it != f.rend(); ++it) stack.push_back(*it);
    } else {
      stack.push_back(at(g, u).strategy_node);
    }
  }
  std::sort(reached.begin(), reached.end());
  g.relevant_set = xnodes(reached.begin(), reached.end());
}

// Explores the given nodes and as many more as are needed to give each new node a successor. New
// nodes get provisional strategies and valuations and are entered in inconsistent, so evaluate has
// to follow.
void expand(global_data& g, const std::vector<node>& nodes, const expansion_policy& policy) {
  dbg([] { return std::string("EXPAND\n"); });
  // The work list's front is the stack's back.
  std::vector<node> work(nodes.rbegin(), nodes.rend());
  std::vector<xnode> created;
  while (!work.empty()) {
    const node x = work.back();
    work.pop_back();
    if (g.explored.count(x)) continue;
    const auto [prio, owner] = g.game.data(x);
    const xnode n = new_node(g, local_node{x, prio, owner, 0, {}, 0, {}});
    local_node& c = at(g, n);
    // Until evaluate runs, the node counts as a loop on itself with an empty path; the strategy
    // choice at the end compares new successors by this value.
    c.strategy_node = n;
    c.cycle = n;
    created.push_back(n);
    xnodes waiting;
    if (auto it = g.pending.find(x); it != g.pending.end()) {
      waiting = std::move(it->second);
      g.pending.erase(it);
    }
    g.inconsistent.insert(n);
    // This has to come before the successors are sorted into a and b: a node with an edge to
    // itself then finds itself explored and gets the edge at once, instead of waiting for an
    // exploration that would not come again.
    g.explored[x] = n;
    std::vector<node> a, b;
    for (Qorbasedata::lazy_list<node> l = g.game.successors(x); !l.is_empty();) {
      auto cell = l.get_cell();
      (g.explored.count(cell->head) ? a : b).push_back(cell->head);
      l = cell->rest();
    }
    at(g, n).unexplored = std::set<node>(b.begin(), b.end());
    // These nodes were explored earlier and had x as an unexplored successor. They gain their edge
    // now, and one with nothing left to explore stops being expandable.
    for (xnode p : waiting) {
      add_edge(g, p, n);
      local_node& cp = at(g, p);
      cp.unexplored.erase(x);
      if (cp.unexplored.empty()) expandable_of(g, cp.owner).erase(p);
    }
    for (node u : a) add_edge(g, n, g.explored.at(u));
    // The edge is added later, when u is explored and takes its waiting nodes from pending.
    for (node u : b) g.pending[u].insert(n);
    if (!b.empty()) expandable_of(g, owner).insert(n);
    if (a.empty() && b.empty()) {
      // A dead end: its owner loses, as on a loop of the other player's
      // parity. That loop is an explored node of its own, outside the game's
      // indices, with the dead end as its only predecessor.
      const priority lose = owner == 0 ? 1 : 0;
      // The index -1 - x is negative and differs for each dead end: node 0 gives -1, node 3 gives
      // -4. assemble_solution uses the sign to avoid reporting a sink as a move.
      const xnode sink = new_node(g, local_node{-1 - x, lose, Paritygame::plr_opponent(owner), 0, {}, 0, {}});
      at(g, sink).strategy_node = sink;
      at(g, sink).cycle = sink;
      add_edge(g, sink, sink);
      add_edge(g, n, sink);
      g.inconsistent.insert(sink);
    } else if (a.empty()) {
      // A strategy needs at least one explored successor, so the policy picks some right away.
      // They go to the front of the work list, and the exploration runs on until it meets an
      // explored node or a dead end.
      const std::vector<node> more = policy(g, xnodes{n});
      for (auto it = more.rbegin(); it != more.rend(); ++it) work.push_back(*it);
    }
  }
  // Strategies are chosen after the work list is empty because edges to nodes explored later are
  // added only then.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    const xnode n = *it;
    const xnodes& f = g.forward[static_cast<std::size_t>(n)];
    if (f.empty()) continue;
    xnode best = *f.begin();
    const player o = at(g, n).owner;
    // Just a strictly better successor replaces the best so far, so the first one wins a tie. For
    // player 0 with new successors of priorities 3 and 2, the one with 2 is taken.
    for (xnode u : f)
      if (compare_valuation(g, o, best, u) < 0) best = u;
    at(g, n).strategy_node = best;
  }
}

// Valuations stay outdated here; the marks tell evaluate where to begin. Each target should be an
// explored successor, since evaluate finds dependent nodes through backward edges.
void improve(global_data& g, const std::vector<std::pair<xnode, xnode>>& switches) {
  dbg([] { return std::string("IMPROVE\n"); });
  for (const auto& [v, w] : switches) {
    at(g, v).strategy_node = w;
    g.inconsistent.insert(v);
  }
}

data_ptr init_global_data(const partial_paritygame& game) {
  auto g = std::make_shared<global_data>();
  g->game = game;
  g->pending[game.start] = {};
  return g;
}

// An unexplored node gets (0, none). A move is given if the winner owns the node and the successor
// has an index of the game, so a strategy leading to a sink yields none.
std::pair<player, std::optional<node>> assemble_solution(const global_data& g, node v) {
  auto it = g.explored.find(v);
  if (it == g.explored.end()) return {0, std::nullopt};
  const local_node& c = at(g, it->second);
  const player w = Paritygame::plr_opponent(g.relevant_play);
  const node s = at(g, c.strategy_node).node_index;
  if (c.owner == w && s >= 0) return {w, s};
  return {w, std::nullopt};
}

// Player 1's improvements come first, so player 0 switches only when player 1 has none left, and
// the graph grows only when both are stable. The expansion policy must return at least one
// unexplored node, otherwise the loop would repeat in the same state.
partial_solution solve_locally(const partial_paritygame& game, const improvement_policy& improvement,
                               const expansion_policy& expansion) {
  data_ptr gp = init_global_data(game);
  global_data& g = *gp;
  expand(g, {game.start}, expansion);
  while (true) {
    dbg([&] { return format_global_state(g); });
    evaluate(g);
    dbg([&] { return format_global_state(g); });
    if (!g.improvable1.empty()) {
      improve(g, improvement(g, g.improvable1));
    } else if (!g.improvable0.empty()) {
      improve(g, improvement(g, g.improvable0));
    } else {
      const xnodes& ex = g.relevant_play == 0 ? g.expandable0 : g.expandable1;
      xnodes e;
      std::set_intersection(g.relevant_set.begin(), g.relevant_set.end(), ex.begin(), ex.end(),
                            std::inserter(e, e.end()));
      // The losing player has no unexplored move left in the region it can reach against the
      // winner's strategy, so exploring more cannot change the result at the start.
      if (e.empty()) break;
      expand(g, expansion(g, e), expansion);
    }
  }
  // The returned function shares ownership of the explored part, which therefore lives as long as
  // the lookup does.
  return [gp](node v) { return assemble_solution(*gp, v); };
}

// Switches each node to its best explored successor. The search begins at the current strategy, so
// a merely equal successor does not replace it.
std::vector<std::pair<xnode, xnode>> default_improvement_policy(global_data& g, const xnodes& nodes) {
  std::vector<std::pair<xnode, xnode>> out;
  for (xnode n : nodes) {
    xnode best = at(g, n).strategy_node;
    const player o = at(g, n).owner;
    for (xnode u : g.forward[static_cast<std::size_t>(n)])
      if (compare_valuation(g, o, best, u) < 0) best = u;
    out.emplace_back(n, best);
  }
  return out;
}

// Grows the graph by one node at a time: the smallest unexplored successor of the first candidate.
// Nodes from an expandable set have such a successor, so the empty results do not arise in the
// main loop.
std::vector<node> default_expansion_policy(global_data& g, const xnodes& nodes) {
  if (nodes.empty()) return {};
  const local_node& x = at(g, *nodes.begin());
  if (x.unexplored.empty()) return {};
  return {*x.unexplored.begin()};
}

partial_solution partially_solve(const partial_paritygame& game) {
  return solve_locally(game, default_improvement_policy, default_expansion_policy);
}

solver_result solve_globally(Paritygame::paritygame& game) {
  return Paritygame::partially_solve_dominion(game, 0, partially_solve);
}

// Passes solve_globally to the universal solver as the back end, whereas solve_globally itself
// works directly on the game it is given.
solver_result solve(Paritygame::paritygame& game) {
  return Univsolve::universal_solve_global(solve_globally, game);
}

void register_() {
  const std::string id = "stratimprloc2", abbr = "sl2",
                    desc = "use the local strategy improvement method 2 [experimental]";
  // The partial solver and the full solver share one id and abbreviation, each in its own
  // registration.
  Solverregistry::register_partial_solver(partially_solve, id, abbr, desc);
  Solverregistry::register_solver(solve, id, abbr, desc);
}

} // namespace Stratimprlocal2
