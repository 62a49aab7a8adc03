// The external-solver back ends on a game of 10^6 nodes and 4*10^6 edges:
// reading a full solution against the game (next to the plain solution
// reader), and a whole call whose command prints a ready solution file.
// Processor time covers this process only, so the call is also shown in
// real time.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/qorgames.hpp"
#include "quillon/src/torvanes/externalsolver.hpp"

namespace {

constexpr int nodes = 1000000;
constexpr int edges_per_node = 4;

const Qorgames::explicit_pg& sample_game() {
  static const Qorgames::explicit_pg game = [] {
    std::mt19937_64 rng(20240601);
    Qorgames::explicit_pg g(nodes);
    for (int i = 0; i < nodes; ++i) {
      auto& n = g[static_cast<std::size_t>(i)];
      n.priority = static_cast<std::int64_t>(rng() % 1000);
      n.owner = static_cast<int>(rng() % 2);
      for (int e = 0; e < edges_per_node; ++e) n.successors.push_back(static_cast<int>(rng() % nodes));
    }
    return g;
  }();
  return game;
}

// Every node answered, choosing its last successor.
const std::string& sample_solution() {
  static const std::string text = [] {
    const Qorgames::explicit_pg& g = sample_game();
    std::vector<int> winners(g.size()), strategy(g.size());
    for (std::size_t i = 0; i < g.size(); ++i) {
      winners[i] = static_cast<int>(i % 2);
      strategy[i] = g[i].successors.back();
    }
    std::string out;
    Qorgames::print_explicit_pg_solution_strategy(winners, strategy, [&out](const std::string& s) { out += s; });
    return out;
  }();
  return text;
}

void BM_PlainSolutionReader(benchmark::State& state) {
  const std::string& text = sample_solution();
  for (auto _ : state) benchmark::DoNotOptimize(Qorgameparser::parse_explicit_parity_solution(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainSolutionReader)->Unit(benchmark::kMillisecond);

void BM_SolutionForGame(benchmark::State& state) {
  const std::string& text = sample_solution();
  const Qorgames::explicit_pg& g = sample_game();
  for (auto _ : state) benchmark::DoNotOptimize(Externalsolver::solution_for_game(text, g));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SolutionForGame)->Unit(benchmark::kMillisecond);

// Game file written, "cat" of the ready solution run through the shell,
// solution read against the game, both files removed.
void BM_CallExternalWithCat(benchmark::State& state) {
  const Qorgames::explicit_pg& g = sample_game();
  char dir[] = "/tmp/bench_externalXXXXXX";
  if (mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string sol = std::string(dir) + "/ready.sol";
  std::ofstream(sol, std::ios::binary) << sample_solution();
  const std::vector<std::string> args{"cat " + Externalsolver::shell_quote(sol) + " #"};
  for (auto _ : state) benchmark::DoNotOptimize(Externalsolver::call_external_solver(args, g));
  std::remove(sol.c_str());
  rmdir(dir);
}
BENCHMARK(BM_CallExternalWithCat)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
