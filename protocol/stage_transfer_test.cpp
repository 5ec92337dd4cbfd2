#include "protocol/stage_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "image/image_store.h"
#include "protocol/test_machine.h"
#include "serial/serial_port.h"

namespace kpz::testing {
namespace {

using pc::kMillisecond;

std::uint16_t txPending() {
  return static_cast<std::uint16_t>(
      static_cast<std::uint16_t>(serialPort.txRing.writeIndex - serialPort.txRing.readIndex) %
      kTxRingSize);
}

std::string loader() {
  return {reinterpret_cast<const char*>(paragraphBytes(loaderBase)), loaderLength};
}

// A modem that takes the loader whole and answers with its verdict; while the
// image streams it notes what the program's side looks like.
struct LoaderReceiver {
  explicit LoaderReceiver(ProtocolTest& test, std::string verdict) {
    ProtocolFarEnd& far = test.far();
    far.onByte = [this, &far, verdict](std::uint8_t) {
      maxPending = std::max(maxPending, txPending());
      if (far.received.size() == loaderLength) {
        far.send(verdict, {2}, 500 * kMillisecond);
      }
    };
  }
  std::uint16_t maxPending = 0;
};

TEST(TransmitLoader, StreamsTheImageAndTakesTheVerdict) {
  struct Case {
    const char* name;
    std::string verdict;
    int result;
    StatusCode status;
  };
  const Case cases[] = {
      {"success", "\x14", 1, status::kSuccess},
      {"bad CRC", "\x19", 0, status::kBadCrc},
      {"no verdict", "", 0, status::kNotResponding},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtocolTest test;
    linkSettings.displayOn = 1;
    LoaderReceiver modem(test, c.verdict);
    EXPECT_EQ(transmitLoader(), c.result);
    EXPECT_EQ(runState.currentStatus, c.status);
    EXPECT_EQ(test.far().received, loader());
    EXPECT_EQ(test.output(), "  Transmitting Loader...\n  Modem Calculating CRC...\n");
    EXPECT_FALSE(test.dos().screen().cursorVisible());
    EXPECT_EQ(serialPort.honourXonXoff, 1);
    // Never more than 11 image bytes ahead of the UART.
    EXPECT_LE(modem.maxPending, 11);
  }
}

// A byte from the modem ends the stream within a few image bytes and the stage
// fails. It comes while the stream waits for the ring to drain, where the
// stream spends its time, and is taken as it came: an error report or any
// other value. A 20 is no verdict on an image still on its way, and a zero byte
// must not pass for the stream's own "all queued" (which would skip the rest
// of the image): both are unexpected bytes.
TEST(TransmitLoader, ModemByteEndsTheStream) {
  struct Case {
    std::string report;
    StatusCode status;
  };
  const Case cases[] = {{"\x18", 24},
                        {"\x1D", 29},
                        {"\x41", 0x41},
                        {"\x14", status::kUnexpectedByte},
                        {std::string(1, '\0'), status::kUnexpectedByte}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<std::uint8_t>(c.report[0])));
    ProtocolTest test;
    ProtocolFarEnd& far = test.far();
    far.onByte = [&far, &c](std::uint8_t) {
      if (far.received.size() == 100) {
        far.send(c.report, {2});
      }
    };
    EXPECT_EQ(transmitLoader(), 0);
    EXPECT_EQ(runState.currentStatus, c.status);
    test.letLineSettle();
    EXPECT_LT(far.received.size(), 100u + 24);
  }
}

// The last bytes of the image are queued and the modem stops the line before
// they have gone: a 20 then cannot be its verdict on the whole image.
TEST(TransmitLoader, TwentyBeforeTheImageHasGoneIsUnexpected) {
  ProtocolTest test;
  ProtocolFarEnd& far = test.far();
  far.onByte = [&far](std::uint8_t) {
    if (far.received.size() == loaderLength - 4u) {
      far.send("\x13\x14", {2});
    }
  };
  EXPECT_EQ(transmitLoader(), 0);
  EXPECT_EQ(runState.currentStatus, status::kUnexpectedByte);
  EXPECT_LT(far.received.size(), static_cast<std::size_t>(loaderLength));
}

// A modem that stops the line for good: the wait for the ring to drain gives
// up after 180 ticks.
TEST(TransmitLoader, LineHeldStoppedTimesOut) {
  ProtocolTest test;
  ProtocolFarEnd& far = test.far();
  far.onByte = [&far](std::uint8_t) {
    if (far.received.size() == 1000) {
      far.send("\x13", {2});
    }
  };
  const double start = test.ticksNow();
  EXPECT_EQ(transmitLoader(), 0);
  EXPECT_EQ(runState.currentStatus, status::kNotResponding);
  EXPECT_GT(test.ticksNow() - start, 180.0);
  EXPECT_LT(test.ticksNow() - start, 183.0);
}

// The reset pause lasts 23 ticks, whatever the modem does meanwhile.
TEST(WaitForReset, PausesTwentyThreeTicks) {
  ProtocolTest test;
  test.far().send("\x14\x15\x16", {2}, 100 * kMillisecond);
  const double start = test.ticksNow();
  EXPECT_EQ(waitForReset(), 1);
  EXPECT_GT(test.ticksNow() - start, 22.0);
  EXPECT_LE(test.ticksNow() - start, 23.0);
  EXPECT_EQ(test.output(), "  Waiting for modem to reset...\n");
  EXPECT_EQ(test.far().received, "");
}

}  // namespace
}  // namespace kpz::testing
