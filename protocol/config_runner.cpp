#include "protocol/config_runner.h"

#include <cstdint>

#include "platform/dos.h"
#include "platform/pc_platform.h"
#include "protocol/config_lines.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"

namespace kpz {

namespace {

constexpr std::uint16_t kStartTicks = 252;      // ticks, about 13.8 s: reset pause and first line
constexpr std::uint16_t kResetPauseTicks = 72;  // ticks, about 4 s for the new firmware to start
constexpr std::uint16_t kLineTicks = 180;       // ticks, about 9.9 s for each further line
constexpr std::uint16_t kFirstReplyTicks = 9;   // ticks, about 0.5 s for the reply to begin
constexpr std::uint16_t kReplyGapTicks = 18;    // ticks, about 1 s of quiet ends a reply
constexpr std::uint16_t kMaxPending = 10;       // bytes waiting in TxRing before we hold back
constexpr std::uint8_t kCarriageReturn = 13;

// The line buffer: room for 79 characters and the terminating zero byte.
struct ConfigRunnerState {
  char lineBuffer[kConfigLineBuffer] = {};
  ConfigLineState lines;
};

ConfigRunnerState configRunnerState;

std::uint16_t txPending() {
  const auto difference =
      static_cast<std::uint16_t>(serialPort.txRing.writeIndex - serialPort.txRing.readIndex);
  return static_cast<std::uint16_t>(difference % kTxRingSize);
}

// Queues one byte; while more than 10 wait, holds back and keeps the
// transmitter going (an XON needs a kick to restart it). False when the line's
// time ran out, in which case nothing more is to be sent.
bool sendConfigByte(std::uint8_t value) {
  if (tickTimers.timeoutTicks == 0) {
    return false;
  }
  if (sendByte(value) != 0) {
    return true;
  }
  for (;;) {
    kickTransmitter();
    if (txPending() <= kMaxPending || tickTimers.timeoutTicks == 0) {
      break;
    }
    PcPlatform::idle();
  }
  return true;
}

// Echoes whatever the modem answers until it has been quiet for a spell. The
// echo of a long line piles up in RxRing while the line goes out; each byte
// is taken as soon as the loop comes round, and only a turn that finds none
// idles, so the quiet spell counts from the modem's last byte.
void echoReply() {
  tickTimers.idleTicks = kFirstReplyTicks;
  while (tickTimers.timeoutTicks != 0) {
    if (tickTimers.idleTicks == 0) {
      tickTimers.timeoutTicks = kLineTicks;
      return;
    }
    std::uint8_t received = 0;
    if (pollByte(&received) != 0) {
      Stdio::putChar(static_cast<char>(received));
      tickTimers.idleTicks = kReplyGapTicks;
      tickTimers.timeoutTicks = kLineTicks;
      continue;  // the next byte may be waiting already
    }
    PcPlatform::idle();
  }
}

// Sends the file piece by piece as read; each line goes out whole followed by
// one carriage return, then the modem's reply is echoed.
void sendLines(Stdio::FileHandle file) {
  ConfigRunnerState& runner = configRunnerState;
  runner.lines = {};
  while (tickTimers.timeoutTicks != 0) {
    const int readCount = Stdio::readLine(file, runner.lineBuffer, kConfigLineBuffer);
    const ConfigPiece piece =
        takeConfigPiece(runner.lines, runner.lineBuffer, readCount, kConfigLineBuffer);
    for (int index = 0; index < piece.sendCount; ++index) {
      if (!sendConfigByte(static_cast<std::uint8_t>(runner.lineBuffer[index]))) {
        return;
      }
    }
    if (piece.endsLine) {
      if (!sendConfigByte(kCarriageReturn)) {
        return;
      }
      echoReply();
    }
    if (readCount <= 0) {
      return;
    }
  }
}

}  // namespace

void runConfigFile() {
  const Stdio::FileHandle file = Stdio::openTextFile(kConfigFileName);
  if (file == Stdio::kNoFile) {
    return;
  }
  Stdio::putLine("\nWAITING FOR MODEM TO RESET...");

  // The new firmware needs a few seconds; the timeout runs on through the pause.
  tickTimers.timeoutTicks = kStartTicks;
  tickTimers.delayTicks = kResetPauseTicks;
  while (tickTimers.delayTicks != 0) {
    PcPlatform::idle();
  }

  Stdio::putLine("Now running configuration file...\n");
  sendLines(file);
  Stdio::closeFile(file);
}

}  // namespace kpz
