// Numbering 10^6 small tuples: each benchmark iteration encodes 10^6 distinct
// triples in a scrambled order into a fresh table, then encodes all of them
// once more (pure lookups).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <tuple>
#include <vector>

#include "qorlib/src/data/qorcache.hpp"

namespace {

using Tup = std::tuple<int, int, int>;
constexpr int kCount = 1000000;

std::vector<Tup> make_tuples() {
  std::vector<Tup> v;
  v.reserve(kCount);
  // A multiplier coprime to kCount scrambles the order without repeats.
  for (std::int64_t i = 0; i < kCount; ++i) {
    const int k = static_cast<int>((i * 7919) % kCount);
    v.emplace_back(k % 100, (k / 100) % 100, k / 10000);
  }
  return v;
}

const Qorbasedata::comparator<Tup>& tuple_order() {
  static const Qorbasedata::comparator<Tup> c(&Qorbasedata::structural_compare<Tup>);
  return c;
}

template <class MakeTable>
void run(benchmark::State& state, MakeTable make_table) {
  const std::vector<Tup> tuples = make_tuples();
  for (auto _ : state) {
    auto t = make_table();
    for (const Tup& x : tuples) benchmark::DoNotOptimize(t.encode(x));
    for (const Tup& x : tuples) benchmark::DoNotOptimize(t.encode(x));
    if (t.size() != kCount) state.SkipWithError("wrong size");
  }
}

void BM_NumberingOrdered(benchmark::State& state) {
  run(state, [] { return Qorcache::numbering_table<Tup>::make(tuple_order(), Tup{}); });
}

void BM_NumberingHashed(benchmark::State& state) {
  run(state, [] {
    return Qorcache::numbering_table<Tup>::make_hashed(
        tuple_order(),
        [](const Tup& t) {
          return static_cast<std::size_t>(std::get<0>(t)) * 1000003u + static_cast<std::size_t>(std::get<1>(t)) * 1009u +
                 static_cast<std::size_t>(std::get<2>(t));
        },
        Tup{});
  });
}

} // namespace

BENCHMARK(BM_NumberingOrdered)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NumberingHashed)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
