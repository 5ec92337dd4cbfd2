// Any content of the configuration file, through the same text-file reads and
// the same splitting the runner does: every character of the file goes out
// exactly once and in order, each line end becomes one carriage return, a last
// line without one still gets it, and nothing is read outside what the read
// stored.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "pc/dos.h"
#include "platform/dos.h"
#include "protocol/config_lines.h"
#include "protocol/config_runner.h"

namespace {

// DOS on the simulated PC, with the fuzz input as "mrk.cfg" in a directory of
// this process's own, read through the same text-file service the runner uses.
class ConfigFileReader {
 public:
  ConfigFileReader()
      : directory_(std::filesystem::temp_directory_path() /
                   ("kpz-config-fuzz-" + std::to_string(::getpid()))),
        dos_(output_, keys_) {
    std::filesystem::create_directories(directory_);
    dos_.setWorkingDirectory(directory_);
  }
  ~ConfigFileReader() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  kpz::Stdio::FileHandle open(const std::uint8_t* data, std::size_t size) {
    dos_.makeCurrent();
    std::ofstream file(directory_ / kpz::kConfigFileName, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    file.close();
    return kpz::Stdio::openTextFile(kpz::kConfigFileName);
  }

 private:
  std::filesystem::path directory_;
  kpz::pc::MemorySink output_;
  kpz::pc::KeyQueue keys_;
  kpz::pc::DosEnvironment dos_;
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

  static ConfigFileReader reader;
  const kpz::Stdio::FileHandle file = reader.open(data, size);
  if (file == kpz::Stdio::kNoFile) {
    fail("the configuration file cannot be opened");
  }
  // The buffer has exactly the runner's room, so the sanitizer sees any stray access.
  const auto buffer = std::make_unique<char[]>(kpz::kConfigLineBuffer);
  kpz::ConfigLineState state;
  std::string sent;
  for (;;) {
    const int readCount = kpz::Stdio::readLine(file, buffer.get(), kpz::kConfigLineBuffer);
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
  kpz::Stdio::closeFile(file);
  if (state.lineOpen) {
    fail("a line was left open at the end of the file");
  }
  if (sent != expected) {
    fail("the bytes sent differ from the file's lines");
  }
  return 0;
}
