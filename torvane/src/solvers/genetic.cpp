/*
 * Searches a parity game for a positional strategy that wins somewhere, by evolving a pool of
 * candidates that each hold one successor per node. Every round takes two candidates out of the
 * pool, plays them against each other as player 0 and player 1, and puts them back with updated
 * win counts and choice weights. Chance then decides whether a mutant, a child or a fresh
 * candidate joins, and whether one candidate gets an exact test. The first test that finds won
 * nodes ends the search. The settings and the pool are process-wide state; solve_p empties and
 * refills the pool at the start of a run.
 */
#include "torvane/src/solvers/genetic.hpp"

#include <cmath>
#include <cstddef>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Genetic {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::solution;
using Paritygame::solver_result;
using Paritygame::strategy;

namespace {

using Qorstrings::str;

// Uniform in [0, 1): the top 53 bits of one draw.
double unit() { return static_cast<double>(Qormaths::RandomUtils::generator()() >> 11) * 0x1.0p-53; }

// Adds through unsigned arithmetic, so a counter at the largest value wraps to the smallest
// instead of running into undefined signed overflow.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Maps x from [0, 1) to an index in 0..k-1, for example x = 0.25 and k = 100 to 25. Needs k > 0:
// for k = 0 the clamp would yield -1.
std::int64_t truncated(double x, std::int64_t k) {
  // r < 1 keeps the index below k; the clamp guards rounding at the top.
  const auto i = static_cast<std::int64_t>(x * static_cast<double>(k));
  return i < k ? i : k - 1;
}

std::string show_nodes(const std::vector<node>& nodes) {
  std::string s;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i > 0) s += ',';
    s += str(nodes[i]);
  }
  return s;
}

} // namespace

// The object is created at the first call and lives until the program ends, so the option handlers
// can keep a reference to it.
settings& current_settings() {
  static settings s;
  return s;
}

// Squaring before adding favours candidates that win mostly for one player: wins of 5 and 0 score
// 25, while 3 and 2 score only 13. The unsigned arithmetic makes huge counts wrap.
std::int64_t evaluate(const genetic_entry& e) {
  const auto a = static_cast<std::uint64_t>(e.wins0), b = static_cast<std::uint64_t>(e.wins1);
  return static_cast<std::int64_t>(a * a + b * b);
}

// Prints slot, weight and successor of each choice, then both win counts, as in
// "[0-(2)->3,1-(0)->_]:5:1", where the underscore stands for a slot with no successor chosen.
std::string show(const genetic_entry& e) {
  std::string s = "[";
  for (std::size_t i = 0; i < e.choices.size(); ++i) {
    if (i > 0) s += ',';
    s += str(static_cast<std::int64_t>(i)) + "-(" + str(e.choices[i].weight) + ")->";
    s += e.choices[i].successor == -1 ? std::string("_") : str(e.choices[i].successor);
  }
  return s + "]:" + str(e.wins0) + ":" + str(e.wins1);
}

// Kept sorted by falling evaluation, best candidate first. The biased index draws rely on this
// order, so additions go through insert.
std::vector<genetic_entry>& pool() {
  static std::vector<genetic_entry> p;
  return p;
}

void init() { pool().clear(); }

// The binary search finds the first position whose evaluation is below the new one, so equals keep
// their order of arrival. With evaluations 25, 13, 13, 4, a new 13 goes to index 3. Trimming then
// drops entries from the back, which may be the new entry itself when the pool is full and nothing
// scores lower.
void insert(genetic_entry e) {
  std::vector<genetic_entry>& p = pool();
  const std::int64_t ev = evaluate(e);
  std::size_t lo = 0, hi = p.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (evaluate(p[mid]) >= ev)
      lo = mid + 1;
    else
      hi = mid;
  }
  p.insert(p.begin() + static_cast<std::ptrdiff_t>(lo), std::move(e));
  const std::int64_t bound = current_settings().max_pool_size;
  while (!p.empty() && static_cast<std::int64_t>(p.size()) > bound) p.pop_back();
}

std::int64_t uniform(std::int64_t k) { return Qormaths::RandomUtils::draw_below(k); }
// Squaring pulls the draw towards 0, the well-rated end of the pool: r = 0.5 with k = 100 gives
// index 25, and about 71% of the draws land in the first half.
std::int64_t biased_low(std::int64_t k) {
  const double r = unit();
  return truncated(r * r, k);
}
// The cube leans harder to the front than the square: r = 0.5 with k = 100 gives index 12.
std::int64_t very_biased_low(std::int64_t k) {
  const double r = unit();
  return truncated(r * r * r, k);
}
// The square root pushes the draw towards the end of the pool, where the low evaluations are; only
// a quarter of the draws land in the first half.
std::int64_t biased_high(std::int64_t k) { return truncated(std::sqrt(unit()), k); }

bool mutate_now() { return unit() < current_settings().mutation_prob; }
bool procreate_now() { return unit() < current_settings().procreation_prob; }

// The chance of a newcomer falls with the rounds as 1/(round/h + 1)^2, where h is half the room
// between the initial population and the pool bound. With 1000 and 10, h is 495: round 0 always
// creates, round 495 does so with chance 1/4.
bool create_now(std::int64_t round) {
  const double r = unit();
  const settings& s = current_settings();
  const std::int64_t h =
      static_cast<std::int64_t>(static_cast<std::uint64_t>(s.max_pool_size) - static_cast<std::uint64_t>(s.init_pop)) / 2;
  // With h = 0 the quotient is not a number at round 0 and infinite later:
  // the chance is nil.
  if (h == 0) return false;
  const double q = static_cast<double>(round) / static_cast<double>(h) + 1.0;
  return r < 1.0 / (q * q);
}

// The arctangent, shifted and scaled by roughly pi, gives a chance that climbs from near 0 to near
// 1 around test_iterations. It is 1/2 at exactly that round and about 3/4 two rounds later, so
// exact tests are rare early on and happen almost every round afterwards.
bool test_now(std::int64_t round) {
  const double t = static_cast<double>(current_settings().test_iterations);
  return unit() * 3.1415 < std::atan((static_cast<double>(round) - t) / 2.0) + 1.57075;
}

// Each defined node starts with a successor from ns_some and weight 0, as the choice has not yet
// won anything.
genetic_entry give_birth(const paritygame& game) {
  genetic_entry e;
  e.choices.assign(static_cast<std::size_t>(game.size()), choice{});
  for (node v = 0; v < game.size(); ++v)
    if (game.defined(v)) e.choices[static_cast<std::size_t>(v)] = choice{Paritygame::ns_some(game[v].successors), 0};
  return e;
}

// Redraws the choice of one uniformly drawn slot in a copy and leaves e as it is. The slot must
// have a successor, which solve_p checks up front. The win counts carry over.
genetic_entry mutate(const paritygame& game, const genetic_entry& e) {
  genetic_entry out = e;
  const node i = static_cast<node>(uniform(game.size()));
  const Paritygame::nodeset& succs = game.at(i).successors;
  const node w = succs[static_cast<int>(uniform(succs.size()))];
  // A new successor starts at weight 0, because the old weight was earned by the old choice.
  // Drawing the current successor again changes nothing and keeps its weight.
  if (w != out.choices.at(static_cast<std::size_t>(i)).successor) out.choices[static_cast<std::size_t>(i)] = choice{w, 0};
  return out;
}

// Builds the child slot by slot, taking each choice together with its weight from one parent. The
// parents must have the same number of slots; they may be the same candidate.
genetic_entry procreate(const genetic_entry& parent1, const genetic_entry& parent2) {
  const std::size_t n = parent1.choices.size();
  if (parent2.choices.size() != n) throw Qorexceptions::InvalidArgument("Genetic.procreate: parents of different sizes");
  genetic_entry child;
  child.choices.assign(n, choice{});
  std::size_t c1 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double k1 = static_cast<double>(parent1.choices[i].weight);
    const double k2 = static_cast<double>(parent2.choices[i].weight);
    const double r = unit();
    // The heavier choice is more likely to be inherited: weights 3 and 0 give the first parent a
    // chance of 4/5. Adding 1 to each side avoids 0/0 for two unused choices and leaves a choice
    // of weight 0 a chance.
    if ((k1 + 1.0) / (k1 + k2 + 2.0) > r) {
      child.choices[i] = parent1.choices[i];
      ++c1;
    } else {
      child.choices[i] = parent2.choices[i];
    }
  }
  if (n == 0) return child;
  // The counts are mixed in the proportion of the inherited choices.
  const auto mix = [&](std::int64_t a, std::int64_t b) {
    // The 128-bit sum holds products that would overflow 64 bits. With 3 of 4 choices from the
    // first parent, counts 8 and 4 mix to (8*3 + 4*1)/4 = 7.
    const __int128 sum = static_cast<__int128>(a) * static_cast<__int128>(c1) +
                         static_cast<__int128>(b) * static_cast<__int128>(n - c1);
    return static_cast<std::int64_t>(sum / static_cast<__int128>(n));
  };
  child.wins0 = mix(parent1.wins0, parent2.wins0);
  child.wins1 = mix(parent1.wins1, parent2.wins1);
  return child;
}

// Lets e0 move at player 0's nodes and e1 at player 1's. As both are positional, each start node
// has exactly one play, followed until it closes a cycle or meets a node already judged. Each node
// enters a path only once, so the walking is linear in the number of nodes. Both entries come back
// with their counts raised.
std::pair<genetic_entry, genetic_entry> compete(const paritygame& game, genetic_entry e0, genetic_entry e1) {
  const int n = game.size();
  if (static_cast<int>(e0.choices.size()) != n || static_cast<int>(e1.choices.size()) != n)
    throw Qorexceptions::InvalidArgument("Genetic.compete: strategies of another size than the game");
  // mark: -2 unvisited, -1 on the current play, else the play's winner.
  std::vector<int> mark(static_cast<std::size_t>(n), -2);
  std::vector<int> at(static_cast<std::size_t>(n), -1);  // position on the current play
  std::vector<node> path;
  node start = 0;
  while (start < n) {
    path.clear();
    node v = start;
    player winner;
    for (;;) {
      const int mk = mark[static_cast<std::size_t>(v)];
      if (mk >= 0) {
        winner = mk;
        break;
      }
      if (mk == -1) {
        // The play has returned to v, so the cycle is the path from at[v] on, and its highest
        // priority decides by parity. For the path 4, 7, 2 leading back to 7, only the priorities
        // of 7 and 2 count.
        Paritygame::priority top = -1;
        for (std::size_t j = static_cast<std::size_t>(at[static_cast<std::size_t>(v)]); j < path.size(); ++j)
          top = std::max(top, game[path[j]].priority);
        winner = top % 2 == 0 ? 0 : 1;
        break;
      }
      mark[static_cast<std::size_t>(v)] = -1;
      at[static_cast<std::size_t>(v)] = static_cast<int>(path.size());
      path.push_back(v);
      const genetic_entry& mover = game[v].owner == 0 ? e0 : e1;
      const node next = mover.choices[static_cast<std::size_t>(v)].successor;
      // Checked before next is used as an index, and it also rejects a choice that is not an edge
      // of the game.
      if (next < 0 || next >= n || !game[v].successors.contains(next))
        throw Qorexceptions::InvalidArgument("Genetic.compete: node " + str(v) + " chooses no successor of its own");
      v = next;
    }
    genetic_entry& won = winner == 0 ? e0 : e1;
    // One win is counted per play, however many nodes it covers: e0 only gains wins as player 0,
    // and e1 only as player 1.
    if (winner == 0)
      e0.wins0 = wrap_add(e0.wins0, 1);
    else
      e1.wins1 = wrap_add(e1.wins1, 1);
    // The nodes leading into the cycle share its winner, so the whole path is marked. This also
    // replaces every -1, which must stand only for the current play when the next one starts.
    // Weight goes only to choices the winner made itself.
    for (const node u : path) {
      if (game[u].owner == winner) {
        choice& c = won.choices[static_cast<std::size_t>(u)];
        c.weight = wrap_add(c.weight, 1);
      }
      mark[static_cast<std::size_t>(u)] = winner;
    }
    while (start < n && mark[static_cast<std::size_t>(start)] >= 0) ++start;
  }
  return {std::move(e0), std::move(e1)};
}

// Built once, at the first call. The handlers write straight into the shared settings.
const Qorargs::spec_list& options() {
  static const Qorargs::spec_list list = [] {
    settings& s = current_settings();
    return Qorargs::spec_list{
        {{"--maxpoolsize", "-mps"},
         Qorargs::Int{[&s](std::int64_t x) { s.max_pool_size = x; }},
         "<size>\n     set max pool size (default is 1000)"},
        {{"--initpop", "-ip"},
         Qorargs::Int{[&s](std::int64_t x) { s.init_pop = x; }},
         "<size>\n     set initial population size (default is 10)"},
        {{"--mutationprob", "-mp"},
         Qorargs::Float{[&s](double x) { s.mutation_prob = x; }},
         "<probability>\n     set mutation probability (default is 0.02)"},
        {{"--procreationprob", "-pcp"},
         Qorargs::Float{[&s](double x) { s.procreation_prob = x; }},
         "<probability>\n     set procreation probability (default is 0.01)"},
        {{"--creationprob", "-cp"},
         Qorargs::Float{[&s](double x) { s.creation_prob = x; }},
         "<probability>\n     set creation probability (default is 0.02)"},
        // Shares its keys with the initial population, whose entry comes
        // first, so no word reaches this setting.
        {{"--initpop", "-ip"},
         Qorargs::Int{[&s](std::int64_t x) { s.test_iterations = x; }},
         "<iterations>\n     set test breakpoint iterations (default is 1000)"},
    };
  }();
  return list;
}

// Words that are not options go to an empty handler and are ignored.
void parse(const std::vector<std::string>& words) {
  Qorargs::parsearr(words, options(), [](const std::string&) {}, "Genetic Algorithm\n", Qorargs::argprint_help,
                    Qorargs::argprint_bad);
}

// The returned function carries no settings of its own: the words change the shared settings,
// which are read when the solver runs. A later call therefore affects solvers made earlier as
// well.
Paritygame::solver make_solver(const std::vector<std::string>& words) {
  parse(words);
  return solve;
}

// Runs until some candidate proves winning on at least one node, with no limit on the rounds. The
// result may therefore cover only part of the game: nodes outside the proven set keep what
// sol_create gave them.
solver_result solve_p(paritygame& game) {
  const int n = game.size();
  // Checked first, because mutation and competition need a successor to choose at every slot.
  for (node v = 0; v < n; ++v)
    if (!game.defined(v) || game[v].successors.empty())
      throw Qorexceptions::Failure("Genetic: slot " + str(v) + " is no node with a successor");
  const settings& s = current_settings();
  msg_tagged(2, [&] { return "Creating initial population of " + str(s.init_pop) + " strategies.\n"; });
  init();
  for (std::int64_t i = 0; i < s.init_pop; ++i) {
    genetic_entry e = give_birth(game);
    msg_tagged(3, [&] { return show(e) + "\n"; });
    insert(std::move(e));
  }
  std::vector<genetic_entry>& p = pool();
  msg_tagged(3, [&] { return "Genetic pool now has " + str(static_cast<std::int64_t>(p.size())) + " strategies.\n"; });
  solution sol = Paritygame::sol_create(game);
  strategy result;
  msg_tagged(2, [] { return std::string("Starting evolution ...\n"); });
  const auto pool_size = [&p] { return static_cast<std::int64_t>(p.size()); };
  // Takes the entry out instead of copying it, so a candidate cannot meet itself and is reinserted
  // at the place its new evaluation earns. Erasing keeps the rest sorted.
  const auto take = [&p](std::int64_t i) {
    genetic_entry e = std::move(p[static_cast<std::size_t>(i)]);
    p.erase(p.begin() + static_cast<std::ptrdiff_t>(i));
    return e;
  };
  for (std::int64_t round = 0;; ++round) {
    msg_tagged(2, [&] { return "Entering round " + str(round) + " of the evolution.\n"; });
    msg_tagged(2, [] { return std::string("Selecting and removing two strategies for a competition.\n"); });
    if (pool_size() < 2)
      throw Qorexceptions::Failure("Genetic: the pool holds fewer than two strategies (maximal pool size " +
                                   str(s.max_pool_size) + ", initial population " + str(s.init_pop) + ")");
    genetic_entry e0 = take(uniform(pool_size()));
    genetic_entry e1 = take(uniform(pool_size()));
    // Saved now because compete takes over both entries and raises their counts.
    const std::int64_t before[4] = {e0.wins0, e0.wins1, e1.wins0, e1.wins1};
    auto [a0, a1] = compete(game, std::move(e0), std::move(e1));
    // The choices were updated in place: the before texts show them too.
    msg_tagged(3, [&] { return "Player 0 before: " + show(genetic_entry{a0.choices, before[0], before[1]}) + "\n"; });
    msg_tagged(3, [&] { return "Player 0 after : " + show(a0) + "\n"; });
    msg_tagged(3, [&] { return "Player 1 before: " + show(genetic_entry{a1.choices, before[2], before[3]}) + "\n"; });
    msg_tagged(3, [&] { return "Player 1 after : " + show(a1) + "\n"; });
    insert(std::move(a0));
    insert(std::move(a1));
    if (mutate_now()) {
      msg_tagged(2, [] { return std::string("Selecting a strategy for a mutation.\n"); });
      // Mutation leans towards low-rated candidates, while the parents for procreation are drawn
      // from the top end. The original stays in the pool beside its mutant.
      const genetic_entry e = p[static_cast<std::size_t>(biased_high(pool_size()))];
      genetic_entry m = mutate(game, e);
      msg_tagged(3, [&] { return "1) before: " + show(e) + "\n"; });
      msg_tagged(3, [&] { return "1) after : " + show(m) + "\n"; });
      insert(std::move(m));
    }
    if (procreate_now()) {
      msg_tagged(2, [] { return std::string("Selecting two strategies for procreation.\n"); });
      const genetic_entry p1 = p[static_cast<std::size_t>(biased_low(pool_size()))];
      const genetic_entry p2 = p[static_cast<std::size_t>(biased_low(pool_size()))];
      genetic_entry c = procreate(p1, p2);
      msg_tagged(3, [&] { return "Parent 1: " + show(p1) + "\n"; });
      msg_tagged(3, [&] { return "Parent 2: " + show(p2) + "\n"; });
      msg_tagged(3, [&] { return "Child   : " + show(c) + "\n"; });
      insert(std::move(c));
    }
    if (create_now(round)) {
      msg_tagged(2, [] { return std::string("Given birth to a new strategy.\n"); });
      genetic_entry e = give_birth(game);
      msg_tagged(3, [&] { return "Newbie: " + show(e) + "\n"; });
      insert(std::move(e));
    }
    msg_tagged(3, [&] { return "The pool now has " + str(pool_size()) + " strategies.\n"; });
    msg_tagged(3, [&] {
      std::string t = "Their global evaluations are [";
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (i > 0) t += ';';
        t += "(" + str(p[i].wins0) + "," + str(p[i].wins1) + ")";
      }
      return t + "]\n";
    });
    if (!test_now(round)) continue;
    msg_tagged(2, [] { return std::string("Selecting a strategy for test on being winning.\n"); });
    // The reference stays valid because the pool does not change again in this round.
    const genetic_entry& e = p[static_cast<std::size_t>(very_biased_low(pool_size()))];
    msg_tagged(3, [&] { return "Candidate: " + show(e) + "\n"; });
    // The strategy takes over the choices at the nodes of both players, since the candidate may be
    // tested for either one.
    strategy sigma(static_cast<std::size_t>(n));
    for (node v = 0; v < n; ++v) sigma[static_cast<std::size_t>(v)] = e.choices[static_cast<std::size_t>(v)].successor;
    // The player with more recorded wins is tried first, and a tie goes to player 0. The counts
    // only set the order; the computed winning nodes decide.
    player pl = e.wins0 < e.wins1 ? 1 : 0;
    msg_tagged(3, [&] {
      return "Looks like I should better start with the test for player " + str(pl) + ".\n";
    });
    std::vector<node> nodes = Univsolve::compute_winning_nodes(3, game, sigma, pl);
    msg_tagged(3, [&] {
      return "The strategy is winning for player " + str(pl) + " on nodes {" + show_nodes(nodes) + "}.\n";
    });
    if (nodes.empty()) {
      msg_tagged(3, [&] { return "Alright. Will try player " + str(1 - pl) + " as well, if I must.\n"; });
      pl = 1 - pl;
      nodes = Univsolve::compute_winning_nodes(3, game, sigma, pl);
      msg_tagged(3, [&] { return "The strategy is winning on nodes {" + show_nodes(nodes) + "}.\n"; });
    }
    // Winning nowhere for either player, the candidate stays in the pool and evolution goes on.
    if (nodes.empty()) continue;
    for (const node v : nodes) sol[static_cast<std::size_t>(v)] = pl;
    result = std::move(sigma);
    return {std::move(sol), std::move(result)};
  }
}

// Hands solve_p to the universal solver as its backend, with statistics that are dropped after the
// run.
solver_result solve(paritygame& game) {
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  return Univsolve::universal_solve_run(
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()), stats, solve_p,
      game);
}

// Seeds the generator behind the random draws. Neither solve nor solve_p does this itself.
void startup() { Qormaths::RandomUtils::seed_from_system(); }

void register_() {
  Solverregistry::register_solver_factory(make_solver, "genetic", "gn", "use a genetic algorithm (aka heuristic)");
}

} // namespace Genetic
