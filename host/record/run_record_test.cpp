#include "host/record/run_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/record/played_line.h"
#include "wire/contract.h"

namespace kpz::host {
namespace {

using pc::LineSide;
using pc::Nanoseconds;

// Two tiny images: a loader of two records and a modem code of three. A
// record is its length byte, two address bytes, the type, the data and the
// checksum; the bytes' values do not matter here.
const std::vector<std::uint8_t> kLoader = {2, 0, 0, 0, 0xAA, 0xBB, 0x11,          // Data, 2 bytes
                                           0, 0, 0, 1, 0xFF};                     // End Of File
const std::vector<std::uint8_t> kModemCode = {4, 0, 0, 0, 1,   2,    3, 4, 0x22,  // Data, 4 bytes
                                              1, 0, 0, 0, 9,   0x33,              // Data, 1 byte
                                              0, 0, 0, 1, 0xFF};                  // End Of File

// A line with the two tiny images to send.
class ObservedLine : public PlayedLine {
 public:
  ObservedLine() : PlayedLine({kLoader.size(), 2}, {kModemCode.size(), 3}) {
    setProgressListener([this](const ImageProgress& p) { progress.push_back(p); });
  }
  std::vector<ImageProgress> progress;
};

// An image's records, counted by their own length bytes.
TEST(RunRecord, CountsAnImagesRecords) {
  EXPECT_EQ(imageSizeOf(kLoader).records, 2u);
  EXPECT_EQ(imageSizeOf(kModemCode).records, 3u);
  EXPECT_EQ(imageSizeOf(kModemCode).bytes, kModemCode.size());
  EXPECT_EQ(imageSizeOf({}).records, 0u);
}

TEST(RunRecord, FollowsAWholeDownloadStageByStage) {
  ObservedLine line;
  line.pause(660 * pc::kMillisecond);
  line.handshake(wire::kLoaderStage, wire::loaderStageCode, 0x4B);
  line.tx(kLoader);
  line.rx({wire::kSuccess});
  line.pause(1263 * pc::kMillisecond);
  line.handshake(wire::kModemCodeStage, wire::modemCodeStageCode, 0x8D);
  line.tx({kModemCode.begin(), kModemCode.begin() + 9});
  line.rx({wire::kXoff});
  line.pause(pc::kSecond);
  line.rx({wire::kXon});
  line.tx({kModemCode.begin() + 9, kModemCode.end()});
  line.rx({wire::kSuccess});
  line.tx({'A', 'T', '\r'});
  line.rx({'A', 'T', '\r', '\r', '\n', 'O', 'K', '\r', '\n'});
  const Nanoseconds end = line.now + pc::kMillisecond;
  const RunRecord record = line.record(end);

  const auto& stages = record.stages;
  ASSERT_EQ(stages.size(), 6u);
  struct Expected {
    const char* name;
    std::uint64_t sent, received, imageBytes, records;
    std::optional<std::uint8_t> verdict;
  };
  const Expected expected[] = {
      {"loader handshake", 14, 8, 0, 0, wire::kErased},
      {"loader", 12, 1, 12, 2, wire::kSuccess},
      {"reset", 0, 0, 0, 0, std::nullopt},
      {"modem code handshake", 14, 8, 0, 0, wire::kErased},
      {"modem code", 20, 3, 20, 3, wire::kSuccess},
      {"configuration", 3, 9, 0, 0, std::nullopt},
  };
  for (std::size_t i = 0; i < stages.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(stages[i].name(), expected[i].name);
    EXPECT_EQ(stages[i].bytesSent, expected[i].sent);
    EXPECT_EQ(stages[i].bytesReceived, expected[i].received);
    EXPECT_EQ(stages[i].imageSent.bytes, expected[i].imageBytes);
    EXPECT_EQ(stages[i].imageSent.records, expected[i].records);
    EXPECT_EQ(stages[i].verdict, expected[i].verdict);
    EXPECT_TRUE(stages[i].completed);
    if (i > 0) {
      EXPECT_EQ(stages[i].start, stages[i - 1].end) << "the stages follow one another";
    }
  }
  EXPECT_EQ(stages[0].start, 660 * pc::kMillisecond) << "from the first wake-up byte's start";
  EXPECT_EQ(stages[0].speeds, (std::vector<std::uint32_t>{57600, 19200, 9600}));
  EXPECT_EQ(stages[2].end - stages[2].start, 1263 * pc::kMillisecond);
  EXPECT_EQ(stages[5].lines, 1u);
  EXPECT_EQ(stages[5].end, end);

  const LineFigures& figures = record.line;
  EXPECT_EQ(figures.bytesToModem, 14u + 12 + 14 + 20 + 3);
  EXPECT_EQ(figures.bytesFromModem, 8u + 1 + 8 + 3 + 9);
  EXPECT_EQ(figures.lastHeardByte, '\n');
  EXPECT_FALSE(figures.heldAtEnd) << "the XON came";
  EXPECT_EQ(record.userRate, 57600u);
  EXPECT_TRUE(record.downloadSucceeded());

  // Each image's progress, by tenths, the last at the whole image.
  ASSERT_FALSE(line.progress.empty());
  EXPECT_EQ(line.progress.back().image, "Modem code");
  EXPECT_TRUE(line.progress.back().complete());
  for (std::size_t i = 1; i < line.progress.size(); ++i) {
    if (line.progress[i].image == line.progress[i - 1].image) {
      EXPECT_GT(line.progress[i].sent, line.progress[i - 1].sent);
    }
  }
}

// The ways a run ends short, and what the record makes of each.
TEST(RunRecord, NamesTheStageARunEndedIn) {
  struct Case {
    const char* name;
    void (*play)(ObservedLine&);
    const char* lastStage;
    std::optional<std::uint8_t> verdict;
    bool rejected;
    std::vector<std::uint32_t> speeds;
  };
  const Case cases[] = {
      {"silent modem",
       [](ObservedLine& line) {
         line.tx({wire::wakeUpSequence.begin(), wire::wakeUpSequence.end()});
         line.pause(9 * pc::kSecond);
         line.rate(19200);
         line.tx({wire::speedProbe}, 19200);
         line.rate(9600);
       },
       "loader handshake",
       std::nullopt,
       false,
       {57600, 19200, 9600}},
      {"modem turned down",
       [](ObservedLine& line) {
         line.tx({wire::wakeUpSequence.begin(), wire::wakeUpSequence.end()});
         line.rx({0x4B});
         line.rate(19200);
         line.tx({wire::speedProbe}, 19200);
         line.rate(9600);
         line.rx({wire::speedProbe}, 9600);
         line.rate(57600);
         line.rx({0xE2, 0x07, 0x00, 0x01});
         line.tx({wire::kRejectByte});
       },
       "loader handshake",
       std::nullopt,
       true,
       {57600, 19200, 9600}},
      {"erase failed",
       [](ObservedLine& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode, 0x4B, wire::kBlockEraseError);
       },
       "loader handshake",
       wire::kBlockEraseError,
       false,
       {57600, 19200, 9600}},
      {"bad checksum in the loader",
       [](ObservedLine& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode, 0x4B);
         line.tx({kLoader.begin(), kLoader.begin() + 5});
         line.rx({wire::kBadLineChecksum});
         line.tx({kLoader.begin() + 5, kLoader.begin() + 7});  // still queued: sent anyway
       },
       "loader",
       wire::kBadLineChecksum,
       false,
       {}},
      {"loader started, no answer to the second wake-up",
       [](ObservedLine& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode, 0x4B);
         line.tx(kLoader);
         line.rx({wire::kSuccess});
         line.pause(pc::kSecond);
         line.tx({wire::wakeUpSequence.begin(), wire::wakeUpSequence.end()});
         line.pause(9 * pc::kSecond);
       },
       "modem code handshake",
       std::nullopt,
       false,
       {57600}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObservedLine line;
    c.play(line);
    const RunRecord record = line.record(line.now + pc::kSecond);
    ASSERT_FALSE(record.stages.empty());
    const StageRecord& stage = record.stages.back();
    EXPECT_EQ(stage.name(), c.lastStage);
    EXPECT_EQ(stage.verdict, c.verdict);
    EXPECT_EQ(stage.rejected, c.rejected);
    EXPECT_EQ(stage.speeds, c.speeds);
    EXPECT_GE(stage.end, stage.start);
    EXPECT_FALSE(record.downloadSucceeded());
  }
}

// Each frame counts in one stage: the wake-up of a handshake after one that
// failed is the new handshake's alone.
TEST(RunRecord, AHandshakeAfterAFailedOneHasItsWakeUpToItself) {
  ObservedLine line;
  line.handshake(wire::kLoaderStage, wire::loaderStageCode, 0x4B, wire::kBlockEraseError);
  line.pause(pc::kSecond);
  line.handshake(wire::kLoaderStage, wire::loaderStageCode, 0x4B);
  const RunRecord record = line.record(line.now + pc::kMillisecond);
  ASSERT_EQ(record.stages.size(), 3u) << "the loader's stream opened after the second";
  for (const StageRecord& stage : {record.stages[0], record.stages[1]}) {
    EXPECT_EQ(stage.name(), "loader handshake");
    EXPECT_EQ(stage.bytesSent, 14u);
    EXPECT_EQ(stage.bytesReceived, 8u);
  }
  EXPECT_FALSE(record.stages[0].completed);
  EXPECT_TRUE(record.stages[1].completed);
  EXPECT_EQ(record.line.bytesToModem, 28u);
}

// At 9600 bps the program keeps the UART's own rate: the first setting the
// line tells of is the probe's, yet the handshake began at 9600.
TEST(RunRecord, AHandshakeAtTheUartsOwnRateNamesItFirst) {
  PlayedLine line({kLoader.size(), 2}, {kModemCode.size(), 3}, 0);
  line.tx({wire::wakeUpSequence.begin(), wire::wakeUpSequence.end()}, 9600);
  line.rate(19200);
  line.tx({wire::speedProbe}, 19200);
  line.rate(9600);
  const RunRecord record = line.record(line.now + pc::kSecond);
  ASSERT_EQ(record.stages.size(), 1u);
  EXPECT_EQ(record.stages[0].speeds, (std::vector<std::uint32_t>{9600, 19200}));
  EXPECT_EQ(record.userRate, 9600u);
}

// The line tells of a frame when it goes onto the wire; a run that ends
// before its last bit counts it neither as sent nor as heard.
TEST(RunRecord, FramesStillOnTheWireWhenTheRunEndsDoNotCount) {
  ObservedLine line;
  line.handshake(wire::kLoaderStage, wire::loaderStageCode, 0x4B);
  line.tx({kLoader.begin(), kLoader.begin() + 8});
  const Nanoseconds lastTxEnd = line.now;
  constexpr std::uint64_t kSentBefore = 14 + 8;
  constexpr std::uint64_t kHeardBefore = 8;
  // The modem floods the line: a second's worth of frames told at once.
  Nanoseconds modemEnd = lastTxEnd;
  for (int i = 0; i < 5760; ++i) {
    modemEnd += 10 * pc::kSecond / 57600;
    line.tell(modemEnd, LineSide::kFar, 0x41);
  }
  // One PC frame begins and the run ends in the middle of it, before the flood ends.
  const Nanoseconds txEnd = lastTxEnd + 2 * 10 * pc::kSecond / 57600;
  line.tell(txEnd, LineSide::kPc, kLoader[8]);
  const Nanoseconds end = txEnd - 1;
  const RunRecord record = line.record(end);

  const LineFigures& figures = record.line;
  EXPECT_EQ(figures.bytesToModem, kSentBefore);
  EXPECT_EQ(figures.bytesFromModem, kHeardBefore + 1) << "one ended before the end";
  ASSERT_TRUE(figures.lastHeardAt);
  EXPECT_LE(*figures.lastHeardAt, end);
  EXPECT_EQ(*figures.lastHeardAt, lastTxEnd + 10 * pc::kSecond / 57600);
  const StageRecord& loader = record.stages.back();
  EXPECT_EQ(loader.imageSent.bytes, 8u);
  EXPECT_EQ(loader.imageSent.records, 1u);
  EXPECT_GE(loader.end, loader.start);
  ASSERT_FALSE(line.progress.empty());
  EXPECT_EQ(line.progress.back().sent, 8u);

  // Nothing the modem sent had ended: nothing heard.
  ObservedLine quiet;
  quiet.tx({wire::wakeUpSequence.begin(), wire::wakeUpSequence.end()});
  quiet.tell(quiet.now + pc::kSecond, LineSide::kFar, 0x4B);
  const RunRecord heard = quiet.record(quiet.now + pc::kMillisecond);
  EXPECT_EQ(heard.line.bytesFromModem, 0u);
  EXPECT_FALSE(heard.line.lastHeardAt);
}

TEST(RunRecord, AStreamThatStopsSaysHowFarItGot) {
  ObservedLine line;
  line.handshake(wire::kLoaderStage, wire::loaderStageCode, 0x4B);
  line.tx({kLoader.begin(), kLoader.begin() + 7});
  line.rx({wire::kBadLineChecksum});
  line.tx({kLoader.begin() + 7, kLoader.begin() + 9});
  const RunRecord record = line.record(line.now);
  ASSERT_FALSE(line.progress.empty());
  const ImageProgress& last = line.progress.back();
  EXPECT_TRUE(last.stopped);
  EXPECT_EQ(last.sent, 7u);
  EXPECT_EQ(last.total, kLoader.size());
  const StageRecord& loader = record.stages.back();
  EXPECT_EQ(loader.imageSent.bytes, 9u) << "the queued bytes count";
  EXPECT_EQ(loader.imageSent.records, 1u);
}

// In the first handshake the PC does not yet honour XON and XOFF: 17 and 19
// are reports like any other byte there; from the loader on they are flow
// control, and no answer.
TEST(RunRecord, FlowControlStartsWithTheLoader) {
  for (const std::uint8_t second : {wire::kXoff, wire::kErased}) {
    SCOPED_TRACE(int{second});
    ObservedLine line;
    line.announce(wire::kLoaderStage, wire::loaderStageCode);
    line.rx({wire::kXon, second});  // the two reports
    line.tx({kLoader.begin(), kLoader.begin() + 5});
    line.rx({wire::kXoff, wire::kXon});
    line.tx({kLoader.begin() + 5, kLoader.end()});
    line.rx({wire::kSuccess});
    const RunRecord record = line.record(line.now);
    const auto& stages = record.stages;
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages[0].verdict, second);
    if (second == wire::kXoff) {
      EXPECT_EQ(stages.size(), 1u) << "the handshake failed on it";
    } else {
      ASSERT_EQ(stages.size(), 3u);
      EXPECT_EQ(stages[1].verdict, wire::kSuccess) << "not the XOFF";
      EXPECT_TRUE(stages[1].completed);
    }
  }
}

}  // namespace
}  // namespace kpz::host
