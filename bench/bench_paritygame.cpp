// Core game operations on a random game of 10^6 nodes with out-degree 2 to 5,
// against one pass over all edges (EdgePass). Processor time.
#include <benchmark/benchmark.h>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/paritygame.hpp"

using namespace Paritygame;

namespace {

// Each benchmark borrows the one game from game(), prepares any node sets it needs before the
// timed loop, and then repeats a single operation. The game is handed out by const reference and
// shared by the whole process, so an operation that changes a game has to run on a copy. Node sets
// come from random_part, which reseeds the common generator, so a set depends on its seed argument
// and not on which benchmarks ran earlier.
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
      // With draws of 0 to 3, d runs from 2 to 5. Targets are drawn independently, so a node may
      // draw itself or the same target twice.
      const int d = 2 + static_cast<int>(Qormaths::RandomUtils::draw_below(4));
      for (int k = 0; k < d; ++k) pg_add_edge(g, i, static_cast<node>(Qormaths::RandomUtils::draw_below(kNodes)));
    }
    return g;
  }();
  return g;
}

// Keeps a node when its draw is 0, so one_in = 10 keeps about 100,000 of the 10^6 nodes. The
// ascending loop hands append_greater ever larger nodes.
nodeset random_part(int one_in, std::uint64_t seed) {
  Qormaths::RandomUtils::seed(seed);
  nodeset s;
  for (node i = 0; i < kNodes; ++i)
    if (Qormaths::RandomUtils::draw_below(one_in) == 0) s.append_greater(i);
  return s;
}

void EdgePass(benchmark::State& state) {
  const paritygame& g = game();
  for (auto _ : state) {
    // About 3.5 million targets averaging 500,000 add up to some 1.75 * 10^12, too much for 32
    // bits.
    std::int64_t sum = 0;
    for (node i = 0; i < g.size(); ++i)
      for (node w : g[i].successors) sum += w;
    benchmark::DoNotOptimize(sum);
  }
  state.counters["edges"] = static_cast<double>(pg_edge_count(g));
}

// One visit of every edge that reads the target's slot: the least a
// traversal that looks at its neighbours costs on a random game.
void NeighbourPass(benchmark::State& state) {
  const paritygame& g = game();
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (node i = 0; i < g.size(); ++i)
      for (node w : g[i].successors) sum += g[w].owner;
    benchmark::DoNotOptimize(sum);
  }
}

void Sccs(benchmark::State& state) {
  const paritygame& g = game();
  for (auto _ : state) benchmark::DoNotOptimize(strongly_connected_components(g));
}

void AttractorOneTenth(benchmark::State& state) {
  const paritygame& g = game();
  const nodeset t = random_part(10, 2);
  for (auto _ : state) {
    // Every iteration starts from a fresh strategy, so the time of str_create is part of the
    // figure.
    strategy s = str_create(g);
    benchmark::DoNotOptimize(attr_closure_inplace(g, s, 0, t));
  }
}

void TwoPlayerAttractorOneTenth(benchmark::State& state) {
  const paritygame& g = game();
  const nodeset all = random_part(10, 3);
  nodeset t0, t1;
  // Splitting by parity makes the two targets disjoint, with about 50,000 nodes each.
  for (node v : all) (v % 2 == 0 ? t0 : t1).append_greater(v);
  for (auto _ : state) {
    solution sol = sol_create(g);
    strategy s = str_create(g);
    benchmark::DoNotOptimize(attractor_closure_inplace_sol_strat(g, nullptr, sol, s, t0, t1));
  }
}

void Copy(benchmark::State& state) {
  const paritygame& g = game();
  for (auto _ : state) benchmark::DoNotOptimize(pg_copy(g));
}

void SubgameByListHalf(benchmark::State& state) {
  const paritygame& g = game();
  const nodeset half = random_part(2, 4);
  for (auto _ : state) benchmark::DoNotOptimize(subgame_by_list(g, half));
}

void RemoveTenthOfNodes(benchmark::State& state) {
  const paritygame& g = game();
  const nodeset gone = random_part(10, 5);
  for (auto _ : state) {
    // Removal changes the game, so each iteration needs its own copy, made with the clock stopped.
    // The clock runs again when c is destroyed at the end of the body, so that cost is counted.
    state.PauseTiming();
    paritygame c = pg_copy(g);
    state.ResumeTiming();
    pg_remove_nodes(c, gone);
    benchmark::DoNotOptimize(c);
  }
}

} // namespace

BENCHMARK(EdgePass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(NeighbourPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(Sccs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(AttractorOneTenth)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(TwoPlayerAttractorOneTenth)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(Copy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(SubgameByListHalf)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(RemoveTenthOfNodes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
