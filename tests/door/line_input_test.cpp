/*
 * Tests the door's line editor: which keys enter the text, which are echoed, and what ends the
 * input. The fixture starts a plain-text session and discards the start-up output, so what
 * CallerSaw returns later is the editor's own output. Tests queue complete input first, because
 * the editing call returns only when something ends the input, and then compare the returned text
 * with the echo.
 */
#include "door/interaction/line_input.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_fixture.h"
#include "door/state/door_session.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/scan_codes.h"

namespace {

class LineInputTest : public DoorFixture {
 protected:
  // The session is already running when a test body begins, so a later change to drop or config
  // comes too late. Tests change doorSession instead.
  void SetUp() override {
    drop.SetGraphics("ASC");
    ASSERT_TRUE(Start());
    CallerSaw();
  }
  std::string CallerSaw() {
    for (int i = 0; i < 200; ++i) IdleCall();
    return line().TakeOutput();
  }
};

struct InputCase {
  const char* name;
  std::string keys;  // what the caller types, ending in Enter
  std::uint8_t maxLength;
  std::string line;
  std::string echo;  // what the caller receives back
};

// "abcd" with a limit of 3 stores and echoes abc and drops the d, so the backspace removes the c
// and leaves "ab". Some literals are split because a hex escape takes every hex digit after it:
// "\x18c" would be one character.
const InputCase kInputCases[] = {
    {"EnterOnEmptyLine", "\r", 10, "", "\r\n"},
    {"MaxLengthZeroTakesNothing", "abc\r", 0, "", "\r\n"},
    {"PastMaxLengthNeitherStoredNorEchoed", "abcd\b\r", 3, "ab", "abc" + kErase + "\r\n"},
    {"BackspaceOnEmptyLineSendsNothing", "\bx\r", 5, "x", "x\r\n"},
    {"CtrlXOnEmptyLineSendsNothing", "\x18\r", 5, "", "\r\n"},
    {"CtrlXErasesEveryCharacter",
     "ab\x18"
     "c\r",
     5, "c", "ab" + kErase + kErase + "c\r\n"},
    {"DelIsAnOrdinaryCharacter", "a\x7f\r", 5, "a\x7f", "a\x7f\r\n"},
    {"HighCharactersAsTheyCome", "\x80\xfe\r", 5, "\x80\xfe", "\x80\xfe\r\n"},
    {"CursorKeysAreIgnored", "a\x1b[Ab\r", 5, "ab", "ab\r\n"},
    {"OtherControlsAreIgnored",
     "a\t\n\x03"
     "b\r",
     5, "ab", "ab\r\n"},
    {"AtCodesStayPlainText", "@X1E\r", 10, "@X1E", "@X1E\r\n"},
};

TEST_F(LineInputTest, KeySequences) {
  for (const InputCase& c : kInputCases) {
    SCOPED_TRACE(c.name);
    line().PushInput(c.keys);
    Text got = DoorInputLine(c.maxLength);
    EXPECT_EQ(got.Str(), c.line);
    // Taking the output also empties it, so the next case starts with a clean line.
    EXPECT_EQ(CallerSaw(), c.echo);
  }
}

TEST_F(LineInputTest, InputFieldLeavesEnterUnechoed) {
  line().PushInput("ab\r");
  EXPECT_EQ(DoorInputField(5), "ab");
  EXPECT_EQ(CallerSaw(), "ab");
}

TEST_F(LineInputTest, EnterMovesTheLocalCursorToTheNextLine) {
  // Without a status line the window is the whole screen, so this row compares directly with the
  // tracked cursorY.
  std::uint8_t row = ConsoleWhereY();
  tm().PushKeys("hi\r");
  DoorInputLine(5);
  EXPECT_EQ(doorSession.cursorX, 1);
  EXPECT_EQ(doorSession.cursorY, row + 1);
}

TEST_F(LineInputTest, MacroKeyEndsTheInputWithTheTextSoFar) {
  doorSession.hostConfig.SetSysopMacro(1, "MACRO");
  tm().PushKeys("ab");
  tm().PushExtendedKey(scan::kShiftF1);
  // These keys stay unread: the macro has already ended the input, without the line break that
  // Enter would send.
  tm().PushKeys("cd\r");
  EXPECT_EQ(DoorInputLine(10), "ab");
  EXPECT_EQ(CallerSaw(), "abMACRO");
}

}  // namespace
