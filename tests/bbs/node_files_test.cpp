// The node's two records: the caller and the settings in them, written whole
// and replaced in one step.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bbs/scratch_dir.h"
#include "bbs/settings/host_settings.h"
#include "bbs/store/node_files.h"

namespace {

using doorhost_test::ScratchDir;

namespace fs = std::filesystem;

// The record keeps its own limits: the 44-character name is stored as its first 30 characters,
// ending in "thi". The directories and port number come from MakeNodeConfig itself, as the
// settings here name none.
TEST(NodeRecords, CallerAndSettingsReachTheRecords) {
  HostSettings settings;
  settings.statusFg = 11;
  settings.pageLength = 33;
  settings.captureOn = 1;
  // The settings count macros from 0 and the record counts them from 1, so index 4 is read back
  // below as SysopMacro(5), while its neighbour 6 stays empty.
  settings.sysopMacros[4] = "@X0AMacro five";
  NodeCaller caller;
  caller.name = "A name that is longer than thirty characters";
  caller.timeLeftSeconds = 1800;
  caller.ansi = false;

  HostNodeConfig config = MakeNodeConfig(settings);
  EXPECT_EQ(config.DropFileDir(), "D:");
  EXPECT_EQ(config.CaptureDir(), "D:");
  EXPECT_EQ(config.ComPortNumber(), 1);
  EXPECT_EQ(config.StatusFg(), 11);
  EXPECT_EQ(config.SysopMacro(5), "@X0AMacro five");
  EXPECT_EQ(config.SysopMacro(6), "");

  DropFileRecord drop = MakeDropRecord(caller, settings);
  EXPECT_EQ(drop.UserName(), "A name that is longer than thi");
  EXPECT_EQ(drop.TimeLeftSeconds(), 1800);
  EXPECT_EQ(drop.PageLength(), 33);
  EXPECT_EQ(drop.Graphics(), "");
  EXPECT_EQ(drop.CaptureOn(), 1);
  EXPECT_EQ(drop.LocalMode(), 0);
  EXPECT_EQ(drop.BaudRate(), 0);
  caller.ansi = true;
  // A record is a snapshot of the caller: the one made above keeps its empty graphics text, so the
  // changed flag needs a new record to show.
  EXPECT_EQ(MakeDropRecord(caller, settings).Graphics(), "ANS");
}

TEST(NodeRecords, WrittenWholeAndReplacedInOneStep) {
  ScratchDir dir;
  NodeCaller caller;
  caller.name = "Ann";
  std::string error;
  fs::path drop = DropPath(dir.path(), 4);
  ASSERT_TRUE(
      WriteNodeRecords(dir.path(), 4, MakeNodeConfig({}), MakeDropRecord(caller, {}), error))
      << error;
  // The second write has the same contents as the first, so only the stamp can tell that the file
  // was replaced.
  FileStamp first = StampOf(drop);
  ASSERT_TRUE(
      WriteNodeRecords(dir.path(), 4, MakeNodeConfig({}), MakeDropRecord(caller, {}), error));
  EXPECT_FALSE(StampOf(drop) == first);  // a new file, renamed over the old one
  EXPECT_EQ(fs::file_size(ConfigPath(dir.path(), 4)), HostNodeConfig::kSize);
  EXPECT_EQ(fs::file_size(drop), DropFileRecord::kSize);
  // One config record and one drop record make two entries; a leftover of either write would make
  // a third.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 2);  // no temporary left behind

  DropFileRecord back;
  ASSERT_TRUE(ReadDropRecord(dir.path(), 4, back));
  EXPECT_EQ(back.UserName(), "Ann");
  // Five bytes are too few for a record, so the read must fail, although the same file was read
  // well a moment ago.
  std::ofstream(drop, std::ios::binary | std::ios::trunc) << "short";
  EXPECT_FALSE(ReadDropRecord(dir.path(), 4, back));

  // A directory that cannot be written to fails and says so.
  EXPECT_FALSE(WriteNodeRecords(dir.path() / "missing", 4, MakeNodeConfig({}),
                                MakeDropRecord(caller, {}), error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

}  // namespace
