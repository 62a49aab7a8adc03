// Checks a claimed solution and strategy of a game: every defined node has a
// winner; each winner's strategy stays in its region; the opponent cannot
// leave it; every cycle the region allows has a greatest priority of the
// winner's parity; a dead end is lost by its owner.
#pragma once

#include <string>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Strategycheck {

// "" when the answer is a correct solution with winning strategies, else a
// description of the first fault found.
std::string check(const Paritygame::paritygame& g, const Paritygame::solution& sol, const Paritygame::strategy& str);

} // namespace Strategycheck
