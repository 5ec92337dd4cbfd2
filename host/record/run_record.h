// What the host knows of a run: its stages as seen on the serial line and the
// bytes each way. The RunObserver fills it from the frames on the line; the
// summary (--summary) and the failure line on standard error are written from
// it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scheduler.h"

namespace kpz::host {

enum class StageKind : std::uint8_t {
  kHandshake,      // wake-up to the modem's second erase report
  kTransfer,       // an image streamed, up to the modem's verdict
  kReset,          // the pause while the modem starts the loader
  kConfiguration,  // the configuration file's lines after the download
};

enum class Image : std::uint8_t { kNone, kLoader, kModemCode };

// How many bytes and records an image holds.
struct ImageSize {
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
};

// Where an image stands on the line.
struct ImageProgress {
  std::string image;        // "Modem code"
  std::uint64_t sent = 0;   // bytes of it that have gone out
  std::uint64_t total = 0;  // bytes in the whole image
  bool stopped = false;     // the stream ended short of the whole image
  bool complete() const { return total != 0 && sent >= total; }
};

struct StageRecord {
  StageKind kind = StageKind::kHandshake;
  // The image a handshake announces (the one due, before its stage byte goes
  // out) or a transfer sends.
  Image image = Image::kNone;
  pc::Nanoseconds start = 0;  // since power-on
  pc::Nanoseconds end = 0;
  std::uint64_t bytesSent = 0;      // PC to modem in the stage
  std::uint64_t bytesReceived = 0;  // modem to PC, flow control included
  ImageSize imageSent;              // a transfer's image bytes and whole records sent
  ImageSize imageTotal;
  std::uint32_t lines = 0;  // configuration lines sent (carriage returns)
  // The PC's bit rates in the stage, in the order it first used them.
  std::vector<std::uint32_t> speeds;
  // The byte with which the modem ended the stage: a handshake's second erase
  // report, a transfer's verdict (or the error that stopped it).
  std::optional<std::uint8_t> verdict;
  bool rejected = false;   // a handshake in which the PC turned the modem down
  bool completed = false;  // the stage reached its good end

  // "loader handshake", "loader", "reset", "modem code handshake", "modem code", "configuration".
  std::string name() const;
};

struct LineFigures {
  std::uint64_t bytesToModem = 0;
  std::uint64_t bytesFromModem = 0;
  std::optional<pc::Nanoseconds> lastHeardAt;  // the modem's last frame
  std::uint8_t lastHeardByte = 0;
};

// "Loader", "Modem code".
std::string imageName(Image image);

}  // namespace kpz::host
