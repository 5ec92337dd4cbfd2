// The 8042 keyboard controller at ports 60h (data) and 64h (status), with the
// keyboard behind it. Host keys become set-1 scan code sequences (make and
// break, with shift or ctrl pressed and released around them as needed); the
// controller holds one byte at a time in its output buffer, raising IRQ 1 while
// the buffer is full, and takes the next byte from the keyboard a moment after
// port 60h has been read.
#pragma once

#include <cstdint>
#include <deque>

#include "pc/pic.h"
#include "sim/scheduler.h"

namespace kpz::pc {

class KeyboardController {
 public:
  KeyboardController(Scheduler& scheduler, Pic& pic);
  ~KeyboardController();
  KeyboardController(const KeyboardController&) = delete;
  KeyboardController& operator=(const KeyboardController&) = delete;

  std::uint8_t readData();  // port 60h
  std::uint8_t readStatus() const;

  // Types a host key; false when no key of the keyboard types it (it is dropped).
  bool typeKey(std::uint8_t hostByte);
  // Ctrl and Pause/Break, the keys a host byte cannot name.
  void typeCtrlBreak();
  // Scan codes exactly as given, for tests.
  void typeScanCodes(std::initializer_list<std::uint8_t> codes);

  // A scan code waits in the output buffer or is still on its way.
  bool busy() const { return outputFull_ || !pending_.empty(); }

 private:
  void schedule();
  void deliver();

  Scheduler& scheduler_;
  Pic& pic_;
  std::deque<std::uint8_t> pending_;
  std::uint8_t output_ = 0;
  bool outputFull_ = false;
  bool deliveryScheduled_ = false;
  Scheduler::EventId deliveryEvent_ = 0;
};

}  // namespace kpz::pc
