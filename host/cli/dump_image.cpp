/*
 * Turns an image the program carries into Intel HEX text on a stream that the caller opens and
 * closes. An unknown name comes back as an empty record stream, which dumpImage takes as the sign
 * of a usage error.
 */
#include "host/cli/dump_image.h"

#include <sysexits.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "firmware/hex_file.h"
#include "image/embedded_streams.h"

namespace kpz::host {
namespace {}  // namespace

std::vector<std::uint8_t> embeddedImage(std::string_view which) {
  if (which == "loader") {
    return loaderStream();
  }
  if (which == "modem") {
    return modemCodeStream();
  }
  return {};
}

int dumpImage(std::string_view which, std::FILE* out) {
  const std::vector<std::uint8_t> stream = embeddedImage(which);
  if (stream.empty()) {
    std::fprintf(stderr, "kpz: --dump-image takes 'loader' or 'modem', not '%.*s'\n",
                 static_cast<int>(which.size()), which.data());
    return EX_USAGE;
  }
  const std::string text = firmware::hexTextOf(stream);
  // A short write sets the stream's error indicator, which the check below reads.
  std::fwrite(text.data(), 1, text.size(), out);
  // Flushing here brings out a write error while it can still be reported, not at a later close;
  // ferror adds what the fwrite above ran into.
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    std::fprintf(stderr, "kpz: cannot write the %.*s image: %s\n", static_cast<int>(which.size()),
                 which.data(), std::strerror(errno));
    return EX_IOERR;
  }
  return 0;
}

}  // namespace kpz::host
