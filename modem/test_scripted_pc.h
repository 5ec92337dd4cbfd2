// Test helpers for the modem: a scripted PC on the near side of the line,
// and a session that runs the PC's side of a download as a downloader does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hardware/system_timer.h"
#include "modem/modem_timing.h"
#include "modem/simulated_modem.h"
#include "modem/test_streams.h"
#include "sim/scheduler.h"
#include "sim/serial_line.h"
#include "wire/contract.h"

namespace kpz::modem::testing {

using pc::kMillisecond;
using pc::kSecond;
using pc::LineRate;
using pc::Nanoseconds;

inline constexpr LineRate k9600{12};
inline constexpr LineRate k19200{6};
inline constexpr LineRate k57600{2};
inline constexpr LineRate k115200{1};

// The near end of the line, as a test scripts it: a receiver at a chosen rate
// that logs every frame, and a transmitter that sends queued bytes back to
// back, optionally stopping for XOFF (with a number of bytes it still lets go,
// as a driver with bytes already handed to its UART would).
class ScriptedPc final : public pc::LineReceiver {
 public:
  struct Received {
    std::uint8_t byte;
    Nanoseconds at;  // when its last bit arrived
    LineRate senderRate;
    bool framingError;
  };
  struct Sent {
    std::uint8_t byte;
    Nanoseconds end;
  };

  ScriptedPc(pc::Scheduler& scheduler, pc::SerialLine& line) : scheduler_(scheduler), line_(line) {
    line_.attach(pc::LineSide::kPc, this);
  }
  ~ScriptedPc() override { line_.attach(pc::LineSide::kPc, nullptr); }
  ScriptedPc(const ScriptedPc&) = delete;
  ScriptedPc& operator=(const ScriptedPc&) = delete;

  LineRate rate = k57600;   // the receiver's
  bool honourFlow = false;  // XON and XOFF stop and release the transmitter
  int bytesAfterXoff = 0;   // sent anyway once stopped
  std::vector<Received> received;
  std::vector<Sent> sent;
  std::vector<Nanoseconds> xoffTimes, xonTimes;
  std::function<void(const Received&)> onFrame;  // called for every frame received

  LineRate receiveRate() const override { return rate; }
  void frameReceived(const pc::ReceivedFrame& frame) override {
    received.push_back({frame.byte, scheduler_.now(), frame.senderRate, frame.framingError});
    if (onFrame) {
      onFrame(received.back());
    }
    if (honourFlow && frame.byte == 19) {
      xoffTimes.push_back(scheduler_.now());
      if (!stopped_) {
        stopped_ = true;
        allowance_ = bytesAfterXoff;
      }
    } else if (honourFlow && frame.byte == 17) {
      xonTimes.push_back(scheduler_.now());
      stopped_ = false;
      pump();
    }
  }

  void send(std::span<const std::uint8_t> bytes, LineRate at) {
    for (const std::uint8_t b : bytes) {
      queue_.push_back({b, at});
    }
    pump();
  }
  void send(std::initializer_list<std::uint8_t> bytes, LineRate at) {
    send(std::span(bytes.begin(), bytes.size()), at);
  }
  // Forgets everything sent and received, and any XOFF.
  void reset() {
    queue_.clear();
    stopped_ = false;
    honourFlow = false;
    bytesAfterXoff = 0;
    received.clear();
    sent.clear();
    xoffTimes.clear();
    xonTimes.clear();
    onFrame = nullptr;
  }
  bool idle() const { return queue_.empty() && scheduler_.now() >= freeAt_; }
  // Drops what has not gone out yet.
  void stopSending() { queue_.clear(); }

  // The bytes received from index `from` on.
  std::vector<std::uint8_t> bytesFrom(std::size_t from) const {
    std::vector<std::uint8_t> out;
    for (std::size_t i = from; i < received.size(); ++i) {
      out.push_back(received[i].byte);
    }
    return out;
  }

 private:
  struct Pending {
    std::uint8_t byte;
    LineRate rate;
  };
  void pump() {
    if (wakePending_ || queue_.empty()) {
      return;
    }
    if (stopped_ && allowance_ == 0) {
      return;
    }
    if (scheduler_.now() < freeAt_) {
      wakePending_ = true;
      scheduler_.at(freeAt_, [this] {
        wakePending_ = false;
        pump();
      });
      return;
    }
    if (stopped_) {
      --allowance_;
    }
    const Pending next = queue_.front();
    queue_.pop_front();
    freeAt_ = line_.transmit(pc::LineSide::kPc, next.byte, next.rate);
    sent.push_back({next.byte, freeAt_});
    pump();
  }

  pc::Scheduler& scheduler_;
  pc::SerialLine& line_;
  std::deque<Pending> queue_;
  Nanoseconds freeAt_ = 0;
  bool wakePending_ = false;
  bool stopped_ = false;
  int allowance_ = 0;
};

// Runs events until done() or the deadline, whichever comes first; the clock
// is left at the deadline when it is reached. True when done.
inline bool runUntil(pc::Scheduler& scheduler, const std::function<bool()>& done,
                     Nanoseconds deadline) {
  while (!done()) {
    const auto next = scheduler.nextEventTime();
    if (!next || *next > deadline) {
      scheduler.runUntil(deadline);
      return done();
    }
    scheduler.runNext();
  }
  return true;
}

// ns: one BIOS tick, 65536 / 1193182 s rounded down, as the PC's timer counts it.
inline constexpr Nanoseconds kTick = static_cast<Nanoseconds>(pit::kTickDivisor) * pc::kSecond /
                                     static_cast<Nanoseconds>(pit::kInputClock);

inline const Bytes kLoaderStage = {wire::kLoaderStage, wire::loaderStageCode[0],
                                   wire::loaderStageCode[1]};
inline const Bytes kModemCodeStage = {wire::kModemCodeStage, wire::modemCodeStageCode[0],
                                      wire::modemCodeStageCode[1]};
inline const Bytes kIdentity = {0xE2, 0x0D, 0x00, 0x01};

inline Nanoseconds frameTime(LineRate rate) {
  return rate.bitOffset(wire::kFrameBits);
}

// Faults as typed; a text parseFault refuses is a mistake in the test.
inline std::vector<Fault> faultsFrom(const std::vector<std::string>& texts) {
  std::vector<Fault> faults;
  for (const std::string& text : texts) {
    std::string error;
    const auto fault = parseFault(text, error);
    if (!fault) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    faults.push_back(*fault);
  }
  return faults;
}

// What the PC saw of one handshake.
struct Handshake {
  Bytes signOn;  // everything that came back for the wake-up sequence
  std::optional<ScriptedPc::Received> echo;
  Nanoseconds probeEnd = 0;
  Bytes identity;
  std::vector<Nanoseconds> identityAt;
  Bytes reports;  // after the stage
  std::vector<Nanoseconds> reportsAt;
};

// What the PC saw of one image stream.
struct Stream {
  Bytes answers;                          // non-flow bytes, from the first image byte on
  std::vector<std::size_t> sentAtAnswer;  // image bytes gone out when each arrived
  std::vector<Nanoseconds> answerAt;
  std::size_t xoffs = 0;
  std::size_t xons = 0;
  Bytes flow;  // XON and XOFF in arrival order
  std::vector<std::size_t> sentAtFlow;
  std::vector<Nanoseconds> flowAt;
  Nanoseconds end = 0;  // when the phase ended
};

// A scheduler, a line, a scripted PC and a modem, with the PC's side of the
// handshake and of the streams written out as a downloader does them.
class Session {
 public:
  // A fresh modem, and a PC that has forgotten the last one.
  void start(ModemConfig config = {}) {
    modem.reset();
    pc.reset();
    modem = std::make_unique<SimulatedModem>(scheduler, line, std::move(config));
  }
  void start(const std::vector<std::string>& faults) {
    ModemConfig config;
    config.faults = faultsFrom(faults);
    start(std::move(config));
  }

  Nanoseconds now() const { return scheduler.now(); }
  void runFor(Nanoseconds duration) { scheduler.runUntil(now() + duration); }

  // Runs until `count` more bytes have come from the modem, or for `within`.
  Bytes await(std::size_t count, Nanoseconds within) {
    const std::size_t from = pc.received.size();
    runUntil(
        scheduler, [&] { return pc.received.size() >= from + count; }, now() + within);
    return pc.bytesFrom(from);
  }

  // The PC's side of a handshake, as a downloader does it, with `stage` sent
  // once four identification bytes are in; then the two reports.
  Handshake handshake(LineRate user, const Bytes& stage) {
    Handshake h;
    pc.rate = user;
    std::size_t from = pc.received.size();
    pc.send(wire::wakeUpSequence, user);
    const auto isSignOn = [](std::uint8_t b) {
      return std::find(wire::signOnValues.begin(), wire::signOnValues.end(), b) !=
             wire::signOnValues.end();
    };
    runUntil(
        scheduler, [&] { return pc.received.size() > from && isSignOn(pc.received.back().byte); },
        now() + 200 * kMillisecond);
    h.signOn = pc.bytesFrom(from);

    pc.send({wire::speedProbe}, k19200);
    h.probeEnd = pc.sent.back().end;
    pc.rate = k9600;
    from = pc.received.size();
    runUntil(
        scheduler, [&] { return pc.received.size() > from; }, now() + 400 * kMillisecond);
    if (pc.received.size() > from) {
      h.echo = pc.received[from];
    }

    pc.rate = user;
    from = pc.received.size();
    runUntil(
        scheduler, [&] { return pc.received.size() >= from + 4; }, now() + 100 * kMillisecond);
    for (std::size_t i = from; i < pc.received.size(); ++i) {
      h.identity.push_back(pc.received[i].byte);
      h.identityAt.push_back(pc.received[i].at);
    }
    if (h.identity.size() < 4 || stage.empty()) {
      return h;
    }
    pc.send(stage, user);
    from = pc.received.size();
    runUntil(
        scheduler, [&] { return pc.received.size() >= from + 2; },
        now() + timing::kEraseTime + 500 * kMillisecond);
    for (std::size_t i = from; i < pc.received.size(); ++i) {
      h.reports.push_back(pc.received[i].byte);
      h.reportsAt.push_back(pc.received[i].at);
    }
    return h;
  }

  // Streams an image as a downloader does, honouring XON and XOFF. With
  // stopOnAnswer the PC stops sending at the first answer, as the program's
  // stream does; the phase ends with the verdict, or 6 s (about the program's
  // 108 ticks) after the last byte went out, or after 10 s without progress.
  Stream stream(const Bytes& image, LineRate user, bool stopOnAnswer = true) {
    Stream s;
    pc.honourFlow = true;
    const std::size_t sentBefore = pc.sent.size();
    const std::size_t from = pc.received.size();
    const std::size_t xoffsBefore = pc.xoffTimes.size();
    const std::size_t xonsBefore = pc.xonTimes.size();
    pc.send(image, user);
    Nanoseconds lastProgress = now();
    std::size_t lastSent = pc.sent.size();
    std::optional<Nanoseconds> idleSince;
    std::size_t seen = from;
    for (;;) {
      const auto next = scheduler.nextEventTime();
      if (!next) {
        break;
      }
      scheduler.runNext();
      for (; seen < pc.received.size(); ++seen) {
        const auto& r = pc.received[seen];
        if (r.byte == wire::kXon || r.byte == wire::kXoff) {
          s.flow.push_back(r.byte);
          s.sentAtFlow.push_back(pc.sent.size() - sentBefore);
          s.flowAt.push_back(r.at);
          continue;
        }
        s.answers.push_back(r.byte);
        s.answerAt.push_back(r.at);
        s.sentAtAnswer.push_back(pc.sent.size() - sentBefore);
        if (stopOnAnswer) {
          pc.stopSending();
        }
      }
      if (pc.sent.size() != lastSent) {
        lastSent = pc.sent.size();
        lastProgress = now();
      }
      if (!idleSince && pc.idle()) {
        idleSince = now();
      }
      const bool answered =
          !s.answers.empty() && (stopOnAnswer || (idleSince && s.answerAt.back() >= *idleSince));
      if (answered || (idleSince && now() > *idleSince + 6 * kSecond) ||
          now() > lastProgress + 10 * kSecond) {
        break;
      }
    }
    pc.stopSending();
    s.xoffs = pc.xoffTimes.size() - xoffsBefore;
    s.xons = pc.xonTimes.size() - xonsBefore;
    s.end = now();
    return s;
  }

  static std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

  pc::Scheduler scheduler;
  pc::SerialLine line{scheduler};
  ScriptedPc pc{scheduler, line};
  std::unique_ptr<SimulatedModem> modem;
};

}  // namespace kpz::modem::testing
