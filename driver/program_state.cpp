/*
 * Assigns an empty-braced value to each global below, which puts its fields back to their default
 * initialisers, or to zero where they have none.
 */
#include "driver/program_state.h"

#include "image/image_store.h"
#include "protocol/handshake.h"
#include "protocol/stage_transfer.h"
#include "serial/interrupt_hooks.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"
#include "settings/link_settings.h"
#include "status/status_code.h"

namespace kpz {

void resetProgramState() {
  linkSettings = {};
  runState = {};
  serialPort = {};
  tickTimers = {};
  interruptHooks = {};
  handshakeState = {};
  transferState = {};
  imageCrcState = {};
}

}  // namespace kpz
