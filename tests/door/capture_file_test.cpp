#include "door/output/capture_file.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_fixture.h"
#include "door/interaction/at_codes.h"
#include "door/interaction/key_poll.h"
#include "door/lifecycle/startup_sequence.h"
#include "door/state/door_session.h"
#include "platform/cpu.h"
#include "platform/rtl.h"
#include "platform/scan_codes.h"

namespace {

class CaptureFileTest : public DoorFixture {
 protected:
  std::string CallerSaw() {
    for (int i = 0; i < 400; ++i) IdleCall();
    return line().TakeOutput();
  }
  void SysopKey(std::uint8_t scanCode) {
    tm().PushExtendedKey(scanCode);
    DoorPollKey();
  }
  std::string Captured() { return ReadBytes(CapturePath()); }
};

TEST_F(CaptureFileTest, CaptureOnAtStartCreatesTheFileAndShutdownClosesIt) {
  drop.CaptureOn() = 1;
  ASSERT_TRUE(Start());
  EXPECT_TRUE(std::filesystem::exists(CapturePath()));
  DoorWrite("first session");
  tm().PushExtendedKey(scan::kAltH);
  ASSERT_TRUE(RunCatching([] { DoorPollKey(); }).has_value());
  EXPECT_EQ(Captured(), "first session");
}

TEST_F(CaptureFileTest, AProgramThatEndsWithoutTheShutdownStillWritesItsTranscript) {
  drop.CaptureOn() = 1;
  BuildMachine();
  int code = RunProgram([] {
    DoorLayersStartup();
    DoorWrite("a door's own goodbye");
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Captured(), "a door's own goodbye");
}

TEST_F(CaptureFileTest, AnExistingFileIsAppendedTo) {
  drop.CaptureOn() = 1;
  WriteBytes(CapturePath(), "earlier\r\n", 9);
  ASSERT_TRUE(Start());
  DoorWrite("later");
  SysopKey(scan::kAltQ);
  EXPECT_EQ(doorSession.dropRecord.CaptureOn(), 0);
  EXPECT_EQ(Captured(), "earlier\r\nlater");
}

TEST_F(CaptureFileTest, AltQTwiceClosesAndReopensForAppending) {
  ASSERT_TRUE(Start());
  DoorWrite("not captured");
  SysopKey(scan::kAltQ);
  EXPECT_EQ(doorSession.dropRecord.CaptureOn(), 1);
  DoorWrite("one ");
  SysopKey(scan::kAltQ);
  DoorWrite("off again ");
  SysopKey(scan::kAltQ);
  DoorWrite("two");
  SysopKey(scan::kAltQ);
  EXPECT_EQ(Captured(), "one two");
}

TEST_F(CaptureFileTest, HoldsWhatTheCallerWasSentAndNothingLocal) {
  drop.CaptureOn() = 1;
  drop.StatusLineOn() = 1;
  ASSERT_TRUE(Start());
  DoorWrite("@X1Ehi");
  DoorWrite("a\bb");
  SysopKey(scan::kAltQ);
  EXPECT_EQ(Captured(), "\x1b[0;34;44m\x1b[1;33mhia\bb");
  // The port got the BS as BS, space, BS; the file holds the one byte.
  EXPECT_EQ(CallerSaw(), "\x1b[0;34;44m\x1b[1;33mhia\b \bb");
}

TEST_F(CaptureFileTest, AsciiModeCapturesNoColourSequences) {
  drop.CaptureOn() = 1;
  drop.SetGraphics("ASC");
  ASSERT_TRUE(Start());
  DoorWrite("@X1Ehi@X07!");
  SysopKey(scan::kAltQ);
  EXPECT_EQ(Captured(), "hi!");
}

TEST_F(CaptureFileTest, ChatIsCapturedWithBothSides) {
  drop.CaptureOn() = 1;
  drop.SetGraphics("ASC");
  ASSERT_TRUE(Start());
  line().PushInput("from caller\rexit\r");
  tm().PushExtendedKey(scan::kF1);
  tm().PushKeys("from sysop\r");
  DoorPollKey();
  SysopKey(scan::kAltQ);
  EXPECT_EQ(Captured(),
            "\r\n\nThis is Sysop, How can I help you?\r\nfrom sysop\r\nfrom caller\r\nexit\r\n"
            "\r\n\nEnding Chat.\r\n");
}

TEST_F(CaptureFileTest, LocalSessionIsCapturedToo) {
  drop.CaptureOn() = 1;
  drop.LocalMode() = 1;
  ASSERT_TRUE(Start());
  DoorWrite("local");
  SysopKey(scan::kAltQ);
  EXPECT_EQ(Captured(), "local");
}

TEST_F(CaptureFileTest, MissingDirectoryIsARunTimeError) {
  ASSERT_TRUE(Start());
  doorSession.hostConfig.SetCaptureDir(std::string_view((bbsDir / "nowhere").string()));
  tm().PushExtendedKey(scan::kAltQ);
  auto end = RunCatching([] { DoorPollKey(); });
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->runError);
  EXPECT_EQ(end->code, 3);
}

}  // namespace
