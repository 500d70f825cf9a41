// The caller line's coding fed any bytes, on every kind of line (raw or
// telnet, code page 437 or UTF-8, DEL kept or taken as Backspace):
// - bytes from the caller, cut into three pieces anywhere, give the same data
//   and the same answers as in one piece, and never more data than came;
// - bytes from the door reach the wire unchanged on a raw code page 437 line,
//   and on a UTF-8 line every clear screen on the wire is followed by the
//   cursor home, however the door's bytes were cut, and runs coded at once
//   give the same wire as bytes one at a time.
//
// Input: two cut positions, one byte of switches (bit 0 telnet, bit 1 utf8,
// bit 2 keep DEL), then the bytes, used both as the caller's and the door's.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "outside/caller_codec.h"

namespace {

constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kClearAndHome = "\x1b[2J\x1b[H";

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);
  std::size_t cutA = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  std::size_t cutB = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
  if (cutA > cutB) std::swap(cutA, cutB);
  LineCoding coding = (data[2] & 1) != 0 ? LineCoding::kTelnet : LineCoding::kRaw;
  bool utf8 = (data[2] & 2) != 0;
  DelKey del = (data[2] & 4) != 0 ? DelKey::kKeep : DelKey::kBackspace;

  CallerCodec whole(coding, utf8, del), pieces(coding, utf8, del);
  std::string wholeData, wholeAnswers, pieceData, pieceAnswers;
  whole.Decode(bytes, wholeData, wholeAnswers);
  pieces.Decode(bytes.substr(0, cutA), pieceData, pieceAnswers);
  pieces.Decode(bytes.substr(cutA, cutB - cutA), pieceData, pieceAnswers);
  pieces.Decode(bytes.substr(cutB), pieceData, pieceAnswers);
  if (wholeData != pieceData || wholeAnswers != pieceAnswers) std::abort();
  if (wholeData.size() > bytes.size()) std::abort();

  CallerCodec out(coding, utf8, del);
  std::string wire;
  for (char byte : bytes) {
    std::size_t before = wire.size();
    out.Encode(static_cast<std::uint8_t>(byte), wire);
    if (wire.size() - before > CallerCodec::kMostEncodedBytes) std::abort();
  }
  if (coding == LineCoding::kRaw && !utf8 && wire != bytes) std::abort();
  CallerCodec block(coding, utf8, del);
  std::string blockWire;
  block.Encode(bytes.substr(0, cutA), blockWire);
  block.Encode(bytes.substr(cutA), blockWire);
  if (blockWire != wire) std::abort();
  if (utf8 && Count(wire, kClear) != Count(wire, kClearAndHome)) std::abort();
  return 0;
}
