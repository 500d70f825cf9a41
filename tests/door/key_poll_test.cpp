/*
 * Tests the door's key poll against a simulated machine, with keys coming from the local keyboard
 * and from the caller's serial line. A test starts a session, queues input, polls, and then checks
 * the returned character together with the shared state in doorSession and cursorKeys. A poll also
 * does the session's houskeeping, such as the time and carrier checks, so it may end the program;
 * RunCatching turns that end into a value, and the drop file shows what was saved. Serial bytes
 * move only as idle calls pass, so the helpers run some before a poll or a look at the output.
 */
#include "door/interaction/key_poll.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_fixture.h"
#include "door/state/door_session.h"
#include "platform/cpu.h"
#include "platform/scan_codes.h"

namespace {

class KeyPollTest : public DoorFixture {
 protected:
  // Lets the UART move what the caller sent into the input ring and what the
  // door sent out to the line, then takes the caller's view of it.
  std::string CallerSaw() {
    // The idle calls also move the clock on, so tick counts to compare are read after this call.
    // TakeOutput empties the line, so the next call returns only newer output.
    for (int i = 0; i < 200; ++i) IdleCall();
    return line().TakeOutput();
  }
  void CallerTypes(std::string_view bytes) {
    line().PushInput(bytes);
    for (int i = 0; i < 5; ++i) IdleCall();
  }
  // Polls until the program ends; the end, or nothing after many polls.
  std::optional<ProgramExit> PollUntilEnd(int polls = 100000) {
    // The number of polls is bounded so that a session that fails to end gives an empty result
    // instead of hanging the test.
    return RunCatching([polls] {
      for (int i = 0; i < polls; ++i) DoorPollKey();
    });
  }
};

TEST_F(KeyPollTest, NothingWaitingGivesZeroAndStillRunsTheChecks) {
  // 100 seconds is already inside the last two minutes, so the first poll has a warning to show.
  drop.SetTimeLeftSeconds(100);
  ASSERT_TRUE(Start());
  CallerSaw();
  std::uint32_t activity = doorSession.lastActivityTicks;
  std::uint32_t before = BiosTicks();

  EXPECT_EQ(DoorPollKey(), 0);

  // The time check showed the warning, the idle call let the clock move on,
  // and no key means no activity.
  EXPECT_NE(CallerSaw().find("Warning only 2 minutes left!!!"), std::string::npos);
  EXPECT_GT(BiosTicks(), before);
  EXPECT_EQ(doorSession.lastActivityTicks, activity);
}

// One cursor key in both its forms: the sequence a caller's terminal sends and the scan code of
// the local keyboard. The member pointer names the flag that both must set.
struct CursorCase {
  const char* name;
  const char* sequence;
  std::uint8_t scanCode;
  std::uint8_t CursorKeyFlags::*flag;
};

const CursorCase kCursorCases[] = {
    {"Up", "\x1b[A", scan::kUp, &CursorKeyFlags::keyUp},
    {"Down", "\x1b[B", scan::kDown, &CursorKeyFlags::keyDown},
    {"Right", "\x1b[C", scan::kRight, &CursorKeyFlags::keyRight},
    {"Left", "\x1b[D", scan::kLeft, &CursorKeyFlags::keyLeft},
    {"Home", "\x1b[H", scan::kHome, &CursorKeyFlags::keyHome},
    {"End", "\x1b[K", scan::kEnd, &CursorKeyFlags::keyEnd},
};

// The flags are 0 or 1, so their sum counts them. Together with the check of one flag, a sum of 1
// proves that no other is set.
int FlagsSet() {
  const CursorKeyFlags& f = cursorKeys;
  return f.keyUp + f.keyDown + f.keyRight + f.keyLeft + f.keyHome + f.keyEnd;
}

TEST_F(KeyPollTest, CursorKeysFromEitherSideSetTheirFlagForOnePoll) {
  ASSERT_TRUE(Start());
  for (const CursorCase& c : kCursorCases) {
    SCOPED_TRACE(c.name);
    CallerTypes(c.sequence);
    EXPECT_EQ(DoorPollKey(), '\x1b');
    EXPECT_EQ(cursorKeys.*c.flag, 1);
    EXPECT_EQ(FlagsSet(), 1);

    tm().PushExtendedKey(c.scanCode);
    // The same flag results from either side, but the returned character differs: ESC for the
    // caller's sequence, zero for a local extended key.
    EXPECT_EQ(DoorPollKey(), 0);
    EXPECT_EQ(cursorKeys.*c.flag, 1);
    EXPECT_EQ(FlagsSet(), 1);

    // A poll with nothing waiting clears the flags, so a door must read them before it polls
    // again.
    EXPECT_EQ(DoorPollKey(), 0);
    EXPECT_EQ(FlagsSet(), 0);
  }
}

TEST_F(KeyPollTest, EscWithOtherCharactersConsumesAllThree) {
  ASSERT_TRUE(Start());
  // The Z is no known key, yet it is consumed with ESC and the bracket. Only the q is left for the
  // next poll.
  CallerTypes("\x1b[Zq");
  EXPECT_EQ(DoorPollKey(), '\x1b');
  EXPECT_EQ(FlagsSet(), 0);
  EXPECT_EQ(DoorPollKey(), 'q');
}

TEST_F(KeyPollTest, LoneEscGivesUpAfterAboutHalfASecond) {
  ASSERT_TRUE(Start());
  // Nothing follows the ESC, so the poll waits for the rest of a sequence, gives up and returns
  // the ESC as a plain key.
  CallerTypes("\x1b");
  std::uint32_t before = BiosTicks();
  EXPECT_EQ(DoorPollKey(), '\x1b');
  EXPECT_EQ(FlagsSet(), 0);
  EXPECT_GE(BiosTicks() - before, kEscSequenceWaitTicks);
  // A few ticks of slack, since the calls around the wait may move the clock too.
  EXPECT_LE(BiosTicks() - before, kEscSequenceWaitTicks + 3);
}

TEST_F(KeyPollTest, CarrierLossWhileWaitingForAnEscSequenceEndsTheSession) {
  ASSERT_TRUE(Start());
  // The sequence lacks its last character, and with the carrier gone it can't arrive. This single
  // poll has to end the session rather than return.
  CallerTypes("\x1b[");
  line().SetCarrier(false);
  auto end = RunCatching([] { DoorPollKey(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(ReadDropFile().CarrierLostFlag(), 1);
}

TEST_F(KeyPollTest, CarrierLossWritesTheFlagAndExitsZero) {
  ASSERT_TRUE(Start());
  line().SetCarrier(false);
  // The loss need not be noticed by the very first poll, but fifty must be enough.
  auto end = PollUntilEnd(50);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  EXPECT_FALSE(end->runError);
  DropFileRecord written = ReadDropFile();
  EXPECT_EQ(written.CarrierLostFlag(), 1);
  EXPECT_EQ(written.UserName(), "ALICE CALLER");
}

TEST_F(KeyPollTest, LocalEscIsAKeyOutsideChatAndEndsChatInside) {
  ASSERT_TRUE(Start());
  tm().PushKey('\x1b');
  EXPECT_EQ(DoorPollKey(), '\x1b');
  // Outside chat the ESC is passed to the door as an ordinary key, so it isn't marked as handled.
  EXPECT_EQ(doorSession.sysopKeyHandled, 0);
  EXPECT_EQ(doorSession.localKeySeen, 1);

  CallerSaw();
  // Sets the chat state directly, so the ESC below meets an active chat without one having been
  // run.
  doorSession.chatActive = 1;
  tm().PushKey('\x1b');
  EXPECT_EQ(DoorPollKey(), '\x1b');
  EXPECT_EQ(doorSession.chatActive, 0);
  EXPECT_EQ(doorSession.sysopKeyHandled, 1);
  EXPECT_EQ(CallerSaw(), "\r\n\nEnding Chat.\r\n");
}

TEST_F(KeyPollTest, LocalKeyWinsAndTheCallersCharacterWaitsForTheNextPoll) {
  ASSERT_TRUE(Start());
  CallerTypes("c");
  tm().PushKey('L');
  // Both sides have a key waiting. The local one is returned first, and the caller's stays in the
  // input ring and isn't lost. localKeySeen tells the door which side the latest key came from.
  EXPECT_EQ(DoorPollKey(), 'L');
  EXPECT_EQ(doorSession.localKeySeen, 1);
  EXPECT_EQ(DoorPollKey(), 'c');
  EXPECT_EQ(doorSession.localKeySeen, 0);
}

TEST_F(KeyPollTest, LocalSessionNeverTouchesThePort) {
  drop.LocalMode() = 1;
  ASSERT_TRUE(Start());
  EXPECT_EQ(doorSession.port, nullptr);
  line().PushInput("xyz");
  // With a port in use this would end the session. Here the polls below must carry on as if there
  // were no line at all.
  line().SetCarrier(false);
  tm().PushKey('k');
  EXPECT_EQ(DoorPollKey(), 'k');
  // The UART itself holds one byte in its receiver; a program that read it
  // would make it take the next one from the line.
  const std::size_t pending = line().PendingInput();
  EXPECT_GE(pending, 2u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(DoorPollKey(), 0);
  EXPECT_EQ(line().PendingInput(), pending);
  EXPECT_EQ(line().Output(), "");
  EXPECT_FALSE(line().out2());
}

TEST_F(KeyPollTest, LocalSessionStillEndsAtTheTimeLimit) {
  drop.LocalMode() = 1;
  drop.SetTimeLeftSeconds(30);
  ASSERT_TRUE(Start());
  // The idle calls inside the polls drive the clock. The 30 seconds are about 546 ticks, well
  // within the default number of polls.
  auto end = PollUntilEnd();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  EXPECT_LE(ReadDropFile().TimeLeftSeconds(), 0);
}

TEST_F(KeyPollTest, UnlistedExtendedKeysChangeNothing) {
  ASSERT_TRUE(Start());
  CallerSaw();
  for (std::uint8_t code : {scan::kInsert, scan::kDelete, scan::kF2, scan::kAltF1}) {
    SCOPED_TRACE(static_cast<int>(code));
    // A copy of the whole record, since other extended keys change time and flags in it and a
    // stray change could land anywhere.
    DropFileRecord recordBefore = doorSession.dropRecord;
    std::uint32_t activity = doorSession.lastActivityTicks;
    tm().PushExtendedKey(code);
    EXPECT_EQ(DoorPollKey(), 0);
    EXPECT_EQ(FlagsSet(), 0);
    EXPECT_EQ(doorSession.sysopKeyHandled, 0);
    EXPECT_EQ(doorSession.lastActivityTicks, activity);
    EXPECT_EQ(std::memcmp(recordBefore.bytes, doorSession.dropRecord.bytes, DropFileRecord::kSize),
              0);
  }
  EXPECT_EQ(CallerSaw(), "");
}

TEST_F(KeyPollTest, CallersKeysCountAsActivity) {
  ASSERT_TRUE(Start());
  // Moves the clock away from the start-up tick, so the value checked below can't be left over
  // from the start.
  for (int i = 0; i < 50; ++i) IdleCall();
  CallerTypes("\x1b[A");
  EXPECT_EQ(DoorPollKey(), '\x1b');
  EXPECT_EQ(doorSession.lastActivityTicks, BiosTicks());
}

TEST_F(KeyPollTest, PgUpAndPgDnMoveTheTimeByFiveMinutes) {
  ASSERT_TRUE(Start());
  tm().PushExtendedKey(scan::kPgUp);
  DoorPollKey();
  EXPECT_EQ(doorSession.dropRecord.TimeLeftSeconds(), 3900);
  tm().PushExtendedKey(scan::kPgDn);
  // One poll takes one key, so two queued keys need two polls: 3900 less twice 300 gives 3300.
  tm().PushExtendedKey(scan::kPgDn);
  DoorPollKey();
  DoorPollKey();
  EXPECT_EQ(doorSession.dropRecord.TimeLeftSeconds(), 3300);
}

TEST_F(KeyPollTest, PgDnBelowFiveMinutesEndsTheSessionInTheSamePollWithoutAWarning) {
  drop.SetTimeLeftSeconds(250);
  ASSERT_TRUE(Start());
  CallerSaw();
  // Takes 300 seconds from 250. The time is then below zero, so the session ends at once even
  // though it also passed the two-minute mark.
  tm().PushExtendedKey(scan::kPgDn);
  auto end = RunCatching([] { DoorPollKey(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(CallerSaw().find("Warning"), std::string::npos);
  EXPECT_LE(ReadDropFile().TimeLeftSeconds(), 0);
}

TEST_F(KeyPollTest, AltATogglesTheTerminalModeBothWays) {
  // Starts from ASC so that the two key presses cover both directions.
  drop.SetGraphics("ASC");
  ASSERT_TRUE(Start());
  ASSERT_EQ(doorSession.graphicsMode, "ASC");
  tm().PushExtendedKey(scan::kAltA);
  DoorPollKey();
  EXPECT_EQ(doorSession.graphicsMode, "ANS");
  tm().PushExtendedKey(scan::kAltA);
  DoorPollKey();
  EXPECT_EQ(doorSession.graphicsMode, "ASC");
  EXPECT_EQ(doorSession.dropRecord.Graphics(), "ASC");
}

TEST_F(KeyPollTest, AltSCFToggleTheHostFlags) {
  // A value other than 0 or 1 counts as on, so toggling it must give 0 and not flip a single bit.
  drop.FlagC() = 5;
  ASSERT_TRUE(Start());
  for (std::uint8_t code : {scan::kAltS, scan::kAltC, scan::kAltF}) tm().PushExtendedKey(code);
  for (int i = 0; i < 3; ++i) DoorPollKey();
  EXPECT_EQ(doorSession.dropRecord.FlagS(), 1);
  EXPECT_EQ(doorSession.dropRecord.FlagC(), 0);
  EXPECT_EQ(doorSession.dropRecord.FlagF(), 1);
}

class ExitKeyTest : public KeyPollTest, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(ExitKeyTest, WritesTheDropFileAndExitsZero) {
  ASSERT_TRUE(Start());
  // Set in the session's copy only, so finding it in the file shows that the exit wrote the
  // current record.
  doorSession.dropRecord.FlagS() = 1;
  tm().PushExtendedKey(GetParam());
  auto end = RunCatching([] { DoorPollKey(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  DropFileRecord written = ReadDropFile();
  EXPECT_EQ(written.FlagS(), 1);
  // The sysop ended the session with the line intact, so the host must not take this for a lost
  // carrier.
  EXPECT_EQ(written.CarrierLostFlag(), 0);
  EXPECT_GT(written.TimeLeftSeconds(), 3500);
}

INSTANTIATE_TEST_SUITE_P(AltHAndAltX, ExitKeyTest, ::testing::Values(scan::kAltH, scan::kAltX),
                         [](const auto& info) {
                           return std::string(info.param == scan::kAltH ? "AltH" : "AltX");
                         });

// Macros 1 to 10 belong to Shift with F1 to F10, and 11 to 20 to Ctrl with the same keys. The
// cases take both ends of each range.
TEST_F(KeyPollTest, MacroKeysWriteTheirMacroAndMarkTheKeyHandled) {
  config.SetSysopMacro(1, "first");
  config.SetSysopMacro(10, "tenth");
  config.SetSysopMacro(11, "eleventh");
  config.SetSysopMacro(20, "last@X");
  drop.SetGraphics("ASC");
  ASSERT_TRUE(Start());
  CallerSaw();
  // Macros go through the markup: the cut-short colour code at the end of
  // the last one is consumed, not shown.
  const struct {
    std::uint8_t code;
    const char* sent;
  } cases[] = {
      {scan::kShiftF1, "first"},
      {scan::kShiftF10, "tenth"},
      {scan::kCtrlF1, "eleventh"},
      {scan::kCtrlF10, "last"},
  };
  for (const auto& [code, sent] : cases) {
    SCOPED_TRACE(sent);
    tm().PushExtendedKey(code);
    EXPECT_EQ(DoorPollKey(), 0);
    EXPECT_EQ(doorSession.sysopKeyHandled, 1);
    EXPECT_EQ(CallerSaw(), sent);
    // The next poll clears it again.
    DoorPollKey();
    EXPECT_EQ(doorSession.sysopKeyHandled, 0);
  }
}

TEST_F(KeyPollTest, F1RunsChatAndLeavesTheKeyHandled) {
  drop.SetGraphics("ASC");
  ASSERT_TRUE(Start());
  tm().PushExtendedKey(scan::kF1);
  // Chat runs inside the poll that sees the first F1. The second has to be queued beforehand, as
  // it is what ends the chat and lets the poll return.
  tm().PushExtendedKey(scan::kF1);
  EXPECT_EQ(DoorPollKey(), 0);
  EXPECT_EQ(doorSession.chatActive, 0);
  EXPECT_EQ(doorSession.sysopKeyHandled, 1);
  std::string saw = CallerSaw();
  EXPECT_NE(saw.find("This is Sysop, How can I help you?"), std::string::npos);
  EXPECT_NE(saw.find("Ending Chat."), std::string::npos);
}

}  // namespace
