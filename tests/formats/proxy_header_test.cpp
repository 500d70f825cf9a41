// The PROXY header a balancer puts in front of a connection: the text and
// binary forms read, the bytes that may still become one, and the faults.

#include "formats/proxy_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A binary header: command byte, family byte, then the address block (and
// any extensions), with the length field filled in.
std::string Binary(unsigned char command, unsigned char family, const std::string& block) {
  // The signature is 12 bytes, so with the four bytes after it a header with an empty block is 16
  // long, the length the LOCAL and UNSPEC rows expect.
  std::string bytes(kProxyV2Signature);
  bytes += static_cast<char>(command);
  bytes += static_cast<char>(family);
  // The length goes high byte first and counts the block alone: the 216 bytes of the UNIX row
  // become 00h D8h, and the whole header 16 + 216 = 232.
  bytes += static_cast<char>(block.size() >> 8);
  bytes += static_cast<char>(block.size() & 0xFF);
  return bytes + block;
}

const std::string kInet4Block("\x0A\x00\x00\x07\x7F\x00\x00\x01\xD4\x31\x09\x13", 12);
std::string Inet6Block() {
  std::string block(16, '\0');
  block[0] = '\x20';
  block[1] = '\x01';
  block[2] = '\x0D';
  block[3] = '\xB8';
  block[15] = '\x05';
  std::string mapped(16, '\0');
  mapped[10] = mapped[11] = '\xFF';
  mapped[12] = '\x0A';
  mapped[15] = '\x09';
  return block + mapped + std::string("\x00\x50\x01\xBB", 4);
}

// The rows come in four groups by expected status: whole headers, beginnings that need more bytes,
// bytes that cannot become a header, and headers with a fault. What divides the last two is
// whether the opening matched: "PROXIMA" is no header at all, while "PROXY UDP4" is a malformed
// one.
TEST(ProxyHeader, ReadsEachFormAndNamesItsFault) {
  constexpr auto kDone = ProxyHeaderStatus::kComplete;
  constexpr auto kMore = ProxyHeaderStatus::kNeedMore;
  constexpr auto kNone = ProxyHeaderStatus::kNone;
  constexpr auto kBad = ProxyHeaderStatus::kMalformed;
  constexpr auto kProxied = ProxyHeaderKind::kProxied;
  constexpr auto kLocal = ProxyHeaderKind::kLocal;
  constexpr auto kUnknown = ProxyHeaderKind::kUnknown;
  // 42 bytes long. One row puts the start of an SSH banner after it, to show that the length stops
  // at the line end; another drops the final LF, which has to leave the reader waiting.
  const std::string v4 = "PROXY TCP4 10.0.0.7 127.0.0.1 54321 2323\r\n";
  // One extension: type 04h, a two-byte length of 3, and three bytes of value. Behind the 12
  // address bytes it makes the block 18 and the header 34, with source and port read as before.
  const std::string tlv("\x04\x00\x03xyz", 6);
  // Kind, source, port and length are compared only for a complete header; in the other rows they
  // are fillers.
  struct Case {
    const char* name;
    std::string bytes;
    ProxyHeaderStatus status;
    ProxyHeaderKind kind;
    // The address as the reader writes it, not as it was sent: lower case, with the longest run of
    // zero groups shortened, so 1:0:0:2:0:0:0:3 comes back as 1:0:0:2::3. Empty for LOCAL and for
    // unknown kinds.
    const char* source;
    int sourcePort;
    // The bytes the header itself takes, extensions included and later data left out: the INET row
    // followed by "hello" gives 16 + 12 = 28.
    std::size_t length;
  } cases[] = {
      {"text TCP4", v4 + "SSH-2.0-x", kDone, kProxied, "10.0.0.7", 54321, v4.size()},
      {"text TCP6, written long and upper case", "PROXY TCP6 2001:DB8:0:0:0:0:0:5 ::1 80 443\r\n",
       kDone, kProxied, "2001:db8::5", 80, 44},
      {"text TCP6, IPv4-mapped", "PROXY TCP6 ::ffff:10.0.0.9 ::1 1 2\r\n", kDone, kProxied,
       "::ffff:10.0.0.9", 1, 36},
      {"text TCP6, two runs of zeros", "PROXY TCP6 1:0:0:2:0:0:0:3 ::1 0 0\r\n", kDone, kProxied,
       "1:0:0:2::3", 0, 36},
      {"text UNKNOWN with addresses", "PROXY UNKNOWN ::1 ::1 1 2\r\n", kDone, kUnknown, "", 0, 27},
      {"text UNKNOWN alone", "PROXY UNKNOWN\r\n", kDone, kUnknown, "", 0, 15},
      {"binary INET", Binary(0x21, 0x11, kInet4Block) + "hello", kDone, kProxied, "10.0.0.7", 54321,
       28},
      {"binary INET6", Binary(0x21, 0x21, Inet6Block()), kDone, kProxied, "2001:db8::5", 80, 52},
      {"binary INET with extensions", Binary(0x21, 0x11, kInet4Block + tlv), kDone, kProxied,
       "10.0.0.7", 54321, 34},
      {"binary LOCAL", Binary(0x20, 0x00, ""), kDone, kLocal, "", 0, 16},
      {"binary LOCAL with addresses", Binary(0x20, 0x11, kInet4Block), kDone, kLocal, "", 0, 28},
      {"binary UNSPEC", Binary(0x21, 0x00, ""), kDone, kUnknown, "", 0, 16},
      {"binary UNIX", Binary(0x21, 0x31, std::string(216, 'u')), kDone, kUnknown, "", 0, 232},
      {"binary INET over datagrams", Binary(0x21, 0x12, kInet4Block), kDone, kUnknown, "", 0, 28},

      {"nothing yet", "", kMore, kUnknown, "", 0, 0},
      {"text's first bytes", "PROX", kMore, kUnknown, "", 0, 0},
      {"text without its line end", "PROXY TCP4 10.0.0.7 127.0.0.1 5", kMore, kUnknown, "", 0, 0},
      {"text's CR without LF yet", v4.substr(0, v4.size() - 1), kMore, kUnknown, "", 0, 0},
      {"binary signature's start", std::string(kProxyV2Signature.substr(0, 7)), kMore, kUnknown, "",
       0, 0},
      {"binary fixed part", Binary(0x21, 0x11, kInet4Block).substr(0, 15), kMore, kUnknown, "", 0,
       0},
      {"binary addresses cut", Binary(0x21, 0x11, kInet4Block).substr(0, 20), kMore, kUnknown, "",
       0, 0},

      {"a telnet caller's bytes", "\xFF\xFD\x01", kNone, kUnknown, "", 0, 0},
      {"an SSH banner", "SSH-2.0-OpenSSH\r\n", kNone, kUnknown, "", 0, 0},
      {"a name that starts like it", "PROXIMA\r", kNone, kUnknown, "", 0, 0},
      {"lower case", "proxy TCP4 10.0.0.7 127.0.0.1 1 2\r\n", kNone, kUnknown, "", 0, 0},
      {"CR LF, then other", "\r\nhello", kNone, kUnknown, "", 0, 0},

      {"text over 107 bytes", "PROXY UNKNOWN " + std::string(100, 'x') + "\r\n", kBad, kUnknown, "",
       0, 0},
      {"text without line end in 107", "PROXY TCP4 " + std::string(100, '1'), kBad, kUnknown, "", 0,
       0},
      {"text ending in a bare LF", "PROXY TCP4 10.0.0.7 127.0.0.1 1 2\n", kBad, kUnknown, "", 0, 0},
      {"text CR then other", "PROXY TCP4 10.0.0.7\rx", kBad, kUnknown, "", 0, 0},
      {"text UDP4", "PROXY UDP4 10.0.0.7 127.0.0.1 1 2\r\n", kBad, kUnknown, "", 0, 0},
      {"text a word short", "PROXY TCP4 10.0.0.7 127.0.0.1 1\r\n", kBad, kUnknown, "", 0, 0},
      {"text two spaces", "PROXY TCP4  10.0.0.7 127.0.0.1 1 2\r\n", kBad, kUnknown, "", 0, 0},
      {"text IPv6 in TCP4", "PROXY TCP4 ::1 127.0.0.1 1 2\r\n", kBad, kUnknown, "", 0, 0},
      {"text IPv4 in TCP6", "PROXY TCP6 10.0.0.7 ::1 1 2\r\n", kBad, kUnknown, "", 0, 0},
      {"text octet over 255", "PROXY TCP4 10.0.0.256 127.0.0.1 1 2\r\n", kBad, kUnknown, "", 0, 0},
      {"text octet with leading zero", "PROXY TCP4 10.0.0.07 127.0.0.1 1 2\r\n", kBad, kUnknown, "",
       0, 0},
      {"text IPv6 with two gaps", "PROXY TCP6 1::2::3 ::1 1 2\r\n", kBad, kUnknown, "", 0, 0},
      {"text IPv6 of nine groups", "PROXY TCP6 1:2:3:4:5:6:7:8:9 ::1 1 2\r\n", kBad, kUnknown, "",
       0, 0},
      {"text port over 65535", "PROXY TCP4 10.0.0.7 127.0.0.1 65536 2\r\n", kBad, kUnknown, "", 0,
       0},
      {"text port with a sign", "PROXY TCP4 10.0.0.7 127.0.0.1 +1 2\r\n", kBad, kUnknown, "", 0, 0},
      {"text with a control character", "PROXY UNKNOWN \x01\r\n", kBad, kUnknown, "", 0, 0},
      {"binary version 1", Binary(0x11, 0x11, kInet4Block), kBad, kUnknown, "", 0, 0},
      {"binary command 2", Binary(0x22, 0x11, kInet4Block), kBad, kUnknown, "", 0, 0},
      {"binary family 4", Binary(0x21, 0x41, kInet4Block), kBad, kUnknown, "", 0, 0},
      {"binary INET too short", Binary(0x21, 0x11, kInet4Block.substr(0, 11)), kBad, kUnknown, "",
       0, 0},
      {"binary INET6 with INET's room", Binary(0x21, 0x21, kInet4Block), kBad, kUnknown, "", 0, 0},
      {"binary UNIX too short", Binary(0x21, 0x31, kInet4Block), kBad, kUnknown, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyHeader header;
    std::string problem;
    ProxyHeaderStatus status = ReadProxyHeader(c.bytes, header, problem);
    ASSERT_EQ(status, c.status);
    // A reason is given exactly when the header is malformed; waiting for more, or finding no
    // header, must leave problem empty.
    EXPECT_EQ(problem.empty(), status != kBad) << problem;
    if (status != kDone) continue;
    EXPECT_EQ(header.kind, c.kind);
    EXPECT_EQ(header.source, c.source);
    EXPECT_EQ(header.sourcePort, c.sourcePort);
    EXPECT_EQ(header.length, c.length);
    EXPECT_EQ(header.version, c.bytes[0] == 'P' ? 1 : 2);
  }
}

// Every prefix of a whole header asks for more, so a header that arrives in
// pieces is read the same as one that arrives at once.
TEST(ProxyHeader, EveryPrefixOfAHeaderAsksForMore) {
  for (const std::string& whole :
       {std::string("PROXY TCP6 2001:db8::5 ::1 80 443\r\n"), Binary(0x21, 0x21, Inet6Block())}) {
    for (std::size_t n = 0; n < whole.size(); ++n) {
      ProxyHeader header;
      std::string problem;
      // Each call gets the bytes again from the first one, with a fresh header, so the test relies
      // on nothing kept between calls.
      EXPECT_EQ(ReadProxyHeader(whole.substr(0, n), header, problem), ProxyHeaderStatus::kNeedMore)
          << n;
    }
  }
}

}  // namespace
