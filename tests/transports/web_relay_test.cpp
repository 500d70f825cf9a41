// What the web connection's relay reads in the browser's stream: where a
// request head ends, and whether a WebSocket client's frames are masked,
// whatever pieces the bytes come in.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/transports/web_transport.h"

namespace {

// The ends found when `stream` comes a byte at a time and when it comes
// whole, which must agree.
std::vector<std::size_t> HeadEnds(std::string_view stream, std::size_t piece) {
  // One reader serves the whole stream, since it has to remember a line ending that is split
  // between two pieces.
  RequestHeadEnd reader;
  std::vector<std::size_t> ends;
  for (std::size_t start = 0; start < stream.size();) {
    std::string_view rest = stream.substr(start, piece);
    std::size_t end = reader.Find(rest);
    if (end == std::string_view::npos) {
      start += rest.size();
    } else {
      // Find counts from the start of the piece, so the end is added to start to give an offset in
      // the stream. The search resumes right there, which is how a second pipelined head is found.
      start += end;
      ends.push_back(start);
    }
  }
  return ends;
}

TEST(WebRelay, ARequestHeadEndsAtItsEmptyLine) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::size_t> ends;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  // The head in get is 27 bytes long, 16 for the request line, 9 for Host and 2 for the empty
  // line, so the pipelined pair must end at 27 and 54.
  const Case cases[] = {
      {"one head", get, {get.size()}},
      {"two heads, pipelined", get + get, {get.size(), 2 * get.size()}},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", {24}},
      {"a bare line feed ends it after CR LF", "GET / HTTP/1.1\r\n\n", {17}},
      {"no end yet", "GET / HTTP/1.1\r\nHost: x\r\n", {}},
      {"a CR alone is no empty line", "GET / HTTP/1.1\r\n\r\r\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeadEnds(c.stream, c.stream.size()), c.ends) << c.name;
    EXPECT_EQ(HeadEnds(c.stream, 1), c.ends) << c.name << ", a byte at a time";
  }
}

// Builds a WebSocket frame with the shortest length form that fits, high byte first. Masked, a
// length of 5 is the byte 85h, 126 is FEh 00h 7Eh, and 65536 is FFh followed by eight bytes.
std::string Frame(std::uint8_t first, std::uint64_t length, bool masked) {
  std::string frame(1, static_cast<char>(first));
  const char mask = masked ? '\x80' : '\0';
  if (length < 126) {
    frame += static_cast<char>(mask | static_cast<char>(length));
  } else if (length < 65536) {
    frame += static_cast<char>(mask | 126);
    for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  } else {
    frame += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>(length >> shift);
  }
  if (masked) frame += "\x12\x34\x56\x78";
  // Payload bytes that would read as unmasked headers if taken for them.
  return frame + std::string(length, '\x01');
}

TEST(WebRelay, AnUnmaskedFrameIsFoundAfterFramesOfEveryLength) {
  // The lengths sit on both sides of each change of form: 125 and 126, 65535 and 65536. A header
  // misread by one byte would land the check in the payload.
  const std::string masked = Frame(0x81, 0, true) + Frame(0x01, 5, true) + Frame(0x89, 125, true) +
                             Frame(0x00, 126, true) + Frame(0x80, 65535, true) +
                             Frame(0x82, 65536, true);
  struct Case {
    const char* name;
    std::string stream;
    bool fine;
  };
  const Case cases[] = {
      {"all masked", masked, true},
      {"an unmasked text frame last", masked + Frame(0x81, 3, false), false},
      {"an unmasked empty ping first", Frame(0x89, 0, false) + masked, false},
      {"an unmasked long frame", Frame(0x82, 70000, false), false},
  };
  for (const Case& c : cases) {
    // Pieces of 1 and 7 bytes cut through the longest masked header, which takes 14: 2, then 8 of
    // length and 4 of mask.
    for (std::size_t piece : {c.stream.size(), std::size_t{1}, std::size_t{7}}) {
      ClientFrameCheck check;
      bool fine = true;
      for (std::size_t at = 0; at < c.stream.size(); at += piece) {
        // Take stands on the left so that it still runs after a failure; the other way round, the
        // short circuit would stop feeding the check.
        fine = check.Take(std::string_view(c.stream).substr(at, piece)) && fine;
      }
      EXPECT_EQ(fine, c.fine) << c.name << " in pieces of " << piece;
    }
  }
}

}  // namespace
