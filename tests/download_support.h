// Shared pieces of the end-to-end tests: running kpz in fast mode and reading
// its line trace, the embedded images, and the texts of a download as the
// user sees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "image/embedded_streams.h"
#include "tests/run_program.h"
#include "trace/trace_reader.h"
#include "wire/contract.h"

namespace kpz::testing {

// The bytes that went one way, in order.
inline std::string bytesSent(const std::vector<trace::Frame>& frames, bool toModem) {
  std::string bytes;
  for (const auto& frame : frames) {
    if (frame.toModem() == toModem) {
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

// kpz in fast mode, in a scratch directory (its own, or the one given), its
// line traced.
struct KpzRun {
  ProgramRun run;
  std::vector<trace::Frame> trace;
  std::vector<trace::Comment> traceComments;  // speed changes and other notes of the machine
  std::string traceText;                      // the trace file as written
};

// Runs the built kpz (or the given build of it) with these arguments after
// --fast and --trace, and these keys on standard input.
inline KpzRun runKpz(std::vector<std::string> arguments, const std::string& keys = "",
                     const ScratchDirectory* directory = nullptr,
                     const std::string& binary = KPZ_BINARY) {
  ScratchDirectory own;
  const ScratchDirectory& where = directory != nullptr ? *directory : own;
  const auto tracePath = where.path() / "line.trace";
  arguments.insert(arguments.begin(), {"--fast", "--trace=" + tracePath.string()});
  KpzRun result;
  result.run = runProgram(binary, arguments, {keys, where.path()});
  if (std::filesystem::exists(tracePath)) {
    std::ifstream file(tracePath, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    result.traceText = bytes.str();
    trace::TraceFile parsed = trace::parseTrace(result.traceText, tracePath.string());
    result.trace = std::move(parsed.frames);
    result.traceComments = std::move(parsed.comments);
  }
  return result;
}

inline constexpr const char* kLookingForModem = "  Looking for modem...\n";
inline constexpr const char* kWaitingForReset = "  Waiting for modem to reset...\n";
inline constexpr const char* kSuccessMessage = "  Modem reports successful download!\n";

// Standard output is a pipe here, and with --raw-output it gets the bytes as
// DOS writes them: the program's text leaves in 512-byte blocks while the
// progress blocks go straight to the handle, so they show up after the last
// whole block of text written before them.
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
