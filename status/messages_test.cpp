/*
 * Runs the printing functions against a standard output held in memory and compares the exact
 * bytes, line breaks included. Each call gets a new sink, key queue and environment. One test
 * reads the table directly instead and checks the shape of its entries.
 */
#include "status/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "pc/dos.h"

namespace kpz {
namespace {

// What one call prints on a redirected standard output.
template <typename Print>
std::string outputOf(Print print) {
  // Declared before the environment that is built on them, so the sink and the keys are destroyed
  // after it.
  pc::MemorySink sink;
  pc::KeyQueue keys;
  pc::DosEnvironment dos(sink, keys);
  // The printing functions are handed no environment, so this one is made current before print()
  // runs. The flush comes before the bytes are read.
  dos.makeCurrent();
  print();
  dos.flush();
  return sink.bytes();
}

std::string messageOf(StatusCode code) {
  return outputOf([code] { printMessage(code); });
}

std::string usageText() {
  return outputOf([] { printUsage(); });
}

TEST(PrintMessage, PrintsEachKindOfEntry) {
  const struct {
    StatusCode code;
    const char* text;
  } cases[] = {
      // Lines get one line break.
      {3, " OK\n"},
      {14, "  Handshake complete\n"},
      {20, "  Modem reports successful download!\n"},
      {21, "  Erasing *FLASH* memory\n"},
      {22, "  Erasure complete!\n"},
      {23, "  Looking for modem\n"},
      // Formats show their own code in two digits and end with their own line break.
      {4, "  ERROR(04) Unknown parameter in command line\n"},
      {5, "  ERROR(05) Non Hexidecimal number\n"},
      {9, "  ERROR(09) Unsupported COM port\n"},
      {12, "  ERROR(12) Syntax error in /I\n"},
      {13, "  ERROR(13) Modem not responding\n"},
      {16, "  ERROR(16) Modem platform not compatible with KPZ\n"},
      {18, "  ERROR(18) Modem target country not compatible with KPZ\n"},
      {24, "  ERROR(24) Modem reports bad line checksum\n"},
      {29, "  ERROR(29) Modem reports bad programming voltage\n"},
      {30, "  ERROR(30) Modem code is corrupted\nProgram terminated\n"},
  };
  for (const auto& c : cases) {
    // A StatusCode is a byte and would be shown as a character; the cast shows its number.
    SCOPED_TRACE(static_cast<int>(c.code));
    EXPECT_EQ(messageOf(c.code), c.text);
  }
}

TEST(PrintMessage, CodesWithoutAnEntryShowTheDefaultTextAndAnEmptyLine) {
  // 0 and 31 lie just outside the table, 2, 17 and 19 are gaps within it, and 255 is the largest
  // code a byte can hold.
  for (const int code : {0, 2, 17, 19, 31, 32, 33, 128, 255}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(messageOf(static_cast<StatusCode>(code)),
              "  ERROR(31) Unknown message encountered\n\n");
  }
}

TEST(PrintMessage, EveryEntryIsWellFormed) {
  for (int code = 1; code <= kMessageCount; ++code) {
    SCOPED_TRACE(code);
    const MessageEntry& entry = messageTable[code - 1];
    // These entries have a null text, from which no std::string may be built.
    if (entry.kind == MessageKind::kNone) {
      continue;
    }
    const std::string text = entry.text;
    if (entry.kind == MessageKind::kFormat) {
      EXPECT_EQ(text.rfind("  ERROR(%02d) ", 0), 0u);
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(text.find('%', 2), text.find("%02d")) << "one field only";
    } else {
      EXPECT_EQ(text.find('%'), std::string::npos);
    }
  }
}

TEST(PrintMessage, AbortIsFollowedByTheUsageText) {
  // The expected ending comes from printUsage() itself, so rewording the usage text does not break
  // this test.
  EXPECT_EQ(messageOf(1), "Download Aborted by User\n" + usageText());
}

}  // namespace
}  // namespace kpz
