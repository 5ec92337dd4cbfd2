// Any text through the Intel HEX reader: it never reads outside the text,
// refuses with one line naming the file and a line, and what it takes is a
// stream the modem reads through to its End Of File record, which written
// back as text reads again to the same stream. The first input byte picks the
// limits and whether every line's checksum is made right first, so that random
// inputs also reach the structure checks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "firmware/hex_file.h"
#include "firmware/image_records.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "hex reader: %s\n", what);
    std::abort();
  }
}

int digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Rewrites the last two digits of every line of hex digits so that its bytes add up to 0.
std::string withChecksums(std::string text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end;
    std::size_t last = end;
    if (last > start && text[last - 1] == '\r') {
      --last;
    }
    bool digits = last - start >= 3 && text[start] == ':' && (last - start - 1) % 2 == 0;
    unsigned sum = 0;
    for (std::size_t i = start + 1; digits && i + 2 < last; i += 2) {
      digits = digit(text[i]) >= 0 && digit(text[i + 1]) >= 0;
      sum += digits ? static_cast<unsigned>(digit(text[i]) * 16 + digit(text[i + 1])) : 0;
    }
    if (digits) {
      const unsigned checksum = (0x100 - (sum & 0xFF)) & 0xFF;
      text[last - 2] = kDigits[checksum >> 4];
      text[last - 1] = kDigits[checksum & 0xF];
    }
    start = end + 1;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const auto& limits =
      (data[0] & 1) != 0 ? kpz::firmware::kLoaderLimits : kpz::firmware::kModemCodeLimits;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 2) != 0) {
    text = withChecksums(std::move(text));
  }
  const kpz::firmware::HexReadResult read = kpz::firmware::readHexText(text, "f.hex", limits);
  if (!read.error.empty()) {
    check(read.error.rfind("f.hex:", 0) == 0, "a refusal that does not name the file");
    check(read.error.find('\n') == std::string::npos, "a refusal of more than one line");
    check(read.stream.empty(), "a refused file that left a stream");
    return 0;
  }
  check(read.stream.size() <= limits.maxBytes, "a stream larger than the store holds");
  const kpz::firmware::RawReadResult raw = kpz::firmware::readRawStream(read.stream);
  check(raw.error.empty(), "a stream taken that does not read as records");
  const kpz::firmware::HexReadResult back =
      kpz::firmware::readHexText(kpz::firmware::hexTextOf(read.stream), "f.hex", limits);
  check(back.error.empty() && back.stream == read.stream, "a stream that does not read back");
  return 0;
}
