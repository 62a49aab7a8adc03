// Validity of CTL formulas: the block tableau game (Ctltableaugame) over the
// breakpoint determinisation of the CTL trace automaton, and the procedure
// registered under "ctl". A position's priority is 1 when the deterministic
// Büchi automaton accepts its state, else 0. Formulas outside the CTL
// fragment fail with "Formula is not able to be interpreted as CTL".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"
#include "quillon/src/automata/ctl/ctltableaugame.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Ctlvaliditygame {

using Ctltableaugame::block_position;
using Ctltableaugame::extract_counter_model;
using Ctltableaugame::simplify;
using Ctltableaugame::validity_game;

// The deterministic Büchi automaton over trace rules, over state numbers.
using trace_dba = Qorautomata::DBA<std::int64_t, Ctltracenba::trace_rule>;

// The game over the automaton: priority 1 for accepting states, 0 for the
// others; labels show the automaton state; the game's second hint is 2.
validity_game get_validity_game(const Ctltracenba::tableau_context& context, const trace_dba& automaton, bool litpro);

// Options "ann", "comp", "litpro", "prefersmall", "preferlarge".
Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& formula,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels);

// Registers validity_proc under "ctl" (start-up registers it itself; a second
// registration fails with the duplicate text).
void register_();

} // namespace Ctlvaliditygame
