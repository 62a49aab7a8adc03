// Exhaustive reference solver for tiny games: tries every positional
// strategy of each player. Independent of the library's algorithms.
#pragma once

#include "torvane/src/paritygame/paritygame.hpp"

namespace Bruteforce {

// Winners and winning choices of every defined node; fails when a player has
// more than about a million strategies.
Paritygame::solver_result solve(const Paritygame::paritygame& g);

// The nodes player p wins when p's nodes are bound to the choices str and the
// opponent plays freely (a node of p with entry -1 keeps all its edges, and
// the opponent picks among them).
std::vector<bool> wins_with_strategy(const Paritygame::paritygame& g, const Paritygame::strategy& str,
                                     Paritygame::player p);

} // namespace Bruteforce
