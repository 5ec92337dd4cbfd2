// 8250/16450/16550 register offsets from the card's base port, each followed by
// its bits and tagged with the direction the processor uses it in. One header
// for the driver in serial/ and the UART model in pc/, so the two cannot drift
// apart.
#pragma once

#include <cstdint>

namespace kpz::uart {

inline constexpr std::uint16_t kRbr = 0;  // In: receive buffer (DLAB 0)
inline constexpr std::uint16_t kThr = 0;  // Out: transmit holding register (DLAB 0)
inline constexpr std::uint16_t kDll = 0;  // In/Out: divisor latch low byte (DLAB 1)
inline constexpr std::uint16_t kIer = 1;  // In/Out: interrupt enable (DLAB 0)
inline constexpr std::uint16_t kDlm = 1;  // In/Out: divisor latch high byte (DLAB 1)
inline constexpr std::uint16_t kIir = 2;  // In: interrupt identification
inline constexpr std::uint16_t kFcr = 2;  // Out: FIFO control (16550 only)
inline constexpr std::uint16_t kLcr = 3;  // In/Out: line control
inline constexpr std::uint16_t kMcr = 4;  // In/Out: modem control
inline constexpr std::uint16_t kLsr = 5;  // In: line status
inline constexpr std::uint16_t kMsr = 6;  // In: modem status
inline constexpr std::uint16_t kScr = 7;  // In/Out: scratch (16450 and later)

inline constexpr std::uint8_t kIerRdi = 0x01;   // received data available
inline constexpr std::uint8_t kIerThri = 0x02;  // transmit holding register empty
inline constexpr std::uint8_t kIerRlsi = 0x04;  // receiver line status
inline constexpr std::uint8_t kIerMsi = 0x08;   // modem status

inline constexpr std::uint8_t kIirNoInt = 0x01;     // no interrupt pending
inline constexpr std::uint8_t kIirIdMask = 0x0E;    // cause, with bit 3 (16550 timeout)
inline constexpr std::uint8_t kIirMsi = 0x00;       // modem status change
inline constexpr std::uint8_t kIirThri = 0x02;      // transmit holding register empty
inline constexpr std::uint8_t kIirRdi = 0x04;       // received data available
inline constexpr std::uint8_t kIirRlsi = 0x06;      // receiver line status
inline constexpr std::uint8_t kIirTimeout = 0x0C;   // 16550 FIFO character timeout
inline constexpr std::uint8_t kIirFifoMask = 0xC0;  // 16550: FIFOs enabled
// The 8250's view of the register, bit by bit: the no-interrupt bit and the two
// cause bits, of which bit 1 marks a transmitter that wants a byte and bit 2
// data received (a 16550's timeout, 0Ch, reads as data received).
inline constexpr std::uint8_t kIirCauseBits = 0x07;
inline constexpr std::uint8_t kIirTxEmptyBit = 0x02;
inline constexpr std::uint8_t kIirRxDataBit = 0x04;

inline constexpr std::uint8_t kFcrEnable = 0x01;       // enable FIFOs
inline constexpr std::uint8_t kFcrClearRx = 0x02;      // clear receive FIFO
inline constexpr std::uint8_t kFcrClearTx = 0x04;      // clear transmit FIFO
inline constexpr std::uint8_t kFcrTriggerMask = 0xC0;  // receive trigger level

inline constexpr std::uint8_t kLcrWordLengthMask = 0x03;  // 5 + value data bits
inline constexpr std::uint8_t kLcrStop = 0x04;            // 2 stop bits (1.5 with 5 bits)
inline constexpr std::uint8_t kLcrParity = 0x08;          // parity enable
inline constexpr std::uint8_t kLcrEvenParity = 0x10;      // even parity
inline constexpr std::uint8_t kLcrStickParity = 0x20;     // stick parity
inline constexpr std::uint8_t kLcrBreak = 0x40;           // set break
inline constexpr std::uint8_t kLcrDlab = 0x80;            // divisor latch access
inline constexpr std::uint8_t kLcr8N1 = 0x03;             // 8 data bits, no parity, 1 stop

inline constexpr std::uint8_t kMcrDtr = 0x01;   // data terminal ready
inline constexpr std::uint8_t kMcrRts = 0x02;   // request to send
inline constexpr std::uint8_t kMcrOut1 = 0x04;  // user output 1
inline constexpr std::uint8_t kMcrOut2 = 0x08;  // user output 2: gates the interrupt line on PCs
inline constexpr std::uint8_t kMcrLoop = 0x10;  // loopback

inline constexpr std::uint8_t kLsrDr = 0x01;         // receiver data ready
inline constexpr std::uint8_t kLsrOe = 0x02;         // overrun error
inline constexpr std::uint8_t kLsrPe = 0x04;         // parity error
inline constexpr std::uint8_t kLsrFe = 0x08;         // framing error
inline constexpr std::uint8_t kLsrBi = 0x10;         // break interrupt
inline constexpr std::uint8_t kLsrThre = 0x20;       // transmit holding register empty
inline constexpr std::uint8_t kLsrTemt = 0x40;       // transmitter empty
inline constexpr std::uint8_t kLsrFifoError = 0x80;  // 16550: error in receive FIFO

inline constexpr std::uint8_t kMsrDcts = 0x01;  // delta CTS
inline constexpr std::uint8_t kMsrDdsr = 0x02;  // delta DSR
inline constexpr std::uint8_t kMsrTeri = 0x04;  // trailing edge of RI
inline constexpr std::uint8_t kMsrDdcd = 0x08;  // delta DCD
inline constexpr std::uint8_t kMsrCts = 0x10;   // clear to send
inline constexpr std::uint8_t kMsrDsr = 0x20;   // data set ready
inline constexpr std::uint8_t kMsrRi = 0x40;    // ring indicator
inline constexpr std::uint8_t kMsrDcd = 0x80;   // data carrier detect

inline constexpr std::uint32_t kBaseClockRate = 115200;  // bits/s at divisor 1 (1.8432 MHz / 16)

// What the divisor latch divides the base clock by: a latch of 0 divides by 65536.
constexpr std::uint32_t divisorOf(std::uint16_t latch) {
  return latch == 0 ? 65536u : latch;
}

}  // namespace kpz::uart
