// Descriptors 0, 1 and 2 are standard input, output and error. A program
// started with one of them closed would hand that number to the next
// descriptor it opens (the machine's wake pipe, a signal pipe, the trace, a
// device), and then read its keys from its own pipe or print into it.
#pragma once

#include <string>

namespace kpz::host {

// Puts /dev/null on each of the three that is closed, opened so that it still
// behaves as a closed descriptor: reads from standard input and writes to the
// two outputs fail (EBADF). Call first thing in main(). Empty on success,
// otherwise why it could not be done.
std::string holdStandardDescriptors();

}  // namespace kpz::host
