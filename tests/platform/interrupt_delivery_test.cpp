// Interrupt delivery on the virtual PC: when requests reach the handlers, in
// what state the CPU runs them, and how the machine's boundaries behave.

#include <gtest/gtest.h>

#include <vector>

#include "platform/cpu.h"
#include "platform/machine.h"
#include "platform/pic8259.h"
#include "rig/rig.h"

namespace {

constexpr std::uint8_t kEoi = 0x20;

// What the test handlers saw, in order.
struct HandlerLog {
  std::vector<int> calls;
  std::vector<bool> flagDuringCall;
  int raiseFromHandler = -1;  // IRQ the first handler raises before it ends
};
HandlerLog* log_ = nullptr;

void Record(int irq) {
  log_->calls.push_back(irq);
  log_->flagDuringCall.push_back(CpuInterruptFlag());
}

void Irq3Handler() {
  Record(3);
  if (log_->raiseFromHandler >= 0) {
    CurrentMachine().pic().SetIrqLine(log_->raiseFromHandler, true);
    // Port I/O inside the handler is a boundary, but nothing may nest.
    PortIn(0x21);
    log_->calls.push_back(-1);
  }
  PortOut(0x20, kEoi);
}

void Irq4Handler() {
  Record(4);
  PortOut(0x20, kEoi);
}

void Irq4HandlerWithoutEoi() {
  Record(4);
}

void Irq10Handler() {
  Record(10);
  PortOut(0xA0, kEoi);
  PortOut(0x20, kEoi);
}

RigOptions WithoutUarts() {
  RigOptions options;
  options.uarts.clear();
  return options;
}

Registers WithAx(std::uint16_t ax) {
  Registers regs;
  regs.ax = ax;
  return regs;
}

class InterruptDeliveryTest : public ::testing::Test {
 protected:
  InterruptDeliveryTest() : rig_(WithoutUarts()) {
    log_ = &log;
    SetVector(0x0B, Irq3Handler);
    SetVector(0x0C, Irq4Handler);
    SetVector(0x72, Irq10Handler);
    PortOut(0x21, 0x00);  // every line open
    PortOut(0xA1, 0x00);
  }
  ~InterruptDeliveryTest() override { log_ = nullptr; }

  void Raise(int irq) { rig_.machine().pic().SetIrqLine(irq, true); }
  void Lower(int irq) { rig_.machine().pic().SetIrqLine(irq, false); }

  TestMachine rig_;
  HandlerLog log;
};

TEST_F(InterruptDeliveryTest, RequestInsideDisabledSectionRunsWhenFlagIsRestored) {
  bool wasOn = CpuInterruptsOff();
  Raise(4);
  PortIn(0x21);  // a boundary with the flag off delivers nothing
  IdleCall();
  EXPECT_TRUE(log.calls.empty());

  CpuRestoreInterrupts(wasOn);
  EXPECT_EQ(log.calls, std::vector<int>{4});
  EXPECT_TRUE(CpuInterruptFlag());
}

TEST_F(InterruptDeliveryTest, NestedDisabledSectionsKeepTheFlagOffUntilTheOuterOneEnds) {
  bool outer = CpuInterruptsOff();
  bool inner = CpuInterruptsOff();
  Raise(4);
  CpuRestoreInterrupts(inner);
  EXPECT_TRUE(log.calls.empty());
  CpuRestoreInterrupts(outer);
  EXPECT_EQ(log.calls, std::vector<int>{4});
}

TEST_F(InterruptDeliveryTest, HandlerRunsWithTheFlagOffAndNothingNests) {
  log.raiseFromHandler = 4;  // higher priority than 3, raised while 3 is served
  Raise(3);
  PortIn(0x21);
  // IRQ 4 waits for IRQ 3's handler to return, then runs.
  EXPECT_EQ(log.calls, (std::vector<int>{3, -1, 4}));
  EXPECT_EQ(log.flagDuringCall, (std::vector<bool>{false, false}));
  EXPECT_TRUE(CpuInterruptFlag());
}

TEST_F(InterruptDeliveryTest, RequestsWaitForTheEndOfInterrupt) {
  SetVector(0x0C, Irq4HandlerWithoutEoi);
  Raise(3);
  Raise(4);
  CpuInterruptsOff();
  CpuRestoreInterrupts(true);
  // IRQ 3 has priority; IRQ 4's handler leaves it in service and so it
  // blocks itself and everything below it.
  EXPECT_EQ(log.calls, (std::vector<int>{3, 4}));
  Lower(4);
  Raise(4);
  Raise(5);
  PortIn(0x21);
  EXPECT_EQ(log.calls, (std::vector<int>{3, 4}));

  // Only a higher-priority line gets through until the EOI.
  Lower(3);
  Raise(3);
  PortIn(0x21);
  EXPECT_EQ(log.calls, (std::vector<int>{3, 4, 3}));

  PortOut(0x20, kEoi);  // ends IRQ 4: the latched second request runs
  EXPECT_EQ(log.calls, (std::vector<int>{3, 4, 3, 4}));
}

TEST_F(InterruptDeliveryTest, SlaveRequestsArriveThroughTheCascade) {
  Raise(10);
  EXPECT_EQ(log.calls, std::vector<int>{});  // no boundary yet
  Registers regs = WithAx(0x0100);
  Intr(0x16, regs);
  EXPECT_EQ(log.calls, std::vector<int>{10});
  EXPECT_EQ(rig_.machine().pic().MasterInService(), 0);
  EXPECT_EQ(rig_.machine().pic().SlaveInService(), 0);
}

TEST_F(InterruptDeliveryTest, UnclaimedVectorsEndTheirInterruptAtTheControllers) {
  SetVector(0x0C, GetVector(0x0D));  // a BIOS default handler
  Raise(11);                         // vector 73h, never claimed
  Raise(4);
  PortIn(0x21);
  Pic8259Pair& pic = rig_.machine().pic();
  EXPECT_EQ(pic.MasterInService(), 0);
  EXPECT_EQ(pic.SlaveInService(), 0);
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(InterruptDeliveryTest, EveryKindOfBoundaryDelivers) {
  struct Case {
    const char* name;
    void (*boundary)();
  };
  static const Case kCases[] = {
      {"port in", [] { PortIn(0x80); }},
      {"port out", [] { PortOut(0x80, 0); }},
      {"BIOS service",
       [] {
         Registers regs = WithAx(0x0F00);
         Intr(0x10, regs);
       }},
      {"idle call", [] { IdleCall(); }},
      {"tick read", [] { BiosTicks(); }},
      {"sti", [] { CpuInterruptsOn(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    log.calls.clear();
    Lower(4);
    Raise(4);
    c.boundary();
    EXPECT_EQ(log.calls, std::vector<int>{4});
  }
}

TEST(BiosTickReadTest, ASpinOnTheTickCountLetsTimePass) {
  TestMachine rig;
  std::uint32_t start = BiosTicks();
  int reads = 0;
  while (BiosTicks() - start < 3 && reads < 100000) ++reads;
  EXPECT_EQ(BiosTicks() - start, 3u);
  EXPECT_LT(reads, 100000);
}

}  // namespace
