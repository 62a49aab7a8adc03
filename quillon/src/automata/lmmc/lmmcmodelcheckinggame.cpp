#include "quillon/src/automata/lmmc/lmmcmodelcheckinggame.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>
#include <variant>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Lmmcmodelcheckinggame {

namespace Engine {

std::vector<char> unguarded_cycle_variables(const std::vector<flat_node>& nodes) {
  // Strongly connected components of the graph of variable and disjunction
  // nodes (Tarjan's algorithm on an explicit stack).
  const int n = static_cast<int>(nodes.size());
  auto in_graph = [&nodes](int i) {
    if (i < 0 || i >= static_cast<int>(nodes.size())) return false;
    const kind k = nodes[static_cast<std::size_t>(i)].k;
    return k == kind::var || k == kind::or_;
  };
  // The j-th successor of i inside the graph, -1 past the last one, -2 for
  // one outside the graph.
  auto edge = [&](int i, int j) -> int {
    const flat_node& f = nodes[static_cast<std::size_t>(i)];
    if (j >= (f.k == kind::or_ ? 2 : 1)) return -1;
    const int target = j == 0 ? f.a : f.b;
    return in_graph(target) ? target : -2;
  };
  const auto un = static_cast<std::size_t>(n);
  std::vector<int> index(un, -1), low(un, 0);
  std::vector<char> on_stack(un, 0), marked(un, 0);
  std::vector<int> component;
  std::vector<std::pair<int, int>> call;  // (node, next edge)
  int counter = 0;
  for (int root = 0; root < n; ++root) {
    if (!in_graph(root) || index[static_cast<std::size_t>(root)] >= 0) continue;
    call.emplace_back(root, 0);
    while (!call.empty()) {
      auto& [v, e] = call.back();
      const auto vi = static_cast<std::size_t>(v);
      if (e == 0 && index[vi] < 0) {
        index[vi] = low[vi] = counter++;
        component.push_back(v);
        on_stack[vi] = 1;
      }
      const int w = edge(v, e);
      if (w != -1) {
        ++e;
        if (w == -2) continue;
        const auto wi = static_cast<std::size_t>(w);
        if (index[wi] < 0) {
          call.emplace_back(w, 0);
        } else if (on_stack[wi]) {
          low[vi] = std::min(low[vi], index[wi]);
          if (w == v) marked[vi] = 1;  // a variable that is its own body
        }
        continue;
      }
      if (low[vi] == index[vi]) {
        const auto first = std::find(component.begin(), component.end(), v);
        const bool cycle = component.end() - first > 1;
        for (auto it = first; it != component.end(); ++it) {
          on_stack[static_cast<std::size_t>(*it)] = 0;
          if (cycle) marked[static_cast<std::size_t>(*it)] = 1;
        }
        component.erase(first, component.end());
      }
      const int done = v;
      call.pop_back();
      if (!call.empty()) {
        const auto pi = static_cast<std::size_t>(call.back().first);
        low[pi] = std::min(low[pi], low[static_cast<std::size_t>(done)]);
      }
    }
  }
  for (std::size_t i = 0; i < un; ++i)
    if (nodes[i].k != kind::var) marked[i] = 0;
  return marked;
}

Qorgames::initpg<int> number_game(const Qorgames::initpg<mc_position>& game, bool comp,
                                  const std::function<bool(const mc_position&)>& marked, bool ann,
                                  const std::shared_ptr<std::int64_t>& count) {
  auto numbered = [&](const auto& g) {
    using P = typename std::decay_t<decltype(g.initial)>;
    return Qorgames::get_int_cached_initpg<P>(g, [count](const P&, int n) { *count = std::int64_t{n} + 1; }).game;
  };
  // Positions are their keys.
  Qorgames::initpg<int> r =
      comp ? numbered(Qorgames::get_compact_initpg<mc_position>(game, marked))
           : Qorgames::get_int_keyed_initpg(game, [count](int n) { *count = std::int64_t{n} + 1; });
  if (!ann) Qorgames::drop_labels(r);
  return r;
}

std::string state_text(const std::optional<std::string>& annotation, int state) {
  return annotation && !annotation->empty() ? *annotation : std::to_string(state);
}

void undefined_successor(int s, int t) {
  throw Qorexceptions::InvalidArgument("State " + std::to_string(s) + " of the transition system has the successor " +
                                       std::to_string(t) + ", which is not a state of the system.");
}

} // namespace Engine

namespace {

namespace D = Qorlmmcformula::Decomposed;
using Engine::flat_node;
using Engine::kind;
using Qorlmmcformula::decomposed_formula;
using Qortransitionsys::explicit_lts;

const char* const title = "Modelchecking Procedure For Labelled Modal Mu Calculus";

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
          } else if constexpr (std::is_same_v<T, D::Modal>) {
            if (!node_ok(x.child) || x.label < 0 || static_cast<std::size_t>(x.label) >= d.labels.size())
              unfit_formula(self);
            f.k = x.is_diamond ? kind::diamond : kind::box;
            f.a = x.child;
            f.b = x.label;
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
  std::vector<int> system_label;        // per formula label, -1 when absent
  std::shared_ptr<const explicit_lts> system;
  std::shared_ptr<const decomposed_formula> formula;
  std::vector<std::optional<std::string>> node_texts;  // filled on first label request

  const std::string& node_text(int i) {
    auto& t = node_texts[static_cast<std::size_t>(i)];
    if (!t) t = Qorlmmcformula::format_decomposed_formula(*formula, i);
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
    Qorexceptions::index_out_of_bounds("Lmmcmodelcheckinggame.identify_step_state");
  return std::holds_alternative<D::Modal>(formula.nodes[static_cast<std::size_t>(i)]);
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_lts& system) {
  auto data = std::make_shared<game_data>();
  data->nodes = flatten(formula);
  data->system = std::make_shared<const explicit_lts>(system);
  data->formula = std::make_shared<const decomposed_formula>(formula);
  data->system_proposition = compute_stringmap_identification(proposition_names(formula), system.system.propositions);
  data->system_label = compute_stringmap_identification(formula.labels, system.system.labels);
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
      case kind::diamond:
      case kind::box: {
        const int label = data->system_label[static_cast<std::size_t>(f.b)];
        if (label < 0) break;  // a label the system does not name: no edge
        for (auto e = state.transitions.rbegin(); e != state.transitions.rend(); ++e) {
          if (e->first != label) continue;
          if (!data->defined(e->second)) Engine::undefined_successor(s, e->second);
          out.push_back(mc_position::Tuple(f.a, e->second));
        }
        break;
      }
      case kind::next: throw Qorexceptions::Failure("impossible");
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
    const kind k = data->nodes[static_cast<std::size_t>(x.node())].k;
    return k != kind::and_ && k != kind::box;
  };
  g.format = [data](const mc_position& x) -> std::string {
    if (x.is_atom()) return "Atom " + std::to_string(x.atom_value());
    const auto& state = data->system->system.nodes[static_cast<std::size_t>(x.state())];
    return "Tuple (" + data->node_text(x.node()) + ", " + Engine::state_text(state.annotation, x.state()) + ")";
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
  namespace Q = Qorlmmcformula;
  const H::options o = H::read_options(options);
  const bool ann = o.ann, comp = o.comp;

  send_message(ch.main, [] { return std::string(title) + "\n"; });

  const Q::lmmc_formula f = H::positive_phase(ch, H::lmmc_logic(), meta);

  const decomposed_formula d = H::closed_decompose_phase(ch, f, H::lmmc_logic());

  const explicit_lts system = H::read_labelled_system(transition_system, ch);

  send_message(ch.progress, [] { return std::string("Initializing game..."); });
  auto count = std::make_shared<std::int64_t>(0);
  const Qorgames::initpg<mc_position> game = get_modelchecking_game(d, system);
  std::function<bool(const mc_position&)> marked;
  if (comp) {
    const std::vector<char> keep = Engine::unguarded_cycle_variables(flatten(d));
    marked = [formula = std::make_shared<const decomposed_formula>(d), keep](const mc_position& x) {
      return identify_step_state(*formula, x) || keep[static_cast<std::size_t>(x.node())] != 0;
    };
  }
  Qorgames::initpg<int> numbered = Engine::number_game(game, comp, marked, ann, count);
  send_message(ch.progress, [] { return std::string("finished.\n"); });

  return {std::move(numbered), H::show_game_size_action(ch, count), H::initial_not_won};
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "lmmc", title);
}

} // namespace Lmmcmodelcheckinggame
