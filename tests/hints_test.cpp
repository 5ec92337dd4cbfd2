// The line on standard error names the fix: the option that puts the card
// where the program looks, the modem's byte behind an exit code, the group
// that may use a serial device.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/download_support.h"

namespace kpz::testing {
namespace {

TEST(Hints, TheFailureLineNamesTheFix) {
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::vector<std::string> says;
    std::string neverSays;
  } cases[] = {
      {"the program at COM1, the card at COM2",
       {"/q", "/p", "/c=1"},
       15,
       {"the program used ports 3F8h to 3FEh, where no card answers",
        "the card sits at 2F8h; give --com=1"},
       "exit code"},
      {"the program at a base no COM port has",
       {"/q", "/p", "/a=300"},
       15,
       {"the program used ports 300h to 306h", "give --card=300,IRQ"},
       "--com="},
      {"the modem's byte as the exit code",
       {"/q", "--modem-fault=modem-verdict=130"},
       130,
       {"last heard from the modem at",
        "0x82 (130); the exit code 130 is that byte from the modem"},
       "--com"},
      {"the modem's named report",
       {"/q", "--modem-fault=modem-error=24@3"},
       24,
       {"24 (bad line checksum)\n"},
       "exit code"},
      {"the card moved to where the program looks",
       {"/q", "/c=1", "--com=1", "--modem-fault=silent"},
       15,
       {"nothing heard from the modem"},
       "no card answers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun run = runKpz(c.arguments).run;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    for (const std::string& text : c.says) {
      EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    }
    EXPECT_EQ(run.err.find(c.neverSays), std::string::npos) << run.err;
  }
}

// A serial port that only its group may use, as Debian's are (dialout): the
// refusal names the group and how to join it. Run as root, the test makes
// such a device (the major and minor numbers of ttyS0) and runs kpz as
// nobody, with setpriv; otherwise it needs one such device it may not open.
TEST(Hints, PermissionDeniedNamesTheGroupToJoin) {
  ScratchDirectory dir;
  std::string device = "/dev/ttyS0";
  std::vector<std::string> command{KPZ_BINARY};
  const group* dialout = ::getgrnam("dialout");
  if (::geteuid() == 0) {
    if (dialout == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0) {
      GTEST_SKIP() << "needs the group dialout and setpriv (util-linux)";
    }
    device = (dir.path() / "ttyS0").string();
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0660, makedev(4, 64)), 0);
    ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", KPZ_BINARY};
  }
  struct stat status {};
  if (::stat(device.c_str(), &status) != 0 || (status.st_mode & S_IRWXG) == 0 ||
      (::geteuid() != 0 && ::access(device.c_str(), R_OK | W_OK) == 0)) {
    GTEST_SKIP() << "needs a serial device that only its group may open";
  }
  const group* owner = ::getgrgid(status.st_gid);
  ASSERT_NE(owner, nullptr);
  std::vector<std::string> arguments(command.begin() + 1, command.end());
  arguments.insert(arguments.end(), {"--line=" + device, "--test-firmware", "/p"});
  const ProgramRun run = runProgram(command.front(), arguments);
  EXPECT_EQ(run.exitCode, 77);
  EXPECT_NE(run.err.find(device + ": permission denied (the device belongs to the group " +
                         owner->gr_name + "; join it with 'sudo usermod -aG " + owner->gr_name),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace kpz::testing
