// The @-code lexer: which tokens a text is made of, with a colour code's
// digits, and how the door shows a token.

#include "formats/at_code_lexer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The text's tokens in one line: "text[ab] colour[@X1E 1/14] token[@b ]
// clear[@CLS@] pause".
std::string Lex(std::string_view text) {
  std::string out;
  // The loop header has no step of its own: the position moves by each token's length at the
  // bottom of the body.
  for (std::size_t at = 0; at < text.size();) {
    AtToken token = NextAtToken(text, at);
    // Together these two checks make the tokens cover the text without gap or overlap: each starts
    // where the last one ended and takes at least one character.
    EXPECT_EQ(token.start, at);
    EXPECT_GE(token.length, 1u);
    std::string covered(text.substr(token.start, token.length));
    if (!out.empty()) out += ' ';
    switch (token.kind) {
      case AtTokenKind::kText:
        out += "text[" + covered + "]";
        break;
      case AtTokenKind::kColour:
        // A position without a valid digit prints as -1, so @X0a, whose lower-case letter does not
        // count, gives 0/-1.
        out += "colour[" + covered + " " + std::to_string(token.background) + "/" +
               std::to_string(token.foreground) + "]";
        break;
      case AtTokenKind::kClearScreen:
        out += "clear[" + covered + "]";
        break;
      case AtTokenKind::kToken:
        out += "token[" + covered + "]";
        break;
      case AtTokenKind::kPause:
        // The mark itself is left out of the result, and each one is a token of its own, so two in
        // a row print pause twice.
        out += "pause";
        break;
    }
    at += token.length;
  }
  return out;
}

// The cases fix where a token ends as much as its kind. In "@X @Xz" the colour code takes four
// characters, the second @ among them, so what remains is the plain text Xz and not another code.
TEST(AtCodeLexer, SplitsTextIntoItsTokens) {
  struct Case {
    const char* name;
    // Some literals are split after \x01 because a hex escape takes in every hex digit that
    // follows, and the b of the next word would become part of it.
    std::string text;
    std::string tokens;
  } cases[] = {
      {"plain text", "hello", "text[hello]"},
      {"colour codes between text", "@X1Ehi@x07!",
       "colour[@X1E 1/14] text[hi] colour[@x07 0/7] text[!]"},
      {"a lower-case foreground is no digit", "@X0a", "colour[@X0a 0/-1]"},
      {"a background above 7 is no digit", "@X8F", "colour[@X8F -1/15]"},
      {"a code takes four characters whatever they are", "@X @Xz", "colour[@X @ -1/-1] text[Xz]"},
      {"cut short after the background", "ab@X1", "text[ab] colour[@X1 1/-1]"},
      {"cut short after the X", "ab@X", "text[ab] colour[@X -1/-1]"},
      {"a token runs to a space", "mail a@b now", "text[mail a] token[@b ] text[now]"},
      {"a token runs to the next at", "@user@x", "token[@user@] text[x]"},
      {"a token runs to the end", "say @hi", "text[say ] token[@hi]"},
      {"a pause mark inside a token is part of it",
       "@a\x01"
       "b c",
       "token[@a\x01"
       "b ] text[c]"},
      {"two ats are a token", "@@", "token[@@]"},
      {"a final at is ordinary text", "end@", "text[end@]"},
      {"a lone at is ordinary text", "@", "text[@]"},
      {"clear screen", "@CLS@new", "clear[@CLS@] text[new]"},
      {"clear screen in lower case", "@cls@", "clear[@cls@]"},
      {"clear screen with an option", "@Cls:a3@", "clear[@Cls:a3@]"},
      {"clear screen ended by a space is a token", "@CLS @", "token[@CLS ] text[@]"},
      {"pause marks", "a\x01\x01z", "text[a] pause pause text[z]"},
      {"escape sequences are text", "\x1b[31mX", "text[\x1b[31mX]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Lex(c.text), c.tokens);
  }
}

// In the cases that lose their option, the first colon and the three characters after it give way
// to a single @. For @A:B:C@ that replaces :B:C and keeps the closing @, hence @A@@. @T:X@ has
// only two characters after its colon and stays whole.
TEST(AtCodeLexer, ShowsATokenUpperCasedWithItsOptionCut) {
  struct Case {
    const char* token;
    const char* shown;
  } cases[] =
      {
          {"@user@", "@USER@"},     {"@b ", "@B "},     {"@NAME:B7 ", "@NAME@"},
          {"@A:B:C@", "@A@@"},      {"@T:X@", "@T:X@"}, {"@cls:a3@", "@CLS@"},
          {"@\x84:x@", "@\x84:X@"},  // only a to z change case
      };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownAtToken(c.token), c.shown) << c.token;
  }
}

// Only the first two characters decide: @x is enough without any digits, just as the lexer calls a
// cut-short @X a colour code. A code further on, as after a leading space, does not count, and an
// empty text gives false.
TEST(AtCodeLexer, TellsATextThatStartsWithAColourCode) {
  EXPECT_TRUE(StartsWithColourCode("@X0Ehi"));
  EXPECT_TRUE(StartsWithColourCode("@x"));
  EXPECT_FALSE(StartsWithColourCode("@"));
  EXPECT_FALSE(StartsWithColourCode("@CLS@"));
  EXPECT_FALSE(StartsWithColourCode(" @X0E"));
  EXPECT_FALSE(StartsWithColourCode(""));
}

}  // namespace
