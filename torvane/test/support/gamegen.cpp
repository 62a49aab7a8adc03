/*
 * Builds games from a literal table or from random draws. The random builders take their numbers
 * from one shared generator, so the order of the draws decides which game a seed gives, and adding
 * or moving a draw changes later games as well.
 */
#include "torvane/test/support/gamegen.hpp"

#include <numeric>

#include "qorlib/src/data/qormaths.hpp"

namespace Gamegen {

using Qormaths::RandomUtils::draw_below;

paritygame make_game(const std::vector<std::tuple<priority, player, std::vector<node>>>& nodes) {
  const int n = static_cast<int>(nodes.size());
  return Paritygame::pg_init(n, [&nodes](node i) {
    const auto& [pr, pl, succs] = nodes[static_cast<std::size_t>(i)];
    return std::make_tuple(pr, pl, succs, std::optional<std::string>());
  });
}

paritygame random_game(int n, priority max_prio, int dmin, int dmax) {
  paritygame g = Paritygame::pg_create(n);
  for (node i = 0; i < n; ++i) {
    Paritygame::pg_set_priority(g, i, draw_below(max_prio + 1));
    Paritygame::pg_set_owner(g, i, static_cast<player>(draw_below(2)));
  }
  for (node i = 0; i < n; ++i) {
    // With dmin 1 and dmax 3 this is 1 plus 0 to 2 draws; dmax must not be below dmin.
    const int d = dmin + static_cast<int>(draw_below(dmax - dmin + 1));
    for (int k = 0; k < d; ++k) Paritygame::pg_add_edge(g, i, static_cast<node>(draw_below(n)));
  }
  return g;
}

paritygame random_scc_game(int n, priority max_prio, int dmin, int dmax) {
  paritygame g = random_game(n, max_prio, dmin < 1 ? 1 : dmin, dmax);
  std::vector<node> perm(static_cast<std::size_t>(n));
  std::iota(perm.begin(), perm.end(), 0);
  for (int i = n - 1; i > 0; --i) std::swap(perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>(draw_below(i + 1))]);
  // The order 2, 0, 1 gives the edges 2 to 0, 0 to 1 and 1 back to 2; a single node gets a self
  // loop.
  for (int i = 0; i < n; ++i)
    Paritygame::pg_add_edge(g, perm[static_cast<std::size_t>(i)], perm[static_cast<std::size_t>((i + 1) % n)]);
  return g;
}

Paritygame::strategy random_strategy(const paritygame& g, player p) {
  Paritygame::strategy s = Paritygame::str_create(g);
  for (node i = 0; i < g.size(); ++i) {
    const auto& sl = g[i];
    // Skipped nodes keep their entry from str_create and use up no draw.
    if (sl.priority < 0 || sl.owner != p || sl.successors.empty()) continue;
    s[static_cast<std::size_t>(i)] = sl.successors[static_cast<int>(draw_below(sl.successors.size()))];
  }
  return s;
}

} // namespace Gamegen
