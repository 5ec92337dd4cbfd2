// Every fault of the modem's table, each doing what its row says, seen from a
// scripted PC that runs the download as far as the modem lets it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modem/simulated_modem.h"
#include "modem/test_scripted_pc.h"
#include "wire/contract.h"

namespace kpz::modem {
namespace {

using namespace testing;  // NOLINT: the test helpers

// Everything the PC saw of one download.
struct Transcript {
  // A download that ends early leaves the later fields at their defaults, so an empty stream or
  // reply can also mean that its phase was not reached.
  Handshake first;
  Stream loader;
  // Boot firmware is also the default, so checking for it proves something only in rows whose
  // download gets past the loader stream.
  Firmware firmwareAfterReset = Firmware::kBootFirmware;  // 23 ticks after the verdict
  Handshake second;
  Stream modemCode;
  Nanoseconds lineEnd = 0;  // when "AT\r" had gone out
  Bytes reply;
  // Runs parallel to reply: entry i is the arrival time of reply[i].
  std::vector<Nanoseconds> replyAt;
};

// The last phase a row needs. Ending there spares the row the simulated time of the phases behind
// it.
enum class Until : std::uint8_t { kHandshake, kModemCode, kCommand };

// The loader is small; the modem code has more records than the record at
// which the mid-stream faults act.
const Bytes& loaderImage() {
  // Built on first use and then shared, so the bytes streamed and the record ends the checks
  // compute come from the same image.
  static const Bytes image = smallImage(ImageKind::kLoader, 2000);
  return image;
}
const Bytes& modemCodeImage() {
  // If the runs were shortened until fewer than kMidStreamRecord (7716) records remained,
  // xoff-hold and early-success would never reach the record they wait for.
  static const Bytes image = StreamBuilder(ImageKind::kModemCode)
                                 .run(0x8000, 65536)
                                 .run(0x9000, 60000, 5)
                                 .descriptor()
                                 .run(0xFC00, 100, 7)
                                 .bytes();
  return image;
}

class ModemFaultTest : public ::testing::Test, public Session {
 protected:
  // Plays the PC through both handshakes and streams and then an AT command, at one user rate
  // throughout. It goes on to a stream only when the second report says the flash is erased, and
  // otherwise returns what it has so far. A failed stream does not end it: the second handshake is
  // tried regardless, which shows what the modem does after a bad loader.
  Transcript download(Until until, bool stopOnAnswer) {
    const LineRate user = k57600;
    Transcript t;
    t.first = handshake(user, kLoaderStage);
    if (until == Until::kHandshake || t.first.reports.size() < 2 ||
        t.first.reports[1] != wire::kErased) {
      return t;
    }
    t.loader = stream(loaderImage(), user, stopOnAnswer);
    // Long enough for the normal 250 ms reset into the loader, but too short for the 2 s of
    // slow-reset.
    runFor(23 * kTick);
    t.firmwareAfterReset = modem->firmware();
    t.second = handshake(user, kModemCodeStage);
    if (t.second.reports.size() < 2 || t.second.reports[1] != wire::kErased) {
      return t;
    }
    t.modemCode = stream(modemCodeImage(), user, stopOnAnswer);
    if (until == Until::kModemCode) {
      return t;
    }
    // Gives the new firmware its restart time (kRestartTime, 1 s) before the command is sent.
    runFor(72 * kTick);
    // Marks where the reply starts, since pc.received still holds the bytes of the earlier phases.
    const std::size_t from = pc.received.size();
    pc.send({'A', 'T', '\r'}, user);
    // The three characters go out back to back from now on, so the line ends three frame times
    // later.
    t.lineEnd = now() + 3 * frameTime(user);
    // Outlasts the three seconds of at-chatty, so that the end of the talk is seen and not cut
    // off.
    runFor(5 * kSecond);
    for (std::size_t i = from; i < pc.received.size(); ++i) {
      t.reply.push_back(pc.received[i].byte);
      t.replyAt.push_back(pc.received[i].at);
    }
    return t;
  }
};

bool cleanHandshake(const Handshake& h, std::uint8_t signOn) {
  // The sign-on must be exactly one byte: a repeated or extra one fails the comparison too. The
  // echo is tested for presence before its byte is read.
  return h.signOn == Bytes{signOn} && h.echo && h.echo->byte == wire::speedProbe &&
         h.identity == kIdentity;
}

// The answer came when record `record` had arrived: the PC had sent that
// record and at most the frame on the wire and the one behind it.
void expectAnsweredAtRecord(const Stream& s, const Bytes& image, std::size_t index,
                            std::size_t record) {
  // Guards the indexing below. A failure here leaves only this helper, and the calling check
  // carries on.
  ASSERT_GT(s.sentAtAnswer.size(), index);
  const std::size_t end = recordsEnd(image, record);
  EXPECT_GE(s.sentAtAnswer[index], end);
  EXPECT_LE(s.sentAtAnswer[index], end + 2);
}

// The order matters: erasing is reported first, erased second, and download() relies on the
// second.
const Bytes kReports = {wire::kErasing, wire::kErased};
const Bytes kSuccess = {wire::kSuccess};

TEST_F(ModemFaultTest, EveryFaultDoesWhatItsRowSays) {
  struct Row {
    std::vector<std::string> faults;
    Until until;
    std::function<void(const Transcript&)> check;
    // True makes the PC stop sending at the first answer. Rows that expect a byte in mid-stream
    // and a verdict after it set it to false, or the image would never be completed.
    bool stopOnAnswer = true;
  };
  const std::vector<Row> rows = {
      {{},
       Until::kCommand,
       [](const Transcript& t) {
         EXPECT_TRUE(cleanHandshake(t.first, wire::kBootSignOn));
         EXPECT_EQ(t.first.reports, kReports);
         EXPECT_EQ(t.loader.answers, kSuccess);
         EXPECT_EQ(t.firmwareAfterReset, Firmware::kLoader);
         EXPECT_TRUE(cleanHandshake(t.second, wire::kLoaderSignOn));
         EXPECT_EQ(t.modemCode.answers, kSuccess);
         // The modem echoes the command, "AT\r", and then answers "\r\nOK\r\n", which makes nine
         // characters in all.
         EXPECT_EQ(Session::text(t.reply), "AT\r\r\nOK\r\n");
       }},
      {{"silent"},
       Until::kHandshake,
       [](const Transcript& t) {
         EXPECT_TRUE(t.first.signOn.empty());
         EXPECT_FALSE(t.first.echo.has_value());
         EXPECT_TRUE(t.first.identity.empty());
       }},
      {{"no-sign-on"},
       Until::kHandshake,
       [](const Transcript& t) {
         EXPECT_FALSE(t.first.signOn.empty());
         for (const std::uint8_t b : t.first.signOn) {
           // The responder sends bytes here, but none that a downloader could take for a sign-on
           // of either firmware.
           EXPECT_EQ(std::count(wire::signOnValues.begin(), wire::signOnValues.end(), b), 0);
         }
       }},
      {{"no-echo"},
       Until::kHandshake,
       [](const Transcript& t) {
         EXPECT_EQ(t.first.signOn, Bytes{wire::kBootSignOn});
         EXPECT_FALSE(t.first.echo.has_value());
         // Without an echo the responder goes back to waiting, so the identification is never
         // scheduled.
         EXPECT_TRUE(t.first.identity.empty());
       }},
      {{"bad-echo"},
       Until::kHandshake,
       [](const Transcript& t) {
         ASSERT_TRUE(t.first.echo.has_value());
         EXPECT_NE(t.first.echo->byte, wire::speedProbe);
         // Only the echoed byte is wrong. The identification still follows it on time.
         EXPECT_EQ(t.first.identity, kIdentity);
       }},
      {{"check-byte=0x01"},
       Until::kHandshake,
       [](const Transcript& t) {
         // Country, platform, check byte, further byte: the fault replaces just the third.
         EXPECT_EQ(t.first.identity, (Bytes{0xE2, 0x0D, 0x01, 0x01}));
       }},
      {{"first-report=27"},
       Until::kHandshake,
       [](const Transcript& t) {
         EXPECT_EQ(t.first.reports, (Bytes{27, wire::kErased}));
       }},
      {{"second-report=27"},
       Until::kHandshake,
       [](const Transcript& t) {
         // A second report other than erased also keeps download() from streaming, whatever until
         // says.
         EXPECT_EQ(t.first.reports, (Bytes{wire::kErasing, 27}));
       }},
      {{"no-reports"},
       Until::kHandshake,
       [](const Transcript& t) {
         EXPECT_EQ(t.first.identity, kIdentity);
         EXPECT_TRUE(t.first.reports.empty());
       }},
      {{"loader-error=28@3"},
       Until::kModemCode,
       [](const Transcript& t) {
         EXPECT_EQ(t.loader.answers, Bytes{28});
         expectAnsweredAtRecord(t.loader, loaderImage(), 0, 3);
         // A loader that failed is not started, so the boot firmware is still the one running.
         EXPECT_EQ(t.firmwareAfterReset, Firmware::kBootFirmware);
       }},
      {{"modem-error=29@0x10"},
       Until::kModemCode,
       [](const Transcript& t) {
         EXPECT_EQ(t.loader.answers, kSuccess);
         EXPECT_EQ(t.modemCode.answers, Bytes{29});
         // Fault values may be written in hex: 0x10 is record 16.
         expectAnsweredAtRecord(t.modemCode, modemCodeImage(), 0, 16);
       }},
      {{"loader-verdict=25"},
       Until::kModemCode,
       [](const Transcript& t) { EXPECT_EQ(t.loader.answers, Bytes{25}); }},
      {{"loader-verdict=none"},
       Until::kModemCode,
       [](const Transcript& t) { EXPECT_TRUE(t.loader.answers.empty()); }},
      {{"modem-verdict=0"},
       Until::kModemCode,
       [](const Transcript& t) {
         // The modem-verdict faults leave the loader's verdict alone, so the download gets as far
         // as the modem code.
         EXPECT_EQ(t.loader.answers, kSuccess);
         EXPECT_EQ(t.modemCode.answers, Bytes{0});
       }},
      {{"modem-verdict=none"},
       Until::kModemCode,
       [](const Transcript& t) {
         EXPECT_EQ(t.loader.answers, kSuccess);
         EXPECT_TRUE(t.modemCode.answers.empty());
       }},
      {{"xoff-hold"},
       Until::kModemCode,
       [](const Transcript& t) {
         EXPECT_EQ(t.loader.flow.size(), 0u);
         // A single XOFF with no XON after it: the PC stays held, the end record never goes out,
         // and so no verdict comes.
         ASSERT_EQ(t.modemCode.flow, Bytes{wire::kXoff});
         const std::size_t middle = recordsEnd(modemCodeImage(), kMidStreamRecord);
         EXPECT_GE(t.modemCode.sentAtFlow[0], middle);
         EXPECT_LE(t.modemCode.sentAtFlow[0], middle + 2);
         EXPECT_TRUE(t.modemCode.answers.empty());
       }},
      {{"xoff-near-end"},
       Until::kModemCode,
       [](const Transcript& t) {
         ASSERT_EQ(t.modemCode.flow, (Bytes{wire::kXoff, wire::kXon}));
         // After the start address record, with the end record still to come.
         const std::size_t size = modemCodeImage().size();
         // The end record is the image's last five bytes, so the XOFF has to arrive once
         // everything before them has been sent and before the final byte has.
         EXPECT_GE(t.modemCode.sentAtFlow[0], size - 5);
         EXPECT_LT(t.modemCode.sentAtFlow[0], size);
         // Exact equality holds because the clock is simulated and both flow bytes take the same
         // time on the wire.
         EXPECT_EQ(t.modemCode.flowAt[1] - t.modemCode.flowAt[0], timing::kNearEndHoldTime);
         EXPECT_EQ(t.modemCode.answers, kSuccess);
       }},
      {{"early-success"},
       Until::kModemCode,
       [](const Transcript& t) {
         // The first success is the false one at the mid-stream record, the second the real
         // verdict after the whole image.
         EXPECT_EQ(t.modemCode.answers, (Bytes{wire::kSuccess, wire::kSuccess}));
         expectAnsweredAtRecord(t.modemCode, modemCodeImage(), 0, kMidStreamRecord);
       },
       false},
      {{"stray-byte=0x41@10"},
       Until::kModemCode,
       [](const Transcript& t) {
         EXPECT_EQ(t.loader.answers, kSuccess);
         EXPECT_EQ(t.modemCode.answers, (Bytes{0x41, wire::kSuccess}));
         expectAnsweredAtRecord(t.modemCode, modemCodeImage(), 0, 10);
       },
       false},
      {{"slow-reset"},
       Until::kModemCode,
       [](const Transcript& t) {
         EXPECT_EQ(t.loader.answers, kSuccess);
         EXPECT_EQ(t.firmwareAfterReset, Firmware::kBootFirmware);
         // The old firmware is still busy resetting when the second handshake starts, so its
         // wake-up gets no sign-on.
         EXPECT_TRUE(t.second.signOn.empty());
       }},
      {{"at-silent"},
       Until::kCommand,
       [](const Transcript& t) {
         EXPECT_EQ(t.modemCode.answers, kSuccess);
         EXPECT_TRUE(t.reply.empty());
       }},
      {{"at-chatty=3"},
       Until::kCommand,
       [](const Transcript& t) {
         const std::string reply = Session::text(t.reply);
         ASSERT_TRUE(reply.starts_with("AT\r\r\nOK\r\n"));
         // Searches from offset 9, just past the normal reply, so that only later talk can match.
         EXPECT_NE(reply.find("RING", 9), std::string::npos);
         // Talk for 3 s after the line, with gaps a downloader's echo phase rides over.
         const Nanoseconds last = t.replyAt.back() - t.lineEnd;
         // The last byte may fall up to 100 ms either side of the three seconds asked for.
         EXPECT_GT(last, 2900 * kMillisecond);
         EXPECT_LT(last, 3100 * kMillisecond);
         for (std::size_t i = 1; i < t.replyAt.size(); ++i) {
           EXPECT_LT(t.replyAt[i] - t.replyAt[i - 1], 18 * kTick);
         }
       }},
      {{"noise=0.05"},
       Until::kHandshake,
       [](const Transcript& t) { EXPECT_FALSE(cleanHandshake(t.first, wire::kBootSignOn)); }},
      // Several at once.
      {{"check-byte=2", "first-report=0x1D", "stray-byte=7@1", "modem-verdict=28"},
       Until::kModemCode,
       [](const Transcript& t) {
         ASSERT_EQ(t.first.identity.size(), 4u);
         EXPECT_EQ(t.first.identity[2], 2);
         // 0x1D is 29. Only the first report is changed, so the download carries on to the stream.
         EXPECT_EQ(t.first.reports, (Bytes{29, wire::kErased}));
         EXPECT_EQ(t.loader.answers, kSuccess);
         // The stray 7 comes at record 1 and the forced verdict 28 at the end, which shows that
         // the faults act independently.
         EXPECT_EQ(t.modemCode.answers, (Bytes{7, 28}));
       },
       false},
  };
  for (const Row& row : rows) {
    std::string name;
    for (const std::string& f : row.faults) {
      name += f + " ";
    }
    SCOPED_TRACE(name.empty() ? "no fault" : name);
    ModemConfig config;
    config.faults = faultsFrom(row.faults);
    // Each row gets a modem of its own, since the faults are fixed when it is constructed.
    start(config);
    row.check(download(row.until, row.stopOnAnswer));
    // Ends this modem before the next row starts one, and its core cancels the events it still has
    // pending.
    modem.reset();
  }
}

}  // namespace
}  // namespace kpz::modem
