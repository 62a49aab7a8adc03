/*
 * Forwards to Satsolverregistry, which holds all the state; the one step of its own is init, which
 * fills the emptied registry with the MiniSat back end.
 */
#include "sat/src/satsolvers.hpp"

#include "sat/src/minisat/minisatwrapper.hpp"

namespace Satsolvers {

// The registry is emptied first, so registering "minisat" cannot hit a present identifier, even
// when init runs again.
void init() {
  Satsolverregistry::init();
  Satsolverregistry::register_solver(std::make_shared<Minisatwrapper::minisatSolverFactory>());
}

void register_solver(factory_ref factory) { Satsolverregistry::register_solver(std::move(factory)); }
bool mem_solver(const std::string& identifier) { return Satsolverregistry::mem_solver(identifier); }
factory_ref find_solver(const std::string& identifier) { return Satsolverregistry::find_solver(identifier); }
void enum_solvers(const std::function<void(const factory_ref&)>& f) { Satsolverregistry::enum_solvers(f); }
std::vector<factory_ref> get_list() { return Satsolverregistry::get_list(); }
factory_ref get_default() { return Satsolverregistry::get_default(); }
void set_default(const std::string& identifier) { Satsolverregistry::set_default(identifier); }

} // namespace Satsolvers
