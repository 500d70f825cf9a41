// Modem lines, flow-control settings, break and the drain wait, on an open
// COM1 with the caller's modem lines under the test's control.

#include "comm/modem_lines.h"

#include <gtest/gtest.h>

#include "comm/serial.h"
#include "comm_fixture.h"

namespace {

// Runs the modem-line and flow-control calls against an open COM1 and checks each result twice
// where it can: in the port record or the return value, and in the UART registers or the scripted
// line. A test changes the caller's side of the line, then calls Boundary() so that the interrupt
// service sees the change before the next check. PortStatus is shared by the calls and holds an
// outcome only until a later call replaces it, so it is tested right after the call it belongs to.
constexpr std::uint16_t kCom1 = 0x3F8;

using ModemLinesTest = CommTest;

TEST_F(ModemLinesTest, SetDtrAndSetRtsKeepTheOtherLineAndOut2) {
  ComPort* port = Open();
  SetDtr(port, true);
  SetRts(port, true);
  // Register 4 is modem control: DTR is 0x01, RTS 0x02 and OUT2 0x08, so both lines on give 0x0B,
  // RTS alone 0x0A and neither 0x08. OUT2 has to survive each change, because on a PC it gates the
  // UART's interrupt.
  EXPECT_EQ(Reg(kCom1, 4), 0x0B);
  SetDtr(port, false);
  EXPECT_EQ(Reg(kCom1, 4), 0x0A);
  SetRts(port, false);
  EXPECT_EQ(Reg(kCom1, 4), 0x08);
  // Both start as true, so the false values below can only come from GetModemControl.
  bool dtr = true, rts = true;
  GetModemControl(port, dtr, rts);
  EXPECT_FALSE(dtr);
  EXPECT_FALSE(rts);
}

TEST_F(ModemLinesTest, ChangeBitsAreReturnedOnceAndCarrierFollowsDcd) {
  ComPort* port = Open();
  EXPECT_TRUE(CarrierPresent(port));
  line().SetCarrier(false);
  Boundary();
  // The first call hands out the DCD change and uses it up, so the same call repeated must find
  // the bit clear.
  EXPECT_EQ(ReadModemStatus(port, 0xF0) & kMsrDeltaDcd, kMsrDeltaDcd);
  EXPECT_EQ(ReadModemStatus(port, 0xF0) & kMsrDeltaDcd, 0);
  EXPECT_FALSE(CarrierPresent(port));
  line().SetCarrier(true);
  Boundary();
  EXPECT_EQ(GetModemStatus(port) & (kMsrDeltaDcd | kMsrDcd), kMsrDeltaDcd | kMsrDcd);
  EXPECT_TRUE(CarrierPresent(port));
}

TEST_F(ModemLinesTest, HardwareFlowSettings) {
  struct Case {
    const char* name;
    bool enable;
    std::uint16_t drop, raise, flags, status;
  };
  // The ring holds 100 bytes. A drop level of 9 is too low, 101 is more than the ring, and raising
  // at 51 would come before the drop at 50. The last row has good levels but names no line, which
  // gives a different status.
  const Case cases[] = {
      {"RTS and CTS", true, 50, 20, 0x0A, 0},
      {"drop level 9", true, 9, 9, 0x0A, port_status::kBadLevels},
      {"drop above the ring", true, 101, 20, 0x0A, port_status::kBadLevels},
      {"raise above drop", true, 50, 51, 0x0A, port_status::kBadLevels},
      {"no lines", true, 50, 20, 0x00, port_status::kBadArgumentSeen},
  };
  for (const Case& c : cases) {
    ComPort* port = Open(100, 100);
    SetHardwareFlow(port, c.enable, c.drop, c.raise, c.flags);
    EXPECT_EQ(PortStatus, c.status) << c.name;
    if (c.status == 0) {
      // The rx fields hold modem control bits (0x02 is RTS), the tx fields modem status bits (0x10
      // is CTS). Levels equal to the masks mean that a set bit lets data flow.
      EXPECT_EQ(port->rxLines, 0x02);
      EXPECT_EQ(port->rxLineLevels, 0x02);
      EXPECT_EQ(port->txLineMask, 0x10);
      EXPECT_EQ(port->txLineLevels, 0x10);
      EXPECT_EQ(HardwareFlowState(port), kFlowRunning);
    } else {
      EXPECT_EQ(HardwareFlowState(port), kFlowOff) << c.name;
    }
    SetHardwareFlow(port, false, 0, 0, 0);
    EXPECT_EQ(HardwareFlowState(port), kFlowOff);
    ClosePort(port);
  }
}

TEST_F(ModemLinesTest, InvertedFlowLevels) {
  ComPort* port = Open(100, 100);
  // With every flag set, both lines serve each direction: 0x30 is CTS with DSR, 0x03 is DTR with
  // RTS. The levels of zero turn the sense round, so a clear bit lets data flow.
  SetHardwareFlow(port, true, 50, 20, 0xFF);
  ASSERT_EQ(PortStatus, 0);
  EXPECT_EQ(port->txLineMask, 0x30);
  EXPECT_EQ(port->txLineLevels, 0x00);
  EXPECT_EQ(port->rxLines, 0x03);
  EXPECT_EQ(port->rxLineLevels, 0x00);
}

TEST_F(ModemLinesTest, SoftwareFlowSettings) {
  struct Case {
    const char* name;
    std::uint16_t xoff, xon, flags, status;
  };
  // The levels are judged only when flag 0x01, sending XOFF, is set: 0 and 0 pass with 0x02 alone,
  // while 0x03 includes sending and fails because 60 is above 50.
  const Case cases[] = {
      {"obey only, no levels", 0, 0, 0x02, 0},
      {"send, levels fit", 80, 20, 0x01, 0},
      {"send, XOFF level above the ring", 101, 20, 0x01, port_status::kBadLevels},
      {"send, XON above XOFF", 50, 60, 0x03, port_status::kBadLevels},
  };
  for (const Case& c : cases) {
    ComPort* port = Open(100, 100);
    SetSoftwareFlow(port, true, c.xoff, c.xon, c.flags);
    EXPECT_EQ(PortStatus, c.status) << c.name;
    EXPECT_EQ(port->swFlow, c.status == 0 ? c.flags : 0) << c.name;
    ClosePort(port);
  }
}

TEST_F(ModemLinesTest, FlowCharsMustDifferAndReleaseLiftsAReceivedXoff) {
  ComPort* port = Open();
  // An equal pair is refused, and the standard XON and XOFF characters stay in force.
  SetFlowChars(port, 'q', 'q', false);
  EXPECT_EQ(port->xonChar, 0x11);
  EXPECT_EQ(port->xoffChar, 0x13);
  SetFlowChars(port, 'g', 's', false);
  EXPECT_EQ(port->xonChar, 'g');
  EXPECT_EQ(port->xoffChar, 's');

  SetSoftwareFlow(port, true, 0, 0, kFlowObeyXoff);
  line().PushInput("s");
  Boundary();
  PutChar(port, 'a');
  PutChar(port, 'b');
  Boundary();
  EXPECT_EQ(line().Output(), "");
  // The pair is the same as before; the true in the last argument is what lifts the hold left by
  // the received 's'.
  SetFlowChars(port, 'g', 's', true);
  for (int i = 0; i < 10; ++i) Boundary();
  EXPECT_EQ(line().Output(), "ab");
}

TEST_F(ModemLinesTest, BreakHoldsTheLineForOneCharacter) {
  ComPort* port = Open();
  SendBreak(port);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(line().breaks(), 1);
  EXPECT_FALSE(line().breakOn());
  EXPECT_EQ(Reg(kCom1, 3) & 0x40, 0);
}

TEST_F(ModemLinesTest, BreakOnALineThatTakesNothingGivesUpInBoundedTime) {
  ComPort* port = Open();
  // With the line taking nothing, 'x' never leaves the transmitter, so the break cannot start and
  // the wait must end by itself.
  line().SetAcceptLimit(0);
  PutChar(port, 'x');  // THR stays full
  SendBreak(port);
  EXPECT_EQ(PortStatus, port_status::kTimeoutSeen);
  EXPECT_EQ(line().breaks(), 0);
}

TEST_F(ModemLinesTest, DrainOutputReturnsAtOnceOnAnEmptyRing) {
  ComPort* port = Open();
  const std::uint32_t before = BiosTicks();
  DrainOutput(port, 100);
  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(BiosTicks(), before);
}

TEST_F(ModemLinesTest, DrainOutputTimesOutWhileCtsHoldsTheOutput) {
  ComPort* port = Open();
  SetHardwareFlow(port, true, 50, 10, kFlowNeedCts);
  line().SetCts(false);
  // The service has to see CTS fall before the first PutChar, as an idle transmitter would
  // otherwise take a byte at once and fewer than seven would stay queued.
  Boundary();
  for (char c : std::string("waiting")) PutChar(port, static_cast<std::uint8_t>(c));
  const std::uint32_t before = BiosTicks();
  DrainOutput(port, 10);
  EXPECT_EQ(PortStatus, port_status::kTimeoutSeen);
  EXPECT_GE(BiosTicks() - before, 10u);
  EXPECT_EQ(port->outCount, 7) << "the bytes stay queued";
  EXPECT_EQ(OutputFree(port), 93);
}

}  // namespace
