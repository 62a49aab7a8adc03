#include "qorlib/src/data/qorarray.hpp"

namespace Qorarray {

std::int64_t default_capacity_updater(std::int64_t needed, std::int64_t capacity) {
  // Wide arithmetic: the rule is a plain function and may see any numbers.
  const __int128 n = needed, c = capacity;
  if (n <= c && c <= 3 * n) return capacity;
  const __int128 twice = 2 * n;
  if (twice > INT64_MAX) return INT64_MAX;
  return static_cast<std::int64_t>(twice);
}

} // namespace Qorarray
