// The stages of a download, read from a trace's bytes frame by frame: the
// wake-up sequence and the sign-on, the speed probe and its echo, the
// identification and the stage code (or the refusal), the erase reports, the
// image stream and the check that ends with its verdict (and the bytes the PC
// had queued before it), the reset pause, and the configuration lines. It
// notes what each stage's bytes said, records the verdicts, and tells the
// holds when XON and XOFF become flow control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "trace/flow_holds.h"
#include "trace/line_checks.h"
#include "trace/line_rates.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

class StageReader {
 public:
  StageReader(Timeline& timeline, OddityLog& odd, LineRates& rates, FlowHolds& holds);

  // Each frame in turn, `index` its place in the trace: the stage changes it
  // opens (a new handshake when it starts a wake-up sequence), then it counts
  // in the stage it is in, then the changes it completes (none for flow
  // control).
  void enterBefore(const Frame& frame, std::size_t index, bool wakeUp);
  StageKind current() const { return stages_.back().kind; }
  void count(const Frame& frame, std::size_t index);
  void leaveAfter(const Frame& frame, std::size_t index);

  // The stages so far, the last of them still open.
  const std::vector<Stage>& stages() const { return stages_; }

  // Closes the last stage at the trace's end, after `frames` frames, and
  // gives the stages to the timeline.
  void finish(std::size_t frames);

 private:
  void identify(const Frame& frame, std::size_t index);
  void finishWakeUp();
  void finishErase(const Frame& frame, std::size_t index);
  void finishStream(const Frame& frame, std::size_t index);
  void endDrain(std::size_t endFrame);
  void openPending(const Frame& frame, std::size_t index);
  std::string holdsNote(const Stage& stream) const;
  void open(StageKind kind, Nanoseconds start, std::size_t firstFrame);
  void close(Nanoseconds end, std::size_t endFrame);

  struct Handshake {
    std::size_t wakeUpBytes = 0;
    std::uint32_t userRate = 0;  // of the wake-up sequence
    std::optional<std::uint8_t> signOn;
    std::optional<std::uint8_t> echo;
    std::vector<std::uint8_t> identification;
    std::vector<std::uint8_t> stage;  // the stage byte and code
    std::vector<std::uint8_t> reports;
    StageKind image = StageKind::kImage;
  };

  struct Stream {
    std::optional<std::size_t> lastTx;  // the image's last byte so far
    Nanoseconds lastTxEnd = 0;
    std::size_t txFrames = 0;  // the stage's counts as they were then
    std::size_t rxFrames = 0;
  };

  // The stage that opens with the next frame, from `from` or from that frame's start.
  struct Pending {
    StageKind kind = StageKind::kOther;
    std::optional<Nanoseconds> from;
  };

  // After a verdict, the bytes the PC had queued before it that follow back to back.
  struct Drain {
    Nanoseconds end = 0;  // of the last of them (the stream's last byte to start with)
    Nanoseconds verdict = 0;
    std::size_t frames = 0;
  };

  // Where a frame of the stage was: its first one's start, the last one's end.
  struct FramePlace {
    Nanoseconds time = 0;
    std::uint32_t line = 0;
  };

  Timeline& timeline_;
  OddityLog& odd_;
  LineRates& rates_;
  FlowHolds& holds_;
  std::vector<Stage> stages_;
  bool closed_ = false;
  FramePlace first_;  // of the open stage
  FramePlace last_;   // the last frame counted
  std::optional<Pending> pending_;
  std::optional<Drain> drain_;
  Handshake handshake_;
  Stream stream_;
  std::size_t configurationLines_ = 0;
};

}  // namespace kpz::trace
