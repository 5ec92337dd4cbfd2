#include "protocol/stage_transfer.h"

#include "image/image_store.h"
#include "platform/dos.h"
#include "platform/pc_platform.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"
#include "settings/link_settings.h"
#include "status/status_code.h"

namespace kpz {

TransferState transferState;

namespace {

constexpr std::uint16_t kDrainTicks = 180;    // ticks, about 9.9 s for TxRing to empty
constexpr std::uint16_t kVerdictTicks = 108;  // ticks, about 5.9 s for the modem's CRC
constexpr std::uint16_t kResetTicks = 23;     // ticks, about 1.3 s for the modem to restart

constexpr std::uint8_t kFirstModemError = status::kBadLineChecksum;  // 24
constexpr std::uint8_t kLastModemError = status::kBadVoltage;        // 29
constexpr char kBackspace = 8;

bool txRingEmpty() {
  return serialPort.txRing.readIndex == serialPort.txRing.writeIndex;
}

// Draws a block of the bar once every progressStep modem code bytes.
void countProgress() {
  ++transferState.progressCount;
  if (transferState.progressCount == progressStep) {
    transferState.progressCount = 0;
    if (linkSettings.displayOn != 0) {
      Dos::directConsoleOutput(kProgressBlock);
    }
  }
}

// A byte from the modem while the stream waits for TxRing to drain is its word
// as it came, with two exceptions. A 20 is success only as the verdict on a
// whole image, and this image is still on its way: here it is an unexpected
// byte. A zero byte cannot stop the stream as itself, since 0 is the stream's
// own "all queued": it too is an unexpected byte.
std::uint16_t takenInWait(std::uint8_t received) {
  if (received == status::kSuccess || received == 0) {
    return status::kUnexpectedByte;
  }
  return received;
}

// Whether the bytes of a block count towards the progress bar.
enum class Progress : std::uint8_t { kNotCounted, kCounted };

// Streams one block of image bytes. Keeps at most 11 of them ahead of the
// UART: after the byte that makes 11 it waits for TxRing to drain, so an error
// report from the modem is seen within a few bytes. 0 when the whole block is
// queued, else the reason the stream stopped.
std::uint16_t streamBlock(const std::uint8_t* bytes, std::uint16_t length, Progress progress) {
  for (std::uint16_t index = 0; index < length; ++index) {
    if (progress == Progress::kCounted) {
      countProgress();
    }
    if (queueByte(bytes[index]) == 0) {
      kickTransmitter();
      const std::int16_t received = takeByte();
      if (received != kRingEmpty) {
        // Between waits only an error report is taken as it is; anything else
        // here is a byte the modem had no business sending.
        const bool modemError = received >= kFirstModemError && received <= kLastModemError;
        return modemError ? static_cast<std::uint16_t>(received) : status::kUnexpectedByte;
      }
      continue;
    }
    tickTimers.timeoutTicks = kDrainTicks;
    for (;;) {
      if (tickTimers.timeoutTicks == 0) {
        return status::kNotResponding;
      }
      const std::int16_t received = takeByte();
      if (received != kRingEmpty) {
        return takenInWait(static_cast<std::uint8_t>(received));
      }
      kickTransmitter();
      if (txRingEmpty()) {
        break;
      }
      PcPlatform::idle();
    }
  }
  return 0;
}

// The modem's verdict on the image just streamed, stored as the current
// status: the byte, or 13 when the counter has run out, even if a byte came at
// that same moment. The transmitter is kicked on every turn: an XON during the
// wait must let the last queued bytes of the image go out. A 20 that comes
// while some of them still wait in TxRing is no verdict on the whole image,
// which the modem has not had: it is an unexpected byte.
void awaitVerdict() {
  tickTimers.timeoutTicks = kVerdictTicks;
  std::uint8_t verdict = 0;
  bool imageOnItsWay = false;
  for (;;) {
    imageOnItsWay = !txRingEmpty();
    kickTransmitter();
    if (pollByte(&verdict) != 0 || tickTimers.timeoutTicks == 0) {
      break;
    }
    PcPlatform::idle();
  }
  if (tickTimers.timeoutTicks == 0) {
    runState.currentStatus = status::kNotResponding;
  } else if (verdict == status::kSuccess && imageOnItsWay) {
    runState.currentStatus = status::kUnexpectedByte;
  } else {
    runState.currentStatus = verdict;
  }
}

// Streams an image and reads the verdict; 1 on a verdict of 20.
int transmitImage(std::uint16_t (*stream)(), const char* crcLine) {
  serialPort.honourXonXoff = 1;
  const std::uint16_t stopped = stream();
  if (stopped != 0) {
    runState.currentStatus = static_cast<StatusCode>(stopped);
  } else {
    if (linkSettings.displayOn != 0) {
      Stdio::putLine(crcLine);
    }
    awaitVerdict();
  }
  return runState.currentStatus == status::kSuccess ? 1 : 0;
}

}  // namespace

std::uint16_t streamLoader() {
  return streamBlock(paragraphBytes(loaderBase), loaderLength, Progress::kNotCounted);
}

std::uint16_t streamModemCode() {
  transferState.progressCount = 0;
  for (int chunk = 0; chunk < kModemCodeChunkCount; ++chunk) {
    const std::uint16_t stopped = streamBlock(paragraphBytes(modemCodeChunks.base[chunk]),
                                              modemCodeChunks.length[chunk], Progress::kCounted);
    if (stopped != 0) {
      return stopped;
    }
  }
  return 0;
}

int transmitLoader() {
  if (linkSettings.displayOn != 0) {
    Stdio::putLine("  Transmitting Loader...");
    Console::setCursorShape(Console::CursorShape::kHidden);
  }
  return transmitImage(streamLoader, "  Modem Calculating CRC...");
}

int waitForReset() {
  tickTimers.timeoutTicks = kResetTicks;
  Stdio::putLine("  Waiting for modem to reset...");
  while (tickTimers.timeoutTicks != 0) {
    PcPlatform::idle();
  }
  return 1;
}

int transmitModemCode() {
  if (linkSettings.displayOn != 0) {
    Stdio::putLine("  Transmitting Modem Code...");
    Console::setCursorShape(Console::CursorShape::kHidden);
    // The empty bar, with the cursor back on its first cell for the blocks.
    Stdio::print("  ");
    for (int cell = 0; cell < kProgressCells; ++cell) {
      Stdio::putChar(static_cast<char>(kProgressCell));
    }
    for (int cell = 0; cell < kProgressCells; ++cell) {
      Stdio::putChar(kBackspace);
    }
  }
  // The leading line feed ends the bar line.
  return transmitImage(streamModemCode, "\n  Modem Calculating CRC...");
}

}  // namespace kpz
