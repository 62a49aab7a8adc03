/*
 * Keeps two separate tables, one for solvers and one for partial solvers, each mapping an
 * identifier to a factory with its abbreviation and description. Registration goes through one
 * shared helper that refuses duplicates, and lookup through another that throws when the
 * identifier is absent. A ready-made solver is stored as a factory too, so users of the tables
 * deal with a single kind of entry. The same identifier may appear once in each table.
 */
#include "torvane/src/paritygame/solverregistry.hpp"

#include "qorlib/src/data/qorexceptions.hpp"

namespace Solverregistry {

namespace {

// A local static is built on first use, so registering from another file's static initialiser
// works whatever the initialisation order.
std::map<std::string, solver_registry_entry>& solver_map() {
  static std::map<std::string, solver_registry_entry> m;
  return m;
}

std::map<std::string, partial_solver_registry_entry>& partial_map() {
  static std::map<std::string, partial_solver_registry_entry> m;
  return m;
}

template <class Map, class Entry>
void add(Map& m, const std::string& id, Entry e, const char* kind) {
  // emplace alone would silently keep the old entry on a duplicate, so the check comes first and
  // throws, leaving the first registration in place.
  if (m.count(id) != 0) throw Qorexceptions::Failure(std::string(kind) + " `" + id + "' already registered!\n");
  m.emplace(id, std::move(e));
}

template <class Map>
const typename Map::mapped_type& find(const Map& m, const std::string& id) {
  auto it = m.find(id);
  if (it == m.end()) throw Qorexceptions::NotFound();
  return it->second;
}

} // namespace

// Destroys the entries, so references obtained earlier from find_solver or find_partial_solver
// must not be used afterwards. Registering more solvers leaves such references valid, as map
// entries do not move.
void init() {
  solver_map().clear();
  partial_map().clear();
}

const std::map<std::string, solver_registry_entry>& solvers() { return solver_map(); }
const std::map<std::string, partial_solver_registry_entry>& partial_solvers() { return partial_map(); }

void register_solver_factory(solver_factory factory, const std::string& identifier, const std::string& abbreviation,
                             const std::string& description) {
  add(solver_map(), identifier, solver_registry_entry{std::move(factory), abbreviation, description}, "Solver");
}

void register_solver(solver s, const std::string& identifier, const std::string& abbreviation,
                     const std::string& description) {
  // The factory ignores its arguments and returns a copy of s on each call.
  register_solver_factory([s](const std::vector<std::string>&) { return s; }, identifier, abbreviation, description);
}

bool mem_solver(const std::string& identifier) { return solver_map().count(identifier) != 0; }

const solver_registry_entry& find_solver(const std::string& identifier) { return find(solver_map(), identifier); }

void enum_solvers(
    const std::function<void(const solver_factory&, const std::string&, const std::string&, const std::string&)>& f) {
  // Visits in ascending order of identifier, not of registration. f must not call init, which
  // would clear the map during the loop.
  for (const auto& [id, e] : solver_map()) f(e.factory, id, e.abbreviation, e.description);
}

void register_partial_solver_factory(partial_solver_factory factory, const std::string& identifier,
                                     const std::string& abbreviation, const std::string& description) {
  add(partial_map(), identifier, partial_solver_registry_entry{std::move(factory), abbreviation, description},
      "Partial Solver");
}

void register_partial_solver(partial_solver s, const std::string& identifier, const std::string& abbreviation,
                             const std::string& description) {
  register_partial_solver_factory([s](const std::vector<std::string>&) { return s; }, identifier, abbreviation,
                                  description);
}

bool mem_partial_solver(const std::string& identifier) { return partial_map().count(identifier) != 0; }

const partial_solver_registry_entry& find_partial_solver(const std::string& identifier) {
  return find(partial_map(), identifier);
}

void enum_partial_solvers(const std::function<void(const partial_solver_factory&, const std::string&,
                                                   const std::string&, const std::string&)>& f) {
  for (const auto& [id, e] : partial_map()) f(e.factory, id, e.abbreviation, e.description);
}

} // namespace Solverregistry
