// Random and hand-written games for tests. Randomness comes from the
// process-wide generator; tests seed it and print the seed on failure.
#pragma once

#include <tuple>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Gamegen {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;

// (priority, owner, successors) per node; every node is defined.
paritygame make_game(const std::vector<std::tuple<priority, player, std::vector<node>>>& nodes);

// n defined nodes, priorities 0 .. max_prio, random owners, between dmin and
// dmax successor draws per node (duplicates collapse; dmin 0 allows dead ends).
paritygame random_game(int n, priority max_prio, int dmin, int dmax);

// As random_game with dmin >= 1, plus a cycle through all nodes in random
// order: strongly connected, no dead ends.
paritygame random_scc_game(int n, priority max_prio, int dmin, int dmax);

// A random total strategy for player p (every node of p with successors
// chooses one of them).
Paritygame::strategy random_strategy(const paritygame& g, player p);

} // namespace Gamegen
