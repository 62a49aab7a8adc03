// Determinising a 20-state Büchi automaton into a parity automaton over
// history trees, exploring every reachable deterministic state under both
// letters.
//
// The automaton: states 0..19 over letters {0, 1}, drawn from
// std::mt19937_64 with seed 1; state q is accepting when the draw for it is
// divisible by 3, and under each letter it has 1 or 2 drawn successors. Its
// determinisation has 11462 reachable states.
//
// BM_DeterminisePipeline runs the chain the decision procedures use: the
// source numbered and memoised, the history-tree construction, its states
// numbered and its transitions and priorities memoised, explored breadth-first.
// BM_DeterminiseSteps explores the bare construction with a hash table keyed
// by the tree hash, to show the cost of the steps alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "qorlib/src/automata/qorautohelper.hpp"
#include "qorlib/src/automata/qorautotransform.hpp"

namespace {

using Qorautohelper::number;
using Succ = std::vector<std::vector<std::vector<int>>>;

constexpr int kStates = 20;
constexpr int kLetters = 2;

struct Source {
  Succ succ;
  std::vector<char> accepting;
};

Source make_source() {
  std::mt19937_64 g(1);
  Source s;
  s.succ.assign(kStates, std::vector<std::vector<int>>(kLetters));
  s.accepting.assign(kStates, 0);
  for (int q = 0; q < kStates; ++q) {
    s.accepting[q] = g() % 3 == 0;
    for (int l = 0; l < kLetters; ++l) {
      const int k = 1 + static_cast<int>(g() % 2);
      auto& row = s.succ[q][l];
      for (int i = 0; i < k; ++i) {
        const int t = static_cast<int>(g() % kStates);
        if (std::find(row.begin(), row.end(), t) == row.end()) row.push_back(t);
      }
    }
  }
  return s;
}

Qorautomata::NBA<int, int> as_nba(const Source& s) {
  const Qorautomata::value_descriptor<int> d{Qorbasedata::Comparators::default_<int>(),
                                             [](const int& x) { return std::to_string(x); }};
  auto succ = std::make_shared<Succ>(s.succ);
  auto acc = std::make_shared<std::vector<char>>(s.accepting);
  return Qorautomata::NBA<int, int>::build(
      d, d, 0,
      [succ](const int& q, const int& l) -> Qorbasedata::cb_iterator<int> {
        const std::vector<int>* row = &(*succ)[q][l];
        return [succ, row](const std::function<bool(const int&)>& f) {
          for (int t : *row)
            if (!f(t)) return;
        };
      },
      [acc](const int& q) { return static_cast<bool>((*acc)[q]); });
}

void BM_DeterminisePipeline(benchmark::State& state) {
  const Source src = make_source();
  number states = 0, edges = 0, src_edges = 0;
  for (auto _ : state) {
    using namespace Qorautohelper;
    const auto nm = NMANumbering::make2(as_nba(src));
    const auto nd = NMADeltaCache::make(NMANumbering::automaton2(nm));
    const auto nba = NMAAcceptCache::automaton(NMAAcceptCache::make(NMADeltaCache::automaton(nd)));
    const auto dpa = Qorautotransform::NBAToDPA::transform(nba, kStates);
    const auto dm = DMANumbering::make2(dpa);
    const auto dd = DMADeltaCache::make(DMANumbering::automaton2(dm));
    const auto d = DMAAcceptCache::automaton(DMAAcceptCache::make(DMADeltaCache::automaton(dd)));
    for (number i = 0; i < DMANumbering::state_size2(dm); ++i) {
      benchmark::DoNotOptimize(d.accept(i));
      for (int l = 0; l < kLetters; ++l) benchmark::DoNotOptimize(d.delta(i, l));
    }
    states = DMANumbering::state_size2(dm);
    edges = DMADeltaCache::edge_size(dd);
    src_edges = NMADeltaCache::edge_size(nd);
  }
  state.counters["dpa_states"] = static_cast<double>(states);
  state.counters["dpa_transitions"] = static_cast<double>(edges);
  state.counters["nba_transitions"] = static_cast<double>(src_edges);
  state.counters["transitions_per_s"] =
      benchmark::Counter(static_cast<double>(edges), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DeterminisePipeline)->Unit(benchmark::kMillisecond);

void BM_DeterminiseSteps(benchmark::State& state) {
  const Source src = make_source();
  using St = Qorautotransform::NBAToDPA::state<int>;
  const auto dpa = Qorautotransform::NBAToDPA::transform(as_nba(src), kStates);
  const auto& cmp = dpa.states.first;
  struct Hash {
    std::size_t operator()(const St& s) const { return s.root.hash() ^ static_cast<std::size_t>(s.index); }
  };
  struct Eq {
    const Qorbasedata::comparator<St>* c;
    bool operator()(const St& a, const St& b) const { return (*c)(a, b) == 0; }
  };
  std::size_t states = 0;
  for (auto _ : state) {
    std::unordered_map<St, int, Hash, Eq> ids(1024, Hash{}, Eq{&cmp});
    std::vector<St> todo{dpa.initial};
    ids.emplace(dpa.initial, 0);
    for (std::size_t i = 0; i < todo.size(); ++i) {
      for (int l = 0; l < kLetters; ++l) {
        St next = dpa.delta(todo[i], l);
        if (ids.emplace(next, static_cast<int>(todo.size())).second) todo.push_back(std::move(next));
      }
    }
    states = todo.size();
  }
  state.counters["dpa_states"] = static_cast<double>(states);
  state.counters["steps_per_s"] =
      benchmark::Counter(static_cast<double>(states * kLetters), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DeterminiseSteps)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
