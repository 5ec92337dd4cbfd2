// The interrupt-driven driver of the one serial port used during a run: two
// fixed rings, one-way XON/XOFF (the modem may stop us; we never send XON or
// XOFF), and the UART interrupt handler that moves bytes between them and the UART.
#pragma once

#include <cstdint>

#include "platform/pc_platform.h"

namespace kpz {

inline constexpr std::uint16_t kTxRingSize = 8192;  // bytes
inline constexpr std::uint16_t kRxRingSize = 2048;  // bytes

// The slot at writeIndex is the next free one, the slot at readIndex the oldest
// unread byte; the ring is empty when both are equal.
struct TxRing {
  volatile std::uint8_t data[kTxRingSize] = {};
  volatile std::uint16_t writeIndex = 0;
  volatile std::uint16_t readIndex = 0;
};

struct RxRing {
  volatile std::uint8_t data[kRxRingSize] = {};
  volatile std::uint16_t writeIndex = 0;
  volatile std::uint16_t readIndex = 0;
};

struct SerialPort {
  TxRing txRing;
  RxRing rxRing;
  volatile std::uint8_t txBusy = 0;
  volatile std::uint8_t remoteStopped = 0;
  volatile std::uint8_t honourXonXoff = 0;
  // A full ring never overwrites itself: the byte is dropped and counted here.
  volatile std::uint16_t txDropped = 0;
  volatile std::uint16_t rxDropped = 0;
};

extern SerialPort serialPort;

// -1 (busy: more than 10 bytes now wait) or 0. The byte is stored either way.
std::int16_t queueByte(std::uint8_t value);
void kickTransmitter();
// Queues the low byte; -1 when at most 10 bytes wait (the transmitter was kicked), else 0.
std::int16_t sendByte(std::uint16_t value);
// The oldest received byte (0 to 255), or kRingEmpty.
inline constexpr std::int16_t kRingEmpty = -1;
std::int16_t takeByte();
// -1 and the byte stored at *destination, or 0 with *destination untouched.
std::int16_t pollByte(std::uint8_t* destination);
void setDivisor();
void openPort();
void closePort();
void uartHandler();

}  // namespace kpz
