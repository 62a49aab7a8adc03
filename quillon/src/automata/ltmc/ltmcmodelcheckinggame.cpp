/*
 * Decides whether a linear-time formula holds on a transition system by playing a parity game on
 * pairs of subformula and state. The formula is turned into flat nodes, the shared core builds the
 * game from them, and the code here adds only the rule for a step in time. modelchecking_proc
 * hands the game builder and the flattening to the shared fixpoint procedure, which runs them for
 * the registered name.
 */
#include "quillon/src/automata/ltmc/ltmcmodelcheckinggame.hpp"

#include <climits>
#include <memory>
#include <variant>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Ltmcmodelcheckinggame {

namespace {

namespace D = Qorltmcformula::Decomposed;
namespace M = Modelcheckingcore;
using Qorltmcformula::decomposed_formula;
using Qortransitionsys::explicit_ts;

const char* const title = "Modelchecking Procedure For Linear-Time Mu Calculus";

std::vector<M::flat_node> flatten(const decomposed_formula& d) {
  // The four kinds named as template arguments are left to the core, so the lambda sees next nodes
  // only. The child is checked before it is stored, because the step rule below uses f.a as a node
  // number without a test of its own.
  return M::flatten<D::Bool, D::Var, D::Branch, D::Prop>(
      d, [](const D::Next& x, M::flat_node& f, int self, const auto& node_ok) {
        if (!node_ok(x.child)) M::unfit_formula(self);
        f.k = M::kind::next;
        f.a = x.child;
      });
}

} // namespace

bool identify_step_state(const decomposed_formula& formula, const mc_position& position) {
  return M::is_step_state<D::Next>(formula, position, "Ltmcmodelcheckinggame.identify_step_state");
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_ts& system) {
  auto data = M::make_game_data(formula, system, flatten(formula), Qorltmcformula::format_decomposed_formula);
  M::check_states(system); // the successors are checked as the game reads them
  return M::fixpoint_game(
      data, formula.root,
      [](const M::game_data<explicit_ts>& g, const M::flat_node& f, int s, std::vector<mc_position>& out) {
        if (f.k != M::kind::next) throw Qorexceptions::Failure("impossible");
        // Checked only here: branching states never reached by a step in
        // time are no obstacle.
        const auto& state = g.system->system.nodes[static_cast<std::size_t>(s)];
        // The list entries are counted, not distinct states: successors {4} give the single move
        // Tuple(f.a, 4), while {4, 5} and also {4, 4} stop the construction.
        if (state.successors.size() > 1) throw Qorexceptions::Failure("Out-degree of transition system > 1");
        if (state.successors.empty()) return;
        const int t = state.successors.front();
        // Tested before a position is made from t, because the step rule would otherwise index the
        // system's nodes with it when that position is expanded.
        if (!g.defined(t)) M::undefined_successor(s, t);
        out.push_back(mc_position::Tuple(f.a, t));
      });
}

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  return M::fixpoint_procedure(meta, transition_system, options, ch, title, Decisionharness::ltmc_logic(),
                               Decisionharness::read_system, true, get_modelchecking_game, flatten);
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "ltmc", title);
}

} // namespace Ltmcmodelcheckinggame
