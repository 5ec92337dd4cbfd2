/*
 * Builds timelines from short hand-made traces and checks what is read out of their bytes.
 * TraceText writes the frames, pauses and comments of a trace one after another from a running
 * time, parse() turns them into a trace file, and buildTimeline works out the stages, verdicts,
 * holds, rates, oddities and tallies. A whole download is checked in detail; tables of broken or
 * misbehaving ones are checked by the stages reached, the last note or the count of an oddity.
 * Further tests cover where the rates come from, when XON and XOFF count as flow control, and the
 * tallies kept beside the stages.
 */
#include "trace/timeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "trace/test_traces.h"

namespace kpz::trace {
namespace {

using testing::TraceText;

std::vector<StageKind> kinds(const Timeline& timeline) {
  std::vector<StageKind> result;
  for (const Stage& stage : timeline.stages) {
    result.push_back(stage.kind);
  }
  return result;
}

// Gives the first oddity whose text contains `part`, or null if there is none. The pointer is into
// the timeline's own list, so the timeline must outlive it.
const Oddity* findOddity(const Timeline& timeline, const std::string& part) {
  for (const Oddity& oddity : timeline.oddities) {
    if (oddity.what.find(part) != std::string::npos) {
      return &oddity;
    }
  }
  return nullptr;
}

// Lists every oddity with its count for a failure message, so that a failed search shows what was
// found instead.
std::string oddities(const Timeline& timeline) {
  std::string all;
  for (const Oddity& oddity : timeline.oddities) {
    all += oddity.what + " (" + std::to_string(oddity.count) + "); ";
  }
  return all;
}

// The timeline of a hand-made trace whose frames start at 1 s.
Timeline timelineOf(const std::function<void(TraceText&)>& write) {
  TraceText trace;
  trace.at(kSecond);
  write(trace);
  return buildTimeline(trace.parse());
}

// The road of a download with one hold in the loader and a configuration line.
TraceText wholeDownload() {
  TraceText trace;
  trace.at(660 * kMillisecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
  // The 0xAA sent during the hold is an image byte like the others: 40 + 1 + 60 make the 101
  // frames expected of the loader stage.
  trace.txImage(40).rx({wire::kXoff}).tx({0xAA}).pause(5 * kMillisecond).rx({wire::kXon});
  // The two pauses become stages of their own: the 30 ms before the verdict is the loader check,
  // and the 1200 ms after it is the reset.
  trace.txImage(60).pause(30 * kMillisecond).rx({wire::kSuccess}).pause(1200 * kMillisecond);
  // The third argument replaces the modem's sign-on byte, so the second wake-up's note says 0x8D
  // where the first says 0x4B.
  trace.handshake(wire::kModemCodeStage, wire::modemCodeStageCode, 0x8D).erase();
  trace.txImage(500).pause(270 * kMillisecond).rx({wire::kSuccess}).pause(4 * kSecond);
  trace.tx({'A', 'T', '\r'}).rx({'\r', '\n', 'O', 'K', '\r', '\n'});
  return trace;
}

TEST(Timeline, ReadsTheStagesOfADownloadFromItsBytes) {
  const TraceFile file = wholeDownload().parse();
  const Timeline timeline = buildTimeline(file);
  using K = StageKind;
  // An assertion that stops the test, because the checks below index the stages up to s[13] and
  // need all fourteen.
  ASSERT_EQ(kinds(timeline),
            (std::vector<K>{K::kWakeUp, K::kProbe, K::kIdentification, K::kErase, K::kLoader,
                            K::kLoaderCheck, K::kReset, K::kWakeUp, K::kProbe, K::kIdentification,
                            K::kErase, K::kModemCode, K::kModemCodeCheck, K::kConfiguration}));
  // The byte sent just after the XOFF must not be reported: one frame in a hold is accepted.
  EXPECT_TRUE(timeline.oddities.empty()) << oddities(timeline);

  const std::vector<Stage>& s = timeline.stages;
  EXPECT_EQ(s[0].note, "sign-on 0x4B");
  EXPECT_EQ(s[0].txFrames, 10u);
  EXPECT_EQ(s[1].note, "probe 0x55 at 19,200 bps, echo 0x55 at 9,600 bps");
  EXPECT_EQ(s[2].note,
            "country 0xE2, platform 0x0D, check 0x00, further 0x01; stage 2 0x4C 0x44 (loader)");
  EXPECT_EQ(s[2].rxFrames, 4u);
  // The three are the stage number 2 and the two code bytes 0x4C and 0x44, which the note spells
  // out.
  EXPECT_EQ(s[2].txFrames, 3u);
  EXPECT_EQ(s[3].note, "reports 21 (erasing), 22 (erased)");
  // Stamps are to the microsecond.
  EXPECT_PRED2(testing::withinStamp, s[3].duration(),
               1500 * kMillisecond + 2 * frameDuration(testing::kUserRate));
  // The loader: every image byte, the hold's XOFF and XON, nothing else.
  EXPECT_EQ(s[4].txFrames, 101u);
  EXPECT_EQ(s[4].rxFrames, 2u);
  EXPECT_EQ(s[4].note, "held 1 time");
  // The verdict is counted in the check and not in the stream it judges, which is why the loader
  // has only two frames from the modem.
  EXPECT_EQ(s[5].rxFrames, 1u);
  EXPECT_EQ(s[5].note, "verdict 20 (success)");
  EXPECT_EQ(s[7].note, "sign-on 0x8D");
  EXPECT_EQ(s[10].note, "reports 21 (erasing), 22 (erased)");
  EXPECT_EQ(s[11].txFrames, 500u);
  EXPECT_EQ(s[13].note, "1 line sent");
  EXPECT_EQ(s[13].rxFrames, 6u);

  // The stages follow one another without gaps, and hold every frame once.
  for (std::size_t i = 1; i < s.size(); ++i) {
    SCOPED_TRACE(stageName(s[i].kind));
    // Both time and frame numbers must join up. Since endFrame is one past a stage's last frame,
    // equality means no frame is skipped or counted twice.
    EXPECT_EQ(s[i].start, s[i - 1].end);
    EXPECT_EQ(s[i].firstFrame, s[i - 1].endFrame);
  }
  EXPECT_EQ(s.back().endFrame, file.frames.size());
  // Each stream ends with its last byte; its check runs from there to the verdict.
  const Frame& verdict = file.frames[s[5].endFrame - 1];
  EXPECT_EQ(verdict.byte, wire::kSuccess);
  EXPECT_EQ(s[5].end, verdict.end);
  // The stream ends when its last byte does, so the 30 ms of silence before the verdict belongs to
  // the check.
  EXPECT_EQ(s[4].end, file.frames[s[4].endFrame - 1].end);
  EXPECT_PRED2(testing::withinStamp, s[4].end + 30 * kMillisecond, frameStart(verdict));

  ASSERT_EQ(timeline.verdicts.size(), 2u);
  // A verdict names the stream it judges, kLoader, and not the check stage in which it arrives.
  EXPECT_EQ(timeline.verdicts[0].stage, StageKind::kLoader);
  EXPECT_EQ(timeline.verdicts[1].stage, StageKind::kModemCode);
  EXPECT_EQ(timeline.verdicts[1].byte, wire::kSuccess);

  ASSERT_EQ(timeline.holds.size(), 1u);
  const Hold& hold = timeline.holds[0];
  EXPECT_TRUE(hold.released);
  EXPECT_EQ(hold.framesSent, 1u) << "the byte a UART had loaded already";
  // A hold runs from the end of the XOFF to the end of the XON: one image byte, the 5 ms pause,
  // then the XON's own frame, hence two frame times.
  EXPECT_PRED2(testing::withinStamp, hold.end - hold.start,
               5 * kMillisecond + 2 * frameDuration(testing::kUserRate));
}

// Roads that end early: where the timeline stops and what it finds odd.
TEST(Timeline, ShowsWhereAFailedDownloadStopped) {
  using K = StageKind;
  // `odd` need only be part of an oddity's text, while `lastNote` must be the whole note of the
  // last stage.
  const struct {
    const char* name;
    std::function<void(TraceText&)> write;
    std::vector<K> stages;
    const char* odd;  // part of the oddity it reports
    const char* lastNote;
  } cases[] = {
      {"a silent modem",
       [](TraceText& t) {
         // The probe is sent though no sign-on came, so the road still reaches the probe stage and
         // stops there for want of an echo.
         t.txAll(wire::wakeUpSequence).pause(9 * kSecond).tx({wire::speedProbe}, 19200);
       },
       {K::kWakeUp, K::kProbe},
       "did not answer with a sign-on",
       "probe 0x55 at 19,200 bps, no echo at 9,600 bps"},
      {"a wrong echo",
       [](TraceText& t) {
         t.txAll(wire::wakeUpSequence).rx({0x4B}).tx({wire::speedProbe}, 19200).rx({0xAA}, 9600);
       },
       {K::kWakeUp, K::kProbe},
       "not the probe",
       "probe 0x55 at 19,200 bps, echo 0xAA at 9,600 bps"},
      {"a modem the PC refuses",
       [](TraceText& t) {
         t.txAll(wire::wakeUpSequence).rx({0x4B}).tx({wire::speedProbe}, 19200);
         t.rx({wire::speedProbe}, 9600).rx({0xE2, 0x07, 0x00, 0x01}).tx({wire::kRejectByte});
       },
       {K::kWakeUp, K::kProbe, K::kIdentification},
       "refused",
       "country 0xE2, platform 0x07, check 0x00, further 0x01; refused by the PC"},
      {"an erase error",
       [](TraceText& t) {
         // Report 27 stands where 22 should end the erase, so no image stream follows and the
         // erase stays the last stage.
         t.handshake(wire::kLoaderStage, wire::loaderStageCode).rx({wire::kErasing, 27});
       },
       {K::kWakeUp, K::kProbe, K::kIdentification, K::kErase},
       "did not end with report 22",
       "reports 21 (erasing), 27 (block erase error)"},
      {"an error in mid-stream, then the bytes the PC had queued",
       [](TraceText& t) {
         t.handshake(wire::kLoaderStage, wire::loaderStageCode).erase().txImage(50);
         // The three bytes after the error open no new stream: they are counted in the check's
         // note, after the verdict.
         t.alongside().rx({wire::kBadLineChecksum}).txImage(3);
       },
       {K::kWakeUp, K::kProbe, K::kIdentification, K::kErase, K::kLoader, K::kLoaderCheck},
       "other than 20",
       "verdict 24 (bad line checksum); then 3 queued bytes"},
      {"a stream the modem holds to the end",
       [](TraceText& t) {
         t.handshake(wire::kLoaderStage, wire::loaderStageCode).erase().txImage(50);
         // No XON and no verdict follow, so the loader stays the last stage, with no check after
         // it, and the hold is never released.
         t.rx({wire::kXoff}).txImage(1);
       },
       {K::kWakeUp, K::kProbe, K::kIdentification, K::kErase, K::kLoader},
       "still on",
       "held 1 time; no verdict"},
      {"bytes before any handshake",
       [](TraceText& t) {
         // The three bytes before the handshake form a stage of kind kOther. The erase stage
         // appears at the end even though the modem has reported nothing.
         t.tx({1, 2, 3}).pause(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode);
       },
       {K::kOther, K::kWakeUp, K::kProbe, K::kIdentification, K::kErase},
       "outside the download's exchange",
       "no reports"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Timeline timeline = timelineOf(c.write);
    EXPECT_EQ(kinds(timeline), c.stages);
    EXPECT_NE(findOddity(timeline, c.odd), nullptr) << oddities(timeline);
    // Stops this test before back() is called on an empty list, which would be undefined.
    ASSERT_FALSE(timeline.stages.empty());
    EXPECT_EQ(timeline.stages.back().note, c.lastNote);
  }
}

TEST(Timeline, RatesComeFromTheCommentsWhenThereAreAny) {
  TraceText trace;
  // The first comment comes long before the first frame, at 1 ms against 660 ms, to show that a
  // rate's span begins at the comment.
  trace.at(kMillisecond).comment("UART divisor 2, 57600 bps").at(660 * kMillisecond);
  trace.txAll(wire::wakeUpSequence).rx({0x4B}).comment("UART divisor 6, 19200 bps");
  trace.tx({wire::speedProbe}, 19200).pause(100 * kMillisecond);
  // The change to 9600 falls between the probe and its echo, 100 ms after the one and 50 ms before
  // the other, so the span's limits cannot be mistaken for those of a frame.
  trace.comment("UART divisor 12, 9600 bps").pause(50 * kMillisecond);
  trace.rx({wire::speedProbe}, 9600).comment("UART divisor 2, 57600 bps");
  trace.rx({0xE2, 0x0D, 0x00, 0x01});
  const Timeline timeline = buildTimeline(trace.parse());

  EXPECT_TRUE(timeline.ratesFromComments);
  ASSERT_EQ(timeline.rates.size(), 4u);
  EXPECT_EQ(timeline.rates[0].start, kMillisecond);
  EXPECT_EQ(timeline.rates[1].bitsPerSecond, 19200u);
  EXPECT_EQ(timeline.rates[2].bitsPerSecond, 9600u);
  // The 9600 span lasts from its comment to the next one, written right after the echo: the 50 ms
  // pause and one frame at 9600.
  EXPECT_PRED2(testing::withinStamp, timeline.rates[2].end - timeline.rates[2].start,
               50 * kMillisecond + frameDuration(9600));
  EXPECT_EQ(timeline.rates[3].end, timeline.end);
  EXPECT_TRUE(timeline.oddities.empty()) << oddities(timeline);
  EXPECT_TRUE(timeline.notes.empty()) << "rate changes are the spans', not notes";
}

TEST(Timeline, WithoutCommentsTheRatesAreTheFramesOwn) {
  // The modem's side of the line: nothing says what the PC's UART was set to.
  TraceText trace;
  trace.at(kSecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
  trace.txImage(3).rx({wire::kSuccess});
  const Timeline timeline = buildTimeline(trace.parse());
  EXPECT_FALSE(timeline.ratesFromComments);
  std::vector<std::uint32_t> rates;
  for (const RateSpan& span : timeline.rates) {
    rates.push_back(span.bitsPerSecond);
  }
  // Frames in a row at one rate share a span: the wake-up at 57600, the probe at 19200, its echo
  // at 9600, then everything after at 57600 again.
  EXPECT_EQ(rates, (std::vector<std::uint32_t>{57600, 19200, 9600, 57600}));
  EXPECT_TRUE(timeline.oddities.empty()) << oddities(timeline);
}

TEST(Timeline, FindsWhatNoWellBehavedLineShows) {
  const struct {
    const char* name;
    std::function<void(TraceText&)> write;
    const char* odd;
    std::size_t count;
  } cases[] = {
      {"answers at a rate the PC's line is not set to",
       [](TraceText& t) {
         t.comment("UART divisor 2, 57600 bps").handshake(2, wire::loaderStageCode);
         // Both frames fall under one oddity with a count of 2; a repeated finding is counted up
         // and not listed again.
         t.rx({wire::kErasing}, 38400).rx({wire::kErased}, 38400);
       },
       "rate its line was not set to", 2},
      {"sends at a rate the modem is not using",
       [](TraceText& t) {
         t.handshake(2, wire::loaderStageCode).erase().txImage(5).txImage(3, 115200);
       },
       "rate it was not using", 3},
      {"goes on sending while held",
       [](TraceText& t) {
         t.handshake(2, wire::loaderStageCode).erase().txImage(5).rx({wire::kXoff});
         // Four bytes are sent in the hold but three are counted, as the first may have been
         // loaded in the UART already. The five after the XON are free to go.
         t.txImage(4).pause(kMillisecond).rx({wire::kXon}).txImage(5);
       },
       "while the modem held the line", 3},
      {"overlapping frames on one wire",
       [](TraceText& t) { t.tx({1}).pause(-100 * kMicrosecond).tx({2}); },
       "overlap the one before on the tx wire", 1},
      {"time running backwards", [](TraceText& t) { t.tx({1}).pause(-kMillisecond).rx({2}); },
       "out of time order", 1},
      {"overlapping frames amid an image stream",
       [](TraceText& t) {
         // The second run starts 30 microseconds before the first has ended. Only its first byte
         // overlaps, since the rest follow one another, so the count is 1.
         t.handshake(2, wire::loaderStageCode).erase().txImage(5).pause(-30 * kMicrosecond);
         t.txImage(5);
       },
       "overlap the one before on the tx wire", 1},
      // Each frame ends before the latest end so far, though after the one before it.
      {"time running backwards amid an image stream",
       [](TraceText& t) {
         // Time goes back 1 ms and three frames follow, which must together take less than that to
         // end before the latest end. The later 1 ms pause makes up the loss, so the last two
         // frames are in order and the count stays 3.
         t.handshake(2, wire::loaderStageCode).erase().txImage(5).pause(-kMillisecond);
         t.txImage(3).pause(kMillisecond).txImage(2);
       },
       "out of time order", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Timeline timeline = timelineOf(c.write);
    const Oddity* odd = findOddity(timeline, c.odd);
    // Stops the test here when nothing matches, because the next line reads through the pointer.
    ASSERT_NE(odd, nullptr) << oddities(timeline);
    EXPECT_EQ(odd->count, c.count);
  }
}

TEST(Timeline, FlowControlBytesBeforeTheFirstStreamAreData) {
  // Country 0x13 is no XOFF: the program honours flow control only from the
  // first image on.
  TraceText trace;
  // The handshake is written out byte by byte so that the modem's country byte can be the same
  // value as XOFF.
  trace.at(kSecond).txAll(wire::wakeUpSequence).rx({0x4B}).tx({wire::speedProbe}, 19200);
  trace.rx({wire::speedProbe}, 9600).rx({wire::kXoff, 0x0D, 0x00, 0x01});
  // This XOFF comes after the erase but before the first image byte, and still counts as a hold of
  // the loader.
  trace.tx({2, 0x4C, 0x44}).erase().rx({wire::kXoff}).tx({1}).rx({wire::kXon});
  const Timeline timeline = buildTimeline(trace.parse());
  // Twelve characters are just the length of "country 0x13", so the rest of the note is left out
  // of the comparison.
  EXPECT_EQ(timeline.stages[2].note.substr(0, 12), "country 0x13");
  EXPECT_EQ(timeline.holds.size(), 1u) << "only the one in the loader";

  // A trace with no handshake in it (a window of a stream, say) honours it throughout.
  TraceText part;
  part.at(kSecond).txImage(10).rx({wire::kXoff}).pause(kMillisecond).rx({wire::kXon});
  EXPECT_EQ(buildTimeline(part.parse()).holds.size(), 1u);
}

}  // namespace
}  // namespace kpz::trace

namespace kpz::trace {
namespace {

// What each stage's bytes carry for a record of the run: the stage codes,
// the second erase reports, an image's whole records (what the PC sent after
// a verdict among them), the configuration's lines, the modem's last frame.
TEST(Timeline, TalliesWhatEachStagesBytesCarry) {
  // Two records: Data of 2 bytes (7 bytes in all), End Of File (5).
  const std::array<std::uint8_t, 12> loader = {2, 0, 0, 0, 0xAA, 0xBB, 0x11, 0, 0, 0, 1, 0xFF};
  TraceText trace;
  trace.at(660 * kMillisecond).handshake(wire::kLoaderStage, wire::loaderStageCode).erase();
  trace.txAll(loader).pause(30 * kMillisecond).rx({wire::kSuccess}).pause(1200 * kMillisecond);
  trace.handshake(wire::kModemCodeStage, wire::modemCodeStageCode).erase();
  // The record's length byte is 3, and with the five bytes of framing that makes 8: five sent
  // before the verdict and three after. Neither part is a whole record by itself.
  trace.tx({3, 0, 0, 0, 1}).rx({wire::kBadLineChecksum}).tx({2, 3, 0xEE});  // 3 more after it
  // The code 0x11 0x22 is neither the loader's nor the modem code's, so this identification must
  // announce kImage.
  trace.pause(kSecond).handshake(wire::kLoaderStage, {0x11, 0x22}).rx({wire::kErasing, 0x1B});
  const Timeline timeline = buildTimeline(trace.parse());
  // Tallies run parallel to the stages and are read by the same index below, so the lengths must
  // agree first.
  ASSERT_EQ(timeline.tallies.size(), timeline.stages.size());

  std::vector<std::optional<StageKind>> announced;
  std::vector<std::uint8_t> reports;
  std::vector<std::size_t> records;
  for (std::size_t i = 0; i < timeline.stages.size(); ++i) {
    const StageTally& tally = timeline.tallies[i];
    switch (timeline.stages[i].kind) {
      case StageKind::kIdentification:
        announced.push_back(tally.announced);
        break;
      case StageKind::kErase:
        ASSERT_TRUE(tally.secondReport);
        reports.push_back(*tally.secondReport);
        break;
      case StageKind::kLoader:
      case StageKind::kModemCode:
        records.push_back(tally.records);
        break;
      case StageKind::kModemCodeCheck:
      case StageKind::kOther:
        // Adds to the latest stream's count, so a stream stage must have come before. For the
        // second download the stream and its check together give the one record that the verdict
        // cut in two.
        records.back() += tally.records;  // the bytes sent after the verdict end the record
        break;
      default:
        break;
    }
    if (timeline.stages[i].kind == StageKind::kWakeUp) {
      EXPECT_EQ(tally.firstTxRate, testing::kUserRate);
      EXPECT_EQ(tally.firstTxStart, timeline.stages[i].start);
    }
  }
  EXPECT_EQ(announced, (std::vector<std::optional<StageKind>>{
                           StageKind::kLoader, StageKind::kModemCode, StageKind::kImage}));
  EXPECT_EQ(reports, (std::vector<std::uint8_t>{wire::kErased, wire::kErased, 0x1B}));
  // The loader's 12 bytes are two whole records, 7 + 5; the modem code's 8 bytes are one.
  EXPECT_EQ(records, (std::vector<std::size_t>{2, 1}));
  ASSERT_TRUE(timeline.lastHeard);
  EXPECT_EQ(timeline.lastHeard->byte, 0x1B);
  EXPECT_TRUE(testing::withinStamp(timeline.lastHeard->end, trace.now()));

  const Timeline lines = buildTimeline(wholeDownload().parse());
  ASSERT_EQ(lines.stages.back().kind, StageKind::kConfiguration);
  EXPECT_EQ(lines.tallies.back().lines, 1u);
  // The six are the modem's answer, CR LF O K CR LF, all heard after the PC's first byte of the
  // line.
  EXPECT_EQ(lines.tallies.back().rxAfterFirstTx, 6u);
}

// A PC that turns the modem down says so in the identification's tally.
TEST(Timeline, TalliesARefusal) {
  TraceText trace;
  trace.at(kSecond).txAll(wire::wakeUpSequence).rx({0x4B});
  trace.tx({wire::speedProbe}, testing::kProbeRate).rx({wire::speedProbe}, testing::kEchoRate);
  trace.rx({0xE2, 0x07, 0x00, 0x01}).tx({wire::kRejectByte});
  const Timeline timeline = buildTimeline(trace.parse());
  bool refused = false;
  for (std::size_t i = 0; i < timeline.stages.size(); ++i) {
    // The && is worked out before the |=, so a refusal counts only in an identification stage, and
    // once found it is kept.
    refused |= timeline.stages[i].kind == StageKind::kIdentification && timeline.tallies[i].refused;
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace kpz::trace
