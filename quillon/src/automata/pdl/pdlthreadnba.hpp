// The thread automaton of the PDL validity game: a nondeterministic automaton
// over the letters that the game's moves produce, read with co-Büchi
// acceptance (its marked states WAITING and STOPPED seen finitely often). It
// accepts exactly the letter sequences with a thread that starts at the
// expansion of a box over an iterated program and is never stopped: it
// waits, guesses the moment, then tracks that one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <variant>

#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/formula/pdl/qorpdlformula.hpp"

namespace Pdlthreadnba {

using Qorpdlformula::decomposed_formula;

// States. WAITING: no thread chosen yet (initial). STOPPED: the tracked
// thread ended; a sink.
struct WAITING {
  bool operator==(const WAITING&) const = default;
};
struct STOPPED {
  bool operator==(const STOPPED&) const = default;
};
// Tracking the thread that currently sits at node x.
struct Tracker {
  int x;
  auto fields() const { return std::tie(x); }
  bool operator==(const Tracker&) const = default;
};
using thread_state = std::variant<WAITING, STOPPED, Tracker>;

// Letters. Branch: the formula at n was replaced by its left (left = true) or
// right part, chosen by the refuter. F: the formula at n was expanded
// without a choice. N: modal step, the box at n was chosen. D: the formula at
// n was dropped.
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
struct N {
  int n;
  auto fields() const { return std::tie(n); }
  bool operator==(const N&) const = default;
};
struct D {
  int n;
  auto fields() const { return std::tie(n); }
  bool operator==(const D&) const = default;
};
using thread_letter = std::variant<Branch, F, N, D>;

using thread_nba = Qorautomata::NBA<thread_state, thread_letter>;

// The automaton over the formula (kept alive by the automaton). Acceptance is
// true for WAITING and STOPPED, false for every Tracker. A state or letter
// naming a node outside the formula, or a modality over a composite program
// without its links, fails with an InvalidArgument; a letter the validity
// game never sends to a tracker fails with "impossible".
thread_nba pdl_thread_nba(std::shared_ptr<const decomposed_formula> formula);
thread_nba pdl_thread_nba(const decomposed_formula& formula);

// "<WAITING>", "<STOPPED>", the node text of a tracker.
std::string format_state(const decomposed_formula& formula, const thread_state& s);
// "L(" / "R(" / "F(" / "N(" / "D(" node text ")".
std::string format_letter(const decomposed_formula& formula, const thread_letter& l);

// A letter as one integer, 8 * node + kind (kind 0 Branch left, 1 Branch
// right, 2 F, 3 N, 4 D), and back; nodes must lie in 0 .. max_letter_node.
std::int64_t letter_code(const thread_letter& l);
thread_letter letter_of_code(std::int64_t code);
inline constexpr int max_letter_node = (1 << 28) - 1;

} // namespace Pdlthreadnba
