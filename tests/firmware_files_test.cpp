// Firmware given as Intel HEX files at run time: checked before anything runs,
// sent as the file holds it, described by --show-firmware and named in the
// run's record; and the built-in test firmware kept off a real line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/crc16.h"
#include "firmware/hex_file.h"
#include "firmware/image_records.h"
#include "tests/download_support.h"
#include "tests/json_reader.h"

namespace kpz::testing {
namespace {

namespace record_type = firmware::record_type;

std::string fileText(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// An image of another layout than the built-in ones: runs of 32-byte Data
// records at other segments, no descriptor.
std::vector<std::uint8_t> otherImage(std::uint16_t firstSegment, std::size_t runs,
                                     std::size_t bytesPerRun, std::uint8_t seed) {
  std::vector<std::uint8_t> stream;
  for (std::size_t run = 0; run < runs; ++run) {
    const auto segment = static_cast<std::uint16_t>(firstSegment + run * 0x200);
    firmware::appendRecord(stream, {.type = record_type::kExtendedSegmentAddress,
                                    .data = {static_cast<std::uint8_t>(segment >> 8),
                                             static_cast<std::uint8_t>(segment)}});
    for (std::size_t offset = 0; offset < bytesPerRun; offset += 32) {
      std::vector<std::uint8_t> data(std::min<std::size_t>(32, bytesPerRun - offset));
      for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(seed + 7 * (offset + i) + run);
      }
      firmware::appendRecord(stream, {.address = static_cast<std::uint16_t>(offset), .data = data});
    }
  }
  firmware::appendRecord(stream, {.type = record_type::kStartSegmentAddress,
                                  .data = {static_cast<std::uint8_t>(firstSegment >> 8),
                                           static_cast<std::uint8_t>(firstSegment), 0, 0}});
  firmware::appendRecord(stream, {.type = record_type::kEndOfFile});
  return stream;
}

struct OwnFirmware {
  std::vector<std::uint8_t> loader = otherImage(0x2000, 2, 700, 1);
  std::vector<std::uint8_t> modemCode = otherImage(0x4000, 5, 3000, 2);

  void writeTo(const ScratchDirectory& dir) const {
    dir.write("loader.hex", firmware::hexTextOf(loader));
    dir.write("modem.hex", firmware::hexTextOf(modemCode));
  }
};

std::string asText(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(FirmwareFiles, ABadFileNeverReachesTheLine) {
  const std::string sound = firmware::hexTextOf(OwnFirmware{}.modemCode);
  std::string badChecksum = sound;
  badChecksum[badChecksum.find('\n') - 1] ^= 1;  // the first record's last digit
  const struct {
    const char* what;
    const char* option;
    std::string text;  // empty: no file at all
    int exitCode;
    std::string says;  // after the file's path
  } cases[] = {
      {"a bad checksum", "--modem-hex=", badChecksum, 65, ":1: bad checksum 0xBB, expected 0xBC"},
      {"a linear address", "--loader-hex=", ":020000040800F2\n" + sound, 65,
       ":1: record type 04 (Extended Linear Address) is not read by the modem: its runs are "
       "opened by Extended Segment Address records (02)"},
      {"no end record", "--modem-hex=", sound.substr(0, sound.size() - 12), 65,
       ":" + std::to_string(std::count(sound.begin(), sound.end(), '\n') - 1) +
           ": missing End Of File record at the end of the file"},
      {"no such file", "--loader-hex=", "", 66, ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDirectory dir;
    const std::string path = (dir.path() / "fw.hex").string();
    if (!c.text.empty()) {
      dir.write("fw.hex", c.text);
    }
    const KpzRun kpz = runKpz({c.option + path, "/mrk"}, "y", &dir);
    EXPECT_EQ(kpz.run.exitCode, c.exitCode);
    EXPECT_EQ(kpz.run.err, (c.exitCode == 66 ? "kpz: " : "") + path + c.says + "\n");
    EXPECT_EQ(kpz.run.out, "");  // not even the credits screen
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "line.trace"));
#ifdef KPZ_MODEM_BINARY
    // kpz-modem reads the file before it opens any pty.
    const ProgramRun modem = runProgram(KPZ_MODEM_BINARY, {"--pty", "--once", c.option + path});
    EXPECT_EQ(modem.exitCode, c.exitCode);
    EXPECT_EQ(modem.err, (c.exitCode == 66 ? "kpz-modem: " : "") + path + c.says + "\n");
    EXPECT_EQ(modem.out, "");
#endif
  }
}

// The images the build carries, written out and given back as files, make
// the same run as the built-in ones, frame for frame.
TEST(FirmwareFiles, DumpedImagesGivenBackMakeTheSameRun) {
  ScratchDirectory dir;
  for (const char* image : {"loader", "modem"}) {
    const ProgramRun dump = runProgram(KPZ_BINARY, {std::string("--dump-image=") + image});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    dir.write(std::string(image) + ".hex", dump.out);
  }
  const KpzRun builtIn = runKpz({"/p"});
  const KpzRun files = runKpz({"--loader-hex=" + (dir.path() / "loader.hex").string(),
                               "--modem-hex=" + (dir.path() / "modem.hex").string(), "/p"});
  ASSERT_EQ(builtIn.run.exitCode, 0) << builtIn.run.err;
  EXPECT_EQ(files.run.exitCode, 0) << files.run.err;
  EXPECT_EQ(files.run.out, builtIn.run.out);
  EXPECT_TRUE(files.traceText == builtIn.traceText);
}

// Firmware of another layout goes down the line as the files hold it, the
// simulated modem takes exactly those images, the bar fills its 50 cells, and
// the record of the run names the files.
TEST(FirmwareFiles, AnotherLayoutIsSentAsTheFilesHoldIt) {
  ScratchDirectory dir;
  const OwnFirmware own;
  own.writeTo(dir);
  const std::string loaderPath = (dir.path() / "loader.hex").string();
  const std::string modemPath = (dir.path() / "modem.hex").string();
  const std::string summaryPath = (dir.path() / "unit.json").string();
  const KpzRun kpz = runKpz({"--raw-output", "--loader-hex=" + loaderPath,
                             "--modem-hex=" + modemPath, "--summary=" + summaryPath, "/p"},
                            "", &dir);
  ASSERT_EQ(kpz.run.exitCode, 0) << kpz.run.err << kpz.run.out;
  const std::string wakeUp = bytesOf(wire::wakeUpSequence);
  const std::string probe(1, static_cast<char>(wire::speedProbe));
  EXPECT_TRUE(bytesSent(kpz.trace, true) ==
              wakeUp + probe + std::string(1, wire::kLoaderStage) + bytesOf(wire::loaderStageCode) +
                  asText(own.loader) + wakeUp + probe + std::string(1, wire::kModemCodeStage) +
                  bytesOf(wire::modemCodeStageCode) + asText(own.modemCode));
  EXPECT_EQ(std::count(kpz.run.out.begin(), kpz.run.out.end(), '\xDB'), 50);

  const JsonValue summary = JsonReader::parse(fileText(summaryPath));
  const struct {
    const char* member;
    const std::string& path;
    const std::vector<std::uint8_t>& stream;
  } images[] = {{"loader", loaderPath, own.loader}, {"modemCode", modemPath, own.modemCode}};
  for (const auto& image : images) {
    SCOPED_TRACE(image.member);
    const JsonValue& record = summary["firmware"][image.member];
    EXPECT_EQ(record["source"].string(), "file");
    EXPECT_EQ(record["path"].string(), image.path);
    EXPECT_EQ(record["bytes"].number(), static_cast<double>(image.stream.size()));
    EXPECT_EQ(record["records"].number(),
              static_cast<double>(firmware::readRawStream(image.stream).records.size()));
    char crc[8];
    std::snprintf(crc, sizeof crc, "0x%04X", firmware::crcOfBytes(image.stream));
    EXPECT_EQ(record["crc16"].string(), crc);
  }
}

TEST(FirmwareFiles, ShowFirmwareDescribesTheImagesAndRunsNothing) {
  ScratchDirectory dir;
  OwnFirmware{}.writeTo(dir);
  const std::string modemPath = (dir.path() / "modem.hex").string();
  const KpzRun kpz = runKpz({"--show-firmware", "--modem-hex=" + modemPath, "/p"}, "y", &dir);
  EXPECT_EQ(kpz.run.exitCode, 0) << kpz.run.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "line.trace"));
  const std::string& out = kpz.run.out;
  // 5 runs of 3,000 bytes in 94 records each, start, end: 5 x (7 + 93 x 37 +
  // 29) + 9 + 5 = 17,399 bytes, in six chunks, 347 bytes a cell.
  const std::string modem = "modem code: " + modemPath +
                            "\n"
                            "  17,399 bytes, 477 records, 15,000 data bytes in 470 Data records\n"
                            "  5 runs:\n"
                            "    segment 4000: 3,000 data bytes in 94 records\n";
  EXPECT_NE(out.find(modem), std::string::npos) << out;
  EXPECT_NE(out.find("  start address 4000:0000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  chunks: 2,900 2,900 2,900 2,900 2,900 2,899\n"
                     "  progress step 347 bytes (50 of 50 cells)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.rfind("loader: built-in test firmware\n", 0), 0u) << out;
#ifdef KPZ_MODEM_BINARY
  // kpz-modem describes the images it expects alike.
  const ProgramRun modemProgram =
      runProgram(KPZ_MODEM_BINARY, {"--show-firmware", "--modem-hex=" + modemPath});
  EXPECT_EQ(modemProgram.exitCode, 0) << modemProgram.err;
  EXPECT_EQ(modemProgram.out, out);
#endif
}

// A fault tied to a record counts the records of the image the run sends.
TEST(FirmwareFiles, RecordFaultsCountTheFilesRecords) {
  ScratchDirectory dir;
  const OwnFirmware own;
  own.writeTo(dir);
  const std::string loader = "--loader-hex=" + (dir.path() / "loader.hex").string();
  const auto records = firmware::readRawStream(own.loader).records.size();
  const KpzRun last =
      runKpz({loader, "--modem-fault=loader-error=24@" + std::to_string(records), "/p"});
  EXPECT_EQ(last.run.exitCode, 24) << last.run.err;
  const KpzRun past =
      runKpz({loader, "--modem-fault=loader-error=24@" + std::to_string(records + 1), "/p"});
  EXPECT_EQ(past.run.exitCode, 64);
  EXPECT_NE(past.run.err.find("has " + std::to_string(records) + " records"), std::string::npos)
      << past.run.err;
  EXPECT_TRUE(past.trace.empty());
}

// A pty with nobody at the far end: the test firmware is refused before the
// device is opened, so not a byte reaches it.
TEST(FirmwareFiles, TheTestFirmwareNeverGoesDownARealLineUnasked) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string pty = ::ptsname(master);
  ScratchDirectory dir;
  OwnFirmware{}.writeTo(dir);
  const std::string loaderPath = (dir.path() / "loader.hex").string();
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--line=" + pty, "/p"}, {"--loader-hex=" + loaderPath, "--line=" + pty, "/p"}}) {
    SCOPED_TRACE(arguments[0]);
    const ProgramRun run =
        runProgram(KPZ_BINARY, arguments, ProgramOptions{.input = "y", .workingDirectory = {}});
    EXPECT_EQ(run.exitCode, 64);
    EXPECT_NE(run.err.find("--loader-hex=FILE and --modem-hex=FILE, or --test-firmware"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
  pollfd watch{master, POLLIN, 0};
  EXPECT_EQ(::poll(&watch, 1, 0), 0) << "something reached the line";
  ::close(master);

  // With --test-firmware the device is used: here the check finds it missing.
  const std::string missing = (dir.path() / "ttyUSB9").string();
  const ProgramRun allowed = runProgram(KPZ_BINARY, {"--test-firmware", "--line=" + missing, "/p"},
                                        ProgramOptions{.input = "y", .workingDirectory = {}});
  EXPECT_EQ(allowed.exitCode, 66);
  EXPECT_NE(allowed.err.find(missing + ": no such device"), std::string::npos) << allowed.err;
}

}  // namespace
}  // namespace kpz::testing
