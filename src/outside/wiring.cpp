/*
 * Turns the environment's DOOR_ settings into one Wiring value and refuses the first setting that
 * is malformed; it reads text only and opens no device or socket. ParseWiring takes the variables
 * in a fixed order. For a COM port it calls ParsePort, which cuts the value at commas, gives the
 * first piece to ParseKind and the others to ParseOption, then fills in the standard base and IRQ.
 * These helpers return false with a message, and ParseWiring adds the variable's name to it. The
 * pieces are views into the environment's strings, so those must stay unchanged while parsing
 * runs.
 */
#include "outside/wiring.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <string_view>

#include "formats/host_port.h"

namespace {

// Until an irq= option gives one, the port's standard IRQ applies.
constexpr std::uint8_t kIrqUnset = 0xFF;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: tolower is undefined for a negative char, which bytes above
  // 7Fh are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return Lower(a) == Lower(b);
}

// A whole text as an unsigned number in the base; false for anything else.
bool ParseNumber(std::string_view text, int base, unsigned long& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // from_chars stops at the first character that is no digit and still reports success, so "12x"
  // is refused only because ptr is not at the end. A number too large for unsigned long shows up
  // in ec. After a refusal value may already have been changed.
  return ec == std::errc() && ptr == end;
}

// The first entry with the name wins if there are duplicates. The pointer leads into environment
// itself, and null means unset, which is different from set but empty.
const std::string* Find(const Environment& environment, std::string_view name) {
  for (const auto& [key, value] : environment) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The result has one part more than the text has separators, and empty parts are kept: "a,,b"
// gives "a", "" and "b". Even an empty text gives one part, so parts[0] exists in ParsePort.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// HOST:PORT, HOST possibly "[v6 address]", or empty for listen:.
bool TakeHostPort(std::string_view text, EmptyHost emptyHost, PortWiring& port,
                  std::string& message) {
  HostPort address = ParseHostPort(text, emptyHost);
  switch (address.fault) {
    case HostPortFault::kNone:
      port.host = address.host;
      port.tcpPort = address.port;
      return true;
    case HostPortFault::kUnclosedBracket:
      message = "expected [ADDRESS]:PORT, got \"" + std::string(text) + "\"";
      return false;
    case HostPortFault::kNoColon:
      message = "expected HOST:PORT, got \"" + std::string(text) + "\"";
      return false;
    case HostPortFault::kBareIpv6:
      message = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
      return false;
    case HostPortFault::kNoHost:
      message = "the host is missing in \"" + std::string(text) + "\"";
      return false;
    case HostPortFault::kBadPort:
      message = "the port must be a number from 1 to 65535, got \"" +
                std::string(address.portText) + "\"";
      return false;
  }
  // Reached only by a fault value that no case names; message is then left as it was.
  return false;
}

// Cuts at the first colon only, so the colons of an address or a path stay in rest. The network
// and fd: kinds also set telnet coding here, while stdio and tty: keep the raw default of
// PortWiring.
bool ParseKind(std::string_view text, PortWiring& port, std::string& message) {
  std::size_t colon = text.find(':');
  std::string kind = Lower(text.substr(0, colon));
  std::string_view rest =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (kind == "listen" || kind == "connect") {
    port.kind = kind == "listen" ? TransportKind::kListen : TransportKind::kConnect;
    port.coding = LineCoding::kTelnet;
    if (colon == std::string_view::npos) {
      message = kind + " needs HOST:PORT";
      return false;
    }
    return TakeHostPort(
        rest, port.kind == TransportKind::kConnect ? EmptyHost::kRefused : EmptyHost::kAllowed,
        port, message);
  }
  if (kind == "fd") {
    port.kind = TransportKind::kFd;
    port.coding = LineCoding::kTelnet;
    unsigned long number = 0;
    // Without a colon rest is empty and fails here as well. The INT_MAX bound keeps the cast to
    // int from changing the number.
    if (!ParseNumber(rest, 10, number) || number > INT_MAX) {
      message = "fd: needs a descriptor number, got \"" + std::string(rest) + "\"";
      return false;
    }
    port.fd = static_cast<int>(number);
    return true;
  }
  if (kind == "stdio" && colon == std::string_view::npos) {
    port.kind = TransportKind::kStdio;
    return true;
  }
  if (kind == "tty") {
    port.kind = TransportKind::kTty;
    // Only the kind was put in lower case, so the path keeps its spelling. It cannot contain a
    // comma, because ParsePort has already split the value there.
    if (rest.empty() || rest.front() != '/') {
      message = "tty: needs a device path such as /dev/ttyS0, got \"" + std::string(rest) + "\"";
      return false;
    }
    port.device = std::string(rest);
    return true;
  }
  message = "unknown transport \"" + std::string(text) +
            "\" (listen:HOST:PORT, connect:HOST:PORT, fd:N, stdio or tty:/dev/NAME)";
  return false;
}

// Words without "=" and options with a value are told apart first, so "raw=1" and a bare "irq"
// both end at the unknown option message, as does an empty option. A repeated option overwrites
// the earlier one: "irq=3,irq=4" leaves 4.
bool ParseOption(std::string_view option, PortWiring& port, std::string& message) {
  std::size_t equals = option.find('=');
  std::string name = Lower(option.substr(0, equals));
  std::string_view value =
      equals == std::string_view::npos ? std::string_view() : option.substr(equals + 1);
  if (equals == std::string_view::npos) {
    if (name == "raw") {
      port.coding = LineCoding::kRaw;
      return true;
    }
    if (name == "telnet") {
      port.coding = LineCoding::kTelnet;
      return true;
    }
    if (name == "utf8") {
      port.utf8 = true;
      return true;
    }
    if (name == "del") {
      port.keepDel = true;
      return true;
    }
  } else if (name == "uart") {
    static constexpr std::pair<const char*, UartModel> kModels[] = {
        {"8250b", UartModel::k8250B},
        {"16450", UartModel::k16450},
        {"16550", UartModel::k16550},
        {"16550a", UartModel::k16550A},
    };
    for (const auto& [model, kind] : kModels) {
      if (EqualsNoCase(value, model)) {
        port.model = kind;
        return true;
      }
    }
    message = "uart= takes 8250B, 16450, 16550 or 16550A, got \"" + std::string(value) + "\"";
    return false;
  } else if (name == "base") {
    std::string_view digits = value;
    // 3F8, 0x3F8 and 3F8h all mean the same address. Only one of the two marks is removed, so
    // 0x3F8h keeps its h and is refused as a number.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
      digits.remove_prefix(2);
    } else if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) {
      digits.remove_suffix(1);
    }
    // Zero is refused because ParsePort takes a base of 0 to mean that none was given. The highest
    // base, FFF8, puts the last register at FFFF, the end of the port range.
    unsigned long number = 0;
    // The chip answers at base to base + 7.
    if (!ParseNumber(digits, 16, number) || number == 0 || number > 0xFFF8) {
      message = "base= takes a port address in hex up to FFF8, got \"" + std::string(value) + "\"";
      return false;
    }
    port.base = static_cast<std::uint16_t>(number);
    return true;
  } else if (name == "stall") {
    unsigned long number = 0;
    if (!ParseNumber(value, 10, number) || number > kMaxStallSeconds) {
      message = "stall= takes seconds from 0 (no limit) to " + std::to_string(kMaxStallSeconds) +
                ", got \"" + std::string(value) + "\"";
      return false;
    }
    port.stallSeconds = static_cast<std::uint32_t>(number);
    return true;
  } else if (name == "irq") {
    unsigned long number = 0;
    if (!ParseNumber(value, 10, number) || number > 15) {
      message = "irq= takes 0 to 15, got \"" + std::string(value) + "\"";
      return false;
    }
    port.irq = static_cast<std::uint8_t>(number);
    return true;
  }
  message = "unknown option \"" + std::string(option) +
            "\" (raw, telnet, utf8, del, stall=, uart=, base=, irq=)";
  return false;
}

bool ParsePort(int comNumber, const std::string& text, PortWiring& port, std::string& message) {
  port = PortWiring{};
  port.comNumber = comNumber;
  port.text = text;
  // 0 is a valid IRQ, so the mark for "not given" has to lie outside the 0 to 15 that irq= takes.
  port.irq = kIrqUnset;
  std::vector<std::string_view> parts = Split(text, ',');
  // The kind has to come before the options: it sets the coding, and would otherwise undo a raw or
  // telnet option.
  if (!ParseKind(parts[0], port, message)) return false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (!ParseOption(parts[i], port, message)) return false;
  }
  UartWiring standard = StandardUartWiring(comNumber);
  if (port.base == 0) port.base = standard.base;
  if (port.irq == kIrqUnset) port.irq = standard.irq;
  return true;
}

}  // namespace

// The result starts from the defaults, so a variable that is unset keeps its default. On failure
// wiring holds whatever was read up to that point and is not meant for use.
bool ParseWiring(const Environment& environment, Wiring& wiring, WiringError& error) {
  wiring = Wiring{};
  auto fail = [&error](std::string variable, std::string message) {
    error = WiringError{std::move(variable), std::move(message)};
    return false;
  };

  // Counting from 1 to 8 puts the ports in COM order whatever the order of the environment, and in
  // a conflict the higher COM number is the one reported.
  for (int com = 1; com <= 8; ++com) {
    std::string name = "DOOR_COM" + std::to_string(com);
    const std::string* value = Find(environment, name);
    if (value == nullptr) continue;
    PortWiring port;
    std::string message;
    if (!ParsePort(com, *value, port, message)) return fail(name, message);
    for (const PortWiring& other : wiring.ports) {
      // Each UART takes eight addresses, and two ranges overlap when each starts before the other
      // ends. Bases 3F8 and 3FC collide (3FC < 400 and 3F8 < 404), while 3F0 and 3F8 only touch.
      // The sums are made as int, so FFF8 + 8 does not wrap to 0.
      if (port.base < other.base + 8 && other.base < port.base + 8) {
        return fail(name, "its UART's ports overlap COM" + std::to_string(other.comNumber) + "'s");
      }
      if (port.kind == TransportKind::kStdio && other.kind == TransportKind::kStdio) {
        return fail(name, "stdio is already wired to COM" + std::to_string(other.comNumber));
      }
    }
    wiring.ports.push_back(std::move(port));
  }
  // A port number outside COM1 to COM8 is a typing mistake worth naming.
  for (const auto& [key, value] : environment) {
    if (key.rfind("DOOR_COM", 0) != 0) continue;
    std::string_view number = std::string_view(key).substr(8);
    unsigned long com = 0;
    // The length test refuses spellings such as DOOR_COM01, which parse to a valid number but are
    // not a name the loop above looked up.
    if (ParseNumber(number, 10, com) && com >= 1 && com <= 8 && number.size() == 1) continue;
    return fail(key, "there are COM ports 1 to 8 only");
  }

  if (const std::string* value = Find(environment, "DOOR_CONSOLE")) {
    std::string lower = Lower(*value);
    if (lower == "tty") {
      wiring.console = ConsoleKind::kTty;
    } else if (lower == "none") {
      wiring.console = ConsoleKind::kNone;
    } else if (lower.rfind("socket:", 0) == 0 && value->size() > 7) {
      wiring.console = ConsoleKind::kSocket;
      // The path is cut from the original value, not from the lowered copy, since Linux paths are
      // case-sensitive. The prefix "socket:" is 7 characters, and the test above requires at least
      // one more.
      wiring.consolePath = value->substr(7);
    } else {
      return fail("DOOR_CONSOLE", "takes tty, none or socket:PATH, got \"" + *value + "\"");
    }
  }

  // These variables are only checked here and nothing goes into wiring. The prefix has 11
  // characters, so a valid name has exactly 12. Whether the directory exists is not tested.
  for (const auto& [key, value] : environment) {
    if (key.rfind("DOOR_DRIVE_", 0) != 0) continue;
    if (key.size() != 12 || !std::isalpha(static_cast<unsigned char>(key[11]))) {
      return fail(key, "a drive is one letter, as in DOOR_DRIVE_C");
    }
    if (value.empty()) return fail(key, "needs the host directory behind the drive");
  }

  if (const std::string* value = Find(environment, "DOOR_VIDEO")) {
    static constexpr std::pair<const char*, AdapterKind> kAdapters[] = {
        {"mda", AdapterKind::kMda},       {"cga", AdapterKind::kCga},
        {"ega", AdapterKind::kEgaColour}, {"ega-mono", AdapterKind::kEgaMono},
        {"mcga", AdapterKind::kMcga},     {"vga", AdapterKind::kVga},
    };
    auto found = std::find_if(std::begin(kAdapters), std::end(kAdapters),
                              [&](const auto& entry) { return EqualsNoCase(*value, entry.first); });
    if (found == std::end(kAdapters)) {
      return fail("DOOR_VIDEO",
                  "takes mda, cga, ega, ega-mono, mcga or vga, got \"" + *value + "\"");
    }
    wiring.adapter = found->second;
  }

  if (const std::string* value = Find(environment, "DOOR_MACHINE")) {
    static constexpr std::pair<const char*, MachineClass> kClasses[] = {
        {"xt", MachineClass::kPcXt}, {"at", MachineClass::kAt}, {"ps2", MachineClass::kPs2}};
    auto found = std::find_if(std::begin(kClasses), std::end(kClasses),
                              [&](const auto& entry) { return EqualsNoCase(*value, entry.first); });
    if (found == std::end(kClasses)) {
      return fail("DOOR_MACHINE", "takes xt, at or ps2, got \"" + *value + "\"");
    }
    wiring.machineClass = found->second;
  }

  if (const std::string* value = Find(environment, "DOOR_HEAP")) {
    std::string_view digits = *value;
    unsigned long unit = 1;
    // A lone "K" leaves no digits and is refused below.
    if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) {
      digits.remove_suffix(1);
      unit = 1024;
    }
    unsigned long number = 0;
    // Conventional memory ends at 640 KB.
    constexpr unsigned long kMaxHeap = 640ul * 1024;
    // Dividing the limit, instead of multiplying the number, avoids an overflow with huge input.
    // With K the limit is 655360 / 1024 = 640, so 640K passes and 641K does not, and the product
    // always fits 32 bits.
    if (!ParseNumber(digits, 10, number) || number == 0 || number > kMaxHeap / unit) {
      return fail("DOOR_HEAP",
                  "takes bytes (or kilobytes as 300K) up to 640K, got \"" + *value + "\"");
    }
    wiring.heapBytes = static_cast<std::uint32_t>(number * unit);
  }

  if (const std::string* value = Find(environment, "DOOR_LOCK_SECONDS")) {
    if (!dos_host::ParseLockSeconds(*value, wiring.lockSeconds)) {
      return fail("DOOR_LOCK_SECONDS", "takes seconds from 1 to " +
                                           std::to_string(dos_host::kMaxLockSeconds) + ", got \"" +
                                           *value + "\"");
    }
  }
  return true;
}

// Built from the parsed fields and not from port.text, so options are left out and the kind is in
// lower case: "TTY:/dev/ttyS0,raw" is described as "tty:/dev/ttyS0".
std::string DescribePort(const PortWiring& port) {
  switch (port.kind) {
    case TransportKind::kListen:
      return "listen:" + FormatHostPort(port.host, port.tcpPort);
    case TransportKind::kConnect:
      return "connect:" + FormatHostPort(port.host, port.tcpPort);
    case TransportKind::kFd:
      return "fd:" + std::to_string(port.fd);
    case TransportKind::kStdio:
      return "stdio";
    case TransportKind::kTty:
      return "tty:" + port.device;
  }
  return {};
}
