// The caller line's coding fed any bytes, on every kind of line (raw or
// telnet, code page 437 or UTF-8, DEL kept or taken as Backspace):
// - bytes from the caller, cut into three pieces anywhere, give the same data
//   and the same answers as in one piece, and at most three bytes of data
//   for each that came;
// - whether the pieces come at once or with pauses between them, every ESC
//   that reaches the door is one of its cursor keys (ESC "[" and A, B, C, D,
//   H or K) or the Esc key (ESC and two NULs), and once the pause has passed
//   nothing is held;
// - bytes from the door reach the wire unchanged on a raw code page 437 line,
//   and on a UTF-8 line every clear screen on the wire is followed by the
//   cursor home, however the door's bytes were cut, and runs coded at once
//   give the same wire as bytes one at a time.
//
// Input: two cut positions, one byte of switches (bit 0 telnet, bit 1 utf8,
// bit 2 keep DEL, bit 3 the line serves the codec in each pause), then the
// bytes, used both as the caller's and the door's.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "outside/caller_codec.h"

namespace {

constexpr std::string_view kClear = "\x1b[2J";
constexpr std::string_view kClearAndHome = "\x1b[2J\x1b[H";

// Every ESC in what the door gets is followed by a whole key it reads.
bool OnlyWholeKeys(std::string_view data) {
  constexpr std::string_view kFinals = "ABCDHK";
  for (std::size_t at = data.find('\x1b'); at != std::string_view::npos;
       at = data.find('\x1b', at + 1)) {
    if (at + 2 >= data.size()) return false;
    const bool cursorKey =
        data[at + 1] == '[' && kFinals.find(data[at + 2]) != std::string_view::npos;
    const bool escKey = data[at + 1] == '\0' && data[at + 2] == '\0';
    if (!cursorKey && !escKey) return false;
  }
  return true;
}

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

  const CallerCodec::TimePoint start{};
  CallerCodec whole(coding, utf8, del), pieces(coding, utf8, del);
  std::string wholeData, wholeAnswers, pieceData, pieceAnswers;
  whole.Decode(bytes, wholeData, wholeAnswers, start);
  pieces.Decode(bytes.substr(0, cutA), pieceData, pieceAnswers, start);
  pieces.Decode(bytes.substr(cutA, cutB - cutA), pieceData, pieceAnswers, start);
  pieces.Decode(bytes.substr(cutB), pieceData, pieceAnswers, start);
  if (wholeData != pieceData || wholeAnswers != pieceAnswers) std::abort();
  if (wholeData.size() > CallerCodec::kMostDecodedBytes * bytes.size()) std::abort();
  const auto end = start + CallerCodec::kKeySequenceGap;
  whole.ReleaseHeldKeys(end, wholeData);
  if (whole.HeldUntil() || !OnlyWholeKeys(wholeData)) std::abort();

  // The same pieces with a pause after each, served (bit 3) or not.
  const bool served = (data[2] & 8) != 0;
  CallerCodec slow(coding, utf8, del);
  std::string slowData, slowAnswers;
  auto at = start;
  for (std::string_view piece :
       {bytes.substr(0, cutA), bytes.substr(cutA, cutB - cutA), bytes.substr(cutB)}) {
    slow.Decode(piece, slowData, slowAnswers, at);
    at += CallerCodec::kKeySequenceGap;
    if (served) slow.ReleaseHeldKeys(at, slowData);
  }
  slow.ReleaseHeldKeys(at, slowData);
  if (slow.HeldUntil() || !OnlyWholeKeys(slowData)) std::abort();
  if (slowData.size() > CallerCodec::kMostDecodedBytes * bytes.size()) std::abort();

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
