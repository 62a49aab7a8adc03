// Graphs: searches over implicit graphs (a start node and a successor
// function), keyed graphs (mutable graphs whose nodes are values under the
// default structural order, with registered extra orderings) and identity
// graphs (mutable graphs whose nodes are numbered cells).
//
// Every search keeps an explicit stack or queue, so paths as long as the
// number of reachable nodes are fine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorbasedata_cells.hpp"
#include "qorlib/src/data/qorbasedata_iterators.hpp"
#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorset.hpp"

namespace Qorgraph {

namespace detail {

template <class N>
struct structural_less {
  bool operator()(const N& a, const N& b) const { return Qorbasedata::structural_compare(a, b) < 0; }
};

template <class N>
struct cmp_less {
  Qorbasedata::comparator<N> cmp;
  bool operator()(const N& a, const N& b) const { return cmp(a, b) < 0; }
};

template <class N>
Qorbasedata::comparator<N> default_comparator() {
  return Qorbasedata::comparator<N>(&Qorbasedata::structural_compare<N>);
}

template <class N>
std::vector<N> collect(const Qorbasedata::cb_iterator<N>& it) {
  std::vector<N> out;
  it([&out](const N& y) {
    out.push_back(y);
    return true;
  });
  return out;
}

} // namespace detail

// ---------------------------------------------------------------------------
// Implicit graphs

template <class N>
using successor_func = std::function<Qorbasedata::cb_iterator<N>(const N&)>;

template <class N>
struct implicit_graph {
  N start;
  successor_func<N> succ;
};

template <class N>
struct implicit_graph_with_pred {
  N start;
  successor_func<N> succ;
  successor_func<N> pred;
};

// The visited set of a search: false the first time it sees a node (which it
// then remembers), true afterwards. Copies share one memory.
template <class N>
using occurrence_func = std::function<bool(const N&)>;

template <class N>
occurrence_func<N> default_occurrence_func(Qorbasedata::comparator<N> cmp) {
  auto seen = std::make_shared<std::set<N, detail::cmp_less<N>>>(detail::cmp_less<N>{std::move(cmp)});
  return [seen](const N& x) { return !seen->insert(x).second; };
}

// Depth-first: each node is tested against the target at most once, the
// start first, each successor searched completely before the next; the search
// ends at the first hit. A node's successors are collected when it is
// expanded.
template <class N, class Target>
bool is_reachable2(const occurrence_func<N>& occ, const implicit_graph<N>& g, Target&& target) {
  struct frame {
    std::vector<N> succs;
    std::size_t pos;
  };
  if (occ(g.start)) return false;
  if (target(g.start)) return true;
  std::vector<frame> stack;
  stack.push_back({detail::collect(g.succ(g.start)), 0});
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.pos == top.succs.size()) {
      stack.pop_back();
      continue;
    }
    const N y = top.succs[top.pos++];
    if (occ(y)) continue;
    if (target(y)) return true;
    stack.push_back({detail::collect(g.succ(y)), 0});
  }
  return false;
}

template <class N, class Target>
bool is_reachable(const implicit_graph<N>& g, Target&& target) {
  return Qorgraph::is_reachable2(default_occurrence_func(detail::default_comparator<N>()), g, target);
}

// Breadth-first by levels: f(node, least distance) once per reachable node,
// all of distance d before those of d+1. Within a level the successor lists
// of the previous level come in the reverse order of their nodes' reports,
// each list in the iterator's order. Nodes are tested when taken, not when
// queued.
template <class N, class F>
void iterate_with_minimal_distance2(const occurrence_func<N>& occ, const implicit_graph<N>& g, F&& f) {
  struct list {
    std::vector<N> nodes;
    std::size_t pos;
  };
  // The last list pushed is the first list of its level.
  std::vector<list> current, next;
  current.push_back({{g.start}, 0});
  std::int64_t d = 0;
  while (true) {
    if (current.empty()) {
      if (next.empty()) return;
      ++d;
      current.swap(next);
      next.clear();
      continue;
    }
    list& first = current.back();
    if (first.pos == first.nodes.size()) {
      current.pop_back();
      continue;
    }
    const N y = first.nodes[first.pos++];
    if (occ(y)) continue;
    f(y, d);
    next.push_back({detail::collect(g.succ(y)), 0});
  }
}

template <class N, class F>
void iterate_with_minimal_distance(const implicit_graph<N>& g, F&& f) {
  Qorgraph::iterate_with_minimal_distance2(default_occurrence_func(detail::default_comparator<N>()), g, f);
}

// Depth-first pre-order along successors: f(node, d) once per reachable node,
// where d is 0 for the start (under the default order) and otherwise 1 + the
// greatest d of the node's predecessors (memoised). Made for graphs whose
// every cycle passes through the start node. A reached node other than the
// start without predecessors fails with "tl" (the maximum of no distances); a
// predecessor cycle that avoids the start fails with
// "Qorgraph.iterate_with_maximal_distance_single_loop: cycle avoiding the start node".
template <class N, class F>
void iterate_with_maximal_distance_single_loop2(const occurrence_func<N>& occ, const implicit_graph_with_pred<N>& g,
                                                F&& f) {
  std::map<N, std::int64_t, detail::structural_less<N>> memo;
  std::set<N, detail::structural_less<N>> in_progress;

  struct dframe {
    N node;
    std::vector<N> preds;
    std::size_t pos;
    std::int64_t best;
  };
  // Distances through an explicit stack over predecessors, each computed once.
  auto dist = [&](const N& x) -> std::int64_t {
    std::vector<dframe> stack;
    // Either answers at once or pushes a frame.
    auto enter = [&](const N& y, std::int64_t& out) -> bool {
      auto it = memo.find(y);
      if (it != memo.end()) {
        out = it->second;
        return true;
      }
      if (Qorbasedata::structural_compare(y, g.start) == 0) {
        memo.emplace(y, 0);
        out = 0;
        return true;
      }
      if (!in_progress.insert(y).second)
        throw Qorexceptions::Failure("Qorgraph.iterate_with_maximal_distance_single_loop: cycle avoiding the start node");
      stack.push_back({y, detail::collect(g.pred(y)), 0, 0});
      return false;
    };
    std::int64_t result = 0;
    if (enter(x, result)) return result;
    while (true) {
      dframe& top = stack.back();
      if (top.pos < top.preds.size()) {
        const N p = top.preds[top.pos];
        std::int64_t v = 0;
        if (!enter(p, v)) continue; // a frame for p was pushed; `top` is stale
        top.best = top.pos == 0 || v > top.best ? v : top.best;
        ++top.pos;
        continue;
      }
      if (top.preds.empty()) throw Qorexceptions::Failure("tl");
      const std::int64_t v = top.best + 1;
      memo.emplace(top.node, v);
      in_progress.erase(top.node);
      stack.pop_back();
      if (stack.empty()) return v;
      dframe& parent = stack.back();
      parent.best = parent.pos == 0 || v > parent.best ? v : parent.best;
      ++parent.pos;
    }
  };

  struct rframe {
    std::vector<N> succs;
    std::size_t pos;
  };
  std::vector<rframe> stack;
  auto reach = [&](const N& x) {
    if (occ(x)) return;
    const std::int64_t d = dist(x);
    f(x, d);
    stack.push_back({detail::collect(g.succ(x)), 0});
  };
  reach(g.start);
  while (!stack.empty()) {
    rframe& top = stack.back();
    if (top.pos == top.succs.size()) {
      stack.pop_back();
      continue;
    }
    const N y = top.succs[top.pos++];
    reach(y);
  }
}

template <class N, class F>
void iterate_with_maximal_distance_single_loop(const implicit_graph_with_pred<N>& g, F&& f) {
  Qorgraph::iterate_with_maximal_distance_single_loop2(default_occurrence_func(detail::default_comparator<N>()), g, f);
}

// The set, under cmp, of the nodes reachable from the start (the start
// included), each added when first visited in depth-first pre-order.
template <class N>
Qorset::TreeSet<N> build_reachability_set2(Qorbasedata::comparator<N> cmp, const implicit_graph<N>& g) {
  struct frame {
    std::vector<N> succs;
    std::size_t pos;
  };
  Qorset::TreeSet<N> set = Qorset::TreeSet<N>::empty(std::move(cmp));
  std::vector<frame> stack;
  auto visit = [&](const N& x) {
    if (set.mem(x)) return;
    set = set.add(x);
    stack.push_back({detail::collect(g.succ(x)), 0});
  };
  visit(g.start);
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.pos == top.succs.size()) {
      stack.pop_back();
      continue;
    }
    const N y = top.succs[top.pos++];
    visit(y);
  }
  return set;
}

template <class N>
Qorset::TreeSet<N> build_reachability_set(const implicit_graph<N>& g) {
  return Qorgraph::build_reachability_set2(Qorbasedata::Comparators::default_<N>(), g);
}

// ---------------------------------------------------------------------------
// Keyed graphs

// An immutable set of nodes in ascending default order, as handed out by a
// keyed graph: later changes of the graph never show in it.
template <class N>
class node_set {
public:
  using set_type = std::set<N, detail::structural_less<N>>;
  using const_iterator = typename set_type::const_iterator;

  node_set() : s_(empty_set()) {}
  explicit node_set(std::shared_ptr<const set_type> s) : s_(s ? std::move(s) : empty_set()) {}

  const_iterator begin() const { return s_->begin(); }
  const_iterator end() const { return s_->end(); }
  std::int64_t size() const { return static_cast<std::int64_t>(s_->size()); }
  bool empty() const { return s_->empty(); }
  bool contains(const N& x) const { return s_->count(x) > 0; }
  std::vector<N> elements() const { return std::vector<N>(s_->begin(), s_->end()); }

private:
  static const std::shared_ptr<const set_type>& empty_set() {
    static const std::shared_ptr<const set_type> e = std::make_shared<const set_type>();
    return e;
  }
  std::shared_ptr<const set_type> s_;
};

// A mutable directed graph of nodes N carrying data D, keyed by the default
// structural order. The value is a handle: copies share one graph;
// `copy_graph` makes an independent one. Sets are shared copy-on-write
// between copies, snapshots and handed-out node sets, so walks see the graph
// as it was when they began, whatever their callbacks change.
template <class N, class D>
class keyed_graph {
public:
  // A node's entry as iteration presents it.
  struct entry {
    D data;
    node_set<N> pred;
    node_set<N> succ;
  };

  static keyed_graph make() { return keyed_graph(std::make_shared<state>()); }

  // Registers an ordering holding every node under cmp, now and later;
  // returns its index (0, 1, ...). cmp must tell apart any two nodes.
  std::int64_t add_cmp(Qorbasedata::comparator<N> cmp) {
    ordering o{cmp, std::make_shared<order_set>(detail::cmp_less<N>{cmp})};
    for (const auto& [x, e] : s_->nodes) o.set->insert(x);
    s_->orderings.push_back(std::move(o));
    return static_cast<std::int64_t>(s_->orderings.size()) - 1;
  }

  keyed_graph copy_graph() const { return keyed_graph(std::make_shared<state>(*s_)); }

  // No nodes; the same orderings under the same indices.
  keyed_graph head_copy() const {
    keyed_graph g = make();
    for (const ordering& o : s_->orderings) g.add_cmp(o.cmp);
    return g;
  }

  std::int64_t size() const { return s_->count; }
  bool has_node(const N& x) const { return s_->nodes.count(x) > 0; }
  bool has_edge(const N& x, const N& y) const {
    auto it = s_->nodes.find(x);
    return it != s_->nodes.end() && it->second.succ && it->second.succ->count(y) > 0;
  }

  // Not-found error for an absent node.
  const D& get_node_data(const N& x) const { return lookup(x).data; }
  void set_node_data(const N& x, D data) { lookup(x).data = std::move(data); }
  node_set<N> get_node_pred(const N& x) const { return node_set<N>(lookup(x).pred); }
  node_set<N> get_node_succ(const N& x) const { return node_set<N>(lookup(x).succ); }

  // Nothing happens when x is already a node (its data stays).
  void add_node(const N& x, D data) {
    auto [it, fresh] = s_->nodes.try_emplace(x, stored{std::move(data), nullptr, nullptr});
    if (!fresh) return;
    ++s_->count;
    for (ordering& o : s_->orderings) own(o.set).insert(x);
  }

  // Removes x and every edge that mentions it; nothing happens when absent.
  void del_node(const N& x) {
    auto it = s_->nodes.find(x);
    if (it == s_->nodes.end()) return;
    --s_->count;
    // Held copies: the sets cannot change under the loops.
    const std::shared_ptr<set_type> succs = it->second.succ;
    if (succs)
      for (const N& y : *succs) erase_from(s_->nodes.at(y).pred, x);
    const std::shared_ptr<set_type> preds = it->second.pred;
    if (preds)
      for (const N& p : *preds) erase_from(s_->nodes.at(p).succ, x);
    s_->nodes.erase(it);
    for (ordering& o : s_->orderings) own(o.set).erase(x);
  }

  // Both end points must be nodes (not-found error otherwise, with nothing
  // changed); an existing edge stays as it is.
  void add_edge(const N& x, const N& y) {
    stored& ex = lookup(x);
    stored& ey = lookup(y);
    own(ex.succ).insert(y);
    own(ey.pred).insert(x);
  }

  // Nothing happens when x or y is not a node or the edge does not exist.
  void del_edge(const N& x, const N& y) {
    auto ix = s_->nodes.find(x);
    auto iy = s_->nodes.find(y);
    if (ix == s_->nodes.end() || iy == s_->nodes.end()) return;
    erase_from(ix->second.succ, y);
    erase_from(iy->second.pred, x);
  }

  // f(node, entry) in ascending default order over the nodes as they were
  // when the call began.
  template <class F>
  void iter(F&& f) const {
    std::vector<std::pair<N, entry>> snapshot;
    snapshot.reserve(s_->nodes.size());
    for (const auto& [x, e] : s_->nodes) snapshot.emplace_back(x, view(e));
    for (const auto& [x, e] : snapshot) f(x, e);
  }

  // f(node) in the ascending order of ordering i, over the nodes it held when
  // the call began; an index that names no ordering is out of bounds.
  template <class F>
  void iter_by(F&& f, std::int64_t i) const {
    if (i < 0 || i >= static_cast<std::int64_t>(s_->orderings.size())) Qorexceptions::index_out_of_bounds();
    const std::shared_ptr<const order_set> snapshot = s_->orderings[static_cast<std::size_t>(i)].set;
    for (const N& x : *snapshot) f(x);
  }

  // The edges satisfying p(x, y) with their end points, under the same
  // orderings; sources and targets are visited in ascending order.
  template <class P>
  keyed_graph sub_graph_by_edge_pred(P&& p) const {
    keyed_graph result = head_copy();
    std::vector<std::pair<N, entry>> snapshot;
    snapshot.reserve(s_->nodes.size());
    for (const auto& [x, e] : s_->nodes) snapshot.emplace_back(x, view(e));
    for (const auto& [x, e] : snapshot) {
      for (const N& y : e.succ) {
        if (!p(x, y)) continue;
        result.add_node(x, e.data);
        result.add_node(y, get_node_data(y));
        result.add_edge(x, y);
      }
    }
    return result;
  }

  // The nodes that expand(node, visit) reaches from start, with their data
  // and every edge among them. visit(y) includes y (with its data as it is
  // then) and schedules its expansion; expansions run from a work stack, so
  // deep closures need no deep recursion. Not-found error when start or a
  // visited node is not a node of this graph.
  template <class Expand>
  keyed_graph sub_graph_by_node_closure(const N& start, Expand&& expand) const {
    keyed_graph result = head_copy();
    std::vector<N> pending;
    const std::function<void(const N&)> visit = [&](const N& x) {
      if (result.has_node(x)) return;
      result.add_node(x, get_node_data(x));
      pending.push_back(x);
    };
    visit(start);
    while (!pending.empty()) {
      const N x = std::move(pending.back());
      pending.pop_back();
      expand(x, visit);
    }
    std::vector<N> members;
    members.reserve(result.s_->nodes.size());
    for (const auto& [x, e] : result.s_->nodes) members.push_back(x);
    for (const N& x : members) {
      for (const N& y : get_node_succ(x))
        if (result.has_node(y)) result.add_edge(x, y);
    }
    return result;
  }

  // Depth-first from start: successors are tested (filter, then goal) in
  // ascending order; one that passes the filter and fails the goal is entered
  // unless visited. The start itself is tested only when reached again along
  // an edge. Not-found error when start is not a node.
  template <class Filter, class Goal>
  bool depth_find(const N& start, Filter&& filter, Goal&& goal) const {
    struct frame {
      node_set<N> succs;
      typename node_set<N>::const_iterator pos;
    };
    std::set<N, detail::structural_less<N>> visited;
    std::vector<frame> stack;
    auto enter = [&](const N& x) {
      if (!visited.insert(x).second) return;
      node_set<N> succs = get_node_succ(x);
      auto first = succs.begin();
      stack.push_back({std::move(succs), first});
    };
    enter(start);
    while (!stack.empty()) {
      frame& top = stack.back();
      if (top.pos == top.succs.end()) {
        stack.pop_back();
        continue;
      }
      const N y = *top.pos;
      ++top.pos;
      if (!filter(y)) continue;
      if (goal(y)) return true;
      enter(y);
    }
    return false;
  }

  // Whether two handles name the same graph.
  bool same(const keyed_graph& other) const { return s_ == other.s_; }

private:
  using set_type = typename node_set<N>::set_type;
  using order_set = std::set<N, detail::cmp_less<N>>;

  // Null stands for the empty set.
  struct stored {
    D data;
    std::shared_ptr<set_type> pred;
    std::shared_ptr<set_type> succ;
  };
  struct ordering {
    Qorbasedata::comparator<N> cmp;
    std::shared_ptr<order_set> set;
  };
  struct state {
    std::vector<ordering> orderings;
    std::map<N, stored, detail::structural_less<N>> nodes;
    std::int64_t count = 0;
  };

  explicit keyed_graph(std::shared_ptr<state> s) : s_(std::move(s)) {}

  // A set this graph alone holds, copied first when anything else shares it.
  static set_type& own(std::shared_ptr<set_type>& p) {
    if (!p)
      p = std::make_shared<set_type>();
    else if (p.use_count() > 1)
      p = std::make_shared<set_type>(*p);
    return *p;
  }
  static order_set& own(std::shared_ptr<order_set>& p) {
    if (p.use_count() > 1) p = std::make_shared<order_set>(*p);
    return *p;
  }
  static void erase_from(std::shared_ptr<set_type>& p, const N& x) {
    if (p && p->count(x) > 0) own(p).erase(x);
  }

  static entry view(const stored& e) { return entry{e.data, node_set<N>(e.pred), node_set<N>(e.succ)}; }

  stored& lookup(const N& x) const {
    auto it = s_->nodes.find(x);
    if (it == s_->nodes.end()) throw Qorexceptions::NotFound();
    return it->second;
  }

  std::shared_ptr<state> s_;
};

// ---------------------------------------------------------------------------
// Identity graphs

// A mutable directed graph whose nodes are numbered cells: a node is its cell,
// so nodes with equal contents stay distinct and contents change in place.
// Node sets are ordered by cell id (creation order unless ids were reused).
// Nothing checks that a node handed in belongs to the graph. The value is a
// handle; when its last copy goes, the edge sets of every node it made are
// emptied, since nodes refer to one another through them.
template <class C>
class identity_graph {
public:
  struct node_fields;
  // The cell's value points at the node's mutable fields.
  using node = Qorbasedata::ref_cell<std::shared_ptr<node_fields>>;
  using nodes = Qorset::TreeSet<node>;
  struct node_fields {
    std::optional<C> content;
    nodes forward;
    nodes backward;
  };

  // The node order and node identity.
  static int compare(const node& a, const node& b) { return Qorbasedata::NumberedCells::compare(a, b); }
  static bool equal(const node& a, const node& b) { return Qorbasedata::NumberedCells::equal(a, b); }

  static nodes empty_nodes() { return nodes::empty(node_order()); }

  static identity_graph create() { return identity_graph(std::make_shared<state>()); }

  std::int64_t node_count() const { return s_->node_count; }
  std::int64_t edge_count() const { return s_->edge_count; }

  node add_node(C content) {
    node n = add_empty_node();
    fields(n).content = std::move(content);
    return n;
  }

  node add_empty_node() {
    auto f = std::make_shared<node_fields>(node_fields{std::nullopt, empty_nodes(), empty_nodes()});
    node n = Qorbasedata::NumberedCells::newref(std::move(f));
    s_->made.push_back(n);
    s_->members = s_->members.add(n);
    ++s_->node_count;
    return n;
  }

  // Removes n and its edges; nothing happens when n is not in the graph. The
  // cell keeps its content and its own edge sets, and its id stays taken.
  void del_node(const node& n) {
    if (!s_->members.mem(n)) return;
    node_fields& fn = fields(n);
    fn.forward.iter([&n](const node& m) {
      node_fields& fm = fields(m);
      fm.backward = fm.backward.remove(n);
    });
    // Read afresh: a loop left n's backward set in the walk above.
    fn.backward.iter([&n](const node& m) {
      node_fields& fm = fields(m);
      fm.forward = fm.forward.remove(n);
    });
    s_->members = s_->members.remove(n);
    --s_->node_count;
    s_->edge_count -= fn.forward.cardinal() + fn.backward.cardinal();
  }

  void add_edge(const node& a, const node& b) {
    node_fields& fa = fields(a);
    if (fa.forward.mem(b)) return;
    fa.forward = fa.forward.add(b);
    node_fields& fb = fields(b);
    fb.backward = fb.backward.add(a);
    ++s_->edge_count;
  }

  void del_edge(const node& a, const node& b) {
    node_fields& fa = fields(a);
    if (!fa.forward.mem(b)) return;
    fa.forward = fa.forward.remove(b);
    node_fields& fb = fields(b);
    fb.backward = fb.backward.remove(a);
    --s_->edge_count;
  }

  // Not-found error for a node without content.
  static const C& get_content(const node& n) {
    const node_fields& f = fields(n);
    if (!f.content) throw Qorexceptions::NotFound();
    return *f.content;
  }
  static void set_content(const node& n, C content) { fields(n).content = std::move(content); }
  static nodes get_fwd_edges(const node& n) { return fields(n).forward; }
  static nodes get_bwd_edges(const node& n) { return fields(n).backward; }

  nodes get_nodes() const { return s_->members; }

  // Whether two handles name the same graph.
  bool same(const identity_graph& other) const { return s_ == other.s_; }

private:
  static node_fields& fields(const node& n) { return *Qorbasedata::NumberedCells::getref(n); }

  static const Qorbasedata::comparator<node>& node_order() {
    static const Qorbasedata::comparator<node> c(&identity_graph::compare);
    return c;
  }

  struct state {
    nodes members = empty_nodes();
    std::int64_t node_count = 0;
    std::int64_t edge_count = 0;
    // Every node this graph made, deleted ones included: edges are mutual
    // references between cells, so the graph drops them when it goes.
    std::vector<node> made;
    state() = default;
    state(const state&) = delete;
    state& operator=(const state&) = delete;
    ~state() {
      for (const node& n : made) {
        node_fields& f = fields(n);
        f.forward = empty_nodes();
        f.backward = empty_nodes();
      }
    }
  };

  explicit identity_graph(std::shared_ptr<state> s) : s_(std::move(s)) {}

  std::shared_ptr<state> s_;
};

} // namespace Qorgraph
