/*
 * Writes and parses the trace comment that states an image's size, and checks a finished timeline
 * against the sizes it holds. checkImageSizes compares them with the bytes sent in the loader and
 * modem code stages and appends an oddity where a success verdict, or the end of the trace, came
 * too early. An image without a known size is not checked.
 */
#include "trace/image_sizes.h"

#include <charconv>
#include <vector>

#include "trace/number_format.h"
#include "wire/contract.h"

namespace kpz::trace {

namespace {

constexpr std::string_view kLoaderName = "loader image: ";
constexpr std::string_view kModemCodeName = "modem code image: ";

// A decimal number and the text after it, taken off the front of `text`.
std::optional<std::uint64_t> takeNumber(std::string_view& text, std::string_view after) {
  std::uint64_t value = 0;
  // from_chars takes no leading blank or sign and reports a value too large for 64 bits as an
  // error. From "21 bytes, 3 records" the first call returns 21 and leaves "3 records".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) {
    return std::nullopt;
  }
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  if (!text.starts_with(after)) {
    return std::nullopt;
  }
  text.remove_prefix(after.size());
  return value;
}

const char* imageWords(StageKind image) {
  return image == StageKind::kLoader ? "the loader" : "the modem code";
}

std::string ofImage(std::uint64_t sent, const ImageSize& size, StageKind image) {
  return withThousands(sent) + " of " + withThousands(size.bytes) + " bytes of " +
         imageWords(image);
}

void add(Timeline& timeline, std::string what, Nanoseconds time, std::uint32_t line) {
  timeline.oddities.push_back({std::move(what), 1, time, line});
}

}  // namespace

std::string imageSizeComment(bool loaderImage, ImageSize size) {
  std::string text(loaderImage ? kLoaderName : kModemCodeName);
  text += std::to_string(size.bytes);
  text += " bytes, ";
  text += std::to_string(size.records);
  text += " records";
  return text;
}

std::optional<NamedImageSize> parseImageSizeComment(std::string_view body) {
  NamedImageSize named;
  if (body.starts_with(kLoaderName)) {
    named.image = StageKind::kLoader;
    body.remove_prefix(kLoaderName.size());
  } else if (body.starts_with(kModemCodeName)) {
    named.image = StageKind::kModemCode;
    body.remove_prefix(kModemCodeName.size());
  } else {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> bytes = takeNumber(body, " bytes, ");
  const std::optional<std::uint64_t> records = bytes ? takeNumber(body, " records") : std::nullopt;
  // Text left over after " records" makes the whole comment invalid, so a longer comment that
  // merely begins alike is not taken for a size.
  if (!records || !body.empty()) {
    return std::nullopt;
  }
  named.size = {*bytes, *records};
  return named;
}

void checkImageSizes(Timeline& timeline) {
  const std::vector<Stage>& stages = timeline.stages;
  for (const StageKind image : {StageKind::kLoader, StageKind::kModemCode}) {
    const std::optional<ImageSize>& size =
        image == StageKind::kLoader ? timeline.loaderSize : timeline.modemCodeSize;
    if (!size) {
      continue;
    }
    for (const Verdict& verdict : timeline.verdicts) {
      if (verdict.stage != image || verdict.byte != wire::kSuccess) {
        continue;
      }
      // The stream's bytes before the verdict: the stage of the stream itself.
      std::uint64_t sent = 0;
      for (const Stage& stage : stages) {
        // Later matches overwrite earlier ones, so when an image was streamed more than once, the
        // last stage that ended by the time of the verdict counts. With no such stage, sent stays
        // 0 and the verdict is reported for any size above zero.
        if (stage.kind == image && stage.end <= verdict.time) {
          sent = stage.txFrames;
        }
      }
      if (sent < size->bytes) {
        add(timeline,
            "verdicts of success before the whole image (" + ofImage(sent, *size, image) + ")",
            verdict.time, verdict.line);
      }
    }
  }
  // stages.back() below needs at least one stage.
  if (stages.empty()) {
    return;
  }
  // The trace ends in a stream (after the erase, from its first byte on), the
  // image short and no verdict come.
  const Stage& last = stages.back();
  // Any other last stage means the trace went on past the stream, so it did not break off inside
  // an image.
  if (last.kind != StageKind::kLoader && last.kind != StageKind::kModemCode) {
    return;
  }
  const std::optional<ImageSize>& size =
      last.kind == StageKind::kLoader ? timeline.loaderSize : timeline.modemCodeSize;
  if (size && last.txFrames < size->bytes) {
    add(timeline,
        "an end of the trace before the whole image and its verdict (" +
            ofImage(last.txFrames, *size, last.kind) + " sent)",
        last.end, 0);
  }
}

}  // namespace kpz::trace
