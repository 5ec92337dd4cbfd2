#include "sim/serial_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/trace.h"

namespace kpz::pc {
namespace {

struct Arrival {
  Nanoseconds time;
  std::uint8_t byte;
  bool framingError;
  bool parityError;
  std::uint32_t senderDivisor;
  bool operator==(const Arrival&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Arrival& a) {
  return out << "{t=" << a.time << " byte=" << int{a.byte} << " fe=" << a.framingError
             << " pe=" << a.parityError << " div=" << a.senderDivisor << "}";
}

class Recorder : public LineReceiver {
 public:
  explicit Recorder(Scheduler& scheduler) : scheduler_(scheduler) {}
  LineRate receiveRate() const override { return rate; }
  LineFormat receiveFormat() const override { return format; }
  bool tellsSettingsChanges() const override { return tells; }
  void frameReceived(const ReceivedFrame& frame) override {
    arrivals.push_back({scheduler_.now(), frame.byte, frame.framingError, frame.parityError,
                        frame.senderRate.divisor});
    if (then) {
      then();
    }
  }
  LineRate rate;
  LineFormat format;
  bool tells = false;  // set before it is attached
  std::vector<Arrival> arrivals;
  std::function<void()> then;  // runs inside the callback, after the arrival is noted

 private:
  Scheduler& scheduler_;
};

struct LineFixture : ::testing::Test {
  Scheduler scheduler;
  SerialLine line{scheduler};
  Recorder far{scheduler};
  Recorder pc{scheduler};
  void SetUp() override {
    line.attach(LineSide::kFar, &far);
    line.attach(LineSide::kPc, &pc);
  }
  void runAll() {
    while (scheduler.runNext()) {
    }
  }
};

TEST_F(LineFixture, MatchingReceiverGetsEachByteWhenItsLastBitEnds) {
  struct Case {
    std::uint32_t divisor;
    LineFormat format;
    std::uint32_t bits;  // per frame
  };
  const Case cases[] = {
      {12, {}, 10},
      {1, {}, 10},
      {2, {7, Parity::kEven, 1}, 10},
      {3, {8, Parity::kOdd, 2}, 12},
      {6, {5, Parity::kMark, 1}, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    far.arrivals.clear();
    far.rate = LineRate{c.divisor};
    far.format = c.format;
    const Nanoseconds start = scheduler.now();
    const LineRate rate{c.divisor};
    const std::uint8_t mask = static_cast<std::uint8_t>((1u << c.format.dataBits) - 1);
    // Three frames offered at once go out back to back.
    const Nanoseconds end1 = line.transmit(LineSide::kPc, 0x55, rate, c.format);
    const Nanoseconds end2 = line.transmit(LineSide::kPc, 0xA3, rate, c.format);
    const Nanoseconds end3 = line.transmit(LineSide::kPc, 0x00, rate, c.format);
    EXPECT_EQ(end1, start + rate.bitOffset(c.bits));
    EXPECT_EQ(end2, end1 + rate.bitOffset(c.bits));
    EXPECT_EQ(end3, end2 + rate.bitOffset(c.bits));
    runAll();
    const std::vector<Arrival> expected = {
        {end1, static_cast<std::uint8_t>(0x55 & mask), false, false, c.divisor},
        {end2, static_cast<std::uint8_t>(0xA3 & mask), false, false, c.divisor},
        {end3, 0x00, false, false, c.divisor},
    };
    EXPECT_EQ(far.arrivals, expected);
    EXPECT_TRUE(pc.arrivals.empty());
  }
}

TEST_F(LineFixture, BothWaysAtOnceDoNotMix) {
  far.rate = pc.rate = LineRate{2};
  line.transmit(LineSide::kPc, 0x11, LineRate{2});
  line.transmit(LineSide::kFar, 0x22, LineRate{2});
  line.transmit(LineSide::kFar, 0x33, LineRate{2});
  runAll();
  ASSERT_EQ(far.arrivals.size(), 1u);
  EXPECT_EQ(far.arrivals[0].byte, 0x11);
  ASSERT_EQ(pc.arrivals.size(), 2u);
  EXPECT_EQ(pc.arrivals[0].byte, 0x22);
  EXPECT_EQ(pc.arrivals[1].byte, 0x33);
}

// 0x55 at 9600 bit/s is 0 1010 1010 1 in bit times of 104.17 us. A receiver at
// 19200 samples it every 52.08 us from its falling edge: the first frame it
// assembles reads 0 01100110 0 (0x66, stop bit low), the second starts on the
// falling edge at 625 us and reads 0 01100111 1 (0xE6), the stop bit falling on
// the idle line.
TEST_F(LineFixture, ReceiverAtAnotherRateResamplesTheWaveform) {
  far.rate = LineRate{6};
  line.transmit(LineSide::kPc, 0x55, LineRate{12});
  runAll();
  const LineRate receiver{6};
  const Nanoseconds secondStart = LineRate{12}.bitOffset(6);
  const std::vector<Arrival> expected = {
      {receiver.bitOffset(10), 0x66, true, false, 12},
      {secondStart + receiver.bitOffset(10), 0xE6, false, false, 12},
  };
  EXPECT_EQ(far.arrivals, expected);
}

TEST_F(LineFixture, FastProbeAtSlowReceiverIsNeverTheProbe) {
  far.rate = LineRate{12};
  for (int i = 0; i < 4; ++i) {
    line.transmit(LineSide::kPc, 0x55, LineRate{6});
  }
  runAll();
  ASSERT_FALSE(far.arrivals.empty());
  for (const Arrival& a : far.arrivals) {
    EXPECT_TRUE(a.byte != 0x55 || a.framingError) << a;
  }
}

TEST_F(LineFixture, ReceiverAsksForItsRateAtEachStartBit) {
  // The receiver changes rate after the first frame; the second is sampled at the new one.
  struct Switcher : Recorder {
    using Recorder::Recorder;
    void frameReceived(const ReceivedFrame& frame) override {
      Recorder::frameReceived(frame);
      rate = LineRate{2};
    }
  } switcher{scheduler};
  switcher.rate = LineRate{12};
  line.attach(LineSide::kFar, &switcher);
  line.transmit(LineSide::kPc, 0x41, LineRate{12});
  runAll();
  line.transmit(LineSide::kPc, 0x42, LineRate{2});
  runAll();
  ASSERT_EQ(switcher.arrivals.size(), 2u);
  EXPECT_EQ(switcher.arrivals[1].byte, 0x42);
  EXPECT_FALSE(switcher.arrivals[1].framingError);
}

// A receiver that tells the line of its changes, switching rate from inside
// its callback between frames sent back to back, hears what one asked at
// every frame hears, on the short way and the general one alike.
TEST(SerialLine, ReceiverThatTellsItsChangesHearsWhatOneAskedHears) {
  struct Switcher : Recorder {
    Switcher(Scheduler& scheduler, SerialLine& line, bool telling)
        : Recorder(scheduler), line_(line) {
      tells = telling;
    }
    void frameReceived(const ReceivedFrame& frame) override {
      Recorder::frameReceived(frame);
      if (arrivals.size() == 2) {
        rate = LineRate{2};
        format.dataBits = 7;
        line_.receiveSettingsChanged(LineSide::kFar);
      }
    }
    SerialLine& line_;
  };
  for (const bool fast : {true, false}) {
    SCOPED_TRACE(fast ? "short way" : "general way");
    std::vector<Arrival> heard[2];
    for (const bool tells : {false, true}) {
      Scheduler scheduler;
      SerialLine line{scheduler};
      line.setFastPath(fast);
      Switcher far{scheduler, line, tells};
      far.rate = LineRate{12};
      line.attach(LineSide::kFar, &far);
      for (const int byte : {0x41, 0x42, 0x43, 0xC4}) {
        scheduler.runUntil(
            line.transmit(LineSide::kPc, static_cast<std::uint8_t>(byte), LineRate{12}));
      }
      while (scheduler.runNext()) {
      }
      heard[tells ? 1 : 0] = far.arrivals;
    }
    EXPECT_EQ(heard[1], heard[0]);
  }
}

TEST_F(LineFixture, UnpluggedSideLosesFramesButTheSenderStillTakesTheTime) {
  line.attach(LineSide::kFar, nullptr);
  const Nanoseconds end = line.transmit(LineSide::kPc, 0x41, LineRate{12});
  EXPECT_EQ(end, LineRate{12}.bitOffset(10));
  runAll();
  line.attach(LineSide::kFar, &far);
  far.rate = LineRate{12};
  line.transmit(LineSide::kPc, 0x42, LineRate{12});
  runAll();
  ASSERT_EQ(far.arrivals.size(), 1u);
  EXPECT_EQ(far.arrivals[0].byte, 0x42);
}

TEST_F(LineFixture, OddSettingsAreTakenAsTheHardwareWouldTakeThem) {
  // Divisor 0 is 65536; a word length of 12 bits is 8; no stop bit is one.
  far.rate = LineRate{0};
  far.format = LineFormat{12, Parity::kNone, 0};
  const Nanoseconds end =
      line.transmit(LineSide::kPc, 0x5A, LineRate{0}, LineFormat{12, Parity::kNone, 0});
  EXPECT_EQ(end, LineRate{65536}.bitOffset(10));
  runAll();
  ASSERT_EQ(far.arrivals.size(), 1u);
  EXPECT_EQ(far.arrivals[0].byte, 0x5A);
  EXPECT_EQ(far.arrivals[0].senderDivisor, 65536u);
}

std::vector<Arrival> noisyRun(double probability, std::uint64_t seed) {
  Scheduler scheduler;
  SerialLine line{scheduler};
  Recorder far{scheduler};
  far.rate = LineRate{1};
  line.attach(LineSide::kFar, &far);
  line.setNoise(probability, seed);
  Nanoseconds at = 0;
  for (int i = 0; i < 2000; ++i) {
    // Leave the line idle a moment between frames so that a corrupted frame
    // cannot hide the next start bit.
    scheduler.runUntil(at);
    at = line.transmit(LineSide::kPc, static_cast<std::uint8_t>(i), LineRate{1}) + 50'000;
  }
  while (scheduler.runNext()) {
  }
  return far.arrivals;
}

TEST(SerialLineNoise, FlipsBitsReproduciblyForOneSeed) {
  const auto clean = noisyRun(0.0, 1);
  ASSERT_EQ(clean.size(), 2000u);
  for (std::size_t i = 0; i < clean.size(); ++i) {
    ASSERT_EQ(clean[i].byte, static_cast<std::uint8_t>(i));
  }
  const auto noisy = noisyRun(0.01, 7);
  EXPECT_EQ(noisy, noisyRun(0.01, 7));
  EXPECT_NE(noisy, noisyRun(0.01, 8));
  // A frame came through when the noisy run has it intact at the same moment.
  std::size_t damaged = 0;
  for (const Arrival& a : clean) {
    damaged += std::find(noisy.begin(), noisy.end(), a) == noisy.end();
  }
  // About 10% of 10-bit frames take a flip at 1%; allow a wide margin.
  EXPECT_GT(damaged, 50u);
  EXPECT_LT(damaged, 600u);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Trace, WritesOneLinePerFrameWhenItEndsAndComments) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "serial_line_trace.txt";
  {
    Scheduler scheduler;
    SerialLine line{scheduler};
    Trace trace(path.string());
    line.setTrace(&trace);
    EXPECT_EQ(line.trace(), &trace);
    trace.comment(0, "divisor 12 (9600 bps)");
    // A slow frame the PC starts first ends after a fast one the far end sends later.
    line.transmit(LineSide::kPc, 0x0A, LineRate{12});
    scheduler.runUntil(10 * kMicrosecond);
    line.transmit(LineSide::kFar, 0xF5, LineRate{1});
    line.transmit(LineSide::kFar, 0x3C, LineRate{1});
    while (scheduler.runNext()) {
    }
    scheduler.runUntil(12 * kSecond + 345'678'499);
    line.transmit(LineSide::kFar, 0x00, LineRate{3});
    while (scheduler.runNext()) {
    }
    trace.flush();
  }
  EXPECT_EQ(readFile(path),
            "# 0.000000 divisor 12 (9600 bps)\n"
            "0.000097 rx F5 115200\n"
            "0.000184 rx 3C 115200\n"
            "0.001042 tx 0A 9600\n"
            "12.345939 rx 00 38400\n");
}

// An observer hears both ways, with the time each frame will end, and each
// side's change of settings, without taking part: the receivers get the same.
TEST_F(LineFixture, AnObserverIsToldOfEveryFrameAndSettingAsItComes) {
  struct Heard : LineObserver {
    void frameOnWire(LineSide from, std::uint8_t byte, LineRate rate, Nanoseconds end) override {
      frames.push_back({from, byte, rate.divisor, end});
    }
    void settingsChanged(LineSide side, LineRate rate, LineFormat) override {
      settings.push_back({side, 0, rate.divisor, 0});
    }
    struct Item {
      LineSide side;
      std::uint8_t byte;
      std::uint32_t divisor;
      Nanoseconds end;
      bool operator==(const Item&) const = default;
    };
    std::vector<Item> frames, settings;
  } heard;
  line.setObserver(&heard);
  far.rate = pc.rate = LineRate{12};
  line.setSettings(LineSide::kPc, LineRate{6}, {});
  line.setSettings(LineSide::kPc, LineRate{6}, {});  // no change: nothing said
  const Nanoseconds first = line.transmit(LineSide::kPc, 0xA5, LineRate{12});
  const Nanoseconds second = line.transmit(LineSide::kPc, 0x5A, LineRate{12});
  const Nanoseconds answer = line.transmit(LineSide::kFar, 0x4B, LineRate{12});
  runAll();
  line.setObserver(nullptr);
  line.transmit(LineSide::kPc, 0x00, LineRate{12});
  runAll();
  using Item = decltype(heard)::Item;
  EXPECT_EQ(heard.frames, (std::vector<Item>{{LineSide::kPc, 0xA5, 12, first},
                                             {LineSide::kPc, 0x5A, 12, second},
                                             {LineSide::kFar, 0x4B, 12, answer}}));
  EXPECT_EQ(heard.settings, (std::vector<Item>{{LineSide::kPc, 0, 6, 0}}));
  EXPECT_EQ(second, first + LineRate{12}.bitOffset(10)) << "back to back";
  EXPECT_EQ(far.arrivals.size(), 3u);
  EXPECT_EQ(pc.arrivals.size(), 1u);
}

// The short way a frame takes when it meets a receiver at its own settings on
// a quiet wire must give what the general path gives, in every case where it
// has to hand the frame over: each scenario runs on a line with the fast path
// and on one without, and what the receivers got, what the sender was told
// and when, must be the same.

// Sends the bytes it holds one after another on the PC's wire, each once told
// that the last has ended, as the UART does.
class QueueSender : public LineSender {
 public:
  QueueSender(Scheduler& scheduler, SerialLine& line) : scheduler_(scheduler), line_(line) {}
  void send(std::vector<std::uint8_t> bytes) {
    bytes_ = std::move(bytes);
    next_ = 0;
    sendNext();
  }
  void frameSent() override {
    notices.push_back(scheduler_.now());
    sendNext();
  }
  std::vector<Nanoseconds> notices;

 private:
  void sendNext() {
    if (next_ < bytes_.size()) {
      line_.transmit(LineSide::kPc, bytes_[next_++], LineRate{2});
    }
  }
  Scheduler& scheduler_;
  SerialLine& line_;
  std::vector<std::uint8_t> bytes_;
  std::size_t next_ = 0;
};

struct PathRig {
  Scheduler scheduler;
  SerialLine line{scheduler};
  Recorder far{scheduler};
  Recorder pc{scheduler};
  QueueSender sender{scheduler, line};
  // The far receiver's rate, told to the line as a receiver that tells does
  // (which one that asks ignores).
  void setFarRate(LineRate rate) {
    far.rate = rate;
    line.receiveSettingsChanged(LineSide::kFar);
  }
  // Runs action `delay` after now.
  void at(Nanoseconds delay, std::function<void()> action) {
    scheduler.at(scheduler.now() + delay, std::move(action));
  }
};

struct PathScenario {
  const char* name;
  void (*start)(PathRig& rig);
};

struct PathOutcome {
  std::vector<Arrival> far;
  std::vector<Arrival> pc;
  std::vector<Nanoseconds> notices;
  std::string trace;  // the trace's lines, when the line was traced
};

PathOutcome runScenario(const PathScenario& scenario, bool fastPath, bool receiversTell,
                        bool traced) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "line_paths_trace.txt";
  std::optional<Trace> trace;
  PathRig rig;
  if (traced) {
    trace.emplace(path.string());
    rig.line.setTrace(&*trace);
  }
  rig.line.setFastPath(fastPath);
  rig.far.rate = rig.pc.rate = LineRate{2};
  rig.far.tells = rig.pc.tells = receiversTell;
  rig.line.attach(LineSide::kFar, &rig.far);
  rig.line.attach(LineSide::kPc, &rig.pc);
  rig.line.attachSender(LineSide::kPc, &rig.sender);
  scenario.start(rig);
  while (rig.scheduler.runNext()) {
  }
  rig.line.attachSender(LineSide::kPc, nullptr);
  PathOutcome outcome{rig.far.arrivals, rig.pc.arrivals, rig.sender.notices, {}};
  if (traced) {
    rig.line.setTrace(nullptr);
    trace.reset();
    outcome.trace = readFile(path);
  }
  return outcome;
}

TEST(LinePathsTest, TheShortWayGivesWhatTheGeneralPathGives) {
  constexpr Nanoseconds kMidFrame = 30 * kMicrosecond;  // a frame at divisor 2 lasts 174 us
  const PathScenario scenarios[] = {
      {"frames back to back, each sent when the last has ended",
       [](PathRig& rig) {
         rig.sender.send({0x30, 0x31, 0x32, 0xFF, 0x00});
       }},
      {"frames queued behind one another by a sender that is not told",
       [](PathRig& rig) {
         for (const int byte : {0x41, 0x42, 0x43}) {
           rig.line.transmit(LineSide::kFar, static_cast<std::uint8_t>(byte), LineRate{2});
         }
       }},
      {"a receiver plugged in again in the middle of a frame",
       [](PathRig& rig) {
         rig.sender.send({0x0F, 0xF0});
         rig.at(kMidFrame, [&rig] { rig.line.attach(LineSide::kFar, &rig.far); });
       }},
      {"the receiver unplugged in the middle of a frame, and plugged in later",
       [](PathRig& rig) {
         rig.sender.send({0x55, 0xAA, 0x55});
         rig.at(kMidFrame, [&rig] { rig.line.attach(LineSide::kFar, nullptr); });
         rig.at(200 * kMicrosecond, [&rig] { rig.line.attach(LineSide::kFar, &rig.far); });
       }},
      {"the sender unplugged in the middle of a frame",
       [](PathRig& rig) {
         rig.sender.send({0x12, 0x34});
         rig.at(kMidFrame, [&rig] { rig.line.attachSender(LineSide::kPc, nullptr); });
       }},
      {"a receiver at another rate, and back at the sender's",
       [](PathRig& rig) {
         rig.setFarRate(LineRate{1});
         rig.sender.send({0xA5, 0x5A, 0xA5, 0x5A});
         rig.at(400 * kMicrosecond, [&rig] { rig.setFarRate(LineRate{2}); });
       }},
      {"a frame sent on the same wire from inside the receiver's callback",
       [](PathRig& rig) {
         rig.pc.then = [&rig] {
           if (rig.pc.arrivals.size() == 1) {
             rig.line.transmit(LineSide::kFar, 0x11, LineRate{2});
           }
         };
         rig.line.transmit(LineSide::kFar, 0x10, LineRate{2});
       }},
      {"both ways at once",
       [](PathRig& rig) {
         rig.sender.send({0x13, 0x13});
         rig.line.transmit(LineSide::kFar, 0x11, LineRate{2});
       }},
      {"the receiver set to another rate from its callback, before the next frame starts",
       [](PathRig& rig) {
         rig.far.then = [&rig] {
           rig.setFarRate(LineRate{rig.far.arrivals.size() == 2 ? 1u : 2u});
         };
         rig.sender.send({0x21, 0x22, 0x23, 0x24});
       }},
      {"noise switched on and off again between frames sent back to back",
       [](PathRig& rig) {
         rig.sender.send({0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF});
         rig.at(200 * kMicrosecond, [&rig] { rig.line.setNoise(0.2, 3); });
         rig.at(600 * kMicrosecond, [&rig] { rig.line.setNoise(0.0); });
       }},
  };
  // A receiver that tells its changes lets the wire settle between frames,
  // one that is asked at every frame does not, and a traced wire settles with
  // its trace line among the steps at each frame's end: all must give the
  // same, trace lines included.
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    for (const bool tell : {false, true}) {
      SCOPED_TRACE(tell ? "receivers that tell their settings" : "receivers asked for them");
      for (const PathScenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const PathOutcome fast = runScenario(scenario, true, tell, traced);
        const PathOutcome general = runScenario(scenario, false, tell, traced);
        EXPECT_EQ(fast.far, general.far);
        EXPECT_EQ(fast.pc, general.pc);
        EXPECT_EQ(fast.notices, general.notices);
        EXPECT_EQ(fast.trace, general.trace);
        EXPECT_EQ(traced, !fast.trace.empty());
      }
    }
  }
}

}  // namespace
}  // namespace kpz::pc
