// How any modem code image is split into chunks and paced on the progress bar.
#include "firmware/image_store_builder.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kpz::firmware {
namespace {

TEST(SplitEvenly, GivesSixChunksOfOneTo65535Bytes) {
  for (const std::size_t length : {6u, 7u, 11u, 65535u, 323714u, 393209u, 393210u}) {
    SCOPED_TRACE(length);
    const auto chunks = splitEvenly(length);
    EXPECT_EQ(std::accumulate(chunks.begin(), chunks.end(), std::size_t{0}), length);
    for (const std::uint16_t chunk : chunks) {
      EXPECT_GE(chunk, 1u);
    }
  }
  EXPECT_THROW(splitEvenly(5), std::invalid_argument);
  EXPECT_THROW(splitEvenly(393211), std::invalid_argument);
}

TEST(ProgressStepFor, FillsTheFiftyCellsAndNeverRunsPast) {
  // A block is drawn after every step bytes: length / step blocks in all.
  for (const std::size_t length : {6u, 49u, 50u, 99u, 149u, 2549u, 2550u, 323714u, 393210u}) {
    SCOPED_TRACE(length);
    const std::uint16_t step = progressStepFor(length);
    ASSERT_GE(step, 1u);
    EXPECT_LE(length / step, kProgressCells);
    if (length >= 2550) {
      EXPECT_EQ(length / step, kProgressCells);
      EXPECT_EQ(step, length / kProgressCells);
    }
  }
}

}  // namespace
}  // namespace kpz::firmware
