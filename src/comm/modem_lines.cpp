/*
 * Carries out the modem-line, flow-control, break and drain requests for an open port. The
 * routines prefixed Uart work on the port record or the registers directly, while the later ones
 * go through the operation table. Flow settings are only stored here: Receive, TransmitNext and
 * UartGetChar act on them as bytes move, so related fields change together with interrupts off.
 * The state queries merely read the hold flags those routines leave behind.
 */
#include "comm/modem_lines.h"

#include "comm/port_interrupt.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
#include "comm/uart_registers.h"

using namespace uart;

namespace {
constexpr std::uint16_t kMinLevel = 10;
}  // namespace

// The reading replaces lineStatus, whereas the interrupt service adds to it with OR; UartGetChar
// then judges errors by this reading and whatever is gathered after it.
std::uint8_t UartReadLineStatus(ComPort* port) {
  const std::uint8_t lsr = In(port->base, kLsr);
  port->lineStatus = lsr;
  return lsr;
}

std::uint8_t UartGetModemStatus(ComPort* port) {
  return port->modemStatus;
}

void UartSendBreak(ComPort* port) {
  PortStatus = port_status::kOk;
  const std::uint16_t base = port->base;
  const std::uint8_t lcr = In(base, kLcr);
  // With interrupts off the transmit service cannot slip a queued byte into THR between the 00h
  // and the break.
  const bool wasOn = CpuInterruptsOff();
  // The break lasts as long as the UART takes to shift out one 00h byte.
  bool sent = WaitForLineStatus(base, kLsrThrEmpty);
  if (sent) {
    Out(base, kData, 0x00);
    // THR empty a second time means that the 00h has moved on to the shift register, so the next
    // wait, for the whole transmitter, times the break.
    sent = WaitForLineStatus(base, kLsrThrEmpty);
  }
  if (sent) {
    Out(base, kLcr, lcr | kLcrBreak);
    sent = WaitForLineStatus(base, kLsrTransmitterEmpty);
    // The old line control goes back even when the wait ran out, so the line is not left in break.
    Out(base, kLcr, lcr);
  }
  CpuRestoreInterrupts(wasOn);
  if (!sent) ReportStatus(port, port_status::kTimeoutSeen);
}

void UartSetHardwareFlow(ComPort* port, bool enable, std::uint16_t dropLevel,
                         std::uint16_t raiseLevel, std::uint16_t flags) {
  PortStatus = port_status::kOk;
  if (!enable) {
    const bool wasOn = CpuInterruptsOff();
    // Two zeros are enough: Receive skips its line handling when rxLines is 0, and a zero mask
    // makes TransmitNext's comparison come out 0.
    port->rxLines = 0;
    port->txLineMask = 0;
    CpuRestoreInterrupts(wasOn);
    return;
  }
  if ((flags & 0xFF) == 0) {
    ReportStatus(port, port_status::kBadArgumentSeen);
    return;
  }
  if (!InRange(dropLevel, kMinLevel, port->inSize) || !InRange(raiseLevel, kMinLevel, dropLevel)) {
    ReportStatus(port, port_status::kBadLevels);
    return;
  }
  // txLevels holds the level at which sending is allowed. For CTS not inverted, mask and level are
  // both 10h; with CTS off, (00h ^ 10h) & 10h is nonzero and TransmitNext holds the output.
  std::uint8_t txMask = 0, txLevels = 0;
  if (flags & kFlowNeedDsr) {
    txMask |= kMsrDsr;
    if (!(flags & kFlowDsrInverted)) txLevels |= kMsrDsr;
  }
  if (flags & kFlowNeedCts) {
    txMask |= kMsrCts;
    if (!(flags & kFlowCtsInverted)) txLevels |= kMsrCts;
  }
  std::uint8_t rxLines = 0, rxLevels = 0;
  if (flags & kFlowDtrReceive) {
    rxLines |= kMcrDtr;
    if (!(flags & kFlowDtrInverted)) rxLevels |= kMcrDtr;
  }
  if (flags & kFlowRtsReceive) {
    rxLines |= kMcrRts;
    if (!(flags & kFlowRtsInverted)) rxLevels |= kMcrRts;
  }
  const bool wasOn = CpuInterruptsOff();
  port->txLineMask = txMask;
  port->txLineLevels = txLevels;
  port->rxLines = rxLines;
  port->rxLineLevels = rxLevels;
  port->dropLevel = dropLevel;
  port->raiseLevel = raiseLevel;
  CpuRestoreInterrupts(wasOn);
}

// Only txBlocked 1 counts here, since 2 is a hold by XOFF, which the software query reports from
// remoteXoff.
std::uint8_t UartHardwareFlowState(ComPort* port) {
  if (port->rxLines == 0 && port->txLineMask == 0) return kFlowOff;
  const bool txHeld = port->txBlocked == 1;
  if (port->rxHeld && txHeld) return kFlowHeldBoth;
  if (txHeld) return kFlowHeldByRemote;
  if (port->rxHeld) return kFlowHoldingRemote;
  return kFlowRunning;
}

void UartSetSoftwareFlow(ComPort* port, bool enable, std::uint16_t xoffLevel,
                         std::uint16_t xonLevel, std::uint16_t flags) {
  PortStatus = port_status::kOk;
  if (!enable) {
    port->swFlow = 0;
    return;
  }
  // Levels matter only when XOFF is sent, so flags 02h with both levels 0 is accepted.
  if ((flags & kFlowSendXoff) &&
      (!InRange(xoffLevel, kMinLevel, port->inSize) || !InRange(xonLevel, kMinLevel, xoffLevel))) {
    ReportStatus(port, port_status::kBadLevels);
    return;
  }
  const bool wasOn = CpuInterruptsOff();
  port->swFlow = static_cast<std::uint8_t>(flags & 0xFF);
  port->xoffLevel = xoffLevel;
  port->xonLevel = xonLevel;
  port->remoteXoff = 0;
  port->localXoff = 0;
  CpuRestoreInterrupts(wasOn);
}

std::uint8_t UartSoftwareFlowState(ComPort* port) {
  if (port->swFlow == 0) return kFlowOff;
  if (port->localXoff && port->remoteXoff) return kFlowHeldBoth;
  if (port->localXoff) return kFlowHoldingRemote;
  if (port->remoteXoff) return kFlowHeldByRemote;
  return kFlowRunning;
}

void UartSetFlowChars(ComPort* port, std::uint8_t xonChar, std::uint8_t xoffChar, bool release) {
  if (release && port->remoteXoff) {
    // The flag is cleared before the kick because TransmitNext returns at once while it is set.
    port->remoteXoff = 0;
    if (port->outCount > 0) UartKickTransmit(port);
  }
  // Receive tests for XOFF first, so with equal characters the XON branch would never be reached.
  if (xonChar != xoffChar) {
    port->xonChar = xonChar;
    port->xoffChar = xoffChar;
  }
}

// SetModemControl sets both lines together, so the other line's bit is taken from modemControl.
void SetDtr(ComPort* port, bool on) {
  SetModemControl(port, on, (port->modemControl & kMcrRts) != 0);
}

void SetRts(ComPort* port, bool on) {
  SetModemControl(port, (port->modemControl & kMcrDtr) != 0, on);
}

std::uint8_t ReadModemStatus(ComPort* port, std::uint8_t keepMask) {
  const bool wasOn = CpuInterruptsOff();
  const std::uint8_t status = GetModemStatus(port);
  port->modemStatus = status & keepMask;
  CpuRestoreInterrupts(wasOn);
  return status;
}

// Mask FFh keeps the change bits for other readers.
bool CarrierPresent(ComPort* port) {
  return (ReadModemStatus(port, 0xFF) & kMsrDcd) != 0;
}

std::uint16_t OutputFree(ComPort* port) {
  std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  GetBufferStatus(port, inFree, outFree, inUsed, outUsed);
  return outFree;
}

void DrainOutput(ComPort* port, std::uint16_t timeoutTicks) {
  PortStatus = port_status::kOk;
  TickTimer timer;
  TimerStart(timer, timeoutTicks);
  for (;;) {
    std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    GetBufferStatus(port, inFree, outFree, inUsed, outUsed);
    // The ring is tested before the timer, so output that empties right at the deadline counts as
    // success. A status set by the default slot also ends the wait.
    if (PortStatus != port_status::kOk || outUsed == 0) break;
    if (TimerExpired(timer)) {
      PortStatus = port_status::kTimeout;
      break;
    }
    // The interrupt service empties the ring meanwhile; give the time away.
    IdleCall();
  }
  if (PortStatus == port_status::kTimeout) ReportStatus(port, port_status::kTimeoutSeen);
}
