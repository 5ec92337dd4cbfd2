/*
 * Prints the loader or modem image as text, one line of hexadecimal digits per record.
 * embeddedImage gathers the image's bytes into one stream, and dumpImage walks it, using each
 * record's leading length byte to find where the next begins. main fills the image store before it
 * calls dumpImage.
 */
#include "host/dump_image.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "image/image_store.h"

namespace kpz::host {
namespace {

constexpr int kExitUsage = 64;              // sysexits.h EX_USAGE
constexpr int kExitIoError = 74;            // sysexits.h EX_IOERR
constexpr std::size_t kRecordOverhead = 5;  // length, address, type, checksum bytes

}  // namespace

std::vector<std::uint8_t> embeddedImage(std::string_view which) {
  std::vector<std::uint8_t> stream;
  if (which == "loader") {
    const std::uint8_t* block = paragraphBytes(loaderBase);
    stream.assign(block, block + loaderLength);
  } else if (which == "modem") {
    for (int entry = 0; entry < kModemCodeChunkCount; ++entry) {
      const std::uint8_t* block = paragraphBytes(modemCodeChunks.base[entry]);
      stream.insert(stream.end(), block, block + modemCodeChunks.length[entry]);
    }
  }
  return stream;
}

int dumpImage(std::string_view which, std::FILE* out) {
  const std::vector<std::uint8_t> stream = embeddedImage(which);
  // embeddedImage returns no bytes for a name it does not know, so emptiness is the test for a bad
  // argument.
  if (stream.empty()) {
    std::fprintf(stderr, "kpz: --dump-image takes 'loader' or 'modem', not '%.*s'\n",
                 static_cast<int>(which.size()), which.data());
    return kExitUsage;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    // The build checked every record, so each one's length byte fits the
    // stream; the bound only keeps a damaged image from reading past it.
    const std::size_t size =
        std::min(stream.size() - offset, kRecordOverhead + std::size_t{stream[offset]});
    // A length byte of 0x10 makes size 5 + 16 = 21, so the line is a colon, 42 digits and a
    // newline.
    line.assign(1, ':');
    for (std::size_t i = offset; i < offset + size; ++i) {
      line.push_back(kDigits[stream[i] >> 4]);
      line.push_back(kDigits[stream[i] & 0xFu]);
    }
    line.push_back('\n');
    // A short write leaves the stream's error flag set, which the ferror check after the loop
    // turns into exit code 74.
    if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
      break;
    }
    offset += size;
  }
  if (std::fflush(out) != 0 || std::ferror(out) != 0) {
    std::fprintf(stderr, "kpz: cannot write the %.*s image: %s\n", static_cast<int>(which.size()),
                 which.data(), std::strerror(errno));
    return kExitIoError;
  }
  return 0;
}

}  // namespace kpz::host
