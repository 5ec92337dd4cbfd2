// The sizes of the images a download sends, as kpz names them in the comments
// that open its trace,
//
//   # 0.000000 loader image: 6187 bytes, 299 records
//   # 0.000000 modem code image: 323714 bytes, 14880 records
//
// so that a trace of kpz tells a stream the modem ended early, or a trace that
// ends before an image has gone, from a download that went well. A trace
// without them (of a real line, or of kpz-modem) is read from its bytes alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trace/timeline.h"

namespace kpz::trace {

// The comment's text (after its time stamp) for an image: `loaderImage`
// chooses between the two names.
std::string imageSizeComment(bool loaderImage, ImageSize size);

// The image (kLoader or kModemCode) and its size, when `body` is such a
// comment; nullopt otherwise.
struct NamedImageSize {
  StageKind image = StageKind::kLoader;
  ImageSize size;
};
std::optional<NamedImageSize> parseImageSizeComment(std::string_view body);

// What the sizes tell of a timeline, as oddities: a verdict of success before
// an image had gone whole, and a trace that ends in a stream (after the erase,
// say) before the image and its verdict.
void checkImageSizes(Timeline& timeline);

}  // namespace kpz::trace
