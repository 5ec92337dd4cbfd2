// kpz-modem told which firmware to expect: the images kpz sends must be those,
// byte for byte, or the stream is refused with an error verdict.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/hex_file.h"
#include "firmware/image_records.h"
#include "tests/realtime/child_process.h"
#include "tests/run_program.h"

namespace kpz::testing {
namespace {

#ifdef KPZ_MODEM_BINARY

namespace record_type = firmware::record_type;

// A small image: one run of 16-byte Data records at `segment`, the start, the end.
std::vector<std::uint8_t> smallImage(std::uint16_t segment, std::size_t bytes, std::uint8_t seed) {
  std::vector<std::uint8_t> stream;
  // The segment goes in high byte first: 0xC000 becomes C0, 00.
  firmware::appendRecord(stream, {.type = record_type::kExtendedSegmentAddress,
                                  .data = {static_cast<std::uint8_t>(segment >> 8),
                                           static_cast<std::uint8_t>(segment)}});
  // Records are always full, so a `bytes` that is no multiple of 16 is rounded up: 256 gives 16
  // records, 250 would too. The record's address has 16 bits, so an image past 64 KiB would wrap
  // to offset 0.
  for (std::size_t offset = 0; offset < bytes; offset += 16) {
    std::vector<std::uint8_t> data(16);
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Kept modulo 256: seed 5 starts 5, 10, 15 and seed 7 starts 7, 14, 21, so two seeds give
      // images of one size and layout but different data.
      data[i] = static_cast<std::uint8_t>(seed * (offset + i + 1));
    }
    firmware::appendRecord(stream, {.address = static_cast<std::uint16_t>(offset), .data = data});
  }
  firmware::appendRecord(stream, {.type = record_type::kStartSegmentAddress,
                                  .data = {static_cast<std::uint8_t>(segment >> 8),
                                           static_cast<std::uint8_t>(segment), 0, 0}});
  firmware::appendRecord(stream, {.type = record_type::kEndOfFile});
  return stream;
}

TEST(FirmwareRehearsal, KpzModemRefusesFirmwareOtherThanItExpects) {
  ScratchDirectory dir;
  dir.write("loader.hex", firmware::hexTextOf(smallImage(0xC000, 256, 3)));
  dir.write("modem.hex", firmware::hexTextOf(smallImage(0x8000, 1024, 5)));
  dir.write("other.hex", firmware::hexTextOf(smallImage(0x8000, 1024, 7)));
  const std::string loader = "--loader-hex=" + (dir.path() / "loader.hex").string();
  const struct {
    const char* what;
    std::string modemExpects;
    // What kpz must exit with; kpz-modem itself must end with 0 in both cases.
    int exitCode;
  } cases[] = {
      {"the same files", (dir.path() / "modem.hex").string(), 0},
      {"another modem code", (dir.path() / "other.hex").string(), 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Started before kpz, whose --line needs the name of the pty that this process prints.
    ChildProcess modem(KPZ_MODEM_BINARY,
                       {"--pty", "--once", loader, "--modem-hex=" + c.modemExpects});
    const std::string pty = ptyPath(modem);
    ASSERT_FALSE(pty.empty()) << modem.err;
    // kpz sends loader.hex and modem.hex in both cases; just the modem's expectation changes.
    const ProgramRun run = runProgram(
        KPZ_BINARY,
        {loader, "--modem-hex=" + (dir.path() / "modem.hex").string(), "--line=" + pty, "/b=115200",
         "/p", "/q"},
        ProgramOptions{.input = "", .workingDirectory = dir.path(), .timeoutSeconds = 60});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // A modem still running after 20 s is killed and gives 137 (128 + 9), which fails here.
    EXPECT_EQ(modem.wait(20), 0) << modem.err;
  }
}

#endif  // KPZ_MODEM_BINARY

}  // namespace
}  // namespace kpz::testing
