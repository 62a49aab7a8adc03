// The registry of model checking procedures: identifier (the logic's name on the
// command line) -> (procedure, description). Filled at start-up by
// Modelcheckinggames, read afterwards.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/namedregistry.hpp"

namespace Modelcheckinggamesregistry {

using Decisionprocedures::modelchecking_procedure;
using entry = Decisionprocedures::procedure_registry_entry<modelchecking_procedure>;

// Creates the registry empty (start-up; also resets it).
void init();

// A duplicate identifier fails with "Procedure `" + identifier + "' already
// registered!\n" and leaves the registry unchanged.
void register_modelchecking_procedure(modelchecking_procedure procedure, const std::string& identifier,
                                      const std::string& description);
bool mem_modelchecking_procedure(const std::string& identifier);
// The not-found failure for an absent identifier.
const entry& find_modelchecking_procedure(const std::string& identifier);
// f(procedure, identifier, description) per entry, ascending identifiers.
void enum_modelchecking_procedures(
    const std::function<void(const modelchecking_procedure&, const std::string&, const std::string&)>& f);

namespace detail {
const Namedregistry::registry<entry>& procedures();
} // namespace detail

// acc := f(procedure, identifier, description, acc) per entry, ascending
// identifiers.
template <class Acc, class F>
Acc fold_modelchecking_procedures(F&& f, Acc acc) {
  return detail::procedures().fold(
      [&](const std::string& id, const entry& e, Acc a) { return f(e.procedure, id, e.description, std::move(a)); },
      std::move(acc));
}

} // namespace Modelcheckinggamesregistry
