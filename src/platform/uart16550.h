#pragma once

// A PC serial port chip in one of four kinds: the 8250B (no scratch
// register), the 16450 (scratch register, no FIFO), the early 16550 (FIFOs
// that do not work; the FIFO bits of IIR read 10) and the 16550A (16-byte
// FIFOs; the FIFO bits read 11). The chip answers at base + 0 to base + 7, is
// wired to a SerialLine, and drives one IRQ line through the PC's OUT2 gate.

#include <cstdint>
#include <memory>

#include "platform/io_device.h"
#include "platform/machine.h"
#include "platform/serial_line.h"

enum class UartReg : std::uint8_t;

class Uart16550 : public IoDevice, public SerialLineListener {
 public:
  // `line` is shared with the outside transport (or the test) and must not be
  // null; the chip listens to it (SerialLine::NoteChange) while it lives.
  // `irqInput` (not owned, may be null) hears line `irq` at its new level
  // whenever the level that reaches the interrupt controller changes (the
  // chip's interrupt output AND MCR OUT2); it starts low. `divisor` is the
  // bit rate divisor the host BBS left in the latch (115200 / divisor bit/s);
  // the line is told the start state (outputs and format) when the chip is
  // built.
  Uart16550(UartModel model, std::uint16_t base, std::shared_ptr<SerialLine> line,
            IrqInput* irqInput, int irq, std::uint16_t divisor);
  ~Uart16550() override;
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  // `port` is a full port number, base + 0 to base + 7.
  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;
  // Moves bytes between the chip and its line and follows the modem inputs.
  // No system calls.
  void Pump() override;
  // What a boundary runs after a request: after a THR write alone only the
  // transmitter moves; anything else (room in the receiver, a mode change,
  // news from the line or a clock wait) is a whole Pump.
  void ServePumpRequest() override;
  // The clock is read or waited on: a transmit FIFO that is not full gives
  // the line what it holds (see uart16550.cpp).
  void Settle() override;
  void OutsideMoved() override;
  void LineChanged() override;

  UartModel model() const;
  std::uint16_t base() const;
  SerialLine& line();
  // The level last passed to irqOutput.
  bool irqLevel() const;

 private:
  struct State;
  // Every register read but the transmitter's poll of LSR, which In keeps
  // on a short path.
  [[gnu::noinline]] std::uint8_t ReadRegister(UartReg reg);
  // Every register write but THR's, which Out keeps on a short path.
  [[gnu::noinline]] void WriteRegister(UartReg reg, std::uint8_t value);
  // A THR write off the short path: THR empty latched, character mode, or
  // a full FIFO.
  [[gnu::noinline]] void WriteThr(std::uint8_t value);
  // After an access or a pump: the requests it leaves for the machine.
  void AfterAccess();
  // The THR writes that the append window stored join the transmit FIFO and
  // the window shuts: the first step of every access, pump and settle.
  void TakeAppended();
  // The last step of a THR write: the window opens when the next one would
  // only store its byte in the FIFO (see Out). Every other access, pump and
  // settle ends or holds the burst, which leaves it shut.
  void OpenAppendWindow();

  std::unique_ptr<State> state_;
};
