#include "pc/pic.h"

#include <gtest/gtest.h>

#include <vector>

namespace kpz::pc {
namespace {

constexpr std::uint8_t kEoi = 0x20;

Pic unmaskedPic() {
  Pic pic;
  pic.write(0x21, 0x00);
  return pic;
}

TEST(Pic, PowersOnWithOnlyTheTimerAndKeyboardUnmasked) {
  Pic pic;
  EXPECT_EQ(pic.read(0x21), 0xFC);
  pic.setLine(3, true);
  EXPECT_FALSE(pic.hasRequest());
  EXPECT_EQ(pic.irr(), 0x08);  // held, and delivered once unmasked
  pic.write(0x21, 0xF4);
  ASSERT_TRUE(pic.hasRequest());
  EXPECT_EQ(pic.acknowledge(), 3);
}

TEST(Pic, RequestsAreEdgeTriggered) {
  Pic pic = unmaskedPic();
  pic.setLine(4, true);
  ASSERT_TRUE(pic.hasRequest());
  EXPECT_EQ(pic.acknowledge(), 4);
  pic.write(0x20, kEoi);
  // The line stays high: without a new rising edge there is no new request.
  EXPECT_FALSE(pic.hasRequest());
  pic.setLine(4, true);
  EXPECT_FALSE(pic.hasRequest());
  pic.setLine(4, false);
  pic.setLine(4, true);
  EXPECT_TRUE(pic.hasRequest());
}

TEST(Pic, LineThatFallsBeforeTheAcknowledgeWithdrawsItsRequest) {
  Pic pic = unmaskedPic();
  pic.setLine(3, true);
  pic.setLine(3, false);
  EXPECT_FALSE(pic.hasRequest());
  EXPECT_EQ(pic.irr(), 0);
}

TEST(Pic, FixedPriorityWithLevelsInServiceAndNonSpecificEoi) {
  Pic pic = unmaskedPic();
  pic.setLine(3, true);
  EXPECT_EQ(pic.acknowledge(), 3);
  // IRQ 3 in service holds back itself and every lower priority, not IRQ 0.
  pic.setLine(4, true);
  EXPECT_FALSE(pic.hasRequest());
  EXPECT_EQ(pic.acknowledge(), Pic::kNoRequest);
  EXPECT_EQ(pic.irr() << 8 | pic.isr(), 0x1008);
  pic.setLine(0, true);
  ASSERT_TRUE(pic.hasRequest());
  EXPECT_EQ(pic.acknowledge(), 0);
  EXPECT_EQ(pic.isr(), 0x09);
  // A non-specific EOI ends the highest level in service first.
  pic.write(0x20, kEoi);
  EXPECT_EQ(pic.isr(), 0x08);
  EXPECT_FALSE(pic.hasRequest());
  pic.write(0x20, kEoi);
  EXPECT_EQ(pic.isr(), 0x00);
  ASSERT_TRUE(pic.hasRequest());
  EXPECT_EQ(pic.acknowledge(), 4);
}

// Every pair of one level in service and one new request: the request gets
// through only from a higher priority (a lower number), never from the same
// level or one below it.
TEST(Pic, OneLevelInServiceAgainstARequestOnEachLevel) {
  for (std::uint8_t inService = 0; inService < 8; ++inService) {
    for (std::uint8_t request = 0; request < 8; ++request) {
      SCOPED_TRACE(testing::Message() << "IRQ " << int{inService} << " in service, IRQ "
                                      << int{request} << " requested");
      Pic pic = unmaskedPic();
      pic.setLine(inService, true);
      ASSERT_EQ(pic.acknowledge(), inService);
      pic.setLine(inService, false);
      pic.setLine(request, true);
      EXPECT_EQ(pic.hasRequest(), request < inService);
      pic.write(0x20, kEoi);
      EXPECT_TRUE(pic.hasRequest());  // nothing in service holds it back now
    }
  }
}

TEST(Pic, SimultaneousRequestsGoInPriorityOrder) {
  Pic pic = unmaskedPic();
  for (const int irq : {7, 1, 5}) {
    pic.setLine(static_cast<std::uint8_t>(irq), true);
  }
  std::vector<int> order;
  while (pic.hasRequest()) {
    order.push_back(pic.acknowledge());
    pic.write(0x20, kEoi);
  }
  EXPECT_EQ(order, (std::vector<int>{1, 5, 7}));
}

TEST(Pic, Ocw3ChoosesWhatPort20hReads) {
  Pic pic = unmaskedPic();
  pic.setLine(2, true);
  pic.setLine(6, true);
  pic.acknowledge();
  EXPECT_EQ(pic.read(0x20), 0x40);  // IRR after power-on
  pic.write(0x20, 0x0B);
  EXPECT_EQ(pic.read(0x20), 0x04);  // ISR
  pic.write(0x20, 0x0A);
  EXPECT_EQ(pic.read(0x20), 0x40);
}

}  // namespace
}  // namespace kpz::pc
