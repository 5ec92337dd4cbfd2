// What the console has changed in the look of the host terminal, kept where a
// signal handler can read it. A run stopped from outside (SIGTSTP) gives the
// shell the terminal's own cursor and colours while it is stopped; when it
// continues the cursor is hidden again, and the console sends its colours
// again before its next text.
#pragma once

#include <csignal>

namespace kpz::pc {

struct TerminalLook {
  // The console has hidden the terminal's cursor.
  volatile std::sig_atomic_t cursorHidden = 0;
  // The console has set colours of its own on the terminal.
  volatile std::sig_atomic_t coloured = 0;
  // Counted up each time a handler gives the terminal its own colours back.
  volatile std::sig_atomic_t coloursReset = 0;
};

extern TerminalLook terminalLook;

}  // namespace kpz::pc
