#pragma once

// The PC/AT pair of 8259A interrupt controllers: the master at ports 20h/21h
// serving IRQ 0-7 on vectors 08h-0Fh, the slave at A0h/A1h serving IRQ 8-15
// on vectors 70h-77h, its output cascaded into the master's IRQ 2 input.
//
// Modelled as a PC BIOS programs the chips: edge-triggered inputs, fully
// nested fixed priority (IRQ 0 highest, the slave's lines taking the place of
// IRQ 2), normal (not automatic) end of interrupt. The command port takes the
// initialisation sequence (ICW1-ICW4, of which only the vector base of ICW2
// is used), non-specific EOI (20h), specific EOI (60h + n) and the OCW3 reads
// of IRR (0Ah) and ISR (0Bh); rotation, special mask and poll modes are not
// modelled. The bus's IRQ 2 pin is wired to IRQ 9, as on an AT.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/io_device.h"

class Pic8259Pair : public IoDevice, public IrqInput {
 public:
  // Masks as a PC BIOS leaves them: timer, keyboard, cascade and floppy open
  // on the master (B8h), the coprocessor and hard disk on the slave (9Fh);
  // the serial lines IRQ 3 and 4 are masked.
  static constexpr std::uint8_t kBiosMasterMask = 0xB8;
  static constexpr std::uint8_t kBiosSlaveMask = 0x9F;

  Pic8259Pair();

  // A device's interrupt line (IRQ 0-15) at a new level. A rising edge
  // latches a request, which stays until the CPU acknowledges it.
  void SetIrqLine(int irq, bool level) override;

  // Ports 20h, 21h, A0h, A1h.
  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;

  // Whether a request is latched, unmasked and of higher priority than
  // everything in service, so the CPU would be interrupted.
  bool InterruptPending() const;
  // Whether any request is latched at all, masked or not: the cheap test the
  // CPU makes at every boundary before it acknowledges.
  bool AnyRequest() const { return (chips_[0].irr | chips_[1].irr) != 0; }
  // The CPU's acknowledge: moves the highest such request into service and
  // gives its vector, or nothing when no request is deliverable.
  std::optional<std::uint8_t> Acknowledge();

  // Register views for tests and diagnostics: bit n of the master is IRQ n,
  // bit n of the slave is IRQ 8 + n.
  std::uint8_t MasterMask() const { return chips_[0].imr; }
  std::uint8_t SlaveMask() const { return chips_[1].imr; }
  std::uint8_t MasterInService() const { return chips_[0].isr; }
  std::uint8_t SlaveInService() const { return chips_[1].isr; }
  std::uint8_t MasterRequests() const { return chips_[0].irr; }
  std::uint8_t SlaveRequests() const { return chips_[1].irr; }

 private:
  struct Chip {
    std::uint8_t irr = 0;    // latched requests
    std::uint8_t imr = 0;    // mask
    std::uint8_t isr = 0;    // in service
    std::uint8_t lines = 0;  // input levels, to see rising edges
    std::uint8_t vectorBase = 0;
    // OCW3's choice of what the command port reads: false IRR, true ISR.
    bool readIsr = false;
    // Which initialisation word the data port expects next: 0 none, else 2-4.
    int initStep = 0;
    bool expectIcw3 = false;
    bool expectIcw4 = false;
  };

  static constexpr int kCascadeInput = 2;

  // The input of a chip with the highest priority that would interrupt, or -1.
  static int HighestDeliverable(const Chip& chip, std::uint8_t requests);
  // The master's requests with the slave's output on the cascade input.
  std::uint8_t MasterRequestsWithCascade() const;
  void WriteCommand(Chip& chip, std::uint8_t value);
  void WriteData(Chip& chip, std::uint8_t value);

  std::array<Chip, 2> chips_;
};
