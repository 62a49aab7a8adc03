// Game transformations on a random game of 10^6 nodes with out-degree 2 to 5
// and priorities below 100, against a plain copy (Copy); and the alternating
// transformation of a hub whose 10^6 successors all share its owner.
// Processor time.
#include <benchmark/benchmark.h>

#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/transformations.hpp"

using namespace Paritygame;
using namespace Transformations;

namespace {

// Two fixed inputs, the random game and the hub, are each built on first use and then shared by
// const reference. Most benchmarks pass one of them with a small lambda to run(), which times the
// call and the destruction of its result. Two need more preparation: AlternatingRestriction first
// makes a transformed game with a solution and strategy to map back, and UniquizePriorities takes
// a private copy because it works in place.
constexpr int kNodes = 1000000;

// The generator is seeded inside the initializer, so the game is the same whichever benchmark asks
// for it first.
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
      for (int k = 0; k < d; ++k) pg_add_edge(g, i, static_cast<node>(Qormaths::RandomUtils::draw_below(kNodes)));
    }
    return g;
  }();
  return g;
}

// Node 0 moves to every other node; all belong to player 0.
const paritygame& hub() {
  static const paritygame g = [] {
    // The extra slot is for the hub itself: node 0 plus successors 1 to kNodes.
    paritygame g = pg_create(kNodes + 1);
    for (node i = 0; i <= kNodes; ++i) {
      pg_set_priority(g, i, i % 7);
      pg_set_owner(g, i, 0);
    }
    for (node i = 1; i <= kNodes; ++i) {
      // The edge back to 0 gives every outer node a move, so the game has no dead ends. Together
      // the two calls add 2 * 10^6 edges, each joining nodes of the same owner.
      pg_add_edge(g, 0, i);
      pg_add_edge(g, i, 0);
    }
    return g;
  }();
  return g;
}

// The result of f is a temporary that dies at the end of the statement, so freeing the new game is
// timed along with building it. This holds for Copy too, which keeps the comparison even.
template <class F>
void run(benchmark::State& state, const paritygame& g, F&& f) {
  for (auto _ : state) benchmark::DoNotOptimize(f(g));
}

void Copy(benchmark::State& s) { run(s, game(), [](const paritygame& g) { return pg_copy(g); }); }
void Alternating(benchmark::State& s) {
  run(s, game(), [](const paritygame& g) { return alternating_transformation(g, true); });
}
void AlternatingHub(benchmark::State& s) {
  run(s, hub(), [](const paritygame& g) { return alternating_transformation(g, true); });
}
// Only the way back is timed; the transformation runs once beforehand. The solution and strategy
// are filled in by hand, not computed by a solver: player 0 is entered as winner everywhere and
// each node picks its first successor. Both are indexed by the nodes of t, not of g.
void AlternatingRestriction(benchmark::State& s) {
  const paritygame& g = game();
  const paritygame t = alternating_transformation(g, true);
  solution sol(static_cast<std::size_t>(t.size()), 0);
  strategy str(static_cast<std::size_t>(t.size()), -1);
  // Reading successors[0] requires that no node of t is without successors.
  for (node v = 0; v < t.size(); ++v) str[static_cast<std::size_t>(v)] = t[v].successors[0];
  for (auto _ : s) benchmark::DoNotOptimize(alternating_revertive_restriction(g, t, sol, str));
}
void EscapeCycles(benchmark::State& s) {
  run(s, game(), [](const paritygame& g) { return cheap_escape_cycles_transformation(g, true); });
}
void CompressNodes(benchmark::State& s) { run(s, game(), [](const paritygame& g) { return compress_nodes(g); }); }
void SortByPriority(benchmark::State& s) { run(s, game(), [](const paritygame& g) { return sort_game_by_prio(g); }); }
void UniquizePriorities(benchmark::State& s) {
  // The copy keeps the shared game unchanged for the other benchmarks. It is made once, before
  // timing, and each iteration works on what the previous one left in c.
  paritygame c = pg_copy(game());
  for (auto _ : s) {
    uniquize_prios_inplace(c);
    benchmark::DoNotOptimize(c);
  }
}
void MinMaxSwap(benchmark::State& s) {
  run(s, game(), [](const paritygame& g) { return min_max_swap_transformation(g); });
}
void SingleScc(benchmark::State& s) {
  run(s, game(), [](const paritygame& g) { return single_scc_transformation(g); });
}
void PriorityAlignment(benchmark::State& s) {
  run(s, game(), [](const paritygame& g) { return prio_alignment_transformation(g); });
}
void NormalForm(benchmark::State& s) {
  run(s, game(), [](const paritygame& g) { return normal_form_translation(g); });
}
void Dummy(benchmark::State& s) { run(s, game(), [](const paritygame& g) { return dummy_transformation(g); }); }

} // namespace

BENCHMARK(Copy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(Alternating)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(AlternatingHub)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(AlternatingRestriction)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(EscapeCycles)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(CompressNodes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(SortByPriority)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(UniquizePriorities)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(MinMaxSwap)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(SingleScc)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(PriorityAlignment)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(NormalForm)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(Dummy)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

BENCHMARK_MAIN();
