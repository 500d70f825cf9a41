/*
 * Runs the DOS file, environment and time calls against a real directory on the host that serves
 * as drive C:. A test plants files from the Linux side through `drive_`, acts through the `Dos...`
 * calls by handle, and then reads the result back from the Linux side, so both the returned error
 * code and the bytes on disk are checked. The fixture joins the two: its machine is built from the
 * drive's options and shares the drive with any second machine a test makes. Most names are
 * spelled in one case on disk and another in the call, so the lookup that ignores case is
 * exercised nearly throughout. The last test needs no drive and builds its own machine around a
 * recording hook.
 */
#include "platform/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_system.h"
#include "platform/machine.h"
#include "rig/linux_drive.h"
#include "rig/rig.h"

namespace {

namespace fs = std::filesystem;

class DosTest : public ::testing::Test {
 protected:
  // The directory is made in lower case while the tests ask for C:\BBS, so reaching it at all
  // depends on the lookup ignoring case.
  DosTest() : rig_(Options(drive_)) { fs::create_directory(drive_.root() / "bbs"); }

  // Static because the constructor calls it before `rig_` exists; one test also calls it again to
  // start a second machine on the same drive.
  static RigOptions Options(const LinuxDrive& drive) {
    RigOptions options = drive.Options();
    options.environment.emplace_back("TORVIK", "C:\\BBS");
    options.commandLine = {"3", "prompt"};
    return options;
  }

  // Makes one read from the handle's current position, so it returns at most 256 bytes and, after
  // a seek, only what follows. The check is an EXPECT because a fatal ASSERT cannot be used in a
  // function that returns a value.
  std::string ReadAll(std::uint16_t handle) {
    char buffer[256];
    std::uint16_t actual = 0;
    EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, actual), dos_error::kOk);
    return std::string(buffer, actual);
  }

  // Must stay above `rig_`: members are built in the order they are declared, and the machine's
  // options come from the drive. Destruction runs in reverse, so the machine ends while its
  // directory is still there.
  LinuxDrive drive_{"dos"};
  TestMachine rig_;
};

TEST_F(DosTest, NamesFindFilesIgnoringCaseAndDoubledSeparators) {
  drive_.Write("bbs/config.3", "node three");
  drive_.Write("vornhald.dat", "rumours");
  std::string bbs = (drive_.root() / "bbs").string();
  struct Case {
    std::string name;
    std::uint16_t error;
  };
  // A missing last part gives file not found, while a missing directory, or a file used as one,
  // gives path not found. `C:BBS\CONFIG.3` has no backslash after the colon, so it is relative to
  // the drive's current directory, here still the root. The name of 300 letters is refused as a
  // name rather than reported as missing.
  const Case cases[] = {
      {"C:\\BBS\\\\CONFIG.3", dos_error::kOk},
      {"c:/bbs/Config.3", dos_error::kOk},
      {"C:BBS\\CONFIG.3", dos_error::kOk},
      {"C:\\VORNHALD.DAT", dos_error::kOk},
      {bbs + "\\CONFIG.3", dos_error::kOk},  // no drive: the host path as it stands
      {"C:\\BBS\\CONFIG.4", dos_error::kFileNotFound},
      {"C:\\NOBBS\\CONFIG.3", dos_error::kPathNotFound},
      {"C:\\BBS\\CONFIG.3\\CONFIG.3", dos_error::kPathNotFound},  // a file is no directory
      {"D:\\CONFIG.3", dos_error::kPathNotFound},                 // DOOR_DRIVE_D unset
      {"", dos_error::kFileNotFound},
      {"C:\\" + std::string(300, 'A'), dos_error::kInvalidName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t handle = 0;
    ASSERT_EQ(DosOpen(c.name.c_str(), kOpenRead, handle), c.error);
    if (c.error == dos_error::kOk) {
      // Handles 0 to 2 are the standard ones, so a file opened here gets 3 or higher.
      EXPECT_GE(handle, 3);
      EXPECT_FALSE(ReadAll(handle).empty());
      EXPECT_EQ(DosClose(handle), dos_error::kOk);
    }
  }
  std::string linuxPath;
  // The result carries the spelling found on disk, not the one asked for: CONFIG.3 comes back as
  // config.3.
  ASSERT_EQ(DosLinuxPath("C:\\BBS\\\\CONFIG.3", linuxPath), dos_error::kOk);
  EXPECT_EQ(fs::path(linuxPath), drive_.root() / "bbs" / "config.3");
}

// Linux lets root write whatever the permission bits say, so under root a plain host open would
// succeed here. The refusal has to come from the file's mode itself.
TEST_F(DosTest, ReadOnlyFileRefusesWritingEvenForRoot) {
  fs::path file = drive_.root() / "bbs" / "KVDOOR.3";
  drive_.Write(file, "drop");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  std::uint16_t handle = 0;
  // 0x42 is read and write access (2 in the low three bits) with sharing mode 4, deny none, in
  // bits 4 to 6. The access has to be taken from the low bits alone for this to be refused like
  // plain `kOpenReadWrite`.
  for (std::uint8_t mode : {kOpenWrite, kOpenReadWrite, std::uint8_t{0x42}}) {
    SCOPED_TRACE(int{mode});
    EXPECT_EQ(DosOpen("C:\\BBS\\KVDOOR.3", mode, handle), dos_error::kAccessDenied);
  }
  EXPECT_EQ(DosCreate("C:\\BBS\\KVDOOR.3", 0, handle), dos_error::kAccessDenied);
  // On Linux removing a file needs write permission on its directory only, so this refusal too is
  // a DOS rule that the host would not enforce.
  EXPECT_EQ(DosDelete("C:\\BBS\\KVDOOR.3"), dos_error::kAccessDenied);
  EXPECT_EQ(drive_.Read(file), "drop");

  ASSERT_EQ(DosOpen("C:\\BBS\\KVDOOR.3", kOpenRead, handle), dos_error::kOk);
  EXPECT_EQ(ReadAll(handle), "drop");
  std::uint16_t actual = 0;
  // Here the file did open, so it is the handle's own access that refuses the write.
  EXPECT_EQ(DosWrite(handle, "x", 1, actual), dos_error::kAccessDenied);
  EXPECT_EQ(DosClose(handle), dos_error::kOk);

  std::uint8_t attributes = 0;
  ASSERT_EQ(DosGetAttributes("C:\\BBS\\KVDOOR.3", attributes), dos_error::kOk);
  // Only these two bits are compared; other attributes, such as archive, may be set or not.
  EXPECT_EQ(attributes & (kAttrReadOnly | kAttrDirectory), kAttrReadOnly);
}

TEST_F(DosTest, DirectoryIsNoFile) {
  std::uint8_t attributes = 0;
  ASSERT_EQ(DosGetAttributes("C:\\BBS", attributes), dos_error::kOk);
  EXPECT_NE(attributes & kAttrDirectory, 0);
  EXPECT_EQ(DosGetAttributes("C:\\BBS\\NONE", attributes), dos_error::kFileNotFound);

  std::uint16_t handle = 0;
  EXPECT_EQ(DosOpen("C:\\BBS", kOpenRead, handle), dos_error::kAccessDenied);
  // A directory is recognised in spite of the trailing backslash, and gives access denied, not
  // path not found.
  EXPECT_EQ(DosCreate("C:\\bbs\\", 0, handle), dos_error::kAccessDenied);
}

TEST_F(DosTest, CreateWriteSeekReadAndCut) {
  std::uint16_t handle = 0;
  ASSERT_EQ(DosCreate("C:\\BBS\\NEW.TXT", 0, handle), dos_error::kOk);
  std::uint16_t actual = 0;
  ASSERT_EQ(DosWrite(handle, "hello world", 11, actual), dos_error::kOk);
  EXPECT_EQ(actual, 11);

  std::uint32_t position = 0;
  // Five back from the end of 11 bytes is position 6, where "world" begins. Reading it leaves the
  // handle at 11, so the next step has to seek again before it cuts.
  ASSERT_EQ(DosSeek(handle, -5, kSeekEnd, position), dos_error::kOk);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(ReadAll(handle), "world");
  // A write of no bytes cuts the file at the current position.
  ASSERT_EQ(DosSeek(handle, 5, kSeekStart, position), dos_error::kOk);
  ASSERT_EQ(DosWrite(handle, "", 0, actual), dos_error::kOk);
  EXPECT_EQ(DosSeek(handle, 0, kSeekCurrent, position), dos_error::kOk);
  // Origins run from 0 to 2 (start, current, end); 3 is the first value past them.
  EXPECT_EQ(DosSeek(handle, 0, 3, position), dos_error::kInvalidFunction);
  EXPECT_EQ(DosCommit(handle), dos_error::kOk);
  EXPECT_EQ(DosClose(handle), dos_error::kOk);
  EXPECT_EQ(DosClose(handle), dos_error::kInvalidHandle);
  // The new name keeps the spelling it was created with.
  EXPECT_EQ(drive_.Read("bbs/NEW.TXT"), "hello");

  EXPECT_EQ(DosCreate("C:\\NOBBS\\NEW.TXT", 0, handle), dos_error::kPathNotFound);
  // The low bits of the mode hold 0, 1 or 2 for read, write or both. 3 is no access code and is
  // refused although the file exists.
  EXPECT_EQ(DosOpen("C:\\BBS\\NEW.TXT", 0x03, handle), dos_error::kInvalidAccessCode);
}

// The handle for appending asks for it at the open itself, where a network
// file system's client passes it on; every write then goes to the end,
// wherever the handle was moved to.
TEST_F(DosTest, AnAppendingHandleAsksForAppendWhenItOpens) {
  // Static so that the lambda below can reach it without a capture. It outlives a run of the test,
  // hence the clear before use.
  static std::vector<int> opened;
  opened.clear();
  // Records the flags and passes the call on to the real `open`, so the file operations that
  // follow still act on the disk. The replacement stays in place for this machine, which lets the
  // second half of the test use it too.
  rig_.machine().dos().linuxCalls().open = [](const char* path, int flags) {
    opened.push_back(flags);
    return ::open(path, flags);
  };
  drive_.Write("vornhald.dat", "old\r\n");
  std::uint16_t handle = 0;
  ASSERT_EQ(rig_.machine().dos().OpenForAppend("C:\\VORNHALD.DAT", handle), dos_error::kOk);
  ASSERT_EQ(opened.size(), 1u);
  // The mask leaves out flags the test has no opinion on. Access must be read and write, not write
  // only.
  EXPECT_EQ(opened[0] & (O_ACCMODE | O_APPEND), O_RDWR | O_APPEND);
  std::uint32_t position = 0;
  // Moves to the start on purpose: without `O_APPEND` the five new bytes would land on the five
  // old ones and leave just "new\r\n".
  ASSERT_EQ(DosSeek(handle, 0, kSeekStart, position), dos_error::kOk);
  std::uint16_t actual = 0;
  ASSERT_EQ(DosWrite(handle, "new\r\n", 5, actual), dos_error::kOk);
  EXPECT_EQ(DosClose(handle), dos_error::kOk);
  EXPECT_EQ(drive_.Read("vornhald.dat"), "old\r\nnew\r\n");

  // An ordinary open for reading and writing writes where it is.
  ASSERT_EQ(DosOpen("C:\\VORNHALD.DAT", kOpenReadWrite, handle), dos_error::kOk);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[1] & O_APPEND, 0);
  EXPECT_EQ(DosClose(handle), dos_error::kOk);
}

// A bare Linux rename to KVDOOR.3 would leave kvdoor.3 beside it, two files that DOS names cannot
// tell apart. The target is therefore matched ignoring case, and its existing spelling is kept.
TEST_F(DosTest, RenameReplacesTheTargetOfAnyCase) {
  drive_.Write("bbs/kvdoor.3", "old record");
  drive_.Write("bbs/KVDOOR.NEW", "new record");

  ASSERT_EQ(DosRename("C:\\BBS\\KVDOOR.NEW", "C:\\BBS\\KVDOOR.3"), dos_error::kOk);
  EXPECT_EQ(drive_.Read("bbs/kvdoor.3"), "new record");
  // One entry left means the source name is gone and no second spelling of the target appeared.
  EXPECT_EQ(std::distance(fs::directory_iterator(drive_.root() / "bbs"), fs::directory_iterator()),
            1);

  EXPECT_EQ(DosRename("C:\\BBS\\GONE", "C:\\BBS\\KVDOOR.3"), dos_error::kFileNotFound);
  // The failed rename must leave its source alone, which the first delete below confirms by
  // succeeding.
  EXPECT_EQ(DosRename("C:\\BBS\\KVDOOR.3", "C:\\NOBBS\\KVDOOR.3"), dos_error::kPathNotFound);
  EXPECT_EQ(DosDelete("C:\\BBS\\KVDOOR.3"), dos_error::kOk);
  EXPECT_EQ(DosDelete("C:\\BBS\\KVDOOR.3"), dos_error::kFileNotFound);
}

TEST_F(DosTest, WritesNeverGoThroughASymbolicLink) {
  // Someone who may write the BBS directory plants links to the sysop's files.
  fs::path sysopFile = drive_.root() / "bashrc";
  drive_.Write(sysopFile, "the sysop's own");
  fs::create_symlink(sysopFile, drive_.root() / "bbs" / "KVCAP1.CAP");
  // A link to nothing: a create that followed it would make the file `nowhere`, which is looked
  // for at the end.
  fs::create_symlink(drive_.root() / "nowhere", drive_.root() / "bbs" / "KVDOOR.1");

  // Opened through the link in any mode, the handle reads but never writes.
  std::uint16_t handle = 0;
  for (std::uint8_t mode : {kOpenWrite, kOpenReadWrite, std::uint8_t{0x42}}) {
    SCOPED_TRACE(int{mode});
    // The open itself succeeds even for a writing mode; the refusal comes only with the write.
    // Callers therefore cannot take a successful open as leave to write.
    ASSERT_EQ(DosOpen("C:\\BBS\\KVCAP1.CAP", mode, handle), dos_error::kOk);
    std::uint16_t actual = 0;
    EXPECT_EQ(DosWrite(handle, "caller's text", 13, actual), dos_error::kAccessDenied);
    EXPECT_EQ(DosWrite(handle, "", 0, actual), dos_error::kAccessDenied);  // no cut either
    if (mode != kOpenWrite) {
      EXPECT_EQ(ReadAll(handle), "the sysop's own");
    }
    EXPECT_EQ(DosClose(handle), dos_error::kOk);
  }
  // Starts at a value no open would give, to show that a refused open leaves the caller's handle
  // variable untouched.
  std::uint16_t appending = 0xFFFF;
  EXPECT_EQ(rig_.machine().dos().OpenForAppend("C:\\BBS\\KVCAP1.CAP", appending),
            dos_error::kAccessDenied);
  EXPECT_EQ(appending, 0xFFFF);
  for (const char* name : {"C:\\BBS\\KVCAP1.CAP", "C:\\BBS\\KVDOOR.1"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DosCreate(name, 0, handle), dos_error::kAccessDenied);
    EXPECT_EQ(DosCreateReplacement(name, handle), dos_error::kAccessDenied);
  }
  EXPECT_EQ(drive_.Read(sysopFile), "the sysop's own");
  EXPECT_FALSE(fs::exists(drive_.root() / "nowhere"));
  // Just the two links remain, so the refused replacements left no new file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(drive_.root() / "bbs"), fs::directory_iterator()),
            2);

  // The text file's Append refuses it at the open.
  TextFile capture;
  Assign(capture, "C:\\BBS\\KVCAP1.CAP");
  // `Append` reports failure as a run error, which `RunErrorCode` catches and returns as a number
  // to compare.
  EXPECT_EQ(RunErrorCode([&] { Append(capture); }), io_error::kAccessDenied);
  EXPECT_EQ(drive_.Read(sysopFile), "the sysop's own");
}

TEST_F(DosTest, ReplacementAppearsWholeAtCloseUnderAnUnguessableNameOfTheSameShape) {
  drive_.Write("bbs/kvdoor.12", "old record");
  std::uint16_t handle = 0;
  ASSERT_EQ(DosCreateReplacement("C:\\BBS\\KVDOOR.12", handle), dos_error::kOk);
  std::uint16_t actual = 0;
  ASSERT_EQ(DosWrite(handle, "new record", 10, actual), dos_error::kOk);

  // Meanwhile the old record is in place, and the new one beside it has a
  // name of random letters and digits with the old name's length and dot.
  EXPECT_EQ(drive_.Read("bbs/kvdoor.12"), "old record");
  std::vector<std::string> during = Entries(drive_.root() / "bbs");
  ASSERT_EQ(during.size(), 2u);
  // The new name is random, so it is found as whichever entry is not the old one.
  std::string newName = during[0] == "kvdoor.12" ? during[1] : during[0];
  // KVDOOR.12 has nine characters with the dot at index 6, counted from 0, and the new name must
  // match both.
  EXPECT_EQ(newName.size(), 9u);
  EXPECT_EQ(newName.find('.'), 6u) << newName;
  EXPECT_EQ(newName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789."), std::string::npos)
      << newName;

  ASSERT_EQ(DosClose(handle), dos_error::kOk);
  EXPECT_EQ(Entries(drive_.root() / "bbs"), std::vector<std::string>{"kvdoor.12"});
  EXPECT_EQ(drive_.Read("bbs/kvdoor.12"), "new record");

  // Two replacements of one name never share a new file.
  std::uint16_t first = 0, second = 0;
  ASSERT_EQ(DosCreateReplacement("C:\\BBS\\KVDOOR.12", first), dos_error::kOk);
  ASSERT_EQ(DosCreateReplacement("C:\\BBS\\KVDOOR.12", second), dos_error::kOk);
  // The old record and two separate new files make three; a shared new file would make two.
  EXPECT_EQ(Entries(drive_.root() / "bbs").size(), 3u);
  EXPECT_EQ(DosClose(first), dos_error::kOk);
  EXPECT_EQ(DosClose(second), dos_error::kOk);

  // A name made afresh, and the DOS refusals: directory, read-only file,
  // missing directory.
  ASSERT_EQ(DosCreateReplacement("C:\\BBS\\FRESH", handle), dos_error::kOk);
  ASSERT_EQ(DosClose(handle), dos_error::kOk);
  // Closing without a single write still puts the file in place, empty.
  EXPECT_EQ(drive_.Read("bbs/FRESH"), "");
  // Taking away the owner's write permission makes the file read-only in the DOS sense, and the
  // refusal comes when the replacement is created, not at its close.
  fs::permissions(drive_.root() / "bbs" / "FRESH", fs::perms::owner_write,
                  fs::perm_options::remove);
  EXPECT_EQ(DosCreateReplacement("C:\\BBS\\FRESH", handle), dos_error::kAccessDenied);
  EXPECT_EQ(DosCreateReplacement("C:\\BBS", handle), dos_error::kAccessDenied);
  EXPECT_EQ(DosCreateReplacement("C:\\NOBBS\\KVDOOR.1", handle), dos_error::kPathNotFound);
}

TEST_F(DosTest, FailedOrUnfinishedReplacementLeavesTheOldFileAndNothingBeside) {
  drive_.Write("bbs/KVDOOR.1", "old record");
  {
    // The machine ends with the replacement still open.
    TestMachine other(Options(drive_));
    std::uint16_t handle = 0;
    ASSERT_EQ(DosCreateReplacement("C:\\BBS\\KVDOOR.1", handle), dos_error::kOk);
    std::uint16_t actual = 0;
    ASSERT_EQ(DosWrite(handle, "half", 4, actual), dos_error::kOk);
  }
  EXPECT_EQ(Entries(drive_.root() / "bbs"), std::vector<std::string>{"KVDOOR.1"});

  // On a full disk the record goes over the old one in place where that
  // needs no more room, and otherwise the old one is put back whole.
  SmallDisk disk(drive_.root() / "bbs" / "full");
  // Where no small disk can be mounted the rest is skipped; the check of the unfinished
  // replacement above has already run.
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  // Both old records have to be written before `Fill`, which leaves no room for new ones.
  drive_.Write("bbs/full/KVDOOR.1", std::string(1453, 'o'));
  drive_.Write("bbs/full/KVDOOR.2", "old record");
  disk.Fill();
  struct Case {
    const char* name;
    std::size_t size;  // of the new content
    std::uint16_t closeResult;
    std::string after;
  };
  // The same size fits over the old record; 5000 bytes need a page the disk
  // does not have.
  const Case cases[] = {
      {"C:\\BBS\\FULL\\KVDOOR.1", 1453, dos_error::kOk, std::string(1453, 'n')},
      {"C:\\BBS\\FULL\\KVDOOR.2", 5000, dos_error::kWriteFault, "old record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t handle = 0;
    ASSERT_EQ(DosCreateReplacement(c.name, handle), dos_error::kOk);
    std::string content(c.size, 'n');
    std::uint16_t actual = 0;
    std::uint16_t error =
        DosWrite(handle, content.data(), static_cast<std::uint16_t>(c.size), actual);
    // The write must be complete in the case that closes well and fail or fall short in the other.
    // Either form of failure will do, as a full disk can show up as an error or as a short count.
    EXPECT_EQ(error == dos_error::kOk && actual == c.size, c.closeResult == dos_error::kOk);
    EXPECT_EQ(DosClose(handle), c.closeResult);
    // The file name proper is the last eight characters, as in KVDOOR.1; the directory is given in
    // its Linux spelling.
    std::string name = c.name;
    EXPECT_EQ(drive_.Read("bbs/full/" + name.substr(name.size() - 8)), c.after);
  }
  // `filler` is what took up the disk. Any further name would be a new file left over from one of
  // the two closes.
  EXPECT_EQ(Entries(drive_.root() / "bbs" / "full"),
            (std::vector<std::string>{"KVDOOR.1", "KVDOOR.2", "filler"}));
}

// A rewriter that locks its own handle while it writes: the lock is taken on
// the new file it writes, which is not yet at the name, and the record still
// arrives whole at the close.
TEST_F(DosTest, LockedReplacementStillWritesItsNewFile) {
  drive_.Write("bbs/KVDOOR.1", "old record");
  std::uint16_t handle = 0;
  ASSERT_EQ(DosCreateReplacement("C:\\BBS\\KVDOOR.1", handle), dos_error::kOk);
  ASSERT_EQ(DosLockFile(handle), dos_error::kOk);
  std::uint16_t actual = 0;
  ASSERT_EQ(DosWrite(handle, "new", 3, actual), dos_error::kOk);
  EXPECT_EQ(drive_.Read("bbs/KVDOOR.1"), "old record");
  ASSERT_EQ(DosUnlockFile(handle), dos_error::kOk);
  ASSERT_EQ(DosClose(handle), dos_error::kOk);
  EXPECT_EQ(drive_.Read("bbs/KVDOOR.1"), "new");
  EXPECT_EQ(Entries(drive_.root() / "bbs"), std::vector<std::string>{"KVDOOR.1"});
}

// Files the program makes hold callers' names and words: owner and group
// only, whatever the umask. A file that was there keeps the mode it had.
TEST_F(DosTest, FilesMadeAfreshAre0640WhateverTheUmask) {
  enum class Made { kCreate, kReplacement };
  struct Case {
    const char* name;
    Made by;
    mode_t before;  // 0: no file yet
    mode_t after;
  };
  // 0604 is picked because no default yields it: a file that got the mode for new files would show
  // 0640, and one cut by umask 077 would show 0600.
  const Case cases[] = {
      {"KVCAP1.CAP", Made::kCreate, 0, 0640},
      {"KVCAP2.CAP", Made::kCreate, 0604, 0604},
      {"KVDOOR.1", Made::kReplacement, 0, 0640},
      {"KVDOOR.2", Made::kReplacement, 0604, 0604},
  };
  // The two extremes: umask 0 takes nothing away, so a wider creation mode would show, while 077
  // would cut 0640 to 0600 unless the mode is set after the file is made.
  for (mode_t umask : {mode_t{0}, mode_t{077}}) {
    // The umask belongs to the whole process, so the destructor puts it back even when an ASSERT
    // leaves the test early.
    struct UmaskScope {
      explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
      ~UmaskScope() { ::umask(old); }
      mode_t old;
    } scope(umask);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", umask " + std::to_string(umask));
      fs::path file = drive_.root() / "bbs" / c.name;
      // Both umask rounds use the same names, so the file of the first round has to go before the
      // second.
      fs::remove(file);
      if (c.before != 0) {
        drive_.Write(file, "old");
        // `chmod` ignores the umask, so the starting mode is exact in both rounds.
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
      }
      std::string name = std::string("C:\\BBS\\") + c.name;
      std::uint16_t handle = 0;
      ASSERT_EQ(c.by == Made::kCreate ? DosCreate(name.c_str(), 0, handle)
                                      : DosCreateReplacement(name.c_str(), handle),
                dos_error::kOk);
      std::uint16_t actual = 0;
      ASSERT_EQ(DosWrite(handle, "new", 3, actual), dos_error::kOk);
      ASSERT_EQ(DosClose(handle), dos_error::kOk);
      struct stat info {};
      ASSERT_EQ(::stat(file.c_str(), &info), 0);
      // Drops the file type from `st_mode` and keeps the permission, set-id and sticky bits.
      EXPECT_EQ(info.st_mode & 07777, c.after);
      EXPECT_EQ(drive_.Read(file), "new");
    }
  }
}

TEST_F(DosTest, ReplacementKeepsTheOwnerGroupAndMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  fs::path file = drive_.root() / "bbs" / "KVDOOR.1";
  drive_.Write(file, "old record");
  // 65534 stands for any user other than root. A new file made by root would belong to root, so
  // finding this owner afterwards shows that it was carried over.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);

  std::uint16_t handle = 0;
  ASSERT_EQ(DosCreateReplacement("C:\\BBS\\KVDOOR.1", handle), dos_error::kOk);
  std::uint16_t actual = 0;
  ASSERT_EQ(DosWrite(handle, "new", 3, actual), dos_error::kOk);
  ASSERT_EQ(DosClose(handle), dos_error::kOk);

  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(drive_.Read(file), "new");
}

// In a directory the program may not write, a writable file is rewritten in
// place: the record arrives, cut to its new length. Run in a child process
// that, under root, becomes a user without the right to write the directory.
TEST_F(DosTest, ReplacementInADirectoryThatTakesNoNewFileRewritesTheFileInPlace) {
  fs::path locked = drive_.root() / "bbs" / "locked";
  fs::create_directory(locked);
  drive_.Write(locked / "KVDOOR.1", "a longer old record");
  drive_.Write(locked / "KVDOOR.2", "a longer old record");
  // The child may run as another user and needs to pass through both parent directories to reach
  // the locked one.
  fs::permissions(drive_.root(), fs::perms::all);
  fs::permissions(drive_.root() / "bbs", fs::perms::all);
  fs::permissions(locked, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  // Root ignores directory permissions, so the child changes user and the files are given to that
  // user to keep them writable. Without root the process owns the directory, and taking away its
  // own write permission has the same effect.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((locked / "KVDOOR.1").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((locked / "KVDOOR.2").c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(locked, fs::perms::owner_write, fs::perm_options::remove);
  }

  // Each step in the child has its own exit code, 10 to 17, so a failure names the step. The group
  // is changed before the user, because once root is given up `setgid` would be refused.
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        std::uint16_t handle = 0;
        if (DosCreateReplacement("C:\\BBS\\LOCKED\\KVDOOR.1", handle) != 0) ::_exit(11);
        std::uint16_t actual = 0;
        if (DosWrite(handle, "new record", 10, actual) != 0 || actual != 10) ::_exit(12);
        if (DosClose(handle) != 0) ::_exit(13);
        // A write of no bytes cuts the file there, also in place.
        if (DosCreateReplacement("C:\\BBS\\LOCKED\\KVDOOR.2", handle) != 0) ::_exit(14);
        std::uint32_t position = 0;
        if (DosWrite(handle, "new record", 10, actual) != 0 || actual != 10) ::_exit(15);
        if (DosSeek(handle, 3, kSeekStart, position) != 0) ::_exit(16);
        if (DosWrite(handle, nullptr, 0, actual) != 0 || DosClose(handle) != 0) ::_exit(17);
        ::_exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The old record has 19 bytes and the new one 10; without the cut, the last nine would remain
  // and give "new recordld record".
  EXPECT_EQ(drive_.Read(locked / "KVDOOR.1"), "new record");
  EXPECT_EQ(drive_.Read(locked / "KVDOOR.2"), "new");
  EXPECT_EQ(Entries(locked), (std::vector<std::string>{"KVDOOR.1", "KVDOOR.2"}));
  // Gives back the write permission, without which an ordinary user could not remove the files in
  // it.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(DosTest, HandleTableRunsOut) {
  drive_.Write("one", "1");
  std::vector<std::uint16_t> handles;
  std::uint16_t handle = 0;
  std::uint16_t error = dos_error::kOk;
  while ((error = DosOpen("C:\\ONE", kOpenRead, handle)) == dos_error::kOk) {
    handles.push_back(handle);
    // Ends the loop if the table never fills.
    ASSERT_LT(handles.size(), 100u);
  }
  EXPECT_EQ(error, dos_error::kTooManyOpenFiles);
  EXPECT_EQ(handles.size(), 17u);  // 20 handles less the three standard ones
  // A closed handle is given out again.
  ASSERT_EQ(DosClose(handles[4]), dos_error::kOk);
  // The table was full, so the slot just closed is the only one free and its number must come
  // back.
  ASSERT_EQ(DosOpen("C:\\ONE", kOpenRead, handle), dos_error::kOk);
  EXPECT_EQ(handle, handles[4]);
}

TEST_F(DosTest, CommandLineAndEnvironment) {
  EXPECT_EQ(ParamCount(), 2);
  // Counts the arguments without the program name; an index past the last gives an empty string,
  // not an error.
  EXPECT_EQ(ParamStr(1), "3");
  EXPECT_EQ(ParamStr(2), "prompt");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(GetEnv("TORVIK"), "C:\\BBS");
  EXPECT_EQ(GetEnv("torvik"), "C:\\BBS");
  EXPECT_EQ(GetEnv("UNSET"), "");

  std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
  // Advances 1:30:01.50. The expected 9:30:01.50 therefore rests on the rig's clock starting at
  // 8:00, and a change to that start shifts the hour checked here.
  rig_.clock().AdvanceMs(90 * 60 * 1000 + 1500);
  DosGetTime(hour, minute, second, hundredths);
  EXPECT_EQ(hour, 9);
  EXPECT_EQ(minute, 30);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(hundredths, 50);
}

class RecordingHooks : public OutsideHooks {
 public:
  // Appends rather than assigns, so text that arrives in several pieces is still compared whole.
  void ReportEndText(const std::string& text) override { reported += text; }
  std::string reported;
};

TEST(DosStandardHandleTest, StandardErrorReachesTheHost) {
  // Declared before the machine, which is given its address, so it is destroyed after it.
  RecordingHooks hooks;
  MachineConfig config;
  config.hooks = &hooks;
  Machine machine(config);
  MachineScope scope(machine);

  std::uint16_t actual = 0;
  // Handle 2 is usable without an open. The 14 bytes are 12 of text and the CR LF pair, which has
  // to reach the host unchanged.
  ASSERT_EQ(DosWrite(2, "why it ended\r\n", 14, actual), dos_error::kOk);
  EXPECT_EQ(actual, 14);
  EXPECT_EQ(hooks.reported, "why it ended\r\n");
}

}  // namespace
