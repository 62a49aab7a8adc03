/*
 * Builds and throws the bounds-check error as an InvalidArgument.
 */
#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorexceptions {

void index_out_of_bounds(const std::string& where) {
  // Without this case an empty where would leave a leading ": ".
  if (where.empty()) throw InvalidArgument("index out of bounds");
  throw InvalidArgument(where + ": index out of bounds");
}

} // namespace Qorexceptions
