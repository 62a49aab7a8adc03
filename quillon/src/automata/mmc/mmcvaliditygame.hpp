// Validity of modal mu-calculus formulas as a parity game: the game over
// sequents and states of the determinised thread automaton, the decision
// procedure registered under "mmc", and the counter-models read off player
// 1's winning strategy.
//
// Player 0, the prover, wins the initial position exactly when the formula is
// valid; player 1, the refuter, wins it exactly when a counter-model exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorautohelper.hpp"
#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/mmc/mmcthreadnba.hpp"
#include "quillon/src/automata/validitycore.hpp"

namespace Mmcvaliditygame {

using Mmcthreadnba::thread_letter;
using Qorautohelper::number;
using Qormmcformula::decomposed_formula;
using Qormmcformula::decomposed_node;

// The determinised thread automaton over state numbers, as the game reads it.
using thread_dpa = Qorautomata::DPA<number, thread_letter>;

// ---------------------------------------------------------------------------
// Positions

// A disjunction of formulas as node numbers: pending, modal, literals.
using Validitycore::validity_sequent;

// The sequent holds trivially.
struct TT {
  bool operator==(const TT&) const = default;
};
// Nothing is left that could make the sequent hold; the literals stay for the
// counter-model.
struct NT {
  std::vector<int> literals;
  auto fields() const { return std::tie(literals); }
  bool operator==(const NT&) const = default;
};
// A sequent with a non-empty pending or modal list, and an automaton state.
struct Tuple {
  validity_sequent sequent;
  number q;
  auto fields() const { return std::tie(sequent, q); }
  bool operator==(const Tuple&) const = default;
};
using validity_position = std::variant<TT, NT, Tuple>;

using validity_game = Qorgames::initpg<validity_position>;
using compact_validity_position = Qorgames::compact_position<validity_position>;

// ---------------------------------------------------------------------------
// The game

// The game of a sorted decomposed formula (positive, uniquely bound) over the
// deterministic thread automaton. litpro: literal propagation. unguarded: the
// formula is not guarded and is used as it is (a position headed by a least
// fixpoint variable belongs to player 0, who may drop an unguarded one).
// Positions compare by sequent (lists lexicographically) and then by the
// automaton's state comparator; TT before every NT before every Tuple.
validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dpa& dpa, bool litpro,
                                bool unguarded);

using Validitycore::simplified;

// The value of the formula at node under the assumption that the literals
// (ascending node numbers) of the sequent are false elsewhere: a present
// literal is false, its complement true; variables and modal formulas are
// undecided.
simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node);

// The default order of subformulas: a disjunction before a conjunction, every
// other pair structurally (kinds Bool, Var, Branch, Modal, Prop, then fields).
int compare_formula(const decomposed_node& a, const decomposed_node& b);

// ---------------------------------------------------------------------------
// The automata of one run

// Named processor-time timers, the newest first.
using timer_list = Validitycore::timer_list;

// dpa: numbered, transitions and priorities memoised; determinised: the
// automaton behind it, which the game steps directly.
using thread_automata = Validitycore::thread_automata<thread_letter>;

// The thread automaton of the formula, numbered and memoised, determinised by
// history trees, and the result numbered and memoised. Nothing is computed
// yet. With timers, the four stages are timed under "nba_timing",
// "nba_cached_timing", "dpa_timing" and "dpa_cached_timing" (prepended).
thread_automata make_thread_automata(std::shared_ptr<const decomposed_formula> formula, timer_list* timers);

// ---------------------------------------------------------------------------
// Counter-models

using Decisionprocedures::strategy_lookup;
using Decisionprocedures::text_writer;

// States are node numbers of final positions of the numbered game (TT, NT and
// modal steps), propositions are proposition numbers of the formula. The
// number-to-position function gives a node's compacted position; the
// position-to-number function is accepted and not used. A state's
// propositions are those whose negative literal is in its literals. A modal
// step with boxes has one successor per game successor, each followed through
// player 1's strategy (and through player 0's unfoldings of unguarded least
// fixpoint variables) to the next final position; every other state has none.
// Following a node goes round a cycle without a modal step at most once per
// choice: at a player 0 node met again the unfolding is dropped instead; a
// node met again without a choice left becomes a state without successors
// when that state falsifies its sequent, and otherwise the extraction fails.
Qortransitionsys::initts<int, int> extract_counter_model(
    std::shared_ptr<const decomposed_formula> formula, const Qorgames::initpg<int>& game,
    const strategy_lookup& strategy, const std::function<compact_validity_position(int)>& number_to_position,
    const std::function<int(const compact_validity_position&)>& position_to_number);

// What counter_mod needs of the procedure's run.
struct counter_model_context {
  Decisionharness::counter_model_frame frame;  // its game: the numbered game with its position labels
  std::shared_ptr<const decomposed_formula> formula;
  std::function<compact_validity_position(int)> number_to_position;
  std::function<int(const compact_validity_position&)> position_to_number;
};

// Extracts the counter-model, numbers and builds it (with "ann": each state
// annotated with its position's label) and writes it in the transition
// system text format.
void counter_mod(const counter_model_context& context, const strategy_lookup& strategy, const text_writer& writer);

// ---------------------------------------------------------------------------
// The procedure

// Options "ann", "comp", "litpro", "woguarded", "prefersmall", "preferlarge".
Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& formula,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels);

// Registers validity_proc under "mmc" (start-up registers it itself; a second
// registration fails with the duplicate text).
void register_();

} // namespace Mmcvaliditygame
