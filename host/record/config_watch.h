// The configuration file's lines as they go out, watched from the machine's
// side, so that standard error can say when one could not be sent. The
// program itself is silent about it: when the modem holds the line stopped
// (XOFF) past its waits, for example because it echoed a Ctrl-S from the file,
// the runner leaves the rest of the file unsent and prints nothing.
//
// Each line of the file goes out as its characters and one carriage return,
// and the file's own carriage returns are dropped as it is read, so the
// carriage returns the PC sends after the file was opened count the lines
// that went out whole.
#pragma once

#include <cstdint>
#include <string>

#include "pc/dos.h"
#include "sim/serial_line.h"

namespace kpz::host {

class ConfigLineWatch {
 public:
  // Watches every text file the program opens through dos (the program opens
  // only its configuration file).
  ConfigLineWatch(pc::DosEnvironment& dos, const pc::SerialLine& line);

  // After the run: empty when no file was opened or every line of it went out
  // whole; otherwise which line could not be sent, and why as far as the line
  // shows it. No program prefix, no line break.
  std::string unsentLine() const;

 private:
  pc::DosEnvironment& dos_;
  const pc::SerialLine& line_;
  bool opened_ = false;
  std::uint64_t returnsBefore_ = 0;  // carriage returns the PC had sent at the open
  std::uint64_t xoffsBefore_ = 0;    // and XOFF and XON the far end had sent
  std::uint64_t xonsBefore_ = 0;
};

// A line of the file as the user would recognise it: printable characters as
// they are, control characters as ^X (Ctrl-S shows as ^S).
std::string visibleLine(const std::string& text);

}  // namespace kpz::host
