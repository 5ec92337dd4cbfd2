/*
 * Builds the --version text of each program from the one project version; only kpz's goes on to
 * describe firmware.
 */
#include "host/cli/version.h"

#include "host/cli/firmware_files.h"

namespace kpz::host {

std::string kpzVersion() {
  return "kpz " + std::string(projectVersion()) + "\n" + builtInFirmwareText();
}

std::string kpzModemVersion() {
  return "kpz-modem " + std::string(projectVersion()) + "\n";
}

std::string kpzTraceVersion() {
  return "kpz-trace " + std::string(projectVersion()) + "\n";
}

}  // namespace kpz::host
