// The registries of the program's back ends: solver back ends, which receive
// the explicit decision game, and partial back ends, which receive the
// on-the-fly game itself. Filled at start-up (Torvanes), read afterwards.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/namedregistry.hpp"

namespace Torvanesregistry {

// The answers a partial back end hands back are the procedures' lookups.
using Decisionprocedures::strategy_lookup;
using Decisionprocedures::winner_lookup;

// (argument strings, explicit game) -> (winner array, strategy array) over the
// game's nodes; -1 for no answer. The front end passes exactly one argument.
using solver_backend = std::function<std::pair<std::vector<int>, std::vector<int>>(
    const std::vector<std::string>&, const Qorgames::explicit_game&)>;
// (argument strings, numbered on-the-fly game) -> lookups.
using partial_solver_backend = std::function<std::pair<winner_lookup, strategy_lookup>(
    const std::vector<std::string>&, const Qorgames::initpg<int>&)>;

// The help text starts with the argument's name in angle brackets, a newline
// and five blanks: the front end prints it right behind the option's keys.
template <class Backend>
struct backend_registry_entry {
  Backend backend;
  std::string abbreviation;
  std::string help;
};

// Creates both registries empty (start-up; also resets them).
void init();

// A duplicate identifier fails with "Solver `" + identifier + "' already
// registered!\n" and leaves the registry unchanged.
void register_solver(solver_backend backend, const std::string& identifier, const std::string& abbreviation,
                     const std::string& help);
bool mem_solver(const std::string& identifier);
// The not-found failure for an absent identifier.
const backend_registry_entry<solver_backend>& find_solver(const std::string& identifier);
// f(back end, identifier, abbreviation, help) per entry, ascending identifiers.
void enum_solvers(const std::function<void(const solver_backend&, const std::string&, const std::string&,
                                           const std::string&)>& f);

// The same over the partial registry; its duplicate text begins with
// "partial solver `".
void register_partial_solver(partial_solver_backend backend, const std::string& identifier,
                             const std::string& abbreviation, const std::string& help);
bool mem_partial_solver(const std::string& identifier);
const backend_registry_entry<partial_solver_backend>& find_partial_solver(const std::string& identifier);
void enum_partial_solvers(const std::function<void(const partial_solver_backend&, const std::string&,
                                                   const std::string&, const std::string&)>& f);

namespace detail {
const Namedregistry::registry<backend_registry_entry<solver_backend>>& solvers();
const Namedregistry::registry<backend_registry_entry<partial_solver_backend>>& partial_solvers();
} // namespace detail

// acc := f(back end, identifier, abbreviation, help, acc) per entry, ascending
// identifiers.
template <class Acc, class F>
Acc fold_solvers(F&& f, Acc acc) {
  return detail::solvers().fold(
      [&](const std::string& id, const auto& e, Acc a) { return f(e.backend, id, e.abbreviation, e.help, std::move(a)); },
      std::move(acc));
}
template <class Acc, class F>
Acc fold_partial_solvers(F&& f, Acc acc) {
  return detail::partial_solvers().fold(
      [&](const std::string& id, const auto& e, Acc a) { return f(e.backend, id, e.abbreviation, e.help, std::move(a)); },
      std::move(acc));
}

} // namespace Torvanesregistry
