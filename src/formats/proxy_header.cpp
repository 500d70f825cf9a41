/*
 * Recognises a balancer's header at the front of a buffer and turns it into a ProxyHeader, without
 * consuming any bytes. The entry point at the end picks the form by its opening bytes and hands
 * the whole buffer to ReadText or ReadBinary. No state is kept between calls, so after kNeedMore
 * the caller passes the earlier bytes again with the new ones behind them. Each reader builds its
 * result in a local and copies it out only when the header is complete.
 */
#include "formats/proxy_header.h"

#include <array>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view kV1Start = "PROXY ";

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// Whether `bytes` could still grow into `start` (or already starts with it).
bool MayStartWith(std::string_view bytes, std::string_view start) {
  std::size_t n = std::min(bytes.size(), start.size());
  return bytes.substr(0, n) == start.substr(0, n);
}

// The five-digit cap comes before the sum, so `value` never exceeds 99999 and cannot overflow.
// "256" with a `max` of 255 gets through the loop and fails the final test.
std::optional<unsigned> Decimal(std::string_view text, unsigned max) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  // "0" alone, never a leading zero: a header with one is not the balancer's.
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<Ipv4> ParseIpv4(std::string_view text) {
  Ipv4 bytes{};
  for (std::size_t i = 0; i < 4; ++i) {
    std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos || dot > 3) return std::nullopt;
    std::optional<unsigned> part = Decimal(text.substr(0, dot), 255);
    if (!part) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(*part);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  if (!text.empty()) return std::nullopt;
  return bytes;
}

std::optional<unsigned> HexGroup(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The groups of one side of "::": hex groups, the last of them possibly a
// dotted IPv4 address (two groups' worth) when `lastMayBeIpv4`.
bool Groups(std::string_view text, bool lastMayBeIpv4, std::vector<unsigned>& groups) {
  // A side may be empty because "::" can open or close the address, as in "::1". An empty piece
  // after a single colon, as in "1:", still fails in HexGroup.
  if (text.empty()) return true;
  for (;;) {
    std::size_t colon = text.find(':');
    std::string_view piece = text.substr(0, colon);
    if (colon == std::string_view::npos && lastMayBeIpv4 &&
        piece.find('.') != std::string_view::npos) {
      std::optional<Ipv4> four = ParseIpv4(piece);
      if (!four) return false;
      groups.push_back(((*four)[0] << 8) | (*four)[1]);
      groups.push_back(((*four)[2] << 8) | (*four)[3]);
      return true;
    }
    std::optional<unsigned> group = HexGroup(piece);
    if (!group) return false;
    groups.push_back(*group);
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

std::optional<Ipv6> ParseIpv6(std::string_view text) {
  std::vector<unsigned> head;
  std::vector<unsigned> tail;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!Groups(text, true, head) || head.size() != 8) return std::nullopt;
  } else {
    std::string_view before = text.substr(0, gap);
    std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!Groups(before, false, head) || !Groups(after, true, tail)) return std::nullopt;
    // "::" stands for at least one group of zeros.
    if (head.size() + tail.size() > 7) return std::nullopt;
  }
  std::array<unsigned, 8> words{};
  for (std::size_t i = 0; i < head.size(); ++i) words[i] = head[i];
  // The tail is set flush right and the zeros already in `words` fill the gap: for "2001:db8::1"
  // the head takes words 0 and 1, and the tail of one lands at 8 - 1 = 7. The size checks above
  // keep both loops inside the array.
  for (std::size_t i = 0; i < tail.size(); ++i) words[8 - tail.size() + i] = tail[i];
  Ipv6 bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] & 0xFF);
  }
  return bytes;
}

std::string FormatIpv4(const std::uint8_t* bytes) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(bytes[i]);
  }
  return text;
}

// As inet_ntop writes it: the longest run of two or more zero groups (the
// first of equal runs) as "::", groups in lower-case hex without leading
// zeros, and the IPv4-mapped and IPv4-compatible forms with the address
// dotted.
std::string FormatIpv6(const std::uint8_t* bytes) {
  std::array<unsigned, 8> words{};
  for (std::size_t i = 0; i < 8; ++i) words[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  int bestStart = -1;
  int bestLength = 0;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int start = i;
    while (i < 8 && words[i] == 0) ++i;
    if (i - start > bestLength) {
      bestStart = start;
      bestLength = i - start;
    }
  }
  // A lone zero group is written as "0". Clearing the start also rules out the dotted form, which
  // needs a run at group 0.
  if (bestLength < 2) bestStart = -1;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      // One colon is enough here because the next group writes its own in front: "2001:db8", then
      // ":", then ":1". A run that reaches group 7 has no next group, so the second colon is added
      // at once, and eight zero groups give "::".
      text += ':';
      i += bestLength - 1;
      if (i == 7) text += ':';
      continue;
    }
    if (i > 0) text += ':';
    if (i == 6 && bestStart == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xFFFF))) {
      text += FormatIpv4(bytes + 12);
      break;
    }
    std::string group;
    for (unsigned w = words[i]; group.empty() || w != 0; w >>= 4)
      group.insert(group.begin(), kHex[w & 0xF]);
    text += group;
  }
  return text;
}

// Two spaces in a row give an empty word, which no address or port accepts. Even an empty line
// gives one word, so ReadText may read words[0] unchecked.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (;;) {
    std::size_t space = line.find(' ');
    words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return words;
    line.remove_prefix(space + 1);
  }
}

ProxyHeaderStatus Malformed(std::string& problem, std::string text) {
  problem = std::move(text);
  return ProxyHeaderStatus::kMalformed;
}

ProxyHeaderStatus ReadText(std::string_view bytes, ProxyHeader& header, std::string& problem) {
  std::size_t end = bytes.find('\r');
  std::size_t lf = bytes.find('\n');
  // An LF with no CR before it cannot be mended by later bytes, so it is refused at once instead
  // of waited on.
  if (lf != std::string_view::npos && (end == std::string_view::npos || lf < end)) {
    return Malformed(problem, "a text header's line ends without CR");
  }
  if (end == std::string_view::npos || end + 1 >= bytes.size()) {
    // A missing CR, or a CR as the last byte so far, may still be completed, but not once 107
    // bytes are in: the LF would be the 108th at the earliest.
    if (bytes.size() >= kProxyV1MaxBytes) {
      return Malformed(problem, "a text header without its line end in 107 bytes");
    }
    return ProxyHeaderStatus::kNeedMore;
  }
  if (bytes[end + 1] != '\n') return Malformed(problem, "a text header's CR without LF");
  if (end + 2 > kProxyV1MaxBytes) {
    return Malformed(problem, "a text header longer than 107 bytes");
  }
  // ReadProxyHeader has matched all of kV1Start, which holds no CR, so `end` is at least 6 and the
  // subtraction cannot wrap.
  std::string_view line = bytes.substr(kV1Start.size(), end - kV1Start.size());
  // Bytes from 7Fh up are refused too, and the test precedes the UNKNOWN case so that it covers
  // the words ignored there.
  for (char c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
      return Malformed(problem, "a text header with a control character");
    }
  }
  ProxyHeader found;
  found.version = 1;
  found.length = end + 2;
  std::vector<std::string_view> words = Words(line);
  if (words[0] == "UNKNOWN") {
    // What follows UNKNOWN is the balancer's business.
    found.kind = ProxyHeaderKind::kUnknown;
    header = found;
    return ProxyHeaderStatus::kComplete;
  }
  if (words[0] != "TCP4" && words[0] != "TCP6") {
    return Malformed(problem, "a text header for neither TCP4, TCP6 nor UNKNOWN");
  }
  if (words.size() != 5) {
    return Malformed(problem, "a text header without two addresses and two ports");
  }
  if (words[0] == "TCP4") {
    std::optional<Ipv4> source = ParseIpv4(words[1]);
    std::optional<Ipv4> destination = ParseIpv4(words[2]);
    if (!source || !destination) return Malformed(problem, "a TCP4 header's address is not IPv4");
    found.source = FormatIpv4(source->data());
    found.destination = FormatIpv4(destination->data());
  } else {
    std::optional<Ipv6> source = ParseIpv6(words[1]);
    std::optional<Ipv6> destination = ParseIpv6(words[2]);
    if (!source || !destination) return Malformed(problem, "a TCP6 header's address is not IPv6");
    found.source = FormatIpv6(source->data());
    found.destination = FormatIpv6(destination->data());
  }
  std::optional<unsigned> sourcePort = Decimal(words[3], 65535);
  std::optional<unsigned> destinationPort = Decimal(words[4], 65535);
  if (!sourcePort || !destinationPort)
    return Malformed(problem, "a text header's port is not 0-65535");
  found.sourcePort = static_cast<std::uint16_t>(*sourcePort);
  found.destinationPort = static_cast<std::uint16_t>(*destinationPort);
  found.kind = ProxyHeaderKind::kProxied;
  header = found;
  return ProxyHeaderStatus::kComplete;
}

std::uint16_t BigEndian16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

ProxyHeaderStatus ReadBinary(std::string_view bytes, ProxyHeader& header, std::string& problem) {
  if (bytes.size() < kProxyV2FixedBytes) return ProxyHeaderStatus::kNeedMore;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // Each byte holds two fields: 0x21 is version 2 with command 1. They are checked before the
  // length, so a header that breaks these rules is refused without waiting for the rest of it.
  unsigned version = raw[12] >> 4;
  unsigned command = raw[12] & 0x0F;
  unsigned family = raw[13] >> 4;
  unsigned transport = raw[13] & 0x0F;
  if (version != 2)
    return Malformed(problem, "a binary header of version " + std::to_string(version));
  if (command > 1)
    return Malformed(problem, "a binary header with command " + std::to_string(command));
  if (family > 3 || transport > 2) {
    return Malformed(problem,
                     "a binary header with family and transport byte " + std::to_string(raw[13]));
  }
  // The length field has 16 bits, so a header can take up to 16 + 65535 = 65551 bytes, and the
  // caller gets kNeedMore until the buffer holds them all.
  std::size_t length = kProxyV2FixedBytes + BigEndian16(raw + 14);
  if (bytes.size() < length) return ProxyHeaderStatus::kNeedMore;

  ProxyHeader found;
  found.version = 2;
  found.length = length;
  const std::uint8_t* addresses = raw + kProxyV2FixedBytes;
  std::size_t room = length - kProxyV2FixedBytes;
  // LOCAL: the balancer speaks for itself, whatever else the header holds.
  if (command == 0) {
    found.kind = ProxyHeaderKind::kLocal;
  } else if (family == 1 || family == 2) {
    std::size_t width = family == 1 ? 4 : 16;
    // Two addresses and two 2-byte ports need 12 bytes for family 1 and 36 for family 2. The
    // sender chooses the length, so this must hold before the reads below.
    if (room < 2 * width + 4) {
      return Malformed(problem, "a binary header too short for its addresses");
    }
    // For another transport the kind stays at its default, kUnknown, and the addresses stay empty,
    // yet the header still counts as complete.
    if (transport == 1) {
      found.kind = ProxyHeaderKind::kProxied;
      found.source = family == 1 ? FormatIpv4(addresses) : FormatIpv6(addresses);
      found.destination =
          family == 1 ? FormatIpv4(addresses + width) : FormatIpv6(addresses + width);
      found.sourcePort = BigEndian16(addresses + 2 * width);
      found.destinationPort = BigEndian16(addresses + 2 * width + 2);
    }
  } else if (family == 3 && room < 216) {
    return Malformed(problem, "a binary header too short for its addresses");
  }
  // Whatever follows the addresses (type-length-value extensions) is
  // counted in the length and passed over.
  header = found;
  return ProxyHeaderStatus::kComplete;
}

}  // namespace

ProxyHeaderStatus ReadProxyHeader(std::string_view bytes, ProxyHeader& header,
                                  std::string& problem) {
  if (bytes.empty()) return ProxyHeaderStatus::kNeedMore;
  // The two openings differ in their first byte, so at most one can match and a single byte
  // already picks the form. A partial match gives kNeedMore, here or in ReadBinary.
  if (MayStartWith(bytes, kV1Start)) {
    if (bytes.size() < kV1Start.size()) return ProxyHeaderStatus::kNeedMore;
    return ReadText(bytes, header, problem);
  }
  if (MayStartWith(bytes, kProxyV2Signature)) {
    return ReadBinary(bytes, header, problem);
  }
  return ProxyHeaderStatus::kNone;
}
