// The firmware's side of the handshake, as the boot firmware and the loader
// both answer it. It measures the user's bit rate from the wake-up sequence
// (the first frames may go to measuring it and finding the frames; it answers
// once it has read the sequence's last three bytes at the measured rate),
// signs on (the boot firmware with 4B, the loader with 8D), takes the probe at
// 19200 bps, echoes it at 9600 bps 150 ms later, and 20 ms after the echo
// sends its identification at the user's rate: country, platform, check
// byte, further byte. Then it takes the stage. A stage it does not expect
// (the boot firmware: 2 and the loader's code; the loader: 4 and the modem
// code's) is answered with two reports of 15, handshake failed, so that a
// downloader waiting for the two erase reports learns of it. That, a single 0
// instead of a stage, a bad probe, or a probe or stage that does not come
// within 2 s sends the modem back to waiting for the wake-up sequence.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "modem/modem_core.h"
#include "modem/record_reader.h"
#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::modem {

class HandshakeResponder {
 public:
  // stageAccepted: the stage and its code were right, for an image of this
  // kind. backToWaiting: the handshake is off; the modem listens again.
  HandshakeResponder(ModemCore& core, std::function<void(ImageKind)> stageAccepted,
                     std::function<void()> backToWaiting);

  // The rate the receiver listens at in the handshake's states.
  pc::LineRate receiveRate() const { return rxRate_; }
  // Listening for the wake-up sequence again, at whatever rate it comes.
  void restart();
  // After a refused stream, lets the rest of it go by: the wake-up sequence
  // counts again once the line has been quiet a while, so that nothing in
  // the stream's tail is taken for one.
  void ignoreUntilQuiet();

  void takeWakeUp(const pc::ReceivedFrame& frame);
  void takeProbe(const pc::ReceivedFrame& frame);
  void takeStage(std::uint8_t byte);

 private:
  // The receiver's new rate, told to the line.
  void listenAt(pc::LineRate rate);
  void armStepTimer();
  void identify();

  ModemCore& core_;
  std::function<void(ImageKind)> stageAccepted_;
  std::function<void()> backToWaiting_;
  pc::LineRate rxRate_ = kHuntRate;
  std::deque<std::uint8_t> wakeUpWindow_;
  std::vector<std::uint8_t> stageBytes_;
  pc::Scheduler::Timer stepTimer_;
  bool discarding_ = false;  // letting a refused stream's tail go by
  pc::Scheduler::Timer quietTimer_;
};

}  // namespace kpz::modem
