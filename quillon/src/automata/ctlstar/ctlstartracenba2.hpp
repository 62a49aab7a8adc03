// The trace automaton of the CTL* option "nba2": one Büchi automaton doing
// the work of the default trace automaton without thread automata. It
// follows one release inside an A-block (as the "ctlplus" automaton does),
// or one E-block with a focus: the part of the block whose until
// obligations are open since the focus last emptied. An E-block follower
// accepts whenever its focus is empty, and then starts a new focus from the
// whole block.
#pragma once

#include <cstdint>
#include <tuple>
#include <variant>

#include "qorlib/src/automata/qorautomata.hpp"
#include "quillon/src/automata/ctl/ctltracenba.hpp"

namespace Ctlstartracenba2 {

using Ctltracenba::tableau_context;
using Ctltracenba::trace_rule;

struct FAILED {
  bool operator==(const FAILED&) const = default;
};
struct WAITING {
  bool operator==(const WAITING&) const = default;
};
// The E-block and its focus, both block numbers.
struct TRACKING_E {
  int block;
  int focus;
  auto fields() const { return std::tie(block, focus); }
  bool operator==(const TRACKING_E&) const = default;
};
struct TRACKING_A {
  int block;
  int t;
  auto fields() const { return std::tie(block, t); }
  bool operator==(const TRACKING_A&) const = default;
};
using trace_state = std::variant<FAILED, WAITING, TRACKING_E, TRACKING_A>;
using trace_nba = Qorautomata::NBA<trace_state, trace_rule>;

trace_nba ctlstar_trace_nba2(const tableau_context& c);
// 2^m * (2^m + m) + 2 for m nodes, 2^59 - 1 above 2^59.
std::int64_t ctlstar_trace_nba2_state_size(const Qorctlstarformula::decomposed_formula& formula);
std::size_t state_hash(const trace_state& s);

} // namespace Ctlstartracenba2
