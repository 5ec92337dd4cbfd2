// The credits screen, drawn straight on the text screen by the console library.
#pragma once

#include <cstdint>

#include "status/status_code.h"

namespace kpz {

// Who made the program, in the header lines and on the credits screen.
inline constexpr const char* kMakerLine = "Written by the kpz developers";

struct CreditsLine {
  int column;  // 1-based
  int row;     // 1-based
  std::uint8_t attribute;
  const char* text;
  const char* name;  // the person credited after a caption, or nullptr
};

inline constexpr int kCreditsLineCount = 7;
extern const CreditsLine creditsScreen[kCreditsLineCount];

// The credits switch: "/" and the word MRK in any case, characters after it not
// looked at. Shows the screen and waits for a key when the word matches.
// Always returns 3.
StatusCode showCredits(const char* text);

}  // namespace kpz
