#pragma once

// The instructions and services that the door code uses to reach the virtual
// PC: the interrupt flag, port input and output, the interrupt vector table,
// software interrupts into the BIOS, memory reads and writes, and the idle
// call. Every function acts on the current machine (machine.h).
//
// Interrupt delivery is cooperative: a pending, unmasked hardware interrupt is
// delivered at the boundaries the code cannot avoid: after every PortIn and
// PortOut, when CpuRestoreInterrupts turns the flag back on, inside every
// Intr service, DOS and run-time call, in BiosTicks and in IdleCall. Never
// while the flag is off and never nested.

#include <cstddef>
#include <cstdint>

// A hardware or software interrupt handler: a routine that "returns from the
// interrupt" by returning. The BIOS's own handlers are ordinary values of this
// type too, so a saved vector can be put back.
using InterruptHandler = void (*)();

// What the next instruction boundary has to look at, set by the devices and
// the interrupt controllers of a machine (io_device.h, machine.h).
struct BoundaryRequests {
  bool any = false;  // some device asked to be pumped at the next boundary
  // Some device holds work until time passes (IoDevice::Settle).
  bool held = false;
  // The interrupt controllers latched a request that may not have been
  // acknowledged yet; the machine clears it once they hold none.
  bool interrupt = false;
};

namespace cpu_detail {

// The processor's part of the current machine: the interrupt flag, whether a
// hardware interrupt handler runs, and the boundary's requests. The flag
// instructions below run inline and call into the machine only when the
// boundary after them has something to do.
struct Processor {
  bool interruptFlag = true;
  bool inHandler = false;
  BoundaryRequests requests;
};

extern Processor* current;  // the current machine's (machine.h)
[[noreturn]] void NoCurrentProcessor();
// The rest of an instruction boundary (machine.h): pumps the devices that
// asked, then delivers pending interrupts.
void FinishBoundary();

inline Processor& CurrentProcessor() {
  if (!current) NoCurrentProcessor();
  return *current;
}

// The test at every instruction boundary: a device asked to be pumped, or a
// request may wait while the flag is on.
inline void InstructionBoundary(const Processor& cpu) {
  if (cpu.requests.any || (cpu.interruptFlag && cpu.requests.interrupt)) FinishBoundary();
}

}  // namespace cpu_detail

// The interrupt flag. CpuInterruptsOff is pushf + cli: it returns whether the
// flag was on. CpuRestoreInterrupts is popf: it puts back the saved state and
// delivers anything pending when that state is on.
inline bool CpuInterruptsOff() {
  cpu_detail::Processor& cpu = cpu_detail::CurrentProcessor();
  const bool wasOn = cpu.interruptFlag;
  cpu.interruptFlag = false;
  // cli is an instruction like any other: the devices go on, nothing is
  // delivered.
  cpu_detail::InstructionBoundary(cpu);
  return wasOn;
}
inline void CpuRestoreInterrupts(bool wasOn) {
  cpu_detail::Processor& cpu = cpu_detail::CurrentProcessor();
  cpu.interruptFlag = wasOn;
  cpu_detail::InstructionBoundary(cpu);
}
// sti, for completeness; the door restores saved states instead.
inline void CpuInterruptsOn() {
  CpuRestoreInterrupts(true);
}
inline bool CpuInterruptFlag() {
  return cpu_detail::CurrentProcessor().interruptFlag;
}

// Byte-wide port I/O. A port with no device reads FFh; a write to it is lost.
std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

// The 256-entry interrupt vector table.
InterruptHandler GetVector(std::uint8_t vector);
void SetVector(std::uint8_t vector, InterruptHandler handler);

// A processor register block for software interrupts (the BIOS video service
// 10h, the system service 15h, the keyboard service 16h).
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  bool carry = false;
  bool zero = false;  // the zero flag: INT 16h AH = 01h sets it when no key waits

  std::uint8_t Al() const { return ax & 0xFF; }
  std::uint8_t Ah() const { return ax >> 8; }
  std::uint8_t Bl() const { return bx & 0xFF; }
  std::uint8_t Bh() const { return bx >> 8; }
  std::uint8_t Cl() const { return cx & 0xFF; }
  std::uint8_t Ch() const { return cx >> 8; }
  std::uint8_t Dl() const { return dx & 0xFF; }
  std::uint8_t Dh() const { return dx >> 8; }
  void SetAl(std::uint8_t v) { ax = (ax & 0xFF00) | v; }
  void SetAh(std::uint8_t v) { ax = (ax & 0x00FF) | (v << 8); }
  void SetBl(std::uint8_t v) { bx = (bx & 0xFF00) | v; }
  void SetBh(std::uint8_t v) { bx = (bx & 0x00FF) | (v << 8); }
  void SetCl(std::uint8_t v) { cx = (cx & 0xFF00) | v; }
  void SetCh(std::uint8_t v) { cx = (cx & 0x00FF) | (v << 8); }
  void SetDl(std::uint8_t v) { dx = (dx & 0xFF00) | v; }
  void SetDh(std::uint8_t v) { dx = (dx & 0x00FF) | (v << 8); }
};

// Software interrupt: INT number with the register block in and out. It goes
// straight to the BIOS service (the vector table holds hardware handlers).
// Serviced: 10h (video: AH = 01h, 02h, 03h, 0Fh, 12h, 1Ah, 1Ch; a function the
// adapter lacks leaves the registers as they were), 15h (AH = C0h, system
// configuration: ES:BX to the table, carry on failure), 16h (keyboard: AH =
// 00h read, waiting through the idle call while the buffer is empty; 01h test,
// zero flag set when no key waits, else AX the key; 02h shift state, always
// 0). Anything else returns with carry set.
void Intr(std::uint8_t number, Registers& regs);

// Real-mode memory, segment:offset. Modelled: the BIOS data area, read only
// (0040:0000 the COM bases, 0010h the equipment word, 0049h-0063h the video
// mode, columns, cursors and CRT port, 006Ch the tick count as the clock
// says, 0084h the rows less one), the BIOS ROM (F000:FFFE the model
// byte and the configuration table that INT 15h C0h points at), and text video
// memory at B000h and B800h (the adapter's missing one reads FFh and drops
// writes). Other addresses read 0 and ignore writes.
std::uint8_t ReadMemory(std::uint16_t segment, std::uint16_t offset);
std::uint16_t ReadMemoryWord(std::uint16_t segment, std::uint16_t offset);
void WriteMemory(std::uint16_t segment, std::uint16_t offset, std::uint8_t value);
void WriteMemoryWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value);
// A string store (rep movsw): count words from `words` into memory from
// segment:offset on, the offset wrapping within the segment as the
// instruction's does. The same bytes as count WriteMemoryWord calls.
void WriteMemoryWords(std::uint16_t segment, std::uint16_t offset, const std::uint16_t* words,
                      std::size_t count);

// The BIOS tick count at 0040:006C as one consistent 32-bit value. A loop
// that does nothing but read it still ends: a long run of reads of the same
// tick counts as idle calls (Machine::ReadBiosTicks).
std::uint32_t BiosTicks();

// Gives up the rest of this time slice, as a door does when it polled and
// found nothing: the outside sleeps until an outside event or the next tick; the
// virtual clock advances one tick. Delivers pending interrupts.
void IdleCall();
