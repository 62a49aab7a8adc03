/*
 * Finds winners and moves of a parity game by improving one positional strategy of player 0 until
 * no switch helps. solve_p starts from the successors of highest reward, has the framework value
 * the current strategy, and lets lessValu decide at each player 0 node whether another successor
 * is strictly better. Once the loop settles, the same order read backwards gives player 1's moves,
 * and the parity of the cycle node gives each winner. That loop works on the game and flat arrays;
 * the ValuGraph functions are a separate toolkit that keeps a node table and two node orders in
 * step.
 */
#include "torvane/src/solvers/stratimprovement.hpp"

#include <algorithm>
#include <cstddef>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Stratimprovement {

using Paritygame::strategy;

namespace {

using Qorstrings::str;

// Odd priorities turn negative, so one integer comparison gives player 0's preference: 5, 3, 0, 4
// map to -5, -3, 0, 4, which is already ascending reward.
priority rew(priority p) { return p % 2 == 0 ? p : -p; }

// The index breaks ties, so two distinct nodes never compare equal; an ordered set built on this
// would otherwise drop one of two nodes with the same priority.
bool less_rel_raw(priority pu, node u, priority pv, node v) { return pu < pv || (pu == pv && u < v); }

// Within one priority the index decides, in opposite directions: at priority 4 node 2 is below
// node 6, at priority 3 node 6 is below node 2.
bool less_rew_raw(priority pu, node u, priority pv, node v) {
  const priority ru = rew(pu), rv = rew(pv);
  if (ru != rv) return ru < rv;
  if (pu != pv) return false;
  return pu % 2 == 0 ? u < v : u > v;
}

// The back end's contract: every slot defined, owners 0 or 1, a successor at
// every node. Edges of a game only join its slots.
void check_game(const paritygame& g, const char* who) {
  for (node v = 0; v < g.size(); ++v) {
    const Paritygame::node_slot& s = g[v];
    // This test comes first because a negative priority marks an empty slot, which would otherwise
    // be reported for its owner or its missing successors.
    if (s.priority < 0) throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " is undefined");
    if (s.owner != 0 && s.owner != 1)
      throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " has owner " + str(s.owner));
    if (s.successors.empty())
      throw Qorexceptions::InvalidArgument(std::string(who) + ": node " + str(v) + " has no successor");
  }
}

} // namespace

// ---------------------------------------------------------------------------
// Node facts and orders

priority prio(const paritygame& g, node v) { return g.at(v).priority; }
player pl(const paritygame& g, node v) { return g.at(v).owner; }
const nodeset& tra(const paritygame& g, node v) { return g.at(v).successors; }
bool isEven(const paritygame& g, node v) { return prio(g, v) % 2 == 0; }
bool isOdd(const paritygame& g, node v) { return prio(g, v) % 2 == 1; }
bool isP0(const paritygame& g, node v) { return pl(g, v) == 0; }
bool isP1(const paritygame& g, node v) { return pl(g, v) == 1; }

bool lessRel(const paritygame& g, node u, node v) { return less_rel_raw(prio(g, u), u, prio(g, v), v); }
bool lessRew(const paritygame& g, node u, node v) { return less_rew_raw(prio(g, u), u, prio(g, v), v); }

// ---------------------------------------------------------------------------
// Valuations

std::string formatvaluentry(const valuentry& e) {
  std::string out = str(e.cycle) + " [";
  for (node v : e.path) out += str(v) + ", ";
  return out + "] " + str(e.length);
}

// Compares the cycle nodes, then the path sets, then the lengths; a later criterion counts only
// when the earlier ones tie. With the same cycle node and paths of priorities [8, 5] and [8, 6],
// the scan stops at index 1; 6 is the more relevant of the two and lies in v's path, and being
// even it makes u the worse one, so the result is true. Equal valuations give false both ways.
bool lessValu(const paritygame& g, const valuation_array& valu, node u, node v) {
  if (u < 0 || v < 0 || static_cast<std::size_t>(u) >= valu.size() || static_cast<std::size_t>(v) >= valu.size())
    Qorexceptions::index_out_of_bounds("Stratimprovement.lessValu");
  const valuentry& a = valu[static_cast<std::size_t>(u)];
  const valuentry& b = valu[static_cast<std::size_t>(v)];
  if (lessRew(g, a.cycle, b.cycle)) return true;
  // lessRew separates any two distinct nodes, so a different cycle node at this point means that v
  // has the worse one.
  if (a.cycle != b.cycle) return false;
  // Both paths run in descending relevance: past their common prefix, the
  // more relevant of the two next elements is the most relevant element of
  // the symmetric difference.
  std::size_t i = 0;
  while (i < a.path.size() && i < b.path.size() && a.path[i] == b.path[i]) ++i;
  // With equal paths only the distance is left: player 0 wants to delay an odd cycle and reach an
  // even one soon. Of lengths 3 and 5, the 3 is worse on an odd cycle and the 5 on an even one.
  if (i == a.path.size() && i == b.path.size()) {
    const bool odd_cycle = isOdd(g, a.cycle);
    const bool even_cycle = isEven(g, a.cycle);
    return (odd_cycle && a.length < b.length) || (even_cycle && a.length > b.length);
  }
  bool in_b;
  node m;
  // If one path is a prefix of the other, the next element of the longer one decides.
  if (i == a.path.size()) {
    m = b.path[i];
    in_b = true;
  } else if (i == b.path.size()) {
    m = a.path[i];
    in_b = false;
  } else if (lessRel(g, a.path[i], b.path[i])) {
    m = b.path[i];
    in_b = true;
  } else {
    m = a.path[i];
    in_b = false;
  }
  // An even deciding node favours the play that visits it and an odd one harms it, so u is worse
  // if only v's path has the even node or only u's path has the odd one.
  return (isEven(g, m) && in_b) || (isOdd(g, m) && !in_b);
}

// ---------------------------------------------------------------------------
// ValuGraph

ValuGraph::ValuGraph(const paritygame& g, std::size_t hint) : game_(&g), rew_(rew_order{&g}), rel_(rel_order{&g}) {
  table_.reserve(hint);
}

ValuGraph make(const paritygame& g, std::size_t hint) { return ValuGraph(g, hint); }
int size(const ValuGraph& gr) { return static_cast<int>(gr.bindings().size()); }
bool hasNode(const ValuGraph& gr, node v) { return gr.bindings().count(v) != 0; }
bool hasEdge(const ValuGraph& gr, node v, node w) {
  auto it = gr.bindings().find(v);
  return it != gr.bindings().end() && it->second.successors.contains(w);
}

void addNode(ValuGraph& gr, node v) {
  if (gr.table_.count(v) != 0) return;
  gr.game_->check(v);  // the orders read the node's priority
  gr.rew_.insert(v);
  gr.rel_.insert(v);
  gr.table_.emplace(v, ValuGraph::binding{});
}

// Missing endpoints are created, so callers need not add nodes first. A self-loop puts v into both
// of its own sets.
void addEdge(ValuGraph& gr, node v, node w) {
  addNode(gr, v);
  addNode(gr, w);
  gr.table_.at(v).successors.insert(w);
  gr.table_.at(w).predecessors.insert(v);
}

void delEdge(ValuGraph& gr, node v, node w) {
  if (!hasEdge(gr, v, w)) return;
  gr.table_.at(v).successors.erase(w);
  gr.table_.at(w).predecessors.erase(v);
}

void delNode(ValuGraph& gr, node v) {
  auto it = gr.table_.find(v);
  if (it == gr.table_.end()) return;
  gr.rew_.erase(v);
  gr.rel_.erase(v);
  // Copies are needed because delEdge erases from these very sets while the loops run. A self-loop
  // goes in the first loop; the second then finds no such edge and delEdge returns.
  const nodeset preds = it->second.predecessors;
  const nodeset succs = it->second.successors;
  for (node u : preds) delEdge(gr, u, v);
  for (node w : succs) delEdge(gr, v, w);
  // The entry goes last, since delEdge still looks v up in the table.
  gr.table_.erase(v);
}

// The reference points into the table: it shows later edge changes and dangles once v is deleted.
const nodeset& prev(const ValuGraph& gr, node v) {
  auto it = gr.bindings().find(v);
  if (it == gr.bindings().end()) throw Qorexceptions::NotFound();
  return it->second.predecessors;
}

const nodeset& next(const ValuGraph& gr, node v) {
  auto it = gr.bindings().find(v);
  if (it == gr.bindings().end()) throw Qorexceptions::NotFound();
  return it->second.successors;
}

void iterAsc(const ValuGraph& gr, const std::function<void(node)>& f) {
  // The snapshot lets f add or delete nodes during the walk. Nodes added meanwhile are not
  // visited, and deleted ones still are.
  const std::vector<node> nodes(gr.rew_nodes().begin(), gr.rew_nodes().end());
  for (node v : nodes) f(v);
}

void iterDesc(const ValuGraph& gr, const std::function<void(node)>& f) {
  const std::vector<node> nodes(gr.rel_nodes().begin(), gr.rel_nodes().end());
  for (node v : nodes) f(v);
}

// Walks the live table in no fixed order, without a snapshot, so f must not add or remove nodes of
// gr.
void iter(const ValuGraph& gr, const std::function<void(node, const nodeset&, const nodeset&)>& f) {
  for (const auto& [v, b] : gr.bindings()) f(v, b.predecessors, b.successors);
}

ValuGraph subGraphByEdgePred(const ValuGraph& gr, const std::function<bool(node, node)>& pred) {
  ValuGraph out(gr.game(), 10);
  for (const auto& [v, b] : gr.bindings())
    for (node w : b.successors)
      if (pred(v, w)) addEdge(out, v, w);
  return out;
}

// An edge of gr is copied when the second of its endpoints is entered, because only then are both
// in the result. A node that f returns but gr lacks makes prev throw NotFound.
ValuGraph subGraphByNodeClosure(const ValuGraph& gr, const std::function<nodeset(node)>& f, node v) {
  ValuGraph out(gr.game(), 10);
  std::vector<node> stack{v};
  while (!stack.empty()) {
    const node x = stack.back();
    stack.pop_back();
    // Several nodes may push the same one before it is popped; the later copies are dropped here.
    if (hasNode(out, x)) continue;
    // Entering x before looking at its edges lets a self-loop pass the hasNode tests below.
    addNode(out, x);
    for (node u : prev(gr, x))
      if (hasNode(out, u)) addEdge(out, u, x);
    for (node w : next(gr, x))
      if (hasNode(out, w)) addEdge(out, x, w);
    const nodeset follow = f(x);
    // Pushed in reverse, so that the successors are entered in ascending order.
    for (auto it = follow.end(); it != follow.begin();) {
      --it;
      if (!hasNode(out, *it)) stack.push_back(*it);
    }
  }
  return out;
}

std::string formatgraph(const ValuGraph& gr) {
  std::string out;
  for (const auto& [v, b] : gr.bindings()) {
    out += str(v) + "{";
    bool first = true;
    for (node w : b.successors) {
      if (!first) out += ", ";
      first = false;
      out += str(w);
    }
    out += "}\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// The solver

valuation_array valuation(const paritygame& g, const strategy& strategy) {
  check_game(g, "Stratimprovement.valuation");
  if (strategy.size() < static_cast<std::size_t>(g.size())) Qorexceptions::index_out_of_bounds("Stratimprovement.valuation");
  // Player 1 keeps all its edges, every other node only its chosen one.
  Paritygame::strategy bound(static_cast<std::size_t>(g.size()), -1);
  for (node v = 0; v < g.size(); ++v) {
    if (g[v].owner == 1) continue;
    const node c = strategy[static_cast<std::size_t>(v)];
    // This also rejects -1, the mark for no choice, since no edge leads there.
    if (!g[v].successors.contains(c))
      throw Qorexceptions::InvalidArgument("Stratimprovement.valuation: node " + str(v) + " has no successor chosen");
    bound[static_cast<std::size_t>(v)] = c;
  }
  valuation_array valu;
  Stratimpralgs::strategy_evaluator(g, Stratimpralgs::node_total_ordering_by_position).evaluate(bound, valu);
  return valu;
}

solver_result solve_p(paritygame& game) {
  check_game(game, "Stratimprovement.solve'");
  const int n = game.size();
  msg_tagged(2, [] { return std::string("Starting strategy improvement algorithm\n"); });
  if (Basics::verbosity() >= 3) {
    msg_tagged(3, [] { return std::string("Considering game: \n"); });
    Paritygame::print_game(game);
  }

  strategy sigma = Paritygame::str_create(game);
  std::vector<node> p0;
  for (node i = 0; i < n; ++i) {
    if (game[i].owner == 1) continue;
    // The first strategy looks one step ahead: it takes the successor whose own priority rewards
    // player 0 most.
    sigma[static_cast<std::size_t>(i)] =
        Paritygame::ns_max(game[i].successors, [&game](node a, node b) { return lessRew(game, a, b); });
    p0.push_back(i);
  }

  // sigma chooses at every node not owned by player 1 and nowhere else, as
  // the evaluation wants it.
  Stratimpralgs::strategy_evaluator val(game, Stratimpralgs::node_total_ordering_by_position);
  valuation_array valu;
  bool changed = true;
  std::int64_t count = 0;
  // A round that switches strictly improves the valuation, and a game has finitely many positional
  // strategies, so the loop ends.
  while (changed) {
    ++count;
    msg_tagged(2, [count] { return "Iteration: " + str(count) + "\r"; });
    changed = false;
    val.evaluate(sigma, valu);
    if (Basics::verbosity() >= 3) {
      paritygame shown = Paritygame::subgame_by_edge_pred(
          game, [&](node v, node w) { return game[v].owner == 1 || sigma[static_cast<std::size_t>(v)] == w; });
      for (node i = 0; i < n; ++i)
        Paritygame::pg_set_desc(shown, i, str(i) + " : " + formatvaluentry(valu[static_cast<std::size_t>(i)]));
      msg_tagged(3, [] { return std::string("Made valuation:\n"); });
      Paritygame::print_game(shown);
    }
    // All nodes of a pass are judged against the same valu; a switch made here shows in
    // comparisons only after the next evaluation.
    for (node v : p0) {
      const node best =
          Paritygame::ns_max(game[v].successors, [&](node a, node b) { return lessValu(game, valu, a, b); });
      // On a tie the node keeps its choice and the round does not count as a change, which the end
      // of the loop relies on.
      if (lessValu(game, valu, sigma[static_cast<std::size_t>(v)], best)) {
        sigma[static_cast<std::size_t>(v)] = best;
        changed = true;
      }
    }
  }
  Basics::message(2, [] { return std::string("\n"); });

  // The last pass switched nothing, so valu still describes sigma and can be used for the winners
  // and for both players' moves.
  Paritygame::solution sol = Paritygame::sol_create(game);
  for (node i = 0; i < n; ++i)
    sol[static_cast<std::size_t>(i)] = game[valu[static_cast<std::size_t>(i)].cycle].priority % 2 == 0 ? 0 : 1;
  strategy out = Paritygame::str_create(game);
  for (node i = 0; i < n; ++i) {
    // Swapping the arguments of lessValu in the other branch makes ns_max return the successor
    // worst for player 0, which is player 1's best move. Nodes get a move even where their owner
    // loses.
    if (game[i].owner == 0)
      out[static_cast<std::size_t>(i)] =
          Paritygame::ns_max(game[i].successors, [&](node a, node b) { return lessValu(game, valu, a, b); });
    else
      out[static_cast<std::size_t>(i)] =
          Paritygame::ns_max(game[i].successors, [&](node a, node b) { return lessValu(game, valu, b, a); });
  }
  return {std::move(sol), std::move(out)};
}

solver_result solve(paritygame& game) {
  return Univsolve::universal_solve_global(solve_p, game);
}

void register_() {
  Solverregistry::register_solver(solve, "stratimprove", "si",
                                  "use the strategy improvement algorithm due to Jurdzinski / Voege");
}

} // namespace Stratimprovement
