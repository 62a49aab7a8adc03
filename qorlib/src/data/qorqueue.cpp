// The queues are templates over their element type; everything lives in the
// header. This unit keeps the header compiling on its own.
#include "qorlib/src/data/qorqueue.hpp"
