/*
 * Plays a download frame by frame up to some moment, takes the record as if the run had stopped
 * there, and checks the warning that interruptedTransferWarning gives. A single table holds the
 * moments, in the order a download passes through them. Each row pairs a function that plays the
 * line with a phrase the warning must contain, or with nullptr where the flash is not at stake.
 */
#include "host/record/stop_warning.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/record/played_line.h"
#include "wire/contract.h"

namespace kpz::host {
namespace {

// A loader of one record and a modem code of one, 6 bytes each.
const std::vector<std::uint8_t> kImage = {1, 0, 0, 0, 0xAA, 0x55};

// Plays the line of a download up to a point, frame after frame.
class Line : public PlayedLine {
 public:
  Line() : PlayedLine({kImage.size(), 1}, {kImage.size(), 1}) {}
  void handshake(std::uint8_t stage, const std::array<std::uint8_t, 2>& code) {
    announce(stage, code);
  }
  // Sends the first `bytes` bytes of kImage, at most its 6; fewer leave the stream cut off midway.
  void image(std::size_t bytes) { tx({kImage.begin(), kImage.begin() + static_cast<long>(bytes)}); }
};

TEST(StopWarningTest, NamesWhatTheModemsFlashMayHold) {
  struct Case {
    const char* when;
    // A plain function pointer, so the lambdas below may capture nothing; kImage and the wire
    // constants are reachable without it.
    void (*play)(Line&);
    const char* says;  // nullptr: no warning
  };
  // Ends right after the stage code: the modem counts as erasing before it has sent any report.
  const auto loaderStage = [](Line& line) {
    line.handshake(wire::kLoaderStage, wire::loaderStageCode);
  };
  const auto loaderSent = [](Line& line) {
    line.handshake(wire::kLoaderStage, wire::loaderStageCode);
    line.rx({wire::kErasing, wire::kErased});
    line.image(kImage.size());
    line.rx({wire::kSuccess});
  };
  const Case cases[] = {
      {"before any handshake", [](Line&) {}, nullptr},
      {"handshake failing", [](Line& line) { line.wakeUp(); }, nullptr},
      {"stage taken, erase under way", loaderStage, "erasing"},
      {"first erase report",
       [](Line& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode);
         line.rx({wire::kErasing});
       },
       "erasing"},
      {"erase failed",
       [](Line& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode);
         // The error ends the erasing, and no image byte has gone out, so no warning is due.
         line.rx({wire::kErasing, wire::kBlockEraseError});
       },
       nullptr},
      {"loader on its way",
       [](Line& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode);
         line.rx({wire::kErasing, wire::kErased});
         // 3 of 6 bytes and no verdict: the stream is still open.
         line.image(3);
       },
       "loader"},
      {"loader refused",
       [](Line& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode);
         line.rx({wire::kErasing, wire::kErased});
         line.image(kImage.size());
         // A refusal is a verdict too, so the stage no longer counts as streaming; it did not
         // complete either, so the "only the loader" warning must stay away.
         line.rx({wire::kBadCrc});
       },
       nullptr},
      {"loader accepted, modem code not begun", loaderSent, "only the loader"},
      {"second erase under way",
       [](Line& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode);
         line.rx({wire::kErasing, wire::kErased});
         line.image(kImage.size());
         line.rx({wire::kSuccess});
         line.handshake(wire::kModemCodeStage, wire::modemCodeStageCode);
         // The loader is complete and the modem code's stream has not begun, so the "only the
         // loader" condition holds as well; the erase is tested first and must win.
         line.rx({wire::kErasing});
       },
       "erasing"},
      {"modem code on its way",
       [](Line& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode);
         line.rx({wire::kErasing, wire::kErased});
         line.image(kImage.size());
         line.rx({wire::kSuccess});
         line.handshake(wire::kModemCodeStage, wire::modemCodeStageCode);
         line.rx({wire::kErasing, wire::kErased});
         line.image(2);
       },
       "modem code"},
      {"after a successful download",
       [](Line& line) {
         line.handshake(wire::kLoaderStage, wire::loaderStageCode);
         line.rx({wire::kErasing, wire::kErased});
         line.image(kImage.size());
         line.rx({wire::kSuccess});
         line.handshake(wire::kModemCodeStage, wire::modemCodeStageCode);
         line.rx({wire::kErasing, wire::kErased});
         line.image(kImage.size());
         // The verdict closes the last stream, and a modem code transfer now exists, which rules
         // out the "only the loader" warning.
         line.rx({wire::kSuccess});
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    // A new line for each row keeps one case's frames out of the next.
    Line line;
    c.play(line);
    const RunRecord record = line.record(pc::kSecond);  // the run stops
    const std::string warning = interruptedTransferWarning(record);
    if (c.says == nullptr) {
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_NE(warning.find(c.says), std::string::npos) << warning;
      // Whatever the stage, a warning must also tell the user how to recover.
      EXPECT_NE(warning.find("run kpz again"), std::string::npos) << warning;
    }
  }
}

}  // namespace
}  // namespace kpz::host
