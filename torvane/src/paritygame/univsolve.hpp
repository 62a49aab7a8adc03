// The universal solver: the frame in which the library's algorithms run. It
// preprocesses a game, splits it into strongly connected components, settles
// what it can itself (self loops, single nodes, special components) and hands
// only the rest to its back end, spreading every answer by attractors.
//
// Nested decomposition levels are kept on an explicit stack, so neither a
// long chain of components nor a back end that decides one node per call
// deepens the call stack.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qorlib/src/utils/qortiming.hpp"
#include "torvane/src/paritygame/paritygame.hpp"

namespace Univsolve {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::solver;
using Paritygame::solver_result;
using Paritygame::strategy;

// ---------------------------------------------------------------------------
// Options

struct universal_options {
  bool print_statistics;
  int verbosity_offset;
  bool decompose_into_sccs;
  bool global_preprocessing;
  bool special_scc_games;
  bool local_optimization;
  bool remove_useless_self_cycles;
  bool search_useful_self_cycles;
  bool single_parity_check;
  bool single_player_check;
  bool priority_propagation;
  bool priority_compression;
};

universal_options universal_solve_def_options(bool print_statistics, int verbosity_offset);

using options_function = std::function<universal_options(bool, int)>;
// The process-wide options function every registered solver reads; it holds
// universal_solve_def_options.
options_function& universal_solve_global_options();
// f applied to (verbosity >= 2, 2).
universal_options universal_solve_init_options_verbose(const options_function& f);
universal_options universal_options_alter_verb(universal_options options, int verbosity_offset);

// ---------------------------------------------------------------------------
// Statistics

// The run's timers are the foundation's processor-time stopwatches.
using stat_timer = Qortiming::timer;

struct universal_statistics {
  stat_timer overall_time;
  stat_timer universal_time;
  stat_timer backend_time;
  stat_timer logistics_time;
  stat_timer statistics_time;
  std::int64_t overall_solved = 0;
  std::int64_t universal_solved = 0;
  std::int64_t backend_solved = 0;
  std::int64_t backend_investigated = 0;
  std::int64_t index_sum = 0;
  std::int64_t reduced_index_sum = 0;
  std::int64_t local_count = 0;
  stat_timer global_time;
  stat_timer global_noattr_time;
  std::int64_t global_solved = 0;
  std::int64_t global_noattr_solved = 0;
  stat_timer special_time;
  std::int64_t special_solved = 0;
  stat_timer local_time;
  stat_timer decomposition_time;
  std::int64_t recursion_depth = 0;
  std::int64_t recursion_calls = 0;
  std::int64_t toplevel_sccs = 0;
  std::int64_t largest_scc = 0;
  std::int64_t total_sccs = 0;
  stat_timer attractor_time;
  std::int64_t attractor_investigated = 0;
  std::int64_t attractor_solved = 0;
  std::int64_t useless_cycles_removed = 0;
  stat_timer useless_cycles_time;
  std::int64_t useful_cycles_solved = 0;
  stat_timer useful_cycles_time;
  std::int64_t single_parity_solved = 0;
  stat_timer single_parity_time;
  std::int64_t single_player_solved = 0;
  stat_timer single_player_time;
  stat_timer propagation_time;
  stat_timer compression_time;
};

universal_statistics universal_solve_init_statistics();

enum class universal_msg_tag { Default, Global, Special, Local, Decomp, Main, Backend, Attractor };
std::string format_universal_msg_tag(universal_msg_tag tag);

struct stats_cell {
  enum class alignment { left, right };
  std::string text;
  alignment align;
};
inline stats_cell left_cell(std::string t) { return {std::move(t), stats_cell::alignment::left}; }
inline stats_cell right_cell(std::string t) { return {std::move(t), stats_cell::alignment::right}; }
// The text padded with blanks to the width on the side its alignment asks for;
// a longer text is written whole.
std::string fmtal(int width, const stats_cell& cell);
std::string infoline(const stats_cell& c1, const stats_cell& c2, const stats_cell& c3, const stats_cell& c4);
std::string universal_solve_format_stats(const universal_statistics& stats);

// ---------------------------------------------------------------------------
// Solving

// Solution and strategy over the game's slots; the game is not changed.
// Failures: "universal_solve fatal error: backend solved nothing at all!",
// "subgame was not solved!", and a clear error for a malformed game or a
// malformed back-end answer.
solver_result universal_solve_run(const universal_options& options, universal_statistics& stats,
                                  const solver& backend, const paritygame& game);
// The same run on a game handed over: the run works on it instead of on a
// copy and leaves it in an unspecified state; the results are the same.
solver_result universal_solve_run(const universal_options& options, universal_statistics& stats,
                                  const solver& backend, paritygame&& game);
solver_result universal_solve(const universal_options& options, const solver& backend, const paritygame& game);
// universal_solve with the verbose form of the library's current options:
// how the library's solvers run their back ends.
solver_result universal_solve_global(const solver& backend, const paritygame& game);
// A solver whose back end falls back to the second solver on every component
// for which the first decides nothing.
solver universal_solve_fallback(const universal_options& options, const solver& backend, const solver& fallback);

// Determines the given player's winning nodes.
using player_solver = std::function<solver_result(paritygame&, player)>;
solver_result universal_solve_by_player_solver(const universal_options& options, const player_solver& solve,
                                               const paritygame& game);
// With a back end that answers nothing: only for games that preprocessing,
// single nodes and the special cases finish.
solver_result universal_solve_trivial(int verbosity_offset, const paritygame& game);
// The nodes p wins when p's nodes are bound to the strategy, descending.
std::vector<node> compute_winning_nodes(int verbosity_offset, const paritygame& game, const strategy& str, player p);

} // namespace Univsolve
