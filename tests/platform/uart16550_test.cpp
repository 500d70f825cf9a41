#include "platform/uart16550.h"

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "rig/rig.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::uint16_t kBase = 0x2F8;

// Register offsets as the driver uses them.
constexpr std::uint8_t kData = 0, kIer = 1, kIir = 2, kFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5,
                       kMsr = 6, kScratch = 7;

// A line whose every call the test can see and steer.
class RecordingLine : public SerialLine {
 public:
  struct Outputs {
    bool dtr, rts, out1, out2;
    bool operator==(const Outputs&) const = default;
  };

  void Push(std::string_view bytes) {
    for (char c : bytes) input.push_back(LineByte{static_cast<std::uint8_t>(c), 0});
  }

  bool Receive(LineByte& byte) override {
    if (input.empty()) return false;
    byte = input.front();
    input.pop_front();
    return true;
  }
  std::size_t TransmitBurst(const std::uint8_t* bytes, std::size_t count) override {
    ++bursts;
    return SerialLine::TransmitBurst(bytes, count);
  }
  bool Transmit(std::uint8_t byte) override {
    if (acceptLimit == 0) return false;
    if (acceptLimit > 0) --acceptLimit;
    sent.push_back(static_cast<char>(byte));
    return true;
  }
  ModemInputs Inputs() override { return inputs; }
  void SetOutputs(bool dtr, bool rts, bool out1, bool out2) override {
    outputs.push_back({dtr, rts, out1, out2});
  }
  void SetFormat(std::uint16_t divisor, std::uint8_t lineControl) override {
    formats.emplace_back(divisor, lineControl);
  }
  void SetBreak(bool on) override { breaks.push_back(on); }

  std::deque<LineByte> input;
  std::string sent;
  int bursts = 0;         // TransmitBurst calls
  long acceptLimit = -1;  // bytes the line still takes; -1 is no limit
  ModemInputs inputs{true, true, true, false};
  std::vector<Outputs> outputs;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> formats;
  std::vector<bool> breaks;
};

// The interrupt controller's side of the chip's IRQ line: its transitions.
struct EdgeRecorder : IrqInput {
  void SetIrqLine(int irq, bool level) override {
    EXPECT_EQ(irq, 3);
    edges.push_back(level);
  }
  std::vector<bool> edges;
};

// One chip on its own line, with the IRQ line's transitions recorded.
struct Chip {
  explicit Chip(UartModel model = UartModel::k16550A, std::uint16_t divisor = 3)
      : line(std::make_shared<RecordingLine>()), uart(model, kBase, line, &irq, 3, divisor) {}

  std::uint8_t In(std::uint8_t reg) { return uart.In(kBase + reg); }
  void Out(std::uint8_t reg, std::uint8_t value) { uart.Out(kBase + reg, value); }
  // What the interrupt service would see: IIR, with the FIFO bits masked off.
  std::uint8_t Cause() { return In(kIir) & 0x0F; }

  std::shared_ptr<RecordingLine> line;
  EdgeRecorder irq;
  std::vector<bool>& irqEdges = irq.edges;
  Uart16550 uart;
};

constexpr std::uint8_t kNoInterrupt = 0x01, kModemStatus = 0x00, kThrEmpty = 0x02,
                       kReceivedData = 0x04, kLineStatus = 0x06, kTimeout = 0x0C;

TEST(Uart16550, StartsAsTheHostLeftIt) {
  Chip chip(UartModel::k16550A, 12);

  EXPECT_EQ(chip.In(kLcr), 0x03);
  EXPECT_EQ(chip.In(kMcr), 0x03);
  EXPECT_EQ(chip.In(kIer), 0x00);
  EXPECT_EQ(chip.In(kIir), 0x01);  // nothing pending, FIFOs off
  EXPECT_EQ(chip.In(kLsr), 0x60);  // THR and transmitter empty
  chip.Out(kLcr, 0x83);
  EXPECT_EQ(chip.In(kData), 12);
  EXPECT_EQ(chip.In(kIer), 0);
  chip.Out(kLcr, 0x03);

  using Outputs = RecordingLine::Outputs;
  EXPECT_EQ(chip.line->outputs, (std::vector<Outputs>{{true, true, false, false}}));
  EXPECT_EQ(chip.line->formats, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{12, 0x03}}));
  EXPECT_TRUE(chip.irqEdges.empty());
}

// Bytes written back to back into the transmit FIFO leave together, in one
// burst. A FIFO of two to fifteen bytes keeps them while the program only
// does port I/O (LSR shows it busy) and sends them once time passes (Settle:
// a service or the clock); a full one, or a lone byte, goes at the
// program's next access. Without the FIFO each byte leaves on its own.
TEST(Uart16550, BackToBackFifoWritesLeaveAsOneBurst) {
  Chip chip;
  chip.Out(kFcr, 0x01);
  for (char c : std::string("abc")) chip.Out(kData, static_cast<std::uint8_t>(c));
  EXPECT_EQ(chip.In(kLsr) & 0x60, 0);
  chip.uart.Pump();
  EXPECT_EQ(chip.line->sent, "");
  chip.uart.Settle();
  EXPECT_EQ(chip.line->sent, "abc");
  EXPECT_EQ(chip.line->bursts, 1);
  EXPECT_EQ(chip.In(kLsr) & 0x60, 0x60);

  const std::string sixteen = "0123456789abcdef";
  for (char c : sixteen) chip.Out(kData, static_cast<std::uint8_t>(c));
  EXPECT_EQ(chip.line->sent, "abc");
  EXPECT_EQ(chip.In(kLsr) & 0x60, 0x60);
  EXPECT_EQ(chip.line->sent, "abc" + sixteen);
  chip.Out(kData, 'z');  // a lone byte is not held
  EXPECT_EQ(chip.In(kLsr) & 0x60, 0x60);
  EXPECT_EQ(chip.line->sent, "abc" + sixteen + "z");

  Chip plain(UartModel::k16450);
  plain.Out(kData, 'x');
  plain.uart.Pump();
  EXPECT_EQ(plain.line->sent, "x");
  EXPECT_EQ(plain.In(kLsr) & 0x60, 0x60);
}

TEST(Uart16550, UnusedRegisterBitsReadZero) {
  Chip chip;
  chip.Out(kIer, 0xFF);
  chip.Out(kMcr, 0xEF);  // everything but loopback
  EXPECT_EQ(chip.In(kIer), 0x0F);
  EXPECT_EQ(chip.In(kMcr), 0x0F);
  EXPECT_EQ(chip.In(kIir) & 0x30, 0);
}

// What tells the kinds apart: the scratch register and IIR's top bits once
// FCR has been written with C1h, and FCR 00h turning the FIFO bits off again.
TEST(Uart16550, ModelsDifferInScratchAndFifoBits) {
  struct Row {
    const char* name;
    UartModel model;
    bool scratchHolds;
    std::uint8_t iirTopAfterC1;
  };
  const Row rows[] = {
      {"8250B", UartModel::k8250B, false, 0x00},
      {"16450", UartModel::k16450, true, 0x00},
      {"16550", UartModel::k16550, true, 0x80},
      {"16550A", UartModel::k16550A, true, 0xC0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Chip chip(row.model);
    chip.Out(kScratch, 0xF0);
    EXPECT_EQ(chip.In(kScratch) == 0xF0, row.scratchHolds);
    chip.Out(kScratch, 0x5A);
    EXPECT_EQ(chip.In(kScratch) == 0x5A, row.scratchHolds);

    chip.Out(kFcr, 0xC1);
    EXPECT_EQ(chip.In(kIir), row.iirTopAfterC1 | kNoInterrupt);
    chip.Out(kFcr, 0x01);
    chip.Out(kFcr, 0x00);
    EXPECT_EQ(chip.In(kIir), kNoInterrupt);
  }
}

// Each cause on its own: raised with its IER bit, reported by IIR, and gone
// after the access that clears it.
TEST(Uart16550, EachCauseIsClearedByItsOwnAccess) {
  struct Row {
    const char* name;
    std::uint8_t ier;
    void (*raise)(Chip&);
    std::uint8_t cause;
    void (*clear)(Chip&);
  };
  const Row rows[] = {
      {"line status by reading LSR", 0x04,
       [](Chip& c) {
         c.line->input.push_back({'x', 0x04});
         c.uart.Pump();
       },
       kLineStatus, [](Chip& c) { c.In(kLsr); }},
      {"received data by reading RBR", 0x01,
       [](Chip& c) {
         c.line->Push("x");
         c.uart.Pump();
       },
       kReceivedData, [](Chip& c) { EXPECT_EQ(c.In(kData), 'x'); }},
      {"THR empty by reading IIR", 0x02, [](Chip&) {}, kThrEmpty,
       [](Chip& c) { EXPECT_EQ(c.Cause(), kThrEmpty); }},
      {"THR empty by writing THR", 0x02, [](Chip&) {}, kThrEmpty,
       [](Chip& c) {
         c.line->acceptLimit = 0;
         c.Out(kData, 'y');
       }},
      {"modem status by reading MSR", 0x08,
       [](Chip& c) {
         c.line->inputs.dcd = false;
         c.uart.Pump();
       },
       kModemStatus, [](Chip& c) { c.In(kMsr); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Chip chip;
    chip.Out(kMcr, 0x0B);
    chip.Out(kIer, row.ier);
    row.raise(chip);
    chip.uart.Pump();
    ASSERT_TRUE(chip.uart.irqLevel());
    // Reading IIR would clear THR empty, so that cause is seen by its clearing read.
    if (row.cause != kThrEmpty) {
      EXPECT_EQ(chip.Cause(), row.cause);
    }
    row.clear(chip);
    chip.uart.Pump();
    EXPECT_FALSE(chip.uart.irqLevel());
    EXPECT_EQ(chip.Cause(), kNoInterrupt);
  }
}

TEST(Uart16550, CausesAreReportedInPriorityOrder) {
  Chip chip;
  chip.Out(kIer, 0x0F);  // THR is empty: THR empty is pending at once
  chip.line->inputs.cts = false;
  chip.line->input.push_back({'p', 0x04});  // a byte with a parity error
  chip.uart.Pump();

  EXPECT_EQ(chip.Cause(), kLineStatus);
  EXPECT_EQ(chip.In(kLsr) & 0x05, 0x05);
  EXPECT_EQ(chip.Cause(), kReceivedData);
  EXPECT_EQ(chip.In(kData), 'p');
  EXPECT_EQ(chip.Cause(), kThrEmpty);  // and this read clears it
  EXPECT_EQ(chip.Cause(), kModemStatus);
  EXPECT_EQ(chip.In(kMsr) & 0x0F, 0x01);
  EXPECT_EQ(chip.Cause(), kNoInterrupt);
}

TEST(Uart16550, ThrEmptyFollowsTheLineTakingTheByte) {
  Chip chip;
  chip.Out(kMcr, 0x0B);
  chip.line->acceptLimit = 0;  // the transport is full
  chip.Out(kData, 'a');
  chip.Out(kIer, 0x02);  // enabling while THR is occupied raises nothing
  chip.uart.Pump();
  EXPECT_EQ(chip.In(kLsr) & 0x60, 0);
  EXPECT_EQ(chip.Cause(), kNoInterrupt);
  EXPECT_FALSE(chip.uart.irqLevel());
  EXPECT_EQ(chip.line->sent, "");

  chip.line->acceptLimit = -1;
  chip.uart.Pump();
  EXPECT_EQ(chip.line->sent, "a");
  EXPECT_EQ(chip.In(kLsr) & 0x60, 0x60);
  EXPECT_TRUE(chip.uart.irqLevel());
  EXPECT_EQ(chip.Cause(), kThrEmpty);
  EXPECT_FALSE(chip.uart.irqLevel());
}

TEST(Uart16550, ThrWrittenWhileOccupiedLosesTheWaitingByte) {
  Chip chip;
  chip.line->acceptLimit = 0;
  chip.Out(kData, 'a');
  chip.Out(kData, 'b');
  chip.line->acceptLimit = -1;
  chip.uart.Pump();
  EXPECT_EQ(chip.line->sent, "b");
}

TEST(Uart16550, ReceiverTakesFromTheLineOnlyWhenItHasRoom) {
  Chip chip;
  chip.line->Push("abc");
  chip.uart.Pump();
  chip.uart.Pump();
  EXPECT_EQ(chip.line->input.size(), 2u);
  EXPECT_EQ(chip.In(kLsr) & 0x03, 0x01);  // data ready, no overrun

  std::string read;
  for (int i = 0; i < 3; ++i) {
    read += static_cast<char>(chip.In(kData));
    chip.uart.Pump();
  }
  EXPECT_EQ(read, "abc");
  EXPECT_EQ(chip.In(kLsr) & 0x01, 0);
  EXPECT_EQ(chip.In(kData), 'c');  // RBR keeps its last byte
}

TEST(Uart16550, FifoTakesSixteenBytesAndSendsAllItHolds) {
  Chip chip;
  chip.Out(kFcr, 0xC7);
  chip.line->Push("0123456789abcdefXYZ");
  chip.uart.Pump();
  EXPECT_EQ(chip.line->input.size(), 3u);
  EXPECT_EQ(chip.In(kData), '0');
  chip.uart.Pump();
  EXPECT_EQ(chip.line->input.size(), 2u);

  chip.line->acceptLimit = 0;
  for (char c : std::string_view("hello")) chip.Out(kData, static_cast<std::uint8_t>(c));
  chip.uart.Settle();
  chip.line->acceptLimit = 3;
  chip.uart.Settle();
  EXPECT_EQ(chip.In(kLsr) & 0x20, 0);  // two bytes still wait
  chip.line->acceptLimit = -1;
  chip.uart.Settle();
  EXPECT_EQ(chip.line->sent, "hello");
  EXPECT_EQ(chip.In(kLsr) & 0x60, 0x60);
}

// Below the trigger level the FIFO reports a character time-out once the line
// has nothing more; at the level it reports received data.
TEST(Uart16550, FifoTriggerLevelsAndCharacterTimeout) {
  struct Row {
    std::uint8_t fcr;
    std::size_t level;
  };
  const Row rows[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    Chip chip;
    chip.Out(kFcr, row.fcr);
    chip.Out(kIer, 0x01);
    chip.line->Push(std::string(row.level - 1, 'b'));
    chip.uart.Pump();
    EXPECT_EQ(chip.Cause(), row.level > 1 ? kTimeout : kNoInterrupt);

    chip.line->Push("t");
    chip.uart.Pump();
    EXPECT_EQ(chip.In(kIir), 0xC0 | kReceivedData);

    if (row.level > 1) {
      chip.In(kData);  // below the level again: the time-out waits for the next pump
      EXPECT_EQ(chip.Cause(), kNoInterrupt);
      chip.uart.Pump();
      EXPECT_EQ(chip.Cause(), kTimeout);
    }
    while (chip.In(kLsr) & 0x01) chip.In(kData);
    chip.uart.Pump();
    EXPECT_EQ(chip.Cause(), kNoInterrupt);
  }
}

TEST(Uart16550, SwitchingFifosOrClearingThemEmptiesThem) {
  Chip chip;
  chip.line->Push("a");
  chip.uart.Pump();
  chip.Out(kFcr, 0x01);  // into FIFO mode: the waiting byte goes
  EXPECT_EQ(chip.In(kLsr) & 0x01, 0);

  chip.line->Push("bc");
  chip.uart.Pump();
  chip.Out(kFcr, 0x03);  // clear the receive FIFO, stay in FIFO mode
  EXPECT_EQ(chip.In(kLsr) & 0x01, 0);
  EXPECT_EQ(chip.In(kIir) & 0xC0, 0xC0);
}

TEST(Uart16550, ModemStatusDeltas) {
  struct Row {
    const char* name;
    ModemInputs from, to;
    std::uint8_t msr;
  };
  // Fields: dcd, dsr, cts, ri.
  const Row rows[] = {
      {"CTS drops", {true, true, true, false}, {true, true, false, false}, 0xA1},
      {"DSR drops", {true, true, true, false}, {true, false, true, false}, 0x92},
      {"RI ends", {true, true, true, true}, {true, true, true, false}, 0xB4},
      {"RI starts: no delta", {true, true, true, false}, {true, true, true, true}, 0xF0},
      {"DCD drops", {true, true, true, false}, {false, true, true, false}, 0x38},
      {"DCD rises", {false, true, true, false}, {true, true, true, false}, 0xB8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Chip chip;
    chip.line->inputs = row.from;
    chip.uart.Pump();
    chip.In(kMsr);
    chip.line->inputs = row.to;
    chip.uart.Pump();
    EXPECT_EQ(chip.In(kMsr), row.msr);
    EXPECT_EQ(chip.In(kMsr), row.msr & 0xF0);
  }
}

TEST(Uart16550, LineErrorsShowOnceInLsr) {
  struct Row {
    const char* name;
    std::uint8_t error;
  };
  const Row rows[] = {{"overrun", 0x02}, {"parity", 0x04}, {"framing", 0x08}, {"break", 0x10}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Chip chip(UartModel::k16450);
    chip.line->input.push_back({0x00, row.error});
    chip.uart.Pump();
    EXPECT_EQ(chip.In(kLsr), 0x61 | row.error);
    EXPECT_EQ(chip.In(kLsr), 0x61);

    // Its byte read first, the error still shows, once.
    Chip read(UartModel::k16450);
    read.line->input.push_back({0x00, row.error});
    read.uart.Pump();
    read.In(kData);
    EXPECT_EQ(read.In(kLsr), 0x60 | row.error);
    EXPECT_EQ(read.In(kLsr), 0x60);
  }
}

// In FIFO mode a byte's parity, framing or break error shows when that byte
// is the next to be read; an overrun shows at once.
TEST(Uart16550, FifoErrorsShowWithTheirByte) {
  Chip chip;
  chip.Out(kFcr, 0x01);
  chip.line->input.push_back({'a', 0});
  chip.line->input.push_back({'b', 0x08});
  chip.line->input.push_back({'c', 0x02});
  chip.uart.Pump();

  EXPECT_EQ(chip.In(kLsr), 0x80 | 0x61 | 0x02);  // overrun now; framing waits in the FIFO
  EXPECT_EQ(chip.In(kData), 'a');
  EXPECT_EQ(chip.In(kLsr), 0x80 | 0x61 | 0x08);
  EXPECT_EQ(chip.In(kData), 'b');
  EXPECT_EQ(chip.In(kLsr), 0x61);
}

TEST(Uart16550, LoopbackTurnsTheChipOnItself) {
  Chip chip;
  chip.Out(kIer, 0x01);
  chip.Out(kMcr, 0x1A);                   // loopback, RTS, OUT2
  EXPECT_EQ(chip.In(kMsr) & 0xF0, 0x90);  // CTS from RTS, DCD from OUT2
  chip.Out(kData, 'L');
  chip.uart.Pump();

  EXPECT_EQ(chip.line->sent, "");
  EXPECT_EQ(chip.Cause(), kReceivedData);
  EXPECT_FALSE(chip.uart.irqLevel());  // the OUT2 pin is inactive in loopback
  EXPECT_EQ(chip.In(kData), 'L');

  chip.Out(kMcr, 0x0B);
  using Outputs = RecordingLine::Outputs;
  EXPECT_EQ(chip.line->outputs, (std::vector<Outputs>{{true, true, false, false},
                                                      {false, false, false, false},
                                                      {true, true, false, true}}));
}

TEST(Uart16550, LoopbackOverrunsAFullReceiver) {
  Chip chip(UartModel::k16450);
  chip.Out(kMcr, 0x10);
  chip.Out(kData, '1');
  chip.uart.Pump();
  chip.Out(kData, '2');
  chip.uart.Pump();
  EXPECT_EQ(chip.In(kLsr) & 0x03, 0x03);
  EXPECT_EQ(chip.In(kData), '2');
}

TEST(Uart16550, Out2GatesTheInterruptOutput) {
  Chip chip;
  chip.Out(kIer, 0x02);  // THR empty pending, but OUT2 is off
  EXPECT_TRUE(chip.irqEdges.empty());
  chip.Out(kMcr, 0x0B);
  chip.Out(kMcr, 0x03);
  chip.Out(kMcr, 0x0B);
  EXPECT_EQ(chip.irqEdges, (std::vector<bool>{true, false, true}));
}

// The interrupt service turns IER off and on again before it returns, so a
// cause still pending gives the edge-triggered controller a new edge.
TEST(Uart16550, IerToggleGivesANewEdge) {
  Chip chip;
  chip.Out(kMcr, 0x0B);
  chip.Out(kIer, 0x01);
  chip.line->Push("ab");
  chip.uart.Pump();
  chip.irqEdges.clear();

  chip.Out(kIer, 0x00);
  chip.Out(kIer, 0x01);
  EXPECT_EQ(chip.irqEdges, (std::vector<bool>{false, true}));
}

TEST(Uart16550, DivisorLatchAndLineControlReachTheLine) {
  Chip chip;
  chip.line->formats.clear();
  chip.Out(kLcr, 0x80);
  chip.Out(kData, 0x0C);
  chip.Out(kIer, 0x00);
  EXPECT_TRUE(chip.line->formats.empty());  // nothing while the latch is open
  chip.Out(kLcr, 0x1A);
  EXPECT_EQ(chip.line->formats, (std::vector<std::pair<std::uint16_t, std::uint8_t>>{{12, 0x1A}}));
  EXPECT_EQ(chip.In(kIer), 0x00);  // registers 0 and 1 are RBR and IER again

  chip.Out(kLcr, 0x5A);
  chip.Out(kLcr, 0x1A);
  EXPECT_EQ(chip.line->breaks, (std::vector<bool>{true, false}));
  EXPECT_EQ(chip.line->formats.size(), 1u);
}

// On the machine: the port bus, OUT2 and the 8259 between the chip and a
// handler, as the door's interrupt service meets them.
std::string receivedByHandler;

void ReceiveHandler() {
  for (std::uint8_t iir = PortIn(0x3FA); (iir & 0x01) == 0; iir = PortIn(0x3FA)) {
    if ((iir & 0x0E) == kReceivedData) receivedByHandler += static_cast<char>(PortIn(0x3F8));
  }
  PortOut(0x20, 0x20);
}

TEST(Uart16550OnTheMachine, AnUnwiredBaseReadsFFh) {
  TestMachine rig;  // COM1 only
  for (std::uint16_t reg = 0; reg < 8; ++reg) EXPECT_EQ(PortIn(0x2F8 + reg), 0xFF) << reg;
  EXPECT_EQ(PortIn(0x3F8 + kLsr), 0x60);
}

TEST(Uart16550OnTheMachine, ReceivedBytesReachTheHandlerOnceOut2IsOn) {
  TestMachine rig;
  receivedByHandler.clear();
  SetVector(0x0C, ReceiveHandler);
  PortOut(0x21, PortIn(0x21) & ~0x10);  // unmask IRQ 4
  PortOut(0x3F8 + kIer, 0x01);
  rig.line().PushInput("hi");
  PortIn(0x3F8 + kMsr);
  EXPECT_EQ(receivedByHandler, "");

  PortOut(0x3F8 + kMcr, 0x0B);
  EXPECT_EQ(receivedByHandler, "hi");
  EXPECT_EQ(rig.line().PendingInput(), 0u);
}

}  // namespace
