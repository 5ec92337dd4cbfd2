#include "driver/dos.h"
#include "driver/link_settings.h"
#include "driver/status_code.h"
#include "image/image_store.h"
#include "modem/simulated_modem.h"
#include "pc/machine.h"
#include "protocol/config_runner.h"
#include "protocol/handshake.h"
#include "protocol/link_constants.h"
#include "protocol/stage_transfer.h"
#include "serial/interrupt_hooks.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"
#include "serial/uart_registers.h"

int main() {
  kpz::SerialPort fresh;
  fresh = {};
  kpz::LinkSettings settings;
  settings = {};
  kpz::TickTimers timers;
  timers = {};
  return fresh.txBusy + settings.comPort + timers.idleTicks;
}
