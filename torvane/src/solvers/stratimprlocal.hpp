// Local strategy improvement: both players improve strategies in turn on the
// part of an on-the-fly game explored so far from its start node.
//
// LocalSolver is the lower layer: the explored nodes, their expansion for a
// player, nodes decided by their successors, the attractor that makes won
// nodes solved, and per-player change sets that tell the upper layer what
// changed. LocalStratImpr holds the per-player strategies and valuations,
// LocalStratImprMain the main loop with its exchangeable policies.
//
// The solver is registered as the partial solver and the solver
// "stratimprlocal".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Stratimprlocal {

using Paritygame::node;
using Paritygame::partial_paritygame;
using Paritygame::partial_solution;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solver_result;

// Node sets of this module: ascending order wherever they are visited.
using nset = std::set<node>;
// An ascending node set that also finds its k-th element in logarithmic
// time (the expansion policy draws a position in it).
using ranked_nset = __gnu_pbds::tree<node, __gnu_pbds::null_type, std::less<node>, __gnu_pbds::rb_tree_tag,
                                     __gnu_pbds::tree_order_statistics_node_update>;

// ---------------------------------------------------------------------------
// A persistent map of integers on a balanced tree: insertion returns a new
// map that shares every untouched subtree with the old one, so the node sets
// and counts of a play's valuation cost only a logarithmic amount per node.

class pmap {
public:
  struct tree_node;
  using tree = std::shared_ptr<const tree_node>;
  struct tree_node {
    std::int64_t key;
    std::int64_t value;
    int height;
    std::int64_t size;
    tree left;
    tree right;
  };

  pmap() = default;
  bool empty() const { return !root_; }
  std::int64_t size() const { return root_ ? root_->size : 0; }
  const std::int64_t* find(std::int64_t key) const;
  bool contains(std::int64_t key) const { return find(key) != nullptr; }
  pmap assign(std::int64_t key, std::int64_t value) const;
  // (key, value) pairs in ascending key order.
  std::vector<std::pair<std::int64_t, std::int64_t>> bindings() const;
  const tree& root() const { return root_; }

  friend bool operator==(const pmap& a, const pmap& b);

private:
  explicit pmap(tree t) : root_(std::move(t)) {}
  tree root_;
};

// ---------------------------------------------------------------------------
// Valuations and the per-player node data

// TOP (the play closes a cycle), or the nodes of the play from a node to its
// end with the number of its nodes per priority. The empty valuation is that
// of no node (-1).
struct valuation {
  bool top = false;
  pmap visited;  // nodes (values unused)
  pmap counts;   // priority -> number of nodes of the play carrying it
};
valuation empty_valuation();
valuation top_valuation();

// A player's strategy at a node (a successor or -1) and the valuation of the
// play that follows it.
struct node_data {
  node strategy = -1;
  valuation val;
};

// ---------------------------------------------------------------------------
// The explored part of the game

namespace LocalSolver {

struct node_info {
  node index;
  priority prio;
  player owner;
};

struct solved_node {
  player winner;
  node strategy;  // a successor or -1
};

struct default_node {
  bool expanded[2] = {false, false};
  nset other_edges;    // unsolved successors seen by the non-owner's expansion
  nset own_edges;      // unsolved successors expanded for the owner
  nset open_edges;     // unsolved successors not yet expanded for the owner
  nset back_edges[2];  // predecessors expanded by the player with this node unsolved
  node_data data[2];
};

using node_content = std::variant<solved_node, default_node>;

struct node_entry {
  node_info info;
  node_content content;
};

struct change_set {
  nset added;    // newly expanded for the player, not yet handed on
  nset removed;  // expanded for the player and since solved
  nset border;   // expanded for the player with changed edge sets
};

using node_initialiser = std::function<node_data(player, node)>;

struct state {
  partial_paritygame game;
  // Entries stay where they are while others are added (the expansion
  // holds one while it touches successors); the few walks over all nodes
  // sort them first.
  std::unordered_map<node, node_entry> nodes;
  ranked_nset expansion_sets[2];
  change_set change_sets[2];
  node_initialiser init_node;
};

// The slot of a player: 0 for player 0, 1 for any other value.
inline int by_player(player p) { return p == 0 ? 0 : 1; }
// "0" for player 0, "1" otherwise.
std::string format_player(player p);
// "{" elements ", " "}".
std::string format_set(const nset& s);
std::string format_set(const ranked_nset& s);

state init_state(const partial_paritygame& game, node_initialiser init_node);
void touch_(state& s, node v);
// NotFound for a node not yet seen.
node_entry& get_node_(state& s, node v);
const node_info& get_node_info(state& s, node v);
node_content& get_node_content_(state& s, node v);
bool is_solved(const state& s, node v);
const partial_paritygame& get_game(const state& s);
// NotFound for an unsolved node or one not yet seen.
solved_node get_solved(state& s, node v);
// Failure "not default node" for a solved node.
default_node& get_def_node_(state& s, node v);
std::pair<const node_info&, default_node&> get_def_node_with_info_(state& s, node v);
node_data& get_data(state& s, player p, node v);
nset get_expansion_set(const state& s, player p);
const nset& get_edges(state& s, player p, node v);
const nset& get_back_edges(state& s, player p, node v);
nset pop_added_nodes(state& s, player p);
nset pop_removed_nodes(state& s, player p);
nset pop_border_nodes(state& s, player p);
// Failure "already expanded" for a node expanded for the player before.
void expand(state& s, player p, const nset& nodes);
// Makes every node of m and the part of its attractor for p outside the keys
// of m2 solved for p; m maps a node to p's strategy there (or -1).
void winning_p(state& s, player p, const std::map<node, node>& m, const std::map<node, node>& m2);
void winning(state& s, player p, const std::map<node, node>& m);
void iterate_nodes(state& s, player p, const std::function<void(node)>& f);
std::string format_state(state& s, const std::function<std::string(const node_data&)>& fmt);

} // namespace LocalSolver

// ---------------------------------------------------------------------------
// Strategies and valuations of both players on the explored part

namespace LocalStratImpr {

struct local_strategy_state {
  LocalSolver::state solver;
  nset improvable[2];
  nset evaluatable[2];
};

// Held by a pointer: the lookup of a finished run keeps the explored part.
using state_ptr = std::shared_ptr<local_strategy_state>;
// Strategy improvement step: (node, new successor) pairs, ascending.
using edge_set = std::set<std::pair<node, node>>;

state_ptr init_state(const partial_paritygame& game);
node_data init_node(player p, node v);
LocalSolver::state& get_local_solver_state(local_strategy_state& s);
const nset& get_improvement_set(const local_strategy_state& s, player p);
valuation get_valuation(local_strategy_state& s, player p, node v);
valuation compute_valuation(local_strategy_state& s, player p, node v, const valuation& succ);
int compare_valuation(local_strategy_state& s, player p, const valuation& a, const valuation& b);
bool equal_valuation_(const valuation& a, const valuation& b);
std::string format_valuation(const valuation& v);
void process_change_set(local_strategy_state& s, player p);
void process_change_sets(local_strategy_state& s);
void improve(local_strategy_state& s, player p, const edge_set& e);
// The nodes p now wins, each with p's strategy there when p owns it (else -1).
std::map<node, node> evaluate(local_strategy_state& s, player p);
void stable_win(local_strategy_state& s, player p);
std::string format_state(local_strategy_state& s);

} // namespace LocalStratImpr

// ---------------------------------------------------------------------------
// The main loop

namespace LocalStratImprMain {

using state = LocalStratImpr::local_strategy_state;
using switch_players_policy = std::function<player(state&, player)>;
using expansion_policy = std::function<nset(state&, player)>;
using improvement_policy = std::function<LocalStratImpr::edge_set(state&, player)>;

// Runs until the start node is solved; the answer is (winner, choice) of a
// solved node and (0, none) for every other node.
partial_solution custom_solve(const partial_paritygame& game, const switch_players_policy& switch_players,
                              const expansion_policy& expansion, const improvement_policy& improvement);
player default_switch_players(state& s, player p);
// One node of the player's expansion set, drawn uniformly from the
// process-wide generator.
nset default_expansion_policy(state& s, player p);
LocalStratImpr::edge_set default_improvement_policy(state& s, player p);
// Re-seeds the process-wide generator from the system, then runs the loop
// with the default policies.
partial_solution default_solve(const partial_paritygame& game);

} // namespace LocalStratImprMain

// The loop on the alternating form of the game.
partial_solution partially_solve(const partial_paritygame& game);
// The answers expanded from node 0 into the game.
solver_result solve_p(Paritygame::paritygame& game);
// The universal solver with solve_p as back end.
solver_result solve(Paritygame::paritygame& game);
// Registers the partial solver, then the solver, as "stratimprlocal".
void register_();

} // namespace Stratimprlocal
