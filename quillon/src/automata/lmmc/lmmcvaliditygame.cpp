/*
 * Turns a formula and a deterministic automaton into a parity game that is explored on demand, and
 * turns player 1's strategy back into a labelled transition system. The formula is flattened to
 * node tables, game_core steps pairs of sequent and automaton state over them, and number_game
 * replaces the positions by integers for the solver. Positions are handles into a table of
 * sequents that grows during exploration, so they mean something only to the core that made them;
 * the game closures therefore hold that core by shared pointer. Counter-model extraction must be
 * given the same numbered game and conversions that the strategy was computed on.
 */
#include "quillon/src/automata/lmmc/lmmcvaliditygame.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <unordered_map>

#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/flatindex.hpp"
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Lmmcvaliditygame {

namespace Engine {

namespace {

namespace V = Validitycore;
using Flatindex::mix;
using V::code;
using V::code_f;
using V::span;
using V::span_of;

// Also handed to the fixpoint game as its overflow handler, so running out of automaton states and
// running out of the game's own ids end in the same kind of Failure.
[[noreturn]] void too_large(const char* what) {
  throw Qorexceptions::Failure(std::string("Validity game: too many ") + what + ".");
}

// Narrows an automaton state to the int that positions store. Anything outside 0..INT_MAX fails
// here instead of wrapping; the packed keys and the hash below rely on a state fitting in 31 bits.
int checked_state(number q) {
  if (q < 0 || q > INT_MAX) too_large("automaton states");
  return static_cast<int>(q);
}

// The automaton of a stepper, its transitions and priorities memoised in flat
// tables in front of it unless it memoises them itself.
class memo_stepper {
public:
  explicit memo_stepper(stepper a) : a_(std::move(a)) {}

  int initial() const { return checked_state(a_.initial); }
  // The range check on c comes first because the key gives the letter code just 32 bits: state 3
  // with code 9 becomes (3 << 32) | 9, and a wider or negative code would run into the state's
  // bits. It also rejects a next_code of -1, so a linear game needs a stepper with a real one.
  int step(int q, std::int64_t c) {
    if (c < 0 || c > UINT32_MAX) throw Qorexceptions::InvalidArgument("Validity game: letter code out of range");
    // A stepper that memoises itself is asked directly, which avoids storing each transition
    // twice; its answers are still range-checked.
    if (a_.memoised) return checked_state(a_.step(q, c));
    const std::uint64_t key = (static_cast<std::uint64_t>(q) << 32) | static_cast<std::uint64_t>(c);
    auto it = steps_.find(key);
    if (it != steps_.end()) return it->second;
    const int r = checked_state(a_.step(q, c));
    steps_.emplace(key, r);
    return r;
  }
  // The table grows to the largest state asked for: a first query for state 5 makes six entries,
  // of which 0 to 4 stay at -1. The index cast relies on q being non-negative, which checked_state
  // ensures for states that come from step and initial.
  std::int64_t priority(int q) {
    if (a_.memoised) return checked(a_.priority(q));
    const auto uq = static_cast<std::size_t>(q);
    if (uq >= priorities_.size()) priorities_.resize(uq + 1, -1);
    if (priorities_[uq] < 0) priorities_[uq] = checked(a_.priority(q));
    return priorities_[uq];
  }
  std::string text(int q) const { return a_.text(q); }
  int compare(int a, int b) const { return a_.compare(a, b); }
  std::int64_t next_code() const { return a_.next_code; }

private:
  // Besides rejecting a bad automaton, this keeps -1 free as the "unknown" mark of the priority
  // table.
  static std::int64_t checked(std::int64_t p) {
    if (p < 0) throw Qorexceptions::Failure("Validity game: negative automaton priority");
    return p;
  }
  stepper a_;
  std::unordered_map<std::uint64_t, int> steps_; // (state << 32 | code) -> state
  std::vector<std::int64_t> priorities_;         // by state, -1 unknown
};

} // namespace

// ---------------------------------------------------------------------------
// The core: the fixpoint logics' game with the labelled modal step or the
// step in time.

struct game_core::impl : V::fixpoint_game<impl, memo_stepper> {
  impl(std::shared_ptr<const flat_formula> formula, stepper automaton, bool litpro, bool unguarded)
      : fixpoint_game(std::move(formula), memo_stepper(std::move(automaton)), litpro, unguarded, too_large) {
    // Has to come before any other sequent is interned, because a TT position names id 0 without
    // looking it up.
    sequents().intern({}, {}, {}); // sequent 0 of TT
  }

  // Bounds-checked access for node numbers that come from outside, as in tuple and simplify. The
  // inner loops of modal_step read the formula directly once a first pass over M has gone through
  // here.
  const flat_node& node(int i) const {
    if (i < 0 || i >= formula().size())
      throw Qorexceptions::InvalidArgument("Validity game: node " + std::to_string(i) + " out of range");
    return formula().node(i);
  }

  // Appends the moves of a sequent with nothing pending: M holds its modal nodes, L its literals,
  // q its automaton state. The literals are not passed on to the new sequents, since they speak
  // about the current state only. For M = [box a p, diamond a r, box b s] the labels are collected
  // as [a, b], so the moves are first {s}, then {p, r}.
  void modal_step(span M, span L, int q, std::vector<validity_position>& out) {
    const flat_formula& f = formula();
    if (f.linear) {
      // One step in time: all next formulas move together, literals stay behind.
      filing.clear();
      for (const int m : M) {
        const flat_node& n = node(m);
        if (n.kind != node_kind::Next) failure(3);
        filing.push_back(n.a);
      }
      // The automaton reads one fixed letter here, as a step in time involves no choice of a
      // formula that the letter would have to name.
      const int q2 = automaton().step(q, automaton().next_code());
      out.push_back(finish({}, {}, {}, span_of(filing), q2));
      return;
    }
    // The labelled modal step: the prover picks a box; its body and the bodies
    // of the diamonds with its label start a fresh sequent. Labels are taken
    // in the order in which boxes first show them, the last one first.
    labels.clear();
    bool any_box = false;
    for (const int m : M) {
      const flat_node& n = node(m);
      if (n.kind != node_kind::Modal) failure(3);
      // The flag is set for diamonds, so only boxes contribute labels. A diamond whose label no
      // box carries can never be used in this step.
      if (!n.flag) {
        any_box = true;
        if (std::find(labels.begin(), labels.end(), n.label) == labels.end()) labels.push_back(n.label);
      }
    }
    // With no box to choose the prover has no step to make, so the sequent ends as NT, which keeps
    // just the literals for the counter-model.
    if (!any_box) {
      out.push_back(nt(L));
      return;
    }
    for (auto lab = labels.rbegin(); lab != labels.rend(); ++lab) {
      for (const int j : M) {
        const flat_node& box = f.node(j);
        // Each box gets a move of its own, even among boxes with the same label: two boxes
        // labelled a and one diamond labelled a give two moves, each with one box body and the
        // diamond's body. The other boxes are dropped, as a sequent can only follow one chosen
        // successor.
        if (box.flag || box.label != *lab) continue;
        filing.assign(1, box.a);
        for (const int m : M) {
          const flat_node& d = f.node(m);
          if (d.flag && d.label == *lab) filing.push_back(d.a);
        }
        // The letter names the chosen box, not its label: with the code 4 * node + kind, box 5
        // sends 4 * 5 + 2 = 22. The automaton finds the matching diamonds from that box by itself,
        // so its formula must number the nodes as this one does.
        const int q2 = automaton().step(q, code(j, code_f));
        out.push_back(finish({}, {}, {}, span_of(filing), q2));
      }
    }
  }

  // Tests only that the sequent id exists in this core's table. A position from another core can
  // pass when its id happens to be in range, so callers must keep positions and cores together.
  void check(const validity_position& x) const {
    if (!sequents().valid(x.sequent)) throw Qorexceptions::InvalidArgument("Validity game: unknown position");
  }

  // Scratch buffers of the modal step.
  std::vector<int> filing, labels;
};

// The callbacks are tested before anything is moved, so an incomplete automaton fails at
// construction and not in the middle of exploration.
game_core::game_core(std::shared_ptr<const flat_formula> formula, stepper automaton, bool litpro, bool unguarded) {
  if (!formula) throw Qorexceptions::InvalidArgument("Validity game: no formula");
  if (!automaton.step || !automaton.priority || !automaton.compare || !automaton.text)
    throw Qorexceptions::InvalidArgument("Validity game: incomplete automaton");
  // Called for its exception only; the narrowed value is computed again when the game asks for its
  // initial state.
  checked_state(automaton.initial);
  m_ = std::make_unique<impl>(std::move(formula), std::move(automaton), litpro, unguarded);
}

// Defined here because the unique_ptr needs the complete impl to destroy it, and the header only
// declares that type.
game_core::~game_core() = default;

validity_position game_core::initial() { return m_->initial(); }

void game_core::successors(const validity_position& x, std::vector<validity_position>& out) {
  m_->check(x);
  m_->successors(x, out);
}

bool game_core::player(const validity_position& x) const {
  m_->check(x);
  return m_->player(x);
}

std::int64_t game_core::omega(const validity_position& x) {
  m_->check(x);
  return m_->omega(x);
}

std::string game_core::format(const validity_position& x) {
  m_->check(x);
  return m_->format(x);
}

int game_core::compare(const validity_position& a, const validity_position& b) const { return m_->compare(a, b); }

std::size_t game_core::hash(const validity_position& x) const {
  // Equal positions have one sequent id; states are numbers compared by value.
  if (x.kind == position_kind::TT) return 0;
  // The state takes the low 31 bits, the sequent id starts at bit 31 and the kind at bit 62, so
  // sequent 3 with state 5 enters the mix as (3 << 31) ^ 5 below the kind. NT leaves its state
  // out, because its literals alone identify it.
  const std::uint64_t q = x.kind == position_kind::Tuple ? static_cast<std::uint32_t>(x.q) : 0;
  return static_cast<std::size_t>(
      mix((static_cast<std::uint64_t>(x.kind) << 62) ^ (static_cast<std::uint64_t>(x.sequent) << 31) ^ q));
}

// Copies the lists out of the table, so the result stays usable while further exploration adds
// sequents.
validity_sequent game_core::sequent(const validity_position& x) const {
  m_->check(x);
  const V::sequent_table& seqs = m_->sequents();
  return {seqs.pending(x.sequent).vec(), seqs.modal(x.sequent).vec(), seqs.literals(x.sequent).vec()};
}

validity_position game_core::tuple(const validity_sequent& s, number q) {
  // Every node is checked before the sequent is interned, so a bad number leaves no entry behind
  // in the table. The order of each list is part of the sequent's identity: [4, 9] and [9, 4] are
  // interned as different lists.
  for (const auto* list : {&s.pending, &s.modal, &s.literals})
    for (const int n : *list) m_->node(n);
  return {position_kind::Tuple, m_->sequents().intern(span_of(s.pending), span_of(s.modal), span_of(s.literals)),
          checked_state(q)};
}

validity_position game_core::finish(const std::vector<int>& nodes, const validity_position& x) {
  m_->check(x);
  if (x.kind != position_kind::Tuple) return x;
  const V::sequent_table& seqs = m_->sequents();
  return m_->finish(seqs.pending(x.sequent), seqs.modal(x.sequent), seqs.literals(x.sequent), span_of(nodes), x.q);
}

simplified game_core::simplify(const std::vector<int>& literals, int node) {
  m_->node(node);
  // Works on a sorted copy, so callers may pass the literals in any order and their vector stays
  // unchanged.
  std::vector<int> sorted = literals;
  std::sort(sorted.begin(), sorted.end());
  return m_->simplify(span_of(sorted), node);
}

// Goes through the memoising stepper, so a call from outside fills and reads the same tables as
// the game and meets the same range checks.
number game_core::dpa_delta(number q, std::int64_t letter_code) {
  return m_->automaton().step(checked_state(q), letter_code);
}

const flat_formula& game_core::formula() const { return m_->formula(); }

// The closures share one core, and calling delta adds sequents to its table. Copies of the
// returned game are therefore views of the same growing state, not independent games.
Qorgames::initpg<validity_position> as_initpg(std::shared_ptr<game_core> core) {
  if (!core) throw Qorexceptions::InvalidArgument("Validity game: no core");
  Qorgames::initpg<validity_position> g;
  g.initial = core->initial();
  g.delta = [core](const validity_position& x) {
    std::vector<validity_position> out;
    core->successors(x, out);
    return out;
  };
  g.omega = [core](const validity_position& x) { return core->omega(x); };
  g.player = [core](const validity_position& x) { return core->player(x); };
  g.format = [core](const validity_position& x) { return core->format(x); };
  g.info.compare = Qorbasedata::comparator<validity_position>(
      [core](const validity_position& a, const validity_position& b) { return core->compare(a, b); });
  g.info.hash = [core](const validity_position& x) { return core->hash(x); };
  return g;
}

simplified simplify(std::shared_ptr<const flat_formula> formula, const std::vector<int>& literals, int node) {
  // The automaton is not consulted.
  stepper none{0,
               [](number q, std::int64_t) { return q; },
               [](number) -> std::int64_t { return 0; },
               Qorbasedata::Comparators::default_<number>(),
               [](const number&) { return std::string(); },
               -1};
  // The stub automaton exists because the constructor rejects empty callbacks. Literal propagation
  // is switched on with the first flag, as the answer depends on the assumed literals. Each call
  // builds a new core, so a caller with many queries does better to keep one and ask it.
  game_core core(std::move(formula), std::move(none), true, false);
  return core.simplify(literals, node);
}

std::shared_ptr<const flat_formula> flatten(std::shared_ptr<const decomposed_formula> formula) {
  namespace Dn = Qorlmmcformula::Decomposed;
  if (!formula) throw Qorexceptions::InvalidArgument("Lmmcvaliditygame: no formula");
  const decomposed_formula& d = *formula;
  // The four node kinds named here are handled by the shared flattening, which leaves Modal to the
  // callback; std::get would throw for any other kind.
  auto f = V::flatten<Dn::Bool, Dn::Var, Dn::Branch, Dn::Prop>(
      d, Lmmcthreadnba::max_letter_node, "Lmmcvaliditygame",
      [&d](const decomposed_node& node, const auto& bad, const auto& node_ok) {
        const auto& m = std::get<Dn::Modal>(node);
        if (!node_ok(m.child)) bad("modal");
        // Checking labels once here lets later code use a node's label as an index into
        // label_names.
        if (m.label < 0 || static_cast<std::size_t>(m.label) >= d.labels.size()) bad("label");
        // Fixes the field meanings that modal_step relies on: flag is true for a diamond, a is the
        // body, and b is unused and set to 0.
        return flat_node{node_kind::Modal, m.is_diamond, m.child, 0, m.label};
      });
  f->label_names = d.labels;
  // Captures the shared pointer and not the reference d, because the text function outlives this
  // call.
  f->node_text = [formula](int i) { return Qorlmmcformula::format_decomposed_formula(*formula, i); };
  f->linear = false;
  f->failure = "Labelledmmcvaliditygame.delta";
  return f;
}

numbered_game number_game(const Qorgames::initpg<validity_position>& game, bool comp,
                          std::shared_ptr<std::int64_t> count, const std::shared_ptr<timer_list>& timers) {
  using CP = compact_validity_position;
  // Both variants yield pairs, so the layers above need not know which was chosen. Without
  // compaction the second component is the constant tag 0.
  Qorgames::initpg<CP> g = comp ? Qorgames::get_compact_initpg_by_player(game, false)
                                : Qorgames::get_escaped_initpg<validity_position, std::int64_t>(game, 0);
  std::shared_ptr<Qortiming::timer> game_timer, cached_timer;
  if (timers) {
    game_timer = new_timing(*timers, "game_timing");
    // This timer lies below the numbering cache and the second one above it, so the two figures
    // separate the cost of computing moves from the cost seen by the solver.
    g = Qorgames::get_timed_initpg(g, *game_timer);
  }
  // Numbers start at 0, so when position n is numbered there are n + 1 of them: the first one sets
  // the count to 1. The count pointer must not be null.
  auto numbered = Qorgames::get_int_cached_initpg<CP>(
      g, [count](const CP&, int n) { *count = static_cast<std::int64_t>(n) + 1; });
  numbered_game r{std::move(numbered.game), std::move(numbered.number_to_position),
                  std::move(numbered.position_to_number)};
  if (timers) {
    cached_timer = new_timing(*timers, "game_cached_timing");
    r.game = Qorgames::get_timed_initpg(r.game, *cached_timer);
    // The timed wrappers hold their timers by reference.
    auto delta = r.game.delta;
    // Capturing both timers ties their lifetime to delta, so the game can be moved out and used
    // after this function's own pointers are gone.
    r.game.delta = [delta, game_timer, cached_timer](const int& i) { return delta(i); };
  }
  return r;
}

std::uint64_t game_core::key(const validity_position& x) { return V::position_key(x); }

validity_position game_core::position(std::uint64_t key) { return V::position_of_key(key); }

numbered_game number_game(const std::shared_ptr<game_core>& core, bool comp, std::shared_ptr<std::int64_t> count,
                          const std::shared_ptr<timer_list>& timers) {
  // Compaction attaches a carried value to a position, which the one-integer key has no room for,
  // so that variant takes the general route.
  if (comp) return number_game(as_initpg(core), comp, std::move(count), timers);
  using numbering = Qorgames::keyed_numbering<game_core>;
  std::shared_ptr<Qortiming::timer> game_timer, cached_timer;
  if (timers) {
    game_timer = new_timing(*timers, "game_timing");
    cached_timer = new_timing(*timers, "game_cached_timing");
  }
  auto n = std::make_shared<numbering>(
      core, [count](int k) { *count = static_cast<std::int64_t>(k) + 1; }, game_timer);
  numbered_game r;
  r.game = numbering::game(n, cached_timer, std::nullopt, std::nullopt);
  // Adds the tag 0 to give the same pair shape as the escaped game; the conversion back ignores
  // the second component.
  r.number_to_position = [n](int i) { return compact_validity_position{n->position(i), 0}; };
  r.position_to_number = [n](const compact_validity_position& p) { return n->number(p.first); };
  return r;
}


} // namespace Engine

// ---------------------------------------------------------------------------
// The game

validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dpa& dpa, bool litpro,
                                bool unguarded) {
  // The -1 stands for "no step in time": flatten marks the formula as not linear, so modal_step
  // returns through its labelled branch and never asks for that code.
  auto core = std::make_shared<Engine::game_core>(
      Engine::flatten(std::move(formula)),
      Engine::make_stepper<thread_letter>(dpa, Lmmcthreadnba::letter_of_code, -1), litpro, unguarded);
  return {Engine::as_initpg(core), core};
}

simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node) {
  // Copies the whole formula, because flatten wants shared ownership and the caller only lends a
  // reference.
  return Engine::simplify(Engine::flatten(std::make_shared<const decomposed_formula>(formula)), literals, node);
}

int compare_formula(const decomposed_node& a, const decomposed_node& b) {
  namespace Dn = Qorlmmcformula::Decomposed;
  const auto* ba = std::get_if<Dn::Branch>(&a);
  const auto* bb = std::get_if<Dn::Branch>(&b);
  // Decides only between two branches of different type; a branch against another kind, or two
  // disjunctions, falls through to the structural order. A disjunction against a conjunction gives
  // -1, and the swapped pair gives 1, as a consistent order needs.
  if (ba && bb && ba->is_or != bb->is_or) return ba->is_or ? -1 : 1;
  return Qorbasedata::structural_compare(a, b);
}

// ---------------------------------------------------------------------------
// Counter-models

namespace {

using Engine::flat_formula;
using Engine::flat_node;
using Engine::node_kind;

// Tells where the walk may stop: at TT, at NT, or at a tuple with nothing pending, which is a
// modal step. Positions that still unfold formulas belong to the same state of the counter-model
// and are walked through.
bool final_position(const Engine::game_core& core, const validity_position& x) {
  return x.kind != position_kind::Tuple || core.sequent(x).pending.empty();
}

} // namespace

Qortransitionsys::initlts<int, int, int> extract_counter_model(
    const std::shared_ptr<Engine::game_core>& core, const Qorgames::initpg<int>& game, const strategy_lookup& strategy,
    const std::function<compact_validity_position(int)>& number_to_position,
    const std::function<int(const compact_validity_position&)>& position_to_number) {
  if (!core) throw Qorexceptions::InvalidArgument("Lmmcvaliditygame.extract_counter_model: no game");
  // Points at the formula inside the core but shares ownership of the core, so the label and
  // proposition formatters can outlive this call.
  const std::shared_ptr<const flat_formula> f(core, &core->formula());

  const Validitycore::state_walk walk{
      game, strategy, [core, number_to_position](int n) { return final_position(*core, number_to_position(n).first); },
      // The unfolding is the first move of the position, the drop the second.
      [core, number_to_position](int n, const std::vector<int>& succ) {
        // Recomputes the moves from the core because the numbered successors carry no hint of
        // their role. Unfolding and dropping are told apart by comparing positions, not by index
        // in succ. When both moves are the same position, the first match counts as the unfolding
        // and drop stays -1, meaning there is none.
        std::vector<validity_position> moves;
        core->successors(number_to_position(n).first, moves);
        int unfold = -1, drop = -1;
        for (const int s : succ) {
          const validity_position y = number_to_position(s).first;
          if (unfold < 0 && !moves.empty() && y == moves[0]) unfold = s;
          else if (drop < 0 && moves.size() > 1 && y == moves[1]) drop = s;
        }
        // Reached when no numbered successor equals the first move; the first successor is then
        // followed. This relies on succ not being empty.
        if (unfold < 0) unfold = succ.front();
        return std::pair<int, int>(unfold, drop);
      },
      [core, number_to_position](int n) {
        const validity_sequent s = core->sequent(number_to_position(n).first);
        return Validitycore::falsified_at_dead_end(core->formula(), Validitycore::span_of(s.pending),
                                                   Validitycore::span_of(s.modal), Validitycore::span_of(s.literals));
      }};
  auto finalize = [walk](int start) { return Validitycore::walk_to_state(walk, start); };

  Qortransitionsys::initlts<int, int, int> ts;
  // The walk from node 0, the initial position, runs at once, so a failure there surfaces during
  // extraction. The walks for later states run only when delta is called.
  ts.initial = finalize(0);
  ts.propositions = [core, number_to_position](const int& n) {
    const validity_position x = number_to_position(n).first;
    if (x.kind == position_kind::TT) return std::vector<int>();
    return Validitycore::true_propositions(core->formula(), core->sequent(x).literals, "Lmmcvaliditygame");
  };
  ts.delta = [core, game, number_to_position, position_to_number, finalize](const int& n) {
    std::vector<std::pair<int, int>> out;
    const compact_validity_position cp = number_to_position(n);
    if (cp.first.kind != position_kind::Tuple) return out;
    const validity_sequent s = core->sequent(cp.first);
    // A walk can also end at a position that still has pending formulas, when it comes round to a
    // node without a choice left and a dead end falsifies the sequent. Such a state gets no
    // transitions.
    if (!s.pending.empty()) return out;
    std::vector<int> boxes, diamonds;
    for (const int m : s.modal) {
      const flat_node& x = core->formula().nodes.at(static_cast<std::size_t>(m));
      if (x.kind != node_kind::Modal) throw Qorexceptions::Failure("Impossible.");
      (x.flag ? diamonds : boxes).push_back(m);
    }
    // One transition per box, the largest node first: the game's own step
    // from the position holding that box alone gives the node the strategy
    // was computed on.
    for (auto j = boxes.rbegin(); j != boxes.rend(); ++j) {
      validity_sequent single{{}, {*j}, {}};
      single.modal.insert(single.modal.end(), diamonds.begin(), diamonds.end());
      // Keeps the automaton state and the carried second component of the current position, since
      // both are part of what the numbering identifies.
      const int m = position_to_number({core->tuple(single, cp.first.q), cp.second});
      const std::vector<int> succ = game.delta(m);
      if (succ.empty()) throw Qorexceptions::Failure("hd");
      // A list with one box has one move in modal_step, so the front successor is the result of
      // choosing that box. The walk then continues to the next state.
      out.emplace_back(core->formula().nodes[static_cast<std::size_t>(*j)].label, finalize(succ.front()));
    }
    return out;
  };
  ts.format = [game](const int& n) { return game.format(n); };
  ts.info.compare = Qorgames::detail::int_order();
  ts.info.format_label = [f](const int& a) {
    if (a < 0 || static_cast<std::size_t>(a) >= f->label_names.size())
      Qorexceptions::index_out_of_bounds("Lmmcvaliditygame: label");
    return f->label_names[static_cast<std::size_t>(a)];
  };
  ts.info.format_proposition = [f](const int& p) {
    if (p < 0 || static_cast<std::size_t>(p) >= f->proposition_names.size())
      Qorexceptions::index_out_of_bounds("Lmmcvaliditygame: proposition");
    return f->proposition_names[static_cast<std::size_t>(p)];
  };
  return ts;
}

void counter_mod(const counter_model_context& context, const strategy_lookup& strategy, const text_writer& writer) {
  // The extraction closure borrows context and strategy by reference, so it may run only while
  // this call is active.
  Decisionharness::write_labelled_counter_model(
      context.frame,
      [&] {
        return extract_counter_model(context.core, context.game.game, strategy, context.game.number_to_position,
                                     context.game.position_to_number);
      },
      writer);
}

// ---------------------------------------------------------------------------
// The procedure

Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& meta,
                                                  const std::vector<std::string>& option_strings,
                                                  const Decisionprocedures::channel_triple& channels) {
  namespace Q = Qorlmmcformula;
  namespace H = Decisionharness;
  using Qormessage::send_message;
  const H::options o = H::read_options(option_strings);

  const auto [sorted, unguarded] = Validitycore::fixpoint_front(
      channels, "Decision Procedure For Labelled Modal Mu Calculus\n", H::lmmc_logic(), meta, o,
      Q::sort_decomposed_formula, Q::get_formula_depth, compare_formula, Q::decomposed_formula_subformula_cardinality,
      [&channels](const Q::lmmc_formula& f) {
        send_message(channels.detail, [&] {
          return "Formula Variable Occurrences: " + std::to_string(std::get<0>(Q::formula_variable_occs(f))) + "\n";
        });
      });

  Qortiming::timer t3 = H::begin_phase(channels.progress, "Initializing automata...");
  // Timing is paid for only when somebody listens for progress. A null list switches the timers
  // off in the automata and in the numbered game alike.
  const bool stats_on = Qormessage::channel_is_listening(channels.progress);
  std::shared_ptr<timer_list> timers = stats_on ? std::make_shared<timer_list>() : nullptr;
  auto automata = Engine::make_thread_automata(Lmmcthreadnba::lmmc_thread_nba(sorted),
                                               Lmmcthreadnba::lmmc_thread_nba_state_size(*sorted), timers.get(),
                                               &Lmmcthreadnba::letter_code);
  // Automaton and game are built from the same sorted formula, so the node numbers inside the
  // letter codes agree. The direct stepper compares states as integers, which numbering by keys
  // requires, and memoises itself, so the core adds no tables in front of it.
  auto core = std::make_shared<Engine::game_core>(
      Engine::flatten(sorted), Engine::direct_stepper(automata, Lmmcthreadnba::letter_of_code, -1), o.litpro, unguarded);
  const validity_game vg{Engine::as_initpg(core), core};
  // Shared by the numbering, which updates it during solving, and the statistics action, which can
  // read it afterwards; it starts at 0 for a game never explored.
  auto count = std::make_shared<std::int64_t>(0);
  Engine::numbered_game numbered = Engine::number_game(core, o.comp, count, timers);
  H::end_phase(channels.progress, t3);

  // A separate copy for the solver: without "ann" its labels are blanked, while numbered.game
  // keeps the real ones for the counter-model.
  Qorgames::initpg<int> game = numbered.game;
  if (!o.ann) game.format = [](const int&) { return std::string(); };

  auto stats = Engine::show_stats(stats_on, channels, automata, count, timers);

  // Takes its copy of the game before numbered is moved into the context on the next line; the
  // order of these two matters.
  const H::counter_model_frame frame{o.ann, channels.main, channels.progress, numbered.game};
  counter_model_context context{frame, vg.core, std::move(numbered)};
  // The 0 is the number of the initial position. The closure holds the context by value, so the
  // core and the conversions stay alive until a counter-model is asked for, which may be after
  // this function has returned.
  auto verdict = H::validity_verdict(0, [context](const strategy_lookup& strategy, const text_writer& writer) {
    counter_mod(context, strategy, writer);
  });
  return Decisionprocedures::validity_result{std::move(game), std::move(stats), std::move(verdict)};
}

void register_() {
  Validitygamesregistry::register_validity_procedure(validity_proc, "lmmc",
                                                     "Decision Procedure For Labelled Modal Mu Calculus");
}

} // namespace Lmmcvaliditygame
