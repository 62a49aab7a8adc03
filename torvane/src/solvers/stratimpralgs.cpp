/*
 * Solves parity games by strategy improvement and holds the registry that offers the improvement
 * rules as command line options. A strategy of player 0 is turned into a valuation, which gives a
 * node the cycle node its play ends in, the more relevant nodes passed before that, and the
 * distance. strategy_improvement alternates evaluation and policy steps until no strictly better
 * choice is left, then reads winners and strategies off the last valuation. One strategy_evaluator
 * serves a whole run and keeps its marks between calls, while counters, hook and registry live in
 * static objects shared by the process. The closing part computes another valuation, with floating
 * point weights, that shares the orderings but takes no part in the loop.
 */
#include "torvane/src/solvers/stratimpralgs.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <unordered_map>

#include "qorlib/src/data/qorlist.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/transformations.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Stratimpralgs {

using Qorexceptions::Failure;
using Qorexceptions::InvalidArgument;

namespace {

using Qorstrings::str;

// Compares instead of subtracting, so that values far apart in the 64-bit range cannot overflow.
int compare_int(std::int64_t a, std::int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The remainder of a negative odd number is -1, hence the test against 0 and not 1; reward_order
// passes rewards here, not just priorities.
bool odd_prio(priority p) { return p % 2 != 0; }

// Recognises the position order only when ord holds the plain function itself. A lambda that does
// the same is not recognised and takes the general path, which gives the same order at a higher
// cost.
bool is_by_position(const node_total_ordering& ord) {
  using fn = int (*)(const paritygame&, node, node);
  // target yields null unless the stored callable has exactly this function pointer type, so the
  // null test must come before the comparison.
  const fn* f = ord.target<fn>();
  return f != nullptr && *f == &node_total_ordering_by_position;
}

// Order of path sets: the more relevant node first.
struct more_relevant {
  // These are references, so the comparator must not outlive the game and the ordering it was made
  // from.
  const paritygame& game;
  const node_total_ordering& ord;
  bool operator()(node a, node b) const { return relevance_total_ordering(game, ord, a, b) > 0; }
};

} // namespace

// ---------------------------------------------------------------------------
// Orderings

int node_total_ordering_by_position(const paritygame&, node u, node w) { return compare_int(u, w); }

// The index settles equal priorities, so 0 comes back only for u == w. compare_mdplike_valuation
// uses this order as its tie-breaker.
int node_total_ordering_by_priority_and_position(const paritygame& game, node u, node w) {
  const int r = compare_int(game.at(u).priority, game.at(w).priority);
  return r != 0 ? r : compare_int(u, w);
}

// The orders below take the tie-breaker of equal priorities as a callable
// tie(u, w), so that the loops over many nodes call the position order
// directly rather than through a node_total_ordering.
namespace {

struct by_ordering {
  const paritygame& game;
  const node_total_ordering& ord;
  int operator()(node u, node w) const { return ord(game, u, w); }
};

struct by_position {
  int operator()(node u, node w) const { return compare_int(u, w); }
};

// Calls f with the cheapest tie-breaker that equals ord.
template <class F>
decltype(auto) with_tie(const paritygame& game, const node_total_ordering& ord, F&& f) {
  // f is instantiated for both tie-breaker types, and both calls must return the same type,
  // because decltype(auto) deduces a single one for the function.
  if (is_by_position(ord)) return f(by_position{});
  return f(by_ordering{game, ord});
}

// The higher priority is the more relevant one whatever its parity; tie is asked only when the
// priorities are equal.
template <class Tie>
int relevance_order(const paritygame& game, const Tie& tie, node u, node w) {
  const int r = compare_int(game.at(u).priority, game.at(w).priority);
  return r != 0 ? r : tie(u, w);
}

// A positive result means that u suits player 0 better. With equal odd rewards the arguments of
// tie are swapped: for nodes 2 and 5 under the position order, tie(5, 2) is 1, so node 2 is the
// better one.
template <class Tie>
int reward_order(const paritygame& game, const Tie& tie, node u, node w) {
  const std::int64_t ru = Paritygame::reward(0, game.at(u).priority);
  const std::int64_t rw = Paritygame::reward(0, game.at(w).priority);
  if (ru != rw) return compare_int(ru, rw);
  // Among odd priorities the node later in ord is the worse one.
  return odd_prio(ru) ? tie(w, u) : tie(u, w);
}

} // namespace

int relevance_total_ordering(const paritygame& game, const node_total_ordering& ord, node u, node w) {
  return relevance_order(game, by_ordering{game, ord}, u, w);
}

int reward_total_ordering(const paritygame& game, const node_total_ordering& ord, node u, node w) {
  return reward_order(game, by_ordering{game, ord}, u, w);
}

// ---------------------------------------------------------------------------
// Path sets

path_set empty_descending_relevance_ordered_set(const paritygame&, const node_total_ordering&) { return {}; }

// The binary search needs p sorted by this same ordering, most relevant node first; a set built
// with another ord gives wrong answers.
bool path_set_mem(const paritygame& game, const node_total_ordering& ord, node x, const path_set& p) {
  return std::binary_search(p.begin(), p.end(), x, more_relevant{game, ord});
}

// Works on a copy and leaves p as it was. Adding a node that is already there returns an equal
// set, so a set never gets duplicates this way.
path_set path_set_add(const paritygame& game, const node_total_ordering& ord, node x, const path_set& p) {
  const more_relevant cmp{game, ord};
  path_set r = p;
  // Finds the first node that is not more relevant than x. That is x itself if present, otherwise
  // the place where x keeps the order intact.
  const auto it = std::lower_bound(r.begin(), r.end(), x, cmp);
  if (it == r.end() || *it != x) r.insert(it, x);
  return r;
}

// Needs no ordering: it searches by equality, and removing an element leaves the rest in sequence.
path_set path_set_remove(node x, const path_set& p) {
  path_set r = p;
  r.erase(std::remove(r.begin(), r.end(), x), r.end());
  return r;
}

// Both inputs must be sorted by ord. The merge is linear and takes a node found in both sets once,
// so the sum of the sizes is an upper bound for the reservation.
path_set path_set_union(const paritygame& game, const node_total_ordering& ord, const path_set& a, const path_set& b) {
  path_set r;
  r.reserve(a.size() + b.size());
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r), more_relevant{game, ord});
  return r;
}

path_set path_set_inter(const paritygame& game, const node_total_ordering& ord, const path_set& a, const path_set& b) {
  path_set r;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r), more_relevant{game, ord});
  return r;
}

// Keeps the nodes of a that b lacks, so the order of the arguments matters, unlike in the union
// and the intersection.
path_set path_set_diff(const paritygame& game, const node_total_ordering& ord, const path_set& a, const path_set& b) {
  path_set r;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(r), more_relevant{game, ord});
  return r;
}

// ---------------------------------------------------------------------------
// Valuation orderings

namespace {

// Compares by cycle node, then by path, then by length; a later criterion counts only when the
// earlier ones are equal. A positive result means that a is better for player 0.
template <class Tie>
int valuation_order(const paritygame& game, const Tie& tie, const node_valuation& a, const node_valuation& b) {
  if (a.cycle != b.cycle) {
    // Only differing cycle nodes get here. Two entries that evaluate left without a cycle node
    // have the same empty path and length 0, so they pass this block and compare as equal.
    if (a.cycle < 0 || b.cycle < 0)
      throw Failure("Stratimpralgs.node_valuation_ordering: a valuation without cycle node is compared");
    return reward_order(game, tie, a.cycle, b.cycle);
  }
  // Both sets run from the most relevant node down, so the first place
  // where they differ holds the most relevant node of the symmetric
  // difference: the more relevant of the two nodes there.
  const path_set& p1 = a.path;
  const path_set& p2 = b.path;
  const std::size_t n1 = p1.size(), n2 = p2.size(), m = std::min(n1, n2);
  std::size_t k = 0;
  while (k < m && p1[k] == p2[k]) ++k;
  // Take paths whose nodes have priorities 9, 7, 4 and 9, 4. They part at the second place, where
  // 7 stands against 4. The 7 is more relevant and, as the second set is sorted, cannot come later
  // there, so it decides: an odd node only in the first path gives -1.
  if (k < n1 || k < n2) {
    node x;
    bool in_first;
    if (k == n1) {
      // The first set is a prefix of the second, so the next node of the longer set is the
      // deciding one.
      x = p2[k];
      in_first = false;
    } else if (k == n2) {
      x = p1[k];
      in_first = true;
    } else if (relevance_order(game, tie, p1[k], p2[k]) > 0) {
      x = p1[k];
      in_first = true;
    } else {
      x = p2[k];
      in_first = false;
    }
    // Passing an even node more is good for player 0, an odd one bad.
    if (!odd_prio(game.at(x).priority)) return in_first ? 1 : -1;
    return in_first ? -1 : 1;
  }
  // With the same cycle node and the same path only the distance is left. Lengths 2 and 5 give 1
  // for an even cycle node and -1 for an odd one.
  if (a.length == b.length) return 0;
  // An even cycle is better reached soon, an odd one late.
  if (odd_prio(game.at(a.cycle).priority)) return a.length < b.length ? -1 : 1;
  return a.length > b.length ? -1 : 1;
}

// Orders nodes by the valuations they carry and falls back on tie, so that distinct nodes with
// equal valuations still have a definite order and a best decision does not depend on the order of
// the visit.
template <class Tie>
int valuation_total_order(const paritygame& game, const Tie& tie, const game_valuation& v, node u, node w) {
  // The indexing below is unchecked, so both nodes have to be tested against the size of v first.
  if (u < 0 || w < 0 || static_cast<std::size_t>(u) >= v.size() || static_cast<std::size_t>(w) >= v.size())
    Qorexceptions::index_out_of_bounds();
  const int r = valuation_order(game, tie, v[static_cast<std::size_t>(u)], v[static_cast<std::size_t>(w)]);
  return r != 0 ? r : tie(u, w);
}

// Ranks nodes by their entries in v, so v must be the valuation of the strategy under study and
// reach as far as the nodes that get compared.
template <class Tie>
node best_decision_by(const paritygame& game, const Tie& tie, const game_valuation& v, node i) {
  return best_decision_by_ordering(game, [&](node a, node b) { return valuation_total_order(game, tie, v, a, b); }, i);
}

} // namespace

int node_valuation_ordering(const paritygame& game, const node_total_ordering& ord, const node_valuation& a,
                            const node_valuation& b) {
  return valuation_order(game, by_ordering{game, ord}, a, b);
}

int node_valuation_total_ordering(const paritygame& game, const node_total_ordering& ord, const game_valuation& v,
                                  node u, node w) {
  return valuation_total_order(game, by_ordering{game, ord}, v, u, w);
}

// ---------------------------------------------------------------------------
// Evaluation

namespace {

// A negative index would turn into a huge one, so the callers rule out -1 entries before they
// convert.
std::size_t ux(int x) { return static_cast<std::size_t>(x); }

} // namespace

// Does the work that depends on the game and the ordering alone, so that evaluate can run for many
// strategies at a lower cost. Priorities and edges are copied into flat arrays; a later change of
// the game is not noticed.
strategy_evaluator::strategy_evaluator(const paritygame& game, const node_total_ordering& ord)
    : n_(game.size()) {
  const std::size_t n = ux(n_);
  std::vector<node> ascending;
  for (node i = 0; i < n_; ++i)
    if (game.defined(i)) ascending.push_back(i);
  if (is_by_position(ord)) {
    // The same order as relevance_total_ordering with the position as tie-breaker, but without a
    // call through ord for each comparison.
    std::sort(ascending.begin(), ascending.end(), [&game](node a, node b) {
      return game[a].priority != game[b].priority ? game[a].priority < game[b].priority : a < b;
    });
  } else {
    // A stable merge stays within bounds even for an ordering that is not
    // a proper total order.
    std::stable_sort(ascending.begin(), ascending.end(),
                     [&](node a, node b) { return relevance_total_ordering(game, ord, a, b) < 0; });
  }
  // A rank of -1 marks an undefined slot, which check, build_strategy_graph and evaluate rely on.
  // Priorities 3, 1, 2 at nodes 0, 1, 2 give the ranks 2, 0, 1.
  rank_.assign(n, -1);
  for (std::size_t k = 0; k < ascending.size(); ++k) rank_[ux(ascending[k])] = static_cast<int>(k);
  odd_.assign(n, 0);
  for (node x : ascending) odd_[ux(x)] = odd_prio(game[x].priority) ? 1 : 0;

  // Worst node for player 0 first: odd priorities from the most relevant
  // down, then even ones from the least relevant up.
  order_.reserve(ascending.size());
  // evaluate gives all nodes that can reach a cycle node to the first one in this sequence that
  // lies on a suitable cycle. Worst first therefore means that player 1 gets the worst cycle it
  // can reach. Priorities 3, 1, 2, 4 at nodes 0 to 3 give the sequence 0, 1, 2, 3: the odd ones
  // falling, then the even ones rising.
  for (auto it = ascending.rbegin(); it != ascending.rend(); ++it)
    if (odd_[ux(*it)]) order_.push_back(*it);
  for (node x : ascending)
    if (!odd_[ux(x)]) order_.push_back(x);

  // The successors of node i occupy gsucc_ from gstart_[i] up to, but not including, gstart_[i +
  // 1]. An undefined slot gets an empty range, so indices stay aligned with nodes.
  gstart_.assign(n + 1, 0);
  bad_succ_.assign(n, -1);
  for (node i = 0; i < n_; ++i) {
    if (game.defined(i))
      for (node w : game[i].successors) {
        // Just noted here, not reported: the edge does no harm while a strategy chooses another
        // one for node i. check raises the error when all edges of the node would be used.
        if (!game.defined(w) && bad_succ_[ux(i)] < 0) bad_succ_[ux(i)] = w;
        gsucc_.push_back(w);
      }
    gstart_[ux(i) + 1] = static_cast<int>(gsucc_.size());
  }

  fstart_.assign(n + 1, 0);
  bstart_.assign(n + 1, 0);
  // All marks start at 0 while next_stamp hands out 1 or more, so no node counts as marked at
  // first.
  st_.assign(n, node_state{dead, -1, 0, 0, 0, 0, 0, 0});
}

// A new number makes all earlier marks in the field stale at once, which saves clearing them for
// each search. The stamp and the field must belong together, as the wrap-around clears just that
// field.
unsigned strategy_evaluator::next_stamp(unsigned& stamp, unsigned node_state::*field) {
  // After the largest unsigned value the counter returns to 0. Old marks could then equal numbers
  // handed out again, so the field is wiped and counting restarts at 1.
  if (++stamp == 0) {
    for (node_state& x : st_) x.*field = 0;
    stamp = 1;
  }
  return stamp;
}

// Has to run before build_strategy_graph, which uses the entries as array indices without testing
// them.
void strategy_evaluator::check(const strategy& s) const {
  static const std::string who = "Stratimpralgs.evaluate_strategy: ";
  if (s.size() != ux(n_))
    throw InvalidArgument(who + "a strategy of " + str(static_cast<std::int64_t>(s.size())) + " entries for a game of " +
                          str(n_) + " slots");
  for (node i = 0; i < n_; ++i) {
    // Entries at undefined slots are ignored, whatever they hold.
    if (rank_[ux(i)] < 0) continue;
    const int c = s[ux(i)];
    if (c != -1) {
      if (c < 0 || c >= n_ || rank_[ux(c)] < 0)
        throw InvalidArgument(who + "the choice " + str(c) + " of node " + str(i) + " is no node of the game");
    } else if (bad_succ_[ux(i)] >= 0) {
      // A node without a choice keeps all its edges in the strategy graph, so here an undefined
      // successor would become a target.
      throw InvalidArgument(who + "node " + str(i) + " has the successor " + str(bad_succ_[ux(i)]) +
                            ", which is undefined");
    }
  }
}

// Every defined node with a choice keeps only the edge to it, every other
// one all of its edges.
void strategy_evaluator::build_strategy_graph(const strategy& s) {
  // The graph is stored twice, by source in fstart_ and ftarget_ and by target in bstart_ and
  // bedges_, since the searches walk it in both directions. The owner plays no part: an entry of
  // -1 alone decides that a node keeps all its edges.
  const std::size_t n = ux(n_);
  ftarget_.clear();
  for (node i = 0; i < n_; ++i) {
    if (rank_[ux(i)] >= 0) {
      const int c = s[ux(i)];
      if (c >= 0)
        ftarget_.push_back(c);
      else
        ftarget_.insert(ftarget_.end(), gsucc_.begin() + gstart_[ux(i)], gsucc_.begin() + gstart_[ux(i) + 1]);
    }
    fstart_[ux(i) + 1] = static_cast<int>(ftarget_.size());
  }
  const std::size_t edges = ftarget_.size();
  std::fill(bstart_.begin(), bstart_.end(), 0);
  // A counting sort by target: counts go one place to the right, and the running sum turns them
  // into start positions. The edges 0->1, 1->1, 2->0 give the counts 0, 1, 2, 0 and then the
  // starts 0, 1, 3, 3, so node 1 owns the slots 1 and 2.
  for (int y : ftarget_) ++bstart_[ux(y) + 1];
  for (std::size_t i = 0; i < n; ++i) bstart_[i + 1] += bstart_[i];
  bedges_.resize(edges);
  fback_.resize(edges);
  // Next free slot for each target. It is a copy, because bstart_ itself must keep the start
  // positions.
  fill_.assign(bstart_.begin(), bstart_.end() - 1);
  for (node x = 0; x < n_; ++x)
    for (int e = fstart_[ux(x)]; e < fstart_[ux(x) + 1]; ++e) {
      const int slot = fill_[ux(ftarget_[ux(e)])]++;
      // The two numbers of an edge are tied together here, its place e by source and its slot by
      // target, so that an edge found from one side can be marked on the other side too.
      bedges_[ux(slot)] = back_edge{x, e};
      fback_[ux(e)] = slot;
    }
  // Every strategy starts with all edges alive. Only the pruning of a region kills edges, and
  // these start at nodes that leave the graph with that region, so on_cycle can go by live_rank
  // alone.
  falive_.assign(edges, 1);
  balive_.assign(edges, 1);
}

// v lies on a cycle of nodes not more relevant than itself: some node
// reached from v also reaches v. The search grows the nodes reached from v
// and the nodes reaching v by turns, so it stops as soon as they meet or one
// side runs out, whichever comes first.
bool strategy_evaluator::on_cycle(node v) {
  // Nodes of a higher rank are barred from the search, so a hit means a cycle on which v is the
  // most relevant node.
  const int rv = st_[ux(v)].live_rank;
  // Two separate marks in one pass: seen for nodes reached from v, b for nodes that reach v. A
  // node that would carry both closes a cycle.
  const unsigned fwd = next_stamp(seenstamp_, &node_state::seen);
  const unsigned bwd = next_stamp(bstamp_, &node_state::b);
  stack_.clear();
  work_.clear();
  for (int e = fstart_[ux(v)]; e < fstart_[ux(v) + 1]; ++e) {
    const node y = ftarget_[ux(e)];
    node_state& sy = st_[ux(y)];
    if (sy.live_rank > rv) continue;  // dead nodes too
    // A self loop is a cycle already, and v needs no mark for it.
    if (y == v) return true;
    if (sy.seen != fwd) {
      sy.seen = fwd;
      stack_.push_back(y);
    }
  }
  for (int j = bstart_[ux(v)]; j < bstart_[ux(v) + 1]; ++j) {
    const node x = bedges_[ux(j)].source;
    node_state& sx = st_[ux(x)];
    if (sx.live_rank > rv) continue;
    // A direct predecessor that is a direct successor as well: the cycle has two nodes.
    if (sx.seen == fwd) return true;
    if (sx.b != bwd) {
      sx.b = bwd;
      work_.push_back(x);
    }
  }
  // Every direct predecessor is marked backwards and every direct successor
  // forwards, so an exhausted side settles the answer.
  while (!stack_.empty() && !work_.empty()) {
    const node x = stack_.back();
    stack_.pop_back();
    for (int e = fstart_[ux(x)]; e < fstart_[ux(x) + 1]; ++e) {
      const node y = ftarget_[ux(e)];
      node_state& sy = st_[ux(y)];
      if (sy.live_rank > rv || sy.seen == fwd) continue;
      // Each new mark is tested against the mark of the other side, so a shared node is noticed at
      // its second marking, whichever side gets there first. v itself is not run into: a node with
      // an edge to v is marked backwards beforehand, and the sides have met there.
      if (sy.b == bwd) return true;
      sy.seen = fwd;
      stack_.push_back(y);
    }
    const node y = work_.back();
    work_.pop_back();
    for (int j = bstart_[ux(y)]; j < bstart_[ux(y) + 1]; ++j) {
      const node w = bedges_[ux(j)].source;
      node_state& sw = st_[ux(w)];
      if (sw.live_rank > rv || sw.b == bwd) continue;
      if (sw.seen == fwd) return true;
      sw.b = bwd;
      work_.push_back(w);
    }
  }
  return false;
}

// The pruning keeps two facts: every node of the region reaches the cycle
// node along live edges, and the parents form a tree of live edges towards
// it. So the nodes whose every way passes an even node u all lie in u's
// subtree, and each step costs only what it touches. The region's nodes
// carry the stamp hstamp_; its edges are the live ones between them.
void strategy_evaluator::avoid_even(node u, game_valuation& val) {
  // Reuses the current region stamp instead of drawing a new one, since a new one would empty the
  // region that value_region has just marked.
  const unsigned h = hstamp_;
  // Player 1 avoids an even node wherever it can: only the nodes that cannot
  // reach the cycle node without it (N) pass it, and all others stay clear
  // of N. S is u's subtree; a node outside it reaches the cycle node
  // avoiding u.
  const unsigned b = next_stamp(bstamp_, &node_state::b);
  reach_.clear();
  reach_.push_back(u);
  st_[ux(u)].b = b;
  // Accepting x only when y is its parent makes the walk follow the tree and not all edges, which
  // yields exactly the subtree of u.
  grow_backward(reach_, [&](node, node y, node_state& sx) {
    if (sx.parent != y || sx.b == b || sx.h != h) return false;
    sx.b = b;
    return true;
  });
  // The nodes of S that reach the cycle node avoiding u, each with a new
  // parent on such a way: those with an edge out of S, and their
  // predecessors.
  const unsigned a = next_stamp(astamp_, &node_state::a);
  work_.clear();
  for (const node x : reach_) {
    // u is left out, since a way that starts at u cannot avoid u.
    if (x == u) continue;
    for (int e = fstart_[ux(x)]; e < fstart_[ux(x) + 1]; ++e) {
      if (!falive_[ux(e)]) continue;
      const node y = ftarget_[ux(e)];
      const node_state& sy = st_[ux(y)];
      // The target belongs to the region but not to the subtree, so its own way to the cycle node
      // does not pass u. One such edge is enough, hence the break, and making the target the
      // parent moves x out of the subtree of u.
      if (sy.h == h && sy.b != b) {
        node_state& sx = st_[ux(x)];
        sx.parent = y;
        sx.a = a;
        work_.push_back(x);
        break;
      }
    }
  }
  // Spreads the finding to predecessors inside the subtree. Refusing u is essential: otherwise
  // nodes whose only way leads through u would be taken for nodes that can avoid it.
  grow_backward(work_, [&](node x, node y, node_state& sx) {
    if (x == u || sx.b != b || sx.a == a || sx.h != h) return false;
    sx.parent = y;
    sx.a = a;
    return true;
  });
  // N holds u itself too, as u has the mark b and never gets the mark a. Example: x has edges to u
  // and to the cycle node v, z has one to u only. Then x gets the parent v and stays out of N,
  // while z is in N.
  const auto in_n = [&](const node_state& x) { return x.b == b && x.a != a; };
  for (const node y : reach_) {
    if (!in_n(st_[ux(y)])) continue;
    // Appending keeps the path sorted, because value_region calls in with falling relevance.
    val[ux(y)].path.push_back(u);
    // Edges into N from outside N and from u go.
    for (int j = bstart_[ux(y)]; j < bstart_[ux(y) + 1]; ++j) {
      if (!balive_[ux(j)]) continue;
      const node x = bedges_[ux(j)].source;
      const node_state& sx = st_[ux(x)];
      // An edge from outside N would let player 1 enter a node that must pass u. An edge from u
      // into N could only lead back to u, and the counting in lengths needs such loops gone.
      if (sx.h == h && (x == u || !in_n(sx))) kill_backward(j);
    }
  }
}

// Player 1 visits an odd node from wherever it can reach it before the
// cycle node v (A); there the ways lead to u only, which becomes their
// parent side of the tree.
void strategy_evaluator::pass_odd(node u, node v, game_valuation& val) {
  const unsigned h = hstamp_;
  // The mark a stands for membership in A during this call; the mark b is not needed, since no
  // subtree has to be found.
  const unsigned a = next_stamp(astamp_, &node_state::a);
  work_.clear();
  work_.push_back(u);
  st_[ux(u)].a = a;
  grow_backward(work_, [&](node x, node y, node_state& sx) {
    // The search stops at v, since a play that has reached the cycle node does not count what
    // comes after it.
    if (x == v || sx.a == a || sx.h != h) return false;
    sx.a = a;
    sx.parent = y;
    return true;
  });
  for (const node x : work_) {
    val[ux(x)].path.push_back(u);
    // u has been passed once it is reached, so it keeps its edges and its own way on to the cycle
    // node.
    if (x == u) continue;
    // The edges of A that leave A go, even those that leave the region. What remains of the ways
    // from these nodes passes u, which matches the path just recorded and is what lengths will
    // measure.
    for (int e = fstart_[ux(x)]; e < fstart_[ux(x) + 1]; ++e)
      if (falive_[ux(e)] && st_[ux(ftarget_[ux(e)])].a != a) kill_forward(e);
  }
}

// Path lengths on the pruned region: the longest way to an even cycle node,
// the shortest way to an odd one.
void strategy_evaluator::lengths(node v, game_valuation& val) {
  // Must come after the pruning: the distance counts only along ways that give the best path set,
  // not along all ways of the region.
  const unsigned h = hstamp_;
  for (const node x : region_) st_[ux(x)].dist = 0;
  work_.clear();
  work_.push_back(v);
  if (!odd_[ux(v)]) {
    for (const node x : region_) {
      int c = 0;
      // Counts the live edges that stay in the region, which is the number of successors whose
      // distance must be final before that of x is.
      for (int e = fstart_[ux(x)]; e < fstart_[ux(x) + 1]; ++e)
        c += falive_[ux(e)] && st_[ux(ftarget_[ux(e)])].h == h;
      st_[ux(x)].counter = c;
    }
    // x is accepted when its last successor is done, so its maximum is final by then. With edges
    // x->v, x->w and w->v, node x first gets 1 with one successor open, w gets 1, and then x gets
    // 2. For an odd v the other branch would give x the value 1.
    grow_backward(work_, [&](node x, node y, node_state& sx) {
      if (x == v || sx.h != h) return false;
      sx.dist = std::max(sx.dist, st_[ux(y)].dist + 1);
      return --sx.counter == 0;
    });
    // Nodes on a cycle that avoids v wait for each other and never get down to 0, so they are
    // missing from the list.
    if (work_.size() != region_.size())
      throw Failure("Stratimpralgs.evaluate_strategy: the pruned sub-graph of cycle node " + str(v) +
                    " keeps a cycle avoiding it (impossible)");
  } else {
    const unsigned a = next_stamp(astamp_, &node_state::a);
    st_[ux(v)].a = a;
    // The first visit fixes the distance, so the result is the shortest way as long as nodes are
    // taken in the order they were added.
    grow_backward(work_, [&](node, node y, node_state& sx) {
      if (sx.a == a || sx.h != h) return false;
      sx.a = a;
      sx.dist = st_[ux(y)].dist + 1;
      return true;
    });
  }
  for (const node x : region_) val[ux(x)].length = st_[ux(x)].dist;
}

// The region of cycle node v: every live node that reaches it, each with a
// successor on a shortest way there as its parent. Its nodes are valued and
// then leave the graph.
void strategy_evaluator::value_region(node v, game_valuation& val) {
  // The stamp stays current until the next region is begun; avoid_even, pass_odd and lengths all
  // read it from hstamp_ to tell members from other nodes.
  const unsigned h = next_stamp(hstamp_, &node_state::h);
  region_.clear();
  region_.push_back(v);
  st_[ux(v)].h = h;
  st_[ux(v)].parent = -1;
  // The list grows while it is walked, so the loop uses an index: push_back may move the storage
  // and make iterators invalid. Taking nodes in order of arrival makes the first parent one on a
  // shortest way.
  for (std::size_t k = 0; k < region_.size(); ++k) {
    const node y = region_[k];
    for (int j = bstart_[ux(y)]; j < bstart_[ux(y) + 1]; ++j) {
      const node x = bedges_[ux(j)].source;
      node_state& sx = st_[ux(x)];
      // Unlike in on_cycle the rank sets no limit here: a node more relevant than v may lie on the
      // way to the cycle, just not on the cycle.
      if (sx.live_rank == dead || sx.h == h) continue;
      sx.h = h;
      sx.parent = y;
      region_.push_back(x);
    }
  }
  const int rv = st_[ux(v)].live_rank;
  // Only nodes more relevant than v enter a path. v itself is no member, since its rank is equal
  // and not greater.
  more_.clear();
  for (const node x : region_) {
    node_valuation& nv = val[ux(x)];
    nv.cycle = v;
    nv.path.clear();
    nv.length = 0;
    if (st_[ux(x)].live_rank > rv) more_.push_back(x);
  }
  // The most relevant node has to come first for two reasons. Paths are compared from that end, so
  // its pruning must bind all later ones, and the nodes are appended to the paths in this order,
  // which keeps them sorted.
  std::sort(more_.begin(), more_.end(), [this](node a, node b) { return rank_[ux(a)] > rank_[ux(b)]; });
  for (const node u : more_) {
    if (odd_[ux(u)])
      pass_odd(u, v, val);
    else
      avoid_even(u, val);
  }
  lengths(v, val);
  // Takes the region out of the graph. A later cycle node can no longer claim these nodes, whose
  // fate is settled by a cycle that is worse for player 0.
  for (const node x : region_) st_[ux(x)].live_rank = dead;
}

// The order is fixed: check protects the indexing of the graph construction, and the loop at the
// end needs both the graph and fresh ranks.
void strategy_evaluator::evaluate(const strategy& s, game_valuation& val) {
  check(s);
  build_strategy_graph(s);
  val.resize(ux(n_));
  for (node_valuation& e : val) {
    // Clears the entries in place rather than building new ones, so the path vectors can keep
    // their storage when the improvement loop passes the same valuation again.
    e.cycle = -1;
    e.path.clear();
    e.length = 0;
  }
  // An earlier call has left nodes dead, so the ranks are restored here before the search for
  // cycles begins.
  for (node x = 0; x < n_; ++x) st_[ux(x)].live_rank = rank_[ux(x)] < 0 ? dead : rank_[ux(x)];
  for (const node v : order_)
    if (val[ux(v)].cycle == -1 && on_cycle(v)) value_region(v, val);
}

// Builds an evaluator for a single use. Code that values many strategies of one game should hold
// on to a strategy_evaluator, as strategy_improvement does.
game_valuation evaluate_strategy(const paritygame& game, const node_total_ordering& ord, const strategy& s) {
  strategy_evaluator ev(game, ord);
  game_valuation v;
  ev.evaluate(s, v);
  return v;
}

// ---------------------------------------------------------------------------
// Decisions, winners and initial strategies

node best_decision_by_valuation_ordering(const paritygame& game, const node_total_ordering& ord,
                                         const game_valuation& v, node i) {
  return with_tie(game, ord, [&](const auto& tie) { return best_decision_by(game, tie, v, i); });
}

namespace {

} // namespace

// Looks for one player 0 node whose best successor is strictly better than its choice. The
// comparison leaves the tie-breaker between nodes out, so a successor of equal value does not
// count and cannot keep the loop going.
bool strategy_improvable(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                         const game_valuation& v) {
  const int n = std::min(game.size(), static_cast<int>(s.size()));
  return with_tie(game, ord, [&](const auto& tie) {
    for (node i = 0; i < n; ++i) {
      const int c = s[static_cast<std::size_t>(i)];
      if (c < 0 || !game.defined(i) || game[i].owner != 0) continue;
      const node b = best_decision_by(game, tie, v, i);
      if (valuation_order(game, tie, valuation_at(v, c), valuation_at(v, b)) < 0) return true;
    }
    return false;
  });
}

// An even cycle node means that player 0 wins, an odd one player 1. Entries without a cycle node,
// such as undefined slots, stay -1.
solution winning_regions(const paritygame& game, const game_valuation& v) {
  solution sol(v.size(), -1);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const node c = v[i].cycle;
    if (c >= 0) sol[i] = static_cast<int>(game.at(c).priority % 2);
  }
  return sol;
}

// A node gets an entry only if its owner wins it. Player 0 keeps its choice from s, while for
// player 1, which has no entries in s, the answer is worked out from the valuation.
strategy winning_strategies(const paritygame& game, const node_total_ordering& ord, const strategy& s,
                            const game_valuation& v) {
  const solution sol = winning_regions(game, v);
  strategy str(v.size(), -1);
  with_tie(game, ord, [&](const auto& tie) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      const node ni = static_cast<node>(i);
      const int w = sol[i];
      if (w < 0 || !game.defined(ni) || game[ni].owner != w) continue;
      if (w == 0)
        str[i] = i < s.size() ? s[i] : -1;
      else
        str[i] = best_decision_by(game, tie, v, ni);
    }
  });
  return str;
}

// Values s under the position order and picks the best answer of the other player at each of its
// nodes that has a successor; player 0's nodes stay -1.
strategy compute_counter_strategy(const paritygame& game, const strategy& s) {
  const node_total_ordering ord = node_total_ordering_by_position;
  const game_valuation v = evaluate_strategy(game, ord, s);
  strategy t(static_cast<std::size_t>(game.size()), -1);
  for (node i = 0; i < game.size(); ++i)
    if (game.defined(i) && game[i].owner != 0 && !game[i].successors.empty())
      t[static_cast<std::size_t>(i)] = best_decision_by_valuation_ordering(game, ord, v, i);
  return t;
}

// Only player 0's nodes with a successor get a choice. The -1 elsewhere matters, because it tells
// the evaluator to keep all edges of player 1's nodes.
strategy initial_strategy_by_what(const paritygame& game, const std::function<node(const nodeset&)>& chooser) {
  strategy s(static_cast<std::size_t>(game.size()), -1);
  for (node i = 0; i < game.size(); ++i)
    if (game.defined(i) && game[i].owner == 0 && !game[i].successors.empty())
      s[static_cast<std::size_t>(i)] = chooser(game[i].successors);
  return s;
}

strategy initial_strategy_by_first_edge(const paritygame& game) {
  return initial_strategy_by_what(game, [](const nodeset& ss) { return Paritygame::ns_min_elt(ss); });
}

strategy initial_strategy_by_last_edge(const paritygame& game) {
  return initial_strategy_by_what(game, [](const nodeset& ss) { return Paritygame::ns_max_elt(ss); });
}

strategy initial_strategy_by_random_edge(const paritygame& game) {
  return initial_strategy_by_what(game, [](const nodeset& ss) { return Paritygame::ns_some(ss); });
}

strategy initial_strategy_by_best_reward(const paritygame& game) {
  const node_total_ordering ord = node_total_ordering_by_position;
  return initial_strategy_by_what(game, [&](const nodeset& ss) {
    // The test asks whether x is at least as good as c for player 0, so its arguments are swapped
    // in the call of the ordering.
    return Paritygame::ns_max(ss, [&](node c, node x) { return reward_total_ordering(game, ord, x, c) >= 0; });
  });
}

// Each path node is followed by a separator, the last one too: cycle node 4, path 9, 7 and length
// 2 give "4 [9, 7, ] 2".
std::string format_node_valuation(const node_valuation& v) {
  std::string out = str(v.cycle) + " [";
  for (node x : v.path) out += str(x) + ", ";
  out += "] " + str(v.length);
  return out;
}

std::string format_game_valuation(const game_valuation& v) {
  std::string out;
  for (const node_valuation& e : v) out += format_node_valuation(e) + "\n";
  return out;
}

// ---------------------------------------------------------------------------
// The improvement loop

namespace {

// Shared by all runs in the process: a run overwrites the counters of the one before, and the hook
// and the tracking switch stay set until they are changed.
struct loop_state {
  int last_iteration_count = 0;
  int last_exp_bit_count = 0;
  bool game_state_tracking = false;
  std::function<void(const strategy&, int)> iteration_hook;
};

// A static object inside the function is built at the first call, so code that runs during static
// initialisation can use it as well.
loop_state& ls() {
  static loop_state s;
  return s;
}

std::string list_format(const std::vector<std::string>& items) {
  return Qorlist::custom_format([](const std::string& x) { return x; }, "[", "]", ", ", items);
}

// Strategy items of nodes with a real choice, by text.
std::string myfmt(const paritygame& game, const strategy& s) {
  std::vector<std::string> items;
  for (node i = 0; i < game.size() && static_cast<std::size_t>(i) < s.size(); ++i) {
    const int c = s[static_cast<std::size_t>(i)];
    // A node with a single successor has no real choice and would only lengthen the output.
    if (c < 0 || game[i].successors.size() <= 1) continue;
    std::string item = get_desc(game, i) + "->" + get_desc(game, c);
    // When both nodes lack a description the item would be a bare arrow, so it is dropped.
    if (item != "->") items.push_back(std::move(item));
  }
  std::sort(items.begin(), items.end());
  return list_format(items);
}

void show_eval(const std::string& tag, const paritygame& game, const node_total_ordering& ord, const strategy& s,
               const game_valuation& v) {
  // Returns early, so the valuations are not walked through for messages of level 3 that would not
  // appear.
  if (Basics::verbosity() < 3) return;
  msg_tagged_nl(tag, 3, [&] { return "0-Strategy: " + myfmt(game, s) + "\n"; });
  msg_tagged_nl(tag, 3, [&] {
    strategy t(s.size(), -1);
    // An entry of -1 stands for a node player 0 does not decide. Its best answer is shown only
    // where a cycle node exists, since the ordering cannot compare a valued node with an unvalued
    // one.
    for (node i = 0; i < game.size() && static_cast<std::size_t>(i) < s.size(); ++i)
      if (s[static_cast<std::size_t>(i)] == -1 && game.defined(i) && !game[i].successors.empty() &&
          static_cast<std::size_t>(i) < v.size() && v[static_cast<std::size_t>(i)].cycle >= 0)
        t[static_cast<std::size_t>(i)] = best_decision_by_valuation_ordering(game, ord, v, i);
    return "1-Strategy: " + myfmt(game, t) + "\n";
  });
  msg_tagged_nl(tag, 3, [&] {
    std::vector<std::string> items;
    for (node i = 0; i < game.size() && static_cast<std::size_t>(i) < s.size(); ++i) {
      const int c = s[static_cast<std::size_t>(i)];
      if (c < 0) continue;
      // Lists each edge that would be strictly better than the current choice, so the list is
      // empty once the strategy cannot be improved.
      for (node j : game[i].successors)
        if (node_valuation_ordering(game, ord, valuation_at(v, c), valuation_at(v, j)) < 0)
          items.push_back(get_desc(game, i) + "->" + get_desc(game, j));
    }
    return "Improvement-Arena: " + list_format(items) + "\n";
  });
}

void show_changed(const std::string& tag, const paritygame& game, const strategy& old_s, const strategy& new_s) {
  if (Basics::verbosity() < 3) return;
  msg_tagged_nl(tag, 3, [&] {
    std::vector<std::string> items;
    const std::size_t n = std::min(old_s.size(), new_s.size());
    for (std::size_t i = 0; i < n; ++i)
      if (old_s[i] != new_s[i])
        items.push_back(get_desc(game, static_cast<node>(i)) + "->" + get_desc(game, old_s[i]) + "/" +
                        get_desc(game, new_s[i]));
    return "Strategy-Change: " + list_format(items) + "\n";
  });
}

// Game states of one run, oldest first.
struct state_record {
  std::vector<std::pair<std::string, std::int64_t>> pairs;
  void record(const std::string& tag, const paritygame& game, const game_valuation& v, int counter) {
    const auto [text, value] = format_game_state(game, v);
    const std::string line = str(counter) + " : " + text;
    msg_tagged_nl(tag, 3, [&] { return "\nIteration: " + line + "\n"; });
    // The line starts with the iteration number, so the same bits in two iterations still give two
    // entries; only a repeated record of the same iteration is left out.
    if (pairs.empty() || pairs.back().first != line || pairs.back().second != value) pairs.emplace_back(line, value);
  }
};

// Lets strategy_improvement work on the given game directly and copy it only when a node without
// successors makes that necessary.
bool has_dead_end(const paritygame& game) {
  for (node i = 0; i < game.size(); ++i)
    if (game.defined(i) && game[i].successors.empty()) return true;
  return false;
}

} // namespace

int get_last_iteration_count() { return ls().last_iteration_count; }
int get_last_exp_bit_count() { return ls().last_exp_bit_count; }
// Returns a reference, so the caller sets the switch by assignment. strategy_improvement reads it
// once before its loop, and a change made during a run takes effect in the next one.
bool& game_state_tracking() { return ls().game_state_tracking; }
std::function<void(const strategy&, int)>& iteration_hook() { return ls().iteration_hook; }

// A negative node and a node without a description both give an empty text, so callers can pass a
// missing choice of -1.
std::string get_desc(const paritygame& game, node v) {
  if (v < 0) return "";
  const Paritygame::shared_text& d = game.at(v).description;
  return d ? *d : std::string();
}

strategy improve(const improvement_policy& policy, const paritygame& game, const node_total_ordering& ord,
                 rule_state& state, const strategy& s, const game_valuation& v) {
  // The state is handed over by move and comes back in the pair. If the policy throws, the
  // caller's state has already been given away and must not be relied on.
  std::pair<strategy, rule_state> r = policy(game, ord, std::move(state), s, v);
  state = std::move(r.second);
  // A member of a local pair is not moved implicitly on return, so the move is written out to save
  // a copy of the strategy.
  return std::move(r.first);
}

solver_result strategy_improvement(const paritygame& given, const initial_strategy_function& init,
                                   const node_total_ordering& ord, const improvement_policy& policy,
                                   rule_state state, bool check_flag, const std::string& tag) {
  // A dead end is lost by its owner: a losing self loop says the same and
  // gives every node a successor, as the valuation needs.
  std::optional<paritygame> total;
  // The copy keeps the caller's game unchanged. It must live as long as the reference game below,
  // which may point into it.
  if (has_dead_end(given)) {
    total = Paritygame::pg_copy(given);
    Transformations::total_transformation_inplace(*total);
  }
  const paritygame& game = total ? *total : given;

  msg_tagged(tag, 2, [] { return std::string("Starting strategy improvement algorithm\n"); });
  if (Basics::verbosity() >= 3)
    msg_tagged_nl(tag, 3, [&] { return "Considering game:\n" + Paritygame::game_to_string(game) + "\n"; });

  strategy s = init(game);
  strategy_evaluator evaluator(game, ord);
  // Two valuations trade places in each round, so both the previous and the current one are at
  // hand for the check and their storage is reused.
  game_valuation v, nv;
  evaluator.evaluate(s, v);
  int counter = 0;
  const bool tracking = ls().game_state_tracking;
  state_record states;
  const auto cmp = [&](const node_valuation& a, const node_valuation& b) {
    return node_valuation_ordering(game, ord, a, b);
  };

  // Each round starts with v belonging to s. Policy, hook and state record rely on this, so s and
  // v have to be replaced together.
  while (strategy_improvable(game, ord, s, v)) {
    show_eval(tag, game, ord, s, v);
    ++counter;
    msg_tagged(tag, 2, [counter] { return "Iteration: " + str(counter) + "\r"; });
    if (ls().iteration_hook) ls().iteration_hook(s, counter);
    if (tracking) states.record(tag, game, v, counter);
    strategy next = improve(policy, game, ord, state, s, v);
    show_changed(tag, game, s, next);
    s = std::move(next);
    evaluator.evaluate(s, nv);
    std::swap(v, nv);
    // After the swap nv holds the previous valuation and v the new one, so this asks for a strict
    // improvement from old to new.
    if (check_flag && !less_valuation(cmp, nv, v)) {
      show_eval(tag, game, ord, s, v);
      throw Failure("valuation improvement failure");
    }
  }
  // The final strategy counts as an iteration of its own and reaches the hook too. A start that
  // cannot be improved is thus reported with a count of 1, and two improvements give 3.
  ++counter;
  if (ls().iteration_hook) ls().iteration_hook(s, counter);
  if (tracking) states.record(tag, game, v, counter);
  show_eval(tag, game, ord, s, v);
  ls().last_iteration_count = counter;
  Basics::message(2, [] { return std::string("\n"); });
  if (tracking) {
    // transform_game_state_list expects the latest state first, while the records run from the
    // oldest on.
    std::vector<std::pair<std::string, std::int64_t>> recent(states.pairs.rbegin(), states.pairs.rend());
    const int rounds = static_cast<int>(transform_game_state_list(recent).size());
    ls().last_exp_bit_count = rounds;
    msg_tagged(tag, 2, [rounds] { return "Bit Rounds: " + str(rounds) + "\n"; });
  }
  solution sol = winning_regions(game, v);
  strategy str_ = winning_strategies(game, ord, s, v);
  if (total) Transformations::total_revertive_restriction_inplace(given, str_);
  return {std::move(sol), std::move(str_)};
}

// Transforms the game twice, solves the result and undoes the steps in reverse order, so that the
// answer speaks of the nodes of the given game. An empty game is answered at once.
solver_result strategy_improvement_p(const paritygame& game, const initial_strategy_function& init,
                                     const node_total_ordering& ord, const improvement_policy& policy,
                                     rule_state state, bool check_flag, const std::string& tag) {
  if (game.size() == 0) return {};
  const paritygame g2 = Transformations::alternating_transformation(game, true);
  const paritygame g3 = Transformations::cheap_escape_cycles_transformation(g2, false);
  solver_result r3 = strategy_improvement(g3, init, ord, policy, std::move(state), check_flag, tag);
  // Cutting back to the size of g2 drops what the second transformation added. This relies on the
  // added nodes being numbered after those of g2.
  const std::size_t n2 = static_cast<std::size_t>(g2.size());
  r3.first.resize(n2);
  r3.second.resize(n2);
  solver_result r = Transformations::alternating_revertive_restriction(game, g2, r3.first, r3.second);
  // Keeps an entry only where the owner of the node wins it.
  for (node i = 0; i < game.size(); ++i)
    if (r.first[static_cast<std::size_t>(i)] != game[i].owner) r.second[static_cast<std::size_t>(i)] = -1;
  return r;
}

solver_result strategy_improvement_pp(const paritygame& game, const initial_strategy_function& init,
                                      const node_total_ordering& ord, const improvement_policy& policy,
                                      const std::function<rule_state(const paritygame&)>& statefun, bool check_flag,
                                      const std::string& tag) {
  // Applies the escape cycles alone, without the alternating step. statefun is given the
  // transformed game, so a rule can size its state by the nodes that it will really meet.
  if (game.size() == 0) return {};
  const paritygame g3 = Transformations::cheap_escape_cycles_transformation(game, false);
  solver_result r = strategy_improvement(g3, init, ord, policy, statefun(g3), check_flag, tag);
  const int n = game.size();
  r.first.resize(static_cast<std::size_t>(n));
  r.second.resize(static_cast<std::size_t>(n));
  // Only nodes of the given game are answers there.
  for (int& c : r.second)
    if (c >= n) c = -1;
  return r;
}

// ---------------------------------------------------------------------------
// Game-state tracking

bool check(const paritygame& game, node v, const std::string& desc) {
  // A node without a description matches no text, not even an empty one.
  const Paritygame::shared_text& d = game.at(v).description;
  return d && *d == desc;
}

// Walks the nodes on each call and returns the lowest matching index, or -1. format_game_state
// asks for many names and builds a map for that instead.
node lookup_node(const paritygame& game, const std::string& desc) {
  for (node i = 0; i < game.size(); ++i)
    if (check(game, i, desc)) return i;
  return -1;
}

// Reads a binary counter out of games whose nodes carry certain descriptions. With e nodes, bit i
// is set when the path of e followed by i holds the d nodes belonging to i; three spellings of the
// d names are told apart. Without them, k nodes are tried, and a game with neither gives "[]" and
// 0.
std::pair<std::string, std::int64_t> format_game_state(const paritygame& game, const game_valuation& v) {
  // First node of each description, in index order.
  std::unordered_map<std::string, node> by_desc;
  // emplace leaves an existing entry alone, so the lowest index wins when a description occurs
  // twice, as in lookup_node.
  for (node i = 0; i < game.size(); ++i)
    if (game[i].description) by_desc.emplace(*game[i].description, i);
  const auto find = [&by_desc](const std::string& d) {
    const auto it = by_desc.find(d);
    return it == by_desc.end() ? -1 : it->second;
  };
  const auto in_path = [&](node x, node of) {
    const node_valuation& e = valuation_at(v, of);
    return std::find(e.path.begin(), e.path.end(), x) != e.path.end();
  };
  std::vector<bool> bits;
  if (find("e0") >= 0) {
    const bool triple = find("d(0,0,0)") >= 0;
    const bool single = !triple && find("d0") >= 0;
    // Has no upper limit: the numbering is taken to be without gaps and ends at the first number
    // that has no e node.
    for (int i = 0;; ++i) {
      const node e = find("e" + str(i));
      if (e < 0) break;
      // Starts as true and falls at the first d node missing from the path, which also ends the
      // inner loops. In the forms with two or three indices a bit without any d node stays set; in
      // the form with one index a missing d node clears it.
      bool bit = true;
      if (triple) {
        for (int j = 0; bit; ++j) {
          // A group j exists if its first member, the one with last index 0, exists; otherwise the
          // groups of this bit are finished.
          if (find("d(" + str(i) + "," + str(j) + ",0)") < 0) break;
          for (int k = 0; bit; ++k) {
            const node d = find("d(" + str(i) + "," + str(j) + "," + str(k) + ")");
            if (d < 0) break;
            bit = in_path(e, d);
          }
        }
      } else if (single) {
        const node d = find("d" + str(i));
        bit = d >= 0 && in_path(e, d);
      } else {
        for (int j = 0; bit; ++j) {
          const node d = find("d(" + str(i) + "," + str(j) + ")");
          if (d < 0) break;
          bit = in_path(e, d);
        }
      }
      bits.push_back(bit);
    }
  } else if (const node k0 = find("k0"); k0 >= 0) {
    for (int i = 0;; ++i) {
      const node k = find("k" + str(i));
      if (k < 0) break;
      // Here a single node decides all bits: bit i is set when the path of the node k followed by
      // i holds k0.
      bits.push_back(in_path(k, k0));
    }
  }
  // Bit i weighs 2 to the power i, while the text shows the highest bit first. Bits 0 and 1 set
  // out of three give the value 3 and the text "[0,1,1]". Bits from 64 on appear in the text only,
  // as a wider shift would be undefined.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] && i < 64) value += std::uint64_t{1} << i;
  std::string text = "[";
  for (std::size_t i = bits.size(); i-- > 0;) {
    text += bits[i] ? "1" : "0";
    if (i > 0) text += ",";
  }
  text += "]";
  return {text, static_cast<std::int64_t>(value)};
}

// Goes back in time and keeps a state only if its value is below the last one kept, so the result
// rises strictly from old to new. The values 1, 3, 2, 4, oldest first, are read as 4, 2, 3, 1; the
// 3 is skipped, and 1, 2, 4 remain.
std::vector<std::pair<std::string, std::int64_t>> transform_game_state_list(
    const std::vector<std::pair<std::string, std::int64_t>>& most_recent_first) {
  std::vector<std::pair<std::string, std::int64_t>> kept;
  for (const auto& p : most_recent_first)
    if (kept.empty() || p.second < kept.back().second) kept.push_back(p);
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// ---------------------------------------------------------------------------
// Registry and the policy-iteration solver

namespace {

struct registry_state {
  sub_solver_map map;
  // The rule in force as long as no option has selected another one.
  solver selected = switchall_solve;
};

registry_state& rs() {
  static registry_state s;
  return s;
}

} // namespace

const sub_solver_map& sub_solvers() { return rs().map; }
solver& selected_sub_solver() { return rs().selected; }

// Empties the registry and puts the default back, so references obtained from find_sub_solver must
// not be used afterwards.
void init() {
  rs().map.clear();
  rs().selected = switchall_solve;
}

void register_sub_solver(solver s, const std::string& identifier, const std::string& abbreviation,
                         const std::string& description) {
  // A second registration under the same identifier is an error and leaves the first entry as it
  // is.
  if (rs().map.count(identifier) != 0) throw Failure("Solver `" + identifier + "' already registered!\n");
  rs().map.emplace(identifier, switching_rule{std::move(s), abbreviation, description});
}

bool mem_sub_solver(const std::string& identifier) { return rs().map.count(identifier) != 0; }

// Throws for an unknown identifier; mem_sub_solver asks the same question without an exception.
// The reference is valid as long as the entry stays in the map.
const switching_rule& find_sub_solver(const std::string& identifier) {
  const auto it = rs().map.find(identifier);
  if (it == rs().map.end()) throw Qorexceptions::NotFound();
  return it->second;
}

void enum_sub_solvers(
    const std::function<void(const solver&, const std::string&, const std::string&, const std::string&)>& f) {
  for (const auto& [id, r] : rs().map) f(r.solve, id, r.abbreviation, r.description);
}

improvement_policy improvement_policy_no_user_data(improvement_step step) {
  // Gives a rule without memory the shape of a policy. The state passes through unchanged, and the
  // step is stored by value, so the policy does not depend on the caller's object.
  return [step = std::move(step)](const paritygame& game, const node_total_ordering& ord, rule_state state,
                                  const strategy& s, const game_valuation& v) {
    return std::pair<strategy, rule_state>(step(game, ord, s, v), std::move(state));
  };
}

solver_result strategy_improvement_by_policy(const paritygame& game, const improvement_policy& policy,
                                             rule_state state, bool check_flag, const std::string& tag) {
  return strategy_improvement_p(game, initial_strategy_by_last_edge, node_total_ordering_by_position, policy,
                                std::move(state), check_flag, tag);
}

// Switches all player 0 nodes at once, and every decision uses the same valuation v of the old
// strategy. The outcome therefore does not depend on the order of the nodes.
strategy improvement_policy_optimize_all_locally(const paritygame& game, const node_total_ordering& ord,
                                                 const strategy& s, const game_valuation& v) {
  strategy r(s.size(), -1);
  with_tie(game, ord, [&](const auto& tie) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const int c = s[i];
      if (c == -1) continue;
      const node b = best_decision_by(game, tie, v, static_cast<node>(i));
      // The present choice stays unless another one is strictly better. Switching between equals
      // would change the strategy without any gain.
      r[i] = valuation_order(game, tie, valuation_at(v, c), valuation_at(v, b)) < 0 ? b : c;
    }
  });
  return r;
}

solver_result strategy_improvement_optimize_all_locally_policy(const paritygame& game) {
  // Static, so the policy is wrapped once and not for each component that the universal solver
  // hands over.
  static const improvement_policy policy = improvement_policy_no_user_data(improvement_policy_optimize_all_locally);
  return strategy_improvement(game, initial_strategy_by_best_reward, node_total_ordering_by_position, policy,
                              rule_state(), false, "STRIMPR_LOCOPT");
}

solver_result switchall_solve(paritygame& game) {
  return Univsolve::universal_solve_global(strategy_improvement_optimize_all_locally_policy, game);
}

Qorargs::spec_list speclist() {
  return fold_sub_solvers(
      [](const solver& s, const std::string& id, const std::string& abbr, const std::string& desc,
         Qorargs::spec_list acc) {
        // Inserting at the front turns the order of the registry around. The solver is captured by
        // value, so the option still works if the registry changes later. The entry of switchall,
        // for example, becomes --switchall with the short form -sa.
        acc.insert(acc.begin(), Qorargs::option_spec{{"--" + id, "-" + abbr},
                                                     Qorargs::Unit{[s] { selected_sub_solver() = s; }},
                                                     "\n     " + desc});
        return acc;
      },
      Qorargs::spec_list());
}

// The options act by a side effect: each one stores its solver in the selection, which is read
// after parsing. If several are given the last one counts, and without any the earlier selection
// stays in force.
solver parse(const std::vector<std::string>& words) {
  Qorargs::parsearr(words, speclist(), [](const std::string&) {}, "Policy Iteration Algorithm\n",
                    Qorargs::argprint_help, Qorargs::argprint_bad);
  return selected_sub_solver();
}

// Not to be called twice without init in between, since the second registration of switchall would
// throw.
void register_() {
  register_sub_solver(switchall_solve, "switchall", "sa", "standard switch all policy iteration");
  Solverregistry::register_solver_factory(parse, "policyiter", "pi", "use policy iteration (see additional args)");
}

} // namespace Stratimpralgs

// ---------------------------------------------------------------------------
// MDP-like valuation

namespace Stratimpralgs {

using Paritygame::node_slot;
using Paritygame::shared_text;

namespace {

// Weights run from the most relevant key down: higher priority first, then
// the higher index.
bool mdp_more_relevant(const paritygame& game, node a, node b) {
  const priority pa = game.at(a).priority, pb = game.at(b).priority;
  return pa != pb ? pa > pb : a > b;
}

void mdp_set(const paritygame& game, mdp_weights& w, node key, double value) {
  // The list must already be sorted with the most relevant key first. The search gives the place
  // of the key or the place to insert it, so the order holds and no key appears twice.
  const auto it = std::lower_bound(w.begin(), w.end(), key, [&game](const std::pair<node, double>& e, node k) {
    return mdp_more_relevant(game, e.first, k);
  });
  if (it != w.end() && it->first == key)
    it->second = value;
  else
    w.insert(it, {key, value});
}

// Merges two sorted lists in linear time and adds the weights of shared keys. Keys 5 and 2 with
// weights 1 and 0.5, plus key 2 with weight 0.25, give 1 for key 5 and 0.75 for key 2.
mdp_weights mdp_add(const paritygame& game, const mdp_weights& a, const mdp_weights& b) {
  mdp_weights r;
  r.reserve(a.size() + b.size());
  std::size_t x = 0, y = 0;
  while (x < a.size() || y < b.size()) {
    if (y == b.size() || (x < a.size() && mdp_more_relevant(game, a[x].first, b[y].first))) {
      r.push_back(a[x++]);
    } else if (x == a.size() || mdp_more_relevant(game, b[y].first, a[x].first)) {
      r.push_back(b[y++]);
    } else {
      r.emplace_back(a[x].first, a[x].second + b[y].second);
      ++x;
      ++y;
    }
  }
  return r;
}

// Searches one entry after the other by equality, as it has no game at hand to compare relevance
// for a binary search.
bool mdp_has_key(const mdp_weights& w, node key) {
  return std::any_of(w.begin(), w.end(), [key](const std::pair<node, double>& e) { return e.first == key; });
}

int mdp_choice(const strategy& s, node v) {
  if (v < 0 || static_cast<std::size_t>(v) >= s.size()) Qorexceptions::index_out_of_bounds("strategy");
  return s[static_cast<std::size_t>(v)];
}

// The successors of player 1 node x except the player 0 nodes choosing x.
std::vector<node> mdp_eligible(const paritygame& game, const strategy& s, node x) {
  std::vector<node> r;
  // A player 0 successor that chooses x would send the play straight back to x, so it offers no
  // way onwards.
  for (node y : game.at(x).successors)
    if (!(game.at(y).owner == 0 && mdp_choice(s, y) == x)) r.push_back(y);
  return r;
}

// The last cycle node among the eligible successors; index error when none.
node mdp_last_cycle_node(const paritygame& game, const std::vector<node>& eligible) {
  for (auto it = eligible.rbegin(); it != eligible.rend(); ++it)
    if (is_cycle_node(game, *it)) return *it;
  Qorexceptions::index_out_of_bounds("no cycle node among the eligible successors");
}

} // namespace

// A cycle node belongs to player 0 and has a successor with an edge back to it, so the two can
// form a cycle of length two. Strategies do not matter here, just the edges.
bool is_cycle_node(const paritygame& game, node v) {
  const node_slot& slot = game.at(v);
  if (slot.owner != 0) return false;
  for (node y : slot.successors)
    if (game.at(y).successors.contains(v)) return true;
  return false;
}

// Works backwards from nodes of priority 1. A node is valued once the successors it depends on are
// marked: player 0 takes over the weights of its choice, player 1 the average over its eligible
// successors, and both give themselves the weight 1. Flags for player 1 and the cut at the
// threshold follow, in an order that matters.
mdp_valuation mdplike_valuation(const paritygame& game, priority threshold, const strategy& s) {
  const int n = game.size();
  const auto un = [](node v) { return static_cast<std::size_t>(v); };
  mdp_valuation m(un(n));
  std::vector<char> marked(un(n), 0);
  std::vector<node> work;  // a stack: its back is the front of the list
  for (node i = 0; i < n; ++i)
    if (game.defined(i) && game[i].priority == 1) {
      marked[un(i)] = 1;
      work.assign(1, i);
    }
  while (!work.empty()) {
    const node x = work.back();
    work.pop_back();
    for (node p : game[x].predecessors) {
      if (marked[un(p)]) continue;
      if (game[p].owner == 0) {
        const int c = mdp_choice(s, p);
        // Not ready yet. p is looked at again when its chosen successor is marked and later taken
        // from the stack.
        if (c < 0 || c >= n || !marked[un(c)]) continue;
        mdp_weights w = m[un(c)].weights;
        mdp_set(game, w, p, 1.0);
        m[un(p)] = {std::move(w), std::nullopt};
      } else {
        std::vector<node> f = mdp_eligible(game, s, p);
        // With two or more ways onwards, only the cycle nodes among them count for the average and
        // for the wait below.
        if (f.size() >= 2) {
          std::vector<node> cyc;
          for (node y : f)
            if (is_cycle_node(game, y)) cyc.push_back(y);
          f = std::move(cyc);
        }
        // The average needs all of its terms, so p waits for the last one. An empty list passes at
        // once; w is empty then too, so nothing is divided by zero and p gets its own entry alone.
        if (!std::all_of(f.begin(), f.end(), [&](node y) { return marked[un(y)] != 0; })) continue;
        mdp_weights w = m[un(p)].weights;
        for (node y : f) w = mdp_add(game, w, m[un(y)].weights);
        // Two successors with weights 1 and 0.5 for the same key give 0.75. A key known to just
        // one of them is halved, as the other counts as 0.
        for (auto& e : w) e.second /= static_cast<double>(f.size());
        mdp_set(game, w, p, 1.0);
        m[un(p)] = {std::move(w), std::nullopt};
      }
      marked[un(p)] = 1;
      work.push_back(p);
    }
  }
  for (node i = 0; i < n; ++i) {
    if (!game.defined(i) || game[i].owner != 1) continue;
    const std::vector<node> f = mdp_eligible(game, s, i);
    if (f.size() < 2) continue;
    const node r = mdp_last_cycle_node(game, f);
    // True when the way from the last cycle node does not come back through i. This must be
    // settled before the cut below, which may remove the key of i from the weights.
    m[un(i)].flag = !mdp_has_key(m[un(r)].weights, i);
  }
  // Erasing keeps the remaining keys in order, which the comparison of the next pass and of later
  // callers depends on.
  for (mdp_node_value& e : m)
    e.weights.erase(std::remove_if(e.weights.begin(), e.weights.end(),
                                   [&](const std::pair<node, double>& x) { return game.at(x.first).priority < threshold; }),
                    e.weights.end());
  for (node i = 0; i < n; ++i) {
    if (!game.defined(i) || game[i].owner != 1 || m[un(i)].flag != std::optional<bool>(true)) continue;
    const std::vector<node> f = mdp_eligible(game, s, i);
    if (f.size() < 2) continue;
    const node r = mdp_last_cycle_node(game, f);
    // A true flag survives only if the weights of r beat those of i. r is a player 0 node and has
    // no flag, so with equal weights the true flag of i makes the comparison -1 and the flag
    // becomes false.
    m[un(i)].flag = compare_mdplike_valuation(game, m, r, i) > 0;
  }
  bool all = true;
  for (node i = 0; i < n; ++i)
    if (game.defined(i) && !marked[un(i)]) all = false;
  // Some defined node was never reached from the start. The game restricted to the strategy is
  // printed with each node labelled as reached or not, to help find the cause, and the call fails.
  if (!all) {
    paritygame restricted = Paritygame::subgame_by_strat(game, s);
    for (node i = 0; i < n; ++i) {
      if (!restricted.defined(i)) continue;
      const shared_text& d = restricted[i].description;
      if (!d) throw Qorexceptions::NotFound();
      Paritygame::pg_set_desc(restricted, i, *d + " - " + (marked[un(i)] ? "GOOD" : "BAD"));
    }
    Paritygame::print_game(restricted);
    throw Failure("failed");
  }
  return m;
}

// Walks both weight lists from the most relevant key down, and the first difference decides; flags
// count only if all weights agree. A positive result means that node i is better for player 0.
int compare_mdplike_valuation(const paritygame& game, const mdp_valuation& m, node i, node j) {
  const auto at = [&m](node v) -> const mdp_node_value& {
    if (v < 0 || static_cast<std::size_t>(v) >= m.size()) Qorexceptions::index_out_of_bounds("MDP-like valuation");
    return m[static_cast<std::size_t>(v)];
  };
  const mdp_node_value& vi = at(i);
  const mdp_node_value& vj = at(j);
  const mdp_weights& a = vi.weights;
  const mdp_weights& b = vj.weights;
  int r = 0;
  std::size_t x = 0, y = 0;
  while (r == 0 && x < a.size() && y < b.size()) {
    const node ka = a[x].first, kb = b[y].first;
    if (ka != kb) {
      // Different keys at the same place: the better key for player 0 wins, whatever the weights
      // are.
      r = reward_total_ordering(game, node_total_ordering_by_priority_and_position, ka, kb);
    } else {
      const double d = a[x].second - b[y].second;
      // More weight on an even key is good for player 0, on an odd one bad. Weights 0.75 and 0.5
      // on a key of priority 7 give 1 at first and -1 after the turn.
      if (d != 0.0) {
        r = d > 0 ? 1 : -1;
        if (odd_prio(game.at(ka).priority)) r = -r;
      }
    }
    ++x;
    ++y;
  }
  // One list has run out, so the other passes an extra key: an even one is in favour of the longer
  // list, an odd one counts against it.
  if (r == 0 && x < a.size()) {
    r = odd_prio(game.at(a[x].first).priority) ? -1 : 1;
  } else if (r == 0 && y < b.size()) {
    r = odd_prio(game.at(b[y].first).priority) ? 1 : -1;
  }
  if (r != 0) return r;
  // The flags rank true above absent and absent above false. A node compared with itself has to be
  // caught first, since the last line would not return 0 for it.
  if (i == j || (!vi.flag && !vj.flag)) return 0;
  if (vi.flag && !vj.flag) return *vi.flag ? 1 : -1;
  if (!vi.flag && vj.flag) return *vj.flag ? -1 : 1;
  if (*vi.flag != *vj.flag) return *vi.flag ? 1 : -1;
  // Equal flags of two nodes: the first node's flag decides, in both orders.
  return *vi.flag ? 1 : -1;
}

} // namespace Stratimpralgs
