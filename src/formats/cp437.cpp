/*
 * Converts between code page 437 and UTF-8 around one table, indexed by code, of what the screen
 * draws. Going out, the table is encoded once into a shared string, and codes from 80h up are
 * copied from slices of it. Coming in, the same table is searched for the character, both for
 * whole strings and for a byte stream. The stream decoder keeps a partial character between calls,
 * so each stream needs its own object.
 */
#include "formats/cp437.h"

#include <array>

#include "formats/quoting.h"
#include "formats/utf8.h"

namespace {

// Unicode of each code as the PC's screen draws it.
constexpr char16_t kGlyphs[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00h
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10h
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20h
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  //
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30h
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  //
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40h
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  //
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50h
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  //
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60h
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  //
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70h
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80h
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90h
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0h
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0h
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0h
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0h
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0h
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0h
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// Each glyph's UTF-8, built once: slices of one string, at most 3 bytes each.
struct GlyphTable {
  std::string bytes;
  // Glyph n occupies bytes start[n] up to start[n + 1]. The 257th entry gives code 255 an end too,
  // and 16 bits are ample for offsets of at most 256 * 3 = 768.
  std::array<std::uint16_t, 257> start{};
  GlyphTable() {
    for (int code = 0; code < 256; ++code) {
      start[code] = static_cast<std::uint16_t>(bytes.size());
      AppendUtf8(kGlyphs[code], bytes);
    }
    start[256] = static_cast<std::uint16_t>(bytes.size());
  }
};

// The table is built on the first call and then lives until the program ends, which keeps the
// views that Cp437Glyph returns valid.
const GlyphTable& Glyphs() {
  static const GlyphTable table;
  return table;
}

}  // namespace

std::string_view Cp437Glyph(std::uint8_t code) {
  const GlyphTable& table = Glyphs();
  return std::string_view(table.bytes)
      .substr(table.start[code], table.start[code + 1] - table.start[code]);
}

void AppendCp437AsUtf8(std::string_view text, std::string& out) {
  for (char ch : text) {
    // Where char is signed, codes from 80h up would be negative, so they are made unsigned before
    // the comparison and the table lookup.
    auto code = static_cast<std::uint8_t>(ch);
    if (code < 0x80) {
      out += ch;
    } else {
      out += Cp437Glyph(code);
    }
  }
}

// Ordinary characters are gathered into runs, and each control character ends one. For the three
// bytes 'A', 1Bh, 'B', the run "A" is written at i = 1, then the escaped 1Bh, and the run "B" at i
// = 3.
void AppendCp437Escaped(std::string_view text, std::string& out, std::string_view markOn,
                        std::string_view markOff) {
  std::size_t start = 0;
  // The loop goes one step past the last character so that the final run is written; the inner
  // size checks keep that step from reading text[i].
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      auto code = static_cast<std::uint8_t>(text[i]);
      if (code >= 0x20 && code != 0x7F) continue;
    }
    AppendCp437AsUtf8(text.substr(start, i - start), out);
    if (i < text.size()) {
      out += markOn;
      out += HexEscape(static_cast<std::uint8_t>(text[i]));
      out += markOff;
    }
    // The next run begins after the control character, which has already been written in its
    // escaped form.
    start = i + 1;
  }
}

int Cp437FromUnicode(char32_t character) {
  // ASCII, controls included, is settled here, so the search below serves only characters from
  // U+0080 up.
  if (character < 0x80) return static_cast<int>(character);
  // From 7Fh: the house that the screen shows for DEL is typed as DEL.
  for (int code = 0x7F; code < 0x100; ++code) {
    // The search stops short of codes 01h to 1Fh, so a typed smiling face U+263A gives -1 and not
    // the control code 01h.
    if (kGlyphs[code] == character) return code;
  }
  // Look-alikes that keyboards give for two of the Greek letters.
  if (character == 0x03B2) return 0xE1;  // beta for sharp s
  if (character == 0x03BC) return 0xE6;  // mu for micro sign
  return -1;
}

bool Cp437FromUtf8(std::string_view utf8, std::string& cp437, std::string& problem) {
  // The result is built aside and moved out only at the end, so a failure leaves the caller's
  // cp437 as it was.
  std::string text;
  text.reserve(utf8.size());
  for (std::string_view rest = utf8; !rest.empty();) {
    std::size_t length = Utf8CharLength(rest);
    if (length == 0) {
      // The position is counted from 1: a bad third byte in a text of three leaves one byte in
      // rest, and 3 - 1 + 1 = 3.
      problem = "the text is not valid UTF-8 (" + HexEscape(static_cast<std::uint8_t>(rest[0])) +
                " at byte " + std::to_string(utf8.size() - rest.size() + 1) + ")";
      return false;
    }
    std::string_view character = rest.substr(0, length);
    rest.remove_prefix(length);
    int code = Cp437FromUnicode(DecodeUtf8(character));
    if (code < 0) {
      problem = "\"" + std::string(character) +
                "\" is not a character of code page 437, the door's character set";
      return false;
    }
    text += static_cast<char>(code);
  }
  cp437 = std::move(text);
  return true;
}

// Bytes gather in sequence_ until the count announced by the lead byte is reached. The full block
// U+2588 arrives as E2h, 96h, 88h: the first two calls return false, and the third returns true
// with code DBh. A false result therefore means either "not finished yet" or "dropped", which
// Pending tells apart, and it leaves code untouched.
bool Utf8ToCp437::Feed(std::uint8_t byte, std::uint8_t& code) {
  // A sequence cut short is dropped, and the byte that cut it taken afresh.
  if (held_ > 0 && !IsUtf8Continuation(byte)) held_ = 0;
  if (held_ == 0) {
    expected_ = Utf8SequenceLength(byte);
    // A stray continuation byte or a byte that begins no sequence is dropped.
    if (expected_ == 0) return false;
  }
  // held_ goes back to 0 as soon as it reaches expected_, so no more bytes are stored than the
  // lead byte announced.
  sequence_[held_++] = static_cast<char>(byte);
  if (held_ < expected_) return false;
  std::string_view character(sequence_, held_);
  // Cleared before the checks so that a rejected character leaves nothing behind for the next
  // byte; the view still reads the bytes, which stay in sequence_.
  held_ = 0;
  // Overlong forms, surrogates and values past U+10FFFF are malformed.
  if (Utf8CharLength(character) != character.size()) return false;
  int mapped = Cp437FromUnicode(DecodeUtf8(character));
  if (mapped < 0) return false;
  code = static_cast<std::uint8_t>(mapped);
  return true;
}
