#include "torvane/src/solvers/satsolve.hpp"

#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "sat/src/satsolverregistry.hpp"
#include "sat/src/satwrapper.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Satsolve {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Satwrapper::negative;
using Satwrapper::positive;

std::size_t satvar_hash::operator()(const satvar& x) const noexcept {
  // splitmix64 steps over the five fields.
  std::uint64_t h = static_cast<std::uint64_t>(x.kind);
  for (int f : {x.a, x.b, x.c, x.d}) {
    h = (h ^ static_cast<std::uint32_t>(f)) + 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
  }
  return static_cast<std::size_t>(h);
}

namespace {

using wrapper = Satwrapper::satWrapper<satvar, satvar_hash>;
using literal = wrapper::literal;

using Qorstrings::str;

// The caller's game must be one the encoding can state: owners 0 and 1,
// edges between defined nodes, and a problem whose clauses and variables the
// SAT interface can number.
void check_game(const paritygame& g) {
  const int n = g.size();
  std::int64_t m = 0, e = 0;
  for (node v = 0; v < n; ++v) {
    if (!g.defined(v)) continue;
    ++m;
    if (g[v].owner != 0 && g[v].owner != 1)
      throw Qorexceptions::InvalidArgument("Satsolve: node " + str(v) + " has the owner " + str(g[v].owner) +
                                           ", which is not a player");
    for (node w : g[v].successors) {
      if (w < 0 || w >= n || !g.defined(w))
        throw Qorexceptions::InvalidArgument("Satsolve: node " + str(v) + " has the successor " + str(w) +
                                             ", which is not a node of the game");
      ++e;
    }
  }
  // Path closure: per player and ordered pair up to 2 base clauses and 4 per
  // slot; the rest is linear in nodes and edges.
  const __int128 clauses = static_cast<__int128>(2) * m * m * (4 * static_cast<__int128>(n) + 2) + 11 * e + m;
  const __int128 variables = static_cast<__int128>(2) * m * m * (static_cast<__int128>(n) + 1) + 4 * e + m;
  if (clauses > INT_MAX || variables > INT_MAX)
    throw Qorexceptions::Failure("Satsolve: a game of " + str(m) + " nodes is too large to encode (more than " +
                                 str(INT_MAX) + (clauses > INT_MAX ? " clauses)" : " variables)"));
}

} // namespace

solver_result solve_p(paritygame& game) {
  const Satsolverregistry::factory_ref backend = Satsolverregistry::get_default();
  check_game(game);
  wrapper w(*backend);
  msg_tagged(2, [] { return "Using backend sat solver: " + Satsolverregistry::get_default()->identifier() + "\n"; });
  msg_tagged(2, [] { return std::string("Building constraints...\n"); });

  const int n = game.size();
  // All slots by ascending priority; undefined slots (priority -1) first.
  std::vector<node> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&game](node x, node y) { return game[x].priority < game[y].priority; });
  std::vector<node> defined;
  for (node v = 0; v < n; ++v)
    if (game.defined(v)) defined.push_back(v);

  // One buffer for all clauses: the cubic part adds millions.
  std::vector<literal> buffer;
  const auto add = [&w, &buffer](std::initializer_list<literal> lits) {
    buffer.assign(lits);
    w.add_clause_array(buffer);
  };

  // Exactly one move per node, for either owner.
  for (node v : defined) {
    const Paritygame::nodeset& s = game[v].successors;
    w.add_helper_exactlyone(0, s.size() - 1, {}, [&s, v](int i) { return positive(Move(v, s[i])); });
  }

  // The parts of the two players.
  for (node v : defined) {
    const int o = game[v].owner;
    for (node u : game[v].successors) {
      add({negative(RegionEdge(0, v, u)), negative(Win1(v))});
      add({negative(RegionEdge(1, v, u)), positive(Win1(v))});
      add({negative(RegionEdge(0, v, u)), negative(Win1(u))});
      add({negative(RegionEdge(1, v, u)), positive(Win1(u))});
      add({negative(RegionEdge(o, v, u)), positive(Move(v, u))});
      // A node its owner loses gives the opponent every edge; a node its
      // owner wins gives the owner its chosen edge.
      if (o == 1)
        add({positive(Win1(v)), positive(RegionEdge(0, v, u))});
      else
        add({negative(Win1(v)), positive(RegionEdge(1, v, u))});
      if (o == 0)
        add({positive(Win1(v)), negative(Move(v, u)), positive(RegionEdge(0, v, u))});
      else
        add({negative(Win1(v)), negative(Move(v, u)), positive(RegionEdge(1, v, u))});
    }
  }

  // Paths within each part, closed over the slots in priority order.
  for (int p = 0; p <= 1; ++p)
    for (node u : defined)
      for (node v : defined) {
        // Exactly the edges have a named edge variable.
        if (game[u].successors.contains(v)) {
          add({negative(Path(p, u, v, -1)), positive(RegionEdge(p, u, v))});
          add({positive(Path(p, u, v, -1)), negative(RegionEdge(p, u, v))});
        } else {
          add({negative(Path(p, u, v, -1))});
        }
        for (int i = 0; i < n; ++i) {
          const node x = order[static_cast<std::size_t>(i)];
          const node k = i == 0 ? -1 : order[static_cast<std::size_t>(i - 1)];
          const satvar here = Path(p, u, v, x), before = Path(p, u, v, k);
          const satvar to = Path(p, u, x, k), from = Path(p, x, v, k);
          add({negative(here), positive(before), positive(to)});
          add({negative(here), positive(before), positive(from)});
          add({positive(here), negative(before)});
          add({positive(here), negative(to), negative(from)});
        }
      }

  // No cycle through v in the part of the player whom v's priority defeats,
  // with every other node of the cycle before v.
  for (node v : defined) {
    const int q = 1 - static_cast<int>(game[v].priority % 2);
    add({negative(Path(q, v, v, v))});
  }

  const std::int64_t clauses = w.helper_clause_count() + w.clause_count();
  const std::int64_t variables = w.helper_variable_count() + w.variable_count();
  const std::int64_t literals = w.helper_literal_count() + w.literal_count();
  msg_tagged(2, [clauses] { return "Number of clauses: " + str(clauses) + " \n"; });
  msg_tagged(2, [variables] { return "Number of variables: " + str(variables) + " \n"; });
  msg_tagged(2, [literals] { return "Number of literals: " + str(literals) + " \n"; });

  Qortiming::timer timer = Qortiming::init(false);
  msg_tagged(2, [&timer] {
    Qortiming::start(timer);
    return std::string("SAT Solving ... ");
  });
  w.solve();
  Basics::message(2, [&timer] {
    Qortiming::stop(timer);
    return "done: " + Qortiming::format(timer) + "\n";
  });
  if (!std::holds_alternative<Satwrapper::Satisfiable>(w.get_solve_result()))
    throw Qorexceptions::Failure("impossible: unsatisfiable");

  Paritygame::solution sol(static_cast<std::size_t>(n), 0);
  Paritygame::strategy strat(static_cast<std::size_t>(n), -1);
  for (node x = 0; x < n; ++x) sol[static_cast<std::size_t>(x)] = w.get_variable(Win1(x)) ? 1 : 0;
  std::vector<satvar> moves;
  for (node x : defined) {
    if (sol[static_cast<std::size_t>(x)] != game[x].owner) continue;
    const Paritygame::nodeset& s = game[x].successors;
    moves.clear();
    for (node y : s) moves.push_back(Move(x, y));
    const int f = w.get_variable_first(moves);
    if (f < 0) throw Qorexceptions::Failure("Satsolve: the model chooses no move at node " + str(x));
    strat[static_cast<std::size_t>(x)] = s[f];
  }
  w.dispose();
  return {std::move(sol), std::move(strat)};
}

solver_result solve(paritygame& game) {
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  return Univsolve::universal_solve_run(
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()), stats, solve_p,
      game);
}

void register_() {
  Solverregistry::register_solver(solve, "satsolve", "ss", "directly solve the game by an NP predicate");
}

} // namespace Satsolve
