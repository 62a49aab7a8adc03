// Persistent weight-balanced sets and maps against std::set / std::map, and
// exact rational arithmetic through the number-field record.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "qorlib/src/data/fMap.hpp"
#include "qorlib/src/data/fSet.hpp"
#include "qorlib/src/data/qormaths.hpp"

namespace {

// Inputs are the integers 0 to n - 1 in an order fixed by the seed, so a persistent container and
// its standard counterpart are fed the same sequence. Benchmarks that change a container start
// each iteration from an empty or a full one, and the persistent operations return a new value
// that the loop assigns back. The rational benchmark stands apart: it uses no container and calls
// its arithmetic through the operations of a field record.
std::vector<int> shuffled(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
  std::mt19937 rng(1);
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

void BM_FSetAdd(benchmark::State& state) {
  const auto v = shuffled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FSet::fset<int> s;
    for (int x : v) s = FSet::add(x, s);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdSetInsert(benchmark::State& state) {
  const auto v = shuffled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::set<int> s;
    for (int x : v) s.insert(x);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FSetMem(benchmark::State& state) {
  const auto v = shuffled(static_cast<int>(state.range(0)));
  const FSet::fset<int> s = FSet::of_list(v);
  for (auto _ : state) {
    std::int64_t hits = 0;
    for (int x : v) hits += FSet::mem(x, s);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FSetRemove(benchmark::State& state) {
  const auto v = shuffled(static_cast<int>(state.range(0)));
  const FSet::fset<int> full = FSet::of_list(v);
  for (auto _ : state) {
    // Starting again from full works because remove returns a new set and leaves full intact. By
    // the end of the pass s is empty.
    FSet::fset<int> s = full;
    for (int x : v) s = FSet::remove(x, s);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_FSetUnion(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<int> evens, threes;
  // Even i go in unchanged and odd i as 3 * i, which stays odd, so the sets are disjoint and the
  // union has n elements. For n = 10 they are 0, 2, 4, 6, 8 and 3, 9, 15, 21, 27: the ranges
  // interleave only at the low end. Both lists come out ascending.
  for (int i = 0; i < n; ++i) (i % 2 == 0 ? evens : threes).push_back(i % 2 == 0 ? i : 3 * i);
  const auto a = FSet::of_list(evens), b = FSet::of_list(threes);
  for (auto _ : state) benchmark::DoNotOptimize(FSet::union_(a, b));
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_FMapAddFind(benchmark::State& state) {
  const auto v = shuffled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    FMap::fmap<int, int> m;
    for (int x : v) m = FMap::add(x, x, m);
    // Building and lookup are timed together, yet an item is one key, so the rate covers an add
    // plus a find.
    std::int64_t sum = 0;
    for (int x : v) sum += FMap::find(x, m);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_StdMapInsertFind(benchmark::State& state) {
  const auto v = shuffled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::map<int, int> m;
    for (int x : v) m[x] = x;
    std::int64_t sum = 0;
    for (int x : v) sum += m.at(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A discounted sum sum_i (9/10)^i * (i mod 7) as the discounted-payoff
// valuations compute it.
void BM_RationalFieldDiscountedSum(benchmark::State& state) {
  const auto& F = Qormaths::NumberFields::rational_field();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Qormaths::rational acc = F.zero, factor = F.one;
    const Qormaths::rational d = F.of_ints(9, 10);
    for (int i = 0; i < n; ++i) {
      // The term is added before factor is advanced, so step i uses (9/10)^i. The first three
      // steps add 0, 9/10 and 162/100, giving 63/25.
      acc = F.add(acc, F.mult(factor, F.of_ints(i % 7, 1)));
      // The exact denominator of factor is 10^i and grows by a digit each step, so later steps
      // cost more and the time per item depends on n.
      factor = F.mult(factor, d);
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

BENCHMARK(BM_FSetAdd)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetInsert)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FSetMem)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FSetRemove)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FSetUnion)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FMapAddFind)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMapInsertFind)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RationalFieldDiscountedSum)->Arg(1000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
