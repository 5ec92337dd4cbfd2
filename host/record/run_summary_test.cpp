/*
 * Checks how a run's record is worded and how it reaches the disk. The text tests play a scripted
 * line through PlayedLine, take its RunRecord, and compare failureLine's sentence whole but
 * summaryJson's output member by member. The file tests work in a directory of their own and count
 * its entries, which shows the temporary file of SummaryFile come and go.
 */
#include "host/record/run_summary.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "host/record/played_line.h"
#include "wire/contract.h"

namespace kpz::host {
namespace {

TEST(RunSummary, TimesAreUtcInIso8601) {
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::from_time_t(0)), "1970-01-01T00:00:00Z");
  // 1798081712 s is 20811 whole days and 11312 s, and 11312 s is 3 h 8 min 32 s.
  EXPECT_EQ(utcTimestamp(std::chrono::system_clock::from_time_t(1798081712)),
            "2026-12-24T03:08:32Z");
}

// The record of a handshake that the modem never answers (the wake-up and the
// speed probe), with a frame from the modem at `heard` if given, ended at `end`.
RunRecord silentModem(pc::Nanoseconds end, std::optional<pc::Nanoseconds> heard = std::nullopt) {
  // Each pair is an image's bytes and records, the loader's first.
  PlayedLine line({6187, 299}, {323714, 15432});
  // This pause puts the handshake's start at 0.660000 s, the figure the JSON test looks for.
  line.pause(660 * pc::kMillisecond);
  line.wakeUp();
  line.rate(19200);
  line.tx({wire::speedProbe}, 19200);
  // No byte follows at 9600 bps, yet the tests expect it among the speeds tried: setting the rate
  // is enough to count.
  line.rate(9600);
  if (heard) {
    line.tell(*heard, pc::LineSide::kFar, 0x4B);
  }
  return line.record(end);
}

TEST(RunSummary, AFailedHandshakeNamesTheLineAndTheSpeedsTried) {
  RunSetup setup;
  setup.base = 0x3F8;
  setup.irq = 4;
  // The end is given twice, to the record and to the failure line, and the two must agree.
  EXPECT_EQ(failureLine(setup, silentModem(10 * pc::kSecond), 10 * pc::kSecond),
            "failed in the loader handshake with the simulated modem (16550 at 3F8h, IRQ 4); "
            "speeds tried 57600, 19200 and 9600 bps; 11 bytes sent; nothing heard from the modem");

  // The same setup goes on with the port still at 3F8h and IRQ 4; only the far end and the UART
  // change. The frame at 11 s in a run of 12 s gives the 1.000 s before the end, and 0x4B is 75 in
  // decimal.
  setup.farEnd = "/dev/ttyUSB0";
  setup.uart = pc::UartModel::k8250;
  EXPECT_EQ(failureLine(setup, silentModem(12 * pc::kSecond, 11 * pc::kSecond), 12 * pc::kSecond),
            "failed in the loader handshake with /dev/ttyUSB0 (8250 at 3F8h, IRQ 4); speeds "
            "tried 57600, 19200 and 9600 bps; 11 bytes sent; last heard from the modem at "
            "11.000000 s (1.000 s before the end): 0x4B (75)");
}

TEST(RunSummary, ARunThatNeverReachedTheLineSaysSo) {
  // With nothing played there is no stage to name, so the line is expected to fall back on the
  // loader handshake; the port and IRQ are RunSetup's defaults.
  PlayedLine nothing({6187, 299}, {323714, 15432});
  EXPECT_EQ(failureLine(RunSetup{}, nothing.record(10 * pc::kSecond), 10 * pc::kSecond),
            "failed in the loader handshake with the simulated modem (16550 at 2F8h, IRQ 3); "
            "nothing went out on the line (do the program's /C, /A and /I switches name the "
            "card's port?)");
}

TEST(RunSummary, TheRecordHoldsTheSetupTheStagesAndTheOutcome) {
  RunSetup setup;
  setup.version = "1.0.0";
  setup.started = "2026-12-24T03:08:32Z";
  RunOutcome outcome{15, "ERROR(15) Handshake failed", 15, 10.0};
  const std::string json =
      summaryJson(setup, silentModem(10 * pc::kSecond), trace::Summary{}, outcome);
  // Each member is sought by itself, so the test does not fix their order.
  for (const char* member : {"\"kpz\": \"1.0.0\"",
                             "\"started\": \"2026-12-24T03:08:32Z\"",
                             "\"kind\": \"simulated modem\"",
                             "\"device\": null",
                             "\"uart\": \"16550\"",
                             "\"base\": \"0x2F8\"",
                             "\"irq\": 3",
                             "\"bitRate\": 57600",
                             "\"name\": \"loader handshake\"",
                             "\"start\": 0.660000",
                             "\"verdict\": null",
                             "\"bytesToModem\": 11",
                             "\"lineUseWhileStreamingPercent\": null",
                             "\"holds\": 0",
                             "\"lastHeard\": null",
                             "\"clock\": \"simulated\"",
                             "\"status\": 15",
                             "\"message\": \"ERROR(15) Handshake failed\"",
                             "\"exitCode\": 15",
                             "\"downloaded\": false"}) {
    EXPECT_NE(json.find(member), std::string::npos) << member << " in\n" << json;
  }
  EXPECT_EQ(json.back(), '\n');
}

// Gives each test a new directory and removes it with its contents afterwards, so that entries()
// counts only what the test made.
class SummaryFileTest : public ::testing::Test {
 protected:
  SummaryFileTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kpz-summary-XXXXXX").string();
    // mkdtemp overwrites the six X's in place and so needs the string's own buffer; the path
    // copies the result before the string is gone.
    directory_ = ::mkdtemp(pattern.data());
  }
  ~SummaryFileTest() override { std::filesystem::remove_all(directory_); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(directory_),
                                                  std::filesystem::directory_iterator()));
  }
  std::filesystem::path directory_;
};

// Until the record is complete the path holds what it held before; then the
// whole record, and no temporary file stays behind either way.
TEST_F(SummaryFileTest, TheRecordAppearsWholeOrNotAtAll) {
  const std::filesystem::path path = directory_ / "unit.json";
  {
    // The unnamed stream closes at the end of this statement, so the old record is complete before
    // SummaryFile starts.
    std::ofstream(path) << "the previous record\n";
    SummaryFile file(path);
    EXPECT_EQ(entries(), 2u) << "the temporary file lies beside the record";
    std::stringstream before;
    before << std::ifstream(path).rdbuf();
    EXPECT_EQ(before.str(), "the previous record\n");
    file.commit("{}\n");
  }
  std::stringstream after;
  after << std::ifstream(path).rdbuf();
  EXPECT_EQ(after.str(), "{}\n");
  // One entry means the temporary file became the record and was not copied to it.
  EXPECT_EQ(entries(), 1u);
  { SummaryFile abandoned(directory_ / "other.json"); }
  // The unnamed scope above creates and destroys a SummaryFile without a commit, so the count must
  // stay at 1 and other.json must not appear.
  EXPECT_EQ(entries(), 1u) << "nothing is left of a record never committed";
}

TEST_F(SummaryFileTest, APathThatCannotBeWrittenIsNamedBeforeTheRun) {
  // The directory "missing" is never created, so the constructor has nowhere to put its temporary
  // file.
  const std::filesystem::path path = directory_ / "missing" / "unit.json";
  try {
    SummaryFile file(path);
    FAIL() << "created in a directory that does not exist";
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace kpz::host
