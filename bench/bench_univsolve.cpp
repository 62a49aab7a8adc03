// The universal solver's own work on a random game of 10^6 nodes with
// out-degree 2 to 5, around a plain attractor-based back end that answers
// every node of the component it is given (the top priority's attractor to
// that priority's player, the rest to the other). The game has no self
// loops, so the global phase leaves it whole. Processor time; the
// counters give the solver's time without the back end and one pass over all
// edges for comparison.
#include <benchmark/benchmark.h>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

using namespace Paritygame;
using namespace Univsolve;

namespace {

constexpr int kNodes = 1000000;

const paritygame& game() {
  static const paritygame g = [] {
    Qormaths::RandomUtils::seed(1);
    paritygame g = pg_create(kNodes);
    for (node i = 0; i < kNodes; ++i) {
      pg_set_priority(g, i, Qormaths::RandomUtils::draw_below(100));
      pg_set_owner(g, i, static_cast<player>(Qormaths::RandomUtils::draw_below(2)));
    }
    for (node i = 0; i < kNodes; ++i) {
      const int d = 2 + static_cast<int>(Qormaths::RandomUtils::draw_below(4));
      for (int k = 0; k < d; ++k) {
        const node w = static_cast<node>(Qormaths::RandomUtils::draw_below(kNodes));
        if (w != i) pg_add_edge(g, i, w);  // no loops: a useful one would attract the whole game
      }
    }
    return g;
  }();
  return g;
}

solver_result attractor_backend(paritygame& g) {
  const priority top = pg_max_prio(g);
  const player w = plr_benefits(top);
  strategy str = str_create(g);
  const nodeset won = attr_closure_inplace(g, str, w, pg_prio_nodes(g, top));
  solution sol(static_cast<std::size_t>(g.size()), plr_opponent(w));
  for (node v : won) sol[static_cast<std::size_t>(v)] = w;
  return {std::move(sol), std::move(str)};
}

double edge_pass_seconds(const paritygame& g) {
  const double t0 = Qortiming::clock_now();
  std::int64_t sum = 0;
  for (int rep = 0; rep < 10; ++rep)
    for (node i = 0; i < g.size(); ++i)
      for (node w : g[i].successors) sum += w;
  benchmark::DoNotOptimize(sum);
  return (Qortiming::clock_now() - t0) / 10;
}

void UniversalSolve(benchmark::State& state) {
  const paritygame& g = game();
  const universal_options o = universal_solve_def_options(false, 2);
  for (auto _ : state) benchmark::DoNotOptimize(universal_solve(o, attractor_backend, g));
}

// With statistics on (not printed at verbosity 1): the solver's own time and
// the back end's, each against one pass over all edges.
void UniversalSolveShares(benchmark::State& state) {
  const paritygame& g = game();
  const universal_options o = universal_solve_def_options(true, 2);
  universal_statistics st;
  for (auto _ : state) {
    st = universal_solve_init_statistics();
    benchmark::DoNotOptimize(universal_solve_run(o, st, attractor_backend, g));
  }
  const double pass = edge_pass_seconds(g);
  state.counters["universal_ms"] = Qortiming::read(st.universal_time) * 1000;
  state.counters["backend_ms"] = Qortiming::read(st.backend_time) * 1000;
  state.counters["edge_pass_ms"] = pass * 1000;
  state.counters["universal_per_pass"] = Qortiming::read(st.universal_time) / pass;
  state.counters["largest_scc"] = static_cast<double>(st.largest_scc);
}

} // namespace

BENCHMARK(UniversalSolve)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(UniversalSolveShares)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(2);

BENCHMARK_MAIN();
