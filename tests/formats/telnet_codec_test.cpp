/*
 * Drives a telnet decoder and encoder with byte strings and compares what comes out. The decoder
 * turns each read into plain data and replies for the peer, and remembers half-finished commands,
 * a trailing CR and the state of its options from one read to the next. A table covers single
 * streams; further tests follow the door's offer, let two decoders negotiate until both fall
 * silent, and check the doubling of FFh bytes on the way out.
 */
#include "formats/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using telnet::kDo;
using telnet::kDont;
using telnet::kIac;
using telnet::kWill;
using telnet::kWont;

std::string Cmd(std::uint8_t verb, std::uint8_t option) {
  return TelnetEncoder::Command(verb, option);
}

// Takes ints because byte values above 127 would not fit a list of signed chars; it also keeps
// zero bytes, which would end a plain string literal.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The door's default policy takes neither of these two options, so the table uses them as the ones
// it must refuse.
constexpr std::uint8_t kOptTerminalType = 24;
constexpr std::uint8_t kOptWindowSize = 31;
constexpr int kNop = 241;
constexpr int kSb = 250;
constexpr int kSe = 240;

struct DecodeCase {
  const char* name;
  bool offerFirst;  // the decoder sent its offer before these bytes came
  // Each string is one call of Decode on the same decoder, so the place where a row splits them
  // shows what must survive between reads.
  std::vector<std::string> reads;
  std::string data;
  std::string replies;
};

const DecodeCase kDecodeCases[] = {
    {"PlainData", false, {"abc"}, "abc", ""},
    {"IacIacIsOneFF",
     false,
     {Bytes({'a', kIac, kIac, 'b'})},
     "a\xFF"
     "b",
     ""},
    {"IacIacSplit",
     false,
     {Bytes({'a', kIac}), Bytes({kIac, 'b'})},
     "a\xFF"
     "b",
     ""},
    {"NopRemoved", false, {Bytes({'a', kIac, kNop, 'b'})}, "ab", ""},
    {"CommandSplitOverThreeReads",
     false,
     {Bytes({'a', kIac}), Bytes({kWill}), Bytes({telnet::kOptEcho, 'b'})},
     "ab",
     Cmd(kDont, telnet::kOptEcho)},
    {"SubnegotiationRemoved",
     false,
     {Bytes({'x', kIac, kSb, kOptTerminalType, 0, 'v', 't', kIac, kSe, 'y'})},
     "xy",
     ""},
    {"SubnegotiationWithIacIacAndSplit",
     false,
     {Bytes({kIac, kSb, kOptWindowSize, 0, kIac}), Bytes({kIac, 80, 0, 25, kIac}),
      Bytes({kSe, 'z'})},
     "z",
     ""},
    {"CrNulIsCr", false, {"a\r" + std::string(1, '\0') + "b"}, "a\rb", ""},
    {"CrLfIsCr", false, {"a\r\nb"}, "a\rb", ""},
    {"CrCrLf", false, {"\r\r\n"}, "\r\r", ""},
    {"CrThenOtherByteKept", false, {"\rx\n"}, "\rx\n", ""},
    {"LfAloneKept", false, {"\n"}, "\n", ""},
    {"LoneCrAtEndOfReadThenNul", false, {"a\r", std::string(1, '\0') + "b"}, "a\rb", ""},
    {"LoneCrAtEndOfReadThenLf", false, {"a\r", "\nb"}, "a\rb", ""},
    {"LoneCrAtEndOfReadThenData", false, {"a\r", "b"}, "a\rb", ""},
    {"CrThenIacIac", false, {Bytes({'\r', kIac, kIac})}, "\r\xFF", ""},
    {"DoEchoAgreedOnce",
     false,
     {Cmd(kDo, telnet::kOptEcho) + Cmd(kDo, telnet::kOptEcho)},
     "",
     Cmd(kWill, telnet::kOptEcho)},
    {"WillBinaryAgreed", false, {Cmd(kWill, telnet::kOptBinary)}, "", Cmd(kDo, telnet::kOptBinary)},
    {"UnknownDoRefusedOnce",
     false,
     {Cmd(kDo, kOptTerminalType), Cmd(kDo, kOptTerminalType) + Cmd(kDo, kOptTerminalType)},
     "",
     Cmd(kWont, kOptTerminalType)},
    {"UnknownWillRefusedOnce",
     false,
     {Cmd(kWill, kOptWindowSize) + Cmd(kWill, kOptWindowSize)},
     "",
     Cmd(kDont, kOptWindowSize)},
    {"DontAfterAgreeIsAcknowledged",
     false,
     {Cmd(kDo, telnet::kOptEcho) + Cmd(kDont, telnet::kOptEcho) + Cmd(kDont, telnet::kOptEcho)},
     "",
     Cmd(kWill, telnet::kOptEcho) + Cmd(kWont, telnet::kOptEcho)},
    {"DontForOffOptionIgnored", false, {Cmd(kDont, kOptTerminalType) + Cmd(kWont, 5)}, "", ""},
    {"AgreementToOfferNotAnswered",
     true,
     {Cmd(kDo, telnet::kOptEcho) + Cmd(kDo, telnet::kOptSuppressGoAhead) +
      Cmd(kWill, telnet::kOptBinary)},
     "",
     ""},
    {"RefusalOfOfferNotAnswered",
     true,
     {Cmd(kDont, telnet::kOptEcho) + Cmd(kWont, telnet::kOptBinary)},
     "",
     ""},
};

class TelnetDecodeTest : public testing::TestWithParam<DecodeCase> {};

// Data and replies gather over the reads, since Decode appends to both; the expected values are
// the totals.
TEST_P(TelnetDecodeTest, DataAndReplies) {
  const DecodeCase& c = GetParam();
  TelnetDecoder decoder;
  // Called for its effect on the decoder: its requests are then outstanding, so a matching DO or
  // WILL counts as an answer and gets no reply. The offered bytes themselves are not compared
  // here.
  if (c.offerFirst) decoder.Offer();
  std::string data, replies;
  for (const std::string& read : c.reads) decoder.Decode(read, data, replies);
  EXPECT_EQ(data, c.data);
  EXPECT_EQ(replies, c.replies);
}

INSTANTIATE_TEST_SUITE_P(Streams, TelnetDecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TelnetDecoderTest, DoorOfferAndStatesAfterAgreement) {
  TelnetDecoder decoder;
  EXPECT_EQ(decoder.Offer(),
            Cmd(kWill, telnet::kOptEcho) + Cmd(kWill, telnet::kOptSuppressGoAhead) +
                Cmd(kWill, telnet::kOptBinary) + Cmd(kDo, telnet::kOptSuppressGoAhead) +
                Cmd(kDo, telnet::kOptBinary));
  std::string data, replies;
  decoder.Decode(Cmd(kDo, telnet::kOptEcho) + Cmd(kWont, telnet::kOptBinary), data, replies);
  EXPECT_TRUE(decoder.LocalOn(telnet::kOptEcho));
  EXPECT_FALSE(decoder.LocalOn(telnet::kOptBinary));   // asked, not yet agreed
  EXPECT_FALSE(decoder.RemoteOn(telnet::kOptBinary));  // refused
  // The peer changing its mind later is agreed to without a new request.
  decoder.Decode(Cmd(kWill, telnet::kOptBinary), data, replies);
  // The string still holds whatever the first Decode added, so this also shows that the answers to
  // the offer drew no reply.
  EXPECT_EQ(replies, Cmd(kDo, telnet::kOptBinary));
  EXPECT_TRUE(decoder.RemoteOn(telnet::kOptBinary));
}

// Two ends with policies that disagree talk until neither has anything to
// say; that must happen within a few rounds and leave them agreeing.
TEST(TelnetDecoderTest, TwoEndsSettleWithoutLoops) {
  TelnetDecoder door;
  // The first list is what the peer is willing to do itself, the second what it accepts from the
  // door. Binary is therefore agreed in one direction only, and the peer's terminal type meets a
  // door that refuses it.
  TelnetDecoder peer(
      TelnetPolicy{{kOptTerminalType, telnet::kOptBinary}, {telnet::kOptEcho, kOptWindowSize}});
  std::string toPeer = door.Offer();
  std::string toDoor = peer.Offer();
  int rounds = 0;
  while (!toPeer.empty() || !toDoor.empty()) {
    // Nine rounds at most; the assertion leaves the test, so a negotiation that loops fails
    // instead of hanging.
    ASSERT_LT(++rounds, 10) << "negotiation does not end";
    // New strings each round: Decode appends, and old replies must not be sent twice.
    std::string data, fromPeer, fromDoor;
    peer.Decode(toPeer, data, fromPeer);
    door.Decode(toDoor, data, fromDoor);
    EXPECT_EQ(data, "");
    toPeer = fromDoor;
    toDoor = fromPeer;
  }
  // One end's local side is the other's remote side, so the states are compared crosswise.
  for (std::uint8_t option : {telnet::kOptEcho, telnet::kOptBinary, kOptTerminalType}) {
    EXPECT_EQ(door.LocalOn(option), peer.RemoteOn(option)) << int(option);
    EXPECT_EQ(door.RemoteOn(option), peer.LocalOn(option)) << int(option);
  }
  EXPECT_TRUE(door.LocalOn(telnet::kOptEcho));
  EXPECT_TRUE(door.RemoteOn(telnet::kOptBinary));
  EXPECT_FALSE(door.RemoteOn(kOptTerminalType));
  EXPECT_FALSE(door.RemoteOn(telnet::kOptSuppressGoAhead));  // the peer refused it
}

TEST(TelnetEncoderTest, DoublesEveryFF) {
  // The x shows that Encode adds to the string and leaves what is there.
  std::string out = "x";
  TelnetEncoder::Encode(Bytes({'a', kIac, kIac, 0, 'b', kIac}), out);
  EXPECT_EQ(out, Bytes({'x', 'a', kIac, kIac, kIac, kIac, 0, 'b', kIac, kIac}));
}

}  // namespace
