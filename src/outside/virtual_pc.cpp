#include "outside/virtual_pc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "formats/cp437.h"
#include "outside/idle_waiter.h"
#include "outside/outside_line.h"
#include "outside/real_clock.h"
#include "outside/signals.h"
#include "outside/sysop_terminal.h"
#include "outside/wiring.h"
#include "platform/machine.h"
#include "platform/rtl.h"

extern char** environ;

namespace {

// How long the end of the program may wait for the callers to take the
// output still on its way to them, all lines together.
constexpr std::chrono::milliseconds kFinishLimit{2000};

void ErrorLine(const std::string& line) {
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t ignored = ::write(2, text.data(), text.size());
}

Environment ProcessEnvironment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

// Whether a caller transport reads the terminal on standard input.
bool TransportUsesStandardInput(const Wiring& wiring) {
  struct stat input {};
  bool haveInput = ::fstat(0, &input) == 0;
  for (const PortWiring& port : wiring.ports) {
    if (port.kind == TransportKind::kStdio) return true;
    if (port.kind == TransportKind::kFd && port.fd == 0) return true;
    if (port.kind == TransportKind::kTty && haveInput) {
      struct stat device {};
      if (::stat(port.device.c_str(), &device) == 0 && S_ISCHR(device.st_mode) &&
          S_ISCHR(input.st_mode) && device.st_rdev == input.st_rdev) {
        return true;
      }
    }
  }
  return false;
}

std::uint32_t RandomSalt() {
  std::random_device device;
  auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return device() ^ static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(now) ^
         static_cast<std::uint32_t>(static_cast<std::uint64_t>(now) >> 32);
}

class VirtualPcHooks : public OutsideHooks {
 public:
  VirtualPcHooks(IdleWaiter& waiter, SysopTerminal* terminal, ConsoleKind console)
      : waiter_(waiter), terminal_(terminal), console_(console) {}

  void SetMachine(Machine* machine) { machine_ = machine; }

  // No BeforeWait of its own: every wait of the program goes through the
  // real clock into the waiter, which draws the screen before it sleeps and
  // moves the lines' bytes when it wakes.

  void AtProgramEnd() override { End(); }

  // The text of the program's end reaches standard error unless the sysop
  // reads it on the tty, where the last screen stays after the program.
  void ReportEndText(const std::string& text) override {
    if (console_ == ConsoleKind::kTty && terminal_ && ::isatty(2)) return;
    std::string out;
    AppendCp437AsUtf8(text, out);
    [[maybe_unused]] ssize_t ignored = ::write(2, out.data(), out.size());
  }

  // Flushes and closes the lines within the limit, then gives the terminal
  // back. Runs once.
  void End() {
    if (ended_) return;
    ended_ = true;
    waiter_.SetProgramRunning(false);
    auto deadline = std::chrono::steady_clock::now() + kFinishLimit;
    for (const auto& line : waiter_.lines()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      line->Finish(left.count() > 0 ? left : std::chrono::milliseconds(0));
    }
    if (terminal_) terminal_->GiveBack(machine_);
  }

 private:
  IdleWaiter& waiter_;
  SysopTerminal* terminal_;
  ConsoleKind console_;
  Machine* machine_ = nullptr;
  bool ended_ = false;
};

}  // namespace

int RunOnVirtualPc(int argc, char** argv, int (*body)()) {
  Environment environment = ProcessEnvironment();
  Wiring wiring;
  WiringError wiringError;
  if (!ParseWiring(environment, wiring, wiringError)) {
    ErrorLine(wiringError.Line());
    return 2;
  }

  if (!InstallHostSignals(TerminateMode::kExitAtOnce)) {
    ErrorLine("the signal handlers cannot be set up");
    return 2;
  }

  // The lines; a listen: line waits here for its caller.
  std::vector<std::shared_ptr<OutsideLine>> lines;
  auto closeLines = [&lines] {
    for (const auto& line : lines) line->Finish(std::chrono::milliseconds(0));
  };
  for (const PortWiring& port : wiring.ports) {
    std::string error;
    std::shared_ptr<OutsideLine> line = OpenOutsideLine(port, error);
    if (!line) {
      ErrorLine("DOOR_COM" + std::to_string(port.comNumber) + ": " + error);
      closeLines();
      return 2;
    }
    lines.push_back(std::move(line));
  }

  // The sysop's console.
  ConsoleKind console = ConsoleKind::kNone;
  bool explicitConsole = wiring.console.has_value();
  if (explicitConsole) {
    console = *wiring.console;
  } else if (::isatty(0) && !TransportUsesStandardInput(wiring)) {
    console = ConsoleKind::kTty;
  }
  // From here on a terminating signal unwinds through the program's exit
  // chain, so the terminal and the lines are given back.
  SetTerminateMode(TerminateMode::kDeferred);
  std::unique_ptr<SysopTerminal> terminal;
  if (console == ConsoleKind::kTty || console == ConsoleKind::kSocket) {
    std::string error;
    terminal = console == ConsoleKind::kTty ? SysopTerminal::OpenTty(error)
                                            : SysopTerminal::OpenSocket(wiring.consolePath, error);
    if (!terminal) {
      if (explicitConsole) {
        ErrorLine("DOOR_CONSOLE: " + error);
        closeLines();
        return 2;
      }
      console = ConsoleKind::kNone;
    }
  }

  IdleWaiter waiter;
  waiter.SetLines(lines);
  waiter.SetTerminal(terminal.get());
  VirtualPcHooks hooks(waiter, terminal.get(), console);

  MachineConfig config;
  config.adapter = wiring.adapter;
  config.machineClass = wiring.machineClass;
  config.heapBytes = wiring.heapBytes;
  for (std::size_t i = 0; i < wiring.ports.size(); ++i) {
    const PortWiring& port = wiring.ports[i];
    // The wiring has filled in the port's standard base and IRQ where no
    // option gave them, so an explicit irq=0 stands.
    UartWiring uart = StandardUartWiring(port.comNumber);
    uart.model = port.model;
    uart.base = port.base;
    uart.irq = port.irq;
    uart.divisor = lines[i]->startDivisor();
    uart.line = lines[i];
    config.uarts.push_back(std::move(uart));
  }
  for (int i = 1; i < argc; ++i) config.commandLine.emplace_back(argv[i]);
  config.environment = environment;
  auto clock = std::make_shared<RealClock>(&waiter);
  // The status line's clock is worth a wake-up only while a sysop sees it.
  SysopTerminal* screen = terminal.get();
  clock->SetScreenSeen([screen] { return screen != nullptr && screen->Attached(); });
  config.clock = clock;
  config.randomSalt = RandomSalt();
  config.hooks = &hooks;

  int code = 0;
  try {
    Machine machine(std::move(config));
    MachineScope scope(machine);
    waiter.SetMachine(&machine);
    hooks.SetMachine(&machine);
    waiter.SetProgramRunning(true);
    // A signal that came while the lines were opened ends the program at its
    // first wait.
    code = RunProgram(body);
    hooks.End();
    waiter.SetMachine(nullptr);
    hooks.SetMachine(nullptr);
  } catch (const std::exception& failure) {
    hooks.SetMachine(nullptr);
    waiter.SetMachine(nullptr);
    hooks.End();
    ErrorLine(std::string("the virtual PC failed: ") + failure.what());
    return 70;
  }
  if (waiter.terminatingSignal() != 0) return 128 + waiter.terminatingSignal();
  return code;
}
