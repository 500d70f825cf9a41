// The 8259 pair at register level: masks, edge-triggered requests, end of
// interrupt, priority and the cascade.

#include "platform/pic8259.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::uint8_t kEoi = 0x20;
constexpr std::uint8_t kReadIrr = 0x0A;
constexpr std::uint8_t kReadIsr = 0x0B;

class Pic8259Test : public ::testing::Test {
 protected:
  Pic8259Test() {
    pic.Out(0x21, 0x00);
    pic.Out(0xA1, 0x00);
  }
  void Pulse(int irq) {
    pic.SetIrqLine(irq, true);
    pic.SetIrqLine(irq, false);
  }
  Pic8259Pair pic;
};

TEST(Pic8259DefaultsTest, MasksAsTheBiosLeavesThem) {
  Pic8259Pair pic;
  EXPECT_EQ(pic.In(0x21), 0xB8);
  EXPECT_EQ(pic.In(0xA1), 0x9F);
  // The serial lines are masked, so a UART's request waits.
  pic.SetIrqLine(4, true);
  pic.SetIrqLine(3, true);
  EXPECT_FALSE(pic.InterruptPending());
  pic.Out(0x21, 0xA8);  // open IRQ 4
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x0C));
}

TEST_F(Pic8259Test, MaskRegistersReadBackAndHoldRequestsUntilOpened) {
  pic.Out(0x21, 0x5A);
  pic.Out(0xA1, 0xC3);
  EXPECT_EQ(pic.In(0x21), 0x5A);
  EXPECT_EQ(pic.In(0xA1), 0xC3);

  pic.Out(0x21, 0x10);
  Pulse(4);
  EXPECT_FALSE(pic.InterruptPending());
  pic.Out(0x21, 0x00);  // the latched request survives the mask
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x0C));
}

TEST_F(Pic8259Test, RequestLatchesOnARisingEdgeOnly) {
  pic.SetIrqLine(3, true);
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x0B));
  pic.Out(0x20, kEoi);
  // A line that stays high asks once.
  pic.SetIrqLine(3, true);
  EXPECT_FALSE(pic.InterruptPending());
  // A pulse that ended before the acknowledge is still served.
  pic.SetIrqLine(3, false);
  pic.SetIrqLine(3, true);
  pic.SetIrqLine(3, false);
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x0B));
}

TEST_F(Pic8259Test, PriorityFollowsTheIrqNumberWithTheSlaveInPlaceOfIrq2) {
  struct Case {
    const char* name;
    std::vector<int> raised;
    std::vector<std::uint8_t> order;
  };
  const Case kCases[] = {
      {"lower number first", {7, 3, 5}, {0x0B, 0x0D, 0x0F}},
      {"slave between 1 and 3", {3, 12, 1}, {0x09, 0x74, 0x0B}},
      {"slave lines among themselves", {15, 8, 11}, {0x70, 0x73, 0x77}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Pic8259Pair fresh;
    fresh.Out(0x21, 0x00);
    fresh.Out(0xA1, 0x00);
    for (int irq : c.raised) fresh.SetIrqLine(irq, true);
    for (std::uint8_t vector : c.order) {
      EXPECT_EQ(fresh.Acknowledge(), std::optional<std::uint8_t>(vector));
      if (vector >= 0x70) fresh.Out(0xA0, kEoi);
      fresh.Out(0x20, kEoi);
    }
    EXPECT_FALSE(fresh.InterruptPending());
  }
}

TEST_F(Pic8259Test, InServiceLineHoldsOffItselfAndLowerOnes) {
  Pulse(4);
  ASSERT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x0C));
  Pulse(4);
  Pulse(6);
  EXPECT_FALSE(pic.InterruptPending());
  Pulse(3);  // higher: gets through
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x0B));

  // A non-specific EOI ends the highest in service: 3, then 4.
  pic.Out(0x20, kReadIsr);
  EXPECT_EQ(pic.In(0x20), 0x18);
  pic.Out(0x20, kEoi);
  EXPECT_EQ(pic.In(0x20), 0x10);
  EXPECT_FALSE(pic.InterruptPending());
  pic.Out(0x20, kEoi);
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x0C));
  EXPECT_EQ(pic.Acknowledge(), std::nullopt);  // 6 waits behind the new 4
}

TEST_F(Pic8259Test, SpecificEoiEndsTheNamedLine) {
  Pulse(5);
  pic.Acknowledge();
  Pulse(3);
  pic.Acknowledge();
  pic.Out(0x20, 0x65);  // specific EOI, level 5
  EXPECT_EQ(pic.MasterInService(), 0x08);
}

TEST_F(Pic8259Test, CascadeServesTheSlaveThroughMasterLine2) {
  Pulse(10);
  pic.Out(0x20, kReadIrr);
  EXPECT_EQ(pic.In(0x20) & 0x04, 0x04);  // the slave's output on IRQ 2
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x72));
  EXPECT_EQ(pic.MasterInService(), 0x04);
  EXPECT_EQ(pic.SlaveInService(), 0x04);

  // Until the master hears its EOI the cascade blocks further slave lines.
  Pulse(8);
  pic.Out(0xA0, kEoi);
  EXPECT_FALSE(pic.InterruptPending());
  pic.Out(0x20, kEoi);
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x70));

  // Masking the cascade line at the master masks the whole slave.
  pic.Out(0xA0, kEoi);
  pic.Out(0x20, kEoi);
  pic.Out(0x21, 0x04);
  Pulse(9);
  EXPECT_FALSE(pic.InterruptPending());
}

TEST_F(Pic8259Test, InitialisationSetsTheVectorBase) {
  pic.Out(0x20, 0x11);  // ICW1: edge, cascade, ICW4 follows
  pic.Out(0x21, 0x50);  // ICW2: vectors 50h-57h
  pic.Out(0x21, 0x04);  // ICW3
  pic.Out(0x21, 0x01);  // ICW4
  EXPECT_EQ(pic.In(0x21), 0x00);
  Pulse(1);
  EXPECT_EQ(pic.Acknowledge(), std::optional<std::uint8_t>(0x51));
  pic.Out(0x21, 0xFF);  // after the sequence the data port is the mask again
  EXPECT_EQ(pic.In(0x21), 0xFF);
}

}  // namespace
