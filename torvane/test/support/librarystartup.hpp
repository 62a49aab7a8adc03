// The test programs start the library as the main program does: the SAT back
// ends, then the parity game library's start-up.
#pragma once

namespace Librarystartup {

// Done once per program, before main: a test's own seed or message settings
// are never undone by a first call made in the middle of it. Later calls do
// nothing.
void start_up();

} // namespace Librarystartup
