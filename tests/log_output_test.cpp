// Standard output that is not a terminal, read as a log: UTF-8 lines in the
// order the program wrote them, no control bytes, the bar as progress lines;
// with no terminal at all the screen's text joins it. The runs here have no
// controlling terminal, as in a CI job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/download_support.h"

namespace kpz::testing {
namespace {

// True when `text` is well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF).
bool validUtf8(const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
    } else {
      return false;
    }
    if (at + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[at + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      point = (point << 6) | (next & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    at += length;
  }
  return true;
}

// Control bytes other than the line feed.
std::size_t controlBytes(const std::string& text) {
  std::size_t count = 0;
  for (const char byte : text) {
    const auto character = static_cast<unsigned char>(byte);
    count += (character < 0x20 && character != '\n') || character == 0x7F ? 1 : 0;
  }
  return count;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) {
    lines.push_back(text.substr(start));
  }
  return lines;
}

// Where each of `wanted` is, in this order, among the lines; npos for one missing.
std::vector<std::size_t> positions(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& wanted) {
  std::vector<std::size_t> found;
  std::size_t from = 0;
  for (const std::string& line : wanted) {
    std::size_t at = from;
    while (at < lines.size() && lines[at] != line) {
      ++at;
    }
    found.push_back(at < lines.size() ? at : std::string::npos);
    from = at < lines.size() ? at + 1 : from;
  }
  return found;
}

std::string progress(int percent, const char* sent) {
  return "  Modem code: " + std::to_string(percent) + "% sent (" + sent + " of 323,714 bytes)";
}

TEST(LogOutput, ADownloadReadsAsLinesInTheOrderTheyCame) {
  const ProgramRun run = runKpz({}, "y").run;
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(validUtf8(run.out));
  EXPECT_EQ(controlBytes(run.out), 0u) << "no backspaces, escapes or carriage returns";
  EXPECT_EQ(run.out.back(), '\n');

  const std::vector<std::string> lines = linesOf(run.out);
  const std::vector<std::string> wanted = {
      "Marrick Modem Software Downloader",
      "Validation sequence passed!",
      "DOWNLOAD USING THESE SETTINGS? (Y/N) : Y",  // the echo, from the screen
      "  Looking for modem...",
      "  Erasing *FLASH* memory",
      "  Transmitting Loader...",
      "  Modem Calculating CRC...",
      "  Waiting for modem to reset...",
      "  Looking for modem...",
      "  Erasing *FLASH* memory",
      "  Transmitting Modem Code...",
      progress(10, "32,372"),
      progress(20, "64,743"),
      progress(30, "97,115"),
      progress(40, "129,486"),
      progress(50, "161,857"),
      progress(60, "194,229"),
      progress(70, "226,600"),
      progress(80, "258,972"),
      progress(90, "291,343"),
      progress(100, "323,714"),
      "  Modem Calculating CRC...",
      "",
      "  Modem reports successful download!",
  };
  const std::vector<std::size_t> found = positions(lines, wanted);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_NE(found[i], std::string::npos) << wanted[i] << " in order, in\n" << run.out;
  }
  // From the bar's line on, nothing comes between the lines above.
  const std::size_t bar = found[10];
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(lines.size() - bar, wanted.size() - 10) << run.out;
}

// The lines are the same in quiet mode, where there is no bar and so no
// progress lines either, and the bytes on the wire do not depend on the form.
TEST(LogOutput, QuietRunsReadTheSameEitherWay) {
  const KpzRun log = runKpz({"/q"});
  const KpzRun raw = runKpz({"/q", "--raw-output"});
  ASSERT_EQ(log.run.exitCode, 0);
  EXPECT_EQ(log.run.out, raw.run.out);
  EXPECT_EQ(bytesSent(log.trace, true), bytesSent(raw.trace, true));
}

TEST(LogOutput, AStreamThatStopsSaysHowFarItGot) {
  const ProgramRun run = runKpz({"/p", "--modem-fault=modem-error=24@5000"}).run;
  EXPECT_EQ(run.exitCode, 24);
  const std::vector<std::string> lines = linesOf(run.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "  ERROR(24) Modem reports bad line checksum");
  const std::string& stopped = lines[lines.size() - 2];
  EXPECT_EQ(stopped.rfind("  Modem code: 32% sent (", 0), 0u) << stopped;
  EXPECT_NE(stopped.find("of 323,714 bytes), stopped"), std::string::npos) << stopped;
  EXPECT_EQ(controlBytes(run.out), 0u);
}

// With no terminal at all, what the program draws on the screen joins the
// log: the credits screen, a row per line at its column.
TEST(LogOutput, WithoutATerminalTheScreensTextJoinsTheLog) {
  const ProgramRun run = runKpz({"/mrk"}, "k").run;
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(validUtf8(run.out));
  EXPECT_EQ(controlBytes(run.out), 0u);
  const std::vector<std::string> lines = linesOf(run.out);
  const std::vector<std::size_t> found =
      positions(lines, {std::string(19, ' ') + "Marrick Modem Software Downloader",
                        std::string(32, ' ') + " Version 1.00 ", " Hit any key...", " OK"});
  for (const std::size_t at : found) {
    EXPECT_NE(at, std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace kpz::testing
