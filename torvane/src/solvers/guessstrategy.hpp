// Strategy guessing: draws a random positional strategy for each player and
// keeps the nodes that a guess provably wins (the guessing player's edges
// fixed, the opponent free), guessing again until some node is won. The
// universal solver around it attracts to the won part and calls it again on
// what is left.
#pragma once

#include <cstdint>
#include <string>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Guessstrategy {

// Registers solve as "guessstrategy".
void register_();

// The heuristic inside the universal solver with the library's global options.
Paritygame::solver_result solve(Paritygame::paritygame& game);

// The heuristic on the game as given: guesses until a pair of guesses wins at
// least one node, and answers the won nodes (-1 elsewhere). Undefined slots
// and nodes without successors get no guessed successor.
Paritygame::solver_result solve_p(Paritygame::paritygame& game);

// -1 at every slot except the defined nodes of the player that have
// successors, which get one of them uniformly at random (ascending nodes).
Paritygame::strategy generate_strat(const Paritygame::paritygame& game, Paritygame::player p);

// One pair of guesses: the nodes won by player 0's guess (preferred) or by
// player 1's, with the guess's successor where the winner owns the node.
Paritygame::solver_result heuristic_solve(const Paritygame::paritygame& game);

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("GUESSSTRATEGY"); }, std::forward<Text>(text));
}

} // namespace Guessstrategy
