// The short way frames take on the line, and the one the port accesses of each
// byte sent take, give the same run as the general ways: whole downloads,
// clean and with faults, run by the built kpz and by a build that sends every
// frame and every port access the general way, must leave the same trace, the
// same output and the same exit code, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/download_support.h"

namespace kpz::testing {
namespace {

#ifdef KPZ_GENERAL_PATH_BINARY

// A traced run in a scratch directory that holds the configuration file, if any.
KpzRun runTraced(const std::string& binary, const std::vector<std::string>& switches,
                 const std::string& configFile) {
  ScratchDirectory dir;
  if (!configFile.empty()) {
    dir.write("mrk.cfg", configFile);
  }
  return runKpz(switches, "", &dir, binary);
}

struct PathCase {
  std::vector<std::string> switches;
  std::string configFile;  // mrk.cfg, when not empty
};

TEST(LineFastPathTest, EveryRunIsTheSameAsTheGeneralPaths) {
  const std::vector<PathCase> cases = {
      // Clean downloads at each rate of the link, the modem pausing the
      // stream with XOFF and XON at every flash page.
      {{"/b=115200", "/p"}, "ATZ\r\nAT&F\r\n"},
      {{"/b=57600", "/p"}, ""},
      {{"/b=9600", "/p"}, ""},
      {{"/b=38400", "/p", "--uart=8250"}, ""},
      // Faults: a stream refused mid-way, bytes the program does not expect,
      // the line held to the end, a hold near the end, a talkative modem.
      {{"/b=115200", "/p", "--modem-fault=modem-error=24@100"}, ""},
      {{"/b=115200", "/p", "--modem-fault=stray-byte=0x41@100"}, ""},
      {{"/b=115200", "/p", "--modem-fault=xoff-hold"}, ""},
      {{"/b=115200", "/p", "--modem-fault=xoff-near-end"}, ""},
      {{"/b=57600", "/p", "--modem-fault=at-chatty=1"}, "ATI\r\n"},
      {{"/b=115200", "/p", "--modem-fault=slow-reset"}, ""},
      // Noise turns the short way off; the run must still be the same.
      {{"/b=115200", "/p", "--modem-fault=noise=2e-6"}, ""},
  };
  for (const PathCase& c : cases) {
    std::string name;
    for (const std::string& s : c.switches) {
      name += s + " ";
    }
    SCOPED_TRACE(name);
    const KpzRun fast = runTraced(KPZ_BINARY, c.switches, c.configFile);
    const KpzRun general = runTraced(KPZ_GENERAL_PATH_BINARY, c.switches, c.configFile);
    EXPECT_FALSE(fast.traceText.empty());
    EXPECT_EQ(fast.run.exitCode, general.run.exitCode);
    EXPECT_EQ(fast.run.out, general.run.out);
    EXPECT_EQ(fast.run.err, general.run.err);
    // Compared as a flag, so that a difference does not print megabytes.
    EXPECT_TRUE(fast.traceText == general.traceText)
        << "traces differ: " << fast.traceText.size() << " and " << general.traceText.size()
        << " bytes";
  }
}

#endif  // KPZ_GENERAL_PATH_BINARY

}  // namespace
}  // namespace kpz::testing
