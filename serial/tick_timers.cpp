#include "serial/tick_timers.h"

namespace kpz {

TickTimers tickTimers;

}  // namespace kpz
