// The test rig and the machine's wiring of UARTs: a scripted caller line on a
// UART at its base and IRQ, scripted sysop keys and the screen read back.

#include "rig/rig.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/cpu.h"
#include "platform/uart16550.h"

namespace {

constexpr std::uint16_t kCom2 = 0x2F8;
constexpr std::uint8_t kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5;

std::string* received = nullptr;

// A minimal receive service for COM2 on IRQ 3.
void Com2Service() {
  while (!(PortIn(kCom2 + kIir) & 0x01)) {
    while (PortIn(kCom2 + kLsr) & 0x01) received->push_back(static_cast<char>(PortIn(kCom2)));
  }
  PortOut(0x20, 0x20);
}

RigOptions TwoPorts() {
  RigOptions options;
  RigUart com2;
  com2.comNumber = 2;
  com2.model = UartModel::k16450;
  com2.base = kCom2;
  com2.irq = 3;
  com2.divisor = 12;
  options.uarts.push_back(com2);
  return options;
}

TEST(RigTest, UartsSitAtTheirBasesWithTheirLines) {
  TestMachine rig(TwoPorts());
  ASSERT_NE(rig.machine().uart(1), nullptr);
  ASSERT_NE(rig.machine().uart(2), nullptr);
  EXPECT_EQ(rig.machine().uart(3), nullptr);
  EXPECT_EQ(rig.machine().uart(2)->model(), UartModel::k16450);
  EXPECT_EQ(&rig.machine().uart(2)->line(), &rig.line(2));
  EXPECT_EQ(rig.line(2).divisor(), 12);
  EXPECT_EQ(PortIn(0x3E8 + kLsr), 0xFF);  // COM3 is not wired
}

TEST(RigTest, CallerBytesArriveUnderInterruptAndOutputReachesTheLine) {
  TestMachine rig(TwoPorts());
  std::string bytes;
  received = &bytes;
  SetVector(0x0B, Com2Service);
  PortOut(kCom2 + kMcr, 0x0B);  // DTR, RTS, OUT2
  PortOut(kCom2 + kIer, 0x01);  // received data
  PortOut(0x21, PortIn(0x21) & ~0x08);

  rig.line(2).PushInput("hello");
  IdleCall();
  EXPECT_EQ(bytes, "hello");
  EXPECT_EQ(rig.line(2).PendingInput(), 0u);
  EXPECT_TRUE(rig.line(2).dtr());
  EXPECT_TRUE(rig.line(2).out2());

  rig.line(2).SetAcceptLimit(1);
  PortOut(kCom2, 'o');
  PortIn(0x80);  // any boundary moves the byte on
  PortOut(kCom2, 'k');
  IdleCall();
  EXPECT_EQ(rig.line(2).TakeOutput(), "o");
  EXPECT_EQ(PortIn(kCom2 + kLsr) & 0x20, 0);  // 'k' waits in THR while the line is full
  rig.line(2).SetAcceptLimit(-1);
  IdleCall();
  EXPECT_EQ(rig.line(2).Output(), "k");

  PortOut(kCom2 + kLcr, 0x43);  // break on
  PortOut(kCom2 + kLcr, 0x03);
  EXPECT_EQ(rig.line(2).breaks(), 1);
  EXPECT_FALSE(rig.line(2).breakOn());

  PortOut(kCom2 + kMcr, 0x0A);  // DTR off: the caller is hung up
  EXPECT_EQ(rig.line(2).hangUps(), 1);
  received = nullptr;
}

TEST(RigTest, KeysCarryTheirScanCodes) {
  TestMachine rig;
  rig.PushKeys("aZ\r");
  rig.PushExtendedKey(0x44);
  Registers regs;
  std::uint16_t keys[4];
  for (std::uint16_t& key : keys) {
    regs.ax = 0x0000;
    Intr(0x16, regs);
    key = regs.ax;
  }
  EXPECT_EQ(keys[0], 0x1E61);
  EXPECT_EQ(keys[1], 0x2C5A);
  EXPECT_EQ(keys[2], 0x1C0D);
  EXPECT_EQ(keys[3], 0x4400);
}

TEST(RigTest, ScreenReadsBackAsText) {
  TestMachine rig;
  WriteMemoryWord(0xB800, 160 * 4 + 2, 0x1F41);
  EXPECT_EQ(rig.RowText(5), " A");
  EXPECT_EQ(rig.Row(5).size(), 80u);
  EXPECT_EQ(rig.CharAt(2, 5), 'A');
  EXPECT_EQ(rig.AttrAt(2, 5), 0x1F);
}

TEST(RigTest, EachTestMachineIsCurrentForItsLifetime) {
  EXPECT_FALSE(HasCurrentMachine());
  {
    TestMachine outer;
    {
      TestMachine inner;
      EXPECT_EQ(&CurrentMachine(), &inner.machine());
    }
    EXPECT_EQ(&CurrentMachine(), &outer.machine());
  }
  EXPECT_FALSE(HasCurrentMachine());
}

}  // namespace
