#include "serial/interrupt_hooks.h"

namespace kpz {

InterruptHooks interruptHooks;

}  // namespace kpz
