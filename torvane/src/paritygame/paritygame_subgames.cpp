// Paritygame: subgames.
#include "torvane/src/paritygame/paritygame.hpp"

#include <algorithm>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/paritygame_internal.hpp"

namespace Paritygame {

// ---------------------------------------------------------------------------
// Subgames

namespace {

using Qormaths::IntUtils::popcount64;

// The position of a node among ascending members, or -1 for a non-member: a
// bit per node with the count of members before each word. At two words per
// 64 nodes it stays in cache where a per-node table would not.
class rank_map {
public:
  rank_map(int n, const node* first, const node* last) : w_((static_cast<std::size_t>(n) + 63) / 64, word{0, 0}) {
    for (const node* p = first; p != last; ++p)
      w_[static_cast<std::size_t>(*p) >> 6].bits |= std::uint64_t{1} << (static_cast<unsigned>(*p) & 63);
    int before = 0;
    for (word& x : w_) {
      x.before = before;
      before += popcount64(x.bits);
    }
  }
  node operator()(node v) const {
    const word& x = w_[static_cast<std::size_t>(v) >> 6];
    const unsigned b = static_cast<unsigned>(v) & 63;
    if (!((x.bits >> b) & 1)) return -1;
    return x.before + popcount64(x.bits & ((std::uint64_t{1} << b) - 1));
  }

private:
  struct word {
    std::uint64_t bits;
    int before;
  };
  std::vector<word> w_;
};

// Builds a game from kept old nodes (ascending) with the edges among them;
// index gives the new index of a kept node.
template <class Index>
paritygame compact_subgame(const paritygame& g, const std::vector<node>& kept, Index&& index) {
  // Both edge sets of a kept node are its old sets mapped and filtered:
  // index is ascending on kept nodes, so the results stay ascending, and each
  // set is written once at its final place instead of being scattered into.
  // Sets too large to live inline are written into blocks of the new game,
  // at most their old size each; a block is taken when the last is full, so
  // the old slots are read only once.
  const std::size_t k = kept.size();
  paritygame r;
  auto& slots = game_access::slots(r);
  slots.reserve(k);
  const std::size_t chunk = std::clamp<std::size_t>(4 * k, 1024, std::size_t{1} << 20);
  int* block = nullptr;
  std::size_t left = 0;
  auto map_set = [&](const nodeset& from, nodeset& to) {
    intvec& out = raw(to);
    if (from.size() <= intvec::inline_capacity) {
      for (node w : from) {
        const node d = index(w);
        if (d >= 0) out.push_back(d);
      }
      return;
    }
    const std::size_t need = static_cast<std::size_t>(from.size());
    if (need > left) {
      left = std::max(chunk, need);
      block = game_access::add_block(r, left);
    }
    int* p = block;
    int m = 0;
    for (node w : from) {
      const node d = index(w);
      if (d >= 0) p[m++] = d;
    }
    if (m > intvec::inline_capacity) {
      game_access::borrow(out, p, m, m);
      block += m;
      left -= static_cast<std::size_t>(m);
    } else {
      for (int i = 0; i < m; ++i) out.push_back(p[i]);
    }
  };
  for (std::size_t c = 0; c < k; ++c) {
    const node_slot& s = g[kept[c]];
    if (c + 1 < k) __builtin_prefetch(&g[kept[c + 1]]);
    slots.emplace_back();
    node_slot& t = slots.back();
    t.priority = s.priority;
    t.owner = s.owner;
    t.description = s.description;
    map_set(s.successors, t.successors);
    map_set(s.predecessors, t.predecessors);
  }
  return r;
}

} // namespace

node_filter_subgame subgame_by_node_filter(const paritygame& g, const std::function<bool(node)>& pred) {
  auto kept = std::make_shared<std::vector<node>>();
  for (node i = 0; i < g.size(); ++i)
    if (g[i].priority >= 0 && pred(i)) kept->push_back(i);
  node_filter_subgame r;
  r.game = compact_subgame(g, *kept, rank_map(g.size(), kept->data(), kept->data() + kept->size()));
  r.old_to_new = [kept](node v) -> node {
    auto it = std::lower_bound(kept->begin(), kept->end(), v);
    if (it == kept->end() || *it != v) throw Qorexceptions::NotFound();
    return static_cast<node>(it - kept->begin());
  };
  r.new_to_old = [kept](node v) -> node {
    if (v < 0 || static_cast<std::size_t>(v) >= kept->size()) throw Qorexceptions::NotFound();
    return (*kept)[static_cast<std::size_t>(v)];
  };
  return r;
}

namespace {
template <class Keep>
paritygame edge_subgame(const paritygame& g, Keep&& keep) {
  paritygame r(g.size());
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    node_slot& t = mslot(r, i);
    t.priority = s.priority;
    t.owner = s.owner;
    t.description = s.description;
    for (node w : s.successors)
      if (keep(i, w)) {
        raw(t.successors).push_back(w);
        mslot(r, w).predecessors.insert(i);
      }
  }
  return r;
}
} // namespace

paritygame subgame_by_edge_pred(const paritygame& g, const std::function<bool(node, node)>& pred) {
  return edge_subgame(g, pred);
}

paritygame subgame_by_node_pred(const paritygame& g, const std::function<bool(node)>& pred) {
  paritygame r(g.size());
  for (node i = 0; i < g.size(); ++i) {
    if (!pred(i)) continue;
    const node_slot& s = g[i];
    node_slot& t = mslot(r, i);
    t.priority = s.priority;
    t.owner = s.owner;
    t.description = s.description;
    t.successors = s.successors;
    for (node w : s.successors) mslot(r, w).predecessors.insert(i);
  }
  return r;
}

paritygame subgame_by_strat(const paritygame& g, const strategy& str) {
  return edge_subgame(g, [&](node v, node w) {
    check_index(str, v);
    const int c = str[static_cast<std::size_t>(v)];
    return c < 0 || c == w;
  });
}

paritygame subgame_by_strat_pl(const paritygame& g, const strategy& str, player p) {
  return edge_subgame(g, [&](node v, node w) {
    if (g[v].owner != p) return true;
    check_index(str, v);
    return str[static_cast<std::size_t>(v)] == w;
  });
}

paritygame subgame_by_list(const paritygame& g, const nodeset& nodes) {
  check_members(g, nodes);
  std::vector<node> kept(nodes.begin(), nodes.end());
  return compact_subgame(g, kept, rank_map(g.size(), nodes.begin(), nodes.end()));
}

} // namespace Paritygame
