// Building a persistent set of 10^6 integers and walking it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "qorlib/src/data/qorset.hpp"

namespace {

using Qorset::TreeSet;

// The benchmarks draw their keys from here: the integers 0 to n - 1, ascending or in an order
// fixed by a constant seed, so repeated runs with the same standard library see the same input.
// Those that measure building call build() inside the timed loop, while those that measure
// walking, lookup or union build their sets beforehand and only read them in the loop. Each
// reports items per second based on the argument n.
std::vector<int> keys(std::int64_t n, bool shuffled) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  if (shuffled) std::shuffle(v.begin(), v.end(), std::mt19937_64(12345));
  return v;
}

// add returns a new set and leaves the old one as it was, so the result must be assigned back;
// dropping the assignment would leave s empty.
TreeSet<int> build(const std::vector<int>& v) {
  TreeSet<int> s = TreeSet<int>::empty_def();
  for (int x : v) s = s.add(x);
  return s;
}

void BM_TreeSetBuildAscending(benchmark::State& state) {
  const auto v = keys(state.range(0), false);
  for (auto _ : state) benchmark::DoNotOptimize(build(v));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeSetBuildShuffled(benchmark::State& state) {
  const auto v = keys(state.range(0), true);
  for (auto _ : state) benchmark::DoNotOptimize(build(v));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeSetIter(benchmark::State& state) {
  const TreeSet<int> s = build(keys(state.range(0), true));
  for (auto _ : state) {
    // The keys 0 to 999,999 sum to 499,999,500,000, which does not fit in 32 bits.
    std::int64_t sum = 0;
    s.iter([&sum](int x) { sum += x; });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeSetFold(benchmark::State& state) {
  const TreeSet<int> s = build(keys(state.range(0), true));
  for (auto _ : state)
    benchmark::DoNotOptimize(s.fold([](int x, std::int64_t acc) { return acc + x; }, std::int64_t{0}));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeSetMem(benchmark::State& state) {
  const auto v = keys(state.range(0), true);
  const TreeSet<int> s = build(v);
  for (auto _ : state) {
    // Each key looked up is in the set, so hits ends at n and the cost of a failed search is not
    // covered.
    std::int64_t hits = 0;
    for (int x : v) hits += s.mem(x);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_TreeSetUnion(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  auto v = keys(n, true);
  // For n = 10^6, a takes the first 500,000 shuffled keys and b the last 750,000. They share
  // 250,000 keys and the union has n elements, the number reported as items. Because the order is
  // shuffled, both halves are spread over the whole key range.
  std::vector<int> a(v.begin(), v.begin() + n / 2), b(v.begin() + n / 4, v.end());
  const TreeSet<int> sa = build(a), sb = build(b);
  for (auto _ : state) benchmark::DoNotOptimize(sa.union_(sb));
  state.SetItemsProcessed(state.iterations() * n);
}

// Reference figure: the mutable standard set on the same keys.
void BM_StdSetBuildShuffled(benchmark::State& state) {
  const auto v = keys(state.range(0), true);
  for (auto _ : state) {
    // The set is local to the iteration, so destroying its nodes is timed as well.
    std::set<int> s;
    for (int x : v) s.insert(x);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_TreeSetBuildAscending)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeSetBuildShuffled)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeSetIter)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeSetFold)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeSetMem)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeSetUnion)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_StdSetBuildShuffled)->Arg(1000000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
