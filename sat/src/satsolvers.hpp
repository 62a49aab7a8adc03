// Start-up of the SAT back ends, and the registry's operations under this
// module's name.
#pragma once

#include "sat/src/satsolverregistry.hpp"

namespace Satsolvers {

using Satsolverregistry::factory_ref;

// An empty registry, then the MiniSat factory "minisat", which becomes the
// default.
void init();

void register_solver(factory_ref factory);
bool mem_solver(const std::string& identifier);
factory_ref find_solver(const std::string& identifier);
void enum_solvers(const std::function<void(const factory_ref&)>& f);
std::vector<factory_ref> get_list();
factory_ref get_default();
void set_default(const std::string& identifier);
template <class Acc, class F>
Acc fold_solvers(F&& f, Acc acc) {
  return Satsolverregistry::fold_solvers(std::forward<F>(f), std::move(acc));
}

} // namespace Satsolvers
