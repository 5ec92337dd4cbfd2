#include "protocol/handshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/test_machine.h"
#include "wire/contract.h"

namespace kpz::testing {
namespace {

using pc::kMillisecond;

const std::string kWakeUp(wire::wakeUpSequence.begin(), wire::wakeUpSequence.end());
const std::string kProbe = "\x55";
const std::string kIdentification("\xE2\x0D\x00\x01", 4);  // country, platform, check, further

struct HandshakeScript {
  std::string beforeSignOn;  // noise ahead of the sign-on
  std::string identification = kIdentification;
  std::string reports;  // what follows the stage code
};

// Answers as the boot firmware does at 57600 bps: the sign-on after the
// wake-up, the probe's echo at 9600 bps, then the identification at 57600 bps
// again, and after the stage code the reports.
void play(ProtocolTest& test, const HandshakeScript& script) {
  ProtocolFarEnd& far = test.far();
  far.onByte = [&far, script, count = 0](std::uint8_t) mutable {
    ++count;
    if (count == static_cast<int>(kWakeUp.size())) {
      far.send(script.beforeSignOn + "\x4B", {2}, kMillisecond);
      far.listenRate = {6};
    } else if (count == static_cast<int>(kWakeUp.size()) + 1) {
      far.listenRate = {2};
      far.send(kProbe, {12}, 150 * kMillisecond);
      far.send(script.identification, {2}, 170 * kMillisecond);
    } else if (count == static_cast<int>(kWakeUp.size()) + 4) {
      far.send(script.reports, {2}, 100 * kMillisecond);
    }
  };
}

TEST(Handshake, AcceptedModemGetsTheStageByteAndTheSelectedCode) {
  struct Case {
    std::uint8_t stageByte;
    std::uint16_t codeSelector;
    std::string code;
  };
  const Case cases[] = {{2, 1, "LD"}, {4, 2, "MC"}, {4, 7, "LD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codeSelector);
    ProtocolTest test;
    play(test, HandshakeScript());
    EXPECT_EQ(handshake(c.stageByte, c.codeSelector), status::kHandshakeComplete);
    test.letLineSettle();
    EXPECT_EQ(test.far().received,
              kWakeUp + kProbe + std::string(1, static_cast<char>(c.stageByte)) + c.code);
    EXPECT_EQ(linkSettings.divisor, 2);
    EXPECT_EQ(test.machine().uartDivisor(), 2);
  }
}

// Bytes before the sign-on are dropped, flow control bytes among them: the
// first handshake comes before XON and XOFF mean anything.
TEST(Handshake, NoiseBeforeTheSignOnIsDropped) {
  ProtocolTest test;
  HandshakeScript script;
  script.beforeSignOn = std::string("\x11\x13\x00\x55\xFF", 5);
  play(test, script);
  EXPECT_EQ(handshake(2, 1), status::kHandshakeComplete);
}

// Noise that piled up in RxRing while the program did not read (the pause
// before the handshake) is all dropped at once: a wait that took one byte per
// turn of its loop would take a timer tick for each and miss the sign-on.
TEST(Handshake, NoisePiledUpBeforeTheHandshakeIsDroppedAtOnce) {
  ProtocolTest test;
  test.far().send(std::string(400, '\xFF'), {2});
  tickTimers.delayTicks = 4;  // 400 frames at 57600 bps take about 70 ms
  while (tickTimers.delayTicks != 0) {
    PcPlatform::idle();
  }
  play(test, HandshakeScript());
  EXPECT_EQ(handshake(2, 1), status::kHandshakeComplete);
}

// A modem that falls silent part way through its identification is judged on
// what it sent; positions it never sent cannot pass, whatever a handshake
// before accepted.
TEST(Handshake, IdentificationCutShortIsNeverAccepted) {
  struct Case {
    std::size_t bytesSent;
    bool acceptedBefore;
    StatusCode expected;
  };
  const Case cases[] = {
      {0, false, status::kPlatformIncompatible},
      {1, false, status::kPlatformIncompatible},
      {2, false, status::kHandshakeFailed},
      {0, true, status::kHandshakeFailed},
      {2, true, status::kHandshakeFailed},
      // The fourth byte is never examined: waiting for it only runs out the window.
      {3, false, status::kHandshakeComplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.bytesSent << " bytes, accepted before " << c.acceptedBefore);
    ProtocolTest test;
    handshakeState.platformAccepted = c.acceptedBefore ? 1 : 0;
    handshakeState.countryAccepted = c.acceptedBefore ? 1 : 0;
    HandshakeScript script;
    script.identification = kIdentification.substr(0, c.bytesSent);
    play(test, script);
    EXPECT_EQ(handshake(2, 1), c.expected);
    test.letLineSettle();
    const std::string tail =
        c.expected == status::kHandshakeComplete ? "\x02LD" : std::string(1, '\0');
    EXPECT_EQ(test.far().received, kWakeUp + kProbe + tail);
  }
}

// Silence: the sign-on wait takes the whole 180-tick window, the probe still
// goes out, the 2-tick drop follows, and the line stays at 9600 bps.
TEST(Handshake, SilentModemFailsAfterTheWindowAtNineThousandSixHundred) {
  ProtocolTest test;
  const double start = test.ticksNow();
  EXPECT_EQ(handshake(2, 1), status::kHandshakeFailed);
  const double elapsed = test.ticksNow() - start;
  EXPECT_GT(elapsed, 180.5);
  EXPECT_LT(elapsed, 183.0);
  EXPECT_EQ(linkSettings.divisor, 12);
  EXPECT_EQ(test.machine().uartDivisor(), 12);
}

// After the stage code: the first report, whatever it is, is shown when the
// display is on; the second decides, and a 20 there is no success but an
// unexpected byte. A modem silent there is given about a minute, then 13.
TEST(LookForModem, ReportsAfterTheStageDecide) {
  struct Case {
    std::string reports;
    int result;
    StatusCode status;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"\x15\x16", 1, status::kErased, "  Erasing *FLASH* memory\n"},
      {"\x15\x1B", 0, 27, "  Erasing *FLASH* memory\n"},
      {"\x1D\x16", 1, status::kErased, "  ERROR(29) Modem reports bad programming voltage\n"},
      {"\x14\x16", 1, status::kErased, "  Modem reports successful download!\n"},
      {"\x15\x14", 0, status::kUnexpectedByte, "  Erasing *FLASH* memory\n"},
      {"\x15", 0, status::kNotResponding, "  Erasing *FLASH* memory\n"},
      {"", 0, status::kNotResponding, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reports));
    ProtocolTest test;
    linkSettings.displayOn = 1;
    HandshakeScript script;
    script.reports = c.reports;
    play(test, script);
    const double start = test.ticksNow();
    EXPECT_EQ(lookForModem(2, 1), c.result);
    EXPECT_EQ(runState.currentStatus, c.status);
    EXPECT_EQ(test.output(), "  Looking for modem...\n" + c.shown);
    if (c.status == status::kNotResponding) {
      EXPECT_GT(test.ticksNow() - start, 1092.0);
      EXPECT_LT(test.ticksNow() - start, 1092.0 + 20);
    }
  }
}

}  // namespace
}  // namespace kpz::testing
