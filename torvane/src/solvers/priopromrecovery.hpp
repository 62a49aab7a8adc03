// The region recovery solver: the search of the original procedure, except
// that a promotion resets no lower region; instead, whenever the search
// descends to a label, the region there is checked to be still closed (its
// player's recorded choices stay inside, its opponent's nodes cannot move
// below it) and dissolved into its nodes' own priorities otherwise, the check
// going on at the next label below.
#pragma once

#include <string>
#include <utility>

#include "torvane/src/solvers/prioprom.hpp"

namespace Priopromrecovery {

using Prioprom::dispatcher;
using Prioprom::query;
using Prioprom::search_result;
using Prioprom::search_state;

void successor(search_state& s, std::int64_t result);

Prioprom::search_result search(const Paritygame::paritygame& game);

// search with its statistics messages.
Paritygame::solver_result pprecoverysolve(const Paritygame::paritygame& game);
Paritygame::solver_result solve(Paritygame::paritygame& game);
Paritygame::solver_result solveuniv(Paritygame::paritygame& game);

// Registers "priopromrec", then "priopromrecuniv".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("RR"); }, std::forward<Text>(text));
}

} // namespace Priopromrecovery
