// The timeline and the summary of a trace worked out in one pass, the frames
// and comments taken as they are read, with no frame kept beyond the few that
// may still open a wake-up sequence.
//
// A wake-up sequence is known only when its tenth frame from the PC arrives,
// so the frames from the first that may start one are held back (at most the
// last ten PC frames and whatever the modem sent among them) and go on, in
// order, once they can start none or the sequence is complete. Until a
// wake-up is found, XON and XOFF are also followed as flow control on the
// side, for a trace in which none ever comes; the side's holds and oddities
// are dropped at the first wake-up, or taken when the trace ends without one.
//
// The state so far can be asked between frames: the stages (the last still
// open), the verdicts, the holds and the frames each way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "trace/flow_holds.h"
#include "trace/line_checks.h"
#include "trace/line_rates.h"
#include "trace/stage_reader.h"
#include "trace/stage_tally.h"
#include "trace/summary.h"
#include "trace/summary_figures.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

class TimelineBuilder : public TraceSink {
 public:
  TimelineBuilder();
  TimelineBuilder(const TimelineBuilder&) = delete;
  TimelineBuilder& operator=(const TimelineBuilder&) = delete;

  void frame(const Frame& frame) override;
  void comment(Comment comment) override;

  // The stages so far, the last of them still open; the frames held back
  // (heldBack()) are in none yet.
  const std::vector<Stage>& stages() const { return stages_.stages(); }
  std::optional<StageKind> currentStage() const;
  const std::vector<Verdict>& verdicts() const { return timeline_.verdicts; }
  // The holds from the first image stream on; a trace's holds before any
  // wake-up sequence count only once it has ended without one.
  const std::vector<Hold>& holds() const { return timeline_.holds; }
  std::size_t txFrames() const { return txFrames_; }
  std::size_t rxFrames() const { return rxFrames_; }
  std::size_t comments() const { return comments_; }
  // Frames taken but not yet read into the stages: the start of what may be
  // a wake-up sequence.
  std::size_t heldBack() const { return held_.size(); }

  // The trace has ended: the whole timeline, or the summary with it. Either
  // ends the builder's use.
  Timeline finishTimeline();
  Summary finishSummary(std::string source);

 private:
  [[gnu::noinline]] void longWay(const Frame& frame);
  void anyFrame(const Frame& frame);
  void endRun();
  void settle();
  // The number of the PC frame `back` PC frames before the last one taken
  // the long way.
  std::size_t pcAgo(std::size_t back) const;
  void hold(const Frame& frame, std::size_t index);
  void take(const Frame& frame, std::size_t index, bool wakeUp);
  void takeComment(const Comment& comment, Nanoseconds after);
  // Reads the held frames before the frame numbered `index` (the comments
  // before them too).
  void release(std::size_t index, std::optional<std::size_t> wakeUp = std::nullopt);
  void finish();

  Timeline timeline_;
  OddityLog odd_{timeline_.oddities};
  FrameChecks checks_{odd_};
  FlowHolds holds_{timeline_.holds, odd_};
  LineRates rates_{timeline_};
  StageReader stages_{timeline_, odd_, rates_, holds_};
  StageTallies tallies_{timeline_};
  SummaryFigures figures_;

  // XON and XOFF as flow control from the start, until a wake-up is found.
  bool beforeWakeUp_ = true;
  std::vector<Hold> earlyHolds_;
  std::vector<Oddity> earlyOddities_;
  OddityLog earlyOdd_{earlyOddities_};
  FlowHolds earlyFlow_{earlyHolds_, earlyOdd_};

  // The wake-up search: bit k set when the last k + 1 PC frames are the
  // sequence's first k + 1 bytes; and the numbers of the last PC frames taken
  // the long way (all those of a sequence that may be coming), in a ring at
  // least as long as the sequence, indexed by the count of them.
  std::uint32_t matched_ = 0;
  std::array<std::size_t, 16> recentPc_{};
  std::size_t pcFrames_ = 0;

  // The common frame, a PC byte of an image stream that can start no wake-up
  // sequence, goes a short way when nothing else can change: the rate it must
  // have (0: none may) and a frame's time at that rate.
  std::uint32_t quickRate_ = 0;
  Nanoseconds quickDuration_ = 0;
  // The frames taken the short way since the last the long way, the last of
  // them on `runLine_` (and ending at `lastEnd_`).
  std::size_t runFrames_ = 0;
  std::uint32_t runLine_ = 0;

  std::vector<Frame> held_;  // the frames numbered from `heldFrom_` on
  std::size_t heldFrom_ = 0;
  // Comments that came among the held frames, each with the number of frames
  // before it and the end of the last of them.
  struct HeldComment {
    std::size_t before = 0;
    Nanoseconds after = 0;
    Comment comment;
  };
  std::deque<HeldComment> heldComments_;

  std::size_t txFrames_ = 0;
  std::size_t rxFrames_ = 0;
  std::size_t comments_ = 0;
  Nanoseconds lastEnd_ = 0;  // of the last frame taken
  bool finished_ = false;
};

// Feeds a whole trace's frames and comments to `sink` in file order.
void replay(const TraceFile& trace, TraceSink& sink);

}  // namespace kpz::trace
