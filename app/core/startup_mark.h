#pragma once

// Start-up measurement for the benchmark script: with PAVLOR_FIRST_FRAME
// set, the first paint of the sign-in form prints the milliseconds since
// the process started and the resident memory to standard error; with
// PAVLOR_FIRST_FRAME=quit the program then ends.
namespace startup_mark {

void installFromEnvironment();

}  // namespace startup_mark
