// Shared pieces of the download and configuration file tests: running kpz in
// fast mode, reading its line trace, the embedded images, and the texts of a
// download as the user sees them.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/embedded_streams.h"
#include "tests/run_program.h"
#include "wire/contract.h"

namespace kpz::testing {

// One frame of the trace: `SECONDS DIR HH BPS`.
struct TraceFrame {
  double seconds = 0;
  bool toModem = false;  // "tx": PC to modem
  std::uint8_t byte = 0;
  std::uint32_t bitsPerSecond = 0;
};

// The frames of a trace; its comment lines go to comments when given.
inline std::vector<TraceFrame> readTrace(const std::filesystem::path& path,
                                         std::vector<std::string>* comments = nullptr) {
  std::ifstream file(path);
  std::vector<TraceFrame> frames;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') {
      if (comments != nullptr && !line.empty()) {
        comments->push_back(line);
      }
      continue;
    }
    std::istringstream fields(line);
    TraceFrame frame;
    std::string direction;
    unsigned byte = 0;
    fields >> frame.seconds >> direction >> std::hex >> byte >> std::dec >> frame.bitsPerSecond;
    if (!fields || (direction != "tx" && direction != "rx")) {
      throw std::runtime_error("bad trace line: " + line);
    }
    frame.toModem = direction == "tx";
    frame.byte = static_cast<std::uint8_t>(byte);
    frames.push_back(frame);
  }
  return frames;
}

// The bytes that went one way, in order.
inline std::string bytesSent(const std::vector<TraceFrame>& frames, bool toModem) {
  std::string bytes;
  for (const auto& frame : frames) {
    if (frame.toModem == toModem) {
      bytes.push_back(static_cast<char>(frame.byte));
    }
  }
  return bytes;
}

inline std::string loaderImage() {
  const std::vector<std::uint8_t> stream = loaderStream();
  return {stream.begin(), stream.end()};
}

inline std::string modemCodeImage() {
  const std::vector<std::uint8_t> stream = modemCodeStream();
  return {stream.begin(), stream.end()};
}

inline std::string bytesOf(const auto& array) {
  return {array.begin(), array.end()};
}

// Everything the PC sends in a download before any configuration line: each
// handshake's wake-up, probe, stage byte and stage code, then the image.
inline std::string expectedToModem() {
  const std::string wakeUp = bytesOf(wire::wakeUpSequence);
  const std::string probe(1, static_cast<char>(wire::speedProbe));
  return wakeUp + probe + std::string(1, wire::kLoaderStage) + bytesOf(wire::loaderStageCode) +
         loaderImage() + wakeUp + probe + std::string(1, wire::kModemCodeStage) +
         bytesOf(wire::modemCodeStageCode) + modemCodeImage();
}

// kpz in fast mode with the simulated modem, in its own scratch directory.
struct KpzRun {
  ProgramRun run;
  std::vector<TraceFrame> trace;
  std::vector<std::string> traceComments;  // speed changes and other notes of the machine
};

inline KpzRun runKpz(std::vector<std::string> arguments, const std::string& keys = "",
                     const ScratchDirectory* directory = nullptr) {
  ScratchDirectory own;
  const ScratchDirectory& where = directory != nullptr ? *directory : own;
  const auto tracePath = where.path() / "line.trace";
  arguments.insert(arguments.begin(), {"--fast", "--trace=" + tracePath.string()});
  KpzRun result;
  result.run = runProgram(KPZ_BINARY, arguments, {keys, where.path()});
  if (std::filesystem::exists(tracePath)) {
    result.trace = readTrace(tracePath, &result.traceComments);
  }
  return result;
}

inline constexpr const char* kLookingForModem = "  Looking for modem...\n";
inline constexpr const char* kWaitingForReset = "  Waiting for modem to reset...\n";
inline constexpr const char* kSuccessMessage = "  Modem reports successful download!\n";

// Standard output is a pipe here, so the program's text leaves in 512-byte
// blocks while the progress blocks go straight to the handle: they show up
// after the last whole block of text written before them.
inline std::string withProgressBlocks(const std::string& text, std::size_t barEnd, int blocks) {
  constexpr std::size_t kStdoutBlock = 512;  // bytes
  const std::size_t flushed = barEnd / kStdoutBlock * kStdoutBlock;
  return text.substr(0, flushed) + std::string(static_cast<std::size_t>(blocks), '\xDB') +
         text.substr(flushed);
}

// What the stages print with the display on, from the first handshake to the
// modem code's CRC line; barEnd receives where the empty bar ends.
inline std::string displayedStages(std::size_t textBefore, std::size_t* barEnd) {
  std::string text = std::string(kLookingForModem) + "  Erasing *FLASH* memory\n" +
                     "  Transmitting Loader...\n" + "  Modem Calculating CRC...\n" +
                     kWaitingForReset + kLookingForModem + "  Erasing *FLASH* memory\n" +
                     "  Transmitting Modem Code...\n" + "  " + std::string(50, '\xB0') +
                     std::string(50, '\b');
  *barEnd = textBefore + text.size();
  return text + "\n  Modem Calculating CRC...\n";
}

}  // namespace kpz::testing
