// The recursive solver's path on a random game of 10^6 nodes (1000
// priorities, 2 to 5 successors per node, no self loops), phase by phase:
// building the parity game from explicit nodes (as the library back ends
// do), taking its static form, and solving (the registered "recursive"
// solver, its static form included). Processor time; the first iteration of
// each also pays for fresh memory, the later ones reuse it.
//
// BENCH_GAME=FILE takes a game in the parity game text format instead.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/compactgame.hpp"
#include "torvane/src/solvers/recursive.hpp"

using namespace Paritygame;

namespace {

const Qorgames::explicit_pg& explicit_game() {
  static const Qorgames::explicit_pg eg = [] {
    if (const char* file = std::getenv("BENCH_GAME")) {
      std::ifstream in(file, std::ios::binary);
      return Qorgameparser::parse_explicit_pg_p(in, false).game;
    }
    using Qormaths::RandomUtils::draw_below;
    Qormaths::RandomUtils::seed(7);
    const int n = 1000000;
    Qorgames::explicit_pg g(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      Qorgames::explicit_pg_node& x = g[static_cast<std::size_t>(i)];
      x.priority = draw_below(1000);
      x.owner = static_cast<int>(draw_below(2));
      for (int d = 2 + static_cast<int>(draw_below(4)); d > 0; --d) {
        const int w = static_cast<int>(draw_below(n));
        if (w != i) x.successors.push_back(w);
      }
    }
    return g;
  }();
  return eg;
}

paritygame convert(const Qorgames::explicit_pg& eg) {
  return pg_init_slots(static_cast<int>(eg.size()), [&eg](node i) {
    const Qorgames::explicit_pg_node& x = eg[static_cast<std::size_t>(i)];
    if (x.priority < 0) return slot_source{-1, -1, nullptr, nullptr};
    return slot_source{x.priority, x.owner == 0 ? 0 : 1, x.successors.data(),
                       x.successors.data() + x.successors.size()};
  });
}

const paritygame& game() {
  static const paritygame g = convert(explicit_game());
  return g;
}

void Convert(benchmark::State& state) {
  const Qorgames::explicit_pg& eg = explicit_game();
  for (auto _ : state) benchmark::DoNotOptimize(convert(eg));
}
BENCHMARK(Convert)->Unit(benchmark::kMillisecond)->Iterations(4);

void StaticForm(benchmark::State& state) {
  const paritygame& g = game();
  for (auto _ : state) benchmark::DoNotOptimize(Compactgame::compact_of(g));
}
BENCHMARK(StaticForm)->Unit(benchmark::kMillisecond)->Iterations(4);

void Solve(benchmark::State& state) {
  paritygame& g = const_cast<paritygame&>(game());
  Qormaths::RandomUtils::seed(1);
  for (auto _ : state) benchmark::DoNotOptimize(Recursive::solve(g));
}
BENCHMARK(Solve)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

BENCHMARK_MAIN();
