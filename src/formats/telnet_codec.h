#pragma once

// The telnet layer of a caller's socket, free of any socket: a decoder that
// turns received bytes into data and answers the peer's option requests, and
// an encoder for data going out.
//
// Received: IAC IAC is one FFh; every other command and every subnegotiation
// is removed; CR NUL and CR LF are one CR (the CR is given at once, the NUL or
// LF dropped when it follows, even in a later call). Option requests are
// answered by a policy: an option that the policy lists is agreed to, any
// other is refused once; a request for a state the option already has gets no
// answer, so two ends never loop.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kOptBinary = 0;
inline constexpr std::uint8_t kOptEcho = 1;
inline constexpr std::uint8_t kOptSuppressGoAhead = 3;
}  // namespace telnet

// Which options each end may perform.
struct TelnetPolicy {
  // Options this end performs when asked (DO is answered with WILL), in the
  // order that Offer announces them.
  std::vector<std::uint8_t> local;
  // Options the peer may perform (WILL is answered with DO), in Offer's order.
  std::vector<std::uint8_t> remote;

  // The door's: ECHO, SUPPRESS-GO-AHEAD and BINARY here; SUPPRESS-GO-AHEAD
  // and BINARY at the caller.
  static TelnetPolicy Door();
};

class TelnetDecoder {
 public:
  explicit TelnetDecoder(TelnetPolicy policy = TelnetPolicy::Door());

  // The requests that the answering end of a call sends first: WILL for each
  // local option and DO for each remote one, marked as asked so that the
  // peer's agreement is not answered again.
  std::string Offer();

  // Decodes received bytes: data bytes are appended to `data`, answers to
  // option requests to `replies` (to be sent to the peer as they are).
  // Commands split across calls are decoded as if they came in one.
  void Decode(std::string_view bytes, std::string& data, std::string& replies);

  // Whether an option is on at this end (local) or at the peer (remote).
  bool LocalOn(std::uint8_t option) const;
  bool RemoteOn(std::uint8_t option) const;

 private:
  // Negotiation state of one option at one end; this end never withdraws
  // an option, so a request of ours is only ever one to turn it on.
  enum class OptionState : std::uint8_t { kNo, kYes, kWantYes };
  struct Side {
    OptionState state[256] = {};
    bool refused[256] = {};  // refused once already; later requests are ignored
  };
  enum class State : std::uint8_t { kData, kIac, kVerb, kSub, kSubIac };

  void Negotiate(std::uint8_t verb, std::uint8_t option, std::string& replies);
  bool Allows(const std::vector<std::uint8_t>& list, std::uint8_t option) const;

  TelnetPolicy policy_;
  Side local_, remote_;
  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  bool afterCr_ = false;  // the last data byte was CR: a NUL or LF next is dropped
};

class TelnetEncoder {
 public:
  // Appends `data` to `out` with every FFh doubled.
  static void Encode(std::string_view data, std::string& out);
  // The command IAC verb option.
  static std::string Command(std::uint8_t verb, std::uint8_t option);
};
