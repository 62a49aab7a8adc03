/*
 * Decides whether a PDL formula holds in a transition system by turning the question into a parity
 * game whose positions are computed on demand. The procedure brings the formula into positive
 * form, reads the system, decomposes the formula and passes a game factory on to be numbered and
 * solved. Building the game first checks the system and flattens the formula, then resolves names
 * to indices. The closures for moves, priorities, turns and texts share the resulting data and
 * index it without further checks, so validation must come first.
 */
#include "quillon/src/automata/pdl/pdlmodelcheckinggame.hpp"

#include <algorithm>
#include <climits>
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

namespace Pdlmodelcheckinggame {

namespace Dn = Qorpdlformula::Decomposed;
using Qorpdlformula::decomposed_formula;
using Qortransitionsys::explicit_lts;

namespace {

const char* const title = "Modelchecking Procedure For PDL";

// The formula flattened for the game's hot path.
enum class kind : std::uint8_t { tt, ff, literal, or_, and_, atomic, test, seq, choice, star };

// The meaning of a, b and c depends on k, and fields a kind does not use stay -1. A test keeps its
// child in a and its test formula in c, and fills b for a box only.
struct flat_node {
  kind k = kind::tt;
  bool diamond = false;  // of a modality; of a literal: positive
  int a = -1;  // child; left; the proposition of a literal; the test formula
  int b = -1;  // right; links[0]
  int c = -1;  // links[1]; the atomic program
};

using Modelcheckingcore::unfit_formula;

// Node i of the input becomes node i of the result, so a position's node number serves both this
// table and the decomposed formula used for texts. Every index copied here is range-checked first,
// because the game's closures use them directly.
std::vector<flat_node> flatten(const decomposed_formula& d) {
  const auto n = d.nodes.size();
  Modelcheckingcore::check_root(n, d.root);
  auto node_ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
  std::vector<flat_node> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const int self = static_cast<int>(i);
    flat_node& f = out[i];
    // links[k] of this node, checked.
    auto link = [&](std::size_t k) {
      // The order matters: the row must exist before its size is read, and entry k must exist
      // before its target is checked.
      if (i >= d.links.size() || d.links[i].size() <= k || !node_ok(d.links[i][k])) unfit_formula(self);
      return d.links[i][k];
    };
    const auto& node = d.nodes[i];
    if (const auto* x = std::get_if<Dn::Bool>(&node)) {
      f.k = x->b ? kind::tt : kind::ff;
    } else if (const auto* x = std::get_if<Dn::Prop>(&node)) {
      // The proposition later indexes system_proposition, which has one entry per name in the
      // formula's table.
      if (x->p < 0 || static_cast<std::size_t>(x->p) >= d.propositions.size()) unfit_formula(self);
      f.k = kind::literal;
      f.diamond = x->positive;
      f.a = x->p;
    } else if (const auto* x = std::get_if<Dn::Branch>(&node)) {
      if (!node_ok(x->left) || !node_ok(x->right)) unfit_formula(self);
      f.k = x->is_or ? kind::or_ : kind::and_;
      f.a = x->left;
      f.b = x->right;
    } else {
      const auto& m = std::get<Dn::Modal>(node);
      if (!node_ok(m.child) || m.program < 0 || static_cast<std::size_t>(m.program) >= d.programs.size())
        unfit_formula(self);
      f.diamond = m.is_diamond;
      f.a = m.child;
      const auto& p = d.programs[static_cast<std::size_t>(m.program)];
      if (const auto* at = std::get_if<Dn::ProgAtom>(&p)) {
        if (at->atom < 0 || static_cast<std::size_t>(at->atom) >= d.atoms.size()) unfit_formula(self);
        f.k = kind::atomic;
        f.c = at->atom;
      } else if (const auto* t = std::get_if<Dn::ProgTest>(&p)) {
        if (!node_ok(t->formula)) unfit_formula(self);
        f.k = kind::test;
        f.c = t->formula;
        // A diamond over a test moves to the test formula and the child, so it needs no link; a
        // box moves to its link instead of the test formula.
        if (!m.is_diamond) f.b = link(0);
      } else if (std::holds_alternative<Dn::ProgSeq>(p)) {
        f.k = kind::seq;
        f.b = link(0);
      } else if (std::holds_alternative<Dn::ProgChoice>(p)) {
        f.k = kind::choice;
        f.b = link(0);
        f.c = link(1);
      } else {
        f.k = kind::star;
        f.b = link(0);
      }
    }
  }
  return out;
}

// Transition targets are not checked by the reader; a game over them would
// read outside the system.
void check_system(const explicit_lts& lts) {
  Modelcheckingcore::check_states(lts);
  const auto& nodes = lts.system.nodes;
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    // Undefined slots are skipped, so their transitions are not checked.
    if (!nodes[s].defined) continue;
    for (const auto& [label, t] : nodes[s].transitions) {
      if (!Modelcheckingcore::is_state(lts, t))
        throw Qorexceptions::InvalidArgument("State " + std::to_string(s) + " of the transition system has a transition to " +
                                             std::to_string(t) + ", which is not a state of the system.");
      if (label < 0 || static_cast<std::size_t>(label) >= lts.system.labels.size())
        throw Qorexceptions::InvalidArgument("State " + std::to_string(s) + " of the transition system has an unknown label.");
    }
  }
}

// Shared by all closures of one game, which keeps the data alive as long as any of them exists.
// Moves, priorities and turns only read it, but texts are cached on demand without a lock, so
// texts of one game must not be requested concurrently.
struct game_data {
  std::vector<flat_node> nodes;
  std::vector<int> system_proposition;  // per formula proposition, -1 when absent
  std::vector<int> system_label;        // per atomic program, -1 when absent
  std::shared_ptr<const explicit_lts> system;
  std::shared_ptr<const decomposed_formula> formula;
  std::vector<std::optional<std::string>> node_texts;  // filled on first label request

  // Formats a node once and reuses the text for each state it is paired with. The index must be a
  // node of the formula.
  const std::string& node_text(int i) {
    auto& t = node_texts[static_cast<std::size_t>(i)];
    if (!t) t = Qorpdlformula::format_decomposed_formula(*formula, i);
    return *t;
  }
};

} // namespace

bool identify_step_state(const decomposed_formula& formula, const mc_position& position) {
  return Modelcheckingcore::is_step_state<Dn::Modal>(formula, position, "Pdlmodelcheckinggame.identify_step_state");
}

Qorgames::initpg<mc_position> get_modelchecking_game(const decomposed_formula& formula, const explicit_lts& system) {
  check_system(system);
  auto data = std::make_shared<game_data>();
  data->nodes = flatten(formula);
  // The system and formula are copied, so the returned game does not depend on the caller's
  // objects staying alive.
  data->system = std::make_shared<const explicit_lts>(system);
  data->formula = std::make_shared<const decomposed_formula>(formula);
  // Maps formula indices to system indices. With formula names p, q and system names q, r the
  // result is -1, 0: p is absent and q is number 0 in the system.
  data->system_proposition =
      compute_stringmap_identification(Modelcheckingcore::proposition_names(formula), system.system.propositions);
  data->system_label = compute_stringmap_identification(formula.atoms, system.system.labels);
  data->node_texts.resize(data->nodes.size());

  // Positions come from this game alone, so their node and state are in range.
  auto node_of = [](const game_data& g, const mc_position& x) -> const flat_node& {
    return g.nodes[static_cast<std::size_t>(x.node())];
  };

  Qorgames::initpg<mc_position> g;
  g.initial = mc_position::Tuple(formula.root, system.initial);
  g.delta = [data, node_of](const mc_position& x) {
    std::vector<mc_position> out;
    // A decided position is its own successor, so play stays there forever and its value, repeated
    // as the priority, settles the winner.
    if (x.is_atom()) {
      out.push_back(x);
      return out;
    }
    const flat_node& f = node_of(*data, x);
    const int s = x.state();
    auto at = [s](int node) { return mc_position::Tuple(node, s); };
    switch (f.k) {
      case kind::tt: out.push_back(mc_position::Atom(0)); break;
      case kind::ff: out.push_back(mc_position::Atom(1)); break;
      case kind::literal: {
        const int m = data->system_proposition[static_cast<std::size_t>(f.a)];
        const bool positive = f.diamond;
        if (m < 0) {
          out.push_back(mc_position::Atom(positive ? 1 : 0)); // an absent proposition holds nowhere
        } else {
          const auto& props = data->system->system.nodes[static_cast<std::size_t>(s)].propositions;
          const bool holds = std::find(props.begin(), props.end(), m) != props.end();
          // The verifier loses when truth and polarity differ. If the proposition holds, a
          // positive literal gives Atom(0) and a negated one gives Atom(1).
          out.push_back(mc_position::Atom(holds != positive ? 1 : 0));
        }
        break;
      }
      case kind::or_:
      case kind::and_:
        out.push_back(at(f.a));
        out.push_back(at(f.b));
        break;
      case kind::atomic: {
        const int m = data->system_label[static_cast<std::size_t>(f.c)];
        // A label the system does not have gives no successors, just like a state without such a
        // transition. The diamond's verifier or the box's opponent is then left without a move.
        if (m < 0) break;
        const auto& trans = data->system->system.nodes[static_cast<std::size_t>(s)].transitions;
        // Successors come out in reverse of the stored order. With m = 0 and transitions (0, 1),
        // (1, 2), (0, 3) the moves lead to state 3, then state 1.
        for (auto it = trans.rbegin(); it != trans.rend(); ++it)
          if (it->first == m) out.push_back(mc_position::Tuple(f.a, it->second));
        break;
      }
      case kind::test:
        // A diamond requires both the test formula and the child, so the opponent picks between
        // them; a box is satisfied by its link or its child, so the verifier picks.
        out.push_back(at(f.diamond ? f.c : f.b));
        out.push_back(at(f.a));
        break;
      // A sequence has one successor, so whose turn it is makes no difference.
      case kind::seq: out.push_back(at(f.b)); break;
      case kind::choice:
        out.push_back(at(f.b));
        out.push_back(at(f.c));
        break;
      // The first move leaves the iteration for the child, the second follows the link to unroll
      // the program once more.
      case kind::star:
        out.push_back(at(f.a));
        out.push_back(at(f.b));
        break;
    }
    return out;
  };
  // Priority 1 on diamonds makes a verifier who unrolls a diamond star forever lose, since its
  // goal is never reached. Unrolling a box star forever keeps to priority 0 and is good for the
  // verifier.
  g.omega = [data, node_of](const mc_position& x) -> std::int64_t {
    if (x.is_atom()) return x.atom_value();
    const flat_node& f = node_of(*data, x);
    // The kind must be tested too, because literals reuse the diamond flag for their polarity and
    // a positive literal has to keep priority 0.
    const bool modal = f.k == kind::atomic || f.k == kind::test || f.k == kind::seq || f.k == kind::choice ||
                       f.k == kind::star;
    return modal && f.diamond ? 1 : 0;
  };
  // True gives the move to the verifier, false to the opponent.
  g.player = [data, node_of](const mc_position& x) {
    if (x.is_atom()) return true;
    const flat_node& f = node_of(*data, x);
    switch (f.k) {
      case kind::and_: return false;
      case kind::test: return !f.diamond;  // a diamond over a test is a conjunction
      case kind::atomic:
      case kind::seq:
      case kind::choice:
      case kind::star: return f.diamond;
      // Of the kinds left here only a disjunction offers a choice; constants and literals have a
      // single successor.
      default: return true;
    }
  };
  g.format = [data](const mc_position& x) -> std::string {
    if (x.is_atom()) return std::string("Atom ") + (x.atom_value() ? "1" : "0");
    const auto& state = data->system->system.nodes[static_cast<std::size_t>(x.state())];
    // An annotation replaces the state number, so an unannotated state 3 under node text p reads
    // "Tuple (p, 3)".
    const std::string state_text = state.annotation ? *state.annotation : std::to_string(x.state());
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
  namespace Q = Qorpdlformula;
  const H::options o = H::read_options(options);

  send_message(ch.main, [] { return std::string(title) + "\n"; });

  // The game knows negation only on literals, so the formula has to be in positive form before it
  // is decomposed.
  const Q::pdl_formula f = H::transform_phase(
      ch, [&] { return Q::formula_to_positive(Q::eval_metaformula(meta)); }, Q::format_formula, Q::formula_length);

  const explicit_lts system = H::read_labelled_system(transition_system, ch);

  // The link map provides the follow-up nodes that flatten requires for modalities over composite
  // programs.
  const decomposed_formula d = H::timed_phase(ch.progress, "Decompose formula...", [&] {
    return Q::normal_form_formula_to_decomposed_formula(f, Q::pdl_formula_link_map);
  });

  // The game factory refers to the local formula and system, so it has to run within this call;
  // the game it returns holds its own copies.
  return Modelcheckingcore::numbered_result(
      ch, o.comp, o.ann, [&] { return get_modelchecking_game(d, system); },
      [&]() -> std::function<bool(const mc_position&)> {
        // The predicate owns a copy of the formula, so it stays usable after this function has
        // returned.
        return [formula = std::make_shared<const decomposed_formula>(d)](const mc_position& x) {
          return identify_step_state(*formula, x);
        };
      });
}

void register_() { Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "pdl", title); }

} // namespace Pdlmodelcheckinggame
