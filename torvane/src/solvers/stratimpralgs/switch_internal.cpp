/*
 * Strategy improvement steps for parity games that use the cycles of a play, or strategies met
 * earlier in a run, and not just single improving edges. A back end hands its step and a fresh
 * rule state to strategy_improvement; a step takes the current strategy with its valuation and
 * returns the next strategy with the state. Several steps join both players' choices into a graph
 * with one successor per node and read its cycles. The cycle-avoiding, cycle-enforcing and level
 * steps fall back to switching all nodes locally when their own rule changes nothing. init and
 * register_ enter four back ends as solvers by name.
 */
#include "torvane/src/solvers/stratimpralgs/switch_internal.hpp"

#include <algorithm>
#include <any>
#include <compare>
#include <iterator>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorlist.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Switch_internal {

using Univsolve::universal_solve_global;

using Qorexceptions::Failure;
using Qorexceptions::InvalidArgument;
using Paritygame::priority;
using Stratimpralgs::improvement_policy_optimize_all_locally;

namespace {

const node_total_ordering by_position = Stratimpralgs::node_total_ordering_by_position;

std::size_t ix(node i) { return static_cast<std::size_t>(i); }

// Checks the sign before the cast, because a choice of -1 would turn into a huge index. Callers
// can therefore pass a strategy entry directly and get an index failure when the node has no
// choice.
const node_valuation& val(const game_valuation& v, node i) {
  if (i < 0 || ix(i) >= v.size()) Qorexceptions::index_out_of_bounds();
  return v[ix(i)];
}

// The sign carries the meaning everywhere below: a positive result means a is the better value for
// player 0, so a step switches on a result above 0 while player 1 prefers the lesser value.
int nvo(const paritygame& game, const node_total_ordering& ord, const node_valuation& a, const node_valuation& b) {
  return Stratimpralgs::node_valuation_ordering(game, ord, a, b);
}

// Tests that the slot is defined before reading its owner. An undefined slot gives false, just
// like a player 1 node, so callers that must tell the two apart need their own check.
bool player0(const paritygame& game, node i) { return game.defined(i) && game[i].owner == 0; }

void check_strategy(const paritygame& game, const strategy& s, const char* who) {
  if (s.size() != ix(game.size())) throw InvalidArgument(std::string(who) + ": strategy and game differ in size");
}

// The pointer form of any_cast yields null on a type mismatch, which becomes an exception naming
// the step. The reference points into the given state, so a step has to finish its writes through
// it before moving the state into its result.
template <class T>
T& state_as(rule_state& state, const char* who) {
  T* p = std::any_cast<T>(&state);
  if (p == nullptr) throw InvalidArgument(std::string(who) + ": state of another rule");
  return *p;
}

// The successor of every node in the joint play of t.
strategy joint_play(const paritygame& game, const strategy& answers, const strategy& t) {
  strategy next(ix(game.size()), -1);
  for (node i = 0; i < game.size(); ++i) {
    // A player 0 node without a choice in t falls back to the answers, which joint_answers fills
    // for such nodes. What is still -1 afterwards ends the play there.
    const node c = player0(game, i) ? Paritygame::str_get(t, i) : -1;
    next[ix(i)] = c >= 0 ? c : Paritygame::str_get(answers, i);
  }
  return next;
}

// The cycles of two or more nodes of a graph in which every node has at
// most one successor, each in cycle order from its least node.
std::vector<std::vector<node>> functional_cycles(const std::vector<node>& next) {
  const std::size_t n = next.size();
  std::vector<int> run(n, -1);
  std::vector<std::vector<node>> cycles;
  for (std::size_t start = 0; start < n; ++start) {
    if (run[start] >= 0) continue;
    node u = static_cast<node>(start);
    // Each node is stamped with the start of the walk that first reached it, so no node is walked
    // twice and the whole search stays linear in the number of nodes.
    while (u >= 0 && static_cast<std::size_t>(u) < n && run[ix(u)] < 0) {
      run[ix(u)] = static_cast<int>(start);
      u = next[ix(u)];
    }
    // Only a walk that stops on its own stamp has closed a new cycle; another stamp means it ran
    // into an earlier walk, whose cycle is already recorded. With next = {1, 2, 1} the walk from 0
    // stamps 0, 1 and 2 and stops at 1, giving the cycle 1, 2; the starts 1 and 2 are then
    // skipped.
    if (u < 0 || static_cast<std::size_t>(u) >= n || run[ix(u)] != static_cast<int>(start)) continue;
    std::vector<node> c;
    node w = u;
    do {
      c.push_back(w);
      w = next[ix(w)];
    } while (w != u);
    // Self loops are left out here, so the records built from this result hold cycles of at least
    // two nodes.
    if (c.size() > 1) cycles.push_back(std::move(c));
  }
  return cycles;
}

// True for an empty set as well: a switch whose play closes no cycle of two or more nodes counts
// as known and stays allowed in the cycle-enforcing step.
bool known(const cycle_set& known_cycles, const cycle_set& cycles) {
  return std::all_of(cycles.begin(), cycles.end(), [&](const cycle_record& c) { return known_cycles.count(c) != 0; });
}

std::string format_nodes(const paritygame& game, const std::vector<node>& nodes) {
  return Qorlist::custom_format([&game](node x) { return fmt(game, x); }, "[", "]", ", ", nodes);
}

priority highest_priority(const paritygame& game, const std::vector<node>& nodes) {
  return game.at(Stratimpralgs::list_max(nodes, [&game](node a, node b) {
    return game.at(a).priority < game.at(b).priority;
  })).priority;
}

} // namespace

// ---------------------------------------------------------------------------
// Cycle avoiding

strategy improvement_policy_cycle_avoid(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                                        const game_valuation& v) {
  check_strategy(game, s, "Switch_internal.improvement_policy_cycle_avoid");
  const int n = game.size();
  // Switches go into s2 at once, so a later node is tested against the play that already contains
  // the switches of the nodes before it. The order of the nodes thus affects the result.
  strategy s2 = s;
  strategy tau(ix(n), -1);
  for (node i = 0; i < n; ++i)
    if (game.defined(i) && game[i].owner != 0 && !game[i].successors.empty())
      tau[ix(i)] = Stratimpralgs::best_decision_by_valuation_ordering(game, ord, v, i);
  const auto nvto = [&](node x, node y) { return Stratimpralgs::node_valuation_total_ordering(game, ord, v, x, y); };

  // Whether the play from x under s2 never reaches i; a stamp per call marks
  // the visited nodes.
  std::vector<int> seen(ix(n), -1);
  // Raising the stamp clears all visited marks without touching the vector. The marks start at -1
  // and the first call uses 1, so nothing counts as visited at the start.
  int stamp = 0;
  const auto allowed = [&](node i, node x) {
    ++stamp;
    node u = x;
    while (u >= 0 && u < n && seen[ix(u)] != stamp) {
      // Tested before the node is marked, so a successor equal to i, a self loop, is refused at
      // once.
      if (u == i) return false;
      seen[ix(u)] = stamp;
      u = player0(game, u) ? s2[ix(u)] : tau[ix(u)];
    }
    return true;
  };

  bool changed = false;
  std::map<node, bool> allowed_of;
  for (node i = 0; i < static_cast<node>(s.size()); ++i) {
    if (!player0(game, i) || s2[ix(i)] < 0 || game[i].successors.empty()) continue;
    // s2 is fixed while node i decides, so each successor is tested once.
    allowed_of.clear();
    for (node x : game[i].successors) allowed_of[x] = allowed(i, x);
    // An allowed successor ranks above any that leads back to i, whatever their values; the
    // valuation decides only within the same group.
    const auto ordering = [&](node x, node y) {
      const bool a = allowed_of.at(x);
      const bool b = allowed_of.at(y);
      if (a == b) return nvto(x, y);
      return a ? 1 : -1;
    };
    const node d = Stratimpralgs::best_decision_by_ordering(game, ordering, i);
    // The preferred successor must also be strictly better than the present choice. If the present
    // choice has value 5 and the best allowed successor value 4, node i stays put even when a
    // successor leading back to i has value 9.
    if (d != s2[ix(i)] && nvto(s2[ix(i)], d) < 0) {
      s2[ix(i)] = d;
      changed = true;
    }
  }
  return changed ? s2 : improvement_policy_optimize_all_locally(game, ord, s, v);
}

solver_result strategy_improvement_cycle_avoid(const paritygame& game) {
  return Stratimpralgs::strategy_improvement(
      game, Stratimpralgs::initial_strategy_by_best_reward, by_position,
      Stratimpralgs::improvement_policy_no_user_data(improvement_policy_cycle_avoid), rule_state(), false,
      "STRIMPR_INTONE");
}

// ---------------------------------------------------------------------------
// Cycle enforcing

int cycle_enforce_cycles_compare(const cycle_record& a, const cycle_record& b) {
  // The node sets are compared first and the moves last, since two cycles can run through the same
  // nodes in different orders. With player 0 nodes only, 1-2-3-1 and 1-3-2-1 tie on both sets;
  // their first moves, (1,2) and (1,3), then put the former first.
  if (const int r = Paritygame::ns_compare(a.player0_nodes, b.player0_nodes)) return r;
  if (const int r = Paritygame::ns_compare(a.player1_nodes, b.player1_nodes)) return r;
  const auto cmp = [](const std::map<node, node>& x, const std::map<node, node>& y) {
    const auto r = std::lexicographical_compare_three_way(x.begin(), x.end(), y.begin(), y.end());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  };
  if (const int r = cmp(a.player0_moves, b.player0_moves)) return r;
  return cmp(a.player1_moves, b.player1_moves);
}

// Player 1 nodes get their best successor under v, and player 0 nodes get one only where s has no
// choice. Other entries stay -1, so joint_play takes those moves from the strategy it is given.
strategy joint_answers(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                       const game_valuation& v) {
  check_strategy(game, s, "Switch_internal.joint_answers");
  strategy a(ix(game.size()), -1);
  for (node i = 0; i < game.size(); ++i)
    if (game.defined(i) && !game[i].successors.empty() && (game[i].owner != 0 || s[ix(i)] < 0))
      a[ix(i)] = Stratimpralgs::best_decision_by_valuation_ordering(game, ord, v, i);
  return a;
}

// Splits each cycle of the joint play into the nodes and moves of the two players. The modulo
// pairs the last node with the first, so the closing edge is recorded too: for the cycle 4, 7, 9
// the pairs are (4,7), (7,9) and (9,4).
cycle_set get_cycles(const paritygame& game, const strategy& answers, const strategy& t) {
  cycle_set out;
  for (const std::vector<node>& c : functional_cycles(joint_play(game, answers, t))) {
    cycle_record r;
    std::vector<node> p0, p1;
    for (std::size_t k = 0; k < c.size(); ++k) {
      const node x = c[k];
      const node y = c[(k + 1) % c.size()];
      if (player0(game, x)) {
        p0.push_back(x);
        r.player0_moves.emplace(x, y);
      } else {
        p1.push_back(x);
        r.player1_moves.emplace(x, y);
      }
    }
    r.player0_nodes = Paritygame::ns_of_list(p0);
    r.player1_nodes = Paritygame::ns_of_list(p1);
    out.insert(std::move(r));
  }
  return out;
}

// Walks the cycle once from start, collecting passed nodes in p, and values each edge by which
// player 1 could leave it as the successor's value with p joined to its path. The least of these
// is returned, as player 1 picks the exit. Without a player 1 node, or when player 1 has no other
// successor, there is no exit and the result is empty.
std::optional<node_valuation> cyc_value(const paritygame& game, const node_total_ordering& ord,
                                        const game_valuation& v, node start, const cycle_record& c) {
  Stratimpralgs::path_set p = Stratimpralgs::empty_descending_relevance_ordered_set(game, ord);
  std::optional<node_valuation> best;
  int k = c.player1_nodes.size();
  node u = start;
  while (k >= 1) {
    // A run of player 0 nodes cannot be longer than the player 0 moves of a proper cycle, so the
    // counter stops a record whose moves would circle among player 0 nodes forever.
    for (int guard = 0; player0(game, u); ++guard) {
      if (guard > static_cast<int>(c.player0_moves.size()))
        throw InvalidArgument("Switch_internal.cyc_value: the record is no cycle");
      p = Stratimpralgs::path_set_add(game, ord, u, p);
      const auto it = c.player0_moves.find(u);
      if (it == c.player0_moves.end()) throw InvalidArgument("Switch_internal.cyc_value: node off the cycle");
      u = it->second;
    }
    const auto it = c.player1_moves.find(u);
    if (it == c.player1_moves.end()) throw InvalidArgument("Switch_internal.cyc_value: node off the cycle");
    for (node w : game.at(u).successors) {
      if (w == it->second) continue;
      const node_valuation& vw = val(v, w);
      node_valuation escape{vw.cycle, Stratimpralgs::path_set_union(game, ord, vw.path, p), vw.length};
      if (!best || nvo(game, ord, escape, *best) < 0) best = std::move(escape);
    }
    p = Stratimpralgs::path_set_add(game, ord, u, p);
    u = it->second;
    --k;
  }
  return best;
}

// Visits the nodes round robin from the saved position and stops at the first that can take an
// improving edge or known cycle. An edge or cycle is offered only if the play it leads to closes
// no unknown cycle. When no node can switch, all nodes are optimized locally and the cycles of
// that play become known, which widens the choice in later steps.
std::pair<strategy, rule_state> improvement_policy_cycle_enforce(const paritygame& game,
                                                                 const node_total_ordering& ord, rule_state state,
                                                                 const strategy& s, const game_valuation& v) {
  check_strategy(game, s, "Switch_internal.improvement_policy_cycle_enforce");
  cycle_enforce_state& st = state_as<cycle_enforce_state>(state, "Switch_internal.improvement_policy_cycle_enforce");
  const int n = static_cast<int>(v.size());
  // Player 1's answers depend on the valuation only, so one set serves the
  // whole step.
  const strategy answers = joint_answers(game, ord, s, v);
  strategy s2 = s;
  int pos = st.start_position;
  bool found = false;
  // An edge candidate uses target and leaves cycle null; a cycle candidate has target -1 and
  // points at a record inside st.known_cycles. That set must therefore stay unchanged while the
  // list is in use.
  struct candidate {
    bool is_cycle;
    node target;                  // edge candidate
    const cycle_record* cycle;    // cycle candidate
    node_valuation value;
  };
  for (int count = 0; !found && count < n; ++count) {
    // The position comes from the state of an earlier step, so it is checked against this game
    // before it is used as an index.
    if (pos < 0 || pos >= game.size()) Qorexceptions::index_out_of_bounds();
    const node x = pos;
    if (player0(game, x) && s[ix(x)] >= 0) {
      std::vector<candidate> l;  // in the order found; the choice reads it backwards
      for (node w : game[x].successors) {
        // s2 serves as scratch space: the switch is entered, its play examined and the old choice
        // restored, so that s2 equals s again for the next trial. The cycle trials below keep to
        // the same rule.
        s2[ix(x)] = w;
        if (known(st.known_cycles, get_cycles(game, answers, s2))) l.push_back({false, w, nullptr, val(v, w)});
        s2[ix(x)] = s[ix(x)];
      }
      for (const cycle_record& c : st.known_cycles) {
        if (!Paritygame::ns_mem(x, c.player0_nodes)) continue;
        for (const auto& [a, b] : c.player0_moves) s2[ix(a)] = b;
        if (known(st.known_cycles, get_cycles(game, answers, s2))) {
          // A cycle player 1 cannot leave has no escape value; it is not
          // offered.
          if (std::optional<node_valuation> cv = cyc_value(game, ord, v, x, c))
            l.push_back({true, -1, &c, std::move(*cv)});
        }
        for (const auto& [a, b] : c.player0_moves) s2[ix(a)] = s[ix(a)];
      }
      const node_valuation& current = val(v, s[ix(x)]);
      // Each round picks the best remaining candidate above the current value. Reading backwards
      // with a strict comparison lets the last one found win a tie, so a cycle beats an edge of
      // equal value. A round ends in a switch, with nothing left to choose, or with one candidate
      // fewer, so the loop ends.
      for (;;) {
        auto choice = l.rend();
        for (auto it = l.rbegin(); it != l.rend(); ++it)
          if (choice == l.rend() ? nvo(game, ord, it->value, current) > 0
                                 : nvo(game, ord, it->value, choice->value) > 0)
            choice = it;
        if (choice == l.rend()) break;
        if (!choice->is_cycle) {
          s2[ix(x)] = choice->target;
          found = true;
          break;
        }
        // A cycle's value only estimates what player 1 leaves open; a cycle
        // whose switches do not improve the strategy could bring the run
        // back to a strategy it had before, forever. Such a cycle is
        // dropped and the choice made again.
        strategy t = s;
        for (const auto& [a, b] : choice->cycle->player0_moves) t[ix(a)] = b;
        const game_valuation tv = Stratimpralgs::evaluate_strategy(game, ord, t);
        if (Stratimpralgs::less_valuation(
                [&](const node_valuation& p, const node_valuation& q) { return nvo(game, ord, p, q); }, v, tv)) {
          s2 = std::move(t);
          found = true;
          break;
        }
        // A reverse iterator's base lies one element past the one it refers to; stepping on first
        // makes the base point at the chosen candidate itself.
        l.erase(std::next(choice).base());
      }
    }
    // Also runs after a successful switch, so the next step begins with the following node: with n
    // = 5, a switch at node 4 stores 0.
    pos = (pos + 1) % n;
  }
  if (found) {
    // st refers into state, so the position is stored before state is moved into the result.
    st.start_position = pos;
    return {std::move(s2), std::move(state)};
  }
  strategy all = improvement_policy_optimize_all_locally(game, ord, s, v);
  for (const cycle_record& c : get_cycles(game, answers, all)) st.known_cycles.insert(c);
  return {std::move(all), std::move(state)};
}

// The state is created anew for each call, so known cycles and the start position do not carry
// over from one solve to the next.
solver_result strategy_improvement_cycle_enforce(const paritygame& game) {
  return Stratimpralgs::strategy_improvement(game, Stratimpralgs::initial_strategy_by_best_reward, by_position,
                                             improvement_policy_cycle_enforce, rule_state(cycle_enforce_state{}),
                                             false, "STRIMPR_INTTWO");
}

// ---------------------------------------------------------------------------
// Level rule

namespace {

// The first cycle through p of the game's edges that stays on nodes of at
// most p's priority, found depth first with successors in increasing order;
// its edges, or empty when there is none. An explicit stack stands in for
// the recursion.
std::vector<std::pair<node, node>> find_cycle(const paritygame& g, node p) {
  const priority bound = g[p].priority;
  std::vector<char> visited(ix(g.size()), 0);
  std::vector<std::pair<node, node>> path;  // edges from p to the top node
  struct frame {
    node v;
    int next;  // index of the next successor to try
  };
  // The stack always holds one frame more than path has edges, the frame of p having no edge
  // leading to it. This is why a pop drops an edge only if path is not empty.
  std::vector<frame> stack;
  visited[ix(p)] = 1;
  stack.push_back({p, 0});
  while (!stack.empty()) {
    frame& f = stack.back();
    const Paritygame::nodeset& succs = g[f.v].successors;
    if (f.next >= succs.size()) {
      stack.pop_back();
      if (!path.empty()) path.pop_back();
      continue;
    }
    const node w = succs[f.next++];
    if (w == p) {
      path.emplace_back(f.v, w);
      return path;
    }
    // A visited node need not be tried again, since any way from it to p is found from its first
    // visit. The bound keeps p's priority the highest on the cycle.
    if (visited[ix(w)] || g[w].priority > bound) continue;
    visited[ix(w)] = 1;
    // f refers into the stack, so its node is read before the push below, which may move the
    // frames.
    path.emplace_back(f.v, w);
    stack.push_back({w, 0});
  }
  return {};
}

} // namespace

// Alternates between two kinds of step by the flag in the state. With the flag down it optimizes
// locally and raises it; with the flag up it applies even cycles one after another to s2, and
// lowers it only if at least one was applied.
std::pair<strategy, rule_state> improvement_policy_level(const paritygame& game, const node_total_ordering& ord,
                                                         rule_state state, const strategy& s,
                                                         const game_valuation& v) {
  check_strategy(game, s, "Switch_internal.improvement_policy_level");
  bool& search_cycles = state_as<bool>(state, "Switch_internal.improvement_policy_level");
  if (!search_cycles) {
    search_cycles = true;
    return {improvement_policy_optimize_all_locally(game, ord, s, v), std::move(state)};
  }
  const int n = static_cast<int>(v.size());
  // forced marks the nodes on cycles applied so far, and answer_edges holds the moves by which
  // player 1 then left such a cycle. Both only grow, which bounds how often the seen set below can
  // be cleared.
  std::vector<char> forced(ix(game.size()), 0);
  std::set<std::pair<node, node>> answer_edges;
  const strategy tau = Stratimpralgs::compute_counter_strategy(game, s);
  strategy current = tau;
  strategy s2 = s;
  bool applied = false;
  // A pass that ends where an earlier one of the same forced nodes and
  // answer edges ended would repeat forever: the passes end there.
  std::set<strategy> seen;
  for (;;) {
    // Player 0 keeps all edges, while player 1 keeps just the answer to s, and only where the
    // answer to the strategy built so far is still the same. A cycle found here therefore needs no
    // change of mind by player 1.
    paritygame g2 = Paritygame::subgame_by_edge_pred(game, [&](node i, node j) {
      return player0(game, i) || (current[ix(i)] == tau[ix(i)] && j == tau[ix(i)]);
    });
    for (node i = 0; i < game.size(); ++i) {
      if (!game.defined(i) || game[i].owner != 1) continue;
      // Player 1 also loses that last edge where another successor is forced or was already used
      // to leave a cycle. If node 4 answers 5 but could go to 7, and 7 lies on an applied cycle,
      // no further cycle may run through 4.
      const bool cut = Paritygame::ns_exists(
          [&](node j) { return j != tau[ix(i)] && (forced[ix(j)] || answer_edges.count({i, j}) != 0); },
          game[i].successors);
      if (cut) {
        std::vector<std::pair<node, node>> drop;
        for (node j : g2[i].successors) drop.emplace_back(i, j);
        Paritygame::pg_remove_edges(g2, drop);
      }
    }
    std::vector<std::pair<node, node>> cycle;
    // Starting at p and staying within p's priority makes p's even priority the highest on the
    // cycle, so the cycle is good for player 0.
    for (node p = 0; cycle.empty() && p < n && p < game.size(); ++p)
      if (game.defined(p) && game[p].priority % 2 == 0) cycle = find_cycle(g2, p);
    if (cycle.empty()) break;
    applied = true;
    bool grew = false;
    for (const auto& [a, b] : cycle) {
      if (player0(game, a)) s2[ix(a)] = b;
      grew = grew || !forced[ix(a)];
      forced[ix(a)] = 1;
    }
    current = Stratimpralgs::compute_counter_strategy(game, s2);
    // The insertion stands on the left of the or, so that it takes place even when grew is already
    // true; the other way round it would be skipped and the edge lost.
    for (const auto& [a, b] : cycle)
      if (game[a].owner == 1 && current[ix(a)] != b) grew = answer_edges.insert({a, current[ix(a)]}).second || grew;
    if (grew) seen.clear();
    if (!seen.insert(s2).second) break;
  }
  if (applied) {
    search_cycles = false;
    return {std::move(s2), std::move(state)};
  }
  return {improvement_policy_optimize_all_locally(game, ord, s, v), std::move(state)};
}

// The flag starts as false, so the first step of a run is a plain local optimization.
solver_result strategy_improvement_smart_policy(const paritygame& game) {
  return Stratimpralgs::strategy_improvement(game, Stratimpralgs::initial_strategy_by_best_reward, by_position,
                                             improvement_policy_level, rule_state(false), true, "STRIMPR_SMART");
}

// ---------------------------------------------------------------------------
// Strategy learning

std::optional<strategy> morph(const paritygame& game, const strategy& a, const strategy& t, node v) {
  check_strategy(game, a, "Switch_internal.morph");
  check_strategy(game, t, "Switch_internal.morph");
  const strategy tau = Stratimpralgs::compute_counter_strategy(game, a);
  std::vector<char> visited(ix(game.size()), 0);
  // Follows the play of a against player 1's best answer and switches the first player 0 node
  // where a and t differ to t's choice. A play that ends or repeats a node before such a
  // difference gives nothing, so a strategy morphed towards itself is always empty.
  node u = v;
  for (;;) {
    if (u < 0 || u >= game.size() || visited[ix(u)]) return std::nullopt;
    if (game[u].owner == 1) {
      visited[ix(u)] = 1;
      u = tau[ix(u)];
    } else if (a[ix(u)] == t[ix(u)]) {
      visited[ix(u)] = 1;
      u = a[ix(u)];
    } else {
      strategy m = a;
      m[ix(u)] = t[ix(u)];
      return m;
    }
  }
}

// Collects the strategies seen so far, together with s and its single improving switches, and
// moves s towards each of them along the plays. The strategies met on the way are evaluated, and
// the next strategy takes each node's choice from the one with the best value there.
std::pair<strategy, rule_state> improvement_policy_learn_strategies(const paritygame& game,
                                                                    const node_total_ordering& ord, rule_state state,
                                                                    const strategy& s, const game_valuation& v) {
  check_strategy(game, s, "Switch_internal.improvement_policy_learn_strategies");
  strategy_set& seen = state_as<strategy_set>(state, "Switch_internal.improvement_policy_learn_strategies");
  const auto add_to_strategy_set = [&seen](const strategy& t) { seen.insert(t); };
  add_to_strategy_set(s);
  for (node i = 0; i < game.size(); ++i) {
    if (!player0(game, i) || s[ix(i)] < 0) continue;
    for (node j : game[i].successors)
      if (nvo(game, ord, val(v, j), val(v, s[ix(i)])) > 0) {
        strategy t = s;
        t[ix(i)] = j;
        add_to_strategy_set(t);
      }
  }
  strategy_set improvements;
  const auto add_to_improvement_set = [&improvements](const strategy& t) { improvements.insert(t); };
  for (const strategy& t : seen)
    for (node x = 0; x < static_cast<node>(t.size()); ++x) {
      // Starts from s again for each pair of t and x. Each morph makes one more node agree with t,
      // so if they differ at three nodes the inner loop makes at most three rounds.
      strategy a = s;
      while (std::optional<strategy> m = morph(game, a, t, x)) {
        add_to_improvement_set(*m);
        a = std::move(*m);
      }
    }
  if (improvements.empty()) throw Failure("Switch_internal.improvement_policy_learn_strategies: nothing to learn");
  std::vector<std::pair<const strategy*, game_valuation>> arr;
  for (const strategy& t : improvements) arr.emplace_back(&t, Stratimpralgs::evaluate_strategy(game, ord, t));
  std::vector<std::size_t> best(ix(game.size()), 0);
  // The strict comparison keeps the earlier strategy on a tie. The pointers in arr stay valid
  // because improvements is no longer changed.
  for (std::size_t k = 0; k < arr.size(); ++k)
    for (node x = 0; x < game.size(); ++x) {
      const node_valuation& a = val(arr[k].second, x);
      const node_valuation& b = val(arr[best[ix(x)]].second, x);
      // Unvalued entries (undefined slots) take no part.
      if (a.cycle >= 0 && b.cycle >= 0 && nvo(game, ord, a, b) > 0) best[ix(x)] = k;
    }
  strategy s2(ix(game.size()), -1);
  for (node x = 0; x < game.size(); ++x)
    if (game[x].owner != 1) s2[ix(x)] = (*arr[best[ix(x)]].first)[ix(x)];
  return {std::move(s2), std::move(state)};
}

solver_result strategy_improvement_learn_strategies(const paritygame& game) {
  return Stratimpralgs::strategy_improvement(game, Stratimpralgs::initial_strategy_by_best_reward, by_position,
                                             improvement_policy_learn_strategies, rule_state(strategy_set{}), true,
                                             "STRIMPR_STRLEA");
}

// ---------------------------------------------------------------------------
// Cycle learning

std::string fmt(const paritygame& game, node v) {
  const Paritygame::shared_text& d = game.at(v).description;
  return d ? *d : std::to_string(v);
}

// Sorting gives one key per node set, wherever the listing began: 4, 9, 6 and 6, 4, 9 both become
// 4, 6, 9, so the set of learned cycles holds them once.
std::vector<node> normalize(const paritygame& game, const std::vector<node>& cycle) {
  // Rotating the cycle to its highest node and back to ascending order
  // leaves the node set as it was; only the emptiness check remains.
  (void)highest_priority(game, cycle);
  std::vector<node> out = cycle;
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the inner step with the cycles learned so far, then plays its new strategy against player
// 1's answers under the old valuation v. Cycles of that play with an even highest priority are
// added for later steps.
std::pair<strategy, rule_state> improvement_policy_learn_cycles(const inner_step& inner, const paritygame& game,
                                                                const node_total_ordering& ord, rule_state state,
                                                                const strategy& s, const game_valuation& v) {
  learned_cycles_state& st = state_as<learned_cycles_state>(state, "Switch_internal.improvement_policy_learn_cycles");
  // The inner state is moved out for the call and put back right after it, so that it passes from
  // step to step within the outer state.
  std::pair<strategy, rule_state> r = inner(game, ord, std::move(st.inner), s, v, st.cycles);
  st.inner = std::move(r.second);
  const strategy& s1 = r.first;
  const strategy next = joint_play(game, joint_answers(game, ord, s1, v), s1);
  const paritygame joint =
      Paritygame::subgame_by_edge_pred(game, [&next](node i, node j) { return next[ix(i)] == j; });
  const Paritygame::scc_decomposition d = Paritygame::strongly_connected_components(joint);
  for (std::size_t k = 0; k < d.components.size(); ++k) {
    // Each node keeps at most one edge in joint, so a component of two or more nodes is exactly
    // one cycle; single nodes are passed over.
    if (!d.topology[k].empty() || d.components[k].size() <= 1) continue;
    const std::vector<node> c = normalize(game, Paritygame::ns_elements(d.components[k]));
    if (highest_priority(game, c) % 2 != 0 || st.cycles.count(c) != 0) continue;
    st.cycles.insert(c);
    Basics::message(2, [&] {
      return "\nLearned cycle #" + std::to_string(st.cycles.size()) + " : " + format_nodes(game, c) + "\n";
    });
  }
  return {std::move(r.first), std::move(state)};
}

solver_result strategy_improvement_justlearn_policy(const paritygame& game) {
  const inner_step all_switch = [](const paritygame& g, const node_total_ordering& ord, rule_state inner,
                                   const strategy& s, const game_valuation& v, const learned_cycles&) {
    return std::pair<strategy, rule_state>(improvement_policy_optimize_all_locally(g, ord, s, v), std::move(inner));
  };
  const Stratimpralgs::improvement_policy policy = [all_switch](const paritygame& g, const node_total_ordering& ord,
                                                                rule_state st, const strategy& s,
                                                                const game_valuation& v) {
    return improvement_policy_learn_cycles(all_switch, g, ord, std::move(st), s, v);
  };
  return Stratimpralgs::strategy_improvement(game, Stratimpralgs::initial_strategy_by_best_reward, by_position,
                                             policy, rule_state(learned_cycles_state{{}, rule_state(learned_cycles{})}),
                                             true, "STRIMPR_JULE");
}

// Considers only the cycles in f while f has some, and otherwise the learned ones in l. The set
// returned holds the cycles applied in this step; it is empty when none applied and the nodes were
// optimized locally instead.
std::pair<strategy, learned_cycles> improvement_policy_smart(const paritygame& game, const node_total_ordering& ord,
                                                             const learned_cycles& f, const strategy& s,
                                                             const game_valuation& v, const learned_cycles& l) {
  check_strategy(game, s, "Switch_internal.improvement_policy_smart");
  const strategy joint = joint_play(game, joint_answers(game, ord, s, v), s);
  // Equal values count as improving here, unlike the strict tests in the other steps.
  const auto improv_edge = [&](node x, node y) {
    return nvo(game, ord, val(v, Paritygame::str_get(s, x)), val(v, y)) <= 0;
  };
  const auto cycle_applies = [&](const std::vector<node>& c) {
    if (c.empty()) throw Failure("hd");
    bool some = false;
    for (std::size_t k = 0; k < c.size(); ++k) {
      const node x = c[k];
      const node y = c[(k + 1) % c.size()];
      const bool on_joint = Paritygame::str_get(joint, x) == y;
      if (game.at(x).owner == 1) {
        // Player 1 cannot be made to follow the cycle, so one player 1 node that plays elsewhere
        // rules it out. Player 0 must in addition have at least one edge to switch, or applying
        // the cycle would change nothing.
        if (!on_joint) return false;
      } else if (!some && !on_joint && improv_edge(x, y)) {
        some = true;
      }
    }
    return some;
  };
  learned_cycles applying;
  for (const std::vector<node>& c : f.empty() ? l : f)
    if (cycle_applies(c)) applying.insert(c);
  if (applying.empty()) return {improvement_policy_optimize_all_locally(game, ord, s, v), applying};
  strategy s2 = s;
  for (const std::vector<node>& c : applying) {
    Basics::message(2, [&] { return "\nApply cycle : " + format_nodes(game, c) + "\n"; });
    for (std::size_t k = 0; k < c.size(); ++k) {
      const node x = c[k];
      const node y = c[(k + 1) % c.size()];
      if (game[x].owner == 0 && improv_edge(x, y)) s2[ix(x)] = y;
    }
  }
  return {std::move(s2), std::move(applying)};
}

// ---------------------------------------------------------------------------

void init() {
  // init and register_ enter different pairs of solvers, so both must run before all four names
  // can be used.
  Stratimpralgs::register_sub_solver(
      [](paritygame& g) { return universal_solve_global(strategy_improvement_smart_policy, g); },
      "smartstratimpr", "ssi", "use smart strategy improvement");
  Stratimpralgs::register_sub_solver(
      [](paritygame& g) { return universal_solve_global(strategy_improvement_learn_strategies, g); },
      "learnstratimpr", "lsi", "use strategy-learning strategy improvement");
}

void register_() {
  Stratimpralgs::register_sub_solver(
      [](paritygame& g) { return universal_solve_global(strategy_improvement_cycle_avoid, g); },
      "switchint", "swint", "switch internal #1");
  Stratimpralgs::register_sub_solver(
      [](paritygame& g) { return universal_solve_global(strategy_improvement_cycle_enforce, g); },
      "switchintx", "swintx", "switch internal #2");
}

} // namespace Switch_internal
