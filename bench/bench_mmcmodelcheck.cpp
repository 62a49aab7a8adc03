// Modal mu-calculus model checking on random transition systems of 10^5 and
// 10^6 states (three successors each, p and q at random) with a formula of
// three nested alternating fixpoints: building the numbered game (the whole
// procedure, reading the system included, then the exploration into an
// explicit game), reading the system alone, and solving the explicit game
// with the library's "recursive" solver. Positions per second are per
// second of processor time.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"

namespace {

// Infinitely often p along some path, unless from some point on every path
// keeps q, or the system can always step on.
const char* const formula_text = "nu X.mu Y.nu Z.(((p & <>X) | (q & []Y)) | <>Z)";

const std::string& system_text(int states) {
  static std::map<int, std::string> texts;
  auto& t = texts[states];
  if (t.empty()) {
    std::mt19937_64 rng(20240613u + static_cast<unsigned>(states));
    std::ostringstream out;
    out << "ts " << states - 1 << ";\nstart 0;\n";
    for (int s = 0; s < states; ++s) {
      out << s << ' ' << rng() % states << ',' << rng() % states << ',' << rng() % states;
      const bool p = rng() % 2, q = rng() % 4 == 0;
      out << (p ? " p" : " ") << (p && q ? ",q" : q ? "q" : "") << ";\n";
    }
    t = out.str();
  }
  return t;
}

void start_up() {
  static const bool done = (Quillon::startup(), true);
  (void)done;
}

Decisionprocedures::channel_triple quiet_channels() {
  return {Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
          Qormessage::add_anonymous_root_channel()};
}

Qorgames::explicit_initpg build(int states, const std::vector<std::string>& options) {
  std::istringstream in(system_text(states));
  const auto meta = Qormetaformula::eval_formula(Qorformulaparse::parse_expression(formula_text), {});
  auto r = Mmcmodelcheckinggame::modelchecking_proc(meta, in, options, quiet_channels());
  return Qorgames::build_explicit_initpg(r.game, nullptr);
}

std::vector<std::string> options_of(benchmark::State& state) {
  return state.range(1) ? std::vector<std::string>{"comp"} : std::vector<std::string>{};
}

void BM_ReadSystem(benchmark::State& state) {
  const std::string& text = system_text(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Qortransitionsysparser::parse_explicit_initts(text));
  state.counters["states/s"] = benchmark::Counter(static_cast<double>(state.iterations() * state.range(0)),
                                                  benchmark::Counter::kIsRate);
}

void BM_BuildGame(benchmark::State& state) {
  start_up();
  const int states = static_cast<int>(state.range(0));
  system_text(states);
  std::size_t positions = 0;
  for (auto _ : state) {
    auto g = build(states, options_of(state));
    positions = g.game.size();
    benchmark::DoNotOptimize(g);
  }
  state.counters["positions"] = static_cast<double>(positions);
  state.counters["positions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * positions), benchmark::Counter::kIsRate);
}

void BM_SolveGame(benchmark::State& state) {
  start_up();
  if (!Solverregistry::mem_solver("recursive")) {
    state.SkipWithError("the parity game library registers no solver \"recursive\"");
    return;
  }
  const auto g = build(static_cast<int>(state.range(0)), options_of(state));
  bool model = false;
  for (auto _ : state) {
    auto [winners, strategy] = Torvane::solve_explicit("recursive", g.game);
    model = winners[0] == 0;
    benchmark::DoNotOptimize(strategy);
  }
  state.counters["positions"] = static_cast<double>(g.game.size());
  state.counters["model"] = model ? 1 : 0;
  state.counters["positions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * g.game.size()), benchmark::Counter::kIsRate);
}

// (states, compaction)
BENCHMARK(BM_ReadSystem)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildGame)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_SolveGame)
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
