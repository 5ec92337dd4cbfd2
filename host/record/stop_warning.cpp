#include "host/record/stop_warning.h"

#include "protocol/stage_transfer.h"
#include "status/status_code.h"

namespace kpz::host {
namespace {

// After a handshake the modem accepted, and until the image starts, the modem
// is erasing its flash: the status is then the handshake's 14 (returned only
// when the modem took the stage) or one of the modem's erase reports.
bool modemErasing() {
  const StatusCode status = runState.currentStatus;
  return status == status::kHandshakeComplete || status == status::kErasing ||
         status == status::kErased;
}

}  // namespace

std::string interruptedTransferWarning() {
  switch (transferState.activeStage) {
    case kLoaderStageActive:
      return "warning: stopped while the loader was being sent: the modem's flash is erased "
             "and may hold part of the loader; run kpz again to download from the start";
    case kModemCodeStageActive:
      return "warning: stopped while the modem code was being sent: the modem's flash may hold "
             "part of the modem code, and the modem may not start until a download completes; "
             "run kpz again to download from the start";
    default:
      break;
  }
  if (modemErasing()) {
    return "warning: stopped while the modem was erasing its flash: the modem may hold no "
           "firmware until a download completes; run kpz again to download from the start";
  }
  if (transferState.activeStage == kLoaderInstalled) {
    return "warning: stopped between the loader and the modem code: the modem's flash holds "
           "only the loader; run kpz again to download from the start";
  }
  return "";
}

}  // namespace kpz::host
