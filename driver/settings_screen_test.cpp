/*
 * Drives the settings screen with scripted keys and checks its text, its answer and what it leaves
 * on the console. A DriverTest in each test resets the program state and supplies the keys, so it
 * has to exist before a switch is parsed or the screen is shown. Standard output is captured in
 * memory, while the echoed answer is looked for on the screen.
 */
#include "driver/settings_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/switches.h"
#include "driver/test_environment.h"
#include "pc/machine.h"

namespace kpz {
namespace {

constexpr const char* kPrompt = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";

TEST(ConfirmSettings, ShowsTheSettingsTheSwitchesLeft) {
  // Order matters in the second and third rows: /C=3 then /I=2 keeps base 0x3E8 but shows CUSTOM
  // with IRQ 2, while the reverse order lets /C=3 put back port 3 and IRQ 4. In the fourth row the
  // address is padded to three places with a blank, giving "0x 80".
  const struct {
    std::vector<const char*> arguments;
    const char* screen;
  } cases[] = {
      {{}, "  COM Port   : 2\n  IRQ Number : 3\n  Base Addr  : 0x2F8\n  Bit Rate   : 57600 bps\n"},
      {{"/C=3", "/I=2"},
       "  COM Port   : CUSTOM\n  IRQ Number : 2\n  Base Addr  : 0x3E8\n  Bit Rate   : 57600 bps\n"},
      {{"/I=2", "/C=3"},
       "  COM Port   : 3\n  IRQ Number : 4\n  Base Addr  : 0x3E8\n  Bit Rate   : 57600 bps\n"},
      {{"/A=80", "/B=115200"},
       "  COM Port   : CUSTOM\n  IRQ Number : 3\n  Base Addr  : 0x 80\n  Bit Rate   : 115200 "
       "bps\n"},
      {{"/A=abcd", "/B=9600"},
       "  COM Port   : CUSTOM\n  IRQ Number : 3\n  Base Addr  : 0xABCD\n  Bit Rate   : 9600 bps\n"},
      {{"/c=1", "/b=38400"},
       "  COM Port   : 1\n  IRQ Number : 4\n  Base Addr  : 0x3F8\n  Bit Rate   : 38400 bps\n"},
  };
  for (const auto& c : cases) {
    // Made anew for each case, since its constructor resets linkSettings; otherwise the switches
    // of one row would show up in the next.
    testing::DriverTest test("y");
    for (const char* argument : c.arguments) {
      SCOPED_TRACE(argument);
      ASSERT_EQ(parseSwitch(argument), status::kGoOn);
    }
    EXPECT_EQ(confirmSettings(), status::kLookingForModem);
    EXPECT_EQ(test.output(),
              std::string("\n\nCurrent Settings :\n\n") + c.screen + "\n" + kPrompt + "\n");
  }
}

TEST(ConfirmSettings, TakesYOrNInAnyCaseAndIgnoresEveryOtherKey) {
  // The literal after \x03 is split because the digit 1 would otherwise be read as part of the hex
  // escape. 0xD9 is the code of Y with the top bit set, so a reader that dropped that bit would
  // answer too early.
  const struct {
    const char* keys;
    StatusCode answer;
    std::size_t keysLeft;
  } cases[] = {
      {"Y", status::kLookingForModem, 0},
      {"y", status::kLookingForModem, 0},
      {"N", status::kAborted, 0},
      {"n", status::kAborted, 0},
      {"x \r\x1bq\x03"
       "1n",
       status::kAborted, 0},
      {"yn", status::kLookingForModem, 1},
      {"\xD9y", status::kLookingForModem, 0},  // a byte beyond ASCII folds to nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    testing::DriverTest test(c.keys, /*terminal=*/true);
    EXPECT_EQ(confirmSettings(), c.answer);
    // With "yn" the first key settles it and the n stays in the queue.
    EXPECT_EQ(test.keys().keysLeft(), c.keysLeft);
    // The answer is echoed on the console right after the question, in upper
    // case, and the line is ended; the ignored keys left nothing behind.
    const int row = test.screen().cursorRow() - 1;
    EXPECT_EQ(test.screen().rowText(row),
              std::string(kPrompt) + (c.answer == status::kAborted ? "N" : "Y"));
    EXPECT_EQ(test.screen().cursorColumn(), 1);
  }
}

TEST(ConfirmSettings, ExtendedKeysAreIgnored) {
  testing::DriverTest test;
  // The value 0x1500 lies above 'z', so it is neither folded nor taken for a letter.
  test.keys().push(0x1500);  // a key with no character whose scan code is that of Y
  test.keys().push('n');
  EXPECT_EQ(confirmSettings(), status::kAborted);
}

TEST(ConfirmSettings, EchoGoesToTheScreenNotToStandardOutput) {
  testing::DriverTest test("n");
  confirmSettings();
  const std::string out = test.output();
  // The tail is the prompt plus one line end; an echo in standard output would stand between the
  // two.
  EXPECT_EQ(out.substr(out.size() - std::string(kPrompt).size() - 1), std::string(kPrompt) + "\n");
}

// None of the three keys is an answer, and the prompt loop has no exit of its own, so the empty
// queue must end the run by an exception.
TEST(ConfirmSettings, EndsTheRunWhenTheKeysRunOut) {
  testing::DriverTest test("abc");
  try {
    confirmSettings();
    FAIL() << "no answer came";
  } catch (const pc::RunEnded& ended) {
    EXPECT_EQ(ended.kind(), pc::RunEnd::kNoInput);
  }
}

}  // namespace
}  // namespace kpz
