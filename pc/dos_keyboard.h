// Where DOS and the console library take their keys from: the BIOS keyboard
// services of the current machine, or a fixed list of keys for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace kpz::pc {

// The BIOS keyboard services as DOS and the console library use them.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool keyAvailable() = 0;
  virtual std::uint16_t takeKey() = 0;  // character in the low byte, scan code in the high
  // Lets time pass until a key may have come. Throws RunEnded (pc/machine.h)
  // when none can.
  virtual void waitForKey() = 0;
  // True once after Ctrl-C or Ctrl-Break was pressed.
  virtual bool takeBreakRequest() = 0;
};

// The current pc::Machine's keyboard.
class MachineKeyboard final : public Keyboard {
 public:
  bool keyAvailable() override;
  std::uint16_t takeKey() override;
  void waitForKey() override;
  bool takeBreakRequest() override;
};

// A fixed list of keys for tests. When they have run out, a wait for a key
// throws RunEnded (RunEnd::kNoInput), as the machine does when host input has
// ended. Two entries are no keys: kBreakKey raises a break request when it
// comes to the front, as Ctrl-Break does; the keys behind kLaterKey are typed
// only once the program waits for a key.
class KeyQueue final : public Keyboard {
 public:
  static constexpr std::uint16_t kBreakKey = 0xFFFF;
  static constexpr std::uint16_t kLaterKey = 0xFFFE;
  KeyQueue() = default;
  explicit KeyQueue(std::string_view keys);
  void push(std::uint16_t key) { keys_.push_back(key); }
  bool keyAvailable() override;
  std::uint16_t takeKey() override;
  void waitForKey() override;
  bool takeBreakRequest() override;
  std::size_t keysLeft() const { return keys_.size(); }

 private:
  void takeBreaks();
  std::deque<std::uint16_t> keys_;
  bool breakRequested_ = false;
};

}  // namespace kpz::pc
