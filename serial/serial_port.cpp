#include "serial/serial_port.h"

namespace kpz {

SerialPort serialPort;

}  // namespace kpz
