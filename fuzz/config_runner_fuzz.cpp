// Any content of the configuration file, through the same reads and the same
// splitting the runner does: every character of the file goes out exactly once
// and in order, each line end becomes one carriage return, a last line without
// one still gets it, and nothing is read outside what the read stored.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "protocol/config_lines.h"
#include "protocol/config_runner.h"

namespace {

// A text file as DOS reads it: carriage returns dropped, Ctrl-Z ends it.
struct TextFile {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position = 0;

  int nextCharacter() {
    while (position < size) {
      const std::uint8_t value = data[position++];
      if (value == 26) {
        position = size;
        return -1;
      }
      if (value != '\r') {
        return value;
      }
    }
    return -1;
  }

  // fgets: up to size - 1 characters through the next line feed, then a zero.
  int readLine(char* buffer, int room) {
    int count = 0;
    while (count < room - 1) {
      const int character = nextCharacter();
      if (character < 0) {
        break;
      }
      buffer[count++] = static_cast<char>(character);
      if (character == '\n') {
        break;
      }
    }
    buffer[count] = '\0';
    return count;
  }
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config runner fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What the file holds once read as text, each line end as the carriage return.
  std::string expected;
  for (std::size_t index = 0; index < size && data[index] != 26; ++index) {
    if (data[index] == '\r') {
      continue;
    }
    expected.push_back(data[index] == '\n' ? '\r' : static_cast<char>(data[index]));
  }
  // Text reading drops every carriage return, so one here came from a line end;
  // a last line without one still ends in a carriage return on the wire.
  if (!expected.empty() && expected.back() != '\r') {
    expected.push_back('\r');
  }

  // The buffer has exactly the runner's room, so the sanitizer sees any stray access.
  const auto buffer = std::make_unique<char[]>(kpz::kConfigLineBuffer);
  TextFile file{data, size};
  kpz::ConfigLineState state;
  std::string sent;
  for (;;) {
    const int readCount = file.readLine(buffer.get(), kpz::kConfigLineBuffer);
    const kpz::ConfigPiece piece =
        kpz::takeConfigPiece(state, buffer.get(), readCount, kpz::kConfigLineBuffer);
    if (piece.sendCount < 0 || piece.sendCount > readCount) {
      fail("a piece reaches past what was read");
    }
    sent.append(buffer.get(), static_cast<std::size_t>(piece.sendCount));
    if (piece.endsLine) {
      sent.push_back('\r');
    }
    if (readCount == 0) {
      break;
    }
  }
  if (state.lineOpen) {
    fail("a line was left open at the end of the file");
  }
  if (sent != expected) {
    fail("the bytes sent differ from the file's lines");
  }
  return 0;
}
