// Discrete strategy improvement for player 0: the valuation of a player 0
// strategy (the cycle player 1 can force, the more relevant nodes on the way
// there and the length of the way), the orderings on nodes and valuations,
// the improvement loop shared by every switching rule, the registry of
// switching rules and the policy-iteration solver that runs the selected
// rule inside the universal solver.
//
// Player 0 is the improving player throughout: "better" means better for
// player 0. Strategies hold -1 where no choice is made; a node whose entry is
// -1 is left to player 1 when a strategy is evaluated, whoever owns it.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qorargs.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Stratimpralgs {

using Paritygame::node;
using Paritygame::nodeset;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solution;
using Paritygame::solver;
using Paritygame::solver_result;
using Paritygame::strategy;

// ---------------------------------------------------------------------------
// Node orderings

// Breaks ties between nodes of equal priority: negative, zero or positive. It
// must be a total order on the nodes of the game.
using node_total_ordering = std::function<int(const paritygame&, node, node)>;

// Ascending node index. Every registered rule uses this one.
int node_total_ordering_by_position(const paritygame& game, node u, node w);
// (priority, index) pairs, lexicographically.
int node_total_ordering_by_priority_and_position(const paritygame& game, node u, node w);

// c1 on the first components, c2 on the second when the first are equal.
template <class C1, class C2, class A, class B>
int tuple_total_ordering(C1&& c1, C2&& c2, const std::pair<A, B>& x, const std::pair<A, B>& y) {
  const int r = c1(x.first, y.first);
  return r != 0 ? r : c2(x.second, y.second);
}

template <class F, class A, class B>
auto flip(F&& f, A&& a, B&& b) {
  return f(std::forward<B>(b), std::forward<A>(a));
}

// Higher priority is more relevant; equal priorities go by ord. Both nodes
// must be slots of the game (index error otherwise).
int relevance_total_ordering(const paritygame& game, const node_total_ordering& ord, node u, node w);
// Reward for player 0 (even priorities positive, odd ones negative), ties
// by ord for even rewards and by reversed ord for odd ones: ascending from
// the worst node for player 0 to the best.
int reward_total_ordering(const paritygame& game, const node_total_ordering& ord, node u, node w);

// ---------------------------------------------------------------------------
// Valuations

// A path set: distinct nodes in descending relevance under the game and the
// ordering of the evaluation that made it (its first element is the most
// relevant one). Only that order is observable, so a sorted vector serves;
// the path_set_ operations below keep the order.
using path_set = std::vector<node>;

struct node_valuation {
  node cycle = -1;  // the cycle node; -1 while the node is not valued
  path_set path;    // the nodes more relevant than the cycle node on the way there
  int length = 0;   // edges from the node to the cycle node
  friend bool operator==(const node_valuation&, const node_valuation&) = default;
};

// Node-indexed; an entry the evaluation never reaches stays (-1, {}, 0).
using game_valuation = std::vector<node_valuation>;
// Entry i of a valuation, checked ("valuation: index out of bounds").
inline const node_valuation& valuation_at(const game_valuation& v, node i) {
  if (i < 0 || static_cast<std::size_t>(i) >= v.size()) Qorexceptions::index_out_of_bounds("valuation");
  return v[static_cast<std::size_t>(i)];
}

// The empty path set of the game and ordering (all path sets of one
// evaluation share the order).
path_set empty_descending_relevance_ordered_set(const paritygame& game, const node_total_ordering& ord);
bool path_set_mem(const paritygame& game, const node_total_ordering& ord, node x, const path_set& p);
path_set path_set_add(const paritygame& game, const node_total_ordering& ord, node x, const path_set& p);
path_set path_set_remove(node x, const path_set& p);
path_set path_set_union(const paritygame& game, const node_total_ordering& ord, const path_set& a, const path_set& b);
path_set path_set_inter(const paritygame& game, const node_total_ordering& ord, const path_set& a, const path_set& b);
path_set path_set_diff(const paritygame& game, const node_total_ordering& ord, const path_set& a, const path_set& b);

// Negative when a is worse for player 0 than b, 0 when equal, positive when
// better. Comparing a valued entry with an unvalued one is a failure.
int node_valuation_ordering(const paritygame& game, const node_total_ordering& ord, const node_valuation& a,
                            const node_valuation& b);
// The valuations of u and w; on equal valuations ord decides.
int node_valuation_total_ordering(const paritygame& game, const node_total_ordering& ord, const game_valuation& v,
                                  node u, node w);

// The valuation of a player 0 strategy (one entry per slot of the game; a
// node with entry s(i) >= 0 keeps only the edge to s(i), every other node
// keeps its edges and player 1 chooses). Undefined slots stay unvalued; a
// node that reaches only dead ends stays unvalued too. Fails on a strategy
// of the wrong length, an entry that is no defined node of the game, and an
// edge into an undefined slot. Runs in loops over flat arrays (no recursion
// along the game).
game_valuation evaluate_strategy(const paritygame& game, const node_total_ordering& ord, const strategy& s);

// evaluate_strategy for many strategies of one game: what depends only on
// the game and the ordering (relevance ranks, the order in which cycle nodes
// are tried, flat successor lists) is computed once, and the scratch arrays
// and path sets of the valuation are reused. It values strategies of the
// game as it was when the evaluator was made.
class strategy_evaluator {
public:
  strategy_evaluator(const paritygame& game, const node_total_ordering& ord);
  // The valuation of s, as evaluate_strategy, written into v (resized to
  // the game).
  void evaluate(const strategy& s, game_valuation& v);

private:
  using index = std::vector<int>;
  // What the searches of one evaluation ask about a node, kept together so
  // that a visit costs one cache line.
  struct node_state {
    int live_rank;  // relevance rank while the node is unvalued, else dead
    node parent;    // a successor on a live way to the cycle node
    unsigned h, a, b, seen;  // stamps: region, two marks, cycle search
    int dist, counter;
  };
  struct back_edge {
    node source;
    int forward;  // the edge's index in the forward lists
  };
  static constexpr int dead = std::numeric_limits<int>::max();

  void check(const strategy& s) const;
  void build_strategy_graph(const strategy& s);
  bool on_cycle(node v);
  void value_region(node v, game_valuation& val);
  void avoid_even(node u, game_valuation& val);
  void pass_odd(node u, node v, game_valuation& val);
  void lengths(node v, game_valuation& val);
  unsigned next_stamp(unsigned& stamp, unsigned node_state::*field);
  // Breadth first from the list's nodes along live backward edges:
  // accept(x, y, state of x) for each edge x -> y says whether x joins the
  // list.
  template <class Accept>
  void grow_backward(std::vector<node>& list, Accept&& accept) {
    for (std::size_t k = 0; k < list.size(); ++k) {
      const node y = list[k];
      for (int j = bstart_[static_cast<std::size_t>(y)]; j < bstart_[static_cast<std::size_t>(y) + 1]; ++j) {
        if (!balive_[static_cast<std::size_t>(j)]) continue;
        const node x = bedges_[static_cast<std::size_t>(j)].source;
        if (accept(x, y, st_[static_cast<std::size_t>(x)])) list.push_back(x);
      }
    }
  }
  void kill_forward(int e) {
    falive_[static_cast<std::size_t>(e)] = 0;
    balive_[static_cast<std::size_t>(fback_[static_cast<std::size_t>(e)])] = 0;
  }
  void kill_backward(int j) {
    balive_[static_cast<std::size_t>(j)] = 0;
    falive_[static_cast<std::size_t>(bedges_[static_cast<std::size_t>(j)].forward)] = 0;
  }

  int n_;
  std::vector<int> rank_;        // relevance rank, -1 for undefined slots
  std::vector<char> odd_;        // odd priority
  std::vector<node> order_;      // worst node for player 0 first
  std::vector<node> bad_succ_;   // an undefined successor of the slot, else -1
  index gstart_, gsucc_;         // the game's successors, flat
  // The strategy graph: forward edges by source with the index of their
  // backward entry, backward edges by target; a deletion flag on each side.
  index fstart_, ftarget_, fback_, bstart_;
  std::vector<back_edge> bedges_;
  std::vector<char> falive_, balive_;
  std::vector<node_state> st_;
  unsigned hstamp_ = 0, astamp_ = 0, bstamp_ = 0, seenstamp_ = 0;
  std::vector<node> region_, more_, reach_, work_, stack_;
  std::vector<int> fill_;
};

// A player 1 node's least successor under cmp, every other node's greatest;
// among equally good successors the one with the highest index. Draws one
// number from the process-wide generator. A node without successors is a
// failure.
template <class Cmp>
node best_decision_by_ordering(const paritygame& game, Cmp&& cmp, node v) {
  const Paritygame::node_slot& slot = game.at(v);
  if (slot.successors.empty())
    throw Qorexceptions::Failure("Stratimpralgs.best_decision_by_ordering: node " + std::to_string(v) +
                                 " has no successor");
  if (slot.owner == 1) return Paritygame::ns_max(slot.successors, [&cmp](node c, node x) { return cmp(c, x) >= 0; });
  return Paritygame::ns_max(slot.successors, [&cmp](node c, node x) { return cmp(x, c) >= 0; });
}
node best_decision_by_valuation_ordering(const paritygame& game, const node_total_ordering& ord,
                                         const game_valuation& v, node i);

// Whether some player 0 node i with s(i) >= 0 has a best decision whose
// valuation is strictly better than that of s(i); the scan stops at the
// first such node.
bool strategy_improvable(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                         const game_valuation& v);

// The parity of every valued node's cycle node (-1 for unvalued entries).
solution winning_regions(const paritygame& game, const game_valuation& v);
// -1 where the owner loses; s(i) at player 0's won nodes; player 1's best
// decision at its won nodes.
strategy winning_strategies(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                            const game_valuation& v);
// Player 1's best answer to s (evaluated by position): -1 at every player 0
// node and at nodes without successors.
strategy compute_counter_strategy(const paritygame& game, const strategy& s);

// True when no index has c(v1(i), v2(i)) > 0 and some index has a negative
// result; the scan stops at the first positive one. Arrays of different
// lengths are a failure.
template <class Cmp>
bool less_valuation(Cmp&& c, const game_valuation& v1, const game_valuation& v2) {
  if (v1.size() != v2.size())
    throw Qorexceptions::InvalidArgument("Stratimpralgs.less_valuation: valuations of different lengths");
  bool some_less = false;
  for (std::size_t i = 0; i < v1.size(); ++i) {
    const int r = c(v1[i], v2[i]);
    if (r > 0) return false;
    if (r < 0) some_less = true;
  }
  return some_less;
}

// Initial strategies: every defined player 0 node with successors gets the
// chooser's pick among them, every other slot -1.
strategy initial_strategy_by_what(const paritygame& game, const std::function<node(const nodeset&)>& chooser);
strategy initial_strategy_by_first_edge(const paritygame& game);
strategy initial_strategy_by_last_edge(const paritygame& game);
strategy initial_strategy_by_random_edge(const paritygame& game);
// The successor of greatest reward (ties: highest index under position order).
strategy initial_strategy_by_best_reward(const paritygame& game);

// "c [p1, p2, ] l"
std::string format_node_valuation(const node_valuation& v);
// One formatted entry and "\n" per slot.
std::string format_game_valuation(const game_valuation& v);

// The greatest element under less (first of equals); an empty list is a
// failure.
template <class T, class Less>
T list_max(const std::vector<T>& list, Less&& less) {
  if (list.empty()) throw Qorexceptions::Failure("hd");
  T m = list[0];
  for (std::size_t i = 1; i < list.size(); ++i)
    if (less(m, list[i])) m = list[i];
  return m;
}

// ---------------------------------------------------------------------------
// Switching rules and the improvement loop

// The data a rule threads from one step to the next within one run: each
// rule keeps a value of its own type in it (an empty std::any for stateless
// rules) and reads it back with std::any_cast. Rules whose data is large or
// updated in place may hold it through a shared_ptr.
using rule_state = std::any;

// One step: (game, ordering, state, current strategy, its valuation) -> (next
// strategy, next state). The state comes by value, so a rule may change and
// return it.
using improvement_policy = std::function<std::pair<strategy, rule_state>(
    const paritygame&, const node_total_ordering&, rule_state, const strategy&, const game_valuation&)>;

using initial_strategy_function = std::function<strategy(const paritygame&)>;

// Starts from init(game), asks the policy for the next strategy while some
// player 0 node is improvable, and answers the winners and the winning
// strategies of the last valuation. With the check flag a step that does
// not make some node better and none worse fails with "valuation improvement
// failure". Defined nodes without successors are lost by their owner: the
// run then works on a copy where they carry a losing self loop.
solver_result strategy_improvement(const paritygame& game, const initial_strategy_function& init,
                                   const node_total_ordering& ord, const improvement_policy& policy,
                                   rule_state state, bool check, const std::string& tag);
// The same loop on the alternating game with escape cycles, answered for the
// given game (-1 wherever the owner loses).
solver_result strategy_improvement_p(const paritygame& game, const initial_strategy_function& init,
                                     const node_total_ordering& ord, const improvement_policy& policy,
                                     rule_state state, bool check, const std::string& tag);
// The loop on the game with escape cycles; the state function receives that
// game. Answers the given game's slots (a choice of an escape node, which a
// correct answer never holds, reads -1).
solver_result strategy_improvement_pp(const paritygame& game, const initial_strategy_function& init,
                                      const node_total_ordering& ord, const improvement_policy& policy,
                                      const std::function<rule_state(const paritygame&)>& statefun, bool check,
                                      const std::string& tag);

// One policy step: calls the policy, stores the state it returns and
// answers the strategy.
strategy improve(const improvement_policy& policy, const paritygame& game, const node_total_ordering& ord,
                 rule_state& state, const strategy& s, const game_valuation& v);

// The iteration count of the last run that ended normally (it counts the
// final, unimprovable strategy too); 0 before any run.
int get_last_iteration_count();
// The bit rounds of the last run made with game-state tracking; 0 before.
int get_last_exp_bit_count();

// Process-wide switch for the game-state dumps of lower-bound experiments
// (off; nothing in the program sets it).
bool& game_state_tracking();
// Process-wide hook called with (strategy, iteration count) once per
// iteration and once at the end (empty; nothing in the program sets it).
std::function<void(const strategy&, int)>& iteration_hook();

// The node's description, or "" when it has none (or for -1).
std::string get_desc(const paritygame& game, node v);

// Game-state tracking for games whose nodes carry descriptions such as "e0",
// "k0", "d0" and "d(0,0,0)".
// Whether node v is described by the text.
bool check(const paritygame& game, node v, const std::string& desc);
// The first node, in index order, described by the text; -1 when none.
node lookup_node(const paritygame& game, const std::string& desc);
// (text "[b_k,...,b_0]", value sum of 2^i over the set bits, wrapping).
std::pair<std::string, std::int64_t> format_game_state(const paritygame& game, const game_valuation& v);
// From a list whose front is the most recent pair: the pairs whose value is
// below the values of all pairs kept before them, oldest first.
std::vector<std::pair<std::string, std::int64_t>> transform_game_state_list(
    const std::vector<std::pair<std::string, std::int64_t>>& most_recent_first);

template <class Text>
void msg_tagged(const std::string& tag, int level, Text&& text) {
  Basics::message_autotagged(level, [&tag] { return tag; }, std::forward<Text>(text));
}
template <class Text>
void msg_tagged_nl(const std::string& tag, int level, Text&& text) {
  Basics::message_autotagged_newline(level, [&tag] { return tag; }, std::forward<Text>(text));
}

// ---------------------------------------------------------------------------
// The rule registry and the policy-iteration solver

struct switching_rule {
  solver solve;
  std::string abbreviation;
  std::string description;
};

// Identifier -> rule, in ascending byte order of the identifiers.
using sub_solver_map = std::map<std::string, switching_rule>;

// The process-wide registry (empty at start-up).
const sub_solver_map& sub_solvers();
// The solver the factory hands out: "switchall" until an option selects
// another rule; the choice persists for later uses of the factory.
solver& selected_sub_solver();
// Start-up: empties the registry and selects "switchall" again.
void init();

// A present identifier fails with "Solver `<id>' already registered!\n" and
// changes nothing.
void register_sub_solver(solver s, const std::string& identifier, const std::string& abbreviation,
                         const std::string& description);
bool mem_sub_solver(const std::string& identifier);
const switching_rule& find_sub_solver(const std::string& identifier);  // NotFound when absent
void enum_sub_solvers(
    const std::function<void(const solver&, const std::string&, const std::string&, const std::string&)>& f);
template <class Acc, class F>
Acc fold_sub_solvers(F&& f, Acc acc) {
  for (const auto& [id, r] : sub_solvers()) acc = f(r.solve, id, r.abbreviation, r.description, std::move(acc));
  return acc;
}

// A stateless step (game, ordering, strategy, valuation) -> strategy as a
// policy that hands its state back unchanged.
using improvement_step =
    std::function<strategy(const paritygame&, const node_total_ordering&, const strategy&, const game_valuation&)>;
improvement_policy improvement_policy_no_user_data(improvement_step step);

// strategy_improvement_p from the last edges, by position.
solver_result strategy_improvement_by_policy(const paritygame& game, const improvement_policy& policy,
                                             rule_state state, bool check, const std::string& tag);

// The step of "switchall": every node with an entry switches to its best
// decision when that is strictly better, all on the one valuation given.
strategy improvement_policy_optimize_all_locally(const paritygame& game, const node_total_ordering& ord,
                                                 const strategy& s, const game_valuation& v);
// The back end of "switchall".
solver_result strategy_improvement_optimize_all_locally_policy(const paritygame& game);
// "switchall" inside the universal solver with the library's options.
solver_result switchall_solve(paritygame& game);

// One option per registered rule ("--" identifier, "-" abbreviation), in
// descending identifier order, each selecting its rule.
Qorargs::spec_list speclist();
// The factory "policyiter": applies the option words and answers the
// selected rule's solver. A help request or a bad option is printed and
// ends in Qorargs::Exit.
solver parse(const std::vector<std::string>& words);

// Enters "switchall" in the rule registry and "policyiter" in the library's.
void register_();

} // namespace Stratimpralgs

// ---------------------------------------------------------------------------
// MDP-like valuation: a player 0 strategy valued as if player 1 played at
// random. Every node gets the expected number of visits of the nodes on its
// way to a sink of priority 1, player 1 nodes averaging over their eligible
// successors (their successors except the player 0 nodes that choose them),
// narrowed to cycle nodes where there are two or more.

#include <optional>

namespace Stratimpralgs {

// Weights keyed by node, most relevant key first (relevance by priority,
// then by index: node_total_ordering_by_priority_and_position).
using mdp_weights = std::vector<std::pair<node, double>>;

struct mdp_node_value {
  mdp_weights weights;
  std::optional<bool> flag;
  friend bool operator==(const mdp_node_value&, const mdp_node_value&) = default;
};

// Node-indexed; an unreached entry is (no weights, no flag).
using mdp_valuation = std::vector<mdp_node_value>;

// A player 0 node with a successor that has the node itself as successor.
bool is_cycle_node(const paritygame& game, node v);

// The valuation of s; weights of keys below the threshold priority are
// dropped. When some defined node cannot be reached backwards from the
// sink, the game restricted to s is printed with every description
// followed by " - GOOD" or " - BAD" and the operation fails with "failed"
// (a node without description there: NotFound). A player 1 node with two or
// more eligible successors none of which is a cycle node is an index error.
mdp_valuation mdplike_valuation(const paritygame& game, priority threshold, const strategy& s);

// Negative when m(i) is worse for player 0 than m(j), 0 when equal,
// positive when better.
int compare_mdplike_valuation(const paritygame& game, const mdp_valuation& m, node i, node j);

} // namespace Stratimpralgs
