/*
 * Builds a nondeterministic Büchi automaton that follows one formula thread through the letters of
 * a play and accepts if the thread returns to one guessed greatest-fixpoint variable infinitely
 * often. A run starts in WAITING, may become a Tracker when such a variable is unfolded, and then
 * moves its node letter by letter, ending in FAILED if the thread dies. Transitions, acceptance
 * and formatting share one formula, whose node and variable numbers the states and letters carry.
 * Letters also convert to and from single integers.
 */
#include "quillon/src/automata/ltmc/ltmcthreadnba.hpp"

#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Ltmcthreadnba {

namespace {

namespace Dn = Qorltmcformula::Decomposed;
using Qorltmcformula::decomposed_node;
using Qorltmcformula::decomposed_variable;

const char* const where = "Ltmcthreadnba.delta";

// States and letters carry plain numbers, so each lookup goes through this check or variable_at;
// the text in at names the operation that failed.
const decomposed_node& node_at(const decomposed_formula& d, int i, const char* at) {
  if (i < 0 || static_cast<std::size_t>(i) >= d.nodes.size())
    throw Qorexceptions::InvalidArgument(std::string(at) + ": node " + std::to_string(i) + " out of range");
  return d.nodes[static_cast<std::size_t>(i)];
}

const decomposed_variable& variable_at(const decomposed_formula& d, int v, const char* at) {
  if (v < 0 || static_cast<std::size_t>(v) >= d.variables.size())
    throw Qorexceptions::InvalidArgument(std::string(at) + ": variable " + std::to_string(v) + " out of range");
  return d.variables[static_cast<std::size_t>(v)];
}

// The node of a letter other than Next.
int letter_node(const thread_letter& l) {
  if (const auto* b = std::get_if<Branch>(&l)) return b->n;
  if (const auto* f = std::get_if<F>(&l)) return f->n;
  // Throws on Next, which has no node, so callers must rule that letter out first, as tracker_step
  // and format_letter do.
  return std::get<D>(l).n;
}

// Gives the successors of one thread: itself if the letter works on another node, a moved thread
// if it processes t.x, two where the thread can split, and FAILED where it ends. The guessed
// variable t.v is carried along unchanged.
std::vector<thread_state> tracker_step(const decomposed_formula& d, const Tracker& t, const thread_letter& l) {
  const decomposed_node& at = node_at(d, t.x, where);
  const decomposed_variable& own = variable_at(d, t.v, where);
  const std::vector<thread_state> stay{t};

  if (std::holds_alternative<Next>(l)) {
    // A thread that is not at a next formula when time advances dies.
    if (const auto* nx = std::get_if<Dn::Next>(&at)) return {Tracker{nx->child, t.v}};
    return {FAILED{}};
  }
  const int n = letter_node(l);
  const decomposed_node& processed = node_at(d, n, where);
  if (const auto* b = std::get_if<Branch>(&l)) {
    if (n != t.x) return stay;
    // The letter says which conjunct is kept. If node 5 is a conjunction of nodes 2 and 3, the
    // left letter for 5 takes Tracker{5, v} to Tracker{2, v}, and Tracker{7, v} stays as it is.
    if (const auto* br = std::get_if<Dn::Branch>(&at); br && !br->is_or)
      return {Tracker{b->left ? br->left : br->right, t.v}};
    return {FAILED{}};
  }
  if (std::holds_alternative<D>(l)) return n == t.x ? std::vector<thread_state>{FAILED{}} : stay;

  // F(n), by the kind of node n.
  if (const auto* v = std::get_if<Dn::Var>(&processed)) {
    const auto* here = std::get_if<Dn::Var>(&at);
    // Compares variables rather than node numbers, so a thread at a different node for the same
    // variable is unfolded as well.
    if (!here || here->v != v->v) return stay;
    const decomposed_variable& u = variable_at(d, v->v, where);
    // A thread must not pass a variable of higher priority than the guessed one, or repeated
    // visits to t.v would no longer decide its outcome. With a guessed priority of 2, unfolding a
    // variable of priority 3 gives FAILED, while priority 1 or 2 continues in the body.
    if (u.priority > own.priority) return {FAILED{}};
    return {Tracker{u.body, t.v}};
  }
  // Both disjuncts remain after this letter, so the thread may continue in either; the automaton
  // guesses which one.
  if (const auto* br = std::get_if<Dn::Branch>(&processed); br && br->is_or && n == t.x)
    return {Tracker{br->left, t.v}, Tracker{br->right, t.v}};
  return stay;  // constants, literals, conjunctions, next formulas, other disjunctions
}

} // namespace

thread_nba ltmc_thread_nba(std::shared_ptr<const decomposed_formula> formula) {
  if (!formula) throw Qorexceptions::InvalidArgument("Ltmcthreadnba.ltmc_thread_nba: no formula");
  const std::shared_ptr<const decomposed_formula> d = std::move(formula);
  auto delta = [d](const thread_state& s, const thread_letter& l) -> Qorbasedata::cb_iterator<thread_state> {
    std::vector<thread_state> out;
    if (std::holds_alternative<FAILED>(s)) {
      out.push_back(FAILED{});
    } else if (std::holds_alternative<WAITING>(s)) {
      // WAITING stays a successor under every letter, so the guess can be put off to any later
      // unfolding.
      out.push_back(WAITING{});
      if (const auto* f = std::get_if<F>(&l)) {
        if (const auto* v = std::get_if<Dn::Var>(&node_at(*d, f->n, where))) {
          const decomposed_variable& u = variable_at(*d, v->v, where);
          // Tracking starts in the body, since this letter has just unfolded the variable. A
          // least-fixpoint variable starts no thread, so there the only successor is WAITING.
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
    // WAITING and FAILED do not accept, so a run that never guesses and a run whose thread has
    // died are both rejected.
    if (!t) return false;
    const auto* v = std::get_if<Dn::Var>(&node_at(*d, t->x, "Ltmcthreadnba.accept"));
    return v && v->v == t->v;
  };
  Qorautomata::state_descriptor<thread_state> states{Qorbasedata::Comparators::default_<thread_state>(),
                                                     [d](const thread_state& s) { return format_state(*d, s); }};
  Qorautomata::alphabet_descriptor<thread_letter> alphabet{
      Qorbasedata::Comparators::default_<thread_letter>(),
      [d](const thread_letter& l) { return format_letter(*d, l); }};
  return thread_nba::build(std::move(states), std::move(alphabet), WAITING{}, std::move(delta), std::move(accept));
}

thread_nba ltmc_thread_nba(const decomposed_formula& formula) {
  // Copies the formula, so the automaton does not depend on how long the caller's object lives.
  return ltmc_thread_nba(std::make_shared<const decomposed_formula>(formula));
}

std::int64_t ltmc_thread_nba_state_size(const decomposed_formula& formula) {
  return static_cast<std::int64_t>(formula.nodes.size()) * static_cast<std::int64_t>(formula.variables.size()) + 1;
}

std::string format_state(const decomposed_formula& formula, const thread_state& s) {
  if (std::holds_alternative<WAITING>(s)) return "<WAITING>";
  if (std::holds_alternative<FAILED>(s)) return "<FAILED>";
  const Tracker& t = std::get<Tracker>(s);
  // Called for its range check alone, so that a bad node fails here, under this function's name,
  // before the text is built.
  node_at(formula, t.x, "Ltmcthreadnba.format_state");
  std::string out(1, '(');
  out += Qorltmcformula::format_decomposed_formula(formula, t.x);
  out += ", ";
  out += variable_at(formula, t.v, "Ltmcthreadnba.format_state").name;
  out += ')';
  return out;
}

std::string format_letter(const decomposed_formula& formula, const thread_letter& l) {
  if (std::holds_alternative<Next>(l)) return "Next";
  const int n = letter_node(l);
  node_at(formula, n, "Ltmcthreadnba.format_letter");
  const std::string text = Qorltmcformula::format_decomposed_formula(formula, n);
  char kind = 'D';
  if (const auto* b = std::get_if<Branch>(&l)) kind = b->left ? 'L' : 'R';
  else if (std::holds_alternative<F>(l)) kind = 'F';
  std::string out(1, kind);
  out += '(';
  out += text;
  out += ')';
  return out;
}

std::int64_t letter_code(const thread_letter& l) {
  // The other codes end at 4 * max_letter_node + 3, and next_code is the number after that, so it
  // cannot collide with a letter that has a node.
  if (std::holds_alternative<Next>(l)) return next_code;
  if (const auto* b = std::get_if<Branch>(&l)) return Mmcthreadnba::letter_code(*b);
  if (const auto* f = std::get_if<F>(&l)) return Mmcthreadnba::letter_code(*f);
  return Mmcthreadnba::letter_code(std::get<D>(l));
}

thread_letter letter_of_code(std::int64_t code) {
  // Tested first because next_code lies outside the range of the modal letters and must not reach
  // their decoder.
  if (code == next_code) return Next{};
  const Mmcthreadnba::thread_letter l = Mmcthreadnba::letter_of_code(code);
  // The two variants are different types that share Branch, F and D, so the held letter has to be
  // unpacked and wrapped again.
  return std::visit([](const auto& x) -> thread_letter { return x; }, l);
}

} // namespace Ltmcthreadnba
