#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"

#include <algorithm>
#include <map>
#include <memory>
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

namespace Mmcmodelcheckinggame {

namespace D = Qormmcformula::Decomposed;
using Qormmcformula::decomposed_formula;
using Qortransitionsys::explicit_ts;

namespace {

const char* const title = "Modelchecking Procedure For Modal Mu Calculus";

// The formula flattened for the game's hot path.
enum class kind : std::uint8_t { tt, ff, var, or_, and_, diamond, box, literal };

struct flat_node {
  kind k;
  int a = -1;  // child, left child, body of the variable, proposition
  int b = -1;  // right child; for a literal 1 when positive
  std::int64_t priority = 0;  // of a variable node
};

struct game_data {
  std::vector<flat_node> nodes;
  std::vector<int> system_proposition;  // per formula proposition, -1 when absent
  std::shared_ptr<const explicit_ts> system;
  std::shared_ptr<const decomposed_formula> formula;
  std::vector<std::optional<std::string>> node_texts;  // filled on first label request

  const std::string& node_text(int i) {
    auto& t = node_texts[static_cast<std::size_t>(i)];
    if (!t) t = Qormmcformula::format_decomposed_formula(*formula, i);
    return *t;
  }
};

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
            if (!node_ok(x.child)) unfit_formula(self);
            f.k = x.is_diamond ? kind::diamond : kind::box;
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
      if (!defined(t))
        throw Qorexceptions::InvalidArgument("State " + std::to_string(s) + " of the transition system has the successor " +
                                             std::to_string(t) + ", which is not a state of the system.");
  }
}

std::vector<std::string> formula_proposition_names(const decomposed_formula& d) {
  std::vector<std::string> names;
  names.reserve(d.propositions.size());
  for (const auto& p : d.propositions) names.push_back(p.name);
  return names;
}

// Variable nodes through which the game can return to a position without a
// modal step (an occurrence under disjunctions only, as in nu X.X or
// mu X.(X | p)). Such a cycle consists of player 0's disjunction and variable
// positions at one state; the compaction keeps these variable positions, so
// the cycle stays a cycle of the compacted game with its priorities instead of
// vanishing. Strongly connected components of the graph of disjunction and
// variable nodes, found without recursion.
std::vector<char> unguarded_cycle_variables(const std::vector<flat_node>& nodes) {
  const int n = static_cast<int>(nodes.size());
  auto in_graph = [&nodes](int i) {
    const kind k = nodes[static_cast<std::size_t>(i)].k;
    return k == kind::var || k == kind::or_;
  };
  // The j-th successor of i inside the graph, -1 past the last one, -2 for
  // one outside the graph.
  auto edge = [&](int i, int j) -> int {
    const flat_node& f = nodes[static_cast<std::size_t>(i)];
    const int degree = f.k == kind::or_ ? 2 : 1;
    if (j >= degree) return -1;
    const int target = j == 0 ? f.a : f.b;
    return in_graph(target) ? target : -2;
  };
  std::vector<int> index(static_cast<std::size_t>(n), -1), low(static_cast<std::size_t>(n), 0);
  std::vector<char> on_stack(static_cast<std::size_t>(n), 0), marked(static_cast<std::size_t>(n), 0);
  std::vector<int> scc_stack;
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
        scc_stack.push_back(v);
        on_stack[vi] = 1;
      }
      const int w = edge(v, e);
      if (w != -1) {
        ++e;
        if (w == -2) continue;  // an edge leaving the graph
        const auto wi = static_cast<std::size_t>(w);
        if (index[wi] < 0) {
          call.emplace_back(w, 0);
        } else if (on_stack[wi]) {
          low[vi] = std::min(low[vi], index[wi]);
          if (w == v) marked[vi] = 1;  // a self-loop: body X of X
        }
        continue;
      }
      if (low[vi] == index[vi]) {
        std::vector<int> component;
        int x;
        do {
          x = scc_stack.back();
          scc_stack.pop_back();
          on_stack[static_cast<std::size_t>(x)] = 0;
          component.push_back(x);
        } while (x != v);
        if (component.size() > 1)
          for (int c : component) marked[static_cast<std::size_t>(c)] = 1;
      }
      const int finished = v;
      call.pop_back();
      if (!call.empty()) {
        const auto pi = static_cast<std::size_t>(call.back().first);
        low[pi] = std::min(low[pi], low[static_cast<std::size_t>(finished)]);
      }
    }
  }
  for (int i = 0; i < n; ++i)
    if (nodes[static_cast<std::size_t>(i)].k != kind::var) marked[static_cast<std::size_t>(i)] = 0;
  return marked;
}

// Numbers the positions of a compacted or escaped game; count follows the
// number of positions numbered so far.
template <class P>
Qorgames::initpg<int> numbered(const Qorgames::initpg<P>& g, bool annotate, const std::shared_ptr<std::int64_t>& count) {
  auto cached = Qorgames::get_int_cached_initpg<P>(g, [count](const P&, int n) { *count = std::int64_t{n} + 1; });
  Qorgames::initpg<int> game = std::move(cached.game);
  if (!annotate) Qorgames::drop_labels(game);
  return game;
}


} // namespace

Qorbasedata::comparator<mc_position> position_comparator() {
  static const Qorbasedata::comparator<mc_position> cmp(
      [](const mc_position& a, const mc_position& b) { return a.key < b.key ? -1 : (b.key < a.key ? 1 : 0); });
  return cmp;
}

std::vector<int> compute_stringmap_identification(const std::vector<std::string>& formula_names,
                                                  const std::vector<std::string>& system_names) {
  std::map<std::string, int, std::less<>> index;
  for (std::size_t i = 0; i < system_names.size(); ++i) index[system_names[i]] = static_cast<int>(i);
  std::vector<int> out;
  out.reserve(formula_names.size());
  for (const auto& name : formula_names) {
    auto it = index.find(name);
    out.push_back(it == index.end() ? -1 : it->second);
  }
  return out;
}

bool identify_step_state(const decomposed_formula& formula, const mc_position& position) {
  if (position.is_atom()) return true;
  const int i = position.node();
  if (i < 0 || static_cast<std::size_t>(i) >= formula.nodes.size())
    Qorexceptions::index_out_of_bounds("Mmcmodelcheckinggame.identify_step_state");
  return std::holds_alternative<D::Modal>(formula.nodes[static_cast<std::size_t>(i)]);
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_ts& system) {
  check_system(system);
  auto data = std::make_shared<game_data>();
  data->nodes = flatten(formula);
  data->system = std::make_shared<const explicit_ts>(system);
  data->formula = std::make_shared<const decomposed_formula>(formula);
  data->system_proposition = compute_stringmap_identification(formula_proposition_names(formula), system.system.propositions);
  data->node_texts.resize(data->nodes.size());

  // Positions come from this game alone, so their node and state are in range.
  auto node_of = [](const game_data& g, const mc_position& x) -> const flat_node& {
    return g.nodes[static_cast<std::size_t>(x.node())];
  };

  Qorgames::initpg<mc_position> g;
  g.initial = mc_position::Tuple(formula.root, system.initial);
  g.delta = [data, node_of](const mc_position& x) {
    std::vector<mc_position> out;
    if (x.is_atom()) {
      out.push_back(x);
      return out;
    }
    const flat_node& f = node_of(*data, x);
    const int s = x.state();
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
        const auto& succ = data->system->system.nodes[static_cast<std::size_t>(s)].successors;
        out.reserve(succ.size());
        for (int t : succ) out.push_back(mc_position::Tuple(f.a, t));
        break;
      }
      case kind::literal: {
        const int k = data->system_proposition[static_cast<std::size_t>(f.a)];
        const bool positive = f.b == 1;
        bool holds;
        if (k < 0) {
          holds = !positive;  // an absent proposition is false everywhere
        } else {
          const auto& props = data->system->system.nodes[static_cast<std::size_t>(s)].propositions;
          const bool h = std::find(props.begin(), props.end(), k) != props.end();
          holds = h == positive;
        }
        out.push_back(mc_position::Atom(holds ? 0 : 1));
        break;
      }
    }
    return out;
  };
  g.omega = [data, node_of](const mc_position& x) -> std::int64_t {
    if (x.is_atom()) return x.atom_value();
    const flat_node& f = node_of(*data, x);
    return f.k == kind::var ? f.priority : 0;
  };
  g.player = [data, node_of](const mc_position& x) {
    if (x.is_atom()) return true;
    const kind k = node_of(*data, x).k;
    return k != kind::and_ && k != kind::box;
  };
  g.format = [data](const mc_position& x) -> std::string {
    if (x.is_atom()) return "Atom " + std::to_string(x.atom_value());
    const auto& state = data->system->system.nodes[static_cast<std::size_t>(x.state())];
    const std::string state_text =
        state.annotation && !state.annotation->empty() ? *state.annotation : std::to_string(x.state());
    return "Tuple (" + data->node_text(x.node()) + ", " + state_text + ")";
  };
  g.info.first_hint = std::nullopt;
  g.info.second_hint = std::nullopt;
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
  namespace Q = Qormmcformula;
  const H::options o = H::read_options(options);
  const bool annotate = o.ann, compact = o.comp;

  send_message(ch.main, [] { return std::string(title) + "\n"; });

  const Q::mmc_formula f = H::positive_phase(ch, H::mmc_logic(), meta);

  const explicit_ts system = H::read_system(transition_system, ch);

  const decomposed_formula d = H::closed_decompose_phase(ch, f, H::mmc_logic());

  send_message(ch.progress, [] { return std::string("Initializing game..."); });
  auto count = std::make_shared<std::int64_t>(0);
  const Qorgames::initpg<mc_position> game = get_modelchecking_game(d, system);
  Qorgames::initpg<int> numbered_game;
  if (compact) {
    const std::vector<char> keep = unguarded_cycle_variables(flatten(d));
    auto marked = [formula = std::make_shared<const decomposed_formula>(d), keep](const mc_position& x) {
      if (identify_step_state(*formula, x)) return true;
      return keep[static_cast<std::size_t>(x.node())] != 0;
    };
    numbered_game = numbered(Qorgames::get_compact_initpg<mc_position>(game, marked), annotate, count);
  } else {
    // Positions are their keys.
    numbered_game = Qorgames::get_int_keyed_initpg(game, [count](int n) { *count = std::int64_t{n} + 1; });
    if (!annotate) Qorgames::drop_labels(numbered_game);
  }
  send_message(ch.progress, [] { return std::string("finished.\n"); });

  return {std::move(numbered_game), H::show_game_size_action(ch, count), H::initial_not_won};
}

void register_() {
  Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "mmc", title);
}

} // namespace Mmcmodelcheckinggame
