// What the model checking games of the modal mu-calculus, its labelled and
// its linear-time variant and PDL have in common: positions that pair a
// subformula with a state, the matching of names between formula and system,
// the numbering with or without compaction, and the frame of the
// procedures' last phase. The fixpoint logics also share their flat formula,
// the cycle marking that keeps unguarded cycles through the compaction, and
// their game up to the step along the system, which is each logic's own.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/data/qorbasedata.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Modelcheckingcore {

// A position of the game: Atom(b), a decided constant (b = 0 true, 1 false),
// or Tuple(i, s), node i of the decomposed formula at state s.
//
// Kept as one packed key rather than a variant: positions are compared and
// numbered millions of times. Atom(b) is the key b and Tuple(i, s) the key
// (i + 1) * 2^32 + s, so the integer order of the keys is the structural
// order (every Atom before every Tuple, then field by field).
struct mc_position {
  std::uint64_t key = 0;

  static mc_position Atom(int b) { return {static_cast<std::uint64_t>(b)}; }
  static mc_position Tuple(int node, int state) {
    return {(static_cast<std::uint64_t>(static_cast<std::uint32_t>(node)) + 1) << 32 |
            static_cast<std::uint32_t>(state)};
  }

  bool is_atom() const { return key < (std::uint64_t{1} << 32); }
  int atom_value() const { return static_cast<int>(key); }
  int node() const { return static_cast<int>((key >> 32) - 1); }
  int state() const { return static_cast<int>(static_cast<std::uint32_t>(key)); }

  auto fields() const { return std::tie(key); }
  friend auto operator<=>(const mc_position&, const mc_position&) = default;
};

// The position comparator: structural order of positions.
Qorbasedata::comparator<mc_position> position_comparator();

// For every name of the first array, its index in the second, -1 when
// absent; a name the second array holds twice gives its last index.
std::vector<int> compute_stringmap_identification(const std::vector<std::string>& formula_names,
                                                  const std::vector<std::string>& system_names);

// The names of a decomposed formula's propositions, in its order.
template <class Decomposed>
std::vector<std::string> proposition_names(const Decomposed& d) {
  std::vector<std::string> names;
  names.reserve(d.propositions.size());
  for (const auto& p : d.propositions) names.push_back(p.name);
  return names;
}

// The failure of a formula node that refers outside its tables.
[[noreturn]] void unfit_formula(int node);

// The failure of a formula without a root node; n nodes at most INT32_MAX - 1.
void check_root(std::size_t n, int root);

// Raised when a position at state s reads the successor t that is not a
// state of the system.
[[noreturn]] void undefined_successor(int s, int t);

// The text of a system state: its annotation, or its number without one.
std::string state_text(const std::optional<std::string>& annotation, int state);

// Numbers the positions of the compacted ("comp", marked positions keep their
// plain successors) or escaped game; count follows the number of positions
// numbered so far. Without "ann" every label is empty.
Qorgames::initpg<int> number_game(const Qorgames::initpg<mc_position>& game, bool comp,
                                  const std::function<bool(const mc_position&)>& marked, bool ann,
                                  const std::shared_ptr<std::int64_t>& count);

// The last phase of a procedure: "Initializing game..." on the progress
// channel, the game made by make_game and numbered as number_game does (with
// "comp" marked by make_marked), "finished.\n"; the result with the game size
// as the statistics and the model checking verdict.
Decisionprocedures::modelchecking_result numbered_result(
    const Decisionprocedures::channel_triple& ch, bool comp, bool ann,
    const std::function<Qorgames::initpg<mc_position>()>& make_game,
    const std::function<std::function<bool(const mc_position&)>()>& make_marked);

// True for Atom positions and for Tuple positions at a node of the logic's
// kind Step (its modal or next formulas): the positions the compaction
// keeps with their plain successors. A node outside the formula fails with
// the index failure of where.
template <class Step, class Decomposed>
bool is_step_state(const Decomposed& formula, const mc_position& position, const char* where) {
  if (position.is_atom()) return true;
  const int i = position.node();
  if (i < 0 || static_cast<std::size_t>(i) >= formula.nodes.size()) Qorexceptions::index_out_of_bounds(where);
  return std::holds_alternative<Step>(formula.nodes[static_cast<std::size_t>(i)]);
}

// ---------------------------------------------------------------------------
// The fixpoint logics

// The kinds of the formula nodes as the games read them.
enum class kind : std::uint8_t { tt, ff, var, or_, and_, diamond, box, next, literal };

struct flat_node {
  kind k = kind::tt;
  int a = -1;                // child, left child, body of the variable, proposition
  int b = -1;                // right child; for a literal 1 when positive; label of a modality
  std::int64_t priority = 0; // of a variable node
};

// The flat form of a decomposed formula (nodes as given). Bool, Var, Branch
// and Prop are the logic's node kinds of those names; every other kind is
// the logic's own: other(node, f, self, node_ok) fills its flat node f
// (node_ok(i) checks a node number; unfit_formula(self) refuses it).
template <class Bool, class Var, class Branch, class Prop, class Decomposed, class Other>
std::vector<flat_node> flatten(const Decomposed& d, Other&& other) {
  const auto n = d.nodes.size();
  check_root(n, d.root);
  auto node_ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
  std::vector<flat_node> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int self = static_cast<int>(i);
    flat_node& f = out[i];
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Bool>) {
            f.k = x.b ? kind::tt : kind::ff;
          } else if constexpr (std::is_same_v<T, Var>) {
            if (x.v < 0 || static_cast<std::size_t>(x.v) >= d.variables.size()) unfit_formula(self);
            const auto& var = d.variables[static_cast<std::size_t>(x.v)];
            if (!node_ok(var.body) || var.priority < 0) unfit_formula(self);
            f.k = kind::var;
            f.a = var.body;
            f.priority = var.priority;
          } else if constexpr (std::is_same_v<T, Branch>) {
            if (!node_ok(x.left) || !node_ok(x.right)) unfit_formula(self);
            f.k = x.is_or ? kind::or_ : kind::and_;
            f.a = x.left;
            f.b = x.right;
          } else if constexpr (std::is_same_v<T, Prop>) {
            if (x.p < 0 || static_cast<std::size_t>(x.p) >= d.propositions.size()) unfit_formula(self);
            f.k = kind::literal;
            f.a = x.p;
            f.b = x.positive ? 1 : 0;
          } else {
            other(x, f, self, node_ok);
          }
        },
        d.nodes[i]);
  }
  return out;
}

// Variable nodes through which the game can return to a position without a
// modal step, passing only variables and disjunctions (nu X.X,
// mu X.(X | p)). Such a cycle consists of player 0's positions at one state;
// the compaction keeps these variable positions, so that the cycle stays a
// cycle of the compacted game with its priorities instead of vanishing.
std::vector<char> unguarded_cycle_variables(const std::vector<flat_node>& nodes);

// The marking of the compaction: the step states (Atom positions and those
// at modal or next nodes) and the variables of unguarded_cycle_variables.
std::function<bool(const mc_position&)> step_or_cycle_marking(const std::vector<flat_node>& nodes);

// Whether s is a state of the system.
template <class System>
bool is_state(const System& system, int s) {
  const auto& states = system.system.nodes;
  return s >= 0 && static_cast<std::size_t>(s) < states.size() && states[static_cast<std::size_t>(s)].defined;
}

// The failures of a system with more states than positions can name or
// whose initial state is not one of its states.
template <class System>
void check_states(const System& system) {
  if (system.system.nodes.size() > static_cast<std::size_t>(INT32_MAX))
    throw Qorexceptions::InvalidArgument("The transition system has too many states.");
  if (!is_state(system, system.initial))
    throw Qorexceptions::InvalidArgument("The initial state " + std::to_string(system.initial) +
                                         " is not a state of the transition system.");
}

// What the game reads of the formula and the system.
template <class System>
struct game_data {
  std::vector<flat_node> nodes;
  std::vector<int> system_proposition; // per formula proposition, -1 when absent
  std::shared_ptr<const System> system;
  std::function<std::string(int)> format_node;
  std::vector<std::optional<std::string>> node_texts; // filled on first label request

  const std::string& node_text(int i) {
    auto& t = node_texts[static_cast<std::size_t>(i)];
    if (!t) t = format_node(i);
    return *t;
  }
  bool defined(int s) const { return is_state(*system, s); }
};

// The game data of a formula (flattened as nodes) on a system; node texts by
// format_node of the formula, made on demand.
template <class System, class Decomposed>
std::shared_ptr<game_data<System>> make_game_data(const Decomposed& formula, const System& system,
                                                  std::vector<flat_node> nodes,
                                                  std::string (*format_node)(const Decomposed&, int)) {
  auto data = std::make_shared<game_data<System>>();
  data->nodes = std::move(nodes);
  data->system = std::make_shared<const System>(system);
  data->system_proposition = compute_stringmap_identification(proposition_names(formula), system.system.propositions);
  auto shared = std::make_shared<const Decomposed>(formula);
  data->format_node = [shared, format_node](int i) { return format_node(*shared, i); };
  data->node_texts.resize(data->nodes.size());
  return data;
}

// The game from Tuple(root, the system's initial state): constants decide,
// a variable unfolds, a disjunction or conjunction offers both sides, a
// literal decides by the state's propositions (one the system does not name
// is false everywhere); diamonds, boxes and next formulas take the logic's
// step(data, node, state, out) along the system. Conjunctions and boxes
// belong to player 1; a variable's position has its priority, an Atom its
// value, every other position 0. Labels are the position texts. Positions
// come from this game alone: their node and state are in range.
template <class System, class Step>
Qorgames::initpg<mc_position> fixpoint_game(std::shared_ptr<game_data<System>> data, int root, Step step) {
  Qorgames::initpg<mc_position> g;
  g.initial = mc_position::Tuple(root, data->system->initial);
  g.delta = [data, step](const mc_position& x) {
    std::vector<mc_position> out;
    if (x.is_atom()) {
      out.push_back(x);
      return out;
    }
    const flat_node& f = data->nodes[static_cast<std::size_t>(x.node())];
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
      case kind::box:
      case kind::next: step(*data, f, s, out); break;
      case kind::literal: {
        const int k = data->system_proposition[static_cast<std::size_t>(f.a)];
        const bool positive = f.b == 1;
        bool holds = !positive; // an absent proposition is false everywhere
        if (k >= 0) {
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
    return "Tuple (" + data->node_text(x.node()) + ", " + state_text(state.annotation, x.state()) + ")";
  };
  g.info.compare = position_comparator();
  g.info.hash = [](const mc_position& x) { return static_cast<std::size_t>(x.key); };
  return g;
}

// The procedure of a fixpoint logic (options "ann" and "comp"): the title
// on the main channel, the formula in positive normal form with unique
// binders, the transition system read by read_system (before the
// decomposition when system_first, else after it), the decomposition checked
// closed, then numbered_result with make_game(decomposition, system) and,
// with "comp", the step_or_cycle_marking of flatten(decomposition).
template <class Formula, class Decomposed, class System>
Decisionprocedures::modelchecking_result fixpoint_procedure(
    const Decisionprocedures::meta_formula& meta, std::istream& transition_system,
    const std::vector<std::string>& options, const Decisionprocedures::channel_triple& ch, const char* title,
    const Decisionharness::fixpoint_logic<Formula, Decomposed>& logic,
    System (*read_system)(std::istream&, const Decisionprocedures::channel_triple&), bool system_first,
    Qorgames::initpg<mc_position> (*make_game)(const Decomposed&, const System&),
    std::vector<flat_node> (*flatten)(const Decomposed&)) {
  namespace H = Decisionharness;
  const H::options o = H::read_options(options);
  Qormessage::send_message(ch.main, [title] { return std::string(title) + "\n"; });
  const Formula f = H::positive_phase(ch, logic, meta);
  std::optional<System> system;
  if (system_first) system = read_system(transition_system, ch);
  const Decomposed d = H::closed_decompose_phase(ch, f, logic);
  if (!system_first) system = read_system(transition_system, ch);
  return numbered_result(
      ch, o.comp, o.ann, [&] { return make_game(d, *system); }, [&] { return step_or_cycle_marking(flatten(d)); });
}

} // namespace Modelcheckingcore
