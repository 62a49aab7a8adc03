/*
 * Keeps one table of SAT solver factories for the whole process, keyed by the identifier each
 * factory reports, together with a default choice. Registration fills both, lookups and listings
 * read them, and init empties them again.
 */
#include "sat/src/satsolverregistry.hpp"

#include <map>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Satsolverregistry {

namespace {

struct registry {
  std::map<std::string, factory_ref> solvers;
  factory_ref default_solver;
};

registry& state() {
  static registry r;
  return r;
}

} // namespace

void init() {
  state().solvers.clear();
  state().default_solver.reset();
}

void register_solver(factory_ref factory) {
  if (!factory) throw Qorexceptions::InvalidArgument("Satsolverregistry.register_solver: no factory");
  const std::string key = factory->identifier();
  registry& r = state();
  if (r.solvers.count(key) != 0) throw Qorexceptions::Failure("Solver `" + key + "' already registered!\n");
  r.solvers.emplace(key, factory);
  // The latest registration becomes the default: after a, then b, it is b. The move comes last
  // because emplace still needs the pointer.
  r.default_solver = std::move(factory);
}

bool mem_solver(const std::string& identifier) { return state().solvers.count(identifier) != 0; }

factory_ref find_solver(const std::string& identifier) {
  const auto it = state().solvers.find(identifier);
  if (it == state().solvers.end()) throw Qorexceptions::NotFound();
  return it->second;
}

void enum_solvers(const std::function<void(const factory_ref&)>& f) {
  for (const auto& [id, s] : state().solvers) f(s);
}

std::vector<factory_ref> get_list() {
  std::vector<factory_ref> out;
  out.reserve(state().solvers.size());
  // Walks the map backwards, so identifiers a, b, c are listed as c, b, a, the reverse of
  // enum_solvers.
  for (auto it = state().solvers.rbegin(); it != state().solvers.rend(); ++it) out.push_back(it->second);
  return out;
}

factory_ref get_default() {
  if (!state().default_solver) throw Qorexceptions::Failure("no sat solvers registered!");
  return state().default_solver;
}

// An unknown identifier throws NotFound before the assignment, so the former default stays.
void set_default(const std::string& identifier) { state().default_solver = find_solver(identifier); }

} // namespace Satsolverregistry
