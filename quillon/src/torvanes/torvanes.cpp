#include "quillon/src/torvanes/torvanes.hpp"

#include "quillon/src/torvanes/externalsolver.hpp"
#include "quillon/src/torvanes/torvane.hpp"

namespace Torvanes {

void init() {
  // Registration order: the parity game library's back ends ("torvane",
  // "partialtorvane"), then the external solver's ("parsesolution",
  // "callexternal").
  Torvane::register_();
  Externalsolver::register_();
}

} // namespace Torvanes
