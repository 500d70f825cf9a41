#pragma once

// The serial library's part of the program image: the status word, the table
// of port operations, the registry of open ports, the resource tables of the
// eight port numbers, the UART driver's interrupt entries and the exit routine
// that the framework's clean-up hands back to. The serial library names each
// of them (PortStatus, portDriver, PortRegistry, portBase, ...) and says there
// what it holds.

#include <cstdint>

#include "platform/cpu.h"
#include "platform/rtl.h"

inline constexpr int kPortNumbers = 8;     // COM1 to COM8, port numbers 0 to 7
inline constexpr int kIsrEntries = 4;      // at most four ports open at once
inline constexpr int kRegistrySlots = 36;  // the registry's slots 1 to 36 (index 0 is unused)

// The serial library's own records; the image holds only pointers to an open
// port and names the snapshot in the operations' arguments.
struct ComPort;
struct UartSnapshot;

// The operation table, slots in this order (the operations are described
// with the serial library).
struct PortDriver {
  void (*initPort)(ComPort*& port, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
                   std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
                   std::uint16_t outSize, std::uint16_t options);
  void (*openPort)(ComPort*& port, std::uint8_t comIndex, std::uint16_t inSize,
                   std::uint16_t outSize);
  void (*closePort)(ComPort*& port);
  void (*setLine)(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                  std::uint8_t stopBits);
  void (*getLine)(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
                  std::uint8_t& stopBits, bool fromUart);
  void (*setModemControl)(ComPort* port, bool dtr, bool rts);
  void (*getModemControl)(ComPort* port, bool& dtr, bool& rts);
  void (*getChar)(ComPort* port, std::uint8_t& ch);
  void (*peekChar)(ComPort* port, std::uint8_t& ch, std::uint16_t position);
  void (*putChar)(ComPort* port, std::uint8_t ch);
  void (*kickTransmit)(ComPort* port);
  bool (*charReady)(ComPort* port);
  bool (*txReady)(ComPort* port);
  void (*sendBreak)(ComPort* port);
  void (*enableInterrupts)(ComPort* port, bool hookVector);
  void (*disableInterrupts)(ComPort* port, bool restoreVector);
  void (*saveUart)(ComPort* port, UartSnapshot& snapshot);
  void (*restoreUart)(ComPort* port, const UartSnapshot& snapshot);
  void (*reportStatus)(ComPort* port, std::uint16_t code);
  std::uint8_t (*readLineStatus)(ComPort* port);
  std::uint8_t (*getModemStatus)(ComPort* port);
  void (*setHardwareFlow)(ComPort* port, bool enable, std::uint16_t dropLevel,
                          std::uint16_t raiseLevel, std::uint16_t flags);
  std::uint8_t (*hardwareFlowState)(ComPort* port);
  void (*setSoftwareFlow)(ComPort* port, bool enable, std::uint16_t xoffLevel,
                          std::uint16_t xonLevel, std::uint16_t flags);
  std::uint8_t (*softwareFlowState)(ComPort* port);
  void (*setFlowChars)(ComPort* port, std::uint8_t xonChar, std::uint8_t xoffChar, bool release);
  void (*getBufferStatus)(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                          std::uint16_t& inUsed, std::uint16_t& outUsed);
  void (*flushBuffers)(ComPort* port, bool flushInput, bool flushOutput);
  void (*setPortResources)(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq,
                           std::uint8_t vector);
  void (*putBlock)(ComPort* port, const std::uint8_t* bytes, std::uint16_t count);
};

// One of the UART driver's interrupt entries: entry k serves the port in
// registry slot k while it is in use.
struct IsrEntry {
  bool inUse = false;
  InterruptHandler handler = nullptr;
};

// Every slot of the table is empty, the registry and the resource tables
// hold zeros, until the framework's and the driver's start-ups fill them.
struct CommImage {
  std::uint16_t portStatus = 0;
  PortDriver portDriver{};
  ComPort* portRegistry[kRegistrySlots + 1] = {};
  std::uint16_t portBase[kPortNumbers] = {};
  std::uint8_t portIrq[kPortNumbers] = {};
  std::uint8_t portVector[kPortNumbers] = {};
  IsrEntry isrEntries[kIsrEntries + 1] = {};
  ExitRoutine previousExitProc = nullptr;  // in front of the port framework's exit clean-up
};
