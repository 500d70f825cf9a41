#pragma once

// The set-up half of the UART driver: the resource tables that give each port
// number its base address, IRQ and vector, the presence and kind tests, the
// register snapshot, opening, line settings and closing, and the driver's
// start-up, which installs all of the driver's operations into portDriver.
//
// The Uart... functions are the driver's implementations of the table's
// slots; callers use the operations of port_framework.h, which reach them
// through the table.

#include <cstdint>

#include "comm/port_framework.h"

// The resource tables, indexed by port number (kPortNumbers rows: COM1 to
// COM8). They live for the whole run and keep what SetPortResources and
// OpenPort wrote. At most kIsrEntries (4) ports are open at once.
inline std::uint16_t (&portBase)[kPortNumbers] = programImage.comm.portBase;
inline std::uint8_t (&portIrq)[kPortNumbers] = programImage.comm.portIrq;
inline std::uint8_t (&portVector)[kPortNumbers] = programImage.comm.portVector;

// Puts the driver's operations into every slot of portDriver, marks the four
// interrupt entries free and sets the resource tables to their start values.
// Runs right after PortFrameworkInit.
void UartDriverInit();

// The kind of UART at base. With presenceTest, a base that fails the register
// sanity or IER tests gives kUartNone. A FIFO found on stays on at trigger level
// 14; one found off is left off.
UartKind DetectUart(std::uint16_t base, bool presenceTest);
// FIFO on with the trigger level nearest below levelBytes (1, 4, 8 or 14), or off.
void SetFifo(std::uint16_t base, bool on, std::uint8_t levelBytes);
// The register sanity and IER-writable tests; true when a UART answers.
bool UartPresent(std::uint16_t base);
// The snapshot operations on a base address (SaveUart and RestoreUart are
// these on the port's base, RestoreUart then reloading the status copies).
void SaveUartAt(std::uint16_t base, UartSnapshot& snapshot);
void RestoreUartAt(std::uint16_t base, const UartSnapshot& snapshot);

// Slot implementations (behaviour as documented for the operations).
//
// UartSetPortResources: stores each non-zero value into the port number's
// row. A port number above 7 or an IRQ above 15 records kBadArgument and
// changes nothing.
void UartSetPortResources(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq,
                          std::uint8_t vector);
// UartOpenPort: allocates the record and both rings, finds the UART, saves its
// state, takes a registry slot and an interrupt entry, hooks the vector and
// unmasks the IRQ. Bit rate, format, DTR and RTS stay as found; OUT2 goes on.
// Failures: kBadSize (a size outside 10..65521), kBadArgument (port number
// above 7), kNoMemory, kNoUart, kNoPortSlot; port then stays null and nothing
// stays allocated.
void UartOpenPort(ComPort*& port, std::uint8_t comIndex, std::uint16_t inSize,
                  std::uint16_t outSize);
// UartInitPort: open, set the line (closing again if that fails, with the
// FIFO put back as the open found it), take the option word and set DTR and
// RTS both on with kRaiseLinesOnInit, else off.
void UartInitPort(ComPort*& port, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
                  std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
                  std::uint16_t outSize, std::uint16_t options);
// UartClosePort: unhooks the interrupt, gives back the vector (or the whole
// snapshot with kRestoreOnClose), turns OUT2 off (all of MCR with
// kDropLinesOnClose), puts the FIFO back as the open found it, frees
// everything and empties port. Before it switches a FIFO off or restores the
// snapshot it waits, for at most kTransmitWaitTicks, until the transmitter
// is empty, so the last bytes sent reach the line. What is still in the
// output ring is not sent (DrainOutput first for that). Null port: status 0.
void UartClosePort(ComPort*& port);
// UartSetLine: baud 0 keeps the bit rate; otherwise 110..115200 (else
// kBadRateSeen). Parity 0..4, data bits 5..8, stop bits 1..2 (else
// kBadArgumentSeen). A rejected call changes nothing.
void UartSetLine(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                 std::uint8_t stopBits);
// UartGetLine: the stored settings, or with fromUart the UART's own (after
// waiting, bounded, for the transmitter to empty), stored and returned.
void UartGetLine(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                 std::uint8_t& stopBits, bool fromUart);
void UartEnableInterrupts(ComPort* port, bool hookVector);
void UartDisableInterrupts(ComPort* port, bool restoreVector);
void UartSaveUart(ComPort* port, UartSnapshot& snapshot);
void UartRestoreUart(ComPort* port, const UartSnapshot& snapshot);
void UartReportStatus(ComPort* port, std::uint16_t code);
void UartSetModemControl(ComPort* port, bool dtr, bool rts);
void UartGetModemControl(ComPort* port, bool& dtr, bool& rts);
