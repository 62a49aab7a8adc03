// The graphs are templates over their node and data types; everything lives
// in the header. This unit keeps the header compiling on its own.
#include "qorlib/src/data/qorgraph.hpp"
