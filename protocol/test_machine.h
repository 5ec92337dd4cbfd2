// A fresh simulated PC with the port open and a far end scripted by the test,
// for driving the protocol's functions directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "platform/pc_platform.h"
#include "protocol/handshake.h"
#include "protocol/stage_transfer.h"
#include "serial/interrupt_hooks.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"
#include "settings/link_settings.h"
#include "status/status_code.h"

namespace kpz::testing {

// The far end of the line: records every byte it samples and lets the test
// answer them. It listens at one rate at a time, as a real modem would.
class ProtocolFarEnd : public pc::LineReceiver {
 public:
  ProtocolFarEnd(pc::Scheduler& scheduler, pc::SerialLine& line)
      : scheduler_(scheduler), line_(line) {
    line_.attach(pc::LineSide::kFar, this);
  }
  ~ProtocolFarEnd() override { line_.attach(pc::LineSide::kFar, nullptr); }

  pc::LineRate receiveRate() const override { return listenRate; }
  void frameReceived(const pc::ReceivedFrame& frame) override {
    received.push_back(static_cast<char>(frame.byte));
    if (onByte) {
      onByte(frame.byte);
    }
  }

  // Sends the bytes one after the other at the rate, starting after delay.
  void send(const std::string& bytes, pc::LineRate rate, pc::Nanoseconds delay = 0) {
    if (bytes.empty()) {
      return;
    }
    scheduler_.after(delay, [this, bytes, rate] {
      const pc::Nanoseconds end =
          line_.transmit(pc::LineSide::kFar, static_cast<std::uint8_t>(bytes[0]), rate);
      send(bytes.substr(1), rate, end - scheduler_.now());
    });
  }

  pc::LineRate listenRate{2};
  std::string received;
  std::function<void(std::uint8_t)> onByte;

 private:
  pc::Scheduler& scheduler_;
  pc::SerialLine& line_;
};

// The machine with its port opened as the main sequence leaves it, standard
// output kept in memory.
class ProtocolTest {
 public:
  ProtocolTest() {
    resetProgramState();
    linkSettings.displayOn = 0;
    machine_.makeCurrent();
    dos_.makeCurrent();
    openPort();
  }
  ~ProtocolTest() { closePort(); }
  ProtocolTest(const ProtocolTest&) = delete;
  ProtocolTest& operator=(const ProtocolTest&) = delete;

  pc::Machine& machine() { return machine_; }
  pc::DosEnvironment& dos() { return dos_; }
  ProtocolFarEnd& far() { return far_; }
  std::string output() {
    dos_.flush();
    return sink_.bytes();
  }
  // Lets the bytes still queued or in the UART reach the far end.
  void letLineSettle() {
    tickTimers.delayTicks = 2;
    while (tickTimers.delayTicks != 0) {
      PcPlatform::idle();
    }
  }
  // Time since power-on in timer ticks.
  double ticksNow() const {
    return static_cast<double>(machine_.now()) / static_cast<double>(pc::kTickPeriod);
  }

 private:
  pc::Machine machine_;
  pc::MemorySink sink_;
  pc::KeyQueue keys_;
  pc::DosEnvironment dos_{sink_, keys_};
  ProtocolFarEnd far_{machine_.scheduler(), machine_.line()};
};

}  // namespace kpz::testing
