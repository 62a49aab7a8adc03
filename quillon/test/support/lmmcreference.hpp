// References for the labelled and linear-time mu-calculus procedure tests,
// independent of the procedures: the meaning of a formula on a transition
// system by fixpoint iteration over state sets.
#pragma once

#include <string>

#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/lmmc/qorlmmcformula.hpp"
#include "qorlib/src/formula/ltmc/qorltmcformula.hpp"

namespace Lmmcreference {

// Parsed, evaluated and converted, as the procedures see it.
Qorlmmcformula::lmmc_formula parse(const std::string& formula);
Qorltmcformula::ltmc_formula parse_ltmc(const std::string& formula);

// Whether the closed formula holds at the labelled system's initial state;
// <a>f holds where some a-edge leads to f, [a]f where every one does.
// Recurses along the formula: for the small formulas of the tests only.
bool holds(const Qorlmmcformula::lmmc_formula& f, const Qortransitionsys::explicit_lts& lts);
// The same for a formula text and a labelled system text with a start line.
bool holds(const std::string& formula, const std::string& lts);

// Whether the closed linear-time formula holds at the system's initial state,
// ()f holding where some successor satisfies f (on systems whose states have
// at most one successor, the path's next point).
bool ltmc_holds(const Qorltmcformula::ltmc_formula& f, const Qortransitionsys::explicit_ts& ts);
bool ltmc_holds(const std::string& formula, const std::string& ts);

} // namespace Lmmcreference
