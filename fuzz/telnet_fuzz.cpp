// The telnet decoder fed any bytes from the peer:
// - cut into three pieces anywhere, it gives the same data and the same
//   answers as in one piece;
// - the door's end and a peer with any options, both announcing theirs and
//   answering each other, fall quiet within a few rounds (no negotiation
//   loop);
// - data the encoder wrapped comes back unchanged when it holds no CR (the
//   only byte whose neighbours the decoder rewrites).
//
// Input: two cut positions, one byte of switches (bit 0 announce the offer
// first, bit 1 the peer announces its options too), then the peer's bytes
// (the first 16 also choose the peer's options).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/telnet_codec.h"

namespace {

constexpr int kMaxRounds = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 3), size - 3);
  std::size_t cutA = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  std::size_t cutB = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
  if (cutA > cutB) std::swap(cutA, cutB);
  bool offer = (data[2] & 1) != 0;

  TelnetDecoder whole, pieces;
  std::string wholeData, wholeReplies, pieceData, pieceReplies;
  if (offer) {
    if (whole.Offer() != pieces.Offer()) std::abort();
  }
  whole.Decode(bytes, wholeData, wholeReplies);
  pieces.Decode(bytes.substr(0, cutA), pieceData, pieceReplies);
  pieces.Decode(bytes.substr(cutA, cutB - cutA), pieceData, pieceReplies);
  pieces.Decode(bytes.substr(cutB), pieceData, pieceReplies);
  if (wholeData != pieceData || wholeReplies != pieceReplies) std::abort();
  if (wholeData.size() > bytes.size()) std::abort();

  // Two ends that both follow the rules, the door's and a peer whose options
  // the input chooses, both announcing theirs, become quiet within a few
  // rounds whatever either allows.
  TelnetPolicy peerPolicy;
  for (std::size_t i = 0; i < bytes.size() && i < 16; ++i) {
    auto option = static_cast<std::uint8_t>(bytes[i]);
    (i % 2 == 0 ? peerPolicy.local : peerPolicy.remote).push_back(option);
  }
  TelnetDecoder door, peer(peerPolicy);
  std::string toPeer = door.Offer();
  std::string toDoor = (data[2] & 2) != 0 ? peer.Offer() : std::string();
  for (int rounds = 0; !toPeer.empty() || !toDoor.empty(); ++rounds) {
    if (rounds > kMaxRounds) std::abort();
    std::string ignored, fromPeer, fromDoor;
    peer.Decode(toPeer, ignored, fromPeer);
    door.Decode(toDoor, ignored, fromDoor);
    toDoor = fromPeer;
    toPeer = fromDoor;
  }

  std::string plain;
  for (char c : bytes) {
    if (c != '\r') plain.push_back(c);
  }
  std::string wire, back, replies;
  TelnetEncoder::Encode(plain, wire);
  TelnetDecoder fresh;
  fresh.Decode(wire, back, replies);
  if (back != plain || !replies.empty()) std::abort();
  return 0;
}
