// The Intel HEX reader: what tools write is taken as they write it, what the
// modem's boot firmware and loader cannot read is refused, and every refusal
// names the file and the line.
#include "firmware/hex_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "firmware/image_builder.h"
#include "firmware/image_records.h"

namespace kpz::firmware {
namespace {

// One record as a line of text, its checksum computed.
std::string line(std::uint8_t type, unsigned address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> stream;
  // appendRecord fills in length and checksum, so this helper writes only records sound in
  // themselves; cases with a bad length or checksum spell their lines out.
  appendRecord(stream,
               {.type = type, .address = static_cast<std::uint16_t>(address), .data = data});
  return hexTextOf(stream);
}

// The value goes in high byte first: 0x1000 gives ":020000021000EC", since 02 + 02 + 10 is 14 and
// 14 + EC is 100.
std::string segment(unsigned paragraph) {
  return line(record_type::kExtendedSegmentAddress, 0,
              {static_cast<std::uint8_t>(paragraph >> 8), static_cast<std::uint8_t>(paragraph)});
}

std::string data(unsigned address, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each byte is the low half of its own offset, so records at different places differ and a
    // swapped or lost one would show. Four bytes at 0x10 are 10 11 12 13.
    bytes[i] = static_cast<std::uint8_t>(address + i);
  }
  return line(record_type::kData, address, bytes);
}

// These constants are initialised in the order they are written, so kStart and kEnd have to stay
// above kSample, which joins them.
const std::string kStart = line(record_type::kStartSegmentAddress, 0, {0x10, 0x00, 0x00, 0x00});
// Spelled out by hand, so one record of the sample does not depend on appendRecord or hexTextOf.
const std::string kEnd = ":00000001FF\n";

// Two runs, records of 16 and fewer bytes, the start address and the end.
const std::string kSample =
    segment(0x1000) + data(0, 16) + data(16, 8) + segment(0x2000) + data(0, 4) + kStart + kEnd;

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text. Turning LF into CR LF, a search from the same
  // place would find the new LF again and never end.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string lowerCase(std::string text) {
  // Only A to F change; colons, digits and line ends stay as they are.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return text;
}

TEST(ReadHexText, TakesWhatIntelHexToolsWrite) {
  const std::vector<std::uint8_t> sound = readHexText(kSample, "s.hex", kModemCodeLimits).stream;
  // Each term is 5 bytes of overhead plus the data: 7 for a segment record, 21 for 16 data bytes,
  // 13 for 8, and so on to 5 for the end record, 71 in all. ASSERT stops the test here, since the
  // cases below compare with this stream.
  ASSERT_EQ(sound.size(), 7u + 21 + 13 + 7 + 9 + 9 + 5);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"lower case", lowerCase(kSample)},
      {"CR LF", replaceAll(kSample, "\n", "\r\n")},
      {"no line end after the last record", kSample.substr(0, kSample.size() - 1)},
      {"a DOS end-of-file mark", kSample + "\x1A"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const HexReadResult result = readHexText(text, "s.hex", kModemCodeLimits);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.stream, sound);
  }
  // Holds because kSample is itself upper case with LF line ends, the one form hexTextOf writes;
  // the variants above would not come back as they were.
  EXPECT_EQ(hexTextOf(sound), kSample);
}

TEST(ReadHexText, TakesBackTheBuiltInImagesAsText) {
  for (const ImagePlan& plan : {builtInLoaderPlan(), builtInModemPlan()}) {
    SCOPED_TRACE(plan.name);
    const std::vector<std::uint8_t> stream = buildImage(plan);
    // The loader is read under the modem code limits too, which leave room for either image. The
    // loader's own limit is tested further down.
    const HexReadResult back = readHexText(hexTextOf(stream), "image.hex", kModemCodeLimits);
    EXPECT_EQ(back.error, "");
    EXPECT_TRUE(back.stream == stream);
  }
}

// Each rule of what the modem reads, broken once.
TEST(ReadHexText, RefusesWhatTheModemCannotReadNamingFileAndLine) {
  const std::string open = segment(0x1000);
  const std::string tail = kStart + kEnd;
  const struct {
    std::string text;
    const char* error;  // the whole message
  } cases[] = {
      {"020000021000EC\n", "fw.hex:1: a record starts with ':', not '0'"},
      {open + "\n" + tail,
       "fw.hex:2: an empty line: every line holds one record, starting with ':'"},
      {":020000021000EC \n" + tail, "fw.hex:1: non-hex character ' ' in column 16"},
      {":020000021000EC\r\r\n", "fw.hex:1: non-hex character byte 0x0D in column 16"},
      {":020000021000E\n", "fw.hex:1: odd number of hex digits"},
      {":00000001\n", "fw.hex:1: bad length: a record has at least 5 bytes, this one 4"},
      {open + ":1000000000010203040506070809\n",
       "fw.hex:2: bad length: the record says 16 data bytes, the line holds 9"},
      {":020000021000ED\n", "fw.hex:1: bad checksum 0xED, expected 0xEC"},
      {":020000040800F2\n",
       "fw.hex:1: record type 04 (Extended Linear Address) is not read by the modem: its runs "
       "are opened by Extended Segment Address records (02)"},
      {open + data(0, 4) + ":04000005000000CD2A\n",
       "fw.hex:3: record type 05 (Start Linear Address) is not read by the modem: it takes a "
       "Start Segment Address record (03)"},
      {":00000006FA\n", "fw.hex:1: unknown record type 0x06"},
      {":0100000100FE\n", "fw.hex:1: bad length: a type 0x01 record has 0 data bytes, this one 1"},
      {data(0, 4) + tail,
       "fw.hex:1: a Data record before the first Extended Segment Address record"},
      {open + data(0x10, 4) + tail,
       "fw.hex:2: the Data record at offset 0010 opens its run, which starts at offset 0000"},
      {open + data(0, 16) + data(0x11, 4) + tail,
       "fw.hex:3: the Data record at offset 0011 leaves a gap: the run is at offset 0010"},
      {open + data(0, 16) + data(0x0F, 4) + tail,
       "fw.hex:3: the Data record at offset 000F overlaps the one before: the run is at offset "
       "0010"},
      {open + data(0xFFF8, 16) + tail,
       "fw.hex:2: the Data record runs past offset FFFF of its segment"},
      {open + data(0, 4) + kStart + data(4, 4) + kEnd,
       "fw.hex:4: a Data record after the Start Segment Address record (line 3)"},
      {open + data(0, 4) + kStart + segment(0x2000) + kEnd,
       "fw.hex:4: an Extended Segment Address record after the Start Segment Address record "
       "(line 3)"},
      {open + data(0, 4) + kStart + kStart + kEnd,
       "fw.hex:4: a second Start Segment Address record (the first is on line 3)"},
      {open + data(0, 4) + kEnd,
       "fw.hex:3: the End Of File record comes before any Start Segment Address record"},
      {open + data(0, 4) + tail + open,
       "fw.hex:5: nothing may follow the End Of File record (line 4)"},
      {open + data(0, 4) + tail + "\n",
       "fw.hex:5: nothing may follow the End Of File record (line 4)"},
      {open + data(0, 4) + kStart, "fw.hex:3: missing End Of File record at the end of the file"},
      {"", "fw.hex:1: missing End Of File record at the end of the file"},
  };
  // Reading stops at the first broken rule, so a case need not be complete: the lone line without
  // a colon also lacks an end record, but that is never reached. Comparing the whole message pins
  // down both the line number and which check comes first.
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const HexReadResult result = readHexText(text, "fw.hex", kModemCodeLimits);
    EXPECT_EQ(result.error, error);
    // Bad content is kept apart from a file that could not be read; only readHexFile sets this
    // flag.
    EXPECT_FALSE(result.unreadable);
    // Records accepted before the bad line must not be handed back.
    EXPECT_TRUE(result.stream.empty());
  }
}

// A sound file whose raw stream is `total` bytes: runs of 255-byte Data
// records, the last record of the file holding what is left.
std::string fileOfBytes(std::size_t total) {
  // Takes off the 21 bytes that are always there. The total has to leave room for whole records
  // after that: with 1 to 4 bytes left the unsigned subtraction below would wrap.
  std::size_t left = total - 7 - 9 - 5;  // the first run's segment record, start and end
  std::string text = segment(0x1000);
  unsigned paragraph = 0x1000;
  unsigned offset = 0;
  while (left > 0) {
    // 257 records of 255 bytes fill offsets 0000 to FFFE. Another full one would pass the end of
    // the segment, so a new run opens and its 7-byte segment record comes off what is left.
    if (offset + 255 > 0x10000) {
      // A segment value counts 16-byte steps, so 0x1000 moves on by 65,536 bytes.
      paragraph += 0x1000;
      text += segment(paragraph);
      left -= 7;
      offset = 0;
    }
    // Leaves 5 bytes for the record's own overhead. For 393,210 bytes the sixth run ends with 34
    // left, which gives a record of 29 data bytes and a remainder of exactly 0.
    const std::size_t count = std::min<std::size_t>(255, left - 5);
    text += data(offset, count);
    left -= 5 + count;
    offset += static_cast<unsigned>(count);
  }
  return text + kStart + kEnd;
}

TEST(ReadHexText, KeepsEachImageToWhatTheStoreCanHold) {
  // Six chunks of 65,535 bytes hold 393,210 bytes; the loader is one block of
  // at most 65,535.
  const struct {
    const StreamLimits& limits;
    std::size_t most;
    const char* grows;
  } cases[] = {
      {kModemCodeLimits, 393210,
       "the modem code image grows to 393211 bytes here, more than the "
       "393210 it may hold"},
      {kLoaderLimits, 65535,
       "the loader image grows to 65536 bytes here, more than the 65535 it "
       "may hold"},
  };
  for (const auto& [limits, most, grows] : cases) {
    SCOPED_TRACE(limits.image);
    const HexReadResult fits = readHexText(fileOfBytes(most), "f.hex", limits);
    EXPECT_EQ(fits.error, "");
    EXPECT_EQ(fits.stream.size(), most);
    // One byte more than fits, to show that the limit itself is still allowed and the next size is
    // not.
    const std::string over = fileOfBytes(most + 1);
    // Every record ends in a newline, so this is also the number of the last line. The stream is
    // one byte over only once the 5-byte end record is added, which is why the refusal names that
    // line.
    const auto lines = static_cast<std::size_t>(std::count(over.begin(), over.end(), '\n'));
    EXPECT_EQ(readHexText(over, "f.hex", limits).error,
              "f.hex:" + std::to_string(lines) + ": " + grows);
  }
}

TEST(ReadHexFile, TellsAFileItCannotReadFromABadOne) {
  // The texts expected here are the system's own for a missing file and for a directory, in the C
  // library's English wording.
  const HexReadResult missing = readHexFile("/nonexistent/fw.hex", kLoaderLimits);
  EXPECT_EQ(missing.error, "/nonexistent/fw.hex: No such file or directory");
  EXPECT_TRUE(missing.unreadable);
  // The temporary directory serves as a path that exists but is no regular file.
  const std::string directory = std::filesystem::temp_directory_path().string();
  const HexReadResult folder = readHexFile(directory, kLoaderLimits);
  EXPECT_EQ(folder.error, directory + ": Is a directory");
  EXPECT_TRUE(folder.unreadable);
}

}  // namespace
}  // namespace kpz::firmware
