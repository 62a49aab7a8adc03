/*
 * Supplies what is particular to labelled modalities and leaves the rest of the game to the shared
 * model checking core. Flattening reduces a modality to its kind, child node and label index. The
 * game builder translates that index into the system's own label numbering once, before play, and
 * its modal step then compares plain numbers while walking a state's edges.
 */
#include "quillon/src/automata/lmmc/lmmcmodelcheckinggame.hpp"

#include <climits>
#include <memory>
#include <utility>
#include <variant>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Lmmcmodelcheckinggame {

namespace {

namespace D = Qorlmmcformula::Decomposed;
namespace M = Modelcheckingcore;
using Qorlmmcformula::decomposed_formula;
using Qortransitionsys::explicit_lts;

const char* const title = "Modelchecking Procedure For Labelled Modal Mu Calculus";

std::vector<M::flat_node> flatten(const decomposed_formula& d) {
  return M::flatten<D::Bool, D::Var, D::Branch, D::Prop>(
      d, [&d](const D::Modal& x, M::flat_node& f, int self, const auto& node_ok) {
        // The modal step indexes system_label by this label without a check, and that table has
        // one entry per name in d.labels, so an index out of range must fail here.
        if (!node_ok(x.child) || x.label < 0 || static_cast<std::size_t>(x.label) >= d.labels.size())
          M::unfit_formula(self);
        f.k = x.is_diamond ? M::kind::diamond : M::kind::box;
        f.a = x.child;
        f.b = x.label;
      });
}

} // namespace

bool identify_step_state(const decomposed_formula& formula, const mc_position& position) {
  return M::is_step_state<D::Modal>(formula, position, "Lmmcmodelcheckinggame.identify_step_state");
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_lts& system) {
  auto data = M::make_game_data(formula, system, flatten(formula), Qorlmmcformula::format_decomposed_formula);
  // Per formula label, -1 when absent.
  const std::vector<int> system_label = compute_stringmap_identification(formula.labels, system.system.labels);
  M::check_states(system); // the successors are checked as the game reads them
  // A modality follows the state's edges with its label, in reverse order.
  return M::fixpoint_game(
      data, formula.root,
      [system_label](const M::game_data<explicit_lts>& g, const M::flat_node& f, int s, std::vector<mc_position>& out) {
        if (f.k == M::kind::next) throw Qorexceptions::Failure("impossible");
        // With formula labels a, b and system labels b, c the table is -1, 0: a modality on a gets
        // no successors, one on b follows the edges labelled 0.
        const int label = system_label[static_cast<std::size_t>(f.b)];
        if (label < 0) return; // a label the system does not name: no edge
        const auto& state = g.system->system.nodes[static_cast<std::size_t>(s)];
        // Matching edges to states 4 and then 7 are pushed as 7, 4. Duplicate edges are pushed
        // twice.
        for (auto e = state.transitions.rbegin(); e != state.transitions.rend(); ++e) {
          if (e->first != label) continue;
          // Runs after the label test, so an undefined target fails only when a modality with that
          // edge's label is expanded here.
          if (!g.defined(e->second)) M::undefined_successor(s, e->second);
          out.push_back(mc_position::Tuple(f.a, e->second));
        }
      });
}

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  // Reader, game builder and flattening are passed as functions, so the shared procedure decides
  // when each one runs.
  return M::fixpoint_procedure(meta, transition_system, options, ch, title, Decisionharness::lmmc_logic(),
                               Decisionharness::read_labelled_system, false, get_modelchecking_game, flatten);
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "lmmc", title);
}

} // namespace Lmmcmodelcheckinggame
