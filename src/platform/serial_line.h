#pragma once

// The line side of a UART model: what is wired to the COM port. Host
// transports (a telnet socket, stdio, a tty) and the test rig's scripted line
// implement it. All calls are cheap and never block: a transport buffers in
// memory and does its system calls when the outside waits.
//
// Outside the UART's own calls a line changes (bytes arrive, room appears,
// the modem inputs move) only while the machine's clock waits (the idle call,
// a delay, a tick read), or when it says so through NoteChange. The UART
// looks at its line again only then, so a line that changes at other times
// must call NoteChange.

#include <cstddef>
#include <cstdint>

// One received character and the line errors that came with it (LSR bits:
// 02h overrun, 04h parity, 08h framing, 10h break), so tests can inject them.
struct LineByte {
  std::uint8_t value = 0;
  std::uint8_t lineErrors = 0;
};

// The modem inputs of the port.
struct ModemInputs {
  bool dcd = false;
  bool dsr = false;
  bool cts = false;
  bool ri = false;
};

// What a line tells the UART wired to it.
class SerialLineListener {
 public:
  // The line has news outside the UART's calls and the clock's waits.
  virtual void LineChanged() = 0;

 protected:
  ~SerialLineListener() = default;
};

class SerialLine {
 public:
  virtual ~SerialLine() = default;

  // Caller to UART: takes the next received byte when there is one. The UART
  // asks only while its receiver has room, so nothing delivered is lost.
  virtual bool Receive(LineByte& byte) = 0;
  // UART to caller: offers one byte; false while the transport is full (the
  // UART then keeps it in its transmit holding register and offers it again).
  virtual bool Transmit(std::uint8_t byte) = 0;
  // UART to caller: offers a run of bytes in order and gives how many the
  // transport took, stopping at the first it refuses. A transport that can
  // take a block at once does better than this byte-by-byte default.
  virtual std::size_t TransmitBurst(const std::uint8_t* bytes, std::size_t count) {
    std::size_t taken = 0;
    while (taken < count && Transmit(bytes[taken])) ++taken;
    return taken;
  }
  // Current levels of DCD, DSR, CTS and RI.
  virtual ModemInputs Inputs() = 0;
  // The UART's modem control outputs changed (DTR, RTS, OUT1, OUT2).
  virtual void SetOutputs(bool dtr, bool rts, bool out1, bool out2) = 0;
  // The UART's divisor latch or line control changed (bit rate 115200 / divisor).
  virtual void SetFormat(std::uint16_t divisor, std::uint8_t lineControl) {
    (void)divisor;
    (void)lineControl;
  }
  // The break bit of the line control register changed.
  virtual void SetBreak(bool on) { (void)on; }

  // The UART wired to the line; null when none is (not owned).
  void SetListener(SerialLineListener* listener) { listener_ = listener; }

 protected:
  // Tells the UART that the line changed at a time it would not look.
  void NoteChange() {
    if (listener_) listener_->LineChanged();
  }

 private:
  SerialLineListener* listener_ = nullptr;
};
