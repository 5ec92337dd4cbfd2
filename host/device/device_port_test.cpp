#include "host/device/device_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/device/tty_device.h"
#include "sim/scheduler.h"
#include "sim/serial_line.h"

namespace kpz::host {
namespace {

using pc::kMicrosecond;
using pc::kMillisecond;
using pc::Nanoseconds;

constexpr pc::LineRate kRate{1};  // 115200 bps

// The PC's side of the line: each frame's byte and the time its last bit came.
class Receiver final : public pc::LineReceiver {
 public:
  explicit Receiver(const pc::Scheduler& scheduler) : scheduler_(scheduler) {}
  pc::LineRate receiveRate() const override { return kRate; }
  void frameReceived(const pc::ReceivedFrame& frame) override {
    bytes.push_back(frame.byte);
    ends.push_back(scheduler_.now());
  }
  std::vector<std::uint8_t> bytes;
  std::vector<Nanoseconds> ends;

 private:
  const pc::Scheduler& scheduler_;
};

// A pty's master as the device in place of the modem, on the far side of a
// line in fast mode; the test plays the far end on the slave side.
class DevicePortTest : public ::testing::Test {
 protected:
  DevicePortTest() {
    DeviceError error;
    device_ = TtyDevice::openPty(error);
    EXPECT_NE(device_, nullptr) << error.message;
    slave_ = ::open(device_->path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
    line_.attach(pc::LineSide::kPc, &receiver_);
    port_ = std::make_unique<DevicePort>(*device_, scheduler_, line_, pc::LineSide::kFar);
  }
  ~DevicePortTest() override {
    port_.reset();
    line_.attach(pc::LineSide::kPc, nullptr);
    ::close(slave_);
  }

  // The far end sends `bytes`; the port reads them once the pty has them.
  void farEndSends(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(::write(slave_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd watch{device_->descriptor(), POLLIN, 0};
    ASSERT_GT(::poll(&watch, 1, 5000), 0);
    ASSERT_EQ(port_->read(), TtyDevice::ReadResult::kData);
    ASSERT_EQ(port_->bytesRead(), bytes.size());
  }

  // What reached the slave side, until `count` bytes have (5 s at most).
  std::vector<std::uint8_t> farEndHears(std::size_t count) {
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count) {
      pollfd watch{slave_, POLLIN, 0};
      if (::poll(&watch, 1, 5000) <= 0) {
        break;
      }
      std::uint8_t buffer[64];
      const ssize_t n = ::read(slave_, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  pc::Scheduler scheduler_;
  pc::SerialLine line_{scheduler_};
  Receiver receiver_{scheduler_};
  std::unique_ptr<TtyDevice> device_;
  int slave_ = -1;
  std::unique_ptr<DevicePort> port_;
};

// Bytes read from the device enter the line at the time given them, never
// before the clock's present, and never ahead of bytes read before them.
TEST_F(DevicePortTest, BytesReadEnterTheLineAtTheirTimeInTheirOrder) {
  const Nanoseconds frame = kRate.bitOffset(10);
  struct Handover {
    Nanoseconds readAt;  // the clock when the bytes are read
    Nanoseconds at;      // the time they are to take effect
    std::vector<std::uint8_t> bytes;
  };
  struct Case {
    const char* name;
    std::vector<Handover> handovers;
    std::vector<Nanoseconds> ends;
  };
  const Nanoseconds ms = kMillisecond;
  const std::vector<Case> cases = {
      {"later than the clock", {{0, 4 * ms, {0x13, 0x11}}}, {4 * ms + frame, 4 * ms + 2 * frame}},
      {"earlier than the clock", {{ms, ms / 2, {0x13}}}, {ms + frame}},
      {"each at its own time",
       {{0, ms, {0x13}}, {2 * ms, 3 * ms, {0x11}}},
       {ms + frame, 3 * ms + frame}},
      {"after the bytes before, however early",
       {{0, 4 * ms, {0x13, 0x11}}, {ms, 3 * ms, {0x14}}},
       {4 * ms + frame, 4 * ms + 2 * frame, 4 * ms + 3 * frame}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a quiet line, well after the one before.
    scheduler_.runUntil(scheduler_.now() + 10 * ms);
    const Nanoseconds start = scheduler_.now();
    receiver_.bytes.clear();
    receiver_.ends.clear();
    std::vector<std::uint8_t> sent;
    for (const Handover& h : c.handovers) {
      scheduler_.runUntil(start + h.readAt);
      farEndSends(h.bytes);
      port_->sendAt(start + h.at, [] { return kRate; });
      sent.insert(sent.end(), h.bytes.begin(), h.bytes.end());
    }
    scheduler_.runUntil(start + 9 * ms);
    std::vector<Nanoseconds> ends;
    for (const Nanoseconds end : receiver_.ends) {
      ends.push_back(end - start);
    }
    EXPECT_EQ(ends, c.ends);
    EXPECT_EQ(receiver_.bytes, sent);
  }
}

// Paced, a frame goes to the device once the host's clock has reached the
// time its last bit ended, and the frames after it keep their own times.
TEST_F(DevicePortTest, PacedFramesGoOutWhenTheHostReachesTheirEnd) {
  port_->pace();
  const std::vector<std::pair<Nanoseconds, std::uint8_t>> frames = {
      {10 * kMicrosecond, 'a'}, {20 * kMicrosecond, 'b'}, {30 * kMicrosecond, 'c'}};
  for (const auto& [end, byte] : frames) {
    scheduler_.at(end, [this, byte = byte] { port_->take(byte); });
  }
  scheduler_.runUntil(40 * kMicrosecond);
  EXPECT_EQ(port_->nextDue(), 10 * kMicrosecond);

  struct Step {
    Nanoseconds host;
    std::uint64_t taken;  // bytes the device has taken by then
    Nanoseconds nextDue;
  };
  const std::vector<Step> steps = {
      {5 * kMicrosecond, 0, 10 * kMicrosecond},
      {20 * kMicrosecond, 2, 30 * kMicrosecond},  // a frame ending at the host's time is due
      {29 * kMicrosecond, 2, 30 * kMicrosecond},
      {35 * kMicrosecond, 3, pc::kNever},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.host);
    port_->flushDue(step.host);
    EXPECT_EQ(device_->bytesTaken(), step.taken);
    EXPECT_EQ(port_->nextDue(), step.nextDue);
  }
  EXPECT_EQ(farEndHears(3), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
}

}  // namespace
}  // namespace kpz::host
