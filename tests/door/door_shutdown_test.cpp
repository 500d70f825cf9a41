// The shutdown: the time left stored, the drop file replaced whole, the
// capture file closed, the port drained and closed with the lines up.

#include "door/lifecycle/door_shutdown.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>

#include "comm/serial.h"
#include "door/door_fixture.h"
#include "door/interaction/at_codes.h"
#include "door/interaction/time_accounting.h"
#include "door/state/door_session.h"

namespace {

// Ticks that make exactly the given whole seconds at 18.2 ticks a second.
std::uint32_t TicksFor(std::uint32_t seconds) {
  // Rounds up so that a count truncated back to seconds doesn't fall one short: 12 seconds are
  // 218.4 ticks and give 219, while 218 ticks would count as 11 seconds.
  return (seconds * 182 + 9) / 10;
}

class DoorShutdownTest : public DoorFixture {
 protected:
  // Sets the clock to an absolute point counted from the session's start, so Start() has to come
  // first and a second call replaces the first instead of adding to it.
  void Elapse(std::uint32_t seconds) {
    tm().clock().SetTicks(doorSession.doorStartTicks + TicksFor(seconds));
  }
};

TEST_F(DoorShutdownTest, WritesBackTheTimeLeftAndEveryOtherByteUnchanged) {
  drop.SetTimeLeftSeconds(600);
  drop.SetSecondName("the rest of the record");
  // Fills the tail with a running pattern of the index modulo 256, so a lost, shifted or zeroed
  // byte shows in the comparison below.
  for (std::size_t i = 1200; i < DropFileRecord::kSize; ++i)
    drop.bytes[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(Start());

  DoorAdjustTime(300);
  Elapse(120);
  // Changed in the session's copy after the start, so it can reach the file only through the
  // shutdown's write.
  doorSession.dropRecord.CarrierLostFlag() = 1;
  DoorShutdown();

  DropFileRecord written = ReadDropFile();
  // 600 seconds at the start, plus 300 granted, less 120 elapsed.
  EXPECT_EQ(written.TimeLeftSeconds(), 780);
  // The record the host wrote, with just the two expected changes, is compared over its full size.
  DropFileRecord expected = drop;
  expected.SetTimeLeftSeconds(780);
  expected.CarrierLostFlag() = 1;
  EXPECT_EQ(std::string(written.bytes, written.bytes + DropFileRecord::kSize),
            std::string(expected.bytes, expected.bytes + DropFileRecord::kSize));
}

TEST_F(DoorShutdownTest, TimeRunOutWritesZeroOrLess) {
  drop.SetTimeLeftSeconds(10);
  ASSERT_TRUE(Start());

  // Two seconds past the ten that were left. The overrun is stored as -2 and not cut to zero.
  Elapse(12);
  DoorShutdown();

  EXPECT_LE(ReadDropFile().TimeLeftSeconds(), 0);
  EXPECT_EQ(ReadDropFile().TimeLeftSeconds(), -2);
}

TEST_F(DoorShutdownTest, DrainsThePortAndClosesItWithTheLinesUp) {
  ASSERT_TRUE(Start());
  DoorWrite("goodbye");

  DoorShutdown();

  EXPECT_EQ(line().Output(), "goodbye");
  EXPECT_EQ(doorSession.port, nullptr);
  // The registry is indexed from 1, hence the loop's bounds.
  for (int slot = 1; slot <= kRegistrySlots; ++slot) EXPECT_EQ(PortRegistry[slot], nullptr);
  EXPECT_TRUE(line().dtr());
  EXPECT_TRUE(line().rts());
  // The caller has to stay connected when the host BBS takes over again, so DTR may not have
  // dropped even briefly.
  EXPECT_EQ(line().hangUps(), 0);
  // On a PC the OUT2 line gates the UART's interrupt, so low means that the closed port no longer
  // raises one.
  EXPECT_FALSE(line().out2());
}

TEST_F(DoorShutdownTest, LocalSessionWritesTheDropFileAndTouchesNoPort) {
  drop.LocalMode() = 1;
  drop.SetTimeLeftSeconds(500);
  ASSERT_TRUE(Start());
  // Taken after the start, so the comparison below covers the shutdown alone.
  bool dtrBefore = line().dtr();

  Elapse(100);
  DoorShutdown();

  EXPECT_EQ(ReadDropFile().TimeLeftSeconds(), 400);
  EXPECT_EQ(line().Output(), "");
  EXPECT_EQ(line().dtr(), dtrBefore);
  EXPECT_FALSE(line().out2());
}

TEST_F(DoorShutdownTest, CaptureFileEndsWithEverythingSent) {
  drop.LocalMode() = 1;
  drop.CaptureOn() = 1;
  ASSERT_TRUE(Start());
  DoorWrite("last words");

  DoorShutdown();

  std::string captured = ReadBytes(CapturePath());
  // A shorter capture would make the unsigned size() - 10 wrap round and substr throw, so the test
  // stops here first.
  ASSERT_GE(captured.size(), 10u);
  EXPECT_EQ(captured.substr(captured.size() - 10), "last words");
}

TEST_F(DoorShutdownTest, FailingWriteLeavesTheOldDropFileAndNothingBeside) {
  drop.SetTimeLeftSeconds(600);
  ASSERT_TRUE(Start());
  // The drop file turned read-only after the start: it cannot be replaced.
  std::filesystem::permissions(DropPath(), std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);

  // The shutdown ends the program with a run-time error here, which RunCatching hands back as a
  // value to inspect.
  std::optional<ProgramExit> end = RunCatching(DoorShutdown);

  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->runError);
  EXPECT_EQ(end->code, io_error::kAccessDenied);
  EXPECT_EQ(ReadBytes(DropPath()), std::string(drop.bytes, drop.bytes + DropFileRecord::kSize));
  // One entry in the node directory is the old drop file itself, so no half-made replacement was
  // left next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bbsDir / "node"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(DoorShutdownTest, ReplacesTheDropFileWithoutLeavingItsTemporaryName) {
  ASSERT_TRUE(Start());

  DoorShutdown();

  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(bbsDir / "node")) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(std::filesystem::file_size(DropPath()), DropFileRecord::kSize);
}

TEST_F(DoorShutdownTest, TheReplacedDropFileKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the drop file to another user needs root";
  ASSERT_TRUE(Start());
  // The host BBS runs as nobody and keeps its drop file from other users.
  ASSERT_EQ(::chown(DropPath().c_str(), 65534, 65534), 0);
  // Set after the start, so the replacement has to take owner and mode from the file it finds at
  // shutdown.
  ASSERT_EQ(::chmod(DropPath().c_str(), 0640), 0);

  DoorShutdown();

  struct stat info {};
  ASSERT_EQ(::stat(DropPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  // The mask drops the file type bits that st_mode also holds and keeps the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadDropFile().TimeLeftSeconds(), 3600);
}

}  // namespace
