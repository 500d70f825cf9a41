// The DOOR32.SYS reader on a file of any content: it accepts the file or
// names the line it stopped at, and what it accepts is in range (a node of 1
// to 255, a comm type of 0 to 2). The same eleven lines with LF endings in
// place of CR LF read the same. Converting a UTF-8 name into code page 437
// never brings in a control byte that the file did not have.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/door32_sys.h"

namespace {

bool SameInfo(const Door32Info& a, const Door32Info& b) {
  return a.commType == b.commType && a.handle == b.handle && a.baudRate == b.baudRate &&
         a.bbsName == b.bbsName && a.userRecord == b.userRecord && a.realName == b.realName &&
         a.alias == b.alias && a.securityLevel == b.securityLevel &&
         a.minutesLeft == b.minutesLeft && a.emulation == b.emulation && a.node == b.node;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Door32Info info;
  std::string error;
  bool ok = ParseDoor32(text, info, error);
  if (ok) {
    if (info.node < kDoor32FirstNode || info.node > kDoor32LastNode) std::abort();
    if (info.commType < kDoor32Local || info.commType > kDoor32Telnet) std::abort();
    for (const std::string* name : {&info.realName, &info.alias}) {
      for (char c : *name) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 || byte == 0x7F) && text.find(c) == std::string_view::npos) std::abort();
      }
    }
  } else if (error.empty()) {
    std::abort();
  }

  // CR LF written as LF. A line whose own text ends in CR would lose that CR
  // too, so such files are left out of the comparison.
  if (text.find("\r\r\n") != std::string_view::npos) return 0;
  std::string lf;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf.push_back(text[i]);
  }
  Door32Info lfInfo;
  std::string lfError;
  bool lfOk = ParseDoor32(lf, lfInfo, lfError);
  if (lfOk != ok || (ok && !SameInfo(info, lfInfo))) std::abort();
  return 0;
}
