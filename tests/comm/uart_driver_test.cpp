// UART detection and port set-up, driven at register level: the resource
// tables, opening and its failures, line settings, detection and closing.

#include "comm/uart_driver.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/serial.h"
#include "comm_fixture.h"

namespace {

// Exercises the driver from its resource tables through open, line settings and detection to
// close, and compares the port record with what the UART, the interrupt controller and the vector
// table hold. OpenPort takes its base, IRQ and vector from the tables, finds the UART, claims a
// registry slot and an interrupt entry, and hooks the vector; ClosePort undoes this as far as the
// port's options ask. Failure tests also compare the free heap before and after, since a refused
// open must keep nothing. Tests that need other wiring call Build first, which replaces the
// machine and starts the driver again.
constexpr std::uint16_t kCom1 = 0x3F8;

using UartDriverTest = CommTest;

TEST_F(UartDriverTest, SetPortResourcesStoresOnlyNonZeroValues) {
  // A zero means "leave as it is": the base stays 0x3F8 while IRQ and vector change. The second
  // call does the reverse on the last row, 7.
  SetPortResources(0, 0, 5, 0x0D);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(portBase[0], 0x3F8);
  EXPECT_EQ(portIrq[0], 5);
  EXPECT_EQ(portVector[0], 0x0D);

  SetPortResources(7, 0x6000, 0, 0);
  EXPECT_EQ(portBase[7], 0x6000);
  EXPECT_EQ(portIrq[7], 3);
  EXPECT_EQ(portVector[7], 0x0B);
}

TEST_F(UartDriverTest, SetPortResourcesRejectsPortNumbersAndIrqsOutOfRange) {
  SetPortResources(8, 0x3F8, 4, 0x0C);
  EXPECT_EQ(PortStatus, port_status::kBadArgument);
  // The new base would be acceptable, but IRQ 16 is out of range and the call is refused as a
  // whole, so the base must not have been stored.
  SetPortResources(0, 0x2F8, 16, 0x0B);
  EXPECT_EQ(PortStatus, port_status::kBadArgument);
  EXPECT_EQ(portBase[0], 0x3F8);
  EXPECT_EQ(portIrq[0], 4);
  ComPort* port = nullptr;
  OpenPort(port, 8, 100, 100);
  EXPECT_EQ(PortStatus, port_status::kBadArgument);
  EXPECT_EQ(port, nullptr);
}

TEST_F(UartDriverTest, OpeningCom3RewritesItsRowForTheMachine) {
  struct Case {
    MachineClass machineClass;
    std::uint16_t base;
    std::uint8_t irq, vector;
  };
  for (const Case c :
       {Case{MachineClass::kPs2, 0x3220, 3, 0x0B}, Case{MachineClass::kAt, 0x3E8, 4, 0x0C}}) {
    RigOptions options;
    options.machineClass = c.machineClass;
    options.uarts = {RigUart{3, UartModel::k16550A, c.base, c.irq, 3}};
    Build(options);
    // Puts values in the row that match neither machine. The open succeeds only if OpenPort
    // replaces them with the ones for this machine class.
    SetPortResources(2, 0x1234, 7, 0x0F);
    ComPort* port = nullptr;
    OpenPort(port, 2, 100, 100);
    ASSERT_EQ(PortStatus, 0) << std::hex << c.base;
    EXPECT_EQ(port->base, c.base);
    EXPECT_EQ(port->irq, c.irq);
    EXPECT_EQ(port->vector, c.vector);
    EXPECT_EQ(portBase[2], c.base);
    // The interrupt entry follows the order of opening, not the COM number: COM3 is the first port
    // open here and gets entry 1.
    EXPECT_EQ(GetVector(c.vector), PortInterrupt1);
    ClosePort(port);
  }
}

TEST_F(UartDriverTest, BufferSizesMustBeTenTo65521) {
  struct Case {
    std::uint16_t inSize, outSize, status;
  };
  // Both bounds are allowed and each ring is checked by itself, so every bad size is paired with a
  // good one on the other side.
  const Case cases[] = {
      {9, 100, 8901}, {100, 9, 8901},  {65522, 100, 8901}, {100, 65522, 8901},
      {10, 10, 0},    {65521, 100, 0}, {100, 65521, 0},
  };
  for (const Case& c : cases) {
    const std::uint32_t heapBefore = HeapMemAvail();
    ComPort* port = nullptr;
    OpenPort(port, 0, c.inSize, c.outSize);
    EXPECT_EQ(PortStatus, c.status) << c.inSize << "/" << c.outSize;
    EXPECT_EQ(port != nullptr, c.status == 0);
    if (port != nullptr) {
      EXPECT_EQ(port->inSize, c.inSize);
      EXPECT_EQ(port->outSize, c.outSize);
    }
    // Runs for refused rows too, where port is still null; closing an empty reference does nothing
    // harmful, so one heap check serves all rows.
    ClosePort(port);
    EXPECT_EQ(HeapMemAvail(), heapBefore);
  }
}

TEST_F(UartDriverTest, NoUartAtTheBaseGives8906WithNothingAllocated) {
  const std::uint32_t heapBefore = HeapMemAvail();
  ComPort* port = nullptr;
  OpenPort(port, 1, 100, 100);  // nothing wired at COM2
  EXPECT_EQ(PortStatus, port_status::kNoUart);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(HeapMemAvail(), heapBefore);
  EXPECT_EQ(PortRegistry[1], nullptr);
}

TEST_F(UartDriverTest, NotEnoughMemoryGives8WithNothingKept) {
  RigOptions options;
  // Two rings of 1000 bytes cannot both fit in 1500. Whatever was allocated before the shortage
  // has to be given back, which the heap check below shows.
  options.heapBytes = 1500;
  Build(options);
  const std::uint32_t heapBefore = HeapMemAvail();
  ComPort* port = nullptr;
  OpenPort(port, 0, 1000, 1000);
  EXPECT_EQ(PortStatus, port_status::kNoMemory);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(HeapMemAvail(), heapBefore);
}

TEST_F(UartDriverTest, AFifthOpenGives2900) {
  RigOptions options;
  options.uarts.clear();
  // Five UARTs are wired, so the fifth open cannot fail for want of a chip, only for want of a
  // free slot.
  for (int com = 1; com <= 5; ++com) {
    const UartWiring wiring = StandardUartWiring(com);
    options.uarts.push_back(RigUart{com, UartModel::k16550A, wiring.base, wiring.irq, 3});
  }
  Build(options);
  ComPort* ports[5] = {};
  for (int i = 0; i < 4; ++i) {
    OpenPort(ports[i], static_cast<std::uint8_t>(i), 100, 100);
    ASSERT_EQ(PortStatus, 0) << i;
    EXPECT_EQ(ports[i]->registrySlot, i + 1);
    EXPECT_EQ(ports[i]->isrEntry, i + 1);
  }
  const std::uint32_t heapBefore = HeapMemAvail();
  OpenPort(ports[4], 4, 100, 100);
  EXPECT_EQ(PortStatus, port_status::kNoPortSlot);
  EXPECT_EQ(ports[4], nullptr);
  EXPECT_EQ(HeapMemAvail(), heapBefore);

  // A closed port's slot and entry are free again, lowest first.
  ClosePort(ports[1]);
  // COM5 takes over slot 2 and entry 2 from the closed COM2, so neither number says which COM port
  // it serves.
  OpenPort(ports[4], 4, 100, 100);
  ASSERT_EQ(PortStatus, 0);
  EXPECT_EQ(ports[4]->registrySlot, 2);
  EXPECT_EQ(ports[4]->isrEntry, 2);
}

TEST_F(UartDriverTest, OpenKeepsTheLineAsFoundAndHooksTheInterrupt) {
  ComPort* port = Open();
  // The rig's UART starts with divisor 3, and 115200 / 3 is 38400. The open reads the line
  // settings from the chip and does not set its own.
  EXPECT_EQ(port->baud, 38400);
  EXPECT_EQ(port->dataBits, 8);
  EXPECT_EQ(port->parity, 0);
  EXPECT_EQ(port->stopBits, 1);
  EXPECT_EQ(port->options, 0x0077);
  // 0x0D enables received data (0x01), line status (0x04) and modem status (0x08). The transmitter
  // interrupt, 0x02, is off while nothing waits to be sent.
  EXPECT_EQ(port->ierValue, 0x0D);
  EXPECT_EQ(line().divisor(), 3);
  EXPECT_TRUE(line().dtr());
  EXPECT_TRUE(line().rts());
  EXPECT_TRUE(line().out2());
  EXPECT_EQ(Reg(kCom1, 1), 0x0D);
  // Port 0x21 is the interrupt controller's mask, where a clear bit lets the IRQ through; 0x10 is
  // bit 4.
  EXPECT_EQ(PortIn(0x21) & 0x10, 0) << "IRQ 4 unmasked";
  EXPECT_EQ(GetVector(0x0C), PortInterrupt1);
  EXPECT_EQ(PortRegistry[1], port);
}

TEST_F(UartDriverTest, SetLineWritesTheDivisor) {
  struct Case {
    std::int32_t rate;
    std::uint16_t divisor;
    std::int32_t readBack;
  };
  // The divisor is 115200 / rate, cut to a whole number, and GetLine works back from it. 115200 /
  // 33600 is 3.43, stored as 3, so the rate reads back as 38400; 110 gives 1047 and comes back as
  // 110.
  const Case cases[] = {
      {9600, 12, 9600}, {2400, 48, 2400}, {110, 1047, 110}, {115200, 1, 115200}, {33600, 3, 38400},
  };
  ComPort* port = Open();
  for (const Case& c : cases) {
    SetLine(port, c.rate, 0, 8, 1);
    EXPECT_EQ(PortStatus, 0) << c.rate;
    EXPECT_EQ(line().divisor(), c.divisor) << c.rate;
    // 0x03 is 8 data bits, no parity, 1 stop bit. Bit 7 must be clear again too: while it is set,
    // the data register's address reaches the divisor instead.
    EXPECT_EQ(line().lineControl(), 0x03) << c.rate;
    std::int32_t rate = 0;
    // The starting values are not valid settings, so each one checked below must have been written
    // by GetLine.
    std::uint8_t parity = 9, dataBits = 0, stopBits = 0;
    GetLine(port, rate, parity, dataBits, stopBits, true);
    EXPECT_EQ(rate, c.readBack) << c.rate;
    EXPECT_EQ(parity, 0);
    EXPECT_EQ(dataBits, 8);
    EXPECT_EQ(stopBits, 1);
  }
}

TEST_F(UartDriverTest, SetLineWithRateZeroChangesOnlyTheFormat) {
  ComPort* port = Open();
  SetLine(port, 0, 2, 7, 1);
  EXPECT_EQ(PortStatus, 0);
  // 0x1A is 0x02 for 7 data bits plus 0x18 for parity 2, which is even.
  EXPECT_EQ(line().lineControl(), 0x1A);
  EXPECT_EQ(line().divisor(), 3);
  std::int32_t rate = 0;
  std::uint8_t parity = 0, dataBits = 0, stopBits = 0;
  GetLine(port, rate, parity, dataBits, stopBits, true);
  EXPECT_EQ(rate, 38400);
  EXPECT_EQ(parity, 2);
  EXPECT_EQ(dataBits, 7);
  EXPECT_EQ(stopBits, 1);
}

TEST_F(UartDriverTest, GetLineDecodesEveryFormat) {
  struct Case {
    std::uint8_t parity, dataBits, stopBits, lcr;
  };
  // The low two bits hold the data bits less 5, 0x04 adds the second stop bit, and parities 1 to 4
  // add 0x08, 0x18, 0x28 and 0x38. So parity 3 with 8 data bits and 2 stop bits is 0x28 + 0x03 +
  // 0x04 = 0x2F.
  const Case cases[] = {
      {0, 5, 1, 0x00}, {1, 6, 2, 0x0D}, {2, 7, 1, 0x1A}, {3, 8, 2, 0x2F}, {4, 8, 1, 0x3B}};
  ComPort* port = Open();
  for (const Case& c : cases) {
    SetLine(port, 0, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(line().lineControl(), c.lcr);
    std::int32_t rate = 0;
    std::uint8_t parity = 9, dataBits = 0, stopBits = 0;
    GetLine(port, rate, parity, dataBits, stopBits, true);
    EXPECT_EQ(parity, c.parity) << std::hex << int(c.lcr);
    EXPECT_EQ(dataBits, c.dataBits) << std::hex << int(c.lcr);
    EXPECT_EQ(stopBits, c.stopBits) << std::hex << int(c.lcr);
  }
}

TEST_F(UartDriverTest, RejectedLineSettingsChangeNothing) {
  struct Case {
    std::int32_t rate;
    std::uint8_t parity, dataBits, stopBits;
    std::uint16_t status;
  };
  // A bad rate gives 18903, a bad format 18904. Rows with 9600 and a bad format matter most: the
  // format has to be checked before the divisor is written, or 12 would replace the 3 found below.
  const Case cases[] = {
      {100, 0, 8, 1, 18903},  {115201, 0, 8, 1, 18903}, {-9600, 0, 8, 1, 18903},
      {9600, 5, 8, 1, 18904}, {9600, 0, 4, 1, 18904},   {9600, 0, 9, 1, 18904},
      {0, 0, 8, 0, 18904},    {0, 0, 8, 3, 18904},
  };
  ComPort* port = Open();
  for (const Case& c : cases) {
    SetLine(port, c.rate, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(PortStatus, c.status)
        << c.rate << " " << int(c.parity) << int(c.dataBits) << int(c.stopBits);
    EXPECT_EQ(line().divisor(), 3);
    EXPECT_EQ(line().lineControl(), 0x03);
    EXPECT_EQ(port->baud, 38400);
    EXPECT_EQ(port->dataBits, 8);
  }
}

TEST_F(UartDriverTest, GetLineFromADivisorOfZeroReports115200) {
  RigOptions options;
  // The last value is the divisor the UART starts with. Zero cannot be divided by, so the driver
  // needs a fixed answer for it.
  options.uarts = {RigUart{1, UartModel::k16550A, kCom1, 4, 0}};
  Build(options);
  ComPort* port = Open();
  EXPECT_EQ(port->baud, 115200);
}

TEST_F(UartDriverTest, DetectUartTellsEachKind) {
  struct Case {
    UartModel model;
    UartKind kind;
  };
  for (const Case c :
       {Case{UartModel::k8250B, kUart8250B}, Case{UartModel::k16450, kUart16450},
        Case{UartModel::k16550, kUart16550}, Case{UartModel::k16550A, kUart16550A}}) {
    RigOptions options;
    options.uarts = {RigUart{1, c.model, kCom1, 4, 3}};
    Build(options);
    EXPECT_EQ(DetectUart(kCom1, true), c.kind) << int(c.kind);
  }
  // Only COM1 is wired in these machines, so this base shows the answer for an empty address.
  EXPECT_EQ(DetectUart(0x2F8, true), kUartNone);
}

TEST_F(UartDriverTest, DetectUartLeavesTheFifoAsItFoundIt) {
  EXPECT_EQ(DetectUart(kCom1, true), kUart16550A);
  // Reading register 2 gives the interrupt identification, whose top two bits are both set on a
  // 16550A with its FIFO on. Writing the same address, as below, reaches FIFO control. Detection
  // has to switch the FIFO on to tell the chips apart, so it must also put it back.
  EXPECT_EQ(Reg(kCom1, 2) & 0xC0, 0x00) << "off before, off after";
  PortOut(kCom1 + 2, 0x01);
  EXPECT_EQ(DetectUart(kCom1, true), kUart16550A);
  EXPECT_EQ(Reg(kCom1, 2) & 0xC0, 0xC0) << "on before, on after";
}

// The door opens its port twice and sets the lines itself; with the two close
// options cleared, the close gives back only the vector and OUT2.
TEST_F(UartDriverTest, DoorStartUpSequenceThenCloseKeepsDtrAndRts) {
  const InterruptHandler before = GetVector(0x0C);
  ComPort* port = nullptr;
  SetPortResources(0, 0x3F8, 4, 0x0C);
  OpenPort(port, 0, 2148, 4096);
  ASSERT_EQ(PortStatus, 0);
  ClearOptions(port, 0x0030);
  SetDtr(port, true);
  SetRts(port, true);
  ClosePort(port);
  OpenPort(port, 0, 1000, 1000);
  ASSERT_EQ(PortStatus, 0);
  SetLine(port, 19200, 0, 8, 1);
  // A new open starts with the default options again, so the clearing done for the first open does
  // not carry over and has to be repeated.
  ClearOptions(port, 0x0030);
  SetDtr(port, true);
  SetRts(port, true);
  ASSERT_EQ(GetVector(0x0C), PortInterrupt1);

  ClosePort(port);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(port, nullptr);
  // With the options cleared the close must not drop DTR, which a modem may take as an order to
  // hang up; the hang-up count below confirms it.
  EXPECT_EQ(Reg(kCom1, 4), 0x03) << "DTR and RTS on, OUT2 off";
  EXPECT_EQ(line().hangUps(), 0);
  EXPECT_FALSE(line().out2());
  EXPECT_EQ(GetVector(0x0C), before);
  EXPECT_EQ(PortIn(0x21) & 0x10, 0x10) << "IRQ 4 masked again";
  EXPECT_EQ(Reg(kCom1, 1), 0x00);
  // 115200 / 19200 is 6. The divisor found before the open was 3, so the close has not restored
  // the old speed.
  EXPECT_EQ(line().divisor(), 6) << "the caller's speed stays";
}

TEST_F(UartDriverTest, CloseWithTheOpenOptionsRestoresTheUartAndDropsTheLines) {
  PortOut(kCom1 + 2, 0x01);  // FIFO on before the open
  ComPort* port = Open();
  SetLine(port, 2400, 1, 7, 2);
  // Switched off while the port is open, so that finding it on after the close proves a restore
  // and not merely an untouched register.
  SetFifo(kCom1, false, 0);
  ClosePort(port);
  EXPECT_EQ(line().divisor(), 3);
  EXPECT_EQ(line().lineControl(), 0x03);
  EXPECT_EQ(Reg(kCom1, 2) & 0xC0, 0xC0) << "FIFO back on";
  // The default options restore the speed and format but still drop DTR and RTS, which the line
  // counts as one hang-up.
  EXPECT_EQ(Reg(kCom1, 4), 0x00);
  EXPECT_EQ(line().hangUps(), 1);
}

TEST_F(UartDriverTest, CloseGivesBackAnEmptyVectorToo) {
  // Whatever stood in the vector before the open goes back, also nothing:
  // the driver's entry must not stay hooked for a port that is gone.
  SetVector(0x0C, nullptr);
  ComPort* port = Open();
  ClearOptions(port, kRestoreOnClose | kDropLinesOnClose);
  ClosePort(port);
  EXPECT_EQ(GetVector(0x0C), nullptr);

  SetVector(0x0C, nullptr);
  port = Open();
  ClosePort(port);  // with the whole snapshot restored
  EXPECT_EQ(GetVector(0x0C), nullptr);
}

TEST_F(UartDriverTest, A16550AsFifoIsOnWhileOpenAndAsFoundAfterClose) {
  struct Case {
    const char* name;
    bool onBefore;
    std::uint16_t clearedOptions;  // the door clears both close options
  };
  for (const Case c :
       {Case{"off, whole snapshot back", false, 0},
        Case{"off, vector and OUT2 only", false, kRestoreOnClose | kDropLinesOnClose},
        Case{"on, vector and OUT2 only", true, kRestoreOnClose | kDropLinesOnClose}}) {
    Build(RigOptions{});
    if (c.onBefore) PortOut(kCom1 + 2, 0x01);
    ComPort* port = Open();
    // A mask of 0 clears nothing, so the first row closes with the full default options.
    ClearOptions(port, c.clearedOptions);
    EXPECT_EQ(Reg(kCom1, 2) & 0xC0, 0xC0) << c.name << ": on while open";
    // The number of bytes the service may load each time the transmitter is empty; 16 is right
    // only while the FIFO is on.
    EXPECT_EQ(port->txFifoBytes, 16) << c.name;
    ClosePort(port);
    EXPECT_EQ(Reg(kCom1, 2) & 0xC0, c.onBefore ? 0xC0 : 0x00) << c.name << ": as found";
  }
}

// Lets the line take bytes again once the program has waited a few times.
class LineTakesBytesAfterWaits : public OutsideHooks {
 public:
  // Arms the hook. Waits that happen before this call are not counted, since line_ is still null
  // then.
  void Release(ScriptedLine& line, int waits) {
    line_ = &line;
    waitsLeft_ = waits;
  }
  void BeforeWait() override {
    // The limit is lifted once, when the count reaches exactly zero; later waits take it below
    // zero and do nothing. A limit of -1 means no limit.
    if (line_ != nullptr && --waitsLeft_ == 0) line_->SetAcceptLimit(-1);
  }

 private:
  ScriptedLine* line_ = nullptr;
  int waitsLeft_ = 0;
};

// The last FIFO full of a goodbye, held while the line pushes back, still
// reaches the caller when the port closes; a line that never takes it
// again holds the close only for the driver's transmitter wait.
TEST_F(UartDriverTest, CloseLetsTheTransmitterEmptyBeforeItResetsTheFifo) {
  struct Case {
    const char* name;
    std::uint16_t clearedOptions;
    int releasedAfterWaits;  // 0: never
  };
  for (const Case c :
       {Case{"the door's close", kRestoreOnClose | kDropLinesOnClose, 5},
        Case{"whole snapshot back", 0, 5},
        Case{"a line that never takes more", kRestoreOnClose | kDropLinesOnClose, 0}}) {
    SCOPED_TRACE(c.name);
    LineTakesBytesAfterWaits hooks;
    RigOptions options;
    options.hooks = &hooks;
    Build(options);
    ComPort* port = Open();
    ClearOptions(port, c.clearedOptions);
    line().SetAcceptLimit(0);
    const std::string goodbye = "Goodbye, caller!";  // one FIFO full
    // Sixteen bytes are what the FIFO holds. A longer text would leave bytes in the ring, and the
    // test would no longer be about the transmitter alone.
    ASSERT_EQ(goodbye.size(), 16u);
    PutBlock(port, reinterpret_cast<const std::uint8_t*>(goodbye.data()),
             static_cast<std::uint16_t>(goodbye.size()));
    Boundary();
    // Once the ring is empty nothing will send these bytes a second time: if ClosePort reset the
    // FIFO before they left, they would be lost.
    ASSERT_EQ(port->outCount, 0) << "all of it is in the UART";
    // Armed only now, so that the five waits are counted from the close and not from the queueing
    // above.
    if (c.releasedAfterWaits > 0) hooks.Release(line(), c.releasedAfterWaits);

    const std::uint32_t before = BiosTicks();
    ClosePort(port);
    const std::uint32_t waited = BiosTicks() - before;
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(Reg(kCom1, 2) & 0xC0, 0x00) << "the FIFO is off again, as found";
    if (c.releasedAfterWaits > 0) {
      EXPECT_EQ(line().TakeOutput(), goodbye);
      EXPECT_LT(waited, 10u);
    } else {
      EXPECT_EQ(line().TakeOutput(), "");
      // The wait lasts 36 ticks, about two seconds at 18.2 ticks a second; the upper bound leaves
      // a little room and shows that it is not run twice.
      EXPECT_GE(waited, 36u);
      EXPECT_LT(waited, 40u);
    }
  }
}

TEST_F(UartDriverTest, UartsWithoutAWorkingFifoSendOneByteAtATime) {
  // The plain 16550 belongs here although it has a FIFO: that FIFO does not work properly, so the
  // driver treats the chip like one without.
  for (UartModel model : {UartModel::k8250B, UartModel::k16450, UartModel::k16550}) {
    RigOptions options;
    options.uarts = {RigUart{1, model, kCom1, 4, 3}};
    Build(options);
    ComPort* port = Open();
    EXPECT_EQ(port->txFifoBytes, 1) << int(model);
    ClosePort(port);
  }
}

TEST_F(UartDriverTest, ClosePortOnAnEmptyReferenceIsNoError) {
  ComPort* port = nullptr;
  // A value left over from nowhere in particular; reading 0 afterwards shows that ClosePort sets
  // the status even when there is nothing to close.
  PortStatus = 77;
  ClosePort(port);
  EXPECT_EQ(PortStatus, 0);
}

TEST_F(UartDriverTest, InitPortSetsLineOptionsAndLines) {
  ComPort* port = nullptr;
  // The arguments after the port number are rate, parity, data bits, stop bits, the two ring sizes
  // and the options. The options replace the default 0x0077 and are not added to it.
  InitPort(port, 0, 9600, 2, 7, 1, 100, 100, 0x0010);
  ASSERT_EQ(PortStatus, 0);
  EXPECT_EQ(line().divisor(), 12);
  EXPECT_EQ(line().lineControl(), 0x1A);
  EXPECT_EQ(port->options, 0x0010);
  // 0x08 is OUT2 alone, so interrupts still get through although DTR and RTS are down.
  EXPECT_EQ(Reg(kCom1, 4), 0x08) << "without RaiseLinesOnInit both lines go down";
  ClosePort(port);

  InitPort(port, 0, 9600, 0, 8, 1, 100, 100, kRaiseLinesOnInit);
  ASSERT_EQ(PortStatus, 0);
  EXPECT_EQ(Reg(kCom1, 4), 0x0B);
}

TEST_F(UartDriverTest, InitPortWithABadRateClosesTheHalfOpenPort) {
  // The FIFO goes back as it was found, on or off.
  for (bool fifoOnBefore : {true, false}) {
    Build(RigOptions{});
    if (fifoOnBefore) PortOut(kCom1 + 2, 0x01);
    ComPort* port = nullptr;
    // A rate of 50 is refused only after the open has switched the FIFO on and hooked the
    // interrupt, so InitPort has to close the port itself and still return the rate's status, not
    // the 0 of a successful close.
    InitPort(port, 0, 50, 0, 8, 1, 100, 100, 0);
    EXPECT_EQ(PortStatus, 18903);
    EXPECT_EQ(Reg(kCom1, 2) & 0xC0, fifoOnBefore ? 0xC0 : 0x00) << fifoOnBefore;
  }

  // A fresh machine, so that the vector and heap noted next are those from before any open.
  Build(RigOptions{});
  const InterruptHandler before = GetVector(0x0C);
  const std::uint32_t heapBefore = HeapMemAvail();
  ComPort* port = nullptr;
  InitPort(port, 0, 50, 0, 8, 1, 100, 100, 0);
  EXPECT_EQ(PortStatus, 18903);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_EQ(HeapMemAvail(), heapBefore);
  EXPECT_EQ(GetVector(0x0C), before);
  ComPort* again = Open();
  EXPECT_EQ(again->isrEntry, 1) << "the interrupt entry was freed";
}

}  // namespace
