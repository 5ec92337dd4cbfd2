#include "host/record/line_feed.h"

#include <gtest/gtest.h>

#include <vector>

namespace kpz::host {
namespace {

using pc::LineSide;

// What a trace sink is handed, in order: a frame's byte, or 0 for a comment.
struct Handed final : trace::TraceSink {
  void frame(const trace::Frame& frame) override {
    order.push_back(frame.byte);
    lines.push_back(frame.line);
    if (onFrame) {
      onFrame();
    }
  }
  void comment(trace::Comment comment) override {
    order.push_back(0);
    comments.push_back(std::move(comment));
  }
  std::vector<std::uint8_t> order;
  std::vector<std::uint32_t> lines;
  std::vector<trace::Comment> comments;
  std::function<void()> onFrame;
};

TEST(LineFeed, HandsFramesOnInTheOrderTheyEndAndDropsThoseStillOnTheWire) {
  Handed sink;
  pc::Nanoseconds now = 0;
  LineFeed feed(sink, [&now] { return now; });
  const pc::LineRate fast{1};   // 115200 bps
  const pc::LineRate slow{12};  // 9600 bps
  // A slow frame from the PC, then a fast one from the modem that ends first.
  feed.frameOnWire(LineSide::kPc, 'P', slow, now + 1'041'667);
  now += 100'000;
  feed.frameOnWire(LineSide::kFar, 'M', fast, now + 86'806);
  EXPECT_TRUE(sink.order.empty()) << "nothing has ended yet";
  now += 1'000'000;
  feed.settingsChanged(LineSide::kPc, fast, {});
  EXPECT_EQ(sink.order, (std::vector<std::uint8_t>{'M', 'P', 0}));
  EXPECT_EQ(sink.lines, (std::vector<std::uint32_t>{1, 2}));
  ASSERT_EQ(sink.comments.size(), 1u);
  EXPECT_EQ(sink.comments[0].body(), "UART divisor 1, 115200 bps");
  EXPECT_EQ(sink.comments[0].time, now);
  EXPECT_EQ(sink.comments[0].nextFrame, 2u);
  feed.settingsChanged(LineSide::kFar, slow, {});
  EXPECT_EQ(sink.comments.size(), 1u) << "only the PC's rate";

  // The run ends while one frame is on the wire, another already ended.
  feed.frameOnWire(LineSide::kPc, 'A', fast, now + 86'806);
  now += 86'806;
  feed.frameOnWire(LineSide::kPc, 'B', fast, now + 86'806);
  feed.finish(now + 1000);
  EXPECT_EQ(sink.order, (std::vector<std::uint8_t>{'M', 'P', 0, 'A'}));
  EXPECT_EQ(feed.pcFrames(), 3u) << "the frame still on the wire was given to the line";
}

// The sink's work may reach code that asks for the ended frames again.
TEST(LineFeed, ACatchUpFromTheSinkHandsNoFrameTwice) {
  Handed sink;
  pc::Nanoseconds now = 0;
  LineFeed feed(sink, [&now] { return now; });
  sink.onFrame = [&feed] { feed.catchUp(); };
  for (const char byte : {'a', 'b', 'c'}) {
    feed.frameOnWire(LineSide::kPc, static_cast<std::uint8_t>(byte), pc::LineRate{1}, now + 10);
  }
  now += 10;
  feed.catchUp();
  EXPECT_EQ(sink.order, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(sink.lines, (std::vector<std::uint32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace kpz::host
