/*
 * Builds an automaton that reads the moves of a play as letters and follows a single formula
 * thread through them. It starts in WAITING, where it can stay or guess a thread at a box-star
 * named by the current letter. A Tracker then moves from node to node by tracker_step until the
 * thread ends in STOPPED, which is never left. Acceptance holds in WAITING and STOPPED but not in
 * a Tracker. The last functions turn states and letters into text and letters into integer codes
 * and back.
 */
#include "quillon/src/automata/pdl/pdlthreadnba.hpp"

#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Pdlthreadnba {

namespace {

namespace Dn = Qorpdlformula::Decomposed;
using Qorpdlformula::decomposed_node;
using Qorpdlformula::decomposed_program;

const char* const where = "Pdlthreadnba.delta";

[[noreturn]] void bad(const std::string& what) {
  throw Qorexceptions::InvalidArgument(std::string(where) + ": " + what);
}

const decomposed_node& node_at(const decomposed_formula& d, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= d.nodes.size()) bad("node " + std::to_string(i) + " out of range");
  return d.nodes[static_cast<std::size_t>(i)];
}

const decomposed_program& program_at(const decomposed_formula& d, int p) {
  if (p < 0 || static_cast<std::size_t>(p) >= d.programs.size()) bad("program " + std::to_string(p) + " out of range");
  return d.programs[static_cast<std::size_t>(p)];
}

// links(x)[k], checked.
int link(const decomposed_formula& d, int x, std::size_t k) {
  if (static_cast<std::size_t>(x) >= d.links.size() || d.links[static_cast<std::size_t>(x)].size() <= k)
    bad("node " + std::to_string(x) + " lacks its links");
  const int t = d.links[static_cast<std::size_t>(x)][k];
  // Called for its range check alone; the node itself is not needed.
  node_at(d, t);
  return t;
}

int letter_node(const thread_letter& l) {
  return std::visit([](const auto& x) { return x.n; }, l);
}

// Fails on an index outside the formula, so a letter is checked here even when no thread starts.
bool is_box_star(const decomposed_formula& d, int n) {
  const auto* m = std::get_if<Dn::Modal>(&node_at(d, n));
  return m && !m->is_diamond && std::holds_alternative<Dn::ProgStar>(program_at(d, m->program));
}

// Raised when a letter does not fit the shape of the node it names, such as a Branch letter at a
// disjunction.
[[noreturn]] void impossible() { throw Qorexceptions::Failure("impossible"); }

// The successors of a tracker, in the order the game relies on.
std::vector<thread_state> tracker_step(const decomposed_formula& d, int x, const thread_letter& l) {
  const decomposed_node& at = node_at(d, x);
  const int n = letter_node(l);
  // The letter's node is checked before anything else, so a bad letter fails even if it would have
  // left the tracker where it is.
  node_at(d, n);
  const std::vector<thread_state> stay{Tracker{x}};
  const std::vector<thread_state> stopped{STOPPED{}};

  if (const auto* b = std::get_if<Branch>(&l)) {
    // The letter acts on a different node, so this thread is not affected.
    if (n != x) return stay;
    if (const auto* br = std::get_if<Dn::Branch>(&at)) {
      // A Branch letter picks one side of a conjunction; disjunctions are split by F letters,
      // which keep both sides.
      if (br->is_or) impossible();
      return {Tracker{b->left ? br->left : br->right}};
    }
    const auto* m = std::get_if<Dn::Modal>(&at);
    if (!m) impossible();
    // Tested before the program is read, so a diamond stops here whatever its program is.
    if (m->is_diamond) return stopped;
    const decomposed_program& p = program_at(d, m->program);
    if (std::holds_alternative<Dn::ProgChoice>(p)) return {Tracker{link(d, x, b->left ? 0 : 1)}};
    // Left leaves the iteration for the child and right unrolls it through the link, matching the
    // order of the game's two star moves.
    if (std::holds_alternative<Dn::ProgStar>(p)) return {Tracker{b->left ? m->child : link(d, x, 0)}};
    impossible();
  }
  if (std::holds_alternative<F>(l)) {
    if (n != x) return stay;
    if (const auto* br = std::get_if<Dn::Branch>(&at)) {
      // Both disjuncts remain, so the automaton branches into one tracker for each.
      if (br->is_or) return {Tracker{br->left}, Tracker{br->right}};
      return stopped;
    }
    const auto* m = std::get_if<Dn::Modal>(&at);
    if (!m || m->is_diamond) return stopped;  // constants, literals, diamonds
    const decomposed_program& p = program_at(d, m->program);
    // A box over a test acts as a disjunction of child and link, so it also splits in two.
    if (std::holds_alternative<Dn::ProgTest>(p)) return {Tracker{m->child}, Tracker{link(d, x, 0)}};
    if (std::holds_alternative<Dn::ProgSeq>(p)) return {Tracker{link(d, x, 0)}};
    // Boxes over choices and stars take Branch letters and boxes over atomic programs take N
    // letters, so none of them belongs to an F letter.
    impossible();
  }
  if (std::holds_alternative<N>(l)) {
    // Only threads at a diamond over the chosen box's program, or at the
    // chosen box itself, survive the modal step.
    const auto* mx = std::get_if<Dn::Modal>(&at);
    const auto* mn = std::get_if<Dn::Modal>(&node_at(d, n));
    if (!mx || !mn || mn->is_diamond) return stopped;
    // Programs are compared by index, so two equal programs stored under different indices count
    // as different.
    if (mx->program != mn->program) return stopped;
    // If N names [a]p, a tracker at <a>q moves on to q, while one at another box [a]r stops.
    if (mx->is_diamond || x == n) return {Tracker{mx->child}};
    return stopped;
  }
  // D
  return n == x ? stopped : stay;
}

} // namespace

thread_nba pdl_thread_nba(std::shared_ptr<const decomposed_formula> formula) {
  if (!formula) throw Qorexceptions::InvalidArgument("Pdlthreadnba.pdl_thread_nba: no formula");
  // Each closure below holds its own share of the formula, so the automaton can outlive the
  // caller's pointer.
  const std::shared_ptr<const decomposed_formula> d = std::move(formula);
  auto delta = [d](const thread_state& s, const thread_letter& l) -> Qorbasedata::cb_iterator<thread_state> {
    std::vector<thread_state> out;
    if (std::holds_alternative<STOPPED>(s)) {
      out.push_back(STOPPED{});
    } else if (std::holds_alternative<WAITING>(s)) {
      // Staying is always offered, so the guess can be put off to a later letter.
      out.push_back(WAITING{});
      // The guessed thread starts at the box-star and takes part in this move.
      const bool starts = !std::holds_alternative<N>(l) && !std::holds_alternative<D>(l);
      if (starts && is_box_star(*d, letter_node(l))) {
        // For a left Branch letter at box-star n the successors are WAITING and a Tracker at its
        // child; for a right one the Tracker is at its link.
        const std::vector<thread_state> more = tracker_step(*d, letter_node(l), l);
        out.insert(out.end(), more.begin(), more.end());
      }
    } else {
      out = tracker_step(*d, std::get<Tracker>(s).x, l);
    }
    return Qorbasedata::Iterators::of_list(std::move(out));
  };
  auto accept = [](const thread_state& s) { return !std::holds_alternative<Tracker>(s); };
  Qorautomata::state_descriptor<thread_state> states{
      Qorbasedata::Comparators::default_<thread_state>(),
      [d](const thread_state& s) { return format_state(*d, s); }};
  Qorautomata::alphabet_descriptor<thread_letter> alphabet{
      Qorbasedata::Comparators::default_<thread_letter>(),
      [d](const thread_letter& l) { return format_letter(*d, l); }};
  return thread_nba::build(std::move(states), std::move(alphabet), WAITING{}, std::move(delta), std::move(accept));
}

// Copies the formula, so the argument may be destroyed while the automaton is in use.
thread_nba pdl_thread_nba(const decomposed_formula& formula) {
  return pdl_thread_nba(std::make_shared<const decomposed_formula>(formula));
}

std::string format_state(const decomposed_formula& formula, const thread_state& s) {
  if (std::holds_alternative<WAITING>(s)) return "<WAITING>";
  if (std::holds_alternative<STOPPED>(s)) return "<STOPPED>";
  return Qorpdlformula::format_decomposed_formula(formula, std::get<Tracker>(s).x);
}

std::string format_letter(const decomposed_formula& formula, const thread_letter& l) {
  const std::string text = Qorpdlformula::format_decomposed_formula(formula, letter_node(l));
  if (const auto* b = std::get_if<Branch>(&l)) return (b->left ? "L(" : "R(") + text + ")";
  if (std::holds_alternative<F>(l)) return "F(" + text + ")";
  if (std::holds_alternative<N>(l)) return "N(" + text + ")";
  return "D(" + text + ")";
}

// Packs node and kind into one number, eight codes per node with the last three unused. F at node
// 5 gives 5 * 8 + 2 = 42, and a right Branch there gives 41.
std::int64_t letter_code(const thread_letter& l) {
  const int n = letter_node(l);
  if (n < 0 || n > max_letter_node)
    throw Qorexceptions::InvalidArgument("Pdlthreadnba.letter_code: node " + std::to_string(n) + " out of range");
  int kind = 4;
  if (const auto* b = std::get_if<Branch>(&l)) kind = b->left ? 0 : 1;
  else if (std::holds_alternative<F>(l)) kind = 2;
  else if (std::holds_alternative<N>(l)) kind = 3;
  return static_cast<std::int64_t>(n) * 8 + kind;
}

thread_letter letter_of_code(std::int64_t code) {
  // Rejects remainders 5 to 7, which no letter produces: 45 is 5 * 8 + 5 and fails. The upper
  // bound also keeps the node within int for the cast below.
  if (code < 0 || code > static_cast<std::int64_t>(max_letter_node) * 8 + 4 || code % 8 > 4)
    throw Qorexceptions::InvalidArgument("Pdlthreadnba.letter_of_code: code " + std::to_string(code) + " out of range");
  const int n = static_cast<int>(code / 8);
  switch (code % 8) {
    case 0: return Branch{true, n};
    case 1: return Branch{false, n};
    case 2: return F{n};
    case 3: return N{n};
    // Only remainder 4 gets here, since the check above has excluded the larger ones.
    default: return D{n};
  }
}

} // namespace Pdlthreadnba
