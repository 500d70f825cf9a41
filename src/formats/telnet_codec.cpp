/*
 * Separates telnet commands from a caller's data, answers option requests, and builds outgoing
 * commands and escaped data. Decode runs a state machine one byte at a time and hands each
 * complete verb and option to Negotiate, which appends its answer to the replies. Offer and
 * Negotiate share the per-option states, so what Offer marks decides whether a later agreement is
 * answered. The parse state lives in the decoder, so each connection needs its own, fed in the
 * order received.
 */
#include "formats/telnet_codec.h"

#include <algorithm>

namespace {
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kNul = '\0';
}  // namespace

TelnetPolicy TelnetPolicy::Door() {
  return TelnetPolicy{
      {telnet::kOptEcho, telnet::kOptSuppressGoAhead, telnet::kOptBinary},
      {telnet::kOptSuppressGoAhead, telnet::kOptBinary},
  };
}

TelnetDecoder::TelnetDecoder(TelnetPolicy policy) : policy_(std::move(policy)) {}

std::string TelnetDecoder::Offer() {
  std::string out;
  for (std::uint8_t option : policy_.local) {
    // An option already on or awaiting an answer is skipped, so calling Offer again does not
    // repeat those requests.
    if (local_.state[option] != OptionState::kNo) continue;
    local_.state[option] = OptionState::kWantYes;
    out += TelnetEncoder::Command(telnet::kWill, option);
  }
  for (std::uint8_t option : policy_.remote) {
    if (remote_.state[option] != OptionState::kNo) continue;
    remote_.state[option] = OptionState::kWantYes;
    out += TelnetEncoder::Command(telnet::kDo, option);
  }
  return out;
}

bool TelnetDecoder::LocalOn(std::uint8_t option) const {
  return local_.state[option] == OptionState::kYes;
}

bool TelnetDecoder::RemoteOn(std::uint8_t option) const {
  return remote_.state[option] == OptionState::kYes;
}

bool TelnetDecoder::Allows(const std::vector<std::uint8_t>& list, std::uint8_t option) const {
  return std::find(list.begin(), list.end(), option) != list.end();
}

void TelnetDecoder::Decode(std::string_view bytes, std::string& data, std::string& replies) {
  for (char ch : bytes) {
    auto c = static_cast<std::uint8_t>(ch);
    switch (state_) {
      case State::kData:
        if (c == telnet::kIac) {
          state_ = State::kIac;
        } else if (afterCr_ && (ch == kNul || ch == kLf)) {
          // Clearing the flag here drops one byte only: CR LF LF gives CR LF, while CR CR LF gives
          // CR CR.
          afterCr_ = false;
        } else {
          data += ch;
          afterCr_ = ch == kCr;
        }
        break;
      case State::kIac:
        if (c == telnet::kIac) {
          data += ch;
          // An escaped FFh is data and so ends a pending CR. Other commands leave the flag alone,
          // so an LF after CR and a command is still dropped.
          afterCr_ = false;
          state_ = State::kData;
        } else if (c == telnet::kSb) {
          state_ = State::kSub;
        } else if (c >= telnet::kWill) {
          // FFh was taken above, so only 251 to 254 (WILL, WONT, DO, DONT) arrive here, and each
          // needs one more byte, the option.
          verb_ = c;
          state_ = State::kVerb;
        } else {
          // NOP, GA, AYT, break and the rest carry nothing for the program.
          state_ = State::kData;
        }
        break;
      case State::kVerb:
        Negotiate(verb_, c, replies);
        state_ = State::kData;
        break;
      case State::kSub:
        if (c == telnet::kIac) state_ = State::kSubIac;
        break;
      case State::kSubIac:
        // IAC SE ends the subnegotiation; IAC IAC is a data byte inside it.
        state_ = c == telnet::kSe ? State::kData : State::kSub;
        break;
    }
  }
}

// A small form of the usual option negotiation: each end of each option is
// off, on, or waiting for the answer to a request of ours. A request for the
// state an option already has is not answered, and each refusal is sent
// only once, so a peer that keeps asking cannot start a loop.
void TelnetDecoder::Negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies) {
  const bool peerAsksLocal = verb == telnet::kDo || verb == telnet::kDont;
  const bool enable = verb == telnet::kWill || verb == telnet::kDo;
  // DO and DONT are about this end, WILL and WONT about the peer, so the same option number has
  // two independent states.
  Side& side = peerAsksLocal ? local_ : remote_;
  const std::vector<std::uint8_t>& allowed = peerAsksLocal ? policy_.local : policy_.remote;
  const std::uint8_t yes = peerAsksLocal ? telnet::kWill : telnet::kDo;
  const std::uint8_t no = peerAsksLocal ? telnet::kWont : telnet::kDont;
  OptionState& state = side.state[option];

  if (enable) {
    switch (state) {
      case OptionState::kNo:
        if (Allows(allowed, option)) {
          state = OptionState::kYes;
          replies += TelnetEncoder::Command(yes, option);
        } else if (!side.refused[option]) {
          side.refused[option] = true;
          replies += TelnetEncoder::Command(no, option);
        }
        break;
      case OptionState::kWantYes:
        // This answers our own request, so it gets no reply: after Offer sends WILL ECHO, the
        // peer's DO ECHO only turns the option on.
        state = OptionState::kYes;
        break;
      case OptionState::kYes:
        break;
    }
  } else {
    switch (state) {
      case OptionState::kYes:
        state = OptionState::kNo;
        replies += TelnetEncoder::Command(no, option);
        break;
      case OptionState::kWantYes:
        // The peer declined our request. The refused flag stays clear, so its later request for a
        // listed option can still turn it on.
        state = OptionState::kNo;
        break;
      case OptionState::kNo:
        break;
    }
  }
}

void TelnetEncoder::Encode(std::string_view data, std::string& out) {
  for (char ch : data) {
    out += ch;
    if (static_cast<std::uint8_t>(ch) == telnet::kIac) out += ch;
  }
}

std::string TelnetEncoder::Command(std::uint8_t verb, std::uint8_t option) {
  // The braces build the string from three characters, so option 0 (BINARY) is kept as a NUL byte.
  return std::string{static_cast<char>(telnet::kIac), static_cast<char>(verb),
                     static_cast<char>(option)};
}
