// Validity of labelled modal mu-calculus formulas as a parity game: the game
// over sequents and states of the determinised thread automaton, the decision
// procedure registered under "lmmc", and the counter-models read off player
// 1's winning strategy as labelled transition systems.
//
// Player 0, the prover, wins the initial position exactly when the formula is
// valid. The game machinery (Engine) is shared with the linear-time
// mu-calculus game, whose one modality takes the place of the labelled modal
// step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorautohelper.hpp"
#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/data/qorcache.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/lmmc/qorlmmcformula.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/lmmc/lmmcthreadnba.hpp"
#include "quillon/src/automata/validitycore.hpp"

namespace Lmmcvaliditygame {

using Lmmcthreadnba::thread_letter;
using Qorautohelper::number;
using Qorlmmcformula::decomposed_formula;
using Qorlmmcformula::decomposed_node;

// The determinised thread automaton over state numbers, as the game reads it.
using thread_dpa = Qorautomata::DPA<number, thread_letter>;

// ---------------------------------------------------------------------------
// Positions

// A disjunction of formulas as node numbers: pending, modal, literals.
using Validitycore::validity_sequent;

// TT: the sequent holds. NT: nothing is left that could make it hold; its
// literals stay for the counter-model. Tuple: a sequent with an automaton
// state.
using Validitycore::position_kind;

// A position as a handle into its game's table of sequents: equal sequents
// share one id, so positions compare and hash as integers. TT has the empty
// sequent 0 and state 0, NT the sequent ([], [], literals) and state 0.
// Decode it with Engine::game_core::sequent.
using validity_position = Validitycore::position;

// A position of the numbered game: (position, tag or carried priority).
using compact_validity_position = Qorgames::compact_position<validity_position>;

using Validitycore::simplified;

// Named processor-time timers of one run, the newest first.
using timer_list = Validitycore::timer_list;

// ---------------------------------------------------------------------------
// The game machinery shared by the labelled and the linear-time games

namespace Engine {

// The formulas in flat form (Validitycore): linear for the step in time.
using Validitycore::flat_formula;
using Validitycore::flat_node;
using Validitycore::flat_variable;
using Validitycore::node_kind;

// Of a sorted decomposed labelled formula; a reference outside its tables
// fails with an InvalidArgument.
std::shared_ptr<const flat_formula> flatten(std::shared_ptr<const decomposed_formula> formula);

// The deterministic automaton as the game steps it, letters given by their
// codes (4 * node + kind, and next_code for the step in time).
struct stepper {
  number initial = 0;
  std::function<number(number, std::int64_t)> step;
  std::function<std::int64_t(number)> priority;
  Qorbasedata::comparator<number> compare;
  Qorbasedata::formatter<number> text;
  std::int64_t next_code = -1;
  // step and priority memoise their answers themselves: the game keeps no
  // tables of its own in front of them.
  bool memoised = false;
};

template <class Letter>
stepper make_stepper(const Qorautomata::DPA<number, Letter>& dpa, std::function<Letter(std::int64_t)> letter_of_code,
                     std::int64_t next_code) {
  auto delta = dpa.delta;
  return stepper{dpa.initial,
                 [delta, letter_of_code](number q, std::int64_t code) { return delta(q, letter_of_code(code)); },
                 dpa.accept, dpa.states.first, dpa.states.second, next_code};
}

// The game: positions, filing, successors, owners, priorities, labels and
// the position order. Transitions and priorities of the automaton are
// memoised in flat tables in front of the automaton.
class game_core {
public:
  game_core(std::shared_ptr<const flat_formula> formula, stepper automaton, bool litpro, bool unguarded);
  ~game_core();
  game_core(const game_core&) = delete;
  game_core& operator=(const game_core&) = delete;

  validity_position initial();
  // The successors in the game's order.
  void successors(const validity_position& x, std::vector<validity_position>& out);
  // True for player 0.
  bool player(const validity_position& x) const;
  std::int64_t omega(const validity_position& x);
  std::string format(const validity_position& x);
  // Structural order: TT, then NT by literals, then Tuple by sequent (lists
  // lexicographically, a proper prefix first) and then automaton state.
  int compare(const validity_position& a, const validity_position& b) const;
  std::size_t hash(const validity_position& x) const;
  // A position as one integer and back: equal keys for equal positions when
  // the automaton's comparator is the integer order.
  static std::uint64_t key(const validity_position& x);
  static validity_position position(std::uint64_t key);

  // The sequent of a position (empty lists for TT, the literals for NT).
  validity_sequent sequent(const validity_position& x) const;
  // A Tuple of the lists as given (not sorted; both lists may be empty).
  validity_position tuple(const validity_sequent& s, number q);
  // TT and NT stay; a Tuple gets the nodes filed into its sequent.
  validity_position finish(const std::vector<int>& nodes, const validity_position& x);
  simplified simplify(const std::vector<int>& literals, int node);
  number dpa_delta(number q, std::int64_t letter_code);

  const flat_formula& formula() const;

private:
  struct impl;
  std::unique_ptr<impl> m_;
};

// The value of the flat formula at node with the literals of a sequent
// assumed false (a game with literal propagation asked directly).
simplified simplify(std::shared_ptr<const flat_formula> formula, const std::vector<int>& literals, int node);

// The core as an on-the-fly game; info: the core's comparator and hash.
Qorgames::initpg<validity_position> as_initpg(std::shared_ptr<game_core> core);

// The automata of one run and their statistics counters; their
// determinisation; a new timer at the front of the list.
using Validitycore::make_thread_automata;
using Validitycore::new_timing;
using Validitycore::thread_automata;

// The stepper of the automata's determinisation, stepped directly.
template <class Letter>
stepper direct_stepper(const thread_automata<Letter>& a, Letter (*letter_of_code)(std::int64_t), std::int64_t next_code) {
  auto d = a.determinised;
  auto letter = std::make_shared<Letter>();
  return stepper{0,
                 [d, letter, letter_of_code](number q, std::int64_t code) {
                   return d->step_by_code(q, static_cast<std::uint64_t>(code), [&]() -> const Letter& {
                     *letter = letter_of_code(code);
                     return *letter;
                   });
                 },
                 [d](number q) { return d->priority(q); },
                 Qorbasedata::Comparators::default_<number>(),
                 [d](const number& q) { return d->format(q); },
                 next_code,
                 true};
}

// The numbered game (labelled) and its two position conversions.
struct numbered_game {
  Qorgames::initpg<int> game;
  std::function<compact_validity_position(int)> number_to_position;
  std::function<int(const compact_validity_position&)> position_to_number;
};

// "comp": compacted by player 1, else escaped with the tag 0; with timers
// timed under "game_timing"; numbered (count: positions numbered so far);
// with timers the numbered game timed under "game_cached_timing".
numbered_game number_game(const Qorgames::initpg<validity_position>& game, bool comp,
                          std::shared_ptr<std::int64_t> count, const std::shared_ptr<timer_list>& timers);
// The same for the game of a core whose automaton compares states as
// integers; without "comp" its positions are numbered by their keys.
numbered_game number_game(const std::shared_ptr<game_core>& core, bool comp, std::shared_ptr<std::int64_t> count,
                          const std::shared_ptr<timer_list>& timers);

// The statistics action of both procedures.
using Validitycore::show_stats;

} // namespace Engine

// ---------------------------------------------------------------------------
// The game

// The game of a sorted decomposed formula (positive, uniquely bound) over the
// deterministic thread automaton, and its core for decoding positions.
// litpro: literal propagation. unguarded: the formula is not guarded and is
// used as it is (a position headed by a least fixpoint variable belongs to
// player 0, who may drop an unguarded one).
struct validity_game {
  Qorgames::initpg<validity_position> game;
  std::shared_ptr<Engine::game_core> core;
};
validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dpa& dpa, bool litpro,
                                bool unguarded);

// The value of the formula at node with the literals (node numbers) of a
// sequent assumed false: a present literal is false, its complement true;
// variables and modal formulas are undecided.
simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node);

// The default order of subformulas: a disjunction before a conjunction, every
// other pair structurally (kinds Bool, Var, Branch, Modal, Prop, then fields).
int compare_formula(const decomposed_node& a, const decomposed_node& b);

// ---------------------------------------------------------------------------
// Counter-models

using Decisionprocedures::strategy_lookup;
using Decisionprocedures::text_writer;

// States are node numbers of final positions of the numbered game (TT, NT and
// modal steps), labels are label numbers, propositions proposition numbers.
// A state's propositions are those whose negative literal is in its
// literals; a modal step has one transition per box (largest node first),
// labelled with the box's label, to the position after choosing that box,
// followed through player 1's strategy (and player 0's unfoldings of
// unguarded least fixpoint variables) to the next final position. Following
// goes round a cycle without a modal step at most once per choice: at a
// player 0 node met again the occurrence is dropped instead; a node met again
// without a choice left becomes a state without successors when such a state
// falsifies its sequent, and otherwise the extraction fails with one line.
Qortransitionsys::initlts<int, int, int> extract_counter_model(
    const std::shared_ptr<Engine::game_core>& core, const Qorgames::initpg<int>& game, const strategy_lookup& strategy,
    const std::function<compact_validity_position(int)>& number_to_position,
    const std::function<int(const compact_validity_position&)>& position_to_number);

// What counter_mod needs of the procedure's run.
struct counter_model_context {
  Decisionharness::counter_model_frame frame;  // its game: the numbered game with its position labels
  std::shared_ptr<Engine::game_core> core;
  Engine::numbered_game game;  // with its position labels
};

// Extracts the counter-model, numbers and builds it (with "ann": each state
// annotated with its game node's label) and writes it in the labelled
// transition system text format.
void counter_mod(const counter_model_context& context, const strategy_lookup& strategy, const text_writer& writer);

// ---------------------------------------------------------------------------
// The procedure

// Options "ann", "comp", "litpro", "woguarded", "prefersmall", "preferlarge".
Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& formula,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels);

// Registers validity_proc under "lmmc" (start-up registers it itself; a second
// registration fails with the duplicate text).
void register_();

} // namespace Lmmcvaliditygame
