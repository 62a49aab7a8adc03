// Interval sets: building from shuffled values, membership and the set
// algebra on sets of many intervals; subsuming insertions into set families.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "qorlib/src/data/qorset.hpp"

namespace {

using Qorset::IntervalSet;
using Set = IntervalSet<int>;

// A permutation of 0..n-1: each value occurs exactly once, and the same seed gives the same order.
std::vector<int> shuffled(std::int64_t n, std::uint64_t seed) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  std::shuffle(v.begin(), v.end(), std::mt19937_64(seed));
  return v;
}

// n intervals of lengths 1..8 with gaps of 2..9 between them, from start.
std::vector<std::pair<int, int>> runs(std::int64_t n, int start, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::pair<int, int>> out;
  int at = start;
  for (std::int64_t i = 0; i < n; ++i) {
    const int len = 1 + static_cast<int>(rng() % 8);
    out.emplace_back(at, at + len - 1);
    // The gap of at least 2 keeps neighbouring runs from touching, so they cannot merge and n runs
    // stay n intervals. From 0 with length 3 the run is (0, 2), and the next one starts somewhere
    // in 5..12.
    at += len + 2 + static_cast<int>(rng() % 8);
  }
  return out;
}
// Inserts the runs in a shuffled order, so that new intervals land all over the set instead of at
// its upper end. The shuffle works on a copy, as callers go on using their own sorted list.
Set of_runs(const std::vector<std::pair<int, int>>& rs) {
  std::vector<std::pair<int, int>> order = rs;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  Set s = Set::empty(Qorset::int_order());
  for (const auto& r : order) s = s.insert(r);
  return s;
}
// Both bounds are inclusive: (2, 4) gives 2, 3, 4.
std::vector<int> flat(const std::vector<std::pair<int, int>>& rs) {
  std::vector<int> v;
  for (const auto& [lo, hi] : rs)
    for (int x = lo; x <= hi; ++x) v.push_back(x);
  return v;
}

// Shuffled values of [0, n): the set ends as one interval.
void BM_IntervalSetAddShuffled(benchmark::State& state) {
  const auto v = shuffled(state.range(0), 12345);
  for (auto _ : state) {
    Set s = Set::empty(Qorset::int_order());
    // add returns the new set, so the result must be assigned back. Intervals appear, grow and
    // join on the way: adding 2, 0, 1 gives {2}, then {0} and {2}, then 0..2.
    for (int x : v) s = s.add(x);
    benchmark::DoNotOptimize(s);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IntervalSetMem(benchmark::State& state) {
  const auto rs = runs(state.range(0), 0, 1);
  const Set s = of_runs(rs);
  // Probes every value from 0 to the end of the last run once, in random order, so the gaps supply
  // misses and the runs hits. Reading the last run requires at least one, so the argument must be
  // positive.
  const auto probes = shuffled(rs.back().second + 1, 2);
  for (auto _ : state) {
    // Summing the answers keeps each lookup's result in use, so the compiler cannot drop the
    // calls.
    std::int64_t hits = 0;
    for (int x : probes) hits += s.mem(x);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(probes.size()));
}

// Two interleaved sets of n intervals each.
template <int Op>
void BM_IntervalSetAlgebra(benchmark::State& state) {
  // Different seeds and a shifted start make the two sets overlap only in part, so neither
  // operation meets equal or wholly separate operands.
  const Set a = of_runs(runs(state.range(0), 0, 3)), b = of_runs(runs(state.range(0), 3, 4));
  for (auto _ : state) {
    // Op is 0 for union, 1 for intersection and anything else for difference; the registrations
    // below give each number its readable name and must keep to this order.
    if constexpr (Op == 0) benchmark::DoNotOptimize(a.union_(b));
    else if constexpr (Op == 1) benchmark::DoNotOptimize(a.inter(b));
    else benchmark::DoNotOptimize(a.diff(b));
  }
  // Counts the input intervals of both sets, not those of the result, so the rates of the three
  // operations can be compared.
  state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}

// Reference figure: the same union over the elements with std::set.
void BM_StdSetUnionOfElements(benchmark::State& state) {
  // Same lengths, starts and seeds as the interval algebra, so both benchmarks unite the same
  // values.
  const auto va = flat(runs(state.range(0), 0, 3)), vb = flat(runs(state.range(0), 3, 4));
  const std::set<int> a(va.begin(), va.end()), b(vb.begin(), vb.end());
  for (auto _ : state) {
    // insert changes its set, so each iteration needs a fresh copy; otherwise the second one would
    // find all elements present already. The copy is part of the measured time.
    std::set<int> u = a;
    u.insert(b.begin(), b.end());
    benchmark::DoNotOptimize(u);
  }
  // Still counted in intervals, not elements, to match the interval union's rate.
  state.SetItemsProcessed(state.iterations() * 2 * state.range(0));
}

// Random sets of up to 6 elements out of 64, each stored dropping its
// stored supersets.
void BM_SetFamilyAddSubsumeSupersets(benchmark::State& state) {
  using Family = Qorset::SetFamily<int, int>;
  const auto& cmp = Qorbasedata::Comparators::default_<int>();
  std::mt19937_64 rng(5);
  std::vector<Qorset::TreeSet<int>> sets;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    Qorset::TreeSet<int> s = Qorset::TreeSet<int>::empty(cmp);
    // The size is drawn once, when the loop starts. Repeated draws collapse, so 3, 9, 3 leaves a
    // set of two elements.
    for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) s = s.add(static_cast<int>(rng() % 64));
    sets.push_back(s);
  }
  for (auto _ : state) {
    Family f = Family::empty(cmp);
    // Small sets prune the family: storing {3, 7} drops a stored {3, 7, 9}. The index serves as
    // the value kept with the set.
    for (std::size_t i = 0; i < sets.size(); ++i) f = f.add_subsume_supersets({sets[i], static_cast<int>(i)});
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_IntervalSetAddShuffled)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntervalSetMem)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntervalSetAlgebra<0>)->Name("BM_IntervalSetUnion")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntervalSetAlgebra<1>)->Name("BM_IntervalSetInter")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntervalSetAlgebra<2>)->Name("BM_IntervalSetDiff")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdSetUnionOfElements)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetFamilyAddSubsumeSupersets)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
