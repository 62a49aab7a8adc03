// Validity of PDL formulas as a parity game: the game over sequents and
// states of the breakpoint-determinised thread automaton, the decision
// procedure registered under "pdl", and the counter-models (labelled
// transition systems) read off player 1's winning strategy.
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
#include "qorlib/src/formula/pdl/qorpdlformula.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/pdl/pdlthreadnba.hpp"
#include "quillon/src/automata/validitycore.hpp"

namespace Pdlvaliditygame {

using Pdlthreadnba::thread_letter;
using Qorautohelper::number;
using Qorpdlformula::decomposed_formula;
using Qorpdlformula::decomposed_node;

// The determinised thread automaton over state numbers, as the game reads
// it. Its states are numbers that its comparator calls equal only when they
// are the same number (as every numbered automaton's are).
using thread_dba = Qorautomata::DBA<number, thread_letter>;

// ---------------------------------------------------------------------------
// Positions

// A formula still to be expanded, with the nodes of the modalities over
// iterated programs unfolded on its way since the last modal step
// (ascending). Ordered by node, then by history (a proper prefix first).
struct pending_formula {
  int node;
  std::vector<int> history;
  auto fields() const { return std::tie(node, history); }
  bool operator==(const pending_formula&) const = default;
};

// A disjunction of formulas, as node numbers of the sorted decomposed
// formula; each list ascending without repetitions. pending: disjunctions,
// conjunctions and modalities over composite programs; modal: modalities
// over atomic programs waiting for the next modal step; literals: Prop nodes.
using validity_sequent = Validitycore::sequent_of<pending_formula>;

// The sequent holds trivially.
struct TT {
  bool operator==(const TT&) const = default;
};
// No modal step is possible; the literals stay for the counter-model.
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

// The game of a sorted decomposed formula in positive normal form over the
// deterministic thread automaton; litpro: literal propagation. Positions
// compare by sequent (structurally) and then by the automaton's state
// comparator; TT before every NT before every Tuple. A formula whose tables
// refer outside themselves (or a modality over a composite program without
// its links) fails with an InvalidArgument, as does a position naming nodes
// outside the formula.
validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dba& dba, bool litpro);

using Validitycore::simplified;

// The value of the formula at node under the literals (node numbers) of the
// sequent: a present literal is false, its complement true; modal formulas
// are undecided.
simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node);

// The default order of subformulas, by classes: literals and constants,
// disjunctions, diamonds over tests, boxes, other diamonds, conjunctions;
// within a class (and for any pair with a literal or constant) structurally.
int compare_formula(const decomposed_formula& formula, const decomposed_node& a, const decomposed_node& b);

// ---------------------------------------------------------------------------
// The automata of one run

// Named processor-time timers, the newest first.
using timer_list = Decisionharness::timer_list;

struct thread_automata {
  thread_dba dba;  // numbered, transitions and acceptance memoised
  std::function<std::int64_t()> ncoba_states;
  std::function<std::int64_t()> ncoba_transitions;
  std::function<std::int64_t()> dba_states;
  std::function<std::int64_t()> dba_transitions;
  // The automaton behind dba, which the game steps directly.
  std::shared_ptr<Qorautotransform::NCoBAToDBA::numbered<thread_letter>> determinised;
};

// The thread automaton of the formula, numbered and memoised, determinised by
// the breakpoint construction, and the result numbered and memoised. Nothing
// is computed yet. With timers, the four stages are timed under
// "ncoba_timing", "ncoba_cached_timing", "dba_timing" and "dba_cached_timing"
// (each prepended).
thread_automata make_thread_automata(std::shared_ptr<const decomposed_formula> formula, timer_list* timers);

// ---------------------------------------------------------------------------
// Counter-models

using Decisionprocedures::strategy_lookup;
using Decisionprocedures::text_writer;

// The labelled transition system of player 1's strategy: states are node
// numbers of final positions (TT, NT, modal steps) of the numbered game,
// labels atomic program numbers, propositions proposition numbers. A state's
// propositions are those whose negative literal is among its literals; a
// modal step has one transition per box (the largest box node first),
// labelled with the box's atomic program, to the final position that the
// step of that box alone leads to along the strategy. Following the strategy
// fails with one line when it gives no successor, names a node that is no
// successor, or goes round a cycle without a modal step.
Qortransitionsys::initlts<int, int, int> extract_counter_model(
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
// annotated with its position's label) and writes it in the labelled
// transition system text format.
void counter_mod(const counter_model_context& context, const strategy_lookup& strategy, const text_writer& writer);

// ---------------------------------------------------------------------------
// The procedure

// Options "ann", "comp", "litpro", "prefersmall", "preferlarge".
Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& formula,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels);

// Registers validity_proc under "pdl" (start-up registers it itself; a second
// registration fails with the duplicate text).
void register_();

} // namespace Pdlvaliditygame
