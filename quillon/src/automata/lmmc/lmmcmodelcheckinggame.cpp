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
        if (!node_ok(x.child) || x.label < 0 || static_cast<std::size_t>(x.label) >= d.labels.size())
          M::unfit_formula(self);
        f.k = x.is_diamond ? M::kind::diamond : M::kind::box;
        f.a = x.child;
        f.b = x.label;
      });
}

} // namespace

bool identify_step_state(const decomposed_formula& formula, const mc_position& position) {
  if (position.is_atom()) return true;
  const int i = position.node();
  if (i < 0 || static_cast<std::size_t>(i) >= formula.nodes.size())
    Qorexceptions::index_out_of_bounds("Lmmcmodelcheckinggame.identify_step_state");
  return std::holds_alternative<D::Modal>(formula.nodes[static_cast<std::size_t>(i)]);
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_lts& system) {
  auto data = std::make_shared<M::game_data<explicit_lts>>();
  data->nodes = flatten(formula);
  data->system = std::make_shared<const explicit_lts>(system);
  data->system_proposition =
      compute_stringmap_identification(M::proposition_names(formula), system.system.propositions);
  // Per formula label, -1 when absent.
  const std::vector<int> system_label = compute_stringmap_identification(formula.labels, system.system.labels);
  auto shared = std::make_shared<const decomposed_formula>(formula);
  data->format_node = [shared](int i) { return Qorlmmcformula::format_decomposed_formula(*shared, i); };
  data->node_texts.resize(data->nodes.size());
  if (system.system.nodes.size() > static_cast<std::size_t>(INT32_MAX))
    throw Qorexceptions::InvalidArgument("The transition system has too many states.");
  if (!data->defined(system.initial))
    throw Qorexceptions::InvalidArgument("The initial state " + std::to_string(system.initial) +
                                         " is not a state of the transition system.");
  // A modality follows the state's edges with its label, in reverse order.
  return M::fixpoint_game(
      data, formula.root,
      [system_label](const M::game_data<explicit_lts>& g, const M::flat_node& f, int s, std::vector<mc_position>& out) {
        if (f.k == M::kind::next) throw Qorexceptions::Failure("impossible");
        const int label = system_label[static_cast<std::size_t>(f.b)];
        if (label < 0) return; // a label the system does not name: no edge
        const auto& state = g.system->system.nodes[static_cast<std::size_t>(s)];
        for (auto e = state.transitions.rbegin(); e != state.transitions.rend(); ++e) {
          if (e->first != label) continue;
          if (!g.defined(e->second)) M::undefined_successor(s, e->second);
          out.push_back(mc_position::Tuple(f.a, e->second));
        }
      });
}

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  using Qormessage::send_message;
  namespace H = Decisionharness;
  namespace Q = Qorlmmcformula;
  const H::options o = H::read_options(options);

  send_message(ch.main, [] { return std::string(title) + "\n"; });

  const Q::lmmc_formula f = H::positive_phase(ch, H::lmmc_logic(), meta);

  const decomposed_formula d = H::closed_decompose_phase(ch, f, H::lmmc_logic());

  const explicit_lts system = H::read_labelled_system(transition_system, ch);

  return M::numbered_result(
      ch, o.comp, o.ann, [&] { return get_modelchecking_game(d, system); },
      [&] { return M::step_or_cycle_marking(d, identify_step_state, flatten(d)); });
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "lmmc", title);
}

} // namespace Lmmcmodelcheckinggame
