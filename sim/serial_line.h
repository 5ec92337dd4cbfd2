// The serial line between the PC's UART and the far end (the simulated modem or
// a host device). Full duplex. Each side's transmitter puts frames on its wire;
// a frame carries its byte, its format and the sender's bit rate, and reaches
// the other side's receiver when its last bit has. A receiver set to another
// rate or format gets what it would sample from that waveform: it re-samples
// the wire at its own bit time, framing errors included.
//
// The far end never reaches into the UART, nor the UART into the far end: both
// only send frames and receive what their receiver sampled, and besides the
// frames the line carries a few named signals: each side says when it is set
// to another rate or frame format and when its modem control outputs (DTR,
// RTS) change, and the line tells the other side at once.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <string>

#include "hardware/uart_registers.h"
#include "sim/scheduler.h"

namespace kpz::pc {

enum class Parity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };

struct LineFormat {
  std::uint8_t dataBits = 8;  // 5 to 8
  Parity parity = Parity::kNone;
  std::uint8_t stopBits = 1;  // 1 or 2
  // Always 0: four bytes compare as one word, which each frame sent does a
  // few times (member by member it is a branch per byte).
  std::uint8_t unused = 0;
  bool operator==(const LineFormat& other) const {
    return std::bit_cast<std::uint32_t>(*this) == std::bit_cast<std::uint32_t>(other);
  }
};
static_assert(sizeof(LineFormat) == sizeof(std::uint32_t));

// The bits of a frame in this format: start, data, parity, stop.
constexpr std::uint32_t frameBits(const LineFormat& format) {
  return 1u + format.dataBits + (format.parity != Parity::kNone ? 1u : 0u) + format.stopBits;
}

// A bit rate as a UART divisor of the base clock (uart::kBaseClockRate,
// 115200 bit/s): one bit lasts divisor / 115200 s. Every rate of the link
// (9600 to 115200 bps) is one.
struct LineRate {
  std::uint32_t divisor = 12;
  // The rate of a UART whose divisor latch holds `latch`.
  static constexpr LineRate fromLatch(std::uint16_t latch) {
    return LineRate{uart::divisorOf(latch)};
  }
  std::uint32_t bitsPerSecond() const { return uart::kBaseClockRate / divisor; }
  // Start of bit number `bit` of a frame, from the frame's start, in ns.
  Nanoseconds bitOffset(std::uint32_t bit) const {
    return static_cast<Nanoseconds>(bit) * divisor * kSecond / uart::kBaseClockRate;
  }
  bool operator==(const LineRate&) const = default;
};

enum class LineSide : std::uint8_t { kPc, kFar };  // kPc: the UART's side

// A side's modem control outputs: on the PC's UART, DTR and RTS as MCR sets them.
struct ModemControl {
  bool dtr = false;
  bool rts = false;
  bool operator==(const ModemControl&) const = default;
};

struct ReceivedFrame {
  std::uint8_t byte = 0;
  bool framingError = false;  // the stop bit sampled low
  bool parityError = false;
  LineRate senderRate;  // what an auto-bauding receiver would measure
};

// A receiver's rate and format together.
struct ReceiveSettings {
  LineRate rate;
  LineFormat format;
};

// One side's receiver: the line asks for its rate and format when a frame starts
// and hands it what it sampled when sampling ends.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  virtual LineRate receiveRate() const = 0;
  virtual LineFormat receiveFormat() const { return LineFormat{}; }
  // Both in one call, as the line asks for them; a receiver that answers
  // them from its own state overrides it with the same answers.
  virtual ReceiveSettings receiveSettings() const { return {receiveRate(), receiveFormat()}; }
  // True for a receiver that calls SerialLine::receiveSettingsChanged() at
  // every change of its rate or format, so that the line keeps its answer
  // instead of asking for it at every frame.
  virtual bool tellsSettingsChanges() const { return false; }
  virtual void frameReceived(const ReceivedFrame& frame) = 0;
  // The other side's signals: it is set to another rate or format, or its
  // modem control outputs changed.
  virtual void settingsChanged(LineRate /*rate*/, LineFormat /*format*/) {}
  virtual void modemControlChanged(ModemControl /*lines*/) {}
};

// One side's transmitter, told when the last bit of each frame it sent has
// left the wire, so that it needs no event of its own for that moment.
class LineSender {
 public:
  virtual ~LineSender() = default;
  virtual void frameSent() = 0;
};

// Watches the whole line, both ways, without taking part in it: told of every
// frame as it goes onto a wire, with the time its last bit will end there,
// and of every change of a side's rate or frame format. The byte is the one
// sent, as the trace records it, whatever noise does to it on the way.
class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void frameOnWire(LineSide from, std::uint8_t byte, LineRate rate, Nanoseconds end) = 0;
  virtual void settingsChanged(LineSide /*side*/, LineRate /*rate*/, LineFormat /*format*/) {}
};

class Trace;

class SerialLine {
 public:
  explicit SerialLine(Scheduler& scheduler);
  ~SerialLine();
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  // The receiver on each side; nullptr leaves that side unplugged (frames are lost).
  void attach(LineSide side, LineReceiver* receiver);

  // The transmitter on `side`, told of the end of every frame it sends from
  // now on; nullptr stops the telling. Such a sender sends its next frame only
  // once told the last one has ended.
  void attachSender(LineSide side, LineSender* sender);

  // Called by the receiver on `side` whose rate or format changed, also from
  // inside its own frameReceived(); a receiver that does so at every change
  // says so with tellsSettingsChanges().
  void receiveSettingsChanged(LineSide side);

  // Starts a frame now on `from`'s wire. Returns the time its last bit ends,
  // which is when the sender's shift register is free again. A frame offered
  // while the previous one is still on that wire follows it back to back. An
  // attached sender is told at that time, exactly as if it had set a timer
  // for it right after this call.
  Nanoseconds transmit(LineSide from, std::uint8_t byte, LineRate rate, LineFormat format = {});

  // A frame that starts at once on a quiet wire and meets a receiver at its
  // own rate and format takes a short way: it is not kept on the wire, and
  // its end (trace line, receiver, sender) is one event. False sends every
  // frame the general way, which gives the same run, event for event; tests
  // compare the two.
  void setFastPath(bool enabled);

  // A side's signals, passed on to the other side's receiver when they change.
  void setSettings(LineSide side, LineRate rate, LineFormat format);
  void setModemControl(LineSide side, ModemControl lines);
  // What a side said last: 9600 bps, 8 data bits, no parity, 1 stop bit and
  // both outputs off until it says otherwise.
  LineRate rate(LineSide side) const;
  LineFormat format(LineSide side) const;
  ModemControl modemControl(LineSide side) const;

  // How many frames carrying this byte `from`'s transmitter has put on its
  // wire, as sent (before any noise).
  std::uint64_t framesSent(LineSide from, std::uint8_t byte) const;

  // Every bit on the line, both ways, flips with this probability (fixed seed).
  void setNoise(double probability, std::uint64_t seed = 1);
  // Tells `observer` of every frame and change of settings from now on;
  // nullptr stops the telling.
  void setObserver(LineObserver* observer) { observer_ = observer; }

  // Writes one line per frame as it ends; nullptr stops tracing.
  void setTrace(Trace* trace);
  // The trace in use, or nullptr: devices note events there (speed changes).
  Trace* trace() const;

 private:
  struct Impl;
  // transmit() for a frame that does not take the short way from there.
  [[gnu::noinline]] Nanoseconds transmitGeneral(LineSide from, std::uint8_t byte, LineRate rate,
                                                LineFormat format);
  // The rest of transmit() for a frame on the short way whose end timer
  // could not take the scheduler's slot of its own, or that is observed.
  [[gnu::noinline]] Nanoseconds finishSettled(LineSide from, std::uint8_t byte, LineRate rate,
                                              Nanoseconds end);
  std::unique_ptr<Impl> impl_;
  LineObserver* observer_ = nullptr;
};

}  // namespace kpz::pc
