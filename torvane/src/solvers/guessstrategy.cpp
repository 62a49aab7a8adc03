/*
 * Draws one random strategy per player, solves the two games these leave, and merges the wins into
 * a partial answer. solve_p repeats that round until it yields a solved node, while solve hands
 * solve_p to the universal solver as its backend. Rounds share no results, so a fruitless one
 * costs only its time.
 */
#include "torvane/src/solvers/guessstrategy.hpp"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Guessstrategy {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::solution;
using Paritygame::solver_result;
using Paritygame::strategy;

strategy generate_strat(const paritygame& game, player p) {
  strategy s(static_cast<std::size_t>(game.size()), -1);
  for (node v = 0; v < game.size(); ++v)
    if (game.defined(v) && game[v].owner == p && !game[v].successors.empty())
      s[static_cast<std::size_t>(v)] = Paritygame::ns_some(game[v].successors);
  return s;
}

solver_result heuristic_solve(const paritygame& game) {
  const strategy s0 = generate_strat(game, 0);
  const strategy s1 = generate_strat(game, 1);
  // Fixing only player 0's choices keeps all of player 1's replies, so a win for player 0 here
  // also holds in the full game. A loss proves nothing, since another guess might win.
  const solution sol0 = Univsolve::universal_solve_trivial(3, Paritygame::subgame_by_strat(game, s0)).first;
  const solution sol1 = Univsolve::universal_solve_trivial(3, Paritygame::subgame_by_strat(game, s1)).first;
  const std::size_t n = static_cast<std::size_t>(game.size());
  solution sol(n, -1);
  strategy str(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    // Only a guesser's own win counts: sol0[i] = 1 with sol1[i] = 0 leaves node i at -1.
    if (sol0[i] == 0) {
      sol[i] = 0;
      // This is -1 where player 1 owns the node, as the winner has no move to choose there.
      str[i] = s0[i];
    } else if (sol1[i] == 1) {
      sol[i] = 1;
      str[i] = s1[i];
    }
  }
  return {std::move(sol), std::move(str)};
}

solver_result solve_p(paritygame& game) {
  // Without a node no guess can win one: answer at once instead of guessing
  // forever.
  bool any = false;
  for (node v = 0; v < game.size() && !any; ++v) any = game.defined(v);
  if (!any) return {solution(static_cast<std::size_t>(game.size()), -1), strategy(static_cast<std::size_t>(game.size()), -1)};
  std::int64_t guesses = 0;
  for (;;) {
    ++guesses;
    msg_tagged(2, [&] { return "Guessing strategy #" + std::to_string(guesses) + "\r"; });
    solver_result r = heuristic_solve(game);
    const int solved = Paritygame::sol_number_solved(r.first);
    // Both guesses can lose everywhere, so new ones are drawn.
    if (solved == 0) continue;
    Basics::message(2, [] { return std::string("\n"); });
    msg_tagged(2, [&] { return "Returning " + std::to_string(solved) + " solved nodes.\n"; });
    return r;
  }
}

solver_result solve(paritygame& game) {
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  return Univsolve::universal_solve_run(
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()), stats, solve_p,
      game);
}

void register_() {
  Solverregistry::register_solver(solve, "guessstrategy", "gs", "use the strategy guessing heuristic");
}

} // namespace Guessstrategy
