/*
 * Builds the virtual PC from its configuration, maps its devices into a port table and runs their
 * pumping and interrupt delivery. A device flags work in the processor's shared request flags; a
 * boundary then pumps those that asked, and the 8259 pair names the vector whose handler runs.
 * Clock reads and waits go through a wrapper that settles the devices first and lets them look
 * outside afterwards. The free functions find their machine through two global pointers, set
 * together by a scope object, so a scope must be open before they are called.
 */
#include "platform/machine.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>

#include "platform/bios.h"
#include "platform/dos_system.h"
#include "platform/io_device.h"
#include "platform/pic8259.h"
#include "platform/runtime.h"
#include "platform/text_console.h"
#include "platform/uart16550.h"
#include "platform/video_memory.h"

Machine* machine_detail::current = nullptr;

void machine_detail::NoCurrentMachine() {
  throw std::logic_error("no machine is current");
}

cpu_detail::Processor* cpu_detail::current = nullptr;

void cpu_detail::NoCurrentProcessor() {
  machine_detail::NoCurrentMachine();
}

void cpu_detail::FinishBoundary() {
  CurrentMachine().FinishBoundary();
}

namespace {

constexpr std::uint8_t kNonSpecificEoi = 0x20;

// The BIOS's handlers for interrupts that nothing claimed: a hardware one is
// ended at its controller(s) so it cannot block the lines below it.
void BiosUnexpectedMasterIrq() {
  CurrentMachine().Out(0x20, kNonSpecificEoi);
}

void BiosUnexpectedSlaveIrq() {
  // A slave request reaches the CPU through the master, so both controllers hold it in service and
  // each needs its own end of interrupt.
  CurrentMachine().Out(0xA0, kNonSpecificEoi);
  CurrentMachine().Out(0x20, kNonSpecificEoi);
}

void BiosReturnFromInterrupt() {}

// Picks by vector range: 0x0C falls in 0x08-0x0F and gets the master handler, 0x70 gets the slave
// one, and 0x21 gets the bare return.
InterruptHandler BiosDefaultHandler(int vector) {
  if (vector >= 0x08 && vector <= 0x0F) return BiosUnexpectedMasterIrq;
  if (vector >= 0x70 && vector <= 0x77) return BiosUnexpectedSlaveIrq;
  return BiosReturnFromInterrupt;
}

}  // namespace

UartWiring StandardUartWiring(int comNumber) {
  static constexpr std::array<std::uint16_t, 8> kBases = {0x3F8,  0x2F8,  0x3E8,  0x2E8,
                                                          0x4220, 0x4228, 0x5220, 0x5228};
  static constexpr std::array<std::uint8_t, 8> kIrqs = {4, 3, 4, 3, 3, 3, 3, 3};
  // The fallback also keeps the table index in range: 5 reads entry 4 (0x4220, IRQ 3), while 0 or
  // 9 becomes 1 and reads entry 0.
  if (comNumber < 1 || comNumber > 8) comNumber = 1;
  UartWiring wiring;
  wiring.comNumber = comNumber;
  wiring.base = kBases[comNumber - 1];
  wiring.irq = kIrqs[comNumber - 1];
  return wiring;
}

// The configured clock as the machine's devices and services see it: after
// every call the outside may have moved the lines, so the devices look again.
class Machine::WatchedClock : public Clock {
 public:
  WatchedClock(Clock& clock, Machine& machine) : clock_(clock), machine_(machine) {}
  std::uint32_t Ticks() override {
    machine_.SettleDevices();
    std::uint32_t ticks = clock_.Ticks();
    machine_.OutsideMoved();
    return ticks;
  }
  TimeOfDay Now() override { return clock_.Now(); }
  WakePlan& wakePlan() override { return clock_.wakePlan(); }
  void Idle() override {
    machine_.SettleDevices();
    clock_.Idle();
    machine_.OutsideMoved();
  }
  void Delay(std::uint32_t delayMs) override {
    machine_.SettleDevices();
    clock_.Delay(delayMs);
    machine_.OutsideMoved();
  }

 private:
  Clock& clock_;
  Machine& machine_;
};

void Machine::FreeDeleter::operator()(void* block) const {
  // The port table comes from calloc, so it must go back through free and not delete[].
  std::free(block);
}

struct Machine::Impl {
  // Members are built in declaration order, so bios and video must stay declared before console,
  // which is constructed from them.
  Impl(const MachineConfig& config, Clock& clock)
      : bios(config, clock),
        video(config.adapter),
        console(bios, video),
        dos(config),
        runtime(config) {}

  Pic8259Pair pic;
  Bios bios;
  VideoMemory video;
  Console console;
  Dos dos;
  Runtime runtime;
  // By COM number; declared after the controller they drive, so they go first.
  std::array<std::unique_ptr<Uart16550>, 9> uarts;

  std::vector<IoDevice*> pumped;  // each mapped device once
  std::array<InterruptHandler, 256> vectors{};

  // Consecutive tick reads that saw the same tick (ReadBiosTicks).
  std::uint32_t lastTick = 0;
  std::uint32_t sameTickReads = 0;
};

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
  clock_ = config_.clock ? config_.clock : std::make_shared<VirtualClock>();
  watchedClock_ = std::make_unique<WatchedClock>(*clock_, *this);
  // calloc takes a block this large straight from the kernel's zero pages.
  ports_.reset(static_cast<IoDevice**>(std::calloc(0x10000, sizeof(IoDevice*))));
  if (!ports_) throw std::bad_alloc();
  // The wrapped clock must exist by now because the Impl is handed a reference to it, and MapPorts
  // below needs the Impl for its list of devices.
  impl_ = std::make_unique<Impl>(config_, *watchedClock_);
  pic_ = &impl_->pic;
  video_ = &impl_->video;
  console_ = &impl_->console;
  for (int vector = 0; vector < 256; ++vector) impl_->vectors[vector] = BiosDefaultHandler(vector);

  MapPorts(0x20, 2, &impl_->pic);
  MapPorts(0xA0, 2, &impl_->pic);
  MapPorts(impl_->video.StatusPort(), 1, &impl_->video);

  for (const UartWiring& wiring : config_.uarts) {
    if (wiring.comNumber < 1 || wiring.comNumber > 8) {
      throw std::invalid_argument("a UART is wired to a COM number outside 1 to 8");
    }
    if (!wiring.line) throw std::invalid_argument("a UART is wired to no line");
    // The range check above keeps this index inside the nine slots; slot 0 stays empty.
    auto& slot = impl_->uarts[wiring.comNumber];
    if (slot) throw std::invalid_argument("two UARTs are wired to one COM port");
    slot = std::make_unique<Uart16550>(wiring.model, wiring.base, wiring.line, &impl_->pic,
                                       wiring.irq, wiring.divisor);
    MapPorts(wiring.base, 8, slot.get());
  }
}

Machine::~Machine() {
  if (machine_detail::current == this) {
    machine_detail::current = nullptr;
    cpu_detail::current = nullptr;
  }
}

Clock& Machine::clock() {
  return *watchedClock_;
}

Pic8259Pair& Machine::pic() {
  return impl_->pic;
}
Bios& Machine::bios() {
  return impl_->bios;
}
Dos& Machine::dos() {
  return impl_->dos;
}
Runtime& Machine::runtime() {
  return impl_->runtime;
}

Uart16550* Machine::uart(int comNumber) {
  if (comNumber < 1 || comNumber > 8) return nullptr;
  return impl_->uarts[comNumber].get();
}

void Machine::MapPorts(std::uint16_t first, std::uint16_t count, IoDevice* device) {
  // The 32-bit counter cannot wrap to port 0: a claim of 8 ports at 0xFFFC maps 0xFFFC to 0xFFFF
  // and drops the rest.
  for (std::uint32_t port = first;
       port < first + static_cast<std::uint32_t>(count) && port <= 0xFFFF; ++port) {
    ports_[port] = device;
  }
  // The remembered window may belong to a port that has just changed hands; kept, it would go on
  // taking writes meant for the new device.
  busWindow_ = nullptr;
  // A device mapped in several ranges, as the 8259 pair is at 0x20 and 0xA0, is listed and wired
  // only once. A null device just clears the ports.
  if (device &&
      std::find(impl_->pumped.begin(), impl_->pumped.end(), device) == impl_->pumped.end()) {
    impl_->pumped.push_back(device);
    device->WireBoundaryRequests(&cpu_.requests);
    device->WireBusWindow(&busWindow_);
  }
}

InterruptHandler Machine::vector(std::uint8_t number) const {
  return impl_->vectors[number];
}

void Machine::SetVector(std::uint8_t number, InterruptHandler handler) {
  impl_->vectors[number] = handler;
}

void Machine::PumpRequestedDevices() {
  // Cleared before the loop, so that a request raised while a device is being served sets it again
  // and the next boundary sees it.
  cpu_.requests.any = false;
  for (IoDevice* device : impl_->pumped) {
    if (!device->pumpRequested()) continue;
    device->TakePumpRequest();
    device->ServePumpRequest();
  }
}

void Machine::SettleHeldDevices() {
  cpu_.requests.held = false;
  for (IoDevice* device : impl_->pumped) device->Settle();
}

// Requests are served first, then every device settles whether or not the held flag is set;
// Boundary settles only when it is.
void Machine::SettleDevices() {
  if (cpu_.requests.any) PumpRequestedDevices();
  SettleHeldDevices();
}

void Machine::OutsideMoved() {
  for (IoDevice* device : impl_->pumped) device->OutsideMoved();
}

void Machine::DeliverInterrupts() {
  // A handler that turns the interrupt flag back on still cannot be interrupted, as inHandler
  // stays set until it returns. With two requests pending, the second is acknowledged on the next
  // pass.
  while (cpu_.interruptFlag && !cpu_.inHandler) {
    std::optional<std::uint8_t> vector = impl_->pic.Acknowledge();
    if (!vector) return;
    InterruptHandler handler = impl_->vectors[*vector];
    // The return from the interrupt puts the flag back, also when the
    // handler leaves by an exception (a program end inside it).
    struct Return {
      Machine& machine;
      ~Return() {
        machine.cpu_.inHandler = false;
        machine.cpu_.interruptFlag = true;
      }
    } onReturn{*this};
    cpu_.inHandler = true;
    cpu_.interruptFlag = false;
    if (handler) handler();  // a null vector acts as a bare return
  }
}

void Machine::Idle() {
  if (config_.hooks) config_.hooks->BeforeWait();
  watchedClock_->Idle();
  // Time was given up, so the count of repeated tick reads starts again; the boundary that follows
  // serves devices that asked for a pump after the wait.
  impl_->sameTickReads = 0;
  Boundary();
}

// The first read of a new tick sets the count to 0, so the 1000th repeat after it makes the idle
// call. The tick is then read again, since the wait may have moved it, and remembered for the next
// comparison.
std::uint32_t Machine::ReadBiosTicks() {
  Boundary();
  std::uint32_t ticks = watchedClock_->Ticks();
  if (ticks != impl_->lastTick) {
    impl_->lastTick = ticks;
    impl_->sameTickReads = 0;
  } else if (++impl_->sameTickReads >= kSpinReadsPerIdle) {
    Idle();
    ticks = watchedClock_->Ticks();
    impl_->lastTick = ticks;
  }
  return ticks;
}

// Saving both old pointers lets scopes nest; they must end in reverse order, or an outer machine
// would be restored wrongly.
MachineScope::MachineScope(Machine& machine)
    : previous_(machine_detail::current), previousProcessor_(cpu_detail::current) {
  machine_detail::current = &machine;
  cpu_detail::current = &machine.processor();
}

MachineScope::~MachineScope() {
  machine_detail::current = previous_;
  cpu_detail::current = previousProcessor_;
}
