// A small program on the virtual PC for the host's whole-process tests: it
// polls COM1's UART through its registers, sends every byte it receives back,
// and ends when DCD drops, saying so on the local screen and standard error.
// Between bytes it asks to sleep for as long as the machine allows, so the
// tests see that the caller's bytes, a hang-up and signals wake it.

#include <cstdint>
#include <string_view>

#include "outside/virtual_pc.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/dos.h"
#include "platform/wake_service.h"

namespace {

constexpr std::uint16_t kBase = 0x3F8;
constexpr std::uint16_t kData = kBase + 0;
constexpr std::uint16_t kModemControl = kBase + 4;
constexpr std::uint16_t kLineStatus = kBase + 5;
constexpr std::uint16_t kModemStatus = kBase + 6;
constexpr std::uint8_t kDataReady = 0x01;
constexpr std::uint8_t kThrEmpty = 0x20;
constexpr std::uint8_t kDcd = 0x80;
constexpr std::uint8_t kDtrRts = 0x03;
constexpr std::uint32_t kAnHourOfTicks = 65536;

void Report(std::string_view line) {
  ConsoleWriteLine(line);
  std::string text(line);
  text += "\r\n";
  std::uint16_t actual = 0;
  DosWrite(2, text.data(), static_cast<std::uint16_t>(text.size()), actual);
}

int EchoLine() {
  if (PortIn(kLineStatus) == 0xFF) {
    Report("echo_line: no UART at COM1");
    return 1;
  }
  PortOut(kModemControl, kDtrRts);
  Report("echo_line: echoing COM1");
  // What arrived before the carrier dropped is still echoed.
  while (true) {
    if (!(PortIn(kLineStatus) & kDataReady)) {
      if (!(PortIn(kModemStatus) & kDcd)) break;
      BiosWakeAtTick(BiosTicks() + kAnHourOfTicks);
      IdleCall();
      continue;
    }
    std::uint8_t byte = PortIn(kData);
    while (!(PortIn(kLineStatus) & kThrEmpty)) IdleCall();
    PortOut(kData, byte);
  }
  Report("echo_line: carrier lost on COM1");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return RunOnVirtualPc(argc, argv, EchoLine);
}
