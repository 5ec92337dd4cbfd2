/*
 * Checks that the image size comments survive the way to text and back, and that the sizes they
 * carry end up as oddities of a timeline. The second test writes a whole download as trace text,
 * parses it and builds the timeline from it, so the sizes take the same path as in a real trace.
 * The same streams run with and without the size comments, which shows the oddities that depend on
 * them.
 */
#include "trace/image_sizes.h"

#include <gtest/gtest.h>

#include <string>

#include "trace/test_traces.h"
#include "trace/timeline.h"
#include "wire/contract.h"

namespace kpz::trace {
namespace {

using testing::TraceText;

TEST(ImageSizes, TheCommentReadsBack) {
  EXPECT_EQ(imageSizeComment(true, {6187, 299}), "loader image: 6187 bytes, 299 records");
  const auto modemCode = parseImageSizeComment(imageSizeComment(false, {323714, 15432}));
  ASSERT_TRUE(modemCode);
  EXPECT_EQ(modemCode->image, StageKind::kModemCode);
  EXPECT_EQ(modemCode->size.bytes, 323714u);
  EXPECT_EQ(modemCode->size.records, 15432u);
  // Near misses that must give nullopt: no records, a count that is no number, text after the last
  // word, and a name that is neither image's.
  for (const char* other :
       {"loader image: 6187 bytes", "loader image: many bytes, 2 records",
        "loader image: 1 bytes, 2 records and more", "image: 1 bytes, 1 records"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(parseImageSizeComment(other));
  }
}

// The loader of 40 bytes goes whole and the modem's verdict is 20; then the
// modem code's stream, of `sent` bytes, ends with `verdict`, or the trace ends.
std::string downloadTrace(bool sizes, std::size_t sent, std::optional<std::uint8_t> verdict) {
  TraceText trace;
  // The sizes, 40 bytes for the loader and 100 for the modem code, stand ahead of the first frame.
  if (sizes) {
    trace.comment(imageSizeComment(true, {40, 3})).comment(imageSizeComment(false, {100, 7}));
  }
  trace.at(660 * kMillisecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
  trace.txImage(40).pause(20 * kMillisecond).rx({wire::kSuccess}).pause(kSecond);
  trace.handshake(wire::kModemCodeStage, wire::modemCodeStageCode, wire::signOnValues[1]).erase();
  trace.txImage(sent).pause(20 * kMillisecond);
  // With nullopt nothing is received after the image, so the trace ends in the modem code's
  // stream.
  if (verdict) {
    trace.rx({*verdict});
  }
  return trace.text();
}

// Joined in the timeline's order, so one string fixes both which oddities there are and their
// order; their counts are not compared.
std::string oddities(const Timeline& timeline) {
  std::string text;
  for (const Oddity& odd : timeline.oddities) {
    text += odd.what + "; ";
  }
  return text;
}

TEST(ImageSizes, TellAStreamCutShortFromOneThatWentWhole) {
  // The rows that send 50 of the 100 bytes differ in what follows: a verdict of success is odd
  // only against the sizes, while an error verdict is reported as such and the short image is not
  // mentioned.
  const struct {
    const char* what;
    bool sizes;
    std::size_t sent;
    std::optional<std::uint8_t> verdict;
    const char* odd;
  } cases[] = {
      {"whole", true, 100, wire::kSuccess, ""},
      {"success after half", true, 50, wire::kSuccess,
       "verdicts of success before the whole image (50 of 100 bytes of the modem code); "},
      {"success after half, no sizes", false, 50, wire::kSuccess, ""},
      {"an error verdict", true, 50, wire::kBadCrc,
       "streams that ended with something other than 20 (success); "},
      {"silence after the erase", true, 0, std::nullopt,
       "image streams without a verdict; an end of the trace before the whole image and its "
       "verdict (0 of 100 bytes of the modem code sent); "},
      {"silence after the erase, no sizes", false, 0, std::nullopt,
       "image streams without a verdict; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TraceFile file = parseTrace(downloadTrace(c.sizes, c.sent, c.verdict));
    const Timeline timeline = buildTimeline(file);
    EXPECT_EQ(oddities(timeline), c.odd);
    EXPECT_TRUE(timeline.notes.empty()) << "the sizes are no note";
    EXPECT_EQ(timeline.loaderSize.has_value(), c.sizes);
  }
}

}  // namespace
}  // namespace kpz::trace
