// unique_queue with 10^6 adds and 10^6 takes: filling with distinct elements
// then draining, and a work-list pattern where half of the adds hit an element
// that is already waiting. Integers use the hashed waiting set, pairs the
// ordered one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>

#include "qorlib/src/data/qorqueue.hpp"

namespace {

constexpr std::int64_t kCount = 1000000;

int scrambled(std::int64_t i) { return static_cast<int>((i * 7919) % kCount); }

void BM_UniqueQueueFillDrainInt(benchmark::State& state) {
  for (auto _ : state) {
    Qorqueue::unique_queue<int> q;
    for (std::int64_t i = 0; i < kCount; ++i) q.add(scrambled(i));
    std::int64_t sum = 0;
    while (!q.is_empty()) sum += q.take();
    benchmark::DoNotOptimize(sum);
  }
}

void BM_UniqueQueueWorklistInt(benchmark::State& state) {
  for (auto _ : state) {
    Qorqueue::unique_queue<int> q;
    std::int64_t takes = 0;
    for (std::int64_t i = 0; i < kCount; i += 2) {
      q.add(scrambled(i));
      q.add(scrambled(i)); // already waiting
      if (i % 4 == 2) {
        benchmark::DoNotOptimize(q.take());
        ++takes;
      }
    }
    while (!q.is_empty()) {
      benchmark::DoNotOptimize(q.take());
      ++takes;
    }
    if (takes != kCount / 2) state.SkipWithError("wrong count");
  }
}

void BM_UniqueQueueFillDrainPair(benchmark::State& state) {
  for (auto _ : state) {
    Qorqueue::unique_queue<std::pair<int, int>> q;
    for (std::int64_t i = 0; i < kCount; ++i) {
      const int k = scrambled(i);
      q.add({k % 1000, k / 1000});
    }
    std::int64_t sum = 0;
    while (!q.is_empty()) sum += q.take().first;
    benchmark::DoNotOptimize(sum);
  }
}

} // namespace

BENCHMARK(BM_UniqueQueueFillDrainInt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UniqueQueueWorklistInt)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UniqueQueueFillDrainPair)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
