#pragma once

// Modem lines, flow control and waiting for output: DTR and RTS, the modem
// and line status (the door's carrier check), break, hardware (DTR/RTS
// against CTS/DSR) and software (XON/XOFF) flow control, and draining the
// output ring with a time-out. The convenience routines at the end reach the
// driver through portDriver.

#include <cstdint>

#include "comm/port_framework.h"

// Modem control register bits.
inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut2 = 0x08;

// Modem status register bits.
inline constexpr std::uint8_t kMsrDeltaCts = 0x01;
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;
inline constexpr std::uint8_t kMsrTrailingRi = 0x04;
inline constexpr std::uint8_t kMsrDeltaDcd = 0x08;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrRi = 0x40;
inline constexpr std::uint8_t kMsrDcd = 0x80;

// Hardware flow flag word (low byte of SetHardwareFlow's flags).
inline constexpr std::uint16_t kFlowDtrReceive = 0x01;  // DTR dropped when the input fills
inline constexpr std::uint16_t kFlowRtsReceive = 0x02;  // RTS dropped when the input fills
inline constexpr std::uint16_t kFlowNeedDsr = 0x04;     // transmit only while DSR is on
inline constexpr std::uint16_t kFlowNeedCts = 0x08;     // transmit only while CTS is on
inline constexpr std::uint16_t kFlowDtrInverted = 0x10;
inline constexpr std::uint16_t kFlowRtsInverted = 0x20;
inline constexpr std::uint16_t kFlowDsrInverted = 0x40;
inline constexpr std::uint16_t kFlowCtsInverted = 0x80;

// Software flow flag word.
inline constexpr std::uint16_t kFlowSendXoff = 0x01;  // XOFF as the input fills, XON as it drains
inline constexpr std::uint16_t kFlowObeyXoff = 0x02;  // hold output on the remote's XOFF

// Flow states returned by HardwareFlowState and SoftwareFlowState.
inline constexpr std::uint8_t kFlowOff = 0;
inline constexpr std::uint8_t kFlowRunning = 1;
inline constexpr std::uint8_t kFlowHeldByRemote = 2;
inline constexpr std::uint8_t kFlowHoldingRemote = 3;
inline constexpr std::uint8_t kFlowHeldBoth = 4;

// Slot implementations.
//
// UartReadLineStatus: reads LSR into lineStatus and returns it.
std::uint8_t UartReadLineStatus(ComPort* port);
// UartGetModemStatus: modemStatus as kept, without reading the UART.
std::uint8_t UartGetModemStatus(ComPort* port);
// UartSendBreak: holds the line in break for one character time. The waits
// are bounded; a transmitter that never empties records kTimeoutSeen.
void UartSendBreak(ComPort* port);
// UartSetHardwareFlow: kBadArgumentSeen for an empty flag word, kBadLevels
// for a drop level outside 10..inSize or a raise level outside 10..drop.
void UartSetHardwareFlow(ComPort* port, bool enable, std::uint16_t dropLevel,
                         std::uint16_t raiseLevel, std::uint16_t flags);
std::uint8_t UartHardwareFlowState(ComPort* port);
// UartSetSoftwareFlow: with kFlowSendXoff, kBadLevels for an XOFF level
// outside 10..inSize or an XON level outside 10..XOFF level.
void UartSetSoftwareFlow(ComPort* port, bool enable, std::uint16_t xoffLevel,
                         std::uint16_t xonLevel, std::uint16_t flags);
std::uint8_t UartSoftwareFlowState(ComPort* port);
// UartSetFlowChars: equal characters are ignored; release lifts a received
// XOFF and restarts the output. PortStatus is not touched.
void UartSetFlowChars(ComPort* port, std::uint8_t xonChar, std::uint8_t xoffChar, bool release);

// Convenience routines on the table.
//
// SetDtr keeps RTS, SetRts keeps DTR; OUT2 stays on.
void SetDtr(ComPort* port, bool on);
void SetRts(ComPort* port, bool on);
// Returns modemStatus and then clears its bits outside keepMask, in one step
// with interrupts disabled, so no change bit is lost unseen.
std::uint8_t ReadModemStatus(ComPort* port, std::uint8_t keepMask);
// DCD, as the interrupt service last saw it.
bool CarrierPresent(ComPort* port);
// Free bytes in the output ring.
std::uint16_t OutputFree(ComPort* port);
// Waits, releasing time, until the output ring is empty or timeoutTicks have
// passed; kTimeoutSeen when it is still not empty (the bytes stay queued).
void DrainOutput(ComPort* port, std::uint16_t timeoutTicks);
