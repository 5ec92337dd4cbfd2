/*
 * Wraps another key source: readKey passes each key on unchanged and, while the lock hook says so,
 * counts Ctrl-C presses in a sliding window of press times.
 */
#include "host/console/locked_keyboard.h"

#include <utility>

namespace kpz::host {

LockedKeyboardExit::LockedKeyboardExit(pc::KeySource& keys, Hooks hooks)
    : keys_(keys), hooks_(std::move(hooks)) {}

std::optional<std::uint8_t> LockedKeyboardExit::readKey(Wait wait) {
  const std::optional<std::uint8_t> key = keys_.readKey(wait);
  if (key == kCtrlC && hooks_.keyboardLocked && hooks_.keyboardLocked()) {
    ctrlC();
  }
  return key;
}

void LockedKeyboardExit::ctrlC() {
  const auto now = hooks_.clock();
  // A press exactly kWindow old still counts: at 2000 ms the one from 0 ms stays.
  while (!presses_.empty() && now - presses_.front() > kWindow) {
    presses_.pop_front();
  }
  if (presses_.empty() && hooks_.hint) {
    hooks_.hint(kHint);  // the first of a burst
  }
  presses_.push_back(now);
  // stopped_ latches, so the stop hook runs at most once per object.
  if (static_cast<int>(presses_.size()) >= kPresses && !stopped_) {
    stopped_ = true;
    if (hooks_.stop) {
      hooks_.stop();
    }
  }
}

}  // namespace kpz::host
