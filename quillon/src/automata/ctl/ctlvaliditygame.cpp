/*
 * Connects the CTL trace automaton to the shared tableau game. validity_proc hands pipeline and
 * show_stats to Ctltableaugame::run; pipeline builds the automaton in two stages, which fill the
 * same records that show_stats later reads. get_validity_game is the direct way in for a caller
 * that already has a deterministic automaton.
 */
#include "quillon/src/automata/ctl/ctlvaliditygame.hpp"

#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/ctl/ctltracenba.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Ctlvaliditygame {

namespace {

using Ctltableaugame::tableau_automaton;
namespace S = Ctlautomatonstages;
namespace R = Ctltracenba;

// Copies the callbacks of the automaton and leaves memoised at false, since nothing is known here
// about how a.delta works.
tableau_automaton reading(const trace_dba& a) {
  tableau_automaton t;
  t.initial = a.initial;
  t.step = a.delta;
  const auto accept = a.accept;
  t.priority = [accept](std::int64_t q) -> std::int64_t { return accept(q) ? 1 : 0; };
  t.text = a.states.second;
  t.compare = a.states.first;
  return t;
}

// The co-Büchi trace automaton ["ncoba"], its breakpoint construction ["dba"].
tableau_automaton pipeline(const R::tableau_context& c, S::records& rec) {
  // Both stages get rule_code, so that a rule can be looked up as one integer instead of a
  // variant.
  const auto ncoba =
      S::nondeterministic<R::trace_state, R::trace_rule, bool>(R::ctl_trace_nba(c), "ncoba", R::state_hash, R::rule_code, rec);
  const auto dba = S::breakpoint<R::trace_rule>(ncoba.automaton, "dba", R::rule_code, rec);
  tableau_automaton t = reading(dba.automaton);
  // Set only on this path, where delta comes from the breakpoint stage; it tells the game to keep
  // no table of its own in front of step.
  t.memoised = true;
  return t;
}

// The value is computed at the time of the call, not when it was recorded; an unknown name yields
// 0.
std::int64_t statistic(const S::records& rec, const std::string& name) {
  for (const auto& [n, value] : rec.statistics)
    if (n == name) return value();
  return 0;
}

void show_stats(const S::records& rec, std::int64_t count, const Decisionprocedures::channel_triple& ch) {
  // The timers depend on the timing flag, but the game size is shown in either case.
  if (rec.timing) Decisionharness::send_statistics(ch.progress, rec.statistics, rec.timers);
  Decisionharness::show_game_size(ch, count,
                                  " (NcoBA " + std::to_string(statistic(rec, "ncoba_states")) + " , DBA " +
                                      std::to_string(statistic(rec, "dba_states")) + ")");
}

} // namespace

validity_game get_validity_game(const R::tableau_context& context, const trace_dba& automaton, bool litpro) {
  return Ctltableaugame::get_validity_game(context, reading(automaton), litpro, Ctltableaugame::logic::ctl);
}

Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& formula,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels) {
  return Ctltableaugame::run(formula, Ctltableaugame::read_options(options), channels, Ctltableaugame::logic::ctl,
                             pipeline, show_stats);
}

void register_() { Validitygamesregistry::register_validity_procedure(validity_proc, "ctl", "Decision Procedure For CTL"); }

} // namespace Ctlvaliditygame
