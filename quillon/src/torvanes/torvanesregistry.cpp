/*
 * Keeps the two back-end registries as function-local statics that the functions below reach
 * through one accessor each. Entries go in by identifier at registration and come out by lookup,
 * by enumeration or through the folds in the header. The state is shared by the whole process, so
 * a reset has to come before registration, not after it.
 */
#include "quillon/src/torvanes/torvanesregistry.hpp"

namespace Torvanesregistry {

namespace {

using solver_registry = Namedregistry::registry<backend_registry_entry<solver_backend>>;
using partial_registry = Namedregistry::registry<backend_registry_entry<partial_solver_backend>>;

// The registry is built on the first call, so its use does not depend on the order in which static
// objects are initialised. The text is the opening of its failure messages; the backquote is
// closed after the identifier.
solver_registry& solver_cell() {
  static solver_registry r("Solver `");
  return r;
}

partial_registry& partial_cell() {
  static partial_registry r("partial solver `");
  return r;
}

} // namespace

void init() {
  solver_cell().clear();
  partial_cell().clear();
}

void register_solver(solver_backend backend, const std::string& identifier, const std::string& abbreviation,
                     const std::string& help) {
  // The back end was taken by value and is moved into the entry; the braces follow the entry's
  // field order.
  solver_cell().add(identifier, {std::move(backend), abbreviation, help});
}

bool mem_solver(const std::string& identifier) { return solver_cell().mem(identifier); }

const backend_registry_entry<solver_backend>& find_solver(const std::string& identifier) {
  return solver_cell().find(identifier);
}

void enum_solvers(const std::function<void(const solver_backend&, const std::string&, const std::string&,
                                           const std::string&)>& f) {
  // The entry does not hold its own identifier, so the lambda takes it from the registry's key and
  // puts it second.
  solver_cell().enumerate([&](const std::string& id, const auto& e) { f(e.backend, id, e.abbreviation, e.help); });
}

void register_partial_solver(partial_solver_backend backend, const std::string& identifier,
                             const std::string& abbreviation, const std::string& help) {
  partial_cell().add(identifier, {std::move(backend), abbreviation, help});
}

bool mem_partial_solver(const std::string& identifier) { return partial_cell().mem(identifier); }

const backend_registry_entry<partial_solver_backend>& find_partial_solver(const std::string& identifier) {
  return partial_cell().find(identifier);
}

void enum_partial_solvers(const std::function<void(const partial_solver_backend&, const std::string&,
                                                   const std::string&, const std::string&)>& f) {
  partial_cell().enumerate([&](const std::string& id, const auto& e) { f(e.backend, id, e.abbreviation, e.help); });
}

namespace detail {

// The fold templates in the header cannot name the accessors above, which are local to this file;
// they get read-only access here.
const solver_registry& solvers() { return solver_cell(); }
const partial_registry& partial_solvers() { return partial_cell(); }

} // namespace detail

} // namespace Torvanesregistry
