#pragma once

// What a device model offers the machine: byte-wide ports on the I/O bus and a
// chance to move data between the device and its outside. Devices raise
// interrupts only through the IRQ lines of the interrupt controllers.

#include <cstdint>

// The input side of an interrupt controller: where a device's interrupt
// output is wired.
class IrqInput {
 public:
  // A device's interrupt line (IRQ 0-15) at a new level.
  virtual void SetIrqLine(int irq, bool level) = 0;

 protected:
  ~IrqInput() = default;
};

// What the devices have asked the machine for, kept by the machine.
struct PumpRequests {
  bool any = false;  // some device asked to be pumped at the next boundary
  // Some device holds work until time passes (IoDevice::Settle).
  bool held = false;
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
  void WirePumpRequests(PumpRequests* requests) {
    requests_ = requests;
    if (pumpRequested_ && requests_) requests_->any = true;
  }
  // For the machine: the request is taken, just before Pump runs.
  void TakePumpRequest() { pumpRequested_ = false; }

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

 private:
  bool pumpRequested_ = false;
  PumpRequests* requests_ = nullptr;  // not owned; the machine's
};
