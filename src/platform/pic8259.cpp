/*
 * Turns changes on sixteen interrupt lines into vectors for the CPU. A rising edge latches a bit
 * in irr, Acknowledge moves the winning bit to isr and returns its vector, and an end-of-interrupt
 * command clears it so that equal and lower priorities can pass again. Port writes change the same
 * registers that the priority test reads, so a new mask or EOI counts at the next query. An
 * interrupt from the second chip occupies a bit in both chips and needs an EOI to each.
 */
#include "platform/pic8259.h"

#include <bit>

namespace {

constexpr std::uint16_t kMasterCommand = 0x20;
constexpr std::uint16_t kSlaveCommand = 0xA0;

// Command-port writes.
constexpr std::uint8_t kIcw1 = 0x10;  // bit 4: start of initialisation
constexpr std::uint8_t kIcw1NeedsIcw4 = 0x01;
constexpr std::uint8_t kIcw1Single = 0x02;  // no cascade, so no ICW3
constexpr std::uint8_t kOcw3 = 0x08;        // bit 3 (with bit 4 clear): OCW3, else OCW2
constexpr std::uint8_t kOcw3ReadRegister = 0x02;
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kOcw2CommandMask = 0xE0;
constexpr std::uint8_t kOcw2NonSpecificEoi = 0x20;
constexpr std::uint8_t kOcw2SpecificEoi = 0x60;

}  // namespace

// Both chips start with initStep 0, so a data-port write sets the mask even if no initialisation
// sequence was ever sent.
Pic8259Pair::Pic8259Pair() {
  chips_[0].vectorBase = 0x08;
  chips_[0].imr = kBiosMasterMask;
  chips_[1].vectorBase = 0x70;
  chips_[1].imr = kBiosSlaveMask;
}

void Pic8259Pair::SetIrqLine(int irq, bool level) {
  if (irq < 0 || irq > 15) return;
  // IRQ 2 becomes slave input 1, so callers using 2 and 9 share one stored level.
  if (irq == kCascadeInput) irq = 9;
  Chip& chip = chips_[irq < 8 ? 0 : 1];
  auto bit = static_cast<std::uint8_t>(1u << (irq & 7));
  bool wasHigh = (chip.lines & bit) != 0;
  if (level) {
    chip.lines |= bit;
    // A line held high latches once; dropping it leaves the request in irr.
    if (!wasHigh) {
      chip.irr |= bit;
      NoteInterruptRequest();
    }
  } else {
    chip.lines &= static_cast<std::uint8_t>(~bit);
  }
}

int Pic8259Pair::HighestDeliverable(const Chip& chip, std::uint8_t requests) {
  // The lowest set bit wins: requests 0Ah with mask B8h leave 02h, so input 1, unless isr holds
  // bit 0 or 1.
  const unsigned open = requests & static_cast<std::uint8_t>(~chip.imr);
  if (open == 0) return -1;
  const int input = std::countr_zero(open);
  // Fully nested: an input in service holds off itself and everything below it.
  if (chip.isr != 0 && std::countr_zero(static_cast<unsigned>(chip.isr)) <= input) return -1;
  return input;
}

std::uint8_t Pic8259Pair::MasterRequestsWithCascade() const {
  std::uint8_t requests = chips_[0].irr;
  // The cascade bit is derived on each call and never stored in the master's irr. While the master
  // has input 2 in service, further slave requests wait.
  if (HighestDeliverable(chips_[1], chips_[1].irr) >= 0) requests |= 1u << kCascadeInput;
  return requests;
}

bool Pic8259Pair::InterruptPending() const {
  return HighestDeliverable(chips_[0], MasterRequestsWithCascade()) >= 0;
}

std::optional<std::uint8_t> Pic8259Pair::Acknowledge() {
  // Asked at every instruction boundary; nearly always nothing is requested.
  if (chips_[0].irr == 0 && chips_[1].irr == 0) return std::nullopt;
  Chip& master = chips_[0];
  int input = HighestDeliverable(master, MasterRequestsWithCascade());
  if (input < 0) return std::nullopt;
  auto bit = static_cast<std::uint8_t>(1u << input);
  master.isr |= bit;
  master.irr &= static_cast<std::uint8_t>(~bit);
  if (input != kCascadeInput) return static_cast<std::uint8_t>(master.vectorBase + input);

  // The master's cascade acknowledge hands the vector to the slave.
  Chip& slave = chips_[1];
  // Cannot be -1 here: input 2 won only because this same test on the unchanged slave succeeded.
  // IRQ 14 gives input 6 and vector 76h.
  int slaveInput = HighestDeliverable(slave, slave.irr);
  auto slaveBit = static_cast<std::uint8_t>(1u << slaveInput);
  slave.isr |= slaveBit;
  slave.irr &= static_cast<std::uint8_t>(~slaveBit);
  return static_cast<std::uint8_t>(slave.vectorBase + slaveInput);
}

std::uint8_t Pic8259Pair::In(std::uint16_t port) {
  const Chip& chip = chips_[port >= kSlaveCommand ? 1 : 0];
  if (port == kMasterCommand || port == kSlaveCommand) {
    if (chip.readIsr) return chip.isr;
    return &chip == &chips_[0] ? MasterRequestsWithCascade() : chip.irr;
  }
  return chip.imr;
}

void Pic8259Pair::Out(std::uint16_t port, std::uint8_t value) {
  Chip& chip = chips_[port >= kSlaveCommand ? 1 : 0];
  if (port == kMasterCommand || port == kSlaveCommand) {
    WriteCommand(chip, value);
  } else {
    WriteData(chip, value);
  }
}

void Pic8259Pair::WriteCommand(Chip& chip, std::uint8_t value) {
  if (value & kIcw1) {
    // Opens every input until a mask is written. The lines levels survive, so an input still high
    // needs a new rising edge to request again.
    chip.imr = 0;
    chip.isr = 0;
    chip.irr = 0;
    chip.readIsr = false;
    chip.expectIcw3 = (value & kIcw1Single) == 0;
    chip.expectIcw4 = (value & kIcw1NeedsIcw4) != 0;
    // Command 11h expects ICW2, ICW3 and ICW4, so initStep runs 2, 3, 4, 0.
    chip.initStep = 2;
    return;
  }
  if (value & kOcw3) {
    if (value & kOcw3ReadRegister) chip.readIsr = (value & kOcw3ReadIsr) != 0;
    return;
  }
  switch (value & kOcw2CommandMask) {
    case kOcw2NonSpecificEoi:
      // Ends the highest-priority interrupt in service.
      for (int input = 0; input < 8; ++input) {
        auto bit = static_cast<std::uint8_t>(1u << input);
        if (chip.isr & bit) {
          chip.isr &= static_cast<std::uint8_t>(~bit);
          break;
        }
      }
      break;
    case kOcw2SpecificEoi:
      chip.isr &= static_cast<std::uint8_t>(~(1u << (value & 7)));
      break;
    default:
      break;  // rotation commands are not modelled
  }
}

void Pic8259Pair::WriteData(Chip& chip, std::uint8_t value) {
  switch (chip.initStep) {
    case 2:
      // The low three bits are dropped because the input number, 0 to 7, is added there.
      chip.vectorBase = value & 0xF8;
      chip.initStep = chip.expectIcw3 ? 3 : chip.expectIcw4 ? 4 : 0;
      return;
    case 3:  // ICW3: cascade wiring, fixed on this machine
      chip.initStep = chip.expectIcw4 ? 4 : 0;
      return;
    case 4:  // ICW4: 8086 mode and the rest, fixed on this machine
      chip.initStep = 0;
      return;
    default:
      // Requests latched while masked stay in irr and become deliverable once their bit is
      // cleared.
      chip.imr = value;
      return;
  }
}
