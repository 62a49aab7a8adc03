// The trace automaton of the CTL* option "ctlplus": it follows either one
// release formula inside an A-block or a whole E-block that holds no pending
// until, without embedded thread automata. Read as a co-Büchi automaton
// (accepting states WAITING and FAILED), like the CTL trace automaton.
#pragma once

#include <cstdint>
#include <tuple>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"
#include "quillon/src/automata/ctl/ctltracenba.hpp"

namespace Ctlplustracenba {

using Ctltracenba::tableau_context;
using Ctltracenba::trace_rule;

struct FAILED {
  bool operator==(const FAILED&) const = default;
};
struct WAITING {
  bool operator==(const WAITING&) const = default;
};
struct TRACKING_E {
  int block;
  auto fields() const { return std::tie(block); }
  bool operator==(const TRACKING_E&) const = default;
};
// The release t, or its X-link, followed inside the A-block.
struct TRACKING_A {
  int block;
  int t;
  auto fields() const { return std::tie(block, t); }
  bool operator==(const TRACKING_A&) const = default;
};
using trace_state = std::variant<FAILED, WAITING, TRACKING_E, TRACKING_A>;
using trace_nba = Qorautomata::NBA<trace_state, trace_rule>;

trace_nba ctlplus_trace_nba(const tableau_context& c);
// 2 * 2^m * (m + 1) + 2 for m nodes, 2^59 - 1 above 2^59.
std::int64_t ctlplus_trace_nba_state_size(const Qorctlstarformula::decomposed_formula& formula);
std::size_t state_hash(const trace_state& s);

// The steps of an A-block release follower (shared with the automaton of the
// option "nba2"): the (block, followed node) pairs of the successors, or
// none for FAILED. Failures "impossible (trace) 3", "impossible (trace) 4",
// "impossible (trace) 5" and "impossible".
struct a_follower {
  bool failed;
  int block;
  int t;
};
std::vector<a_follower> follow_release(const tableau_context& c, int block, int t, const trace_rule& r);

} // namespace Ctlplustracenba
