#include "outside/caller_codec.h"

#include <gtest/gtest.h>

#include <chrono>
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

// The keys of today's terminals as the door reads them: ESC "[" with A to D,
// H or K; BS for Delete; nothing for keys the door has no use for.
struct KeyCase {
  const char* name;
  std::string wire;  // what the terminal sends for the key
  std::string data;  // what reaches the UART
};

const std::string kEscKey("\x1b\0\0", 3);

const KeyCase kKeyCases[] = {
    // xterm, normal and application cursor mode, with modifiers.
    {"XtermUp", "\x1b[A", "\x1b[A"},
    {"XtermDownApplication", "\x1bOB", "\x1b[B"},
    {"XtermCtrlRight", "\x1b[1;5C", "\x1b[C"},
    {"XtermShiftAltLeft", "\x1b[1;4D", "\x1b[D"},
    {"XtermHome", "\x1b[H", "\x1b[H"},
    {"XtermHomeApplication", "\x1bOH", "\x1b[H"},
    {"XtermEnd", "\x1b[F", "\x1b[K"},
    {"XtermEndApplication", "\x1bOF", "\x1b[K"},
    {"XtermCtrlEnd", "\x1b[1;5F", "\x1b[K"},
    {"XtermDelete", "\x1b[3~", "\x08"},
    {"XtermCtrlDelete", "\x1b[3;5~", "\x08"},
    {"XtermInsert", "\x1b[2~", ""},
    {"XtermPgUp", "\x1b[5~", ""},
    {"XtermCtrlPgDn", "\x1b[6;5~", ""},
    {"XtermF1", "\x1bOP", ""},
    {"XtermShiftF1", "\x1b[1;2P", ""},
    {"XtermF5", "\x1b[15~", ""},
    {"XtermCtrlF12", "\x1b[24;5~", ""},
    {"XtermShiftTab", "\x1b[Z", ""},
    {"XtermKeypadBegin", "\x1b[E", ""},
    {"XtermKeypadEnterApplication", "\x1bOM", "\r"},
    {"XtermKeypadDigitsApplication", "\x1bOq\x1bOy\x1bOn", "19."},
    // VT220's editing keypad and function keys.
    {"Vt220Find", "\x1b[1~", "\x1b[H"},
    {"Vt220Select", "\x1b[4~", "\x1b[K"},
    {"Vt220Remove", "\x1b[3~", "\x08"},
    {"Vt220NextScreen", "\x1b[6~", ""},
    {"Vt220Pf4", "\x1bOS", ""},
    {"Vt220F6", "\x1b[17~", ""},
    {"Vt220Help", "\x1b[28~", ""},
    {"Vt220F20", "\x1b[34~", ""},
    // PuTTY's default ESC "[n~" keys and its Linux-console function keys;
    // Ctrl with a cursor key sends the application form.
    {"PuttyHome", "\x1b[1~", "\x1b[H"},
    {"PuttyEnd", "\x1b[4~", "\x1b[K"},
    {"PuttyF1", "\x1b[11~", ""},
    {"PuttyF4", "\x1b[14~", ""},
    {"PuttyLinuxF1", "\x1b[[A", ""},
    {"PuttyLinuxF5", "\x1b[[E", ""},
    {"PuttyCtrlUp", "\x1bOA", "\x1b[A"},
    // rxvt: its own Home and End, '$' for Shift, '^' for Ctrl, '@' for both.
    {"RxvtHome", "\x1b[7~", "\x1b[H"},
    {"RxvtEnd", "\x1b[8~", "\x1b[K"},
    {"RxvtShiftHome", "\x1b[7$", "\x1b[H"},
    {"RxvtCtrlEnd", "\x1b[8^", "\x1b[K"},
    {"RxvtShiftDelete", "\x1b[3$", "\x08"},
    {"RxvtCtrlShiftDelete", "\x1b[3@", "\x08"},
    {"RxvtShiftUp", "\x1b[a", "\x1b[A"},
    {"RxvtCtrlLeft", "\x1bOd", "\x1b[D"},
    {"RxvtShiftF2", "\x1b[24$", ""},
    {"RxvtCtrlPgUp", "\x1b[5^", ""},
    // The Linux console.
    {"LinuxHome", "\x1b[1~", "\x1b[H"},
    {"LinuxEnd", "\x1b[4~", "\x1b[K"},
    {"LinuxDelete", "\x1b[3~", "\x08"},
    {"LinuxF3", "\x1b[[C", ""},
    {"LinuxF6", "\x1b[17~", ""},
    {"LinuxShiftF1", "\x1b[25~", ""},
    // An ANSI-BBS terminal's End is already the door's.
    {"AnsiBbsEnd", "\x1b[K", "\x1b[K"},
    // Among typed text, Delete erases as Backspace does.
    {"DeleteAmongText", "herx\x1b[3~e",
     "herx\x08"
     "e"},
    // Terminals' answers and modes are no keys, and what they frame stays.
    {"CursorPositionReport", "\x1b[24;80R", ""},
    {"DeviceAttributes", "\x1b[?1;2c", ""},
    {"BracketedPaste", "\x1b[200~hi\x1b[201~", "hi"},
    {"FocusIn", "\x1b[I", ""},
    // An ESC that no sequence follows is the Esc key, then the byte.
    {"EscThenLetter", "\x1bx", kEscKey + "x"},
    {"EscThenBackspace", "\x1b\x7f", kEscKey + "\x08"},
    {"EscThenCursorKey", "\x1b\x1b[A", kEscKey + "\x1b[A"},
    // A sequence cut short by a control or another ESC is dropped.
    {"SequenceCutByEnter", "\x1b[3\r", "\r"},
    {"SequenceCutByEsc", "\x1b[1;\x1bOB", "\x1b[B"},
    {"SequenceCutByAnEightBitByte", "\x1bO\xe9", "\xe9"},
};

constexpr auto kAt = CallerCodec::TimePoint{} + std::chrono::hours(1);

class CallerKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(CallerKeyTest, WholeAndAByteAtATimeOnEveryLine) {
  const KeyCase& c = GetParam();
  struct Line {
    LineCoding coding;
    bool utf8;
  };
  for (const Line line : {Line{LineCoding::kRaw, false}, Line{LineCoding::kTelnet, true}}) {
    SCOPED_TRACE(line.utf8 ? "telnet, utf8" : "raw");
    CallerCodec whole(line.coding, line.utf8, DelKey::kBackspace);
    std::string data, answers;
    whole.Decode(c.wire, data, answers, kAt);
    // On a UTF-8 line a byte past ASCII is no character of its own.
    const bool eightBit = c.data.find('\xe9') != std::string::npos;
    EXPECT_EQ(data, line.utf8 && eightBit ? "" : c.data);
    EXPECT_FALSE(whole.HeldUntil());

    CallerCodec pieces(line.coding, line.utf8, DelKey::kBackspace);
    std::string pieceData;
    for (char ch : c.wire) pieces.Decode(std::string_view(&ch, 1), pieceData, answers, kAt);
    EXPECT_EQ(pieceData, data);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminals, CallerKeyTest, testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CallerKeyTimeTest, LoneEscIsTheEscKeyOnceTheGapHasPassed) {
  CallerCodec codec(LineCoding::kRaw, false, DelKey::kBackspace);
  std::string data, answers;
  codec.Decode("a\x1b", data, answers, kAt);
  EXPECT_EQ(data, "a");
  ASSERT_EQ(codec.HeldUntil(), kAt + CallerCodec::kKeySequenceGap);

  codec.ReleaseHeldKeys(kAt + CallerCodec::kKeySequenceGap - std::chrono::milliseconds(1), data);
  EXPECT_EQ(data, "a");
  codec.ReleaseHeldKeys(kAt + CallerCodec::kKeySequenceGap, data);
  EXPECT_EQ(data, "a" + kEscKey);
  EXPECT_FALSE(codec.HeldUntil());
}

TEST(CallerKeyTimeTest, EachByteOfASlowSequenceGivesItAnotherGap) {
  // A serial line at 110 bit/s takes 91 ms a byte.
  CallerCodec codec(LineCoding::kRaw, false, DelKey::kBackspace);
  std::string data, answers;
  auto at = kAt;
  for (char ch : std::string("\x1b[3~")) {
    codec.ReleaseHeldKeys(at, data);
    codec.Decode(std::string_view(&ch, 1), data, answers, at);
    at += std::chrono::milliseconds(91);
  }
  EXPECT_EQ(data, "\x08");
}

TEST(CallerKeyTimeTest, AfterAPauseAHeldSequenceIsSettledFirst) {
  // Released when the line served the codec in time, or when the next
  // bytes come late: either way a partial sequence is dropped and a lone
  // ESC is the Esc key, and what comes after the pause is text.
  const auto late = kAt + 2 * CallerCodec::kKeySequenceGap;
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "not released");
    CallerCodec codec(LineCoding::kRaw, false, DelKey::kBackspace);
    std::string data, answers;
    codec.Decode("\x1b[3", data, answers, kAt);
    if (released) codec.ReleaseHeldKeys(late, data);
    codec.Decode("~\x1b", data, answers, late);
    if (released) codec.ReleaseHeldKeys(late + CallerCodec::kKeySequenceGap, data);
    codec.Decode("[A", data, answers, late + 2 * CallerCodec::kKeySequenceGap);
    EXPECT_EQ(data, "~" + kEscKey + "[A");
  }
}

TEST(CallerKeyTimeTest, AStreamThatNeverEndsASequenceIsNotSwallowed) {
  CallerCodec codec(LineCoding::kRaw, false, DelKey::kBackspace);
  std::string data, answers;
  codec.Decode("\x1b[" + std::string(200, '1') + "x", data, answers, kAt);
  EXPECT_GT(data.size(), 100u);
  EXPECT_EQ(data.back(), 'x');
  EXPECT_EQ(data.find('\x1b'), std::string::npos);
}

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
