#include "host/cli/version.h"

#include <cstdio>

#include "image/embedded_streams.h"

namespace kpz::host {

std::string kpzVersion() {
  char images[160];
  std::snprintf(images, sizeof images,
                "loader image: %zu bytes\n"
                "modem code image: %zu bytes, CRC-16 0x%04X\n",
                loaderStream().size(), modemCodeStream().size(),
                static_cast<unsigned>(expectedModemCodeCrc));
  return "kpz " + std::string(projectVersion()) + "\n" + images;
}

std::string kpzModemVersion() {
  return "kpz-modem " + std::string(projectVersion()) + "\n";
}

std::string kpzTraceVersion() {
  return "kpz-trace " + std::string(projectVersion()) + "\n";
}

}  // namespace kpz::host
