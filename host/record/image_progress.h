// How far an image has gone, followed on the trace library's stages as it
// reads the line frame by frame, told at each tenth of the image and once
// more when the stream stops short of the whole image (its verdict came
// first, or the run ended). While the stream lasts, every frame the PC sends
// is one of its bytes: the count is the PC's frames told of since it began,
// so that it keeps up with the frames that the reading has not taken yet
// (those still on the wire, and those it holds back); once the stream has
// ended, the count is the stream's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/record/run_record.h"
#include "trace/timeline.h"

namespace kpz::host {

class ImageProgressFollower {
 public:
  using Listener = std::function<void(const ImageProgress&)>;

  ImageProgressFollower(ImageSize loader, ImageSize modemCode)
      : loader_(loader), modemCode_(modemCode) {}
  void setListener(Listener listener) { listener_ = std::move(listener); }

  // The stages read so far, the last of them still open, and the PC's frames
  // told of so far; none when the reading has taken them all.
  void follow(const std::vector<trace::Stage>& stages, std::optional<std::uint64_t> pcFramesTold);
  // The run has ended: a stream still under way stopped short.
  void finish();

 private:
  void sentSoFar(std::uint64_t sent);
  void tell(bool stopped);

  ImageSize loader_;
  ImageSize modemCode_;
  Listener listener_;
  std::optional<std::size_t> stream_;  // the stage followed
  std::size_t followed_ = 0;           // stages seen so far
  Image image_ = Image::kNone;
  std::uint64_t before_ = 0;  // the PC's frames before the stream
  std::uint64_t sent_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t tenth_ = 0;        // the last told
  std::uint64_t nextTenthAt_ = 0;  // the bytes sent that reach the next
};

}  // namespace kpz::host
