// CTL and CTL* validity on a growing valid family: n propositions passed on
// round a cycle, "((A G ((p1 ==> A X p2) & ... & (pn ==> A X p1))) & p1) ==>
// A G (p1 | ... | pn)". Building the numbered game (the whole procedure, then
// the exploration into an explicit game) and solving the explicit game with
// the library's "recursive" solver. Positions per second are per second of
// processor time.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/ctl/ctlvaliditygame.hpp"
#include "quillon/src/automata/ctlstar/ctlstarvaliditygame.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"

namespace {

std::string family(int n) {
  std::string steps, any;
  for (int i = 1; i <= n; ++i) {
    const std::string p = "p" + std::to_string(i), next = "p" + std::to_string(i % n + 1);
    steps += (i > 1 ? " & " : "") + std::string("(") + p + " ==> (A X " + next + "))";
    any += (i > 1 ? " | " : "") + p;
  }
  return "((A G (" + steps + ")) & p1) ==> (A G (" + any + "))";
}

void start_up() {
  static const bool done = (Quillon::startup(), true);
  (void)done;
}

Decisionprocedures::channel_triple quiet_channels() {
  return {Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
          Qormessage::add_anonymous_root_channel()};
}

// range(0): n; range(1): 0 CTL, 1 CTL*; range(2): literal propagation.
Qorgames::explicit_initpg build(const benchmark::State& state) {
  const auto meta = Qormetaformula::eval_formula(
      Qorformulaparse::parse_expression(family(static_cast<int>(state.range(0)))), {});
  const std::vector<std::string> options =
      state.range(2) ? std::vector<std::string>{"litpro"} : std::vector<std::string>{};
  const auto r = state.range(1) ? Ctlstarvaliditygame::validity_proc(meta, options, quiet_channels())
                                : Ctlvaliditygame::validity_proc(meta, options, quiet_channels());
  return Qorgames::build_explicit_initpg(r.game, nullptr);
}

void BM_BuildGame(benchmark::State& state) {
  start_up();
  std::size_t positions = 0;
  for (auto _ : state) {
    auto g = build(state);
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
  const auto g = build(state);
  bool valid = false;
  for (auto _ : state) {
    auto [winners, strategy] = Torvane::solve_explicit("recursive", g.game);
    valid = winners[0] == 0;
    benchmark::DoNotOptimize(strategy);
  }
  state.counters["positions"] = static_cast<double>(g.game.size());
  state.counters["valid"] = valid ? 1 : 0;
  state.counters["positions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * g.game.size()), benchmark::Counter::kIsRate);
}

// (n, CTL*, literal propagation)
BENCHMARK(BM_BuildGame)->ArgsProduct({{6, 8, 10}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SolveGame)->ArgsProduct({{6, 8, 10}, {0, 1}, {0}})->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
