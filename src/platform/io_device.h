#pragma once

// What a device model offers the machine: byte-wide ports on the I/O bus and a
// chance to move data between the device and its host side. Devices raise
// interrupts only through the IRQ lines of the interrupt controllers.

#include <cstdint>

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // Port I/O at an address that the device claimed when it was mapped.
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
  // Called by the machine at every instruction boundary where interrupts may
  // be delivered (port I/O, services, the idle call): the device takes what its
  // host side has ready and updates its IRQ line. Must be cheap: no system
  // calls; host I/O happens in the clock's waits.
  virtual void Pump() {}
};
