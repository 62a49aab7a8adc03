#include "torvane/src/solvers/priopromrecovery.hpp"

#include "torvane/src/paritygame/solverregistry.hpp"

namespace Priopromrecovery {

using Paritygame::node;
using Paritygame::player;
using Paritygame::priority;

namespace {

// Whether the region labelled p still holds: each of its player's recorded
// choices stays in it, and each of the opponent's nodes (but those of
// priority p) has every successor labelled p or above. A rank that is not
// dirty holds only nodes at their own priority without a recorded choice.
bool still_closed(search_state& s, priority p) {
  const int r = s.labels.rank(p);
  if (r < 0 || s.labels.count(r) == 0 || !s.labels.is_dirty(r)) return true;
  const player pl = Paritygame::plr_benefits(p);
  const int* const rank = s.labels.node_ranks();
  bool closed = true;
  s.labels.for_each_at(r, [&](node v) {
    if (!closed) return;
    const std::size_t i = static_cast<std::size_t>(v);
    if (s.owner(v) == pl) {
      const node c = s.region_strategy[i];
      if (c >= 0 && rank[c] != r) closed = false;
    } else if (s.prio(v) != p) {
      // Solved successors have rank -1.
      for (const node* x = s.succ_begin(v); x != s.succ_end(v); ++x)
        if (rank[*x] < r) closed = false;
    }
  });
  return closed;
}

} // namespace

void successor(search_state& s, std::int64_t result) {
  if (result != 1) {
    Prioprom::promote(s, result, Prioprom::lower_regions::keep_all);
    return;
  }
  Prioprom::successor_open(s);
  priority p = s.current_prio;
  while (!still_closed(s, p)) {
    // Dissolve the region and go on at the largest label left up to p.
    const int r = s.labels.rank(p);
    s.labels.reset_rank(r, [&s](node v) { Prioprom::reset_moved(s, v); });
    const int below = s.labels.highest_below(r + 1);
    const priority m = below < 0 ? 0 : s.labels.value(below);
    if (m == p) break;
    p = m;
  }
  s.current_prio = p;
}

Prioprom::search_result search(const Paritygame::paritygame& game) {
  search_state s(game);
  Prioprom::run(s, dispatcher, successor, [](search_state&) {});
  return Prioprom::result_of(s);
}

Paritygame::solver_result pprecoverysolve(const Paritygame::paritygame& game) {
  search_result r = search(game);
  static const char* const texts[5] = {"Number of queries: ", "Number of promotions: ", "Maximum number of queries: ",
                                       "Maximum number of promotions: ", "Number of dominions: "};
  Prioprom::send_statistics("RR", true, texts, r);
  return {std::move(r.solution), std::move(r.strategy)};
}

Paritygame::solver_result solve(Paritygame::paritygame& game) { return pprecoverysolve(game); }

Paritygame::solver_result solveuniv(Paritygame::paritygame& game) { return Prioprom::solve_in_universal(solve, game); }

void register_() {
  Solverregistry::register_solver(solve, "priopromrec", "rr", "use the Region Recovery procedure");
  Solverregistry::register_solver(solveuniv, "priopromrecuniv", "rruniv",
                                  "use the Region Recovery procedure integrated with the universal solver");
}

} // namespace Priopromrecovery
