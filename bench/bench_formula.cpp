// Formula language: lexing and parsing large texts, evaluating long chains
// and deep nestings of definition uses.
#include <benchmark/benchmark.h>

#include <string>

#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"

namespace {

// Reserves the exact final length first, so the appends never reallocate. A count of zero gives an
// empty string; k must not be negative, since the cast would turn it into a huge reservation.
std::string rep(const std::string& s, int k) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(k));
  for (int i = 0; i < k; ++i) out += s;
  return out;
}

void BM_ParseFlat(benchmark::State& state) {
  // Each copy is 29 characters and ends in an open conjunction, so the closing tt supplies the
  // last operand; 10000 copies make a text of 290002 bytes.
  const std::string text = rep("(p & <a>q_1) | mu X . [b]X & ", static_cast<int>(state.range(0))) + "tt";
  for (auto _ : state) benchmark::DoNotOptimize(Qorformulaparse::parse_expression(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFlat)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParseDeep(benchmark::State& state) {
  // For a count of 2 this gives "((p) & q) & q": all parentheses open before the first atom, so
  // nesting is as deep as the count.
  const std::string text = rep("(", static_cast<int>(state.range(0))) + "p" + rep(") & q", static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Qorformulaparse::parse_expression(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDeep)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EvalClosed(benchmark::State& state) {
  // Parsed once outside the loop, so only evaluation is timed. The text uses no definitions, hence
  // the empty environment.
  const auto f = Qorformulaparse::parse_expression(rep("(p & <a>q_1) | mu X . [b]X & ", static_cast<int>(state.range(0))) + "tt");
  for (auto _ : state) benchmark::DoNotOptimize(Qormetaformula::eval_formula(f, {}));
}
BENCHMARK(BM_EvalClosed)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_EvalChain(benchmark::State& state) {
  // Each use rewrites to just one other use: #g(2), #g(1), #g(0), then p by the tt case. The
  // result stays p however long the chain is.
  const auto env = Qorformulaparse::parse("#g($n) := \\ $n > 0 -> #g($n - 1) \\ tt -> p;");
  const auto f = Qorformulaparse::parse_expression("#g(" + std::to_string(state.range(0)) + ")");
  for (auto _ : state) benchmark::DoNotOptimize(Qormetaformula::eval_formula(f, env));
}
BENCHMARK(BM_EvalChain)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_EvalNesting(benchmark::State& state) {
  // Here each recursive use sits below a diamond and beside a conjunct, so the result grows with
  // the argument: #f(2) yields q_2, then q_1, then p innermost.
  const auto env = Qorformulaparse::parse("#f($n) := \\ $n > 0 -> <>#f($n - 1) & q_$n \\ tt -> p;");
  const auto f = Qorformulaparse::parse_expression("#f(" + std::to_string(state.range(0)) + ")");
  for (auto _ : state) benchmark::DoNotOptimize(Qormetaformula::eval_formula(f, env));
}
BENCHMARK(BM_EvalNesting)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
