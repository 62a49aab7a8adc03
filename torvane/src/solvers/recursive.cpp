#include "torvane/src/solvers/recursive.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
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

using Qorstrings::str;

[[noreturn]] void bad_answer(const char* descent, const std::string& what) {
  throw Qorexceptions::Failure(std::string("Recursive.solver: the ") + descent + " descent " + what);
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
    frames_.push_back(frame{static_cast<std::uint32_t>(mark), top.len, attr.len, static_cast<std::int8_t>(pl), false});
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
    std::uint32_t mark;  // the list stack is shorter than 2^32 (engine)
    int ntop, nattr;
    std::int8_t pl;
    bool second;
    Univsolve::span top() const { return {mark, ntop}; }
    Univsolve::span attr() const { return {mark + static_cast<std::size_t>(ntop), nattr}; }
  };

  static node choose(Univsolve::engine& e, node v) {
    if (e.degree(v) == 0)
      throw Qorexceptions::Failure("Recursive.solver: node " + str(static_cast<std::int64_t>(e.number(v))) +
                                   " has no successor to choose");
    return e.random_successor(v);
  }

  // In a step, the descents answer through the engine: checked, as a
  // descent cell may answer anything, and written into the arrays. The
  // subgame's node k is nodes[k].
  static void check_size(const solver_result& r, std::size_t n, const char* descent) {
    if (r.first.size() < n || r.second.size() < n) bad_answer(descent, "answered fewer entries than its game has nodes");
  }
  static node chosen(const solver_result& r, const std::vector<node>& nodes, std::size_t k, const char* descent) {
    const int c = r.second[k];
    if (c < 0 || static_cast<std::size_t>(c) >= nodes.size())
      bad_answer(descent, "gave node " + str(static_cast<std::int64_t>(k)) + " to its owner without a choice");
    return nodes[static_cast<std::size_t>(c)];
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
    const solver_result* r1 = e.step_answer();
    const std::vector<node>& kept1 = e.step_nodes();
    if (r1) check_size(*r1, kept1.size(), "first");
    if (say) msg_tagged(3, [] { return std::string("Checking whether the opponent wins from any node of the subgame ..."); });
    bool opponent_wins = false;
    if (r1) {
      for (std::size_t k = 0; k < kept1.size() && !opponent_wins; ++k) opponent_wins = r1->first[k] == opp;
    } else {
      each_without(e, attr, [&](node v) {
        opponent_wins = sol[v] == opp;
        return !opponent_wins;
      });
    }
    if (!opponent_wins) {
      if (say) {
        Basics::message(3, [] { return std::string(" no\n"); });
        msg_tagged(3, [] { return std::string("Merging and completing strategies and solutions:\n"); });
      }
      if (r1)
        for (std::size_t k = 0; k < kept1.size(); ++k) {
          if (r1->first[k] != pl) bad_answer("first", "left node " + Qorstrings::str(static_cast<std::int64_t>(k)) + " unsolved");
          const node v = kept1[k];
          sol[v] = pl;
          if (e.owner(v) == pl) str[v] = chosen(*r1, kept1, k, "first");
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
    if (r1) {
      for (std::size_t k = 0; k < kept1.size(); ++k)
        if (r1->first[k] == opp) e.push(q, kept1[k]);
    } else {
      each_without(e, attr, [&](node v) {
        if (sol[v] == opp) e.push(q, v);
        return true;
      });
    }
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
    if (r1)
      for (std::size_t k = 0; k < kept1.size(); ++k) {
        if (r1->first[k] != opp) continue;
        const node v = kept1[k];
        sol[v] = opp;
        if (e.owner(v) == opp) str[v] = chosen(*r1, kept1, k, "first");
      }
    // Only the opponent's attractor is needed from here on.
    battr = e.keep_only(f.mark, battr);
    f.second = true;
    if (say) msg_tagged(3, [] { return std::string("Second recursive descent to subgame ....\n"); });
    e.descend_without(battr);
    return false;
  }

  bool second_done(Univsolve::engine& e) {
    if (const solver_result* r2 = e.step_answer()) {
      const std::vector<node>& kept2 = e.step_nodes();
      check_size(*r2, kept2.size(), "second");
      int* sol = e.sol();
      int* str = e.str();
      for (std::size_t k = 0; k < kept2.size(); ++k) {
        const int w = r2->first[k];
        if (w != 0 && w != 1) bad_answer("second", "left node " + Qorstrings::str(static_cast<std::int64_t>(k)) + " unsolved");
        const node v = kept2[k];
        sol[v] = w;
        if (e.owner(v) == w) str[v] = chosen(*r2, kept2, k, "second");
      }
    }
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
  Compactgame::compact_game cg = Univsolve::engine_form(game);
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  const universal_options quiet = Univsolve::universal_solve_def_options(false, 3);
  Univsolve::engine e(cg, quiet, stats, quiet, &game);
  view_step step;
  return e.run_step(step, cell.descent);
}

Paritygame::solver solve2(descent_cell& cell) {
  return [&cell](paritygame& g) { return solver(cell, g); };
}

namespace {

// Both entry points run the engine with the view step; a back end, when
// given, takes the slot and the view step serves as its fallback.
solver_result run_with_view_step(const paritygame& game, const universal_options& options,
                                 const Paritygame::solver* backend) {
  Compactgame::compact_game cg = Univsolve::engine_form(game);
  cg.check("universal_solve");
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  Univsolve::engine e(cg, options, stats, Univsolve::universal_options_alter_verb(options, 3), &game);
  view_step step;
  Univsolve::backends b;
  if (backend) {
    b.slot = backend;
    b.fallback = &step;
  } else {
    b.view = &step;
  }
  return e.solve(b);
}

}  // namespace

solver_result mcnaughton_zielonka(const paritygame& game, const universal_options& options) {
  return run_with_view_step(game, options, nullptr);
}

solver_result solve(paritygame& game) {
  return mcnaughton_zielonka(game, Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()));
}

solver_result fallback_solve(paritygame& game, const Paritygame::solver& backend, const universal_options& options) {
  return run_with_view_step(game, options, &backend);
}

void register_() {
  Solverregistry::register_solver(solve, "recursive", "re", "use the recursive algorithm due to McNaughton / Zielonka");
}

} // namespace Recursive
