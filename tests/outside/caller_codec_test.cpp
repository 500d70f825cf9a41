#include "outside/caller_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct DecodeCase {
  const char* name;
  LineCoding coding;
  bool utf8;
  DelKey del;
  std::string wire;  // what the caller sends
  std::string data;  // what reaches the UART
};

const DecodeCase kDecodeCases[] = {
    // "typo herx", Backspace, "e": the door's line editing must see BS.
    {"DelIsBackspace", LineCoding::kRaw, false, DelKey::kBackspace,
     "herx\x7f"
     "e",
     "herx\x08"
     "e"},
    {"DelKeptWhenAsked", LineCoding::kRaw, false, DelKey::kKeep,
     "herx\x7f"
     "e",
     "herx\x7f"
     "e"},
    {"BsStaysBs", LineCoding::kRaw, false, DelKey::kBackspace, "a\x08", "a\x08"},
    {"DelAmongTelnetCommands", LineCoding::kTelnet, false, DelKey::kBackspace,
     "\xff\xf1\x7f\xff\xff\x7f", "\x08\xff\x08"},
    // On a UTF-8 line a typed house (U+2302) is the character 7Fh, the key is BS.
    {"Utf8HouseIsNoBackspace", LineCoding::kRaw, true, DelKey::kBackspace, "\xe2\x8c\x82\x7f",
     "\x7f\x08"},
    // A DEL in the middle of a UTF-8 character cuts it short, as any ASCII byte does.
    {"DelCutsAUtf8Character", LineCoding::kTelnet, true, DelKey::kBackspace, "\xc3\x7f\xa9",
     "\x08"},
};

class CallerDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(CallerDecodeTest, WholeAndAByteAtATime) {
  const DecodeCase& c = GetParam();
  CallerCodec whole(c.coding, c.utf8, c.del);
  std::string data, answers;
  whole.Decode(c.wire, data, answers);
  EXPECT_EQ(data, c.data);

  CallerCodec pieces(c.coding, c.utf8, c.del);
  std::string pieceData, pieceAnswers;
  for (char ch : c.wire) pieces.Decode(std::string_view(&ch, 1), pieceData, pieceAnswers);
  EXPECT_EQ(pieceData, c.data);
  EXPECT_EQ(pieceAnswers, answers);
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerDecodeTest, testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EncodeCase {
  const char* name;
  LineCoding coding;
  bool utf8;
  std::string door;  // what the door sends, a byte at a time as the UART does
  std::string wire;  // what the caller gets
};

const EncodeCase kEncodeCases[] = {
    {"ClearIsFollowedByHomeOnUtf8", LineCoding::kTelnet, true, "\x1b[2J@", "\x1b[2J\x1b[H@"},
    {"ClearStaysAsSentWithoutUtf8", LineCoding::kTelnet, false, "\x1b[2J", "\x1b[2J"},
    {"EveryClearIsFollowed", LineCoding::kRaw, true, "\x1b[2Jx\x1b[2J",
     "\x1b[2J\x1b[Hx\x1b[2J\x1b[H"},
    {"AnEscRestartsTheMatch", LineCoding::kRaw, true, "\x1b\x1b[2J", "\x1b\x1b[2J\x1b[H"},
    {"OtherErasesAreLeftAlone", LineCoding::kRaw, true, "\x1b[J\x1b[1J\x1b[2K\x1b[22J\x1b[2\x1bJ",
     "\x1b[J\x1b[1J\x1b[2K\x1b[22J\x1b[2\x1bJ"},
    {"GlyphsAndDoubledIac", LineCoding::kTelnet, true, "\xfe\x1b[2J\xff",
     "\xe2\x96\xa0\x1b[2J\x1b[H\xc2\xa0"},
    {"IacDoubledWithoutUtf8", LineCoding::kTelnet, false,
     "a\xff"
     "b\xfe",
     "a\xff\xff"
     "b\xfe"},
    {"RawWithoutUtf8AsSent", LineCoding::kRaw, false, "\xff\x1b[2J\xfe", "\xff\x1b[2J\xfe"},
};

class CallerEncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(CallerEncodeTest, Bytes) {
  const EncodeCase& c = GetParam();
  CallerCodec codec(c.coding, c.utf8, DelKey::kBackspace);
  std::string wire;
  for (char ch : c.door) {
    const std::size_t before = wire.size();
    codec.Encode(static_cast<std::uint8_t>(ch), wire);
    EXPECT_LE(wire.size() - before, CallerCodec::kMostEncodedBytes);
  }
  EXPECT_EQ(wire, c.wire);

  // The same bytes handed over as runs (as a UART's FIFO burst does), cut
  // anywhere, code the same.
  for (std::size_t cut = 0; cut <= c.door.size(); ++cut) {
    CallerCodec runs(c.coding, c.utf8, DelKey::kBackspace);
    std::string wireOfRuns;
    runs.Encode(std::string_view(c.door).substr(0, cut), wireOfRuns);
    runs.Encode(std::string_view(c.door).substr(cut), wireOfRuns);
    EXPECT_EQ(wireOfRuns, c.wire) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerEncodeTest, testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
