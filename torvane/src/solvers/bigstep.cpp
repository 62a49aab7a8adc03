/*
 * Solves each component of a parity game with up to two bounded measure searches, one per player.
 * solve passes solve_scc to the recursive fallback; solve_scc computes one bound and gives it to
 * solve_scc_restr, whose zeroed measure table spmupd keeps normalised during the search. Because
 * the bound can cut a search short, only a win for the searching player counts, and keep_wins_of
 * erases every other answer.
 */
#include "torvane/src/solvers/bigstep.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/solvers/recursive.hpp"

namespace Bigstep {

using Paritygame::node;
using Paritygame::priority;

double sqrt3(double x) { return std::pow(x, 0.3333333333333333); }

std::int64_t search_bound(int n, std::int64_t p) {
  // The exact product: a wrapped one would give a meaningless bound.
  const __int128 product = static_cast<__int128>(n) * n * p;
  // With n = 10 and p = 8 the product is 800, its root about 9.28 and the bound 10.
  return static_cast<std::int64_t>(std::ceil(sqrt3(static_cast<double>(product))));
}

void spmupd(std::int64_t b, Smallprogress::cell* m, int positions) {
  __int128 total = 0;
  for (int j = 0; j < positions; ++j) total += m[j].value;
  for (int j = 0; j < positions; ++j) {
    // With b = 2, bounds (2, 2) and values (2, 1), the sum 3 exceeds b: position 0 drops to 0 and
    // carries, leaving (0, 2).
    if (m[j].value <= m[j].bound && total <= b) continue;
    total -= m[j].value;
    m[j].value = 0;
    if (j + 1 < positions) {
      if (m[j + 1].value == INT64_MAX) throw Qorexceptions::Failure("Bigstep.spmupd: measure value overflow");
      ++m[j + 1].value;
      ++total;
    } else {
      // A carry out of the last position has nowhere to go, so top is every value at its bound,
      // even if their sum exceeds b.
      for (int i = 0; i < positions; ++i) m[i].value = m[i].bound;
    }
  }
}

solver_result solve_scc_restr(const paritygame& game, player pl, std::int64_t b) {
  const std::vector<std::vector<std::int64_t>> reach = Paritygame::compute_priority_reach_array(game, pl);
  const int n = game.size();
  Smallprogress::measure_table table;
  table.positions = reach.empty() ? 0 : static_cast<int>(reach[0].size());
  table.cells.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(table.positions));
  // A reach count of 7 with b = 4 gives bound 4, as a larger value alone would exceed the sum
  // limit.
  for (const std::vector<std::int64_t>& row : reach)
    for (std::int64_t r : row) table.cells.push_back({0, std::min(r, b)});
  return Smallprogress::solve_scc_reach(
      game, pl, table, [b](Smallprogress::cell* m, int positions, priority) { spmupd(b, m, positions); });
}

namespace {

// Keeps the answers that give a node to pl; true when there is one.
bool keep_wins_of(solver_result& r, player pl) {
  bool any = false;
  for (std::size_t i = 0; i < r.first.size(); ++i) {
    if (r.first[i] == pl) {
      any = true;
      continue;
    }
    r.first[i] = -1;
    r.second[i] = -1;
  }
  return any;
}

} // namespace

solver_result solve_scc(paritygame& game) {
  const int n = game.size();
  if (n == 0) return {};
  const priority p = game[Paritygame::pg_max(game, Paritygame::ord_prio)].priority;
  if (p < 0) throw Qorexceptions::InvalidArgument("Bigstep.solve_scc: the game has no defined node");
  const std::int64_t b = search_bound(n, p);
  solver_result r = solve_scc_restr(game, 0, b);
  if (keep_wins_of(r, 0)) return r;
  // Reached only when player 0 won nothing, so overwriting r loses no answer.
  r = solve_scc_restr(game, 1, b);
  keep_wins_of(r, 1);
  return r;
}

solver_result solve(paritygame& game) {
  return Recursive::fallback_solve(
      game, solve_scc, Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()));
}

void register_() { Solverregistry::register_solver(solve, "bigstep", "bs", "use the big step procedure due to Schewe"); }

} // namespace Bigstep
