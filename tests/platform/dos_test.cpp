#include "platform/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "rig/host_drive.h"
#include "rig/rig.h"

namespace {

namespace fs = std::filesystem;

class DosTest : public ::testing::Test {
 protected:
  DosTest() : rig_(Options(drive_)) { fs::create_directory(drive_.root() / "bbs"); }

  static RigOptions Options(const HostDrive& drive) {
    RigOptions options = drive.Options();
    options.environment.emplace_back("TORVIK", "C:\\BBS");
    options.commandLine = {"3", "prompt"};
    return options;
  }

  std::string ReadAll(std::uint16_t handle) {
    char buffer[256];
    std::uint16_t actual = 0;
    EXPECT_EQ(DosRead(handle, buffer, sizeof buffer, actual), dos_error::kOk);
    return std::string(buffer, actual);
  }

  HostDrive drive_{"dos"};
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
      EXPECT_GE(handle, 3);
      EXPECT_FALSE(ReadAll(handle).empty());
      EXPECT_EQ(DosClose(handle), dos_error::kOk);
    }
  }
  std::string hostPath;
  ASSERT_EQ(DosHostPath("C:\\BBS\\\\CONFIG.3", hostPath), dos_error::kOk);
  EXPECT_EQ(fs::path(hostPath), drive_.root() / "bbs" / "config.3");
}

TEST_F(DosTest, ReadOnlyFileRefusesWritingEvenForRoot) {
  fs::path file = drive_.root() / "bbs" / "KVDOOR.3";
  drive_.Write(file, "drop");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  std::uint16_t handle = 0;
  for (std::uint8_t mode : {kOpenWrite, kOpenReadWrite, std::uint8_t{0x42}}) {
    SCOPED_TRACE(int{mode});
    EXPECT_EQ(DosOpen("C:\\BBS\\KVDOOR.3", mode, handle), dos_error::kAccessDenied);
  }
  EXPECT_EQ(DosCreate("C:\\BBS\\KVDOOR.3", 0, handle), dos_error::kAccessDenied);
  EXPECT_EQ(DosDelete("C:\\BBS\\KVDOOR.3"), dos_error::kAccessDenied);
  EXPECT_EQ(drive_.Read(file), "drop");

  ASSERT_EQ(DosOpen("C:\\BBS\\KVDOOR.3", kOpenRead, handle), dos_error::kOk);
  EXPECT_EQ(ReadAll(handle), "drop");
  std::uint16_t actual = 0;
  EXPECT_EQ(DosWrite(handle, "x", 1, actual), dos_error::kAccessDenied);
  EXPECT_EQ(DosClose(handle), dos_error::kOk);

  std::uint8_t attributes = 0;
  ASSERT_EQ(DosGetAttributes("C:\\BBS\\KVDOOR.3", attributes), dos_error::kOk);
  EXPECT_EQ(attributes & (kAttrReadOnly | kAttrDirectory), kAttrReadOnly);
}

TEST_F(DosTest, DirectoryIsNoFile) {
  std::uint8_t attributes = 0;
  ASSERT_EQ(DosGetAttributes("C:\\BBS", attributes), dos_error::kOk);
  EXPECT_NE(attributes & kAttrDirectory, 0);
  EXPECT_EQ(DosGetAttributes("C:\\BBS\\NONE", attributes), dos_error::kFileNotFound);

  std::uint16_t handle = 0;
  EXPECT_EQ(DosOpen("C:\\BBS", kOpenRead, handle), dos_error::kAccessDenied);
  EXPECT_EQ(DosCreate("C:\\bbs\\", 0, handle), dos_error::kAccessDenied);
}

TEST_F(DosTest, CreateWriteSeekReadAndCut) {
  std::uint16_t handle = 0;
  ASSERT_EQ(DosCreate("C:\\BBS\\NEW.TXT", 0, handle), dos_error::kOk);
  std::uint16_t actual = 0;
  ASSERT_EQ(DosWrite(handle, "hello world", 11, actual), dos_error::kOk);
  EXPECT_EQ(actual, 11);

  std::uint32_t position = 0;
  ASSERT_EQ(DosSeek(handle, -5, kSeekEnd, position), dos_error::kOk);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(ReadAll(handle), "world");
  // A write of no bytes cuts the file at the current position.
  ASSERT_EQ(DosSeek(handle, 5, kSeekStart, position), dos_error::kOk);
  ASSERT_EQ(DosWrite(handle, "", 0, actual), dos_error::kOk);
  EXPECT_EQ(DosSeek(handle, 0, kSeekCurrent, position), dos_error::kOk);
  EXPECT_EQ(DosSeek(handle, 0, 3, position), dos_error::kInvalidFunction);
  EXPECT_EQ(DosCommit(handle), dos_error::kOk);
  EXPECT_EQ(DosClose(handle), dos_error::kOk);
  EXPECT_EQ(DosClose(handle), dos_error::kInvalidHandle);
  // The new name keeps the spelling it was created with.
  EXPECT_EQ(drive_.Read("bbs/NEW.TXT"), "hello");

  EXPECT_EQ(DosCreate("C:\\NOBBS\\NEW.TXT", 0, handle), dos_error::kPathNotFound);
  EXPECT_EQ(DosOpen("C:\\BBS\\NEW.TXT", 0x03, handle), dos_error::kInvalidAccessCode);
}

TEST_F(DosTest, RenameReplacesTheTargetOfAnyCase) {
  drive_.Write("bbs/kvdoor.3", "old record");
  drive_.Write("bbs/KVDOOR.NEW", "new record");

  ASSERT_EQ(DosRename("C:\\BBS\\KVDOOR.NEW", "C:\\BBS\\KVDOOR.3"), dos_error::kOk);
  EXPECT_EQ(drive_.Read("bbs/kvdoor.3"), "new record");
  EXPECT_EQ(std::distance(fs::directory_iterator(drive_.root() / "bbs"), fs::directory_iterator()),
            1);

  EXPECT_EQ(DosRename("C:\\BBS\\GONE", "C:\\BBS\\KVDOOR.3"), dos_error::kFileNotFound);
  EXPECT_EQ(DosRename("C:\\BBS\\KVDOOR.3", "C:\\NOBBS\\KVDOOR.3"), dos_error::kPathNotFound);
  EXPECT_EQ(DosDelete("C:\\BBS\\KVDOOR.3"), dos_error::kOk);
  EXPECT_EQ(DosDelete("C:\\BBS\\KVDOOR.3"), dos_error::kFileNotFound);
}

TEST_F(DosTest, HandleTableRunsOut) {
  drive_.Write("one", "1");
  std::vector<std::uint16_t> handles;
  std::uint16_t handle = 0;
  std::uint16_t error = dos_error::kOk;
  while ((error = DosOpen("C:\\ONE", kOpenRead, handle)) == dos_error::kOk) {
    handles.push_back(handle);
    ASSERT_LT(handles.size(), 100u);
  }
  EXPECT_EQ(error, dos_error::kTooManyOpenFiles);
  EXPECT_EQ(handles.size(), 17u);  // 20 handles less the three standard ones
  // A closed handle is given out again.
  ASSERT_EQ(DosClose(handles[4]), dos_error::kOk);
  ASSERT_EQ(DosOpen("C:\\ONE", kOpenRead, handle), dos_error::kOk);
  EXPECT_EQ(handle, handles[4]);
}

TEST_F(DosTest, CommandLineAndEnvironment) {
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(1), "3");
  EXPECT_EQ(ParamStr(2), "prompt");
  EXPECT_EQ(ParamStr(3), "");
  EXPECT_EQ(GetEnv("TORVIK"), "C:\\BBS");
  EXPECT_EQ(GetEnv("torvik"), "C:\\BBS");
  EXPECT_EQ(GetEnv("UNSET"), "");

  std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
  rig_.clock().AdvanceMs(90 * 60 * 1000 + 1500);
  DosGetTime(hour, minute, second, hundredths);
  EXPECT_EQ(hour, 9);
  EXPECT_EQ(minute, 30);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(hundredths, 50);
}

class RecordingHooks : public HostHooks {
 public:
  void ReportEndText(const std::string& text) override { reported += text; }
  std::string reported;
};

TEST(DosStandardHandleTest, StandardErrorReachesTheHost) {
  RecordingHooks hooks;
  MachineConfig config;
  config.hooks = &hooks;
  Machine machine(config);
  MachineScope scope(machine);

  std::uint16_t actual = 0;
  ASSERT_EQ(DosWrite(2, "why it ended\r\n", 14, actual), dos_error::kOk);
  EXPECT_EQ(actual, 14);
  EXPECT_EQ(hooks.reported, "why it ended\r\n");
}

}  // namespace
