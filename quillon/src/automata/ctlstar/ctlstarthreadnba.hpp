// The two thread automata of the CTL* block tableau: nondeterministic
// automata over the rules applied to the formulas of one block. The A-block
// automaton follows one release formula and accepts while it is regenerated;
// the E-block automaton follows one until formula and accepts in the states
// where none is followed. A tracker survives exactly as long as its formula
// is unfolded to the right and carried over the next-state steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <variant>

#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/formula/ctlstar/qorctlstarformula.hpp"
#include "quillon/src/automata/ctl/ctlblocks.hpp"

namespace Ctlstarthreadnba {

using Qorctlstarformula::decomposed_formula;

// Thread rules. N: the next-state step. Split: formula n decomposed into two
// alternatives, the followed block taking the left or the right one. Flat:
// formula n decomposed inside the followed block. Drop: n leaves it.
struct N {
  bool operator==(const N&) const = default;
};
struct Split {
  int n;
  bool left;
  auto fields() const { return std::tie(n, left); }
  bool operator==(const Split&) const = default;
};
struct Flat {
  int n;
  auto fields() const { return std::tie(n); }
  bool operator==(const Flat&) const = default;
};
struct Drop {
  int n;
  auto fields() const { return std::tie(n); }
  bool operator==(const Drop&) const = default;
};
using thread_rule = std::variant<N, Split, Flat, Drop>;

// States: nothing followed yet (initial), the sink, or the formula t (or its
// X-link) followed.
struct WAITING {
  bool operator==(const WAITING&) const = default;
};
struct FAILED {
  bool operator==(const FAILED&) const = default;
};
struct Tracker {
  int t;
  auto fields() const { return std::tie(t); }
  bool operator==(const Tracker&) const = default;
};
using thread_state = std::variant<WAITING, FAILED, Tracker>;

using thread_nba = Qorautomata::NBA<thread_state, thread_rule>;

// "N"; "L(" or "R(" + the node's text + ")"; "F(" or "D(" + the node's text + ")".
std::string ctlstar_thread_nba_format_rule(const decomposed_formula& formula, const thread_rule& rule);
// Watches the releases; accepts the trackers. Failures "impossible (thread 1)"
// (Flat of the followed release) and "impossible (thread 2)" (Split of a
// followed Branch node).
thread_nba ctlstar_thread_nba_a_block(std::shared_ptr<const decomposed_formula> formula);
// Watches the untils; accepts WAITING and FAILED. Failures "impossible
// (thread 3)" and "impossible (thread 4)" in the same places.
thread_nba ctlstar_thread_nba_e_block(std::shared_ptr<const decomposed_formula> formula);
// The number of nodes + 2: one tracker per node, WAITING and FAILED.
std::int64_t ctlstar_thread_nba_size(const decomposed_formula& formula);
// "<WAITING>", "<FAILED>", or the followed formula's text.
std::string ctlstar_thread_nba_format_state(const decomposed_formula& formula, const thread_state& state);

// A rule as one integer (distinct rules, distinct codes), for memo keys.
std::uint64_t rule_code(const thread_rule& rule);
std::size_t state_hash(const thread_state& state);

} // namespace Ctlstarthreadnba
