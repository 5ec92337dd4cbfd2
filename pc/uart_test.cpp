#include "pc/uart.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/uart_registers.h"
#include "sim/trace.h"

namespace kpz::pc {
namespace {

using namespace kpz::uart;

constexpr std::uint8_t kIrq = 4;

class FarEnd : public LineReceiver {
 public:
  explicit FarEnd(Scheduler& scheduler) : scheduler_(scheduler) {}
  LineRate receiveRate() const override { return rate; }
  LineFormat receiveFormat() const override { return format; }
  void frameReceived(const ReceivedFrame& frame) override {
    frames.push_back(frame);
    times.push_back(scheduler_.now());
  }
  void settingsChanged(LineRate newRate, LineFormat newFormat) override {
    signals.push_back("rate " + std::to_string(newRate.divisor) + ", " +
                      std::to_string(newFormat.dataBits) + " bits, " +
                      std::to_string(newFormat.stopBits) + " stop");
  }
  void modemControlChanged(ModemControl lines) override {
    signals.push_back(std::string("DTR ") + (lines.dtr ? "on" : "off") + ", RTS " +
                      (lines.rts ? "on" : "off"));
  }
  LineRate rate{12};
  LineFormat format;
  std::vector<ReceivedFrame> frames;
  std::vector<Nanoseconds> times;
  std::vector<std::string> signals;  // the UART's signals, in order

 private:
  Scheduler& scheduler_;
};

class UartTest : public ::testing::Test {
 protected:
  explicit UartTest(UartModel model = UartModel::k16550) : uart(scheduler, line, pic, model, kIrq) {
    line.attach(LineSide::kFar, &far);
    pic.write(0x21, 0x00);
  }
  void runFor(Nanoseconds duration) { scheduler.runUntil(scheduler.now() + duration); }
  // Another frame from the far end at the UART's rate, taken in full.
  void receive(std::uint8_t byte) {
    runFor(line.transmit(LineSide::kFar, byte, uart.rate()) - scheduler.now());
  }
  bool irqRequested() const { return (pic.irr() & (1 << kIrq)) != 0; }
  std::uint8_t iir() { return static_cast<std::uint8_t>(uart.read(kIir) & 0x0F); }

  Scheduler scheduler;
  SerialLine line{scheduler};
  Pic pic;
  FarEnd far{scheduler};
  Uart uart;
};

// Each cause answered leaves the next one down, whether it came first or
// after: THR empty hides a modem status change, received data hides THR
// falling empty at the end of a frame, and each shows once the one above it
// is answered.
TEST_F(UartTest, CausesShowInPriorityOrderAsEachIsAnswered) {
  uart.write(kMcr, kMcrOut2);
  uart.write(kIer, kIerRdi | kIerThri | kIerMsi);
  uart.setModemLines({.cts = false});
  EXPECT_EQ(iir(), kIirThri);
  EXPECT_TRUE(irqRequested());
  EXPECT_EQ(iir(), kIirMsi);
  uart.read(kMsr);
  EXPECT_EQ(iir(), kIirNoInt);
  EXPECT_FALSE(irqRequested());

  // A frame out and one in at the same time, a second byte held in THR.
  uart.write(kThr, 0x41);
  EXPECT_EQ(iir(), kIirThri);
  uart.write(kThr, 0x42);
  EXPECT_EQ(iir(), kIirNoInt);
  line.transmit(LineSide::kFar, 0x55, uart.rate());
  runFor(uart.rate().bitOffset(15));  // both frames over, the held byte shifting
  EXPECT_EQ(iir(), kIirRdi);
  EXPECT_EQ(iir(), kIirRdi);  // reading IIR does not answer received data
  EXPECT_EQ(uart.read(kRbr), 0x55);
  EXPECT_EQ(iir(), kIirThri);
  EXPECT_EQ(iir(), kIirNoInt);
  // A third byte held, and a modem status change: THR falling empty at the
  // end of the frame under way shows above it.
  uart.write(kThr, 0x43);
  uart.setModemLines({});
  EXPECT_EQ(iir(), kIirMsi);
  runFor(uart.rate().bitOffset(10));
  EXPECT_EQ(iir(), kIirThri);
  EXPECT_EQ(iir(), kIirMsi);
  EXPECT_TRUE(irqRequested());
}

TEST_F(UartTest, EnablingTheThrInterruptWithThrEmptyRaisesIt) {
  EXPECT_EQ(iir(), kIirNoInt);
  uart.write(kIer, kIerThri);
  EXPECT_EQ(iir(), kIirThri);
  // Reading IIR with THR empty as its cause answered it; a second enable does nothing.
  EXPECT_EQ(iir(), kIirNoInt);
  uart.write(kIer, kIerThri);
  EXPECT_EQ(iir(), kIirNoInt);
  // Off and on again while THR is empty raises it again.
  uart.write(kIer, 0);
  uart.write(kIer, kIerThri);
  EXPECT_EQ(iir(), kIirThri);
}

TEST_F(UartTest, ThrEmptyComesWhenThrMovesToTheShiftRegisterAndWritingThrClearsIt) {
  uart.write(kIer, kIerThri);
  uart.write(kThr, 'a');  // straight into the idle shift register
  EXPECT_EQ(uart.read(kLsr) & (kLsrThre | kLsrTemt), kLsrThre);
  uart.write(kThr, 'b');  // waits in THR behind 'a'
  EXPECT_EQ(uart.read(kLsr) & (kLsrThre | kLsrTemt), 0);
  EXPECT_EQ(iir(), kIirNoInt);
  // 'a' ends, 'b' moves on: THR is empty again and says so.
  runFor(LineRate{12}.bitOffset(10));
  EXPECT_EQ(iir(), kIirThri);
  runFor(LineRate{12}.bitOffset(10));
  EXPECT_EQ(uart.read(kLsr) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
  ASSERT_EQ(far.frames.size(), 2u);
  EXPECT_EQ(far.frames[1].byte, 'b');
  // Disabling the interrupt with THR full and enabling it later does not invent one.
  uart.write(kIer, 0);
  uart.write(kThr, 'c');
  uart.write(kThr, 'd');
  uart.write(kIer, kIerThri);
  EXPECT_EQ(iir(), kIirNoInt);
}

TEST_F(UartTest, IirNamesTheHighestCauseAndEachClearsItsOwnWay) {
  uart.write(kIer, kIerRdi | kIerThri | kIerRlsi | kIerMsi);
  uart.setModemLines({false, true, false, true});  // CTS drops: a modem status change
  receive('x');
  receive('y');  // overrun: 'x' is lost
  struct Step {
    std::uint8_t cause;
    std::uint16_t clearingRead;
  };
  const Step steps[] = {
      {kIirRlsi, kLsr}, {kIirRdi, kRbr}, {kIirThri, kIir}, {kIirMsi, kMsr}, {kIirNoInt, kIir},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(int{step.cause});
    ASSERT_EQ(iir(), step.cause);
    if (step.clearingRead == kRbr) {
      EXPECT_EQ(uart.read(kRbr), 'y');
    } else if (step.clearingRead == kLsr) {
      EXPECT_EQ(uart.read(kLsr) & kLsrOe, kLsrOe);
    } else if (step.clearingRead == kMsr) {
      EXPECT_EQ(uart.read(kMsr), kMsrDcts | kMsrDsr | kMsrDcd);
    }
  }
  EXPECT_EQ(uart.read(kLsr) & (kLsrOe | kLsrDr), 0);
}

TEST_F(UartTest, OverrunKeepsTheNewestByteWithoutFifos) {
  receive(1);
  receive(2);
  receive(3);
  EXPECT_EQ(uart.read(kLsr) & (kLsrDr | kLsrOe), kLsrDr | kLsrOe);
  EXPECT_EQ(uart.read(kLsr) & kLsrOe, 0);  // reading LSR cleared it
  EXPECT_EQ(uart.read(kRbr), 3);
  EXPECT_EQ(uart.read(kLsr) & kLsrDr, 0);
}

TEST_F(UartTest, DivisorLatchSitsBehindDlab) {
  uart.write(kIer, kIerRdi);
  uart.write(kLcr, kLcr8N1 | kLcrDlab);
  uart.write(kDll, 6);
  uart.write(kDlm, 0);
  EXPECT_EQ(uart.read(kDll), 6);
  EXPECT_EQ(uart.read(kDlm), 0);
  uart.write(kLcr, kLcr8N1);
  EXPECT_EQ(uart.read(kIer), kIerRdi);  // IER untouched by the DLM write
  EXPECT_EQ(uart.divisor(), 6);
  far.rate = LineRate{6};
  uart.write(kThr, 0x42);  // now reaches THR, at the new rate
  runFor(kMillisecond);
  ASSERT_EQ(far.frames.size(), 1u);
  EXPECT_EQ(far.frames[0].byte, 0x42);
  EXPECT_EQ(far.frames[0].senderRate.divisor, 6u);
  EXPECT_EQ(far.times[0], LineRate{6}.bitOffset(10));
}

TEST_F(UartTest, FrameTimeAndFormatComeFromDivisorAndLcr) {
  struct Case {
    std::uint8_t divisor;
    std::uint8_t lcr;
    LineFormat format;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {12, 0x03, {8, Parity::kNone, 1}, 10},
      {1, 0x1E, {7, Parity::kEven, 2}, 11},
      {3, 0x00, {5, Parity::kNone, 1}, 7},
      {2, 0x2B, {8, Parity::kMark, 1}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.lcr});
    far.frames.clear();
    far.times.clear();
    uart.write(kLcr, kLcrDlab);
    uart.write(kDll, c.divisor);
    uart.write(kLcr, c.lcr);
    EXPECT_EQ(uart.format(), c.format);
    // The receiver's settings as the line asks for them, in one call or two.
    const ReceiveSettings settings = uart.receiveSettings();
    EXPECT_EQ(settings.rate, LineRate{c.divisor});
    EXPECT_EQ(settings.format, c.format);
    EXPECT_EQ(uart.receiveRate(), settings.rate);
    EXPECT_EQ(uart.receiveFormat(), settings.format);
    far.rate = LineRate{c.divisor};
    far.format = c.format;
    const Nanoseconds start = scheduler.now();
    uart.write(kThr, 0x15);
    runFor(20 * kMillisecond);
    ASSERT_EQ(far.frames.size(), 1u);
    EXPECT_EQ(far.times[0] - start, LineRate{c.divisor}.bitOffset(c.bits));
    EXPECT_EQ(far.frames[0].byte, 0x15);
    EXPECT_FALSE(far.frames[0].framingError);
    EXPECT_FALSE(far.frames[0].parityError);
  }
}

TEST_F(UartTest, ReceiverAtTheWrongRateGetsGarbageOrFramingErrors) {
  // The UART listens at 9600; the far end sends the probe at 19200.
  int clean = 0;
  for (int i = 0; i < 4; ++i) {
    runFor(line.transmit(LineSide::kFar, 0x55, LineRate{6}) - scheduler.now());
    runFor(2 * kMillisecond);
    const std::uint8_t status = uart.read(kLsr);
    if ((status & kLsrDr) != 0) {
      const std::uint8_t byte = uart.read(kRbr);
      clean += byte == 0x55 && (status & kLsrFe) == 0;
    }
  }
  EXPECT_EQ(clean, 0);
}

TEST_F(UartTest, Out2GatesTheInterruptLine) {
  uart.write(kIer, kIerThri);
  EXPECT_FALSE(uart.interruptOutput());
  EXPECT_FALSE(irqRequested());
  uart.write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(uart.interruptOutput());
  EXPECT_TRUE(irqRequested());
  uart.write(kMcr, kMcrDtr | kMcrRts);
  EXPECT_FALSE(irqRequested());
}

TEST_F(UartTest, LoopbackFeedsTheReceiverAndTheModemInputs) {
  uart.write(kMcr, kMcrLoop | kMcrRts | kMcrOut1);
  EXPECT_EQ(uart.read(kMsr) & 0xF0, kMsrCts | kMsrRi);
  uart.write(kThr, 0x5A);
  runFor(2 * kMillisecond);
  EXPECT_TRUE(far.frames.empty());  // nothing reaches the line
  EXPECT_EQ(uart.read(kLsr) & kLsrDr, kLsrDr);
  EXPECT_EQ(uart.read(kRbr), 0x5A);
  // A byte written while one shifts follows it back.
  uart.write(kFcr, kFcrEnable);
  uart.write(kThr, 0x01);
  uart.write(kThr, 0x02);
  runFor(3 * kMillisecond);  // two frames of 1.04 ms
  EXPECT_EQ(uart.read(kRbr), 0x01);
  EXPECT_EQ(uart.read(kRbr), 0x02);
  // Frames from the line are not heard in loopback.
  receive(0x11);
  EXPECT_EQ(uart.read(kLsr) & kLsrDr, 0);
}

// The far end learns of each change of the UART's settings and modem control
// outputs from the line, once per change, and of nothing else.
TEST_F(UartTest, TellsTheFarEndOfEachChangeOfRateFormatDtrAndRts) {
  uart.write(kLcr, kLcrDlab | kLcr8N1);  // the latch opened: no change yet
  uart.write(kDll, 2);
  uart.write(kDlm, 0);  // as it was
  uart.write(kLcr, kLcr8N1);
  uart.write(kLcr, kLcr8N1 | kLcrStop);
  uart.write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  uart.write(kMcr, kMcrDtr | kMcrRts);  // OUT2 is no signal of the line
  uart.write(kMcr, kMcrRts);
  EXPECT_EQ(far.signals,
            (std::vector<std::string>{"rate 2, 8 bits, 1 stop", "rate 2, 8 bits, 2 stop",
                                      "DTR on, RTS on", "DTR off, RTS on"}));
  EXPECT_EQ(line.rate(LineSide::kPc), uart.rate());
  EXPECT_EQ(line.format(LineSide::kPc), uart.format());
  EXPECT_EQ(line.modemControl(LineSide::kPc), (ModemControl{false, true}));
}

TEST_F(UartTest, DivisorChangesAreNotedInTheTrace) {
  const auto path = std::filesystem::path(::testing::TempDir()) / "uart_trace.txt";
  {
    Trace trace(path.string());
    line.setTrace(&trace);
    runFor(kMillisecond);
    uart.write(kLcr, kLcrDlab);
    uart.write(kDll, 12);  // unchanged: no note
    uart.write(kDll, 1);
    uart.write(kDlm, 0);
    uart.write(kLcr, kLcr8N1);
    uart.write(kThr, 0x7E);
    runFor(kMillisecond);
    line.setTrace(nullptr);
    trace.flush();
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "# 0.001000 UART divisor 1, 115200 bps\n"
            "0.001087 tx 7E 115200\n");
}

struct ModelCase {
  UartModel model;
  bool scratch;
  bool fifo;
};

class UartModelTest : public UartTest, public ::testing::WithParamInterface<ModelCase> {
 protected:
  UartModelTest() : UartTest(GetParam().model) {}
};

TEST_P(UartModelTest, ScratchAndFifosExistOnlyOnTheirModels) {
  uart.write(kScr, 0x5C);
  EXPECT_EQ(uart.read(kScr), GetParam().scratch ? 0x5C : 0xFF);
  uart.write(kFcr, kFcrEnable);
  EXPECT_EQ(uart.read(kIir) & kIirFifoMask, GetParam().fifo ? kIirFifoMask : 0);
  // With FIFOs, bytes queue up instead of overrunning.
  for (std::uint8_t byte = 1; byte <= 3; ++byte) {
    receive(byte);
  }
  EXPECT_EQ(uart.read(kLsr) & kLsrOe, GetParam().fifo ? 0 : kLsrOe);
  EXPECT_EQ(uart.read(kRbr), GetParam().fifo ? 1 : 3);
  uart.write(kFcr, 0);
  EXPECT_EQ(uart.read(kIir) & kIirFifoMask, 0);
}

INSTANTIATE_TEST_SUITE_P(Models, UartModelTest,
                         ::testing::Values(ModelCase{UartModel::k8250, false, false},
                                           ModelCase{UartModel::k16450, true, false},
                                           ModelCase{UartModel::k16550, true, true}));

TEST_F(UartTest, FifoRaisesReceivedDataAtItsTriggerOrAfterATimeout) {
  uart.write(kFcr, kFcrEnable | 0x40);  // trigger at 4 bytes
  uart.write(kIer, kIerRdi);
  for (std::uint8_t byte = 1; byte <= 3; ++byte) {
    receive(byte);
  }
  EXPECT_EQ(iir(), kIirNoInt);
  receive(4);
  EXPECT_EQ(iir(), kIirRdi);
  uart.read(kRbr);
  EXPECT_EQ(iir(), kIirNoInt);
  runFor(5 * LineRate{12}.bitOffset(10));
  EXPECT_EQ(iir(), kIirTimeout);
  for (int i = 0; i < 3; ++i) {
    uart.read(kRbr);
  }
  EXPECT_EQ(iir(), kIirNoInt);
}

}  // namespace
}  // namespace kpz::pc
