// The firmware's reading of an image stream, from the accepted stage to the
// verdict. The stage is reported with 21; the whole flash is erased (1.5 s)
// and 22 follows. The stream is then read record by record from a 256-byte
// receive buffer, which the firmware does not drain while a flash page is
// being programmed; it sends XOFF when the buffer holds 96 bytes and XON once
// it is down to 32. A byte that arrives with the buffer full is lost, and the
// modem reports its record as bad (24). A pause of over 2 s inside the stream,
// not counting the time the modem itself holds the line, ends it with 26.
// After the end record and the CRC over the image's data comes the verdict
// (20, or 25 when the image descriptor does not match, or the stream is not
// the image the modem was told to expect).
//
// Faults tied to a record act the moment that record has arrived on the line,
// ahead of the firmware reading it from its buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modem/faults.h"
#include "modem/flash.h"
#include "modem/modem_core.h"
#include "modem/modem_timing.h"
#include "modem/record_reader.h"
#include "sim/scheduler.h"

namespace kpz::modem {

class StreamReceiver {
 public:
  // verdictReady: the stream was read to its end; the verdict is 20 or 25.
  // refused: the stream was refused, its error byte sent.
  StreamReceiver(ModemCore& core, std::function<void(std::uint8_t)> verdictReady,
                 std::function<void()> refused);

  // The stage is accepted: reports, erases, then reads the stream.
  void begin(ImageKind kind);
  // What the serial interrupt does with a stream byte: into the buffer, or
  // lost when the buffer is full.
  void take(std::uint8_t byte);
  // Stops reading: the buffer emptied, the line no longer held.
  void reset();

  ImageKind kind() const { return imageKind_; }
  const Flash& flash() const { return flash_; }
  const std::vector<std::uint8_t>& received(ImageKind kind) const;
  std::uint32_t recordsRead() const { return reader_ ? reader_->records() : 0; }
  std::size_t bufferLevel() const { return rxBuffer_.size(); }
  std::size_t bufferPeak() const { return bufferPeak_; }
  bool holdingLine() const { return lineHeld_; }
  // "; receive buffer peak P of 256 bytes, line held H times", for the trace.
  std::string bufferSummary() const;

 private:
  // The modem's receive buffer: a fixed ring, as the firmware's is. The serial
  // interrupt never adds to a full one (the byte is lost instead).
  class ReceiveBuffer {
   public:
    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    std::uint8_t front() const { return bytes_[head_]; }
    void push_back(std::uint8_t byte) {
      bytes_[(head_ + count_) % kReceiveBufferSize] = byte;
      ++count_;
    }
    void pop_front() {
      head_ = (head_ + 1) % kReceiveBufferSize;
      --count_;
    }
    // The bytes from the front on that lie in one piece, before the ring wraps.
    const std::uint8_t* frontRun() const { return bytes_.data() + head_; }
    std::size_t frontRunLength() const {
      return count_ < kReceiveBufferSize - head_ ? count_ : kReceiveBufferSize - head_;
    }
    void drop_front(std::size_t n) {
      head_ = (head_ + n) % kReceiveBufferSize;
      count_ -= n;
    }
    void clear() { head_ = count_ = 0; }

   private:
    std::array<std::uint8_t, kReceiveBufferSize> bytes_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
  };

  void drain();
  [[gnu::always_inline]] inline bool readByte(std::uint8_t byte);
  [[gnu::noinline]] bool noteBoundary(std::uint8_t byte);
  const std::vector<RecordFault>& errorFaults() const;
  // What a record read or the stream's end starts: out of the per-byte path.
  [[gnu::noinline]] void handleStep(const ReadStep& step);
  std::uint8_t expectedVerdict(std::uint8_t descriptorVerdict) const;
  void applyModemCodeFaults(std::uint8_t recordType, std::uint32_t record);
  void updateFlow();
  // The pause starts again with every stream byte. The timer is armed once
  // for a run of bytes: when it comes due it finds whether the pause really
  // lasted since the last one, and waits out the rest if not.
  void armGapTimer() {
    gapFrom_ = core_.scheduler.now();
    if (!gapArmed_) [[unlikely]] {
      startGapTimer();
    }
  }
  [[gnu::noinline]] void startGapTimer();
  [[gnu::noinline]] void keepGrowing(std::uint8_t byte);
  void stopGapTimer();
  [[gnu::noinline]] void gapTimerDue();
  void fail(std::uint8_t code);

  ModemCore& core_;
  std::function<void(std::uint8_t)> verdictReady_;
  std::function<void()> refused_;

  Flash flash_;
  ImageKind imageKind_ = ImageKind::kLoader;
  std::optional<RecordReader> reader_;
  struct {
    std::uint32_t left = 1;     // bytes until the arriving record's next boundary
    bool inRecord = false;      // its length byte has arrived
    std::size_t start = 0;      // where it starts in the stream received
    std::uint32_t records = 0;  // records arrived whole
  } arrival_;
  std::array<std::vector<std::uint8_t>, 2> received_;
  std::vector<std::uint8_t>* receiving_ = &received_[0];  // the stream being received
  ReceiveBuffer rxBuffer_;
  std::size_t bufferPeak_ = 0;
  std::size_t holds_ = 0;  // XOFFs wished for in this stream
  bool streamStarted_ = false;
  bool busy_ = false;
  bool bufferHigh_ = false;
  bool faultHold_ = false;
  bool lineHeld_ = false;
  pc::Nanoseconds gapFrom_ = 0;  // when the pause the gap timer watches began
  bool gapArmed_ = false;
  pc::Scheduler::Timer gapTimer_;
};

}  // namespace kpz::modem
