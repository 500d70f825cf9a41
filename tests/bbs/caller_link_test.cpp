// The caller link's text pieces: the name editor and the cursor report.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bbs/call/caller_link.h"

namespace {

// Feeds keys to an editor; the line when one ended, and all the echo.
std::pair<std::string, std::string> Edit(std::string_view keys, std::size_t max) {
  LineEditor editor(max);
  std::string echo;
  for (char key : keys) {
    // The cast keeps bytes above 7Fh in the range 128 to 255 where char is signed: \x82 arrives as
    // 130, not -126.
    bool done = editor.Feed(static_cast<std::uint8_t>(key));
    // Taken before the return below, so that whatever the ending key echoes is compared too.
    echo += editor.TakeEcho();
    if (done) return {editor.line(), echo};
  }
  // No case expects this text, so keys that never end the line fail the comparison.
  return {"<not ended>", echo};
}

TEST(NameEditor, EditsWithinTheLimit) {
  struct Case {
    const char* name;
    // Some literals are split because a hex escape takes in every hex digit after it: "\x15Al"
    // would read the A as part of the number.
    std::string keys;
    std::size_t max;
    std::string line;
    // One erased character echoes as back, space, back. In "Anx\bn\x7F\x7Fnn" the line goes Anx,
    // An, Ann, A, Ann, with three such erasures in the echo.
    std::string echo;
  } cases[] = {
      {"plain", "Ann\r", 30, "Ann", "Ann"},
      {"LF ends too", "Bo\n", 30, "Bo", "Bo"},
      {"backspace and delete", "Anx\bn\x7F\x7Fnn\r", 30, "Ann", "Anx\b \bn\b \b\b \bnn"},
      {"backspace on empty", "\bA\r", 30, "A", "A"},
      {"ctrl-U clears",
       "xy\x15"
       "Al\r",
       30, "Al", "xy\b \b\b \bAl"},
      {"limit rings", "abcd\r", 3, "abc", "abc\a"},
      {"cursor keys ignored", "A\x1b[D\x1bOBb\r", 30, "Ab", "Ab"},
      {"controls ignored", "A\x01\tB\r", 30, "AB", "AB"},
      {"code page letters kept", "Ren\x82\r", 30, "Ren\x82", "Ren\x82"},
      // A UTF-8 character is one character: for the limit and for Backspace.
      {"utf-8 backspace takes the character", "Zo\xC3\xAB\b\xC3\xA9\r", 30, "Zo\xC3\xA9",
       "Zo\xC3\xAB\b \b\xC3\xA9"},
      {"utf-8 within the limit", "\xC3\xA9\xC3\xA9\xC3\xA9x\r", 3, "\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\a"},
      {"ctrl-U erases a column per character",
       "\xE2\x96\xA0"
       "a\x15\r",
       30, "",
       "\xE2\x96\xA0"
       "a\b \b\b \b"},
  };
  for (const Case& c : cases) {
    auto [line, echo] = Edit(c.keys, c.max);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(echo, c.echo) << c.name;
  }
  // Only the outer blanks go; the two between the words stay.
  EXPECT_EQ(TrimBlanks("  Ann  Caller "), "Ann  Caller");
}

TEST(NameEditor, AnOfferedNameIsOnTheLineToTakeOrEdit) {
  LineEditor taken(30);
  taken.Offer("annie\r\x1b");  // line ends and controls in an offer are left out
  EXPECT_EQ(taken.TakeEcho(), "annie");
  EXPECT_TRUE(taken.Feed('\r'));
  EXPECT_EQ(taken.line(), "annie");

  LineEditor edited(30);
  edited.Offer("annie");
  // A std::string, since looping over the bare literal would also feed its closing NUL. Two
  // backspaces leave "ann", then A makes "annA".
  for (char key : std::string("\b\bA\r")) edited.Feed(static_cast<std::uint8_t>(key));
  EXPECT_EQ(edited.line(), "annA");
}

TEST(CursorReport, FoundAmongOtherBytes) {
  struct Case {
    std::string bytes;
    bool found;
    int row, column;
  } cases[] = {
      {"\x1b[12;40R", true, 12, 40},   {"typed\x1b[1;2Rmore", true, 1, 2},
      {"\x1b[A\x1b[3;4R", true, 3, 4}, {"\x1b[12;40", false, 0, 0},
      {"\x1b[;4R", false, 0, 0},       {"\x1b[6n", false, 0, 0},
      {"12;40R", false, 0, 0},
  };
  for (const Case& c : cases) {
    std::optional<CursorReport> report = FindCursorReport(c.bytes);
    // Fatal on a mismatch, because the report is dereferenced below.
    ASSERT_EQ(report.has_value(), c.found) << c.bytes;
    // The zeros in the cases without a report only fill the fields and are not compared.
    if (c.found) {
      EXPECT_EQ(report->row, c.row);
      EXPECT_EQ(report->column, c.column);
    }
  }
}

}  // namespace
