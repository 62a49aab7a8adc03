/*
 * Decides validity of a linear-time formula through a parity game on sequents, in which a
 * deterministic automaton watches the formula threads. The game engine is shared with the labelled
 * modal logic; the code here supplies the flat formula, the thread letters and the special letter
 * for a step in time. validity_proc prepares and sorts the formula, builds the automata over it,
 * and then numbers the game that uses both. Formula, automata and game must agree on node numbers,
 * because letters refer to nodes by number.
 */
#include "quillon/src/automata/ltmc/ltmcvaliditygame.hpp"

#include <optional>
#include <utility>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Ltmcvaliditygame {

namespace E = Lmmcvaliditygame::Engine;

std::shared_ptr<const E::flat_formula> flatten(std::shared_ptr<const decomposed_formula> formula) {
  namespace Dn = Qorltmcformula::Decomposed;
  if (!formula) throw Qorexceptions::InvalidArgument("Ltmcvaliditygame: no formula");
  auto f = Validitycore::flatten<Dn::Bool, Dn::Var, Dn::Branch, Dn::Prop>(
      *formula, Mmcthreadnba::max_letter_node, "Ltmcvaliditygame",
      [](const decomposed_node& node, const auto& bad, const auto& node_ok) {
        // The core takes the four kinds named as template arguments itself, so a node arriving
        // here is a Next; std::get would throw on another kind.
        const auto& nx = std::get<Dn::Next>(node);
        if (!node_ok(nx.child)) bad("next");
        return E::flat_node{E::node_kind::Next, false, nx.child, 0, 0};
      });
  // Captures the shared pointer by value, so the formula lives as long as the flat form that
  // prints its nodes.
  f->node_text = [formula](int i) { return Qorltmcformula::format_decomposed_formula(*formula, i); };
  f->linear = true;
  f->failure = "Ltmcvaliditygame.delta";
  return f;
}

validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dpa& dpa, bool litpro,
                                bool unguarded) {
  auto core = std::make_shared<E::game_core>(
      flatten(std::move(formula)),
      E::make_stepper<thread_letter>(dpa, Ltmcthreadnba::letter_of_code, Ltmcthreadnba::next_code), litpro,
      unguarded);
  // The game interface and the second field share one core, so both work on the same state.
  return {E::as_initpg(core), core};
}

simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node) {
  // Copies and flattens the whole formula on every call, so the cost grows with the formula even
  // when few literals are given.
  return E::simplify(flatten(std::make_shared<const decomposed_formula>(formula)), literals, node);
}

int compare_formula(const decomposed_node& a, const decomposed_node& b) {
  namespace Dn = Qorltmcformula::Decomposed;
  const auto* ba = std::get_if<Dn::Branch>(&a);
  const auto* bb = std::get_if<Dn::Branch>(&b);
  // A negative result puts a first, so a disjunction against a conjunction gives -1 and the
  // swapped call gives 1. The exception reorders nodes only within the Branch kind, which keeps
  // the order consistent for sorting.
  if (ba && bb && ba->is_or != bb->is_or) return ba->is_or ? -1 : 1;
  return Qorbasedata::structural_compare(a, b);
}

Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& meta,
                                                  const std::vector<std::string>& option_strings,
                                                  const Decisionprocedures::channel_triple& channels) {
  namespace Q = Qorltmcformula;
  namespace H = Decisionharness;
  using Lmmcvaliditygame::timer_list;
  using Qormessage::send_message;
  const H::options o = H::read_options(option_strings);

  // Sorting with compare_formula settles the node numbers. Automata and flat form below must both
  // be built from sorted, or a letter would name different nodes in each.
  const auto [sorted, unguarded] =
      Validitycore::fixpoint_front(channels, "Decision Procedure For Linear-Time Mu Calculus\n", H::ltmc_logic(), meta,
                                   o, Q::sort_decomposed_formula, Q::get_formula_depth, compare_formula,
                                   Q::decomposed_formula_subformula_cardinality, [](const Q::ltmc_formula&) {});

  Qortiming::timer t3 = H::begin_phase(channels.progress, "Initializing automata...");
  const bool stats_on = Qormessage::channel_is_listening(channels.progress);
  // Stays null when nobody listens to progress, and that null is what the automata, the numbering
  // and the statistics then receive.
  std::shared_ptr<timer_list> timers = stats_on ? std::make_shared<timer_list>() : nullptr;
  auto automata = E::make_thread_automata(Ltmcthreadnba::ltmc_thread_nba(sorted),
                                          Ltmcthreadnba::ltmc_thread_nba_state_size(*sorted), timers.get(),
                                          &Ltmcthreadnba::letter_code);
  auto core = std::make_shared<E::game_core>(
      flatten(sorted), E::direct_stepper(automata, Ltmcthreadnba::letter_of_code, Ltmcthreadnba::next_code), o.litpro,
      unguarded);
  // Shared because both the numbering of the game and the statistics below need the same counter.
  auto count = std::make_shared<std::int64_t>(0);
  // The position conversions are not kept: there is no counter-model.
  Qorgames::initpg<int> game = E::number_game(core, o.comp, count, timers).game;
  H::end_phase(channels.progress, t3);
  // Replaces the label function on the finished game, so without "ann" each node gets an empty
  // label and no sequent text is produced.
  if (!o.ann) game.format = [](const int&) { return std::string(); };

  auto stats = E::show_stats(stats_on, channels, automata, count, timers);
  return Decisionprocedures::validity_result{std::move(game), std::move(stats), H::validity_verdict(0, nullptr)};
}

void register_() {
  Validitygamesregistry::register_validity_procedure(validity_proc, "ltmc",
                                                     "Decision Procedure For Linear-Time Mu Calculus");
}

} // namespace Ltmcvaliditygame
