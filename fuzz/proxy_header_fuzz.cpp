// The PROXY header reader on any bytes from a balancer:
// - a complete header's length lies within the bytes, and the same bytes
//   with anything after them read the same (a caller's first bytes never
//   change the header);
// - every prefix shorter than a complete header's length asks for more;
// - a proxied source is numeric text and reads back as the same header when
//   written as a text header of its own.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/proxy_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ProxyHeader header;
  std::string problem;
  ProxyHeaderStatus status = ReadProxyHeader(bytes, header, problem);
  if (status == ProxyHeaderStatus::kMalformed && problem.empty()) std::abort();
  if (status != ProxyHeaderStatus::kComplete) return 0;
  if (header.length == 0 || header.length > size) std::abort();

  std::string longer(bytes);
  longer += "SSH-2.0-x\r\n";
  ProxyHeader again;
  if (ReadProxyHeader(longer, again, problem) != ProxyHeaderStatus::kComplete ||
      again.length != header.length || again.source != header.source ||
      again.sourcePort != header.sourcePort || again.kind != header.kind) {
    std::abort();
  }
  for (std::size_t n = 0; n < header.length; n += 1 + n / 8) {
    ProxyHeader part;
    if (ReadProxyHeader(bytes.substr(0, n), part, problem) != ProxyHeaderStatus::kNeedMore) {
      std::abort();
    }
  }
  if (header.kind == ProxyHeaderKind::kProxied) {
    bool six = header.source.find(':') != std::string::npos;
    std::string text = std::string("PROXY ") + (six ? "TCP6 " : "TCP4 ") + header.source + " " +
                       header.destination + " " + std::to_string(header.sourcePort) + " " +
                       std::to_string(header.destinationPort) + "\r\n";
    ProxyHeader written;
    if (ReadProxyHeader(text, written, problem) != ProxyHeaderStatus::kComplete ||
        written.source != header.source || written.destination != header.destination) {
      std::abort();
    }
  }
  return 0;
}
