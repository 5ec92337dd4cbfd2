// kpz: the program on the simulated PC, its serial card wired to the simulated
// modem or to a host serial device.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/dump_image.h"
#include "host/options.h"

namespace kpz::host {
namespace {

void say(const std::string& message) {
  std::fprintf(stderr, "kpz: %s\n", message.c_str());
}

int runProgram(const KpzOptions&) {
  say("the simulated PC is not part of this build yet");
  return 69;  // EX_UNAVAILABLE
}

}  // namespace
}  // namespace kpz::host

int main(int argc, char* argv[]) {
  using namespace kpz::host;
  const KpzOptionsResult parsed = parseKpzOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kpz: %s\nTry 'kpz --help' for more information.\n", parsed.error.c_str());
    return parsed.exitCode;
  }
  const KpzOptions& options = parsed.options;
  if (options.help) {
    std::fputs(kpzUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(kpzVersion().c_str(), stdout);
    return 0;
  }
  if (!options.dumpImage.empty()) {
    return dumpImage(options.dumpImage, stdout);
  }
  try {
    return runProgram(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kpz: %s\n", error.what());
    return 70;  // EX_SOFTWARE
  }
}
