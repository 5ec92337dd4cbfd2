// The exit code of a run that the machine ended: the process's word for how it
// ended, in the sysexits.h codes and a shell's 128 + signal.
#pragma once

#include "pc/machine.h"

namespace kpz::host {

// 66 (no input) when no key can come, 70 (software) when the program waits
// where nothing can reach it, 130 when its Ctrl-C handler ended it (as a shell
// reports SIGINT), 128 + N when signal N stopped it.
int exitCodeFor(const pc::RunEnded& ended);

}  // namespace kpz::host
