/*
 * Drives parseFault with good and bad texts and FaultSet::from with a mixed list. Some checks take
 * their names from faultNames, so they cover a fault added to the table without a change here, as
 * long as its form can be filled in by the rules of the loop that does so.
 */
#include "modem/faults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kpz::modem {
namespace {

TEST(ParseFault, ReadsEveryShapeOfValue) {
  struct Case {
    std::string text;
    std::string name;
    std::uint32_t value;
    std::uint32_t record;
    double probability;
    bool none;
    // The default lets rows without a seed leave it out, and they then expect the default noise
    // seed.
    std::uint64_t seed = kDefaultNoiseSeed;
  };
  // The rows mix decimal with hex and both cases of prefix and digits: 0XfF is 255, 0x1B is 27 and
  // 0x10 as a record is 16. The last noise row takes the largest 64-bit seed.
  const std::vector<Case> cases = {
      {"silent", "silent", 0, 0, 0.0, false},
      {"check-byte=1", "check-byte", 1, 0, 0.0, false},
      {"first-report=0x1B", "first-report", 27, 0, 0.0, false},
      {"second-report=0XfF", "second-report", 255, 0, 0.0, false},
      {"loader-error=28@3", "loader-error", 28, 3, 0.0, false},
      {"modem-error=0x18@0x10", "modem-error", 24, 16, 0.0, false},
      {"stray-byte=65@15432", "stray-byte", 65, 15432, 0.0, false},
      {"loader-verdict=none", "loader-verdict", 0, 0, 0.0, true},
      {"modem-verdict=25", "modem-verdict", 25, 0, 0.0, false},
      {"at-chatty=3", "at-chatty", 3, 0, 0.0, false},
      {"noise=0.001", "noise", 0, 0, 0.001, false},
      {"noise=1e-4", "noise", 0, 0, 1e-4, false},
      {"noise=1", "noise", 0, 0, 1.0, false},
      {"noise=0.001@7", "noise", 0, 0, 0.001, false, 7},
      {"noise=1e-4@0", "noise", 0, 0, 1e-4, false, 0},
      {"noise=0.5@0xFFFFFFFFFFFFFFFF", "noise", 0, 0, 0.5, false, 0xFFFFFFFFFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto fault = parseFault(c.text, error);
    // This has to be an ASSERT, because the lines below dereference the optional and an empty one
    // must end the test first.
    ASSERT_TRUE(fault.has_value()) << error;
    EXPECT_EQ(fault->name, c.name);
    EXPECT_EQ(fault->value, c.value);
    EXPECT_EQ(fault->record, c.record);
    EXPECT_DOUBLE_EQ(fault->probability, c.probability);
    EXPECT_EQ(fault->none, c.none);
    EXPECT_EQ(fault->seed, c.seed);
  }
}

TEST(ParseFault, RefusesMalformedValues) {
  // Several values sit just past a limit: 256 is one above a byte, 86401 one second above the
  // longest chatter, record 0 one below the first, and 18446744073709551616 is 2 to the power 64,
  // one more than a seed can hold.
  for (const std::string text : {"silent=1",
                                 "check-byte",
                                 "check-byte=",
                                 "check-byte=256",
                                 "check-byte=-1",
                                 "check-byte=+1",
                                 "check-byte=1x",
                                 "check-byte=0x",
                                 "first-report=none",
                                 "loader-error=28",
                                 "loader-error=28@",
                                 "loader-error=28@0",
                                 "loader-error=@3",
                                 "modem-verdict=",
                                 "at-chatty=1.5",
                                 "at-chatty=86401",
                                 "noise=2",
                                 "noise=-0.1",
                                 "noise=nan",
                                 "noise=inf",
                                 "noise=0.1%",
                                 "noise=",
                                 "noise=0.1@",
                                 "noise=@5",
                                 "noise=0.1@-1",
                                 "noise=0.1@x",
                                 "noise=0.1@1.5",
                                 "noise=0.1@0x",
                                 "noise=0.1@18446744073709551616"}) {
    SCOPED_TRACE(text);
    std::string error;
    EXPECT_FALSE(parseFault(text, error).has_value());
    // Both messages parseFault gives for a known name quote the text as typed, so this holds
    // whether the form or the value was refused.
    EXPECT_NE(error.find(text), std::string::npos) << error;
  }
}

TEST(ParseFault, UnknownNameListsTheKnownOnes) {
  std::string error;
  EXPECT_FALSE(parseFault("sleepy", error).has_value());
  EXPECT_NE(error.find("sleepy"), std::string::npos);
  for (const std::string& name : faultNames()) {
    EXPECT_NE(error.find(name), std::string::npos) << name;
  }
  // Every listed form, filled in, is one parseFault takes.
  for (const std::string& form : faultNames()) {
    // Cuts the form back to its name. For a plain fault find gives npos, so the whole form stays
    // and the shape is empty.
    std::string text = form.substr(0, form.find('='));
    const std::string shape = form.substr(text.size());
    // The last branch serves both =N and =S, as 1 is a valid byte and a valid number of seconds.
    text += shape == "=N|none"     ? "=none"
            : shape == "=N@R"      ? "=1@1"
            : shape == "=P[@SEED]" ? "=0.5"
            : shape.empty()        ? ""
                                   : "=1";
    EXPECT_TRUE(parseFault(text, error).has_value()) << text << ": " << error;
  }
}

TEST(FaultSet, GathersSeveralFaults) {
  std::vector<Fault> faults;
  for (const char* text : {"no-echo", "check-byte=1", "check-byte=2", "modem-error=28@5",
                           "modem-error=29@9", "modem-verdict=none", "noise=0.5@9"}) {
    std::string error;
    // The result is dereferenced unchecked, so each text listed above must be one parseFault
    // accepts.
    faults.push_back(*parseFault(text, error));
  }
  const FaultSet set = FaultSet::from(faults);
  EXPECT_TRUE(set.noEcho);
  EXPECT_FALSE(set.badEcho);
  EXPECT_EQ(set.checkByte, 2);  // the last one named
  ASSERT_EQ(set.modemErrors.size(), 2u);
  // Record faults are appended in list order, so 29@9 is the second.
  EXPECT_EQ(set.modemErrors[1].value, 29);
  EXPECT_EQ(set.modemErrors[1].record, 9u);
  EXPECT_TRUE(set.loaderErrors.empty());
  ASSERT_TRUE(set.modemVerdict.has_value());
  EXPECT_TRUE(set.modemVerdict->none);
  EXPECT_FALSE(set.loaderVerdict.has_value());
  ASSERT_TRUE(set.noise.has_value());
  EXPECT_EQ(set.noise->probability, 0.5);
  EXPECT_EQ(set.noise->seed, 9u);
}

}  // namespace
}  // namespace kpz::modem
