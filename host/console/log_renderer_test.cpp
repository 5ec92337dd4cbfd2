#include "host/console/log_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpz::host {
namespace {

// The renderer with every write it makes kept apart, so that a test can see
// that lines leave whole.
class LogTest : public ::testing::Test {
 protected:
  LogTest() : log_([this](std::string_view text) { writes_.emplace_back(text); }) {}
  std::string text() const {
    std::string all;
    for (const std::string& write : writes_) {
      all += write;
    }
    return all;
  }
  std::vector<std::string> writes_;
  LogRenderer log_;
};

const std::string kEmptyBar = "  " + std::string(50, '\xB0') + std::string(50, '\b');

ImageProgress modemCode(std::uint64_t sent, bool stopped = false) {
  return {"Modem code", sent, 323714, stopped};
}

TEST(LogFigures, AProgressLineSaysTheShareAndTheBytes) {
  EXPECT_EQ(progressLine(modemCode(32372)), "  Modem code: 10% sent (32,372 of 323,714 bytes)");
  EXPECT_EQ(progressLine(modemCode(323714)), "  Modem code: 100% sent (323,714 of 323,714 bytes)");
  EXPECT_EQ(progressLine(modemCode(100, true)),
            "  Modem code: 0% sent (100 of 323,714 bytes), stopped");
}

TEST_F(LogTest, LinesLeaveWholeAsUtf8WithTheControlsApplied) {
  log_.teletype("  Looking for");
  EXPECT_TRUE(writes_.empty()) << "nothing until the line is complete";
  log_.teletype(" modem...\nab\bX\tT\a\x1b\x01\xDB\r\n");
  log_.teletype("12345\rab\n\n");
  const std::vector<std::string> expected = {"  Looking for modem...\n", "aX      T←☺█\n",
                                             "ab345\n", "\n"};
  EXPECT_EQ(writes_, expected);
}

TEST_F(LogTest, APromptIsShownWhenTheProgramWaitsForAKey) {
  log_.teletype("DOWNLOAD USING THESE SETTINGS? (Y/N) : ");
  log_.awaitingKey();
  ASSERT_EQ(writes_.size(), 1u);
  EXPECT_EQ(writes_[0], "DOWNLOAD USING THESE SETTINGS? (Y/N) : ");
  log_.awaitingKey();    // an ignored key, and another wait
  log_.directText("Y");  // the echo, drawn on the screen that is the log
  log_.teletype("\n");
  EXPECT_EQ(text(), "DOWNLOAD USING THESE SETTINGS? (Y/N) : Y\n");
}

// The screen's text in a log: a row per line, at its column; a clear or a new
// row ends the line.
TEST_F(LogTest, TheScreensTextBecomesLinesAtTheirColumns) {
  log_.clearScreen();
  log_.moveCursor(20, 1);
  log_.directText("Marrick");
  log_.moveCursor(3, 2);
  log_.directText("Version");
  log_.moveCursor(2, 25);
  log_.directText("Hit any key...");
  log_.awaitingKey();
  log_.clearScreen();
  log_.teletype(" OK\n");
  EXPECT_EQ(text(), std::string(19, ' ') + "Marrick\n  Version\n Hit any key...\n OK\n");
}

// The bar becomes one line per tenth of the image, the last at 100 %, and the
// line the program writes after the bar comes after it, even though the
// program writes it while the last bytes are still on the wire.
TEST_F(LogTest, TheBarBecomesProgressLinesEndingAtAHundredPercent) {
  log_.teletype("  Transmitting Modem Code...\n" + kEmptyBar);
  // The first byte of each tenth, with blocks drawn in between, and two
  // figures that cross no tenth.
  const std::uint64_t tenths[] = {32372,  64743,  97115,  129486, 161857,
                                  194229, 226600, 258972, 291343};
  for (const std::uint64_t sent : tenths) {
    log_.progress(modemCode(sent - 1));
    log_.teletype("\xDB\xDB\xDB\xDB\xDB");
    log_.progress(modemCode(sent));
  }
  log_.progress(modemCode(323700));
  log_.teletype("\xDB\xDB\xDB\xDB\xDB\n  Modem Calculating CRC...\n");
  log_.progress(modemCode(323714));
  log_.teletype("\n  Modem reports successful download!\n");
  std::string expected = "  Transmitting Modem Code...\n";
  for (const char* line :
       {"10% sent (32,372", "20% sent (64,743", "30% sent (97,115", "40% sent (129,486",
        "50% sent (161,857", "60% sent (194,229", "70% sent (226,600", "80% sent (258,972",
        "90% sent (291,343", "100% sent (323,714"}) {
    expected += std::string("  Modem code: ") + line + " of 323,714 bytes)\n";
  }
  expected += "  Modem Calculating CRC...\n\n  Modem reports successful download!\n";
  EXPECT_EQ(text(), expected);
}

TEST_F(LogTest, AStreamThatStopsEndsWithWhereItStopped) {
  log_.teletype(kEmptyBar);
  log_.progress(modemCode(40000));
  log_.teletype("\xDB\xDB\xDB\xDB\xDB\xDB");
  log_.progress(modemCode(41000, true));  // the modem's error byte ended the stream
  log_.teletype("\n  ERROR(24) Modem reports bad line checksum\n");
  EXPECT_EQ(text(),
            "  Modem code: 12% sent (40,000 of 323,714 bytes)\n"
            "  Modem code: 12% sent (41,000 of 323,714 bytes), stopped\n"
            "  ERROR(24) Modem reports bad line checksum\n");
}

// A stream that neither finishes nor stops (the modem holds the line) keeps
// back no more than one line of what follows.
TEST_F(LogTest, WhatFollowsTheBarWaitsForOneLineAtMost) {
  log_.teletype(kEmptyBar);
  log_.progress(modemCode(200000));
  log_.teletype("\n");
  const std::size_t before = writes_.size();
  log_.teletype("\n");  // the empty line, held
  EXPECT_EQ(writes_.size(), before);
  log_.teletype("  ERROR(13) Modem not responding\n");
  EXPECT_EQ(text(),
            "  Modem code: 61% sent (200,000 of 323,714 bytes)\n"
            "\n  ERROR(13) Modem not responding\n")
      << "the last figure is not repeated";
}

TEST_F(LogTest, ARunEndedInTheBarSaysWhereTheImageWas) {
  log_.teletype("  Transmitting Modem Code...\n" + kEmptyBar + "\xDB");
  log_.progress(modemCode(7000));
  log_.note("kpz: the keyboard is locked");
  log_.finish();
  EXPECT_EQ(text(),
            "  Transmitting Modem Code...\nkpz: the keyboard is locked\n"
            "  Modem code: 2% sent (7,000 of 323,714 bytes)\n");
}

// Drawn over without an image on its way, a line is shown as it ended up; and
// an image with no bar on the screen (quiet, or the loader) writes no lines.
TEST_F(LogTest, ProgressNeedsABar) {
  log_.progress({"Loader", 6187, 6187});
  log_.teletype("abc\b\bX\n");
  log_.teletype("last, unfinished");
  log_.finish();
  EXPECT_EQ(text(), "aXc\nlast, unfinished\n");
}

}  // namespace
}  // namespace kpz::host
