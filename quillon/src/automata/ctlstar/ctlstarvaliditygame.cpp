#include "quillon/src/automata/ctlstar/ctlstarvaliditygame.hpp"

#include <cstdint>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/ctlstar/ctlplustracenba.hpp"
#include "quillon/src/automata/ctlstar/ctlstartracenba.hpp"
#include "quillon/src/automata/ctlstar/ctlstartracenba2.hpp"
#include "quillon/src/automata/ctlstar/ctlstarthreadnba.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Ctlstarvaliditygame {

namespace {

using Ctltableaugame::tableau_automaton;
namespace S = Ctlautomatonstages;
namespace R = Ctltracenba;
namespace T = Ctlstarthreadnba;

tableau_automaton reading(const trace_dpa& a) {
  tableau_automaton t;
  t.initial = a.initial;
  t.step = a.delta;
  t.priority = a.accept;
  t.text = a.states.second;
  t.compare = a.states.first;
  return t;
}

// Whether every path quantifier governs a Boolean combination of next, until
// and release formulas over state formulas. The CTL+ automaton follows one
// release or one until-free E-block only, so beyond this fragment it would
// give wrong verdicts and counter-models that are none. Each (node, context)
// pair is visited once, with an explicit stack.
bool in_ctlplus(const Ctlblocks::formula_view& f) {
  using Ctlblocks::kind;
  // Context bit: 1 for a path position (under a quantifier, outside
  // temporal operands), 0 for a state position.
  std::vector<std::uint8_t> seen(static_cast<std::size_t>(f.size()) * 2, 0);
  std::vector<std::pair<int, int>> stack{{f.root(), 0}};
  while (!stack.empty()) {
    const auto [i, path] = stack.back();
    stack.pop_back();
    auto& mark = seen[static_cast<std::size_t>(i) * 2 + static_cast<std::size_t>(path)];
    if (mark) continue;
    mark = 1;
    const auto& n = f.node(i);
    switch (n.k) {
      case kind::quant: stack.emplace_back(n.a, 1); break;
      case kind::branch:
        stack.emplace_back(n.a, path);
        stack.emplace_back(n.b, path);
        break;
      case kind::next:
        if (!path) return false;
        stack.emplace_back(n.a, 0);
        break;
      case kind::temporal:
        if (!path) return false;
        stack.emplace_back(n.a, 0);
        stack.emplace_back(n.b, 0);
        break;
      default: break;
    }
  }
  return true;
}

// "ctlplus": the CTL+ trace automaton ["nba"], breakpoints ["dba"], accepting
// states priority 1. Formulas outside CTL+ are refused.
tableau_automaton ctlplus(const R::tableau_context& c, S::records& rec) {
  namespace P = Ctlplustracenba;
  if (!in_ctlplus(*c.formula)) throw Qorexceptions::Failure("Formula is not able to be interpreted as CTL+");
  const auto nba = S::nondeterministic<P::trace_state, R::trace_rule, bool>(P::ctlplus_trace_nba(c), "nba", P::state_hash,
                                                                            R::rule_code, rec);
  const auto dba = S::breakpoint<R::trace_rule>(nba.automaton, "dba", R::rule_code, rec);
  tableau_automaton t = reading(Qorautomata::asDPA2(dba.automaton, 1, 0));
  t.memoised = true;
  return t;
}

// "nba2": the focused trace automaton ["nba"], history trees ["dpa"].
tableau_automaton nba2(const R::tableau_context& c, S::records& rec) {
  namespace F = Ctlstartracenba2;
  const auto nba = S::nondeterministic<F::trace_state, R::trace_rule, bool>(F::ctlstar_trace_nba2(c), "nba", F::state_hash,
                                                                            R::rule_code, rec);
  const auto dpa = S::history<R::trace_rule>(nba.automaton, F::ctlstar_trace_nba2_state_size(c.formula->source()), "dpa",
                                              R::rule_code, rec);
  tableau_automaton t = reading(dpa.automaton);
  t.memoised = true;
  return t;
}

// The default: the A-block thread automaton ["nba_a"], the E-block one
// ["nba_e"] and its breakpoints ["dba_e"], the trace automaton over both
// ["nba"], history trees ["dpa"].
tableau_automaton standard(const R::tableau_context& c, S::records& rec) {
  namespace M = Ctlstartracenba;
  const auto& d = c.formula->shared();
  const auto nba_a = S::nondeterministic<T::thread_state, T::thread_rule, bool>(T::ctlstar_thread_nba_a_block(d), "nba_a",
                                                                                T::state_hash, T::rule_code, rec);
  const auto nba_e = S::nondeterministic<T::thread_state, T::thread_rule, bool>(T::ctlstar_thread_nba_e_block(d), "nba_e",
                                                                                T::state_hash, T::rule_code, rec);
  const auto dba_e = S::breakpoint<T::thread_rule>(nba_e.automaton, "dba_e", T::rule_code, rec);
  const auto nba = S::nondeterministic<M::trace_state, R::trace_rule, bool>(
      M::ctlstar_trace_nba(c, dba_e.automaton, nba_a.automaton), "nba", M::state_hash, R::rule_code, rec);
  const std::int64_t b = T::ctlstar_thread_nba_size(*d);
  const auto dpa = S::history<R::trace_rule>(nba.automaton, M::ctlstar_trace_nba_state_size(*d, b, b), "dpa",
                                              R::rule_code, rec);
  tableau_automaton t = reading(dpa.automaton);
  t.memoised = true;
  return t;
}

void show_stats(const S::records& rec, std::int64_t, const Decisionprocedures::channel_triple& ch) {
  Decisionharness::send_statistics(ch.main, rec.statistics, {});
  if (rec.timing) Decisionharness::send_statistics(ch.progress, {}, rec.timers);
}

} // namespace

validity_game get_validity_game(const R::tableau_context& context, const trace_dpa& automaton, bool litpro) {
  return Ctltableaugame::get_validity_game(context, reading(automaton), litpro, Ctltableaugame::logic::ctlstar);
}

Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& formula,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels) {
  const Ctltableaugame::options o = Ctltableaugame::read_options(options);
  const Ctltableaugame::pipeline p = o.ctlplus ? Ctltableaugame::pipeline(ctlplus)
                                              : (o.nba2 ? Ctltableaugame::pipeline(nba2) : Ctltableaugame::pipeline(standard));
  return Ctltableaugame::run(formula, o, channels, Ctltableaugame::logic::ctlstar, p, show_stats);
}

void register_() {
  Validitygamesregistry::register_validity_procedure(validity_proc, "ctlstar", "Decision Procedure For CTL*");
}

} // namespace Ctlstarvaliditygame
