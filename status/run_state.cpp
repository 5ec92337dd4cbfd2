#include "status/status_code.h"

namespace kpz {

RunState runState;

}  // namespace kpz
