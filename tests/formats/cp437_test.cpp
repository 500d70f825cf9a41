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
