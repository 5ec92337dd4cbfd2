// A serial line played frame by frame for the record's tests: each frame ends
// one frame time after the one before (or after a pause), and the PC's rate
// settings are told as the machine's UART tells them, from 57600 bps at
// power-on unless told otherwise.
// The run's record and the images' progress are made of it as kpz makes them,
// through the trace library's reading of the frames.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "hardware/uart_registers.h"
#include "host/record/line_reading.h"
#include "host/record/run_record.h"
#include "trace/summary.h"
#include "trace/trace_reader.h"
#include "wire/contract.h"

namespace kpz::host {

class PlayedLine {
 public:
  // `setAtPowerOn`: the rate the PC's line is set to first; 0 for none (the
  // program keeps the UART's own rate, and no setting is told).
  PlayedLine(ImageSize loader, ImageSize modemCode, std::uint32_t setAtPowerOn = 57600)
      : reading_(loader, modemCode, [this] { return now; }) {
    if (setAtPowerOn != 0) {
      rate(setAtPowerOn);
    }
  }

  void tx(const std::vector<std::uint8_t>& bytes, std::uint32_t bps = 57600) {
    for (const std::uint8_t byte : bytes) {
      frame(pc::LineSide::kPc, byte, bps);
    }
  }
  void rx(const std::vector<std::uint8_t>& bytes, std::uint32_t bps = 57600) {
    for (const std::uint8_t byte : bytes) {
      frame(pc::LineSide::kFar, byte, bps);
    }
  }
  void rate(std::uint32_t bps) {
    reading_.observer().settingsChanged(pc::LineSide::kPc, lineRate(bps), {});
  }
  void pause(pc::Nanoseconds time) { now += time; }
  // A frame told with the time it will end, which may lie past the run's end.
  void tell(pc::Nanoseconds end, pc::LineSide from, std::uint8_t byte, std::uint32_t bps = 57600) {
    reading_.observer().frameOnWire(from, byte, lineRate(bps), end);
  }

  void wakeUp() { tx({wire::wakeUpSequence.begin(), wire::wakeUpSequence.end()}); }
  // A handshake as the modem answers it: the sign-on, the probe's echo at
  // 9600 bps, the identification, then the PC's stage byte and code.
  void announce(std::uint8_t stage, const std::array<std::uint8_t, 2>& code,
                std::uint8_t signOn = 0x4B) {
    wakeUp();
    rx({signOn});
    rate(19200);
    tx({wire::speedProbe}, 19200);
    rate(9600);
    rx({wire::speedProbe}, 9600);
    rate(57600);
    rx({0xE2, 0x0D, 0x00, 0x01});
    tx({stage, code[0], code[1]});
  }
  // The same, with the modem's two erase reports.
  void handshake(std::uint8_t stage, const std::array<std::uint8_t, 2>& code,
                 std::uint8_t signOn = 0x4B, std::uint8_t secondReport = wire::kErased) {
    announce(stage, code, signOn);
    rx({wire::kErasing, secondReport});
  }

  void setProgressListener(ImageProgressFollower::Listener listener) {
    reading_.setProgressListener(std::move(listener));
  }

  // The record of the run ended at `end`; once.
  RunRecord record(pc::Nanoseconds end) {
    trace::Summary figures;
    return reading_.finish(end, figures);
  }

  pc::Nanoseconds now = 0;

 private:
  static pc::LineRate lineRate(std::uint32_t bps) { return {uart::kBaseClockRate / bps}; }
  void frame(pc::LineSide from, std::uint8_t byte, std::uint32_t bps) {
    now += trace::frameDuration(bps);
    tell(now, from, byte, bps);
  }

  LineReading reading_;
};

}  // namespace kpz::host
