/*
 * Runs chats between the sysop's keyboard and the caller's line and checks the bytes the caller
 * receives. A chat runs inside the DoorPollKey call that takes F1, so the keys of both sides are
 * queued beforehand and normally include something that ends it: a second F1, Esc, or EXIT alone
 * on a line. ChatWith() does this and returns what followed the greeting. WrapChatLine, which
 * decides what is carried to the next line, is also called directly.
 */
#include "door/interaction/sysop_chat.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_fixture.h"
#include "door/interaction/key_poll.h"
#include "door/state/door_session.h"
#include "platform/cpu.h"
#include "platform/scan_codes.h"

namespace {

const std::string kGreeting = "\r\n\nThis is Sysop, How can I help you?\r\n";
const std::string kEnded = "\r\n\nEnding Chat.\r\n";
const std::string kSysopColour = "\x1b[32m";
const std::string kCallerColour = "\x1b[35m";

class SysopChatTest : public DoorFixture {
 protected:
  void SetUp() override { drop.SetGraphics("ASC"); }
  void Open() {
    ASSERT_TRUE(Start());
    CallerSaw();
  }
  std::string CallerSaw() {
    for (int i = 0; i < 400; ++i) IdleCall();
    return line().TakeOutput();
  }
  // F1, then the sysop's keys; the chat runs inside the poll that sees F1
  // and is over when it returns.
  std::string ChatWith(std::string_view sysopKeys, std::string_view callerKeys = {},
                       bool endWithF1 = true) {
    line().PushInput(callerKeys);
    tm().PushExtendedKey(scan::kF1);
    tm().PushKeys(sysopKeys);
    if (endWithF1) tm().PushExtendedKey(scan::kF1);
    EXPECT_FALSE(RunCatching([] { DoorPollKey(); }).has_value());
    EXPECT_EQ(doorSession.chatActive, 0);
    std::string saw = CallerSaw();
    EXPECT_EQ(saw.rfind(kGreeting, 0), 0u) << "starts with the greeting";
    // Keeps substr within the string when less than a greeting arrived; the check above has then
    // already failed the test.
    return saw.substr(std::min(saw.size(), kGreeting.size()));
  }
};

TEST_F(SysopChatTest, ExitAloneOnALineEndsTheChatFromEitherSide) {
  Open();
  for (const char* word : {"EXIT", "exit", "ExIt"}) {
    SCOPED_TRACE(word);
    std::string typed = std::string(word) + "\r";
    // The Enter in the typed text is sent as "\r\n", hence the extra "\n" before the notice.
    EXPECT_EQ(ChatWith(typed, {}, false), typed + "\n" + kEnded);
    EXPECT_EQ(ChatWith({}, typed, false), typed + "\n" + kEnded);
  }
}

TEST_F(SysopChatTest, ExitWithMoreOnTheLineDoesNotEndIt) {
  Open();
  std::string saw = ChatWith("EXIT \rEXITS\r");
  // A trailing space or one more letter keeps a line from counting as EXIT, so the closing F1 is
  // what ends this chat.
  EXPECT_EQ(saw, "EXIT \r\nEXITS\r\n" + kEnded);
  EXPECT_EQ(Count(saw, "Ending Chat."), 1u);
}

TEST_F(SysopChatTest, EndNoticeHasTheGreyCodeOnlyAfterExit) {
  drop.SetGraphics("ANS");
  Open();
  std::string byExit = ChatWith("exit\r", {}, false);
  EXPECT_NE(byExit.find("\r\n\n\x1b[37mEnding Chat."), std::string::npos) << byExit;
  for (bool byF1 : {true, false}) {
    SCOPED_TRACE(byF1);
    line().PushInput("");
    tm().PushExtendedKey(scan::kF1);
    if (byF1) {
      tm().PushExtendedKey(scan::kF1);
    } else {
      // Esc ends the chat just as F1 does, and neither sends the grey code.
      tm().PushKey('\x1b');
    }
    DoorPollKey();
    EXPECT_EQ(doorSession.chatActive, 0);
    std::string saw = CallerSaw();
    ASSERT_GE(saw.size(), kEnded.size());
    EXPECT_EQ(saw.substr(saw.size() - kEnded.size()), kEnded);
    EXPECT_EQ(saw.find("\x1b[37m"), std::string::npos);
  }
}

TEST_F(SysopChatTest, SidesAreColouredOnlyWhenTheyAlternate) {
  drop.SetGraphics("ANS");
  Open();
  std::string saw = ChatWith("hi", "yo\rexit\r", false);
  // The first code also sends the background, which nothing had sent yet.
  EXPECT_EQ(saw, "\x1b[0m" + kSysopColour + "hi" + kCallerColour +
                     "yo\r\nexit\r\n\r\n\n\x1b[37mEnding Chat.\r\n");
}

TEST_F(SysopChatTest, AsciiModeSendsNoColourCodes) {
  Open();
  std::string saw = ChatWith("hi", "yo\rexit\r", false);
  EXPECT_EQ(saw, "hiyo\r\nexit\r\n" + kEnded);
}

TEST_F(SysopChatTest, EditingKeys) {
  Open();
  // A backspace with nothing typed still sends one erase, and Ctrl-X sends one for each of the
  // three characters on the line.
  const struct {
    const char* name;
    std::string keys;
    std::string echo;
  } cases[] = {
      {"BackspaceOnEmptyLineStillErases", "\b", kErase},
      {"BackspaceDropsTheLastCharacter", "ab\bc\r", "ab" + kErase + "c\r\n"},
      {"CtrlXErasesTheLine", "abc\x18", "abc" + kErase + kErase + kErase},
      {"ControlsAreIgnored", std::string("a\x01\x1a\nb", 5), "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChatWith(c.keys), c.echo + kEnded);
  }
}

TEST_F(SysopChatTest, TabPadsToTheNextStopBelowColumn79) {
  Open();
  for (std::size_t length : {0u, 5u, 72u, 78u, 79u}) {
    SCOPED_TRACE(length);
    std::string typed(length, 'a');
    // Stops lie 8 columns apart: 5 characters get 3 spaces, 72 get 8, and 78 get 2 to reach column
    // 80. At 79 the tab adds nothing.
    std::size_t spaces = length < 79 ? (length / 8 + 1) * 8 - length : 0;
    EXPECT_EQ(ChatWith(typed + "\t"), typed + std::string(spaces, ' ') + kEnded);
  }
}

TEST_F(SysopChatTest, OneLongWordRunsOnWithoutANewLine) {
  Open();
  // With no space in the line there is no word to carry over, so nothing is erased and no line end
  // is sent before Enter.
  std::string word(85, 'w');
  EXPECT_EQ(ChatWith(word + "\r"), word + "\r\n" + kEnded);
}

TEST_F(SysopChatTest, LastWordWrapsToTheNextLine) {
  Open();
  std::string start(70, 'a');
  // The 70 letters, the space and "bcdefghi" fill 79 columns. "j" is the 80th character and causes
  // the wrap before it is echoed, so nine characters are erased, not ten.
  std::string saw = ChatWith(start + " bcdefghij");
  // The space and "bcdefghi" (9 characters on the screens) are erased, and
  // the word starts the new line.
  EXPECT_EQ(
      saw, start + " bcdefghi" +
               [] {
                 std::string e;
                 for (int i = 0; i < 9; ++i) e += kErase;
                 return e;
               }() +
               "\r\nbcdefghij" + kEnded);
}

TEST_F(SysopChatTest, CharacterAfterATabToColumn80IsKept) {
  Open();
  std::string start(72, 'a');
  // The tab fills the line to 80, and "z" then becomes the start of a new stored line without a
  // line end being sent. The backspace can therefore still remove it before "q".
  EXPECT_EQ(ChatWith(start + "\tz\bq"), start + std::string(8, ' ') + "z" + kErase + "q" + kEnded);

  Text full(start + std::string(8, ' ') + "z");
  EXPECT_FALSE(WrapChatLine(full));
  EXPECT_EQ(full, "z");
}

TEST_F(SysopChatTest, WrapChatLineCases) {
  Open();
  const struct {
    const char* name;
    std::string line;
    // True when a word moves to the next line, and the line is then left holding that word. An
    // 80-character line with nothing to move is emptied, and a shorter line stays as it is.
    bool wraps;
    std::string after;
  } cases[] = {
      {"ShortLine", "abc def", false, "abc def"},
      {"EightiethIsASpace", std::string(79, 'a') + " ", false, ""},
      {"NoSpaceAtAll", std::string(80, 'a'), false, ""},
      {"SpaceAtTheStart", std::string(1, ' ') + std::string(79, 'a'), true, std::string(79, 'a')},
      {"SpaceAt79", std::string(78, 'a') + " b", true, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Text line(c.line);
    EXPECT_EQ(WrapChatLine(line), c.wraps);
    EXPECT_EQ(line.Str(), c.after);
  }
}

TEST_F(SysopChatTest, ChatSetsChattedAndClearsPaged) {
  drop.PagedFlag() = 1;
  Open();
  ChatWith({});
  EXPECT_EQ(doorSession.dropRecord.ChattedFlag(), 1);
  EXPECT_EQ(doorSession.dropRecord.PagedFlag(), 0);
}

TEST_F(SysopChatTest, SysopKeysKeepWorkingDuringChat) {
  Open();
  doorSession.hostConfig.SetSysopMacro(2, "[macro]");
  line().PushInput("");
  tm().PushExtendedKey(scan::kF1);
  // The next code after Shift-F1 belongs to macro 2. It and PgUp are handled inside the chat,
  // before the last F1 closes it.
  tm().PushExtendedKey(scan::kShiftF1 + 1);
  tm().PushExtendedKey(scan::kPgUp);
  tm().PushExtendedKey(scan::kF1);
  DoorPollKey();
  EXPECT_NE(CallerSaw().find("[macro]"), std::string::npos);
  EXPECT_EQ(doorSession.dropRecord.TimeLeftSeconds(), 3900);
}

TEST_F(SysopChatTest, InactivityNeverEndsAChatButTheTimeLimitDoes) {
  drop.SetTimeLeftSeconds(400);
  Open();
  // No closing key follows, so only a limit can end the chat. An end after 300 idle seconds would
  // leave about 100 of the 400 seconds in the drop file, not zero or less.
  tm().PushExtendedKey(scan::kF1);
  auto end = RunCatching([] { DoorPollKey(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  // The session ran out of time, well past the 300 idle seconds.
  EXPECT_LE(ReadDropFile().TimeLeftSeconds(), 0);
}

}  // namespace
