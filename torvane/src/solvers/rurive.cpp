/*
 * Solves parity games by stating them as a SAT problem and reading winners and choices from the
 * satisfying assignment. The universal solver calls solve_p as its back end; solve_p starts an
 * encoding, checks the game, adds the clauses, runs the SAT solver and decodes its answer. One
 * shared state holds the SAT instance, the variable counter and a table for each kind of variable,
 * so init_encoding has to run before clauses are built. Edges first collect requests for counter
 * comparisons, which are spelled out bit by bit once all edges are done.
 */
#include "torvane/src/solvers/rurive.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "sat/src/satsolverregistry.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Rurive {

using Paritygame::paritygame;
using Paritygame::solver_result;
using Qorexceptions::Failure;

namespace {

// Folds one field into the running hash. Calls are chained, so the order of the fields counts:
// (1,2) and (2,1) take different paths.
std::uint64_t mix(std::uint64_t h, std::uint64_t f) {
  // One splitmix64 step.
  h = (h ^ f) + 0x9E3779B97F4A7C15ull;
  // Multiplication carries changes only towards higher bits; the shifts before and after it bring
  // them back down to the low ones.
  h = (h ^ (h >> 30)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ (h >> 27)) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}
// Going through 32 unsigned bits keeps a negative int from being sign-extended over the upper
// half.
std::uint64_t u(int x) { return static_cast<std::uint32_t>(x); }
std::uint64_t u(priority x) { return static_cast<std::uint64_t>(x); }

using Qorstrings::str;

} // namespace

// Each kind starts from its own constant, so S(3) and keys of other kinds with the same numbers
// hash from different seeds.
std::size_t key_hash::operator()(const S& x) const noexcept { return mix(1, u(x.i)); }
std::size_t key_hash::operator()(const Te& x) const noexcept { return mix(mix(2, u(x.i)), u(x.j)); }
std::size_t key_hash::operator()(const Ta& x) const noexcept { return mix(mix(3, u(x.i)), u(x.j)); }
std::size_t key_hash::operator()(const Gr& x) const noexcept {
  return mix(mix(mix(mix(4, u(x.i)), u(x.j)), u(x.q)), u(x.k));
}
std::size_t key_hash::operator()(const Ge& x) const noexcept {
  return mix(mix(mix(mix(5, u(x.i)), u(x.j)), u(x.q)), u(x.k));
}
std::size_t key_hash::operator()(const X& x) const noexcept { return mix(mix(mix(6, u(x.i)), u(x.q)), u(x.b)); }

// ---------------------------------------------------------------------------
// The encoding state

Varencoding::state& Varencoding::current() {
  // A single state for the whole program: the variable getters and getsolver refer to whatever
  // init_encoding set up last.
  static state s;
  return s;
}

// Starts an encoding. The keep flag works once: it is cleared here and the present instance,
// numbering and tables are used again; without it everything is made anew.
Satwrapper::satSolver& init_encoding() {
  Varencoding::state& st = Varencoding::current();
  if (st.keep) {
    st.keep = false;
  } else {
    const Satsolverregistry::factory_ref backend = Satsolverregistry::get_default();
    std::unique_ptr<Satwrapper::satSolver> fresh = backend->new_instance();
    // Checked before the state is touched, so a failure here leaves the previous encoding as it
    // was.
    if (!fresh) throw Failure("Rurive: the SAT back end gave no solver instance");
    st.instance = std::move(fresh);
    // Variable numbers mean something only to the instance they were given to, so the counter and
    // all six tables are reset together with it.
    st.variable_counter = 0;
    // Emptied with their size hints.
    st.s_table = Varencoding::table<S>(100);
    st.te_table = Varencoding::table<Te>(200);
    st.ta_table = Varencoding::table<Ta>(200);
    st.x_table = Varencoding::table<X>(200);
    st.ge_table = Varencoding::table<Ge>(400);
    st.gr_table = Varencoding::table<Gr>(400);
  }
  return getsolver();
}

// Fails when no encoding has been started yet.
Satwrapper::satSolver& getsolver() {
  Varencoding::state& st = Varencoding::current();
  if (!st.instance) throw Failure("impossible");
  return *st.instance;
}

// Only disposes of the solver's side; the tables and the counter stay in the state until an
// init_encoding that does not keep them.
void release_encoding() { getsolver().dispose(); }

// The getters turn a key into its SAT variable through the table of its kind. The same key has to
// give the same number throughout an encoding, as this is what ties clauses about one node or edge
// together.
int getSVar(int i) { return getGenericVar(Varencoding::current().s_table, S{i}); }
int getTEVar(int i, int j) { return getGenericVar(Varencoding::current().te_table, Te{i, j}); }
int getTAVar(int i, int j) { return getGenericVar(Varencoding::current().ta_table, Ta{i, j}); }
int getXVar(int i, priority q, int b) { return getGenericVar(Varencoding::current().x_table, X{i, q, b}); }
int getGEVar(int i, int j, priority q, int k) { return getGenericVar(Varencoding::current().ge_table, Ge{i, j, q, k}); }
int getGRVar(int i, int j, priority q, int k) { return getGenericVar(Varencoding::current().gr_table, Gr{i, j, q, k}); }
// The N forms give the negated literal, which is the negative of the variable's number.
int getNSVar(int i) { return -getSVar(i); }
int getNTEVar(int i, int j) { return -getTEVar(i, j); }
int getNTAVar(int i, int j) { return -getTAVar(i, j); }
int getNXVar(int i, priority q, int b) { return -getXVar(i, q, b); }
int getNGEVar(int i, int j, priority q, int k) { return -getGEVar(i, j, q, k); }
int getNGRVar(int i, int j, priority q, int k) { return -getGRVar(i, j, q, k); }

// Text for the level 3 messages, for example -Te(2,5) for a negated edge variable.
std::string show_var(bool negated, const printable_var& v) {
  std::string out = negated ? "-" : "";
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, S>) {
          out += "S(" + str(x.i) + ")";
        } else if constexpr (std::is_same_v<T, Te>) {
          out += "Te(" + str(x.i) + "," + str(x.j) + ")";
        } else if constexpr (std::is_same_v<T, Ta>) {
          out += "Ta(" + str(x.i) + "," + str(x.j) + ")";
        } else if constexpr (std::is_same_v<T, Gr>) {
          out += "Gr(" + str(x.i) + "," + str(x.j) + "," + str(x.q) + "," + str(x.k) + ")";
        } else if constexpr (std::is_same_v<T, Ge>) {
          out += "Ge(" + str(x.i) + "," + str(x.j) + "," + str(x.q) + "," + str(x.k) + ")";
        } else if constexpr (std::is_same_v<T, X>) {
          out += "X(" + str(x.i) + "," + str(x.q) + "," + str(x.b) + ")";
        } else {
          throw Failure("Can only show S,Te,Ta,Gr,Ge, and X variables!");
        }
      },
      v);
  return out;
}

// Prints the literals, counts the clause and passes it on. The newline printed here also ends the
// line that explain leaves open, so an explain belongs directly before its schedule_clause.
void schedule_clause(Satwrapper::satSolver& instance, std::int64_t& counter, std::span<const int> clause) {
  Basics::message(3, [clause] {
    return Qorarray::format([](int l) { return str(l); }, std::vector<int>(clause.begin(), clause.end())) + "\n";
  });
  ++counter;
  instance.add_clause(clause);
}

namespace {

// At level 3, the implication a clause states, before the clause itself.
template <class Premise, class Conclusion>
void explain(Premise&& premise, Conclusion&& conclusion) {
  // Premise and conclusion are callables, so their text is put together inside the message
  // callback and not at each call.
  Basics::message(3, [&] { return "  `" + premise() + " -> " + conclusion() + "': "; });
}

// The comparison clauses of V (Gr or Ge) over the counters of a and b.
template <class V>
void comparison_clauses(Satwrapper::satSolver& instance, std::int64_t& counter, const V& r) {
  // The clauses go one way only: a true comparison variable forces the relation between the
  // counters, while a false one demands nothing. That is enough because the edge clauses use these
  // variables only positively.
  constexpr bool greater = std::is_same_v<V, Gr>;
  const auto var = [&r](int t) { return printable_var(V{r.i, r.j, r.q, t}); };
  const auto get = [&r](int t) { return greater ? getGRVar(r.i, r.j, r.q, t) : getGEVar(r.i, r.j, r.q, t); };
  const auto a = [&r](int t) { return printable_var(X{r.i, r.q, t}); };
  const auto b = [&r](int t) { return printable_var(X{r.j, r.q, t}); };
  const auto show = [](bool neg, printable_var v) { return [neg, v] { return show_var(neg, v); }; };
  if (greater) {
    // On bit 0 alone, a > b leaves one case, a = 1 and b = 0, hence two unit conclusions.
    explain(show(false, var(0)), show(true, b(0)));
    const int c1[2] = {-get(0), -getXVar(r.j, r.q, 0)};
    schedule_clause(instance, counter, c1);
    explain(show(false, var(0)), show(false, a(0)));
    const int c2[2] = {-get(0), getXVar(r.i, r.q, 0)};
    schedule_clause(instance, counter, c2);
  } else {
    // On bit 0 alone, a >= b excludes just a = 0 with b = 1, so a single clause does.
    explain(show(false, var(0)), [&] { return show_var(true, b(0)) + " + " + show_var(false, a(0)); });
    const int lits[3] = {-get(0), -getXVar(r.j, r.q, 0), getXVar(r.i, r.q, 0)};
    schedule_clause(instance, counter, lits);
  }
  // The variable for t compares bits t down to 0. If b has bit t, a needs it too and the lower
  // bits decide; if a lacks it, b must lack it as well and again the lower bits decide; with a set
  // and b clear nothing more is asked. For a = 2 and b = 1, bit 1 settles it. For a = b = 1, bit 1
  // passes the question to bit 0, where Gr fails and Ge holds.
  for (int t = 1; t <= r.k; ++t) {
    const auto and_b = [&] { return show_var(false, var(t)) + " * " + show_var(false, b(t)); };
    const auto and_not_a = [&] { return show_var(false, var(t)) + " * " + show_var(true, a(t)); };
    explain(and_b, show(false, a(t)));
    const int c1[3] = {-get(t), -getXVar(r.j, r.q, t), getXVar(r.i, r.q, t)};
    schedule_clause(instance, counter, c1);
    explain(and_b, show(false, var(t - 1)));
    const int c2[3] = {-get(t), -getXVar(r.j, r.q, t), get(t - 1)};
    schedule_clause(instance, counter, c2);
    explain(and_not_a, show(false, var(t - 1)));
    const int c3[3] = {-get(t), getXVar(r.i, r.q, t), get(t - 1)};
    schedule_clause(instance, counter, c3);
  }
}

} // namespace

// Only the two comparison kinds can be requested; the other kinds of variable have no clauses of
// this sort and fail.
void add_comparison_clauses(Satwrapper::satSolver& instance, std::int64_t& counter, const printable_var& request) {
  if (const Gr* g = std::get_if<Gr>(&request)) return comparison_clauses(instance, counter, *g);
  if (const Ge* g = std::get_if<Ge>(&request)) return comparison_clauses(instance, counter, *g);
  throw Failure("How did that get here ???");
}

// ---------------------------------------------------------------------------
// Widths and helpers

int binlog(std::int64_t x) {
  if (x < 1) throw Qorexceptions::InvalidArgument("Rurive.binlog: " + str(x) + " is below 1");
  // The logarithm to base 2, rounded up: 1 gives 0, 2 gives 1 and 5 gives 3.
  return static_cast<int>(std::ceil(std::log(static_cast<double>(x)) / std::log(2.0)));
}

// Index of the highest bit of the counter for priority p, so the counter has one bit more than the
// result says. A priority missing from the table gives -1.
int hbit(const node_count_table& counts, priority p) {
  auto it = counts.find(p);
  if (it == counts.end()) return -1;
  // A counter must hold 0 up to the number of nodes with p. One node gives binlog(2) - 1 = 0, a
  // single bit; three give 1, two bits for 0 to 3; four give 2, as the value 4 needs a third bit.
  return std::max(0, binlog(it->second + 1) - 1);
}

// Half of x rounded down, also below zero where plain division rounds towards zero: -3 gives -2.
// Adding 1 before negating keeps the smallest value from overflowing.
std::int64_t half_lower(std::int64_t x) { return x >= 0 ? x / 2 : -((-(x + 1)) / 2) - 1; }
// Half of x rounded up: 3 gives 2 and -3 gives -1.
std::int64_t half_upper(std::int64_t x) { return x <= 0 ? -((-x) / 2) : (x - 1) / 2 + 1; }

void remember(std::vector<printable_var>& requests, printable_var request) { requests.push_back(std::move(request)); }

// ---------------------------------------------------------------------------
// The solver

namespace {

// The game must be one the encoding can state: owners 0 and 1, edges between
// defined nodes, and a problem whose clauses and variables the SAT interface
// can number. prios is the priority list, k the counter widths along it.
void check_game(const paritygame& g, const std::vector<priority>& prios, const std::vector<int>& k) {
  const int n = g.size();
  // Suffix sums over the priority list: clauses of the Ge requests above and
  // variables of the requests from each priority on.
  const std::size_t np = prios.size();
  // The sums are 128 bits wide so that they cannot overflow before they are compared with INT_MAX.
  // The extra last entry stays 0 for the highest priority, which has nothing above it.
  std::vector<__int128> above_clauses(np + 1, 0), from_vars(np + 1, 0);
  for (std::size_t x = np; x-- > 0;) {
    // A Ge request costs one clause tying it to its edge, one for bit 0 and three for each further
    // bit.
    above_clauses[x] = above_clauses[x + 1] + 2 + 3 * static_cast<__int128>(k[x]);
    // A request names up to three runs of k + 1 variables: the comparisons and the counter bits at
    // both ends of the edge.
    from_vars[x] = from_vars[x + 1] + 3 * (static_cast<__int128>(k[x]) + 1);
  }
  __int128 clauses = 0, variables = 0;
  std::int64_t m = 0;
  for (node v = 0; v < n; ++v) {
    if (!g.defined(v)) continue;
    ++m;
    if (g[v].owner != 0 && g[v].owner != 1)
      throw Qorexceptions::InvalidArgument("Rurive: node " + str(v) + " has the owner " + str(g[v].owner) +
                                           ", which is not a player");
    for (node w : g[v].successors)
      if (w < 0 || w >= n || !g.defined(w))
        throw Qorexceptions::InvalidArgument("Rurive: node " + str(v) + " has the successor " + str(w) +
                                             ", which is not a node of the game");
    // The search finds an exact match, because prios holds the priority of each defined node.
    const std::size_t x = static_cast<std::size_t>(std::lower_bound(prios.begin(), prios.end(), g[v].priority) - prios.begin());
    const __int128 d = g[v].successors.size();
    // One clause for the node; for each successor three region clauses, the Ge requests of all
    // higher priorities, and the Gr request with its link, two clauses for bit 0 and three per
    // further bit. This mirrors the loops in solve_p and has to change with them.
    clauses += 1 + d * (3 + above_clauses[x + 1] + 3 + 3 * static_cast<__int128>(k[x]));
    // An upper bound: counter bits shared by several edges are counted once per edge.
    variables += 1 + d * (2 + from_vars[x]);
  }
  if (clauses > INT_MAX || variables > INT_MAX)
    throw Failure("Rurive: a game of " + str(m) + " nodes is too large to encode (more than " + str(INT_MAX) +
                  (clauses > INT_MAX ? " clauses)" : " variables)"));
}

// Spells out the conclusion for explain, as in Te(1,2) + Te(1,4); without successors it is empty.
std::string join_disjunction(const char* kind, node i, const Paritygame::nodeset& succ) {
  std::string out;
  for (node j : succ) {
    if (!out.empty()) out += " + ";
    out += std::string(kind) + "(" + str(i) + "," + str(j) + ")";
  }
  return out;
}

} // namespace

// Decides the whole game in one SAT call. S(i) true means player 0 wins node i; Te and Ta mark the
// edges that witness a win of player 0 and player 1; the X bits form one counter for each node and
// priority.
solver_result solve_p(paritygame& game) {
  Satwrapper::satSolver& instance = init_encoding();
  std::int64_t counter = 0;
  const int n = game.size();

  node_count_table counts(100);
  std::vector<priority> prios;
  for (node v = 0; v < n; ++v) {
    if (!game.defined(v)) continue;
    ++counts[game[v].priority];
    prios.push_back(game[v].priority);
  }
  // The priority list; sorting once gives what inserting one by one would.
  std::sort(prios.begin(), prios.end());
  prios.erase(std::unique(prios.begin(), prios.end()), prios.end());
  std::vector<int> k(prios.size());
  // The widths run parallel to prios, so position x stands for the same priority in both lists.
  for (std::size_t x = 0; x < prios.size(); ++x) k[x] = hbit(counts, prios[x]);
  // Done before the first clause is added, since the loops below rely on valid successors and on
  // numbers that fit an int.
  check_game(game, prios, k);

  Basics::message(3, [&prios] {
    std::string out = "    Priorities present in current subgame are {";
    for (std::size_t x = 0; x < prios.size(); ++x) out += (x > 0 ? "," : "") + str(prios[x]);
    return out + "}\n";
  });
  Basics::message(3, [&prios, &counts] {
    std::string out = "    Number of nodes with certain priority in current subgame: ";
    for (std::size_t x = 0; x < prios.size(); ++x)
      out += (x > 0 ? ", <" : "<") + str(prios[x]) + ":" + str(counts.at(prios[x])) + ">";
    return out + "\n";
  });
  msg_tagged(2, [] { return "Using backend sat solver: " + Satsolverregistry::get_default()->identifier() + "\n"; });
  msg_tagged(2, [n] { return "Number of nodes in the game    : " + str(n) + "\n"; });
  Basics::message(3, [] { return std::string("Creating and scheduling clauses for addition ...\n"); });

  const auto var = [](auto x) { return printable_var(x); };
  const auto shown = [](bool neg, printable_var v) { return [neg, v] { return show_var(neg, v); }; };
  std::vector<int> clause;

  // Regions and witness edges.
  for (node i = 0; i < n; ++i) {
    if (!game.defined(i)) continue;
    const Paritygame::nodeset& succ = game[i].successors;
    const bool zero = game[i].owner == 0;
    // The winner needs one witness edge where it owns the node: S(i) requires some Te(i,j) if
    // player 0 is the owner, and -S(i) some Ta(i,j) if player 1 is. Without successors only the S
    // literal remains, and the owner loses.
    explain(shown(!zero, var(S{i})), [&] { return join_disjunction(zero ? "Te" : "Ta", i, succ); });
    clause.clear();
    for (node j : succ) clause.push_back(zero ? getTEVar(i, j) : getTAVar(i, j));
    clause.push_back(zero ? -getSVar(i) : getSVar(i));
    schedule_clause(instance, counter, clause);
    // Where the winner does not own the node, the opponent may take any edge, so all of them have
    // to be witnesses.
    for (node j : succ) {
      if (zero) {
        explain(shown(true, var(S{i})), shown(false, var(Ta{i, j})));
        const int c[2] = {getSVar(i), getTAVar(i, j)};
        schedule_clause(instance, counter, c);
      } else {
        explain(shown(false, var(S{i})), shown(false, var(Te{i, j})));
        const int c[2] = {-getSVar(i), getTEVar(i, j)};
        schedule_clause(instance, counter, c);
      }
    }
    // A witness edge must stay in its player's region, so its target is won by the same player.
    for (node j : succ) {
      explain(shown(false, var(Te{i, j})), shown(false, var(S{j})));
      const int c1[2] = {-getTEVar(i, j), getSVar(j)};
      schedule_clause(instance, counter, c1);
      explain(shown(false, var(Ta{i, j})), shown(true, var(S{j})));
      const int c2[2] = {-getTAVar(i, j), -getSVar(j)};
      schedule_clause(instance, counter, c2);
    }
  }

  // Progress along the witness edges.
  std::vector<printable_var> requests;
  // On a player 0 witness edge, the counters of odd priorities above p may not grow, and if p
  // itself is odd its counter must drop. Around a cycle of such edges whose highest priority is
  // odd, that priority's counter would never grow yet drop at least once, which is impossible; so
  // the highest priority is even and player 0 wins. Even priorities do the same for player 1.
  for (node i = 0; i < n; ++i) {
    if (!game.defined(i)) continue;
    const priority p = game[i].priority;
    const std::size_t x = static_cast<std::size_t>(std::lower_bound(prios.begin(), prios.end(), p) - prios.begin());
    for (node j : game[i].successors) {
      // Odd priorities above p for player 0's witness, then even ones for
      // player 1's.
      for (const bool for_odd : {true, false})
        for (std::size_t y = x + 1; y < prios.size(); ++y) {
          const priority q = prios[y];
          if (for_odd ? !odd(q) : !even(q)) continue;
          const Ge ge{i, j, q, k[y]};
          if (for_odd) {
            explain(shown(false, var(Te{i, j})), shown(false, var(ge)));
            const int c[2] = {-getTEVar(i, j), getGEVar(i, j, q, k[y])};
            schedule_clause(instance, counter, c);
          } else {
            explain(shown(false, var(Ta{i, j})), shown(false, var(ge)));
            const int c[2] = {-getTAVar(i, j), getGEVar(i, j, q, k[y])};
            schedule_clause(instance, counter, c);
          }
          remember(requests, ge);
        }
      // The node's own priority calls for a strict drop, and only for the player whom that
      // priority harms: the Te edge if p is odd, the Ta edge if it is even.
      const Gr gr{i, j, p, k[x]};
      if (odd(p)) {
        explain(shown(false, var(Te{i, j})), shown(false, var(gr)));
        const int c[2] = {-getTEVar(i, j), getGRVar(i, j, p, k[x])};
        schedule_clause(instance, counter, c);
      } else {
        explain(shown(false, var(Ta{i, j})), shown(false, var(gr)));
        const int c[2] = {-getTAVar(i, j), getGRVar(i, j, p, k[x])};
        schedule_clause(instance, counter, c);
      }
      remember(requests, gr);
    }
  }

  // The newest request first.
  while (!requests.empty()) {
    // Taken out before pop_back, which destroys the element in the vector.
    const printable_var r = std::move(requests.back());
    requests.pop_back();
    add_comparison_clauses(instance, counter, r);
  }
  requests.shrink_to_fit();

  const std::int64_t variables = Varencoding::current().variable_counter;
  msg_tagged(2, [counter] { return "Number of clauses: " + str(counter) + " \n"; });
  msg_tagged(2, [variables] { return "Number of variables: " + str(variables) + " \n"; });

  Qortiming::timer timer = Qortiming::init(false);
  // The timer starts and stops inside message callbacks of the same level, so that it is only run
  // for the message that prints it.
  msg_tagged(2, [&timer] {
    Qortiming::start(timer);
    return std::string("SAT Solving ... ");
  });
  const Satwrapper::solve_result result = instance.solve();
  // In a parity game each node is won by exactly one player, so a proper encoding has a satisfying
  // assignment; any other answer is an error and not a result for the game.
  if (!std::holds_alternative<Satwrapper::Satisfiable>(result))
    throw Failure("satsolver reports " + Satwrapper::format_solve_result(result) + " instead of SAT");
  Basics::message(2, [&timer] {
    Qortiming::stop(timer);
    return "done: " + Qortiming::format(timer) + "\n";
  });

  Paritygame::solution sol(static_cast<std::size_t>(n), 0);
  Paritygame::strategy strat(static_cast<std::size_t>(n), -1);
  Basics::message(3, [] { return std::string("Obtaining values of S-variables ...\n"); });
  Varencoding::state& st = Varencoding::current();
  // A variable the tables do not hold was never named: false.
  const auto holds = [&instance](const auto& t, const auto& key) {
    auto it = t.find(key);
    return it != t.end() && instance.get_assignment(it->second);
  };
  for (node i = 0; i < n; ++i) {
    // An undefined slot gets no S variable from the loops above and is passed over, keeping winner
    // 0 and choice -1.
    auto it = st.s_table.find(S{i});
    if (it == st.s_table.end()) continue;
    Basics::message(3, [i] { return "  " + show_var(false, S{i}) + ": "; });
    const bool won = instance.get_assignment(it->second);
    Basics::message(3, [won] { return std::string(won ? "1" : "0") + ", successor: "; });
    node j = -1;
    // Takes the first witness edge of the winner. If the winner does not own the node, every edge
    // is a witness, so this is simply the first successor.
    for (node w : game[i].successors)
      if (won ? holds(st.te_table, Te{i, w}) : holds(st.ta_table, Ta{i, w})) {
        j = w;
        break;
      }
    // A node without successors ends here too, since it has a winner but no edge to choose.
    if (j < 0) throw Failure("[Rurive] Fatal error: node belonging to strategy has no successor within that strategy!!!");
    Basics::message(3, [j] { return str(j) + "\n"; });
    sol[static_cast<std::size_t>(i)] = won ? 0 : 1;
    strat[static_cast<std::size_t>(i)] = j;
  }
  // Comes last, as the assignment is read from the instance up to this point.
  release_encoding();
  return {std::move(sol), std::move(strat)};
}

// Runs solve_p inside the universal solver with the global options, so the games encoded are the
// ones that solver hands to its back end.
solver_result solve(paritygame& game) {
  Univsolve::universal_statistics stats = Univsolve::universal_solve_init_statistics();
  return Univsolve::universal_solve_run(
      Univsolve::universal_solve_init_options_verbose(Univsolve::universal_solve_global_options()), stats, solve_p,
      game);
}

void register_() {
  Solverregistry::register_solver(solve, "rurive", "vs",
                                  "use the small progress measure enc. for prop. logic and a reduction to SAT");
}

} // namespace Rurive
