// The process's standard descriptors 0, 1 and 2 as the programs start.
#pragma once

namespace Qorstdio {

// Puts /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later takes its number and is mistaken for
// standard input, output or error. Each is opened for the other direction
// (standard input for writing, the outputs for reading), so that the
// program's and its child processes' use of it fails as on the closed
// descriptor: a text written to a closed standard error still counts as not
// written. False when a closed descriptor could not be filled.
bool reserve_standard_descriptors();

} // namespace Qorstdio
