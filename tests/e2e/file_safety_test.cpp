// The door's writes where others share its directories and its disk: links
// planted in the BBS directory, a drop file the host keeps for itself, a
// directory the door may not write, a long directory name and a full disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/door_process.h"
#include "rig/linux_drive.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The door in menu mode on standard input that has already ended: the caller
// is gone at the first poll, so the door ends by carrier loss and writes the
// drop file back.
int RunUntilCarrierLoss(const TestBbs& bbs, std::vector<std::string> prefix = {},
                        std::string* errors = nullptr) {
  ProcessOptions options = DoorOptions(bbs, {"1", "menu"});
  options.env["DOOR_COM1"] = "stdio";
  options.args.insert(options.args.begin(), prefix.begin(), prefix.end());
  Process door(options);
  int code = door.Wait(30000);
  if (errors != nullptr) *errors = door.errors();
  return code;
}

bool CarrierLostWrittenBack(const fs::path& dropFile) {
  std::string record = ReadFile(dropFile);
  return record.size() == kDropFileSize && record[kCarrierLostOffset] == 1;
}

TEST(FileSafety, PlantedCaptureLinkIsNeverWrittenThrough) {
  TestBbs bbs;
  fs::path sysopFile = bbs.root() / "bashrc";
  WriteFile(sysopFile, "the sysop's own\n");
  // One link to a file of the sysop's, one to a file that does not exist yet.
  for (fs::path target : {sysopFile, bbs.root() / "made-through-a-link"}) {
    SCOPED_TRACE(target.string());
    fs::remove(bbs.captureFile());
    fs::create_symlink(target, bbs.captureFile());
    bbs.MakeConfig();
    bbs.MakeDrop({"--captureOn", "1", "--localMode", "1"});
    bbs.UseDemoDoorFiles();
    ProcessOptions options = DoorOptions(bbs, {"1", "prompt"});
    Process door(options);
    EXPECT_EQ(door.Wait(30000), 5) << door.errors();
    EXPECT_NE(door.errors().find("Runtime error 5"), std::string::npos) << door.errors();
  }
  EXPECT_EQ(ReadFile(sysopFile), "the sysop's own\n");
  EXPECT_FALSE(fs::exists(bbs.root() / "made-through-a-link"));
}

// The longest drop-file directory whose drop file name still fits the
// door's 79 characters: the write-back needs no longer name.
TEST(FileSafety, DropFileInADirectoryOfSeventyCharactersGetsItsRecordBack) {
  TestBbs bbs;
  std::string directory = "C:\\BBS\\" + std::string(63, 'D');
  ASSERT_EQ(directory.size(), 70u);
  fs::path hostDirectory = bbs.bbsDir() / std::string(63, 'D');
  fs::create_directory(hostDirectory);
  bbs.MakeConfig({"--dropFileDir", directory});
  bbs.MakeDrop();
  fs::rename(bbs.dropFile(), hostDirectory / "KVDOOR.1");
  bbs.UseDemoDoorFiles();

  std::string errors;
  EXPECT_EQ(RunUntilCarrierLoss(bbs, {}, &errors), 0) << errors;
  EXPECT_TRUE(CarrierLostWrittenBack(hostDirectory / "KVDOOR.1"));
  EXPECT_EQ(Entries(hostDirectory), std::vector<std::string>{"KVDOOR.1"});
}

TEST(FileSafety, DropFileKeepsTheOwnerAndModeTheHostGaveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the drop file to another user needs root";
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop();
  bbs.UseDemoDoorFiles();
  ASSERT_EQ(::chown(bbs.dropFile().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(bbs.dropFile().c_str(), 0640), 0);

  std::string errors;
  EXPECT_EQ(RunUntilCarrierLoss(bbs, {}, &errors), 0) << errors;
  EXPECT_TRUE(CarrierLostWrittenBack(bbs.dropFile()));
  struct stat info {};
  ASSERT_EQ(::stat(bbs.dropFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNobody);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// A door that may write its drop file but not the directory it is in still
// hands the time left back, by rewriting the file in place.
TEST(FileSafety, DropFileInADirectoryTheDoorMayNotWriteIsRewrittenInPlace) {
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop();
  bbs.UseDemoDoorFiles();
  std::vector<std::string> asOtherUser;
  fs::permissions(bbs.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  if (::geteuid() == 0) {
    // Root may write any directory: the door runs as nobody, who owns the
    // files the door opens for writing (the records, and the door's own
    // files, which it shows through read and write opens) but not the BBS
    // directory.
    std::vector<fs::path> owned = {bbs.bbsDir() / "CONFIG.1", bbs.dropFile(), bbs.doorDir()};
    for (const auto& entry : fs::directory_iterator(bbs.doorDir())) owned.push_back(entry.path());
    for (const fs::path& file : owned) ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    asOtherUser = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    if (!fs::exists(asOtherUser[0])) GTEST_SKIP() << "no setpriv to run the door as nobody";
  } else {
    fs::permissions(bbs.bbsDir(), fs::perms::owner_write, fs::perm_options::remove);
  }

  std::string errors;
  EXPECT_EQ(RunUntilCarrierLoss(bbs, asOtherUser, &errors), 0) << errors;
  fs::permissions(bbs.bbsDir(), fs::perms::owner_all);
  EXPECT_TRUE(CarrierLostWrittenBack(bbs.dropFile()));
  EXPECT_EQ(Entries(bbs.bbsDir()), (std::vector<std::string>{"CONFIG.1", "KVDOOR.1"}));
}

// On a full disk there is no room for a second copy of the drop file: the
// record goes over the old one, which needs no more room than it had.
TEST(FileSafety, DropFileOnAFullDiskStillGetsItsRecordBack) {
  TestBbs bbs;
  SmallDisk disk(bbs.bbsDir());
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  bbs.MakeConfig();
  bbs.MakeDrop();
  bbs.UseDemoDoorFiles();
  disk.Fill();

  std::string errors;
  EXPECT_EQ(RunUntilCarrierLoss(bbs, {}, &errors), 0) << errors;
  EXPECT_TRUE(CarrierLostWrittenBack(bbs.dropFile()));
  EXPECT_EQ(Entries(bbs.bbsDir()), (std::vector<std::string>{"CONFIG.1", "KVDOOR.1", "filler"}));
}

// A rumour saved on a full disk: the door stops with the write error and the
// rumour file holds what it held, with no part of the new rumour in it.
TEST(FileSafety, RumourSavedOnAFullDiskLeavesTheFileWhole) {
  TestBbs bbs;
  SmallDisk disk(bbs.doorDir());
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  bbs.MakeConfig();
  bbs.MakeDrop();
  bbs.UseDemoDoorFiles();
  // Six bytes short of a whole page: the new rumour's front would still fit.
  std::string before;
  for (int n = 1; before.size() < 4090; ++n) before += "old rumour " + std::to_string(n) + "\r\n";
  before.resize(4088);
  before += "\r\n";
  bbs.WriteRumours(before);
  disk.Fill();

  std::uint16_t port = FreePort();
  ProcessOptions options = DoorOptions(bbs, {"1", "menu"});
  options.env["DOOR_COM1"] = "listen:127.0.0.1:" + std::to_string(port);
  Process door(options);
  TelnetClient caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(kMenuText)) << caller.received();
  caller.Send("a");
  ASSERT_TRUE(caller.WaitFor("colors"));
  caller.Send(std::string(50, 'r') + "\r");
  ASSERT_TRUE(caller.WaitFor("save this"));
  caller.Send("y");
  caller.WaitForClose(20000);

  EXPECT_EQ(door.Wait(30000), 101) << door.errors();
  EXPECT_EQ(ReadFile(bbs.doorDir() / "vornhald.dat"), before);
}

}  // namespace
}  // namespace e2e
