// References for the PDL procedure tests, independent of the procedures: the
// semantics of a formula on a labelled transition system (programs as
// relations between states, iteration as reflexive transitive closure), and
// a search for a falsifying system among all small ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/formula/pdl/qorpdlformula.hpp"

namespace Pdlreference {

// Parsed and evaluated without environment, as the procedures see it.
Qorpdlformula::pdl_formula parse(const std::string& formula);

// The states where the formula holds. A proposition or label the system does
// not name holds nowhere. Recurses along the formula: for the small formulas
// of the tests only.
std::vector<bool> satisfying_states(const Qorpdlformula::pdl_formula& f, const Qortransitionsys::explicit_lts& lts);
// Whether it holds at the initial state.
bool holds(const Qorpdlformula::pdl_formula& f, const Qortransitionsys::explicit_lts& lts);
// The same for a formula text and a system text with a start line.
bool holds(const std::string& formula, const std::string& system);

// A system of at most `states` states over the given propositions and labels
// (every one of them when states <= 2; otherwise `samples` drawn with the
// seed) with a state that falsifies the formula, as a text with that state as
// start; none when every system tried satisfies it everywhere.
std::optional<std::string> small_counter_model(const std::string& formula, const std::vector<std::string>& props,
                                               const std::vector<std::string>& labels, int states,
                                               int samples = 0, std::uint64_t seed = 1);

} // namespace Pdlreference
