// @-code translation: colour codes in both modes against the remembered
// background, tokens, the clear-screen token, and what DoorWrite leaves.

#include "door/interaction/at_codes.h"

#include <gtest/gtest.h>

#include "door/door_fixture.h"
#include "door/state/door_session.h"
#include "platform/console.h"
#include "platform/cpu.h"

namespace {

class AtCodesTest : public DoorFixture {
 protected:
  // Starts the door in the given graphics mode and throws away whatever start-up sent, so that the
  // next CallerBytes returns only what the test itself wrote.
  void StartIn(const char* graphics) {
    drop.SetGraphics(graphics);
    ASSERT_TRUE(Start());
    CallerBytes();
  }
};

// One DoorWrite from a known state. The caller's bytes and the local attribute are checked
// separately because a code can change one without the other.
struct ColourCase {
  const char* name;
  const char* text;
  const char* graphics;
  const char* remembered;  // lastBackground before the call
  std::uint8_t before;     // local attribute before the call
  std::string caller;      // bytes sent to the caller
  std::uint8_t after;      // local attribute after the call
  // Characters counted as shown; colour codes add nothing, so "ab@X1Ecd" gives 4.
  std::uint8_t visible;
};

class ColourCodeTest : public AtCodesTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourCodeTest, SendsTheStringsAndSetsTheLocalAttribute) {
  const ColourCase& c = GetParam();
  StartIn(c.graphics);
  // Set after start-up, so that nothing start-up left behind can influence the case.
  lastBackground = std::string_view(c.remembered);
  ConsoleSetTextAttr(c.before);

  DoorWrite(c.text);

  EXPECT_EQ(CallerBytes(), c.caller);
  EXPECT_EQ(ConsoleTextAttr(), c.after);
  EXPECT_EQ(doorSession.visibleCount, c.visible);
}

// Both background strings begin with a reset (0), which also turns bold off. The cases below
// depend on that.
const std::string kBg0 = "\x1b[0m";
const std::string kBg1 = "\x1b[0;34;44m";

// "@X1E" sends background 1, then bright foreground E, and leaves 0x1E. A bright foreground makes
// the door forget the background, so "@X08@X07" sends kBg0 twice; without the second reset the
// grey would stay bold. After a plain foreground the same background is skipped, as in "@X07@X03".
// A skipped background leaves the local one alone too: with "1" remembered, "@X1E" turns 0x07 into
// 0x0E. Each digit is judged by itself: "@X0a" changes only the background (0x1E to 0x0E), "@X8F"
// only the foreground (0x1E to 0x1F).
INSTANTIATE_TEST_SUITE_P(
    Cases, ColourCodeTest,
    ::testing::Values(
        ColourCase{"BlueYellow", "@X1E", "ANS", "", 0x07, kBg1 + "\x1b[1;33m", 0x1E, 0},
        ColourCase{"BrightForgetsBackground", "@X1E@X1B", "ANS", "", 0x07,
                   kBg1 + "\x1b[1;33m" + kBg1 + "\x1b[1;36m", 0x1B, 0},
        ColourCase{"SameBackgroundNotResent", "@X07@X03", "ANS", "", 0x07,
                   kBg0 + "\x1b[37m\x1b[36m", 0x03, 0},
        ColourCase{"DarkGreyThenGrey", "@X08@X07", "ANS", "", 0x07,
                   kBg0 + "\x1b[1;30m" + kBg0 + "\x1b[37m", 0x07, 0},
        ColourCase{"LightGreenThenGrey", "@X0A@X07", "ANS", "", 0x07,
                   kBg0 + "\x1b[1;32m" + kBg0 + "\x1b[37m", 0x07, 0},
        ColourCase{"RememberedBackgroundSkipped", "@X1E", "ANS", "1", 0x07, "\x1b[1;33m", 0x0E, 0},
        ColourCase{"LowerCaseX", "@x07", "ANS", "", 0x1E, kBg0 + "\x1b[37m", 0x07, 0},
        ColourCase{"LowerCaseForegroundIgnored", "@X0a", "ANS", "", 0x1E, kBg0, 0x0E, 0},
        ColourCase{"BadBackgroundIgnored", "@X8F", "ANS", "", 0x1E, "\x1b[0;1m", 0x1F, 0},
        ColourCase{"BothInvalid", "@X9Z", "ANS", "", 0x1E, "", 0x1E, 0},
        ColourCase{"ForegroundClearsBlink", "@X17", "ANS", "", 0x8E, kBg1 + "\x1b[37m", 0x17, 0},
        ColourCase{"AsciiDropsCodes", "ab@X1Ecd", "ASC", "", 0x07, "abcd", 0x07, 4},
        ColourCase{"AsciiForAnythingButAns", "@X1E", "ans", "", 0x07, "", 0x07, 0},
        ColourCase{"CutAfterBackground", "ab@X1", "ANS", "", 0x07, "ab" + kBg1, 0x17, 2},
        ColourCase{"CutAfterX", "ab@X", "ANS", "", 0x07, "ab", 0x07, 2},
        ColourCase{"TextBetweenCodes", "@X1Ehi@X07!", "ANS", "", 0x07,
                   kBg1 + "\x1b[1;33mhi" + kBg0 + "\x1b[37m!", 0x07, 3}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

TEST_F(AtCodesTest, ColourCodesChangeTheRememberedBackgroundOnlyInAnsiMode) {
  StartIn("ASC");

  DoorWrite("@X1E");

  // A remembered background is its digit as text, such as "1" in the table above, so a stored one
  // would give a length above zero.
  EXPECT_EQ(lastBackground.Length(), 0);
}

struct TokenCase {
  const char* name;
  const char* text;
  const char* shown;
  std::uint8_t visible;
};

class TokenTest : public AtCodesTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, ShowsTheTokenUpperCasedAndRewritten) {
  StartIn("ANS");

  DoorWrite(GetParam().text);

  EXPECT_EQ(CallerBytes(), GetParam().shown);
  EXPECT_EQ(tm().RowText(1), GetParam().shown);
  EXPECT_EQ(doorSession.visibleCount, GetParam().visible);
}

// A token ends at a space, the next @ or the end of the text, and upper-casing stops there. In
// "@NAME:B7 x" the part from the colon through the closing space becomes a single @, giving
// "@NAME@x". In "@A:B:C@" each colon leaves its own @.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenTest,
    ::testing::Values(TokenCase{"RunsToTheSpace", "mail a@b now", "mail a@B now", 12},
                      TokenCase{"RunsToTheNextAt", "@user@x", "@USER@x", 7},
                      TokenCase{"RunsToTheEnd", "say @hi", "say @HI", 7},
                      TokenCase{"DoubleAt", "@@", "@@", 2},
                      TokenCase{"FinalAtIsOrdinary", "end@", "end@", 4},
                      TokenCase{"ClsWithSpaceIsNoClear", "@CLS @", "@CLS @", 6},
                      TokenCase{"OptionCutsAtTheColon", "@NAME:B7 x", "@NAME@x", 7},
                      TokenCase{"OneAtPerColon", "@A:B:C@", "@A@@", 4},
                      TokenCase{"ColonWithoutOptionStays", "@T:X@", "@T:X@", 5}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST_F(AtCodesTest, ClearScreenTokenClearsBothScreensInEitherMode) {
  for (const char* graphics : {"ANS", "ASC"}) {
    for (bool statusLine : {false, true}) {
      for (const char* token : {"@CLS@", "@cls@", "@Cls:a3@"}) {
        SCOPED_TRACE(std::string(graphics) + (statusLine ? " status " : " ") + token);
        drop.StatusLineOn() = statusLine ? 1 : 0;
        // BuildMachine appends TORVIK on each start, so without this the entries would pile up
        // over the rounds.
        rig.environment.clear();
        StartIn(graphics);
        DoorWrite("old text\r");
        CallerBytes();
        // Non-zero beforehand, so the zero below proves that the clear resets it.
        doorSession.linesSincePause = 5;

        DoorWrite(Text(token) + "new");

        EXPECT_EQ(CallerBytes(), "\x1b[2Jnew");
        // With the status line on, cleared text starts at row 3 instead of row 1.
        int top = statusLine ? 3 : 1;
        EXPECT_EQ(tm().RowText(top), "new");
        EXPECT_EQ(tm().RowText(top + 1), "");
        EXPECT_EQ(doorSession.cursorX, 4);
        EXPECT_EQ(doorSession.cursorY, top);
        EXPECT_EQ(doorSession.linesSincePause, 0);
        // Counts "new" alone, neither the token nor the earlier write.
        EXPECT_EQ(doorSession.visibleCount, 3);
        // Removes the old machine before the next round; the assignment in BuildMachine would
        // otherwise construct the new one while the old still exists.
        testMachine.reset();
      }
    }
  }
}

TEST_F(AtCodesTest, EscapeSequencesInTheTextGoOutUnchangedAndShowLiterally) {
  StartIn("ANS");
  ConsoleSetTextAttr(0x07);

  DoorWrite("\x1b[31mX");

  EXPECT_EQ(CallerBytes(), "\x1b[31mX");
  // Six cells: ESC, [, 3, 1, m and X. The local screen does not interpret the sequence, so the
  // attribute stays 0x07 and all six count as visible.
  EXPECT_EQ(tm().Row(1).substr(0, 6), "\x1b[31mX");
  EXPECT_EQ(ConsoleTextAttr(), 0x07);
  EXPECT_EQ(doorSession.visibleCount, 6);
}

TEST_F(AtCodesTest, LineEndsCountAsVisible) {
  StartIn("ANS");

  DoorWriteLine("ab");

  EXPECT_EQ(CallerBytes(), "ab\r\n");
  EXPECT_EQ(doorSession.visibleCount, 4);
}

TEST_F(AtCodesTest, LeavesTheNormalCursorAtTheTrackedPosition) {
  StartIn("ANS");

  DoorWrite("\rabc");

  // The CR alone moves the local cursor to row 2, and three characters then leave it in column 4.
  EXPECT_EQ(ConsoleWhereX(), 4);
  EXPECT_EQ(ConsoleWhereY(), 2);
  Registers regs;
  // BIOS video function 03h returns the cursor shape in CX, start line in CH and end line in CL.
  regs.SetAh(0x03);
  Intr(0x10, regs);
  EXPECT_EQ(regs.cx, 0x0607);
}

TEST_F(AtCodesTest, PauseMarkWaitsForAKeyAndIsNotShown) {
  StartIn("ASC");
  // Queued before the write, because DoorWrite does not return from the pause until it gets a key.
  tm().PushKey(' ');

  DoorWrite("a\x01z");

  std::string sent = CallerBytes();
  // Only the ends are compared, which leaves room for anything the pause itself sends between
  // them.
  EXPECT_EQ(sent.front(), 'a');
  EXPECT_EQ(sent.back(), 'z');
  EXPECT_EQ(sent.find('\x01'), std::string::npos);
  EXPECT_FALSE(ConsoleKeyPressed());
}

}  // namespace
