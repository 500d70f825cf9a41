// The modes of the files the store makes, whatever the umask: the call log
// 0640, the node records, drop files and lock files 0600; files of an older
// start that every user could read are closed to them as serve rewrites or
// reopens them; the rumour file's rewrite keeps the mode it had.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bbs/scratch_dir.h"
#include "bbs/store/log_file.h"
#include "bbs/store/node_files.h"
#include "bbs/store/node_lock.h"
#include "bbs/store/rumour_file_store.h"

namespace {

using doorhost_test::ScratchDir;

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
  return info.st_mode & 07777;
}

void MakeFile(const fs::path& file, mode_t mode) {
  std::ofstream(file) << "";
  ASSERT_EQ(chmod(file.c_str(), mode), 0);
}

// The umask for the test's length.
class StoreFileModes : public testing::TestWithParam<mode_t> {
 protected:
  void SetUp() override { savedMask_ = umask(GetParam()); }
  void TearDown() override { umask(savedMask_); }

  // Opens the log as serve does, with the test's own standard output kept.
  static void OpenLog(const fs::path& file) {
    int savedOut = dup(STDOUT_FILENO);
    ASSERT_GE(savedOut, 0);
    std::string error;
    bool opened = OpenLogFile(file, error);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    ASSERT_TRUE(opened) << error;
  }

  static void WriteRecords(const fs::path& dir) {
    std::string error;
    ASSERT_TRUE(WriteNodeRecords(dir, 1, MakeNodeConfig({}), MakeDropRecord({}, {}), error))
        << error;
  }

 private:
  mode_t savedMask_ = 022;
};

TEST_P(StoreFileModes, NewFilesGetTheirModeWhateverTheUmask) {
  ScratchDir dir;
  OpenLog(dir.path() / "calls.log");
  WriteRecords(dir.path());
  NodeLock lock;
  pid_t holder = 0;
  std::string error;
  ASSERT_TRUE(NodeLock::TryNode(dir.path(), 1, lock, holder, error)) << error;
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(WriteFileAtomically(dir.path() / "record", bytes, sizeof bytes, error)) << error;

  EXPECT_EQ(ModeOf(dir.path() / "calls.log"), 0640u);
  EXPECT_EQ(ModeOf(ConfigPath(dir.path(), 1)), 0600u);
  EXPECT_EQ(ModeOf(DropPath(dir.path(), 1)), 0600u);
  EXPECT_EQ(ModeOf(NodeLock::LockPath(dir.path(), 1)), 0600u);
  EXPECT_EQ(ModeOf(dir.path() / "record"), 0600u);
}

TEST_P(StoreFileModes, OlderFilesAreClosedToOthersOrKeptAsSet) {
  ScratchDir dir;
  MakeFile(dir.path() / "calls.log", 0644);
  MakeFile(ConfigPath(dir.path(), 1), 0666);
  MakeFile(DropPath(dir.path(), 1), 0640);
  MakeFile(dir.path() / "vornhald.dat", 0604);

  OpenLog(dir.path() / "calls.log");
  WriteRecords(dir.path());
  std::string error;
  ASSERT_TRUE(RewriteRumourFile(
      dir.path() / "vornhald.dat", [](RumourFileText&, std::string&) { return true; }, error))
      << error;

  EXPECT_EQ(ModeOf(dir.path() / "calls.log"), 0640u);
  EXPECT_EQ(ModeOf(ConfigPath(dir.path(), 1)), 0660u);
  // A group the sysop gave the records keeps them.
  EXPECT_EQ(ModeOf(DropPath(dir.path(), 1)), 0640u);
  // The rumour file is the door's, and its mode the sysop's choice.
  EXPECT_EQ(ModeOf(dir.path() / "vornhald.dat"), 0604u);
}

// None, the usual one, a private one, and one that takes the owner's write.
INSTANTIATE_TEST_SUITE_P(Umasks, StoreFileModes, testing::Values(0, 022, 077, 0277),
                         [](const testing::TestParamInfo<mode_t>& info) {
                           return "umask" + std::to_string(info.param / 64) +
                                  std::to_string(info.param / 8 % 8) +
                                  std::to_string(info.param % 8);
                         });

}  // namespace
