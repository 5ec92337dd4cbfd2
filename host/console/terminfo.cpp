#include "host/console/terminfo.h"

#include <unistd.h>

#include <string>

// term.h defines a macro for every capability (lines, columns, bell...): it is
// included here alone, after everything else.
#include <curses.h>
#include <term.h>

namespace kpz::host {

std::optional<bool> terminfoCursorAddressing(std::string_view term) {
  if (term.empty()) {
    return std::nullopt;
  }
  const std::string name(term);
  TERMINAL* const previous = cur_term;
  int error = 0;
  // With `error` given, setupterm says nothing on failure: 0 means no such
  // description, -1 no terminfo database.
  if (setupterm(name.c_str(), STDERR_FILENO, &error) != OK) {
    set_curterm(previous);
    return std::nullopt;
  }
  const char* const cup = tigetstr("cup");
  const bool addressing = cup != nullptr && cup != reinterpret_cast<char*>(-1);
  TERMINAL* const loaded = set_curterm(previous);
  del_curterm(loaded);
  return addressing;
}

}  // namespace kpz::host
