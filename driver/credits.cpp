#include "driver/credits.h"

#include "platform/dos.h"

namespace kpz {

namespace {
// The name follows a 57-column caption at column 8: it has 16 columns left.
constexpr const char* kCreditedName = "the kpz team";
constexpr const char* kCreditsWord = "MRK";
constexpr std::uint8_t kBlack = 0;
}  // namespace

const CreditsLine creditsScreen[kCreditsLineCount] = {
    {20, 1, 0x5B, "Marrick Modem Software Downloader", nullptr},  // light cyan on magenta
    {33, 2, 0x4F, " Version 1.00 ", nullptr},                     // white on red
    {8, 4, 0x0F, kMakerLine, nullptr},                            // white on black
    {8, 7, 0x0E, "Design, Coding, and the ubiquitous question 'WHY'      : ", kCreditedName},
    {8, 9, 0x02, "System level coding and the obligitory answer 'BECAUSE': ", kCreditedName},
    {8, 11, 0x0C, "Middle Management, vision, and focus provided by       : ", kCreditedName},
    {2, 25, 0x0F, "Hit any key...", nullptr},
};

StatusCode showCredits(const char* text) {
  for (int i = 0; i < 3; ++i) {
    // A shorter argument ends in its zero byte, which matches no letter.
    const char upper =
        text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (upper != kCreditsWord[i]) {
      return status::kOk;
    }
  }
  Console::setBackground(kBlack);
  Console::clearScreen();
  for (const CreditsLine& line : creditsScreen) {
    Console::moveCursor(line.column, line.row);
    Console::setAttribute(line.attribute);
    Console::writeString(line.text);
    if (line.name != nullptr) {
      Console::writeString(line.name);
    }
  }
  Console::readKey();
  Console::restoreTextMode();
  Console::clearScreen();
  return status::kOk;
}

}  // namespace kpz
