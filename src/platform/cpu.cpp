/*
 * Carries out port, interrupt and memory operations on the machine that CurrentMachine returns,
 * and keeps no state of its own. Port accesses end with an instruction boundary, while Intr takes
 * its boundary before the BIOS service runs. Memory accesses first fold segment and offset into a
 * 20-bit address, which decides whether the BIOS, the video memory or nothing answers.
 */
#include "platform/cpu.h"

#include "platform/bios.h"
#include "platform/machine.h"
#include "platform/video_memory.h"

namespace {

constexpr std::uint32_t kBiosDataStart = 0x00400;
constexpr std::uint32_t kBiosDataEnd = 0x00500;
constexpr std::uint32_t kRomStart = 0xF0000;

// FFFF:0010 gives FFFF0h + 10h = 100000h, which the mask brings back to 0. Different pairs can
// name one byte: 0040:006C and 0000:046C both give 0046Ch.
std::uint32_t PhysicalAddress(std::uint16_t segment, std::uint16_t offset) {
  // Real mode wraps at 1 MB.
  return ((static_cast<std::uint32_t>(segment) << 4) + offset) & 0xFFFFF;
}

}  // namespace

std::uint8_t PortIn(std::uint16_t port) {
  Machine& machine = CurrentMachine();
  // Read before the boundary, because an interrupt handler delivered there may use the same port.
  std::uint8_t value = machine.In(port);
  machine.InstructionBoundary();
  return value;
}

namespace {

// A write that the device's append window does not take.
[[gnu::noinline]] void DeviceOut(Machine& machine, std::uint16_t port, std::uint8_t value) {
  machine.OutToDevice(port, value);
  machine.InstructionBoundary();
}

}  // namespace

void PortOut(std::uint16_t port, std::uint8_t value) {
  Machine& machine = CurrentMachine();
  // The byte of a burst goes without a call.
  if (!machine.Append(port, value)) {
    DeviceOut(machine, port, value);
    return;
  }
  machine.InstructionBoundary();
}

InterruptHandler GetVector(std::uint8_t vector) {
  return CurrentMachine().vector(vector);
}

void SetVector(std::uint8_t vector, InterruptHandler handler) {
  CurrentMachine().SetVector(vector, handler);
}

void Intr(std::uint8_t number, Registers& regs) {
  Machine& machine = CurrentMachine();
  // Comes first, so the service answers from the state that any handler delivered here leaves
  // behind.
  machine.Boundary();
  Bios& bios = machine.bios();
  switch (number) {
    case 0x10:
      bios.Video(regs);
      break;
    case 0x15:
      bios.System(regs);
      break;
    case 0x16:
      // The BIOS key read waits for a key; a program waits the same way
      // through the idle call.
      if (regs.Ah() == 0x00 || regs.Ah() == 0x10) {
        while (!bios.KeyAvailable()) machine.Idle();
      }
      bios.Keyboard(regs);
      break;
    default:
      regs.carry = true;
      break;
  }
}

std::uint8_t ReadMemory(std::uint16_t segment, std::uint16_t offset) {
  Machine& machine = CurrentMachine();
  std::uint32_t address = PhysicalAddress(segment, offset);
  if (address >= kBiosDataStart && address < kBiosDataEnd) {
    return machine.bios().ReadDataArea(static_cast<std::uint16_t>(address - kBiosDataStart));
  }
  if (VideoMemory::Claims(address)) return machine.video().Read(address);
  if (address >= kRomStart) {
    return machine.bios().ReadRom(static_cast<std::uint16_t>(address - kRomStart));
  }
  return 0;
}

std::uint16_t ReadMemoryWord(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t low = ReadMemory(segment, offset);
  // The cast wraps within the segment: the high byte of a word at offset FFFFh comes from offset
  // 0.
  std::uint8_t high = ReadMemory(segment, static_cast<std::uint16_t>(offset + 1));
  return static_cast<std::uint16_t>(high << 8 | low);
}

void WriteMemory(std::uint16_t segment, std::uint16_t offset, std::uint8_t value) {
  std::uint32_t address = PhysicalAddress(segment, offset);
  if (VideoMemory::Claims(address)) CurrentMachine().video().Write(address, value);
}

void WriteMemoryWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  WriteMemory(segment, offset, static_cast<std::uint8_t>(value & 0xFF));
  WriteMemory(segment, static_cast<std::uint16_t>(offset + 1),
              static_cast<std::uint8_t>(value >> 8));
}

void WriteMemoryWords(std::uint16_t segment, std::uint16_t offset, const std::uint16_t* words,
                      std::size_t count) {
  // The sum of offset and bytes may reach 10000h but not pass it: at offset FFFEh one word fits,
  // while two words give 10002h and take the loop, which puts the second at offset 0. A count of 0
  // must fail before the address tests, since the last byte would otherwise be computed as the one
  // before the run.
  const std::size_t bytes = count * 2;
  const std::uint32_t first = PhysicalAddress(segment, offset);
  // One move when the run stays inside the segment and inside video memory.
  if (count > 0 && offset + bytes <= 0x10000 && VideoMemory::Claims(first) &&
      VideoMemory::Claims(first + static_cast<std::uint32_t>(bytes) - 1)) {
    CurrentMachine().video().WriteWords(first, words, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    WriteMemoryWord(segment, static_cast<std::uint16_t>(offset + 2 * i), words[i]);
  }
}

std::uint32_t BiosTicks() {
  return CurrentMachine().ReadBiosTicks();
}

void IdleCall() {
  CurrentMachine().Idle();
}
