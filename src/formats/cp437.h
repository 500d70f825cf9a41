#pragma once

// Code page 437, the PC's character set, against Unicode: the glyphs that
// the PC's screen shows for all 256 codes, text for a UTF-8 terminal, and the
// way back for what a UTF-8 terminal types.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The UTF-8 of the glyph that the PC's screen shows for a code, the control
// range included (01h is a smiling face, 0 and FFh are blanks).
std::string_view Cp437Glyph(std::uint8_t code);

// Text in code page 437 as UTF-8 for a terminal: controls (00h-1Fh, 7Fh) stay
// the bytes they are, everything from 80h up becomes its character.
void AppendCp437AsUtf8(std::string_view text, std::string& out);

// Text in code page 437 as UTF-8 that cannot drive a terminal: every
// control character (00h-1Fh, 7Fh) written as \xHH between `markOn` and
// `markOff` (nothing, or a terminal's reverse video and its end), everything
// else as the character it is.
void AppendCp437Escaped(std::string_view text, std::string& out, std::string_view markOn = {},
                        std::string_view markOff = {});

// The code page 437 code of a Unicode character, or -1 when the code page has
// no such character. ASCII maps to itself.
int Cp437FromUnicode(char32_t character);

// Text typed in UTF-8 as code page 437, the whole of it or nothing. False
// with `problem` set to one phrase when a character has no code in the code
// page ("\"❄\" is not a character of code page 437, the door's character
// set") or the text is not valid UTF-8 (naming the first bad byte and where
// it is); the caller puts its own subject in front. Control characters are
// kept: whether they may be stored is the caller's rule.
bool Cp437FromUtf8(std::string_view utf8, std::string& cp437, std::string& problem);

// Turns a UTF-8 byte stream into code page 437, a byte at a time, so that a
// character split across reads still arrives whole. Malformed sequences and
// characters that code page 437 lacks are dropped.
class Utf8ToCp437 {
 public:
  // Takes one byte; true when it completed a character that maps, given in `code`.
  bool Feed(std::uint8_t byte, std::uint8_t& code);
  // Whether a character is half read.
  bool Pending() const { return held_ != 0; }

 private:
  char sequence_[4] = {};     // the bytes of the character being read
  std::size_t held_ = 0;      // how many of them have arrived
  std::size_t expected_ = 0;  // how many its lead byte announced
};
