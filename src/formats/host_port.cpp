/*
 * Splits an address into host and port, stopping at the first fault; host and port are filled in
 * only when there is none.
 */
#include "formats/host_port.h"

#include "formats/text_fields.h"

HostPort ParseHostPort(std::string_view text, EmptyHost emptyHost) {
  HostPort address;
  std::string_view host;
  if (text.starts_with('[')) {
    std::size_t close = text.find(']');
    // The size check comes before the index, so "[::1]" with nothing after the bracket is a fault
    // and not a read past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      address.fault = HostPortFault::kUnclosedBracket;
      return address;
    }
    host = text.substr(1, close - 1);
    address.portText = text.substr(close + 2);
  } else {
    // Splitting at the last colon turns "::1:23" into host "::1" and port text "23"; the colon
    // left in the host then marks an unbracketed IPv6 address.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      address.fault = HostPortFault::kNoColon;
      return address;
    }
    host = text.substr(0, colon);
    address.portText = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) {
      address.fault = HostPortFault::kBareIpv6;
      return address;
    }
  }
  if (host.empty() && emptyHost == EmptyHost::kRefused) {
    address.fault = HostPortFault::kNoHost;
    return address;
  }
  long number = 0;
  if (!ParseWholeNumber(address.portText, 1, 65535, number, address.portError)) {
    address.fault = HostPortFault::kBadPort;
    return address;
  }
  address.host = std::string(host);
  address.port = static_cast<std::uint16_t>(number);
  return address;
}

std::string FormatHostPort(std::string_view host, std::uint16_t port) {
  std::string text =
      host.find(':') == std::string_view::npos ? std::string(host) : "[" + std::string(host) + "]";
  return text + ":" + std::to_string(port);
}
