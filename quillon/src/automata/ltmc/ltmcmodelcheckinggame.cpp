#include "quillon/src/automata/ltmc/ltmcmodelcheckinggame.hpp"

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <variant>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Ltmcmodelcheckinggame {

namespace {

namespace D = Qorltmcformula::Decomposed;
namespace E = Lmmcmodelcheckinggame::Engine;
using E::flat_node;
using E::kind;
using Qorltmcformula::decomposed_formula;
using Qortransitionsys::explicit_ts;

const char* const title = "Modelchecking Procedure For Linear-Time Mu Calculus";

[[noreturn]] void unfit_formula(int node) {
  throw Qorexceptions::InvalidArgument("Model checking game: node " + std::to_string(node) +
                                       " of the decomposed formula refers outside its tables.");
}

std::vector<flat_node> flatten(const decomposed_formula& d) {
  const auto n = d.nodes.size();
  if (n >= static_cast<std::size_t>(INT32_MAX) || d.root < 0 || static_cast<std::size_t>(d.root) >= n)
    throw Qorexceptions::InvalidArgument("Model checking game: the decomposed formula has no root node.");
  auto node_ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
  std::vector<flat_node> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int self = static_cast<int>(i);
    flat_node& f = out[i];
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, D::Bool>) {
            f.k = x.b ? kind::tt : kind::ff;
          } else if constexpr (std::is_same_v<T, D::Var>) {
            if (x.v < 0 || static_cast<std::size_t>(x.v) >= d.variables.size()) unfit_formula(self);
            const auto& var = d.variables[static_cast<std::size_t>(x.v)];
            if (!node_ok(var.body) || var.priority < 0) unfit_formula(self);
            f.k = kind::var;
            f.a = var.body;
            f.priority = var.priority;
          } else if constexpr (std::is_same_v<T, D::Branch>) {
            if (!node_ok(x.left) || !node_ok(x.right)) unfit_formula(self);
            f.k = x.is_or ? kind::or_ : kind::and_;
            f.a = x.left;
            f.b = x.right;
          } else if constexpr (std::is_same_v<T, D::Next>) {
            if (!node_ok(x.child)) unfit_formula(self);
            f.k = kind::next;
            f.a = x.child;
          } else {
            if (x.p < 0 || static_cast<std::size_t>(x.p) >= d.propositions.size()) unfit_formula(self);
            f.k = kind::literal;
            f.a = x.p;
            f.b = x.positive ? 1 : 0;
          }
        },
        d.nodes[i]);
  }
  return out;
}

struct game_data {
  std::vector<flat_node> nodes;
  std::vector<int> system_proposition;  // per formula proposition, -1 when absent
  std::shared_ptr<const explicit_ts> system;
  std::shared_ptr<const decomposed_formula> formula;
  std::vector<std::optional<std::string>> node_texts;  // filled on first label request

  const std::string& node_text(int i) {
    auto& t = node_texts[static_cast<std::size_t>(i)];
    if (!t) t = Qorltmcformula::format_decomposed_formula(*formula, i);
    return *t;
  }
  bool defined(int s) const {
    const auto& nodes = system->system.nodes;
    return s >= 0 && static_cast<std::size_t>(s) < nodes.size() && nodes[static_cast<std::size_t>(s)].defined;
  }
};

std::vector<std::string> proposition_names(const decomposed_formula& d) {
  std::vector<std::string> names;
  names.reserve(d.propositions.size());
  for (const auto& p : d.propositions) names.push_back(p.name);
  return names;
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
  auto data = std::make_shared<game_data>();
  data->nodes = flatten(formula);
  data->system = std::make_shared<const explicit_ts>(system);
  data->formula = std::make_shared<const decomposed_formula>(formula);
  data->system_proposition = compute_stringmap_identification(proposition_names(formula), system.system.propositions);
  data->node_texts.resize(data->nodes.size());
  if (system.system.nodes.size() > static_cast<std::size_t>(INT32_MAX))
    throw Qorexceptions::InvalidArgument("The transition system has too many states.");
  if (!data->defined(system.initial))
    throw Qorexceptions::InvalidArgument("The initial state " + std::to_string(system.initial) +
                                         " is not a state of the transition system.");

  Qorgames::initpg<mc_position> g;
  g.initial = mc_position::Tuple(formula.root, system.initial);
  // Positions come from this game alone: their node and state are in range.
  g.delta = [data](const mc_position& x) {
    std::vector<mc_position> out;
    if (x.is_atom()) {
      out.push_back(x);
      return out;
    }
    const flat_node& f = data->nodes[static_cast<std::size_t>(x.node())];
    const int s = x.state();
    const auto& state = data->system->system.nodes[static_cast<std::size_t>(s)];
    switch (f.k) {
      case kind::tt: out.push_back(mc_position::Atom(0)); break;
      case kind::ff: out.push_back(mc_position::Atom(1)); break;
      case kind::var: out.push_back(mc_position::Tuple(f.a, s)); break;
      case kind::or_:
      case kind::and_:
        out.push_back(mc_position::Tuple(f.a, s));
        out.push_back(mc_position::Tuple(f.b, s));
        break;
      case kind::next: {
        // Checked only here: branching states never reached by a step in
        // time are no obstacle.
        if (state.successors.size() > 1) throw Qorexceptions::Failure("Out-degree of transition system > 1");
        if (state.successors.empty()) break;
        const int t = state.successors.front();
        if (!data->defined(t)) E::undefined_successor(s, t);
        out.push_back(mc_position::Tuple(f.a, t));
        break;
      }
      case kind::diamond:
      case kind::box: throw Qorexceptions::Failure("impossible");
      case kind::literal: {
        const int k = data->system_proposition[static_cast<std::size_t>(f.a)];
        const bool positive = f.b == 1;
        bool holds = !positive;  // an absent proposition is false everywhere
        if (k >= 0) {
          const bool h = std::find(state.propositions.begin(), state.propositions.end(), k) != state.propositions.end();
          holds = h == positive;
        }
        out.push_back(mc_position::Atom(holds ? 0 : 1));
        break;
      }
    }
    return out;
  };
  g.omega = [data](const mc_position& x) -> std::int64_t {
    if (x.is_atom()) return x.atom_value();
    const flat_node& f = data->nodes[static_cast<std::size_t>(x.node())];
    return f.k == kind::var ? f.priority : 0;
  };
  g.player = [data](const mc_position& x) {
    if (x.is_atom()) return true;
    return data->nodes[static_cast<std::size_t>(x.node())].k != kind::and_;
  };
  g.format = [data](const mc_position& x) -> std::string {
    if (x.is_atom()) return "Atom " + std::to_string(x.atom_value());
    const auto& state = data->system->system.nodes[static_cast<std::size_t>(x.state())];
    return "Tuple (" + data->node_text(x.node()) + ", " + E::state_text(state.annotation, x.state()) + ")";
  };
  g.info.compare = position_comparator();
  g.info.hash = [](const mc_position& x) { return static_cast<std::size_t>(x.key); };
  return g;
}

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  using Qormessage::send_message;
  namespace H = Decisionharness;
  namespace Q = Qorltmcformula;
  const H::options o = H::read_options(options);
  const bool ann = o.ann, comp = o.comp;

  send_message(ch.main, [] { return std::string(title) + "\n"; });

  const Q::ltmc_formula f = H::positive_phase(ch, H::ltmc_logic(), meta);

  // The linear-time procedure reads the system before decomposing.
  const explicit_ts system = H::read_system(transition_system, ch);

  const decomposed_formula d = H::closed_decompose_phase(ch, f, H::ltmc_logic());

  send_message(ch.progress, [] { return std::string("Initializing game..."); });
  auto count = std::make_shared<std::int64_t>(0);
  const Qorgames::initpg<mc_position> game = get_modelchecking_game(d, system);
  std::function<bool(const mc_position&)> marked;
  if (comp) {
    const std::vector<char> keep = E::unguarded_cycle_variables(flatten(d));
    marked = [formula = std::make_shared<const decomposed_formula>(d), keep](const mc_position& x) {
      return identify_step_state(*formula, x) || keep[static_cast<std::size_t>(x.node())] != 0;
    };
  }
  Qorgames::initpg<int> numbered = E::number_game(game, comp, marked, ann, count);
  send_message(ch.progress, [] { return std::string("finished.\n"); });

  return {std::move(numbered), H::show_game_size_action(ch, count), H::initial_not_won};
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "ltmc", title);
}

} // namespace Ltmcmodelcheckinggame
