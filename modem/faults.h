// The named faults with which the simulated modem can be told to misbehave, so
// that every failure path of a downloader can be driven: as typed on a command
// line ("no-echo", "check-byte=0x01", "modem-error=28@40", "noise=0.001@7"), and
// gathered into the one set the modem consults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kpz::modem {

// The noise's seed when noise=P names none: every such run draws the same line.
inline constexpr std::uint64_t kDefaultNoiseSeed = 1;

// One row of the fault table, with its numbers where it takes some.
struct Fault {
  std::string name;                        // as typed: "loader-error", "noise", ...
  std::uint32_t value = 0;                 // N, or S for at-chatty
  std::uint32_t record = 0;                // R, counted from 1
  double probability = 0.0;                // P for noise
  std::uint64_t seed = kDefaultNoiseSeed;  // SEED for noise
  bool none = false;                       // loader-verdict=none, modem-verdict=none
};

// Parses NAME as --modem-fault takes it; nullopt with a message in error.
// N is a byte (decimal, or hex with 0x), R a record number from 1, S whole
// seconds, P a probability from 0 to 1, SEED any 64-bit number (decimal, or
// hex with 0x).
std::optional<Fault> parseFault(std::string_view text, std::string& error);
// The numbers of the modem's options and faults: decimal, or hex with 0x,
// and nothing else in the text.
std::optional<std::uint32_t> parseNumber(std::string_view text);
std::optional<std::uint8_t> parseByte(std::string_view text);
// The fault names, for usage messages, each in the form it is typed
// ("check-byte=N", "loader-error=N@R", ...).
std::vector<std::string> faultNames();

// A byte to send when a given record of an image has arrived.
struct RecordFault {
  std::uint8_t value = 0;
  std::uint32_t record = 0;  // from 1
};

// Bit errors on the line: each bit flips with this probability, drawn from
// a generator seeded with seed.
struct NoiseFault {
  double probability = 0.0;
  std::uint64_t seed = kDefaultNoiseSeed;
};

// A replaced verdict: a byte, or none at all.
struct VerdictFault {
  bool none = false;
  std::uint8_t value = 0;
};

// Every fault in force, as the modem asks about them. A fault named twice
// keeps its last value; the record faults add up.
struct FaultSet {
  bool silent = false;
  bool noSignOn = false;
  bool noEcho = false;
  bool badEcho = false;
  bool noReports = false;
  bool xoffHold = false;
  bool xoffNearEnd = false;
  bool earlySuccess = false;
  bool slowReset = false;
  bool atSilent = false;
  std::optional<std::uint8_t> checkByte;
  std::optional<std::uint8_t> firstReport;
  std::optional<std::uint8_t> secondReport;
  std::vector<RecordFault> loaderErrors;
  std::vector<RecordFault> modemErrors;
  std::vector<RecordFault> strayBytes;  // modem code only
  std::optional<VerdictFault> loaderVerdict;
  std::optional<VerdictFault> modemVerdict;
  std::optional<std::uint32_t> atChattySeconds;
  std::optional<NoiseFault> noise;

  // Faults that parseFault produced; a name it does not know is ignored.
  static FaultSet from(const std::vector<Fault>& faults);
};

}  // namespace kpz::modem
