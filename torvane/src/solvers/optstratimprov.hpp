// Optimal strategy improvement with estimations. Every node carries an
// estimate: infinity (player 0 wins) or a vector counting how often each
// priority 1 .. m is seen on the way. Each iteration recomputes the whole
// estimation in one basic update step over the improvement arena (the edges
// whose value does not fall below the estimate of their source), until the
// estimation no longer changes.
//
// The back end works on the alternating form of the game it is handed
// (owners change along every edge; inserted nodes have priority 0, which no
// vector counts) and maps its answer back.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Optstratimprov {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::priority;
using Paritygame::solver_result;
using Paritygame::strategy;

// Infinity, or entry p - 1 counting priority p (1 <= p <= m).
struct estentry {
  bool infinite = false;
  std::vector<std::int64_t> counts;
};
using estimation = std::vector<estentry>;

estentry infinity();
estentry zero_vector(int m);

// Three-way: infinity equals infinity and lies above every vector; vectors
// compare from the highest priority down, where a larger count is greater at
// an even priority and smaller at an odd one. Vectors of different lengths
// are an invalid argument.
int compare(const estentry& a, const estentry& b);

// e with one more occurrence of p; infinity stays; p <= 0 changes nothing.
// A p beyond the vector is an invalid argument.
estentry add_est(const estentry& e, priority p);
estentry addition(int m, const estentry& a, const estentry& b);
// Infinity minus infinity is the zero vector; infinity minus a vector is
// infinity; a vector minus infinity fails with "neg infty".
estentry subtraction(int m, const estentry& a, const estentry& b);
bool is_zero(const estentry& e);
bool is_infty(const estentry& e);
// Infinity for an empty array; otherwise the first least element.
estentry minop(const std::vector<estentry>& a);
// The first greatest element; an empty array is an invalid argument.
estentry maxop(const std::vector<estentry>& a);

// The first element that no later element exceeds strictly under less; an
// empty array is an invalid argument.
template <class T, class Less>
const T& array_max(const std::vector<T>& a, Less&& less) {
  if (a.empty()) throw Qorexceptions::InvalidArgument("Optstratimprov.array_max: empty array");
  std::size_t best = 0;
  for (std::size_t i = 1; i < a.size(); ++i)
    if (less(a[best], a[i])) best = i;
  return a[best];
}

// value(v, w) = add_est est[w] (priority of w); the potential of v -> w is
// value(v, w) - est[v].
estentry improv_pot(const paritygame& g, int m, node v, node w, const estimation& est);

// "+oo", or "[p:count, ...]" over the priorities with a count, ascending.
std::string format_estentry(const estentry& e);
// Per node "i : " entry "\n".
std::string format_estimation(const estimation& est);

// Zero vectors; a node of player 1 counts once the priority of its successor
// of least reward for player 0 (when that priority is above 0). Every node of
// player 1 needs a successor.
estimation initial_estimation(const paritygame& g, int m);
// The edges v -> w with est[v] <= value(v, w).
paritygame improvement_arena(const paritygame& g, const estimation& est);
// The arena edges v -> w with est[v] = value(v, w), at a player 0 node only
// when all its arena edges are of that kind.
paritygame zero_arena(const paritygame& a, const estimation& est);
// The new estimation est + delta after one basic update step on the arena.
estimation basic_update_step(const paritygame& a, int m, const estimation& est);
// Player 0 nodes without a choice whose estimate has become infinite choose
// their first arena successor of greatest estimate.
void update_strategy0(const paritygame& a, const estimation& est, strategy& str);
strategy get_intermediate_strategy0(const paritygame& a, const estimation& est, const strategy& str);
// Player 1's attractor choices in the zero arena towards its player 0 nodes
// without successors and of finite estimate.
strategy counter_strategy(const paritygame& zero, const estimation& est);

// The back end: every slot defined, owners 0 or 1, every node with a
// successor (else InvalidArgument).
solver_result solve_scc(paritygame& game);
// The universal solver with solve_scc as back end and the library's options.
solver_result solve(paritygame& game);
// Registers solve as "optstratimprov".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged_newline(level, [] { return std::string("OPTSTRATIMPR"); }, std::forward<Text>(text));
}

} // namespace Optstratimprov
