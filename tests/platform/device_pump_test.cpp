// The machine pumps a device only when it has something new: a line is left
// alone by boundaries at which nothing happened, and looked at again after a
// clock wait or the line's own notice.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
  bool Transmit(std::uint8_t byte) override {
    if (room == 0) return false;
    if (room > 0) --room;
    sent += static_cast<char>(byte);
    return true;
  }
  ModemInputs Inputs() override { return {true, true, true, false}; }
  void SetOutputs(bool, bool, bool, bool) override {}

  // A byte arrives; `notice` says whether the line tells the UART.
  void Arrive(bool notice) {
    ++waiting;
    if (notice) NoteChange();
  }

  int looks = 0;
  int waiting = 0;
  int room = -1;  // bytes it takes before it refuses; -1: all
  std::string sent;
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

int thrEmptyInterrupts = 0;

void CountThrEmpty() {
  if ((PortIn(kBase + 2) & 0x0F) == 0x02) ++thrEmptyInterrupts;
  PortOut(0x20, 0x20);
}

// The transmit FIFO stands in for the time bytes take on the wire: a short
// burst waits while the program only does port I/O and leaves, with its THR
// empty interrupt, at the program's next service or clock read; a full FIFO
// leaves at the next access to the chip.
TEST_F(PumpTest, AShortBurstWaitsForAServiceOrTheClockAFullOneGoesAtOnce) {
  constexpr std::uint8_t kThrEmpty = 0x20;
  PortOut(kBase + 2, 0x01);  // FIFO on
  SetVector(0x0C, CountThrEmpty);
  PortOut(kBase + 4, 0x0B);  // DTR, RTS, OUT2
  PortOut(0x21, static_cast<std::uint8_t>(PortIn(0x21) & ~0x10));
  PortOut(kBase + 1, 0x02);  // THR empty interrupt, at once while THR is empty
  thrEmptyInterrupts = 0;

  for (char c : std::string("abc")) PortOut(kBase, static_cast<std::uint8_t>(c));
  for (int i = 0; i < 100; ++i) PortIn(0x80);
  EXPECT_EQ(PortIn(kLsr) & kThrEmpty, 0);
  EXPECT_EQ(line->sent, "");
  Registers regs;
  regs.SetAh(0x0F);  // a BIOS service: the video mode
  Intr(0x10, regs);
  EXPECT_EQ(line->sent, "abc");
  EXPECT_EQ(thrEmptyInterrupts, 1);

  const std::string sixteen = "0123456789abcdef";
  for (char c : sixteen) PortOut(kBase, static_cast<std::uint8_t>(c));
  EXPECT_EQ(PortIn(kLsr) & kThrEmpty, kThrEmpty);
  EXPECT_EQ(line->sent, "abc" + sixteen);
  EXPECT_EQ(thrEmptyInterrupts, 2);

  PortOut(kBase, 'x');
  PortOut(kBase, 'y');
  PortIn(0x80);
  EXPECT_EQ(line->sent, "abc" + sixteen);
  BiosTicks();
  EXPECT_EQ(line->sent, "abc" + sixteen + "xy");
}

// A device that keeps what is written to it.
class WriteRecorder : public IoDevice {
 public:
  std::uint8_t In(std::uint16_t) override { return 0xFF; }
  void Out(std::uint16_t, std::uint8_t value) override { written += static_cast<char>(value); }
  std::string written;
};

// The bytes of a burst that the bus stores straight into a transmit FIFO
// reach their own chip's line in order: with two chips taking bursts by
// turns, with the FIFO's ring starting part-way and wrapping, and with the
// data port mapped to another device in the middle of a burst.
TEST(BusWindow, BurstBytesReachTheirOwnLineInOrder) {
  constexpr std::uint16_t kCom2 = 0x2F8;
  auto line1 = std::make_shared<CountingLine>();
  auto line2 = std::make_shared<CountingLine>();
  MachineConfig config;
  for (auto [number, line] : {std::pair{1, line1}, std::pair{2, line2}}) {
    UartWiring wiring = StandardUartWiring(number);
    wiring.line = line;
    config.uarts.push_back(wiring);
  }
  Machine machine(std::move(config));
  MachineScope scope(machine);
  PortOut(kBase + 2, 0x01);  // FIFOs on
  PortOut(kCom2 + 2, 0x01);
  auto send = [](std::uint16_t port, std::string_view bytes) {
    for (char c : bytes) PortOut(port, static_cast<std::uint8_t>(c));
  };

  for (char c = 'a'; c < 'i'; ++c) {
    PortOut(kBase, static_cast<std::uint8_t>(c));
    PortOut(kCom2, static_cast<std::uint8_t>(c - 'a' + 'A'));
  }
  BiosTicks();
  EXPECT_EQ(line1->sent, "abcdefgh");
  EXPECT_EQ(line2->sent, "ABCDEFGH");

  // The line takes three of eight: five stay from the ring's fourth slot on,
  // and the next burst fills it to its end and wraps.
  line1->sent.clear();
  line1->room = 3;
  send(kBase, "abcdefgh");
  BiosTicks();
  EXPECT_EQ(line1->sent, "abc");
  line1->room = -1;
  send(kBase, "ijklmnopq");
  BiosTicks();
  EXPECT_EQ(line1->sent, "abcdefghijklmnopq");

  WriteRecorder recorder;
  line1->sent.clear();
  send(kBase, "rs");
  machine.MapPorts(kBase, 1, &recorder);
  PortOut(kBase, 't');
  EXPECT_EQ(recorder.written, "t");
  PortIn(kLsr);  // the chip's other ports are still its own
  BiosTicks();
  EXPECT_EQ(line1->sent, "rs");
}

}  // namespace
