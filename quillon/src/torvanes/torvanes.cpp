#include "quillon/src/torvanes/torvanes.hpp"

#include "quillon/src/torvanes/externalsolver.hpp"

namespace Torvanes {

void init() {
  // Registration order: the parity game library's back ends ("torvane",
  // "partialtorvane"), then the external solver's ("parsesolution",
  // "callexternal"). Each module adds its call here as it arrives.
  Externalsolver::register_();
}

} // namespace Torvanes
