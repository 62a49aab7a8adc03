// Small explicit automata over int states and int letters, lasso words, and
// reference acceptance checks for them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"

namespace Fixtures {

using Qorautomata::cb_iterator;
using Qorautomata::comparator;

inline comparator<int> int_cmp() {
  return comparator<int>([](const int& a, const int& b) { return a < b ? -1 : (a > b ? 1 : 0); });
}
inline Qorautomata::value_descriptor<int> int_desc(const std::string& prefix = "") {
  return {int_cmp(), [prefix](const int& x) { return prefix + std::to_string(x); }};
}

// Explicit nondeterministic Büchi automaton: succ[q][l] in the order yielded.
struct Table {
  int states = 0;
  int letters = 0;
  std::vector<std::vector<std::vector<int>>> succ;
  std::vector<bool> accepting;
  int initial = 0;
  std::string describe() const;
};

// Every state gets 0..max_succ successors per letter (at least one when complete).
Table random_table(std::mt19937_64& g, int states, int letters, bool complete, int max_succ = 2);

// States under a comparator of their own, or under the default integer order
// (which the constructions recognise and compare directly).
Qorautomata::NBA<int, int> as_nba(const Table& t, bool default_order = false);

struct Lasso {
  std::vector<int> prefix, loop;
  std::string describe() const;
};
// All words prefix . loop^omega with |prefix| <= max_prefix, 1 <= |loop| <= max_loop.
std::vector<Lasso> all_lassos(int letters, int max_prefix, int max_loop);

// Some run visits accepting states infinitely often.
bool nba_accepts(const Table& t, const Lasso& w);
// Every infinite run visits accepting states infinitely often (true when there is none).
bool all_runs_accept(const Table& t, const Lasso& w);

// Explores a deterministic automaton on demand: states interned by the
// automaton's comparator, transitions memoised.
template <class S, class A>
class DetRunner {
public:
  explicit DetRunner(Qorautomata::DMA<S, int, A> a)
      : a_(std::move(a)), ids_(Less{a_.states.first}) {
    intern(a_.initial);
  }
  int intern(const S& s) {
    auto it = ids_.find(s);
    if (it != ids_.end()) return it->second;
    const int id = static_cast<int>(values_.size());
    ids_.emplace(s, id);
    values_.push_back(s);
    next_.emplace_back();
    return id;
  }
  int step(int q, int l) {
    auto& row = next_[static_cast<std::size_t>(q)];
    auto it = row.find(l);
    if (it != row.end()) return it->second;
    const S succ = a_.delta(values_[static_cast<std::size_t>(q)], l);
    const int id = intern(succ);
    next_[static_cast<std::size_t>(q)][l] = id;
    return id;
  }
  const S& value(int q) const { return values_[static_cast<std::size_t>(q)]; }
  A accept(int q) const { return a_.accept(values_[static_cast<std::size_t>(q)]); }
  int size() const { return static_cast<int>(values_.size()); }
  const Qorautomata::DMA<S, int, A>& automaton() const { return a_; }

  // States of the run that repeat forever on the lasso.
  std::vector<int> recurring(const Lasso& w) {
    const int ll = static_cast<int>(w.loop.size());
    int q = 0;
    for (int l : w.prefix) q = step(q, l);
    std::map<std::pair<int, int>, int> seen;
    std::vector<int> trail;
    for (int pos = 0;; pos = (pos + 1) % ll) {
      auto key = std::make_pair(q, pos);
      auto it = seen.find(key);
      if (it != seen.end()) return std::vector<int>(trail.begin() + it->second, trail.end());
      // A faulty construction may never close the lasso: fail rather than run on.
      if (trail.size() > 100000) throw std::runtime_error("run on the lasso does not repeat");
      seen.emplace(key, static_cast<int>(trail.size()));
      trail.push_back(q);
      q = step(q, w.loop[static_cast<std::size_t>(pos)]);
    }
  }

private:
  struct Less {
    comparator<S> c;
    bool operator()(const S& x, const S& y) const { return c(x, y) < 0; }
  };
  Qorautomata::DMA<S, int, A> a_;
  std::map<S, int, Less> ids_;
  std::vector<S> values_;
  std::vector<std::map<int, int>> next_;
};

} // namespace Fixtures
