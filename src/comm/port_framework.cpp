/*
 * Routes each named serial operation to the routine installed in portDriver, and supplies defaults
 * that record a missing driver. PortFrameworkInit has to run before the driver installs its
 * routines, because it overwrites the whole table; it also empties the registry and puts
 * PortExitCleanup in front of the exit chain. At program end that clean-up walks the registry and
 * closes what is still listed. The remaining helpers cover option bits, machine detection, heap
 * blocks and range checks.
 */
#include "comm/port_framework.h"

#include "image/program_image.h"
#include "platform/rtl.h"

namespace {

// The exit routine that was in front of ours; the clean-up hands back to it.
ExitRoutine& previousExitProc = programImage.comm.previousExitProc;

// Shared by the defaults, which leave reference arguments as they were. A caller must therefore
// look at PortStatus before using an output variable, or preset it as OutputFree does.
void NoDriver() {
  PortStatus = port_status::kNoDriver;
}

// What every slot holds until the driver is installed: it takes the slot's
// arguments, records that no driver is there, and gives 0 where a result is due.
constexpr PortDriver kDefaultDriver = {
    .initPort = [](ComPort*&, std::uint8_t, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t,
                   std::uint16_t, std::uint16_t, std::uint16_t) { NoDriver(); },
    .openPort = [](ComPort*&, std::uint8_t, std::uint16_t, std::uint16_t) { NoDriver(); },
    .closePort = [](ComPort*&) { NoDriver(); },
    .setLine = [](ComPort*, std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) { NoDriver(); },
    .getLine = [](ComPort*, std::int32_t&, std::uint8_t&, std::uint8_t&, std::uint8_t&,
                  bool) { NoDriver(); },
    .setModemControl = [](ComPort*, bool, bool) { NoDriver(); },
    .getModemControl = [](ComPort*, bool&, bool&) { NoDriver(); },
    .getChar = [](ComPort*, std::uint8_t&) { NoDriver(); },
    .peekChar = [](ComPort*, std::uint8_t&, std::uint16_t) { NoDriver(); },
    .putChar = [](ComPort*, std::uint8_t) { NoDriver(); },
    .kickTransmit = [](ComPort*) { NoDriver(); },
    .charReady =
        [](ComPort*) {
          // False keeps a caller from going on to read; PortStatus tells a missing driver from an
          // empty ring.
          NoDriver();
          return false;
        },
    .txReady =
        [](ComPort*) {
          NoDriver();
          return false;
        },
    .sendBreak = [](ComPort*) { NoDriver(); },
    .enableInterrupts = [](ComPort*, bool) { NoDriver(); },
    .disableInterrupts = [](ComPort*, bool) { NoDriver(); },
    .saveUart = [](ComPort*, UartSnapshot&) { NoDriver(); },
    .restoreUart = [](ComPort*, const UartSnapshot&) { NoDriver(); },
    .reportStatus = nullptr,
    .readLineStatus = [](ComPort*) -> std::uint8_t {
      NoDriver();
      return 0;
    },
    .getModemStatus = [](ComPort*) -> std::uint8_t {
      NoDriver();
      return 0;
    },
    .setHardwareFlow = [](ComPort*, bool, std::uint16_t, std::uint16_t,
                          std::uint16_t) { NoDriver(); },
    .hardwareFlowState = [](ComPort*) -> std::uint8_t {
      // 0 equals kFlowOff, so a missing driver looks like flow control that is switched off unless
      // PortStatus is read.
      NoDriver();
      return 0;
    },
    .setSoftwareFlow = [](ComPort*, bool, std::uint16_t, std::uint16_t,
                          std::uint16_t) { NoDriver(); },
    .softwareFlowState = [](ComPort*) -> std::uint8_t {
      NoDriver();
      return 0;
    },
    .setFlowChars = [](ComPort*, std::uint8_t, std::uint8_t, bool) { NoDriver(); },
    .getBufferStatus = [](ComPort*, std::uint16_t&, std::uint16_t&, std::uint16_t&,
                          std::uint16_t&) { NoDriver(); },
    .flushBuffers = [](ComPort*, bool, bool) { NoDriver(); },
    .setPortResources = [](std::uint8_t, std::uint16_t, std::uint8_t, std::uint8_t) { NoDriver(); },
    .putBlock = [](ComPort*, const std::uint8_t*, std::uint16_t) { NoDriver(); },
};

// Runs once at the program's end: closes every port still open, lowest slot
// first. Each port's closeProc empties its slot.
void PortExitCleanup() {
  // The earlier routine is put back before any port is closed, so the chain no longer leads here
  // while the closes run.
  SetExitProc(previousExitProc);
  for (int slot = 1; slot <= kRegistrySlots; ++slot) {
    // The close routine comes from the port record, not from portDriver, and receives the registry
    // entry itself as its port reference.
    if (PortRegistry[slot] != nullptr) PortRegistry[slot]->closeProc(PortRegistry[slot]);
  }
}

}  // namespace

// Run this with no port open: the registry entries are set to null without closing, and
// PortExitCleanup can close only ports that are listed. After a repeated run the driver has to
// install its operations again.
void PortFrameworkInit() {
  PortStatus = port_status::kOk;
  portDriver = kDefaultDriver;
  for (ComPort*& slot : PortRegistry) slot = nullptr;
  // Run again while the clean-up is still in front (a reset), the chain is
  // left as it is: taking the clean-up itself as the routine to hand back to
  // would make the exit chain call it for ever.
  if (GetExitProc() == PortExitCleanup) return;
  // The current front routine is saved before ours replaces it; in the other order the clean-up
  // would be saved as its own successor.
  previousExitProc = GetExitProc();
  SetExitProc(PortExitCleanup);
}

// Like the forwarders below, this reads the slot at call time, so a newly installed routine takes
// effect from the next call.
void InitPort(ComPort*& port, std::uint8_t comIndex, std::int32_t baud, std::uint8_t parity,
              std::uint8_t dataBits, std::uint8_t stopBits, std::uint16_t inSize,
              std::uint16_t outSize, std::uint16_t options) {
  portDriver.initPort(port, comIndex, baud, parity, dataBits, stopBits, inSize, outSize, options);
}
void OpenPort(ComPort*& port, std::uint8_t comIndex, std::uint16_t inSize, std::uint16_t outSize) {
  portDriver.openPort(port, comIndex, inSize, outSize);
}
void ClosePort(ComPort*& port) {
  portDriver.closePort(port);
}
void SetLine(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
             std::uint8_t stopBits) {
  portDriver.setLine(port, baud, parity, dataBits, stopBits);
}
void GetLine(ComPort* port, std::int32_t& baud, std::uint8_t& parity, std::uint8_t& dataBits,
             std::uint8_t& stopBits, bool fromUart) {
  portDriver.getLine(port, baud, parity, dataBits, stopBits, fromUart);
}
void SetModemControl(ComPort* port, bool dtr, bool rts) {
  portDriver.setModemControl(port, dtr, rts);
}
void GetModemControl(ComPort* port, bool& dtr, bool& rts) {
  portDriver.getModemControl(port, dtr, rts);
}
// UartGetChar gives FFh on an empty ring, which can also be a real byte, so only PortStatus tells
// the two apart.
void GetChar(ComPort* port, std::uint8_t& ch) {
  portDriver.getChar(port, ch);
}
void PeekChar(ComPort* port, std::uint8_t& ch, std::uint16_t position) {
  portDriver.peekChar(port, ch, position);
}
void PutChar(ComPort* port, std::uint8_t ch) {
  portDriver.putChar(port, ch);
}
void KickTransmit(ComPort* port) {
  portDriver.kickTransmit(port);
}
bool CharReady(ComPort* port) {
  return portDriver.charReady(port);
}
bool TxReady(ComPort* port) {
  return portDriver.txReady(port);
}
void SendBreak(ComPort* port) {
  portDriver.sendBreak(port);
}
void EnableInterrupts(ComPort* port, bool hookVector) {
  portDriver.enableInterrupts(port, hookVector);
}
void DisableInterrupts(ComPort* port, bool restoreVector) {
  portDriver.disableInterrupts(port, restoreVector);
}
void SaveUart(ComPort* port, UartSnapshot& snapshot) {
  portDriver.saveUart(port, snapshot);
}
void RestoreUart(ComPort* port, const UartSnapshot& snapshot) {
  portDriver.restoreUart(port, snapshot);
}
// Of the slots, only this one is null until the driver installs it, so only this forwarder tests
// before calling.
void ReportStatus(ComPort* port, std::uint16_t code) {
  // The slot has no default; before the driver is there the code is recorded as it is.
  if (portDriver.reportStatus == nullptr) {
    PortStatus = code;
    return;
  }
  portDriver.reportStatus(port, code);
}
std::uint8_t ReadLineStatus(ComPort* port) {
  return portDriver.readLineStatus(port);
}
std::uint8_t GetModemStatus(ComPort* port) {
  return portDriver.getModemStatus(port);
}
void SetHardwareFlow(ComPort* port, bool enable, std::uint16_t dropLevel, std::uint16_t raiseLevel,
                     std::uint16_t flags) {
  portDriver.setHardwareFlow(port, enable, dropLevel, raiseLevel, flags);
}
std::uint8_t HardwareFlowState(ComPort* port) {
  return portDriver.hardwareFlowState(port);
}
void SetSoftwareFlow(ComPort* port, bool enable, std::uint16_t xoffLevel, std::uint16_t xonLevel,
                     std::uint16_t flags) {
  portDriver.setSoftwareFlow(port, enable, xoffLevel, xonLevel, flags);
}
std::uint8_t SoftwareFlowState(ComPort* port) {
  return portDriver.softwareFlowState(port);
}
void SetFlowChars(ComPort* port, std::uint8_t xonChar, std::uint8_t xoffChar, bool release) {
  portDriver.setFlowChars(port, xonChar, xoffChar, release);
}
// The driver's version takes both used counts in one interrupt-free step and derives the free
// counts from them, so used plus free equals the ring size.
void GetBufferStatus(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                     std::uint16_t& inUsed, std::uint16_t& outUsed) {
  portDriver.getBufferStatus(port, inFree, outFree, inUsed, outUsed);
}
void FlushBuffers(ComPort* port, bool flushInput, bool flushOutput) {
  portDriver.flushBuffers(port, flushInput, flushOutput);
}
// UartPutBlock queues as much as fits and then reports a full buffer; the rest of the block is not
// queued, and no count of accepted bytes is returned.
void PutBlock(ComPort* port, const std::uint8_t* bytes, std::uint16_t count) {
  portDriver.putBlock(port, bytes, count);
}

void SetPortResources(std::uint8_t comIndex, std::uint16_t base, std::uint8_t irq,
                      std::uint8_t vector) {
  portDriver.setPortResources(comIndex, base, irq, vector);
}

// kSlaveIrq survives any mask because PortInterrupt relies on it to acknowledge the second
// interrupt controller. With options 1077h and mask 1010h, only 0010h is cleared, leaving 1067h.
void ClearOptions(ComPort* port, std::uint16_t mask) {
  port->options &= static_cast<std::uint16_t>(~(mask & ~kProtectedOptions));
}

// Decides in two stages: the model byte in ROM rules out values above FCh without a BIOS call,
// then the configuration table supplies the model and submodel for the finer test.
bool IsPs2Machine() {
  const std::uint8_t model = ReadMemory(0xF000, 0xFFFE);
  if (model > 0xFC) return false;
  Registers regs;
  regs.SetAh(0xC0);
  // ES and BX start at zero so that a BIOS which returns with carry clear but no table address is
  // recognised and taken as not PS/2.
  regs.es = 0;
  regs.bx = 0;
  Intr(0x15, regs);
  if (regs.carry || (regs.es == 0 && regs.bx == 0)) return false;
  // ES:BX points at the table, which begins with a length word; the model byte follows at offset 2
  // and the submodel at 3.
  const std::uint8_t tableModel = ReadMemory(regs.es, regs.bx + 2);
  const std::uint8_t submodel = ReadMemory(regs.es, regs.bx + 3);
  // A submodel with its top bit set is refused whatever the model, so this test has to precede the
  // model comparison.
  if (submodel & 0x80) return false;
  if (tableModel < 0xFC) return true;
  // Model FCh covers both kinds of machine, so the submodel decides: FCh with 04h gives true, FCh
  // with 01h gives false.
  return tableModel == 0xFC && submodel > 3;
}

// Whatever block held before is overwritten, so pass one that owns nothing. The caller keeps the
// size, since ReleaseBlock needs it again.
bool TryAllocate(void*& block, std::uint16_t sizeBytes) {
  block = HeapAlloc(sizeBytes);
  return block != nullptr;
}

// Setting block to null makes a second release do nothing. sizeBytes must be the size that was
// allocated, as it is passed on to HeapFree.
void ReleaseBlock(void*& block, std::uint16_t sizeBytes) {
  if (block != nullptr) HeapFree(block, sizeBytes);
  block = nullptr;
}

// Both ends count as inside. If low exceeds high nothing matches, so an 8-byte input ring can have
// no valid flow level when the minimum is 10.
bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return low <= value && value <= high;
}
