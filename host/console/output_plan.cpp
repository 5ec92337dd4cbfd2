#include "host/console/output_plan.h"

namespace kpz::host {

namespace {

// Terminal families that all take ECMA-48 cursor addressing, for hosts that
// keep no terminfo description of the terminal.
constexpr std::string_view kFamilies[] = {
    "xterm",  "screen",  "tmux",    "linux", "vt1",       "vt2",     "vt3",        "vt4", "vt5",
    "rxvt",   "ansi",    "konsole", "gnome", "alacritty", "kitty",   "foot",       "st-", "putty",
    "cygwin", "wezterm", "iterm",   "eterm", "mlterm",    "contour", "ms-terminal"};

}  // namespace

bool termAddressesCursor(std::string_view term, const TermDescription& describe) {
  if (term.empty() || term == "dumb" || term == "unknown") {
    return false;
  }
  // The terminal's own description says it, when there is one.
  if (describe) {
    if (const std::optional<bool> addressing = describe(term)) {
      return *addressing;
    }
  }
  for (const std::string_view family : kFamilies) {
    if (term.substr(0, family.size()) == family) {
      return true;
    }
  }
  return false;
}

OutputPlan planOutput(const HostOutput& host, const TermDescription& describe) {
  OutputPlan plan;
  plan.colour = host.noColor.empty();
  const bool addressing = termAddressesCursor(host.term, describe);
  if (host.standardOutputIsTerminal) {
    // The console, as on a PC; a dumb terminal gets it as a log unless the
    // program's own bytes were asked for.
    plan.screenIsStandardOutput = true;
    if (addressing || host.rawOutput) {
      plan.standardOutput = StandardOutputForm::kConsole;
      plan.screen = ScreenForm::kTerminal;
    } else {
      plan.standardOutput = StandardOutputForm::kLog;
      plan.screen = ScreenForm::kInLog;
    }
    return plan;
  }
  plan.standardOutput = host.rawOutput ? StandardOutputForm::kRaw : StandardOutputForm::kLog;
  plan.screenIsStandardOutput = false;
  if (host.controllingTerminal) {
    plan.screen = addressing ? ScreenForm::kTerminal : ScreenForm::kTerminalLog;
  } else {
    plan.screen = host.rawOutput ? ScreenForm::kNone : ScreenForm::kInLog;
  }
  return plan;
}

}  // namespace kpz::host
