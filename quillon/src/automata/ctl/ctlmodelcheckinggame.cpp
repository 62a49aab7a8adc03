/*
 * Sets up CTL model checking as a parity game whose positions pair a block number with a state.
 * detail::core checks the system, tabulates where propositions hold and then answers moves, owner
 * and priority, which must agree on the formula they look at. get_modelchecking_game wraps the
 * core in the callbacks of a game, and its delta interns new blocks as the game is explored.
 * modelchecking_proc prepares formula and system, builds this game, numbers its positions and
 * returns it with a size report.
 */
#include "quillon/src/automata/ctl/ctlmodelcheckinggame.hpp"

#include <algorithm>

#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/ctl/ctlmcskeleton.hpp"
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"
#include "quillon/src/automata/decisionharness.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Ctlmodelcheckinggame {

namespace {

using Ctlblocks::block_table;
using Ctlblocks::formula_view;
using Ctlblocks::kind;
using Ctlblocks::span;
using Qortransitionsys::explicit_ts;

const char* const title = "Modelchecking Procedure For CTL";

std::vector<std::string> formula_proposition_names(const Qorctlstarformula::decomposed_formula& d) {
  std::vector<std::string> names;
  names.reserve(d.propositions.size());
  for (const auto& p : d.propositions) names.push_back(p.name);
  return names;
}

mc_position constant(bool success) {
  mc_position x;
  x.shape = success ? mc_position::success : mc_position::failed;
  return x;
}

} // namespace

std::vector<int> compute_stringmap_identification(const std::vector<std::string>& formula_names,
                                                  const std::vector<std::string>& system_names) {
  return Mmcmodelcheckinggame::compute_stringmap_identification(formula_names, system_names);
}

bool identify_step_state(const mc_position& position) {
  return position.shape == mc_position::success || position.shape == mc_position::failed ||
         position.shape == mc_position::step;
}

namespace detail {

core::core(std::shared_ptr<const Qorctlstarformula::decomposed_formula> d, const explicit_ts& system) {
  // Must come first: moves indexes the states by successor numbers without a bound check.
  Ctlblocks::check_system(system);
  formula = std::make_shared<const formula_view>(std::move(d));
  blocks = std::make_shared<block_table>();
  system_ = std::make_shared<const explicit_ts>(system);
  // Whether the positive literal of each proposition holds at each state; a
  // proposition the system does not name holds nowhere.
  const std::vector<int> ident =
      compute_stringmap_identification(formula_proposition_names(formula->source()), system.system.propositions);
  holds_.assign(ident.size(), std::vector<char>(system.system.nodes.size(), 0));
  for (std::size_t p = 0; p < ident.size(); ++p) {
    // The row stays 0, so at each state the positive literal is false and the negative one true.
    if (ident[p] < 0) continue;
    for (std::size_t s = 0; s < system.system.nodes.size(); ++s) {
      const auto& props = system.system.nodes[s].propositions;
      holds_[p][s] = std::find(props.begin(), props.end(), ident[p]) != props.end();
    }
  }
  initial_ = at(blocks->fresh(*formula, false, {formula->root()}), system.initial);
}

mc_position block_position(const Ctlblocks::block_table& blocks, int b, int s) {
  mc_position x;
  x.block = b;
  x.state = s;
  // The shape follows from the block alone, so a position can be rebuilt from block and state.
  // Formulas in now come first; a step waits until none is left.
  if (blocks.now(b).n > 0) x.shape = mc_position::decompose;
  else x.shape = blocks.next(b).n > 0 ? mc_position::step : mc_position::empty;
  return x;
}

mc_position core::at(int b, int s) const { return block_position(*blocks, b, s); }

void core::moves(const mc_position& x, std::vector<move>& out) {
  out.clear();
  if (x.shape == mc_position::success || x.shape == mc_position::failed) {
    // A decided position moves to itself, so a play there goes on for ever with its priority, 0
    // for success and 1 for failed.
    out.push_back({x, move_letter::none, -1});
    return;
  }
  const int b = x.block;
  const int s = x.state;
  block_table& bt = *blocks;
  const formula_view& f = *formula;
  const bool universal = bt.universal(b);
  if (x.shape == mc_position::empty) {
    // An E-block is a conjunction and an A-block a disjunction of its formulas, so with none left
    // E holds and A fails.
    out.push_back({constant(!universal), move_letter::none, -1});
    return;
  }
  if (x.shape == mc_position::step) {
    // The next block does not depend on the successor, so it is interned once; a state without
    // successors yields no move.
    const int nb = bt.next_block(f, b);
    for (const int t : system_->system.nodes[static_cast<std::size_t>(s)].successors)
      out.push_back({at(nb, t), move_letter::next, -1});
    return;
  }
  // The head is the smallest node number, as now is ascending. owner and priority read the same
  // entry; picking another one here would make them judge the wrong formula.
  const int h = bt.now(b).p[0];
  const Ctlblocks::flat_node& n = f.node(h);
  auto add = [&](std::initializer_list<int> xs, move_letter l) { out.push_back({at(bt.add(f, b, h, xs), s), l, h}); };
  switch (n.k) {
    case kind::tt:
    case kind::ff:
    case kind::literal: {
      // A literal is true when the table entry agrees with its sign: a negated one (flag false)
      // where the proposition does not hold compares false with false and is true. For ff both
      // parts fail, so value is false.
      const bool value =
          n.k == kind::tt ||
          (n.k == kind::literal && (holds_[static_cast<std::size_t>(n.a)][static_cast<std::size_t>(s)] != 0) == n.flag);
      // One true formula settles an A-block and one false formula an E-block; in the other two
      // cases the literal changes nothing and is dropped.
      if (universal && value) out.push_back({constant(true), move_letter::none, -1});
      else if (!universal && !value) out.push_back({constant(false), move_letter::none, -1});
      else add({}, move_letter::drop);
      break;
    }
    case kind::next: throw Qorexceptions::Failure("impossible");
    case kind::quant:
      // The quantified formula starts a block of its own at the same state, without the rest of
      // the present block; the other move goes on with that rest.
      out.push_back({at(bt.fresh(f, !n.flag, {n.a}), s), move_letter::left, h});
      add({}, move_letter::drop);
      break;
    case kind::branch:
      if (n.flag == universal) {  // a disjunction in an A-block, a conjunction in an E-block
        add({n.a, n.b}, move_letter::follow);
      } else {
        add({n.a}, move_letter::left);
        add({n.b}, move_letter::right);
      }
      break;
    case kind::temporal:
      // Unfolds a U b as b or (a and X(a U b)), and a R b as b and (a or X(a R b)). Here the outer
      // connective already fits the block, alternatives in an E-block and demands in an A-block,
      // so each part gets a move. For a link that is a Next node, add puts its child into the next
      // list.
      if (n.flag != universal) {  // an until in an E-block, a release in an A-block
        add({n.b}, move_letter::left);
        add({n.a, n.link}, move_letter::right);
      } else {
        // Here the unfolding is multiplied out, so both moves carry b: a release in an E-block is
        // (a and b) or (b and X), an until in an A-block is (a or b) and (b or X).
        add({n.a, n.b}, move_letter::left);
        add({n.b, n.link}, move_letter::right);
      }
      break;
  }
}

// True where one good move is enough for the block to hold, false where all moves must be good. A
// constant or literal at the head has a single move, so its false stands for no real choice.
bool core::owner(const mc_position& x) const {
  switch (x.shape) {
    case mc_position::success:
    case mc_position::failed:
    case mc_position::empty: return false;
    case mc_position::step: return !blocks->universal(x.block);
    default: break;
  }
  const bool universal = blocks->universal(x.block);
  const Ctlblocks::flat_node& n = formula->node(blocks->now(x.block).p[0]);
  switch (n.k) {
    case kind::quant: return universal;
    case kind::branch: return !universal && n.flag;  // a disjunction in an E-block
    case kind::temporal: return !universal;
    default: return false;
  }
}

std::int64_t core::priority(const mc_position& x) const {
  if (x.shape == mc_position::success) return 0;
  if (x.shape != mc_position::decompose) return 1;
  const Ctlblocks::flat_node& n = formula->node(blocks->now(x.block).p[0]);
  // Endless unfolding has to tell the two operators apart: a release at the head gives the even 2,
  // an until the odd 1 that steps have too.
  return n.k == kind::temporal && !n.flag ? 2 : 1;
}

int core::compare(const mc_position& a, const mc_position& b) const {
  // A negative block marks success and failed, which sort before block positions. Blocks are
  // ordered by content, so the result does not depend on the numbers they got while exploring.
  const bool ca = a.block < 0, cb = b.block < 0;
  if (ca || cb) {
    if (ca && cb) return a.shape < b.shape ? -1 : (b.shape < a.shape ? 1 : 0);
    return ca ? -1 : 1;
  }
  if (int r = blocks->compare(a.block, b.block)) return r;
  return a.state < b.state ? -1 : (b.state < a.state ? 1 : 0);
}

std::size_t hash(const mc_position& x) {
  return static_cast<std::size_t>(Ctlblocks::mix((static_cast<std::uint64_t>(x.shape) << 62) ^
                                                 (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x.block)) << 31) ^
                                                 static_cast<std::uint32_t>(x.state)));
}

} // namespace detail

modelchecking_game get_modelchecking_game(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula,
                                          const explicit_ts& system) {
  auto c = std::make_shared<detail::core>(std::move(formula), system);
  modelchecking_game r;
  r.blocks = c->blocks;
  r.formula = c->formula;
  auto& game = r.game;
  game.initial = c->initial();
  // One buffer serves the successive calls of delta, and copies of the game share it, so two calls
  // must not run at once.
  auto scratch = std::make_shared<std::vector<detail::move>>();
  game.delta = [c, scratch](const mc_position& x) {
    c->moves(x, *scratch);
    std::vector<mc_position> out;
    out.reserve(scratch->size());
    for (const auto& m : *scratch) out.push_back(m.to);
    return out;
  };
  game.omega = [c](const mc_position& x) { return c->priority(x); };
  game.player = [c](const mc_position& x) { return c->owner(x); };
  game.format = [c](const mc_position& x) -> std::string {
    if (x.shape == mc_position::success) return "<SUCCESS>";
    if (x.shape == mc_position::failed) return "<FAILED>";
    std::string out = "(";
    out += c->format_block(x.block);
    out += ", ";
    out += std::to_string(x.state);
    out += ')';
    return out;
  };
  game.info.compare =
      Qorbasedata::comparator<mc_position>([c](const mc_position& a, const mc_position& b) { return c->compare(a, b); });
  game.info.hash = detail::hash;
  return r;
}

std::string format_state(const modelchecking_game& g, const mc_position& position) { return g.game.format(position); }

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  namespace H = Decisionharness;
  const H::options o = H::read_options(options);
  const bool annotate = o.ann, compact = o.comp;
  Qormessage::send_message(ch.main, [] { return std::string(title) + "\n"; });
  const auto f = Ctlmcskeleton::transform(meta, true, ch);
  const explicit_ts system = H::read_system(transition_system, ch);
  const auto d = Ctlmcskeleton::decompose(f, ch);

  // Written as positions get their numbers (n = 6 sets 7) and read by the size report, so both
  // share ownership beyond this call.
  auto count = std::make_shared<std::int64_t>(0);
  Qormessage::send_message(ch.progress, [] { return std::string("Initializing game..."); });
  const modelchecking_game g = get_modelchecking_game(d, system);
  Qorgames::initpg<int> game;
  if (compact) {
    game = Ctlmcskeleton::wrap_and_number<mc_position>(g.game, compact, annotate, identify_step_state, count);
  } else {
    // A position as its key: SUCCESS and FAILED by their shape, a block
    // position by its block (blocks are interned) and state.
    auto blocks = g.blocks;
    game = Qorgames::get_int_keyed_initpg<mc_position>(
        g.game,
        [](const mc_position& x) -> std::uint64_t {
          // Bit 63 separates the two sorts of key; below it a block takes 31 bits and a state 32.
          // Block 3 at state 5 becomes 0x8000000300000005.
          if (x.block < 0) return x.shape;
          return std::uint64_t{1} << 63 | static_cast<std::uint64_t>(x.block) << 32 | static_cast<std::uint32_t>(x.state);
        },
        [blocks](std::uint64_t k) {
          mc_position x;
          if (!(k >> 63)) {
            x.shape = static_cast<std::uint8_t>(k);
            return x;
          }
          // The shape is not in the key but worked out again from the block, which must already be
          // in the table.
          return detail::block_position(*blocks, static_cast<int>((k >> 32) & 0x7fffffff),
                                        static_cast<int>(static_cast<std::uint32_t>(k)));
        },
        [count](int n) { *count = std::int64_t{n} + 1; });
    if (!annotate) Qorgames::drop_labels(game);
  }
  Qormessage::send_message(ch.progress, [] { return std::string("finished.\n"); });

  return {std::move(game), H::show_game_size_action(ch, count), H::initial_not_won};
}

void register_() { Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "ctl", title); }

} // namespace Ctlmodelcheckinggame
