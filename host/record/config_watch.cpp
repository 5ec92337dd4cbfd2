/*
 * Works out, after a run, which line of the file last read did not go out whole, by setting the
 * record's count of lines sent against the lines read from the file. The observer given to dos
 * holds a pointer to the watch, so the watch must stay where it is while dos can still call it.
 */
#include "host/record/config_watch.h"

namespace kpz::host {
namespace {

constexpr std::uint8_t kDelete = 0x7F;

// The lines the configuration stage sent whole.
std::uint64_t linesSentOf(const RunRecord& record) {
  for (auto stage = record.stages.rbegin(); stage != record.stages.rend(); ++stage) {
    if (stage->kind == StageKind::kConfiguration) {
      return stage->lines;
    }
  }
  return 0;
}

}  // namespace

ConfigLineWatch::ConfigLineWatch(pc::DosEnvironment& dos) : dos_(dos) {
  dos_.setTextFileObserver([this] { opened_ = true; });
}

std::string ConfigLineWatch::unsentLine(const RunRecord& record) const {
  if (!opened_ || dos_.textFilesRead().empty()) {
    return "";
  }
  const pc::TextFileRead& file = dos_.textFilesRead().back();
  const std::uint64_t linesSent = linesSentOf(record);
  if (file.reachedEnd && linesSent >= file.lines.size()) {
    return "";
  }
  const std::uint64_t number = linesSent + 1;
  std::string message = file.name + ": line " + std::to_string(number);
  if (linesSent < file.lines.size()) {
    message += " (\"" + visibleLine(file.lines[linesSent]) + "\")";
  }
  message += " could not be sent whole";
  if (record.line.heldAtEnd) {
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
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control
    // character.
    const auto byte = static_cast<std::uint8_t>(character);
    if (byte < 0x20 || byte == kDelete) {
      shown += '^';
      // Flipping bit 6 gives the caret letter: 0x13 becomes 0x53, S, and 0x7F becomes 0x3F, the
      // question mark.
      shown += static_cast<char>(byte ^ 0x40);
    } else {
      shown += character;
    }
  }
  return shown;
}

}  // namespace kpz::host
