/*
 * Maps the stage held in transferState to a warning about what an interrupted download leaves in
 * the modem's flash.
 */
#include "host/stop_warning.h"

#include "protocol/stage_transfer.h"

namespace kpz::host {

std::string interruptedTransferWarning() {
  switch (transferState.activeStage) {
    case kLoaderStageActive:
      return "warning: stopped while the loader was being sent: the modem's flash is erased "
             "and may hold part of the loader; run kpz again to download from the start";
    case kModemCodeStageActive:
      return "warning: stopped while the modem code was being sent: the modem's flash may hold "
             "part of the modem code, and the modem may not start until a download completes; "
             "run kpz again to download from the start";
    // Outside these two stages the result is empty, which a caller can test before printing.
    default:
      return "";
  }
}

}  // namespace kpz::host
