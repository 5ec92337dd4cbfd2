// kpz and kpz-modem meeting over a pty in real time, as a user would run them
// without hardware.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "image/embedded_streams.h"
#include "tests/realtime/child_process.h"
#include "tests/run_program.h"
#include "trace/trace_reader.h"
#include "wire/contract.h"

namespace kpz::testing {
namespace {

#ifdef KPZ_MODEM_BINARY

std::vector<std::uint8_t> loaderImage() {
  return loaderStream();
}

std::vector<std::uint8_t> modemCodeImage() {
  return modemCodeStream();
}

// Where `image` starts in what the PC sent, from `from` on; npos when it is
// not there whole and in order.
std::size_t findImage(const std::vector<std::uint8_t>& sent, const std::vector<std::uint8_t>& image,
                      std::size_t from) {
  const auto at = std::search(sent.begin() + static_cast<std::ptrdiff_t>(from), sent.end(),
                              image.begin(), image.end());
  return at == sent.end() ? std::string::npos : static_cast<std::size_t>(at - sent.begin());
}

// The first byte the modem sent after `time` that is no flow control.
int firstAnswerAfter(const std::vector<trace::Frame>& frames, double time) {
  for (const trace::Frame& frame : frames) {
    if (!frame.toModem() && frame.seconds() > time && frame.byte != wire::kXon &&
        frame.byte != wire::kXoff) {
      return static_cast<int>(frame.byte);
    }
  }
  return -1;
}

double childCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST(PtyDownloadTest, WholeDownloadAt115200ReachesTheModemWhole) {
  ScratchDirectory dir;
  dir.write("mrk.cfg", "ATZ\r\nAT&F\r\n");
  const std::filesystem::path trace = dir.path() / "modem-trace.txt";
  ChildProcess modem(KPZ_MODEM_BINARY, {"--pty", "--once", "--trace=" + trace.string()});
  const std::string pty = ptyPath(modem);
  ASSERT_FALSE(pty.empty());

  const double cpuBefore = childCpuSeconds();
  const auto started = std::chrono::steady_clock::now();
  const ProgramRun run = runProgram(
      KPZ_BINARY, {"--raw-output", "--test-firmware", "--line=" + pty, "/b=115200", "/p"},
      {.input = "", .workingDirectory = dir.path(), .timeoutSeconds = 180});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // A figure for the record, never a verdict: the host's speed varies.
  std::printf("kpz: %.2f s of CPU over %.1f s of real time (%.1f%% of a core)\n",
              childCpuSeconds() - cpuBefore, seconds,
              100.0 * (childCpuSeconds() - cpuBefore) / seconds);

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("  Transmitting Modem Code..."), std::string::npos);
  EXPECT_NE(run.out.find("Now running configuration file..."), std::string::npos);
  EXPECT_NE(run.out.find("\r\nOK\r\n"), std::string::npos)
      << run.out;  // the modem's answer, echoed
  EXPECT_NE(run.out.find("  Modem reports successful download!"), std::string::npos);
  EXPECT_EQ(modem.wait(20), 0) << modem.err;  // --once: ends when kpz closes the pty

  const trace::TraceFile modemTrace = trace::readTrace(trace);
  ASSERT_FALSE(modemTrace.comments.empty());
  EXPECT_EQ(modemTrace.comments.back().body(),
            "kpz-modem: ended, exit 0: one session served (--once)");
  const std::vector<trace::Frame>& frames = modemTrace.frames;
  std::vector<std::uint8_t> sent;
  std::vector<double> sentAt;
  bool probeAt19200 = false, echoAt9600 = false;
  for (const trace::Frame& frame : frames) {
    if (frame.toModem()) {
      sent.push_back(frame.byte);
      sentAt.push_back(frame.seconds());
      probeAt19200 |= frame.byte == 0x55 && frame.bitsPerSecond == 19200;
    } else {
      echoAt9600 |= frame.byte == 0x55 && frame.bitsPerSecond == 9600;
    }
  }
  // The speed changes of the handshake reached the modem through the pty.
  EXPECT_TRUE(probeAt19200);
  EXPECT_TRUE(echoAt9600);

  const std::vector<std::uint8_t> loader = loaderImage();
  const std::vector<std::uint8_t> modemCode = modemCodeImage();
  const std::size_t loaderAt = findImage(sent, loader, 0);
  ASSERT_NE(loaderAt, std::string::npos) << "the loader did not reach the modem whole";
  const std::size_t modemCodeAt = findImage(sent, modemCode, loaderAt + loader.size());
  ASSERT_NE(modemCodeAt, std::string::npos) << "the modem code did not reach the modem whole";
  // And the modem found each of them good.
  EXPECT_EQ(firstAnswerAfter(frames, sentAt[loaderAt + loader.size() - 1]), 20);
  EXPECT_EQ(firstAnswerAfter(frames, sentAt[modemCodeAt + modemCode.size() - 1]), 20);
}

TEST(PtyDownloadTest, SigtermDuringTheModemCodeWarnsOfHalfWrittenFlash) {
  ChildProcess modem(KPZ_MODEM_BINARY, {"--pty", "--once"});
  const std::string pty = ptyPath(modem);
  ASSERT_FALSE(pty.empty());
  // The settings kpz finds on the line, to compare with what it leaves.
  const int line = ::open(pty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(line, &before), 0);

  ChildProcess kpz(KPZ_BINARY,
                   {"--raw-output", "--test-firmware", "--line=" + pty, "/b=115200", "/p"});
  // The first progress block goes straight to standard output: the modem code
  // is on its way.
  const char block = static_cast<char>(219);
  ASSERT_TRUE(kpz.readUntil(
      [&](const std::string& out) { return out.find(block) != std::string::npos; }, 60))
      << kpz.out << kpz.err;
  kpz.signal(SIGTERM);
  EXPECT_EQ(kpz.wait(30), 128 + SIGTERM);
  EXPECT_NE(kpz.err.find("modem code was being sent"), std::string::npos) << kpz.err;
  termios after{};
  ASSERT_EQ(::tcgetattr(line, &after), 0);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));  // not the 115200 bps of the run
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  ::close(line);
  // kpz let go of the pty, so the modem's session ended.
  EXPECT_EQ(modem.wait(20), 0) << modem.err;
}

#endif  // KPZ_MODEM_BINARY

}  // namespace
}  // namespace kpz::testing
