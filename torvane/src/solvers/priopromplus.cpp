/*
 * Runs the shared Prioprom search with a successor step of its own and returns the solution and
 * strategy it finds. Each search keeps its progress in a search_state local to the call, and the
 * solve functions add the statistics and the universal solver on top.
 */
#include "torvane/src/solvers/priopromplus.hpp"

#include "torvane/src/paritygame/solverregistry.hpp"

namespace Priopromplus {

// Only the value 1 goes on to successor_open; promote receives every other result unchanged.
void successor(search_state& s, std::int64_t result) {
  if (result == 1)
    Prioprom::successor_open(s);
  else
    Prioprom::promote(s, result, Prioprom::lower_regions::keep_player);
}

Prioprom::search_result search(const Paritygame::paritygame& game) {
  search_state s(game);
  Prioprom::run(s, dispatcher, successor, [](search_state&) {});
  return Prioprom::result_of(s);
}

Paritygame::solver_result ppplussolve(const Paritygame::paritygame& game) {
  search_result r = search(game);
  static const char* const texts[5] = {"Number of queries: ", "Number of promotions: ", "Maximum number of queries: ",
                                       "Maximum number of promotions: ", "Number of dominions: "};
  // The statistics have to be sent first, because the return statement moves the solution and the
  // strategy out of r.
  Prioprom::send_statistics("PP+", true, texts, r);
  return {std::move(r.solution), std::move(r.strategy)};
}

Paritygame::solver_result solve(Paritygame::paritygame& game) { return ppplussolve(game); }

Paritygame::solver_result solveuniv(Paritygame::paritygame& game) { return Prioprom::solve_in_universal(solve, game); }

void register_() {
  Solverregistry::register_solver(solve, "priopromplus", "pp+", "use the modified Priority Promotion procedure");
  Solverregistry::register_solver(solveuniv, "priopromplusuniv", "pp+univ",
                                  "use the modified Priority Promotion procedure integrated with the universal solver");
}

} // namespace Priopromplus
