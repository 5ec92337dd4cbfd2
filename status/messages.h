// The text of every StatusCode, and the usage text that follows code 1,
// printed on the standard output.
#pragma once

#include "status/status_code.h"

namespace kpz {

enum class MessageKind : unsigned char {
  kNone,    // no entry: the default text
  kLine,    // the text and one line break
  kFormat,  // a format whose one "%02d" field receives the code
};

struct MessageEntry {
  MessageKind kind;
  const char* text;
};

inline constexpr int kMessageCount = 30;  // codes 1 to 30
extern const MessageEntry messageTable[kMessageCount];
// Printed as a line for every code without an entry of its own.
inline constexpr const char* kDefaultMessage = "  ERROR(31) Unknown message encountered\n";

// Prints the code's entry; code 1 is followed by the usage text.
void printMessage(StatusCode code);

// Prints the usage text (the help switch's answer); returns 3.
StatusCode printUsage();

}  // namespace kpz
