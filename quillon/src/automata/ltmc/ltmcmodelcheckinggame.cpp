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
  return M::flatten<D::Bool, D::Var, D::Branch, D::Prop>(
      d, [](const D::Next& x, M::flat_node& f, int self, const auto& node_ok) {
        if (!node_ok(x.child)) M::unfit_formula(self);
        f.k = M::kind::next;
        f.a = x.child;
      });
}

} // namespace

bool identify_step_state(const decomposed_formula& formula, const mc_position& position) {
  if (position.is_atom()) return true;
  const int i = position.node();
  if (i < 0 || static_cast<std::size_t>(i) >= formula.nodes.size())
    Qorexceptions::index_out_of_bounds("Ltmcmodelcheckinggame.identify_step_state");
  return std::holds_alternative<D::Next>(formula.nodes[static_cast<std::size_t>(i)]);
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_ts& system) {
  auto data = std::make_shared<M::game_data<explicit_ts>>();
  data->nodes = flatten(formula);
  data->system = std::make_shared<const explicit_ts>(system);
  data->system_proposition =
      compute_stringmap_identification(M::proposition_names(formula), system.system.propositions);
  auto shared = std::make_shared<const decomposed_formula>(formula);
  data->format_node = [shared](int i) { return Qorltmcformula::format_decomposed_formula(*shared, i); };
  data->node_texts.resize(data->nodes.size());
  if (system.system.nodes.size() > static_cast<std::size_t>(INT32_MAX))
    throw Qorexceptions::InvalidArgument("The transition system has too many states.");
  if (!data->defined(system.initial))
    throw Qorexceptions::InvalidArgument("The initial state " + std::to_string(system.initial) +
                                         " is not a state of the transition system.");
  return M::fixpoint_game(
      data, formula.root,
      [](const M::game_data<explicit_ts>& g, const M::flat_node& f, int s, std::vector<mc_position>& out) {
        if (f.k != M::kind::next) throw Qorexceptions::Failure("impossible");
        // Checked only here: branching states never reached by a step in
        // time are no obstacle.
        const auto& state = g.system->system.nodes[static_cast<std::size_t>(s)];
        if (state.successors.size() > 1) throw Qorexceptions::Failure("Out-degree of transition system > 1");
        if (state.successors.empty()) return;
        const int t = state.successors.front();
        if (!g.defined(t)) M::undefined_successor(s, t);
        out.push_back(mc_position::Tuple(f.a, t));
      });
}

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  using Qormessage::send_message;
  namespace H = Decisionharness;
  namespace Q = Qorltmcformula;
  const H::options o = H::read_options(options);

  send_message(ch.main, [] { return std::string(title) + "\n"; });

  const Q::ltmc_formula f = H::positive_phase(ch, H::ltmc_logic(), meta);

  // The linear-time procedure reads the system before decomposing.
  const explicit_ts system = H::read_system(transition_system, ch);

  const decomposed_formula d = H::closed_decompose_phase(ch, f, H::ltmc_logic());

  return M::numbered_result(
      ch, o.comp, o.ann, [&] { return get_modelchecking_game(d, system); },
      [&] { return M::step_or_cycle_marking(d, identify_step_state, flatten(d)); });
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "ltmc", title);
}

} // namespace Ltmcmodelcheckinggame
