// The tables are templates over their key and result types; everything lives
// in the header. This unit keeps the header compiling on its own.
#include "qorlib/src/data/qorcache.hpp"
