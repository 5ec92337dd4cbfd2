// Follows each frame with the stage it counts in, and notes per stage what a
// record of the run wants beyond the stage reader's counts (StageTally): an
// image's whole records (a length byte, then wire::kRecordOverhead - 1 more
// bytes and the data), the stage code or refusal the PC sent, the modem's
// erase reports, the configuration lines, the PC's first frame; and the
// modem's last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "trace/timeline.h"
#include "trace/trace_reader.h"

namespace kpz::trace {

class StageTallies {
 public:
  explicit StageTallies(Timeline& timeline) : timeline_(timeline) {}

  // A frame that counts in the stage `index` of kind `kind`; `flowControl`
  // when it is an XON or XOFF the PC honours.
  void take(const Frame& frame, StageKind kind, std::size_t index, bool flowControl);
  // The same for a PC byte of the image stream `index` of kind `kind`, most
  // often one more byte of the records being counted.
  void streamByte(const Frame& frame, StageKind kind, std::size_t index) {
    if (counting_ && stream_ == index && index < tallies_.size() &&
        tallies_[index].firstTxStart) {
      recordByte(frame.byte, tallies_[index]);
    } else {
      take(frame, kind, index, false);
    }
  }
  // One tally for each of the timeline's stages.
  void finish();

 private:
  void recordByte(std::uint8_t byte, StageTally& tally);

  Timeline& timeline_;
  std::vector<StageTally> tallies_;
  std::vector<std::uint8_t> stageBytes_;  // an identification's PC bytes: stage byte and code
  std::size_t reports_ = 0;               // in the erase under way
  std::size_t stream_ = 0;                // index of the image stream whose records count
  bool counting_ = false;
  std::uint64_t recordLeft_ = 0;  // bytes of the record under way after this one
  bool inRecord_ = false;
};

// The PC's bit rates from `from` to `to`, in the order the line first took
// them; `through` when a rate set at `to` itself counts.
std::vector<std::uint32_t> ratesBetween(const std::vector<RateSpan>& rates, Nanoseconds from,
                                        Nanoseconds to, bool through);

}  // namespace kpz::trace
