/*
 * Follows either a whole E-block or one release of an A-block through the trace rules, as a
 * nondeterministic automaton. step dispatches on the state: follow_e handles E-blocks, and
 * follow_a wraps follow_release, which is also open to callers outside. From WAITING a follower
 * starts on the very rule that it then processes. no_pending_until runs once, when the automaton
 * is made, and its table decides which E-blocks may be followed. New block numbers come from the
 * context's block table, which has to be the one the rules refer to.
 */
#include "quillon/src/automata/ctlstar/ctlplustracenba.hpp"

#include <cmath>

#include "qorlib/src/data/qorexceptions.hpp"
#include "quillon/src/automata/ctlstar/ctlstartracenba.hpp"

namespace Ctlplustracenba {

namespace {

using Ctlblocks::block_table;
using Ctlblocks::formula_view;
using Ctlblocks::kind;
using Ctltracenba::rule_block;
using Ctltracenba::rule_node;
namespace R = Ctltracenba;

const char* const where = "Ctlplustracenba.delta";

// Per node: whether it holds no until outside the scope of a next operator
// or a path quantifier (Branch and release nodes pass when both arguments
// pass). Evaluated bottom-up with an explicit stack.
std::vector<char> no_pending_until(const formula_view& f) {
  const int n = f.size();
  // -1 marks a node not yet settled, 0 one that fails, 1 one that passes. The vector is never
  // resized, so the reference slot below stays valid.
  std::vector<signed char> pass(static_cast<std::size_t>(n), -1);
  std::vector<int> stack;
  for (int root = 0; root < n; ++root) {
    if (pass[static_cast<std::size_t>(root)] >= 0) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      const int i = stack.back();
      const auto& x = f.node(i);
      auto& slot = pass[static_cast<std::size_t>(i)];
      // A node can be on the stack twice, for example when both arguments of a branch are the same
      // node; the second copy is just popped.
      if (slot >= 0) {
        stack.pop_back();
        continue;
      }
      const bool compound = x.k == kind::branch || (x.k == kind::temporal && !x.flag);
      // An until fails at once, without a look at its arguments. Literals, next and quantifier
      // nodes pass at once, so the walk does not go below them from here. A release over a literal
      // and an until thus gets 1 && 0 = 0.
      if (x.k == kind::temporal && x.flag) {
        slot = 0;
      } else if (!compound) {
        slot = 1;
      } else {
        const auto l = pass[static_cast<std::size_t>(x.a)], r = pass[static_cast<std::size_t>(x.b)];
        if (l >= 0 && r >= 0) {
          slot = l && r;
        } else {
          // Children are proper subformulas: the stack stays within the node count.
          if (stack.size() > static_cast<std::size_t>(2 * n + 2)) throw Qorexceptions::Failure("impossible");
          if (l < 0) stack.push_back(x.a);
          if (r < 0) stack.push_back(x.b);
          // The node stays on the stack beneath its arguments and is settled when it comes up
          // again.
          continue;
        }
      }
      stack.pop_back();
    }
  }
  return std::vector<char>(pass.begin(), pass.end());
}

// The pass table is held by shared pointer, so copying the automaton into the delta callback does
// not copy the table.
struct automaton {
  tableau_context c;
  std::shared_ptr<const std::vector<char>> passes;

  // Both lists of the block must pass; a block with two empty lists passes.
  bool e_block_passes(int b) const {
    for (const int i : c.blocks->now(b))
      if (!(*passes)[static_cast<std::size_t>(i)]) return false;
    for (const int i : c.blocks->next(b))
      if (!(*passes)[static_cast<std::size_t>(i)]) return false;
    return true;
  }

  // No single formula is tracked here, so the result names only the block. The trace ends when the
  // block is dropped or when the play enters the quantified formula instead.
  std::vector<trace_state> follow_e(int b, const trace_rule& r, const formula_view& f, block_table& bt) const {
    // The block named by N1 is not compared: an E-block goes along to the next state whichever
    // A-block was chosen.
    if (std::holds_alternative<R::N0>(r) || std::holds_alternative<R::N1>(r)) return {TRACKING_E{bt.next_block(f, b)}};
    if (rule_block(r) != b) return {TRACKING_E{b}};
    if (std::holds_alternative<R::DropBlock>(r)) return {FAILED{}};
    const int n = rule_node(r);
    const auto& x = f.node(n);
    auto in = [&](std::initializer_list<int> xs) { return bt.add(f, b, n, xs); };
    if (std::holds_alternative<R::Drop>(r)) return {TRACKING_E{in({})}};
    if (const auto* sp = std::get_if<R::Split>(&r)) {
      // In an E-block only a quantified formula is split. Its left successor goes on with that
      // formula and not with this block, while the right one keeps the block without it.
      if (x.k != kind::quant) throw Qorexceptions::Failure("impossible (trace) 2");
      if (sp->left) return {FAILED{}};
      return {TRACKING_E{in({})}};
    }
    // Choices inside an E-block are guessed, one successor state per alternative: an until gives
    // {b} or {a, link}, a release {a, b} or {b, link}. An unflagged branch needs both arguments
    // and gives one state.
    switch (x.k) {
      case kind::temporal:
        if (x.flag) return {TRACKING_E{in({x.b})}, TRACKING_E{in({x.a, x.link})}};
        return {TRACKING_E{in({x.a, x.b})}, TRACKING_E{in({x.b, x.link})}};
      case kind::branch:
        if (x.flag) return {TRACKING_E{in({x.a})}, TRACKING_E{in({x.b})}};
        return {TRACKING_E{in({x.a, x.b})}};
      default: throw Qorexceptions::Failure("impossible (trace) 1");
    }
  }

  std::vector<trace_state> follow_a(int b, int t, const trace_rule& r) const {
    std::vector<trace_state> out;
    for (const a_follower& s : follow_release(c, b, t, r)) {
      if (s.failed) out.push_back(FAILED{});
      else out.push_back(TRACKING_A{s.block, s.t});
    }
    return out;
  }

  std::vector<trace_state> step(const trace_state& s, const trace_rule& r) const {
    // The check comes first because the WAITING case below uses the rule's block and node without
    // testing them again.
    R::check_rule(c, r, where);
    if (std::holds_alternative<FAILED>(s)) return {FAILED{}};
    const formula_view& f = *c.formula;
    block_table& bt = *c.blocks;
    if (const auto* e = std::get_if<TRACKING_E>(&s)) {
      if (e->block < 0 || e->block >= bt.size()) Qorexceptions::index_out_of_bounds(where);
      return follow_e(e->block, r, f, bt);
    }
    if (const auto* a = std::get_if<TRACKING_A>(&s)) return follow_a(a->block, a->t, r);
    // WAITING: a Split or a Flat may start a follower of its block, which
    // takes the rule at once.
    std::vector<trace_state> out{WAITING{}};
    if (!std::holds_alternative<R::Split>(r) && !std::holds_alternative<R::Flat>(r)) return out;
    const int d = rule_block(r), n = rule_node(r);
    std::vector<trace_state> more;
    // An A-block is followed only from a rule on one of its releases, which becomes the tracked
    // node. An E-block is followed from any Split or Flat, provided that it passes the until test.
    if (bt.universal(d)) {
      const auto& x = f.node(n);
      if (x.k == kind::temporal && !x.flag) more = follow_a(d, n, r);
    } else if (e_block_passes(d)) {
      more = follow_e(d, r, f, bt);
    }
    out.insert(out.end(), more.begin(), more.end());
    return out;
  }
};

} // namespace

// Returns a list with a single follower, or throws; a failed one carries -1 for block and node,
// which must not be used as numbers. Unlike in an E-block nothing is guessed, since the Split rule
// itself says which alternative the play entered.
std::vector<a_follower> follow_release(const tableau_context& c, int b, int t, const trace_rule& r) {
  const formula_view& f = *c.formula;
  block_table& bt = *c.blocks;
  if (b < 0 || b >= bt.size()) Qorexceptions::index_out_of_bounds(where);
  const auto& tn = f.at(t, where);
  // N0 is the step of a sequent without an A-block, so it cannot occur while one is being
  // followed.
  if (std::holds_alternative<R::N0>(r)) throw Qorexceptions::Failure("impossible (trace) 5");
  if (const auto* n1 = std::get_if<R::N1>(&r)) {
    // Only one A-block survives the step. The test on the tracked node comes after this, as a
    // block left behind need not have reached a next node.
    if (n1->block != b) return {{true, -1, -1}};
    if (tn.k != kind::next) throw Qorexceptions::Failure("impossible");
    return {{false, bt.next_block(f, b), tn.a}};
  }
  if (rule_block(r) != b) return {{false, b, t}};
  if (std::holds_alternative<R::DropBlock>(r)) return {{true, -1, -1}};
  const int n = rule_node(r);
  const auto& x = f.node(n);
  auto in = [&](std::initializer_list<int> xs) { return bt.add(f, b, n, xs); };
  if (std::holds_alternative<R::Drop>(r)) return {{false, in({}), t}};
  if (const auto* sp = std::get_if<R::Split>(&r)) {
    const bool left = sp->left;
    if (x.k == kind::temporal) {
      // For the tracked release, left is the alternative {b} without the link, which ends the
      // trace; right is {a, link}, and the trace goes on with the link.
      if (n == t) {
        if (left) return {{true, -1, -1}};
        return {{false, in({x.a, x.link}), x.link}};
      }
      int nb;
      // Other temporal nodes change the block but not t. An until splits into {a, b} and {b,
      // link}, a release into {b} and {a, link}.
      if (x.flag) nb = left ? in({x.a, x.b}) : in({x.b, x.link});
      else nb = left ? in({x.b}) : in({x.a, x.link});
      return {{false, nb, t}};
    }
    if (x.k == kind::branch && !x.flag) return {{false, in({left ? x.a : x.b}), t}};
    throw Qorexceptions::Failure("impossible (trace) 4");
  }
  // A block is read as a disjunction here, so a Flat either takes the quantified formula out of it
  // or puts both arguments of a flagged branch into it.
  if (x.k == kind::quant) return {{false, in({}), t}};
  if (x.k == kind::branch && x.flag) return {{false, in({x.a, x.b}), t}};
  throw Qorexceptions::Failure("impossible (trace) 3");
}

trace_nba ctlplus_trace_nba(const tableau_context& c) {
  const automaton m{c, std::make_shared<const std::vector<char>>(no_pending_until(*c.formula))};
  trace_nba r;
  const auto blocks = c.blocks;
  // States of different kinds are ordered by variant index, those of one kind by block content and
  // then, for TRACKING_A, by node number.
  r.states.first = Qorbasedata::comparator<trace_state>([blocks](const trace_state& x, const trace_state& y) -> int {
    if (x.index() != y.index()) return x.index() < y.index() ? -1 : 1;
    if (const auto* p = std::get_if<TRACKING_E>(&x)) return blocks->compare(p->block, std::get<TRACKING_E>(y).block);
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
    std::string out;
    if (const auto* p = std::get_if<TRACKING_E>(&s)) {
      out = "TRACKING_E(";
      out += c.blocks->format(*c.formula, p->block);
    } else {
      const auto& q = std::get<TRACKING_A>(s);
      out = "TRACKING_A(";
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
  // In the co-Büchi reading these states may be met only finitely often, so a run counts when it
  // stays in a TRACKING state for ever.
  r.accept = [](const trace_state& s) { return std::holds_alternative<FAILED>(s) || std::holds_alternative<WAITING>(s); };
  return r;
}

std::int64_t ctlplus_trace_nba_state_size(const Qorctlstarformula::decomposed_formula& formula) {
  const double m = static_cast<double>(formula.nodes.size());
  // Two kinds of block, 2^m sets of nodes, and m + 1 for a tracked node or none, plus 2 for
  // WAITING and FAILED. With m = 3 this is 2 * 8 * 4 + 2 = 66. The arithmetic is in double because
  // 2^m outgrows a 64-bit integer from m = 64 on.
  return Ctlstartracenba::capped_bound(2.0 * std::pow(2.0, m) * (m + 1.0) + 2.0);
}

std::size_t state_hash(const trace_state& s) {
  std::uint64_t b = 0, x = 0;
  if (const auto* p = std::get_if<TRACKING_E>(&s)) b = static_cast<std::uint32_t>(p->block);
  if (const auto* p = std::get_if<TRACKING_A>(&s)) b = static_cast<std::uint32_t>(p->block), x = static_cast<std::uint32_t>(p->t);
  // The index takes the two low bits: block 5 with index 2 gives 22. The node is added after the
  // first mix and remains 0 for states without one.
  return static_cast<std::size_t>(Ctlblocks::mix(Ctlblocks::mix(b << 2 | s.index()) + x));
}

} // namespace Ctlplustracenba
