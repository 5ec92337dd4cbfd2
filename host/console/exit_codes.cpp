/*
 * Maps the way a run ended to a process exit status: kLineLost gives 74, for example, and signal
 * 15 gives 128 + 15 = 143.
 */
#include "host/console/exit_codes.h"

#include <sysexits.h>

#include <csignal>

namespace kpz::host {

int exitCodeFor(const pc::RunEnded& ended) {
  switch (ended.kind()) {
    case pc::RunEnd::kNoInput:
      return EX_NOINPUT;
    case pc::RunEnd::kStranded:
      return EX_SOFTWARE;
    case pc::RunEnd::kBreak:
      return 128 + SIGINT;
    case pc::RunEnd::kSignal:
      return 128 + ended.signal();
    case pc::RunEnd::kLineLost:
      return EX_IOERR;
  }
  return EX_SOFTWARE;
}

}  // namespace kpz::host
