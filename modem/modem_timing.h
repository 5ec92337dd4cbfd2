// The simulated modem's timings and buffer sizes. The handshake's delays are
// the firmware's fixed ones; the rest are plausible values for a modem of this
// kind, chosen so that the modem keeps up with a 57600 bps stream without
// stopping it and has to stop a 115200 bps one now and then.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/scheduler.h"

namespace kpz::modem::timing {

using pc::kMicrosecond;
using pc::kMillisecond;
using pc::kSecond;
using pc::Nanoseconds;

// Handshake.
inline constexpr Nanoseconds kEchoDelay = 150 * kMillisecond;           // probe's end to echo
inline constexpr Nanoseconds kIdentificationDelay = 20 * kMillisecond;  // echo's end to identity
// A handshake step that gets no answer (the probe, the stage) within this goes
// back to waiting for the wake-up sequence.
inline constexpr Nanoseconds kHandshakeStepTimeout = 2 * kSecond;
inline constexpr Nanoseconds kEraseTime = 1500 * kMillisecond;  // whole flash
// Quiet on the line after a refused stream before the wake-up sequence counts again.
inline constexpr Nanoseconds kQuietAfterRefusal = 500 * kMillisecond;

// Stream.
inline constexpr Nanoseconds kGapTimeout = 2 * kSecond;  // longest pause inside a stream
// Programming one flash page: a fixed set-up plus a time per byte. A full page
// of 128 bytes takes about 12 ms: at 57600 bps some 70 stream bytes arrive
// meanwhile, at 115200 bps some 140, more than the high-water mark.
inline constexpr Nanoseconds kPageSetupTime = 1 * kMillisecond;
inline constexpr Nanoseconds kPageByteTime = 86 * kMicrosecond;
// The CRC over the image's data after the end record.
inline constexpr Nanoseconds kCrcSetupTime = 20 * kMillisecond;
inline constexpr Nanoseconds kCrcByteTime = 1 * kMicrosecond;

// After a verdict of 20.
inline constexpr Nanoseconds kLoaderResetTime = 250 * kMillisecond;  // into the loader
inline constexpr Nanoseconds kSlowResetTime = 2 * kSecond;           // slow-reset fault
inline constexpr Nanoseconds kRestartTime = 1 * kSecond;             // into the new firmware

// Faults.
inline constexpr Nanoseconds kNearEndHoldTime = 1 * kSecond;         // xoff-near-end: XOFF to XON
inline constexpr Nanoseconds kChatterInterval = 250 * kMillisecond;  // at-chatty: between lines

}  // namespace kpz::modem::timing

namespace kpz::modem {

// The receive buffer the modem's serial interrupt fills and its firmware drains.
inline constexpr std::size_t kReceiveBufferSize = 256;  // bytes
// XOFF when the buffer holds this many. The room above the mark takes what
// the sender lets go before the XOFF stops it: the frame on the wire, one in
// its UART, up to 11 it has queued, and over a host serial device or a pty
// whatever the adapter and the host's scheduling keep in flight, some 60 bytes
// at 115200 bps on an idle host; 160 bytes is about 14 ms at that rate.
inline constexpr std::size_t kHighWaterMark = 96;  // bytes
inline constexpr std::size_t kLowWaterMark = 32;   // bytes: XON once drained to this

// Record of the modem code at which the mid-stream faults (xoff-hold,
// early-success) act: half of the built-in image's 15,432 records.
inline constexpr std::uint32_t kMidStreamRecord = 7716;

}  // namespace kpz::modem
