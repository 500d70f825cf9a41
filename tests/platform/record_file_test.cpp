#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos.h"
#include "platform/rtl.h"
#include "rig/rig.h"

namespace {

namespace fs = std::filesystem;

class RecordFileTest : public ::testing::Test {
 protected:
  RecordFileTest() : root_(MakeRoot()), rig_(Options(root_)) {}
  ~RecordFileTest() override { fs::remove_all(root_); }

  static fs::path MakeRoot() {
    char pattern[] = "/tmp/rumours-record-XXXXXX";
    return fs::path(mkdtemp(pattern));
  }
  static RigOptions Options(const fs::path& root) {
    RigOptions options;
    options.environment = {{"DOOR_DRIVE_C", root.string()}};
    return options;
  }
  void WriteHostFile(std::string_view name, std::string_view bytes) {
    std::ofstream(root_ / name, std::ios::binary) << bytes;
  }
  template <typename Operation>
  int StopCode(Operation operation) {
    try {
      operation();
    } catch (const ProgramExit& exit) {
      EXPECT_TRUE(exit.runError);
      return exit.code;
    }
    ADD_FAILURE() << "the operation did not stop";
    return -1;
  }

  fs::path root_;
  TestMachine rig_;
};

TEST_F(RecordFileTest, RecordsRoundTripAndAShortRecordIsError100) {
  RecordFile file;
  AssignRecord(file, "C:\\KVDOOR.3");
  RewriteRecord(file, 4);
  WriteRecord(file, "abcd");
  WriteRecord(file, "efgh");
  CloseRecord(file);

  ResetRecord(file, 4);
  std::array<char, 4> record{};
  ReadRecord(file, record.data());
  EXPECT_EQ(std::string(record.data(), 4), "abcd");
  ReadRecord(file, record.data());
  EXPECT_EQ(std::string(record.data(), 4), "efgh");
  EXPECT_EQ(StopCode([&] { ReadRecord(file, record.data()); }), io_error::kDiskRead);

  // A configuration file shorter than its one record.
  WriteHostFile("CONFIG.3", std::string(9999, 'c'));
  std::array<char, 10000> config{};
  AssignRecord(file, "C:\\config.3");
  ResetRecord(file, 10000);
  EXPECT_EQ(StopCode([&] { ReadRecord(file, config.data()); }), io_error::kDiskRead);
}

TEST_F(RecordFileTest, OpensUseTheFileAccessMode) {
  EXPECT_EQ(FileAccessMode(), 2);
  WriteHostFile("CONFIG.3", std::string(10, 'c'));
  fs::permissions(root_ / "CONFIG.3", fs::perms::owner_read);
  RecordFile file;
  AssignRecord(file, "C:\\CONFIG.3");

  SetFileAccessMode(0x42);
  EXPECT_EQ(StopCode([&] { ResetRecord(file, 10); }), io_error::kAccessDenied);
  SetFileAccessMode(kOpenRead);
  ResetRecord(file, 10);
  // Writing through a read-only open is refused by DOS.
  EXPECT_EQ(StopCode([&] { WriteRecord(file, "0123456789"); }), io_error::kAccessDenied);
  CloseRecord(file);
  EXPECT_EQ(StopCode([&] { CloseRecord(file); }), io_error::kFileNotOpen);

  AssignRecord(file, "C:\\MISSING.3");
  EXPECT_EQ(StopCode([&] { ResetRecord(file, 10); }), io_error::kFileNotFound);
}

}  // namespace
