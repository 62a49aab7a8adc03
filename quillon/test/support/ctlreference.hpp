// A reference semantics of CTL* on transition systems for the CTL and CTL*
// procedure tests, independent of the procedures' games and automata.
//
// Paths are the maximal paths of the system. E quantifies over them with a
// strong next (X f fails at the last state of a finite path), A with a weak
// one (X f holds there): A f is the negation of E of the negation of f. So
// E f holds at a dead end exactly when f is settled without a next step, and
// A X f holds there. A path formula E f is decided by a tableau over (state,
// obligations) whose infinite branches must fulfil every until; state
// subformulas are evaluated first. Recurses along the formula: for the small
// formulas of the tests only.
#pragma once

#include <string>
#include <vector>

#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/ctlstar/qorctlstarformula.hpp"

namespace Ctlreference {

using Qorctlstarformula::ctlstar_formula;

// Parsed, evaluated and converted, as the procedures see it.
ctlstar_formula parse(const std::string& formula);

// The states at which the state formula E f holds.
std::vector<bool> states_of(const ctlstar_formula& f, const Qortransitionsys::explicit_ts& ts);
// Whether E f holds at the initial state (the question of the procedures).
bool holds(const ctlstar_formula& f, const Qortransitionsys::explicit_ts& ts);
// The same for a formula text and a transition system text with a start line.
bool holds(const std::string& formula, const std::string& system);

} // namespace Ctlreference
