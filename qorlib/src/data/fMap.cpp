#include "qorlib/src/data/fMap.hpp"

namespace FMap {

// Integer-keyed maps of integers, the common case, are compiled once here.
template struct detail::ops<int, int, detail::plain_order<int>>;

} // namespace FMap
