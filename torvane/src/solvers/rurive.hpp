// Solving a game by one SAT call over small progress measures: every node is
// won by one player; the winner has witness edges there (its chosen edge at
// its own nodes, every edge at the opponent's) that stay in its region; and
// along a player's witness edges binary counters per node and priority do
// not increase at the priorities above the source's that are bad for the
// player, and strictly decrease at the source's own priority when that is
// bad for the player.
//
// The problem goes straight to a solver instance of the default SAT back end
// (no clause-building wrapper). The instance and the variable tables are
// module-wide and belong to one solve at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "sat/src/satwrapper.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Rurive {

using Paritygame::node;
using Paritygame::priority;

// ---------------------------------------------------------------------------
// Variables

// A value that show_var cannot print.
struct Unprintable {
  bool operator==(const Unprintable&) const = default;
};
// Player 0 wins node i.
struct S {
  int i;
  bool operator==(const S&) const = default;
};
// The edge (i, j) belongs to player 0's witness.
struct Te {
  int i, j;
  bool operator==(const Te&) const = default;
};
// The edge (i, j) belongs to player 1's witness.
struct Ta {
  int i, j;
  bool operator==(const Ta&) const = default;
};
// On bits k .. 0, the counter of i for q is greater than the counter of j.
struct Gr {
  int i, j;
  priority q;
  int k;
  bool operator==(const Gr&) const = default;
};
// On bits k .. 0, the counter of i for q is at least the counter of j.
struct Ge {
  int i, j;
  priority q;
  int k;
  bool operator==(const Ge&) const = default;
};
// Bit b of the counter of node i for priority q.
struct X {
  int i;
  priority q;
  int b;
  bool operator==(const X&) const = default;
};

// Printable variables; Gr and Ge values also serve as comparison requests.
using printable_var = std::variant<Unprintable, S, Te, Ta, Gr, Ge, X>;

struct key_hash {
  std::size_t operator()(const S& x) const noexcept;
  std::size_t operator()(const Te& x) const noexcept;
  std::size_t operator()(const Ta& x) const noexcept;
  std::size_t operator()(const Gr& x) const noexcept;
  std::size_t operator()(const Ge& x) const noexcept;
  std::size_t operator()(const X& x) const noexcept;
};

namespace Varencoding {

// Declared for completeness; nothing raises it.
class Invalid_code : public std::exception {
public:
  const char* what() const noexcept override { return "Rurive.Varencoding.Invalid_code"; }
};

template <class K>
using table = std::unordered_map<K, int, key_hash>;

// The module-wide encoding state.
struct state {
  std::unique_ptr<Satwrapper::satSolver> instance;  // none at start-up
  std::int64_t variable_counter = 0;                // variables since the instance was made
  bool keep = false;  // the next init_encoding keeps instance and tables once
  table<S> s_table;
  table<Te> te_table;
  table<Ta> ta_table;
  table<X> x_table;
  table<Ge> ge_table;
  table<Gr> gr_table;
};

state& current();

} // namespace Varencoding

// A fresh instance of the default SAT back end, counter 0, empty tables
// (unless the keep flag was set). "no sat solvers registered!" without a
// back end, "impossible" when there is no instance to keep.
Satwrapper::satSolver& init_encoding();
// Disposes of the current instance, which stays current; "impossible" with none.
void release_encoding();
// The current instance; "impossible" with none.
Satwrapper::satSolver& getsolver();

// The solver variable of the key, created (and counted) on first use.
template <class K>
int getGenericVar(Varencoding::table<K>& t, const K& key) {
  auto it = t.find(key);
  if (it != t.end()) return it->second;
  const int v = getsolver().add_variable();
  ++Varencoding::current().variable_counter;
  t.emplace(key, v);
  return v;
}

int getSVar(int i);
int getTEVar(int i, int j);
int getTAVar(int i, int j);
int getXVar(int i, priority q, int b);
int getGEVar(int i, int j, priority q, int k);
int getGRVar(int i, int j, priority q, int k);
int getNSVar(int i);
int getNTEVar(int i, int j);
int getNTAVar(int i, int j);
int getNXVar(int i, priority q, int b);
int getNGEVar(int i, int j, priority q, int k);
int getNGRVar(int i, int j, priority q, int k);

// "S(1)", "Te(1,2)", "Gr(1,2,3,0)", "X(1,3,0)", ..., with a leading "-" when
// negated. Fails with "Can only show S,Te,Ta,Gr,Ge, and X variables!" for
// anything else.
std::string show_var(bool negated, const printable_var& v);

// Counts the clause and hands it to the instance (at level 3 it is printed
// first).
void schedule_clause(Satwrapper::satSolver& instance, std::int64_t& counter, std::span<const int> clause);

// The clauses of a Gr or Ge request: the variable implies the comparison of
// the two counters. Any other value fails with "How did that get here ???".
void add_comparison_clauses(Satwrapper::satSolver& instance, std::int64_t& counter, const printable_var& request);

// ---------------------------------------------------------------------------
// Bit widths and small helpers

// Defined nodes per priority.
using node_count_table = std::unordered_map<priority, std::int64_t>;

// The bits values 0 .. x-1 need: ceil(ln x / ln 2) in double precision
// (1 -> 0, 2 -> 1, 3 -> 2, 4 -> 2, 5 -> 3). x must be at least 1.
int binlog(std::int64_t x);
// The top bit index of the counters of priority p: max(0, binlog(c + 1) - 1)
// for c nodes of priority p, -1 for a priority not in the table.
int hbit(const node_count_table& counts, priority p);

inline bool odd(std::int64_t x) { return x % 2 == 1; }
inline bool even(std::int64_t x) { return x % 2 == 0; }

// Sorted lists (ascending, no duplicates).
template <class T>
std::vector<T> insert(const T& x, std::vector<T> l) {
  std::size_t k = 0;
  while (k < l.size() && l[k] < x) ++k;
  if (k < l.size() && l[k] == x) return l;
  l.insert(l.begin() + static_cast<std::ptrdiff_t>(k), x);
  return l;
}
// The leading elements below x.
template <class T>
std::vector<T> smaller(const T& x, const std::vector<T>& l) {
  std::size_t k = 0;
  while (k < l.size() && l[k] < x) ++k;
  return std::vector<T>(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(k));
}
// The leading elements up to x.
template <class T>
std::vector<T> smaller_equals(const T& x, const std::vector<T>& l) {
  std::size_t k = 0;
  while (k < l.size() && !(x < l[k])) ++k;
  return std::vector<T>(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(k));
}
// The list from the first element at least x on.
template <class T>
std::vector<T> greater_equals(const T& x, const std::vector<T>& l) {
  std::size_t k = 0;
  while (k < l.size() && l[k] < x) ++k;
  return std::vector<T>(l.begin() + static_cast<std::ptrdiff_t>(k), l.end());
}
// The list from the first element above x on.
template <class T>
std::vector<T> greater(const T& x, const std::vector<T>& l) {
  std::size_t k = 0;
  while (k < l.size() && !(x < l[k])) ++k;
  return std::vector<T>(l.begin() + static_cast<std::ptrdiff_t>(k), l.end());
}

// floor(x / 2.0) and ceil(x / 2.0).
std::int64_t half_lower(std::int64_t x);
std::int64_t half_upper(std::int64_t x);

// ---------------------------------------------------------------------------
// The solver

// The registered solver: the universal solver with solve_p as back end.
Paritygame::solver_result solve(Paritygame::paritygame& game);

// The encoding, one SAT call and the read-back on one piece. Every defined
// node gets its winner's witness successor as strategy entry. Fails with
// "satsolver reports ... instead of SAT" when the back end finds no model,
// with "[Rurive] Fatal error: node belonging to strategy has no successor
// within that strategy!!!" when a node has no witness successor (a dead end),
// and before anything is built when the problem would exceed 2^31 - 1
// clauses or variables.
Paritygame::solver_result solve_p(Paritygame::paritygame& game);

// Pushes a request on the front of the list (the back of the vector).
void remember(std::vector<printable_var>& requests, printable_var request);

// Registers solve as "rurive".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("RURIVE"); }, std::forward<Text>(text));
}

} // namespace Rurive
