#include "host/record/stop_warning.h"

#include <algorithm>
#include <vector>

namespace kpz::host {
namespace {

// The stage code went out and the modem has not yet made its second erase
// report: it is erasing its flash.
bool modemErasing(const RunRecord& record) {
  const StageRecord* stage = record.currentStage();
  return stage != nullptr && stage->kind == StageKind::kHandshake && stage->erasing;
}

// The stream of `image` was the last stage on the line, and no verdict came.
bool streaming(const RunRecord& record, Image image) {
  const StageRecord* stage = record.currentStage();
  return stage != nullptr && stage->kind == StageKind::kTransfer && stage->image == image &&
         !stage->verdict;
}

// The loader went over whole and the modem code's stream has not begun.
bool loaderOnly(const RunRecord& record) {
  const std::vector<StageRecord>& stages = record.stages;
  const auto transfer = [](Image image) {
    return [image](const StageRecord& stage) {
      return stage.kind == StageKind::kTransfer && stage.image == image;
    };
  };
  const auto loader = std::find_if(stages.begin(), stages.end(), transfer(Image::kLoader));
  return loader != stages.end() && loader->completed &&
         std::none_of(stages.begin(), stages.end(), transfer(Image::kModemCode));
}

}  // namespace

std::string interruptedTransferWarning(const RunRecord& record) {
  if (streaming(record, Image::kLoader)) {
    return "warning: stopped while the loader was being sent: the modem's flash is erased "
           "and may hold part of the loader; run kpz again to download from the start";
  }
  if (streaming(record, Image::kModemCode)) {
    return "warning: stopped while the modem code was being sent: the modem's flash may hold "
           "part of the modem code, and the modem may not start until a download completes; "
           "run kpz again to download from the start";
  }
  if (modemErasing(record)) {
    return "warning: stopped while the modem was erasing its flash: the modem may hold no "
           "firmware until a download completes; run kpz again to download from the start";
  }
  if (loaderOnly(record)) {
    return "warning: stopped between the loader and the modem code: the modem's flash holds "
           "only the loader; run kpz again to download from the start";
  }
  return "";
}

}  // namespace kpz::host
