#include "qorlib/src/data/qorset.hpp"

#include <string>

// The node sets and registries of the system use these forms; instantiating
// them here checks every non-template member once.
template class Qorset::TreeSet<int>;
template class Qorset::TreeMap<std::string, int>;
template class Qorset::SetFamily<int, int>;
template class Qorset::IntervalSet<int>;
