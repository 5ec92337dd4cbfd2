/*
 * Turns keys into scan codes and hands them to the program one byte at a time through IRQ 1. The
 * typing methods append to a queue and call schedule(), which books at most one delivery;
 * deliver() fills the output buffer and raises the line. The next byte is booked only once
 * readData() has emptied the buffer, so no unread byte is overwritten.
 */
#include "pc/keyboard_controller.h"

#include "hardware/keyboard_registers.h"
#include "pc/scan_codes.h"

namespace kpz::pc {

namespace {

constexpr Nanoseconds kScanCodeGap = kMillisecond;  // one byte over the keyboard's serial link
constexpr std::uint8_t kKeyboardIrq = 1;
constexpr std::uint8_t kStatusSystemFlag =
    0x04;  // set once the controller has passed its self-test

}  // namespace

KeyboardController::KeyboardController(Scheduler& scheduler, Pic& pic)
    : scheduler_(scheduler), pic_(pic) {}

KeyboardController::~KeyboardController() {
  // The booked callback holds this object's address and must not run after it is gone.
  if (deliveryScheduled_) {
    scheduler_.cancel(deliveryEvent_);
  }
}

std::uint8_t KeyboardController::readData() {
  // A repeated read returns the same byte again and leaves the line and the queue alone.
  if (outputFull_) {
    outputFull_ = false;
    pic_.setLine(kKeyboardIrq, false);
    schedule();
  }
  return output_;
}

std::uint8_t KeyboardController::readStatus() const {
  return static_cast<std::uint8_t>(kStatusSystemFlag | (outputFull_ ? kbc::kStatusOutputFull : 0));
}

bool KeyboardController::typeKey(std::uint8_t hostByte) {
  const auto key = scan::keyFor(hostByte);
  if (!key) {
    return false;
  }
  // Modifiers go down before the key and come up after it: a shifted key queues shift, key, key
  // release, shift release.
  if (key->shift) {
    pending_.push_back(scan::kLeftShift);
  }
  if (key->ctrl) {
    pending_.push_back(scan::kCtrl);
  }
  pending_.push_back(key->scanCode);
  pending_.push_back(key->scanCode | scan::kBreakBit);
  if (key->ctrl) {
    pending_.push_back(scan::kCtrl | scan::kBreakBit);
  }
  if (key->shift) {
    pending_.push_back(scan::kLeftShift | scan::kBreakBit);
  }
  schedule();
  return true;
}

void KeyboardController::typeCtrlBreak() {
  typeScanCodes({scan::kCtrl, scan::kExtended, scan::kScrollLock, scan::kExtended,
                 scan::kScrollLock | scan::kBreakBit, scan::kCtrl | scan::kBreakBit});
}

void KeyboardController::typeScanCodes(std::initializer_list<std::uint8_t> codes) {
  pending_.insert(pending_.end(), codes.begin(), codes.end());
  schedule();
}

void KeyboardController::schedule() {
  // The empty-queue test also protects deliver(), which takes the front byte unchecked.
  if (outputFull_ || deliveryScheduled_ || pending_.empty()) {
    return;
  }
  deliveryScheduled_ = true;
  deliveryEvent_ = scheduler_.after(kScanCodeGap, [this] { deliver(); });
}

void KeyboardController::deliver() {
  deliveryScheduled_ = false;
  output_ = pending_.front();
  pending_.pop_front();
  outputFull_ = true;
  pic_.setLine(kKeyboardIrq, true);
}

}  // namespace kpz::pc
