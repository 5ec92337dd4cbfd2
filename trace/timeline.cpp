// The timeline put together: the frames and comments of a trace in file
// order, each frame checked against the line, followed by the holds and the
// rates and read by the stage reader, each comment kept as a note unless it
// only sets the line's rate; and the names of the stages and of the modem's
// reports that the summary and the picture show.
#include "trace/timeline.h"

#include <algorithm>
#include <string_view>

#include "trace/flow_holds.h"
#include "trace/image_sizes.h"
#include "trace/line_checks.h"
#include "trace/line_rates.h"
#include "trace/stage_reader.h"
#include "trace/stage_tally.h"
#include "wire/contract.h"

namespace kpz::trace {

namespace {

// A comment becomes a note beside the stages, at its own time or else at the
// end of the frame before it; the rate changes the spans already give.
void takeComment(const TraceFile& trace, const Comment& comment, LineRates& rates,
                 Timeline& timeline) {
  const std::string_view body = comment.body();
  if (lineRateSet(body)) {
    return;
  }
  if (const std::optional<NamedImageSize> image = parseImageSizeComment(body)) {
    (image->image == StageKind::kLoader ? timeline.loaderSize : timeline.modemCodeSize) =
        image->size;
    return;
  }
  if (const std::optional<std::uint32_t> rate = modemHeardRate(body)) {
    rates.modemRate = *rate;
  }
  const Nanoseconds time = comment.time.value_or(
      comment.nextFrame > 0 ? trace.frames[comment.nextFrame - 1].end : Nanoseconds{0});
  timeline.notes.push_back({time, std::string(body), comment.line});
}

}  // namespace

const char* stageName(StageKind kind) {
  switch (kind) {
    case StageKind::kWakeUp:
      return "wake-up";
    case StageKind::kProbe:
      return "probe";
    case StageKind::kIdentification:
      return "identification";
    case StageKind::kErase:
      return "erase";
    case StageKind::kLoader:
      return "loader";
    case StageKind::kLoaderCheck:
      return "loader check";
    case StageKind::kReset:
      return "reset";
    case StageKind::kModemCode:
      return "modem code";
    case StageKind::kModemCodeCheck:
      return "modem code check";
    case StageKind::kImage:
      return "image";
    case StageKind::kImageCheck:
      return "image check";
    case StageKind::kConfiguration:
      return "configuration";
    case StageKind::kOther:
      return "other";
  }
  return "other";
}

bool isImageStream(StageKind kind) {
  return kind == StageKind::kLoader || kind == StageKind::kModemCode || kind == StageKind::kImage;
}

const char* reportName(std::uint8_t byte) {
  switch (byte) {
    case wire::kHandshakeFailed:
      return "handshake failed";
    case wire::kSuccess:
      return "success";
    case wire::kErasing:
      return "erasing";
    case wire::kErased:
      return "erased";
    case wire::kBadLineChecksum:
      return "bad line checksum";
    case wire::kBadCrc:
      return "bad CRC";
    case wire::kInterGapTimeout:
      return "inter-gap timeout";
    case wire::kBlockEraseError:
      return "block erase error";
    case wire::kWriteError:
      return "write error";
    case wire::kBadVoltage:
      return "bad programming voltage";
    default:
      return nullptr;
  }
}

std::string describeReport(std::uint8_t byte) {
  const char* name = reportName(byte);
  return std::to_string(byte) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

Timeline buildTimeline(const TraceFile& trace) {
  const std::vector<Frame>& frames = trace.frames;
  const std::vector<Comment>& comments = trace.comments;
  Timeline timeline;
  OddityLog odd(timeline.oddities);
  FrameChecks checks(odd);
  FlowHolds holds(timeline.holds, odd);
  LineRates rates(trace, timeline);
  StageReader stages(frames, timeline, odd, rates, holds);
  StageTallies tallies(timeline);

  std::size_t nextComment = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    for (; nextComment < comments.size() && comments[nextComment].nextFrame <= i; ++nextComment) {
      takeComment(trace, comments[nextComment], rates, timeline);
    }
    const Frame& frame = frames[i];
    timeline.end = std::max(timeline.end, frame.end);
    checks.checkTiming(frame);
    const bool flowControl = holds.take(frame);
    stages.enterBefore(i);
    checks.checkRate(frame, stages.current(), rates);
    stages.count(i);
    tallies.take(frame, stages.current(), stages.currentIndex(), flowControl);
    rates.took(frame);
    if (!flowControl) {
      stages.leaveAfter(i);
    }
  }
  for (; nextComment < comments.size(); ++nextComment) {
    takeComment(trace, comments[nextComment], rates, timeline);
  }
  // The last time stamp of the trace, of a frame or a comment.
  for (const Comment& comment : comments) {
    timeline.end = std::max(timeline.end, comment.time.value_or(0));
  }
  rates.finish(timeline.end);
  stages.finish();
  tallies.finish();
  holds.finish(timeline.end);
  checkImageSizes(timeline);
  return timeline;
}

}  // namespace kpz::trace
