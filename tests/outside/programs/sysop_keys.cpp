// A small program on the virtual PC for the sysop terminal's whole-process
// tests: it shows a line on the local screen, then reads keys from the local
// keyboard and shows each as "key CC SS" (character and scan code in hex)
// until q is typed. A first word on the command line, "stop", ends it at once
// instead: a line starting with code page 437's small square on standard
// error, then run-time error 2.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "outside/virtual_pc.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "platform/rtl.h"

namespace {

std::string Hex(std::uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

int SysopKeys() {
  ConsoleWriteLine("sysop_keys: ready");
  if (ParamStr(1) == std::string_view("stop")) {
    static constexpr std::string_view kWhy = "\xFE stopping on purpose\r\n";
    std::uint16_t actual = 0;
    DosWrite(2, kWhy.data(), static_cast<std::uint16_t>(kWhy.size()), actual);
    RunError(2, "NOFILE.DAT");
  }
  while (true) {
    char key = ConsoleReadKey();
    std::uint8_t scan = 0;
    if (key == 0) scan = static_cast<std::uint8_t>(ConsoleReadKey());
    ConsoleWriteLine("key " + Hex(static_cast<std::uint8_t>(key)) + " " + Hex(scan));
    if (key == 'q') break;
  }
  ConsoleWriteLine("sysop_keys: done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunOnVirtualPc(argc, argv, SysopKeys);
}
