#include "torvane/src/solvers/stratimprovement.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Stratimprovement {

using Paritygame::strategy;

namespace {

std::string str(std::int64_t x) { return std::to_string(x); }

priority rew(priority p) { return p % 2 == 0 ? p : -p; }

bool less_rel_raw(priority pu, node u, priority pv, node v) { return pu < pv || (pu == pv && u < v); }

bool less_rew_raw(priority pu, node u, priority pv, node v) {
  const priority ru = rew(pu), rv = rew(pv);
  if (ru != rv) return ru < rv;
  if (pu != pv) return false;
  return pu % 2 == 0 ? u < v : u > v;
}

// The back end's contract: every slot defined, owners 0 or 1, a successor at
// every node. Edges of a game only join its slots.
void check_game(const paritygame& g, const char* who) {
  for (node v = 0; v < g.size(); ++v) {
    const Paritygame::node_slot& s = g[v];
    if (s.priority < 0) throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " is undefined");
    if (s.owner != 0 && s.owner != 1)
      throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " has owner " + str(s.owner));
    if (s.successors.empty())
      throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " has no successor");
  }
}

// The valuation of player 0 strategies on one game. The ranks of both orders
// are computed once; each valuation works on flat arrays.
//
// Nodes of a cycle's region, once valued, have no edge out of it any more, so
// later searches simply skip valued nodes instead of deleting those edges.
class valuator {
public:
  explicit valuator(const paritygame& g) : g_(g), n_(g.size()) {
    const std::size_t n = static_cast<std::size_t>(n_);
    std::vector<node> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&g](node a, node b) { return less_rel_raw(g[a].priority, a, g[b].priority, b); });
    rel_rank_.resize(n);
    for (std::size_t k = 0; k < n; ++k) rel_rank_[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
    std::sort(order.begin(), order.end(), [&g](node a, node b) { return less_rew_raw(g[a].priority, a, g[b].priority, b); });
    by_rew_ = order;
    valued_.resize(n);
    mark_a_.assign(n, 0);
    mark_b_.assign(n, 0);
    loc_stamp_.assign(n, 0);
    loc_.assign(n, -1);
  }

  valuation_array run(const strategy& sigma) {
    if (sigma.size() < static_cast<std::size_t>(n_)) Qorexceptions::index_out_of_bounds("Stratimprovement.valuation");
    sigma_ = &sigma;
    for (node v = 0; v < n_; ++v)
      if (g_[v].owner != 1 && !g_[v].successors.contains(sigma[static_cast<std::size_t>(v)]))
        throw Qorexceptions::InvalidArgument("Stratimprovement.valuation: node " + str(v) +
                                             " has no successor chosen");
    build_predecessors();
    valuation_array valu(static_cast<std::size_t>(n_));
    std::fill(valued_.begin(), valued_.end(), 0);
    for (node w : by_rew_) {
      if (valued_[static_cast<std::size_t>(w)]) continue;
      if (!on_own_cycle(w)) continue;
      work(valu, w);
    }
    return valu;
  }

private:
  // Successors of v in the strategy graph.
  const node* hsucc_begin(node v) const {
    return g_[v].owner == 1 ? g_[v].successors.begin() : &(*sigma_)[static_cast<std::size_t>(v)];
  }
  const node* hsucc_end(node v) const {
    return g_[v].owner == 1 ? g_[v].successors.end() : &(*sigma_)[static_cast<std::size_t>(v)] + 1;
  }

  void build_predecessors() {
    const std::size_t n = static_cast<std::size_t>(n_);
    pred_start_.assign(n + 1, 0);
    for (node v = 0; v < n_; ++v)
      for (const node* p = hsucc_begin(v); p != hsucc_end(v); ++p) ++pred_start_[static_cast<std::size_t>(*p) + 1];
    for (std::size_t i = 0; i < n; ++i) pred_start_[i + 1] += pred_start_[i];
    pred_.resize(static_cast<std::size_t>(pred_start_[n]));
    std::vector<int> fill(pred_start_.begin(), pred_start_.end() - 1);
    for (node v = 0; v < n_; ++v)
      for (const node* p = hsucc_begin(v); p != hsucc_end(v); ++p)
        pred_[static_cast<std::size_t>(fill[static_cast<std::size_t>(*p)]++)] = v;
  }

  std::uint32_t fresh(std::vector<std::uint32_t>& marks, std::uint32_t& stamp) {
    if (++stamp == 0) {
      std::fill(marks.begin(), marks.end(), 0);
      stamp = 1;
    }
    return stamp;
  }

  // Whether w lies on a cycle of unvalued nodes whose other nodes are all less
  // relevant than w (a self loop counts): a backward search from w through
  // such nodes that meets a successor of w.
  bool on_own_cycle(node w) {
    const std::uint32_t target = fresh(mark_a_, stamp_a_);
    for (const node* p = hsucc_begin(w); p != hsucc_end(w); ++p) mark_a_[static_cast<std::size_t>(*p)] = target;
    const std::uint32_t seen = fresh(mark_b_, stamp_b_);
    const int rank = rel_rank_[static_cast<std::size_t>(w)];
    stack_.clear();
    stack_.push_back(w);
    mark_b_[static_cast<std::size_t>(w)] = seen;
    while (!stack_.empty()) {
      const node x = stack_.back();
      stack_.pop_back();
      if (mark_a_[static_cast<std::size_t>(x)] == target) return true;
      for (int k = pred_start_[static_cast<std::size_t>(x)]; k < pred_start_[static_cast<std::size_t>(x) + 1]; ++k) {
        const node u = pred_[static_cast<std::size_t>(k)];
        const std::size_t uu = static_cast<std::size_t>(u);
        if (valued_[uu] || mark_b_[uu] == seen || rel_rank_[uu] > rank) continue;
        mark_b_[uu] = seen;
        stack_.push_back(u);
      }
    }
    return false;
  }

  // The region of w (every unvalued node that reaches w) as a local graph,
  // its subvaluation, and its nodes marked valued.
  void work(valuation_array& valu, node w) {
    const std::uint32_t in_r = fresh(loc_stamp_, loc_gen_);
    region_.clear();
    region_.push_back(w);
    loc_stamp_[static_cast<std::size_t>(w)] = in_r;
    for (std::size_t head = 0; head < region_.size(); ++head) {
      const node x = region_[head];
      for (int k = pred_start_[static_cast<std::size_t>(x)]; k < pred_start_[static_cast<std::size_t>(x) + 1]; ++k) {
        const node u = pred_[static_cast<std::size_t>(k)];
        const std::size_t uu = static_cast<std::size_t>(u);
        if (valued_[uu] || loc_stamp_[uu] == in_r) continue;
        loc_stamp_[uu] = in_r;
        region_.push_back(u);
      }
    }
    // Local numbering in descending relevance, so that the inner loop walks
    // the region from its front.
    std::sort(region_.begin(), region_.end(),
              [this](node a, node b) { return rel_rank_[static_cast<std::size_t>(a)] > rel_rank_[static_cast<std::size_t>(b)]; });
    const int m = static_cast<int>(region_.size());
    for (int i = 0; i < m; ++i) loc_[static_cast<std::size_t>(region_[static_cast<std::size_t>(i)])] = i;
    build_local(in_r);
    for (node u : region_) {
      valuentry& e = valu[static_cast<std::size_t>(u)];
      e.cycle = w;
      e.path.clear();
      e.length = 0;
    }
    subvaluation(valu, w);
    for (node u : region_) valued_[static_cast<std::size_t>(u)] = 1;
  }

  // Edges of the strategy graph between region nodes, in local numbers.
  void build_local(std::uint32_t in_r) {
    const int m = static_cast<int>(region_.size());
    out_start_.assign(static_cast<std::size_t>(m) + 1, 0);
    out_to_.clear();
    for (int i = 0; i < m; ++i) {
      const node u = region_[static_cast<std::size_t>(i)];
      for (const node* p = hsucc_begin(u); p != hsucc_end(u); ++p)
        if (loc_stamp_[static_cast<std::size_t>(*p)] == in_r) out_to_.push_back(loc_[static_cast<std::size_t>(*p)]);
      out_start_[static_cast<std::size_t>(i) + 1] = static_cast<int>(out_to_.size());
    }
    const std::size_t edges = out_to_.size();
    alive_.assign(edges, 1);
    in_start_.assign(static_cast<std::size_t>(m) + 1, 0);
    for (int t : out_to_) ++in_start_[static_cast<std::size_t>(t) + 1];
    for (int i = 0; i < m; ++i) in_start_[static_cast<std::size_t>(i) + 1] += in_start_[static_cast<std::size_t>(i)];
    in_edge_.resize(edges);
    edge_src_.resize(edges);
    std::vector<int> fill(in_start_.begin(), in_start_.end() - 1);
    for (int i = 0; i < m; ++i)
      for (int e = out_start_[static_cast<std::size_t>(i)]; e < out_start_[static_cast<std::size_t>(i) + 1]; ++e) {
        edge_src_[static_cast<std::size_t>(e)] = i;
        in_edge_[static_cast<std::size_t>(fill[static_cast<std::size_t>(out_to_[static_cast<std::size_t>(e)])]++)] = e;
      }
    in_u_.assign(static_cast<std::size_t>(m), 0);
    u_gen_ = 0;
  }

  // U := start plus every local node that reaches start along live edges
  // whose source is not `banned`. Members carry the current u_gen_.
  void backward_set(int start, int banned) {
    if (++u_gen_ == 0) {
      std::fill(in_u_.begin(), in_u_.end(), 0);
      u_gen_ = 1;
    }
    members_.clear();
    members_.push_back(start);
    in_u_[static_cast<std::size_t>(start)] = u_gen_;
    for (std::size_t head = 0; head < members_.size(); ++head) {
      const int x = members_[head];
      for (int k = in_start_[static_cast<std::size_t>(x)]; k < in_start_[static_cast<std::size_t>(x) + 1]; ++k) {
        const int e = in_edge_[static_cast<std::size_t>(k)];
        if (!alive_[static_cast<std::size_t>(e)]) continue;
        const int u = edge_src_[static_cast<std::size_t>(e)];
        if (u == banned || in_u_[static_cast<std::size_t>(u)] == u_gen_) continue;
        in_u_[static_cast<std::size_t>(u)] = u_gen_;
        members_.push_back(u);
      }
    }
  }

  bool in_u(int x) const { return in_u_[static_cast<std::size_t>(x)] == u_gen_; }

  void cut_leaving(int u) {
    for (int e = out_start_[static_cast<std::size_t>(u)]; e < out_start_[static_cast<std::size_t>(u) + 1]; ++e)
      if (!in_u(out_to_[static_cast<std::size_t>(e)])) alive_[static_cast<std::size_t>(e)] = 0;
  }

  void subvaluation(valuation_array& valu, node w) {
    const int m = static_cast<int>(region_.size());
    const int lw = loc_[static_cast<std::size_t>(w)];
    const int wrank = rel_rank_[static_cast<std::size_t>(w)];
    // Local numbers run in descending relevance: the nodes more relevant than
    // w come first.
    for (int lv = 0; lv < m; ++lv) {
      const node v = region_[static_cast<std::size_t>(lv)];
      if (rel_rank_[static_cast<std::size_t>(v)] <= wrank) break;
      if (g_[v].priority % 2 == 0) {
        // Player 1 avoids v where it can: the nodes that must pass v see it.
        backward_set(lw, lv);
        for (int x = 0; x < m; ++x)
          if (!in_u(x)) valu[static_cast<std::size_t>(region_[static_cast<std::size_t>(x)])].path.push_back(v);
        cut_leaving(lv);
        for (int u : members_) cut_leaving(u);
      } else {
        // Player 1 passes v where it can.
        backward_set(lv, lw);
        for (int u : members_) valu[static_cast<std::size_t>(region_[static_cast<std::size_t>(u)])].path.push_back(v);
        for (int u : members_)
          if (u != lv) cut_leaving(u);
      }
    }
    if (g_[w].priority % 2 == 0)
      longest_paths(valu, lw);
    else
      shortest_paths(valu, lw);
  }

  // Length of the longest path to w over live edges; every other cycle of the
  // region has been cut by now, and every node still reaches w.
  void longest_paths(valuation_array& valu, int lw) {
    const int m = static_cast<int>(region_.size());
    dist_.assign(static_cast<std::size_t>(m), -1);
    state_.assign(static_cast<std::size_t>(m), 0);  // 0 new, 1 open, 2 done
    dist_[static_cast<std::size_t>(lw)] = 0;
    state_[static_cast<std::size_t>(lw)] = 2;
    for (int s = 0; s < m; ++s) {
      if (state_[static_cast<std::size_t>(s)] == 2) continue;
      frames_.clear();
      frames_.push_back({s, out_start_[static_cast<std::size_t>(s)]});
      state_[static_cast<std::size_t>(s)] = 1;
      while (!frames_.empty()) {
        frame& f = frames_.back();
        const int x = f.node;
        if (f.next < out_start_[static_cast<std::size_t>(x) + 1]) {
          const int e = f.next++;
          if (!alive_[static_cast<std::size_t>(e)]) continue;
          const int y = out_to_[static_cast<std::size_t>(e)];
          const char st = state_[static_cast<std::size_t>(y)];
          if (st == 1) throw Qorexceptions::Failure("Stratimprovement.valuation: impossible: a cycle avoids the cycle node");
          if (st == 0) {
            state_[static_cast<std::size_t>(y)] = 1;
            frames_.push_back({y, out_start_[static_cast<std::size_t>(y)]});
          }
          continue;
        }
        std::int64_t best = -1;
        for (int e = out_start_[static_cast<std::size_t>(x)]; e < out_start_[static_cast<std::size_t>(x) + 1]; ++e)
          if (alive_[static_cast<std::size_t>(e)])
            best = std::max(best, dist_[static_cast<std::size_t>(out_to_[static_cast<std::size_t>(e)])]);
        if (best < 0) throw Qorexceptions::Failure("Stratimprovement.valuation: impossible: a node no longer reaches the cycle node");
        dist_[static_cast<std::size_t>(x)] = best + 1;
        state_[static_cast<std::size_t>(x)] = 2;
        frames_.pop_back();
      }
    }
    for (int x = 0; x < m; ++x)
      valu[static_cast<std::size_t>(region_[static_cast<std::size_t>(x)])].length = dist_[static_cast<std::size_t>(x)];
  }

  // Length of the shortest path to w over live edges (breadth first).
  void shortest_paths(valuation_array& valu, int lw) {
    const int m = static_cast<int>(region_.size());
    dist_.assign(static_cast<std::size_t>(m), -1);
    dist_[static_cast<std::size_t>(lw)] = 0;
    members_.clear();
    members_.push_back(lw);
    for (std::size_t head = 0; head < members_.size(); ++head) {
      const int x = members_[head];
      for (int k = in_start_[static_cast<std::size_t>(x)]; k < in_start_[static_cast<std::size_t>(x) + 1]; ++k) {
        const int e = in_edge_[static_cast<std::size_t>(k)];
        if (!alive_[static_cast<std::size_t>(e)]) continue;
        const int u = edge_src_[static_cast<std::size_t>(e)];
        if (dist_[static_cast<std::size_t>(u)] >= 0) continue;
        dist_[static_cast<std::size_t>(u)] = dist_[static_cast<std::size_t>(x)] + 1;
        members_.push_back(u);
      }
    }
    for (int x = 0; x < m; ++x) {
      if (dist_[static_cast<std::size_t>(x)] < 0)
        throw Qorexceptions::Failure("Stratimprovement.valuation: impossible: a node no longer reaches the cycle node");
      valu[static_cast<std::size_t>(region_[static_cast<std::size_t>(x)])].length = dist_[static_cast<std::size_t>(x)];
    }
  }

  struct frame {
    int node;
    int next;
  };

  const paritygame& g_;
  int n_;
  const strategy* sigma_ = nullptr;
  std::vector<int> rel_rank_;
  std::vector<node> by_rew_;
  std::vector<int> pred_start_;
  std::vector<node> pred_;
  std::vector<char> valued_;
  std::vector<std::uint32_t> mark_a_, mark_b_, loc_stamp_;
  std::uint32_t stamp_a_ = 0, stamp_b_ = 0, loc_gen_ = 0;
  std::vector<int> loc_;
  std::vector<node> stack_, region_;
  // The region's local graph: edges by source, with their targets, sources,
  // the incoming edges per node and a live flag.
  std::vector<int> out_start_, out_to_, in_start_, in_edge_, edge_src_;
  std::vector<char> alive_;
  std::vector<std::uint32_t> in_u_;
  std::uint32_t u_gen_ = 0;
  std::vector<int> members_;
  std::vector<std::int64_t> dist_;
  std::vector<char> state_;
  std::vector<frame> frames_;
};

} // namespace

// ---------------------------------------------------------------------------
// Node facts and orders

priority prio(const paritygame& g, node v) { return g.at(v).priority; }
player pl(const paritygame& g, node v) { return g.at(v).owner; }
const nodeset& tra(const paritygame& g, node v) { return g.at(v).successors; }
bool isEven(const paritygame& g, node v) { return prio(g, v) % 2 == 0; }
bool isOdd(const paritygame& g, node v) { return prio(g, v) % 2 == 1; }
bool isP0(const paritygame& g, node v) { return pl(g, v) == 0; }
bool isP1(const paritygame& g, node v) { return pl(g, v) == 1; }

bool lessRel(const paritygame& g, node u, node v) { return less_rel_raw(prio(g, u), u, prio(g, v), v); }
bool lessRew(const paritygame& g, node u, node v) { return less_rew_raw(prio(g, u), u, prio(g, v), v); }

// ---------------------------------------------------------------------------
// Valuations

std::string formatvaluentry(const valuentry& e) {
  std::string out = str(e.cycle) + " [";
  for (node v : e.path) out += str(v) + ", ";
  return out + "] " + str(e.length);
}

bool lessValu(const paritygame& g, const valuation_array& valu, node u, node v) {
  if (u < 0 || v < 0 || static_cast<std::size_t>(u) >= valu.size() || static_cast<std::size_t>(v) >= valu.size())
    Qorexceptions::index_out_of_bounds("Stratimprovement.lessValu");
  const valuentry& a = valu[static_cast<std::size_t>(u)];
  const valuentry& b = valu[static_cast<std::size_t>(v)];
  if (lessRew(g, a.cycle, b.cycle)) return true;
  if (a.cycle != b.cycle) return false;
  // Both paths run in descending relevance: past their common prefix, the
  // more relevant of the two next elements is the most relevant element of
  // the symmetric difference.
  std::size_t i = 0;
  while (i < a.path.size() && i < b.path.size() && a.path[i] == b.path[i]) ++i;
  if (i == a.path.size() && i == b.path.size()) {
    const bool odd_cycle = isOdd(g, a.cycle);
    const bool even_cycle = isEven(g, a.cycle);
    return (odd_cycle && a.length < b.length) || (even_cycle && a.length > b.length);
  }
  bool in_b;
  node m;
  if (i == a.path.size()) {
    m = b.path[i];
    in_b = true;
  } else if (i == b.path.size()) {
    m = a.path[i];
    in_b = false;
  } else if (lessRel(g, a.path[i], b.path[i])) {
    m = b.path[i];
    in_b = true;
  } else {
    m = a.path[i];
    in_b = false;
  }
  return (isEven(g, m) && in_b) || (isOdd(g, m) && !in_b);
}

// ---------------------------------------------------------------------------
// ValuGraph

ValuGraph::ValuGraph(const paritygame& g, std::size_t hint) : game_(&g), rew_(rew_order{&g}), rel_(rel_order{&g}) {
  table_.reserve(hint);
}

ValuGraph make(const paritygame& g, std::size_t hint) { return ValuGraph(g, hint); }
int size(const ValuGraph& gr) { return static_cast<int>(gr.bindings().size()); }
bool hasNode(const ValuGraph& gr, node v) { return gr.bindings().count(v) != 0; }
bool hasEdge(const ValuGraph& gr, node v, node w) {
  auto it = gr.bindings().find(v);
  return it != gr.bindings().end() && it->second.successors.contains(w);
}

void addNode(ValuGraph& gr, node v) {
  if (gr.table_.count(v) != 0) return;
  gr.game_->check(v);  // the orders read the node's priority
  gr.rew_.insert(v);
  gr.rel_.insert(v);
  gr.table_.emplace(v, ValuGraph::binding{});
}

void addEdge(ValuGraph& gr, node v, node w) {
  addNode(gr, v);
  addNode(gr, w);
  gr.table_.at(v).successors.insert(w);
  gr.table_.at(w).predecessors.insert(v);
}

void delEdge(ValuGraph& gr, node v, node w) {
  if (!hasEdge(gr, v, w)) return;
  gr.table_.at(v).successors.erase(w);
  gr.table_.at(w).predecessors.erase(v);
}

void delNode(ValuGraph& gr, node v) {
  auto it = gr.table_.find(v);
  if (it == gr.table_.end()) return;
  gr.rew_.erase(v);
  gr.rel_.erase(v);
  const nodeset preds = it->second.predecessors;
  const nodeset succs = it->second.successors;
  for (node u : preds) delEdge(gr, u, v);
  for (node w : succs) delEdge(gr, v, w);
  gr.table_.erase(v);
}

const nodeset& prev(const ValuGraph& gr, node v) {
  auto it = gr.bindings().find(v);
  if (it == gr.bindings().end()) throw Qorexceptions::NotFound();
  return it->second.predecessors;
}

const nodeset& next(const ValuGraph& gr, node v) {
  auto it = gr.bindings().find(v);
  if (it == gr.bindings().end()) throw Qorexceptions::NotFound();
  return it->second.successors;
}

void iterAsc(const ValuGraph& gr, const std::function<void(node)>& f) {
  const std::vector<node> nodes(gr.rew_nodes().begin(), gr.rew_nodes().end());
  for (node v : nodes) f(v);
}

void iterDesc(const ValuGraph& gr, const std::function<void(node)>& f) {
  const std::vector<node> nodes(gr.rel_nodes().begin(), gr.rel_nodes().end());
  for (node v : nodes) f(v);
}

void iter(const ValuGraph& gr, const std::function<void(node, const nodeset&, const nodeset&)>& f) {
  for (const auto& [v, b] : gr.bindings()) f(v, b.predecessors, b.successors);
}

ValuGraph subGraphByEdgePred(const ValuGraph& gr, const std::function<bool(node, node)>& pred) {
  ValuGraph out(gr.game(), 10);
  for (const auto& [v, b] : gr.bindings())
    for (node w : b.successors)
      if (pred(v, w)) addEdge(out, v, w);
  return out;
}

ValuGraph subGraphByNodeClosure(const ValuGraph& gr, const std::function<nodeset(node)>& f, node v) {
  ValuGraph out(gr.game(), 10);
  std::vector<node> stack{v};
  while (!stack.empty()) {
    const node x = stack.back();
    stack.pop_back();
    if (hasNode(out, x)) continue;
    addNode(out, x);
    for (node u : prev(gr, x))
      if (hasNode(out, u)) addEdge(out, u, x);
    for (node w : next(gr, x))
      if (hasNode(out, w)) addEdge(out, x, w);
    const nodeset follow = f(x);
    // Pushed in reverse, so that the successors are entered in ascending order.
    for (auto it = follow.end(); it != follow.begin();) {
      --it;
      if (!hasNode(out, *it)) stack.push_back(*it);
    }
  }
  return out;
}

std::string formatgraph(const ValuGraph& gr) {
  std::string out;
  for (const auto& [v, b] : gr.bindings()) {
    out += str(v) + "{";
    bool first = true;
    for (node w : b.successors) {
      if (!first) out += ", ";
      first = false;
      out += str(w);
    }
    out += "}\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// The solver

valuation_array valuation(const paritygame& g, const strategy& strategy) {
  check_game(g, "Stratimprovement.valuation");
  valuator val(g);
  return val.run(strategy);
}

solver_result solve_p(paritygame& game) {
  check_game(game, "Stratimprovement.solve'");
  const int n = game.size();
  msg_tagged(2, [] { return std::string("Starting strategy improvement algorithm\n"); });
  if (Basics::verbosity() >= 3) {
    msg_tagged(3, [] { return std::string("Considering game: \n"); });
    Paritygame::print_game(game);
  }

  strategy sigma = Paritygame::str_create(game);
  std::vector<node> p0;
  for (node i = 0; i < n; ++i) {
    if (game[i].owner == 1) continue;
    sigma[static_cast<std::size_t>(i)] =
        Paritygame::ns_max(game[i].successors, [&game](node a, node b) { return lessRew(game, a, b); });
    p0.push_back(i);
  }

  valuator val(game);
  valuation_array valu;
  bool changed = true;
  std::int64_t count = 0;
  while (changed) {
    ++count;
    msg_tagged(2, [count] { return "Iteration: " + str(count) + "\r"; });
    changed = false;
    valu = val.run(sigma);
    if (Basics::verbosity() >= 3) {
      paritygame shown = Paritygame::subgame_by_edge_pred(
          game, [&](node v, node w) { return game[v].owner == 1 || sigma[static_cast<std::size_t>(v)] == w; });
      for (node i = 0; i < n; ++i)
        Paritygame::pg_set_desc(shown, i, str(i) + " : " + formatvaluentry(valu[static_cast<std::size_t>(i)]));
      msg_tagged(3, [] { return std::string("Made valuation:\n"); });
      Paritygame::print_game(shown);
    }
    for (node v : p0) {
      const node best =
          Paritygame::ns_max(game[v].successors, [&](node a, node b) { return lessValu(game, valu, a, b); });
      if (lessValu(game, valu, sigma[static_cast<std::size_t>(v)], best)) {
        sigma[static_cast<std::size_t>(v)] = best;
        changed = true;
      }
    }
  }
  Basics::message(2, [] { return std::string("\n"); });

  Paritygame::solution sol = Paritygame::sol_create(game);
  for (node i = 0; i < n; ++i)
    sol[static_cast<std::size_t>(i)] = game[valu[static_cast<std::size_t>(i)].cycle].priority % 2 == 0 ? 0 : 1;
  strategy out = Paritygame::str_create(game);
  for (node i = 0; i < n; ++i) {
    if (game[i].owner == 0)
      out[static_cast<std::size_t>(i)] =
          Paritygame::ns_max(game[i].successors, [&](node a, node b) { return lessValu(game, valu, a, b); });
    else
      out[static_cast<std::size_t>(i)] =
          Paritygame::ns_max(game[i].successors, [&](node a, node b) { return lessValu(game, valu, b, a); });
  }
  return {std::move(sol), std::move(out)};
}

solver_result solve(paritygame& game) {
  return Univsolve::universal_solve_global(solve_p, game);
}

void register_() {
  Solverregistry::register_solver(solve, "stratimprove", "si",
                                  "use the strategy improvement algorithm due to Jurdzinski / Voege");
}

} // namespace Stratimprovement
