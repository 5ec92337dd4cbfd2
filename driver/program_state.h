// The program's state as DOS loads it: every global of the program at its
// start value. On a PC each run starts so; the tests, the fuzz targets and the
// benchmarks, which run the program's code again and again in one process,
// call resetProgramState() before each run. A new global of the program is
// added there, so that none leaks from one run into the next. (The
// configuration runner's line buffer is its own, and each run sets it anew.)
#pragma once

namespace kpz {

void resetProgramState();

}  // namespace kpz
