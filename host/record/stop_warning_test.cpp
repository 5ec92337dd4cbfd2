#include "host/record/stop_warning.h"

#include <gtest/gtest.h>

#include "driver/program_state.h"
#include "protocol/stage_transfer.h"
#include "status/status_code.h"

namespace kpz::host {
namespace {

TEST(StopWarningTest, NamesWhatTheModemsFlashMayHold) {
  struct Case {
    const char* when;
    std::uint8_t activeStage;
    StatusCode status;
    const char* says;  // nullptr: no warning
  };
  const Case cases[] = {
      {"before any handshake", kNoStage, status::kLookingForModem, nullptr},
      {"handshake failing", kNoStage, status::kHandshakeFailed, nullptr},
      {"stage taken, erase under way", kNoStage, status::kHandshakeComplete, "erasing"},
      {"first erase report", kNoStage, status::kErasing, "erasing"},
      {"erase complete", kNoStage, status::kErased, "erasing"},
      {"loader on its way", kLoaderStageActive, status::kErased, "loader"},
      {"loader accepted, modem code not begun", kLoaderInstalled, status::kSuccess,
       "only the loader"},
      {"second erase under way", kLoaderInstalled, status::kErasing, "erasing"},
      {"modem code on its way", kModemCodeStageActive, status::kErased, "modem code"},
      {"after a successful download", kNoStage, status::kSuccess, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    resetProgramState();
    transferState.activeStage = c.activeStage;
    runState.currentStatus = c.status;
    const std::string warning = interruptedTransferWarning();
    if (c.says == nullptr) {
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
      EXPECT_NE(warning.find("run kpz again"), std::string::npos) << warning;
    }
  }
  resetProgramState();
}

}  // namespace
}  // namespace kpz::host
