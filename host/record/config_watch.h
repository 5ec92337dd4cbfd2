// The configuration file the program reads, watched from the machine's side,
// so that standard error can say when one of its lines could not be sent. The
// program itself is silent about it: when the modem holds the line stopped
// (XOFF) past its waits, for example because it echoed a Ctrl-S from the file,
// the runner leaves the rest of the file unsent and prints nothing.
//
// Each line of the file goes out as its characters and one carriage return,
// and the file's own carriage returns are dropped as it is read, so the
// lines the run's record counts in its configuration stage are the lines that
// went out whole.
#pragma once

#include <cstdint>
#include <string>

#include "host/record/run_record.h"
#include "pc/dos.h"

namespace kpz::host {

class ConfigLineWatch {
 public:
  // Watches every text file the program opens through dos (the program opens
  // only its configuration file).
  explicit ConfigLineWatch(pc::DosEnvironment& dos);

  // After the run, whose record is `record`: empty when no file was opened or
  // every line of it went out whole; otherwise which line could not be sent,
  // and why as far as the line shows it. No program prefix, no line break.
  std::string unsentLine(const RunRecord& record) const;

 private:
  pc::DosEnvironment& dos_;
  bool opened_ = false;
};

// A line of the file as the user would recognise it: printable characters as
// they are, control characters as ^X (Ctrl-S shows as ^S).
std::string visibleLine(const std::string& text);

}  // namespace kpz::host
