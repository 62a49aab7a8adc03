// Reading and writing the parity game text of a game with 10^6 nodes and
// 4*10^6 edges, and exploring a numbered on-the-fly game of that size.
// Rates are bytes of game text per second of processor time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/qorgames.hpp"

namespace {

// Also the modulus for the successors in the exploration benchmark, so both kinds of game have the
// same range of positions.
constexpr int nodes = 1000000;
constexpr int edges_per_node = 4;

// Built on the first call and shared by the benchmarks; the fixed seed gives each run the same
// game. Successors are drawn independently, so a node may list the same one twice or point to
// itself.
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

// Callers fetch the text before their timing loop, so neither building the game nor printing it
// counts towards a reading time.
const std::string& sample_text() {
  static const std::string text = [] {
    std::string s;
    Qorgames::print_explicit_pg(sample_game(), [&s](const std::string& p) { s += p; });
    return s;
  }();
  return text;
}

std::string temp_path(const char* name) {
  // An unset or empty TMPDIR falls back to /tmp. File names are fixed, so a later run overwrites
  // what an earlier one left behind.
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// Freeing the game of the previous iteration is not part of reading.
void release(benchmark::State& state, Qorgames::explicit_pg& g) {
  state.PauseTiming();
  // Swapping with an empty temporary gives the storage back while the clock is paused; clear()
  // would keep the capacity, and the next assignment would then free it inside the timed part.
  Qorgames::explicit_pg().swap(g);
  state.ResumeTiming();
}

void BM_ReadGameFromMemory(benchmark::State& state) {
  const std::string& text = sample_text();
  Qorgames::explicit_pg g;
  for (auto _ : state) {
    release(state, g);
    g = Qorgameparser::parse_explicit_pg(std::string_view(text));
    benchmark::DoNotOptimize(g.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_ReadGameFromFile(benchmark::State& state) {
  const std::string& text = sample_text();
  const std::string path = temp_path("bench_gamereader_in.gm");
  {
    // The inner block destroys the stream, which flushes and closes the file before the first
    // iteration opens it for reading.
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  Qorgames::explicit_pg g;
  for (auto _ : state) {
    release(state, g);
    // Opened anew in each iteration, because the previous parse has consumed its stream; the cost
    // of opening is therefore part of the figure.
    std::ifstream in(path, std::ios::binary);
    g = Qorgameparser::parse_explicit_pg(in);
    benchmark::DoNotOptimize(g.data());
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void BM_WriteGameToFile(benchmark::State& state) {
  const Qorgames::explicit_pg& g = sample_game();
  const std::string path = temp_path("bench_gamereader_out.gm");
  std::size_t written = 0;
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // Reset along with the truncating "wb" open, so after the loop it holds the size of one
    // complete text rather than a sum over iterations.
    written = 0;
    Qorgames::print_explicit_pg(g, [f, &written](const std::string& s) {
      std::fwrite(s.data(), 1, s.size(), f);
      written += s.size();
    });
    // Closing inside the loop charges the flush of the last buffered bytes to the iteration that
    // wrote them.
    std::fclose(f);
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(written));
}

// A numbered game over integer positions: each position has four
// pseudo-random successors among 10^6 positions.
void BM_ExploreNumberedGame(benchmark::State& state) {
  // The game is given by functions alone, which compute everything from the position and keep no
  // state, so nothing learnt in one iteration speeds up the next.
  Qorgames::initpg<int> g;
  g.initial = 0;
  g.delta = [](const int& s) {
    std::vector<int> r;
    // The added 1 matters for position 0: without it x would be 0, and shifting and multiplying
    // keep 0 at 0, so all four successors would be 0 and the exploration would end after one
    // position. Overflow wraps, as the type is unsigned.
    std::uint64_t x = static_cast<std::uint64_t>(s) * 0x9e3779b97f4a7c15ULL + 1;
    for (int e = 0; e < edges_per_node; ++e) {
      x ^= x >> 29;
      x *= 0xbf58476d1ce4e5b9ULL;
      x ^= x >> 32;
      // The remainder lies in 0..999999, so the cast to int cannot overflow and positions stay
      // non-negative, which the remainders in omega and player rely on.
      r.push_back(static_cast<int>(x % nodes));
    }
    return r;
  };
  g.omega = [](const int& s) { return static_cast<std::int64_t>(s % 7); };
  g.player = [](const int& s) { return s % 2 == 0; };
  g.format = [](const int&) { return std::string(); };
  g.info.compare = Qorbasedata::comparator<int>([](const int& a, const int& b) { return a < b ? -1 : (b < a ? 1 : 0); });
  std::size_t n = 0;
  for (auto _ : state) {
    // Numbering is created inside the loop, so each iteration pays for discovering the positions
    // again.
    auto numbered = Qorgames::get_int_cached_initpg<int>(g, nullptr);
    auto e = Qorgames::build_explicit_initpg(numbered.game, nullptr);
    // Only positions reachable from 0 are explored, so this can be somewhat below 10^6.
    n = e.game.size();
    benchmark::DoNotOptimize(e.game.data());
  }
  state.counters["nodes"] = static_cast<double>(n);
  // Items are edges, four for each explored node, with equal successors counted separately.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n) * edges_per_node);
}

} // namespace

BENCHMARK(BM_ReadGameFromMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGameFromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteGameToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExploreNumberedGame)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
