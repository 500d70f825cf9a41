#include "outside/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<BiosKey> keys;
};

std::vector<BiosKey> Decode(const std::string& bytes, bool expire = true) {
  KeyDecoder decoder;
  std::vector<BiosKey> keys;
  decoder.Feed(bytes, keys);
  if (expire) decoder.Expire(keys);
  return keys;
}

const std::vector<KeyCase> kCases = {
    // Function keys in xterm's forms, the Linux console's and rxvt's.
    {"F1 SS3", "\x1bOP", {{0, 0x3B}}},
    {"F4 SS3", "\x1bOS", {{0, 0x3E}}},
    {"F1 linux", "\x1b[[A", {{0, 0x3B}}},
    {"F5 linux", "\x1b[[E", {{0, 0x3F}}},
    {"F5 tilde", "\x1b[15~", {{0, 0x3F}}},
    {"F10 tilde", "\x1b[21~", {{0, 0x44}}},
    {"F11", "\x1b[23~", {{0, 0x85}}},
    {"F12", "\x1b[24~", {{0, 0x86}}},
    {"Shift-F1", "\x1b[1;2P", {{0, 0x54}}},
    {"Shift-F10", "\x1b[21;2~", {{0, 0x5D}}},
    {"Shift-F3 rxvt", "\x1b[13$", {{0, 0x56}}},
    {"Ctrl-F1", "\x1b[1;5P", {{0, 0x5E}}},
    {"Ctrl-F10", "\x1b[21;5~", {{0, 0x67}}},
    {"Ctrl-F2 rxvt", "\x1b[12^", {{0, 0x5F}}},
    {"Alt-F1", "\x1b[1;3P", {{0, 0x68}}},
    // Alt with a letter, as ESC prefix.
    {"Alt-Q", "\x1bq", {{0, 0x10}}},
    {"Alt-A",
     "\x1b"
     "a",
     {{0, 0x1E}}},
    {"Alt-S", "\x1bs", {{0, 0x1F}}},
    {"Alt-F",
     "\x1b"
     "f",
     {{0, 0x21}}},
    {"Alt-H", "\x1bh", {{0, 0x23}}},
    {"Alt-X upper", "\x1bX", {{0, 0x2D}}},
    {"Alt-C",
     "\x1b"
     "c",
     {{0, 0x2E}}},
    // Cursor and page keys.
    {"Up", "\x1b[A", {{0, 0x48}}},
    {"Down app mode", "\x1bOB", {{0, 0x50}}},
    {"Right", "\x1b[C", {{0, 0x4D}}},
    {"Left", "\x1b[D", {{0, 0x4B}}},
    {"Home", "\x1b[H", {{0, 0x47}}},
    {"Home tilde", "\x1b[1~", {{0, 0x47}}},
    {"End", "\x1b[F", {{0, 0x4F}}},
    {"End tilde", "\x1b[4~", {{0, 0x4F}}},
    {"PgUp", "\x1b[5~", {{0, 0x49}}},
    {"PgDn", "\x1b[6~", {{0, 0x51}}},
    {"Insert", "\x1b[2~", {{0, 0x52}}},
    {"Delete", "\x1b[3~", {{0, 0x53}}},
    {"Ctrl-Left", "\x1b[1;5D", {{0, 0x73}}},
    // Plain keys.
    {"letters", "aZ", {{'a', 0x1E}, {'Z', 0x2C}}},
    {"Enter CR", "\r", {{'\r', 0x1C}}},
    {"Backspace DEL", "\x7f", {{0x08, 0x0E}}},
    {"Backspace BS", "\x08", {{0x08, 0x0E}}},
    // The house typed as a character is not the Backspace key.
    {"UTF-8 house", "\xe2\x8c\x82", {{0x7F, 0}}},
    {"Ctrl-C", "\x03", {{0x03, 0x2E}}},
    {"UTF-8 e acute", "\xc3\xa9", {{0x82, 0}}},
    {"UTF-8 without a code page glyph", "\xe2\x82\xac", {}},
    // ESC on its own and in odd company.
    {"lone ESC", "\x1b", {{0x1B, 0x01}}},
    {"ESC ESC", "\x1b\x1b", {{0x1B, 0x01}, {0x1B, 0x01}}},
    {"ESC then Up", "\x1b\x1b[A", {{0x1B, 0x01}, {0, 0x48}}},
    {"unknown sequence dropped", "\x1b[99~x", {{'x', 0x2D}}},
    {"cursor report is no key", "\x1b[12;40R", {}},
    {"keys run together", "\x1bOPa\x1b[B", {{0, 0x3B}, {'a', 0x1E}, {0, 0x50}}},
};

TEST(KeyDecoderTest, TerminalSequencesBecomeBiosKeys) {
  for (const KeyCase& c : kCases) {
    EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, SequenceSplitAcrossReadsWaitsForItsEnd) {
  KeyDecoder decoder;
  std::vector<BiosKey> keys;
  decoder.Feed("\x1b[2", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("1~", keys);
  EXPECT_EQ(keys, (std::vector<BiosKey>{{0, 0x44}}));
  EXPECT_FALSE(decoder.Pending());

  keys.clear();
  decoder.Feed("\xe2\x96", keys);  // the first bytes of a full block
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("\x88", keys);
  EXPECT_EQ(keys, (std::vector<BiosKey>{{0xDB, 0}}));
}

// A watcher's window size comes as a terminal's size report: no key, the
// size taken once; a malformed one is only dropped.
TEST(KeyDecoderTest, SizeReportGivesTheWindowSizeAndNoKey) {
  KeyDecoder decoder;
  std::vector<BiosKey> keys;
  decoder.Feed("a\x1b[8;30;1", keys);
  decoder.Feed("00tb", keys);
  EXPECT_EQ(keys, (std::vector<BiosKey>{{'a', 0x1E}, {'b', 0x30}}));
  EXPECT_EQ(decoder.TakeReportedSize(), (TerminalSize{100, 30}));
  EXPECT_FALSE(decoder.TakeReportedSize());
  for (const char* bad : {"\x1b[8;0;80t", "\x1b[8;25t", "\x1b[8;25;99999t", "\x1b[4;25;80t"}) {
    decoder.Feed(bad, keys);
    EXPECT_FALSE(decoder.TakeReportedSize()) << bad + 1;
  }
  EXPECT_EQ(keys.size(), 2u);
}

// A watcher's keyboard requests are no keys, and keep their places among
// the keys, also when a read splits one.
TEST(KeyDecoderTest, KeyboardRequestsComeInTheirPlaceAmongTheKeys) {
  KeyDecoder decoder;
  std::vector<BiosKey> keys;
  decoder.Feed("\x1b[>0ka\x1b[>", keys);
  decoder.Feed("1kb\x1b[>2k", keys);
  EXPECT_EQ(keys, (std::vector<BiosKey>{{'a', 0x1E}, {'b', 0x30}}));
  EXPECT_EQ(decoder.TakeKeyboardRequests(),
            (std::vector<KeyboardRequestAt>{{0, KeyboardRequest::kWatchOnly},
                                            {1, KeyboardRequest::kTake}}));
  EXPECT_TRUE(decoder.TakeKeyboardRequests().empty());
}

TEST(KeyDecoderTest, EscIsOnlyTheEscKeyOnceNothingFollows) {
  KeyDecoder decoder;
  std::vector<BiosKey> keys;
  decoder.Feed("\x1b", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(decoder.Pending());
  decoder.Expire(keys);
  EXPECT_EQ(keys, (std::vector<BiosKey>{{0x1B, 0x01}}));
  EXPECT_FALSE(decoder.Pending());

  // A sequence cut short at the time-out is the Esc key and the keys typed.
  keys.clear();
  decoder.Feed("\x1b[", keys);
  decoder.Expire(keys);
  EXPECT_EQ(keys, (std::vector<BiosKey>{{0x1B, 0x01}, {'[', 0x1A}}));

  // A sequence that never ends is not held for ever, however fast it comes.
  keys.clear();
  decoder.Feed("\x1b[", keys);
  for (int i = 0; i < 100; ++i) decoder.Feed("1", keys);
  EXPECT_FALSE(decoder.Pending());
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), (BiosKey{0x1B, 0x01}));
}

// Too long a sequence is taken as typed the same way whether it came in one
// read or in pieces (a case the terminal-keys fuzz target found).
TEST(KeyDecoderTest, OverlongSequenceGivesTheSameKeysInPieces) {
  const std::string bytes = "\x1b[" + std::string(70, '"') + "8>;>>>3\xff";
  KeyDecoder whole, pieces;
  std::vector<BiosKey> wholeKeys, pieceKeys;
  whole.Feed(bytes, wholeKeys);
  whole.Expire(wholeKeys);
  pieces.Feed(bytes.substr(0, 57), pieceKeys);
  pieces.Feed(bytes.substr(57, 8), pieceKeys);
  pieces.Feed(bytes.substr(65), pieceKeys);
  pieces.Expire(pieceKeys);
  EXPECT_EQ(wholeKeys, pieceKeys);
  ASSERT_FALSE(wholeKeys.empty());
  EXPECT_EQ(wholeKeys.front(), (BiosKey{0x1B, 0x01}));
}

}  // namespace
