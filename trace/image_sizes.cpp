#include "trace/image_sizes.h"

#include <algorithm>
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
  if (stages.empty()) {
    return;
  }
  // The trace ends after an erase, or in a stream, with its image short.
  const Stage& last = stages.back();
  const bool inStream = last.kind == StageKind::kLoader || last.kind == StageKind::kModemCode;
  if (!inStream && last.kind != StageKind::kErase) {
    return;
  }
  StageKind due = last.kind;
  if (!inStream) {
    const bool loaderStreamed = std::any_of(stages.begin(), stages.end(), [](const Stage& stage) {
      return stage.kind == StageKind::kLoader;
    });
    due = loaderStreamed ? StageKind::kModemCode : StageKind::kLoader;
  }
  const std::optional<ImageSize>& size =
      due == StageKind::kLoader ? timeline.loaderSize : timeline.modemCodeSize;
  const std::uint64_t sent = inStream ? last.txFrames : 0;
  if (size && sent < size->bytes) {
    add(timeline,
        std::string("an end of the trace ") + (inStream ? "in the stream" : "after the erase") +
            " with no verdict (" + ofImage(sent, *size, due) + " sent)",
        last.end, 0);
  }
}

}  // namespace kpz::trace
