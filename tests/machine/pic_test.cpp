#include "platform/machine/pic.h"

#include <gtest/gtest.h>

namespace {

TEST(Pic, EdgeTriggeredMaskedAndInService) {
  pc::Pic pic;
  pic.write(0x21, 0xFF & ~0x10);  // only IRQ 4 unmasked
  pic.set_line(3, true);
  EXPECT_EQ(pic.pending(), std::nullopt);  // masked
  pic.set_line(4, true);
  ASSERT_EQ(pic.pending(), 4);
  pic.acknowledge(4);
  EXPECT_EQ(pic.pending(), std::nullopt);
  // The line staying high is no new request; a new edge while in service
  // waits for the end of interrupt.
  pic.set_line(4, true);
  pic.set_line(4, false);
  pic.set_line(4, true);
  EXPECT_EQ(pic.pending(), std::nullopt);
  pic.write(0x20, 0x20);
  EXPECT_EQ(pic.pending(), 4);
  pic.acknowledge(4);
  pic.write(0x20, 0x20);
  EXPECT_EQ(pic.pending(), std::nullopt);
}

// Its inputs' levels are given again whenever either line may have changed:
// only a line that rises requests, the other's level given again is nothing.
TEST(Pic, ALevelGivenAgainIsNoEdge) {
  pc::Pic pic;
  pic.write(0x21, 0xE7);
  pic.set_line(3, false);
  pic.set_line(4, true);
  ASSERT_EQ(pic.pending(), 4);
  pic.acknowledge(4);
  pic.write(0x20, 0x20);
  // IRQ 3 rises; IRQ 4, still high, is told so again.
  pic.set_line(3, true);
  pic.set_line(4, true);
  ASSERT_EQ(pic.pending(), 3);
  pic.acknowledge(3);
  pic.write(0x20, 0x20);
  EXPECT_EQ(pic.pending(), std::nullopt);
  EXPECT_EQ(pic.requested(), 0);
}

TEST(Pic, HigherPriorityFirstAndMaskReadBack) {
  pc::Pic pic;
  pic.write(0x21, 0xE7);
  EXPECT_EQ(pic.read(0x21), 0xE7);
  pic.set_line(4, true);
  pic.set_line(3, true);
  EXPECT_EQ(pic.pending(), 3);
  pic.acknowledge(3);
  EXPECT_EQ(pic.pending(), std::nullopt);  // IRQ 4 is lower than the one in service
  pic.write(0x20, 0x20);
  EXPECT_EQ(pic.pending(), 4);
}

}  // namespace
