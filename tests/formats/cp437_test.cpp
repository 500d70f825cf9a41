#include "formats/cp437.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct GlyphCase {
  std::uint8_t code;
  const char* utf8;
};

TEST(Cp437Test, GlyphsOfTheWholeCodePage) {
  const GlyphCase cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0D, "\u266A"}, {0x1B, "\u2190"},
      {0x41, "A"},      {0x7F, "\u2302"}, {0x80, "\u00C7"}, {0xB3, "\u2502"}, {0xC9, "\u2554"},
      {0xDB, "\u2588"}, {0xE1, "\u00DF"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const GlyphCase& c : cases) {
    EXPECT_EQ(Cp437Glyph(c.code), c.utf8) << "code " << int(c.code);
  }
}

// Every glyph but the two blanks' stand-ins maps back to its code, so what
// the screen shows can be typed back.
TEST(Cp437Test, EveryGlyphRoundTrips) {
  for (int code = 1; code < 0xFF; ++code) {
    if (code == 0x20) continue;
    std::string glyph(Cp437Glyph(static_cast<std::uint8_t>(code)));
    Utf8ToCp437 decoder;
    std::uint8_t back = 0;
    bool done = false;
    for (char byte : glyph) done = decoder.Feed(static_cast<std::uint8_t>(byte), back);
    // The control range comes back as the control characters a terminal
    // types, not as the pictures the screen shows for them.
    if (code < 0x20) continue;
    EXPECT_TRUE(done) << "code " << code;
    EXPECT_EQ(back, code) << "code " << code;
  }
}

TEST(Cp437Test, TextKeepsControlsAndConvertsTheUpperHalf) {
  std::string out;
  AppendCp437AsUtf8("\xFE Failed\r\n\xC9\xCD", out);
  EXPECT_EQ(out, "\u25A0 Failed\r\n\u2554\u2550");
}

// Control characters are written as \xHH, between the marks when given;
// the rest as UTF-8, the house of 7Fh included in the escapes.
TEST(Cp437Test, EscapedTextCannotDriveATerminal) {
  std::string plain, marked;
  AppendCp437Escaped("\x82t\x1B[2J\x7F\x01", plain);
  AppendCp437Escaped(
      "a\x07"
      "b",
      marked, "<", ">");
  EXPECT_EQ(plain, "\u00E9t\\x1B[2J\\x7F\\x01");
  EXPECT_EQ(marked, "a<\\x07>b");
}

// A typed text converts whole or not at all, and the problem names the
// character the code page lacks or the first byte that is not UTF-8.
TEST(Cp437Test, TypedUtf8ConvertsWholeOrNamesWhatCannot) {
  struct Case {
    const char* name;
    std::string utf8;
    bool ok;
    std::string expected;  // the text, or the problem
  };
  const Case cases[] = {
      {"ASCII and controls", "a\tb", true, "a\tb"},
      {"the upper half", "Caf\u00E9 \u25A0 \u03B2", true, "Caf\x82 \xFE \xE1"},
      {"empty", "", true, ""},
      {"a character the code page lacks", "snow \u2744!", false,
       "\"\u2744\" is not a character of code page 437, the door's character set"},
      {"cut short at the end", "bad \xC3", false, "the text is not valid UTF-8 (\\xC3 at byte 5)"},
      {"an overlong form", "\xC0\xAF", false, "the text is not valid UTF-8 (\\xC0 at byte 1)"},
      {"a surrogate", "ok\xED\xA0\x80", false, "the text is not valid UTF-8 (\\xED at byte 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "kept", problem;
    EXPECT_EQ(Cp437FromUtf8(c.utf8, text, problem), c.ok);
    EXPECT_EQ(c.ok ? text : problem, c.expected);
    if (!c.ok) {
      EXPECT_EQ(text, "kept");
    }
  }
}

TEST(Cp437Test, MalformedUtf8IsDropped) {
  Utf8ToCp437 decoder;
  std::uint8_t code = 0;
  EXPECT_FALSE(decoder.Feed(0x80, code));  // a stray continuation byte
  EXPECT_FALSE(decoder.Feed(0xC0, code));  // an overlong form of '/'
  EXPECT_FALSE(decoder.Feed(0xAF, code));
  EXPECT_TRUE(decoder.Feed('x', code));
  EXPECT_EQ(code, 'x');
  EXPECT_FALSE(decoder.Feed(0xC3, code));  // cut short by an ASCII byte
  EXPECT_TRUE(decoder.Feed('y', code));
  EXPECT_EQ(code, 'y');
  // A surrogate and a value past U+10FFFF are no characters; C1h and F5h
  // begin no sequence, so nothing is left half read after them.
  for (std::string bytes : {"\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC1", "\xF5"}) {
    for (char byte : bytes) EXPECT_FALSE(decoder.Feed(static_cast<std::uint8_t>(byte), code));
    EXPECT_FALSE(decoder.Pending());
  }
  EXPECT_TRUE(decoder.Feed('z', code));
  EXPECT_EQ(code, 'z');
}

}  // namespace
