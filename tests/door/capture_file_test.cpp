/*
 * Checks that what the door sends is also written to the node's capture file, and when that file
 * is opened, extended and closed. Capture begins either at start-up, through the drop record's
 * flag, or later when the sysop's Alt-Q reaches DoorPollKey; the same key switches it off again.
 * The tests write through DoorWrite or chat, close the capture or end the program, and only then
 * compare the file on disk. Where it matters, the caller's bytes are compared too, since the two
 * can differ.
 */
#include "door/output/capture_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "door/door_fixture.h"
#include "door/interaction/at_codes.h"
#include "door/interaction/key_poll.h"
#include "door/lifecycle/startup_sequence.h"
#include "door/state/door_session.h"
#include "platform/cpu.h"
#include "platform/dos_system.h"
#include "platform/machine.h"
#include "platform/rtl.h"
#include "platform/scan_codes.h"

namespace {

class CaptureFileTest : public DoorFixture {
 protected:
  // Lets the port send its output during idle calls instead of draining it directly, then takes
  // all the line has received since the start.
  std::string CallerSaw() {
    for (int i = 0; i < 400; ++i) IdleCall();
    return line().TakeOutput();
  }
  // Presses one local extended key and lets a single poll act on it. A key that ends the program
  // throws ProgramExit through here, so such tests call DoorPollKey inside RunCatching instead.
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
  // Alt-H ends the program from within the poll, so an exit must be caught here.
  ASSERT_TRUE(RunCatching([] { DoorPollKey(); }).has_value());
  EXPECT_EQ(Captured(), "first session");
}

TEST_F(CaptureFileTest, ANewCaptureFileIsKeptFromOtherUsersWhateverTheUmask) {
  drop.CaptureOn() = 1;
  // With nothing masked, the file's mode is exactly what the door asked for.
  const mode_t old = ::umask(0);
  // Kept in a variable so that the umask is restored before an assertion can leave the test.
  const bool started = Start();
  ::umask(old);
  ASSERT_TRUE(started);
  struct stat info {};
  ASSERT_EQ(::stat(CapturePath().c_str(), &info), 0);
  // The mask drops the file type bits; what remains is read and write for the owner, read for the
  // group and nothing for others.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(CaptureFileTest, AProgramThatEndsWithoutTheShutdownStillWritesItsTranscript) {
  drop.CaptureOn() = 1;
  BuildMachine();
  // Start-up runs inside the program body, which then simply returns; the text must still reach
  // the file at the program's end.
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
  // The key clears the flag in the session's own record, not in the fixture's drop.
  EXPECT_EQ(doorSession.dropRecord.CaptureOn(), 0);
  EXPECT_EQ(Captured(), "earlier\r\nlater");
}

// A capture directory on a disk that keeps no locks: the door still starts,
// the transcript still goes to the end of the file, and the sysop is told
// once on standard error, however many pieces go out.
TEST_F(CaptureFileTest, OnADiskWithoutLocksTheDoorStartsAndCapturesAndSaysSoOnce) {
  struct StandardError : OutsideHooks {
    std::string text;
    void ReportEndText(const std::string& more) override { text += more; }
  } standardError;
  rig.hooks = &standardError;
  drop.CaptureOn() = 1;
  WriteBytes(CapturePath(), "earlier", 7);
  BuildMachine();
  // Replaced between the two halves of Start: the machine must exist, and start-up must already
  // meet the failing lock.
  tm().machine().dos().linuxCalls().lock = [](int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
  };
  ASSERT_TRUE(RunStartup());
  const std::string piece(200, 'x');
  for (int i = 0; i < 3; ++i) DoorWrite(Text(piece));
  SysopKey(scan::kAltQ);
  EXPECT_EQ(Captured(), "earlier" + piece + piece + piece);
  EXPECT_EQ(Count(standardError.text, "Notice: "), 1u) << standardError.text;
  EXPECT_NE(standardError.text.find("KVCAP1.CAP: the file system keeps no locks"),
            std::string::npos);
  // rig.hooks points at the local standardError, so the machine goes before that object does.
  testMachine.reset();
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
  // Puts text on the local screen that must not turn up in the file.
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
  // Both sides' input is queued in advance because the one DoorPollKey call below runs the whole
  // chat, until the caller's "exit" ends it.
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
  // Changed after start-up, since the directory is needed only when Alt-Q opens the file.
  doorSession.hostConfig.SetCaptureDir(std::string_view((bbsDir / "nowhere").string()));
  tm().PushExtendedKey(scan::kAltQ);
  auto end = RunCatching([] { DoorPollKey(); });
  ASSERT_TRUE(end.has_value());
  // Tells a run-time error from an ordinary exit that happens to have the same code.
  EXPECT_TRUE(end->runError);
  EXPECT_EQ(end->code, 3);
}

}  // namespace
