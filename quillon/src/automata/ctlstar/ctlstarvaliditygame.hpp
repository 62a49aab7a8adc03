// Validity of CTL* formulas: the block tableau game (Ctltableaugame) over a
// deterministic parity automaton built by one of three pipelines (default:
// the trace automaton with thread automata, determinised by history trees;
// "ctlplus": the CTL+ trace automaton by the breakpoint construction, with
// priorities 1 and 0; "nba2": the focused trace automaton by history
// trees), and the procedure registered under "ctlstar".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"
#include "quillon/src/automata/ctl/ctltableaugame.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Ctlstarvaliditygame {

using Ctltableaugame::block_position;
using Ctltableaugame::extract_counter_model;
using Ctltableaugame::simplify;
using Ctltableaugame::validity_game;

// The deterministic parity automaton over trace rules, over state numbers.
using trace_dpa = Qorautomata::DPA<std::int64_t, Ctltracenba::trace_rule>;

// The game over the automaton: a position's priority is the automaton's
// priority of its state; labels leave the automaton state out.
validity_game get_validity_game(const Ctltracenba::tableau_context& context, const trace_dpa& automaton, bool litpro);

// Options "ann", "comp", "litpro", "prefersmall", "preferlarge", "ctlplus",
// "nba2" ("ctlplus" wins over "nba2").
Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& formula,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels);

void register_();

} // namespace Ctlstarvaliditygame
