// Where the run's output goes on the host: the program's standard output, and
// the screen (what the program draws through the console library, the PC's
// monitor).
//
// The screen is the controlling terminal whenever there is one, also when
// standard output is redirected, as a PC's monitor stays a monitor when a
// program's output goes to a file. A standard output that is not a terminal
// gets a log (host/console/log_renderer.h), and when there is no terminal at all the
// screen's text joins that log. --raw-output gives standard output the
// program's bytes as a DOS machine writes them instead. A terminal whose TERM
// is dumb or unknown gets the log form too, without cursor addressing; NO_COLOR
// (set and not empty) leaves out every colour sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/console/terminfo.h"

namespace kpz::host {

enum class StandardOutputForm : std::uint8_t {
  kConsole,  // a terminal: standard output is the PC's console, drawn on the screen
  kLog,      // UTF-8 lines
  kRaw,      // the program's bytes, as DOS writes them to a file
};

enum class ScreenForm : std::uint8_t {
  kTerminal,     // drawn on a terminal with cursor addressing (ECMA-48)
  kTerminalLog,  // on a dumb terminal: the screen's text as lines
  kInLog,        // no terminal: the screen's text joins standard output's log
  kNone,         // no terminal, raw output: the screen is not shown
};

struct OutputPlan {
  StandardOutputForm standardOutput = StandardOutputForm::kConsole;
  ScreenForm screen = ScreenForm::kTerminal;
  bool screenIsStandardOutput = true;  // else the controlling terminal, opened apart
  bool colour = true;
};

struct HostOutput {
  bool standardOutputIsTerminal = false;
  bool controllingTerminal = false;  // /dev/tty can be opened
  std::string term;                  // TERM, empty when unset
  std::string noColor;               // NO_COLOR, empty when unset
  bool rawOutput = false;            // --raw-output
};

// What a terminal's description says of cursor addressing; nullopt when the
// host has no description of it.
using TermDescription = std::function<std::optional<bool>(std::string_view)>;

// Whether TERM names a terminal that takes cursor addressing: as its
// description says (terminfo's "cup"), or, when the host has none, as the
// terminal families that all take it do.
bool termAddressesCursor(std::string_view term, const TermDescription& describe);

OutputPlan planOutput(const HostOutput& host,
                      const TermDescription& describe = terminfoCursorAddressing);

}  // namespace kpz::host
