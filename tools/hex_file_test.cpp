// The Intel HEX converter: what tools write is taken as they write it, and
// every refusal names the file and the line.
#include "tools/hex_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/image_builder.h"

namespace kpz::tools {
namespace {

// Records in the form of Intel's own examples: Data, segment and linear
// addresses, start addresses of both kinds, end of file.
constexpr std::string_view kSample =
    ":020000021000EC\n"
    ":10010000214601360121470136007EFE09D2190140\n"
    ":100110002146017E17C20001FF5F16002148011928\n"
    ":020000040800F2\n"
    ":0400000300003800C1\n"
    ":04000005000000CD2A\n"
    ":00000001FF\n";

std::vector<std::uint8_t> bytesOf(std::string_view hexDigits) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hexDigits.size(); i += 2) {
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hexDigits.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::uint8_t> sampleStream() {
  std::vector<std::uint8_t> stream;
  std::size_t start = 0;
  while (start < kSample.size()) {
    const std::size_t end = kSample.find('\n', start);
    const auto bytes = bytesOf(kSample.substr(start + 1, end - start - 1));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    start = end + 1;
  }
  return stream;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string lowerCase(std::string text) {
  for (char& character : text) {
    if (character >= 'A' && character <= 'F') {
      character = static_cast<char>(character - 'A' + 'a');
    }
  }
  return text;
}

TEST(ReadHexText, TakesWhatIntelHexToolsWrite) {
  const std::string sample(kSample);
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"upper case, LF", sample},
      {"lower case", lowerCase(sample)},
      {"CR LF", replaceAll(sample, "\n", "\r\n")},
      {"no line end after the last record", sample.substr(0, sample.size() - 1)},
      // The blank first line goes on before the replacement: GCC 12 at -O3 takes an
      // insert at the front of a temporary for an overlapping copy (a false -Wrestrict).
      {"blank lines and a DOS end-of-file mark",
       replaceAll("\n" + sample, ":00000001FF\n", "\n:00000001FF\r\n\r\n\x1A")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const HexReadResult result = readHexText(text, "sample.hex", kModemCodeLimits);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.stream, sampleStream());
  }
}

TEST(ReadHexText, WritesBackTheSameText) {
  EXPECT_EQ(
      hexTextOf(readHexText(lowerCase(std::string(kSample)), "s.hex", kModemCodeLimits).stream),
      kSample);
}

TEST(ReadHexText, TakesBackTheBuiltInImagesAsText) {
  for (const ImagePlan& plan : {builtInLoaderPlan(), builtInModemPlan()}) {
    SCOPED_TRACE(plan.name);
    const std::vector<std::uint8_t> stream = buildImage(plan);
    const HexReadResult back = readHexText(hexTextOf(stream), "image.hex", kModemCodeLimits);
    EXPECT_EQ(back.error, "");
    EXPECT_TRUE(back.stream == stream);
  }
}

TEST(ReadHexText, RefusesBadInputNamingFileAndLine) {
  const struct {
    const char* text;
    const char* error;  // what the message starts with
  } cases[] = {
      {":10010000214601360121470136007EFE09D2190141\n:00000001FF\n",
       "fw.hex:1: bad checksum 0x41, expected 0x40"},
      {":020000021000EC\n:10010000214601360121470136007EFE09D21901\n:00000001FF\n",
       "fw.hex:2: bad length: the record says 16 data bytes, the line holds 15"},
      {":0100000100FE\n", "fw.hex:1: bad length: a type 0x01 record has 0 data bytes, this one 1"},
      {":00000001\n", "fw.hex:1: bad length: a record has at least 5 bytes, this one 4"},
      {":020000021000EC\n:10010000214601360121470136007EFE09D2G90140\n",
       "fw.hex:2: non-hex character 'G' in column 38"},
      {":020000021000EC\n:020000021000E\n", "fw.hex:2: odd number of hex digits"},
      {"020000021000EC\n", "fw.hex:1: a record starts with ':', not '0'"},
      {":00000006FA\n", "fw.hex:1: unknown record type 0x06"},
      {":020000021000EC\n:00000001FF\n:020000021000EC\n", "fw.hex:3: data after the end record"},
      {":020000021000EC\n:10010000214601360121470136007EFE09D2190140\n",
       "fw.hex:2: missing end record"},
      {"", "fw.hex:1: missing end record"},
      {":10FFF80000000000000000000000000000000000F9\n:00000001FF\n",
       "fw.hex:1: the data record runs past offset 0xFFFF"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const HexReadResult result = readHexText(text, "fw.hex", kModemCodeLimits);
    EXPECT_EQ(result.error.substr(0, std::string_view(error).size()), error) << result.error;
    EXPECT_TRUE(result.stream.empty());
  }
}

// A file of 16-byte Data records, count records and an end record.
std::string dataRecords(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += ":10000000000102030405060708090A0B0C0D0E0F78\n";
  }
  return text + ":00000001FF\n";
}

TEST(ReadHexText, KeepsEachImageToWhatTheProgramCanHold) {
  // Six chunks of 65,535 bytes hold 393,210 bytes: 18,724 records of 21
  // bytes (393,204) and the end record fit, a 18,725th Data record does not.
  EXPECT_EQ(readHexText(dataRecords(18724), "m.hex", kModemCodeLimits).error, "");
  EXPECT_EQ(readHexText(dataRecords(18725), "m.hex", kModemCodeLimits).error.substr(0, 39),
            "m.hex:18725: the modem code image grows");
  // The loader is one block with a 16-bit length: 3,120 records and the end
  // record make 65,525 bytes.
  EXPECT_EQ(readHexText(dataRecords(3120), "l.hex", kLoaderLimits).error, "");
  EXPECT_EQ(readHexText(dataRecords(3121), "l.hex", kLoaderLimits).error.substr(0, 34),
            "l.hex:3121: the loader image grows");
  // Six chunks need six bytes; an end record alone has five.
  EXPECT_EQ(readHexText("\n:00000001FF\n", "m.hex", kModemCodeLimits).error,
            "m.hex:2: the modem code image is 5 bytes, fewer than the 6 it needs");
}

TEST(ReadHexFile, NamesAFileItCannotRead) {
  EXPECT_EQ(readHexFile("/nonexistent/fw.hex", kLoaderLimits).error,
            "/nonexistent/fw.hex: cannot open the file");
}

}  // namespace
}  // namespace kpz::tools
