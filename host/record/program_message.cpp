/*
 * Prints a status message into a temporary in-memory DOS environment, cuts out its first line and
 * makes the caller's environment current again.
 */
#include "host/record/program_message.h"

#include "pc/dos.h"
#include "status/messages.h"

namespace kpz::host {

std::string programMessage(StatusCode status) {
  pc::DosEnvironment* previous =
      pc::DosEnvironment::hasCurrent() ? &pc::DosEnvironment::current() : nullptr;
  std::string text;
  {
    pc::MemorySink sink;
    pc::KeyQueue keys;
    pc::DosEnvironment aside(sink, keys);
    aside.makeCurrent();
    printMessage(status);
    aside.flush();
    text = sink.bytes();
  }
  if (previous != nullptr) {
    previous->makeCurrent();
  }
  // Blanks go first, so the line end is sought after them; output of blanks alone gives an empty
  // string.
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) {
    return "";
  }
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace kpz::host
