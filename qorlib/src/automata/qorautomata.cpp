// The records and words are class and function templates; instantiating the
// common integer forms here keeps every member compiled and checked.
#include "qorlib/src/automata/qorautomata.hpp"

namespace Qorautomata {

template struct NMA<int, int, bool>;
template struct NMA<int, int, int64_t>;
template struct DMA<int, int, bool>;
template struct DMA<int, int, int64_t>;
template struct NMVPA<int, int, int, bool>;
template struct NMVPA<int, int, int, int64_t>;
template struct DMVPA<int, int, int, bool>;
template struct DMVPA<int, int, int, int64_t>;

} // namespace Qorautomata
