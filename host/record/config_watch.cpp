#include "host/record/config_watch.h"

#include "wire/contract.h"

namespace kpz::host {
namespace {

constexpr std::uint8_t kCarriageReturn = 13;  // ends each command line on the wire
constexpr std::uint8_t kDelete = 0x7F;
using wire::kXoff;
using wire::kXon;

}  // namespace

ConfigLineWatch::ConfigLineWatch(pc::DosEnvironment& dos, const pc::SerialLine& line)
    : dos_(dos), line_(line) {
  dos_.setTextFileObserver([this] {
    opened_ = true;
    returnsBefore_ = line_.framesSent(pc::LineSide::kPc, kCarriageReturn);
    xoffsBefore_ = line_.framesSent(pc::LineSide::kFar, kXoff);
    xonsBefore_ = line_.framesSent(pc::LineSide::kFar, kXon);
  });
}

std::string ConfigLineWatch::unsentLine() const {
  if (!opened_ || dos_.textFilesRead().empty()) {
    return "";
  }
  const pc::TextFileRead& file = dos_.textFilesRead().back();
  const std::uint64_t linesSent =
      line_.framesSent(pc::LineSide::kPc, kCarriageReturn) - returnsBefore_;
  if (file.reachedEnd && linesSent >= file.lines.size()) {
    return "";
  }
  const std::uint64_t number = linesSent + 1;
  std::string message = file.name + ": line " + std::to_string(number);
  if (linesSent < file.lines.size()) {
    message += " (\"" + visibleLine(file.lines[linesSent]) + "\")";
  }
  message += " could not be sent whole";
  const std::uint64_t xoffs = line_.framesSent(pc::LineSide::kFar, kXoff) - xoffsBefore_;
  const std::uint64_t xons = line_.framesSent(pc::LineSide::kFar, kXon) - xonsBefore_;
  if (xoffs > xons) {
    message +=
        ": the modem holds the line stopped with XOFF (as a modem that echoes what it receives "
        "does after a Ctrl-S in the file)";
  } else {
    message += ": the modem did not take it within the program's waits";
  }
  return message + "; it and the lines after it did not reach the modem";
}

std::string visibleLine(const std::string& text) {
  std::string shown;
  for (const char character : text) {
    const auto byte = static_cast<std::uint8_t>(character);
    if (byte < 0x20 || byte == kDelete) {
      shown += '^';
      shown += static_cast<char>(byte ^ 0x40);
    } else {
      shown += character;
    }
  }
  return shown;
}

}  // namespace kpz::host
