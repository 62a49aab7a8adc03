/*
 * Builds the CTL* model checking game by running a deterministic parity automaton alongside the
 * block moves of the CTL game. The procedure numbers the two thread automata, joins them into one
 * trace automaton, determinises that and passes the result to the game construction. There each
 * move of the CTL core becomes a thread rule, the automaton reads it, and the state it reaches is
 * stored in the successor position. The game's closures share one record, whose memo tables fill
 * as positions are explored.
 */
#include "quillon/src/automata/ctlstar/ctlstarmodelcheckinggame.hpp"

#include "qorlib/src/automata/qorautotransform.hpp"
#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/ctl/ctlautomatonstages.hpp"
#include "quillon/src/automata/ctl/ctlmcskeleton.hpp"
#include "quillon/src/automata/ctl/ctlmodelcheckinggame.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Ctlstarmodelcheckinggame {

namespace {

using Ctlblocks::formula_view;
using Ctlblocks::kind;
using Ctlmodelcheckinggame::detail::move_letter;
namespace Base = Ctlmodelcheckinggame;
namespace T = Ctlstarthreadnba;

const char* const title = "Modelchecking Procedure For CTL*";

// One-based rank of the variant's alternatives: NbaFailed 1, NbaWaiting 2, EThread 3, AThread 4.
// The state order of the trace automaton rests on it, so reordering the variant reorders the
// states.
int kind_index(const trace_state& s) { return static_cast<int>(s.index()) + 1; }

// Held by the game's closures through one shared pointer, so it lives as long as the last of them.
struct game_data {
  std::shared_ptr<Base::detail::core> core;
  game_dpa dpa;
  Ctlblocks::pair_index steps;  // (q, letter code) -> successor
  // Indexed by automaton state; -1 marks an entry that has not been asked for yet.
  std::vector<std::int64_t> priorities;
  // One buffer reused by successive delta calls to save allocations, so two delta calls on the
  // same game must not overlap.
  std::vector<Base::detail::move> scratch;

  // Asks the automaton only on a miss. Distinct rules have distinct codes, so a state and a code
  // together name one transition.
  int step(int q, const thread_rule& l) {
    const std::uint64_t code = T::rule_code(l);
    const int known = steps.find(static_cast<std::uint64_t>(q), code);
    if (known >= 0) return known;
    // Positions store q as an int and a negative find result means a miss, so a number outside 0
    // to INT32_MAX is refused before it is memoised.
    const number r = dpa.delta(q, l);
    if (r < 0 || r > INT32_MAX) throw Qorexceptions::Failure("Ctlstarmodelcheckinggame: too many automaton states");
    steps.insert(static_cast<std::uint64_t>(q), code, static_cast<int>(r));
    return static_cast<int>(r);
  }
  std::int64_t priority(int q) {
    const auto uq = static_cast<std::size_t>(q);
    // The table grows on demand: a first query for q = 5 on an empty table makes six entries of -1
    // and then fills the last one.
    if (uq >= priorities.size()) priorities.resize(uq + 1, -1);
    if (priorities[uq] < 0) {
      const std::int64_t p = dpa.accept(q);
      // A negative priority could not be told from an unfilled entry.
      if (p < 0) throw Qorexceptions::Failure("Ctlstarmodelcheckinggame: negative automaton priority");
      priorities[uq] = p;
    }
    return priorities[uq];
  }
};

// Drops q so that the functions of the CTL core can be applied. Their answers cannot depend on the
// automaton state; the order and the hash below therefore add q themselves.
Base::mc_position base(const mc_position& x) {
  Base::mc_position b;
  b.shape = x.shape;
  b.block = x.block;
  b.state = x.state;
  return b;
}

bool constant(const mc_position& x) { return x.block < 0; }

} // namespace

// The closures copy what they use of the two thread automata, so the result does not refer to the
// arguments after the call.
trace_nba get_nba(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula, const thread_automaton& e_nba,
                  const thread_automaton& a_nba) {
  auto f = std::make_shared<const formula_view>(std::move(formula));
  // The quantifier that a letter starts: 1 for E, 2 for A, 0 for none.
  auto started = [f](const thread_rule& l) -> int {
    const auto* s = std::get_if<T::Split>(&l);
    // The right alternative at a quantifier gives 0 as well, so running threads read it as an
    // ordinary letter.
    if (!s || !s->left) return 0;
    const auto& n = f->at(s->n, "Ctlstarmodelcheckinggame.get_nba");
    if (n.k != kind::quant) return 0;
    return n.flag ? 1 : 2;
  };
  trace_nba r;
  const auto ec = e_nba.states.first, ac = a_nba.states.first;
  r.states.first = Qorbasedata::comparator<trace_state>([ec, ac](const trace_state& a, const trace_state& b) -> int {
    if (a.index() != b.index()) return kind_index(a) < kind_index(b) ? -1 : 1;
    // The two thread automata number their states independently, so a number is compared only
    // within its own kind.
    if (const auto* x = std::get_if<EThread>(&a)) return ec(x->e, std::get<EThread>(b).e);
    if (const auto* x = std::get_if<AThread>(&a)) return ac(x->a, std::get<AThread>(b).a);
    return 0;
  });
  const auto et = e_nba.states.second, at = a_nba.states.second;
  r.states.second = [et, at](const trace_state& s) -> std::string {
    if (std::holds_alternative<NbaFailed>(s)) return "<NbaFailed>";
    if (std::holds_alternative<NbaWaiting>(s)) return "<NbaWaiting>";
    if (const auto* x = std::get_if<EThread>(&s)) return et(x->e);
    return at(std::get<AThread>(s).a);
  };
  r.alphabet = e_nba.alphabet;
  r.initial = NbaWaiting{};
  const auto ed = e_nba.delta, ad = a_nba.delta;
  const number e0 = e_nba.initial, a0 = a_nba.initial;
  r.delta = [started, ed, ad, e0, a0](const trace_state& s, const thread_rule& l) -> Qorbasedata::cb_iterator<trace_state> {
    auto out = std::make_shared<std::vector<trace_state>>();
    const int q = started(l);
    if (std::holds_alternative<NbaFailed>(s)) {
      out->push_back(NbaFailed{});
    } else if (std::holds_alternative<NbaWaiting>(s)) {
      // Waiting stays possible beside a started thread, which lets the automaton pick a later
      // quantifier instead. On L(n) at an E quantifier the successors are NbaWaiting and
      // EThread{e0}; the new thread starts in e0 without reading this letter.
      out->push_back(NbaWaiting{});
      if (q == 1) out->push_back(EThread{e0});
      if (q == 2) out->push_back(AThread{a0});
    } else if (q != 0) {
      // A thread watches a single block, so a newly started quantifier ends it: AThread{3} on such
      // a letter goes to NbaFailed alone. This test has to precede the calls of the thread
      // automata, which know nothing of the change of block.
      out->push_back(NbaFailed{});
    } else if (const auto* x = std::get_if<EThread>(&s)) {
      ed(x->e, l)([&](const number& y) {
        out->push_back(EThread{y});
        return true;
      });
    } else {
      ad(std::get<AThread>(s).a, l)([&](const number& y) {
        out->push_back(AThread{y});
        return true;
      });
    }
    // The successors are complete before iteration starts, and the shared pointer keeps them alive
    // with the iterator. A callback that returns false stops the loop.
    return [out](const std::function<bool(const trace_state&)>& cb) {
      for (const auto& x : *out)
        if (!cb(x)) return;
    };
  };
  const auto ea = e_nba.accept, aa = a_nba.accept;
  // Neither waiting nor failing accepts, so an accepting run must start a thread at some point and
  // never lose it.
  r.accept = [ea, aa](const trace_state& s) {
    if (const auto* x = std::get_if<EThread>(&s)) return ea(x->e);
    if (const auto* x = std::get_if<AThread>(&s)) return aa(x->a);
    return false;
  };
  return r;
}

// The 2 counts NbaFailed and NbaWaiting. A formula of 5 nodes has thread automata of size 7, which
// gives 7 + 7 + 2 = 16. Negative sizes and overflow throw.
std::int64_t get_nba_state_size(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (a < 0 || b < 0 || __builtin_add_overflow(a, b, &r) || __builtin_add_overflow(r, 2, &r))
    throw Qorexceptions::InvalidArgument("Ctlstarmodelcheckinggame.get_nba_state_size: out of range");
  return r;
}

// The index takes the two low bits, which keeps equal numbers of different kinds apart: EThread{5}
// mixes 5 * 4 + 2 = 22 and AThread{5} mixes 23.
std::size_t trace_state_hash(const trace_state& s) {
  std::uint64_t x = 0;
  if (const auto* e = std::get_if<EThread>(&s)) x = static_cast<std::uint64_t>(e->e);
  if (const auto* a = std::get_if<AThread>(&s)) x = static_cast<std::uint64_t>(a->a);
  return static_cast<std::size_t>(Ctlblocks::mix(x * 4 + s.index()));
}

std::vector<int> compute_stringmap_identification(const std::vector<std::string>& formula_names,
                                                  const std::vector<std::string>& system_names) {
  return Base::compute_stringmap_identification(formula_names, system_names);
}

bool identify_step_state(const mc_position& position) { return Base::identify_step_state(base(position)); }

modelchecking_game get_modelchecking_game(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula,
                                          const game_dpa& dpa, const Qortransitionsys::explicit_ts& system) {
  auto g = std::make_shared<game_data>();
  g->core = std::make_shared<Base::detail::core>(std::move(formula), system);
  g->dpa = dpa;
  // A position's q is an int whose -1 is reserved for SUCCESS and FAILED, so the initial state
  // must be non-negative and fit.
  if (dpa.initial < 0 || dpa.initial > INT32_MAX)
    throw Qorexceptions::InvalidArgument("Ctlstarmodelcheckinggame: the automaton's initial state is out of range");

  modelchecking_game r;
  r.blocks = g->core->blocks;
  r.formula = g->core->formula;
  auto& game = r.game;
  const Base::mc_position i = g->core->initial();
  game.initial = mc_position{i.shape, i.block, static_cast<int>(dpa.initial), i.state};
  game.delta = [g](const mc_position& x) {
    std::vector<mc_position> out;
    g->core->moves(base(x), g->scratch);
    out.reserve(g->scratch.size());
    for (const auto& m : g->scratch) {
      // The constants get fixed filler values because equality also compares q and state;
      // otherwise one constant could appear as several positions. The automaton reads no letter on
      // such a move.
      if (m.to.block < 0) {
        out.push_back(mc_position{m.to.shape, -1, -1, 0});
        continue;
      }
      // A move with none of the four letters below is read as the next-state step.
      thread_rule l = T::N{};
      switch (m.letter) {
        case move_letter::left: l = T::Split{m.node, true}; break;
        case move_letter::right: l = T::Split{m.node, false}; break;
        case move_letter::follow: l = T::Flat{m.node}; break;
        case move_letter::drop: l = T::Drop{m.node}; break;
        default: break;
      }
      out.push_back(mc_position{m.to.shape, m.to.block, g->step(x.q, l), m.to.state});
    }
    return out;
  };
  game.omega = [g](const mc_position& x) -> std::int64_t {
    // The constants must be answered first, since their q of -1 is no index into the priority
    // table.
    if (constant(x)) return x.shape == Base::mc_position::success ? 0 : 1;
    const std::int64_t p = g->priority(x.q);
    // Adding 1 flips the parity, so the same automaton run counts in opposite ways for the two
    // block kinds. A release followed forever is good in an A-block, an until followed forever is
    // bad in an E-block. With p = 2 the priorities are 2 and 3.
    return g->core->blocks->universal(x.block) ? p : p + 1;
  };
  game.player = [g](const mc_position& x) { return g->core->owner(base(x)); };
  game.format = [g](const mc_position& x) -> std::string {
    if (constant(x)) return x.shape == Base::mc_position::success ? "<SUCCESS>" : "<FAILED>";
    std::string out = "(";
    out += g->core->format_block(x.block);
    out += ", ";
    out += g->dpa.states.second(x.q);
    out += ", ";
    out += std::to_string(x.state);
    out += ')';
    return out;
  };
  game.info.compare = Qorbasedata::comparator<mc_position>([g](const mc_position& a, const mc_position& b) -> int {
    // The constants have no block or automaton state to look up, so any pair containing one is
    // left to the CTL order.
    if (constant(a) || constant(b)) return g->core->compare(base(a), base(b));
    if (int r = g->core->blocks->compare(a.block, b.block)) return r;
    if (a.q != b.q) return g->dpa.states.first(a.q, b.q);
    return a.state < b.state ? -1 : (b.state < a.state ? 1 : 0);
  });
  game.info.hash = [](const mc_position& x) {
    // Without q, positions that share block and system state but differ in the automaton state
    // would all collide.
    return Base::detail::hash(base(x)) ^ static_cast<std::size_t>(Ctlblocks::mix(static_cast<std::uint32_t>(x.q)));
  };
  return r;
}

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  namespace S = Ctlautomatonstages;
  namespace H = Decisionharness;
  const H::options o = H::read_options(options);
  const bool annotate = o.ann, compact = o.comp;
  Qormessage::send_message(ch.main, [] { return std::string(title) + "\n"; });
  const auto f = Ctlmcskeleton::transform(meta, false, ch);
  const Qortransitionsys::explicit_ts system = H::read_system(transition_system, ch);
  const auto d = Ctlmcskeleton::decompose(f, ch);

  auto count = std::make_shared<std::int64_t>(0);
  Qormessage::send_message(ch.progress, [] { return std::string("Initializing game..."); });
  S::records rec;  // no timing here; the statistics read two numberings
  const auto a_block = S::nondeterministic<T::thread_state, thread_rule, bool>(
      T::ctlstar_thread_nba_a_block(d), "nba_a", T::state_hash, T::rule_code, rec);
  // The E-block automaton accepts where no until is followed. Complementing it makes the trackers
  // accept, as in the A-block automaton, so that an accepted trace means in both cases that one
  // formula is followed forever.
  const auto e_block = S::nondeterministic<T::thread_state, thread_rule, bool>(
      Qorautomata::complementAcceptance(T::ctlstar_thread_nba_e_block(d)), "nba_e", T::state_hash, T::rule_code, rec);
  const auto trace = S::nondeterministic<trace_state, thread_rule, bool>(get_nba(d, e_block.automaton, a_block.automaton),
                                                                          "nba", trace_state_hash, T::rule_code, rec);
  // Both thread automata have the same size bound, hence the same argument twice below.
  const std::int64_t size = T::ctlstar_thread_nba_size(*d);
  const auto dpa = S::history<thread_rule>(trace.automaton, get_nba_state_size(size, size), "dpa", T::rule_code, rec);
  const modelchecking_game g = get_modelchecking_game(d, dpa.automaton, system);
  Qorgames::initpg<int> game =
      Ctlmcskeleton::wrap_and_number<mc_position>(g.game, compact, annotate, identify_step_state, count);
  Qormessage::send_message(ch.progress, [] { return std::string("finished.\n"); });

  // The callback outlives these locals, so it takes copies of the handles. The counts themselves
  // are read when it runs, not here.
  auto trace_table = trace.table;
  auto dpa_states = dpa.states;
  auto show_stats = [ch, count, trace_table, dpa_states] {
    H::show_game_size(
        ch, *count, " (NBA " + std::to_string(trace_table.size()) + ", DPA " + std::to_string(dpa_states()) + ")");
  };
  return {std::move(game), std::move(show_stats), H::initial_not_won};
}

void register_() { Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "ctlstar", title); }

} // namespace Ctlstarmodelcheckinggame
