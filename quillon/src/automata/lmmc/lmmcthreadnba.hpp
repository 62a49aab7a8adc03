// The thread automaton of the labelled modal mu-calculus validity game: the
// modal mu-calculus thread automaton with a labelled modal step. At a step
// that chooses a box labelled a, the threads at diamonds labelled a and the
// thread at the chosen box move on to their bodies; every other thread dies.
//
// States and letters are those of the modal mu-calculus automaton (WAITING,
// FAILED, Tracker; Branch, F, D), read over the labelled formula.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/formula/lmmc/qorlmmcformula.hpp"
#include "quillon/src/automata/mmc/mmcthreadnba.hpp"

namespace Lmmcthreadnba {

using Qorlmmcformula::decomposed_formula;

using Mmcthreadnba::FAILED;
using Mmcthreadnba::thread_state;
using Mmcthreadnba::Tracker;
using Mmcthreadnba::WAITING;

using Mmcthreadnba::Branch;
using Mmcthreadnba::D;
using Mmcthreadnba::F;
using Mmcthreadnba::thread_letter;

// 4 * node + kind (0 Branch left, 1 Branch right, 2 F, 3 D), and back.
using Mmcthreadnba::letter_code;
using Mmcthreadnba::letter_of_code;
using Mmcthreadnba::max_letter_node;

using thread_nba = Qorautomata::NBA<thread_state, thread_letter>;

// The automaton over the formula (kept alive by the automaton). A state or
// letter naming a node or variable outside the formula's tables fails with
// an InvalidArgument.
thread_nba lmmc_thread_nba(std::shared_ptr<const decomposed_formula> formula);
thread_nba lmmc_thread_nba(const decomposed_formula& formula);

// (number of nodes) * (number of variables) + 1: the state-count bound handed
// to the determinisation.
std::int64_t lmmc_thread_nba_state_size(const decomposed_formula& formula);

// "<WAITING>", "<FAILED>", "(" node text ", " variable name ")".
std::string format_state(const decomposed_formula& formula, const thread_state& s);
// "L(" / "R(" / "F(" / "D(" node text ")".
std::string format_letter(const decomposed_formula& formula, const thread_letter& l);

} // namespace Lmmcthreadnba
