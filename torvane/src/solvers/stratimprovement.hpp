// Discrete strategy improvement for player 0. Player 0 holds a positional
// strategy; player 1's best answer to it is summarised per node as a
// valuation: the most relevant node of the cycle the play ends in, the set of
// more relevant nodes seen on the way, and the length of the path. Every
// player 0 node with a strictly better successor switches, until none can.
//
// The module keeps its own node orders, graph type and loop; the valuation of
// a strategy is the framework's (Stratimpralgs), which works on flat arrays.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Stratimprovement {

using Paritygame::node;
using Paritygame::nodeset;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solver_result;

// ---------------------------------------------------------------------------
// Node facts and orders (slots are read with their index checked)

priority prio(const paritygame& g, node v);
player pl(const paritygame& g, node v);
const nodeset& tra(const paritygame& g, node v);
// The remainder modulo 2 carries the sign: a negative priority is never odd.
bool isEven(const paritygame& g, node v);
bool isOdd(const paritygame& g, node v);
bool isP0(const paritygame& g, node v);
bool isP1(const paritygame& g, node v);

// u is less relevant than v: lower priority, or equal priority and lower index.
bool lessRel(const paritygame& g, node u, node v);
// u has less reward than v for player 0. Ascending reward lists the odd
// priorities from the largest down, then the even ones from 0 up; among equal
// priorities even ones ascend and odd ones descend by index.
bool lessRew(const paritygame& g, node u, node v);

// Ascending reward.
struct rew_order {
  const paritygame* game;
  bool operator()(node a, node b) const { return lessRew(*game, a, b); }
};
// Descending relevance: the first element is the most relevant.
struct rel_order {
  const paritygame* game;
  bool operator()(node a, node b) const { return lessRel(*game, b, a); }
};
using RewSet = std::set<node, rew_order>;
using RelSet = std::set<node, rel_order>;

// ---------------------------------------------------------------------------
// Valuations

// One node's valuation: the cycle node (-1 while not valued), the path set in
// descending relevance (duplicate-free) and the path length. The orders above
// are the framework's relevance and reward orders by position, so its
// valuation type and evaluation serve here.
using valuentry = Stratimpralgs::node_valuation;
using valuation_array = Stratimpralgs::game_valuation;

// "5 [7, 3, ] 2": the cycle node, every path element followed by ", ", the
// length.
std::string formatvaluentry(const valuentry& e);

// valu[u] is strictly worse for player 0 than valu[v].
bool lessValu(const paritygame& g, const valuation_array& valu, node u, node v);

// ---------------------------------------------------------------------------
// ValuGraph: a mutable directed graph over node numbers that keeps its nodes
// in ascending reward and in descending relevance under the game's orders
// (the game must outlive the graph). Every edge is stored at both ends.

class ValuGraph {
public:
  struct binding {
    nodeset predecessors;
    nodeset successors;
  };

  // Both orders empty; the hint sizes the node table.
  ValuGraph(const paritygame& g, std::size_t hint);

  const paritygame& game() const { return *game_; }
  const RewSet& rew_nodes() const { return rew_; }
  const RelSet& rel_nodes() const { return rel_; }
  const std::unordered_map<node, binding>& bindings() const { return table_; }

private:
  friend void addNode(ValuGraph& gr, node v);
  friend void addEdge(ValuGraph& gr, node v, node w);
  friend void delEdge(ValuGraph& gr, node v, node w);
  friend void delNode(ValuGraph& gr, node v);

  const paritygame* game_;
  RewSet rew_;
  RelSet rel_;
  std::unordered_map<node, binding> table_;
};

ValuGraph make(const paritygame& g, std::size_t hint);
int size(const ValuGraph& gr);
bool hasNode(const ValuGraph& gr, node v);
bool hasEdge(const ValuGraph& gr, node v, node w);
void addNode(ValuGraph& gr, node v);
void addEdge(ValuGraph& gr, node v, node w);
void delEdge(ValuGraph& gr, node v, node w);
void delNode(ValuGraph& gr, node v);
// Predecessors / successors of a bound node; NotFound for an unbound one.
const nodeset& prev(const ValuGraph& gr, node v);
const nodeset& next(const ValuGraph& gr, node v);
void iterAsc(const ValuGraph& gr, const std::function<void(node)>& f);
void iterDesc(const ValuGraph& gr, const std::function<void(node)>& f);
void iter(const ValuGraph& gr, const std::function<void(node, const nodeset&, const nodeset&)>& f);
// The kept edges (pred v w) in a new graph; a node without a kept edge is
// absent from it.
ValuGraph subGraphByEdgePred(const ValuGraph& gr, const std::function<bool(node, node)>& pred);
// The nodes reached from v by following f, with every edge of gr between
// them (depth first, on an explicit stack).
ValuGraph subGraphByNodeClosure(const ValuGraph& gr, const std::function<nodeset(node)>& f, node v);
// Per binding: the node number, its successor set ("{1, 2}") and "\n".
std::string formatgraph(const ValuGraph& gr);

// ---------------------------------------------------------------------------
// The solver

// The valuation of player 0's strategy (a choice at every node not owned by
// player 1) on a game in which every slot is defined and has a successor:
// player 1 keeps all edges, player 0 only the chosen one.
valuation_array valuation(const paritygame& g, const Paritygame::strategy& strategy);

// The improvement loop on one game: every slot defined, owners 0 or 1, every
// node with a successor (else InvalidArgument). Every node gets a winner and a
// successor.
solver_result solve_p(paritygame& game);

// The universal solver with solve_p as back end and the library's options.
solver_result solve(paritygame& game);

// Registers solve as "stratimprove".
void register_();

template <class Text>
void msg_tagged(int level, Text&& text) {
  Basics::message_autotagged(level, [] { return std::string("STRATIMPROV"); }, std::forward<Text>(text));
}

} // namespace Stratimprovement
