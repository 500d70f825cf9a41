#pragma once

// What a device model offers the machine: byte-wide ports on the I/O bus and a
// chance to move data between the device and its outside. Devices raise
// interrupts only through the IRQ lines of the interrupt controllers.

#include <cstdint>

#include "platform/cpu.h"

// The input side of an interrupt controller: where a device's interrupt
// output is wired.
class IrqInput {
 public:
  // A device's interrupt line (IRQ 0-15) at a new level.
  virtual void SetIrqLine(int irq, bool level) = 0;

 protected:
  ~IrqInput() = default;
};

// A device's short path for the one write that only stores a byte (a UART's
// THR while its transmit FIFO has room and the write would change nothing
// else): while `at` is short of `end`, a write to `port` stores the byte at
// `at` and moves `at` on, and the device's Out is not called. The device
// opens the window when such a write is all that can happen next, and takes
// the stored bytes and shuts it before it does anything else. The bus keeps
// the window that was opened last; a device whose window it no longer keeps
// gets its writes through Out, which takes what the window stored first.
struct AppendWindow {
  std::uint16_t port = 0;
  std::uint8_t* at = nullptr;
  std::uint8_t* end = nullptr;

  bool Open() const { return at != end; }
  void Shut() { at = end = nullptr; }
};

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // Port I/O at an address that the device claimed when it was mapped.
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
  // Moves what the device's outside has ready into the device and updates
  // its IRQ line. Must be cheap: no system calls; outside I/O happens in the
  // clock's waits. The machine calls it at an instruction boundary only after
  // the device asked for it (RequestPump) or after the outside world may have
  // moved (a clock wait); a device without an outside never asks.
  virtual void Pump() {}
  // What the machine runs at a boundary for a device that asked: the whole
  // Pump unless the device knows that less will do.
  virtual void ServePumpRequest() { Pump(); }
  // Time passes: the program calls a service, or the machine's clock is
  // about to be read or waited on, after the requests of the devices were
  // served. A device that keeps work until time has passed (a transmitter
  // still sending) does it now; no system calls.
  virtual void Settle() {}
  // The outside may have moved (the machine's clock waited): a device with
  // an outside asks to be pumped.
  virtual void OutsideMoved() {}

  // Whether the device asked to be pumped and has not been since.
  bool pumpRequested() const { return pumpRequested_; }
  // For the machine: where requests are also flagged, so that a boundary
  // with no request looks at no device.
  void WireBoundaryRequests(BoundaryRequests* requests) {
    requests_ = requests;
    if (pumpRequested_ && requests_) requests_->any = true;
  }
  // For the machine: the request is taken, just before Pump runs.
  void TakePumpRequest() { pumpRequested_ = false; }
  // For the machine's port bus: where the device shows its open append
  // window; the bus looks at that one window only.
  void WireBusWindow(AppendWindow** busWindow) { busWindow_ = busWindow; }

 protected:
  // Something new for Pump: a register access that makes room or gives the
  // device something to send, or news from the outside.
  void RequestPump() {
    pumpRequested_ = true;
    if (requests_) requests_->any = true;
  }
  // The device holds work until time passes: the next service or clock
  // read settles it (Settle). A device that is not wired to a machine is
  // settled by its owner.
  void NoteHeld() {
    if (requests_) requests_->held = true;
  }
  // An interrupt controller latched a request: the boundaries look at the
  // controllers until they hold none.
  void NoteInterruptRequest() {
    if (requests_) requests_->interrupt = true;
  }
  // Opened and shut by the device only (see AppendWindow); ShowWindow after
  // opening puts it on the bus.
  AppendWindow appendWindow_;
  void ShowWindow() {
    if (busWindow_) *busWindow_ = &appendWindow_;
  }

 private:
  bool pumpRequested_ = false;
  BoundaryRequests* requests_ = nullptr;  // not owned; the machine's
  AppendWindow** busWindow_ = nullptr;    // not owned; the machine's
};
