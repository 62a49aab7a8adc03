/*
 * Decides who wins the start node of a parity game by strategy improvement, exploring the game
 * only as far as needed. Each player has its own expansion of the known graph, with a strategy and
 * a valuation per node; valuations live in persistent balanced maps that share structure. The main
 * loop either improves or expands for the current player, then evaluates for both until no new
 * node is won. Won nodes pass through an attractor that turns them into solved nodes and fills
 * per-player change sets, which must be processed before the next evaluation, since evaluation
 * works on unsolved nodes alone.
 */
#include "torvane/src/solvers/stratimprlocal.hpp"

#include <algorithm>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Stratimprlocal {

// ---------------------------------------------------------------------------
// pmap

namespace {

using tree = pmap::tree;
using tree_node = pmap::tree_node;

int height(const tree& t) { return t ? t->height : 0; }
std::int64_t size_of(const tree& t) { return t ? t->size : 0; }

// Height and size are cached from the children, so a leaf gets 1 and 1. Nodes are const and
// shared, so an update builds new nodes along one path while older maps keep their contents.
tree make(std::int64_t k, std::int64_t v, tree l, tree r) {
  const int h = std::max(height(l), height(r)) + 1;
  const std::int64_t n = size_of(l) + size_of(r) + 1;
  return std::make_shared<const tree_node>(tree_node{k, v, h, n, std::move(l), std::move(r)});
}

// Expects subtrees that differ in height by at most 2, as after one insertion, and brings the
// difference back to at most 1. One rotation is enough when the outer grandchild is at least as
// high as the inner: inserting 1, 2, 3 gives hl 0 and hr 2 at key 1, and 2 moves to the root. For
// 3, 1, 2 the inner grandchild is higher, and it becomes the root instead.
tree balance(std::int64_t k, std::int64_t v, tree l, tree r) {
  const int hl = height(l), hr = height(r);
  if (hl > hr + 1) {
    if (height(l->left) >= height(l->right)) return make(l->key, l->value, l->left, make(k, v, l->right, std::move(r)));
    // This reference points into l, so l has to stay in place until both new halves are built.
    const tree& lr = l->right;
    return make(lr->key, lr->value, make(l->key, l->value, l->left, lr->left), make(k, v, lr->right, std::move(r)));
  }
  if (hr > hl + 1) {
    if (height(r->right) >= height(r->left)) return make(r->key, r->value, make(k, v, std::move(l), r->left), r->right);
    const tree& rl = r->left;
    return make(rl->key, rl->value, make(k, v, std::move(l), rl->left), make(r->key, r->value, rl->right, r->right));
  }
  return make(k, v, std::move(l), std::move(r));
}

// The depth is logarithmic in the size, so plain recursion is safe here.
tree assign_in(const tree& t, std::int64_t k, std::int64_t v) {
  if (!t) return make(k, v, nullptr, nullptr);
  if (k < t->key) return balance(t->key, t->value, assign_in(t->left, k, v), t->right);
  if (k > t->key) return balance(t->key, t->value, t->left, assign_in(t->right, k, v));
  // An unchanged binding returns the existing node, though the callers above still rebuild their
  // nodes through balance.
  if (t->value == v) return t;
  return make(k, v, t->left, t->right);
}

// Walks a tree in ascending (or descending) key order.
class cursor {
public:
  cursor(const tree& t, bool ascending) : asc_(ascending) { descend(t.get()); }
  bool done() const { return stack_.empty(); }
  const tree_node& current() const { return *stack_.back(); }
  void next() {
    const tree_node* n = stack_.back();
    stack_.pop_back();
    descend(asc_ ? n->right.get() : n->left.get());
  }

private:
  // Stacks the path to the first node in walking order; a node's far subtree is entered only when
  // next pops that node. For root 2 with children 1 and 3, ascending, the stack holds 2 and 1,
  // then 2, then 3.
  void descend(const tree_node* n) {
    while (n) {
      stack_.push_back(n);
      n = asc_ ? n->left.get() : n->right.get();
    }
  }
  bool asc_;
  // Borrowed pointers: the tree has to outlive the cursor.
  std::vector<const tree_node*> stack_;
};

} // namespace

// The result points into a shared node, so it is valid only while some map still holds that node.
// Null means the key is absent.
const std::int64_t* pmap::find(std::int64_t key) const {
  const tree_node* n = root_.get();
  while (n) {
    if (key < n->key)
      n = n->left.get();
    else if (key > n->key)
      n = n->right.get();
    else
      return &n->value;
  }
  return nullptr;
}

pmap pmap::assign(std::int64_t key, std::int64_t value) const { return pmap(assign_in(root_, key, value)); }

std::vector<std::pair<std::int64_t, std::int64_t>> pmap::bindings() const {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  out.reserve(static_cast<std::size_t>(size()));
  for (cursor c(root_, true); !c.done(); c.next()) out.emplace_back(c.current().key, c.current().value);
  return out;
}

bool operator==(const pmap& a, const pmap& b) {
  // Copies of one map share their root, which settles the comparison without a walk.
  if (a.root_ == b.root_) return true;
  if (a.size() != b.size()) return false;
  cursor x(a.root_, true), y(b.root_, true);
  // Equal sizes were checked above, so both walks end together and testing one of them is enough.
  for (; !x.done(); x.next(), y.next())
    if (x.current().key != y.current().key || x.current().value != y.current().value) return false;
  return true;
}

valuation empty_valuation() { return valuation{}; }

// The maps stay empty because the comparisons look at the flag first.
valuation top_valuation() {
  valuation v;
  v.top = true;
  return v;
}

// ---------------------------------------------------------------------------
// LocalSolver

namespace LocalSolver {

namespace {

// Callers hand over a closure, so the message text is not built at the call itself.
template <class Text>
void msg(Text&& text) {
  Basics::message_autotagged(Basics::debug_level, [] { return std::string("LOCALSOLVER"); },
                             std::forward<Text>(text));
}

using Qorstrings::str;

template <class F>
void for_each_successor(const state& s, node v, F&& f) {
  Qorbasedata::lazy_list<node> l = s.game.successors(v);
  while (!l.is_empty()) {
    auto c = l.get_cell();
    f(c->head);
    l = c->rest();
  }
}

// Forgets a node that is about to be solved, for player q. If it was not expanded, it can only be
// waiting in the expansion set. If it was expanded, an addition not yet reported simply cancels
// out; otherwise the removal is recorded. Dropping it from the border keeps solved nodes out of
// later evaluation.
void update_global_sets_remove_node(state& s, node v, int q, bool flag) {
  if (!flag) {
    s.expansion_sets[q].erase(v);
    return;
  }
  change_set& cs = s.change_sets[q];
  if (cs.added.erase(v) == 0) cs.removed.insert(v);
  cs.border.erase(v);
}

} // namespace

std::string format_player(player p) { return p == 0 ? "0" : "1"; }

namespace {
template <class Set>
std::string format_any_set(const Set& s) {
  std::string t = "{";
  bool first = true;
  for (node v : s) {
    if (!first) t += ", ";
    first = false;
    t += str(v);
  }
  return t + "}";
}
} // namespace

std::string format_set(const nset& s) { return format_any_set(s); }
std::string format_set(const ranked_nset& s) { return format_any_set(s); }

state init_state(const partial_paritygame& game, node_initialiser init_node) {
  state s;
  s.game = game;
  s.init_node = std::move(init_node);
  // The start waits for expansion by both players. It leaves a player's set only by being expanded
  // or solved, and custom_solve relies on this to end.
  s.expansion_sets[0].insert(game.start);
  s.expansion_sets[1].insert(game.start);
  // Runs last because it uses the game and the initialiser stored above.
  touch_(s, game.start);
  return s;
}

void touch_(state& s, node v) {
  // A known node is left alone, so repeated calls neither reset its data nor undo its solved
  // state.
  if (s.nodes.count(v)) return;
  const auto [prio, owner] = s.game.data(v);
  default_node d;
  d.data[1] = s.init_node(1, v);
  d.data[0] = s.init_node(0, v);
  s.nodes.emplace(v, node_entry{node_info{v, prio, owner}, node_content(std::move(d))});
}

node_entry& get_node_(state& s, node v) {
  auto it = s.nodes.find(v);
  if (it == s.nodes.end()) throw Qorexceptions::NotFound();
  return it->second;
}

const node_info& get_node_info(state& s, node v) { return get_node_(s, v).info; }

node_content& get_node_content_(state& s, node v) { return get_node_(s, v).content; }

bool is_solved(const state& s, node v) {
  auto it = s.nodes.find(v);
  return it != s.nodes.end() && std::holds_alternative<solved_node>(it->second.content);
}

const partial_paritygame& get_game(const state& s) { return s.game; }

solved_node get_solved(state& s, node v) {
  const node_content& c = get_node_content_(s, v);
  if (const solved_node* x = std::get_if<solved_node>(&c)) return *x;
  throw Qorexceptions::NotFound();
}

// A node never touched raises NotFound, a solved one Failure; callers must therefore hold only
// unsolved nodes in their edge and work sets.
default_node& get_def_node_(state& s, node v) {
  node_content& c = get_node_content_(s, v);
  if (default_node* d = std::get_if<default_node>(&c)) return *d;
  throw Qorexceptions::Failure("not default node");
}

std::pair<const node_info&, default_node&> get_def_node_with_info_(state& s, node v) {
  node_entry& e = get_node_(s, v);
  if (default_node* d = std::get_if<default_node>(&e.content)) return {e.info, *d};
  throw Qorexceptions::Failure("not default node");
}

node_data& get_data(state& s, player p, node v) { return get_def_node_(s, v).data[by_player(p)]; }

nset get_expansion_set(const state& s, player p) {
  const ranked_nset& x = s.expansion_sets[by_player(p)];
  return nset(x.begin(), x.end());
}

// A node keeps one edge set per role: own_edges (with open_edges) belongs to the expansion of its
// owner, other_edges to the expansion of the opponent. Edges to successors the owner has not
// expanded yet are not part of the answer.
const nset& get_edges(state& s, player p, node v) {
  auto [info, d] = get_def_node_with_info_(s, v);
  return info.owner == p ? d.own_edges : d.other_edges;
}

const nset& get_back_edges(state& s, player p, node v) { return get_def_node_(s, v).back_edges[by_player(p)]; }

namespace {
// The swap empties the source, so each change is handed over once.
nset pop(nset& s) {
  nset out;
  out.swap(s);
  return out;
}
} // namespace

nset pop_added_nodes(state& s, player p) { return pop(s.change_sets[by_player(p)].added); }
nset pop_removed_nodes(state& s, player p) { return pop(s.change_sets[by_player(p)].removed); }
nset pop_border_nodes(state& s, player p) { return pop(s.change_sets[by_player(p)].border); }

// Adds nodes to p's known graph. At p's own nodes unexpanded successors stay open for a later
// choice, while at the opponent's nodes they are expanded at once, so the known graph is closed
// under the opponent's moves. Nodes decided by already solved successors are collected on the way
// and handed to winning_p only after the queue is empty, because the loop needs them unsolved.
void expand(state& s, player p, const nset& nodes) {
  const int pi = by_player(p);
  msg([&] { return "Expand " + format_set(nodes) + " for player " + format_player(p) + "\n"; });
  std::map<node, node> won[2];
  nset q = nodes;
  while (!q.empty()) {
    const node v = *q.begin();
    q.erase(q.begin());
    msg([&] { return "Subexpand " + str(v) + " for player " + format_player(p) + "\n"; });
    auto [info, d] = get_def_node_with_info_(s, v);
    const player o = info.owner;
    if (d.expanded[pi]) throw Qorexceptions::Failure("already expanded");
    // Set before the successors are visited, so that a self-loop counts as an edge to an expanded
    // node.
    d.expanded[pi] = true;
    s.expansion_sets[pi].erase(v);
    s.change_sets[pi].added.insert(v);
    // Predecessors owned by p held v as an open edge and may now choose it, so they join the
    // border for a new evaluation. The opponent's predecessors already have v in other_edges.
    for (node w : d.back_edges[pi]) {
      auto [winfo, wd] = get_def_node_with_info_(s, w);
      if (winfo.owner == p) {
        wd.own_edges.insert(v);
        wd.open_edges.erase(v);
        s.change_sets[pi].border.insert(w);
      }
    }
    node best[2] = {-1, -1};
    for_each_successor(s, v, [&](node u) {
      // May insert a node while info and d are still in use, so the node container must keep
      // references to its entries valid on insertion.
      touch_(s, u);
      node_content& uc = get_node_content_(s, u);
      if (const solved_node* su = std::get_if<solved_node>(&uc)) {
        // A solved successor gets no edge and no back edge; it is only remembered as a witness for
        // its winner. With several for one winner, the last one met stays.
        best[by_player(su->winner)] = u;
        return;
      }
      default_node& ud = std::get<default_node>(uc);
      ud.back_edges[pi].insert(v);
      if (ud.expanded[pi]) {
        (o == p ? d.own_edges : d.other_edges).insert(u);
      } else if (o == p) {
        d.open_edges.insert(u);
        s.expansion_sets[pi].insert(u);
      } else {
        d.other_edges.insert(u);
        // The opponent may move here whatever p chooses, so p's graph would have a gap without
        // expanding it too.
        s.expansion_sets[pi].insert(u);
        q.insert(u);
      }
    });
    const int oi = by_player(o), ni = 1 - oi;
    // One solved successor won by the owner decides the node. The other player wins it only if at
    // least one successor is solved and no unsolved one is left, so a node without successors is
    // decided by neither branch.
    if (best[oi] != -1) {
      won[oi][v] = best[oi];
      msg([&] {
        return "Node " + str(v) + " is won by player " + format_player(o) + " by moving to " + str(best[oi]) + "\n";
      });
    } else if (best[ni] != -1 &&
               (o == p ? d.own_edges.empty() && d.open_edges.empty() : d.other_edges.empty())) {
      won[ni][v] = -1;
      msg([&] {
        return "Node " + str(v) + " is won by player " + format_player(ni) +
               " because all successors are won by the same player.\n";
      });
    }
  }
  if (!won[0].empty()) {
    msg([] { return std::string("Performing winning-by-expansion for player 0.\n"); });
    // Both sets were found together, so player 1's nodes are passed as exclusions. By the second
    // call player 0's nodes are already solved and need none.
    winning_p(s, 0, won[0], won[1]);
  }
  if (!won[1].empty()) {
    msg([] { return std::string("Performing winning-by-expansion for player 1.\n"); });
    winning_p(s, 1, won[1], {});
  }
}

// Solves the nodes of m for p together with their attractor in the known graph. The map gives each
// node its winning move, or -1 for none. Nodes in m2 are never pulled in. On return no unsolved
// node has an edge to or from a node solved here, which keeps later lookups from failing on solved
// nodes.
void winning_p(state& s, player p, const std::map<node, node>& m, const std::map<node, node>& m2) {
  std::map<node, node> w = m;
  nset q;
  for (const auto& [v, str] : m) q.insert(v);
  if (q.empty()) return;
  msg([&] { return "Winning " + format_set(q) + " for player " + format_player(p) + "\n"; });
  while (!q.empty()) {
    const node v = *q.begin();
    q.erase(q.begin());
    default_node& d = get_def_node_(s, v);
    for (int x = 0; x < 2; ++x) update_global_sets_remove_node(s, v, x, d.expanded[x]);
    nset succs = d.other_edges;
    succs.insert(d.own_edges.begin(), d.own_edges.end());
    succs.insert(d.open_edges.begin(), d.open_edges.end());
    // Removing v from its successors' back edges means it cannot turn up later as a predecessor,
    // when it is already solved.
    for (node u : succs) {
      default_node& ud = get_def_node_(s, u);
      ud.back_edges[0].erase(v);
      ud.back_edges[1].erase(v);
    }
    msg([&] { return "Check predecessors of " + str(v) + "...\n"; });
    nset preds = d.back_edges[0];
    preds.insert(d.back_edges[1].begin(), d.back_edges[1].end());
    for (node u : preds) {
      // Already won; the move recorded first is kept.
      if (w.count(u)) continue;
      auto [uinfo, ud] = get_def_node_with_info_(s, u);
      const player o = uinfo.owner;
      const int oi = by_player(o);
      auto all_won = [&w](const nset& e) {
        return std::all_of(e.begin(), e.end(), [&w](node x) { return w.count(x) > 0; });
      };
      // A node of p needs one winning successor. An opponent's node needs all its moves won,
      // judged by whichever expansion lists them completely: other_edges in p's, own_edges plus no
      // open edge in its owner's. Since solved successors are missing from these sets, a node that
      // wins by moving to a solved one could look lost here; m2 keeps such nodes out.
      const bool attracted = (o == p || (ud.expanded[1 - oi] && all_won(ud.other_edges)) ||
                              (ud.expanded[oi] && all_won(ud.own_edges) && ud.open_edges.empty())) &&
                             !m2.count(u);
      if (attracted) {
        q.insert(u);
        w[u] = o == p ? v : -1;
        msg([&] { return "Node " + str(u) + " owned by player " + format_player(o) + " lies in the attractor.\n"; });
      } else {
        // The node stays unsolved but loses a successor, so its valuation has to be recomputed in
        // each expansion it belongs to.
        for (int x = 0; x < 2; ++x)
          if (ud.expanded[x]) s.change_sets[x].border.insert(u);
        ud.other_edges.erase(v);
        ud.own_edges.erase(v);
        ud.open_edges.erase(v);
      }
    }
  }
  msg([] { return std::string("Attractor finished. Converting to winning nodes.\n"); });
  // Conversion waits until the end because the loop above reads the edges of these nodes, and
  // solving discards them.
  for (const auto& [u, str] : w) get_node_(s, u).content = solved_node{p, str};
}

void winning(state& s, player p, const std::map<node, node>& m) { winning_p(s, p, m, {}); }

// Collects p's expanded unsolved nodes before the first call, then visits them in ascending order
// whatever the order of the container.
void iterate_nodes(state& s, player p, const std::function<void(node)>& f) {
  const int pi = by_player(p);
  std::vector<node> todo;
  for (auto& [v, e] : s.nodes)
    if (const default_node* d = std::get_if<default_node>(&e.content))
      if (d->expanded[pi]) todo.push_back(v);
  std::sort(todo.begin(), todo.end());
  for (node v : todo) f(v);
}

std::string format_state(state& s, const std::function<std::string(const node_data&)>& fmt) {
  std::vector<std::string> winning[2], graph[2];
  std::vector<std::pair<node, const node_entry*>> seen;
  seen.reserve(s.nodes.size());
  for (const auto& [v, e] : s.nodes) seen.emplace_back(v, &e);
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [v, e] : seen) {
    if (const solved_node* x = std::get_if<solved_node>(&e->content)) {
      std::string t = str(v);
      // A negative strategy marks a solved node without a recorded move and prints no arrow.
      if (x->strategy >= 0) t += "->" + str(x->strategy);
      winning[by_player(x->winner)].push_back(std::move(t));
    } else {
      const default_node& d = std::get<default_node>(e->content);
      for (int q = 0; q < 2; ++q)
        if (d.expanded[q]) graph[q].push_back(str(v) + " with " + fmt(d.data[q]));
    }
  }
  auto list = [](const std::vector<std::string>& l) {
    std::string t = "[";
    for (std::size_t i = 0; i < l.size(); ++i) t += (i ? ", " : "") + l[i];
    return t + "]";
  };
  std::string t;
  t += "Expansion   0 : " + format_set(s.expansion_sets[0]) + "\n";
  t += "Expansion   1 : " + format_set(s.expansion_sets[1]) + "\n";
  t += "Added       0 : " + format_set(s.change_sets[0].added) + "\n";
  t += "Added       1 : " + format_set(s.change_sets[1].added) + "\n";
  t += "Removed     0 : " + format_set(s.change_sets[0].removed) + "\n";
  t += "Removed     1 : " + format_set(s.change_sets[1].removed) + "\n";
  t += "Border      0 : " + format_set(s.change_sets[0].border) + "\n";
  t += "Border      1 : " + format_set(s.change_sets[1].border) + "\n";
  t += "Winning     0 : " + list(winning[0]) + "\n";
  t += "Winning     1 : " + list(winning[1]) + "\n";
  t += "Graph       0 : " + list(graph[0]) + "\n";
  t += "Graph       1 : " + list(graph[1]) + "\n";
  return t;
}

} // namespace LocalSolver

// ---------------------------------------------------------------------------
// LocalStratImpr

namespace LocalStratImpr {

namespace {

using LocalSolver::by_player;
using LocalSolver::format_player;
using LocalSolver::format_set;

template <class Text>
void msg(Text&& text) {
  Basics::message_autotagged_newline(Basics::debug_level, [] { return std::string("LOCALSTRATIMPR"); },
                                     std::forward<Text>(text));
}

template <class Text>
void plain(Text&& text) {
  Basics::message(Basics::debug_level, std::forward<Text>(text));
}

using Qorstrings::str;

} // namespace

state_ptr init_state(const partial_paritygame& game) {
  auto s = std::make_shared<local_strategy_state>();
  s->solver = LocalSolver::init_state(game, init_node);
  return s;
}

node_data init_node(player, node) { return node_data{}; }

LocalSolver::state& get_local_solver_state(local_strategy_state& s) { return s.solver; }

const nset& get_improvement_set(const local_strategy_state& s, player p) { return s.improvable[by_player(p)]; }

valuation get_valuation(local_strategy_state& s, player p, node v) {
  // A strategy of -1 means the play ends here, which has the empty valuation.
  if (v == -1) return empty_valuation();
  return LocalSolver::get_data(s.solver, p, v).val;
}

// Extends the play after v by v itself. Meeting v again means a cycle, and top spreads backwards
// from there. With priority 2 at v and a successor count of one for priority 2, the result counts
// two and adds v to the visited nodes.
valuation compute_valuation(local_strategy_state& s, player, node v, const valuation& succ) {
  if (succ.top || succ.visited.contains(v)) return top_valuation();
  const priority pr = LocalSolver::get_node_info(s.solver, v).prio;
  const std::int64_t* c = succ.counts.find(pr);
  valuation r;
  r.visited = succ.visited.assign(v, 0);
  r.counts = succ.counts.assign(pr, c ? *c + 1 : 1);
  return r;
}

// Positive when a is better for p. Top beats everything else; otherwise the highest priority whose
// counts differ decides, and the visited nodes play no part.
int compare_valuation(local_strategy_state&, player p, const valuation& a, const valuation& b) {
  if (a.top && b.top) return 0;
  if (a.top) return 1;
  if (b.top) return -1;
  if (a.counts == b.counts) return 0;
  // The greatest (priority, count) pair in one count set only: walk both
  // from the top down to the first difference.
  struct down {
    // Walks the keys downwards; the pointers are borrowed from a and b, which outlive the walk.
    std::vector<const pmap::tree_node*> stack;
    explicit down(const pmap::tree& t) { push(t.get()); }
    void push(const pmap::tree_node* n) {
      for (; n; n = n->right.get()) stack.push_back(n);
    }
    bool done() const { return stack.empty(); }
    const pmap::tree_node& cur() const { return *stack.back(); }
    void next() {
      const pmap::tree_node* n = stack.back();
      stack.pop_back();
      push(n->left.get());
    }
  } x(a.counts.root()), y(b.counts.root());
  bool in_a = false;
  priority q = 0;
  while (true) {
    // The count maps are known to differ, so a difference turns up before both walks have ended,
    // and x is not at its end when y is.
    if (y.done() || (!x.done() && x.cur().key > y.cur().key)) {
      in_a = true;
      q = x.cur().key;
      break;
    }
    if (x.done() || y.cur().key > x.cur().key) {
      q = y.cur().key;
      break;
    }
    if (x.cur().value != y.cur().value) {
      in_a = x.cur().value > y.cur().value;
      q = x.cur().key;
      break;
    }
    x.next();
    y.next();
  }
  // More nodes of that priority make a play better for p exactly when the
  // priority has p's parity; otherwise p would never leave a play's end for
  // a cycle it wins.
  const bool good = q % 2 == p;
  if (in_a) return good ? 1 : -1;
  return good ? -1 : 1;
}

// Stricter than compare_valuation giving 0: the visited nodes must agree too, because
// compute_valuation uses them to detect cycles in predecessors.
bool equal_valuation_(const valuation& a, const valuation& b) {
  if (a.top || b.top) return a.top && b.top;
  return a.visited == b.visited && a.counts == b.counts;
}

std::string format_valuation(const valuation& v) {
  if (v.top) return "TOP";
  std::string t = "{";
  bool first = true;
  for (const auto& [k, x] : v.visited.bindings()) {
    if (!first) t += ", ";
    first = false;
    t += str(k);
  }
  return t + "}";
}

// Carries changes of the known graph over to the improvable and evaluatable sets. Removed nodes go
// first, since evaluate would fail on a solved node; new and border nodes are then queued.
void process_change_set(local_strategy_state& s, player p) {
  const int pi = by_player(p);
  msg([&] { return "Processing Change Sets for player " + format_player(p) + ".\n"; });
  const nset r = LocalSolver::pop_removed_nodes(s.solver, p);
  const nset a = LocalSolver::pop_added_nodes(s.solver, p);
  const nset b = LocalSolver::pop_border_nodes(s.solver, p);
  for (node v : r) {
    s.improvable[pi].erase(v);
    s.evaluatable[pi].erase(v);
  }
  s.evaluatable[pi].insert(a.begin(), a.end());
  s.evaluatable[pi].insert(b.begin(), b.end());
  for (node v : b) {
    node_data& d = LocalSolver::get_data(s.solver, p, v);
    // The chosen successor has been solved and its edge is gone, so the choice falls back to
    // ending the play until a new one is made.
    if (r.count(d.strategy)) {
      d.strategy = -1;
      d.val = empty_valuation();
    }
  }
}

void process_change_sets(local_strategy_state& s) {
  process_change_set(s, 0);
  process_change_set(s, 1);
}

// Only the choice changes here. The old valuation stays until the next evaluate, for which the
// node is queued.
void improve(local_strategy_state& s, player p, const edge_set& e) {
  const int pi = by_player(p);
  msg([&] {
    std::string t = "Improve edges {";
    bool first = true;
    for (const auto& [v, w] : e) {
      if (!first) t += ", ";
      first = false;
      t += "(" + str(v) + "," + str(w) + ")";
    }
    return t + "} for player " + format_player(p) + ".\n";
  });
  for (const auto& [v, w] : e) {
    s.improvable[pi].erase(v);
    s.evaluatable[pi].insert(v);
    LocalSolver::get_data(s.solver, p, v).strategy = w;
  }
}

// Recomputes p's valuations from the queued nodes backwards until nothing changes, then returns
// the nodes that reached top, with p's move at its own nodes and -1 elsewhere. It also brings the
// improvable set up to date, but solves nothing itself; the caller passes the result to winning.
std::map<node, node> evaluate(local_strategy_state& s, player p) {
  const int pi = by_player(p);
  nset q;
  q.swap(s.evaluatable[pi]);
  std::map<node, node> result;
  if (q.empty()) return result;
  msg([&] { return "Evalute nodes " + format_set(q) + " for player " + format_player(p) + "\n"; });
  nset changed;
  while (!q.empty()) {
    const node v = *q.begin();
    q.erase(q.begin());
    msg([&] { return "Checking node " + str(v) + "... "; });
    auto [info, d] = LocalSolver::get_def_node_with_info_(s.solver, v);
    node_data& cell = d.data[pi];
    node cand;
    valuation cval;
    if (info.owner == p) {
      cand = cell.strategy;
      cval = compute_valuation(s, p, v, get_valuation(s, p, cand));
    } else {
      cand = -1;
      cval = top_valuation();
      // The opponent answers with the successor that is worst for p, and the first one met wins a
      // tie. With no edge left the value stays top.
      for (node u : d.other_edges) {
        valuation x = compute_valuation(s, p, v, get_valuation(s, p, u));
        if (cand == -1 || compare_valuation(s, p, x, cval) < 0) {
          cand = u;
          cval = std::move(x);
        }
      }
    }
    if (cand == cell.strategy && equal_valuation_(cval, cell.val)) {
      plain([&] { return "keeping valuation " + format_valuation(cell.val) + " following node " + str(cand) + "\n"; });
    } else {
      plain([&] {
        return "updating valuation " + format_valuation(cell.val) + " to " + format_valuation(cval) +
               " following node " + str(cand) + "\n";
      });
      cell.strategy = cand;
      cell.val = std::move(cval);
      changed.insert(v);
      // A new value or choice can change the valuation of any predecessor in p's expansion, so all
      // of them are checked again.
      q.insert(d.back_edges[pi].begin(), d.back_edges[pi].end());
    }
  }
  msg([] { return std::string("Extract winning nodes and update improvable set.\n"); });
  // Predecessors are included because a node whose own valuation stood still becomes improvable
  // when another of its successors gets better.
  nset c = changed;
  for (node v : changed) {
    const nset& b = LocalSolver::get_back_edges(s.solver, p, v);
    c.insert(b.begin(), b.end());
  }
  for (node v : c) {
    auto [info, d] = LocalSolver::get_def_node_with_info_(s.solver, v);
    const node_data& cell = d.data[pi];
    if (cell.val.top) {
      s.improvable[pi].erase(v);
      result[v] = info.owner == p ? cell.strategy : -1;
      msg([&] { return "Node " + str(v) + " is won.\n"; });
    } else if (info.owner == p) {
      const valuation cur = get_valuation(s, p, cell.strategy);
      bool better = false;
      // Only expanded successors count, and only a strict gain, so equal valuations cannot keep
      // the improvement going.
      for (node u : d.own_edges)
        if (u != cell.strategy && compare_valuation(s, p, get_valuation(s, p, u), cur) > 0) {
          better = true;
          break;
        }
      if (better) {
        msg([&] { return "Node " + str(v) + " is improvable.\n"; });
        s.improvable[pi].insert(v);
      } else {
        s.improvable[pi].erase(v);
      }
    }
  }
  return result;
}

void stable_win(local_strategy_state& s, player p) {
  // The winner moves where p's valuation expects it to: the successor of
  // least valuation for p, kept in p's cell at the winner's nodes; p's own
  // nodes get no choice.
  std::map<node, node> m;
  // The moves are all read before winning_p runs, as solving a node discards its valuation data.
  LocalSolver::iterate_nodes(s.solver, p, [&](node v) {
    const node_data& d = LocalSolver::get_data(s.solver, p, v);
    m[v] = LocalSolver::get_node_info(s.solver, v).owner == p ? -1 : d.strategy;
  });
  LocalSolver::winning_p(s.solver, Paritygame::plr_opponent(p), m, {});
}

std::string format_state(local_strategy_state& s) {
  std::string t = LocalSolver::format_state(s.solver, [](const node_data& d) {
    return "(" + str(d.strategy) + ", " + format_valuation(d.val) + ")";
  });
  t += "Improveable 0 : " + format_set(s.improvable[0]) + "\n";
  t += "Improveable 1 : " + format_set(s.improvable[1]) + "\n";
  t += "Evaluatable 0 : " + format_set(s.evaluatable[0]) + "\n";
  t += "Evaluatable 1 : " + format_set(s.evaluatable[1]) + "\n";
  return t;
}

} // namespace LocalStratImpr

// ---------------------------------------------------------------------------
// LocalStratImprMain

namespace LocalStratImprMain {

namespace {

using LocalSolver::by_player;
using LocalSolver::format_player;

template <class Text>
void msg(Text&& text) {
  Basics::message_autotagged_newline(Basics::debug_level, [] { return std::string("LOCALSTRATIMPRMAIN"); },
                                     std::forward<Text>(text));
}

} // namespace

// Runs until the start node is solved. Improvement has priority over expansion, so the graph grows
// only when the current player has nothing to improve. The policies choose the nodes and edges,
// and the player to move next.
partial_solution custom_solve(const partial_paritygame& game, const switch_players_policy& switch_players,
                              const expansion_policy& expansion, const improvement_policy& improvement) {
  LocalStratImpr::state_ptr sp = LocalStratImpr::init_state(game);
  state& s = *sp;
  LocalSolver::state& ls = s.solver;
  // With the default policy the opponent of 1 is chosen, so player 0 begins.
  player current = switch_players(s, 1);
  std::int64_t iteration = 0;
  while (!LocalSolver::is_solved(ls, game.start)) {
    ++iteration;
    msg([&] { return "Iteration " + std::to_string(iteration) + " with current player " + format_player(current) + "\n"; });
    msg([&] { return LocalStratImpr::format_state(s); });
    const int ci = by_player(current);
    const bool no_improvement = s.improvable[ci].empty();
    const bool no_expansion = ls.expansion_sets[ci].empty();
    // An empty expansion set means the start node has been expanded for this player, so it is
    // among the nodes stable_win solves. The loop then ends, which is why no change sets are
    // processed on this path.
    if (no_improvement && no_expansion) {
      msg([] { return std::string("Strategy is stable, other player wins the known graph.\n"); });
      LocalStratImpr::stable_win(s, current);
      continue;
    }
    if (no_improvement) {
      msg([] { return std::string("Improvement set is empty, expand.\n"); });
      // The current player stays the same after an expansion; only an improvement hands over the
      // turn.
      LocalSolver::expand(ls, current, expansion(s, current));
      LocalStratImpr::process_change_sets(s);
    } else {
      msg([] { return std::string("Improving.\n"); });
      LocalStratImpr::improve(s, current, improvement(s, current));
      current = switch_players(s, current);
    }
    msg([] { return std::string("Updating.\n"); });
    // Wins of one player remove nodes from both graphs and queue border nodes for both, so a round
    // counts as settled only when neither evaluation returns a win.
    while (true) {
      const std::map<node, node> m0 = LocalStratImpr::evaluate(s, 0);
      if (!m0.empty()) {
        LocalSolver::winning(ls, 0, m0);
        LocalStratImpr::process_change_sets(s);
      }
      const std::map<node, node> m1 = LocalStratImpr::evaluate(s, 1);
      if (!m1.empty()) {
        LocalSolver::winning(ls, 1, m1);
        LocalStratImpr::process_change_sets(s);
      }
      if (m0.empty() && m1.empty()) break;
    }
  }
  msg([&] { return LocalStratImpr::format_state(s); });
  // The closure holds the shared state, so answers remain available after this function returns.
  return [sp](node v) -> std::pair<player, std::optional<node>> {
    auto it = sp->solver.nodes.find(v);
    if (it != sp->solver.nodes.end())
      if (const auto* x = std::get_if<LocalSolver::solved_node>(&it->second.content)) {
        if (x->strategy == -1) return {x->winner, std::nullopt};
        return {x->winner, x->strategy};
      }
    // A node that was not touched or not solved is reported for player 0 without a move.
    return {0, std::nullopt};
  };
}

player default_switch_players(state&, player p) { return Paritygame::plr_opponent(p); }

// Draws one waiting node by its position in the ranked set. The set must not be empty;
// custom_solve expands only when it has an element.
nset default_expansion_policy(state& s, player p) {
  const ranked_nset& x = s.solver.expansion_sets[by_player(p)];
  const std::int64_t k = Qormaths::RandomUtils::draw_below(static_cast<std::int64_t>(x.size()));
  return nset{*x.find_by_order(static_cast<std::size_t>(k))};
}

// Switches all improvable nodes at once, each to its best expanded successor. These nodes belong
// to p, so get_edges yields own_edges.
LocalStratImpr::edge_set default_improvement_policy(state& s, player p) {
  LocalStratImpr::edge_set e;
  for (node v : s.improvable[by_player(p)]) {
    node best = -1;
    // Ending the play is the starting candidate, so a successor is taken only if it beats the
    // empty valuation; otherwise -1 remains. Among equals the first stays.
    valuation bval = empty_valuation();
    for (node u : LocalSolver::get_edges(s.solver, p, v)) {
      valuation x = LocalStratImpr::get_valuation(s, p, u);
      if (LocalStratImpr::compare_valuation(s, p, x, bval) > 0) {
        best = u;
        bval = std::move(x);
      }
    }
    e.emplace(v, best);
  }
  return e;
}

partial_solution default_solve(const partial_paritygame& game) {
  // Seeds the generator before the expansion policy draws from it, so the order of exploration can
  // differ between runs.
  Qormaths::RandomUtils::seed_from_system();
  return custom_solve(game, default_switch_players, default_expansion_policy, default_improvement_policy);
}

} // namespace LocalStratImprMain

partial_solution partially_solve(const partial_paritygame& game) {
  const partial_paritygame alternating = Transformations::partialpg_alternating_transformation(game);
  const partial_solution answer = LocalStratImprMain::default_solve(alternating);
  // The answer speaks about the transformed game, so each query is translated back to the caller's
  // nodes. It is captured by value to stay usable after the return.
  return [answer](node v) { return Transformations::partialpg_alternating_revertive_restriction(answer, v); };
}

solver_result solve_p(Paritygame::paritygame& game) {
  return Paritygame::partially_solve_dominion(game, 0, partially_solve);
}

solver_result solve(Paritygame::paritygame& game) {
  return Univsolve::universal_solve_global(solve_p, game);
}

void register_() {
  const std::string id = "stratimprlocal", abbr = "sl",
                    desc = "use the local strategy improvement method [experimental]";
  // The same id serves both forms: one answers for single nodes on demand, the other solves a
  // whole game.
  Solverregistry::register_partial_solver(partially_solve, id, abbr, desc);
  Solverregistry::register_solver(solve, id, abbr, desc);
}

} // namespace Stratimprlocal
