// In-place simplifications of a game that keep the winner of every node:
// removing self loops only the owner's opponent could use, renumbering
// priorities densely, raising priorities no play can notice, and lowering to
// 0 priorities that are never the greatest on a cycle. Defined slots only.
#pragma once

#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Transformations {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::priority;

// Nodes whose self loop was deleted, in descending node order. A loop that is
// a node's only move stays.
std::vector<node> remove_useless_self_cycles_inplace(paritygame& g);
// The map from new priority to the (greatest) old one, -1 where none.
std::vector<priority> compact_prio_inplace(paritygame& g, bool merge);
void priority_propagation_inplace(paritygame& g);
void anti_propagation_inplace(paritygame& g);

} // namespace Transformations
