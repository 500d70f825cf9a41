#include "outside/caller_codec.h"

#include <utility>

namespace {

constexpr std::string_view kClearScreen = "\x1b[2J";
constexpr std::string_view kCursorHome = "\x1b[H";

}  // namespace

CallerCodec::CallerCodec(LineCoding coding, bool utf8, DelKey del, TelnetPolicy policy)
    : utf8_(utf8), del_(del) {
  if (coding == LineCoding::kTelnet) telnet_.emplace(std::move(policy));
}

std::string CallerCodec::Offer() {
  return telnet_ ? telnet_->Offer() : std::string();
}

void CallerCodec::Decode(std::string_view wire, std::string& data, std::string& answers) {
  std::string decoded;
  std::string_view bytes = wire;
  if (telnet_) {
    telnet_->Decode(wire, decoded, answers);
    bytes = decoded;
  }
  for (char ch : bytes) {
    // The Backspace rule looks at the byte as the terminal sent it, before
    // UTF-8 decoding, so that only the key is changed and not a typed house.
    const std::uint8_t byte = TerminalByteToPc(static_cast<std::uint8_t>(ch), del_);
    if (!utf8_) {
      data += static_cast<char>(byte);
      continue;
    }
    std::uint8_t code = 0;
    if (fromUtf8_.Feed(byte, code)) data += static_cast<char>(code);
  }
}

void CallerCodec::Encode(std::uint8_t byte, std::string& wire) {
  const char ch = static_cast<char>(byte);
  if (utf8_ && byte >= 0x80) {
    // UTF-8 never holds FFh, so telnet has nothing to double in it.
    AppendCp437AsUtf8(std::string_view(&ch, 1), wire);
  } else if (telnet_) {
    TelnetEncoder::Encode(std::string_view(&ch, 1), wire);
  } else {
    wire += ch;
  }
  if (!utf8_) return;
  if (ch == kClearScreen[clearMatched_]) {
    if (++clearMatched_ == kClearScreen.size()) {
      wire += kCursorHome;
      clearMatched_ = 0;
    }
  } else {
    clearMatched_ = ch == kClearScreen[0] ? 1 : 0;
  }
}

void CallerCodec::Encode(std::string_view bytes, std::string& wire) {
  // Without utf8 there is no clear screen to follow and nothing to convert.
  if (!utf8_) {
    if (telnet_) {
      TelnetEncoder::Encode(bytes, wire);
    } else {
      wire.append(bytes);
    }
    return;
  }
  for (char ch : bytes) Encode(static_cast<std::uint8_t>(ch), wire);
}
