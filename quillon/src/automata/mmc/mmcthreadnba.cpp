/*
 * Builds the thread automaton's transition and acceptance functions as closures over one shared
 * formula, and gives its states and letters a text form and its letters an integer code. From
 * WAITING, an F letter at a greatest fixpoint variable adds a Tracker beside the waiting state.
 * tracker_step then moves that Tracker letter by letter until it fails, and FAILED only leads to
 * itself. Steps and acceptance read the formula through bounds-checked lookups, so a bad index
 * throws instead of reading past a table.
 */
#include "quillon/src/automata/mmc/mmcthreadnba.hpp"

#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Mmcthreadnba {

namespace {

namespace Dn = Qormmcformula::Decomposed;
using Qormmcformula::decomposed_node;

// The result refers into d, so it is valid only while d lives; where prefixes the error text.
const decomposed_node& node_at(const decomposed_formula& d, int i, const char* where) {
  if (i < 0 || static_cast<std::size_t>(i) >= d.nodes.size())
    throw Qorexceptions::InvalidArgument(std::string(where) + ": node " + std::to_string(i) + " out of range");
  return d.nodes[static_cast<std::size_t>(i)];
}

const Qormmcformula::decomposed_variable& variable_at(const decomposed_formula& d, int v, const char* where) {
  if (v < 0 || static_cast<std::size_t>(v) >= d.variables.size())
    throw Qorexceptions::InvalidArgument(std::string(where) + ": variable " + std::to_string(v) + " out of range");
  return d.variables[static_cast<std::size_t>(v)];
}

// One generic visitor serves because every letter type has a member n; a new alternative needs one
// too.
int letter_node(const thread_letter& l) {
  return std::visit([](const auto& x) { return x.n; }, l);
}

// The successors of a tracker, in the order the game relies on.
std::vector<thread_state> tracker_step(const decomposed_formula& d, const Tracker& t, const thread_letter& l) {
  static const char* where = "Mmcthreadnba.delta";
  const decomposed_node& at = node_at(d, t.x, where);
  // Called only for its range check, so a Tracker with a bad variable throws even on letters that
  // would leave it in place.
  variable_at(d, t.v, where);
  const int n = letter_node(l);
  const decomposed_node& letter_node_value = node_at(d, n, where);
  const std::vector<thread_state> stay{t};

  if (const auto* b = std::get_if<Branch>(&l)) {
    if (n != t.x) return stay;
    // Only a conjunction at the thread's own node can be followed. With left 5 and right 6 at node
    // 4, Branch{true, 4} takes Tracker{4, v} to Tracker{5, v}.
    if (const auto* br = std::get_if<Dn::Branch>(&at); br && !br->is_or)
      return {Tracker{b->left ? br->left : br->right, t.v}};
    return {FAILED{}};
  }
  if (std::holds_alternative<D>(l)) {
    if (n == t.x) return {FAILED{}};
    return stay;
  }
  // F(n), by the kind of node n.
  return std::visit(
      [&](const auto& k) -> std::vector<thread_state> {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Dn::Bool> || std::is_same_v<K, Dn::Prop>) {
          return stay;
        } else if constexpr (std::is_same_v<K, Dn::Var>) {
          const auto* own = std::get_if<Dn::Var>(&at);
          // Matches by variable, not by node number, so a thread at another node of the same
          // variable moves as well.
          if (!own || own->v != k.v) return stay;
          const auto& u = variable_at(d, k.v, where);
          // Only a strictly higher priority kills the thread. If the tracked variable has priority
          // 2, unfolding one of priority 3 fails, while 2 or 1 continues in the body.
          if (u.priority > variable_at(d, t.v, where).priority) return {FAILED{}};
          return {Tracker{u.body, t.v}};
        } else if constexpr (std::is_same_v<K, Dn::Branch>) {
          if (!k.is_or || n != t.x) return stay;
          // Either disjunct may carry the thread on, so both successors are kept; conjunctions
          // move by Branch letters instead.
          return {Tracker{k.left, t.v}, Tracker{k.right, t.v}};
        } else {  // Modal
          if (k.is_diamond) return stay;
          // A box chosen at a modal step: threads at diamonds and at the
          // chosen box survive, all others die.
          if (const auto* m = std::get_if<Dn::Modal>(&at)) {
            // Boxes are compared by their child, so a thread at a different box node with the same
            // body survives too.
            if (m->is_diamond || m->child == k.child) return {Tracker{m->child, t.v}};
          }
          return {FAILED{}};
        }
      },
      letter_node_value);
}

} // namespace

thread_nba mmc_thread_nba(std::shared_ptr<const decomposed_formula> formula) {
  if (!formula) throw Qorexceptions::InvalidArgument("Mmcthreadnba.mmc_thread_nba: no formula");
  // Each closure below copies this pointer, which keeps the formula alive as long as any of them
  // exists.
  const std::shared_ptr<const decomposed_formula> d = std::move(formula);
  auto delta = [d](const thread_state& s, const thread_letter& l) -> Qorbasedata::cb_iterator<thread_state> {
    std::vector<thread_state> out;
    if (std::holds_alternative<FAILED>(s)) {
      out.push_back(FAILED{});
    } else if (std::holds_alternative<WAITING>(s)) {
      // Waiting always remains possible, so tracking can begin at any later unfolding.
      out.push_back(WAITING{});
      if (const auto* f = std::get_if<F>(&l)) {
        if (const auto* v = std::get_if<Dn::Var>(&node_at(*d, f->n, "Mmcthreadnba.delta"))) {
          const auto& u = variable_at(*d, v->v, "Mmcthreadnba.delta");
          // The letter has already unfolded the variable, so tracking starts at its body.
          if (u.is_nu) out.push_back(Tracker{u.body, v->v});
        }
      }
    } else {
      out = tracker_step(*d, std::get<Tracker>(s), l);
    }
    return Qorbasedata::Iterators::of_list(std::move(out));
  };
  auto accept = [d](const thread_state& s) {
    const auto* t = std::get_if<Tracker>(&s);
    if (!t) return false;
    const auto* v = std::get_if<Dn::Var>(&node_at(*d, t->x, "Mmcthreadnba.accept"));
    // Accepts while the thread stands at its own variable; a run that waits forever or fails is
    // never accepting from then on.
    return v && v->v == t->v;
  };
  Qorautomata::state_descriptor<thread_state> states{
      Qorbasedata::Comparators::default_<thread_state>(),
      [d](const thread_state& s) { return format_state(*d, s); }};
  Qorautomata::alphabet_descriptor<thread_letter> alphabet{
      Qorbasedata::Comparators::default_<thread_letter>(),
      [d](const thread_letter& l) { return format_letter(*d, l); }};
  return thread_nba::build(std::move(states), std::move(alphabet), WAITING{}, std::move(delta), std::move(accept));
}

thread_nba mmc_thread_nba(const decomposed_formula& formula) {
  // Copies the formula, so the caller's object need not outlive the automaton.
  return mmc_thread_nba(std::make_shared<const decomposed_formula>(formula));
}

std::int64_t mmc_thread_nba_state_size(const decomposed_formula& formula) {
  // Both factors are widened before multiplying, so the product is not computed in int.
  return static_cast<std::int64_t>(formula.nodes.size()) * static_cast<std::int64_t>(formula.variables.size()) + 1;
}

std::string format_state(const decomposed_formula& formula, const thread_state& s) {
  if (std::holds_alternative<WAITING>(s)) return "<WAITING>";
  if (std::holds_alternative<FAILED>(s)) return "<FAILED>";
  const Tracker& t = std::get<Tracker>(s);
  return "(" + Qormmcformula::format_decomposed_formula(formula, t.x) + ", " +
         variable_at(formula, t.v, "Mmcthreadnba.format_state").name + ")";
}

std::string format_letter(const decomposed_formula& formula, const thread_letter& l) {
  const std::string text = Qormmcformula::format_decomposed_formula(formula, letter_node(l));
  if (const auto* b = std::get_if<Branch>(&l)) return (b->left ? "L(" : "R(") + text + ")";
  if (std::holds_alternative<F>(l)) return "F(" + text + ")";
  return "D(" + text + ")";
}

std::int64_t letter_code(const thread_letter& l) {
  const int n = letter_node(l);
  // The upper bound keeps the largest code at (2^29 - 1) * 4 + 3 = 2^31 - 1.
  if (n < 0 || n > max_letter_node)
    throw Qorexceptions::InvalidArgument("Mmcthreadnba.letter_code: node " + std::to_string(n) + " out of range");
  int kind = 3;
  if (const auto* b = std::get_if<Branch>(&l)) kind = b->left ? 0 : 1;
  else if (std::holds_alternative<F>(l)) kind = 2;
  // The kind fills the two low bits, so codes are distinct: F{5} gives 5 * 4 + 2 = 22.
  return static_cast<std::int64_t>(n) * 4 + kind;
}

thread_letter letter_of_code(std::int64_t code) {
  if (code < 0 || code > static_cast<std::int64_t>(max_letter_node) * 4 + 3)
    throw Qorexceptions::InvalidArgument("Mmcthreadnba.letter_of_code: code " + std::to_string(code) + " out of range");
  // The range check above makes this fit an int and the remainder non-negative; 22 gives node 5
  // and remainder 2, hence F{5}.
  const int n = static_cast<int>(code / 4);
  switch (code % 4) {
    case 0: return Branch{true, n};
    case 1: return Branch{false, n};
    case 2: return F{n};
    default: return D{n};
  }
}

} // namespace Mmcthreadnba
