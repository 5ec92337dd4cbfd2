// What the parts of the simulated modem's firmware share: the clock and the
// events they schedule, the transmitter, the trace notes, the faults in force,
// the firmware that runs and its state, and the rate measured from the last
// wake-up sequence. The handshake responder, the stream receiver and the
// command mode each act on it; SimulatedModem owns it and moves between them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "modem/faults.h"
#include "modem/modem_transmitter.h"
#include "modem/simulated_modem.h"
#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::modem {

// The auto-bauding receiver listens at the fastest rate, so that measuring
// the first frame costs as little of the wake-up sequence as it can.
inline constexpr pc::LineRate kHuntRate{1};

class ModemCore {
 public:
  using Token = std::uint64_t;

  ModemCore(pc::Scheduler& scheduler, pc::SerialLine& line, ModemConfig config);
  // Cancels every event it has scheduled.
  ~ModemCore();
  ModemCore(const ModemCore&) = delete;
  ModemCore& operator=(const ModemCore&) = delete;

  // Runs action at time unless cancelled first.
  Token schedule(pc::Nanoseconds time, std::function<void()> action);
  Token after(pc::Nanoseconds delay, std::function<void()> action);
  // As after(), but dropped when the firmware has moved on meanwhile (a
  // failed stream, a reset): only events of the current episode run.
  Token afterInEpisode(pc::Nanoseconds delay, std::function<void()> action);
  // A new episode: the events of the one before will not run.
  void newEpisode() { ++episode_; }

  // A comment in the line's trace, when there is one, on what the modem did.
  void note(const std::string& text);

  void send(std::uint8_t byte, pc::LineRate rate) { transmitter.send(byte, rate); }
  // Text at the user's rate.
  void sendText(std::string_view text);

  pc::Scheduler& scheduler;
  pc::SerialLine& line;
  const ModemConfig config;
  const FaultSet faults;
  ModemTransmitter transmitter{scheduler, line};

  Firmware firmware = Firmware::kBootFirmware;
  ModemState state = ModemState::kWaitingForWakeUp;
  pc::LineRate userRate = kHuntRate;  // until a wake-up sequence has been measured

 private:
  std::map<Token, pc::Scheduler::EventId> events_;
  Token nextToken_ = 0;
  std::uint64_t episode_ = 0;
};

}  // namespace kpz::modem
