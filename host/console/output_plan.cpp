#include "host/console/output_plan.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace kpz::host {

namespace {

// Terminal families that all take ECMA-48 cursor addressing, for hosts that
// keep no terminfo descriptions.
constexpr std::string_view kFamilies[] = {
    "xterm",  "screen",  "tmux",    "linux", "vt1",       "vt2",     "vt3",        "vt4", "vt5",
    "rxvt",   "ansi",    "konsole", "gnome", "alacritty", "kitty",   "foot",       "st-", "putty",
    "cygwin", "wezterm", "iterm",   "eterm", "mlterm",    "contour", "ms-terminal"};

}  // namespace

bool terminfoKnows(std::string_view term) {
  if (term.empty() || term.find('/') != std::string_view::npos) {
    return false;
  }
  std::vector<std::filesystem::path> directories;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0') {
    directories.emplace_back(own);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    directories.push_back(std::filesystem::path(home) / ".terminfo");
  }
  if (const char* list = std::getenv("TERMINFO_DIRS"); list != nullptr) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty()) {
        directories.emplace_back(std::string(entry));
      }
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  for (const char* system :
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo"}) {
    directories.emplace_back(system);
  }
  const std::string name(term);
  char hexFirst[3];
  std::snprintf(hexFirst, sizeof hexFirst, "%02x", static_cast<unsigned char>(name[0]));
  std::error_code error;
  for (const auto& directory : directories) {
    // Entries lie under their first letter, or its hexadecimal code (macOS).
    if (std::filesystem::exists(directory / name.substr(0, 1) / name, error) ||
        std::filesystem::exists(directory / hexFirst / name, error)) {
      return true;
    }
  }
  return false;
}

bool termAddressesCursor(std::string_view term,
                         const std::function<bool(std::string_view)>& known) {
  if (term.empty() || term == "dumb" || term == "unknown") {
    return false;
  }
  for (const std::string_view family : kFamilies) {
    if (term.substr(0, family.size()) == family) {
      return true;
    }
  }
  return known && known(term);
}

OutputPlan planOutput(const HostOutput& host, const std::function<bool(std::string_view)>& known) {
  OutputPlan plan;
  plan.colour = host.noColor.empty();
  const bool addressing = termAddressesCursor(host.term, known);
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
