// The thread automaton of the linear-time mu-calculus validity game: the
// modal mu-calculus thread automaton with a separate letter for a step in
// time. At that step a thread at a next formula moves to its argument and
// every other thread dies.
//
// States are those of the modal mu-calculus automaton; the letters are its
// letters and the constant Next.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/formula/ltmc/qorltmcformula.hpp"
#include "quillon/src/automata/mmc/mmcthreadnba.hpp"

namespace Ltmcthreadnba {

using Qorltmcformula::decomposed_formula;

using Mmcthreadnba::FAILED;
using Mmcthreadnba::thread_state;
using Mmcthreadnba::Tracker;
using Mmcthreadnba::WAITING;

using Mmcthreadnba::Branch;
using Mmcthreadnba::D;
using Mmcthreadnba::F;
// The step to the next time point.
struct Next {
  bool operator==(const Next&) const = default;
};
using thread_letter = std::variant<Next, Branch, F, D>;

using thread_nba = Qorautomata::NBA<thread_state, thread_letter>;

// The automaton over the formula (kept alive by the automaton). A state or
// letter naming a node or variable outside the formula's tables fails with
// an InvalidArgument.
thread_nba ltmc_thread_nba(std::shared_ptr<const decomposed_formula> formula);
thread_nba ltmc_thread_nba(const decomposed_formula& formula);

// (number of nodes) * (number of variables) + 1: the state-count bound handed
// to the determinisation.
std::int64_t ltmc_thread_nba_state_size(const decomposed_formula& formula);

// "<WAITING>", "<FAILED>", "(" node text ", " variable name ")".
std::string format_state(const decomposed_formula& formula, const thread_state& s);
// "Next"; "L(" / "R(" / "F(" / "D(" node text ")".
std::string format_letter(const decomposed_formula& formula, const thread_letter& l);

// A letter as one integer: Next is next_code, the others 4 * node + kind as
// for the modal mu-calculus letters (nodes in 0 .. max_letter_node).
inline constexpr std::int64_t next_code = (std::int64_t{Mmcthreadnba::max_letter_node} + 1) * 4;
std::int64_t letter_code(const thread_letter& l);
thread_letter letter_of_code(std::int64_t code);

} // namespace Ltmcthreadnba
