/*
 * Builds the module-prefixed message and throws it as a Failure.
 */
#include "qorlib/src/data/wbTree.hpp"

namespace WbTree {

void fail(const char* module, const char* text) { throw Qorexceptions::Failure(std::string(module) + "." + text); }

} // namespace WbTree
