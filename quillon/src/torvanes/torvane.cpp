/*
 * Converts between the program's games and the parity game library's, and wraps the library's
 * solvers as back ends. On the explicit path the game is checked, rebuilt as a library game,
 * solved, and the answer checked for size and normalised. On the partial path nothing is converted
 * up front: the library calls back into the game's functions, and the result is a pair of lookups
 * instead of arrays. Both paths take the solver's identifier from the first argument and look it
 * up in the library's registry at each call.
 */
#include "quillon/src/torvanes/torvane.hpp"

#include <memory>
#include <optional>
#include <tuple>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"

namespace Torvane {

namespace {

// The result refers into arguments, so it is valid only as long as that vector is. The where text
// names the calling back end in the failure for an empty list.
const std::string& first_argument(const std::vector<std::string>& arguments, const char* where) {
  if (arguments.empty()) Qorexceptions::index_out_of_bounds(where);
  return arguments.front();
}

} // namespace

Paritygame::paritygame paritygame_of_explicit(const Qorgames::explicit_game& game) {
  const int n = game.size();
  // The whole game is checked before the conversion starts, so the callback below can hand over
  // successor runs without testing them again.
  for (int i = 0; i < n; ++i) {
    const auto succ = game.successors(i);
    if (game.priority(i) < 0) {
      if (!succ.empty())
        throw Qorexceptions::Failure("Node " + std::to_string(i) + " of the decision game is undefined but has successors.");
      continue;
    }
    // The range tests come first, so priority is asked only for an index inside the game. With n =
    // 3, a successor 3 or -1 fails on range alone, while 2 fails only if slot 2 has a negative
    // priority.
    for (const int w : succ)
      if (w < 0 || w >= n || game.priority(w) < 0)
        throw Qorexceptions::Failure("Node " + std::to_string(i) + " of the decision game has the successor " +
                                     std::to_string(w) + ", which is not a node of the game.");
  }
  // The successor runs are read in place: nothing is copied per node.
  return Paritygame::pg_init_slots(n, [&game](Paritygame::node i) {
    if (game.priority(i) < 0) return Paritygame::slot_source{-1, -1, nullptr, nullptr};
    const auto succ = game.successors(i);
    // The run is given as a begin and a past-the-end pointer into the game's own storage, so the
    // game must stay unchanged while the slots are read.
    return Paritygame::slot_source{game.priority(i), game.owner(i) == 0 ? 0 : 1, succ.data(),
                                   succ.data() + succ.size()};
  });
}

std::pair<std::vector<int>, std::vector<int>> solve_explicit(const std::string& algorithm,
                                                             const Qorgames::explicit_game& game) {
  if (!Solverregistry::mem_solver(algorithm))
    throw Qorexceptions::Failure("Unknown algorithm '" + algorithm + "': the parity game library has no such solver.");
  const Solverregistry::solver solve = Solverregistry::find_solver(algorithm).factory({});
  std::pair<std::vector<int>, std::vector<int>> answer;
  {
    // The inner block ends the library game's life as soon as the answer has been moved out of it.
    Paritygame::paritygame g = paritygame_of_explicit(game);
    auto [solution, strategy] = solve(g);
    answer = {std::move(solution), std::move(strategy)};
  }
  auto& [winners, strategy] = answer;
  const auto n = static_cast<std::size_t>(game.size());
  // Both arrays are indexed by node, so a length other than the game's size is refused before any
  // entry is read.
  if (winners.size() != n || strategy.size() != n)
    throw Qorexceptions::Failure("The solver " + algorithm + " answered for " + std::to_string(winners.size()) +
                                 " nodes of a game of " + std::to_string(game.size()) + ".");
  for (int& w : winners)
    if (w != 0 && w != 1) w = -1;
  return answer;
}

std::pair<std::vector<int>, std::vector<int>> use_torvane(const std::vector<std::string>& arguments,
                                                          const Qorgames::explicit_game& game) {
  return solve_explicit(first_argument(arguments, "Torvane.use_torvane"), game);
}

std::pair<Torvanesregistry::winner_lookup, Torvanesregistry::strategy_lookup> use_partial_torvane(
    const std::vector<std::string>& arguments, const Qorgames::initpg<int>& game) {
  // The partial game lives as long as the lookups: the solution may read it.
  auto partial = std::make_shared<Paritygame::partial_paritygame>();
  partial->start = game.initial;
  // Each callback captures its own copy of the game's function, so the lookups do not depend on
  // the game argument after this call returns.
  partial->successors = [delta = game.delta](Paritygame::node v) {
    return Qorbasedata::LazyList::of_list(delta(v));
  };
  partial->data = [omega = game.omega, player = game.player](Paritygame::node v) {
    // A true player becomes 0, matching the winner lookup below, which turns 0 back into true.
    return std::pair<Paritygame::priority, Paritygame::player>{omega(v), player(v) ? 0 : 1};
  };
  partial->description = [format = game.format](Paritygame::node v) -> std::optional<std::string> {
    std::string label = format(v);
    if (label.empty()) return std::nullopt;
    return label;
  };
  const std::string& algorithm = first_argument(arguments, "Torvane.use_partial_torvane");
  if (!Solverregistry::mem_partial_solver(algorithm))
    throw Qorexceptions::Failure("Unknown algorithm '" + algorithm +
                                 "': the parity game library has no such partial solver.");
  const Solverregistry::partial_solver solve = Solverregistry::find_partial_solver(algorithm).factory({});
  auto solution = std::make_shared<const Paritygame::partial_solution>(solve(*partial));
  // Each lookup shares ownership of the game and the solution, so either one may be kept after the
  // other is gone.
  Torvanesregistry::winner_lookup winner = [partial, solution](int v) -> std::optional<bool> {
    const Paritygame::player p = (*solution)(v).first;
    if (p == 0) return true;
    if (p == 1) return false;
    return std::nullopt;
  };
  Torvanesregistry::strategy_lookup strategy = [partial, solution](int v) -> std::optional<int> {
    return (*solution)(v).second;
  };
  return {std::move(winner), std::move(strategy)};
}

std::string torvane_help() {
  // The accumulator starts with the fixed text and gains a blank and an identifier per solver: for
  // a and b it ends in "with a b".
  return Solverregistry::fold_solvers(
      [](const auto&, const std::string& id, const std::string&, const std::string&, std::string acc) {
        return acc + " " + id;
      },
      std::string("<algorithm>\n     use torvane with"));
}

std::string partial_torvane_help() {
  return Solverregistry::fold_partial_solvers(
      [](const auto&, const std::string& id, const std::string&, const std::string&, std::string acc) {
        return acc + " " + id;
      },
      std::string("<algorithm>\n     use partial torvane with"));
}

void register_() {
  // The help text is built here, once. A solver added to the library later could still be chosen
  // by its identifier but would not be listed.
  Torvanesregistry::register_solver(use_torvane, "torvane", "tvn", torvane_help());
  Torvanesregistry::register_partial_solver(use_partial_torvane, "partialtorvane", "ptvn", partial_torvane_help());
}

} // namespace Torvane
