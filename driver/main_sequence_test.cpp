// The main sequence in process, on a fresh machine in fast mode, so that what
// it leaves behind can be read: the break-check setting, the Ctrl-Break
// handler, the interrupt vectors and the screen.
#include "driver/main_sequence.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/program_state.h"
#include "driver/test_environment.h"
#include "image/image_store.h"
#include "modem/simulated_modem.h"
#include "pc/machine.h"
#include "protocol/handshake.h"
#include "protocol/stage_transfer.h"
#include "serial/interrupt_hooks.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"

namespace kpz {
namespace {

constexpr std::uint8_t kTickVector = 0x1C;
constexpr std::uint8_t kKeyboardVector = 0x09;
constexpr std::uint8_t kCom2Vector = 0x08 + 3;

class MainSequence : public ::testing::Test {
 protected:
  MainSequence() {
    resetProgramState();
    machine_.makeCurrent();
    for (const std::uint8_t vector : {kTickVector, kKeyboardVector, kCom2Vector}) {
      vectorsBefore_.push_back(machine_.getVector(vector));
    }
  }

  // Runs the program with these switches; keys for the prompt.
  // A fresh program state, standard output on the console, these keys.
  void prepare(std::string_view keys) {
    test_ = std::make_unique<testing::DriverTest>(keys, /*terminal=*/true);
  }

  // Runs the program with these switches, on the keys of prepare() or these;
  // "absent" as the fault leaves the line with no modem on it.
  int run(std::vector<std::string> switches, std::string_view keys = {},
          std::vector<std::string> faults = {}) {
    if (!test_ || !keys.empty()) {
      prepare(keys);
    }
    if (faults.empty() || faults.front() != "absent") {
      modem::ModemConfig config;
      for (const std::string& name : faults) {
        std::string error;
        config.faults.push_back(*modem::parseFault(name, error));
      }
      modem_ =
          std::make_unique<modem::SimulatedModem>(machine_.scheduler(), machine_.line(), config);
    }
    std::vector<char*> argv = {programName_.data()};
    for (std::string& argument : switches) {
      argv.push_back(argument.data());
    }
    switches_ = std::move(switches);
    return kpzMain(static_cast<int>(argv.size()), argv.data());
  }

  void expectVectorsGivenBack() {
    std::size_t i = 0;
    for (const std::uint8_t vector : {kTickVector, kKeyboardVector, kCom2Vector}) {
      EXPECT_EQ(machine_.getVector(vector), vectorsBefore_[i++]) << int{vector};
    }
  }

  std::string output() { return test_->output(); }
  pc::DosEnvironment& dos() { return test_->dos(); }

  pc::Machine machine_;
  std::unique_ptr<testing::DriverTest> test_;
  std::unique_ptr<modem::SimulatedModem> modem_;
  std::vector<FarAddress> vectorsBefore_;
  std::string programName_ = "kpz";
  std::vector<std::string> switches_;
};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST_F(MainSequence, SuccessExitsWithZeroAndGivesEverythingBack) {
  EXPECT_EQ(run({"/P"}), 0);
  // The last lines on the screen: the bar's CRC line, step 12's empty line and
  // the verdict.
  const pc::Screen& screen = dos().screen();
  const int row = screen.cursorRow();
  EXPECT_EQ(screen.rowText(row - 3), "  Modem Calculating CRC...");
  EXPECT_EQ(screen.rowText(row - 2), "");
  EXPECT_EQ(screen.rowText(row - 1), "  Modem reports successful download!");
  EXPECT_EQ(dos().breakCheck(), 1);
  EXPECT_EQ(dos().breakHandler(), &breakHandler);
  EXPECT_TRUE(dos().screen().cursorVisible()) << "the normal cursor after the stages";
  expectVectorsGivenBack();
}

TEST_F(MainSequence, OnlyTheModemsSuccessExitsWithZero) {
  const struct {
    std::string fault;
    int exitCode;
    std::string last;
  } cases[] = {
      {"modem-verdict=0", 31, "  ERROR(31) Unknown message encountered\n\n"},
      {"loader-verdict=25", 25, "  ERROR(25) Modem reports bad CRC\n"},
      {"absent", 15, "  ERROR(15) Handshake failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    EXPECT_EQ(run({"/Q"}, {}, {c.fault}), c.exitCode);
    EXPECT_TRUE(endsWith(output(), c.last)) << output();
    EXPECT_EQ(dos().breakCheck(), 1);
    expectVectorsGivenBack();
    modem_.reset();
    test_.reset();
    serialPort = {};
  }
}

TEST_F(MainSequence, DecliningTouchesNoHardware) {
  std::vector<pc::PortAccess> ports;
  machine_.recordPorts(&ports);
  EXPECT_EQ(run({}, "n"), 1);
  machine_.recordPorts(nullptr);
  EXPECT_TRUE(ports.empty()) << ports.size() << " port accesses";
  expectVectorsGivenBack();
  EXPECT_EQ(dos().breakCheck(), 1);
}

TEST_F(MainSequence, ABreakBeforeTheKeyboardIsLockedDiscardsKeysAndTheRunGoesOn) {
  prepare("x");
  test_->keys().push(pc::KeyQueue::kBreakKey);
  test_->keys().push('y');  // typed ahead of the break: discarded with it
  test_->keys().push(pc::KeyQueue::kLaterKey);
  test_->keys().push('n');
  EXPECT_EQ(run({}), 1);
  EXPECT_EQ(dos().breakHandlerCalls(), 1);
  expectVectorsGivenBack();
}

}  // namespace
}  // namespace kpz
