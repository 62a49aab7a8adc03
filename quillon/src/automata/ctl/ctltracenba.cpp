/*
 * Computes the successors of a trace state under a trace rule, and gives rules and states their
 * codes, text, order and hash. ctl_trace_nba wraps a ctl_automaton into the callbacks of an NBA: a
 * delta call runs step, which checks the rule, follows the state and returns the list of
 * successors. The game and its automata must share one tableau_context, because states and rules
 * carry block numbers that have a meaning only in its block table, and step asks that table for
 * further numbers as it goes.
 */
#include "quillon/src/automata/ctl/ctltracenba.hpp"

#include "qorlib/src/data/qorexceptions.hpp"

namespace Ctltracenba {

namespace {

using Ctlblocks::block_table;
using Ctlblocks::formula_view;
using Ctlblocks::kind;

const char* const where = "Ctltracenba.delta";

struct ctl_automaton {
  tableau_context c;

  // FAILED leads only to itself. WAITING keeps itself in its result, so the guess can be put off
  // to a later rule, and adds at most one TRACKING state. TRACKING carries its block and its node
  // through the rule.
  std::vector<trace_state> step(const trace_state& s, const trace_rule& r) const {
    check_rule(c, r, where);
    if (std::holds_alternative<FAILED>(s)) return {FAILED{}};
    const formula_view& f = *c.formula;
    block_table& bt = *c.blocks;
    if (std::holds_alternative<WAITING>(s)) {
      // A right Split starts nothing: the play then goes on with the block that lost the
      // quantified formula. On the other two rules a trace starts only if the quantifier's body is
      // a release, in a fresh block holding just that body.
      const bool applies = std::holds_alternative<Flat>(r) || (std::holds_alternative<Split>(r) && std::get<Split>(r).left);
      if (applies) {
        const auto& n = f.node(rule_node(r));
        if (n.k == kind::quant) {
          const auto& body = f.node(n.a);
          if (body.k == kind::temporal && !body.flag) return {WAITING{}, TRACKING{bt.fresh(f, !n.flag, {n.a}), n.a}};
        }
      }
      return {WAITING{}};
    }
    const TRACKING& tr = std::get<TRACKING>(s);
    const int b = tr.block;
    const int t = tr.t;
    if (b < 0 || b >= bt.size()) Qorexceptions::index_out_of_bounds(where);
    const auto& tn = f.at(t, where);
    if (std::holds_alternative<N0>(r)) {
      if (tn.k != kind::next) throw Qorexceptions::Failure("impossible Next0");
      return {TRACKING{bt.next_block(f, b), tn.a}};
    }
    if (const auto* n1 = std::get_if<N1>(&r)) {
      // This test precedes the one on the node kind: an A-block that the step does not follow is
      // lost whatever its tracked node is, while an E-block survives an N1 that names another
      // block.
      if (bt.universal(b) && n1->block != b) return {FAILED{}};
      if (tn.k != kind::next) throw Qorexceptions::Failure("impossible Next1");
      return {TRACKING{bt.next_block(f, b), tn.a}};
    }
    if (rule_block(r) != b) return {s};
    if (std::holds_alternative<DropBlock>(r)) return {FAILED{}};
    const int n = rule_node(r);
    const auto& x = f.node(n);
    auto in = [&](std::initializer_list<int> xs) { return bt.add(f, b, n, xs); };
    if (std::holds_alternative<Drop>(r)) {
      if (n == t) return {FAILED{}};
      return {TRACKING{in({}), t}};
    }
    if (const auto* sp = std::get_if<Split>(&r)) {
      switch (x.k) {
        case kind::quant:
          if (sp->left) return {FAILED{}};
          return {TRACKING{in({}), t}};
        case kind::branch:
          if (x.flag) break;
          return {TRACKING{in({sp->left ? x.a : x.b}), t}};
        case kind::temporal: {
          // Only the right alternative holds x.link, so entering the left one ends the trace. When
          // the tracked release itself is split, the trace moves on to the link, whose argument N0
          // or N1 picks up at the next step.
          if (sp->left) return {FAILED{}};
          const int nb = x.flag ? in({x.b, x.link}) : in({x.a, x.link});
          return {TRACKING{nb, n == t ? x.link : t}};
        }
        default: break;
      }
      throw Qorexceptions::Failure("impossible (trace) 2");
    }
    // Flat
    switch (x.k) {
      case kind::quant: return {TRACKING{in({}), t}};
      case kind::branch:
        // In an E-block a flagged branch is a choice, so there is one successor state for each
        // argument. In an A-block both arguments join the block together.
        if (x.flag && !bt.universal(b)) return {TRACKING{in({x.a}), t}, TRACKING{in({x.b}), t}};
        return {TRACKING{in({x.a, x.b}), t}};
      case kind::temporal:
        if (x.flag) return {TRACKING{in({x.b}), t}, TRACKING{in({x.a, x.link}), t}};
        // Of the tracked release only the alternative that regenerates it is kept; {a, b} would
        // fulfil it and end the trace. Any other release yields both alternatives, with t
        // unchanged.
        if (n == t) return {TRACKING{in({x.b, x.link}), x.link}};
        return {TRACKING{in({x.a, x.b}), t}, TRACKING{in({x.b, x.link}), t}};
      default: throw Qorexceptions::Failure("impossible (trace) 1");
    }
  }
};

} // namespace

tableau_context make_context(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula) {
  return {std::make_shared<const formula_view>(std::move(formula)), std::make_shared<block_table>()};
}

int rule_block(const trace_rule& r) {
  return std::visit(
      [](const auto& x) -> int {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, N0>) return -1;
        else return x.block;
      },
      r);
}

int rule_node(const trace_rule& r) {
  if (const auto* s = std::get_if<Split>(&r)) return s->node;
  if (const auto* f = std::get_if<Flat>(&r)) return f->node;
  if (const auto* d = std::get_if<Drop>(&r)) return d->node;
  return -1;
}

std::uint64_t rule_code(const trace_rule& r) {
  const int b = rule_block(r), n = rule_node(r);
  if (b < -1 || n < -1 || n >= Ctlblocks::max_nodes || b >= (1 << 30))
    throw Qorexceptions::InvalidArgument("Ctltracenba: a rule naming block " + std::to_string(b) + " and node " +
                                         std::to_string(n));
  const std::uint64_t left = std::holds_alternative<Split>(r) && std::get<Split>(r).left ? 1 : 0;
  // Bits 0 to 2 hold the variant index, bit 3 the left flag, node + 1 starts at bit 4 and block +
  // 1 at bit 34; adding 1 turns "none" (-1) into 0. A left Split of block 2 at node 5 gives 1 + 8
  // + 6 * 16 = 105 in the low bits and 3 from bit 34 on.
  return static_cast<std::uint64_t>(r.index()) | left << 3 | static_cast<std::uint64_t>(n + 1) << 4 |
         static_cast<std::uint64_t>(b + 1) << 34;
}

void check_rule(const tableau_context& c, const trace_rule& r, const char* at) {
  const int b = rule_block(r);
  if (!std::holds_alternative<N0>(r) && (b < 0 || b >= c.blocks->size())) Qorexceptions::index_out_of_bounds(at);
  const int n = rule_node(r);
  // A node of -1 is let through only for rules that have no node field. A Split, Flat or Drop
  // holding -1 is still looked up, since rule_node alone cannot tell the two cases apart.
  if (n != -1 || std::holds_alternative<Split>(r) || std::holds_alternative<Flat>(r) || std::holds_alternative<Drop>(r))
    c.formula->at(n, at);
}

std::string format_rule(const tableau_context& c, const trace_rule& r) {
  if (std::holds_alternative<N0>(r)) return "N0";
  const char* head = "D(";
  if (const auto* s = std::get_if<Split>(&r)) head = s->left ? "L(" : "R(";
  else if (std::holds_alternative<Flat>(r)) head = "F(";
  else if (std::holds_alternative<N1>(r)) head = "N1(";
  std::string out(head);
  out += c.blocks->format(*c.formula, rule_block(r));
  const int n = rule_node(r);
  if (n >= 0) {
    out += ',';
    out += c.formula->text(n);
  }
  out += ')';
  return out;
}

trace_nba ctl_trace_nba(const tableau_context& c) {
  const ctl_automaton a{c};
  trace_nba r;
  const auto blocks = c.blocks;
  // Blocks are ordered by content through the table, not by number, so the order does not depend
  // on when a block got its number. The captured pointer keeps the table alive as long as the
  // comparator.
  r.states.first = Qorbasedata::comparator<trace_state>([blocks](const trace_state& x, const trace_state& y) -> int {
    if (x.index() != y.index()) return x.index() < y.index() ? -1 : 1;
    const auto* a = std::get_if<TRACKING>(&x);
    if (!a) return 0;
    const auto& b = std::get<TRACKING>(y);
    if (int k = blocks->compare(a->block, b.block)) return k;
    return a->t < b.t ? -1 : (b.t < a->t ? 1 : 0);
  });
  r.states.second = [c](const trace_state& s) { return fmt_state(c, s); };
  r.alphabet = {Qorbasedata::Comparators::default_<trace_rule>(), [c](const trace_rule& l) { return fmt_alpha(c, l); }};
  r.initial = WAITING{};
  // step runs in full here, so its failures come from the delta call itself and not from walking
  // the iterator.
  r.delta = [a](const trace_state& s, const trace_rule& l) { return list_iterator(a.step(s, l)); };
  r.accept = [](const trace_state& s) { return !std::holds_alternative<TRACKING>(s); };
  return r;
}

std::string fmt_state(const tableau_context& c, const trace_state& s) {
  if (std::holds_alternative<FAILED>(s)) return "<FAILED>";
  if (std::holds_alternative<WAITING>(s)) return "<WAITING>";
  const auto& t = std::get<TRACKING>(s);
  std::string out = "TRACKING(";
  out += c.blocks->format(*c.formula, t.block);
  out += ", ";
  out += c.formula->text(t.t);
  out += ')';
  return out;
}

std::string fmt_alpha(const tableau_context& c, const trace_rule& r) { return format_rule(c, r); }

std::size_t state_hash(const trace_state& s) {
  // Hashes the block number, in line with the states' operator==. The casts to 32 bits keep a
  // negative number from spreading its sign into the other half.
  if (const auto* t = std::get_if<TRACKING>(&s))
    return static_cast<std::size_t>(Ctlblocks::mix((static_cast<std::uint64_t>(static_cast<std::uint32_t>(t->block)) << 32) |
                                                   static_cast<std::uint32_t>(t->t)));
  return s.index();
}

} // namespace Ctltracenba
