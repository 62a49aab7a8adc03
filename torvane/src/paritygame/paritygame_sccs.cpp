// Paritygame: strongly connected components, their topology and connectors.
#include "torvane/src/paritygame/paritygame.hpp"

#include <algorithm>

#include "torvane/src/paritygame/paritygame_internal.hpp"

namespace Paritygame {

// ---------------------------------------------------------------------------
// Strongly connected components

scc_decomposition strongly_connected_components(const paritygame& g) {
  // One depth-first pass (Tarjan's lowlinks) along the same search as the
  // two-pass numbering rule: starts ascending, successors taken in descending
  // order, which is the order in which a stack fed in ascending order pops
  // them. A component's first visited node finishes last among its members,
  // so components appear here in increasing order of their greatest
  // finishing number, the reverse of their numbers. Edges into components
  // already found are collected on a stack while their source is open; a
  // component owns the entries pushed since its first node was visited.
  const int n = g.size();
  const std::size_t un = static_cast<std::size_t>(n);
  // One int per node: -1 before the visit, the visit number while the node
  // has no component, -2 - e once it lies in the e-th component found. The
  // lowlink lives in the node's frame; an edge to a node without a component
  // lowers it to that node's visit number.
  struct frame {
    node v;
    int pos;                 // successors left, taken from the back
    int visit;               // visit number
    int low;                 // lowlink
    std::size_t cross_base;  // size of the cross stack at the visit
  };
  // The search jumps from node to node at random: it runs on a compact copy
  // of the successor lists, made in one sequential pass, whose memory stays
  // far closer to the cache than the slots.
  big_vector<std::size_t> off(un + 1, 0);
  big_vector<node> targets;
  {
    std::size_t edges = 0;
    for (node v = 0; v < n; ++v) edges += static_cast<std::size_t>(g[v].successors.size());
    targets.resize(edges);
    std::size_t k = 0;
    for (node v = 0; v < n; ++v) {
      off[static_cast<std::size_t>(v)] = k;
      const nodeset& succ = g[v].successors;
      if (!succ.empty()) std::memcpy(targets.data() + k, succ.data(), sizeof(node) * static_cast<std::size_t>(succ.size()));
      k += static_cast<std::size_t>(succ.size());
    }
    off[un] = k;
  }
  big_vector<int> num(un, -1);
  std::vector<frame> dfs;
  std::vector<node> open;        // visited nodes without a component, in visit order
  std::vector<int> cross;        // found components entered from open nodes
  std::vector<int> topo_flat;    // successor lists in the order found, ascending
  std::vector<int> topo_start{0};
  std::vector<int> sizes;
  std::vector<char> entered;     // per found component: some edge from another enters it
  int visits = 0;

  auto visit = [&](node v) {
    const std::size_t uv = static_cast<std::size_t>(v);
    num[uv] = visits;
    // The marks and lists of all successors are read soon; fetching them
    // together lets their cache misses overlap.
    for (std::size_t k = off[uv]; k < off[uv + 1]; ++k) {
      const std::size_t w = static_cast<std::size_t>(targets[k]);
      __builtin_prefetch(&num[w]);
      __builtin_prefetch(&off[w]);
    }
    dfs.push_back(frame{v, static_cast<int>(off[uv + 1] - off[uv]), visits, visits, cross.size()});
    open.push_back(v);
    ++visits;
  };
  for (node s = 0; s < n; ++s) {
    if (num[static_cast<std::size_t>(s)] != -1 || g[s].priority < 0) continue;
    visit(s);
    while (!dfs.empty()) {
      frame& f = dfs.back();
      const node v = f.v;
      const node* succ = targets.data() + off[static_cast<std::size_t>(v)];
      bool descended = false;
      while (f.pos > 0) {
        const node w = succ[--f.pos];
        const int x = num[static_cast<std::size_t>(w)];
        if (x == -1) {
          visit(w);  // invalidates f
          descended = true;
          break;
        }
        if (x >= 0) {
          if (x < f.low) f.low = x;
        } else {
          cross.push_back(-2 - x);
        }
      }
      if (descended) continue;
      const int vis = f.visit, low = f.low;
      const std::size_t base = f.cross_base;
      dfs.pop_back();
      if (low == vis) {
        const int e = static_cast<int>(sizes.size());
        int size = 0;
        node y;
        do {
          y = open.back();
          open.pop_back();
          num[static_cast<std::size_t>(y)] = -2 - e;
          ++size;
        } while (y != v);
        sizes.push_back(size);
        entered.push_back(0);
        std::sort(cross.begin() + static_cast<std::ptrdiff_t>(base), cross.end());
        int last = -1;
        for (std::size_t i = base; i < cross.size(); ++i)
          if (cross[i] != last) {
            last = cross[i];
            topo_flat.push_back(last);
            entered[static_cast<std::size_t>(last)] = 1;
          }
        cross.resize(base);
        topo_start.push_back(static_cast<int>(topo_flat.size()));
        if (!dfs.empty()) cross.push_back(e);  // the tree edge into this component
      } else if (low < dfs.back().low) {
        dfs.back().low = low;
      }
    }
  }

  // Numbers: the last component found is 0.
  const int k = static_cast<int>(sizes.size());
  scc_decomposition d;
  d.component_index.resize(un);
  for (std::size_t v = 0; v < un; ++v) {
    const int x = num[v];
    d.component_index[v] = x == -1 ? -1 : k - 1 - (-2 - x);
  }
  big_vector<int>().swap(num);
  d.components.resize(static_cast<std::size_t>(k));
  d.topology.resize(static_cast<std::size_t>(k));
  for (int e = 0; e < k; ++e) {
    const std::size_t c = static_cast<std::size_t>(k - 1 - e);
    d.components[c].reserve(sizes[static_cast<std::size_t>(e)]);
    // Ascending in the order found is descending in numbers.
    intvec& t = d.topology[c];
    const int b = topo_start[static_cast<std::size_t>(e)], end = topo_start[static_cast<std::size_t>(e) + 1];
    t.reserve(end - b);
    for (int i = b; i < end; ++i) t.push_back(k - 1 - topo_flat[static_cast<std::size_t>(i)]);
  }
  for (int e = 0; e < k; ++e)
    if (!entered[static_cast<std::size_t>(e)]) d.roots.push_back(k - 1 - e);
  // Components as ascending sets, filled in one ascending pass over the nodes.
  for (node v = 0; v < n; ++v) {
    const int cv = d.component_index[static_cast<std::size_t>(v)];
    if (cv >= 0) raw(d.components[static_cast<std::size_t>(cv)]).push_back(v);
  }
  return d;
}

std::vector<int> sccs_compute_leaves(const std::vector<int>& starts, const std::vector<intvec>& topology) {
  const std::size_t k = topology.size();
  std::vector<char> seen(k, 0);
  std::vector<int> leaves;
  std::vector<int> stack;
  auto check = [k](int c) {
    if (c < 0 || static_cast<std::size_t>(c) >= k) index_out_of_bounds();
  };
  // Every component is walked once: the same leaves as a walk along every path.
  for (int s : starts) {
    check(s);
    stack.push_back(s);
    while (!stack.empty()) {
      const int c = stack.back();
      stack.pop_back();
      if (seen[static_cast<std::size_t>(c)]) continue;
      seen[static_cast<std::size_t>(c)] = 1;
      const intvec& t = topology[static_cast<std::size_t>(c)];
      if (t.empty()) leaves.push_back(c);
      for (int x : t) {
        check(x);
        if (!seen[static_cast<std::size_t>(x)]) stack.push_back(x);
      }
    }
  }
  std::sort(leaves.begin(), leaves.end());
  return leaves;
}

std::vector<intvec> sccs_compute_transposed_topology(const std::vector<intvec>& topology) {
  std::vector<intvec> t(topology.size());
  for (std::size_t i = 0; i < topology.size(); ++i)
    for (int j : topology[i]) {
      if (j < 0 || static_cast<std::size_t>(j) >= t.size()) index_out_of_bounds();
      t[static_cast<std::size_t>(j)].push_back(static_cast<int>(i));
    }
  for (intvec& e : t) e.reverse();
  return t;
}

connector_table sccs_compute_connectors(const paritygame& g, const scc_decomposition& d) {
  connector_table table;
  const std::size_t k = d.components.size();
  if (d.topology.size() != k || d.component_index.size() != static_cast<std::size_t>(g.size()))
    throw Qorexceptions::InvalidArgument("sccs_compute_connectors: decomposition does not fit the game");
  std::vector<std::vector<std::pair<node, node>>> lists(k);
  std::vector<int> used;
  // Every component is reachable from a root, so every component with
  // successors is handled once; the order does not change the table.
  for (std::size_t s = 0; s < k; ++s) {
    const intvec& t = d.topology[s];
    if (t.empty()) continue;
    for (node v : d.components[s]) {
      g.check(v);
      for (node w : g[v].successors) {
        const int cw = d.component_index[static_cast<std::size_t>(w)];
        if (cw == static_cast<int>(s) || cw < 0 || static_cast<std::size_t>(cw) >= k) continue;
        std::vector<std::pair<node, node>>& l = lists[static_cast<std::size_t>(cw)];
        if (l.empty()) used.push_back(cw);
        l.emplace_back(v, w);
      }
    }
    for (int x : t) {
      if (x < 0 || static_cast<std::size_t>(x) >= k) index_out_of_bounds();
      // Edges are listed in descending order.
      const std::vector<std::pair<node, node>>& l = lists[static_cast<std::size_t>(x)];
      table[{static_cast<int>(s), x}] = std::vector<std::pair<node, node>>(l.rbegin(), l.rend());
    }
    for (int c : used) lists[static_cast<std::size_t>(c)].clear();
    used.clear();
  }
  return table;
}

std::string show_sccs(const std::vector<nodeset>& components, const std::vector<intvec>& topology,
                      const std::vector<int>& roots) {
  std::string out = "{";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, static_cast<long long>(i));
    out += ":{";
    bool first = true;
    for (node v : components[i]) {
      if (!first) out += ',';
      first = false;
      append_int(out, v);
    }
    out += '}';
  }
  out += "} {";
  for (std::size_t i = 0; i < topology.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, static_cast<long long>(i));
    out += "->{";
    bool first = true;
    for (int x : topology[i]) {
      if (!first) out += ',';
      first = false;
      append_int(out, x);
    }
    out += '}';
  }
  out += "} {";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, roots[i]);
  }
  out += '}';
  return out;
}

} // namespace Paritygame
