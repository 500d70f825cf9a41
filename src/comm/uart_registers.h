#pragma once

// Register offsets and bits of the 8250-family UART and the ports of the two
// interrupt controllers, as the driver's units use them. Register n of a UART
// is at base + n. The I/O recovery delay that back-to-back accesses need on
// old hardware costs nothing here: every port access is its own bus cycle.

#include <cstdint>

#include "platform/cpu.h"

namespace uart {

// Data is RBR when read, THR when written, DLL while LCR's DLAB is set; Ier
// is DLM while DLAB is set; Iir is IIR when read and FCR when written.
inline constexpr std::uint16_t kData = 0;
inline constexpr std::uint16_t kIer = 1;
inline constexpr std::uint16_t kIir = 2;
inline constexpr std::uint16_t kFcr = 2;
inline constexpr std::uint16_t kLcr = 3;
inline constexpr std::uint16_t kMcr = 4;
inline constexpr std::uint16_t kLsr = 5;
inline constexpr std::uint16_t kMsr = 6;
inline constexpr std::uint16_t kScratch = 7;

// IER while a port is open: received data, line status and modem status; with
// the transmit holding register empty interrupt added while output flows.
inline constexpr std::uint8_t kIerOpen = 0x0D;
inline constexpr std::uint8_t kIerWithTransmit = 0x0F;

// IIR: bit 0 set while nothing is pending, bits 1-2 the cause, 6-7 the FIFO.
inline constexpr std::uint8_t kIirNonePending = 0x01;
inline constexpr std::uint8_t kIirCauseMask = 0x06;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirThrEmpty = 0x02;
inline constexpr std::uint8_t kIirReceivedData = 0x04;  // also 0Ch, the FIFO time-out
inline constexpr std::uint8_t kIirLineStatus = 0x06;
inline constexpr std::uint8_t kIirFifoMask = 0xC0;

// LCR: bit 7 switches registers 0 and 1 to the divisor latch; bit 6 is break.
inline constexpr std::uint8_t kLcrDlab = 0x80;
inline constexpr std::uint8_t kLcrBreak = 0x40;

// LSR.
inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrOverrun = 0x02;
inline constexpr std::uint8_t kLsrParity = 0x04;
inline constexpr std::uint8_t kLsrFraming = 0x08;
inline constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming;
inline constexpr std::uint8_t kLsrThrEmpty = 0x20;
inline constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;

// The 8259 pair: non-specific end of interrupt to the command ports, masks at
// the data ports; the slave is cascaded on the master's IRQ 2.
inline constexpr std::uint16_t kMasterCommand = 0x20;
inline constexpr std::uint16_t kMasterMask = 0x21;
inline constexpr std::uint16_t kSlaveCommand = 0xA0;
inline constexpr std::uint16_t kSlaveMask = 0xA1;
inline constexpr std::uint8_t kEndOfInterrupt = 0x20;
inline constexpr std::uint8_t kCascadeBit = 0x04;

// How long the driver waits for the transmitter before it gives up: about
// two seconds, so a line that has stopped taking bytes never hangs the door.
inline constexpr std::int32_t kTransmitWaitTicks = 36;

inline std::uint8_t In(std::uint16_t base, std::uint16_t reg) {
  return PortIn(base + reg);
}
inline void Out(std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
  PortOut(base + reg, value);
}

// Waits until LSR shows all of bits, releasing time between reads, for at
// most kTransmitWaitTicks; false when the bits never came. The first read
// costs no timer.
bool WaitForLineStatus(std::uint16_t base, std::uint8_t bits);

}  // namespace uart
