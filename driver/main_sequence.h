// The program's entry: the run from the first switch to the exit code.
#pragma once

namespace kpz {

// argv[0] is the program's name and is not looked at; every further entry is
// one switch. Returns the exit code.
int kpzMain(int argc, char* argv[]);
// The Ctrl-Break handler: discards waiting keys and lets the program go on.
int breakHandler();

}  // namespace kpz
