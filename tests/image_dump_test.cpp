// kpz --dump-image: the embedded images as Intel HEX text that another tool
// (objcopy from binutils) reads back to the same memory contents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli/dump_image.h"
#include "tests/run_program.h"

namespace kpz::testing {
namespace {

// The bytes a dump spells, checking that every line is one record: ':', then
// upper-case hex digits for exactly the record's 5 + length bytes.
std::vector<std::uint8_t> decodeDump(const std::string& text) {
  // Every byte of each record is kept in text order, the length and the final checksum included,
  // so the result can be compared with the embedded stream as it stands.
  std::vector<std::uint8_t> bytes;
  std::istringstream lines(text);
  std::string line;
  std::size_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    // The shortest record, with no data, is 1 + 2 * 5 = 11 characters; a length byte of 10 hex
    // asks for 1 + 2 * (5 + 16) = 43. The order of the tests matters: stoul sees the length digits
    // only after they are known to be hex, so it cannot throw.
    const bool wellFormed = line.size() >= 11 && line[0] == ':' &&
                            line.find_first_not_of("0123456789ABCDEF", 1) == std::string::npos &&
                            line.size() == 1 + 2 * (5 + std::stoul(line.substr(1, 2), nullptr, 16));
    if (!wellFormed) {
      ADD_FAILURE() << "line " << number << " is no record: " << line;
      return {};
    }
    // Starts past the colon; the length test above has made the count of digits even, so each step
    // finds a full pair.
    for (std::size_t i = 1; i < line.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
  }
  // getline returns a last line with or without its line feed, so the end of the text is checked
  // here.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return bytes;
}

// Memory as the stream's Data records fill it, from the lowest address written
// to the highest, gaps as zero: what objcopy's binary output holds.
std::string memoryImage(const std::vector<std::uint8_t>& stream) {
  // Sorted by address, which gives the lowest and highest below; a byte written twice keeps its
  // last value.
  std::map<std::uint32_t, std::uint8_t> memory;
  std::uint32_t segmentBase = 0;
  // A record is length, two address bytes, type, data and checksum, so one with 16 data bytes
  // moves `at` on by 21.
  for (std::size_t at = 0; at + 5 <= stream.size(); at += 5u + stream[at]) {
    const std::uint8_t type = stream[at + 3];
    const std::uint32_t address = std::uint32_t{stream[at + 1]} << 8 | stream[at + 2];
    if (type == 0x02) {
      // The segment counts in units of 16: data bytes 10 00 give a base of 10000 hex, which holds
      // for the data records after it until another such record.
      segmentBase = 16u * (std::uint32_t{stream[at + 4]} << 8 | stream[at + 5]);
    } else if (type == 0x00) {
      for (std::size_t i = 0; i < stream[at]; ++i) {
        memory[segmentBase + address + static_cast<std::uint32_t>(i)] = stream[at + 4 + i];
      }
    }
  }
  // Without data there is no first or last address to take below.
  if (memory.empty()) {
    return {};
  }
  // Both ends count: addresses 100 to 103 hex make 4 bytes, the first at index 0.
  std::string image(memory.rbegin()->first - memory.begin()->first + 1, '\0');
  for (const auto& [address, byte] : memory) {
    image[address - memory.begin()->first] = static_cast<char>(byte);
  }
  return image;
}

// Tries fixed places in order and returns an empty path when none exists, which makes the caller
// skip its test.
std::filesystem::path findObjcopy() {
  for (const char* candidate : {"/usr/bin/objcopy", "/bin/objcopy", "/usr/local/bin/objcopy"}) {
    if (std::filesystem::exists(candidate)) {
      return candidate;
    }
  }
  return {};
}

TEST(DumpImage, WritesEachImageAsOneRecordALine) {
  for (const char* which : {"loader", "modem"}) {
    SCOPED_TRACE(which);
    const ProgramRun run = runProgram(KPZ_BINARY, {std::string("--dump-image=") + which});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(decodeDump(run.out), host::embeddedImage(which));
  }
}

TEST(DumpImage, IsReadBackByObjcopyToTheSameMemory) {
  const std::filesystem::path objcopy = findObjcopy();
  if (objcopy.empty()) {
    GTEST_SKIP() << "objcopy (binutils) is not installed";
  }
  ScratchDirectory directory;
  for (const char* which : {"loader", "modem"}) {
    SCOPED_TRACE(which);
    const ProgramRun dump = runProgram(KPZ_BINARY, {std::string("--dump-image=") + which});
    // An assertion, not an expectation, so that objcopy is never run on the output of a failed
    // dump.
    ASSERT_EQ(dump.exitCode, 0);
    directory.write("image.hex", dump.out);
    const auto hex = (directory.path() / "image.hex").string();
    const auto binary = (directory.path() / "image.bin").string();
    const ProgramRun convert = runProgram(objcopy, {"-I", "ihex", "-O", "binary", hex, binary});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    std::ifstream file(binary, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    const std::string expected = memoryImage(host::embeddedImage(which));
    // Two empty strings would compare equal and let the test pass without having compared
    // anything.
    EXPECT_FALSE(expected.empty());
    // Compared as a flag, so that a difference reports the two sizes instead of printing the
    // binary contents.
    EXPECT_TRUE(bytes.str() == expected) << bytes.str().size() << " bytes, not " << expected.size();
  }
}

TEST(DumpImage, RefusesAnUnknownImage) {
  const ProgramRun run = runProgram(KPZ_BINARY, {"--dump-image=flash"});
  EXPECT_EQ(run.exitCode, 64);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("--dump-image"), std::string::npos) << run.err;
  // The function itself is called too, since its return value must match the exit code seen from
  // the program.
  EXPECT_EQ(host::dumpImage("flash", stdout), 64);
}

}  // namespace
}  // namespace kpz::testing
