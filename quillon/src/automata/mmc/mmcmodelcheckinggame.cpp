/*
 * Decides whether a state of a branching system satisfies a modal mu-calculus formula by building
 * a parity game on pairs of subformula and state. The system is checked as a whole first, then the
 * formula is flattened and the shared core builds the game, asking the rule given here for the
 * moves at a modality. modelchecking_proc passes the same game builder and flattening to the
 * shared procedure that reads the input.
 */
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Mmcmodelcheckinggame {

namespace D = Qormmcformula::Decomposed;
namespace M = Modelcheckingcore;
using Qormmcformula::decomposed_formula;
using Qortransitionsys::explicit_ts;

namespace {

const char* const title = "Modelchecking Procedure For Modal Mu Calculus";

std::vector<M::flat_node> flatten(const decomposed_formula& d) {
  return M::flatten<D::Bool, D::Var, D::Branch, D::Prop>(
      d, [](const D::Modal& x, M::flat_node& f, int self, const auto& node_ok) {
        if (!node_ok(x.child)) M::unfit_formula(self);
        // The move rule below treats both modalities alike, so this kind is all that later tells a
        // diamond from a box.
        f.k = x.is_diamond ? M::kind::diamond : M::kind::box;
        f.a = x.child;
      });
}

// Successor numbers are not checked by the reader; a game over them would
// read outside the system.
void check_system(const explicit_ts& ts) {
  M::check_states(ts);
  const auto& nodes = ts.system.nodes;
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    // Entries that are not defined are no states, so their successor lists are not examined. For a
    // defined state 2 with successors {0, 7} in a system of five nodes, the failure names 2 as the
    // source and 7 as the missing state.
    if (!nodes[s].defined) continue;
    for (int t : nodes[s].successors)
      if (!M::is_state(ts, t)) M::undefined_successor(static_cast<int>(s), t);
  }
}

} // namespace

bool identify_step_state(const decomposed_formula& formula, const mc_position& position) {
  return M::is_step_state<D::Modal>(formula, position, "Mmcmodelcheckinggame.identify_step_state");
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_ts& system) {
  // Must come before the game is built: the move rule below makes positions from successor numbers
  // without testing them. The whole system is covered, so a bad successor fails even at a state
  // the game would never reach.
  check_system(system);
  auto data = M::make_game_data(formula, system, flatten(formula), Qormmcformula::format_decomposed_formula);
  // A modality moves to every successor of the state, in the system's order.
  return M::fixpoint_game(
      data, formula.root,
      [](const M::game_data<explicit_ts>& g, const M::flat_node& f, int s, std::vector<mc_position>& out) {
        // The kinds are shared with the linear-time game, but flatten here turns modal nodes into
        // diamond or box only.
        if (f.k == M::kind::next) throw Qorexceptions::Failure("impossible");
        const auto& succ = g.system->system.nodes[static_cast<std::size_t>(s)].successors;
        out.reserve(succ.size());
        // For child 4 and successors {1, 3} the moves are Tuple(4, 1) and Tuple(4, 3). A state
        // without successors leaves the position without moves, and a successor listed twice gives
        // the same move twice.
        for (int t : succ) out.push_back(mc_position::Tuple(f.a, t));
      });
}

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  return M::fixpoint_procedure(meta, transition_system, options, ch, title, Decisionharness::mmc_logic(),
                               Decisionharness::read_system, true, get_modelchecking_game, flatten);
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "mmc", title);
}

} // namespace Mmcmodelcheckinggame
