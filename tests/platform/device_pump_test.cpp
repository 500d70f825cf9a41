// The machine pumps a device only when it has something new: a line is left
// alone by boundaries at which nothing happened, and looked at again after a
// clock wait or the line's own notice.

#include <gtest/gtest.h>

#include <memory>

#include "platform/cpu.h"
#include "platform/machine.h"

namespace {

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t kLsr = kBase + 5;
constexpr std::uint8_t kDataReady = 0x01;

// A line that counts how often the UART looks at it.
class CountingLine : public SerialLine {
 public:
  bool Receive(LineByte& byte) override {
    ++looks;
    if (waiting == 0) return false;
    --waiting;
    byte = LineByte{'k', 0};
    return true;
  }
  bool Transmit(std::uint8_t) override { return true; }
  ModemInputs Inputs() override { return {true, true, true, false}; }
  void SetOutputs(bool, bool, bool, bool) override {}

  // A byte arrives; `notice` says whether the line tells the UART.
  void Arrive(bool notice) {
    ++waiting;
    if (notice) NoteChange();
  }

  int looks = 0;
  int waiting = 0;
};

struct PumpTest : ::testing::Test {
  PumpTest() {
    MachineConfig config;
    UartWiring wiring = StandardUartWiring(1);
    wiring.line = line;
    config.uarts.push_back(wiring);
    machine = std::make_unique<Machine>(std::move(config));
    scope = std::make_unique<MachineScope>(*machine);
    IdleCall();  // the start's look at the line
  }
  std::shared_ptr<CountingLine> line = std::make_shared<CountingLine>();
  std::unique_ptr<Machine> machine;
  std::unique_ptr<MachineScope> scope;
};

TEST_F(PumpTest, BoundariesWithNothingNewLeaveTheLineAlone) {
  const int before = line->looks;
  for (int i = 0; i < 1000; ++i) PortIn(0x80);
  EXPECT_EQ(line->looks, before);
  IdleCall();
  EXPECT_GT(line->looks, before) << "a clock wait is a moment the host may have moved the line";
}

TEST_F(PumpTest, ANoticedByteIsSeenAtTheNextBoundaryAnUnnoticedOneAfterAWait) {
  line->Arrive(true);
  PortIn(0x80);
  EXPECT_EQ(PortIn(kLsr) & kDataReady, kDataReady);
  PortIn(kBase);  // RBR: the receiver is empty again

  line->Arrive(false);
  for (int i = 0; i < 10; ++i) PortIn(0x80);
  EXPECT_EQ(PortIn(kLsr) & kDataReady, 0) << "a line changes outside waits only with a notice";
  BiosTicks();
  PortIn(0x80);
  EXPECT_EQ(PortIn(kLsr) & kDataReady, kDataReady);
}

}  // namespace
