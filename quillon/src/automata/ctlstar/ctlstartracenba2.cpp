/*
 * Follows either a release inside an A-block or a whole E-block, in one Büchi automaton with no
 * embedded automata. Release steps are left to Ctlplustracenba::follow_release, while E-block
 * steps rewrite two block numbers side by side, the block and its focus. A run waits, starts a
 * follower when a rule brings up a fitting node, and from then on stays with it or fails. Both
 * numbers index the block table of the context, which stepping may extend.
 */
#include "quillon/src/automata/ctlstar/ctlstartracenba2.hpp"

#include <cmath>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/src/automata/ctlstar/ctlplustracenba.hpp"
#include "quillon/src/automata/ctlstar/ctlstartracenba.hpp"

namespace Ctlstartracenba2 {

namespace {

using Ctlblocks::block_table;
using Ctlblocks::formula_view;
using Ctlblocks::kind;
using Ctltracenba::rule_block;
using Ctltracenba::rule_node;
namespace R = Ctltracenba;

const char* const where = "Ctlstartracenba2.delta";

struct automaton {
  tableau_context c;

  // Translates the results of follow_release into states of this automaton; t is the node number
  // of the followed release. It serves running followers and, from step, those just starting.
  std::vector<trace_state> follow_a(int b, int t, const trace_rule& r) const {
    std::vector<trace_state> out;
    for (const auto& s : Ctlplustracenba::follow_release(c, b, t, r)) {
      if (s.failed) out.push_back(FAILED{});
      else out.push_back(TRACKING_A{s.block, s.t});
    }
    return out;
  }

  std::vector<trace_state> follow_e(const TRACKING_E& s, const trace_rule& r) const {
    const formula_view& f = *c.formula;
    block_table& bt = *c.blocks;
    const int b = s.block;
    // The focus is a block number too, so both must lie within the table.
    if (b < 0 || b >= bt.size() || s.focus < 0 || s.focus >= bt.size()) Qorexceptions::index_out_of_bounds(where);
    // A rule for another block returns before the focus is refilled, so an empty focus stays
    // empty, and the state accepting, until the followed block itself moves.
    if (!std::holds_alternative<R::N0>(r) && !std::holds_alternative<R::N1>(r) && rule_block(r) != b) return {s};
    // An empty focus starts again from the whole block.
    const int empty = bt.intern(false, {}, {});
    // The refill happens on the step that leaves a state with an empty focus. Refilling as soon as
    // the focus ran empty would hide the empty focus from the acceptance test.
    int focus = s.focus == empty ? bt.intern(false, bt.now(b), bt.next(b)) : s.focus;
    if (std::holds_alternative<R::N0>(r) || std::holds_alternative<R::N1>(r))
      return {TRACKING_E{bt.next_block(f, b), bt.next_block(f, focus)}};
    if (std::holds_alternative<R::DropBlock>(r)) return {FAILED{}};
    const int n = rule_node(r);
    const auto& x = f.node(n);
    auto in = [&](std::initializer_list<int> xs) { return bt.add(f, b, n, xs); };
    // The focus without n; with n in it, the parts of n join it.
    const bool in_focus = Ctlblocks::contains(bt.now(focus), n);
    const int rest_focus = bt.add(f, focus, n, {});
    // Parts join the focus only if n was in it, so formulas that came up outside wait for the next
    // refill. As n is already gone from rest_focus, -1 stands in for the node to remove.
    auto to_focus = [&](std::initializer_list<int> xs) { return in_focus ? bt.add(f, rest_focus, -1, xs) : rest_focus; };
    if (std::holds_alternative<R::Drop>(r)) return {TRACKING_E{in({}), rest_focus}};
    if (const auto* sp = std::get_if<R::Split>(&r)) {
      if (x.k != kind::quant) throw Qorexceptions::Failure("impossible (trace) 2");
      if (sp->left) return {FAILED{}};
      return {TRACKING_E{in({}), rest_focus}};
    }
    switch (x.k) {
      case kind::temporal:
        // The regenerated release never enters the focus; the postponed until does.
        if (x.flag)
          return {TRACKING_E{in({x.b}), to_focus({x.b})}, TRACKING_E{in({x.a, x.link}), to_focus({x.a, x.link})}};
        // Postponing a release puts b and the link into the block but just b into the focus, so a
        // release that holds forever cannot keep the focus from emptying. A postponed until takes
        // its link along and blocks acceptance until its b is chosen.
        return {TRACKING_E{in({x.a, x.b}), to_focus({x.a, x.b})}, TRACKING_E{in({x.b, x.link}), to_focus({x.b})}};
      case kind::branch:
        if (x.flag) return {TRACKING_E{in({x.a}), to_focus({x.a})}, TRACKING_E{in({x.b}), to_focus({x.b})}};
        return {TRACKING_E{in({x.a, x.b}), to_focus({x.a, x.b})}};
      default: throw Qorexceptions::Failure("impossible (trace) 1");
    }
  }

  // WAITING stays among its own successors, and the rule may add followers beside it.
  std::vector<trace_state> step(const trace_state& s, const trace_rule& r) const {
    R::check_rule(c, r, where);
    if (std::holds_alternative<FAILED>(s)) return {FAILED{}};
    if (const auto* e = std::get_if<TRACKING_E>(&s)) return follow_e(*e, r);
    if (const auto* a = std::get_if<TRACKING_A>(&s)) return follow_a(a->block, a->t, r);
    const formula_view& f = *c.formula;
    std::vector<trace_state> out{WAITING{}};
    const int n = rule_node(r);
    const auto* sp = std::get_if<R::Split>(&r);
    if ((sp && sp->left) || std::holds_alternative<R::Flat>(r)) {
      const auto& x = f.node(n);
      if (x.k == kind::quant && x.flag) {
        // The whole new block is its own first focus, so everything in it must be worked off
        // before the first acceptance.
        const int k = c.blocks->fresh(f, false, {x.a});
        out.push_back(TRACKING_E{k, k});
      }
    } else if (sp) {
      const auto& x = f.node(n);
      // A right split on a release is the postponing side, where following it begins. Passing the
      // same rule on to follow_a makes the new state reflect this step already.
      if (x.k == kind::temporal && !x.flag) {
        const auto more = follow_a(sp->block, n, r);
        out.insert(out.end(), more.begin(), more.end());
      }
    }
    return out;
  }
};

} // namespace

trace_nba ctlstar_trace_nba2(const tableau_context& c) {
  const automaton m{c};
  trace_nba r;
  const auto blocks = c.blocks;
  // Blocks and focuses are ordered by content, releases by node number.
  r.states.first = Qorbasedata::comparator<trace_state>([blocks](const trace_state& x, const trace_state& y) -> int {
    if (x.index() != y.index()) return x.index() < y.index() ? -1 : 1;
    if (const auto* p = std::get_if<TRACKING_E>(&x)) {
      const auto& q = std::get<TRACKING_E>(y);
      if (int k = blocks->compare(p->block, q.block)) return k;
      return blocks->compare(p->focus, q.focus);
    }
    if (const auto* p = std::get_if<TRACKING_A>(&x)) {
      const auto& q = std::get<TRACKING_A>(y);
      if (int k = blocks->compare(p->block, q.block)) return k;
      return p->t < q.t ? -1 : (q.t < p->t ? 1 : 0);
    }
    return 0;
  });
  r.states.second = [c](const trace_state& s) -> std::string {
    if (std::holds_alternative<FAILED>(s)) return "<FAILED>";
    if (std::holds_alternative<WAITING>(s)) return "<WAITING>";
    std::string out = "TRACKING(";
    if (const auto* p = std::get_if<TRACKING_E>(&s)) {
      out += c.blocks->format(*c.formula, p->block);
      out += ", ";
      out += c.blocks->format(*c.formula, p->focus);
    } else {
      const auto& q = std::get<TRACKING_A>(s);
      out += c.blocks->format(*c.formula, q.block);
      out += ", ";
      out += c.formula->text(q.t);
    }
    out += ')';
    return out;
  };
  r.alphabet = {Qorbasedata::Comparators::default_<trace_rule>(),
                [c](const trace_rule& l) { return Ctlstartracenba::ctlstar_trace_nba_format_rule(c, l); }};
  r.initial = WAITING{};
  r.delta = [m](const trace_state& s, const trace_rule& l) { return Ctltracenba::list_iterator(m.step(s, l)); };
  r.accept = [blocks](const trace_state& s) {
    // Each state that follows a release accepts, so such a run is rejected only by failing or
    // ending; FAILED is a sink that does not accept.
    if (std::holds_alternative<TRACKING_A>(s)) return true;
    if (const auto* p = std::get_if<TRACKING_E>(&s)) return blocks->empty(p->focus) && !blocks->universal(p->focus);
    return false;
  };
  return r;
}

std::int64_t ctlstar_trace_nba2_state_size(const Qorctlstarformula::decomposed_formula& formula) {
  const double m = static_cast<double>(formula.nodes.size());
  const double p = std::pow(2.0, m);
  // Each of the p = 2^m blocks pairs with one of p focuses or one of m nodes, and 2 covers FAILED
  // and WAITING: m = 3 gives 8 * (8 + 3) + 2 = 90.
  return Ctlstartracenba::capped_bound(p * (p + m) + 2.0);
}

std::size_t state_hash(const trace_state& s) {
  std::uint64_t b = 0, x = 0;
  if (const auto* p = std::get_if<TRACKING_E>(&s)) b = static_cast<std::uint32_t>(p->block), x = static_cast<std::uint32_t>(p->focus);
  if (const auto* p = std::get_if<TRACKING_A>(&s)) b = static_cast<std::uint32_t>(p->block), x = static_cast<std::uint32_t>(p->t);
  // The variant index sits in the two low bits: block 3 in TRACKING_A gives 3 * 4 + 3 = 15 before
  // mixing.
  return static_cast<std::size_t>(Ctlblocks::mix(Ctlblocks::mix(b << 2 | s.index()) + x));
}

} // namespace Ctlstartracenba2
