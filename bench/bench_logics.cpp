// Formula types of the logics: the road of a formula through a decision
// procedure (conversion, positive form, renaming, guarded transformation,
// decomposition, reordering by depth) on long conjunction chains and deep
// binder nestings.
#include <benchmark/benchmark.h>

#include <string>

#include "qorlib/src/formula/ctlstar/qorctlstarformula.hpp"
#include "qorlib/src/formula/ltmc/qorltmcformula.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/pdl/qorpdlformula.hpp"

namespace {

// A count of zero or less gives an empty string.
std::string rep(const std::string& s, int k) {
  std::string out;
  for (int i = 0; i < k; ++i) out += s;
  return out;
}

// Evaluates in an empty environment, so the texts passed here must not use definitions. Callers do
// this before their loop, which leaves parsing and evaluation untimed.
Qormetaformula::meta_ptr closed(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

// Builds the order in two steps: the result takes a decomposed formula and returns a comparator of
// its nodes, shallower first and equal depths tied. The comparator keeps a reference to that
// formula, so the formula must outlive it.
template <class D, class Depth>
auto by_depth(Depth depth) {
  return [depth](const D& d) {
    return Qorbasedata::comparator<typename decltype(d.nodes)::value_type>([&d, depth](const auto& a, const auto& b) {
      const auto x = depth(d, a), y = depth(d, b);
      return x < y ? -1 : (x > y ? 1 : 0);
    });
  };
}

// Every binder nested in the one before (all named X), half of them unguarded.
void BM_MmcRoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // For n = 1 the text is "(p | nu X . (q & <>X) | mu X . (X | []tt))". Each copy leaves two
  // parentheses open, which the "))" at the end close, and the next copy takes the place of tt.
  const auto meta = closed(rep("(p | nu X . (q & <>X) | mu X . (X | []", n) + "tt" + rep("))", n));
  namespace M = Qormmcformula;
  for (auto _ : state) {
    // Since all binders share the name X, they are told apart here, before the guardedness test
    // and the decomposition.
    M::mmc_formula f = M::make_uniquely_bound(M::formula_to_positive(M::eval_metaformula(meta)));
    // The X directly below its own mu is unguarded, which calls for the transformation. Its result
    // is a new formula, so the names are made unique once more.
    if (!M::is_guarded(f)) f = M::make_uniquely_bound(M::guarded_transform(f));
    // Held in a named local because the comparator made during the sort refers to the formula it
    // was given.
    const M::decomposed_formula d = M::normal_form_formula_to_decomposed_formula(f);
    benchmark::DoNotOptimize(M::sort_decomposed_formula(d, by_depth<M::decomposed_formula>(
                                                               [](const auto& t, const auto& x) { return M::get_formula_depth(t, x); })));
  }
}
// Two sizes show the growth: from 1000 to 3000 levels, linear cost would triple the time and
// quadratic cost would multiply it by nine.
BENCHMARK(BM_MmcRoad)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_LtmcRoad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Each copy again opens two parentheses; Y occurs directly below its own mu and so is unguarded,
  // while X stands behind a next operator.
  const auto meta = closed(rep("nu X . (p_1 & ()X) | mu Y . (Y | ()(q & ", n) + "tt" + rep("))", n));
  namespace L = Qorltmcformula;
  for (auto _ : state) {
    L::ltmc_formula f = L::make_uniquely_bound(L::formula_to_positive(L::eval_metaformula(meta)));
    if (!L::is_guarded(f)) f = L::make_uniquely_bound(L::guarded_transform(f));
    benchmark::DoNotOptimize(L::normal_form_formula_to_decomposed_formula(f));
  }
}
BENCHMARK(BM_LtmcRoad)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_CtlstarDecompose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  // The p names repeat after 100 conjuncts while each r name is new, so i = 101 gives "A((p_1) U E
  // X q) & !E G r_101 & ". The decomposition thus meets both repeated and fresh subformulas, and
  // the negation gives the positive form work to do.
  for (int i = 0; i < n; ++i) text += "A((p_" + std::to_string(i % 100) + ") U E X q) & !E G r_" + std::to_string(i) + " & ";
  const auto meta = closed(text + "tt");
  namespace C = Qorctlstarformula;
  for (auto _ : state) {
    const C::ctlstar_formula f = C::formula_to_positive(C::eval_metaformula(meta));
    benchmark::DoNotOptimize(C::normal_form_formula_to_decomposed_formula(f, C::ctlstar_formula_link_map));
  }
}
BENCHMARK(BM_CtlstarDecompose)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PdlDecompose(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  // For i = 51 the box reads "[(a|b_1)^*.(p_51)?]": programs b repeat after 50 conjuncts, but the
  // test inside the program is always new, so no two boxes are equal.
  for (int i = 0; i < n; ++i) text += "[(a|b_" + std::to_string(i % 50) + ")^*.(p_" + std::to_string(i) + ")?](p | <a.c>q) & ";
  const auto meta = closed(text + "tt");
  namespace P = Qorpdlformula;
  for (auto _ : state) {
    const P::pdl_formula f = P::formula_to_positive(P::eval_metaformula(meta));
    const P::decomposed_formula d = P::normal_form_formula_to_decomposed_formula(f, P::pdl_formula_link_map);
    // Sorting is timed here too, unlike in the CTL* benchmark, which stops after the
    // decomposition.
    benchmark::DoNotOptimize(P::sort_decomposed_formula(d, by_depth<P::decomposed_formula>(
                                                               [](const auto& t, const auto& x) { return P::get_formula_depth(t, x); })));
  }
}
BENCHMARK(BM_PdlDecompose)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
