// Small progress measures. Two independent implementations share the
// selection operations below:
//
// - the registered solver "smallprog" (solve, solve_p) lifts the measures of
//   both players at once: one vector per node holds player 0's measure in its
//   odd positions and player 1's in its even positions; a periodic validity
//   pass settles nodes for one player early by topping the other's measure;
// - solve_scc_reach lifts one player's measure only, with a bound per cell
//   and a normalisation given by the caller (the big step solver's search).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Smallprogress {

using Paritygame::node;
using Paritygame::nodeset;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solver_result;

// ---------------------------------------------------------------------------
// Selection operations. less(a, b) answers whether a is smaller than b.

// The first element of smallest value: x replaces the current choice c
// exactly when less(f(x), f(c)). An empty array is an index error.
template <class T, class F, class Less>
T arr_minarg(const std::vector<T>& a, F&& f, Less&& less) {
  if (a.empty()) Qorexceptions::index_out_of_bounds();
  T c = a[0];
  auto fc = f(c);
  for (std::size_t i = 1; i < a.size(); ++i) {
    auto fx = f(a[i]);
    if (less(fx, fc)) {
      c = a[i];
      fc = std::move(fx);
    }
  }
  return c;
}

// The first element of largest value: x replaces c when less(f(c), f(x)).
template <class T, class F, class Less>
T arr_maxarg(const std::vector<T>& a, F&& f, Less&& less) {
  if (a.empty()) Qorexceptions::index_out_of_bounds();
  T c = a[0];
  auto fc = f(c);
  for (std::size_t i = 1; i < a.size(); ++i) {
    auto fx = f(a[i]);
    if (less(fc, fx)) {
      c = a[i];
      fc = std::move(fx);
    }
  }
  return c;
}

// The choice starts at an element drawn uniformly at random (ns_some), then
// every element is visited in ascending order with arr_minarg's rule. An
// empty set is the generator's invalid-argument error.
template <class F, class Less>
node ns_minarg(const nodeset& s, F&& f, Less&& less) {
  node c = Paritygame::ns_some(s);
  auto fc = f(c);
  for (node x : s) {
    auto fx = f(x);
    if (less(fx, fc)) {
      c = x;
      fc = std::move(fx);
    }
  }
  return c;
}

// The same with arr_maxarg's rule.
template <class F, class Less>
node ns_maxarg(const nodeset& s, F&& f, Less&& less) {
  node c = Paritygame::ns_some(s);
  auto fc = f(c);
  for (node x : s) {
    auto fx = f(x);
    if (less(fc, fx)) {
      c = x;
      fc = std::move(fx);
    }
  }
  return c;
}

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("SMALLPROGRESS"); }, std::forward<Text>(text));
}

// ---------------------------------------------------------------------------
// The registered solver

// The universal solver with solve_p on every component it leaves, and the
// library's global options.
solver_result solve(paritygame& game);

// Both players' measures on one component: every slot defined, every node
// with a successor. Fails with "[Smallprogress.solve'] impossible: no top
// value" when a node ends top for neither player, and with a clear error for
// a game outside that contract or too large a measure table.
solver_result solve_p(paritygame& game);

// Registers solve as "smallprog".
void register_();

// ---------------------------------------------------------------------------
// Bounded one-player measures

// A measure position: its value and the bound it may reach. A measure is
// top when every cell's value is its bound.
struct cell {
  std::int64_t value;
  std::int64_t bound;
};

// One measure per node slot, `positions` cells each, node v's at
// cells[v * positions]. Position j stands for the opponent's priority 2j + 1
// (player 0 measured) or 2j (player 1); the highest is the most significant.
struct measure_table {
  int positions = 0;
  std::vector<cell> cells;
  cell* at(node v) { return cells.data() + static_cast<std::size_t>(v) * static_cast<std::size_t>(positions); }
  const cell* at(node v) const {
    return cells.data() + static_cast<std::size_t>(v) * static_cast<std::size_t>(positions);
  }
};

// The caller's normalisation, applied to every computed progress (the cells
// of one measure, their count and the priority of the node lifted); it
// changes the cells in place.
using normalisation = std::function<void(cell*, int, priority)>;

// Lifts pl's measure on the game, starting from the table (which holds the
// final measures afterwards). Every defined node is won by pl when its final
// measure is not top, by 1 - pl otherwise; strategy entries only at pl's
// nodes won by pl. The table must have one measure of
// (highest opponent priority) / 2 + 1 cells per slot, values and bounds in
// 0 .. 2^63 - 2 with values not above bounds; every defined node needs a
// successor, and edges must join defined nodes. Undefined slots stay -1.
solver_result solve_scc_reach(const paritygame& game, player pl, measure_table& table, const normalisation& norm);

} // namespace Smallprogress
