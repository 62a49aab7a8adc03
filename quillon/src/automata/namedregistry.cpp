/*
 * Raises the duplicate-identifier failure outside the template, so every registry instantiation
 * shares it.
 */
#include "quillon/src/automata/namedregistry.hpp"

namespace Namedregistry {

void already_registered(const std::string& prefix, const std::string& identifier) {
  throw Qorexceptions::Failure(prefix + identifier + "' already registered!\n");
}

} // namespace Namedregistry
