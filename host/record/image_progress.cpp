/*
 * Turns the growing list of stages into progress calls for one image stream at a time. Each call
 * of follow first closes a stream that is no longer the last stage, then looks for a new one, then
 * updates the count. Only the newest stage is examined, so a stream that opens and ends between
 * two calls is not told.
 */
#include "host/record/image_progress.h"

#include <algorithm>

namespace kpz::host {

namespace {

constexpr std::uint64_t kTenths = 10;

}  // namespace

void ImageProgressFollower::follow(const std::vector<trace::Stage>& stages,
                                   std::optional<std::uint64_t> pcFramesTold) {
  if (stream_ && *stream_ + 1 != stages.size()) {
    // The stream has ended: its last bytes, and whether it went whole.
    sentSoFar(stages[*stream_].txFrames);
    if (sent_ < total_) {
      tell(true);
    }
    stream_.reset();
  }
  if (stages.size() > followed_) {
    followed_ = stages.size();
    const trace::Stage& opened = stages.back();
    if (trace::isImageStream(opened.kind)) {
      stream_ = stages.size() - 1;
      image_ = opened.kind == trace::StageKind::kModemCode ? Image::kModemCode : Image::kLoader;
      total_ = (image_ == Image::kModemCode ? modemCode_ : loader_).bytes;
      sent_ = 0;
      tenth_ = 0;
      // Rounded up, so 25 bytes reach their first tenth at 3.
      nextTenthAt_ = (total_ + kTenths - 1) / kTenths;
      before_ = 0;
      for (std::size_t i = 0; i < *stream_; ++i) {
        before_ += stages[i].txFrames;
      }
    }
  }
  if (stream_) {
    // Unsigned, so the frames told must not be fewer than those of the earlier stages: 18 told
    // after 17 gives 1.
    sentSoFar(pcFramesTold ? *pcFramesTold - before_ : stages[*stream_].txFrames);
  }
}

void ImageProgressFollower::finish() {
  if (stream_) {
    tell(true);
    stream_.reset();
  }
}

void ImageProgressFollower::sentSoFar(std::uint64_t sent) {
  sent_ = sent;
  if (total_ == 0) {
    return;
  }
  if (sent_ < nextTenthAt_ || tenth_ == kTenths) {
    return;  // the figure of every frame, worked out only when it crosses a tenth
  }
  // A jump over several tenths is told once: from 10 to 35 of 100 gives tenth 3, and the next is
  // due at 40.
  tenth_ = std::min(kTenths, sent_ * kTenths / total_);
  nextTenthAt_ = ((tenth_ + 1) * total_ + kTenths - 1) / kTenths;
  tell(false);
}

void ImageProgressFollower::tell(bool stopped) {
  if (listener_) {
    listener_({imageName(image_), sent_, total_, stopped});
  }
}

}  // namespace kpz::host
