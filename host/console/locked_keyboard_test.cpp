/*
 * Drives LockedKeyboardExit with scripted keys and a clock that the test sets by hand, then counts
 * the calls of the hint and stop hooks. No real waiting is needed, so the edges of the two-second
 * window can be hit exactly.
 */
#include "host/console/locked_keyboard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpz::host {
namespace {

using std::chrono::milliseconds;

class TypedKeys final : public pc::KeySource {
 public:
  std::optional<std::uint8_t> readKey(Wait) override {
    if (keys.empty()) {
      return std::nullopt;
    }
    const std::uint8_t key = keys.front();
    keys.erase(keys.begin());
    return key;
  }
  std::vector<std::uint8_t> keys;
};

// Keys typed at given times (ms), with the keyboard locked or not.
struct Typing {
  const char* name;
  bool locked;
  std::vector<std::pair<int, std::uint8_t>> keys;
  int hints;
  bool stops;
};

// At exactly 2000 ms the press at 0 still counts, so the second case stops. In "spread too far"
// the press at 3100 drops the one at 0, and the press at 5200 drops both that are left, so a new
// burst begins with a second hint and three are never reached.
TEST(LockedKeyboardExit, ThreeCtrlCWithinTwoSecondsStopTheRun) {
  const Typing cases[] = {
      {"three at once", true, {{0, 3}, {100, 3}, {200, 3}}, 1, true},
      {"within two seconds, other keys between",
       true,
       {{0, 3}, {900, 'x'}, {1000, 3}, {2000, 3}},
       1,
       true},
      {"spread too far", true, {{0, 3}, {1500, 3}, {3100, 3}, {5200, 3}}, 2, false},
      {"a later burst", true, {{0, 3}, {5000, 3}, {5500, 3}, {6000, 3}}, 2, true},
      {"keyboard not locked", false, {{0, 3}, {100, 3}, {200, 3}}, 0, false},
      {"other keys only", true, {{0, 'y'}, {100, 0x1B}, {200, 'n'}}, 0, false},
  };
  for (const Typing& c : cases) {
    SCOPED_TRACE(c.name);
    TypedKeys typed;
    auto now = std::chrono::steady_clock::time_point{};
    std::vector<std::string> hints;
    int stops = 0;
    LockedKeyboardExit keys(
        typed, {[&] { return c.locked; }, [&](std::string_view hint) { hints.emplace_back(hint); },
                [&] { ++stops; }, [&] { return now; }});
    for (const auto& [at, key] : c.keys) {
      // The clock hook reads now by reference, so the time must be set before readKey.
      now = std::chrono::steady_clock::time_point{} + milliseconds(at);
      typed.keys.push_back(key);
      EXPECT_EQ(keys.readKey(pc::KeySource::Wait::kNo), key)
          << "every key still reaches the machine";
    }
    EXPECT_EQ(static_cast<int>(hints.size()), c.hints);
    EXPECT_EQ(stops, c.stops ? 1 : 0);
    for (const std::string& hint : hints) {
      EXPECT_EQ(hint.find('\n'), std::string::npos) << "one line";
      EXPECT_LT(hint.size(), 80u);
    }
  }
}

}  // namespace
}  // namespace kpz::host
