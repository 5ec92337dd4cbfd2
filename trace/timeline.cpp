// The timeline of a whole trace, as the timeline builder works it out from
// its frames and comments in file order; and the names of the stages and of
// the modem's reports that the summary and the picture show.
#include "trace/timeline.h"

#include "trace/timeline_builder.h"
#include "wire/contract.h"

namespace kpz::trace {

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
  TimelineBuilder builder;
  replay(trace, builder);
  return builder.finishTimeline();
}

}  // namespace kpz::trace
