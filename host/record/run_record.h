// What the host knows of a run: its stages as seen on the serial line and the
// bytes each way, in the words of a downloader's record (a handshake, an
// image, the reset, the configuration). They are taken from the trace
// library's reading of the run's frames (trace/timeline.h), which names finer
// stages; the summary (--summary), the failure line and the warnings on
// standard error are written from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/scheduler.h"
#include "trace/timeline.h"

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
  bool erasing = false;    // a handshake whose stage code went out, its erase not yet reported over
  bool completed = false;  // the stage reached its good end

  // "loader handshake", "loader", "reset", "modem code handshake", "modem code", "configuration".
  std::string name() const;
};

struct LineFigures {
  std::uint64_t bytesToModem = 0;
  std::uint64_t bytesFromModem = 0;
  std::optional<pc::Nanoseconds> lastHeardAt;  // the modem's last frame
  std::uint8_t lastHeardByte = 0;
  bool heldAtEnd = false;  // the modem's last XOFF had no XON after it
};

struct RunRecord {
  std::vector<StageRecord> stages;
  LineFigures line;
  // The PC's rate during the first wake-up: the user's bit rate. 0 before it.
  std::uint32_t userRate = 0;

  // The stage under way (or the last one), or nullptr before the first handshake.
  const StageRecord* currentStage() const { return stages.empty() ? nullptr : &stages.back(); }
  // The modem's last verdict on a whole modem code image was 20.
  bool downloadSucceeded() const;
};

// The record of a run whose frames the trace library read as `timeline`, up
// to `end`, when the run ended: a stage still open lasts until then. `loader`
// and `modemCode`: the images the run had to send.
RunRecord recordOf(const trace::Timeline& timeline, ImageSize loader, ImageSize modemCode,
                   pc::Nanoseconds end);

// "Loader", "Modem code".
std::string imageName(Image image);

// The bytes and records of an image held as raw Intel HEX records (a length
// byte, then wire::kRecordOverhead - 1 more bytes and the data).
ImageSize imageSizeOf(const std::vector<std::uint8_t>& stream);

}  // namespace kpz::host
