#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/dos.h"
#include "platform/rtl.h"
#include "rig/linux_drive.h"
#include "rig/rig.h"

namespace {

namespace fs = std::filesystem;

class RecordFileTest : public ::testing::Test {
 protected:
  RecordFileTest() : rig_(drive_.Options()) {}

  LinuxDrive drive_{"record"};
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
  EXPECT_EQ(RunErrorCode([&] { ReadRecord(file, record.data()); }), io_error::kDiskRead);

  // A configuration file shorter than its one record.
  drive_.Write("CONFIG.3", std::string(9999, 'c'));
  std::array<char, 10000> config{};
  AssignRecord(file, "C:\\config.3");
  ResetRecord(file, 10000);
  EXPECT_EQ(RunErrorCode([&] { ReadRecord(file, config.data()); }), io_error::kDiskRead);
}

TEST_F(RecordFileTest, OpensUseTheFileAccessMode) {
  EXPECT_EQ(FileAccessMode(), 2);
  drive_.Write("CONFIG.3", std::string(10, 'c'));
  fs::permissions(drive_.root() / "CONFIG.3", fs::perms::owner_read);
  RecordFile file;
  AssignRecord(file, "C:\\CONFIG.3");

  SetFileAccessMode(0x42);
  EXPECT_EQ(RunErrorCode([&] { ResetRecord(file, 10); }), io_error::kAccessDenied);
  SetFileAccessMode(kOpenRead);
  ResetRecord(file, 10);
  // Writing through a read-only open is refused by DOS.
  EXPECT_EQ(RunErrorCode([&] { WriteRecord(file, "0123456789"); }), io_error::kAccessDenied);
  CloseRecord(file);
  EXPECT_EQ(RunErrorCode([&] { CloseRecord(file); }), io_error::kFileNotOpen);

  AssignRecord(file, "C:\\MISSING.3");
  EXPECT_EQ(RunErrorCode([&] { ResetRecord(file, 10); }), io_error::kFileNotFound);
}

}  // namespace
