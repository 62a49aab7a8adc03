#include "qorlib/src/data/fSet.hpp"

namespace FSet {

// The integer sets that the solvers keep are compiled once here.
template struct detail::ops<int, detail::plain_order<int>>;
template struct detail::ops<std::int64_t, detail::plain_order<std::int64_t>>;

} // namespace FSet
