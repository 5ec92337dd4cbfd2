// What both ends of the serial line agree on, as the modem's firmware fixes
// it: the bytes the downloader sends to wake the modem and announce a stage,
// the rates of the speed probe and its echo, the modem's flow control, and the
// single bytes it reports with. The program's protocol and the simulated modem
// both take their values from here and from nowhere else.
//
// The line runs 8 data bits, no parity, 1 stop bit (kFrameBits). A report byte has the
// value of the program's status code of the same meaning, so that the
// downloader stores what it receives as its status as it comes.
#pragma once

#include <array>
#include <cstdint>

namespace kpz::wire {

// A frame on the line: start bit, 8 data bits, stop bit.
inline constexpr unsigned kFrameBits = 10;

// --- handshake: downloader to modem ------------------------------------------

inline constexpr std::array<std::uint8_t, 10> wakeUpSequence = {0xA5, 0x5A, 0xA5, 0x5A, 0xA5,
                                                                0x5A, 0xA5, 0x5A, 0xC3, 0x3C};
inline constexpr std::uint8_t speedProbe = 0x55;
inline constexpr std::array<std::uint8_t, 2> loaderStageCode = {0x4C, 0x44};     // "LD"
inline constexpr std::array<std::uint8_t, 2> modemCodeStageCode = {0x4D, 0x43};  // "MC"

inline constexpr std::uint8_t kLoaderStage = 2;     // stage byte before the loader
inline constexpr std::uint8_t kModemCodeStage = 4;  // stage byte before the modem code
inline constexpr std::uint8_t kRejectByte = 0;      // sent instead of a stage: modem rejected

// The probe goes out at 19200 bps and its echo comes back at 9600 bps, both as
// divisors of the UART's 115200 bit/s base clock.
inline constexpr std::uint8_t kProbeDivisor = 6;
inline constexpr std::uint8_t kEchoDivisor = 12;

// --- handshake: modem to downloader ------------------------------------------

// The sign-on of the firmware that answers the handshake: the boot firmware
// answers 4B, the loader 8D; E7 is valid too.
inline constexpr std::uint8_t kBootSignOn = 0x4B;
inline constexpr std::uint8_t kLoaderSignOn = 0x8D;
inline constexpr std::array<std::uint8_t, 3> signOnValues = {kBootSignOn, kLoaderSignOn, 0xE7};

// --- flow control: modem to downloader ---------------------------------------

inline constexpr std::uint8_t kXon = 17;   // DC1: go on sending
inline constexpr std::uint8_t kXoff = 19;  // DC3: stop sending

// --- reports, errors and verdicts: modem to downloader -----------------------

// Sent twice for a stage the modem does not expect.
inline constexpr std::uint8_t kHandshakeFailed = 15;
// Verdict on a whole image: good. Any error below is a verdict too.
inline constexpr std::uint8_t kSuccess = 20;
inline constexpr std::uint8_t kErasing = 21;  // first report: stage taken, erase started
inline constexpr std::uint8_t kErased = 22;   // second report: flash erased, stream welcome

// Errors, mid-stream or as the verdict.
inline constexpr std::uint8_t kBadLineChecksum = 24;  // a record's checksum, or a byte lost
inline constexpr std::uint8_t kBadCrc = 25;           // the image descriptor does not match
inline constexpr std::uint8_t kInterGapTimeout = 26;  // over 2 s of silence inside the stream
inline constexpr std::uint8_t kBlockEraseError = 27;
inline constexpr std::uint8_t kWriteError = 28;
inline constexpr std::uint8_t kBadVoltage = 29;  // bad programming voltage
inline constexpr std::uint8_t kFirstError = kBadLineChecksum;
inline constexpr std::uint8_t kLastError = kBadVoltage;

}  // namespace kpz::wire
