/*
 * Tells a nondeterministic Büchi automaton how to follow one block of a tableau and run an
 * embedded automaton on the changes inside it. A run waits until a rule takes up a quantified
 * node, then carries a block number together with a state of the E or the A automaton. Each trace
 * rule that touches the followed block is rewritten as a thread rule: the block table yields the
 * new block, the embedded automaton the new inner state. Block numbers index the table of the
 * context, so states mean something only together with that context.
 */
#include "quillon/src/automata/ctlstar/ctlstartracenba.hpp"

#include <cmath>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Ctlstartracenba {

namespace {

using Ctlblocks::block_table;
using Ctlblocks::formula_view;
using Ctlblocks::kind;
using Ctltracenba::rule_block;
using Ctltracenba::rule_node;
namespace R = Ctltracenba;
namespace T = Ctlstarthreadnba;

const char* const where = "Ctlstartracenba.delta";

struct automaton {
  tableau_context c;
  e_automaton e;
  a_automaton a;

  // Successors of s under r. FAILED is a sink, and WAITING keeps itself as a successor, so the
  // choice of a block can be put off. The rule is checked first, whatever the state.
  std::vector<trace_state> step(const trace_state& s, const trace_rule& r) const {
    R::check_rule(c, r, where);
    if (std::holds_alternative<FAILED>(s)) return {FAILED{}};
    const formula_view& f = *c.formula;
    block_table& bt = *c.blocks;
    if (std::holds_alternative<WAITING>(s)) {
      // A follower can start on a flat rule or on the left side of a split. Under any other rule
      // WAITING has itself as its one successor.
      const bool applies = std::holds_alternative<R::Flat>(r) ||
                           (std::holds_alternative<R::Split>(r) && std::get<R::Split>(r).left);
      if (applies) {
        const auto& n = f.node(rule_node(r));
        if (n.k == kind::quant) {
          // The new block holds just the body n.a. A set flag gives an E-block and the E
          // automaton, a clear one an A-block and the A automaton, each in its initial state.
          const int k = bt.fresh(f, !n.flag, {n.a});
          if (n.flag) return {WAITING{}, TRACKING_E{k, e.initial}};
          return {WAITING{}, TRACKING_A{k, a.initial}};
        }
      }
      return {WAITING{}};
    }
    if (const auto* te = std::get_if<TRACKING_E>(&s)) return follow_e(*te, r, f, bt);
    return follow_a(std::get<TRACKING_A>(s), r, f, bt);
  }

  // The block moves deterministically here, and branching comes from the embedded automaton: its
  // successors all share the new block. If it has none, the list is empty and the run ends.
  std::vector<trace_state> follow_a(const TRACKING_A& s, const trace_rule& r, const formula_view& f, block_table& bt) const {
    const int b = s.block;
    if (b < 0 || b >= bt.size()) Qorexceptions::index_out_of_bounds(where);
    if (std::holds_alternative<R::N0>(r)) throw Qorexceptions::Failure("impossible (trace) 5");
    std::vector<trace_state> out;
    auto with = [&](int block, const thread_rule& tr) {
      a.delta(s.a, tr)([&](const number& x) {
        out.push_back(TRACKING_A{block, x});
        return true;
      });
      return out;
    };
    if (const auto* n1 = std::get_if<R::N1>(&r)) {
      // N1 carries one A-block into the next state, so a follower of another block has lost its
      // trace. This has to precede the test for foreign blocks, which would keep such a follower
      // alive.
      if (n1->block != b) return {FAILED{}};
      return with(bt.next_block(f, b), T::N{});
    }
    // Work on another block leaves the state as it is, and the embedded automaton takes no step.
    if (rule_block(r) != b) return {s};
    if (std::holds_alternative<R::DropBlock>(r)) return {FAILED{}};
    const int n = rule_node(r);
    const auto& x = f.node(n);
    // Number of the block with n replaced by xs; an empty list just takes n out.
    auto in = [&](std::initializer_list<int> xs) { return bt.add(f, b, n, xs); };
    if (std::holds_alternative<R::Drop>(r)) return with(in({}), T::Drop{n});
    if (const auto* sp = std::get_if<R::Split>(&r)) {
      const bool left = sp->left;
      if (x.k == kind::temporal) {
        int nb;
        // An A-block reads as a disjunction, so a split picks one conjunct of the unfolding. An
        // until is (a or b) and (b or link), giving {a, b} on the left and {b, link} on the right;
        // a release is b and (a or link), giving {b} and {a, link}.
        if (x.flag) nb = left ? in({x.a, x.b}) : in({x.b, x.link});
        else nb = left ? in({x.b}) : in({x.a, x.link});
        return with(nb, T::Split{n, left});
      }
      if (x.k == kind::branch && !x.flag) return with(in({left ? x.a : x.b}), T::Split{n, left});
      throw Qorexceptions::Failure("impossible (trace) 4");
    }
    // Flat
    if (x.k == kind::quant) return with(in({}), T::Drop{n});
    // A disjunction leaves both parts in the one A-block, so no choice is needed.
    if (x.k == kind::branch && x.flag) return with(in({x.a, x.b}), T::Flat{n});
    throw Qorexceptions::Failure("impossible (trace) 3");
  }

  // The mirror image of follow_a: the embedded automaton is deterministic, and branching comes
  // from blocks that split in two.
  std::vector<trace_state> follow_e(const TRACKING_E& s, const trace_rule& r, const formula_view& f, block_table& bt) const {
    const int b = s.block;
    if (b < 0 || b >= bt.size()) Qorexceptions::index_out_of_bounds(where);
    auto d = [&](const thread_rule& tr) { return e.delta(s.e, tr); };
    // An E-block passes to the next state under both rules, whichever block N1 names.
    if (std::holds_alternative<R::N0>(r) || std::holds_alternative<R::N1>(r))
      return {TRACKING_E{bt.next_block(f, b), d(T::N{})}};
    if (rule_block(r) != b) return {s};
    if (std::holds_alternative<R::DropBlock>(r)) return {FAILED{}};
    const int n = rule_node(r);
    const auto& x = f.node(n);
    auto in = [&](std::initializer_list<int> xs) { return bt.add(f, b, n, xs); };
    if (std::holds_alternative<R::Drop>(r)) return {TRACKING_E{in({}), d(T::Drop{n})}};
    if (const auto* sp = std::get_if<R::Split>(&r)) {
      if (x.k != kind::quant) throw Qorexceptions::Failure("impossible (trace) 2");
      // On the left side the followed block is given up; on the right it goes on without the
      // quantified node.
      if (sp->left) return {FAILED{}};
      return {TRACKING_E{in({}), d(T::Drop{n})}};
    }
    // Flat: an until, a release or a disjunction splits the block in two; the
    // thread rule tells the embedded automaton which one it follows.
    switch (x.k) {
      case kind::temporal:
        if (x.flag)
          return {TRACKING_E{in({x.b}), d(T::Split{n, true})}, TRACKING_E{in({x.a, x.link}), d(T::Split{n, false})}};
        // For a release the two blocks are {a, b}, where it is fulfilled, and {b, link}, where it
        // is postponed.
        return {TRACKING_E{in({x.a, x.b}), d(T::Split{n, true})}, TRACKING_E{in({x.b, x.link}), d(T::Split{n, false})}};
      case kind::branch:
        if (x.flag) return {TRACKING_E{in({x.a}), d(T::Split{n, true})}, TRACKING_E{in({x.b}), d(T::Split{n, false})}};
        return {TRACKING_E{in({x.a, x.b}), d(T::Flat{n})}};
      default: throw Qorexceptions::Failure("impossible (trace) 1");
    }
  }
};

} // namespace

std::string ctlstar_trace_nba_format_rule(const tableau_context& c, const trace_rule& r) { return R::format_rule(c, r); }

trace_nba ctlstar_trace_nba(const tableau_context& c, const e_automaton& e, const a_automaton& a) {
  const automaton m{c, e, a};
  trace_nba r;
  const auto blocks = c.blocks;
  const auto ec = e.states.first, ac = a.states.first;
  // Blocks are compared through the table and not by number, so the order does not hang on when a
  // block was entered.
  r.states.first = Qorbasedata::comparator<trace_state>([blocks, ec, ac](const trace_state& x, const trace_state& y) -> int {
    if (x.index() != y.index()) return x.index() < y.index() ? -1 : 1;
    if (const auto* p = std::get_if<TRACKING_E>(&x)) {
      const auto& q = std::get<TRACKING_E>(y);
      if (int k = blocks->compare(p->block, q.block)) return k;
      return ec(p->e, q.e);
    }
    if (const auto* p = std::get_if<TRACKING_A>(&x)) {
      const auto& q = std::get<TRACKING_A>(y);
      if (int k = blocks->compare(p->block, q.block)) return k;
      return ac(p->a, q.a);
    }
    return 0;
  });
  const auto et = e.states.second, at = a.states.second;
  r.states.second = [c, et, at](const trace_state& s) -> std::string {
    if (std::holds_alternative<FAILED>(s)) return "<FAILED>";
    if (std::holds_alternative<WAITING>(s)) return "<WAITING>";
    std::string out;
    if (const auto* p = std::get_if<TRACKING_E>(&s)) {
      out = "TRACKING_E(";
      out += c.blocks->format(*c.formula, p->block);
      out += ", ";
      out += et(p->e);
    } else {
      const auto& q = std::get<TRACKING_A>(s);
      out = "TRACKING_A(";
      out += c.blocks->format(*c.formula, q.block);
      out += ", ";
      out += at(q.a);
    }
    out += ')';
    return out;
  };
  r.alphabet = {Qorbasedata::Comparators::default_<trace_rule>(),
                [c](const trace_rule& l) { return ctlstar_trace_nba_format_rule(c, l); }};
  r.initial = WAITING{};
  r.delta = [m](const trace_state& s, const trace_rule& l) { return Ctltracenba::list_iterator(m.step(s, l)); };
  const auto ea = e.accept, aa = a.accept;
  // WAITING does not accept, so an accepting run has to commit itself to a block at some point.
  r.accept = [ea, aa](const trace_state& s) {
    if (const auto* p = std::get_if<TRACKING_E>(&s)) return ea(p->e);
    if (const auto* p = std::get_if<TRACKING_A>(&s)) return aa(p->a);
    return false;
  };
  return r;
}

std::int64_t capped_bound(double v) {
  constexpr double cap = 576460752303423488.0;  // 2^59
  // The test has to come before the cast, because converting a double outside the integer range is
  // undefined.
  if (!(v <= cap)) return 576460752303423487;   // also for a value that is not a number
  return static_cast<std::int64_t>(v);
}

std::int64_t ctlstar_trace_nba_state_size(const Qorctlstarformula::decomposed_formula& formula, std::int64_t s1,
                                          std::int64_t s2) {
  const double m = static_cast<double>(formula.nodes.size());
  // With m = 3, s1 = 2 and s2 = 4 this is 2 * 8 * 6 + 2 = 98; the last 2 covers FAILED and
  // WAITING. A power that overflows to infinity ends at the cap.
  return capped_bound(2.0 * std::pow(2.0, m) * (static_cast<double>(s1) + static_cast<double>(s2)) + 2.0);
}

std::size_t state_hash(const trace_state& s) {
  std::uint64_t b = 0, x = 0;
  if (const auto* p = std::get_if<TRACKING_E>(&s)) b = static_cast<std::uint32_t>(p->block), x = static_cast<std::uint64_t>(p->e);
  if (const auto* p = std::get_if<TRACKING_A>(&s)) b = static_cast<std::uint32_t>(p->block), x = static_cast<std::uint64_t>(p->a);
  // The variant index, 0 to 3, fills the two low bits under the block number: block 5 in
  // TRACKING_E gives 5 * 4 + 2 = 22 before mixing.
  return static_cast<std::size_t>(Ctlblocks::mix(Ctlblocks::mix(b << 2 | s.index()) + x));
}

} // namespace Ctlstartracenba
