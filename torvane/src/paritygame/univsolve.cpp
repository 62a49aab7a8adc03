#include "torvane/src/paritygame/univsolve.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/specialsolve.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Univsolve {

using namespace Paritygame;
using Qorstrings::str;

// ---------------------------------------------------------------------------
// Options

universal_options universal_solve_def_options(bool print_statistics, int verbosity_offset) {
  return universal_options{print_statistics, verbosity_offset, true, true, true, true, true, true, true, true, false, true};
}

options_function& universal_solve_global_options() {
  static options_function f = universal_solve_def_options;
  return f;
}

universal_options universal_solve_init_options_verbose(const options_function& f) {
  return f(Basics::verbosity() >= 2, 2);
}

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
  return "DEFAULT";
}

std::string fmtal(int width, const stats_cell& cell) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (cell.text.size() >= w) return cell.text;
  const std::string pad(w - cell.text.size(), ' ');
  return cell.align == stats_cell::alignment::left ? cell.text + pad : pad + cell.text;
}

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
  if (s.toplevel_sccs != 0) {
    t += row("", "", "", "Mean Size");
    t += row("", "", "", str(s.overall_solved / s.toplevel_sccs));
  }
  t += dbl;
  t += row("Useless Self Cycles", "Removed", "", "CPU-time");
  t += row("", str(s.useless_cycles_removed), "", Qortiming::format(s.useless_cycles_time));
  t += dbl;
  t += row("Local Optimization", "Index mean", "Reduced mean", "CPU-time");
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
// One run

namespace {

using tag = universal_msg_tag;

[[noreturn]] void fatal(const std::string& what) { throw Qorexceptions::Failure("universal_solve fatal error: " + what); }

// The options, statistics and running timers of one run, with the timer,
// counter and message operations bound to them.
struct run_context {
  const universal_options& opt;
  universal_statistics& st;
  const solver& backend;
  std::vector<stat_timer*> running;

  bool stats() const { return opt.print_statistics; }
  void timer_start(stat_timer& t) {
    if (!stats()) return;
    running.insert(running.begin(), &t);
    Qortiming::start(t);
  }
  void timer_stop(stat_timer& t) {
    if (!stats()) return;
    running.erase(std::remove(running.begin(), running.end(), &t), running.end());
    Qortiming::stop(t);
  }
  void start_stat() {
    if (!stats()) return;
    Qortiming::start(st.statistics_time);
    for (stat_timer* t : running) Qortiming::stop(*t);
  }
  void stop_stat() {
    if (!stats()) return;
    Qortiming::stop(st.statistics_time);
    for (stat_timer* t : running) Qortiming::start(*t);
  }
  template <class Value>
  void add(std::initializer_list<std::int64_t*> counters, Value&& value) {
    if (!stats()) return;
    start_stat();
    const std::int64_t v = value();
    for (std::int64_t* c : counters)
      *c = static_cast<std::int64_t>(static_cast<std::uint64_t>(*c) + static_cast<std::uint64_t>(v));
    stop_stat();
  }
  template <class Text>
  void msg_plain(int level, Text&& text) {
    start_stat();
    Basics::message(opt.verbosity_offset + level, text);
    stop_stat();
  }
  template <class Text>
  void msg_tagged(tag t, int level, Text&& text) {
    start_stat();
    Basics::message_autotagged(opt.verbosity_offset + level, [t] { return format_universal_msg_tag(t); }, text);
    stop_stat();
  }
};

// Starts a timer of the run for the lifetime of the object.
class timed {
public:
  timed(run_context& rc, stat_timer& t) : rc_(rc), t_(t) { rc_.timer_start(t_); }
  ~timed() { rc_.timer_stop(t_); }
  timed(const timed&) = delete;
  timed& operator=(const timed&) = delete;

private:
  run_context& rc_;
  stat_timer& t_;
};

// A malformed game would give garbage winners (an owner other than 0 or 1 as
// a winner, an undefined slot as a component); it is refused before anything.
// Answers whether the game has an undefined slot.
bool validate_game(const paritygame& g) {
  bool undefined = false;
  for (node v = 0; v < g.size(); ++v) {
    const node_slot& s = g[v];
    if (s.priority < 0) {
      undefined = true;
      continue;
    }
    if (s.owner != 0 && s.owner != 1)
      throw Qorexceptions::InvalidArgument("universal_solve: node " + str(v) + " has owner " + str(s.owner));
  }
  // Only a game with an undefined slot can have an edge into one.
  if (!undefined) return false;
  for (node v = 0; v < g.size(); ++v) {
    const node_slot& s = g[v];
    if (s.priority < 0) continue;
    for (node w : s.successors)
      if (g[w].priority < 0)
        throw Qorexceptions::InvalidArgument("universal_solve: edge from node " + str(v) + " to undefined node " + str(w));
  }
  return true;
}

// Whether some slot is defined; stops at the first.
bool any_defined(const paritygame& g) {
  for (node v = 0; v < g.size(); ++v)
    if (g[v].priority >= 0) return true;
  return false;
}

// The pending work of a component that waits for a deeper level.
enum class waiting { none, touched_component, component_rest };

struct level_frame {
  const paritygame* game;  // only read
  int level;
  solution sol;
  strategy strat;
  // Successors of each node whose edge the level attractor has not cut.
  std::vector<int, detail::big_allocator<int>> remaining;
  scc_decomposition dec;
  std::vector<char> processed, touched;
  std::vector<std::pair<int, int>> dfs;  // (component, next successor position)
  std::size_t next_root = 0;

  waiting wait = waiting::none;
  int wait_r = -1;
  nodeset wait_nodes;               // the subgame's nodes, ascending
  std::unique_ptr<paritygame> sub;  // the game of the deeper level
  solution bs;                      // the component's answer so far
  strategy bt;
};

class pipeline {
public:
  explicit pipeline(run_context& rc) : rc_(rc) {}

  // universal_solve_decompose (game, 0) with every deeper level on an
  // explicit stack.
  solver_result decompose(const paritygame& game) {
    std::vector<std::unique_ptr<level_frame>> stack;
    stack.push_back(enter_level(game, 0));
    solver_result child;
    bool have_child = false;
    while (true) {
      level_frame& f = *stack.back();
      if (have_child) {
        have_child = false;
        resume(f, std::move(child));
      }
      if (advance(f)) {
        stack.push_back(enter_level(*f.sub, f.level + 1));
        continue;
      }
      leave_level(f);
      child = solver_result{std::move(f.sol), std::move(f.strat)};
      stack.pop_back();
      if (stack.empty()) return child;
      have_child = true;
    }
  }

private:
  run_context& rc_;

  universal_statistics& st() { return rc_.st; }
  const universal_options& opt() { return rc_.opt; }

  std::unique_ptr<level_frame> enter_level(const paritygame& game, int level) {
    auto f = std::make_unique<level_frame>();
    f->game = &game;
    f->level = level;
    Basics::message_incrdepth();
    rc_.msg_tagged(tag::Decomp, 0, [level] { return "Entering decomposition phase at recursion level " + str(level) + "\n"; });
    rc_.msg_tagged(tag::Decomp, 0, [&game] { return "Considering game of size " + str(pg_node_count(game)) + "\n"; });
    st().recursion_depth = std::max<std::int64_t>(st().recursion_depth, level);
    ++st().recursion_calls;
    {
      timed t(rc_, st().logistics_time);
      f->sol = sol_create(game);
      f->strat = str_create(game);
      f->remaining.resize(static_cast<std::size_t>(game.size()));
      for (node v = 0; v < game.size(); ++v)
        f->remaining[static_cast<std::size_t>(v)] = game[v].priority >= 0 ? game[v].successors.size() : 0;
    }
    {
      timed t(rc_, st().decomposition_time);
      f->dec = decomposition(game);
    }
    const std::size_t n = f->dec.components.size();
    f->processed.assign(n, 0);
    f->touched.assign(n, 0);
    std::size_t largest = 0;
    for (const nodeset& c : f->dec.components) largest = std::max(largest, static_cast<std::size_t>(c.size()));
    const std::int64_t count = static_cast<std::int64_t>(n);
    if (level == 0) rc_.add({&st().toplevel_sccs}, [count] { return count; });
    rc_.add({&st().total_sccs}, [count] { return count; });
    if (level == 0 && n > 0) rc_.add({&st().largest_scc}, [largest] { return static_cast<std::int64_t>(largest); });
    rc_.msg_tagged(tag::Decomp, 0, [count] { return "Decomposed game into " + str(count) + " SCCs"; });
    rc_.msg_plain(0, [count, largest] {
      return count == 0 ? std::string("\n") : ", size of largest SCC is " + str(static_cast<std::int64_t>(largest)) + "\n";
    });
    return f;
  }

  void leave_level(level_frame& f) {
    const int level = f.level;
    rc_.msg_tagged(tag::Decomp, 0, [level] { return "Leaving decomposition phase at recursion level " + str(level) + "\n"; });
    Basics::message_decrdepth();
  }

  scc_decomposition decomposition(const paritygame& g) {
    if (opt().decompose_into_sccs) {
      scc_decomposition d = strongly_connected_components(g);
      if (d.components.size() == 1) return dummy_decomposition(g);
      return d;
    }
    if (any_defined(g)) return dummy_decomposition(g);
    scc_decomposition d;
    d.components.emplace_back();
    d.topology.emplace_back();
    return d;
  }

  static scc_decomposition dummy_decomposition(const paritygame& g) {
    scc_decomposition d;
    d.components.emplace_back();
    d.component_index.assign(static_cast<std::size_t>(g.size()), -1);
    for (node v = 0; v < g.size(); ++v)
      if (g[v].priority >= 0) {
        d.components[0].append_greater(v);
        d.component_index[static_cast<std::size_t>(v)] = 0;
      }
    d.topology.emplace_back();
    d.roots.push_back(0);
    return d;
  }

  // Processes components, successors first, until one needs a deeper level
  // (true) or the level is done (false).
  bool advance(level_frame& f) {
    while (true) {
      if (f.dfs.empty()) {
        if (f.next_root >= f.dec.roots.size()) return false;
        const int r = f.dec.roots[f.next_root++];
        if (!f.processed[static_cast<std::size_t>(r)]) f.dfs.emplace_back(r, 0);
        continue;
      }
      const int c = f.dfs.back().first;
      const intvec& succs = f.dec.topology[static_cast<std::size_t>(c)];
      const int i = f.dfs.back().second;
      if (i < succs.size()) {
        f.dfs.back().second = i + 1;
        const int s = succs[i];
        if (!f.processed[static_cast<std::size_t>(s)]) f.dfs.emplace_back(s, 0);
        continue;
      }
      f.dfs.pop_back();
      f.processed[static_cast<std::size_t>(c)] = 1;
      if (process_component(f, c)) return true;
    }
  }

  // Steps of one component after its successors; true when it waits for a
  // deeper level on f.sub.
  bool process_component(level_frame& f, int r) {
    const nodeset& comp = f.dec.components[static_cast<std::size_t>(r)];
    if (f.touched[static_cast<std::size_t>(r)]) {
      nodeset open;
      {
        timed t(rc_, st().logistics_time);
        for (node v : comp)
          if (f.sol[static_cast<std::size_t>(v)] == -1) open.append_greater(v);
      }
      if (open.empty()) return false;
      const std::int64_t size = comp.size(), n_open = open.size();
      rc_.msg_tagged(tag::Decomp, 0, [r, size, n_open] {
        return "Entering SCC #" + str(r) + " of size " + str(size) + " with " + str(size - n_open) + " solved and " +
               str(n_open) + " unsolved nodes\n";
      });
      {
        timed t(rc_, st().logistics_time);
        f.sub = std::make_unique<paritygame>(subgame_by_list(*f.game, open));
      }
      { timed t(rc_, st().logistics_time); }
      f.wait = waiting::touched_component;
      f.wait_r = r;
      f.wait_nodes = std::move(open);
      return true;
    }
    if (comp.size() > 1) {
      const std::int64_t size = comp.size();
      rc_.msg_tagged(tag::Decomp, 0, [r, size] { return "Entering SCC #" + str(r) + " of size " + str(size) + "\n"; });
      {
        timed t(rc_, st().logistics_time);
        f.sub = std::make_unique<paritygame>(subgame_by_list(*f.game, comp));
      }
      std::optional<solver_result> answer = solve_scc(f);
      if (!answer) {
        f.wait = waiting::component_rest;
        f.wait_r = r;
        f.wait_nodes = comp;
        return true;
      }
      map_back(f, comp, answer->first, answer->second);
      f.sub.reset();
      attract(f, comp);
      return false;
    }
    const node v = comp[0];
    rc_.add({&st().universal_solved, &st().overall_solved}, [] { return 1; });
    const node_slot& s = (*f.game)[v];
    if (f.remaining[static_cast<std::size_t>(v)] == 0) {
      f.sol[static_cast<std::size_t>(v)] = plr_opponent(s.owner);
    } else {
      // Every other successor lay in a processed component and was cut, so
      // the one left is the loop on v.
      const player w = plr_benefits(s.priority);
      f.sol[static_cast<std::size_t>(v)] = w;
      if (w == s.owner) f.strat[static_cast<std::size_t>(v)] = v;
    }
    attract(f, comp);
    return false;
  }

  // A deeper level returned its answer for the waiting component.
  void resume(level_frame& f, solver_result child) {
    if (f.wait == waiting::component_rest) {
      timed t(rc_, st().logistics_time);
      merge_strategies_inplace(f.bt, child.second);
      merge_solutions_inplace(f.bs, child.first);
      child = solver_result{std::move(f.bs), std::move(f.bt)};
    }
    map_back(f, f.wait_nodes, child.first, child.second);
    f.wait = waiting::none;
    f.sub.reset();
    const nodeset solved = std::move(f.wait_nodes);
    f.wait_nodes = nodeset();
    attract(f, solved);
  }

  // The end of subgame solving: the subgame's answer onto the level game.
  void map_back(level_frame& f, const nodeset& nodes, const solution& s, const strategy& t) {
    timed tm(rc_, st().logistics_time);
    const int k = nodes.size();
    if (s.size() < static_cast<std::size_t>(k) || t.size() < static_cast<std::size_t>(k))
      fatal("component answer shorter than its game!");
    for (int i = 0; i < k; ++i) {
      const node v = nodes[i];
      const int w = s[static_cast<std::size_t>(i)];
      f.sol[static_cast<std::size_t>(v)] = w;
      if (w == -1) throw Qorexceptions::Failure("subgame was not solved!");
      if (w != 0 && w != 1) fatal("component answer names player " + str(w) + "!");
      const int c = t[static_cast<std::size_t>(i)];
      if (c >= 0) {
        if (c >= k) fatal("component strategy leaves the component!");
        f.strat[static_cast<std::size_t>(v)] = nodes[c];
      }
    }
  }

  // Spreads the newly solved nodes into the unsolved part of the level game.
  // An opponent's edge into the attractor is cut by counting it off the
  // node's remaining successors; a node whose last successor is the one
  // being processed is attracted.
  void attract(level_frame& f, const nodeset& solved) {
    timed t(rc_, st().attractor_time);
    rc_.msg_tagged(tag::Attractor, 0, [] { return std::string("Building attractor... "); });
    const paritygame& g = *f.game;
    std::vector<node> queue(solved.begin(), solved.end());
    std::size_t attracted = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      if (head + 8 < queue.size()) __builtin_prefetch(&g[queue[head + 8]]);
      const node v = queue[head];
      const player p = f.sol[static_cast<std::size_t>(v)];
      // The predecessors' entries are read below; fetching them together
      // lets their cache misses overlap.
      for (node w : g[v].predecessors) {
        __builtin_prefetch(&g[w]);
        __builtin_prefetch(&f.sol[static_cast<std::size_t>(w)]);
        __builtin_prefetch(&f.remaining[static_cast<std::size_t>(w)]);
      }
      for (node w : g[v].predecessors) {
        const std::size_t uw = static_cast<std::size_t>(w);
        // An undefined slot (possible in a game run without a copy) is
        // never attracted, as in a copy where it has no edges and no owner.
        if (f.sol[uw] != -1 || g[w].priority < 0) continue;
        if (g[w].owner == p) {
          f.strat[uw] = v;
        } else if (f.remaining[uw] != 1) {
          --f.remaining[uw];
          continue;
        }
        f.sol[uw] = p;
        const int cw = f.dec.component_index[uw];
        if (cw >= 0) f.touched[static_cast<std::size_t>(cw)] = 1;
        queue.push_back(w);
        ++attracted;
      }
    }
    const std::int64_t d = static_cast<std::int64_t>(attracted), i = d + solved.size();
    rc_.msg_plain(0, [i, d] { return "investigated " + str(i) + ", adding " + str(d) + "!\n"; });
    rc_.add({&st().attractor_investigated}, [i] { return i; });
    rc_.add({&st().attractor_solved, &st().overall_solved, &st().universal_solved}, [d] { return d; });
  }

  // Component solving on f.sub up to the deeper level: the answer, or none
  // when the rest of f.sub waits for level + 1 (with f.bs, f.bt kept).
  std::optional<solver_result> solve_scc(level_frame& f) {
    paritygame& g = *f.sub;
    const std::int64_t slots = g.size();
    if (opt().special_scc_games && opt().decompose_into_sccs) {
      timed t(rc_, st().special_time);
      std::optional<solver_result> answer;
      if (opt().single_parity_check) {
        timed t2(rc_, st().single_parity_time);
        if (const std::optional<player> p = is_single_parity_game(g)) {
          rc_.msg_tagged(tag::Special, 0, [] { return std::string("Solving this single parity SCC..."); });
          answer = Specialsolve::solve_single_parity_scc(g, *p);
          rc_.add({&st().single_parity_solved, &st().special_solved, &st().universal_solved, &st().overall_solved},
                  [slots] { return slots; });
          rc_.msg_plain(0, [] { return std::string("done!\n"); });
        }
      }
      if (!answer && opt().single_player_check) {
        timed t2(rc_, st().single_player_time);
        const auto [p0, p1] = get_player_decision_info(g);
        if (!p0 || !p1) {
          if (!p0 && !p1) {
            rc_.msg_tagged(tag::Special, 0, [] { return std::string("Solving this cycle SCC..."); });
            answer = Specialsolve::solve_cycle_scc(g);
          } else {
            const player p = p0 ? 0 : 1;
            rc_.msg_tagged(tag::Special, 0, [p] { return "Solving single player (" + str(p) + ") SCC..."; });
            answer = Specialsolve::solve_single_player_scc(g, p);
          }
          rc_.add({&st().single_player_solved, &st().special_solved, &st().universal_solved, &st().overall_solved},
                  [slots] { return slots; });
          rc_.msg_plain(0, [] { return std::string("done!\n"); });
        }
      }
      if (answer) return answer;
    }
    if (opt().local_optimization) {
      timed t(rc_, st().local_time);
      rc_.add({&st().index_sum}, [&g] { return pg_get_index(g); });
      rc_.msg_tagged(tag::Local, 0, [&g] { return "Reducing index " + str(pg_get_index(g)) + " down to... "; });
      if (opt().priority_propagation) {
        timed t2(rc_, st().propagation_time);
        Transformations::priority_propagation_inplace(g);
      }
      if (opt().priority_compression) {
        timed t2(rc_, st().compression_time);
        Transformations::compact_prio_inplace(g, true);
      }
      rc_.add({&st().reduced_index_sum}, [&g] { return pg_get_index(g); });
      rc_.add({&st().local_count}, [] { return 1; });
      rc_.msg_plain(0, [&g] { return str(pg_get_index(g)) + "!\n"; });
    }

    rc_.timer_stop(st().universal_time);
    rc_.timer_start(st().backend_time);
    Basics::message_incrdepth();
    rc_.msg_tagged(tag::Backend, 0, [] { return std::string("Calling backend for this SCC...\n"); });
    solver_result answer = rc_.backend(g);
    rc_.msg_tagged(tag::Backend, 0, [] { return std::string("Backend returned and solved "); });
    Basics::message_decrdepth();
    rc_.timer_stop(st().backend_time);
    rc_.timer_start(st().universal_time);

    solution& bs = answer.first;
    strategy& bt = answer.second;
    std::vector<node> w0, w1;
    std::int64_t count = 0;
    {
      timed t(rc_, st().logistics_time);
      const std::size_t n = static_cast<std::size_t>(slots);
      if (bs.size() < n || bt.size() < n)
        fatal("backend answered " + str(static_cast<std::int64_t>(std::min(bs.size(), bt.size()))) +
              " entries for a game of " + str(slots) + " nodes!");
      bs.resize(n);
      bt.resize(n);
      for (node i = 0; i < g.size(); ++i) {
        const std::size_t ui = static_cast<std::size_t>(i);
        const int w = bs[ui];
        if (w == 0)
          w0.push_back(i);
        else if (w == 1)
          w1.push_back(i);
        else if (w != -1)
          fatal("backend gave node " + str(i) + " the winner " + str(w) + "!");
        if (w != -1) ++count;
        if (!(g[i].priority >= 0 && g[i].owner == w)) {
          bt[ui] = -1;
        } else if (bt[ui] != -1 && (bt[ui] < 0 || !g[i].successors.contains(bt[ui]))) {
          fatal("backend chose " + str(bt[ui]) + ", not a successor of node " + str(i) + "!");
        }
      }
    }
    rc_.msg_plain(0, [count, slots] { return str(count) + " out of " + str(slots) + "\n"; });
    rc_.add({&st().backend_investigated}, [slots] { return slots; });
    rc_.add({&st().backend_solved, &st().overall_solved}, [count] { return count; });
    if (count == 0) fatal("backend solved nothing at all!");
    if (count < slots) {
      std::pair<nodeset, nodeset> x;
      {
        timed t(rc_, st().attractor_time);
        rc_.msg_tagged(tag::Attractor, 0, [] { return std::string("Building attractor... "); });
        x = attractor_closure_inplace_sol_strat(g, nullptr, bs, bt, nodeset::of_sorted(w0), nodeset::of_sorted(w1));
        const std::int64_t i = x.first.size() + x.second.size();
        const std::int64_t d = ns_union(x.first, x.second).size() - count;
        rc_.msg_plain(0, [i, d] { return "investigated " + str(i) + ", adding " + str(d) + "!\n"; });
        rc_.add({&st().attractor_investigated}, [i] { return i; });
        rc_.add({&st().attractor_solved, &st().overall_solved, &st().universal_solved}, [d] { return d; });
      }
      if (static_cast<std::int64_t>(x.first.size()) + x.second.size() < slots) {
        rc_.msg_tagged(tag::Backend, 0, [] { return std::string("SCC was not completely solved.\n"); });
        {
          timed t(rc_, st().logistics_time);
          pg_remove_nodes(g, x.first);
          pg_remove_nodes(g, x.second);
        }
        f.bs = std::move(bs);
        f.bt = std::move(bt);
        return std::nullopt;
      }
    }
    return answer;
  }
};

// The game of a run. A game handed over is the run's own; the caller's game
// is read in place until the first change, and only then copied: without
// self loops the global phase changes nothing, and the decomposition levels
// only read their game. Either way the run sees what a copy would hold: a
// copy has undefined slots without edges, owner or description, so a game
// handed over has its undefined slots cleared, and the levels never attract
// an undefined slot of a game read in place.
class run_game {
public:
  // holes: whether the game has undefined slots (only they need clearing).
  run_game(run_context& rc, const paritygame* caller, paritygame* handed_over, bool holes) : rc_(rc), view_(caller) {
    if (!handed_over) return;
    timed t(rc_, rc_.st.logistics_time);
    own_ = std::move(*handed_over);
    view_ = &own_;
    if (!holes) return;
    const node_slot fresh;
    for (node v = 0; v < own_.size(); ++v) {
      const node_slot& s = own_[v];
      if (s.priority < 0 && (s.owner != -1 || s.priority != -1 || !s.successors.empty() ||
                             !s.predecessors.empty() || s.description))
        pg_set_node_p(own_, v, fresh);
    }
  }
  run_game(const run_game&) = delete;
  run_game& operator=(const run_game&) = delete;

  const paritygame& view() const { return *view_; }
  paritygame& to_change() {
    if (view_ != &own_) {
      timed t(rc_, rc_.st.logistics_time);
      own_ = pg_copy(*view_);
      view_ = &own_;
    }
    return own_;
  }

private:
  run_context& rc_;
  paritygame own_;
  const paritygame* view_;
};

bool has_self_loop(const paritygame& g) {
  for (node v = 0; v < g.size(); ++v)
    if (g[v].priority >= 0 && g[v].successors.contains(v)) return true;
  return false;
}

// Global preprocessing: useless self loops and the sinks they leave, then
// useful self loops, each followed by an attractor whose nodes leave the
// game. A game without self loops has neither, and is not changed.
void global_phase(run_context& rc, run_game& game, solution& sol, strategy& str_) {
  universal_statistics& st = rc.st;
  timed tg(rc, st.global_time);
  rc.timer_start(st.global_noattr_time);
  rc.msg_tagged(tag::Global, 0, [] { return std::string("Entering global preprocessing phase...\n"); });
  // Removing loops adds none, so one look at the start serves both steps.
  const bool loops = has_self_loop(game.view());

  // The attractor step; returns (|X0| + |X1|, |X0 union X1|).
  auto attractor_step = [&](const std::vector<node>& w0, const std::vector<node>& w1, auto&& report) {
    rc.timer_stop(st.global_noattr_time);
    {
      timed ta(rc, st.attractor_time);
      rc.msg_tagged(tag::Attractor, 0, [] { return std::string("Building attractor... "); });
      paritygame& copy = game.to_change();
      auto [x0, x1] = attractor_closure_inplace_sol_strat(copy, nullptr, sol, str_, ns_of_list(w0), ns_of_list(w1));
      report(static_cast<std::int64_t>(x0.size()) + x1.size(), static_cast<std::int64_t>(ns_union(x0, x1).size()));
      timed tl(rc, st.logistics_time);
      pg_remove_nodes(copy, x0);
      pg_remove_nodes(copy, x1);
    }
    rc.timer_start(st.global_noattr_time);
  };

  if (rc.opt.remove_useless_self_cycles) {
    std::vector<node> sinks;
    {
      timed tu(rc, st.useless_cycles_time);
      rc.msg_tagged(tag::Global, 0, [] { return std::string("Removing useless self cycles... "); });
      const std::vector<node> removed =
          loops ? Transformations::remove_useless_self_cycles_inplace(game.to_change()) : std::vector<node>();
      const std::int64_t k = static_cast<std::int64_t>(removed.size());
      rc.add({&st.useless_cycles_removed}, [k] { return k; });
      rc.msg_plain(0, [k] { return str(k) + " transition(s) removed!\n"; });
      for (node v : removed)
        if (game.view()[v].successors.empty()) sinks.push_back(v);
      const std::int64_t s = static_cast<std::int64_t>(sinks.size());
      rc.msg_tagged(tag::Global, 0, [s] { return "Created sinks: " + str(s) + "!\n"; });
    }
    if (!sinks.empty()) {
      std::vector<node> w0, w1;
      for (node v : sinks) {
        if (game.view()[v].owner == 0) {
          sol[static_cast<std::size_t>(v)] = 1;
          w1.push_back(v);
        } else {
          sol[static_cast<std::size_t>(v)] = 0;
          w0.push_back(v);
        }
      }
      attractor_step(w0, w1, [&](std::int64_t i, std::int64_t) {
        rc.msg_plain(0, [i] { return str(i) + " nodes added!\n"; });
        rc.add({&st.attractor_investigated}, [i] { return i; });
        rc.add({&st.global_solved, &st.attractor_solved, &st.overall_solved, &st.universal_solved}, [i] { return i; });
      });
    }
  }

  if (rc.opt.search_useful_self_cycles) {
    std::vector<Specialsolve::self_cycle> cycles;
    {
      timed tu(rc, st.useful_cycles_time);
      rc.msg_tagged(tag::Global, 0, [] { return std::string("Searching for useful self cycles... "); });
      if (loops) cycles = Specialsolve::find_useful_self_cycles(game.view());
      const std::int64_t c = static_cast<std::int64_t>(cycles.size());
      rc.msg_plain(0, [c] { return str(c) + " node(s) found!\n"; });
      rc.add({&st.useful_cycles_solved, &st.global_solved, &st.global_noattr_solved, &st.overall_solved,
              &st.universal_solved},
             [c] { return c; });
    }
    if (!cycles.empty()) {
      std::vector<node> w0, w1;
      {
        timed tl(rc, st.logistics_time);
        for (const auto& [v, w, s] : cycles) {
          sol[static_cast<std::size_t>(v)] = w;
          str_[static_cast<std::size_t>(v)] = s;
          (w == 0 ? w0 : w1).push_back(v);
        }
      }
      const std::int64_t c = static_cast<std::int64_t>(cycles.size());
      attractor_step(w0, w1, [&](std::int64_t i, std::int64_t r) {
        rc.msg_plain(0, [i, r] { return "investigated " + str(i) + ", removing " + str(r) + "!\n"; });
        rc.add({&st.attractor_investigated}, [i] { return i; });
        rc.add({&st.global_solved, &st.attractor_solved, &st.overall_solved, &st.universal_solved},
               [r, c] { return r - c; });
      });
    }
  }
  rc.timer_stop(st.global_noattr_time);
}

// Restores the message depth when a run ends by a failure.
class depth_guard {
public:
  depth_guard() : saved_(Basics::current_depth()) {}
  ~depth_guard() { Basics::settings().current_depth = saved_; }

private:
  int saved_;
};

// The run on the caller's game, or on the game handed over (then game is
// *handed_over and must not be used once it has been taken).
solver_result run(const universal_options& options, universal_statistics& stats, const solver& backend,
                  const paritygame& game, paritygame* handed_over) {
  const bool holes = validate_game(game);
  depth_guard depth;
  run_context rc{options, stats, backend, {}};
  rc.timer_start(stats.overall_time);
  rc.timer_start(stats.universal_time);
  rc.msg_plain(0, [] { return std::string("\n"); });
  rc.msg_tagged(tag::Main, 0, [] { return std::string("Starting Universal Solving Process\n"); });
  solution sol;
  strategy str_;
  {
    timed t(rc, stats.logistics_time);
    sol = sol_create(game);
    str_ = str_create(game);
  }
  rc.msg_tagged(tag::Main, 0, [] { return std::string("Considering game...\n"); });
  rc.msg_tagged(tag::Main, 0, [&game] { return "  Nodes = " + str(pg_node_count(game)) + "\n"; });
  rc.msg_tagged(tag::Main, 0, [&game] { return "  Edges = " + str(pg_edge_count(game)) + "\n"; });
  rc.msg_tagged(tag::Main, 0, [&game] { return "  Index = " + str(game.size() == 0 ? 0 : pg_get_index(game)) + "\n"; });
  if (any_defined(game)) {
    run_game own(rc, &game, handed_over, holes);
    if (options.global_preprocessing) global_phase(rc, own, sol, str_);
    pipeline p(rc);
    solver_result sub = p.decompose(own.view());
    timed t(rc, stats.logistics_time);
    merge_strategies_inplace(str_, sub.second);
    merge_solutions_inplace(sol, sub.first);
  }
  rc.msg_tagged(tag::Main, 0, [] { return std::string("Finishing Universal Solving Process\n"); });
  rc.timer_stop(stats.universal_time);
  rc.timer_stop(stats.overall_time);
  if (options.print_statistics) rc.msg_plain(0, [&stats] { return universal_solve_format_stats(stats); });
  return {std::move(sol), std::move(str_)};
}

} // namespace

solver_result universal_solve_run_slots(const universal_options& options, universal_statistics& stats,
                                        const solver& backend, const paritygame& game) {
  return run(options, stats, backend, game, nullptr);
}

bool& legacy_slots() {
  static bool on = false;
  return on;
}

solver_result universal_solve_run(const universal_options& options, universal_statistics& stats, const solver& backend,
                                  const paritygame& game) {
  if (legacy_slots() || options.priority_propagation || !Compactgame::fits(game)) return run(options, stats, backend, game, nullptr);
  Compactgame::compact_game cg = Compactgame::compact_of(game);
  cg.check("universal_solve");
  engine e(cg, options, stats, options, &game);
  backends b;
  b.slot = &backend;
  return e.solve(b);
}

solver_result universal_solve_run(const universal_options& options, universal_statistics& stats, const solver& backend,
                                  paritygame&& game) {
  return universal_solve_run(options, stats, backend, static_cast<const paritygame&>(game));
}

solver_result universal_solve(const universal_options& options, const solver& backend, const paritygame& game) {
  universal_statistics stats = universal_solve_init_statistics();
  return universal_solve_run(options, stats, backend, game);
}

solver_result universal_solve_global(const solver& backend, const paritygame& game) {
  return universal_solve(universal_solve_init_options_verbose(universal_solve_global_options()), backend, game);
}

solver universal_solve_fallback(const universal_options& options, const solver& backend, const solver& fallback) {
  return [options, backend, fallback](paritygame& game) {
    const solver combined = [&backend, &fallback](paritygame& g) {
      solver_result r = backend(g);
      for (int w : r.first)
        if (w != -1) return r;
      return fallback(g);
    };
    return universal_solve(options, combined, game);
  };
}

solver_result universal_solve_by_player_solver(const universal_options& options, const player_solver& solve,
                                               const paritygame& game) {
  solver_result r0 = universal_solve(options, [&solve](paritygame& g) { return solve(g, 0); }, game);
  nodeset won;
  for (std::size_t i = 0; i < r0.first.size(); ++i)
    if (r0.first[i] == 0) won.append_greater(static_cast<node>(i));
  paritygame rest = pg_copy(game);
  pg_remove_nodes(rest, won);
  solver_result r1 = universal_solve(options, [&solve](paritygame& g) { return solve(g, 1); }, rest);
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

std::vector<node> compute_winning_nodes(int verbosity_offset, const paritygame& game, const strategy& str, player p) {
  const paritygame sub = subgame_by_strat_pl(game, str, p);
  const solution sol = universal_solve_trivial(verbosity_offset, sub).first;
  std::vector<node> out;
  for (node v = static_cast<node>(sol.size()) - 1; v >= 0; --v)
    if (sol[static_cast<std::size_t>(v)] == p) out.push_back(v);
  return out;
}

} // namespace Univsolve
