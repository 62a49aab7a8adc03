// The priority promotion solvers on the whole game: random strongly connected
// games of 10^4 and 10^5 nodes, every node its own priority, one or two
// successors (the sparse games make the searches promote and re-query large
// regions often; the denser games of gengame are settled in a few queries).
// Processor time; the counters give the search's queries and promotions.
#include <benchmark/benchmark.h>

#include <map>
#include <numeric>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/solvers/prioprom.hpp"
#include "torvane/src/solvers/priopromdelay.hpp"
#include "torvane/src/solvers/priopromplus.hpp"
#include "torvane/src/solvers/priopromrecovery.hpp"

using namespace Paritygame;
using Qormaths::RandomUtils::draw_below;

namespace {

const paritygame& game(int n) {
  static std::map<int, paritygame> games;
  auto it = games.find(n);
  if (it != games.end()) return it->second;
  Qormaths::RandomUtils::seed(1);
  paritygame g = pg_create(n);
  std::vector<node> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  for (node i = n - 1; i > 0; --i)
    std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(i) + 1))]);
  for (node i = 0; i < n; ++i) {
    pg_set_priority(g, i, static_cast<priority>(draw_below(static_cast<std::int64_t>(n))));
    pg_set_owner(g, i, static_cast<player>(draw_below(2)));
    if (draw_below(2) == 0) pg_add_edge(g, i, static_cast<node>(draw_below(static_cast<std::int64_t>(n))));
  }
  // A cycle through all nodes keeps the game one component without dead ends.
  for (node i = 0; i < n; ++i)
    pg_add_edge(g, order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>((i + 1) % n)]);
  return games.emplace(n, std::move(g)).first->second;
}

template <Prioprom::search_result (*Search)(const paritygame&)>
void Run(benchmark::State& state) {
  const paritygame& g = game(static_cast<int>(state.range(0)));
  Prioprom::search_result r{};
  for (auto _ : state) {
    r = Search(g);
    benchmark::DoNotOptimize(r.solution.data());
  }
  state.counters["queries"] = static_cast<double>(r.queries);
  state.counters["promotions"] = static_cast<double>(r.promotions);
}

void PP(benchmark::State& s) { Run<Prioprom::search>(s); }
void PPplus(benchmark::State& s) { Run<Priopromplus::search>(s); }
void RR(benchmark::State& s) { Run<Priopromrecovery::search>(s); }
void DP(benchmark::State& s) { Run<Priopromdelay::search>(s); }

} // namespace

BENCHMARK(PP)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(PPplus)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(RR)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(DP)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
