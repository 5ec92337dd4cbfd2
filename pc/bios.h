// The parts of the PC BIOS a DOS program meets here: the timer tick count and
// the vector 08h handler that keeps it (calling the user tick, vector 1Ch,
// before it sends the EOI), the keyboard handler of vector 09h that turns scan
// codes into the 16-slot key buffer that INT 16h reads, the default handlers of
// the other vectors, and the break request that DOS acts on.
//
// The handlers are code on the simulated PC: they reach the hardware through
// PcPlatform and their data through the current machine, like any program.
#pragma once

#include <cstdint>

namespace kpz::pc {

class Bios {
 public:
  // The buffer has 16 slots and, as on the PC, holds at most 15 keys: a full
  // buffer drops the key.
  static constexpr std::uint8_t kKeyBufferSlots = 16;

  std::uint32_t ticks() const { return ticks_; }
  bool keyAvailable() const { return head_ != tail_; }
  // The oldest key: character in the low byte, scan code in the high; 0 when none.
  std::uint16_t takeKey();
  // True once after Ctrl-C or Ctrl-Break.
  bool takeBreakRequest();

  void countTick() { ++ticks_; }
  // What the vector 09h handler does with a byte it read from port 60h.
  void handleScanCode(std::uint8_t code);

  // The handlers in the vector table at power-on; each acts on Machine::current().
  static void timerInterrupt();       // 08h
  static void keyboardInterrupt();    // 09h
  static void userTick();             // 1Ch: a bare return
  static void unexpectedInterrupt();  // 0Ah to 0Fh: masks the line that raised it, EOI
  static void interruptReturn();      // every other vector: a bare return

 private:
  void storeKey(std::uint16_t key);

  std::uint32_t ticks_ = 0;
  std::uint16_t buffer_[kKeyBufferSlots] = {};
  std::uint8_t head_ = 0;  // oldest key
  std::uint8_t tail_ = 0;  // next free slot
  bool leftShift_ = false;
  bool rightShift_ = false;
  bool ctrl_ = false;
  bool alt_ = false;
  bool extended_ = false;  // an E0 prefix came
  bool breakRequest_ = false;
};

}  // namespace kpz::pc
