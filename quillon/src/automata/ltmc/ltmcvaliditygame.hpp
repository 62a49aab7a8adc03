// Validity of linear-time mu-calculus formulas as a parity game: the game of
// the labelled modal mu-calculus (its positions, filing, owners, priorities,
// labels and position order) with the step in time in place of the labelled
// modal step, and the decision procedure registered under "ltmc". A
// falsifiable formula gets no counter-model.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorautohelper.hpp"
#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/formula/ltmc/qorltmcformula.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/lmmc/lmmcvaliditygame.hpp"
#include "quillon/src/automata/ltmc/ltmcthreadnba.hpp"

namespace Ltmcvaliditygame {

using Ltmcthreadnba::thread_letter;
using Qorautohelper::number;
using Qorltmcformula::decomposed_formula;
using Qorltmcformula::decomposed_node;

using thread_dpa = Qorautomata::DPA<number, thread_letter>;

using Lmmcvaliditygame::position_kind;
using Lmmcvaliditygame::simplified;
using Lmmcvaliditygame::validity_game;
using Lmmcvaliditygame::validity_position;
using Lmmcvaliditygame::validity_sequent;

// The sorted decomposed formula in the game's flat form; a reference outside
// its tables fails with an InvalidArgument.
std::shared_ptr<const Lmmcvaliditygame::Engine::flat_formula> flatten(
    std::shared_ptr<const decomposed_formula> formula);

// The game of a sorted decomposed formula (positive, uniquely bound) over the
// deterministic thread automaton. The step in time (a sequent without
// pending formulas) belongs to player 0 and has one successor: the arguments
// of all next formulas, after the letter Next; the literals stay behind.
validity_game get_validity_game(std::shared_ptr<const decomposed_formula> formula, const thread_dpa& dpa, bool litpro,
                                bool unguarded);

simplified simplify(const decomposed_formula& formula, const std::vector<int>& literals, int node);

// A disjunction before a conjunction, every other pair structurally (kinds
// Bool, Var, Branch, Next, Prop, then fields).
int compare_formula(const decomposed_node& a, const decomposed_node& b);

// Options "ann", "comp", "litpro", "woguarded", "prefersmall", "preferlarge".
// The verdict of a falsifiable formula carries no model printer.
Decisionprocedures::validity_result validity_proc(const Decisionprocedures::meta_formula& formula,
                                                  const std::vector<std::string>& options,
                                                  const Decisionprocedures::channel_triple& channels);

// Registers validity_proc under "ltmc"; start-up registers it itself.
void register_();

} // namespace Ltmcvaliditygame
