#pragma once

// The header that a TCP balancer puts in front of a connection it passes on,
// naming the connection's real source: the text form ("PROXY TCP4 ...\r\n")
// and the binary form (a 12-byte signature, then the command, the family and
// the addresses). The reader works on the bytes received so far, so the
// listener can peek at them and take away exactly the header.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The binary form's signature, its first 12 bytes.
inline constexpr std::string_view kProxyV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
// The longest text header, its CR LF included.
inline constexpr std::size_t kProxyV1MaxBytes = 107;
// The binary form's fixed part; its length field says how much follows.
inline constexpr std::size_t kProxyV2FixedBytes = 16;

enum class ProxyHeaderStatus {
  kNeedMore,   // the bytes so far may still become a header
  kNone,       // the bytes do not start with a header
  kMalformed,  // they start as a header and break its rules (`problem` says how)
  kComplete,   // a whole header: `length` bytes
};

enum class ProxyHeaderKind {
  kProxied,  // names the source: `source` and `sourcePort` are the caller's
  kLocal,    // the balancer's own connection (a health check): no addresses
  kUnknown,  // a source the header cannot name (text UNKNOWN, binary UNSPEC or UNIX)
};

struct ProxyHeader {
  int version = 0;  // 1 text, 2 binary
  ProxyHeaderKind kind = ProxyHeaderKind::kUnknown;
  // Numeric text as inet_ntop writes it ("10.0.0.7", "2001:db8::1",
  // "::ffff:10.0.0.7"), for kProxied only.
  std::string source;
  std::string destination;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
  std::size_t length = 0;  // bytes the header takes, TLVs included
};

// Reads a header at the start of `bytes`. Only a complete header fills
// `header`; `problem` is set for kMalformed alone.
ProxyHeaderStatus ReadProxyHeader(std::string_view bytes, ProxyHeader& header,
                                  std::string& problem);
