// The static form of a parity game: what solving reads, in flat arrays.
//
// The form keeps priorities, owners, and the successors and predecessors of
// every node, ascending, each in one array with an offset per node. It is
// built once from a paritygame and not changed afterwards (but for its
// priorities, which the universal solver rewrites as it compresses them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Compactgame {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solver_result;

template <class T>
using big_vector = std::vector<T, Paritygame::detail::big_allocator<T>>;

struct compact_game {
  int n = 0;
  big_vector<priority> prio;  // per slot; -1 for an undefined slot
  big_vector<std::int8_t> owner;
  const std::uint32_t* succ_at = nullptr;  // n + 1 offsets into succ
  const std::uint32_t* pred_at = nullptr;  // n + 1 offsets into pred
  const node* succ = nullptr;              // per node ascending; undefined slots have none
  const node* pred = nullptr;
  // The arrays above when they are not the game's own flat edges.
  big_vector<std::uint32_t> own_succ_at, own_pred_at;
  big_vector<node> own_succ, own_pred;
  // The first defined slot whose owner is neither player (-1: none), and
  // that owner.
  node bad_owner_node = -1;
  player bad_owner = -1;
  // Whether the arrays are the game's flat edges, whose undefined slots have
  // no edges in or out (compact_of lends them only then).
  bool lent = false;

  // The check of the universal solver on the form: a defined node owned by
  // neither player, or an edge from a defined node into an undefined slot,
  // is an InvalidArgument whose text begins with who (the first such node,
  // or the first such edge by source and then target).
  void check(const std::string& who) const;

  const node* succ_begin(node v) const { return succ + succ_at[v]; }
  const node* succ_end(node v) const { return succ + succ_at[v + 1]; }
  const node* pred_begin(node v) const { return pred + pred_at[v]; }
  const node* pred_end(node v) const { return pred + pred_at[v + 1]; }
};

// The form of the defined slots of g (edges of undefined slots are left out).
// A game built in one go and unchanged since lends its flat edges: the form
// then reads them in place and must not outlive g (nor g change meanwhile).
// Fails with Qorexceptions::InvalidArgument when g has 2^32 or more edges
// ("<who>: the game has 2^32 or more edges").
compact_game compact_of(const paritygame& g, const std::string& who = "compact_of");

} // namespace Compactgame
