/*
 * Opens, configures and closes serial ports on 8250-family UARTs, and publishes these operations
 * through the portDriver table. UartDriverInit has to run first, because an open reads the base,
 * IRQ and vector tables and the interrupt entries that it fills. An open obtains memory, checks
 * that a UART answers, snapshots the chip, claims a registry slot with its interrupt entry, and
 * enables interrupts last; a close quiets the port before it gives these back. The record's
 * modemControl and lineControl are working copies that several operations write back to the chip.
 * Code that switches in the divisor latch does so with interrupts disabled, since the latch hides
 * the data and interrupt enable registers.
 */
#include "comm/uart_driver.h"

#include <new>

#include "comm/modem_lines.h"
#include "comm/port_interrupt.h"
#include "comm/tick_timer.h"
#include "comm/uart_registers.h"
#include "image/program_image.h"

using namespace uart;

namespace {

// The row is the zero-based comIndex, so COM1 is row 0.
constexpr std::uint16_t kStartBase[kPortNumbers] = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                    0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::uint8_t kStartIrq[kPortNumbers] = {4, 3, 4, 3, 3, 3, 3, 3};
// IRQs 0 to 7 arrive at vector 08h plus the IRQ number: IRQ 4 gives 0Ch and IRQ 3 gives 0Bh.
constexpr std::uint8_t kStartVector[kPortNumbers] = {0x0C, 0x0B, 0x0C, 0x0B,
                                                     0x0B, 0x0B, 0x0B, 0x0B};

// COM3 and COM4 sit elsewhere on PS/2-class machines; OpenPort rewrites their
// rows from these every time it opens one of them.
struct ResourceRow {
  std::uint16_t base;
  std::uint8_t irq;
  std::uint8_t vector;
};
constexpr ResourceRow kPs2Rows[2] = {{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}};
constexpr ResourceRow kOtherRows[2] = {{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}};

constexpr std::uint16_t kMinBuffer = 10;
constexpr std::uint16_t kMaxBuffer = 65521;
// Within these limits the divisor fits its two bytes and is not 0: 110 gives 1047 and 115200 gives
// 1.
constexpr std::int32_t kMinBaud = 110;
constexpr std::int32_t kMaxBaud = 115200;
constexpr std::int32_t kClock = 115200;  // divisor = kClock / bit rate
// A second bound, by count, on the wait in UartGetLine; it ends the loop even if the tick count
// stands still while interrupts are disabled.
constexpr int kMaxEmptyReads = 30000;
// The 16550A's FIFO as OpenPort sets it: an interrupt once 14 bytes have come
// (or at the character time-out), and 16 bytes per transmit interrupt.
constexpr std::uint8_t kFifoTriggerBytes = 14;
constexpr std::uint8_t kTransmitFifoBytes = 16;

// The driver's interrupt entries: entry k serves the port in registry slot k.
IsrEntry (&isrEntries)[kIsrEntries + 1] = programImage.comm.isrEntries;

// LCR codes for parity 0 to 4 and the parity that each LCR bits 5-3 pattern means.
constexpr std::uint8_t kParityCode[5] = {0x00, 0x08, 0x18, 0x28, 0x38};
// The lowest bit of the index is the parity enable bit, so the even patterns mean no parity. LCR
// bits of 18h give index 3 and so parity 2, the inverse of kParityCode[2].
constexpr std::uint8_t kParityFromLcr[8] = {0, 1, 0, 2, 0, 3, 0, 4};

// The mask bit and data port of the port's IRQ at the interrupt controllers.
struct IrqMask {
  std::uint16_t maskPort;
  std::uint8_t bit;
};
// Expects an IRQ from 0 to 15, which UartSetPortResources enforces. IRQ 10, for example, gives the
// slave's mask port and bit 04h.
IrqMask MaskOf(std::uint8_t irq) {
  if (irq < 8) return {kMasterMask, static_cast<std::uint8_t>(1u << irq)};
  return {kSlaveMask, static_cast<std::uint8_t>(1u << (irq - 8))};
}

// The reads matter, not their values: each one clears the interrupt cause tied to its register
// (line error, modem change, received byte, transmitter empty). A byte waiting in the receiver is
// lost.
void DiscardStatus(std::uint16_t base) {
  In(base, kLsr);
  In(base, kMsr);
  In(base, kData);
  In(base, kIir);
}

// Whether the open switched on a FIFO that it found off.
bool FifoSwitchedOnByOpen(const ComPort* port) {
  // Only a 16550A gets a txFifoBytes of 16 from UartOpenPort, and only for that chip does the
  // snapshot hold the IIR value as found.
  return port->txFifoBytes > 1 && (port->saved.iir & kIirFifoMask) != kIirFifoMask;
}

// Gives back whatever an open obtained and leaves the caller's reference empty.
void ReleasePortBlocks(void*& record, void*& inBlock, std::uint16_t inSize, void*& outBlock,
                       std::uint16_t outSize) {
  ReleaseBlock(inBlock, inSize);
  ReleaseBlock(outBlock, outSize);
  ReleaseBlock(record, sizeof(ComPort));
}

// The rest of WaitForLineStatus once its first read found the bits missing;
// apart, so that the first read costs no timer's frame either.
[[gnu::noinline]] bool WaitOutLineStatus(std::uint16_t base, std::uint8_t bits) {
  TickTimer timer;
  TimerStart(timer, kTransmitWaitTicks);
  // All the requested bits must be set in the same read; one of several is not enough.
  while ((In(base, kLsr) & bits) != bits) {
    if (TimerExpired(timer)) return false;
    IdleCall();
  }
  return true;
}

}  // namespace

// Returns true as soon as all the given LSR bits are set, or false after kTransmitWaitTicks
// without them.
bool uart::WaitForLineStatus(std::uint16_t base, std::uint8_t bits) {
  if ((In(base, kLsr) & bits) == bits) return true;
  return WaitOutLineStatus(base, bits);
}

// Tests register bits that this UART family keeps at 0; an address where nothing answers usually
// reads FFh and fails at once. The last test checks that IER really takes a written 0, then puts
// the old value back. It counts on the divisor latch being switched out, as kIer would otherwise
// reach the high divisor byte.
bool UartPresent(std::uint16_t base) {
  if ((In(base, kIer) & 0xF0) != 0) return false;
  if ((In(base, kIir) & 0x30) != 0) return false;
  if ((In(base, kMcr) & 0xE0) != 0) return false;
  const std::uint8_t ier = In(base, kIer);
  Out(base, kIer, 0x00);
  const bool writable = In(base, kIer) == 0x00;
  Out(base, kIer, ier);
  return writable;
}

// Tells the chips apart by writing to them: first the scratch register, which an 8250B lacks, then
// the FIFO bits that IIR shows after an attempt to switch the FIFO on. Without presenceTest the
// caller must already know that a UART is there.
UartKind DetectUart(std::uint16_t base, bool presenceTest) {
  if (presenceTest && !UartPresent(base)) return kUartNone;
  const std::uint8_t scratch = In(base, kScratch);
  Out(base, kScratch, 0xF0);
  if (In(base, kScratch) != 0xF0) return kUart8250B;
  Out(base, kScratch, scratch);

  // Has to be read before the FCR write, because it alone tells whether the FIFO was already on. A
  // FIFO found on stays on, with the 14-byte trigger that C1h sets.
  const std::uint8_t before = In(base, kIir);
  Out(base, kFcr, 0xC1);
  const std::uint8_t after = In(base, kIir);
  if ((before & kIirFifoMask) != kIirFifoMask) {
    // The FIFO was off: leave it off.
    Out(base, kFcr, 0x01);
    Out(base, kFcr, 0x00);
  }
  // The callers here use the FIFO only for C0h; 80h marks the earlier 16550, whose FIFO is not
  // usable.
  switch (after & kIirFifoMask) {
    case 0x80:
      return kUart16550;
    case 0xC0:
      return kUart16550A;
    default:
      return kUart16450;  // 00, and 01 which no working FIFO gives
  }
}

// The level is rounded down to one the chip offers (1, 4, 8 or 14 bytes), so 10 gives a trigger at
// 8. With on false the level is ignored.
void SetFifo(std::uint16_t base, bool on, std::uint8_t levelBytes) {
  std::uint8_t fcr = 0x00;
  if (on) {
    if (levelBytes < 4)
      fcr = 0x01;
    else if (levelBytes < 8)
      fcr = 0x41;
    else if (levelBytes < 14)
      fcr = 0x81;
    else
      fcr = 0xC1;
  }
  // Changing the enable bit empties both FIFOs, so bytes not yet sent must have left before a
  // caller switches the FIFO off.
  Out(base, kFcr, 0x01);
  Out(base, kFcr, fcr);
}

void SaveUartAt(std::uint16_t base, UartSnapshot& snapshot) {
  snapshot.ier = In(base, kIer);
  snapshot.mcr = In(base, kMcr);
  snapshot.lcr = In(base, kLcr);
  // While the latch is switched in, an interrupt service reading the data register would get the
  // low divisor byte instead of a received byte.
  const bool wasOn = CpuInterruptsOff();
  Out(base, kLcr, snapshot.lcr | kLcrDlab);
  snapshot.divisorLow = In(base, kData);
  snapshot.divisorHigh = In(base, kIer);
  Out(base, kLcr, snapshot.lcr);
  CpuRestoreInterrupts(wasOn);
  // Other chips leave snapshot.iir untouched. DetectUart keeps a FIFO on or off as it was, so this
  // read still shows the state found.
  if (DetectUart(base, false) == kUart16550A) snapshot.iir = In(base, kIir);
  // The vector comes from the first row with this base; if no row matches, snapshot.vector keeps
  // its earlier value.
  for (int row = 0; row < kPortNumbers; ++row) {
    if (portBase[row] == base) {
      snapshot.vector = GetVector(portVector[row]);
      break;
    }
  }
}

void RestoreUartAt(std::uint16_t base, const UartSnapshot& snapshot) {
  Out(base, kIer, snapshot.ier);
  Out(base, kMcr, snapshot.mcr);
  const bool wasOn = CpuInterruptsOff();
  Out(base, kLcr, snapshot.lcr | kLcrDlab);
  Out(base, kData, snapshot.divisorLow);
  Out(base, kIer, snapshot.divisorHigh);
  Out(base, kLcr, snapshot.lcr);
  CpuRestoreInterrupts(wasOn);
  // The saved IIR tells only whether the FIFO was on, not its trigger level, so a FIFO found on
  // comes back with a trigger at 8 bytes.
  if (DetectUart(base, false) == kUart16550A) {
    SetFifo(base, (snapshot.iir & kIirFifoMask) == kIirFifoMask, 8);
  }
  // The saved vector goes back as it was, also an empty one: leaving the
  // driver's entry hooked would send the IRQ to a port that is gone.
  for (int row = 0; row < kPortNumbers; ++row) {
    if (portBase[row] == base) SetVector(portVector[row], snapshot.vector);
  }
}

// A zero base, IRQ or vector leaves that table entry as it is, so passing only a base changes only
// the base. A bad index or an IRQ above 15 changes nothing.
void UartSetPortResources(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq,
                          std::uint8_t vector) {
  PortStatus = port_status::kOk;
  if (comIndex >= kPortNumbers || irq > 15) {
    PortStatus = port_status::kBadArgument;
    return;
  }
  if (base != 0) portBase[comIndex] = base;
  if (irq != 0) portIrq[comIndex] = irq;
  if (vector != 0) portVector[comIndex] = vector;
}

// The caller's port stays null until the last step, so each failure leaves it null with the reason
// in PortStatus. Whatever was obtained up to that point is released on the way out.
void UartOpenPort(ComPort*& port, std::uint8_t comIndex, std::uint16_t inSize,
                  std::uint16_t outSize) {
  PortStatus = port_status::kOk;
  port = nullptr;
  if (!InRange(inSize, kMinBuffer, kMaxBuffer) || !InRange(outSize, kMinBuffer, kMaxBuffer)) {
    PortStatus = port_status::kBadSize;
    return;
  }
  if (comIndex >= kPortNumbers) {
    PortStatus = port_status::kBadArgument;
    return;
  }

  void* record = nullptr;
  void* inBlock = nullptr;
  void* outBlock = nullptr;
  if (!TryAllocate(record, sizeof(ComPort))) {
    PortStatus = port_status::kNoMemory;
    return;
  }
  // If the input block fails, the output block is not tried and outBlock is still null when the
  // release runs.
  if (!TryAllocate(inBlock, inSize) || !TryAllocate(outBlock, outSize)) {
    PortStatus = port_status::kNoMemory;
    ReleasePortBlocks(record, inBlock, inSize, outBlock, outSize);
    return;
  }
  ComPort* p = new (record) ComPort{};

  if (comIndex == 2 || comIndex == 3) {
    const ResourceRow& row = (IsPs2Machine() ? kPs2Rows : kOtherRows)[comIndex - 2];
    portBase[comIndex] = row.base;
    portIrq[comIndex] = row.irq;
    portVector[comIndex] = row.vector;
  }
  p->base = portBase[comIndex];
  p->vector = portVector[comIndex];
  p->comIndex = comIndex;

  if (!UartPresent(p->base)) {
    PortStatus = port_status::kNoUart;
    ReleasePortBlocks(record, inBlock, inSize, outBlock, outSize);
    return;
  }
  // Taken before the open programs the FIFO, the interrupt enables or the vector, so that a close
  // can put back what was there.
  SaveUartAt(p->base, p->saved);

  // Slot and entry are taken lowest first and given back together, so their
  // numbers are always equal: entry k serves slot k.
  int slot = 1;
  while (slot <= kRegistrySlots && PortRegistry[slot] != nullptr) ++slot;
  int entry = 1;
  while (entry <= kIsrEntries && isrEntries[entry].inUse) ++entry;
  if (slot > kRegistrySlots || entry > kIsrEntries) {
    PortStatus = port_status::kNoPortSlot;
    ReleasePortBlocks(record, inBlock, inSize, outBlock, outSize);
    return;
  }
  // The record becomes reachable through the registry here, before its rings are set up; the
  // port's interrupts are enabled only at the end of the open, when the rings are valid.
  isrEntries[entry].inUse = true;
  p->isrEntry = static_cast<std::uint8_t>(entry);
  p->registrySlot = static_cast<std::uint8_t>(slot);
  PortRegistry[slot] = p;

  p->swFlow = 0;
  p->remoteXoff = 0;
  p->localXoff = 0;
  p->xonChar = 0x11;
  p->xoffChar = 0x13;
  p->rxLines = 0;
  p->txLineMask = 0;
  p->rxHeld = 0;
  p->txBlocked = 0;
  p->inSize = inSize;
  p->outSize = outSize;
  p->inCount = 0;
  p->outCount = 0;
  p->inLost = 0;
  p->inBuf = static_cast<std::uint8_t*>(inBlock);
  p->inHead = p->inTail = p->inBuf;
  p->inEnd = p->inBuf + inSize;
  p->outBuf = static_cast<std::uint8_t*>(outBlock);
  p->outHead = p->outTail = p->outBuf;
  p->outEnd = p->outBuf + outSize;
  p->options = kOpenOptions;
  p->txIdle = 1;
  p->txIntOn = 0;
  p->closeProc = ClosePort;

  const UartKind kind = DetectUart(p->base, false);
  p->is8250B = kind == kUart8250B;
  // A 16550A's FIFOs let one transmit interrupt send 16 bytes and one
  // receive interrupt take a burst; ClosePort puts the FIFO back as found.
  if (kind == kUart16550A) {
    SetFifo(p->base, true, kFifoTriggerBytes);
    p->txFifoBytes = kTransmitFifoBytes;
  }
  std::int32_t baud;
  std::uint8_t parity, dataBits, stopBits;
  // Fills the record's rate and format from the chip, so they are right even before a first
  // UartSetLine. The local copies are not used further.
  UartGetLine(p, baud, parity, dataBits, stopBits, true);
  p->lineControl = 0;
  bool dtr, rts;
  // Loads modemControl from the chip. UartDisableInterrupts below writes that copy back, and
  // without this read it would drop DTR and RTS.
  UartGetModemControl(p, dtr, rts);
  // UartDisableInterrupts picks the controller and mask bit from this field, so it must be set
  // first.
  p->irq = portIrq[comIndex];
  UartDisableInterrupts(p, false);
  UartEnableInterrupts(p, true);
  PortStatus = port_status::kOk;
  port = p;
}

// Opens the port and then sets the line; if the line settings are refused, the open is undone and
// PortStatus keeps the code of the refusal.
void UartInitPort(ComPort*& port, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
                  std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
                  std::uint16_t outSize, std::uint16_t options) {
  UartOpenPort(port, comIndex, inSize, outSize);
  if (PortStatus != port_status::kOk) return;
  ComPort* p = port;
  UartSetLine(p, baud, parity, dataBits, stopBits);
  if (PortStatus != port_status::kOk) {
    // Undo the open; the UART's registers are left as they are, and so is
    // its FIFO: one the open switched on goes off again. Nothing was sent yet.
    UartDisableInterrupts(p, true);
    if (FifoSwitchedOnByOpen(p)) SetFifo(p->base, false, 0);
    PortRegistry[p->registrySlot] = nullptr;
    isrEntries[p->isrEntry].inUse = false;
    void* record = p;
    void* inBlock = p->inBuf;
    void* outBlock = p->outBuf;
    ReleasePortBlocks(record, inBlock, inSize, outBlock, outSize);
    port = nullptr;
    return;
  }
  // The caller's options replace those of the open, but kSlaveIrq was derived from the IRQ by
  // UartEnableInterrupts and must survive.
  p->options = options | (p->options & kSlaveIrq);
  const bool raise = (options & kRaiseLinesOnInit) != 0;
  UartSetModemControl(p, raise, raise);
}

// Closing a null port succeeds and does nothing. Bytes still in the output ring are not sent; only
// what the transmitter already holds may be waited for.
void UartClosePort(ComPort*& port) {
  PortStatus = port_status::kOk;
  if (port == nullptr) return;
  ComPort* p = port;
  UartDisableInterrupts(p, false);
  // What the transmitter still holds (up to a FIFO full while the line
  // pushes back) is the end of what the caller was sent: switching the FIFO
  // off would discard it, and a new divisor would garble it. Both wait,
  // bounded, until the transmitter is empty.
  const bool resetsFifo = FifoSwitchedOnByOpen(p);
  if (resetsFifo || (p->options & kRestoreOnClose)) {
    WaitForLineStatus(p->base, kLsrTransmitterEmpty);
  }
  if (p->options & kRestoreOnClose) {
    RestoreUartAt(p->base, p->saved);
  } else {
    // Without a full restore, only the vector goes back and OUT2 stays off; the rate, the format,
    // DTR and RTS are left as they are.
    SetVector(p->vector, p->saved.vector);
    p->modemControl &= static_cast<std::uint8_t>(~kMcrOut2);
    Out(p->base, kMcr, p->modemControl);
  }
  // Comes after the restore, which writes the saved MCR and would otherwise raise the lines again.
  if (p->options & kDropLinesOnClose) Out(p->base, kMcr, 0x00);
  // The FIFO that OpenPort switched on goes off again if it was off before
  // (RestoreUart has done so already when the whole snapshot went back).
  if (resetsFifo) SetFifo(p->base, false, 0);
  DiscardStatus(p->base);

  // These values are copied out because the record that holds them is about to be released.
  const int slot = p->registrySlot;
  void* record = p;
  void* inBlock = p->inBuf;
  void* outBlock = p->outBuf;
  isrEntries[p->isrEntry].inUse = false;
  ReleasePortBlocks(record, inBlock, p->inSize, outBlock, p->outSize);
  port = nullptr;
  PortRegistry[slot] = nullptr;
}

// A baud of 0 changes only the format and leaves the divisor alone. Both checks come before the
// first register write, so refused settings leave the chip and the record unchanged.
void UartSetLine(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                 std::uint8_t stopBits) {
  PortStatus = port_status::kOk;
  if (baud != 0 && (baud < kMinBaud || baud > kMaxBaud)) {
    ReportStatus(port, port_status::kBadRateSeen);
    return;
  }
  if (parity > 4 || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
    ReportStatus(port, port_status::kBadArgumentSeen);
    return;
  }
  const std::uint16_t base = port->base;
  if (baud != 0) {
    // The division drops the remainder: 9600 gives exactly 12, while 56000 gives 2, which the chip
    // runs at 57600. The record keeps the rate that was asked for.
    const auto divisor = static_cast<std::uint16_t>(kClock / baud);
    const bool wasOn = CpuInterruptsOff();
    Out(base, kLcr, kLcrDlab);
    Out(base, kData, divisor & 0xFF);
    Out(base, kIer, divisor >> 8);
    // lineControl has the latch bit clear, so this write switches the latch out again; the new
    // format follows below.
    Out(base, kLcr, port->lineControl);
    CpuRestoreInterrupts(wasOn);
    port->baud = baud;
  }
  // Seven data bits, parity 2 and one stop bit give 02h | 18h = 1Ah; eight bits without parity
  // give 03h.
  port->lineControl = static_cast<std::uint8_t>((stopBits == 2 ? 0x04 : 0x00) | (dataBits - 5) |
                                                kParityCode[parity]);
  Out(base, kLcr, port->lineControl);
  port->parity = parity;
  port->dataBits = dataBits;
  port->stopBits = stopBits;
  // After a rate change, the status and any byte received at the old rate are read away; the line
  // and modem status are kept in the record.
  if (baud != 0) {
    port->lineStatus = In(base, kLsr);
    port->modemStatus = In(base, kMsr);
    In(base, kData);
    In(base, kIir);
  }
}

// With fromUart false, the values come from the record and the chip is not touched. Otherwise the
// record is refreshed from the registers first.
void UartGetLine(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                 std::uint8_t& stopBits, bool fromUart) {
  PortStatus = port_status::kOk;
  if (fromUart) {
    const std::uint16_t base = port->base;
    const bool wasOn = CpuInterruptsOff();
    // Let the byte being sent leave before the divisor latch is switched in.
    TickTimer timer;
    TimerStart(timer, kTransmitWaitTicks);
    for (int reads = 0; reads < kMaxEmptyReads; ++reads) {
      if (In(base, kLsr) & kLsrTransmitterEmpty) break;
      if (TimerExpired(timer)) break;
      IdleCall();
    }
    const std::uint8_t lcr = In(base, kLcr);
    Out(base, kLcr, kLcrDlab);
    const std::uint8_t low = In(base, kData);
    const std::uint8_t high = In(base, kIer);
    Out(base, kLcr, lcr);
    CpuRestoreInterrupts(wasOn);

    // High 0 and low 12 give divisor 12, hence 9600. A divisor of 0 is reported as 115200, which
    // also avoids dividing by zero.
    const std::uint16_t divisor = static_cast<std::uint16_t>(high * 256 + low);
    port->baud = divisor == 0 ? kClock : kClock / divisor;
    port->dataBits = static_cast<std::uint8_t>((lcr & 0x03) + 5);
    port->stopBits = (lcr & 0x04) ? 2 : 1;
    port->parity = kParityFromLcr[(lcr >> 3) & 0x07];
  }
  baud = port->baud;
  parity = port->parity;
  dataBits = port->dataBits;
  stopBits = port->stopBits;
}

// Clears stale causes, hooks the vector if asked, and only then opens the path through the
// interrupt controller and OUT2. All of it runs with interrupts disabled, so the service cannot
// run on a half-prepared port.
void UartEnableInterrupts(ComPort* port, bool hookVector) {
  const std::uint16_t base = port->base;
  const bool wasOn = CpuInterruptsOff();
  port->ierValue = kIerOpen;
  Out(base, kIer, 0x00);
  Out(base, kIer, kIerOpen);
  port->lineStatus = In(base, kLsr);
  port->modemStatus = In(base, kMsr);
  In(base, kData);
  In(base, kIir);

  // Read again from the table, so that an IRQ changed through UartSetPortResources takes effect
  // here.
  port->irq = portIrq[port->comIndex];
  const IrqMask mask = MaskOf(port->irq);
  if (port->irq < 8) {
    port->options &= static_cast<std::uint16_t>(~kSlaveIrq);
  } else {
    port->options |= kSlaveIrq;
  }
  if (hookVector) SetVector(port->vector, isrEntries[port->isrEntry].handler);
  PortOut(mask.maskPort, PortIn(mask.maskPort) & static_cast<std::uint8_t>(~mask.bit));
  if (port->irq >= 8) {
    // The slave controller reaches the CPU through the master's cascade input, so that must be
    // unmasked as well.
    PortOut(kMasterMask, PortIn(kMasterMask) & static_cast<std::uint8_t>(~kCascadeBit));
  }
  // On PC hardware OUT2 gates the UART's interrupt line; without it no interrupt arrives, whatever
  // IER holds.
  port->modemControl = In(base, kMcr) | kMcrOut2;
  Out(base, kMcr, port->modemControl);
  port->txIdle = 1;
  port->txIntOn = 0;
  CpuRestoreInterrupts(wasOn);
}

// Stops interrupts at OUT2, at IER and at the controller, and clears pending causes. With
// restoreVector false the service stays hooked, and the caller deals with the vector itself.
void UartDisableInterrupts(ComPort* port, bool restoreVector) {
  const std::uint16_t base = port->base;
  const bool wasOn = CpuInterruptsOff();
  port->modemControl &= static_cast<std::uint8_t>(~kMcrOut2);
  Out(base, kMcr, port->modemControl);
  Out(base, kIer, 0x00);
  DiscardStatus(base);
  const IrqMask mask = MaskOf(port->irq);
  PortOut(mask.maskPort, PortIn(mask.maskPort) | mask.bit);
  if (restoreVector) SetVector(port->vector, port->saved.vector);
  CpuRestoreInterrupts(wasOn);
}

void UartSaveUart(ComPort* port, UartSnapshot& snapshot) {
  SaveUartAt(port->base, snapshot);
}

// Refreshes the status copies in the record after the restore, but not its rate, format or
// modemControl.
void UartRestoreUart(ComPort* port, const UartSnapshot& snapshot) {
  const std::uint16_t base = port->base;
  RestoreUartAt(base, snapshot);
  port->lineStatus = In(base, kLsr);
  port->modemStatus = In(base, kMsr);
  In(base, kData);
  In(base, kIir);
}

void UartReportStatus(ComPort* /*port*/, std::uint16_t code) {
  PortStatus = code;
}

// OUT2 is set whatever the arguments, because writing MCR without it would cut off the port's
// interrupts.
void UartSetModemControl(ComPort* port, bool dtr, bool rts) {
  PortStatus = port_status::kOk;
  const bool wasOn = CpuInterruptsOff();
  port->modemControl = kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0);
  Out(port->base, kMcr, port->modemControl);
  CpuRestoreInterrupts(wasOn);
}

void UartGetModemControl(ComPort* port, bool& dtr, bool& rts) {
  PortStatus = port_status::kOk;
  const bool wasOn = CpuInterruptsOff();
  const std::uint8_t mcr = In(port->base, kMcr);
  port->modemControl = mcr;
  CpuRestoreInterrupts(wasOn);
  dtr = (mcr & kMcrDtr) != 0;
  rts = (mcr & kMcrRts) != 0;
}

// Marks every interrupt entry free and resets the resource tables, so it must not run while a port
// is open.
void UartDriverInit() {
  portDriver = PortDriver{
      .initPort = UartInitPort,
      .openPort = UartOpenPort,
      .closePort = UartClosePort,
      .setLine = UartSetLine,
      .getLine = UartGetLine,
      .setModemControl = UartSetModemControl,
      .getModemControl = UartGetModemControl,
      .getChar = UartGetChar,
      .peekChar = UartPeekChar,
      .putChar = UartPutChar,
      .kickTransmit = UartKickTransmit,
      .charReady = UartCharReady,
      .txReady = UartTxReady,
      .sendBreak = UartSendBreak,
      .enableInterrupts = UartEnableInterrupts,
      .disableInterrupts = UartDisableInterrupts,
      .saveUart = UartSaveUart,
      .restoreUart = UartRestoreUart,
      .reportStatus = UartReportStatus,
      .readLineStatus = UartReadLineStatus,
      .getModemStatus = UartGetModemStatus,
      .setHardwareFlow = UartSetHardwareFlow,
      .hardwareFlowState = UartHardwareFlowState,
      .setSoftwareFlow = UartSetSoftwareFlow,
      .softwareFlowState = UartSoftwareFlowState,
      .setFlowChars = UartSetFlowChars,
      .getBufferStatus = UartGetBufferStatus,
      .flushBuffers = UartFlushBuffers,
      .setPortResources = UartSetPortResources,
      .putBlock = UartPutBlock,
  };
  // Index 0 is unused, because entries count from 1 like the registry slots they serve.
  constexpr InterruptHandler kEntryPoints[kIsrEntries + 1] = {
      nullptr, PortInterrupt1, PortInterrupt2, PortInterrupt3, PortInterrupt4};
  for (int entry = 1; entry <= kIsrEntries; ++entry) {
    isrEntries[entry] = IsrEntry{false, kEntryPoints[entry]};
  }
  for (int row = 0; row < kPortNumbers; ++row) {
    portBase[row] = kStartBase[row];
    portIrq[row] = kStartIrq[row];
    portVector[row] = kStartVector[row];
  }
}
