// The library's registries of solver factories and partial solver factories,
// keyed by solver identifier in ascending byte order.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"

namespace Solverregistry {

using solver = Paritygame::solver;
using solver_factory = std::function<solver(const std::vector<std::string>&)>;
using partial_solver = Paritygame::partial_solver;
using partial_solver_factory = std::function<partial_solver(const std::vector<std::string>&)>;

// One registry record. The identifier is not stored here because it is the key of the map, so code
// that needs all four values has to walk key and entry together, as the folds below do.
template <class Factory>
struct registry_entry {
  // Called with a list of strings to obtain a solver; the registry thus keeps the maker and not a
  // finished solver.
  Factory factory;
  std::string abbreviation;
  std::string description;
};
using solver_registry_entry = registry_entry<solver_factory>;
using partial_solver_registry_entry = registry_entry<partial_solver_factory>;

// Start-up: both registries empty.
void init();

const std::map<std::string, solver_registry_entry>& solvers();
const std::map<std::string, partial_solver_registry_entry>& partial_solvers();

// A present identifier fails with "Solver `<id>' already registered!\n" and
// leaves the registry unchanged.
void register_solver_factory(solver_factory factory, const std::string& identifier, const std::string& abbreviation,
                             const std::string& description);
void register_solver(solver s, const std::string& identifier, const std::string& abbreviation,
                     const std::string& description);
bool mem_solver(const std::string& identifier);
const solver_registry_entry& find_solver(const std::string& identifier);  // NotFound when absent
void enum_solvers(
    const std::function<void(const solver_factory&, const std::string&, const std::string&, const std::string&)>& f);
// Threads acc through f in ascending identifier order. With the identifiers "a" and "b" the result
// is f(b, f(a, acc)), abbreviating each entry to its identifier; an empty registry gives back acc
// as it came in.
template <class Acc, class F>
Acc fold_solvers(F&& f, Acc acc) {
  // acc is moved into the call and refilled from its result, so f must return the accumulator it
  // was handed, or what was gathered so far is lost. The three strings share one type, so a
  // callback that mixes up their order still compiles.
  for (const auto& [id, e] : solvers()) acc = f(e.factory, id, e.abbreviation, e.description, std::move(acc));
  return acc;
}

// The same for partial solvers; the duplicate failure begins "Partial Solver `".
void register_partial_solver_factory(partial_solver_factory factory, const std::string& identifier,
                                     const std::string& abbreviation, const std::string& description);
void register_partial_solver(partial_solver s, const std::string& identifier, const std::string& abbreviation,
                             const std::string& description);
bool mem_partial_solver(const std::string& identifier);
const partial_solver_registry_entry& find_partial_solver(const std::string& identifier);
void enum_partial_solvers(const std::function<void(const partial_solver_factory&, const std::string&,
                                                   const std::string&, const std::string&)>& f);
// Same contract as fold_solvers, but over the separate map of partial solvers.
template <class Acc, class F>
Acc fold_partial_solvers(F&& f, Acc acc) {
  for (const auto& [id, e] : partial_solvers()) acc = f(e.factory, id, e.abbreviation, e.description, std::move(acc));
  return acc;
}

} // namespace Solverregistry
