// The thread automaton of the modal mu-calculus validity game: a
// nondeterministic Büchi automaton over the letters that the game's moves
// produce, accepting exactly the letter sequences that carry a good thread
// (one that from some point on unfolds a greatest fixpoint variable v again
// and again and never a variable of higher priority than v). It waits,
// guesses the moment and the variable, then tracks one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <variant>

#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"

namespace Mmcthreadnba {

using Qormmcformula::decomposed_formula;

// States. WAITING: no thread chosen yet (initial). FAILED: sink.
struct WAITING {
  bool operator==(const WAITING&) const = default;
};
struct FAILED {
  bool operator==(const FAILED&) const = default;
};
// Tracking the thread at node x on behalf of the greatest fixpoint variable v.
struct Tracker {
  int x;
  int v;
  auto fields() const { return std::tie(x, v); }
  bool operator==(const Tracker&) const = default;
};
using thread_state = std::variant<WAITING, FAILED, Tracker>;

// Letters. Branch: the conjunction at n was replaced by its left (left = true)
// or right conjunct. F: the formula at n was processed (a variable unfolded,
// a disjunction split, or the box at n chosen at a modal step). D: the formula
// at n was dropped.
struct Branch {
  bool left;
  int n;
  auto fields() const { return std::tie(left, n); }
  bool operator==(const Branch&) const = default;
};
struct F {
  int n;
  auto fields() const { return std::tie(n); }
  bool operator==(const F&) const = default;
};
struct D {
  int n;
  auto fields() const { return std::tie(n); }
  bool operator==(const D&) const = default;
};
using thread_letter = std::variant<Branch, F, D>;

using thread_nba = Qorautomata::NBA<thread_state, thread_letter>;

// The automaton over the formula (kept alive by the automaton). Transitions
// and acceptance read the formula's tables; a state or letter naming a node
// or variable outside them fails with an InvalidArgument.
thread_nba mmc_thread_nba(std::shared_ptr<const decomposed_formula> formula);
thread_nba mmc_thread_nba(const decomposed_formula& formula);

// (number of nodes) * (number of variables) + 1: the state-count bound handed
// to the determinisation.
std::int64_t mmc_thread_nba_state_size(const decomposed_formula& formula);

// "<WAITING>", "<FAILED>", "(" node text ", " variable name ")".
std::string format_state(const decomposed_formula& formula, const thread_state& s);
// "L(" / "R(" / "F(" / "D(" node text ")".
std::string format_letter(const decomposed_formula& formula, const thread_letter& l);

// A letter as one integer, 4 * node + kind (kind 0 Branch left, 1 Branch
// right, 2 F, 3 D), and back; nodes must lie in 0 .. 2^29 - 1.
std::int64_t letter_code(const thread_letter& l);
thread_letter letter_of_code(std::int64_t code);
inline constexpr int max_letter_node = (1 << 29) - 1;

} // namespace Mmcthreadnba
