/*
 * Feeds a ring buffer of key words and a break flag from keyboard interrupts, and counts timer
 * ticks. The static handlers read the hardware through ports and pass what they find to the
 * current machine's Bios. The take functions then empty that state from the program's side, and
 * each handler that serves a hardware line ends it with an EOI.
 */
#include "pc/bios.h"

#include "hardware/interrupt_vectors.h"
#include "hardware/keyboard_registers.h"
#include "hardware/pic_registers.h"
#include "pc/machine.h"
#include "pc/scan_codes.h"
#include "platform/pc_platform.h"

namespace kpz::pc {

std::uint16_t Bios::takeKey() {
  if (head_ == tail_) {
    return 0;
  }
  const std::uint16_t key = buffer_[head_];
  head_ = static_cast<std::uint8_t>((head_ + 1) % kKeyBufferSlots);
  return key;
}

bool Bios::takeBreakRequest() {
  const bool requested = breakRequest_;
  breakRequest_ = false;
  return requested;
}

// One slot stays free so that head equal to tail can only mean empty: with head 0 and tail 15,
// next wraps to 0 and the key is dropped.
void Bios::storeKey(std::uint16_t key) {
  const auto next = static_cast<std::uint8_t>((tail_ + 1) % kKeyBufferSlots);
  if (next == head_) {
    return;  // the buffer is full: the PC beeps and forgets the key
  }
  buffer_[tail_] = key;
  tail_ = next;
}

void Bios::handleScanCode(std::uint8_t code) {
  if (code == scan::kExtended) {
    extended_ = true;
    return;
  }
  // The prefix applies to one code only, so it is cleared before any return below.
  const bool extended = extended_;
  extended_ = false;
  const bool release = (code & scan::kBreakBit) != 0;
  const auto key = static_cast<std::uint8_t>(code & ~scan::kBreakBit);
  switch (key) {
    case scan::kCtrl:
      ctrl_ = !release;
      return;
    case scan::kAlt:
      alt_ = !release;
      return;
    case scan::kLeftShift:
      if (!extended) {  // E0 2A is the fake shift of the grey keys
        leftShift_ = !release;
      }
      return;
    case scan::kRightShift:
      if (!extended) {
        rightShift_ = !release;
      }
      return;
    default:
      break;
  }
  // Modifier releases were handled above; other releases make no key.
  if (release) {
    return;
  }
  // Tested before extended codes are dropped, since enhanced keyboards send Ctrl-Break with an E0
  // prefix.
  if (key == scan::kScrollLock && ctrl_) {
    breakRequest_ = true;  // Ctrl-Break: DOS sees it on its next check
    return;
  }
  if (extended) {
    return;  // the grey cursor and editing keys make no characters here
  }
  if (ctrl_ && key == scan::kKeyC) {
    breakRequest_ = true;
    storeKey(static_cast<std::uint16_t>(key << 8 | 0x03));
    return;
  }
  // A zero low byte marks a key without a character, so the console reader hands out its scan code
  // separately.
  if (alt_) {
    storeKey(static_cast<std::uint16_t>(key << 8));
    return;
  }
  const std::uint8_t character = scan::characterOf(key, leftShift_ || rightShift_, ctrl_);
  if (character != 0) {
    storeKey(static_cast<std::uint16_t>(key << 8 | character));
  }
}

void Bios::timerInterrupt() {
  Machine::current().bios().countTick();
  // The vector is looked up on every tick, so a program that has hooked it gets the call.
  PcPlatform::callPreviousHandler(PcPlatform::getVector(vector::kUserTick));
  PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
}

void Bios::keyboardInterrupt() {
  if ((PcPlatform::readPort(kbc::kStatusPort) & kbc::kStatusOutputFull) != 0) {
    Machine::current().bios().handleScanCode(PcPlatform::readPort(kbc::kDataPort));
  }
  // Sent even when no byte was waiting; otherwise the line would stay in service and block lower
  // priorities.
  PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
}

void Bios::userTick() {}

void Bios::unexpectedInterrupt() {
  PcPlatform::writePort(pic::kCommandPort, pic::kReadIsr);
  const std::uint8_t inService = PcPlatform::readPort(pic::kCommandPort);
  // The highest-priority level in service is the one that brought us here.
  const auto level = static_cast<std::uint8_t>(inService & -inService);
  // ORing keeps the lines already masked. In-service bits 0x28 give level 0x08; with none in
  // service the mask is unchanged.
  PcPlatform::writePort(pic::kMaskPort,
                        static_cast<std::uint8_t>(PcPlatform::readPort(pic::kMaskPort) | level));
  PcPlatform::writePort(pic::kCommandPort, pic::kNonSpecificEoi);
}

void Bios::interruptReturn() {}

}  // namespace kpz::pc
