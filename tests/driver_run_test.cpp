// kpz run as a user runs it: switches, keys on standard input, standard output
// and the exit code compared with what the program prescribes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/embedded_streams.h"
#include "tests/download_support.h"

namespace kpz::testing {
namespace {

const std::string kHeader =
    "\nMarrick Modem Software Downloader\n"
    "Written by the kpz developers\n"
    "\nValidation sequence started...\n"
    "Validation sequence passed!\n";

const std::string kUsage =
    "Usage :\n\n"
    " kpz [/c=n] [/i=n] [/a=n] [/b=n] [/?]\n"
    "      /c=n : Com Port where n = 1,2,3,4\n"
    "      /i=n : IRQ Number where n = 2,3,4,5,7\n"
    "      /a=n : Port Base Addr where n = Hex Address of Port\n"
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200\n"
    "      /q   : Quiet switch for use with batch files\n"
    "      /?   : This message\n\n"
    "EXAMPLES   : The command to set KPZ to com port 1 with a bit rate of 19200 :\n"
    "                  kpz /c=1 /b=19200 <cr>\n\n"
    "             The command to set a custom port at com port 3 address but an\n"
    "             IRQ at 2 :\n"
    "                  kpz /c=3 /i=2 <cr>\n\n";

const std::string kDefaultSettings =
    "\n\nCurrent Settings :\n\n"
    "  COM Port   : 2\n"
    "  IRQ Number : 3\n"
    "  Base Addr  : 0x2F8\n"
    "  Bit Rate   : 57600 bps\n\n"
    "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";

TEST(KpzRun, SwitchesThatEndTheRunPrintTheirMessageOnce) {
  const struct {
    std::vector<std::string> arguments;
    std::string out;
    int exitCode;
  } cases[] = {
      {{"/?"}, kUsage + " OK\n", 3},
      {{"/?", "/X"}, kUsage + " OK\n", 3},
      {{"/Mxy"}, " OK\n", 3},
      {{"/X", "/C=1", "/?"}, "  ERROR(04) Unknown parameter in command line\n", 4},
      {{"C=1"}, "  ERROR(04) Unknown parameter in command line\n", 4},
      {{"/A=0x3F8"}, "  ERROR(05) Non Hexidecimal number\n", 5},
      {{"/A=12345"}, "  ERROR(05) Non Hexidecimal number\n", 5},
      {{"/A3F8"}, "  ERROR(06) Syntax error in /A\n", 6},
      {{"/C=1", "/B=5"}, "  ERROR(07) Unsupported bit rate\n", 7},
      {{"/B57600"}, "  ERROR(08) Syntax error in /B\n", 8},
      {{"/Q", "/C=5"}, "  ERROR(09) Unsupported COM port\n", 9},
      {{"/C"}, "  ERROR(10) Syntax error in /C\n", 10},
      {{"/I=6"}, "  ERROR(11) Unsupported IRQ number\n", 11},
      {{"/I"}, "  ERROR(12) Syntax error in /I\n", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const ProgramRun run = runKpz(c.arguments).run;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, c.exitCode);
  }
}

TEST(KpzRun, CreditsTakeOneKeyAndShowOnlyTheScreen) {
  for (const char* argument : {"/mrk", "/MRKxyz"}) {
    SCOPED_TRACE(argument);
    const ProgramRun run = runKpz({"--raw-output", argument}, "k").run;
    EXPECT_EQ(run.out, " OK\n") << "the credits are drawn on the screen, not on standard output";
    EXPECT_EQ(run.exitCode, 3);
  }
}

TEST(KpzRun, DecliningAtThePromptAbortsWithTheUsageText) {
  for (const char* keys : {"n", "N", "x\r q?\x1bn"}) {
    SCOPED_TRACE(keys);
    const ProgramRun run = runKpz({"--raw-output"}, keys).run;
    EXPECT_EQ(run.out, kHeader + kDefaultSettings + "\nDownload Aborted by User\n" + kUsage);
    EXPECT_EQ(run.exitCode, 1);
  }
}

TEST(KpzRun, TheSettingsScreenShowsTheSwitchesChoice) {
  const ProgramRun run = runKpz({"/C=3", "/I=2", "/b=115200"}, "n").run;
  EXPECT_EQ(run.out.substr(0, kHeader.size()), kHeader);
  EXPECT_NE(run.out.find("  COM Port   : CUSTOM\n"
                         "  IRQ Number : 2\n"
                         "  Base Addr  : 0x3E8\n"
                         "  Bit Rate   : 115200 bps\n\n"),
            std::string::npos);
  EXPECT_EQ(run.exitCode, 1);
}

TEST(KpzRun, KeysRunningOutEndTheRunWithoutADownload) {
  for (const char* keys : {"", "abc"}) {
    SCOPED_TRACE(keys);
    const ProgramRun run = runKpz({"--raw-output"}, keys).run;
    EXPECT_EQ(run.out, kHeader + kDefaultSettings) << "what was printed is flushed";
    EXPECT_EQ(run.exitCode, 66);
    EXPECT_NE(run.err.find("kpz: "), std::string::npos);
  }
}

// Started with standard input closed, kpz takes it as ended input: the
// descriptor number is not handed to one of its own pipes, whose bytes would
// then be read as keys (or waited for, for ever).
TEST(KpzRun, ClosedInputIsEndedInput) {
  ProgramOptions options;
  options.closeInput = true;
  options.timeoutSeconds = 20;
  const ProgramRun run = runProgram(KPZ_BINARY, {"--fast"}, options);
  EXPECT_EQ(run.exitCode, 66);
  EXPECT_NE(run.err.find("standard input has ended"), std::string::npos) << run.err;
}

// A trace that cannot be written (a full disk) ends the run as any host
// failure does: with 74, what the program printed flushed, the reason and the
// warning about the half-written flash on standard error.
TEST(KpzRun, UnwritableTraceEndsTheRunWithItsOutputAndAWarning) {
  const ProgramRun run = runProgram(KPZ_BINARY, {"--fast", "--trace=/dev/full", "/p"});
  EXPECT_EQ(run.exitCode, 74);
  EXPECT_TRUE(run.out.starts_with(kHeader)) << run.out;
  EXPECT_TRUE(run.out.ends_with("  Transmitting Loader...\n")) << run.out;
  EXPECT_NE(run.err.find("kpz: cannot write trace file /dev/full: No space left on device\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("warning: stopped while the loader was being sent"), std::string::npos)
      << run.err;
}

// /A=1E puts the card's line control register on the interrupt controller's
// mask port: the program masks the timer itself and its first pause would
// never end. It runs as written; the machine sees that no interrupt can reach
// it any more and ends the run, saying what it waits for.
TEST(KpzRun, AProgramThatCanNeverGoOnIsStopped) {
  const ProgramRun run = runKpz({"/a=1e", "/q"}).run;
  EXPECT_EQ(run.exitCode, 70);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("kpz: the program waits for an interrupt that can never come: the timer "
                         "tick (IRQ 0) is masked at the interrupt controller (mask 03h)"),
            std::string::npos)
      << run.err;
}

TEST(KpzRun, HelpRunsNothing) {
  const ProgramRun help = runProgram(KPZ_BINARY, {"--help", "/?"});
  EXPECT_EQ(help.out.rfind("Usage: kpz [MACHINE OPTIONS] [SWITCHES]\n", 0), 0u);
  EXPECT_EQ(help.out.find(" OK"), std::string::npos);
  EXPECT_EQ(help.exitCode, 0);
}

// Both programs show the version of project(), and run nothing else; kpz also
// shows the images it carries.
TEST(KpzRun, BothProgramsShowTheProjectVersion) {
  auto source = [](const char* file) {
    return *file == '\0' ? std::string("built-in test firmware")
                         : "embedded at build time from " + std::string(file);
  };
  char images[600];
  std::snprintf(images, sizeof images,
                "loader image: %s, %u bytes\nmodem code image: %s, %zu bytes, CRC-16 0x%04X\n",
                source(embeddedLoaderFile).c_str(), static_cast<unsigned>(loaderLength),
                source(embeddedModemCodeFile).c_str(), modemCodeStream().size(),
                static_cast<unsigned>(expectedModemCodeCrc));
  const ProgramRun kpz = runProgram(KPZ_BINARY, {"--version", "/?"});
  EXPECT_EQ(kpz.out, "kpz " KPZ_VERSION "\n" + std::string(images));
  EXPECT_EQ(kpz.exitCode, 0);
#ifdef KPZ_MODEM_BINARY
  const ProgramRun modem = runProgram(KPZ_MODEM_BINARY, {"--version"});
  EXPECT_EQ(modem.out, "kpz-modem " KPZ_VERSION "\n");
  EXPECT_EQ(modem.exitCode, 0);
#endif
}

TEST(KpzRun, MachineOptionErrorsRunNothing) {
  // A record past the last of any loader (the built-in one has 299) never arrives.
  for (const char* option : {"--bogus", "--com=9", "--uart=16551", "--modem-fault=nonsense",
                             "--modem-fault=loader-error=24@70000"}) {
    SCOPED_TRACE(option);
    const ProgramRun run = runProgram(KPZ_BINARY, {option, "/?"});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("kpz --help"), std::string::npos);
    EXPECT_EQ(run.exitCode, 64);
  }
}

}  // namespace
}  // namespace kpz::testing
