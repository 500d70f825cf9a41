// The interrupt service and the two rings, driven from the caller's side of
// the line: bytes arrive, the UART interrupts, the service stores them; bytes
// are queued, the transmitter interrupts, the service sends them.

#include "comm/port_interrupt.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/serial.h"
#include "comm/uart_registers.h"
#include "comm_fixture.h"
#include "platform/machine.h"

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;

using PortInterruptTest = CommTest;

// Lets the machine run until the line has nothing more for the UART and the
// transmitter has sent what its FIFO holds: instruction boundaries, each
// followed by the boundary of a service, in which time passes.
void Settle() {
  for (int i = 0; i < 50; ++i) {
    Boundary();
    CurrentMachine().Boundary();
  }
}

std::string ReadAll(ComPort* port) {
  std::string bytes;
  while (CharReady(port)) {
    std::uint8_t ch = 0;
    GetChar(port, ch);
    bytes += static_cast<char>(ch);
  }
  return bytes;
}

void PutText(ComPort* port, const std::string& text) {
  for (char c : text) PutChar(port, static_cast<std::uint8_t>(c));
}

TEST_F(PortInterruptTest, BytesGoBothWaysPastTheRingEnds) {
  ComPort* port = Open(10, 10);
  std::string received;
  for (const char* chunk : {"abcdefg", "hijklmn", "opqrstu"}) {
    line().PushInput(chunk);
    Settle();
    received += ReadAll(port);
  }
  EXPECT_EQ(received, "abcdefghijklmnopqrstu");

  // Hold the line so that the output ring fills and wraps.
  line().SetAcceptLimit(0);
  PutText(port, "0123456789");  // one in THR, nine queued
  EXPECT_EQ(port->outCount, 9);
  line().SetAcceptLimit(-1);
  Settle();
  PutText(port, "ABCDEFGHIJ");
  Settle();
  EXPECT_EQ(port->outCount, 0);
  EXPECT_EQ(line().Output(), "0123456789ABCDEFGHIJ");
}

TEST_F(PortInterruptTest, FullInputRingDropsTheNewestAndReportsItOnce) {
  ComPort* port = Open(10, 10);
  line().PushInput("0123456789X");
  Settle();
  EXPECT_EQ(port->inCount, 10);
  EXPECT_EQ(port->inLost, 1);

  std::uint8_t ch = 0;
  GetChar(port, ch);
  EXPECT_EQ(ch, '0');
  EXPECT_EQ(PortStatus, port_status::kBufferFullSeen);
  GetChar(port, ch);
  EXPECT_EQ(ch, '1');
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(ReadAll(port), "23456789");
}

TEST_F(PortInterruptTest, EmptyRingGivesFFAnd2922) {
  ComPort* port = Open();
  EXPECT_FALSE(CharReady(port));
  std::uint8_t ch = 0;
  GetChar(port, ch);
  EXPECT_EQ(ch, 0xFF);
  EXPECT_EQ(PortStatus, port_status::kNotEnoughInput);
}

TEST_F(PortInterruptTest, PeekCountsFromTheOldestAroundTheRing) {
  ComPort* port = Open(10, 10);
  line().PushInput("xxxxxxx");
  Settle();
  ReadAll(port);
  line().PushInput("abcde");  // stored across the ring's end
  Settle();
  ASSERT_EQ(port->inCount, 5);
  struct Case {
    std::uint16_t position;
    std::uint8_t ch;
    std::uint16_t status;
  };
  const Case cases[] = {{1, 'a', 0}, {4, 'd', 0}, {5, 'e', 0}, {6, 0xFF, 2922}, {0, 0xFF, 2922}};
  for (const Case& c : cases) {
    std::uint8_t ch = 0;
    PeekChar(port, ch, c.position);
    EXPECT_EQ(ch, c.ch) << c.position;
    EXPECT_EQ(PortStatus, c.status) << c.position;
  }
  EXPECT_EQ(port->inCount, 5);
  EXPECT_EQ(ReadAll(port), "abcde");
}

TEST_F(PortInterruptTest, LineErrorsAreReportedByPriorityAndThenCleared) {
  struct Case {
    std::uint8_t errors;
    std::uint16_t status;
  };
  const Case cases[] = {
      {0x02 | 0x04, port_status::kOverrunSeen},
      {0x04 | 0x08, port_status::kParityErrorSeen},
      {0x08, port_status::kFramingErrorSeen},
  };
  for (const Case& c : cases) {
    ComPort* port = Open(10, 10);
    line().PushInputWithErrors('e', c.errors);
    line().PushInput("k");
    Settle();
    std::uint8_t ch = 0;
    GetChar(port, ch);
    EXPECT_EQ(ch, 'e');  // delivered all the same
    EXPECT_EQ(PortStatus, c.status) << int{c.errors};
    EXPECT_EQ(port->lineStatus & 0x0E, 0);
    GetChar(port, ch);
    EXPECT_EQ(ch, 'k');
    EXPECT_EQ(PortStatus, 0);
    ClosePort(port);
  }
}

// What the first service entry for COM1 had stored when it returned.
int firstEntryStored = -1;
void WatchedService() {
  PortInterrupt1();
  if (firstEntryStored < 0) firstEntryStored = PortRegistry[1]->inCount;
}

TEST_F(PortInterruptTest, OneServiceEntryEmptiesTheFifo) {
  ComPort* port = Open();
  SetFifo(kCom1, true, 14);
  SetVector(0x0C, WatchedService);
  firstEntryStored = -1;
  const bool wasOn = CpuInterruptsOff();
  line().PushInput("fifo!");
  Boundary();  // the FIFO takes all five; below its trigger level, it times out
  CpuRestoreInterrupts(wasOn);
  EXPECT_EQ(firstEntryStored, 5);
  EXPECT_EQ(ReadAll(port), "fifo!");
  SetVector(0x0C, PortInterrupt1);
}

TEST_F(PortInterruptTest, FirstByteOnAnIdlePortReachesThrBeforePutCharReturns) {
  ComPort* port = Open();
  // With interrupts off only PutChar itself can have written THR.
  const bool wasOn = CpuInterruptsOff();
  PutChar(port, 'Z');
  EXPECT_EQ(port->outCount, 0);
  EXPECT_EQ(line().Output(), "Z");
  CpuRestoreInterrupts(wasOn);
}

TEST_F(PortInterruptTest, ByteWhoseTransmitWaitRunsOutStaysQueued) {
  ComPort* port = Open();
  line().SetAcceptLimit(1);
  PutText(port, "ABCD");  // A leaves, B waits in THR, C and D in the ring
  ASSERT_EQ(line().Output(), "A");
  ASSERT_EQ(port->outCount, 2);
  // A modem status change makes the service try the next byte while THR is
  // still full: its wait for THR runs out.
  const std::uint32_t before = BiosTicks();
  line().SetDsr(false);
  Settle();
  EXPECT_GE(BiosTicks() - before, static_cast<std::uint32_t>(uart::kTransmitWaitTicks));
  EXPECT_EQ(port->outCount, 2) << "C is still queued";
  line().SetAcceptLimit(-1);
  Settle();
  EXPECT_EQ(line().Output(), "ABCD");
  EXPECT_EQ(port->outCount, 0);
}

// The THR-empty condition of a 16550A with its FIFO on means sixteen free
// places: the transmitter is fed sixteen bytes at a time, other chips one.
TEST_F(PortInterruptTest, TransmitterTakesSixteenBytesAtOnceOnlyWithAFifo) {
  struct Case {
    UartModel model;
    std::uint16_t leftInRing;
  };
  const std::string text = "The quick brown fox jumps over the lazy dog";  // 43 bytes
  for (const Case c : {Case{UartModel::k16550A, 43 - 16}, Case{UartModel::k16450, 43 - 1}}) {
    RigOptions options;
    options.uarts = {RigUart{1, c.model, kCom1, 4, 3}};
    Build(options);
    ComPort* port = Open();
    line().SetAcceptLimit(0);
    PutBlock(port, reinterpret_cast<const std::uint8_t*>(text.data()),
             static_cast<std::uint16_t>(text.size()));
    EXPECT_EQ(PortStatus, 0);
    EXPECT_EQ(port->outCount, c.leftInRing) << int(c.model);
    line().SetAcceptLimit(-1);
    Settle();
    EXPECT_EQ(line().Output(), text) << int(c.model);
    EXPECT_EQ(port->outCount, 0);
  }
}

TEST_F(PortInterruptTest, PutBlockWrapsTheRingAndDropsWhatDoesNotFit) {
  ComPort* port = Open(10, 10);
  // CTS flow control holds every byte in the ring.
  SetHardwareFlow(port, true, 10, 10, kFlowNeedCts);
  line().SetCts(false);
  Settle();
  auto put = [port](const std::string& bytes) {
    PutBlock(port, reinterpret_cast<const std::uint8_t*>(bytes.data()),
             static_cast<std::uint16_t>(bytes.size()));
  };
  put("abcdef");
  ASSERT_EQ(port->outCount, 6);
  line().SetCts(true);
  Settle();
  ASSERT_EQ(line().TakeOutput(), "abcdef");
  line().SetCts(false);
  Settle();

  put("123456789");  // four to the ring's end, five from its start
  EXPECT_EQ(PortStatus, 0);
  put("XYZ");  // one place left
  EXPECT_EQ(PortStatus, port_status::kBufferFullSeen);
  EXPECT_EQ(port->outCount, 10);
  line().SetCts(true);
  Settle();
  EXPECT_EQ(line().Output(), "123456789X");
}

TEST_F(PortInterruptTest, FullOutputRingRefusesTheByte) {
  ComPort* port = Open(10, 10);
  line().SetAcceptLimit(0);
  PutText(port, "0123456789a");  // THR holds '0', the ring the other ten
  ASSERT_EQ(port->outCount, 10);
  EXPECT_FALSE(TxReady(port));
  PutChar(port, 'b');
  EXPECT_EQ(PortStatus, port_status::kBufferFullSeen);
  EXPECT_EQ(port->outCount, 10);
  std::uint16_t inFree, outFree, inUsed, outUsed;
  GetBufferStatus(port, inFree, outFree, inUsed, outUsed);
  EXPECT_EQ(outFree, 0);
  EXPECT_EQ(outUsed, 10);
  EXPECT_EQ(inFree, 10);
  line().SetAcceptLimit(-1);
  Settle();
  EXPECT_EQ(line().Output(), "0123456789a");
}

TEST_F(PortInterruptTest, ObeyedXoffHoldsOutputAndXonResumesIt) {
  ComPort* port = Open();
  SetSoftwareFlow(port, true, 0, 0, kFlowObeyXoff);
  ASSERT_EQ(PortStatus, 0);
  line().SetAcceptLimit(0);
  PutText(port, "abc");
  line().PushInput("\x13");
  Settle();
  EXPECT_EQ(SoftwareFlowState(port), kFlowHeldByRemote);
  line().SetAcceptLimit(-1);
  Settle();
  EXPECT_EQ(line().Output(), "a") << "the byte in progress still goes";

  line().PushInput("\x11");
  Settle();
  EXPECT_EQ(line().Output(), "abc");
  EXPECT_EQ(port->inCount, 0) << "XON and XOFF are not stored";
  EXPECT_EQ(SoftwareFlowState(port), kFlowRunning);
}

TEST_F(PortInterruptTest, XoffGoesOutOnceAtItsLevelAndXonWhenTheRingDrains) {
  ComPort* port = Open(200, 100);
  SetSoftwareFlow(port, true, 100, 50, kFlowSendXoff);
  ASSERT_EQ(PortStatus, 0);
  line().PushInput(std::string(100, 'x'));
  Settle();
  EXPECT_EQ(line().Output(), "");
  line().PushInput("yz");
  Settle();
  EXPECT_EQ(line().TakeOutput(), "\x13");
  EXPECT_EQ(SoftwareFlowState(port), kFlowHoldingRemote);

  std::uint8_t ch = 0;
  while (port->inCount > 50) GetChar(port, ch);
  EXPECT_EQ(line().Output(), "");
  GetChar(port, ch);  // 49 left
  EXPECT_EQ(line().Output(), "\x11");
  EXPECT_EQ(port->localXoff, 0);
}

TEST_F(PortInterruptTest, XoffLevelAbove32767IsComparedUnsigned) {
  ComPort* port = Open(40000, 100);
  SetSoftwareFlow(port, true, 33000, 100, kFlowSendXoff);
  ASSERT_EQ(PortStatus, 0);
  line().PushInput(std::string(200, 'x'));
  Settle();
  EXPECT_EQ(port->inCount, 200);
  EXPECT_EQ(line().Output(), "");
}

TEST_F(PortInterruptTest, HardwareFlowDropsAndRaisesRtsAtItsLevels) {
  ComPort* port = Open(30, 100);
  SetHardwareFlow(port, true, 20, 10, kFlowRtsReceive | kFlowNeedCts);
  ASSERT_EQ(PortStatus, 0);
  line().PushInput(std::string(20, 'x'));
  Settle();
  EXPECT_TRUE(line().rts());
  line().PushInput("y");
  Settle();
  EXPECT_FALSE(line().rts());
  EXPECT_EQ(HardwareFlowState(port), kFlowHoldingRemote);

  std::uint8_t ch = 0;
  while (port->inCount > 10) GetChar(port, ch);
  EXPECT_FALSE(line().rts());
  GetChar(port, ch);  // 9 left
  EXPECT_TRUE(line().rts());
  EXPECT_TRUE(line().dtr());
}

TEST_F(PortInterruptTest, CtsHoldsTheTransmitterUntilItsModemStatusInterrupt) {
  ComPort* port = Open();
  SetHardwareFlow(port, true, 50, 10, kFlowNeedCts);
  line().SetCts(false);
  Settle();
  PutText(port, "held");
  Settle();
  EXPECT_EQ(line().Output(), "");
  EXPECT_EQ(port->txBlocked, 1);
  EXPECT_EQ(HardwareFlowState(port), kFlowHeldByRemote);
  line().SetCts(true);
  Settle();
  EXPECT_EQ(line().Output(), "held");
  EXPECT_EQ(HardwareFlowState(port), kFlowRunning);
}

TEST_F(PortInterruptTest, FlushingInputGivesBackHeldLinesAndOwedXon) {
  ComPort* port = Open(30, 100);
  SetHardwareFlow(port, true, 20, 10, kFlowRtsReceive);
  SetSoftwareFlow(port, true, 15, 10, kFlowSendXoff);
  line().PushInput(std::string(25, 'x'));
  Settle();
  ASSERT_FALSE(line().rts());
  ASSERT_EQ(line().TakeOutput(), "\x13");

  FlushBuffers(port, true, false);
  Settle();
  EXPECT_EQ(port->inCount, 0);
  EXPECT_FALSE(CharReady(port));
  EXPECT_TRUE(line().rts());
  EXPECT_EQ(port->rxHeld, 0);
  EXPECT_EQ(line().Output(), "\x11");
}

TEST_F(PortInterruptTest, FlushingOutputForgetsTheQueue) {
  ComPort* port = Open();
  line().SetAcceptLimit(0);
  PutText(port, "abcdef");
  FlushBuffers(port, false, true);
  EXPECT_EQ(port->outCount, 0);
  line().SetAcceptLimit(-1);
  Settle();
  EXPECT_EQ(line().Output(), "a") << "only the byte already in THR";
}

}  // namespace
