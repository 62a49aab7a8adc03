/*
 * Shared groundwork for model checking games played on pairs of formula node and system state: it
 * orders positions, matches proposition names to the system's, rejects malformed input and turns a
 * game into one over plain integers. The last phase builds the game, asks for a marking only under
 * compaction, numbers the result and hands back a counter shared between numbering and statistics.
 * The marking comes from a search for strongly connected components in the flat formula, so that
 * cycles without a step along the system survive compaction.
 */
#include "quillon/src/automata/modelcheckingcore.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/decisionharness.hpp"

namespace Modelcheckingcore {

// Comparing the packed keys suffices: Atom(1) has key 1 and Tuple(0, 0) has key 2^32, so the atom
// sorts first.
Qorbasedata::comparator<mc_position> position_comparator() {
  static const Qorbasedata::comparator<mc_position> cmp(
      [](const mc_position& a, const mc_position& b) { return a.key < b.key ? -1 : (b.key < a.key ? 1 : 0); });
  return cmp;
}

std::vector<int> compute_stringmap_identification(const std::vector<std::string>& formula_names,
                                                  const std::vector<std::string>& system_names) {
  std::map<std::string, int, std::less<>> index;
  // Assignment overwrites earlier entries: with system names p, q, p, the formula names q, p, r
  // give 1, 2, -1.
  for (std::size_t i = 0; i < system_names.size(); ++i) index[system_names[i]] = static_cast<int>(i);
  std::vector<int> out;
  out.reserve(formula_names.size());
  for (const auto& name : formula_names) {
    auto it = index.find(name);
    out.push_back(it == index.end() ? -1 : it->second);
  }
  return out;
}

void unfit_formula(int node) {
  throw Qorexceptions::InvalidArgument("Model checking game: node " + std::to_string(node) +
                                       " of the decomposed formula refers outside its tables.");
}

void check_root(std::size_t n, int root) {
  // The bound on n keeps node numbers within int, and root is tested for being negative before the
  // cast would turn it into a huge value. An empty formula fails for any root.
  if (n >= static_cast<std::size_t>(INT32_MAX) || root < 0 || static_cast<std::size_t>(root) >= n)
    throw Qorexceptions::InvalidArgument("Model checking game: the decomposed formula has no root node.");
}

void undefined_successor(int s, int t) {
  throw Qorexceptions::InvalidArgument("State " + std::to_string(s) + " of the transition system has the successor " +
                                       std::to_string(t) + ", which is not a state of the system.");
}

std::string state_text(const std::optional<std::string>& annotation, int state) {
  return annotation && !annotation->empty() ? *annotation : std::to_string(state);
}

Qorgames::initpg<int> number_game(const Qorgames::initpg<mc_position>& game, bool comp,
                                  const std::function<bool(const mc_position&)>& marked, bool ann,
                                  const std::shared_ptr<std::int64_t>& count) {
  // The callback receives the number just given out, counted from 0, hence the + 1. It holds the
  // counter by shared ownership, so it can still write to it after this function returns.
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

Decisionprocedures::modelchecking_result numbered_result(
    const Decisionprocedures::channel_triple& ch, bool comp, bool ann,
    const std::function<Qorgames::initpg<mc_position>()>& make_game,
    const std::function<std::function<bool(const mc_position&)>()>& make_marked) {
  using Qormessage::send_message;
  send_message(ch.progress, [] { return std::string("Initializing game..."); });
  auto count = std::make_shared<std::int64_t>(0);
  const Qorgames::initpg<mc_position> game = make_game();
  std::function<bool(const mc_position&)> marked;
  // Without compaction the marking stays an empty function, which number_game then never touches.
  if (comp) marked = make_marked();
  Qorgames::initpg<int> numbered = number_game(game, comp, marked, ann, count);
  send_message(ch.progress, [] { return std::string("finished.\n"); });
  return {std::move(numbered), Decisionharness::show_game_size_action(ch, count), Decisionharness::initial_not_won};
}

// Marks variables in a component of several nodes or with themselves as body. If variable 0 has
// body 1 and node 1 is a disjunction of 0 and a literal, nodes 0 and 1 form one component and only
// 0 stays marked.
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
  std::vector<std::pair<int, int>> call; // (node, next edge)
  int counter = 0;
  for (int root = 0; root < n; ++root) {
    if (!in_graph(root) || index[static_cast<std::size_t>(root)] >= 0) continue;
    call.emplace_back(root, 0);
    while (!call.empty()) {
      auto& [v, e] = call.back();
      const auto vi = static_cast<std::size_t>(v);
      // Runs on the first visit only; when a child returns, e has already advanced.
      if (e == 0 && index[vi] < 0) {
        index[vi] = low[vi] = counter++;
        component.push_back(v);
        on_stack[vi] = 1;
      }
      const int w = edge(v, e);
      if (w != -1) {
        // Advance before the push below, which may reallocate the stack and invalidate v and e.
        ++e;
        if (w == -2) continue;
        const auto wi = static_cast<std::size_t>(w);
        if (index[wi] < 0) {
          call.emplace_back(w, 0);
        } else if (on_stack[wi]) {
          low[vi] = std::min(low[vi], index[wi]);
          if (w == v) marked[vi] = 1; // a variable that is its own body
        }
        continue;
      }
      // No earlier node on the stack is reachable from v, so v and everything above it form one
      // component.
      if (low[vi] == index[vi]) {
        const auto first = std::find(component.begin(), component.end(), v);
        const bool cycle = component.end() - first > 1;
        for (auto it = first; it != component.end(); ++it) {
          on_stack[static_cast<std::size_t>(*it)] = 0;
          if (cycle) marked[static_cast<std::size_t>(*it)] = 1;
        }
        component.erase(first, component.end());
      }
      // Copied because pop_back ends the life of the entry v refers to.
      const int done = v;
      call.pop_back();
      if (!call.empty()) {
        const auto pi = static_cast<std::size_t>(call.back().first);
        low[pi] = std::min(low[pi], low[static_cast<std::size_t>(done)]);
      }
    }
  }
  // Disjunctions only carry the cycle; their marks are cleared.
  for (std::size_t i = 0; i < un; ++i)
    if (nodes[i].k != kind::var) marked[i] = 0;
  return marked;
}

std::function<bool(const mc_position&)> step_or_cycle_marking(const std::vector<flat_node>& nodes) {
  std::vector<char> keep = unguarded_cycle_variables(nodes);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const kind k = nodes[i].k;
    if (k == kind::diamond || k == kind::box || k == kind::next) keep[i] = 1;
  }
  // The atom test must come first, since an atom's node() is -1. Tuples are not range-checked, so
  // they must come from a game over these same nodes.
  return [keep = std::move(keep)](const mc_position& x) {
    return x.is_atom() || keep[static_cast<std::size_t>(x.node())] != 0;
  };
}

} // namespace Modelcheckingcore
