// A way out while the program has locked the keyboard. Once the download has
// begun, the program's own keyboard handler swallows every key, Ctrl-C and
// Ctrl-Break included, so that nothing typed can interrupt it. The host reads
// the keys before the machine does: Ctrl-C pressed three times within two
// seconds while the keyboard is locked ends the run as SIGINT does (the same
// handler runs), and the first Ctrl-C of such a burst shows a one-line hint
// that says so. Every key still goes on to the machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>

#include "pc/machine.h"

namespace kpz::host {

class LockedKeyboardExit final : public pc::KeySource {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Hooks {
    std::function<bool()> keyboardLocked;        // the program's handler is on the keyboard
    std::function<void(std::string_view)> hint;  // one line to show on the terminal
    std::function<void()> stop;                  // ends the run as SIGINT would
    Clock clock = std::chrono::steady_clock::now;
  };

  static constexpr int kPresses = 3;
  static constexpr std::chrono::milliseconds kWindow{2000};
  static constexpr std::uint8_t kCtrlC = 3;
  // One line, within the 80 columns of a PC's screen.
  static constexpr std::string_view kHint =
      "kpz: the keyboard is locked; press Ctrl-C 3 times within 2 seconds to stop";

  LockedKeyboardExit(pc::KeySource& keys, Hooks hooks);

  std::optional<std::uint8_t> readKey(Wait wait) override;
  int pollDescriptor() const override { return keys_.pollDescriptor(); }

 private:
  void ctrlC();

  pc::KeySource& keys_;
  Hooks hooks_;
  std::deque<std::chrono::steady_clock::time_point> presses_;
  bool stopped_ = false;
};

}  // namespace kpz::host
