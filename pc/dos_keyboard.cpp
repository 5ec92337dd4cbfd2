/*
 * Supplies keys either by passing each call to the current machine or from a queue in which two
 * marker values act instead of being typed. The queue's reads first strip break markers off the
 * front, so a break shows only once the keys before it are gone.
 */
#include "pc/dos_keyboard.h"


#include "pc/machine.h"

namespace kpz::pc {

// On the machine: the BIOS's key buffer, filled by its keyboard interrupt handler.
bool MachineKeyboard::keyAvailable() {
  return Machine::current().keyAvailable();
}
std::uint16_t MachineKeyboard::takeKey() {
  return Machine::current().takeKey();
}
void MachineKeyboard::waitForKey() {
  Machine::current().waitForKey();
}
bool MachineKeyboard::takeBreakRequest() {
  return Machine::current().takeBreakRequest();
}

KeyQueue::KeyQueue(std::string_view keys) {
  for (const char key : keys) {
    // Without the cast a signed char would extend its sign, and 0xFF would turn into kBreakKey.
    keys_.push_back(static_cast<std::uint8_t>(key));
  }
}

void KeyQueue::takeBreaks() {
  while (!keys_.empty() && keys_.front() == kBreakKey) {
    keys_.pop_front();
    // Several breaks in a row merge into one request.
    breakRequested_ = true;
  }
}

bool KeyQueue::keyAvailable() {
  takeBreaks();
  return !keys_.empty() && keys_.front() != kLaterKey;
}

std::uint16_t KeyQueue::takeKey() {
  if (!keyAvailable()) {
    return 0;
  }
  const std::uint16_t key = keys_.front();
  keys_.pop_front();
  return key;
}

void KeyQueue::waitForKey() {
  takeBreaks();
  if (!keys_.empty() && keys_.front() == kLaterKey) {
    // Each wait lifts one marker only, so keys behind a second one need another wait.
    keys_.pop_front();
    takeBreaks();
  }
  // A pending break also ends the wait, with no key to take.
  if (keys_.empty() && !breakRequested_) {
    throw RunEnded("a key was needed and none was left", RunEnd::kNoInput);
  }
}

bool KeyQueue::takeBreakRequest() {
  takeBreaks();
  const bool requested = breakRequested_;
  breakRequested_ = false;
  return requested;
}

}  // namespace kpz::pc
