#include "host/record/image_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpz::host {
namespace {

using trace::StageKind;

// A stream of `kind` followed frame by frame up to `sent` bytes, each told of
// one frame before the reading takes it, then its check opened when
// `verdict`, else the run ends; what is told of it.
std::vector<ImageProgress> followed(StageKind kind, std::size_t sent, bool verdict) {
  ImageProgressFollower follower({100, 4}, {1000, 40});
  std::vector<ImageProgress> told;
  follower.setListener([&told](const ImageProgress& progress) { told.push_back(progress); });
  std::vector<trace::Stage> stages(1);
  stages[0].kind = StageKind::kErase;
  stages[0].txFrames = 17;  // the handshake's
  std::uint64_t pcFrames = 17;
  follower.follow(stages, pcFrames);
  stages.emplace_back().kind = kind;  // with the erase's last report
  pcFrames += sent > 0 ? 1 : 0;
  follower.follow(stages, pcFrames);
  for (std::size_t i = 0; i < sent; ++i) {
    ++stages.back().txFrames;
    ++stages.back().rxFrames;  // flow control counts for nothing
    pcFrames += i + 1 < sent ? 1 : 0;
    follower.follow(stages, pcFrames);
  }
  if (verdict) {
    stages.emplace_back().kind = StageKind::kLoaderCheck;
    follower.follow(stages, pcFrames);
    stages.emplace_back().kind = StageKind::kReset;
    follower.follow(stages, pcFrames);
  } else {
    follower.follow(stages, std::nullopt);  // the reading has taken all
  }
  follower.finish();
  return told;
}

TEST(ImageProgressFollower, TellsEachTenthAndAStopShortOfTheImage) {
  struct Case {
    const char* what;
    StageKind kind;
    std::size_t sent;
    bool verdict;
    std::vector<std::uint64_t> tenths;  // the bytes told, in order
    bool stopped;                       // the last told stopped short
  };
  const Case cases[] = {
      {"the loader whole",
       StageKind::kLoader,
       100,
       true,
       {10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
       false},
      {"a verdict at 35 %", StageKind::kLoader, 35, true, {10, 20, 30, 35}, true},
      {"the run ends in the modem code", StageKind::kModemCode, 250, false, {100, 200, 250}, true},
      {"nothing of it sent", StageKind::kModemCode, 0, true, {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ImageProgress> told = followed(c.kind, c.sent, c.verdict);
    ASSERT_EQ(told.size(), c.tenths.size());
    for (std::size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].sent, c.tenths[i]);
      EXPECT_EQ(told[i].image, c.kind == StageKind::kLoader ? "Loader" : "Modem code");
      EXPECT_EQ(told[i].total, c.kind == StageKind::kLoader ? 100u : 1000u);
    }
    EXPECT_EQ(told.back().stopped, c.stopped);
  }
}

}  // namespace
}  // namespace kpz::host
