// What happened on the line, worked out from a trace: the stages of the
// download, the verdicts, the modem's flow-control holds, the bit rates the
// PC's line was set to, and whatever no well-behaved line would show.
//
// The stages come from the bytes themselves, so that a trace of kpz on a real
// line, which carries only the machine's comments, reads as well as one of the
// simulated modem: the wake-up sequence opens a handshake; the first sign-on
// value answers it; the speed probe and its echo at 9600 bps follow; then four
// identification bytes, and the stage byte with its stage code (or a single
// 0: the modem refused); the modem's two erase reports; the image, until the
// first byte from the modem that is no flow control, which is the verdict (or
// the error that broke the stream off); the reset pause before the next
// wake-up; and after the modem code's verdict of success the configuration
// file's command lines. The comments add what only they know: the speed the
// PC's UART or the host's device was set to ("UART divisor 2, 57600 bps",
// "device speed 57600 bps") and the rate the modem heard the wake-up sequence
// at.
//
// XON and XOFF from the modem are flow control from the first image stream
// on (before it they are ordinary bytes, as for the program), or throughout a
// trace in which no handshake can be found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trace/trace_reader.h"

namespace kpz::trace {

enum class StageKind : std::uint8_t {
  kWakeUp,          // the wake-up sequence and the modem's sign-on
  kProbe,           // the speed probe at 19200 bps and its echo at 9600 bps
  kIdentification,  // four bytes from the modem; the stage byte and code, or a refusal
  kErase,           // the modem's two reports while it erases its flash memory
  kLoader,          // the loader image, first byte to last
  kLoaderCheck,     // the modem checks the loader: from its last byte to the verdict
  kReset,           // the pause while the modem starts the loader
  kModemCode,       // the modem code image, first byte to last
  kModemCodeCheck,  // from the modem code's last byte to the verdict
  kImage,           // an image after a stage code that is neither the loader's nor the modem code's
  kImageCheck,
  kConfiguration,  // after the modem code: the configuration file's lines and the replies
  kOther,          // bytes outside the exchange (before any handshake, after a failure)
};

const char* stageName(StageKind kind);  // "wake-up", "modem code check", ...
// The loader, the modem code or another image.
inline bool isImageStream(StageKind kind) {
  return kind == StageKind::kLoader || kind == StageKind::kModemCode || kind == StageKind::kImage;
}

// What a byte from the modem means as a report ("erasing", "bad CRC"); null
// for a byte that is none.
const char* reportName(std::uint8_t byte);
// The byte in decimal, as the program prints its status codes, and its name
// when it has one: "25 (bad CRC)", "65".
std::string describeReport(std::uint8_t byte);

struct Stage {
  StageKind kind = StageKind::kOther;
  Nanoseconds start = 0;
  Nanoseconds end = 0;
  std::size_t firstFrame = 0;  // its frames are [firstFrame, endFrame) of the trace
  std::size_t endFrame = 0;
  std::size_t txFrames = 0;
  std::size_t rxFrames = 0;
  std::string note;  // what its bytes said: "sign-on 4B", "reports 21, 22"

  Nanoseconds duration() const { return end - start; }
};

struct Verdict {
  StageKind stage = StageKind::kOther;  // the image stream it ends
  std::uint8_t byte = 0;
  Nanoseconds time = 0;  // the end of its frame
  std::uint32_t line = 0;
};

// The modem held the line: from the end of its XOFF to the end of its XON.
struct Hold {
  Nanoseconds start = 0;
  Nanoseconds end = 0;
  bool released = false;       // an XON came; else held until the trace ends
  std::size_t framesSent = 0;  // PC frames that started while it was held
  std::uint32_t line = 0;      // of the XOFF
};

// The PC's line setting from `start` to `end`.
struct RateSpan {
  Nanoseconds start = 0;
  Nanoseconds end = 0;
  std::uint32_t bitsPerSecond = 0;
};

// Something no well-behaved line shows, counted, with where it first showed.
struct Oddity {
  std::string what;
  std::size_t count = 0;
  Nanoseconds first = 0;
  std::uint32_t line = 0;
};

// A comment of the trace worth showing beside the stages: what the modem or
// the host's device said, not the rate changes the spans already give.
struct Note {
  Nanoseconds time = 0;
  std::string text;
  std::uint32_t line = 0;
};

// A UART's holding register is loaded while the shift register sends, so one
// more frame may start after an XOFF has arrived before the PC can stop.
inline constexpr std::size_t kFramesInFlightAfterXoff = 1;

// An image's bytes and records, as kpz's trace names them (image_sizes.h).
struct ImageSize {
  std::uint64_t bytes = 0;
  std::uint64_t records = 0;
};

// What a stage's bytes carry beyond their counts, for a record of the run
// that names fewer, larger stages (stage_tally.h): one per stage of the
// timeline, alike indexed.
struct StageTally {
  // The start and rate of the PC's first frame in the stage.
  std::optional<Nanoseconds> firstTxStart;
  std::uint32_t firstTxRate = 0;
  std::size_t rxAfterFirstTx = 0;  // the modem's frames in the stage after that one
  // Whole image records among the PC's frames, from the image's first byte
  // on until the next wake-up: the stream, and what the PC still sent after
  // the modem stopped it.
  std::size_t records = 0;
  // An identification: the image the stage code names (loader, modem code
  // or another), or that the PC refused the modem.
  std::optional<StageKind> announced;
  bool refused = false;
  std::optional<std::uint8_t> secondReport;  // an erase: the modem's second report
  std::size_t lines = 0;                     // a configuration: carriage returns the PC sent
};

// A frame of the modem's, as the last one heard.
struct HeardFrame {
  Nanoseconds end = 0;
  std::uint8_t byte = 0;
};

struct Timeline {
  std::vector<Stage> stages;
  std::vector<StageTally> tallies;  // one per stage
  std::optional<HeardFrame> lastHeard;
  std::vector<Verdict> verdicts;
  std::vector<Hold> holds;
  std::vector<RateSpan> rates;
  bool ratesFromComments = false;  // else worked out from the frames' rates
  std::vector<Oddity> oddities;
  std::vector<Note> notes;
  Nanoseconds end = 0;  // the last time stamp of the trace
  // The images' sizes, when the trace's comments give them.
  std::optional<ImageSize> loaderSize;
  std::optional<ImageSize> modemCodeSize;
};

Timeline buildTimeline(const TraceFile& trace);

}  // namespace kpz::trace
