// The registry of SAT back ends, keyed by identifier in ascending byte order,
// with a default: the back end registered last unless set_default chose one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sat/src/satwrapper.hpp"

namespace Satsolverregistry {

using factory_ref = std::shared_ptr<const Satwrapper::satSolverFactory>;

// Start-up: no back end, no default.
void init();

// A present identifier fails with "Solver `<id>' already registered!\n" and
// changes nothing; otherwise the factory becomes the default.
void register_solver(factory_ref factory);
bool mem_solver(const std::string& identifier);
factory_ref find_solver(const std::string& identifier);  // NotFound when absent
// In ascending identifier order.
void enum_solvers(const std::function<void(const factory_ref&)>& f);
// All factories in descending identifier order.
std::vector<factory_ref> get_list();
// Fails with "no sat solvers registered!" when there is none.
factory_ref get_default();
void set_default(const std::string& identifier);  // NotFound when absent, the default kept

// Threads acc through f(factory, acc) in ascending identifier order.
template <class Acc, class F>
Acc fold_solvers(F&& f, Acc acc) {
  enum_solvers([&](const factory_ref& s) { acc = f(s, std::move(acc)); });
  return acc;
}

} // namespace Satsolverregistry
