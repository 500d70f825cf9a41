// The serial port chip family as a program sees it through its eight
// registers: RBR/THR, IER, IIR/FCR, LCR with the divisor latch, MCR, LSR, MSR
// and scratch, with the four interrupt causes in their fixed priority (line
// status, received data or character time-out, THR empty, modem status), the
// conditions that clear each, loopback, and the PC's wiring of the interrupt
// output through the OUT2 pin.
//
// Where the model knowingly differs from the chips:
// - There is no bit timing. A byte leaves THR (or the transmit FIFO) when
//   the line takes it, so THR empty and transmitter empty are always set
//   together; while the line refuses, the byte stays and both stay clear.
//   In character mode the byte is offered at the next instruction boundary.
//   The 16550A's FIFO stands in for the byte times that a real line takes:
//   bytes written back to back into it leave together, as one burst. A full
//   FIFO, or one holding a single byte, goes at the program's next access
//   to the chip; one of two to fifteen bytes keeps them (LSR and IIR show it
//   busy) through the program's port I/O and interrupt-flag instructions.
//   Every burst goes when the program calls a service (BIOS, DOS, the
//   run-time library, the console) or reads or waits on the clock, as those
//   take the time a real FIFO needs. So a program that refills the FIFO at
//   THR empty and fills its own ring in between sends sixteen bytes a time,
//   as it would at any real bit rate, and never waits for a burst past its
//   next service; a byte sent on its own (a key's echo, a transmitter under
//   flow control, which refills one byte at a time) is not held. A write to
//   FCR, LCR or MCR lets the transmitter finish first, so no byte is lost to
//   a FIFO reset or sent after a change of format or modem lines.
// - The chip looks at its line only when something can have changed: after
//   a THR write (the transmitter alone), after an RBR read, an FCR or MCR
//   write, a clock read or wait of the machine, or the line's own notice. In between
//   a line changes only in those ways (serial_line.h), so nothing is missed.
// - The receiver takes a byte from the line only when it has room (RBR empty,
//   or the FIFO not full), so the line never overruns it. Overrun, parity,
//   framing and break reach it as the errors that come with a line byte.
// - The character time-out counts no character times: with FIFOs on it is
//   pending at a Pump when the FIFO holds bytes below the trigger level and
//   the line has no further byte ready. Reading RBR clears it until the next
//   Pump.
// - The 16550's FIFOs are not usable on the real part, so this model accepts
//   FCR bit 0 on it only for IIR bits 7-6 (which then read 10) and keeps
//   receiving and sending one byte at a time.
// - The 8250B has no scratch register: offset 7 reads FFh whatever was
//   written. The 8250B and 16450 ignore FCR writes.
// - LSR bit 7 is set while the receive FIFO holds a byte with a parity,
//   framing or break error.
// - In loopback the modem control outputs towards the line are inactive, as
//   on the chips, so the OUT2 gate is shut and no interrupt reaches the
//   interrupt controller; the chip's own causes still show in IIR.

#include "platform/uart16550.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

// Register offsets from the base address. Data is RBR when read, THR when
// written, and DLL while LCR's DLAB is set; Ier is DLM while DLAB is set;
// IirFcr is IIR when read and FCR when written.
enum class UartReg : std::uint8_t {
  Data = 0,
  Ier = 1,
  IirFcr = 2,
  Lcr = 3,
  Mcr = 4,
  Lsr = 5,
  Msr = 6,
  Scratch = 7,
};

namespace {

// IER: bit 0 received data (and time-out), 1 THR empty, 2 line status,
// 3 modem status; bits 4-7 read 0.
constexpr std::uint8_t kIerReceivedData = 0x01;
constexpr std::uint8_t kIerThrEmpty = 0x02;
constexpr std::uint8_t kIerLineStatus = 0x04;
constexpr std::uint8_t kIerModemStatus = 0x08;
constexpr std::uint8_t kIerMask = 0x0F;

// IIR: bit 0 set while nothing is pending, bits 1-3 the cause, bits 6-7 the
// FIFO state.
constexpr std::uint8_t kIirNonePending = 0x01;
constexpr std::uint8_t kIirModemStatus = 0x00;
constexpr std::uint8_t kIirThrEmpty = 0x02;
constexpr std::uint8_t kIirReceivedData = 0x04;
constexpr std::uint8_t kIirLineStatus = 0x06;
constexpr std::uint8_t kIirCharTimeout = 0x0C;
constexpr std::uint8_t kIirFifosOn = 0xC0;        // 16550A
constexpr std::uint8_t kIirFifosUnusable = 0x80;  // 16550

// FCR: bit 0 enable, 1 clear receive FIFO, 2 clear transmit FIFO, 3 DMA mode
// (no effect here), 6-7 receive trigger level 1, 4, 8 or 14 bytes.
constexpr std::uint8_t kFcrEnable = 0x01;
constexpr std::uint8_t kFcrClearReceive = 0x02;
constexpr std::uint8_t kFcrClearTransmit = 0x04;
constexpr std::uint8_t kFcrTriggerMask = 0xC0;
constexpr std::array<std::size_t, 4> kTriggerLevels = {1, 4, 8, 14};

// LCR: bits 0-1 data bits, 2 stop bits, 3-5 parity, 6 break, 7 DLAB.
constexpr std::uint8_t kLcrFormatMask = 0x3F;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrDlab = 0x80;

// MCR: DTR, RTS, OUT1, OUT2, loopback; bits 5-7 read 0.
constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;
constexpr std::uint8_t kMcrLoopback = 0x10;
constexpr std::uint8_t kMcrMask = 0x1F;

// LSR: data ready, overrun, parity, framing, break, THR empty, transmitter
// empty, error in the receive FIFO.
constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrErrors = 0x1E;      // bits cleared by reading LSR
constexpr std::uint8_t kLsrByteErrors = 0x1C;  // parity, framing, break: travel with a byte
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
constexpr std::uint8_t kLsrFifoError = 0x80;

// MSR: bits 0-3 changes since the last read (RI: its trailing edge only),
// bits 4-7 the levels of CTS, DSR, RI and DCD.
constexpr std::uint8_t kMsrDeltaCts = 0x01;
constexpr std::uint8_t kMsrDeltaDsr = 0x02;
constexpr std::uint8_t kMsrTrailingRi = 0x04;
constexpr std::uint8_t kMsrDeltaDcd = 0x08;
constexpr std::uint8_t kMsrCts = 0x10;
constexpr std::uint8_t kMsrDsr = 0x20;
constexpr std::uint8_t kMsrRi = 0x40;
constexpr std::uint8_t kMsrDcd = 0x80;

constexpr std::size_t kFifoSize = 16;

// A byte ring of at most kFifoSize entries; in character mode only one is used.
template <typename T>
struct Fifo {
  std::array<T, kFifoSize> slots{};
  std::size_t head = 0;
  std::size_t count = 0;

  T& Front() { return slots[head]; }
  const T& At(std::size_t i) const { return slots[(head + i) % kFifoSize]; }
  void Push(const T& value) {
    slots[(head + count) % kFifoSize] = value;
    ++count;
  }
  T Pop() {
    T value = slots[head];
    head = (head + 1) % kFifoSize;
    --count;
    return value;
  }
  // Forgets the n oldest entries. An emptied ring starts again at its first
  // slot, so that what fills it next is one run.
  void Drop(std::size_t n) {
    count -= n;
    head = count == 0 ? 0 : (head + n) % kFifoSize;
  }
  void Clear() {
    head = 0;
    count = 0;
  }
};

}  // namespace

struct Uart16550::State {
  State(UartModel m, std::uint16_t b, std::shared_ptr<SerialLine> l, IrqInput* input, int n,
        std::uint16_t d)
      : model(m), base(b), line(std::move(l)), irqInput(input), irq(n), divisor(d) {}

  const UartModel model;
  const std::uint16_t base;
  const std::shared_ptr<SerialLine> line;
  IrqInput* const irqInput;  // not owned; may be null
  const int irq;

  // The registers, in the state a host BBS leaves them: 8N1, DTR and RTS on,
  // OUT2 and every interrupt off, FIFOs off.
  std::uint16_t divisor;
  std::uint8_t ier = 0;
  std::uint8_t lcr = 0x03;
  std::uint8_t mcr = kMcrDtr | kMcrRts;
  std::uint8_t scratch = 0;
  std::uint8_t fcr = 0;  // enable and trigger bits as last written; 0 without FIFOs
  // What fcr means on this model, kept beside it because every access asks:
  // bytes buffered sixteen deep (a 16550A with FIFOs on), and the receive
  // trigger level (1 in character mode).
  bool fifoMode = false;
  std::size_t triggerLevel = 1;
  std::uint8_t lsrErrors = 0;  // overrun, parity, framing, break since the last LSR read
  std::uint8_t msrDeltas = 0;
  std::uint8_t msrLevels = 0;  // CTS, DSR, RI, DCD as last sampled, in MSR bit positions
  std::uint8_t lastRbr = 0;    // RBR still reads its last byte once that was taken

  Fifo<LineByte> receiver;
  Fifo<std::uint8_t> transmitter;

  // THR empty is an event: it is latched when THR empties (or its interrupt
  // is enabled while THR is empty) and forgotten when IIR reports it or THR
  // is written.
  bool thrEmptyLatched = false;
  bool charTimeout = false;
  bool irqLevel = false;

  // What the next boundary has to do: a register access left the chip
  // something to move (pumpWanted), and whether that needs the line looked
  // at as a whole (lookAtLine) or only the transmitter moved.
  bool pumpWanted = false;
  bool lookAtLine = true;
  // Bytes written into the transmit FIFO that wait for the burst to end.
  bool txDeferred = false;
  // EndBurst kept bytes back for time to pass; the machine is told (NoteHeld)
  // when the register access or pump that ended the burst is done.
  bool heldForSettle = false;

  // What the line was last told, so that it hears of changes only.
  std::uint8_t toldOutputs = 0xFF;
  std::uint16_t toldDivisor = 0;
  std::uint8_t toldFormat = 0xFF;
  bool toldBreak = false;

  bool Loopback() const { return (mcr & kMcrLoopback) != 0; }
  bool HasFifoControl() const { return model == UartModel::k16550 || model == UartModel::k16550A; }
  // Bytes are buffered sixteen deep only on a 16550A with FIFOs on.
  bool FifoMode() const { return fifoMode; }
  std::size_t ReceiverRoom() const { return (FifoMode() ? kFifoSize : 1) - receiver.count; }
  std::size_t TriggerLevel() const { return triggerLevel; }

  bool ReceivedDataReady() const { return receiver.count >= TriggerLevel(); }

  bool FifoHoldsErroredByte() const {
    for (std::size_t i = 0; i < receiver.count; ++i) {
      if (receiver.At(i).lineErrors & kLsrByteErrors) return true;
    }
    return false;
  }

  // The highest-priority enabled cause, as IIR bits 1-3, or kIirNonePending.
  std::uint8_t PendingCause() const {
    if ((ier & kIerLineStatus) && lsrErrors != 0) return kIirLineStatus;
    if (ier & kIerReceivedData) {
      if (ReceivedDataReady()) return kIirReceivedData;
      if (charTimeout) return kIirCharTimeout;
    }
    if ((ier & kIerThrEmpty) && thrEmptyLatched) return kIirThrEmpty;
    if ((ier & kIerModemStatus) && msrDeltas != 0) return kIirModemStatus;
    return kIirNonePending;
  }

  // The only place that drives the IRQ line: the chip's interrupt output,
  // gated by the OUT2 pin, which loopback holds inactive.
  void UpdateIrq() {
    const bool out2Pin = (mcr & kMcrOut2) != 0 && !Loopback();
    const bool level = out2Pin && PendingCause() != kIirNonePending;
    if (level == irqLevel) return;
    irqLevel = level;
    if (irqInput) irqInput->SetIrqLine(irq, level);
  }

  void SampleModemInputs() {
    std::uint8_t levels = 0;
    if (Loopback()) {
      if (mcr & kMcrRts) levels |= kMsrCts;
      if (mcr & kMcrDtr) levels |= kMsrDsr;
      if (mcr & kMcrOut1) levels |= kMsrRi;
      if (mcr & kMcrOut2) levels |= kMsrDcd;
    } else {
      const ModemInputs in = line->Inputs();
      if (in.cts) levels |= kMsrCts;
      if (in.dsr) levels |= kMsrDsr;
      if (in.ri) levels |= kMsrRi;
      if (in.dcd) levels |= kMsrDcd;
    }
    const std::uint8_t changed = levels ^ msrLevels;
    if (changed & kMsrCts) msrDeltas |= kMsrDeltaCts;
    if (changed & kMsrDsr) msrDeltas |= kMsrDeltaDsr;
    if ((changed & kMsrRi) && !(levels & kMsrRi)) msrDeltas |= kMsrTrailingRi;
    if (changed & kMsrDcd) msrDeltas |= kMsrDeltaDcd;
    msrLevels = levels;
  }

  void TellOutputs() {
    const std::uint8_t pins = Loopback() ? 0 : (mcr & (kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2));
    if (pins == toldOutputs) return;
    toldOutputs = pins;
    line->SetOutputs(pins & kMcrDtr, pins & kMcrRts, pins & kMcrOut1, pins & kMcrOut2);
  }

  // The format is told once the divisor latch is closed again, so that the
  // line never sees the half-written settings of a rate change.
  void TellFormat() {
    const bool breakOn = (lcr & kLcrBreak) != 0;
    if (breakOn != toldBreak) {
      toldBreak = breakOn;
      line->SetBreak(breakOn);
    }
    if (lcr & kLcrDlab) return;
    const std::uint8_t format = lcr & kLcrFormatMask;
    if (format == toldFormat && divisor == toldDivisor) return;
    toldFormat = format;
    toldDivisor = divisor;
    line->SetFormat(divisor, format);
  }

  // A byte enters the receiver. Overrun comes at once; parity, framing and
  // break show in LSR when the byte is the next one to be read.
  void Receive(const LineByte& byte) {
    receiver.Push(byte);
    lsrErrors |= byte.lineErrors & kLsrOverrun;
    if (receiver.count == 1) lsrErrors |= byte.lineErrors & kLsrByteErrors;
  }

  // A looped-back byte arrives whether or not there is room, as on the chip:
  // with no room it overruns, replacing RBR in character mode and being lost
  // in FIFO mode.
  void ReceiveLoopedBack(std::uint8_t value) {
    if (ReceiverRoom() > 0) {
      Receive(LineByte{value, 0});
      return;
    }
    lsrErrors |= kLsrOverrun;
    if (!FifoMode()) receiver.Front() = LineByte{value, 0};
  }

  // Asks for a whole Pump at the next boundary.
  void WantLineLook() {
    lookAtLine = true;
    pumpWanted = true;
  }

  std::uint8_t ReadRbr() {
    charTimeout = false;
    if (receiver.count == 0) return lastRbr;
    WantLineLook();  // room for the line's next byte
    lastRbr = receiver.Pop().value;
    if (receiver.count > 0) lsrErrors |= receiver.Front().lineErrors & kLsrByteErrors;
    return lastRbr;
  }

  std::uint8_t ReadIir() {
    const std::uint8_t cause = PendingCause();
    if (cause == kIirThrEmpty) thrEmptyLatched = false;
    std::uint8_t value = cause;
    if (fcr & kFcrEnable) value |= model == UartModel::k16550A ? kIirFifosOn : kIirFifosUnusable;
    return value;
  }

  std::uint8_t ReadLsr() {
    std::uint8_t value = lsrErrors;
    if (receiver.count > 0) value |= kLsrDataReady;
    if (transmitter.count == 0) value |= kLsrThrEmpty | kLsrTransmitterEmpty;
    if (FifoMode() && FifoHoldsErroredByte()) value |= kLsrFifoError;
    lsrErrors = 0;
    return value;
  }

  std::uint8_t ReadMsr() {
    SampleModemInputs();
    const std::uint8_t value = msrLevels | msrDeltas;
    msrDeltas = 0;
    return value;
  }

  void WriteThr(std::uint8_t value) {
    if (FifoMode()) {
      // A full FIFO has had the time to send what the line takes.
      if (transmitter.count == kFifoSize && txDeferred) Transmit();
      thrEmptyLatched = false;
      if (transmitter.count < kFifoSize) transmitter.Push(value);
      txDeferred = true;
      return;
    }
    thrEmptyLatched = false;
    pumpWanted = true;
    if (transmitter.count == 0) {
      transmitter.Push(value);
    } else {
      transmitter.Front() = value;  // THR written while full: the waiting byte is lost
    }
  }

  void WriteIer(std::uint8_t value) {
    const std::uint8_t enabled = (value & kIerMask) & ~ier;
    ier = value & kIerMask;
    if ((enabled & kIerThrEmpty) && transmitter.count == 0) thrEmptyLatched = true;
  }

  void ClearTransmitter() {
    if (transmitter.count > 0) thrEmptyLatched = true;
    transmitter.Clear();
  }

  void ClearReceiver() {
    receiver.Clear();
    charTimeout = false;
  }

  void WriteFcr(std::uint8_t value) {
    if (!HasFifoControl()) return;
    WantLineLook();
    const bool on = (value & kFcrEnable) != 0;
    // Switching between character and FIFO mode empties both FIFOs.
    if (on != ((fcr & kFcrEnable) != 0)) {
      ClearReceiver();
      ClearTransmitter();
    }
    if (!on) {
      fcr = 0;
      fifoMode = false;
      triggerLevel = 1;
      return;
    }
    fcr = value & (kFcrEnable | kFcrTriggerMask);
    fifoMode = model == UartModel::k16550A;
    triggerLevel = fifoMode ? kTriggerLevels[fcr >> 6] : 1;
    if (value & kFcrClearReceive) ClearReceiver();
    if (value & kFcrClearTransmit) ClearTransmitter();
  }

  void WriteMcr(std::uint8_t value) {
    WantLineLook();
    mcr = value & kMcrMask;
    TellOutputs();
    SampleModemInputs();
  }

  // A burst of THR writes has ended: the program reached the chip another
  // way, or the chip is pumped. In character mode, in loopback, with the
  // FIFO full and with a lone byte in it, what the transmitter holds goes at
  // once; a FIFO of two to fifteen bytes keeps them until time passes
  // (Settle), as a real FIFO is still sending them while the program goes
  // on. Returns whether the transmitter was offered to the line (so THR
  // empty may have come).
  bool EndBurst() {
    txDeferred = false;
    if (FifoMode() && !Loopback() && transmitter.count > 1 && transmitter.count < kFifoSize) {
      heldForSettle = true;
      return false;
    }
    Transmit();
    return true;
  }

  // Offers what the transmitter holds to the line in one burst (or, in
  // loopback, to the receiver byte by byte); the FIFO is a ring, so at most
  // two runs.
  void Transmit() {
    txDeferred = false;
    if (transmitter.count == 0) return;
    if (Loopback()) {
      while (transmitter.count > 0) ReceiveLoopedBack(transmitter.Pop());
    } else {
      while (transmitter.count > 0) {
        const std::size_t run = std::min(transmitter.count, kFifoSize - transmitter.head);
        const std::size_t taken = line->TransmitBurst(&transmitter.Front(), run);
        transmitter.Drop(taken);
        if (taken < run) break;
      }
    }
    if (transmitter.count == 0) thrEmptyLatched = true;
  }

  // After a THR write alone: the receiver and the modem inputs cannot have
  // changed, so only the transmitter moves.
  void PumpTransmitter() {
    EndBurst();
    UpdateIrq();
  }

  void Pump() {
    lookAtLine = false;
    // Transmit while the line (or, in loopback, the receiver) takes bytes.
    EndBurst();
    // Receive while there is room; in loopback the line is disconnected.
    if (!Loopback()) {
      LineByte byte;
      while (ReceiverRoom() > 0 && line->Receive(byte)) Receive(byte);
    }
    // The loop above stops short of a full FIFO only when the line has no
    // further byte, so a FIFO below its trigger level here has waited out its
    // character time.
    charTimeout = FifoMode() && receiver.count > 0 && receiver.count < TriggerLevel();
    SampleModemInputs();
    UpdateIrq();
  }
};

Uart16550::Uart16550(UartModel model, std::uint16_t base, std::shared_ptr<SerialLine> line,
                     IrqInput* irqInput, int irq, std::uint16_t divisor)
    : state_(std::make_unique<State>(model, base, std::move(line), irqInput, irq, divisor)) {
  State& s = *state_;
  s.SampleModemInputs();
  s.msrDeltas = 0;  // the levels at start are no change
  s.TellOutputs();
  s.TellFormat();
  s.line->SetListener(this);
  RequestPump();  // the line may hold bytes already
}

Uart16550::~Uart16550() {
  state_->line->SetListener(nullptr);
}

inline void Uart16550::TakeAppended() {
  AppendWindow& window = appendWindow_;
  if (window.at == nullptr) return;
  Fifo<std::uint8_t>& fifo = state_->transmitter;
  fifo.count = static_cast<std::size_t>(window.at - fifo.slots.data()) - fifo.head;
  window.Shut();
}

inline void Uart16550::OpenAppendWindow() {
  const State& s = *state_;
  // Out's short path with the burst already going: nothing but the store.
  if (!s.fifoMode || (s.lcr & kLcrDlab) != 0 || s.thrEmptyLatched || !s.txDeferred) return;
  // Only the run up to the end of the ring; a write past it takes Out.
  const std::size_t next = s.transmitter.head + s.transmitter.count;
  if (next >= kFifoSize) return;
  std::uint8_t* const slots = state_->transmitter.slots.data();
  appendWindow_.port = s.base;
  appendWindow_.at = slots + next;
  appendWindow_.end = slots + kFifoSize;
  ShowWindow();
}

inline void Uart16550::AfterAccess() {
  State& s = *state_;
  if (s.pumpWanted) {
    s.pumpWanted = false;
    RequestPump();
  }
  if (s.heldForSettle) {
    s.heldForSettle = false;
    NoteHeld();
  }
}

std::uint8_t Uart16550::In(std::uint16_t port) {
  TakeAppended();
  State& s = *state_;
  // The transmitter's poll: LSR with no burst to end, nothing received and no
  // error to clear reads the transmitter's state and changes nothing.
  if (static_cast<UartReg>((port - s.base) & 7) == UartReg::Lsr && !s.txDeferred &&
      s.lsrErrors == 0 && s.receiver.count == 0) {
    return s.transmitter.count == 0 ? kLsrThrEmpty | kLsrTransmitterEmpty : 0;
  }
  return ReadRegister(static_cast<UartReg>((port - s.base) & 7));
}

std::uint8_t Uart16550::ReadRegister(UartReg reg) {
  State& s = *state_;
  // Only a read that clears a cause (RBR, IIR's THR empty, LSR's errors,
  // MSR's changes) or the end of a burst can move the interrupt output.
  bool irqMayChange = s.txDeferred && s.EndBurst();
  std::uint8_t value = 0;
  const bool dlab = (s.lcr & kLcrDlab) != 0;
  switch (reg) {
    case UartReg::Data:
      if (dlab) {
        value = static_cast<std::uint8_t>(s.divisor & 0xFF);
      } else {
        value = s.ReadRbr();
        irqMayChange = true;
      }
      break;
    case UartReg::Ier:
      value = dlab ? static_cast<std::uint8_t>(s.divisor >> 8) : s.ier;
      break;
    case UartReg::IirFcr:
      value = s.ReadIir();
      // Only reporting THR empty clears a cause.
      irqMayChange = irqMayChange || (value & 0x0F) == kIirThrEmpty;
      break;
    case UartReg::Lcr:
      value = s.lcr;
      break;
    case UartReg::Mcr:
      value = s.mcr;
      break;
    case UartReg::Lsr:
      irqMayChange = irqMayChange || s.lsrErrors != 0;
      value = s.ReadLsr();
      break;
    case UartReg::Msr:
      value = s.ReadMsr();
      irqMayChange = true;
      break;
    case UartReg::Scratch:
      value = s.model == UartModel::k8250B ? 0xFF : s.scratch;
      break;
  }
  if (irqMayChange) s.UpdateIrq();
  AfterAccess();
  return value;
}

void Uart16550::Out(std::uint16_t port, std::uint8_t value) {
  TakeAppended();
  State& s = *state_;
  const auto reg = static_cast<UartReg>((port - s.base) & 7);
  if (reg != UartReg::Data || (s.lcr & kLcrDlab) != 0) {
    // IER written with the enables it holds, with no burst to end, changes
    // nothing: every access leaves the interrupt output as the causes say.
    const bool sameIer = reg == UartReg::Ier && (s.lcr & kLcrDlab) == 0 && !s.txDeferred &&
                         (value & kIerMask) == s.ier;
    if (!sameIer) WriteRegister(reg, value);
    return;
  }
  // THR, the path of every byte sent. Into a FIFO with room and no THR
  // empty latched, a byte changes nothing else: the interrupt output stays
  // as it is and the burst goes on until the program's next access to the
  // chip, service or clock read (the machine hears once a burst that
  // Settle is to end).
  if (s.fifoMode && s.transmitter.count < kFifoSize && !s.thrEmptyLatched) {
    s.transmitter.Push(value);
    if (!s.txDeferred) {
      s.txDeferred = true;
      NoteHeld();
    }
    OpenAppendWindow();
    return;
  }
  WriteThr(value);
  OpenAppendWindow();
}

void Uart16550::WriteThr(std::uint8_t value) {
  State& s = *state_;
  // The interrupt output can change only if THR empty was latched (or a
  // full FIFO moved on).
  const bool irqMayChange = s.thrEmptyLatched || s.transmitter.count == kFifoSize;
  s.WriteThr(value);
  if (irqMayChange) s.UpdateIrq();
  if (s.pumpWanted) {
    s.pumpWanted = false;  // character mode: the byte goes at the next boundary
    RequestPump();
  } else {
    NoteHeld();  // the FIFO's burst goes on
  }
}

void Uart16550::WriteRegister(UartReg reg, std::uint8_t value) {
  State& s = *state_;
  const bool dlab = (s.lcr & kLcrDlab) != 0;
  if (reg == UartReg::IirFcr || reg == UartReg::Lcr || reg == UartReg::Mcr) {
    // A change of the FIFOs, the format or the modem lines comes after the
    // bytes written before it: the transmitter finishes first.
    s.Transmit();
  } else if (s.txDeferred) {
    s.EndBurst();
  }
  switch (reg) {
    case UartReg::Data:
      if (dlab) {
        s.divisor = static_cast<std::uint16_t>((s.divisor & 0xFF00) | value);
      } else {
        s.WriteThr(value);
      }
      break;
    case UartReg::Ier:
      if (dlab) {
        s.divisor = static_cast<std::uint16_t>((s.divisor & 0x00FF) | (value << 8));
      } else {
        s.WriteIer(value);
      }
      break;
    case UartReg::IirFcr:
      s.WriteFcr(value);
      break;
    case UartReg::Lcr:
      s.lcr = value;
      s.TellFormat();
      break;
    case UartReg::Mcr:
      s.WriteMcr(value);
      break;
    case UartReg::Lsr:
    case UartReg::Msr:
      break;  // writes to the status registers have no effect
    case UartReg::Scratch:
      if (s.model != UartModel::k8250B) s.scratch = value;
      break;
  }
  s.UpdateIrq();
  AfterAccess();
}

void Uart16550::Pump() {
  TakeAppended();
  state_->Pump();
  AfterAccess();
}

void Uart16550::ServePumpRequest() {
  TakeAppended();
  State& s = *state_;
  if (s.lookAtLine || s.Loopback()) {
    s.Pump();
  } else {
    s.PumpTransmitter();
  }
  AfterAccess();
}

void Uart16550::Settle() {
  TakeAppended();
  State& s = *state_;
  if (s.transmitter.count == 0) return;
  // Time has passed (a service, a clock read or wait): the FIFO has sent
  // what the line takes.
  s.Transmit();
  s.UpdateIrq();
}

void Uart16550::OutsideMoved() {
  state_->lookAtLine = true;
  RequestPump();
}

void Uart16550::LineChanged() {
  OutsideMoved();
}

UartModel Uart16550::model() const {
  return state_->model;
}
std::uint16_t Uart16550::base() const {
  return state_->base;
}
SerialLine& Uart16550::line() {
  return *state_->line;
}
bool Uart16550::irqLevel() const {
  return state_->irqLevel;
}
