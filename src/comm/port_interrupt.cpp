#include "comm/port_interrupt.h"

#include <algorithm>
#include <cstring>

#include "comm/modem_lines.h"
#include "comm/uart_driver.h"
#include "comm/uart_registers.h"

using namespace uart;

namespace {

// Receives the byte in RBR and, with the FIFO on, every further byte the FIFO
// holds. iir is the identification value that announced the data.
void Receive(ComPort* port, std::uint8_t iir) {
  const std::uint16_t base = port->base;
  for (;;) {
    const std::uint8_t b = In(base, kData);
    bool flowChar = false;
    if (port->swFlow & kFlowObeyXoff) {
      if (b == port->xoffChar) {
        port->remoteXoff = 1;
        flowChar = true;
      } else if (b == port->xonChar) {
        port->remoteXoff = 0;
        if (port->outCount != 0) TransmitNext(port);
        flowChar = true;
      }
    }
    if (!flowChar) {
      // The levels are compared with the count before this byte is stored.
      if ((port->swFlow & kFlowSendXoff) && port->inCount >= port->xoffLevel && !port->localXoff) {
        port->localXoff = 1;
        SendImmediate(port, port->xoffChar);
      }
      if (port->rxLines != 0 && port->inCount >= port->dropLevel && !port->rxHeld) {
        port->modemControl ^= port->rxLines;
        port->rxHeld = 1;
        Out(base, kMcr, port->modemControl);
      }
      if (port->inCount < port->inSize) {
        *port->inHead = b;
        ++port->inCount;
        if (++port->inHead == port->inEnd) port->inHead = port->inBuf;
      } else {
        // A full ring keeps its unread bytes; the loss is reported by GetChar.
        if (port->inLost != 0xFFFF) ++port->inLost;
        return;
      }
    }
    if ((iir & kIirFifoMask) == 0) return;
    const std::uint8_t lsr = In(base, kLsr);
    port->lineStatus |= lsr;
    if (!(lsr & kLsrDataReady)) return;
  }
}

void TransmitterEmpty(ComPort* port) {
  port->txIdle = 1;
  port->lineStatus |= In(port->base, kLsr);
  if (port->outCount != 0 && port->txBlocked == 0) {
    TransmitNext(port);
  } else {
    Out(port->base, kIer, kIerOpen);
    port->txIntOn = 0;
  }
}

// The modem status change bits that are kept until a reader clears them.
constexpr std::uint8_t kKeptModemChanges = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;

}  // namespace

void PortInterrupt(int entry) {
  ComPort* port = PortRegistry[entry];
  if (port == nullptr) {
    // Nothing is open on this entry any more; end the interrupt all the same.
    PortOut(kMasterCommand, kEndOfInterrupt);
    return;
  }
  const std::uint16_t base = port->base;
  for (;;) {
    const std::uint8_t iir = In(base, kIir);
    if (iir & kIirNonePending) break;
    switch (iir & kIirCauseMask) {
      case kIirLineStatus:
        port->lineStatus |= In(base, kLsr);
        break;
      case kIirReceivedData:
        Receive(port, iir);
        break;
      case kIirThrEmpty:
        TransmitterEmpty(port);
        break;
      case kIirModemStatus: {
        const std::uint8_t msr = In(base, kMsr);
        port->modemStatus = msr | (port->modemStatus & kKeptModemChanges);
        if (port->outCount != 0) TransmitNext(port);
        break;
      }
    }
  }
  if (port->options & kSlaveIrq) PortOut(kSlaveCommand, kEndOfInterrupt);
  PortOut(kMasterCommand, kEndOfInterrupt);
  if (!port->is8250B) {
    // Rewriting IER makes the UART raise a fresh edge for any cause that
    // became pending while this service ran.
    const std::uint8_t ier = In(base, kIer);
    Out(base, kIer, 0x00);
    Out(base, kIer, ier);
  }
}

void PortInterrupt1() {
  PortInterrupt(1);
}
void PortInterrupt2() {
  PortInterrupt(2);
}
void PortInterrupt3() {
  PortInterrupt(3);
}
void PortInterrupt4() {
  PortInterrupt(4);
}

void TransmitNext(ComPort* port) {
  if (port->outCount == 0) return;  // nothing queued: never send a stale byte
  if ((port->modemStatus ^ port->txLineLevels) & port->txLineMask) {
    port->txBlocked = 1;
    return;
  }
  if (port->swFlow & kFlowObeyXoff) {
    port->txBlocked = 2;
    if (port->remoteXoff) return;
  }
  Out(port->base, kIer, kIerWithTransmit);
  port->txIntOn = 1;
  port->txBlocked = 0;
  // A byte whose wait for THR ran out stays at the head of the ring: the
  // transmit interrupt that comes once THR empties sends it.
  if (!SendImmediate(port, *port->outTail)) return;
  --port->outCount;
  if (++port->outTail == port->outEnd) port->outTail = port->outBuf;
  // Flow control stops the transmitter to the byte, so it fills the FIFO
  // no further than one byte at a time.
  const bool flowControlled = port->txLineMask != 0 || (port->swFlow & kFlowObeyXoff);
  if (flowControlled) return;
  // Interrupts are off here (or this is the service routine), so nothing
  // else moves the ring meanwhile: as many more bytes as the FIFO takes and
  // the ring holds go, and the tail and count are stored once they are out.
  const std::uint16_t data = port->base + kData;
  std::uint8_t* const end = port->outEnd;
  std::uint8_t* tail = port->outTail;
  const std::uint16_t more =
      std::min<std::uint16_t>(static_cast<std::uint8_t>(port->txFifoBytes - 1), port->outCount);
  for (std::uint16_t k = more; k > 0; --k) {
    PortOut(data, *tail);
    if (++tail == end) tail = port->outBuf;
  }
  port->outTail = tail;
  port->outCount = static_cast<std::uint16_t>(port->outCount - more);
}

bool SendImmediate(ComPort* port, std::uint8_t ch) {
  if (port->txIntOn) port->txIdle = 0;
  if (!WaitForLineStatus(port->base, kLsrThrEmpty)) return false;
  Out(port->base, kData, ch);
  return true;
}

void UartKickTransmit(ComPort* port) {
  const bool wasOn = CpuInterruptsOff();
  if (port->txIdle) TransmitNext(port);
  CpuRestoreInterrupts(wasOn);
}

void UartPutChar(ComPort* port, std::uint8_t ch) {
  PortStatus = port_status::kOk;
  if (port->outCount < port->outSize) {
    const bool wasOn = CpuInterruptsOff();
    *port->outHead = ch;
    ++port->outCount;
    if (++port->outHead == port->outEnd) port->outHead = port->outBuf;
    // Inside the disabled section, so an idle transmitter is started exactly once.
    if (port->txIdle) TransmitNext(port);
    CpuRestoreInterrupts(wasOn);
  } else {
    ReportStatus(port, port_status::kBufferFullSeen);
  }
}

void UartPutBlock(ComPort* port, const std::uint8_t* bytes, std::uint16_t count) {
  PortStatus = port_status::kOk;
  const std::uint16_t room = static_cast<std::uint16_t>(port->outSize - port->outCount);
  const std::uint16_t queued = count < room ? count : room;
  if (queued > 0) {
    const bool wasOn = CpuInterruptsOff();
    // The ring may wrap once inside the block.
    const std::size_t first = std::min<std::size_t>(queued, port->outEnd - port->outHead);
    std::memcpy(port->outHead, bytes, first);
    if (queued > first) std::memcpy(port->outBuf, bytes + first, queued - first);
    port->outHead += first;
    if (port->outHead == port->outEnd) port->outHead = port->outBuf + (queued - first);
    port->outCount += queued;
    if (port->txIdle) TransmitNext(port);
    CpuRestoreInterrupts(wasOn);
  }
  if (queued < count) ReportStatus(port, port_status::kBufferFullSeen);
}

void UartGetChar(ComPort* port, std::uint8_t& ch) {
  PortStatus = port_status::kOk;
  if (port->inCount == 0) {
    ch = 0xFF;
    PortStatus = port_status::kNotEnoughInput;
    return;
  }
  const bool wasOn = CpuInterruptsOff();
  ch = *port->inTail;
  if (++port->inTail == port->inEnd) port->inTail = port->inBuf;
  --port->inCount;

  std::uint16_t code = 0;
  if (port->lineStatus & kLsrOverrun) {
    code = port_status::kOverrun;
  } else if (port->lineStatus & kLsrParity) {
    code = port_status::kParityError;
  } else if (port->lineStatus & kLsrFraming) {
    code = port_status::kFramingError;
  }
  if (code != 0) {
    port->lineStatus &= static_cast<std::uint8_t>(~kLsrErrors);
  } else if (port->inLost > 0) {
    code = port_status::kBufferFull;
    port->inLost = 0;
  }
  if (code != 0) ReportStatus(port, code + port_status::kOpenPortCode);

  // Give the remote its flow back once the ring has drained enough.
  if (port->rxLines != 0 && port->rxHeld && port->inCount < port->raiseLevel) {
    port->modemControl ^= port->rxLines;
    Out(port->base, kMcr, port->modemControl);
    port->rxHeld = 0;
  }
  if (port->swFlow != 0 && port->localXoff && port->inCount < port->xonLevel) {
    port->localXoff = 0;
    SendImmediate(port, port->xonChar);
  }
  CpuRestoreInterrupts(wasOn);
}

void UartPeekChar(ComPort* port, std::uint8_t& ch, std::uint16_t position) {
  PortStatus = port_status::kOk;
  if (position == 0 || port->inCount < position) {
    ch = 0xFF;
    PortStatus = port_status::kNotEnoughInput;
    return;
  }
  std::uint32_t offset = static_cast<std::uint32_t>(port->inTail - port->inBuf) + position - 1;
  if (offset >= port->inSize) offset -= port->inSize;
  ch = port->inBuf[offset];
}

bool UartCharReady(ComPort* port) {
  return port->inCount > 0;
}

bool UartTxReady(ComPort* port) {
  return port->outCount < port->outSize;
}

void UartGetBufferStatus(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                         std::uint16_t& inUsed, std::uint16_t& outUsed) {
  const bool wasOn = CpuInterruptsOff();
  inUsed = port->inCount;
  outUsed = port->outCount;
  CpuRestoreInterrupts(wasOn);
  inFree = static_cast<std::uint16_t>(port->inSize - inUsed);
  outFree = static_cast<std::uint16_t>(port->outSize - outUsed);
}

void UartFlushBuffers(ComPort* port, bool flushInput, bool flushOutput) {
  if (flushInput) {
    const bool wasOn = CpuInterruptsOff();
    port->inTail = port->inHead;
    port->inCount = 0;
    CpuRestoreInterrupts(wasOn);
    if (port->rxHeld) {
      port->rxHeld = 0;
      if (port->rxLines & kMcrDtr) {
        UartSetModemControl(port, port->rxLineLevels & kMcrDtr, port->modemControl & kMcrRts);
      }
      if (port->rxLines & kMcrRts) {
        UartSetModemControl(port, port->modemControl & kMcrDtr, port->rxLineLevels & kMcrRts);
      }
    }
    if (port->swFlow != 0 && port->localXoff) {
      port->localXoff = 0;
      UartPutChar(port, port->xonChar);
    }
  }
  if (flushOutput) {
    const bool wasOn = CpuInterruptsOff();
    port->outTail = port->outHead;
    port->outCount = 0;
    CpuRestoreInterrupts(wasOn);
  }
}
