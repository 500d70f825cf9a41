#pragma once

// The serial layer's framework: the status word, the table of port
// operations, the record of an open port, its option bits, the registry of
// open ports with its exit clean-up, and the memory, range and machine tests
// that the UART driver shares.
//
// Every port operation is reached through portDriver. The framework's
// start-up fills the table with defaults that only record kNoDriver; the UART
// driver's start-up (UartDriverInit) then installs its own operations. The
// free functions named after the operations below call the installed slot, so
// calling by name and calling through the table end in the same routine.
//
// No operation stops the program or prints: each records its outcome in
// PortStatus, which the caller reads afterwards. The door layer never reads or
// writes a ComPort field itself.
//
// "port" arguments are an open port (never null) unless said otherwise; a
// "port reference" is the caller's variable that holds one, which the
// operation fills in or empties.

#include <cstdint>

#include "comm/port_status.h"
#include "image/program_image.h"
#include "platform/cpu.h"

// The result of the last operation that sets it; 0 is success.
inline std::uint16_t& PortStatus = programImage.comm.portStatus;

// What DetectUart finds at a base address.
enum UartKind : std::uint8_t {
  kUartNone = 0,
  kUart8250B = 1,  // no working scratch register
  kUart16450 = 2,  // 8250A or 16450: no FIFO
  kUart16550 = 3,  // FIFO bits read 10: the FIFO is not usable
  kUart16550A = 4,
};

// The UART state that OpenPort saves and ClosePort may put back.
struct UartSnapshot {
  std::uint8_t ier = 0;
  std::uint8_t mcr = 0;
  std::uint8_t lcr = 0;
  std::uint8_t divisorLow = 0;
  std::uint8_t divisorHigh = 0;
  std::uint8_t iir = 0;  // as read; filled only for a 16550A (top bits: the FIFO was on)
  InterruptHandler vector = nullptr;  // the handler installed for the port's vector
};

struct ComPort;
using PortCloseProc = void (*)(ComPort*& port);

// Option bits of ComPort::options.
inline constexpr std::uint16_t kRestoreOnClose =
    0x0010;  // restore the snapshot, not only the vector
inline constexpr std::uint16_t kDropLinesOnClose = 0x0020;  // write 00h to MCR at close
inline constexpr std::uint16_t kRaiseLinesOnInit = 0x0040;  // InitPort raises DTR and RTS
inline constexpr std::uint16_t kSlaveIrq = 0x1000;          // IRQ 8-15: acknowledge both 8259s
inline constexpr std::uint16_t kProtectedOptions = kSlaveIrq;
inline constexpr std::uint16_t kOpenOptions = 0x0077;  // what OpenPort sets

// One open port. OpenPort allocates it with its two rings and ClosePort gives
// all three back. Fields shared with the interrupt service are changed by the
// foreground only with interrupts disabled.
struct ComPort {
  std::uint16_t base = 0;  // register n is at base + n
  std::uint16_t options = 0;
  std::uint16_t inSize = 0;
  std::uint16_t inCount = 0;
  std::uint16_t outSize = 0;
  std::uint16_t outCount = 0;
  std::uint16_t inLost = 0;  // received bytes dropped on a full ring, not yet reported
  std::uint16_t xoffLevel = 0;
  std::uint16_t xonLevel = 0;
  std::uint16_t dropLevel = 0;
  std::uint16_t raiseLevel = 0;
  std::int32_t baud = 0;
  std::uint8_t* inBuf = nullptr;   // first byte of the input ring
  std::uint8_t* inHead = nullptr;  // where the next received byte goes
  std::uint8_t* inTail = nullptr;  // the next byte to hand out
  std::uint8_t* inEnd = nullptr;   // one past the last byte
  std::uint8_t* outBuf = nullptr;
  std::uint8_t* outHead = nullptr;  // where the next queued byte goes
  std::uint8_t* outTail = nullptr;  // the next byte to transmit
  std::uint8_t* outEnd = nullptr;
  std::uint8_t comIndex = 0;  // 0 for COM1 to 7 for COM8
  std::uint8_t vector = 0;
  std::uint8_t irq = 0;
  std::uint8_t ierValue = 0;
  std::uint8_t registrySlot = 0;  // 1 to 36
  std::uint8_t isrEntry = 0;      // 1 to 4
  std::uint8_t modemStatus = 0;   // change bits 01h, 02h, 08h kept until read
  std::uint8_t modemControl = 0;
  std::uint8_t lineStatus = 0;  // line status bits gathered since last cleared
  std::uint8_t lineControl = 0;
  std::uint8_t swFlow = 0;  // 1: send XOFF/XON as the input fills; 2: obey the remote's
  std::uint8_t remoteXoff = 0;
  std::uint8_t localXoff = 0;
  std::uint8_t xonChar = 0;
  std::uint8_t xoffChar = 0;
  std::uint8_t txIdle = 0;
  std::uint8_t txIntOn = 0;
  std::uint8_t is8250B = 0;
  std::uint8_t parity = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t dataBits = 0;
  std::uint8_t stopBits = 0;
  std::uint8_t txBlocked = 0;  // 0 free, 1 held by the modem lines, 2 by a received XOFF
  std::uint8_t txLineLevels = 0;
  std::uint8_t txLineMask = 0;  // 10h CTS, 20h DSR
  std::uint8_t rxLineLevels = 0;
  std::uint8_t rxLines = 0;  // 1 DTR, 2 RTS
  std::uint8_t rxHeld = 0;
  PortCloseProc closeProc = nullptr;
  UartSnapshot saved;
  // Bytes the transmitter takes at once when THR is empty: 16 while the
  // 16550A's FIFO is on (OpenPort switches it on), else 1.
  std::uint8_t txFifoBytes = 1;
};

// The operation table, one slot per operation below (the record, PortDriver,
// is part of the program image: image/comm_image.h).
inline PortDriver& portDriver = programImage.comm.portDriver;

// The registry of open ports: slots 1 to kRegistrySlots (36; index 0 is
// unused), each null or an open port. OpenPort takes the lowest empty slot,
// ClosePort empties it.
inline ComPort* (&PortRegistry)[kRegistrySlots + 1] = programImage.comm.portRegistry;

// The framework's start-up: defaults into every slot but reportStatus (which
// stays null until the driver installs it), an empty registry, and the exit
// clean-up in front of the program's exit chain. Run again, it puts the table
// and the registry back and leaves the exit chain as it is.
void PortFrameworkInit();

// The port operations, each calling its installed slot. Arguments and results
// as in PortDriver; the operations themselves are described in uart_driver.h,
// port_interrupt.h and modem_lines.h.
void InitPort(ComPort*& port, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
              std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
              std::uint16_t outSize, std::uint16_t options);
void OpenPort(ComPort*& port, std::uint8_t comIndex, std::uint16_t inSize, std::uint16_t outSize);
void ClosePort(ComPort*& port);
void SetLine(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
             std::uint8_t stopBits);
void GetLine(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
             std::uint8_t& stopBits, bool fromUart);
void SetModemControl(ComPort* port, bool dtr, bool rts);
void GetModemControl(ComPort* port, bool& dtr, bool& rts);
void GetChar(ComPort* port, std::uint8_t& ch);
void PeekChar(ComPort* port, std::uint8_t& ch, std::uint16_t position);
void PutChar(ComPort* port, std::uint8_t ch);
void PutBlock(ComPort* port, const std::uint8_t* bytes, std::uint16_t count);
void KickTransmit(ComPort* port);
bool CharReady(ComPort* port);
bool TxReady(ComPort* port);
void SendBreak(ComPort* port);
void EnableInterrupts(ComPort* port, bool hookVector);
void DisableInterrupts(ComPort* port, bool restoreVector);
void SaveUart(ComPort* port, UartSnapshot& snapshot);
void RestoreUart(ComPort* port, const UartSnapshot& snapshot);
void ReportStatus(ComPort* port, std::uint16_t code);
std::uint8_t ReadLineStatus(ComPort* port);
std::uint8_t GetModemStatus(ComPort* port);
void SetHardwareFlow(ComPort* port, bool enable, std::uint16_t dropLevel, std::uint16_t raiseLevel,
                     std::uint16_t flags);
std::uint8_t HardwareFlowState(ComPort* port);
void SetSoftwareFlow(ComPort* port, bool enable, std::uint16_t xoffLevel, std::uint16_t xonLevel,
                     std::uint16_t flags);
std::uint8_t SoftwareFlowState(ComPort* port);
void SetFlowChars(ComPort* port, std::uint8_t xonChar, std::uint8_t xoffChar, bool release);
void GetBufferStatus(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                     std::uint16_t& inUsed, std::uint16_t& outUsed);
void FlushBuffers(ComPort* port, bool flushInput, bool flushOutput);
void SetPortResources(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq,
                      std::uint8_t vector);

// options := options AND NOT (mask AND NOT kProtectedOptions). PortStatus is
// not touched.
void ClearOptions(ComPort* port, std::uint16_t mask);

// True on a PS/2-class machine (from the BIOS model byte and the INT 15h C0h
// configuration table); decides the addresses of COM3 and COM4.
bool IsPs2Machine();

// Allocates sizeBytes from the heap into block (null when none was obtained)
// and returns whether one was.
bool TryAllocate(void*& block, std::uint16_t sizeBytes);
// Gives block back with its size if it holds one; block ends null either way.
void ReleaseBlock(void*& block, std::uint16_t sizeBytes);
// low <= value <= high.
bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high);
