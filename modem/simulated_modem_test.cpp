#include "modem/simulated_modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "modem/modem_timing.h"
#include "modem/test_scripted_pc.h"
#include "wire/contract.h"

namespace kpz::modem {
namespace {

using namespace testing;  // NOLINT: the test helpers

class ModemTest : public ::testing::Test, public Session {};

#ifdef KPZ_BUILT_IN_IMAGES
// The whole exchange with the embedded images, as the program runs it, at the
// default rate and at the fastest.
TEST_F(ModemTest, WholeDownloadWithTheEmbeddedImages) {
  const Bytes loader = embeddedLoader();
  const Bytes modemCode = embeddedModemCode();
  for (const LineRate user : {k57600, k115200}) {
    SCOPED_TRACE(user.bitsPerSecond());
    start();
    pc.bytesAfterXoff = 11;  // all the program's stream lets go once stopped

    const Handshake first = handshake(user, kLoaderStage);
    EXPECT_EQ(first.signOn, Bytes{wire::kBootSignOn});
    ASSERT_TRUE(first.echo.has_value());
    EXPECT_EQ(first.echo->byte, wire::speedProbe);
    EXPECT_EQ(first.echo->senderRate, k9600);
    const Nanoseconds echoEnd = first.probeEnd + timing::kEchoDelay + frameTime(k9600);
    EXPECT_EQ(first.echo->at, echoEnd);
    EXPECT_EQ(first.identity, kIdentity);
    ASSERT_EQ(first.identityAt.size(), 4u);
    EXPECT_EQ(first.identityAt[0], echoEnd + timing::kIdentificationDelay + frameTime(user));
    EXPECT_EQ(first.identityAt[3], echoEnd + timing::kIdentificationDelay + 4 * frameTime(user));
    EXPECT_EQ(first.reports, (Bytes{wire::kErasing, wire::kErased}));
    ASSERT_EQ(first.reportsAt.size(), 2u);
    EXPECT_EQ(first.reportsAt[1] - first.reportsAt[0], timing::kEraseTime);

    const Stream loaderStream = stream(loader, user);
    EXPECT_EQ(loaderStream.answers, Bytes{wire::kSuccess});
    EXPECT_EQ(modem->streamReceived(ImageKind::kLoader), loader);
    EXPECT_EQ(modem->flash().at(0xF7FF3), 'L');

    // The downloader waits 23 ticks and finds the loader.
    runFor(23 * kTick);
    EXPECT_EQ(modem->firmware(), Firmware::kLoader);
    const Handshake second = handshake(user, kModemCodeStage);
    EXPECT_EQ(second.signOn, Bytes{wire::kLoaderSignOn});
    ASSERT_TRUE(second.echo.has_value());
    EXPECT_EQ(second.echo->byte, wire::speedProbe);
    EXPECT_EQ(second.identity, kIdentity);
    EXPECT_EQ(second.reports, (Bytes{wire::kErasing, wire::kErased}));

    const Stream modemStream = stream(modemCode, user);
    EXPECT_EQ(modemStream.answers, Bytes{wire::kSuccess});
    EXPECT_EQ(modem->streamReceived(ImageKind::kModemCode), modemCode);
    // The first Data record (after the 7-byte segment record) at 8000:0000.
    for (std::uint32_t i = 0; i < 16; ++i) {
      ASSERT_EQ(modem->flash().at(0x80000 + i), modemCode[7 + 4 + i]) << i;
    }
    EXPECT_EQ(modem->flash().at(0xF7FF3), 'M');
    // At 57600 bps the modem keeps up; at 115200 it has to stop the line.
    if (user == k57600) {
      EXPECT_EQ(modemStream.xoffs, 0u);
      EXPECT_LT(modem->bufferPeak(), kHighWaterMark);
    } else {
      EXPECT_GT(modemStream.xoffs, 100u);
      EXPECT_EQ(modemStream.xons, modemStream.xoffs);
    }

    // 72 ticks later the new firmware takes command lines.
    runFor(72 * kTick);
    EXPECT_EQ(modem->state(), ModemState::kCommandMode);
    const std::string lines = "AT\rATI3\rHELLO\r";
    pc.send(Bytes(lines.begin(), lines.end()), user);
    EXPECT_EQ(text(await(100, 1 * kSecond)), "AT\r\r\nOK\r\nATI3\r\r\nOK\r\nHELLO\r\r\nERROR\r\n");
    modem.reset();
  }
}
#endif

// XOFF goes out as the buffer reaches its high-water mark, XON once it is
// drained to the low one; the line is held no longer than one page takes to
// program, and the bytes a sender still lets go after XOFF fit.
TEST_F(ModemTest, FlowControlAtTheBufferMarks) {
  start();
  pc.bytesAfterXoff = 11;
  const Bytes image = StreamBuilder(ImageKind::kLoader).run(0xC000, 20000).descriptor().bytes();
  ASSERT_EQ(handshake(k115200, kLoaderStage).reports, (Bytes{wire::kErasing, wire::kErased}));

  std::vector<std::size_t> levelAtXoff, levelAtXon;
  pc.onFrame = [&](const ScriptedPc::Received& r) {
    if (r.byte == wire::kXoff) {
      levelAtXoff.push_back(modem->bufferLevel());
    } else if (r.byte == wire::kXon) {
      levelAtXon.push_back(modem->bufferLevel());
    }
  };
  const Stream s = stream(image, k115200);
  EXPECT_EQ(s.answers, Bytes{wire::kSuccess});
  ASSERT_GT(levelAtXoff.size(), 10u);
  ASSERT_EQ(levelAtXon.size(), levelAtXoff.size());
  for (std::size_t i = 0; i < levelAtXoff.size(); ++i) {
    SCOPED_TRACE(i);
    // One more byte may have come in while the XOFF was on its way.
    EXPECT_GE(levelAtXoff[i], kHighWaterMark);
    EXPECT_LE(levelAtXoff[i], kHighWaterMark + 1);
    EXPECT_LE(levelAtXon[i], kLowWaterMark);
    const Nanoseconds held = pc.xonTimes[i] - pc.xoffTimes[i];
    EXPECT_GT(held, 0);
    EXPECT_LE(held, timing::kPageSetupTime + kFlashPageSize * timing::kPageByteTime);
  }
  // The room above the mark takes the frame on the wire, the one behind it
  // and the 11 the sender still lets go.
  EXPECT_LE(modem->bufferPeak(), kHighWaterMark + 1 + 1 + 11);
}

// A sender that does not stop for XOFF and streams while the flash is still
// being erased overruns the buffer: the lost byte spoils its record, which the
// modem reports at once, and it takes no more.
TEST_F(ModemTest, OverrunIsReportedAsABadRecord) {
  start();
  const Bytes image = smallImage(ImageKind::kLoader, 2000);
  Handshake h = handshake(k115200, {});
  ASSERT_EQ(h.identity, kIdentity);
  Bytes early = kLoaderStage;
  early.insert(early.end(), image.begin(), image.end());
  const std::size_t from = pc.received.size();
  pc.send(early, k115200);  // no wait for the reports, flow control not honoured
  runFor(5 * kSecond);
  EXPECT_EQ(pc.bytesFrom(from), (Bytes{wire::kErasing, wire::kXoff, wire::kBadLineChecksum}));
  EXPECT_EQ(modem->bufferPeak(), kReceiveBufferSize);
  EXPECT_EQ(modem->streamReceived(ImageKind::kLoader).size(), kReceiveBufferSize + 1);
  EXPECT_EQ(modem->state(), ModemState::kWaitingForWakeUp);
}

TEST_F(ModemTest, RatesAreMeasuredFromTheWakeUpSequence) {
  for (const LineRate user : {k9600, LineRate{4}, LineRate{3}, k19200, k57600, k115200}) {
    SCOPED_TRACE(user.bitsPerSecond());
    start();
    const Handshake h = handshake(user, kLoaderStage);
    EXPECT_EQ(h.signOn, Bytes{wire::kBootSignOn});
    EXPECT_EQ(h.identity, kIdentity);
    EXPECT_EQ(h.reports, (Bytes{wire::kErasing, wire::kErased}));
    EXPECT_EQ(modem->userRate(), user);
    modem.reset();
  }
}

// A stage the firmware does not expect gets two reports of 15, which end a
// downloader's wait for the erase reports, and the modem listens for the
// wake-up sequence again; a single 0 gets no answer at all.
TEST_F(ModemTest, WrongStageOrRejection) {
  struct Case {
    std::string what;
    Bytes stage;
    Bytes answer;
  };
  const std::vector<Case> cases = {
      {"modem code stage", kModemCodeStage, {wire::kHandshakeFailed, wire::kHandshakeFailed}},
      {"stage 2 with the modem code's code",
       {wire::kLoaderStage, wire::modemCodeStageCode[0], wire::modemCodeStageCode[1]},
       {wire::kHandshakeFailed, wire::kHandshakeFailed}},
      {"stage 3",
       {3, wire::loaderStageCode[0], wire::loaderStageCode[1]},
       {wire::kHandshakeFailed, wire::kHandshakeFailed}},
      {"code bytes swapped",
       {wire::kLoaderStage, wire::loaderStageCode[1], wire::loaderStageCode[0]},
       {wire::kHandshakeFailed, wire::kHandshakeFailed}},
      {"rejection", {wire::kRejectByte}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    const Handshake h = handshake(k57600, c.stage);
    EXPECT_EQ(h.reports, c.answer);
    runFor(3 * kSecond);
    EXPECT_EQ(pc.received.size(), 6u + c.answer.size());  // nothing more
    EXPECT_EQ(modem->state(), ModemState::kWaitingForWakeUp);
    EXPECT_EQ(handshake(k57600, kLoaderStage).reports, (Bytes{wire::kErasing, wire::kErased}));
    modem.reset();
  }
}

TEST_F(ModemTest, LoaderExpectsTheModemCodeStage) {
  start();
  handshake(k57600, kLoaderStage);
  ASSERT_EQ(stream(smallImage(ImageKind::kLoader), k57600).answers, Bytes{wire::kSuccess});
  runFor(23 * kTick);
  const Handshake h = handshake(k57600, kLoaderStage);
  EXPECT_EQ(h.signOn, Bytes{wire::kLoaderSignOn});
  EXPECT_EQ(h.reports, (Bytes{wire::kHandshakeFailed, wire::kHandshakeFailed}));
  EXPECT_EQ(modem->firmware(), Firmware::kLoader);
}

// A bad record, a pause inside the stream and a wrong descriptor each end the
// stage with the modem's code; the modem then takes no more of the stream.
TEST_F(ModemTest, StreamErrors) {
  struct Case {
    std::string what;
    Bytes image;
    Nanoseconds pause;  // after half the image
    std::uint8_t answer;
    std::size_t recordsRead;
  };
  Bytes badChecksum = smallImage(ImageKind::kLoader);
  badChecksum[recordsEnd(badChecksum, 5) - 1] ^= 0x40;  // record 5's checksum
  const Bytes sound = smallImage(ImageKind::kLoader);
  const std::size_t records = 1 + 63 + 1 + 1 + 1 + 3 + 1 + 1;
  const Bytes badDescriptor = StreamBuilder(ImageKind::kLoader)
                                  .run(0xC000, 1000)
                                  .descriptor()
                                  .spoilDescriptor([](Descriptor& d) { d[8] ^= 1; })
                                  .bytes();
  const std::vector<Case> cases = {
      {"sound", sound, 0, wire::kSuccess, records},
      {"bad checksum", badChecksum, 0, wire::kBadLineChecksum, 5},
      {"pause of 1.9 s", sound, 1900 * kMillisecond, wire::kSuccess, records},
      {"pause of 2.1 s", sound, 2100 * kMillisecond, wire::kInterGapTimeout, 0},
      {"bad descriptor", badDescriptor, 0, wire::kBadCrc, 1 + 63 + 1 + 1 + 1 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    handshake(k57600, kLoaderStage);
    pc.honourFlow = true;
    const std::size_t from = pc.received.size();
    const std::size_t half = c.image.size() / 2;
    pc.send(std::span(c.image.data(), half), k57600);
    runUntil(
        scheduler, [&] { return pc.idle(); }, now() + 10 * kSecond);
    const Nanoseconds halfEnd = now();
    runFor(c.pause);
    pc.send(std::span(c.image.data() + half, c.image.size() - half), k57600);
    runFor(8 * kSecond);

    EXPECT_EQ(pc.bytesFrom(from), Bytes{c.answer});
    const Nanoseconds answerAt = pc.received.back().at;
    if (c.answer == wire::kInterGapTimeout) {
      EXPECT_EQ(answerAt, halfEnd + timing::kGapTimeout + frameTime(k57600));
      std::size_t whole = 0;  // records that came whole before the pause
      while (recordsEnd(c.image, whole + 1) <= half) {
        ++whole;
      }
      EXPECT_EQ(modem->recordsRead(), whole);
      EXPECT_LE(modem->flash().programmedCells(), half);
    } else {
      EXPECT_EQ(modem->recordsRead(), c.recordsRead);
    }
    if (c.answer == wire::kBadLineChecksum) {
      // The records from the bad one on are not in the flash.
      EXPECT_EQ(modem->flash().at(0xC0000 + 3 * 16), kErasedByte);
    }
    // Only a sound loader starts the loader.
    runFor(23 * kTick);
    EXPECT_EQ(modem->firmware(),
              c.answer == wire::kSuccess ? Firmware::kLoader : Firmware::kBootFirmware);
    modem.reset();
  }
}

// What is left of a refused stream is let go by, wake-up sequence or not; once
// the line has been quiet the modem answers a wake-up sequence again.
TEST_F(ModemTest, RefusedStreamsTailIsNoWakeUp) {
  start();
  handshake(k57600, kLoaderStage);
  Bytes image = smallImage(ImageKind::kLoader);
  image[recordsEnd(image, 2) - 1] ^= 0x01;  // record 2's checksum
  const std::size_t tail = recordsEnd(image, 10);
  image.insert(image.begin() + static_cast<std::ptrdiff_t>(tail), wire::wakeUpSequence.begin(),
               wire::wakeUpSequence.end());
  const std::size_t from = pc.received.size();
  pc.send(image, k57600);
  runFor(2 * kSecond);
  EXPECT_EQ(pc.bytesFrom(from), Bytes{wire::kBadLineChecksum});
  EXPECT_EQ(handshake(k57600, kLoaderStage).reports, (Bytes{wire::kErasing, wire::kErased}));
}

// Told which image to expect, the modem takes that image and no other, with or
// without a descriptor: the stream as it arrived, byte for byte.
TEST_F(ModemTest, AnExpectedImageIsComparedByteForByte) {
  // No descriptor: the test firmware's check would refuse it.
  const Bytes expected = StreamBuilder(ImageKind::kLoader).run(0xC000, 1000).bytes();
  const struct {
    const char* what;
    Bytes sent;
    std::uint8_t verdict;
  } cases[] = {
      {"the image expected", expected, wire::kSuccess},
      {"another sound image", StreamBuilder(ImageKind::kLoader).run(0xC000, 999).bytes(),
       wire::kBadCrc},
      {"the test firmware's own", smallImage(ImageKind::kLoader), wire::kBadCrc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ModemConfig config;
    config.expectedLoader = std::make_shared<const Bytes>(expected);
    start(std::move(config));
    handshake(k57600, kLoaderStage);
    EXPECT_EQ(stream(c.sent, k57600).answers, Bytes{c.verdict});
  }
}

}  // namespace
}  // namespace kpz::modem
