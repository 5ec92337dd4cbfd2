#include "driver/main_sequence.h"

#include "driver/credits.h"
#include "driver/settings_screen.h"
#include "driver/switches.h"
#include "image/image_store.h"
#include "platform/dos.h"
#include "platform/pc_platform.h"
#include "protocol/config_runner.h"
#include "protocol/handshake.h"
#include "protocol/stage_transfer.h"
#include "serial/interrupt_hooks.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"
#include "settings/link_settings.h"
#include "status/messages.h"
#include "status/status_code.h"
#include "wire/contract.h"

namespace kpz {

namespace {

constexpr std::uint16_t kSettleTicks = 12;  // ticks, about 0.66 s before the first handshake

// The stages of a download, each run only when the one before returned 1.
// The first that does not leaves its reason in the current status.
void runStageChain() {
  if (lookForModem(wire::kLoaderStage, kLoaderCodeSelector) == 1 && transmitLoader() == 1 &&
      waitForReset() == 1 && lookForModem(wire::kModemCodeStage, kModemCodeSelector) == 1) {
    transmitModemCode();
  }
}

// Only the modem's verdict of success gives 0. A final status of 0 (a zero byte
// from the modem) is no success: it exits with 31, the number its message shows.
int exitCodeFor(StatusCode status) {
  if (status == status::kSuccess) {
    return 0;
  }
  if (status == 0) {
    return status::kUnknownMessage;
  }
  return status;
}

}  // namespace

int breakHandler() {
  while (Console::keyWaiting() != 0) {
    Console::readKey();
  }
  return 1;
}

int kpzMain(int argc, char* argv[]) {
  StatusCode& currentStatus = runState.currentStatus;

  Dos::setBreakCheck(0);
  Dos::setBreakHandler(breakHandler);

  for (int i = 1; i < argc; ++i) {
    currentStatus = parseSwitch(argv[i]);
    if (currentStatus != status::kGoOn) {
      break;
    }
  }

  if (linkSettings.displayOn != 0 && currentStatus == status::kGoOn) {
    Stdio::putLine("\nMarrick Modem Software Downloader");
    Stdio::putLine(kMakerLine);
    Stdio::putLine("\nValidation sequence started...");
  }

  // The image check runs whatever the switches did; a damaged image ends the
  // program at once, before anything else is shown or touched.
  if (modemCodeCrc() != expectedModemCodeCrc) {
    currentStatus = status::kCorrupted;
    printMessage(currentStatus);
    return status::kCorrupted;
  }

  if (linkSettings.displayOn != 0 && currentStatus == status::kGoOn) {
    Stdio::putLine("Validation sequence passed!");
  }

  if (currentStatus == status::kGoOn) {
    if (linkSettings.displayOn == 0 || linkSettings.skipPrompt != 0) {
      currentStatus = status::kLookingForModem;
    } else {
      currentStatus = confirmSettings();
    }

    if (currentStatus == status::kLookingForModem) {
      lockKeyboard();
      openPort();

      tickTimers.idleTicks = kSettleTicks;
      while (tickTimers.idleTicks != 0) {
        PcPlatform::idle();
      }

      runStageChain();

      if (linkSettings.displayOn != 0) {
        Stdio::putLine("");
        Console::setCursorShape(Console::CursorShape::kNormal);
      }
      if (currentStatus == status::kSuccess) {
        runConfigFile();
      }
      closePort();
      unlockKeyboard();
    }
  }

  printMessage(currentStatus);
  Dos::setBreakCheck(1);
  return exitCodeFor(currentStatus);
}

}  // namespace kpz
