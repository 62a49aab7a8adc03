/*
 * Supplies the options, the statistics table and the callable entry points of the universal
 * solver, while the engine does the solving. All solving calls here end in universal_solve_run,
 * which converts the game to its compact form, checks it and runs an engine with the caller's
 * solver as slot back end. The wrappers around it choose the options and the back end, and some
 * combine or filter the answers. The only state kept between calls is the process-wide options
 * function, which universal_solve_global reads anew each time.
 */
#include "torvane/src/paritygame/univsolve.hpp"

#include <algorithm>

#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Univsolve {

using namespace Paritygame;
using Qorstrings::str;

// ---------------------------------------------------------------------------
// Options

universal_options universal_solve_def_options(bool print_statistics, int verbosity_offset) {
  // Designated initializers must follow the declaration order in universal_options. The same
  // values stand as member defaults there, so a changed default belongs in both places.
  return universal_options{.print_statistics = print_statistics,
                           .verbosity_offset = verbosity_offset,
                           .decompose_into_sccs = true,
                           .global_preprocessing = true,
                           .special_scc_games = true,
                           .local_optimization = true,
                           .remove_useless_self_cycles = true,
                           .search_useful_self_cycles = true,
                           .single_parity_check = true,
                           .single_player_check = true,
                           .priority_propagation = false,
                           .priority_compression = true};
}

// The static is built on the first call, so static initializers elsewhere can use it in any order.
// Assigning through the returned reference changes the options of later universal_solve_global
// calls, but not of universal_solve_trivial, which takes the defaults directly.
options_function& universal_solve_global_options() {
  static options_function f = universal_solve_def_options;
  return f;
}

universal_options universal_solve_init_options_verbose(const options_function& f) {
  return f(Basics::verbosity() >= 2, 2);
}

// Works on its by-value copy, so the caller's options keep their old offset.
universal_options universal_options_alter_verb(universal_options options, int verbosity_offset) {
  options.verbosity_offset = verbosity_offset;
  return options;
}

// ---------------------------------------------------------------------------
// Statistics

universal_statistics universal_solve_init_statistics() { return universal_statistics{}; }

std::string format_universal_msg_tag(universal_msg_tag tag) {
  switch (tag) {
    case universal_msg_tag::Default: return "DEFAULT";
    case universal_msg_tag::Global: return "GLOBAL";
    case universal_msg_tag::Special: return "SPECIAL";
    case universal_msg_tag::Local: return "LOCAL";
    case universal_msg_tag::Decomp: return "DECOMP";
    case universal_msg_tag::Main: return "MAIN";
    case universal_msg_tag::Backend: return "BACKEND";
    case universal_msg_tag::Attractor: return "ATTRACTOR";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can still
  // warn when a new tag has no case.
  return "DEFAULT";
}

std::string fmtal(int width, const stats_cell& cell) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  // Has to come before the subtraction below, which is unsigned and would wrap for a text longer
  // than the width. With width 12, a right-aligned "42" gets ten blanks in front.
  if (cell.text.size() >= w) return cell.text;
  const std::string pad(w - cell.text.size(), ' ');
  return cell.align == stats_cell::alignment::left ? cell.text + pad : pad + cell.text;
}

// The widths and separators add up to 79 characters: 2 + 30 + 3 + 12 + 3 + 12 + 3 + 12 + 2. The
// rules and the title line of universal_solve_format_stats have the same length, so a changed
// column width must be carried over there.
std::string infoline(const stats_cell& c1, const stats_cell& c2, const stats_cell& c3, const stats_cell& c4) {
  return "| " + fmtal(30, c1) + " | " + fmtal(12, c2) + " | " + fmtal(12, c3) + " | " + fmtal(12, c4) + " |\n";
}

std::string universal_solve_format_stats(const universal_statistics& s) {
  const std::string dbl = "+" + std::string(77, '=') + "+\n";
  const std::string sgl = "+" + std::string(77, '-') + "+\n";
  auto row = [](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    return infoline(left_cell(a), right_cell(b), right_cell(c), right_cell(d));
  };
  std::string t;
  t += dbl;
  std::string title = "| Universal Solver Statistics";
  // 78 characters plus the closing bar give the 79 of the other lines.
  title.resize(78, ' ');
  t += title + "|\n";
  t += dbl;
  t += row("Solving modules", "Solved", "Investigated", "CPU-time");
  t += sgl;
  t += row("Overall", str(s.overall_solved), "-", Qortiming::format(s.overall_time));
  t += row("Backend", str(s.backend_solved), str(s.backend_investigated), Qortiming::format(s.backend_time));
  t += row("Universal", str(s.universal_solved), "-", Qortiming::format(s.universal_time));
  t += sgl;
  t += row("Attractor", str(s.attractor_solved), str(s.attractor_investigated), Qortiming::format(s.attractor_time));
  t += row("Global optimization", str(s.global_solved), "-", Qortiming::format(s.global_time));
  t += row("Global optimization wo. attr.", str(s.global_noattr_solved), "-", Qortiming::format(s.global_noattr_time));
  t += row("Useful self cycles", str(s.useful_cycles_solved), "-", Qortiming::format(s.useful_cycles_time));
  t += row("Special games", str(s.special_solved), "-", Qortiming::format(s.special_time));
  t += row("Single parity games", str(s.single_parity_solved), "-", Qortiming::format(s.single_parity_time));
  t += row("Single player games", str(s.single_player_solved), "-", Qortiming::format(s.single_player_time));
  t += dbl;
  t += row("Decomposition", "Rec. Depth", "Rec. Calls", "CPU-time");
  t += row("", str(s.recursion_depth), str(s.recursion_calls), Qortiming::format(s.decomposition_time));
  t += dbl;
  t += row("Strongly Connected Components", "Toplevel", "Total", "Largest");
  t += row("", str(s.toplevel_sccs), str(s.total_sccs), str(s.largest_scc));
  // Guards the division below; the mean is an integer quotient, so 10 solved nodes in 4 components
  // show as 2.
  if (s.toplevel_sccs != 0) {
    t += row("", "", "", "Mean Size");
    t += row("", "", "", str(s.overall_solved / s.toplevel_sccs));
  }
  t += dbl;
  t += row("Useless Self Cycles", "Removed", "", "CPU-time");
  t += row("", str(s.useless_cycles_removed), "", Qortiming::format(s.useless_cycles_time));
  t += dbl;
  t += row("Local Optimization", "Index mean", "Reduced mean", "CPU-time");
  // Without any local optimization counted there is no mean, and a dash replaces the division by
  // zero.
  t += row("", s.local_count <= 0 ? "-" : str(s.index_sum / s.local_count),
           s.local_count <= 0 ? "-" : str(s.reduced_index_sum / s.local_count), Qortiming::format(s.local_time));
  t += dbl;
  t += row("Priority propagation timing", "", "", Qortiming::format(s.propagation_time));
  t += row("Priority compression timing", "", "", Qortiming::format(s.compression_time));
  t += dbl;
  t += row("Logistics timing", "", "", Qortiming::format(s.logistics_time));
  t += dbl;
  t += row("Statistics timing", "", "", Qortiming::format(s.statistics_time));
  t += dbl;
  t += "\n";
  return t;
}

// ---------------------------------------------------------------------------
// Solving: every entry point runs the engine (univsolve_engine.cpp) on the
// game's static form.

compact_game engine_form(const paritygame& game) { return Compactgame::compact_of(game, "universal_solve"); }

solver_result universal_solve_run(const universal_options& options, universal_statistics& stats, const solver& backend,
                                  const paritygame& game) {
  // The engine keeps a reference to cg and rewrites its priorities, so cg must be declared before
  // the engine and outlive it; the caller's game stays unchanged.
  compact_game cg = engine_form(game);
  cg.check("universal_solve");
  // The options are passed twice, the second time for descents of a view back end. The game itself
  // goes along for its descriptions and the first messages.
  engine e(cg, options, stats, options, &game);
  backends b;
  b.slot = &backend;
  return e.solve(b);
}

solver_result universal_solve_run(const universal_options& options, universal_statistics& stats, const solver& backend,
                                  paritygame&& game) {
  // A named rvalue reference is an lvalue, so this call goes to the const overload and not back
  // into this one.
  return universal_solve_run(options, stats, backend, static_cast<const paritygame&>(game));
}

solver_result universal_solve(const universal_options& options, const solver& backend, const paritygame& game) {
  // These statistics end with the call; a caller that wants to read them passes its own to
  // universal_solve_run.
  universal_statistics stats = universal_solve_init_statistics();
  return universal_solve_run(options, stats, backend, game);
}

solver_result universal_solve_global(const solver& backend, const paritygame& game) {
  return universal_solve(universal_solve_init_options_verbose(universal_solve_global_options()), backend, game);
}

solver universal_solve_fallback(const universal_options& options, const solver& backend, const solver& fallback) {
  // Captures by value, so the returned solver stays usable after the arguments are gone.
  return [options, backend, fallback](paritygame& game) {
    // References suffice here, because combined is used only during the universal_solve call
    // below. A single entry other than -1 makes the first answer count; an empty or wholly
    // undecided one leads to the fallback, which gets the same g, including any change the first
    // solver made to it.
    const solver combined = [&backend, &fallback](paritygame& g) {
      solver_result r = backend(g);
      for (int w : r.first)
        if (w != -1) return r;
      return fallback(g);
    };
    return universal_solve(options, combined, game);
  };
}

// Runs twice: first for player 0 on the whole game, then for player 1 on what is left without
// player 0's nodes. With first answers {0, -1, 1} and second answers {-1, 1, 1}, the result is {0,
// 1, 1}, and the strategy at nodes 1 and 2 comes from the second run.
solver_result universal_solve_by_player_solver(const universal_options& options, const player_solver& solve,
                                               const paritygame& game) {
  solver_result r0 = universal_solve(options, [&solve](paritygame& g) { return solve(g, 0); }, game);
  nodeset won;
  for (std::size_t i = 0; i < r0.first.size(); ++i)
    if (r0.first[i] == 0) won.append_greater(static_cast<node>(i));
  // Removal changes its argument, so it works on a copy of the const game.
  paritygame rest = pg_copy(game);
  pg_remove_nodes(rest, won);
  solver_result r1 = universal_solve(options, [&solve](paritygame& g) { return solve(g, 1); }, rest);
  // Index i must mean the same node in both answers. Only wins of player 1 are taken over, so
  // player 0's wins from the first run stand where the second reports none.
  for (std::size_t i = 0; i < r1.first.size() && i < r0.first.size(); ++i)
    if (r1.first[i] == 1) {
      r0.first[i] = 1;
      r0.second[i] = r1.second[i];
    }
  return r0;
}

solver_result universal_solve_trivial(int verbosity_offset, const paritygame& game) {
  const solver trivial = [](paritygame&) { return solver_result{}; };
  return universal_solve(universal_solve_def_options(false, verbosity_offset), trivial, game);
}

// Once p's choices are fixed, only the opponent still has any, which leaves a game the default
// options can finish without a real back end. For the solution {1, 0, 1} and p = 1 the result is
// {2, 0}.
std::vector<node> compute_winning_nodes(int verbosity_offset, const paritygame& game, const strategy& str, player p) {
  const paritygame sub = subgame_by_strat_pl(game, str, p);
  const solution sol = universal_solve_trivial(verbosity_offset, sub).first;
  std::vector<node> out;
  // Counts down in a signed type: the loop ends at -1, and an empty solution starts there and
  // yields no nodes.
  for (node v = static_cast<node>(sol.size()) - 1; v >= 0; --v)
    if (sol[static_cast<std::size_t>(v)] == p) out.push_back(v);
  return out;
}

} // namespace Univsolve
