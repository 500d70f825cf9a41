#pragma once

// The virtual PC. One Machine owns every device: the CPU's interrupt flag,
// the I/O port bus, the 8259 pair, the interrupt vector table, the BIOS, text
// video memory, the UARTs, DOS, the run-time library and the text console.
// Tests build a fresh machine per test; the program builds one at start.
// The door code reaches the current machine only through the free functions
// of cpu.h, console.h, dos.h and rtl.h.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/cpu.h"
#include "platform/io_device.h"
#include "platform/pic8259.h"
#include "platform/serial_line.h"

class Bios;
class VideoMemory;
class Uart16550;
class Dos;
class Runtime;
class Console;

enum class AdapterKind { kMda, kCga, kEgaColour, kEgaMono, kMcga, kVga };
enum class MachineClass { kPcXt, kAt, kPs2 };
enum class UartModel { k8250B, k16450, k16550, k16550A };

struct UartWiring {
  int comNumber = 1;  // 1 to 8
  UartModel model = UartModel::k16550A;
  std::uint16_t base = 0x3F8;
  std::uint8_t irq = 4;
  std::uint16_t divisor = 3;  // the divisor the host BBS left (38400 bit/s)
  std::shared_ptr<SerialLine> line;
};

// Standard base addresses and IRQs of COM1 to COM8 on this machine (COM1
// 3F8h IRQ 4, COM2 2F8h IRQ 3, COM3 3E8h IRQ 4, COM4 2E8h IRQ 3, COM5-COM8
// 4220h, 4228h, 5220h, 5228h on IRQ 3), with no line. Numbers outside 1 to 8
// give COM1's.
UartWiring StandardUartWiring(int comNumber);

// What the outside hands the machine before the program starts.
class OutsideHooks {
 public:
  virtual ~OutsideHooks() = default;
  // The local screen may have changed and the program is about to wait:
  // draw it (the sysop terminal) and move pending output out.
  virtual void BeforeWait() {}
  // The program is ending (normally, by a run-time error stop or a signal):
  // flush the transports with a bounded wait and give the terminal back.
  virtual void AtProgramEnd() {}
  // Text written to DOS standard error (handle 2): why the program ends, for
  // start-up failures and run-time error stops. A headless outside prints it.
  virtual void ReportEndText(const std::string& text) { (void)text; }
};

struct MachineConfig {
  AdapterKind adapter = AdapterKind::kVga;
  MachineClass machineClass = MachineClass::kAt;
  std::uint32_t heapBytes = 420 * 1024;  // conventional memory left for the heap
  std::vector<UartWiring> uarts;
  std::vector<std::string> commandLine;  // the words after the program name
  std::vector<std::pair<std::string, std::string>> environment;
  std::shared_ptr<Clock> clock;   // empty: a VirtualClock
  std::uint32_t randomSalt = 0;   // mixed into Randomize's seed; differs per run on Linux
  OutsideHooks* hooks = nullptr;  // not owned
};

class Machine {
 public:
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }
  // The configured clock, seen through the machine: every call of it is a
  // moment at which the outside may have moved the lines.
  Clock& clock();
  OutsideHooks* hooks() { return config_.hooks; }

  Pic8259Pair& pic();
  Bios& bios();
  // Asked at every screen store and console call: no call.
  VideoMemory& video() { return *video_; }
  Console& console() { return *console_; }
  Dos& dos();
  Runtime& runtime();
  // The UART wired to COM n (1 to 8), or null.
  Uart16550* uart(int comNumber);

  // The port bus: a device answers at the ports it claims; a later mapping
  // of a port replaces an earlier one. The device is not owned and must
  // outlive the machine's use of it; it is pumped at the boundaries after it
  // asked to be and after every clock wait. A port with no device reads FFh
  // and ignores writes; a write that the device's append window takes is
  // stored there (io_device.h). In and Out are the bare bus cycles: the
  // instruction boundary after them is cpu.h's business.
  void MapPorts(std::uint16_t first, std::uint16_t count, IoDevice* device);
  std::uint8_t In(std::uint16_t port) {
    IoDevice* device = ports_[port];
    return device ? device->In(port) : 0xFF;
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    if (!Append(port, value)) OutToDevice(port, value);
  }
  // The write past the append window: the device's Out.
  void OutToDevice(std::uint16_t port, std::uint8_t value) {
    if (IoDevice* device = ports_[port]) device->Out(port, value);
  }
  // The write as the open append window takes it, if it does.
  bool Append(std::uint16_t port, std::uint8_t value) {
    AppendWindow* window = busWindow_;
    if (!window || port != window->port || !window->Open()) return false;
    *window->at++ = value;
    return true;
  }

  // The interrupt vector table. Every entry starts as the BIOS's own
  // handler: for IRQ vectors (08h-0Fh, 70h-77h) one that ends the unexpected
  // interrupt at the controllers, else one that just returns.
  InterruptHandler vector(std::uint8_t number) const;
  void SetVector(std::uint8_t number, InterruptHandler handler);

  // The CPU.
  bool interruptFlag() const { return cpu_.interruptFlag; }
  void SetInterruptFlag(bool on) { cpu_.interruptFlag = on; }
  // An instruction boundary (after port I/O and the interrupt-flag
  // instructions): pump the devices that asked for it, then deliver pending
  // interrupts while the flag is on and no handler runs. Delivery moves the
  // request into service at the 8259, clears the flag, calls the vector's
  // handler and sets the flag again when it returns; then the next pending
  // request, if any, is delivered the same way. A boundary with no request
  // and no interrupt does nothing else.
  void InstructionBoundary() { cpu_detail::InstructionBoundary(cpu_); }
  // For MachineScope: what the inline flag instructions of cpu.h act on.
  cpu_detail::Processor& processor() { return cpu_; }
  // What the boundary does once its test found work (cpu.h).
  void FinishBoundary() {
    if (cpu_.requests.any) PumpRequestedDevices();
    DeliverPending();
  }
  // The boundary inside a service (a BIOS, DOS or run-time call, the
  // console): a service takes the time that a device holding work for time
  // to pass needs (IoDevice::Settle), so such a device settles before
  // interrupts are delivered.
  void Boundary() {
    if (cpu_.requests.any) PumpRequestedDevices();
    if (cpu_.requests.held) SettleHeldDevices();
    DeliverPending();
  }
  // The outside may have moved the lines (the clock was called): every device
  // looks at its outside at the next boundary.
  void OutsideMoved();
  // Every request is served now and the devices settle (IoDevice::Settle):
  // before the outside looks at the lines (a clock read or wait, the
  // program's end).
  void SettleDevices();

  // The idle call: OutsideHooks::BeforeWait, the clock's Idle, then a boundary.
  void Idle();
  // A read of the BIOS tick count, itself a boundary. A program that reads
  // the same tick over and over is waiting for time to pass, so every
  // kSpinReadsPerIdle-th read in a row of an unchanged tick is an idle call:
  // on the outside the wait sleeps instead of burning a core, and on the
  // virtual clock time moves on so a time-out loop ends.
  std::uint32_t ReadBiosTicks();
  static constexpr std::uint32_t kSpinReadsPerIdle = 1000;

 private:
  struct Impl;
  class WatchedClock;
  struct FreeDeleter {
    void operator()(void* block) const;
  };
  void PumpRequestedDevices();
  void SettleHeldDevices();
  // Delivers what the controllers hold while the flag is on and no handler
  // runs; forgets the request flag once they hold nothing.
  void DeliverPending() {
    if (!cpu_.interruptFlag || cpu_.inHandler || !cpu_.requests.interrupt) return;
    if (pic_->AnyRequest()) DeliverInterrupts();
    cpu_.requests.interrupt = pic_->AnyRequest();
  }
  void DeliverInterrupts();

  MachineConfig config_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<WatchedClock> watchedClock_;
  // The interrupt flag, the handler in progress and the requests of the
  // devices, which the boundary looks at; current with the machine.
  cpu_detail::Processor cpu_;
  // Device by port, 64 K entries, from the kernel's zero pages: only the pages
  // of the mapped ports are ever touched.
  std::unique_ptr<IoDevice*[], FreeDeleter> ports_;
  Pic8259Pair* pic_ = nullptr;
  // The append window a device opened last (io_device.h); forgotten when a
  // port is mapped anew.
  AppendWindow* busWindow_ = nullptr;
  VideoMemory* video_ = nullptr;
  Console* console_ = nullptr;
  std::unique_ptr<Impl> impl_;
};

namespace machine_detail {
extern Machine* current;
[[noreturn]] void NoCurrentMachine();
}  // namespace machine_detail

// The current machine, on which the free functions act.
inline Machine& CurrentMachine() {
  if (!machine_detail::current) machine_detail::NoCurrentMachine();
  return *machine_detail::current;
}
inline bool HasCurrentMachine() {
  return machine_detail::current != nullptr;
}

// Makes a machine current for its lifetime.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
  cpu_detail::Processor* previousProcessor_;
};
