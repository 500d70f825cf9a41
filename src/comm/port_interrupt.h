#pragma once

// The UART interrupt service and the two ring buffers of an open port. The
// service moves received bytes into the input ring, feeds the transmitter
// from the output ring, keeps copies of the line and modem status and applies
// the flow-control rules that modem_lines.h configures. The foreground
// operations below take bytes out of the input ring and put bytes into the
// output ring.

#include <cstdint>

#include "comm/port_framework.h"

// The service for the port in registry slot entry (1 to 4): serves every
// pending cause, then acknowledges the interrupt controller(s).
void PortInterrupt(int entry);
// The four entry points that the driver's interrupt entries hook.
void PortInterrupt1();
void PortInterrupt2();
void PortInterrupt3();
void PortInterrupt4();

// Sends the next byte of the output ring unless the modem lines or a received
// XOFF hold it (then records why in txBlocked). With the 16550A's FIFO on and
// no flow control, THR empty means the whole transmit FIFO is: up to 16 bytes
// go at once. Runs with interrupts disabled.
void TransmitNext(ComPort* port);
// Writes a byte to THR as soon as it is empty. The wait is bounded (about two
// seconds) and releases time while it waits; false when THR never emptied and
// the byte was not written (the caller decides whether it is kept).
bool SendImmediate(ComPort* port, std::uint8_t ch);

// Slot implementations.
//
// UartGetChar: the oldest byte, or FFh with kNotEnoughInput. Reports a line
// error seen since the last report (overrun before parity before framing), or
// else dropped input, as a base code plus kOpenPortCode; the byte is delivered
// all the same. Resumes held receive flow once the ring has drained enough.
void UartGetChar(ComPort* port, std::uint8_t& ch);
// UartPeekChar: the byte at position (1 = oldest) without removing it; FFh
// with kNotEnoughInput when fewer bytes wait, or for position 0.
void UartPeekChar(ComPort* port, std::uint8_t& ch, std::uint16_t position);
// UartPutChar: queues ch and starts an idle transmitter at once; on a full
// ring records kBufferFullSeen and drops ch.
void UartPutChar(ComPort* port, std::uint8_t ch);
// UartPutBlock: queues as many of the count bytes as the ring has room for,
// in one section with interrupts disabled, and starts an idle transmitter;
// the bytes that do not fit are dropped with kBufferFullSeen, as PutChar
// drops one.
void UartPutBlock(ComPort* port, const std::uint8_t* bytes, std::uint16_t count);
// UartKickTransmit: starts the transmitter if it is idle.
void UartKickTransmit(ComPort* port);
bool UartCharReady(ComPort* port);  // inCount > 0
bool UartTxReady(ComPort* port);    // outCount < outSize
// UartGetBufferStatus: input free, output free, input used, output used.
void UartGetBufferStatus(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                         std::uint16_t& inUsed, std::uint16_t& outUsed);
// UartFlushBuffers: empties the chosen rings; flushing input also gives back
// held receive flow lines and queues an XON owed to the remote.
void UartFlushBuffers(ComPort* port, bool flushInput, bool flushOutput);
