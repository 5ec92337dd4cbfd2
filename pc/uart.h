// The serial card's UART: an 8250, 16450 or 16550 with every register of the
// PC's serial port, on LineSide::kPc of a SerialLine.
//
// One function, updateInterrupt(), works out the interrupt priority and drives
// the card's request line; every register access and every event ends with it.
// The card's interrupt output reaches the PIC only while MCR's OUT2 is set, as
// on the PC's serial adapters. Timing comes from what the program programmed:
// a frame lasts (1 + data + parity + stop) bit times of divisor / 115200 s.
// Its rate and frame format and its DTR and RTS reach the far end as the
// line's signals.
//
// Deliberate simplifications: a break (LCR bit 6) is not put on the line; 1.5
// stop bits (five data bits with LCR bit 2) last two bit times; in FIFO mode
// the line status bits describe the newest byte rather than the byte at the
// head of the FIFO.
#pragma once

#include <cstdint>

#include "hardware/uart_registers.h"
#include "pc/pic.h"
#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::pc {

enum class UartModel : std::uint8_t { k8250, k16450, k16550 };

// The sender comes first: the line tells it of every frame sent, and so
// reaches it without a thunk.
class Uart : public LineSender, public LineReceiver {
 public:
  // The modem control inputs as the far end drives them outside loopback.
  struct ModemLines {
    bool cts = true;
    bool dsr = true;
    bool ri = false;
    bool dcd = true;
  };

  // Plugs its receiver and transmitter into `line` on LineSide::kPc; unplugs
  // them when destroyed.
  Uart(Scheduler& scheduler, SerialLine& line, Pic& pic, UartModel model, std::uint8_t irq);
  ~Uart() override;
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Register access by offset from the card's base port.
  std::uint8_t read(std::uint16_t offset);
  void write(std::uint16_t offset, std::uint8_t value);
  // The two accesses of every byte sent, each the same as read(uart::kIir)
  // or write(uart::kThr, value), for the machine's short way to them: they
  // call nothing. The write does nothing and gives false unless THR is
  // reached (DLAB clear) while a frame is being shifted out.
  std::uint8_t readInterruptId();
  bool writeThrWhileShifting(std::uint8_t value);

  UartModel model() const { return model_; }
  // The divisor latch as programmed (0 counts as 65536 for the bit time).
  std::uint16_t divisor() const { return static_cast<std::uint16_t>(dlm_ << 8 | dll_); }
  LineRate rate() const { return rate_; }
  LineFormat format() const { return format_; }
  bool interruptOutput() const { return irqLevel_; }
  // LSR's TEMT: THR (or the transmit FIFO) and the shift register are both empty.
  bool transmitterEmpty() const { return txCount_ == 0 && !shifting_; }
  // The modem control register as programmed: DTR is bit 0, RTS bit 1.
  std::uint8_t modemControl() const { return mcr_; }
  void setModemLines(ModemLines lines);

  LineRate receiveRate() const override { return rate(); }
  LineFormat receiveFormat() const override { return format(); }
  ReceiveSettings receiveSettings() const override { return {rate(), format()}; }
  bool tellsSettingsChanges() const override { return true; }
  void frameReceived(const ReceivedFrame& frame) override;
  void frameSent() override;

 private:
  static constexpr std::uint8_t kFifoSize = 16;  // bytes, 16550 only

  bool fifoMode() const { return fifoEnabled_; }
  std::uint8_t rxCapacity() const { return fifoMode() ? kFifoSize : 1; }
  std::uint8_t cause() const;
  std::uint8_t lineStatus() const;
  std::uint8_t modemStatus() const;
  Nanoseconds frameTime() const;
  void updateInterrupt();
  // Takes cause as the one pending and drives the request line for it.
  void setCause(std::uint8_t cause);
  bool msiPending() const { return (ier_ & uart::kIerMsi) != 0 && msrDelta_ != 0; }
  void writeThr(std::uint8_t value);
  // THR (or the transmit FIFO) takes the byte written.
  void holdByte(std::uint8_t value);
  void startShift();
  // THR's byte moves into the shift register; true when THR fell empty.
  bool loadShift();
  void shiftDone();
  // The end of a frame in loopback.
  void loopedShiftDone();
  // A frame into RBR or the receive FIFO, from the line or from loopback.
  void receive(const ReceivedFrame& frame);
  std::uint8_t readRbr();
  void restartTimeout();
  void characterTimeout();
  void setDivisorByte(std::uint8_t& latch, std::uint8_t value);
  void setModemStatus(std::uint8_t before);
  // Works out the line rate and format again after a write to LCR or the divisor.
  void retime();
  void clearRx();

  Scheduler& scheduler_;
  SerialLine& line_;
  Pic& pic_;
  UartModel model_;
  std::uint8_t irqBit_;  // the card's request line in the PIC's registers

  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = 0x03;  // 8 data bits, no parity, 1 stop bit
  std::uint8_t mcr_ = 0;
  std::uint8_t dll_ = 12;  // 9600 bps until a program sets another rate
  std::uint8_t dlm_ = 0;
  std::uint8_t scr_ = 0;
  std::uint8_t lsrErrors_ = 0;  // OE, PE, FE, BI since LSR was last read
  std::uint8_t msrDelta_ = 0;   // DCTS, DDSR, TERI, DDCD since MSR was last read
  ModemLines lines_;
  bool fifoEnabled_ = false;
  std::uint8_t rxTrigger_ = 1;  // bytes

  // Transmitter: THR (or the transmit FIFO) and the shift register.
  std::uint8_t tx_[kFifoSize] = {};
  std::uint8_t txHead_ = 0;
  std::uint8_t txCount_ = 0;
  bool shifting_ = false;
  std::uint8_t shiftByte_ = 0;
  // The end of a frame in loopback, which never reaches the line (the line
  // tells of the end of the others).
  Scheduler::Timer shiftTimer_{scheduler_, [this] { shiftDone(); }};
  bool thrInterrupt_ = false;

  // Receiver: RBR (or the receive FIFO).
  std::uint8_t rx_[kFifoSize] = {};
  std::uint8_t rxHead_ = 0;
  std::uint8_t rxCount_ = 0;
  std::uint8_t lastRbr_ = 0;
  bool timeoutInterrupt_ = false;
  Scheduler::Timer timeoutTimer_{scheduler_, [this] { characterTimeout(); }};

  bool irqLevel_ = false;
  // The cause as updateInterrupt() last worked it out. Every register access
  // and every event ends with it, so it holds whenever a new one begins.
  std::uint8_t cause_ = uart::kIirNoInt;
  LineRate rate_;
  LineFormat format_;
};

}  // namespace kpz::pc
