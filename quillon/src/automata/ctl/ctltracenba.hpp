// The trace rules that the CTL and CTL* block tableau games feed to their
// automata, and the CTL trace automaton: a nondeterministic automaton over
// trace rules that guesses one release formula of one block and follows it
// along the play. Read as a co-Büchi automaton (its accepting states are
// WAITING and FAILED), it accepts when some release is regenerated for ever.
//
// Rules and states name blocks by their number in a block table that the
// game and its automata share (Ctlblocks): the table turns the lists of a
// block into one integer, so that letters and states compare and hash as
// integers. Blocks compare structurally through the table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"
#include "quillon/src/automata/ctl/ctlblocks.hpp"

namespace Ctltracenba {

// ---------------------------------------------------------------------------
// Trace rules. Every move acts on the first formula n of the first block, or
// steps to the next state. N0: the step of a sequent without A-block. Split:
// n decomposed into two alternative successors, left naming the one entered.
// Flat: n decomposed within one successor. N1: the step into the successor
// made for the A-block. Drop: n leaves the block. DropBlock: the block leaves
// the sequent.
struct N0 {
  bool operator==(const N0&) const = default;
};
struct Split {
  int block;
  int node;
  bool left;
  auto fields() const { return std::tie(block, node, left); }
  bool operator==(const Split&) const = default;
};
struct Flat {
  int block;
  int node;
  auto fields() const { return std::tie(block, node); }
  bool operator==(const Flat&) const = default;
};
struct N1 {
  int block;
  auto fields() const { return std::tie(block); }
  bool operator==(const N1&) const = default;
};
struct Drop {
  int block;
  int node;
  auto fields() const { return std::tie(block, node); }
  bool operator==(const Drop&) const = default;
};
struct DropBlock {
  int block;
  auto fields() const { return std::tie(block); }
  bool operator==(const DropBlock&) const = default;
};
using trace_rule = std::variant<N0, Split, Flat, N1, Drop, DropBlock>;

// The formula and the block table of one run.
struct tableau_context {
  std::shared_ptr<const Ctlblocks::formula_view> formula;
  std::shared_ptr<Ctlblocks::block_table> blocks;
};
tableau_context make_context(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula);

// The block a rule names (-1 for N0) and its formula (-1 for none).
int rule_block(const trace_rule& r);
int rule_node(const trace_rule& r);
// A rule as one integer (distinct rules, distinct codes), for memo keys.
std::uint64_t rule_code(const trace_rule& r);
// "N0"; "L" or "R", then "(" block "," formula ")"; "F(" block "," formula
// ")"; "N1(" block ")"; "D(" block "," formula ")"; "D(" block ")".
std::string format_rule(const tableau_context& c, const trace_rule& r);
// Fails with one line unless the rule names a block of the table and a node
// of the formula.
void check_rule(const tableau_context& c, const trace_rule& r, const char* where);

// ---------------------------------------------------------------------------
// The CTL trace automaton

struct FAILED {
  bool operator==(const FAILED&) const = default;
};
struct WAITING {
  bool operator==(const WAITING&) const = default;
};
// The release t, or its X-link, followed inside block B.
struct TRACKING {
  int block;
  int t;
  auto fields() const { return std::tie(block, t); }
  bool operator==(const TRACKING&) const = default;
};
using trace_state = std::variant<FAILED, WAITING, TRACKING>;
using trace_nba = Qorautomata::NBA<trace_state, trace_rule>;

// Failures for combinations the game never produces: "impossible Next0",
// "impossible Next1", "impossible (trace) 1", "impossible (trace) 2".
trace_nba ctl_trace_nba(const tableau_context& c);
// "<FAILED>", "<WAITING>", "TRACKING(" block ", " formula ")".
std::string fmt_state(const tableau_context& c, const trace_state& s);
std::string fmt_alpha(const tableau_context& c, const trace_rule& r);
std::size_t state_hash(const trace_state& s);

// The successor list of a cb_iterator's values, as the automata hand them out.
template <class S>
Qorbasedata::cb_iterator<S> list_iterator(std::vector<S> list) {
  auto l = std::make_shared<const std::vector<S>>(std::move(list));
  return [l](const std::function<bool(const S&)>& cb) {
    for (const auto& x : *l)
      if (!cb(x)) return;
  };
}

} // namespace Ctltracenba
