/*
 * Runs the paged file display, the pause and the word splitter, the first two inside a started
 * door with a scripted caller on the line. A test adjusts the drop file, calls Open(), and queues
 * the caller's answers before it starts the display, because DoorShowFile and DoorPause return
 * only when they are done. What the caller received is then compared byte for byte or searched for
 * prompts, and doorSession.moreStop tells whether the display was stopped.
 */
#include "door/interaction/paged_display.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/door_fixture.h"
#include "door/state/door_session.h"
#include "platform/cpu.h"
#include "platform/scan_codes.h"

namespace {

const std::string kMore = "(Pause)...More(Y/n/ns)? ";
const std::string kPause = "(Pause)...Space to Resume: ";

// Wiping a prompt takes one kErase for each character: 24 for kMore and 27 for kPause, plus one
// for each echoed character of the answer.
std::string Erases(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += kErase;
  return out;
}

std::string Lines(int first, int last) {
  std::string text;
  for (int i = first; i <= last; ++i) text += std::to_string(i) + "\r\n";
  return text;
}

class PagedDisplayTest : public DoorFixture {
 protected:
  // Only fills in the drop file. The door starts in Open(), so a test can still change the page
  // length before that.
  void SetUp() override {
    drop.SetGraphics("ASC");
    drop.PageLength() = 3;
  }
  void Open() {
    ASSERT_TRUE(Start());
    CallerSaw();
  }
  std::string CallerSaw() {
    for (int i = 0; i < 400; ++i) IdleCall();
    return line().TakeOutput();
  }
  void CallerTypes(std::string_view bytes) {
    line().PushInput(bytes);
    for (int i = 0; i < 5; ++i) IdleCall();
  }
  Text MakeFile(const std::string& contents, const char* fileName = "show.txt") {
    std::filesystem::path path = bbsDir / fileName;
    WriteBytes(path, contents.data(), contents.size());
    return Text(path.string());
  }
};

TEST_F(PagedDisplayTest, MissingFileShowsNothing) {
  Open();
  DoorShowFile(Text((bbsDir / "none.txt").string()), false);
  EXPECT_EQ(CallerSaw(), "");
}

TEST_F(PagedDisplayTest, EmptyFileShowsOneEmptyLine) {
  Open();
  DoorShowFile(MakeFile(""), false);
  EXPECT_EQ(CallerSaw(), "\r\n");
}

TEST_F(PagedDisplayTest, FileOfExactlyOnePageEndsAfterItsMorePrompt) {
  Open();
  Text name = MakeFile(Lines(1, 3));
  CallerTypes("y\r");
  DoorShowFile(name, false);
  // The prompt comes although no line follows it, and the 25 erases cover its 24 characters and
  // the echoed "y".
  EXPECT_EQ(CallerSaw(), Lines(1, 3) + kMore + "y" + Erases(25));
  EXPECT_EQ(doorSession.moreStop, 0);
}

TEST_F(PagedDisplayTest, PageLengthZeroOrOnePromptsAfterEveryLine) {
  for (std::uint8_t pageLength : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(pageLength));
    drop.PageLength() = pageLength;
    rig.environment.clear();
    // The door is started twice in one test, so the machine of the earlier start is dropped before
    // Open() runs again.
    testMachine.reset();
    Open();
    Text name = MakeFile(Lines(1, 3));
    CallerTypes("\r\r\r");
    DoorShowFile(name, false);
    std::string prompt = kMore + Erases(24);
    EXPECT_EQ(CallerSaw(), "1\r\n" + prompt + "2\r\n" + prompt + "3\r\n" + prompt);
  }
}

TEST_F(PagedDisplayTest, NoPagingShowsNoPromptHoweverLong) {
  drop.PageLength() = 5;
  Open();
  DoorShowFile(MakeFile(Lines(1, 300)), true);
  std::string saw = CallerSaw();
  EXPECT_EQ(saw, Lines(1, 300));
}

struct AnswerCase {
  const char* typed;
  bool stops;
  int prompts;  // in a file of 6 lines, 2 to a page
};

TEST_F(PagedDisplayTest, MoreAnswers) {
  const AnswerCase cases[] = {
      {"n", true, 1}, {"N", true, 1},  {" n", true, 1},  {"y", false, 3},  {"Y", false, 3},
      {"", false, 3}, {"x", false, 3}, {"ns", false, 1}, {"NS", false, 1}, {"nx", false, 3},
  };
  drop.PageLength() = 2;
  Open();
  Text name = MakeFile(Lines(1, 6));
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.typed);
    // One answer for each prompt that the display should show.
    std::string answers;
    for (int i = 0; i < c.prompts; ++i) answers += std::string(c.typed) + "\r";
    CallerTypes(answers);
    ASSERT_FALSE(RunCatching([&] { DoorShowFile(name, false); }).has_value());
    std::string saw = CallerSaw();
    EXPECT_EQ(Count(saw, kMore), static_cast<std::size_t>(c.prompts));
    EXPECT_EQ(saw.find("3\r\n") == std::string::npos, c.stops);
    // A stopped case leaves moreStop set, yet the next case must show its file in full, so an old
    // stop must not carry over into a new display.
    EXPECT_EQ(doorSession.moreStop != 0, c.stops);
    EXPECT_EQ(line().PendingInput(), 0u);
  }
}

TEST_F(PagedDisplayTest, ClearScreenStartsANewPage) {
  Open();
  Text name = MakeFile("a\r\nb\r\n@CLS@\r\nc\r\nd\r\ne\r\n");
  CallerTypes("\r");
  DoorShowFile(name, false);
  std::string saw = CallerSaw();
  EXPECT_EQ(Count(saw, kMore), 1u);
  // The count restarts at the @CLS@ line: its own line end, c and d make the page of three.
  // Without the restart, prompts would follow both the @CLS@ line and e.
  EXPECT_NE(saw.find("\x1b[2J\r\nc\r\nd\r\n" + kMore), std::string::npos);
}

TEST_F(PagedDisplayTest, PauseMarkPausesMidDisplayAndRestartsTheCount) {
  Open();
  Text name = MakeFile("a\r\nb\x01\r\nc\r\nd\r\n");
  CallerTypes(" \r");
  DoorShowFile(name, false);
  std::string saw = CallerSaw();
  // After the pause the rest of b's line, c and d make three lines, so the More prompt follows d.
  // With the old count it would have come after c.
  EXPECT_EQ(saw, "a\r\nb" + kPause + Erases(27) + "\r\nc\r\nd\r\n" + kMore + Erases(24));
}

TEST_F(PagedDisplayTest, CtrlCStopsFromTheTenthLine) {
  struct {
    const char* typed;
    int lastLine;
  } const cases[] = {
      {"\x03", 10},   // typed during the first lines, seen after the 10th
      {"x\x03", 11},  // a key ahead of it is taken after the 10th
  };
  Open();
  Text name = MakeFile(Lines(1, 20));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastLine);
    CallerTypes(c.typed);
    DoorShowFile(name, true);
    EXPECT_EQ(CallerSaw(), Lines(1, c.lastLine));
    EXPECT_EQ(doorSession.moreStop, 1);
  }
}

TEST_F(PagedDisplayTest, LocalCtrlCReplacesTheCallersKey) {
  Open();
  Text name = MakeFile(Lines(1, 20));
  CallerTypes("x");
  tm().PushKey('\x03');
  DoorShowFile(name, true);
  EXPECT_EQ(CallerSaw(), Lines(1, 10));
}

TEST_F(PagedDisplayTest, PauseIgnoresOtherKeysAndEndsAtSpaceOrEnter) {
  Open();
  for (const char* typed : {"ab ", "q\r"}) {
    SCOPED_TRACE(typed);
    CallerTypes(typed);
    DoorPause();
    EXPECT_EQ(CallerSaw(), kPause + Erases(27));
    EXPECT_EQ(line().PendingInput(), 0u);
  }
}

TEST_F(PagedDisplayTest, MacroKeyEndsThePauseAndTheMacroIsErased) {
  Open();
  doorSession.hostConfig.SetSysopMacro(1, "HELLO");
  doorSession.linesSincePause = 7;
  tm().PushExtendedKey(scan::kShiftF1);
  DoorPause();
  // The macro ends the pause, and only its own five characters are erased; the prompt stays.
  EXPECT_EQ(CallerSaw(), kPause + "HELLO" + Erases(5));
  EXPECT_EQ(doorSession.linesSincePause, 0);
}

TEST_F(PagedDisplayTest, CursorIsVisibleAtTheTrackedPositionAfterADisplay) {
  drop.StatusLineOn() = 1;
  Open();
  doorSession.cursorY = 1;
  DoorShowFile(MakeFile("abc\r\nde"), true);
  Registers regs;
  // BIOS video function 3 returns the cursor's shape in CH and CL and its zero-based row and
  // column in DH and DL, hence the + 1 in the comparisons.
  regs.SetAh(0x03);
  Intr(0x10, regs);
  EXPECT_EQ(regs.Ch(), 0x06);
  EXPECT_EQ(regs.Cl(), 0x07);
  EXPECT_EQ(regs.Dl() + 1, doorSession.cursorX);
  EXPECT_EQ(regs.Dh() + 1, doorSession.cursorY);
  // Raised below the status line before the first line was drawn.
  EXPECT_EQ(tm().RowText(3), "abc");
  EXPECT_EQ(tm().RowText(4), "de");
}

TEST_F(PagedDisplayTest, FileIsReadThroughTheDisplayBuffer) {
  Open();
  std::string contents;
  while (contents.size() < 6000) contents += "a line of the menu screen\r\n";
  DoorShowFile(MakeFile(contents), true);
  ASSERT_EQ(CallerSaw(), contents);
  // One read brought the whole file into the buffer.
  EXPECT_EQ(std::memcmp(displayBuffer, contents.data(), contents.size()), 0);
  EXPECT_EQ(displayBuffer[contents.size()], 0);
}

TEST_F(PagedDisplayTest, ReadOnlyFileIsARunTimeError) {
  Open();
  Text name = MakeFile("text\r\n");
  // Only the write permission goes. The file could still be read, yet showing it ends in run-time
  // error 5, access denied.
  std::filesystem::permissions(bbsDir / "show.txt", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  auto end = RunCatching([&] { DoorShowFile(name, true); });
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->runError);
  EXPECT_EQ(end->code, 5);
}

TEST(SplitWordsTest, FirstWord) {
  const std::string longWord(150, 'w');
  const struct {
    std::string text;
    bool upperCase;
    std::string word;
  } cases[] = {
      {"", true, ""},
      {"    ", true, ""},
      {" n", true, "N"},
      {"ns more", true, "NS"},
      {"ab cd", false, "ab"},
      {"  xY\xe9z  ", true, "XY\xe9Z"},
      {longWord, false, std::string(100, 'w')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Leading spaces are skipped, the word ends at the next space and is cut at 100 characters,
    // and upper-casing leaves the byte 0xE9 as it is.
    SplitWords(Text(c.text), c.upperCase);
    EXPECT_EQ(firstWord.Str(), c.word);
  }
}

}  // namespace
