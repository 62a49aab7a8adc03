// The trace automaton of the default CTL* validity pipeline: it follows one
// block of the sequent, chosen when a quantified formula is split off and at
// every decomposition that splits the followed block in two, and runs a
// thread automaton inside it (for an E-block the deterministic Büchi
// automaton of the E-block threads, for an A-block the A-block thread
// automaton). A Büchi automaton: a state that follows a block accepts when
// its embedded state does. The module also owns the printed form of trace
// rules.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <variant>

#include "qorlib/src/automata/qorautomata.hpp"
#include "quillon/src/automata/ctl/ctltracenba.hpp"
#include "quillon/src/automata/ctlstar/ctlstarthreadnba.hpp"

namespace Ctlstartracenba {

using Ctlstarthreadnba::thread_rule;
using Ctltracenba::tableau_context;
using Ctltracenba::trace_rule;
using number = std::int64_t;

// The embedded automata, over state numbers.
using e_automaton = Qorautomata::DBA<number, thread_rule>;
using a_automaton = Qorautomata::NBA<number, thread_rule>;

struct FAILED {
  bool operator==(const FAILED&) const = default;
};
struct WAITING {
  bool operator==(const WAITING&) const = default;
};
struct TRACKING_E {
  int block;
  number e;
  auto fields() const { return std::tie(block, e); }
  bool operator==(const TRACKING_E&) const = default;
};
struct TRACKING_A {
  int block;
  number a;
  auto fields() const { return std::tie(block, a); }
  bool operator==(const TRACKING_A&) const = default;
};
using trace_state = std::variant<FAILED, WAITING, TRACKING_E, TRACKING_A>;
using trace_nba = Qorautomata::NBA<trace_state, trace_rule>;

// The printed trace rule forms (Ctltracenba::format_rule).
std::string ctlstar_trace_nba_format_rule(const tableau_context& c, const trace_rule& r);

// States ordered by kind (FAILED, WAITING, TRACKING_E, TRACKING_A), then by
// block (structurally), then by the embedded automaton's state order.
// Failures "impossible (trace) 1" to "impossible (trace) 5" for rule and
// formula combinations the game never produces.
trace_nba ctlstar_trace_nba(const tableau_context& c, const e_automaton& e, const a_automaton& a);

// 2 * 2^m * (s1 + s2) + 2 for m nodes, 2^59 - 1 above 2^59.
std::int64_t ctlstar_trace_nba_state_size(const Qorctlstarformula::decomposed_formula& formula, std::int64_t s1,
                                          std::int64_t s2);

std::size_t state_hash(const trace_state& s);

// v truncated, or 2^59 - 1 when v exceeds 2^59 (the bounds of the CTL*
// determinisations, computed in double precision).
std::int64_t capped_bound(double v);

} // namespace Ctlstartracenba
