#include "torvane/src/solvers/recursive.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "qorlib/src/utils/qorstack.hpp"
#include "torvane/src/paritygame/compactgame.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"

namespace Recursive {

using Paritygame::node;
using Paritygame::nodeset;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solution;
using Paritygame::solver_result;
using Paritygame::strategy;
using Univsolve::universal_options;

namespace {

// Call stack room. One nesting level (the universal solver's frames, the
// back end call and this step function) takes about 3.5 KiB (about 24 KiB
// with address sanitizing); the room a descent demands before it nests also
// covers the deepest work that does not nest. When it runs low, the descent
// continues on a fresh segment of the call stack, so the stack grows with the
// depth the descents reach and nothing is set aside for the game's size.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t frame_scale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t frame_scale = 8;
#else
constexpr std::size_t frame_scale = 1;
#endif
#else
constexpr std::size_t frame_scale = 1;
#endif
constexpr std::size_t kib = 1024;
constexpr std::size_t level_room = 256 * kib * frame_scale;
constexpr std::size_t segment_size = 64 * level_room;

void with_room(const std::function<void()>& f) { Qorstack::with_room(level_room, segment_size, "Recursive", f); }

using Qorstrings::str;

std::string format_nodes(const nodeset& s) {
  std::string out;
  for (node v : s) {
    if (!out.empty()) out += ',';
    out += str(v);
  }
  return out;
}

node random_successor(const paritygame& g, node v) {
  const nodeset& succs = g[v].successors;
  if (succs.empty()) throw Qorexceptions::Failure("Recursive.solver: node " + str(v) + " has no successor to choose");
  return Paritygame::ns_some(succs);
}

[[noreturn]] void bad_answer(const char* descent, const std::string& what) {
  throw Qorexceptions::Failure(std::string("Recursive.solver: the ") + descent + " descent " + what);
}

// The descent's answer must cover its game.
void check_size(const solver_result& r, std::size_t n, const char* descent) {
  if (r.first.size() < n || r.second.size() < n) bad_answer(descent, "answered fewer entries than its game has nodes");
}

// The choice of subgame node k, mapped back through kept.
node chosen(const solver_result& r, const std::vector<node>& kept, std::size_t k, const char* descent) {
  const int c = r.second[k];
  if (c < 0 || static_cast<std::size_t>(c) >= kept.size())
    bad_answer(descent, "gave node " + str(static_cast<std::int64_t>(k)) + " to its owner without a choice");
  return kept[static_cast<std::size_t>(c)];
}

// The defined nodes of g without a mark, ascending, and their subgame. When
// every slot is defined (all_defined), the marks alone decide.
paritygame subgame_without(const paritygame& g, const std::vector<char>& mark, bool all_defined,
                           std::vector<node>& kept) {
  kept.clear();
  for (node v = 0; v < g.size(); ++v)
    if (!mark[static_cast<std::size_t>(v)] && (all_defined || g[v].priority >= 0)) kept.push_back(v);
  return Paritygame::subgame_by_list(g, nodeset::of_sorted(kept));
}

// The descent takes over the subgame it is given: the step function builds
// each subgame for its descent alone, so the run needs no copy of it.
void fill_cell(descent_cell& cell, const universal_options& descent_options, const Paritygame::solver& step) {
  cell.descent = [&descent_options, &step](paritygame& g) {
    solver_result r;
    with_room([&] {
      // Held off the call stack: the record is large and one lives per level.
      auto stats = std::make_unique<Univsolve::universal_statistics>(Univsolve::universal_solve_init_statistics());
      r = Univsolve::universal_solve_run(descent_options, *stats, step, std::move(g));
    });
    return r;
  };
}

// The step function as a back end of the engine, on the component in place.
// The step's arrays are the level's: a descent writes its answer into them
// at its nodes, so each entry the step would find unset in arrays of its own
// is cleared before the step reads it. Lists hold the level's numbers; a
// node's number in the step's game is its rank in the component. The
// subgames of the descents are the component without an attractor: only the
// attractor is kept, so that what nests keeps nothing in proportion to the
// subgames themselves.
class view_step final : public Univsolve::view_backend {
public:
  bool start(Univsolve::engine& e) override {
    const bool say = e.says(3);
    if (say) msg_tagged(3, [&e] { return "Solving the game: " + e.format_component() + "\n"; });
    const node* c = e.nodes();
    const int n = e.size();
    int* sol = e.sol();
    int* str = e.str();
    priority hi = -1, hi_even = -1, hi_odd = -1;
    bool several = false;
    for (int i = 0; i < n; ++i) {
      const priority pr = e.prio(c[i]);
      if (hi >= 0 && pr != hi) several = true;
      hi = std::max(hi, pr);
      priority& h = pr % 2 == 0 ? hi_even : hi_odd;
      h = std::max(h, pr);
    }
    if (hi < 0) return true;
    if (!several) {
      const player w = Paritygame::plr_benefits(hi);
      if (say)
        Basics::message(3, [hi, w] {
          return std::string("  Only ") + (w == 0 ? "even" : "odd") + " priority " + Qorstrings::str(hi) + " present\n";
        });
      for (int i = 0; i < n; ++i) {
        const node v = c[i];
        sol[v] = w;
        if (e.owner(v) == w) str[v] = choose(e, v);
      }
      if (say) {
        Basics::message(3, [&e] { return "  Returned solution:\n    " + e.format_solution() + "\n"; });
        Basics::message(3, [&e] { return "  Returned strategy:\n    " + e.format_strategy() + "\n"; });
      }
      return true;
    }
    const std::size_t mark = e.mark();
    const player pl = Paritygame::plr_benefits(hi);
    if (say) msg_tagged(3, [hi, pl] { return "Highest priority " + Qorstrings::str(hi) + " belongs to player " + Qorstrings::str(pl) + "\n"; });
    const priority threshold = hi_even < 0 ? hi_odd : (hi_odd < 0 ? hi_even : std::min(hi_even, hi_odd) + 1);
    Univsolve::span top = e.begin_list();
    for (int i = 0; i < n; ++i)
      if (e.prio(c[i]) >= threshold) e.push(top, c[i]);
    if (say)
      msg_tagged(3, [&e, hi, top] {
        return "The following nodes have priority " + Qorstrings::str(hi) + ": P = {" + e.format_nodes(top) + "}\n";
      });
    const Univsolve::span attr = e.attractor(top, pl);
    if (say) {
      msg_tagged(3, [&e, pl, attr] {
        return "The attractor of P for player " + Qorstrings::str(pl) + " is: {" + e.format_nodes(attr) + "}\n";
      });
      msg_tagged(3, [] { return std::string("First recursive descent to subgame ...\n"); });
    }
    frames_.push_back(frame{mark, top.len, attr.len, static_cast<std::int8_t>(pl), false});
    e.descend_without(attr);
    return false;
  }

  bool resume(Univsolve::engine& e) override {
    if (frames_.back().second) return second_done(e);
    return first_done(e);
  }

private:
  // One per descent that waits: the top nodes and their attractor lie one
  // after the other from mark on (the opponent's attractor alone once the
  // second descent waits).
  struct frame {
    std::size_t mark;
    int ntop, nattr;
    std::int8_t pl;
    bool second;
    Univsolve::span top() const { return {mark, ntop}; }
    Univsolve::span attr() const { return {mark + static_cast<std::size_t>(ntop), nattr}; }
  };

  static node choose(Univsolve::engine& e, node v) {
    if (e.degree(v) == 0) {
      const std::int64_t k = std::lower_bound(e.nodes(), e.nodes() + e.size(), v) - e.nodes();
      throw Qorexceptions::Failure("Recursive.solver: node " + str(k) + " has no successor to choose");
    }
    return e.random_successor(v);
  }

  // Calls f on each node of the component outside the ascending subset s,
  // ascending; f answers false to stop.
  template <class F>
  static void each_without(Univsolve::engine& e, Univsolve::span s, F&& f) {
    const node* c = e.nodes();
    const node* x = e.at(s);
    int j = 0;
    for (int i = 0; i < e.size(); ++i) {
      const node v = c[i];
      if (j < s.len && x[j] == v) {
        ++j;
        continue;
      }
      if (!f(v)) return;
    }
  }

  static void say_answer(Univsolve::engine& e) {
    msg_tagged(3, [&e] { return "Solution: " + e.format_solution() + "\n"; });
    msg_tagged(3, [&e] { return "Strategy: " + e.format_strategy() + "\n"; });
  }

  bool first_done(Univsolve::engine& e) {
    frame& f = frames_.back();
    const bool say = e.says(3);
    int* sol = e.sol();
    int* str = e.str();
    const player pl = f.pl, opp = Paritygame::plr_opponent(pl);
    const Univsolve::span top = f.top(), attr = f.attr();
    if (say) msg_tagged(3, [] { return std::string("Checking whether the opponent wins from any node of the subgame ..."); });
    bool opponent_wins = false;
    each_without(e, attr, [&](node v) {
      opponent_wins = sol[v] == opp;
      return !opponent_wins;
    });
    if (!opponent_wins) {
      if (say) {
        Basics::message(3, [] { return std::string(" no\n"); });
        msg_tagged(3, [] { return std::string("Merging and completing strategies and solutions:\n"); });
      }
      for (int i = 0; i < attr.len; ++i) sol[e.at(attr)[i]] = pl;
      // The attractor writes no choice for its target.
      for (int i = 0; i < top.len; ++i) {
        const node v = e.at(top)[i];
        if (e.owner(v) == pl) str[v] = choose(e, v);
      }
      if (say) say_answer(e);
      return finish(e);
    }
    if (say) Basics::message(3, [] { return std::string(" yes\n"); });
    // The first attractor's choices are void now, and so are the first
    // descent's choices outside the opponent's region.
    Univsolve::span q = e.begin_list();
    each_without(e, attr, [&](node v) {
      if (sol[v] == opp) e.push(q, v);
      return true;
    });
    if (say)
      msg_tagged(3, [&e, opp, q] {
        return "Opponent " + Qorstrings::str(opp) + " wins from nodes Q = {" + e.format_nodes(q) + "}\n";
      });
    for (int i = 0; i < attr.len; ++i) str[e.at(attr)[i]] = -1;
    each_without(e, attr, [&](node v) {
      if (sol[v] != opp) str[v] = -1;
      return true;
    });
    Univsolve::span battr = e.attractor(q, opp);
    if (say)
      msg_tagged(3, [&e, opp, battr] {
        return "The attractor of Q for player " + Qorstrings::str(opp) + " is: {" + e.format_nodes(battr) + "}\n";
      });
    for (int i = 0; i < battr.len; ++i) sol[e.at(battr)[i]] = opp;
    // Only the opponent's attractor is needed from here on.
    battr = e.keep_only(f.mark, battr);
    f.second = true;
    if (say) msg_tagged(3, [] { return std::string("Second recursive descent to subgame ....\n"); });
    e.descend_without(battr);
    return false;
  }

  bool second_done(Univsolve::engine& e) {
    if (e.says(3)) {
      msg_tagged(3, [] { return std::string("Merging and completing strategies and solutions:\n"); });
      say_answer(e);
    }
    return finish(e);
  }

  bool finish(Univsolve::engine& e) {
    e.release(frames_.back().mark);
    frames_.pop_back();
    return true;
  }

  std::deque<frame> frames_;  // grows without copying what it holds
};

} // namespace

descent_cell::descent_cell() : descent([](paritygame&) { return solver_result{}; }) {}

solver_result solver(descent_cell& cell, paritygame& game) {
  msg_tagged(3, [&game] { return "Solving the game: " + Paritygame::format_game(game) + "\n"; });
  const int n = game.size();
  solution sol = Paritygame::sol_create(game);
  strategy strat = Paritygame::str_create(game);

  // Highest priority, whether several occur, and the highest of each parity.
  // The priorities are kept in a compact copy, so that the later passes
  // need not read the slots again.
  priority hi = -1, hi_even = -1, hi_odd = -1;
  bool several = false;
  std::vector<priority> prio(static_cast<std::size_t>(n));
  int defined = 0;
  for (node v = 0; v < n; ++v) {
    const priority pr = game[v].priority;
    prio[static_cast<std::size_t>(v)] = pr;
    if (pr < 0) continue;
    ++defined;
    if (hi >= 0 && pr != hi) several = true;
    hi = std::max(hi, pr);
    priority& h = pr % 2 == 0 ? hi_even : hi_odd;
    h = std::max(h, pr);
  }
  const bool all_defined = defined == n;
  if (hi < 0) return {std::move(sol), std::move(strat)};

  if (!several) {
    const player w = Paritygame::plr_benefits(hi);
    Basics::message(3, [hi, w] { return std::string("  Only ") + (w == 0 ? "even" : "odd") + " priority " + str(hi) + " present\n"; });
    for (node v = 0; v < n; ++v) {
      if (game[v].priority < 0) continue;
      sol[static_cast<std::size_t>(v)] = w;
      if (game[v].owner == w) strat[static_cast<std::size_t>(v)] = random_successor(game, v);
    }
    Basics::message(3, [&sol] { return "  Returned solution:\n    " + Paritygame::format_solution(sol) + "\n"; });
    Basics::message(3, [&strat] { return "  Returned strategy:\n    " + Paritygame::format_strategy(strat) + "\n"; });
    return {std::move(sol), std::move(strat)};
  }

  const priority p = hi;
  const player pl = Paritygame::plr_benefits(p);
  const player opp = Paritygame::plr_opponent(pl);
  msg_tagged(3, [p, pl] { return "Highest priority " + str(p) + " belongs to player " + str(pl) + "\n"; });

  // The nodes above the highest priority of the other parity (the nodes of
  // priority p when only one parity occurs).
  const priority threshold = hi_even < 0 ? hi_odd : (hi_odd < 0 ? hi_even : std::min(hi_even, hi_odd) + 1);
  nodeset top;
  for (node v = 0; v < n; ++v)
    if (prio[static_cast<std::size_t>(v)] >= threshold) top.append_greater(v);
  prio = std::vector<priority>();
  msg_tagged(3, [p, &top] { return "The following nodes have priority " + str(p) + ": P = {" + format_nodes(top) + "}\n"; });

  const nodeset attr = Paritygame::attr_closure_inplace(game, strat, pl, top);
  msg_tagged(3, [pl, &attr] { return "The attractor of P for player " + str(pl) + " is: {" + format_nodes(attr) + "}\n"; });

  std::vector<char> mark(static_cast<std::size_t>(n), 0);
  for (node v : attr) mark[static_cast<std::size_t>(v)] = 1;
  std::vector<node> kept1;
  paritygame g1 = subgame_without(game, mark, all_defined, kept1);
  const std::size_t n1 = kept1.size();

  msg_tagged(3, [] { return std::string("First recursive descent to subgame ...\n"); });
  solver_result r1 = cell.descent(g1);
  check_size(r1, n1, "first");

  msg_tagged(3, [] { return std::string("Checking whether the opponent wins from any node of the subgame ..."); });
  bool opponent_wins = false;
  for (std::size_t k = 0; k < n1 && !opponent_wins; ++k) opponent_wins = r1.first[k] == opp;

  if (!opponent_wins) {
    Basics::message(3, [] { return std::string(" no\n"); });
    msg_tagged(3, [] { return std::string("Merging and completing strategies and solutions:\n"); });
    for (std::size_t k = 0; k < n1; ++k) {
      if (r1.first[k] != pl) bad_answer("first", "left node " + str(static_cast<std::int64_t>(k)) + " unsolved");
      const node v = kept1[k];
      sol[static_cast<std::size_t>(v)] = pl;
      if (game[v].owner == pl) strat[static_cast<std::size_t>(v)] = chosen(r1, kept1, k, "first");
    }
    for (node v : attr) sol[static_cast<std::size_t>(v)] = pl;
    // The attractor writes no choice for its target.
    for (node v : top)
      if (game[v].owner == pl) strat[static_cast<std::size_t>(v)] = random_successor(game, v);
    msg_tagged(3, [&sol] { return "Solution: " + Paritygame::format_solution(sol) + "\n"; });
    msg_tagged(3, [&strat] { return "Strategy: " + Paritygame::format_strategy(strat) + "\n"; });
    return {std::move(sol), std::move(strat)};
  }

  Basics::message(3, [] { return std::string(" yes\n"); });
  nodeset won;
  for (std::size_t k = 0; k < n1; ++k)
    if (r1.first[k] == opp) won.append_greater(kept1[k]);
  msg_tagged(3, [opp, &won] { return "Opponent " + str(opp) + " wins from nodes Q = {" + format_nodes(won) + "}\n"; });

  // The first attractor's choices are void now.
  for (node v : attr) strat[static_cast<std::size_t>(v)] = -1;
  const nodeset battr = Paritygame::attr_closure_inplace(game, strat, opp, won);
  msg_tagged(3, [opp, &battr] { return "The attractor of Q for player " + str(opp) + " is: {" + format_nodes(battr) + "}\n"; });
  for (node v : battr) sol[static_cast<std::size_t>(v)] = opp;
  for (std::size_t k = 0; k < n1; ++k) {
    if (r1.first[k] != opp) continue;
    const node v = kept1[k];
    sol[static_cast<std::size_t>(v)] = opp;
    if (game[v].owner == opp) strat[static_cast<std::size_t>(v)] = chosen(r1, kept1, k, "first");
  }

  std::fill(mark.begin(), mark.end(), 0);
  for (node v : battr) mark[static_cast<std::size_t>(v)] = 1;
  std::vector<node> kept2;
  paritygame g2 = subgame_without(game, mark, all_defined, kept2);
  const std::size_t n2 = kept2.size();
  // The first answer is not needed any more; free it before nesting.
  r1 = solver_result{};
  g1 = paritygame();
  kept1 = std::vector<node>();
  mark = std::vector<char>();

  msg_tagged(3, [] { return std::string("Second recursive descent to subgame ....\n"); });
  const solver_result r2 = cell.descent(g2);
  check_size(r2, n2, "second");
  msg_tagged(3, [] { return std::string("Merging and completing strategies and solutions:\n"); });
  for (std::size_t k = 0; k < n2; ++k) {
    const int w = r2.first[k];
    if (w != 0 && w != 1) bad_answer("second", "left node " + str(static_cast<std::int64_t>(k)) + " unsolved");
    const node v = kept2[k];
    sol[static_cast<std::size_t>(v)] = w;
    if (game[v].owner == w) strat[static_cast<std::size_t>(v)] = chosen(r2, kept2, k, "second");
  }
  msg_tagged(3, [&sol] { return "Solution: " + Paritygame::format_solution(sol) + "\n"; });
  msg_tagged(3, [&strat] { return "Strategy: " + Paritygame::format_strategy(strat) + "\n"; });
  return {std::move(sol), std::move(strat)};
}

Paritygame::solver solve2(descent_cell& cell) {
  return [&cell](paritygame& g) { return solver(cell, g); };
}

solver_result mcnaughton_zielonka(const paritygame& game, const universal_options& options) {
  if (!Univsolve::legacy_slots() && !options.priority_propagation && Compactgame::fits(game)) {
    Compactgame::compact_game cg = Compactgame::compact_of(game);
    cg.check("universal_solve");
    Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
    Univsolve::engine e(cg, options, stats, Univsolve::universal_options_alter_verb(options, 3), &game);
    view_step step;
    Univsolve::backends b;
    b.view = &step;
    return e.solve(b);
  }
  descent_cell cell;
  const universal_options descent_options = Univsolve::universal_options_alter_verb(options, 3);
  const Paritygame::solver step = solve2(cell);
  fill_cell(cell, descent_options, step);
  solver_result result;
  with_room([&] {
    Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
    result = Univsolve::universal_solve_run(options, stats, step, game);
  });
  return result;
}

solver_result solve(paritygame& game) {
  return mcnaughton_zielonka(game, Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()));
}

solver_result fallback_solve(paritygame& game, const Paritygame::solver& backend, const universal_options& options) {
  if (!Univsolve::legacy_slots() && !options.priority_propagation && Compactgame::fits(game)) {
    Compactgame::compact_game cg = Compactgame::compact_of(game);
    cg.check("universal_solve");
    Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
    Univsolve::engine e(cg, options, stats, Univsolve::universal_options_alter_verb(options, 3), &game);
    view_step step;
    Univsolve::backends b;
    b.slot = &backend;
    b.fallback = &step;
    return e.solve(b);
  }
  descent_cell cell;
  const universal_options descent_options = Univsolve::universal_options_alter_verb(options, 3);
  const Paritygame::solver step = solve2(cell);
  fill_cell(cell, descent_options, step);
  solver_result result;
  with_room([&] { result = Univsolve::universal_solve_fallback(options, backend, step)(game); });
  return result;
}

void register_() {
  Solverregistry::register_solver(solve, "recursive", "re", "use the recursive algorithm due to McNaughton / Zielonka");
}

} // namespace Recursive
