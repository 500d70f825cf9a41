// The port framework: the default operations, option masks, the exit
// clean-up, the machine test and the range test.

#include "comm/port_framework.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comm/serial.h"
#include "comm_fixture.h"
#include "rig/program_machine.h"
#include "rig/rig.h"

namespace {

// Checks the framework from the bare defaults up to a whole program run. With only
// PortFrameworkInit called, each listed operation must report 8905 and leave the UART alone; the
// next tests take the option, range, memory and machine helpers by themselves. The exit tests
// leave ports open when RunProgram's body returns and look at what the clean-up did. They share
// closedSlots and earlierRoutineRan with the two recording routines, and an exit routine must be
// installed before the framework starts if the framework is to hand on to it.
TEST(PortFrameworkDefaults, EveryOperationRecordsNoDriver) {
  ProgramMachine rig;
  PortFrameworkInit();
  ComPort record;
  ComPort* port = &record;
  ComPort* ref = nullptr;
  std::int32_t baud = 0;
  std::uint8_t b1 = 0, b2 = 0, b3 = 0;
  bool f1 = false, f2 = false;
  std::uint16_t w1 = 0, w2 = 0, w3 = 0, w4 = 0;
  UartSnapshot snapshot;
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"InitPort", [&] { InitPort(ref, 0, 9600, 0, 8, 1, 100, 100, 0); }},
      {"OpenPort", [&] { OpenPort(ref, 0, 100, 100); }},
      {"ClosePort", [&] { ClosePort(ref); }},
      {"SetLine", [&] { SetLine(port, 9600, 0, 8, 1); }},
      {"GetLine", [&] { GetLine(port, baud, b1, b2, b3, true); }},
      {"SetModemControl", [&] { SetModemControl(port, true, true); }},
      {"GetModemControl", [&] { GetModemControl(port, f1, f2); }},
      {"GetChar", [&] { GetChar(port, b1); }},
      {"PeekChar", [&] { PeekChar(port, b1, 1); }},
      {"PutChar", [&] { PutChar(port, 'A'); }},
      {"KickTransmit", [&] { KickTransmit(port); }},
      {"CharReady", [&] { EXPECT_FALSE(CharReady(port)); }},
      {"TxReady", [&] { EXPECT_FALSE(TxReady(port)); }},
      {"SendBreak", [&] { SendBreak(port); }},
      {"EnableInterrupts", [&] { EnableInterrupts(port, true); }},
      {"DisableInterrupts", [&] { DisableInterrupts(port, true); }},
      {"SaveUart", [&] { SaveUart(port, snapshot); }},
      {"RestoreUart", [&] { RestoreUart(port, snapshot); }},
      {"ReadLineStatus", [&] { EXPECT_EQ(ReadLineStatus(port), 0); }},
      {"GetModemStatus", [&] { EXPECT_EQ(GetModemStatus(port), 0); }},
      {"SetHardwareFlow", [&] { SetHardwareFlow(port, true, 50, 20, 0x0A); }},
      {"HardwareFlowState", [&] { EXPECT_EQ(HardwareFlowState(port), 0); }},
      {"SetSoftwareFlow", [&] { SetSoftwareFlow(port, true, 50, 20, 1); }},
      {"SoftwareFlowState", [&] { EXPECT_EQ(SoftwareFlowState(port), 0); }},
      {"SetFlowChars", [&] { SetFlowChars(port, 1, 2, true); }},
      {"GetBufferStatus", [&] { GetBufferStatus(port, w1, w2, w3, w4); }},
      {"FlushBuffers", [&] { FlushBuffers(port, true, true); }},
      {"SetPortResources", [&] { SetPortResources(0, 0x2F8, 3, 0x0B); }},
      {"SetDtr", [&] { SetDtr(port, true); }},
      {"CarrierPresent", [&] { EXPECT_FALSE(CarrierPresent(port)); }},
      {"OutputFree", [&] { EXPECT_EQ(OutputFree(port), 0); }},
      {"DrainOutput", [&] { DrainOutput(port, 100); }},
  };
  for (const auto& [name, call] : calls) {
    // Cleared before each call, so that an 8905 left by the call before cannot pass for this one's
    // result.
    PortStatus = 0;
    call();
    EXPECT_EQ(PortStatus, 8905) << name;
  }
  EXPECT_EQ(ref, nullptr);
  // 0x03 is DTR and RTS without OUT2; a driver that had opened the port would have left 0x0B.
  EXPECT_EQ(Reg(0x3F8, 4), 0x03) << "the UART was not touched";
}

TEST(PortFrameworkOptions, ClearOptionsKeepsTheProtectedBit) {
  struct Case {
    std::uint16_t options, mask, expected;
  };
  // The mask names the bits to clear, except 0x1000, which stays whatever the mask says. So 0x0077
  // without 0x0030 is 0x0047, while 0x1077 under a full mask keeps just 0x1000.
  const Case cases[] = {
      {0x0077, 0x0030, 0x0047},  // what the door's start-up clears
      {0x1077, 0xFFFF, 0x1000},
      {0x0077, 0xFFFF, 0x0000},
      {0x1077, 0x1000, 0x1077},
  };
  for (const Case& c : cases) {
    ComPort port;
    port.options = c.options;
    // An arbitrary value that must still be there afterwards: ClearOptions reports nothing through
    // PortStatus.
    PortStatus = 1234;
    ClearOptions(&port, c.mask);
    EXPECT_EQ(port.options, c.expected) << std::hex << c.options << " mask " << c.mask;
    EXPECT_EQ(PortStatus, 1234);
  }
}

TEST(PortFrameworkRange, InRangeIncludesBothBounds) {
  EXPECT_TRUE(InRange(10, 10, 65521));
  EXPECT_TRUE(InRange(65521, 10, 65521));
  EXPECT_FALSE(InRange(9, 10, 65521));
  EXPECT_FALSE(InRange(65522, 10, 65521));
}

TEST(PortFrameworkMemory, ReleaseBlockEmptiesTheVariable) {
  TestMachine rig;
  const std::uint32_t before = HeapMemAvail();
  void* block = nullptr;
  ASSERT_TRUE(TryAllocate(block, 1000));
  EXPECT_NE(block, nullptr);
  ReleaseBlock(block, 1000);
  EXPECT_EQ(block, nullptr);
  ReleaseBlock(block, 1000);  // an empty variable is no error
  // The same total as at the start shows that the block was given back once, and that the second
  // release did not count it again.
  EXPECT_EQ(HeapMemAvail(), before);
}

TEST(PortFrameworkMachine, Ps2ClassFromTheModelAndConfigurationTable) {
  struct Case {
    MachineClass machineClass;
    bool ps2;
  };
  for (const Case c : {Case{MachineClass::kPcXt, false}, Case{MachineClass::kAt, false},
                       Case{MachineClass::kPs2, true}}) {
    RigOptions options;
    options.machineClass = c.machineClass;
    // IsPs2Machine takes no argument and asks the machine in place at that moment, so this one has
    // to be alive during the check.
    TestMachine rig(options);
    EXPECT_EQ(IsPs2Machine(), c.ps2) << static_cast<int>(c.machineClass);
  }
}

// The exit clean-up, seen from a program run: the order in which it closes
// ports, and that it hands on to the exit routine in front of it.
std::vector<int>* closedSlots = nullptr;
// Set by EarlierExitRoutine and cleared in the fixture's constructor, so a run in one test does
// not show in the next.
bool earlierRoutineRan = false;

// Stands in for a port's close routine. The slot is noted first, because ClosePort empties the
// reference and the record cannot be reached through it afterwards.
void RecordingClose(ComPort*& port) {
  closedSlots->push_back(port->registrySlot);
  ClosePort(port);
}
void EarlierExitRoutine() {
  earlierRoutineRan = true;
}

// Wires COM1 and COM2 on separate interrupts and points closedSlots at its own vector for the
// length of one test. RecordingClose writes through that pointer, so it may run only while a
// fixture object exists.
class PortExitCleanupTest : public CommTest {
 protected:
  PortExitCleanupTest() {
    RigOptions options;
    options.uarts = {RigUart{1, UartModel::k16550A, 0x3F8, 4, 3},
                     RigUart{2, UartModel::k16450, 0x2F8, 3, 3}};
    Build(options);
    closedSlots = &closed;
    earlierRoutineRan = false;
  }
  ~PortExitCleanupTest() override { closedSlots = nullptr; }
  std::vector<int> closed;
};

TEST_F(PortExitCleanupTest, ClosesEveryOpenPortLowestSlotFirst) {
  const std::uint32_t heapBefore = HeapMemAvail();
  const InterruptHandler com1Vector = GetVector(0x0C);
  RunProgram([&] {
    ComPort* com2 = nullptr;
    ComPort* com1 = nullptr;
    // COM2 is opened first on purpose: it gets slot 1 and COM1 slot 2, so the closing order 1, 2
    // proves that slots decide and not COM numbers.
    OpenPort(com2, 1, 100, 100);
    OpenPort(com1, 0, 100, 100);
    EXPECT_EQ(com2->registrySlot, 1);
    EXPECT_EQ(com1->registrySlot, 2);
    com1->closeProc = RecordingClose;
    com2->closeProc = RecordingClose;
    // The program ends with both ports open, which leaves closing them to the exit clean-up.
    return 0;
  });
  EXPECT_EQ(closed, (std::vector<int>{1, 2}));
  for (int slot = 1; slot <= kRegistrySlots; ++slot) EXPECT_EQ(PortRegistry[slot], nullptr);
  EXPECT_EQ(HeapMemAvail(), heapBefore);
  EXPECT_EQ(GetVector(0x0C), com1Vector);
  EXPECT_FALSE(line(1).out2());
  EXPECT_FALSE(line(2).out2());
}

TEST_F(PortExitCleanupTest, HandsOnToTheEarlierRoutineWithNoPortOpen) {
  Build(RigOptions{});
  // Build has already started the framework once. Installing the routine and then starting the
  // framework again puts the clean-up in front of it, so the clean-up is what has to call it.
  SetExitProc(EarlierExitRoutine);
  PortFrameworkInit();
  UartDriverInit();
  EXPECT_EQ(RunProgram([] { return 3; }), 3);
  EXPECT_TRUE(earlierRoutineRan);
  EXPECT_TRUE(closed.empty());
}

TEST_F(PortExitCleanupTest, StartingTheFrameworkTwiceStillEndsTheChain) {
  Build(RigOptions{});
  SetExitProc(EarlierExitRoutine);
  PortFrameworkInit();
  // If this second start kept the framework's own clean-up as the routine to call next, the exit
  // chain would run in a circle and RunProgram would not return.
  PortFrameworkInit();
  UartDriverInit();
  EXPECT_EQ(RunProgram([] {
              ComPort* port = nullptr;
              OpenPort(port, 0, 100, 100);
              port->closeProc = RecordingClose;
              return 4;
            }),
            4);
  EXPECT_TRUE(earlierRoutineRan);
  // One entry: although the framework was started more than once, the port is closed a single
  // time.
  EXPECT_EQ(closed, (std::vector<int>{1}));
}

}  // namespace
