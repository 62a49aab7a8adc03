/*
 * Follows a single until or release formula through the rules applied to one block, by means of a
 * nondeterministic automaton. Both public constructors go through the same builder, where one flag
 * picks the watched kind, the failure texts and the acceptance. A waiting state may start a
 * tracker when a watched formula is decomposed, and a tracker then moves on until it falls into
 * the failed sink. Rules also get integer codes and states get hashes, for callers that number the
 * automaton.
 */
#include "quillon/src/automata/ctlstar/ctlstarthreadnba.hpp"

#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Ctlstarthreadnba {

namespace {

using Ctlblocks::formula_view;
using Ctlblocks::kind;

const char* const where = "Ctlstarthreadnba.delta";

// The -1 stands for N, the one rule without a node, so callers must treat N before they look the
// node up.
int rule_node(const thread_rule& r) {
  if (const auto* s = std::get_if<Split>(&r)) return s->n;
  if (const auto* f = std::get_if<Flat>(&r)) return f->n;
  if (const auto* d = std::get_if<Drop>(&r)) return d->n;
  return -1;
}

// The automaton of one watched kind (until for E-blocks, release for A-blocks).
struct thread_automaton {
  std::shared_ptr<const formula_view> f;
  bool watch_until;
  const char* flat_failure;
  const char* split_failure;

  // Until and release share one node kind and differ in the flag, which is true for until.
  bool watched(int n) const {
    const auto& x = f->node(n);
    return x.k == kind::temporal && x.flag == watch_until;
  }

  // A regenerated formula alternates between two nodes. If until 4 has link 7 and node 7 is a next
  // node over 4, then R(4) turns Tracker{4} into Tracker{7}, and N turns that back into
  // Tracker{4}.
  void tracker(int t, const thread_rule& r, std::vector<thread_state>& out) const {
    const auto& node = f->at(t, where);
    if (std::holds_alternative<N>(r)) {
      // Only a next node carries its operand into the next state. A formula that was not unfolded
      // to its link before the step is lost.
      if (node.k == kind::next) out.push_back(Tracker{node.a});
      else out.push_back(FAILED{});
      return;
    }
    const int n = rule_node(r);
    f->at(n, where);
    if (std::holds_alternative<Flat>(r)) {
      // Watched formulas are expected to be split, never flattened. As a waiting state passes the
      // rule's own node as t, Flat on a watched node throws from there too, not only from a
      // tracker.
      if (n == t) throw Qorexceptions::Failure(flat_failure);
      out.push_back(Tracker{t});
      return;
    }
    if (std::holds_alternative<Drop>(r)) {
      if (n == t) out.push_back(FAILED{});
      else out.push_back(Tracker{t});
      return;
    }
    const bool left = std::get<Split>(r).left;
    // Rules on other formulas of the block leave the followed one untouched.
    if (n != t) {
      out.push_back(Tracker{t});
      return;
    }
    if (node.k == kind::branch) throw Qorexceptions::Failure(split_failure);
    // Only the right alternative of a watched formula regenerates it through its link. The left
    // one ends the tracking, and so does a split of a followed node that is not of the watched
    // kind.
    if (!watched(t) || left) out.push_back(FAILED{});
    else out.push_back(Tracker{node.link});
  }

  std::vector<thread_state> step(const thread_state& s, const thread_rule& r) const {
    std::vector<thread_state> out;
    if (std::holds_alternative<FAILED>(s)) {
      out.push_back(FAILED{});
    } else if (const auto* t = std::get_if<Tracker>(&s)) {
      tracker(t->t, r, out);
    } else {
      // Staying in WAITING leaves the choice of the formula to a later rule. For until 4 with link
      // 7, R(4) yields WAITING and Tracker{7}, while L(4) yields WAITING and FAILED.
      out.push_back(WAITING{});
      if (std::holds_alternative<Split>(r) || std::holds_alternative<Flat>(r)) {
        const int n = rule_node(r);
        f->at(n, where);
        // The tracker reads the very rule that starts it, so a new thread begins at the link and
        // not at the watched node itself.
        if (watched(n)) tracker(n, r, out);
      }
    }
    return out;
  }
};

thread_nba make(std::shared_ptr<const decomposed_formula> formula, bool watch_until) {
  auto f = std::make_shared<const formula_view>(std::move(formula));
  const thread_automaton a{f, watch_until, watch_until ? "impossible (thread 3)" : "impossible (thread 1)",
                           watch_until ? "impossible (thread 4)" : "impossible (thread 2)"};
  thread_nba r;
  // The texts through the view's cache of subformula texts.
  r.states = {Qorbasedata::Comparators::default_<thread_state>(), [f](const thread_state& s) -> std::string {
                if (const auto* t = std::get_if<Tracker>(&s)) return f->text(t->t);
                return std::holds_alternative<WAITING>(s) ? "<WAITING>" : "<FAILED>";
              }};
  r.alphabet = {Qorbasedata::Comparators::default_<thread_rule>(), [f](const thread_rule& l) -> std::string {
                  if (std::holds_alternative<N>(l)) return "N";
                  const char* head = std::holds_alternative<Flat>(l) ? "F(" : "D(";
                  if (const auto* s = std::get_if<Split>(&l)) head = s->left ? "L(" : "R(";
                  std::string out(head);
                  out += f->text(rule_node(l));
                  out += ')';
                  return out;
                }};
  r.initial = WAITING{};
  // The closure holds its own copy of the automaton, whose shared pointer keeps the formula view
  // alive for as long as the transitions are used.
  r.delta = [a](const thread_state& s, const thread_rule& l) -> Qorbasedata::cb_iterator<thread_state> {
    auto list = std::make_shared<const std::vector<thread_state>>(a.step(s, l));
    return [list](const std::function<bool(const thread_state&)>& cb) {
      for (const auto& x : *list)
        if (!cb(x)) return;
    };
  };
  // An until must be fulfilled after finitely many steps, so following it forever must not accept;
  // a release may be regenerated forever.
  if (watch_until)
    r.accept = [](const thread_state& s) { return !std::holds_alternative<Tracker>(s); };
  else
    r.accept = [](const thread_state& s) { return std::holds_alternative<Tracker>(s); };
  return r;
}

} // namespace

// The letters L, R, F and D are also spelled in the alphabet's formatter in make, so a change
// belongs in both places.
std::string ctlstar_thread_nba_format_rule(const decomposed_formula& formula, const thread_rule& rule) {
  if (std::holds_alternative<N>(rule)) return "N";
  const char* head = std::holds_alternative<Flat>(rule) ? "F(" : "D(";
  if (const auto* s = std::get_if<Split>(&rule)) head = s->left ? "L(" : "R(";
  std::string out(head);
  out += Qorctlstarformula::format_decomposed_formula(formula, rule_node(rule));
  out += ')';
  return out;
}

thread_nba ctlstar_thread_nba_a_block(std::shared_ptr<const decomposed_formula> formula) {
  return make(std::move(formula), false);
}

thread_nba ctlstar_thread_nba_e_block(std::shared_ptr<const decomposed_formula> formula) {
  return make(std::move(formula), true);
}

// An upper bound, since not every node needs to be reachable as a tracker.
std::int64_t ctlstar_thread_nba_size(const decomposed_formula& formula) {
  return static_cast<std::int64_t>(formula.nodes.size()) + 2;
}

std::string ctlstar_thread_nba_format_state(const decomposed_formula& formula, const thread_state& state) {
  if (std::holds_alternative<WAITING>(state)) return "<WAITING>";
  if (std::holds_alternative<FAILED>(state)) return "<FAILED>";
  return Qorctlstarformula::format_decomposed_formula(formula, std::get<Tracker>(state).t);
}

std::uint64_t rule_code(const thread_rule& rule) {
  const int n = rule_node(rule);
  // A negative node would be coded as node 0 below and share its code, so it is refused here.
  if (!std::holds_alternative<N>(rule) && n < 0)
    throw Qorexceptions::InvalidArgument("Ctlstarthreadnba: a rule naming node " + std::to_string(n));
  const std::uint64_t kind_bits = rule.index();
  const std::uint64_t left = std::holds_alternative<Split>(rule) && std::get<Split>(rule).left ? 1 : 0;
  // Bits 0 and 1 hold the rule kind, bit 2 the left flag and the rest the node. Split{5, true}
  // gives 1 + 4 + 40 = 45, Split{5, false} 41, Flat{5} 42 and N 0.
  return kind_bits | left << 2 | (n < 0 ? 0 : static_cast<std::uint64_t>(n)) << 3;
}

// WAITING and FAILED hash to their indices 0 and 1. Tracker nodes are shifted by 2 before mixing,
// so Tracker{0} mixes 2.
std::size_t state_hash(const thread_state& state) {
  if (const auto* t = std::get_if<Tracker>(&state))
    return static_cast<std::size_t>(Ctlblocks::mix(static_cast<std::uint64_t>(static_cast<std::uint32_t>(t->t)) + 2));
  return state.index();
}

} // namespace Ctlstarthreadnba
