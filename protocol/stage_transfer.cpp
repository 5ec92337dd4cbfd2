#include "protocol/stage_transfer.h"

namespace kpz {

TransferState transferState;

}  // namespace kpz
