// The modified priority promotion solver: the search of the original
// procedure, except that a promotion keeps the lower regions of the promoting
// player and resets only those of the other parity.
#pragma once

#include <string>
#include <utility>

#include "torvane/src/solvers/prioprom.hpp"

namespace Priopromplus {

using Prioprom::dispatcher;
using Prioprom::query;
using Prioprom::search_result;
using Prioprom::search_state;

void successor(search_state& s, std::int64_t result);

Prioprom::search_result search(const Paritygame::paritygame& game);

// search with its statistics messages.
Paritygame::solver_result ppplussolve(const Paritygame::paritygame& game);
Paritygame::solver_result solve(Paritygame::paritygame& game);
Paritygame::solver_result solveuniv(Paritygame::paritygame& game);

// Registers "priopromplus", then "priopromplusuniv".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("PP+"); }, std::forward<Text>(text));
}

} // namespace Priopromplus
