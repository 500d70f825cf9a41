#pragma once

// How the program is wired to this Linux process, read from the environment
// once before the machine is built:
//
//   DOOR_COM1 ... DOOR_COM8   KIND[,OPTION...]; KIND is listen:HOST:PORT,
//                             connect:HOST:PORT, fd:N, stdio or tty:/dev/NAME;
//                             options: raw or telnet; utf8 (code page 437 as
//                             UTF-8 both ways, and a cursor home after each
//                             clear screen); del (the caller's DEL reaches
//                             the UART as typed, not as BS); stall=SECONDS
//                             (a caller who takes no output for that long
//                             while some waits has dropped carrier; 60 by
//                             default, 0 for never); uart=8250B, 16450, 16550
//                             or 16550A; base=HEX; irq=N. Unset: no UART.
//   DOOR_CONSOLE              tty, none or socket:PATH; unset: tty when
//                             standard input is a terminal that no caller
//                             transport uses, else none.
//   DOOR_VIDEO                mda, cga, ega, ega-mono, mcga or vga (default)
//   DOOR_MACHINE              xt, at (default) or ps2
//   DOOR_HEAP                 heap bytes, or kilobytes with a K after the number
//   DOOR_DRIVE_<letter>       a host directory (read by the machine's DOS; it
//                             must not be empty)
//   DOOR_LOCK_SECONDS         how long a save waits for the rumour file's lock
//                             before it fails as a write does, 1 to 86400
//                             (30 by default; read by the machine's DOS)
//
// Names and keywords are case-insensitive; HOST may be a name, an IPv4
// address or an IPv6 address in brackets; for listen: an empty HOST means
// every local address.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_linux_calls.h"
#include "platform/machine.h"

enum class TransportKind { kListen, kConnect, kFd, kStdio, kTty };
enum class LineCoding { kRaw, kTelnet };
enum class ConsoleKind { kTty, kNone, kSocket };

// A modem gives up on a caller who takes nothing for a minute.
inline constexpr std::uint32_t kDefaultStallSeconds = 60;
// The longest stall= limit: a day.
inline constexpr std::uint32_t kMaxStallSeconds = 24 * 3600;

struct PortWiring {
  int comNumber = 1;
  TransportKind kind = TransportKind::kStdio;
  std::string host;  // listen:, connect:
  std::uint16_t tcpPort = 0;
  int fd = -1;         // fd:
  std::string device;  // tty:
  LineCoding coding = LineCoding::kRaw;
  bool utf8 = false;     // code page 437 to the caller as UTF-8, and back
  bool keepDel = false;  // DEL from the caller stays DEL instead of becoming BS
  // Seconds a caller may take no output while some waits before the line
  // counts them as gone; 0 for no limit.
  std::uint32_t stallSeconds = kDefaultStallSeconds;
  UartModel model = UartModel::k16550A;
  std::uint16_t base = 0;
  std::uint8_t irq = 0;
  std::string text;  // the variable's value, for messages
};

struct Wiring {
  std::vector<PortWiring> ports;  // in COM order
  // Unset DOOR_CONSOLE: chosen when the transports are known.
  std::optional<ConsoleKind> console;
  std::string consolePath;  // socket:
  AdapterKind adapter = AdapterKind::kVga;
  MachineClass machineClass = MachineClass::kAt;
  std::uint32_t heapBytes = 420 * 1024;
  std::uint32_t lockSeconds = dos_host::kDefaultLockSeconds;
};

// Why the wiring was refused: the variable and one line saying what is wrong.
struct WiringError {
  std::string variable;
  std::string message;
  // "DOOR_COM1: ...", the line for standard error.
  std::string Line() const { return variable + ": " + message; }
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// Reads the wiring; false with `error` set for the first malformed variable
// (in the order of the table above).
bool ParseWiring(const Environment& environment, Wiring& wiring, WiringError& error);

// The name of a transport for messages ("listen:127.0.0.1:2323").
std::string DescribePort(const PortWiring& port);
