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
        f.k = x.is_diamond ? M::kind::diamond : M::kind::box;
        f.a = x.child;
      });
}

// Successor numbers are not checked by the reader; a game over them would
// read outside the system.
void check_system(const explicit_ts& ts) {
  const auto& nodes = ts.system.nodes;
  auto defined = [&nodes](int s) {
    return s >= 0 && static_cast<std::size_t>(s) < nodes.size() && nodes[static_cast<std::size_t>(s)].defined;
  };
  if (nodes.size() > static_cast<std::size_t>(INT32_MAX))
    throw Qorexceptions::InvalidArgument("The transition system has too many states.");
  if (!defined(ts.initial))
    throw Qorexceptions::InvalidArgument("The initial state " + std::to_string(ts.initial) +
                                         " is not a state of the transition system.");
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    if (!nodes[s].defined) continue;
    for (int t : nodes[s].successors)
      if (!defined(t)) M::undefined_successor(static_cast<int>(s), t);
  }
}

} // namespace

bool identify_step_state(const decomposed_formula& formula, const mc_position& position) {
  if (position.is_atom()) return true;
  const int i = position.node();
  if (i < 0 || static_cast<std::size_t>(i) >= formula.nodes.size())
    Qorexceptions::index_out_of_bounds("Mmcmodelcheckinggame.identify_step_state");
  return std::holds_alternative<D::Modal>(formula.nodes[static_cast<std::size_t>(i)]);
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_ts& system) {
  check_system(system);
  auto data = std::make_shared<M::game_data<explicit_ts>>();
  data->nodes = flatten(formula);
  data->system = std::make_shared<const explicit_ts>(system);
  data->system_proposition =
      compute_stringmap_identification(M::proposition_names(formula), system.system.propositions);
  auto shared = std::make_shared<const decomposed_formula>(formula);
  data->format_node = [shared](int i) { return Qormmcformula::format_decomposed_formula(*shared, i); };
  data->node_texts.resize(data->nodes.size());
  // A modality moves to every successor of the state, in the system's order.
  return M::fixpoint_game(
      data, formula.root,
      [](const M::game_data<explicit_ts>& g, const M::flat_node& f, int s, std::vector<mc_position>& out) {
        if (f.k == M::kind::next) throw Qorexceptions::Failure("impossible");
        const auto& succ = g.system->system.nodes[static_cast<std::size_t>(s)].successors;
        out.reserve(succ.size());
        for (int t : succ) out.push_back(mc_position::Tuple(f.a, t));
      });
}

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  using Qormessage::send_message;
  namespace H = Decisionharness;
  namespace Q = Qormmcformula;
  const H::options o = H::read_options(options);

  send_message(ch.main, [] { return std::string(title) + "\n"; });

  const Q::mmc_formula f = H::positive_phase(ch, H::mmc_logic(), meta);

  const explicit_ts system = H::read_system(transition_system, ch);

  const decomposed_formula d = H::closed_decompose_phase(ch, f, H::mmc_logic());

  return M::numbered_result(
      ch, o.comp, o.ann, [&] { return get_modelchecking_game(d, system); },
      [&] { return M::step_or_cycle_marking(d, identify_step_state, flatten(d)); });
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "mmc", title);
}

} // namespace Mmcmodelcheckinggame
