// A second local strategy improvement solver: it explores an on-the-fly game
// from its start node and improves on the explored part one strategy per
// node (the owner's), with the discrete valuation of a play: the most
// relevant node of the cycle it ends in and the nodes on the way there. It
// makes no random choices.
//
// The explored nodes are numbered in the order of their creation; every set
// of explored nodes is visited in that order.
//
// Registered as the partial solver and the solver "stratimprloc2".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Stratimprlocal2 {

using Paritygame::node;
using Paritygame::partial_paritygame;
using Paritygame::partial_solution;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solver_result;

// An explored node: its creation number.
using xnode = int;
using xnodes = std::set<xnode>;

// The nodes of a play's path, kept persistently (adding a node shares the
// rest) in descending relevance: priority, then game index.
class path_set {
public:
  struct entry {
    priority prio;
    node index;
    xnode id;
  };
  struct tree_node;
  using tree = std::shared_ptr<const tree_node>;
  struct tree_node {
    entry e;
    entry max;  // the subtree's most relevant entry
    int height;
    std::int64_t size;
    tree left;
    tree right;
  };

  std::int64_t size() const { return root_ ? root_->size : 0; }
  path_set add(const entry& e) const;
  // The entries from the most relevant down.
  std::vector<entry> by_relevance() const;
  const tree& root() const { return root_; }

private:
  tree root_;
};

struct local_node {
  node node_index;
  priority prio;
  player owner;
  xnode strategy_node;
  std::set<node> unexplored;
  xnode cycle;     // the valuation: the cycle's node ...
  path_set path;   // ... and the path into it
};

struct global_data {
  partial_paritygame game;
  // The explored graph: content, forward and backward edges per node.
  std::vector<local_node> content;
  std::vector<xnodes> forward;
  std::vector<xnodes> backward;
  std::map<node, xnodes> pending;
  std::map<node, xnode> explored;
  xnodes improvable0, improvable1;
  xnodes expandable0, expandable1;
  xnodes inconsistent;
  xnodes relevant_set;
  player relevant_play = 0;
  // Scratch marks of the evaluation, one per explored node: a node is
  // marked when its entry equals the current stamp of that kind.
  std::vector<std::uint32_t> mark_all, mark_open, mark_done;
  std::uint32_t stamp = 0;
};

using data_ptr = std::shared_ptr<global_data>;
using improvement_policy = std::function<std::vector<std::pair<xnode, xnode>>(global_data&, const xnodes&)>;
using expansion_policy = std::function<std::vector<node>(global_data&, const xnodes&)>;

std::string format_node(const global_data& g, xnode n);
std::string format_global_state(const global_data& g);
int compare_node_reward(const global_data& g, player p, xnode a, xnode b);
int compare_node_relevance(const global_data& g, xnode a, xnode b);
int compare_valuation(const global_data& g, player p, xnode a, xnode b);
void evaluate(global_data& g);
void expand(global_data& g, const std::vector<node>& nodes, const expansion_policy& policy);
void improve(global_data& g, const std::vector<std::pair<xnode, xnode>>& switches);
data_ptr init_global_data(const partial_paritygame& game);
// (winner, choice) of a node; (0, none) for a node never explored.
std::pair<player, std::optional<node>> assemble_solution(const global_data& g, node v);
partial_solution solve_locally(const partial_paritygame& game, const improvement_policy& improvement,
                               const expansion_policy& expansion);
std::vector<std::pair<xnode, xnode>> default_improvement_policy(global_data& g, const xnodes& nodes);
std::vector<node> default_expansion_policy(global_data& g, const xnodes& nodes);
partial_solution partially_solve(const partial_paritygame& game);
solver_result solve_globally(Paritygame::paritygame& game);
solver_result solve(Paritygame::paritygame& game);
void register_();

} // namespace Stratimprlocal2
