// The record of a run that `--summary=FILE` leaves, and the line standard
// error gets when a run fails in the handshake or in a stage.
//
// The summary is one JSON object, written when the run ends however it ends,
// into a temporary file beside FILE that is then renamed to FILE: a station
// that reads FILE sees a whole record or the one before it, never half of one.
// Its members are described in the kpz manual (SUMMARY).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/record/run_record.h"
#include "pc/uart.h"
#include "trace/summary.h"

namespace kpz::host {

// What the run was set up with.
// The record of one image sent: where it came from, so that a station knows
// which firmware went onto which unit.
struct FirmwareRecord {
  std::string source;  // "built-in test firmware", "embedded at build time", "file"
  std::string path;    // the Intel HEX file; empty for the test firmware
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
  std::uint16_t crc = 0;  // CRC-16/MCRF4XX of the image's bytes
};

struct RunSetup {
  std::string version;  // "1.0.0"
  std::string started;  // UTC, ISO 8601
  std::string farEnd;   // empty: the simulated modem; else the device's path
  pc::UartModel uart = pc::UartModel::k16550;
  std::uint16_t base = 0x2F8;
  std::uint8_t irq = 3;
  bool simulatedClock = true;  // fast mode: the run's time is the virtual clock's
  FirmwareRecord loader;
  FirmwareRecord modemCode;
};

// How the run ended.
struct RunOutcome {
  std::optional<int> status;  // the program's final status; none when the host ended the run
  std::string message;        // the program's final message, or why the host ended the run
  int exitCode = 0;
  double seconds = 0;     // the run's duration, on the clock RunSetup names
  bool lineLost = false;  // the device in place of the modem hung up or failed
};

// "2026-12-24T03:15:12Z".
std::string utcTimestamp(std::chrono::system_clock::time_point time);

// `record`: the run's stages; `line`: the trace library's figures of the
// run's frames (host/record/line_feed.h), for the holds and the streams'
// line use.
std::string summaryJson(const RunSetup& setup, const RunRecord& record, const trace::Summary& line,
                        const RunOutcome& outcome);

// The failure line, without the program's prefix: the far end, the speeds
// tried, the stage, the bytes sent so far and what the modem said last, and
// when. `end` is the time the run ended, on the line's clock.
// `unansweredPorts`: the I/O ports the program used where no device answers,
// which name the fix when nothing reached the line.
std::string failureLine(const RunSetup& setup, const RunRecord& record, pc::Nanoseconds end,
                        const std::vector<std::uint16_t>& unansweredPorts = {});

// A file written whole or not at all.
class SummaryFile {
 public:
  // Creates the temporary file beside `path`, so that a path that cannot be
  // written fails before the run. Only a regular file, or nothing, may be at
  // `path`: a directory, a device, a pipe or a symbolic link is refused, since
  // the record replaces what is there. Throws std::runtime_error (or
  // std::system_error) naming the file.
  explicit SummaryFile(std::filesystem::path path);
  // Removes the temporary file when the record was never committed.
  ~SummaryFile();
  SummaryFile(const SummaryFile&) = delete;
  SummaryFile& operator=(const SummaryFile&) = delete;

  // Writes the text, flushes it to the disk and renames the temporary file
  // to the path. Throws std::runtime_error naming the file.
  void commit(std::string_view text);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path temporary_;
  int descriptor_ = -1;
};

}  // namespace kpz::host
