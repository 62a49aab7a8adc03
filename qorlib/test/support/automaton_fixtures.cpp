/*
 * Builds random automata as explicit tables, wraps them as library automata, enumerates lasso
 * words and decides acceptance by graph search. Both acceptance checks pair the table with the
 * positions of the word in a Product, a finite graph whose paths are the runs. They collect the
 * nodes reachable from the initial state at position 0, then search again from candidate nodes for
 * a cycle: nba_accepts looks for one through an accepting node, all_runs_accept for one that
 * avoids them.
 */
#include "qorlib/test/support/automaton_fixtures.hpp"

#include <algorithm>
#include <sstream>

namespace Fixtures {

std::string Table::describe() const {
  std::ostringstream o;
  o << "states " << states << " initial " << initial << " accepting {";
  for (int q = 0; q < states; ++q)
    if (accepting[static_cast<std::size_t>(q)]) o << " " << q;
  o << " }";
  for (int q = 0; q < states; ++q)
    for (int l = 0; l < letters; ++l) {
      o << " " << q << "-" << l << "->[";
      for (int s : succ[static_cast<std::size_t>(q)][static_cast<std::size_t>(l)]) o << " " << s;
      o << " ]";
    }
  return o.str();
}

Table random_table(std::mt19937_64& g, int states, int letters, bool complete, int max_succ) {
  Table t;
  t.states = states;
  t.letters = letters;
  t.succ.assign(static_cast<std::size_t>(states),
                std::vector<std::vector<int>>(static_cast<std::size_t>(letters)));
  t.accepting.assign(static_cast<std::size_t>(states), false);
  for (int q = 0; q < states; ++q) {
    t.accepting[static_cast<std::size_t>(q)] = g() % 3 == 0;
    for (int l = 0; l < letters; ++l) {
      const int lo = complete ? 1 : 0;
      // With max_succ 2 this draws 1 or 2 when complete, else 0 to 2. max_succ must be at least
      // lo, or the modulus drops to zero.
      const int k = lo + static_cast<int>(g() % static_cast<uint64_t>(max_succ - lo + 1));
      auto& row = t.succ[static_cast<std::size_t>(q)][static_cast<std::size_t>(l)];
      for (int i = 0; i < k; ++i) {
        const int s = static_cast<int>(g() % static_cast<uint64_t>(states));
        // Repeated draws are dropped, so a row may end up shorter than k, but the first draw is
        // always kept and a complete table stays complete.
        if (std::find(row.begin(), row.end(), s) == row.end()) row.push_back(s);
      }
    }
  }
  return t;
}

Qorautomata::NBA<int, int> as_nba(const Table& t, bool default_order) {
  auto succ = t.succ;
  auto acc = t.accepting;
  auto states = int_desc("q");
  if (default_order) states.first = Qorbasedata::Comparators::default_<int>();
  return Qorautomata::NBA<int, int>::build(
      states, int_desc("l"), t.initial,
      [succ](const int& q, const int& l) -> cb_iterator<int> {
        // The iterator borrows its row from the closure's own copy of succ, so it must be consumed
        // while that closure is alive.
        const auto* row = &succ[static_cast<std::size_t>(q)][static_cast<std::size_t>(l)];
        return [row](const std::function<bool(const int&)>& f) {
          for (int s : *row)
            if (!f(s)) return;
        };
      },
      [acc](const int& q) { return static_cast<bool>(acc[static_cast<std::size_t>(q)]); });
}

std::string Lasso::describe() const {
  std::ostringstream o;
  for (int l : prefix) o << l;
  o << "(";
  for (int l : loop) o << l;
  o << ")^w";
  return o.str();
}

std::vector<Lasso> all_lassos(int letters, int max_prefix, int max_loop) {
  std::vector<std::vector<int>> words{{}};
  std::vector<std::vector<std::vector<int>>> by_len{{{}}};
  const int longest = std::max(max_prefix, max_loop);
  for (int len = 1; len <= longest; ++len) {
    // Added before the loop below takes a reference to the previous level, since growing by_len
    // can move its elements.
    by_len.emplace_back();
    for (const auto& w : by_len[static_cast<std::size_t>(len - 1)])
      for (int l = 0; l < letters; ++l) {
        auto x = w;
        x.push_back(l);
        by_len.back().push_back(x);
      }
  }
  std::vector<Lasso> out;
  // Loops start at length 1 because an empty one gives no infinite word. With 2 letters,
  // max_prefix 1 and max_loop 2 there are 3 prefixes and 6 loops, so 18 lassos; some denote the
  // same word, as 0(0)^w and (0)^w do.
  for (int p = 0; p <= max_prefix; ++p)
    for (int v = 1; v <= max_loop; ++v)
      for (const auto& u : by_len[static_cast<std::size_t>(p)])
        for (const auto& w : by_len[static_cast<std::size_t>(v)]) out.push_back({u, w});
  return out;
}

namespace {

// Product of the automaton with the positions of the lasso.
struct Product {
  const Table& t;
  const Lasso& w;
  int len() const { return static_cast<int>(w.prefix.size() + w.loop.size()); }
  int letter(int pos) const {
    const int p = static_cast<int>(w.prefix.size());
    return pos < p ? w.prefix[static_cast<std::size_t>(pos)] : w.loop[static_cast<std::size_t>(pos - p)];
  }
  // The last position wraps to the start of the loop: with prefix 2 and loop 3, position 4 goes to
  // 2.
  int next_pos(int pos) const { return pos + 1 < len() ? pos + 1 : static_cast<int>(w.prefix.size()); }
  // Inverted by division and remainder: with len() 5, state 2 at position 3 is node 13, and 13 / 5
  // = 2, 13 % 5 = 3.
  int id(int q, int pos) const { return q * len() + pos; }
  std::vector<int> succ(int node) const {
    const int q = node / len(), pos = node % len();
    std::vector<int> out;
    for (int s : t.succ[static_cast<std::size_t>(q)][static_cast<std::size_t>(letter(pos))])
      out.push_back(id(s, next_pos(pos)));
    return out;
  }
  int size() const { return t.states * len(); }
  bool in_loop(int node) const { return node % len() >= static_cast<int>(w.prefix.size()); }
  bool accepting(int node) const { return t.accepting[static_cast<std::size_t>(node / len())]; }

  // Nodes reachable from start in one or more steps, moving only inside allowed.
  std::vector<char> reach(int start, const std::function<bool(int)>& allowed) const {
    std::vector<char> seen(static_cast<std::size_t>(size()), 0);
    std::vector<int> stack;
    // Seeding with the successors leaves start unmarked unless some path returns to it, so callers
    // can read its own entry as a cycle test.
    for (int s : succ(start))
      if (allowed(s) && !seen[static_cast<std::size_t>(s)]) {
        seen[static_cast<std::size_t>(s)] = 1;
        stack.push_back(s);
      }
    while (!stack.empty()) {
      const int x = stack.back();
      stack.pop_back();
      for (int s : succ(x))
        if (allowed(s) && !seen[static_cast<std::size_t>(s)]) {
          seen[static_cast<std::size_t>(s)] = 1;
          stack.push_back(s);
        }
    }
    return seen;
  }
};

} // namespace

bool nba_accepts(const Table& t, const Lasso& w) {
  Product p{t, w};
  const int start = p.id(t.initial, 0);
  auto r = p.reach(start, [](int) { return true; });
  // The initial node counts as reached in zero steps, which reach leaves out.
  r[static_cast<std::size_t>(start)] = 1;
  for (int x = 0; x < p.size(); ++x) {
    // Prefix positions are never revisited, so no cycle can pass through them.
    if (!r[static_cast<std::size_t>(x)] || !p.in_loop(x) || !p.accepting(x)) continue;
    if (p.reach(x, [](int) { return true; })[static_cast<std::size_t>(x)]) return true;
  }
  return false;
}

bool all_runs_accept(const Table& t, const Lasso& w) {
  Product p{t, w};
  const int start = p.id(t.initial, 0);
  auto r = p.reach(start, [](int) { return true; });
  r[static_cast<std::size_t>(start)] = 1;
  for (int x = 0; x < p.size(); ++x) {
    if (!r[static_cast<std::size_t>(x)] || p.accepting(x)) continue;
    // x is non-accepting and the search stays on such nodes, so returning to x yields an infinite
    // run that eventually avoids accepting states. Runs that die out form no cycle and cannot
    // cause a rejection.
    if (p.reach(x, [&p](int y) { return !p.accepting(y); })[static_cast<std::size_t>(x)]) return false;
  }
  return true;
}

} // namespace Fixtures
