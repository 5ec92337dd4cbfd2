#include "pc/uart.h"

#include <cstdio>

#include "hardware/uart_registers.h"
#include "sim/trace.h"

namespace kpz::pc {

namespace {

constexpr std::uint8_t kIerMask = 0x0F;  // the upper four bits read as zero
constexpr std::uint8_t kMcrMask = 0x1F;
constexpr std::uint8_t kLsrErrorBits = uart::kLsrOe | uart::kLsrPe | uart::kLsrFe | uart::kLsrBi;
constexpr std::uint32_t kTimeoutFrames = 4;  // character times of silence before a FIFO timeout
constexpr std::uint8_t kTriggerLevels[4] = {1, 4, 8, 14};  // bytes, by FCR bits 6-7

}  // namespace

Uart::Uart(Scheduler& scheduler, SerialLine& line, Pic& pic, UartModel model, std::uint8_t irq)
    : scheduler_(scheduler), line_(line), pic_(pic), model_(model), irqBit_(Pic::lineBit(irq)) {
  retime();
  line_.attach(LineSide::kPc, this);
  line_.attachSender(LineSide::kPc, this);
}

Uart::~Uart() {
  line_.attachSender(LineSide::kPc, nullptr);
  line_.attach(LineSide::kPc, nullptr);
}

void Uart::retime() {
  const std::uint16_t latch = divisor();
  rate_ = LineRate::fromLatch(latch);
  LineFormat& format = format_;
  format.dataBits = static_cast<std::uint8_t>(5 + (lcr_ & uart::kLcrWordLengthMask));
  format.stopBits = (lcr_ & uart::kLcrStop) != 0 ? 2 : 1;
  if ((lcr_ & uart::kLcrParity) == 0) {
    format.parity = Parity::kNone;
  } else if ((lcr_ & uart::kLcrStickParity) != 0) {
    format.parity = (lcr_ & uart::kLcrEvenParity) != 0 ? Parity::kSpace : Parity::kMark;
  } else {
    format.parity = (lcr_ & uart::kLcrEvenParity) != 0 ? Parity::kEven : Parity::kOdd;
  }
  line_.receiveSettingsChanged(LineSide::kPc);
  line_.setSettings(LineSide::kPc, rate_, format_);
}

Nanoseconds Uart::frameTime() const {
  return rate().bitOffset(frameBits(format()));
}

// The pending cause of the highest priority: line status, then received data
// (or the FIFO's character timeout), then THR empty, then modem status.
inline std::uint8_t Uart::cause() const {
  if ((ier_ & uart::kIerRlsi) != 0 && (lsrErrors_ & kLsrErrorBits) != 0) {
    return uart::kIirRlsi;
  }
  if ((ier_ & uart::kIerRdi) != 0) {
    if (rxCount_ >= (fifoMode() ? rxTrigger_ : 1)) {
      return uart::kIirRdi;
    }
    if (timeoutInterrupt_ && rxCount_ > 0) {
      return uart::kIirTimeout;
    }
  }
  if ((ier_ & uart::kIerThri) != 0 && thrInterrupt_) {
    return uart::kIirThri;
  }
  if (msiPending()) {
    return uart::kIirMsi;
  }
  return uart::kIirNoInt;
}

inline void Uart::updateInterrupt() {
  setCause(cause());
}

inline void Uart::setCause(std::uint8_t cause) {
  cause_ = cause;
  const bool level =
      cause_ != uart::kIirNoInt && (mcr_ & (uart::kMcrOut2 | uart::kMcrLoop)) == uart::kMcrOut2;
  if (level != irqLevel_) {
    irqLevel_ = level;
    level ? pic_.raiseLine(irqBit_) : pic_.lowerLine(irqBit_);
  }
}

std::uint8_t Uart::lineStatus() const {
  std::uint8_t status = lsrErrors_;
  if (rxCount_ > 0) {
    status |= uart::kLsrDr;
  }
  if (txCount_ == 0) {
    status |= uart::kLsrThre;
  }
  if (transmitterEmpty()) {
    status |= uart::kLsrTemt;
  }
  if (fifoMode() && (lsrErrors_ & (uart::kLsrPe | uart::kLsrFe | uart::kLsrBi)) != 0) {
    status |= uart::kLsrFifoError;
  }
  return status;
}

std::uint8_t Uart::modemStatus() const {
  if ((mcr_ & uart::kMcrLoop) != 0) {
    // Loopback ties the outputs to the inputs: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
    std::uint8_t status = 0;
    status |= (mcr_ & uart::kMcrRts) != 0 ? uart::kMsrCts : 0;
    status |= (mcr_ & uart::kMcrDtr) != 0 ? uart::kMsrDsr : 0;
    status |= (mcr_ & uart::kMcrOut1) != 0 ? uart::kMsrRi : 0;
    status |= (mcr_ & uart::kMcrOut2) != 0 ? uart::kMsrDcd : 0;
    return status;
  }
  return static_cast<std::uint8_t>(
      (lines_.cts ? uart::kMsrCts : 0) | (lines_.dsr ? uart::kMsrDsr : 0) |
      (lines_.ri ? uart::kMsrRi : 0) | (lines_.dcd ? uart::kMsrDcd : 0));
}

void Uart::setModemStatus(std::uint8_t before) {
  const std::uint8_t after = modemStatus();
  const std::uint8_t changed = before ^ after;
  if ((changed & uart::kMsrCts) != 0) {
    msrDelta_ |= uart::kMsrDcts;
  }
  if ((changed & uart::kMsrDsr) != 0) {
    msrDelta_ |= uart::kMsrDdsr;
  }
  if ((before & uart::kMsrRi) != 0 && (after & uart::kMsrRi) == 0) {
    msrDelta_ |= uart::kMsrTeri;
  }
  if ((changed & uart::kMsrDcd) != 0) {
    msrDelta_ |= uart::kMsrDdcd;
  }
}

void Uart::setModemLines(ModemLines lines) {
  const std::uint8_t before = modemStatus();
  lines_ = lines;
  setModemStatus(before);
  updateInterrupt();
}

std::uint8_t Uart::read(std::uint16_t offset) {
  const bool dlab = (lcr_ & uart::kLcrDlab) != 0;
  std::uint8_t value = 0xFF;
  switch (offset) {
    case uart::kRbr:
      value = dlab ? dll_ : readRbr();
      break;
    case uart::kIer:
      value = dlab ? dlm_ : ier_;
      break;
    case uart::kIir:
      return readInterruptId();
    case uart::kLcr:
      value = lcr_;
      break;
    case uart::kMcr:
      value = mcr_;
      break;
    case uart::kLsr:
      value = lineStatus();
      lsrErrors_ = 0;
      break;
    case uart::kMsr:
      value = static_cast<std::uint8_t>(modemStatus() | msrDelta_);
      msrDelta_ = 0;
      break;
    case uart::kScr:
      // The 8250 has no scratch register: nothing answers there.
      value = model_ == UartModel::k8250 ? 0xFF : scr_;
      break;
    default:
      break;
  }
  updateInterrupt();
  return value;
}

// Reading IIR changes nothing but the THR-empty cause it answers, so only then
// can the cause and the interrupt line change.
std::uint8_t Uart::readInterruptId() {
  const std::uint8_t pending = cause_;
  const auto value = static_cast<std::uint8_t>(pending | (fifoMode() ? uart::kIirFifoMask : 0));
  if (pending == uart::kIirThri) {
    thrInterrupt_ = false;  // reading IIR with THR empty as its cause answers it
    // It was the highest cause pending: only the modem status can be left.
    setCause(msiPending() ? uart::kIirMsi : uart::kIirNoInt);
  }
  return value;
}

// A byte held clears the THR-empty cause, which changes the cause only when
// it was the one pending (a higher one hides it; a lower one means it was off).
bool Uart::writeThrWhileShifting(std::uint8_t value) {
  if ((lcr_ & uart::kLcrDlab) != 0 || !shifting_) {
    return false;
  }
  holdByte(value);
  if (cause_ == uart::kIirThri) {
    updateInterrupt();
  }
  return true;
}

void Uart::write(std::uint16_t offset, std::uint8_t value) {
  const bool dlab = (lcr_ & uart::kLcrDlab) != 0;
  switch (offset) {
    case uart::kThr:
      if (dlab) {
        setDivisorByte(dll_, value);
      } else {
        writeThr(value);
      }
      break;
    case uart::kIer:
      if (dlab) {
        setDivisorByte(dlm_, value);
      } else {
        value &= kIerMask;
        // Enabling the THR-empty interrupt while THR is empty raises it at once.
        if ((ier_ & uart::kIerThri) == 0 && (value & uart::kIerThri) != 0 && txCount_ == 0) {
          thrInterrupt_ = true;
        }
        ier_ = value;
      }
      break;
    case uart::kFcr:
      if (model_ == UartModel::k16550) {
        const bool enable = (value & uart::kFcrEnable) != 0;
        const bool hadTx = txCount_ > 0;
        if (enable != fifoEnabled_) {
          clearRx();  // switching the FIFOs on or off empties them
          txCount_ = 0;
          fifoEnabled_ = enable;
        }
        if (enable) {
          if ((value & uart::kFcrClearRx) != 0) {
            clearRx();
          }
          if ((value & uart::kFcrClearTx) != 0) {
            txCount_ = 0;
          }
          rxTrigger_ = kTriggerLevels[(value & uart::kFcrTriggerMask) >> 6];
        }
        if (hadTx && txCount_ == 0) {
          thrInterrupt_ = true;
        }
      }
      break;
    case uart::kLcr:
      lcr_ = value;
      retime();
      break;
    case uart::kMcr: {
      const std::uint8_t before = modemStatus();
      mcr_ = value & kMcrMask;
      setModemStatus(before);
      line_.setModemControl(LineSide::kPc,
                            {(mcr_ & uart::kMcrDtr) != 0, (mcr_ & uart::kMcrRts) != 0});
      break;
    }
    case uart::kScr:
      if (model_ != UartModel::k8250) {
        scr_ = value;
      }
      break;
    default:
      break;  // LSR and MSR are read-only
  }
  updateInterrupt();
}

void Uart::setDivisorByte(std::uint8_t& latch, std::uint8_t value) {
  if (latch == value) {
    return;
  }
  latch = value;
  retime();
  if (Trace* trace = line_.trace()) {
    char text[64];
    std::snprintf(text, sizeof text, "UART divisor %u, %u bps", unsigned{divisor()},
                  rate().bitsPerSecond());
    trace->comment(scheduler_.now(), text);
  }
}

void Uart::writeThr(std::uint8_t value) {
  holdByte(value);
  if (!shifting_) {
    startShift();
  }
}

void Uart::holdByte(std::uint8_t value) {
  if (txCount_ < (fifoMode() ? kFifoSize : 1)) {
    tx_[(txHead_ + txCount_) % kFifoSize] = value;
    ++txCount_;
  } else if (!fifoMode()) {
    tx_[txHead_] = value;  // a second write before the first moved on replaces it
  }
  thrInterrupt_ = false;
}

// THR moves into the shift register and the frame goes out; THR is empty again.
// Inlined where a frame ends and the next byte follows: once a frame.
[[gnu::always_inline]] inline void Uart::startShift() {
  loadShift();
  if ((mcr_ & uart::kMcrLoop) != 0) {
    shiftTimer_.at(scheduler_.now() + frameTime());
  } else {
    // The line calls frameSent() when the frame's last bit has gone.
    line_.transmit(LineSide::kPc, shiftByte_, rate(), format());
  }
}

[[gnu::always_inline]] inline bool Uart::loadShift() {
  shiftByte_ = tx_[txHead_];
  txHead_ = static_cast<std::uint8_t>((txHead_ + 1) % kFifoSize);
  --txCount_;
  shifting_ = true;
  if (txCount_ != 0) {
    return false;
  }
  thrInterrupt_ = true;
  return true;
}

// The frame goes out last, so that nothing waits for the line's call.
[[gnu::always_inline]] inline void Uart::shiftDone() {
  if ((mcr_ & uart::kMcrLoop) != 0) [[unlikely]] {
    shifting_ = false;
    loopedShiftDone();
    return;
  }
  if (txCount_ == 0) {
    shifting_ = false;
    return;
  }
  // Only THR falling empty can change the cause here: it becomes the cause
  // unless a higher one (line status, received data, timeout) is pending.
  const bool thrWasEmpty = thrInterrupt_;
  if (loadShift() && !thrWasEmpty && (ier_ & uart::kIerThri) != 0 &&
      (cause_ == uart::kIirNoInt || cause_ == uart::kIirMsi)) {
    setCause(uart::kIirThri);
  }
  // The line calls frameSent() when the frame's last bit has gone.
  line_.transmit(LineSide::kPc, shiftByte_, rate(), format());
}

void Uart::frameSent() {
  shiftDone();
}

[[gnu::noinline]] void Uart::loopedShiftDone() {
  ReceivedFrame looped;  // back without line errors
  looped.byte = shiftByte_;
  receive(looped);
  if (txCount_ > 0) {
    startShift();
  }
  updateInterrupt();
}

void Uart::frameReceived(const ReceivedFrame& frame) {
  if ((mcr_ & uart::kMcrLoop) != 0) {
    return;  // loopback disconnects the receiver from the line
  }
  receive(frame);
  updateInterrupt();
}

void Uart::receive(const ReceivedFrame& frame) {
  const std::uint8_t byte = frame.byte;
  if (rxCount_ < rxCapacity()) {
    rx_[(rxHead_ + rxCount_) % kFifoSize] = byte;
    ++rxCount_;
  } else {
    lsrErrors_ |= uart::kLsrOe;
    if (!fifoMode()) {
      // Without FIFOs the new character replaces the unread one; with them it
      // is the new character that is lost.
      rx_[rxHead_] = byte;
    }
  }
  if (frame.framingError) {
    lsrErrors_ |= uart::kLsrFe;
  }
  if (frame.parityError) {
    lsrErrors_ |= uart::kLsrPe;
  }
  if (frame.framingError && byte == 0) {
    lsrErrors_ |= uart::kLsrBi;
  }
  restartTimeout();
}

std::uint8_t Uart::readRbr() {
  if (rxCount_ > 0) {
    lastRbr_ = rx_[rxHead_];
    rxHead_ = static_cast<std::uint8_t>((rxHead_ + 1) % kFifoSize);
    --rxCount_;
    restartTimeout();
  }
  return lastRbr_;
}

void Uart::clearRx() {
  rxCount_ = 0;
  rxHead_ = 0;
  restartTimeout();
}

// In FIFO mode, bytes left below the trigger level raise the character timeout
// after four character times without a byte arriving or being read.
void Uart::restartTimeout() {
  timeoutInterrupt_ = false;
  if (!fifoMode()) {
    return;
  }
  if (rxCount_ > 0) {
    timeoutTimer_.after(kTimeoutFrames * frameTime());
  } else {
    timeoutTimer_.cancel();
  }
}

void Uart::characterTimeout() {
  timeoutInterrupt_ = true;
  updateInterrupt();
}

}  // namespace kpz::pc
