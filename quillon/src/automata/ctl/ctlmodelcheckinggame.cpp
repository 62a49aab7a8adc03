#include "quillon/src/automata/ctl/ctlmodelcheckinggame.hpp"

#include <algorithm>

#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/ctl/ctlmcskeleton.hpp"
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Ctlmodelcheckinggame {

namespace {

using Ctlblocks::block_table;
using Ctlblocks::formula_view;
using Ctlblocks::kind;
using Ctlblocks::span;
using Qortransitionsys::explicit_ts;

const char* const title = "Modelchecking Procedure For CTL";

struct game_data {
  std::shared_ptr<const formula_view> f;
  std::shared_ptr<block_table> blocks;
  std::shared_ptr<const explicit_ts> system;
  // Per proposition of the formula and state: whether the positive literal holds.
  std::vector<std::vector<char>> holds;

  mc_position at(int b, int s) const {
    mc_position x;
    x.block = b;
    x.state = s;
    if (blocks->now(b).n > 0) x.shape = mc_position::decompose;
    else x.shape = blocks->next(b).n > 0 ? mc_position::step : mc_position::empty;
    return x;
  }
  static mc_position constant(bool success) {
    mc_position x;
    x.shape = success ? mc_position::success : mc_position::failed;
    return x;
  }
};

std::vector<std::string> formula_proposition_names(const Qorctlstarformula::decomposed_formula& d) {
  std::vector<std::string> names;
  names.reserve(d.propositions.size());
  for (const auto& p : d.propositions) names.push_back(p.name);
  return names;
}

// Whether the positive literal of each proposition holds at each state; a
// proposition the system does not name holds nowhere.
std::vector<std::vector<char>> literal_table(const Qorctlstarformula::decomposed_formula& d, const explicit_ts& ts) {
  const std::vector<int> ident = compute_stringmap_identification(formula_proposition_names(d), ts.system.propositions);
  std::vector<std::vector<char>> out(ident.size(), std::vector<char>(ts.system.nodes.size(), 0));
  for (std::size_t p = 0; p < ident.size(); ++p) {
    if (ident[p] < 0) continue;
    for (std::size_t s = 0; s < ts.system.nodes.size(); ++s) {
      const auto& props = ts.system.nodes[s].propositions;
      out[p][s] = std::find(props.begin(), props.end(), ident[p]) != props.end();
    }
  }
  return out;
}

std::vector<mc_position> successors(game_data& g, const mc_position& x) {
  std::vector<mc_position> out;
  if (x.shape == mc_position::success || x.shape == mc_position::failed) {
    out.push_back(x);
    return out;
  }
  const int b = x.block;
  const int s = x.state;
  block_table& bt = *g.blocks;
  const formula_view& f = *g.f;
  const bool universal = bt.universal(b);
  if (x.shape == mc_position::empty) {
    out.push_back(game_data::constant(!universal));
    return out;
  }
  if (x.shape == mc_position::step) {
    const int nb = bt.next_block(f, b);
    for (const int t : g.system->system.nodes[static_cast<std::size_t>(s)].successors) out.push_back(g.at(nb, t));
    return out;
  }
  const int h = bt.now(b).p[0];
  const Ctlblocks::flat_node& n = f.node(h);
  auto add = [&](std::initializer_list<int> xs) { return g.at(bt.add(f, b, h, xs), s); };
  switch (n.k) {
    case kind::tt:
    case kind::ff:
    case kind::literal: {
      const bool value = n.k == kind::tt || (n.k == kind::literal && (g.holds[static_cast<std::size_t>(n.a)]
                                                                          [static_cast<std::size_t>(s)] != 0) == n.flag);
      if (universal && value) out.push_back(game_data::constant(true));
      else if (!universal && !value) out.push_back(game_data::constant(false));
      else out.push_back(add({}));
      break;
    }
    case kind::next: throw Qorexceptions::Failure("impossible");
    case kind::quant:
      out.push_back(g.at(bt.fresh(f, !n.flag, {n.a}), s));
      out.push_back(add({}));
      break;
    case kind::branch:
      if (n.flag == universal) {  // a disjunction in an A-block, a conjunction in an E-block
        out.push_back(add({n.a, n.b}));
      } else {
        out.push_back(add({n.a}));
        out.push_back(add({n.b}));
      }
      break;
    case kind::temporal:
      if (n.flag != universal) {  // an until in an E-block, a release in an A-block
        out.push_back(add({n.b}));
        out.push_back(add({n.a, n.link}));
      } else {
        out.push_back(add({n.a, n.b}));
        out.push_back(add({n.b, n.link}));
      }
      break;
  }
  return out;
}

bool owner(const game_data& g, const mc_position& x) {
  switch (x.shape) {
    case mc_position::success:
    case mc_position::failed:
    case mc_position::empty: return false;
    case mc_position::step: return !g.blocks->universal(x.block);
    default: break;
  }
  const bool universal = g.blocks->universal(x.block);
  const Ctlblocks::flat_node& n = g.f->node(g.blocks->now(x.block).p[0]);
  switch (n.k) {
    case kind::quant: return universal;
    case kind::branch: return !universal && n.flag;  // a disjunction in an E-block
    case kind::temporal: return !universal;
    default: return false;
  }
}

std::int64_t priority(const game_data& g, const mc_position& x) {
  if (x.shape == mc_position::success) return 0;
  if (x.shape != mc_position::decompose) return 1;
  const Ctlblocks::flat_node& n = g.f->node(g.blocks->now(x.block).p[0]);
  return n.k == kind::temporal && !n.flag ? 2 : 1;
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

modelchecking_game get_modelchecking_game(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula,
                                          const explicit_ts& system) {
  Ctlblocks::check_system(system);
  auto g = std::make_shared<game_data>();
  g->f = std::make_shared<const formula_view>(std::move(formula));
  g->blocks = std::make_shared<block_table>();
  g->system = std::make_shared<const explicit_ts>(system);
  g->holds = literal_table(g->f->source(), system);

  modelchecking_game r;
  r.blocks = g->blocks;
  r.formula = g->f;
  auto& game = r.game;
  game.initial = g->at(g->blocks->fresh(*g->f, false, {g->f->root()}), system.initial);
  game.delta = [g](const mc_position& x) { return successors(*g, x); };
  game.omega = [g](const mc_position& x) { return priority(*g, x); };
  game.player = [g](const mc_position& x) { return owner(*g, x); };
  game.format = [g](const mc_position& x) -> std::string {
    if (x.shape == mc_position::success) return "<SUCCESS>";
    if (x.shape == mc_position::failed) return "<FAILED>";
    std::string out = "(";
    out += g->blocks->format(*g->f, x.block);
    out += ", ";
    out += std::to_string(x.state);
    out += ')';
    return out;
  };
  game.info.compare = Qorbasedata::comparator<mc_position>([g](const mc_position& a, const mc_position& b) -> int {
    const bool ca = a.block < 0, cb = b.block < 0;
    if (ca || cb) {
      if (ca && cb) return a.shape < b.shape ? -1 : (b.shape < a.shape ? 1 : 0);
      return ca ? -1 : 1;
    }
    if (int r = g->blocks->compare(a.block, b.block)) return r;
    return a.state < b.state ? -1 : (b.state < a.state ? 1 : 0);
  });
  game.info.hash = [](const mc_position& x) {
    return static_cast<std::size_t>(Ctlblocks::mix((static_cast<std::uint64_t>(x.shape) << 62) ^
                                                   (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x.block)) << 31) ^
                                                   static_cast<std::uint32_t>(x.state)));
  };
  return r;
}

std::string format_state(const modelchecking_game& g, const mc_position& position) { return g.game.format(position); }

Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& meta,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& ch) {
  const bool annotate = Qorarray::mem(std::string("ann"), options);
  const bool compact = Qorarray::mem(std::string("comp"), options);
  Qormessage::send_message(ch.main, [] { return std::string(title) + "\n"; });
  const auto f = Ctlmcskeleton::transform(meta, true, ch);
  const explicit_ts system = Ctlmcskeleton::read_system(transition_system, ch);
  const auto d = Ctlmcskeleton::decompose(f, ch);

  auto count = std::make_shared<std::int64_t>(0);
  Qormessage::send_message(ch.progress, [] { return std::string("Initializing game..."); });
  const modelchecking_game g = get_modelchecking_game(d, system);
  Qorgames::initpg<int> game =
      Ctlmcskeleton::wrap_and_number<mc_position>(g.game, compact, annotate, identify_step_state, count);
  Qormessage::send_message(ch.progress, [] { return std::string("finished.\n"); });

  auto show_stats = [ch, count] { Ctlmcskeleton::show_game_size(ch, *count, ""); };
  return {std::move(game), std::move(show_stats), Ctlmcskeleton::no_model};
}

void register_() { Modelcheckinggamesregistry::register_modelchecking_procedure(modelchecking_proc, "ctl", title); }

} // namespace Ctlmodelcheckinggame
