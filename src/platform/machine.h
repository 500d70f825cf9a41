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
#include "platform/serial_line.h"

class IoDevice;
class Pic8259Pair;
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
  int comNumber = 1;          // 1 to 8
  UartModel model = UartModel::k16550A;
  std::uint16_t base = 0x3F8;
  std::uint8_t irq = 4;
  std::uint16_t divisor = 3;  // the divisor the host BBS left (38400 bit/s)
  std::shared_ptr<SerialLine> line;
};

// Standard base addresses and IRQs of COM1 to COM8 on this machine.
UartWiring StandardUartWiring(int comNumber);

// What the host hands the machine before the program starts.
class HostHooks {
 public:
  virtual ~HostHooks() = default;
  // The local screen may have changed and the program is about to wait:
  // draw it (the sysop terminal) and move pending output out.
  virtual void BeforeWait() {}
  // The program is ending (normally, by a run-time error stop or a signal):
  // flush the transports with a bounded wait and give the terminal back.
  virtual void AtProgramEnd() {}
  // Text written to DOS standard error (handle 2): why the program ends, for
  // start-up failures and run-time error stops. A headless host prints it.
  virtual void ReportEndText(const std::string& text) { (void)text; }
};

struct MachineConfig {
  AdapterKind adapter = AdapterKind::kVga;
  MachineClass machineClass = MachineClass::kAt;
  std::uint32_t heapBytes = 420 * 1024;  // conventional memory left for the heap
  std::vector<UartWiring> uarts;
  std::vector<std::string> commandLine;  // the words after the program name
  std::vector<std::pair<std::string, std::string>> environment;
  std::shared_ptr<Clock> clock;  // empty: a VirtualClock
  std::uint32_t randomSalt = 0;  // mixed into Randomize's seed; differs per run on the host
  HostHooks* hooks = nullptr;    // not owned
};

class Machine {
 public:
  explicit Machine(MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }
  Clock& clock() { return *clock_; }
  HostHooks* hooks() { return config_.hooks; }

  Pic8259Pair& pic();
  Bios& bios();
  VideoMemory& video();
  Console& console();
  Dos& dos();
  Runtime& runtime();
  // The UART wired to COM n (1 to 8), or null.
  Uart16550* uart(int comNumber);

  // The port bus: a device answers at the ports it claims.
  void MapPorts(std::uint16_t first, std::uint16_t count, IoDevice* device);
  std::uint8_t In(std::uint16_t port);
  void Out(std::uint16_t port, std::uint8_t value);

  // The CPU.
  bool interruptFlag() const { return interruptFlag_; }
  void SetInterruptFlag(bool on);
  // An instruction boundary: pump the devices, then deliver pending
  // interrupts while the flag is on and no handler runs.
  void Boundary();

 private:
  struct Impl;
  MachineConfig config_;
  std::shared_ptr<Clock> clock_;
  bool interruptFlag_ = true;
  std::unique_ptr<Impl> impl_;
};

// The current machine, on which the free functions act.
Machine& CurrentMachine();
bool HasCurrentMachine();

// Makes a machine current for its lifetime.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};
