// Test support for the serial link: a machine made current, the program's
// globals reset, and a scripted far end that records what it receives and
// sends what a test gives it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "driver/program_state.h"
#include "pc/machine.h"
#include "platform/pc_platform.h"
#include "serial/interrupt_hooks.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"
#include "settings/link_settings.h"

namespace kpz::testing {

class LinkFarEnd : public pc::LineReceiver {
 public:
  explicit LinkFarEnd(pc::Machine& machine) : machine_(machine) {
    machine_.line().attach(pc::LineSide::kFar, this);
  }
  ~LinkFarEnd() override { machine_.line().attach(pc::LineSide::kFar, nullptr); }
  LinkFarEnd(const LinkFarEnd&) = delete;
  LinkFarEnd& operator=(const LinkFarEnd&) = delete;

  pc::LineRate receiveRate() const override { return rate; }
  void frameReceived(const pc::ReceivedFrame& frame) override {
    received.push_back(frame.byte);
    times.push_back(machine_.now());
    framingErrors += frame.framingError ? 1 : 0;
    if (answer) {
      answer(frame.byte);
    }
  }
  // Sends the bytes back to back from now, at `rate`.
  void send(std::string_view bytes) {
    for (const char c : bytes) {
      machine_.line().transmit(pc::LineSide::kFar, static_cast<std::uint8_t>(c), rate);
    }
  }
  void send(std::uint8_t byte) { machine_.line().transmit(pc::LineSide::kFar, byte, rate); }

  pc::LineRate rate{2};  // 57600 bps, the link's default
  std::vector<std::uint8_t> received;
  std::vector<pc::Nanoseconds> times;
  int framingErrors = 0;
  std::function<void(std::uint8_t)> answer;

 private:
  pc::Machine& machine_;
};

class SerialLinkTest : public ::testing::Test {
 protected:
  explicit SerialLinkTest(pc::MachineConfig config = {}) : machine(config), far(machine) {
    machine.makeCurrent();
    resetProgramState();
  }

  // Lets simulated time pass the way the program's spin-waits do.
  void runFor(pc::Nanoseconds duration) {
    const pc::Nanoseconds until = machine.now() + duration;
    while (machine.now() < until) {
      PcPlatform::idle();
    }
  }
  // Spins until done() or the simulated deadline; returns done().
  bool runUntil(const std::function<bool()>& done, pc::Nanoseconds limit = pc::kSecond) {
    const pc::Nanoseconds until = machine.now() + limit;
    while (!done() && machine.now() < until) {
      PcPlatform::idle();
    }
    return done();
  }
  std::uint16_t uartPort(std::uint16_t offset) const {
    return static_cast<std::uint16_t>(linkSettings.basePort + offset);
  }
  std::uint16_t txPending() const {
    return static_cast<std::uint16_t>((serialPort.txRing.writeIndex - serialPort.txRing.readIndex) &
                                      (kTxRingSize - 1));
  }

  pc::Machine machine;
  LinkFarEnd far;
};

}  // namespace kpz::testing
