// References for the modal mu-calculus procedure tests, independent of the
// procedures: the semantics of a formula on a transition system by fixpoint
// iteration over state sets, and games solved by the exhaustive solver.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"

namespace Mmcreference {

// Whether the closed formula holds at the system's initial state. A state
// without successors falsifies every diamond. Recurses along the formula:
// for the small formulas of the tests only.
bool holds(const Qormmcformula::mmc_formula& f, const Qortransitionsys::explicit_ts& ts);
// The same for a formula text (parsed and evaluated without environment) and
// a transition system text with a start line.
bool holds(const std::string& formula, const std::string& system);

// Parsed, evaluated and converted, as the procedures see it.
Qormmcformula::mmc_formula parse(const std::string& formula);

// Winner and strategy arrays of an explicit game from the exhaustive solver.
std::pair<std::vector<int>, std::vector<int>> solve(const Qorgames::explicit_pg& game);

// The game printed by "--printgame", solved, as a solution file text.
std::string solution_of_printed_game(const std::string& game_text);

// A formula whose verdict under a mode is certain mathematically.
struct verdict_case {
  std::string mode;  // --validity or --satisfiability
  std::string formula;
  std::string verdict;
};

// Modal mu-calculus formulas with certain verdicts, valid, falsifiable,
// unsatisfiable and satisfiable ones.
const std::vector<verdict_case>& certain_verdicts();

} // namespace Mmcreference
