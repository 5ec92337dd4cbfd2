// The run as the host sees it on the serial line, without looking inside the
// program: every frame that ends on the line, each way, and the bit rate the
// PC's UART is set to.
//
// The protocol's own bytes mark the stages. Ten bytes of the wake-up sequence
// from the PC begin a handshake; the stage byte and code it sends after the
// speed probe name the image that follows (a single 0 instead turns the modem
// down); the modem's second report after that ends the handshake, and a 22
// there means that the image follows. Every byte the PC sends after it is an
// image byte, read as Intel HEX records held as raw bytes (a length byte, then
// 4 + length bytes), until the modem answers with a byte that is not XON or
// XOFF: its verdict, or the error that stopped the stream. A 20 is success
// only as the verdict on the whole image: after the loader's the modem resets
// until the next wake-up; after the modem code's, anything the PC sends is the
// configuration file's lines. From the loader's transfer on the PC honours
// XON and XOFF, which are then no answers.
//
// The observer keeps no frames: how long the modem held the line and how well
// the streams used it, the trace library works out from frames kept apart
// (host/record/line_feed.h).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "host/record/run_record.h"
#include "sim/serial_line.h"

namespace kpz::host {

// The bytes and records of an image held as raw Intel HEX records.
ImageSize imageSizeOf(const std::vector<std::uint8_t>& stream);

class RunObserver final : public pc::LineObserver {
 public:
  using ProgressListener = std::function<void(const ImageProgress&)>;

  RunObserver(ImageSize loader, ImageSize modemCode);

  // Called with the image's figures whenever a tenth of it has gone, and when
  // it is complete or has stopped short.
  void setProgressListener(ProgressListener listener) { listener_ = std::move(listener); }

  // A frame whose last bit ended at `end`, sent by `from` at its rate.
  void frameEnded(pc::Nanoseconds end, pc::LineSide from, std::uint8_t byte,
                  std::uint32_t bitsPerSecond);
  // The PC's UART is set to another bit rate.
  void pcRateChanged(std::uint32_t bitsPerSecond);

  // The same, as the serial line tells them.
  void frameOnWire(pc::LineSide from, std::uint8_t byte, pc::LineRate rate,
                   pc::Nanoseconds end) override {
    frameEnded(end, from, byte, rate.bitsPerSecond());
  }
  void settingsChanged(pc::LineSide side, pc::LineRate rate, pc::LineFormat) override {
    if (side == pc::LineSide::kPc) {
      pcRateChanged(rate.bitsPerSecond());
    }
  }
  // The run has ended: a stage still open ends now.
  void finish(pc::Nanoseconds end);

  const std::vector<StageRecord>& stages() const { return stages_; }
  ImageSize loader() const { return loader_; }
  ImageSize modemCode() const { return modemCode_; }
  const LineFigures& line() const { return line_; }
  // The stage under way (or the last one), or nullptr before the first handshake.
  const StageRecord* currentStage() const { return stages_.empty() ? nullptr : &stages_.back(); }
  // The PC's rate during the first wake-up: the user's bit rate. 0 before it.
  std::uint32_t userRate() const { return userRate_; }

 private:
  enum class Phase : std::uint8_t {
    kIdle,        // no handshake yet, or waiting for the next after the reset
    kHandshake,   // wake-up sent: probe, identification, announcement
    kReports,     // stage announced: the modem's two erase reports
    kTransfer,    // the image on its way
    kDone,        // a stage failed: nothing more follows
    kAfterwards,  // the modem code's verdict was 20: configuration lines may follow
  };

  StageRecord& open(StageKind kind, Image image, pc::Nanoseconds start);
  void close(pc::Nanoseconds end);
  void sent(pc::Nanoseconds end, std::uint8_t byte, std::uint32_t bitsPerSecond);
  void received(pc::Nanoseconds end, std::uint8_t byte);
  bool isFlowControl(std::uint8_t byte) const;
  void noteSpeed(std::uint32_t bitsPerSecond);
  void imageByte(std::uint8_t byte);
  void report(bool stopped);
  ImageProgress progressOf(const StageRecord& stage, bool stopped) const;

  ImageSize loader_;
  ImageSize modemCode_;
  ProgressListener listener_;
  std::vector<StageRecord> stages_;
  bool stageOpen_ = false;  // the last stage has not ended yet
  LineFigures line_;
  Phase phase_ = Phase::kIdle;
  std::uint32_t userRate_ = 0;
  std::uint32_t pcRate_ = 0;

  // The PC's last ten bytes, and when each began, to find the wake-up: a ring
  // whose oldest entry is at recentAt_.
  std::array<std::uint8_t, 10> recent_{};
  std::array<pc::Nanoseconds, 10> recentStart_{};
  std::size_t recentAt_ = 0;
  std::size_t recentCount_ = 0;
  bool recentIsWakeUp() const;

  // The line tells of a frame as it goes onto the wire, with the time it will
  // end; a run can end before that. What the record counts of such frames is
  // taken back when it ends: the PC's last frame (its UART sends one at a
  // time, each once the last has ended) with what it changed in its stage,
  // and the modem's frames that had not ended when a frame of the PC began.
  struct PcFrame {
    pc::Nanoseconds end = 0;
    std::size_t stages = 0;  // stages_.size() before it; it changed no other stage
    std::uint64_t bytesSent = 0;
    ImageSize imageSent;
  };
  std::optional<PcFrame> lastPc_;
  struct ModemFrame {
    pc::Nanoseconds end = 0;
    std::uint8_t byte = 0;
  };
  std::deque<ModemFrame> modemOnWire_;
  std::optional<ModemFrame> heard_;  // the last that had ended when a PC frame began
  void takeBackUnended(pc::Nanoseconds end);

  std::vector<std::uint8_t> afterProbe_;  // what the PC sent after the speed probe
  bool probeSent_ = false;
  int reports_ = 0;
  std::uint64_t recordLeft_ =
      0;  // bytes of the record under way after this one; 0: next is a length
  bool inRecord_ = false;
  int tenthReported_ = 0;

  bool flowControl_ = false;  // the PC honours XON and XOFF
};

}  // namespace kpz::host
