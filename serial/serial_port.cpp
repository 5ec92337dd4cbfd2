#include "serial/serial_port.h"

#include "hardware/interrupt_vectors.h"
#include "hardware/pic_registers.h"
#include "hardware/uart_registers.h"
#include "serial/interrupt_hooks.h"
#include "serial/tick_timers.h"
#include "settings/link_settings.h"
#include "wire/contract.h"

namespace kpz {

SerialPort serialPort;

namespace {

constexpr std::uint16_t kTxMask = kTxRingSize - 1;
constexpr std::uint16_t kRxMask = kRxRingSize - 1;
// Free slots below this after a byte is queued mean more than 10 bytes wait.
constexpr std::uint16_t kBusyBelowFree = kTxRingSize - 10;
constexpr std::uint8_t kIerEnabled = uart::kIerRdi | uart::kIerThri;
constexpr std::uint8_t kMcrOpen = uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2;

std::uint16_t uartPort(std::uint16_t offset) {
  return static_cast<std::uint16_t>(linkSettings.basePort + offset);
}

std::uint8_t irqVector() {
  return static_cast<std::uint8_t>(pic::kVectorBase + linkSettings.irq);
}

std::uint8_t irqBit() {
  return static_cast<std::uint8_t>(1u << linkSettings.irq);
}

// Counts a dropped byte; the count stops at its top rather than wrapping to 0.
void countDrop(volatile std::uint16_t& counter) {
  const std::uint16_t count = counter;
  if (count != 0xFFFF) {
    counter = static_cast<std::uint16_t>(count + 1);
  }
}

// Takes the oldest byte of TxRing, publishing the new read index before the
// byte goes to THR (its THR-empty interrupt may come at once).
void sendNext() {
  TxRing& ring = serialPort.txRing;
  const std::uint16_t read = ring.readIndex;
  const std::uint8_t byte = ring.data[read];
  ring.readIndex = static_cast<std::uint16_t>((read + 1) & kTxMask);
  PcPlatform::writePort(uartPort(uart::kThr), byte);
}

void transmitBranch() {
  if (serialPort.remoteStopped != 0) {
    serialPort.txBusy = 0;
  } else if (serialPort.txRing.readIndex == serialPort.txRing.writeIndex) {
    serialPort.txBusy = 0;
  } else {
    serialPort.txBusy = 1;
    sendNext();
  }
}

void receiveBranch() {
  const std::uint8_t byte = PcPlatform::readPort(uartPort(uart::kRbr));
  if (serialPort.honourXonXoff != 0 && byte == wire::kXoff) {
    serialPort.remoteStopped = 1;
  } else if (serialPort.honourXonXoff != 0 && byte == wire::kXon) {
    serialPort.remoteStopped = 0;
  } else {
    RxRing& ring = serialPort.rxRing;
    const std::uint16_t write = ring.writeIndex;
    const auto next = static_cast<std::uint16_t>((write + 1) & kRxMask);
    if (next == ring.readIndex) {
      // 2,047 bytes unread: storing this one would make the ring look empty.
      countDrop(serialPort.rxDropped);
    } else {
      ring.data[write] = byte;
      ring.writeIndex = next;
    }
  }
}

}  // namespace

std::int16_t queueByte(std::uint8_t value) {
  TxRing& ring = serialPort.txRing;
  const std::uint16_t write = ring.writeIndex;
  const auto next = static_cast<std::uint16_t>((write + 1) & kTxMask);
  if (next == ring.readIndex) {
    // 8,191 bytes pending: storing this one would make the ring look empty.
    countDrop(serialPort.txDropped);
    return -1;
  }
  ring.data[write] = value;
  ring.writeIndex = next;
  const auto free = static_cast<std::uint16_t>((ring.readIndex - next) & kTxMask);
  return free < kBusyBelowFree ? -1 : 0;
}

void kickTransmitter() {
  if (serialPort.txBusy != 0) {
    return;
  }
  if (serialPort.remoteStopped != 0) {
    return;
  }
  if (serialPort.txRing.readIndex == serialPort.txRing.writeIndex) {
    return;
  }
  serialPort.txBusy = 1;
  sendNext();
}

std::int16_t sendByte(std::uint16_t value) {
  if (queueByte(static_cast<std::uint8_t>(value & 0xFF)) != 0) {
    return 0;
  }
  kickTransmitter();
  return -1;
}

std::int16_t takeByte() {
  RxRing& ring = serialPort.rxRing;
  const std::uint16_t read = ring.readIndex;
  if (read == ring.writeIndex) {
    return kRingEmpty;
  }
  const std::uint8_t byte = ring.data[read];
  ring.readIndex = static_cast<std::uint16_t>((read + 1) & kRxMask);
  return byte;
}

std::int16_t pollByte(std::uint8_t* destination) {
  const std::int16_t byte = takeByte();
  if (byte == kRingEmpty) {
    return 0;
  }
  *destination = static_cast<std::uint8_t>(byte);
  return -1;
}

// With DLAB set, offset 0 is DLL rather than RBR and THR: the UART handler must
// not run inside that window, so interrupts stay off for the five steps.
void setDivisor() {
  const InterruptState state = PcPlatform::saveInterruptState();
  PcPlatform::disableInterrupts();
  const std::uint8_t lcr = PcPlatform::readPort(uartPort(uart::kLcr));
  PcPlatform::writePort(uartPort(uart::kLcr), static_cast<std::uint8_t>(lcr | uart::kLcrDlab));
  PcPlatform::writePort(uartPort(uart::kDll), linkSettings.divisor);
  PcPlatform::writePort(uartPort(uart::kDlm), 0);
  PcPlatform::writePort(uartPort(uart::kLcr), lcr);
  PcPlatform::restoreInterruptState(state);
}

void openPort() {
  PcPlatform::disableInterrupts();
  interruptHooks.savedIrqVector = PcPlatform::getVector(irqVector());
  interruptHooks.savedTickVector = PcPlatform::getVector(vector::kUserTick);
  PcPlatform::setVector(vector::kUserTick, &tickHandler);
  PcPlatform::setVector(irqVector(), &uartHandler);
  PcPlatform::readPort(uartPort(uart::kRbr));
  PcPlatform::writePort(uartPort(uart::kIer), kIerEnabled);
  PcPlatform::readPort(uartPort(uart::kIer));
  PcPlatform::readPort(uartPort(uart::kIir));
  PcPlatform::writePort(uartPort(uart::kFcr), 0x00);
  setDivisor();
  PcPlatform::writePort(uartPort(uart::kLcr), uart::kLcr8N1);
  PcPlatform::writePort(uartPort(uart::kMcr), kMcrOpen);
  PcPlatform::readPort(uartPort(uart::kMcr));
  PcPlatform::readPort(uartPort(uart::kLsr));
  PcPlatform::readPort(uartPort(uart::kMsr));
  const std::uint8_t mask = PcPlatform::readPort(pic::kMaskPort);
  interruptHooks.savedIrqMasked = (mask & irqBit()) != 0 ? 1 : 0;
  PcPlatform::writePort(pic::kMaskPort, static_cast<std::uint8_t>(mask & ~irqBit()));
  PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
  PcPlatform::enableInterrupts();
}

void closePort() {
  PcPlatform::disableInterrupts();
  PcPlatform::setVector(vector::kUserTick, interruptHooks.savedTickVector);
  PcPlatform::setVector(irqVector(), interruptHooks.savedIrqVector);
  // The line's mask bit goes back to what openPort found, so that a cascade on
  // IRQ 2 (or a line another driver had unmasked) is left as it was.
  const std::uint8_t mask = PcPlatform::readPort(pic::kMaskPort);
  const auto restored = static_cast<std::uint8_t>(
      interruptHooks.savedIrqMasked != 0 ? mask | irqBit() : mask & ~irqBit());
  PcPlatform::writePort(pic::kMaskPort, restored);
  PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
  PcPlatform::enableInterrupts();
}

void uartHandler() {
  for (;;) {
    const auto cause =
        static_cast<std::uint8_t>(PcPlatform::readPort(uartPort(uart::kIir)) & uart::kIirCauseBits);
    if ((cause & uart::kIirNoInt) != 0) {
      break;
    }
    if ((cause & uart::kIirTxEmptyBit) != 0) {
      transmitBranch();
    } else if ((cause & uart::kIirRxDataBit) != 0) {
      receiveBranch();
    } else {
      break;
    }
  }
  PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
}

}  // namespace kpz
