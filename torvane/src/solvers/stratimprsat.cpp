/*
 * Turns a parity game into one SAT problem whose model describes mutually best strategies, then
 * reads winners and moves from that model. A game passes down through solve_ppp, which makes it
 * alternating, and solve_pp, which adds two sinks and renumbers the nodes by priority, to solve_p,
 * which writes the clauses; the result is mapped back on the way up. Strat picks one move per
 * node, Reach follows the moves, WinOdd tells which sink a play ends in, and Lower compares two
 * plays. The clauses judge relevance by node index alone, so solve_p depends on the sorted
 * numbering.
 */
#include "torvane/src/solvers/stratimprsat.hpp"

#include <climits>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "sat/src/satsolverregistry.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Stratimprsat {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::solver_result;
using Satwrapper::negative;
using Satwrapper::positive;

std::size_t satvar_hash::operator()(const satvar& x) const noexcept {
  // splitmix64 steps over the four fields.
  std::uint64_t h = static_cast<std::uint64_t>(x.kind);
  // The cast to 32 unsigned bits keeps a negative field from filling the upper half of h with
  // ones. Mixing after each field makes the order count, so swapping a and b changes the input of
  // the steps.
  for (int f : {x.a, x.b, x.c}) {
    h = (h ^ static_cast<std::uint32_t>(f)) + 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
    h ^= h >> 31;
  }
  return static_cast<std::size_t>(h);
}

namespace {

using literal = wrapper::literal;
using formula = wrapper::formula;

using Qorstrings::str;

// The working game must be one the encoding can state: owners 0 and 1, edges
// between defined nodes, and a problem whose clauses and variables the SAT
// interface can number.
void check_game(const paritygame& g, node a, node b) {
  const int n = g.size();
  for (node s : {a, b})
    if (s < 0 || s >= n || !g.defined(s))
      throw Qorexceptions::InvalidArgument("Stratimprsat: the sink " + str(s) + " is not a node of the game");
  if (a == b) throw Qorexceptions::InvalidArgument("Stratimprsat: the two sinks are one node");
  // 128-bit sums keep the estimate itself from overflowing before it is compared with INT_MAX.
  __int128 edges = 0, pairs = 0;
  for (node v = 0; v < n; ++v) {
    if (!g.defined(v)) continue;
    if (g[v].owner != 0 && g[v].owner != 1)
      throw Qorexceptions::InvalidArgument("Stratimprsat: node " + str(v) + " has the owner " + str(g[v].owner) +
                                           ", which is not a player");
    for (node w : g[v].successors)
      if (w < 0 || w >= n || !g.defined(w))
        throw Qorexceptions::InvalidArgument("Stratimprsat: node " + str(v) + " has the successor " + str(w) +
                                             ", which is not a node of the game");
    const __int128 d = g[v].successors.size();
    edges += d;
    // Ordered pairs of distinct successors: a node with 3 successors adds 6.
    pairs += d * (d - 1);
  }
  // Per ordered pair of nodes an exclusion clause and a reachability formula
  // of 4 clauses per successor plus 6; per pair of successors one definition
  // of Lower with 9n + 3 clauses and n + 1 agreement variables.
  const __int128 nn = static_cast<__int128>(n) * n;
  // An upper estimate, since a pair shared by several nodes is defined only once. In a game of 100
  // nodes, a node with 3 successors accounts for 6 * 904 = 5424 clauses in the pair term: 903 for
  // each definition of Lower and one that uses it.
  const __int128 clauses = nn + static_cast<__int128>(n) * (4 * edges + 6 * n) + pairs * (9 * static_cast<__int128>(n) + 4) + 8 * static_cast<__int128>(n);
  const __int128 variables = nn + static_cast<__int128>(n) * (edges + 2 * n) + pairs * (n + 2) + 3 * edges;
  if (clauses > INT_MAX || variables > INT_MAX)
    throw Qorexceptions::Failure("Stratimprsat: the working game of " + str(n) + " nodes is too large to encode (more than " +
                                 str(INT_MAX) + (clauses > INT_MAX ? " clauses)" : " variables)"));
}

} // namespace

int par(const paritygame& g, node v) { return static_cast<int>(g.at(v).priority % 2); }

// Defines Lower(x, y) as: the play from x is worse for player 0 than the play from y. Agree(x, y,
// m) says that both plays visit the same nodes among m to n - 1. With n = 10 and plays {2, 5, 9}
// and {3, 5, 9}, Agree holds from 10 down to 4 and fails at 3, which only y's play visits; if node
// 3 has odd parity, y's play is the worse one and Lower(x, y) is false.
void lower_node_for(wrapper& w, int n, const std::vector<int>& parity, node x, node y) {
  // A known Lower variable means that its clauses are already in place, so this function must run
  // before any other clause names that variable.
  if (w.mem_variable(Lower(x, y))) return;
  std::vector<literal> buffer;
  const auto add = [&w, &buffer](std::initializer_list<literal> lits) {
    buffer.assign(lits);
    w.add_clause_array(buffer);
  };
  // No nodes lie at or above n, so agreement starts out true and is carried downwards.
  add({positive(Agree(x, y, n))});
  for (int m = 0; m < n; ++m) {
    const satvar am = Agree(x, y, m), am1 = Agree(x, y, m + 1), rx = Reach(x, m), ry = Reach(y, m);
    // Together these five clauses state that Agree at m holds exactly when Agree at m + 1 holds
    // and both plays visit m or neither does.
    add({negative(am), positive(am1)});
    add({negative(am), negative(rx), positive(ry)});
    add({negative(am), negative(ry), positive(rx)});
    add({positive(am), negative(rx), negative(ry), negative(am1)});
    add({positive(am), positive(rx), positive(ry), negative(am1)});
  }
  const satvar wx = WinOdd(x), wy = WinOdd(y), lower = Lower(x, y);
  // Different sinks settle the comparison without looking at the paths: the play that ends in the
  // odd sink is the worse one.
  add({positive(wx), negative(wy), negative(lower)});
  add({negative(wx), positive(wy), positive(lower)});
  for (int m = 0; m < n; ++m) {
    const satvar am = Agree(x, y, m), am1 = Agree(x, y, m + 1), ry = Reach(y, m);
    // The play that visits an odd m is the worse one for player 0, the one
    // that visits an even m the better one.
    const bool odd = parity[static_cast<std::size_t>(m)] == 1;
    // The clauses bite only if both plays end in the same sink, agree above m and differ at m, so
    // at most one m decides. There, y visiting m implies that x does not, and the reverse, so
    // testing ry is enough.
    for (const bool odd_sink : {true, false}) {
      const literal cx = odd_sink ? negative(wx) : positive(wx);
      const literal cy = odd_sink ? negative(wy) : positive(wy);
      add({cx, cy, positive(am), negative(am1), negative(ry), odd ? negative(lower) : positive(lower)});
      add({cx, cy, positive(am), negative(am1), positive(ry), odd ? positive(lower) : negative(lower)});
    }
  }
}

// Expects a as the sink of plays won by player 1 and b as the one for player 0, nodes numbered by
// ascending priority, and a successor at every defined node.
solver_result solve_p(const paritygame& g, node a, node b) {
  const Satsolverregistry::factory_ref backend = Satsolverregistry::get_default();
  check_game(g, a, b);
  wrapper w(*backend);
  msg_tagged(2, [] { return "Using backend sat solver: " + Satsolverregistry::get_default()->identifier() + "\n"; });
  msg_tagged(2, [] { return std::string("Building constraints...\n"); });

  const int n = g.size();
  std::vector<int> parity(static_cast<std::size_t>(n));
  for (node v = 0; v < n; ++v) parity[static_cast<std::size_t>(v)] = static_cast<int>(g[v].priority % 2);

  std::vector<literal> buffer;
  const auto add = [&w, &buffer](std::initializer_list<literal> lits) {
    buffer.assign(lits);
    w.add_clause_array(buffer);
  };
  std::vector<formula> options;
  for (node i = 0; i < n; ++i) {
    // An undefined slot has no play; no constraint names it as a source.
    if (!g.defined(i)) continue;
    const Paritygame::nodeset& succ = g[i].successors;
    const int o = g[i].owner;
    w.add_helper_exactlyone(0, succ.size() - 1, {}, [&succ, i](int k) { return positive(Strat(i, succ[k])); });
    add({positive(Reach(i, i))});
    // With the clause above, a sink reaches itself and nothing else, which gives the reachability
    // formulas a fixed end.
    if (i != a) add({negative(Reach(a, i))});
    if (i != b) add({negative(Reach(b, i))});
    if (i != a && i != b) {
      for (node j = 0; j < n; ++j) {
        if (j == i) continue;
        // No play cycles outside the sinks.
        add({negative(Reach(i, j)), negative(Reach(j, i))});
        options.clear();
        // Node i reaches j exactly if its chosen successor does; Reach(j, j) is a fact, so the
        // chain ends when j is entered.
        for (node k : succ)
          options.push_back(Satwrapper::sf_and<satvar>({Satwrapper::sf_atom(Strat(i, k)), Satwrapper::sf_atom(Reach(k, j))}));
        w.add_formula(Satwrapper::sf_equiv(Satwrapper::sf_atom(Reach(i, j)), Satwrapper::sf_or(std::move(options))));
        options = std::vector<formula>();
      }
    }
    add({negative(WinOdd(i)), positive(Reach(i, a))});
    add({positive(WinOdd(i)), positive(Reach(i, b))});
    // This follows from the two clauses above, whichever value WinOdd takes.
    add({positive(Reach(i, a)), positive(Reach(i, b))});
    // Every node takes a best successor for its owner.
    for (node j : succ)
      for (node k : succ) {
        if (k == j) continue;
        // The definition has to come before the clause that uses Lower(k, j), because
        // lower_node_for takes a known variable as already defined.
        lower_node_for(w, n, parity, k, j);
        // For owner 0, choosing j demands that every other k is worse; for owner 1, choosing k
        // demands that it is worse for player 0 than every other j. With successors 4 and 7 and
        // owner 0, Strat(i, 7) requires Lower(4, 7).
        add({negative(o == 0 ? Strat(i, j) : Strat(i, k)), positive(Lower(k, j))});
      }
  }

  const std::int64_t clauses = w.helper_clause_count() + w.clause_count();
  const std::int64_t variables = w.helper_variable_count() + w.variable_count();
  const std::int64_t literals = w.helper_literal_count() + w.literal_count();
  msg_tagged(2, [clauses] { return "Number of clauses: " + str(clauses) + " \n"; });
  msg_tagged(2, [variables] { return "Number of variables: " + str(variables) + " \n"; });
  msg_tagged(2, [literals] { return "Number of literals: " + str(literals) + " \n"; });

  Qortiming::timer timer = Qortiming::init(false);
  // The timer starts and stops inside the message callbacks, so it runs only where these are
  // called.
  msg_tagged(2, [&timer] {
    Qortiming::start(timer);
    return std::string("SAT Solving ... ");
  });
  w.solve();
  Basics::message(2, [&timer] {
    Qortiming::stop(timer);
    return "done: " + Qortiming::format(timer) + "\n";
  });
  // The variables below are read from a model, so any outcome other than Satisfiable must end
  // here.
  if (!std::holds_alternative<Satwrapper::Satisfiable>(w.get_solve_result()))
    throw Qorexceptions::Failure("impossible: unsatisfiable");

  // Undefined slots keep these defaults, winner 0 and no move.
  Paritygame::solution sol(static_cast<std::size_t>(n), 0);
  Paritygame::strategy strat(static_cast<std::size_t>(n), -1);
  std::vector<satvar> moves;
  for (node i = 0; i < n; ++i) {
    if (!g.defined(i)) continue;
    const int s = w.get_variable(WinOdd(i)) ? 1 : 0;
    sol[static_cast<std::size_t>(i)] = s;
    // Only a node won by its owner gets a move; at the others the entry stays -1.
    if (s != g[i].owner) continue;
    const Paritygame::nodeset& succ = g[i].successors;
    moves.clear();
    for (node j : succ) moves.push_back(Strat(i, j));
    // moves follows the order of succ, so the index of the first true variable is also the index
    // of the chosen successor.
    const int f = w.get_variable_first(moves);
    if (f < 0) throw Qorexceptions::Failure("Stratimprsat: the model chooses no move at node " + str(i));
    strat[static_cast<std::size_t>(i)] = succ[f];
  }
  // Disposal waits until the last variable has been read from the model.
  w.dispose();
  return {std::move(sol), std::move(strat)};
}

solver_result solve_pp(const paritygame& game) {
  const int n = game.size();
  const paritygame escaped = Transformations::cheap_escape_cycles_transformation(game, false);
  const Transformations::renumbered_game sorted = Transformations::sort_game_by_prio(escaped);
  // The two sinks have the numbers n and n + 1 in the escaped game; sorting moves them, so they
  // are looked up by their old numbers.
  const node a = sorted.old_to_new[static_cast<std::size_t>(n)];
  const node b = sorted.old_to_new[static_cast<std::size_t>(n) + 1];
  const solver_result r = solve_p(sorted.game, a, b);
  Paritygame::solution sol(static_cast<std::size_t>(n));
  Paritygame::strategy strat(static_cast<std::size_t>(n));
  for (node i = 0; i < n; ++i) {
    // Results are indexed by the sorted numbers: if node 2 became 5, its winner is r.first[5], and
    // a move to 7 there becomes new_to_old[7].
    const std::size_t v = static_cast<std::size_t>(sorted.old_to_new[static_cast<std::size_t>(i)]);
    sol[static_cast<std::size_t>(i)] = r.first[v];
    const int t = r.second[v];
    // A negative entry means no move and is passed on, since it cannot serve as an index.
    strat[static_cast<std::size_t>(i)] = t >= 0 ? sorted.new_to_old[static_cast<std::size_t>(t)] : t;
  }
  return {std::move(sol), std::move(strat)};
}

solver_result solve_ppp(paritygame& game) {
  const paritygame alternating = Transformations::alternating_transformation(game, true);
  const solver_result r1 = solve_pp(alternating);
  solver_result r = Transformations::alternating_revertive_restriction(game, alternating, r1.first, r1.second);
  // Moves at nodes that their owner loses are cleared after the restriction, so the result has
  // moves for winners only.
  for (node i = 0; i < game.size(); ++i)
    if (r.first[static_cast<std::size_t>(i)] != game[i].owner) r.second[static_cast<std::size_t>(i)] = -1;
  return r;
}

// Hands solve_ppp to the universal solver as its back end, so the reduction to SAT runs on the
// games that solver passes to it.
solver_result solve(paritygame& game) {
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  return Univsolve::universal_solve_run(
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()), stats, solve_ppp,
      game);
}

void register_() {
  Solverregistry::register_solver(solve, "stratimprsat", "is",
                                  "solve the game by a strategy improvement reduction to SAT");
}

} // namespace Stratimprsat
