/*
 * Builds a compact form of a parity game: priority and owner per node, and edge lists laid end to
 * end with offsets into them. compact_of borrows the edge arrays of a flat game where it can and
 * otherwise packs its own; both ways set the same pointers, so readers need not tell them apart.
 * Bad input in the nodes is only noted or kept there, and check must be called to have it thrown.
 */
#include "torvane/src/paritygame/compactgame.hpp"

#include <cstring>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Compactgame {

using Paritygame::node_slot;

// ---------------------------------------------------------------------------
// The static form

namespace {

// Counts in 64 bits, so that the size test comes before any narrowing to 32-bit offsets.
std::uint64_t edge_count(const paritygame& g) {
  std::uint64_t m = 0;
  for (node v = 0; v < g.size(); ++v)
    if (g[v].priority >= 0) m += static_cast<std::uint64_t>(g[v].successors.size());
  return m;
}

constexpr std::uint64_t max_edges = UINT32_MAX;

} // namespace

compact_game compact_of(const paritygame& g, const std::string& who) {
  const int n = g.size();
  const std::size_t un = static_cast<std::size_t>(n);
  compact_game c;
  c.n = n;
  c.prio.resize(un);
  c.owner.resize(un);
  // Keeps the first bad owner only, for check to report.
  auto note_owner = [&c](node v, player o) {
    if (o != 0 && o != 1 && c.bad_owner_node < 0) {
      c.bad_owner_node = v;
      c.bad_owner = o;
    }
  };
  if (const Paritygame::flat_edges* f = g.flat()) {
    // The flat form, read without the slots; lent when its undefined slots
    // have no edges.
    bool lend = true;
    for (std::size_t v = 0; v < un; ++v) {
      const bool defined = f->prio[v] >= 0;
      c.prio[v] = defined ? f->prio[v] : -1;
      c.owner[v] = static_cast<std::int8_t>(defined ? f->owner[v] : -1);
      // Equal neighbouring offsets mean an empty list. One undefined slot with edges rules out
      // lending for good.
      if (defined)
        note_owner(static_cast<node>(v), f->owner[v]);
      else if (lend)
        lend = f->succ_at[v] == f->succ_at[v + 1] && f->pred_at[v] == f->pred_at[v + 1];
    }
    if (lend) {
      // The borrowed arrays stay the game's, so the result must not be used after they change or
      // go away.
      c.lent = true;
      c.succ_at = f->succ_at.data();
      c.pred_at = f->pred_at.data();
      c.succ = f->succ;
      c.pred = f->pred;
      return c;
    }
  } else {
    for (node v = 0; v < n; ++v) {
      const std::size_t uv = static_cast<std::size_t>(v);
      const node_slot& s = g[v];
      const bool defined = s.priority >= 0;
      c.prio[uv] = defined ? s.priority : -1;
      c.owner[uv] = static_cast<std::int8_t>(defined ? s.owner : -1);
      if (defined) note_owner(v, s.owner);
    }
  }
  const std::uint64_t m = edge_count(g);
  if (m >= max_edges) throw Qorexceptions::InvalidArgument(who + ": the game has 2^32 or more edges");
  c.own_succ_at.resize(un + 1);
  c.own_pred_at.resize(un + 1);
  c.own_succ.resize(static_cast<std::size_t>(m));
  // The predecessors of a defined node may include undefined slots, whose
  // edges are left out.
  c.own_pred.resize(static_cast<std::size_t>(m));
  std::uint32_t k = 0, pk = 0;
  for (node v = 0; v < n; ++v) {
    const std::size_t uv = static_cast<std::size_t>(v);
    const node_slot& s = g[v];
    if (v + 1 < n) __builtin_prefetch(&g[v + 1]);
    // Offsets are written before undefined slots are skipped, giving those an empty range. With 2
    // successors, an undefined slot and 1 successor, own_succ_at becomes 0, 2, 2, 3.
    c.own_succ_at[uv] = k;
    c.own_pred_at[uv] = pk;
    if (s.priority < 0) continue;
    // memcpy must not get a null pointer, even for zero bytes.
    if (!s.successors.empty()) {
      std::memcpy(c.own_succ.data() + k, s.successors.data(), sizeof(node) * static_cast<std::size_t>(s.successors.size()));
      k += static_cast<std::uint32_t>(s.successors.size());
    }
    for (node u : s.predecessors)
      if (g[u].priority >= 0) c.own_pred[pk++] = u;
  }
  c.own_succ_at[un] = k;
  c.own_pred_at[un] = pk;
  c.own_pred.resize(pk);
  // Taken after the last resize, which could have moved the storage.
  c.succ_at = c.own_succ_at.data();
  c.pred_at = c.own_pred_at.data();
  c.succ = c.own_succ.data();
  c.pred = c.own_pred.data();
  return c;
}

void compact_game::check(const std::string& who) const {
  if (bad_owner_node >= 0)
    throw Qorexceptions::InvalidArgument(who + ": node " + std::to_string(bad_owner_node) + " has owner " +
                                         std::to_string(bad_owner));
  // Lending required undefined slots to have no predecessors, so the edge scan is not needed.
  if (lent) return;
  bool holes = false;
  // One pass over the nodes saves the walk over all edges when every node is defined.
  for (const priority p : prio) holes = holes || p < 0;
  if (!holes) return;
  for (node v = 0; v < n; ++v) {
    if (prio[static_cast<std::size_t>(v)] < 0) continue;
    for (const node* w = succ_begin(v); w != succ_end(v); ++w)
      if (prio[static_cast<std::size_t>(*w)] < 0)
        throw Qorexceptions::InvalidArgument(who + ": edge from node " + std::to_string(v) + " to undefined node " +
                                             std::to_string(*w));
  }
}

} // namespace Compactgame
