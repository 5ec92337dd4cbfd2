/*
 * Turns the run of frames into one tally per stage. A modem frame updates the last byte heard, the
 * replies and the erase reports, and is then done; a PC frame can also start or stop the counting
 * of records, and while that is on its byte goes to recordByte(). This running state carries over
 * from stage to stage, so frames must come in trace order, with finish() last since it moves the
 * tallies away.
 */
#include "trace/stage_tally.h"

#include <algorithm>
#include <array>

#include "wire/contract.h"
#include "wire/image_records.h"

namespace kpz::trace {

namespace {

constexpr std::size_t kStageBytes = 1 + wire::loaderStageCode.size();  // stage byte and code
constexpr std::uint8_t kCarriageReturn = 0x0D;                         // ends a configuration line

}  // namespace

void StageTallies::take(const Frame& frame, StageKind kind, std::size_t index, bool flowControl) {
  if (tallies_.size() <= index) {
    tallies_.resize(index + 1);
  }
  StageTally& tally = tallies_[index];
  if (!frame.toModem()) {
    timeline_.lastHeard = HeardFrame{frame.end, frame.byte};
    tally.rxAfterFirstTx += tally.firstTxStart ? 1U : 0U;
    // The order of the tests matters: flow control stops before ++reports_, and == 2 keeps a third
    // report from replacing the second.
    if (kind == StageKind::kErase && !flowControl && ++reports_ == 2) {
      tally.secondReport = frame.byte;
    }
    return;
  }
  if (!tally.firstTxStart) {
    tally.firstTxStart = frameStart(frame);
    tally.firstTxRate = frame.bitsPerSecond;
  }
  switch (kind) {
    case StageKind::kWakeUp:
      counting_ = false;
      stageBytes_.clear();
      reports_ = 0;
      break;
    case StageKind::kIdentification:
      // The reject byte is a refusal only while no stage byte is stored; after that it counts as
      // part of the code.
      if (stageBytes_.empty() && frame.byte == wire::kRejectByte) {
        tally.refused = true;
      } else if (stageBytes_.size() < kStageBytes) {
        stageBytes_.push_back(frame.byte);
        if (stageBytes_.size() == kStageBytes) {
          const std::array<std::uint8_t, 2> code = {stageBytes_[1], stageBytes_[2]};
          tally.announced = code == wire::loaderStageCode      ? StageKind::kLoader
                            : code == wire::modemCodeStageCode ? StageKind::kModemCode
                                                               : StageKind::kImage;
        }
      }
      break;
    case StageKind::kReset:
      counting_ = false;
      break;
    case StageKind::kConfiguration:
      counting_ = false;
      tally.lines += frame.byte == kCarriageReturn ? 1U : 0U;
      break;
    default:
      // A new stream starts at a length byte, so a record cut short in an earlier stream is
      // dropped.
      if (isImageStream(kind) && !(counting_ && stream_ == index)) {
        counting_ = true;
        stream_ = index;
        inRecord_ = false;
      }
      break;
  }
  if (counting_) {
    recordByte(frame.byte, tally);
  }
}

// After a length byte of 16, kRecordOverhead + 15 bytes are still to come; the last of them
// completes the record and counts it.
void StageTallies::recordByte(std::uint8_t byte, StageTally& tally) {
  if (!inRecord_) {
    // The length byte: the rest of its record follows.
    recordLeft_ = wire::kRecordOverhead - 1 + byte;
    inRecord_ = true;
  } else if (--recordLeft_ == 0) {
    inRecord_ = false;
    ++tally.records;
  }
}

void StageTallies::finish() {
  tallies_.resize(timeline_.stages.size());
  timeline_.tallies = std::move(tallies_);
}

std::vector<std::uint32_t> ratesBetween(const std::vector<RateSpan>& rates, Nanoseconds from,
                                        Nanoseconds to, bool through) {
  std::vector<std::uint32_t> taken;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const RateSpan& span = rates[i];
    // The last span has no successor, so it is not taken as ended, whatever its end.
    const bool endedBefore = i + 1 != rates.size() && span.end <= from;
    const bool setAfter = through ? span.start > to : span.start >= to;
    if (endedBefore || setAfter) {
      continue;
    }
    if (std::find(taken.begin(), taken.end(), span.bitsPerSecond) == taken.end()) {
      taken.push_back(span.bitsPerSecond);
    }
  }
  return taken;
}

}  // namespace kpz::trace
