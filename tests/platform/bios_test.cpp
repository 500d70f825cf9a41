// The BIOS as the door meets it: the video services per adapter, the model
// byte and configuration table per machine class, the tick count, the
// cursor, the keyboard buffer and the wake-up service.

#include "platform/bios.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/cpu.h"
#include "platform/machine.h"
#include "platform/wake_service.h"
#include "rig/rig.h"

namespace {

RigOptions Options(AdapterKind adapter, MachineClass machineClass = MachineClass::kAt) {
  RigOptions options;
  options.adapter = adapter;
  options.machineClass = machineClass;
  options.uarts.clear();
  return options;
}

Registers Call(std::uint8_t number, std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0) {
  Registers regs;
  regs.ax = ax;
  regs.bx = bx;
  regs.cx = cx;
  Intr(number, regs);
  return regs;
}

TEST(BiosVideoTest, EachAdapterAnswersAsItsBoard) {
  // What the display tests see: the mode; whether the state-size call (1Ch),
  // the video-addressing call (12h BL=32h) and the combination code (1Ah)
  // are answered; and the EGA information (12h BL=10h): -1 when the call
  // leaves the registers alone, else the monitor kind in BH.
  struct Case {
    const char* name;
    AdapterKind adapter;
    std::uint8_t mode;
    bool stateSize, addressing, combination;
    int egaMonitor;
  };
  const Case kCases[] = {
      {"MDA", AdapterKind::kMda, 7, false, false, false, -1},
      {"CGA", AdapterKind::kCga, 3, false, false, false, -1},
      {"EGA colour", AdapterKind::kEgaColour, 3, false, false, false, 0},
      {"EGA mono", AdapterKind::kEgaMono, 7, false, false, false, 1},
      {"MCGA", AdapterKind::kMcga, 3, false, true, true, -1},
      {"VGA", AdapterKind::kVga, 3, true, true, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestMachine rig(Options(c.adapter));
    Registers mode = Call(0x10, 0x0F00);
    EXPECT_EQ(mode.Al(), c.mode);
    EXPECT_EQ(mode.Ah(), 80);
    EXPECT_EQ(mode.Bh(), 0);
    EXPECT_EQ(Call(0x10, 0x1C00, 0, 0xFFFF).Al() == 0x1C, c.stateSize);
    EXPECT_EQ(Call(0x10, 0x1200, 0x0032).Al() == 0x12, c.addressing);
    EXPECT_EQ(Call(0x10, 0x1A00).Al() == 0x1A, c.combination);
    Registers ega = Call(0x10, 0x1200, 0xFF10, 0xFFFF);
    if (c.egaMonitor < 0) {
      EXPECT_EQ(ega.cx, 0xFFFF);
      EXPECT_EQ(ega.Bh(), 0xFF);
    } else {
      EXPECT_NE(ega.cx, 0xFFFF);
      EXPECT_EQ(ega.Bh(), c.egaMonitor);
    }
  }
}

TEST(BiosVideoTest, CursorPositionAndShapeRoundTrip) {
  TestMachine rig(Options(AdapterKind::kVga));
  Bios& bios = rig.machine().bios();
  EXPECT_EQ(Call(0x10, 0x0300).dx, 0x0000);  // top left at start
  EXPECT_TRUE(bios.Cursor().visible);

  Registers set;
  set.ax = 0x0200;
  set.dx = 0x0C27;  // row 12, column 39
  Intr(0x10, set);
  Call(0x10, 0x0100, 0, 0x2000);  // bit 5 of CH: hidden
  Registers read = Call(0x10, 0x0300);
  EXPECT_EQ(read.Dh(), 12);
  EXPECT_EQ(read.Dl(), 39);
  EXPECT_EQ(read.cx, 0x2000);
  EXPECT_EQ(bios.Cursor().column, 39);
  EXPECT_EQ(bios.Cursor().row, 12);
  EXPECT_FALSE(bios.Cursor().visible);

  Call(0x10, 0x0100, 0, 0x0607);
  EXPECT_TRUE(bios.Cursor().visible);
  // The data area shows the same cursor.
  EXPECT_EQ(ReadMemoryWord(0x40, 0x50), 0x0C27);
  EXPECT_EQ(ReadMemory(0x40, 0x49), 3);
}

TEST(BiosVideoTest, UnservicedFunctionsSetCarry) {
  TestMachine rig(Options(AdapterKind::kVga));
  EXPECT_TRUE(Call(0x10, 0x0E41).carry);
  EXPECT_TRUE(Call(0x21, 0x3000).carry);
  EXPECT_FALSE(Call(0x10, 0x0F00).carry);
}

// The PS/2 test the serial library makes, on the model byte and the table.
bool LooksLikePs2() {
  if (ReadMemory(0xF000, 0xFFFE) > 0xFC) return false;
  Registers regs;
  regs.ax = 0xC000;
  Intr(0x15, regs);
  if (regs.carry || (regs.es == 0 && regs.bx == 0)) return false;
  std::uint8_t model = ReadMemory(regs.es, regs.bx + 2);
  std::uint8_t submodel = ReadMemory(regs.es, regs.bx + 3);
  if (submodel & 0x80) return false;
  return model < 0xFC || (model == 0xFC && submodel > 3);
}

TEST(BiosSystemTest, ModelByteAndConfigurationTablePerMachineClass) {
  struct Case {
    const char* name;
    MachineClass machineClass;
    std::uint8_t modelByte;
    bool hasTable;
    bool ps2;
  };
  const Case kCases[] = {
      {"PC/XT", MachineClass::kPcXt, 0xFE, false, false},
      {"AT", MachineClass::kAt, 0xFC, true, false},
      {"PS/2", MachineClass::kPs2, 0xFC, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestMachine rig(Options(AdapterKind::kVga, c.machineClass));
    EXPECT_EQ(ReadMemory(0xF000, 0xFFFE), c.modelByte);
    Registers regs = Call(0x15, 0xC000);
    EXPECT_EQ(regs.carry, !c.hasTable);
    if (c.hasTable) {
      EXPECT_EQ(regs.Ah(), 0);
      EXPECT_EQ(ReadMemoryWord(regs.es, regs.bx), 8);  // bytes that follow
      EXPECT_EQ(ReadMemory(regs.es, regs.bx + 2), c.modelByte);
    }
    EXPECT_EQ(LooksLikePs2(), c.ps2);
  }
}

TEST(BiosTickTest, TickCountFollowsTheClockAndWrapsAtMidnight) {
  TestMachine rig(Options(AdapterKind::kVga));
  rig.clock().SetTicks(0x12345678 % kBiosTicksPerDay);
  std::uint32_t ticks = BiosTicks();
  EXPECT_EQ(ticks, 0x12345678 % kBiosTicksPerDay);
  std::uint32_t fromMemory = ReadMemoryWord(0x40, 0x6C) | ReadMemoryWord(0x40, 0x6E) << 16;
  EXPECT_EQ(fromMemory, ticks);

  rig.clock().SetTicks(kBiosTicksPerDay - 1);
  IdleCall();
  EXPECT_EQ(BiosTicks(), 0u);
  rig.clock().SetTicks(kBiosTicksPerDay - 10);
  rig.clock().AdvanceTicks(100);
  EXPECT_EQ(BiosTicks(), 90u);
}

TEST(BiosTickTest, VirtualClockTimeOfDayAndTicksAgree) {
  VirtualClock clock;
  clock.SetTicks(0);
  clock.AdvanceMs(3600u * 1000 * 13 + 61 * 1000 + 250);  // 13:01:01.25
  TimeOfDay now = clock.Now();
  EXPECT_EQ(now.hour, 13);
  EXPECT_EQ(now.minute, 1);
  EXPECT_EQ(now.second, 1);
  EXPECT_EQ(now.hundredths, 25);
  // About 18.2 ticks a second: one hour is 65543 ticks.
  clock.SetTicks(0);
  clock.AdvanceMs(3600u * 1000);
  EXPECT_EQ(clock.Ticks(), 65543u);

  // An idle call ends the current tick, whatever part of it has passed.
  clock.AdvanceMs(20);
  std::uint32_t before = clock.Ticks();
  clock.Idle();
  EXPECT_EQ(clock.Ticks(), before + 1);
  clock.Idle();
  EXPECT_EQ(clock.Ticks(), before + 2);
  EXPECT_EQ(clock.IdleCalls(), 2u);
}

// The wake-up service: what the next idle call is told, read back as the
// ticks to the wake-up that the virtual clock records.
TEST(BiosWakeTest, IdleCallSleepsToTheEarliestRequestThatCounts) {
  constexpr std::uint32_t kNow = 1000;
  struct Step {
    std::uint32_t tick;
    WakeFor what;
  };
  struct Case {
    const char* name;
    std::vector<Step> requests;
    bool screenSeen;
    std::uint32_t ticksToWake;
  } cases[] = {
      {"nothing asked: the next tick", {}, true, 1},
      {"one request", {{kNow + 300, WakeFor::kProgram}}, true, 300},
      {"the earliest of several",
       {{kNow + 300, WakeFor::kProgram}, {kNow + 20, WakeFor::kProgram}},
       true,
       20},
      {"the screen while seen",
       {{kNow + 300, WakeFor::kProgram}, {kNow + 19, WakeFor::kLocalScreen}},
       true,
       19},
      {"not the screen while unseen",
       {{kNow + 300, WakeFor::kProgram}, {kNow + 19, WakeFor::kLocalScreen}},
       false,
       300},
      {"a tick that has come", {{kNow, WakeFor::kProgram}}, true, 0},
      {"a tick that has passed", {{kNow - 5, WakeFor::kProgram}}, true, 0},
      {"at most about an hour", {{kNow + 200000, WakeFor::kProgram}}, true, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine rig(Options(AdapterKind::kVga));
    rig.clock().SetTicks(kNow);
    rig.clock().SetScreenSeen(c.screenSeen);
    for (const Step& step : c.requests) BiosWakeAtTick(step.tick, step.what);
    IdleCall();
    EXPECT_EQ(rig.clock().LastIdleWakeTicks(), c.ticksToWake);
    EXPECT_EQ(BiosTicks(), kNow + 1) << "the virtual clock moves one tick";
    // A request holds for one idle call.
    IdleCall();
    EXPECT_EQ(rig.clock().LastIdleWakeTicks(), 1u);
  }
}

// More timers than the plan keeps: the latest end gives way, so the ones that
// expire first still wake the idle calls on time.
TEST(BiosWakeTest, PastTheTimersKeptTheLatestIsForgotten) {
  WakePlan plan;
  for (std::uint32_t lastTick = 100; lastTick < 116; ++lastTick) plan.TimerRuns(lastTick);
  plan.TimerRuns(50);
  for (std::uint32_t now : {0u, 51u}) {
    plan.RequestWake(2000, WakePlan::Kind::kProgram);
    std::uint32_t expected = now == 0 ? 51 : 50;  // to tick 51, then to tick 101
    EXPECT_EQ(plan.TakeTicksToWake(now, true), expected) << "from tick " << now;
  }
}

TEST(BiosWakeTest, RequestsAndTimersAcrossMidnight) {
  TestMachine rig(Options(AdapterKind::kVga));
  rig.clock().SetTicks(kBiosTicksPerDay - 10);
  BiosWakeAtTick(30);
  IdleCall();
  EXPECT_EQ(rig.clock().LastIdleWakeTicks(), 40u);

  // A timer through tick 4 of the new day: no sleep past the start of tick 5.
  BiosTimerRunning(4);
  BiosWakeAtTick(30);
  IdleCall();
  EXPECT_EQ(rig.clock().LastIdleWakeTicks(), 14u);
  rig.clock().SetTicks(5);
  BiosWakeAtTick(30);
  IdleCall();
  EXPECT_EQ(rig.clock().LastIdleWakeTicks(), 25u) << "the timer has expired";
}

class CountingHooks : public OutsideHooks {
 public:
  void BeforeWait() override {
    if (++waits == 3) CurrentMachine().bios().PushKey('y', 0x15);
  }
  int waits = 0;
};

TEST(BiosKeyboardTest, TestAndReadWithScanCodes) {
  TestMachine rig(Options(AdapterKind::kVga));
  EXPECT_TRUE(Call(0x16, 0x0100).zero);
  rig.PushKey('A');
  rig.PushExtendedKey(0x3B);
  Registers test = Call(0x16, 0x0100);
  EXPECT_FALSE(test.zero);
  EXPECT_EQ(test.ax, 0x1E41);
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x1E41);  // the test left it there
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x3B00);
  EXPECT_TRUE(Call(0x16, 0x0100).zero);
}

TEST(BiosKeyboardTest, ReadWaitsThroughTheIdleCall) {
  CountingHooks hooks;
  MachineConfig config;
  config.hooks = &hooks;
  Machine machine(config);
  MachineScope scope(machine);
  EXPECT_EQ(Call(0x16, 0x0000).ax, 0x1579);
  EXPECT_EQ(hooks.waits, 3);
}

}  // namespace
