#include "formats/node_records.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl.h"
#include "rig/rig.h"

namespace {

constexpr std::uint8_t kFill = 0xA5;  // stands for whatever the host BBS left in a byte

// One write through a named accessor and the bytes it must produce, and where.
template <typename Record>
struct FieldWrite {
  const char* name;
  std::function<void(Record&)> write;
  std::size_t offset;
  std::vector<std::uint8_t> expected;
};

// Applies each write to a record full of kFill and checks that exactly the
// expected bytes changed: this pins every offset, width and byte order, and
// shows that no neighbouring byte is touched. A write named after a field
// must also agree with the record's table of fields, and every row of the
// table must be pinned by some write.
template <typename Record>
void CheckWrites(const std::vector<FieldWrite<Record>>& writes) {
  std::set<const RecordField*> pinned;
  for (const auto& row : writes) {
    SCOPED_TRACE(row.name);
    Record record;
    std::fill(std::begin(record.bytes), std::end(record.bytes), kFill);
    row.write(record);
    for (std::size_t i = 0; i < Record::kSize; ++i) {
      bool inField = i >= row.offset && i < row.offset + row.expected.size();
      std::uint8_t want = inField ? row.expected[i - row.offset] : kFill;
      ASSERT_EQ(record.bytes[i], want) << "at offset " << i;
    }
    if (std::string_view(row.name).find(' ') != std::string_view::npos) continue;
    bool named = false;
    for (const RecordField& field : Record::kFields) {
      for (int element = 1; element <= field.count; ++element) {
        if (FieldName(field, element) != row.name) continue;
        named = true;
        pinned.insert(&field);
        EXPECT_EQ(FieldOffset(field, element), row.offset);
        if (field.kind == FieldKind::kText) {
          EXPECT_LE(row.expected.size(), FieldWidth(field));
        } else {
          EXPECT_EQ(row.expected.size(), FieldWidth(field));
        }
      }
    }
    EXPECT_TRUE(named) << "no field of the table is called " << row.name;
  }
  for (const RecordField& field : Record::kFields) {
    EXPECT_TRUE(pinned.contains(&field)) << FieldName(field) << " is pinned by no write";
  }
}

std::vector<std::uint8_t> Counted(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() + 1);
  bytes.push_back(static_cast<std::uint8_t>(text.size()));
  for (char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
  return bytes;
}

TEST(NodeRecordsTest, ConfigFieldsSitAtTheirOffsets) {
  using R = HostNodeConfig;
  CheckWrites<R>({
      {"dropFileDir", [](R& r) { r.SetDropFileDir("C:\\BBS"); }, 174, Counted("C:\\BBS")},
      {"captureDir", [](R& r) { r.SetCaptureDir("D:\\CAP"); }, 723, Counted("D:\\CAP")},
      {"comIrq", [](R& r) { r.ComIrq() = 7; }, 845, {7}},
      {"comVectorText", [](R& r) { r.SetComVectorText("$0C"); }, 846, Counted("$0C")},
      {"comBaseText", [](R& r) { r.SetComBaseText("$3F8"); }, 850, Counted("$3F8")},
      {"comPortNumber", [](R& r) { r.ComPortNumber() = 2; }, 857, {2}},
      {"statusFg", [](R& r) { r.StatusFg() = 15; }, 1546, {15}},
      {"statusBg", [](R& r) { r.StatusBg() = 1; }, 1547, {1}},
      {"statusPagedFg", [](R& r) { r.StatusPagedFg() = 14; }, 1548, {14}},
      {"localNoColour", [](R& r) { r.LocalNoColour() = 1; }, 1553, {1}},
      {"sysopMacro1", [](R& r) { r.SetSysopMacro(1, "@X0Fhi"); }, 2313, Counted("@X0Fhi")},
      {"sysopMacro3", [](R& r) { r.SetSysopMacro(3, "x"); }, 2313 + 132, Counted("x")},
      {"sysopMacro20", [](R& r) { r.SetSysopMacro(20, "bye"); }, 3567, Counted("bye")},
      {"sysopMacro0 sets nothing", [](R& r) { r.SetSysopMacro(0, "no"); }, 0, {}},
      {"sysopMacro21 sets nothing", [](R& r) { r.SetSysopMacro(21, "no"); }, 0, {}},
  });
}

TEST(NodeRecordsTest, DropFieldsSitAtTheirOffsets) {
  using R = DropFileRecord;
  // 1.5 is 3FF8000000000000h; -2 as a 32-bit pattern is FFFFFFFEh.
  const std::vector<std::uint8_t> onePointFive = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  CheckWrites<R>({
      {"userName", [](R& r) { r.SetUserName("Ann"); }, 0, Counted("Ann")},
      {"secondName", [](R& r) { r.SetSecondName("Town"); }, 31, Counted("Town")},
      {"conferenceAccess", [](R& r) { r.SetConferenceAccess("abc"); }, 202, Counted("abc")},
      {"pageLength", [](R& r) { r.PageLength() = 24; }, 210, {24}},
      {"securityLevel", [](R& r) { r.SecurityLevel() = 110; }, 214, {110}},
      {"uploadCount", [](R& r) { r.SetUploadCount(0x01020304); }, 227, {4, 3, 2, 1}},
      {"downloadCount", [](R& r) { r.SetDownloadCount(-2); }, 231, {0xFE, 0xFF, 0xFF, 0xFF}},
      {"uploadAmount", [](R& r) { r.SetUploadAmount(1.5); }, 235, onePointFive},
      {"downloadAmount", [](R& r) { r.SetDownloadAmount(1.5); }, 243, onePointFive},
      {"timeLeftSeconds", [](R& r) { r.SetTimeLeftSeconds(3600); }, 368, {0x10, 0x0E, 0, 0}},
      {"chattedFlag", [](R& r) { r.ChattedFlag() = 1; }, 737, {1}},
      {"carrierLostFlag", [](R& r) { r.CarrierLostFlag() = 1; }, 740, {1}},
      {"flagS", [](R& r) { r.FlagS() = 1; }, 754, {1}},
      {"flagC", [](R& r) { r.FlagC() = 1; }, 755, {1}},
      {"statusLineOn", [](R& r) { r.StatusLineOn() = 1; }, 756, {1}},
      {"captureOn", [](R& r) { r.CaptureOn() = 1; }, 757, {1}},
      {"flagF", [](R& r) { r.FlagF() = 1; }, 758, {1}},
      {"pagedFlag", [](R& r) { r.PagedFlag() = 1; }, 760, {1}},
      {"graphics", [](R& r) { r.SetGraphics("ANS"); }, 761, Counted("ANS")},
      {"localMode", [](R& r) { r.LocalMode() = 1; }, 765, {1}},
      {"baudRate", [](R& r) { r.SetBaudRate(115200); }, 1114, {0x00, 0xC2, 0x01, 0x00}},
  });
}

// The table's own check refuses a row whose range or capacity does not fit
// its kind, so the build fails on it; the rows as written pass.
TEST(NodeRecordsTest, TheTableRefusesWhatAFieldCannotTake) {
  struct Case {
    const char* name;
    RecordField row;
  };
  const Case bad[] = {
      {"a byte past 255", {"B", 0, FieldKind::kByte, 0, 0, 256, 1, 0, ""}},
      {"a byte below 0", {"B", 0, FieldKind::kByte, 0, -1, 8, 1, 0, ""}},
      {"an empty range", {"B", 0, FieldKind::kByte, 0, 9, 8, 1, 0, ""}},
      {"a byte with a capacity", {"B", 0, FieldKind::kByte, 3, 0, 255, 1, 0, ""}},
      {"an empty text", {"T", 0, FieldKind::kText, 0, 0, 0, 1, 0, ""}},
      {"a text past its length byte", {"T", 0, FieldKind::kText, 256, 0, 0, 1, 0, ""}},
      {"a text with a range", {"T", 0, FieldKind::kText, 8, 1, 8, 1, 0, ""}},
      {"an integer with a range", {"I", 0, FieldKind::kInt32, 0, 1, 8, 1, 0, ""}},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(FieldTakesFit(c.row)) << c.name;
    EXPECT_FALSE(FieldsInOrderAndInside(std::span(&c.row, 1), 1000)) << c.name;
  }
  // A narrow range reaches what the records command and the manual say.
  EXPECT_EQ(FieldRange(HostNodeConfig::kFields[5]), "a whole number from 1 to 8");
  EXPECT_EQ(FieldName(HostNodeConfig::kFields[5]), "comPortNumber");
  EXPECT_EQ(FieldRange(DropFileRecord::kFields[10]), "0 off, 1 on (0 to 255)");
}

TEST(NodeRecordsTest, ReadsKeepCapacityAndSign) {
  DropFileRecord drop;
  std::fill(std::begin(drop.bytes), std::end(drop.bytes), 0xFF);
  // A length byte past the field's capacity reads as the capacity, never
  // as characters of the next field.
  EXPECT_EQ(drop.UserName().Length(), 30);
  EXPECT_EQ(drop.Graphics().Length(), 3);
  EXPECT_EQ(drop.SecondName().Length(), 170);
  EXPECT_EQ(drop.TimeLeftSeconds(), -1);
  EXPECT_EQ(drop.CaptureOn(), 0xFF);

  drop.SetTimeLeftSeconds(-45);
  drop.SetDownloadAmount(-1234.25);
  EXPECT_EQ(drop.TimeLeftSeconds(), -45);
  EXPECT_EQ(drop.DownloadAmount(), -1234.25);

  HostNodeConfig config;
  config.SetDropFileDir(Text(std::string(300, 'd')));  // cut at the field's capacity
  config.SetCaptureDir(Text(std::string(200, 'c')));
  config.SetSysopMacro(20, Text(std::string(80, 'm')));
  EXPECT_EQ(config.DropFileDir().Length(), 255);
  EXPECT_EQ(config.CaptureDir().Length(), 121);
  EXPECT_EQ(config.SysopMacro(20).Length(), 65);
  EXPECT_EQ(config.ComIrq(), 0) << "captureDir ran into comIrq";
  EXPECT_EQ(config.bytes[3633], 0) << "the last macro ran into the reserved stretch";
  EXPECT_TRUE(config.SysopMacro(0).Empty());
}

TEST(NodeRecordsTest, ToggleFlagTurnsAnyOnValueOff) {
  std::uint8_t flag = 7;
  ToggleFlag(flag);
  EXPECT_EQ(flag, 0);
  ToggleFlag(flag);
  EXPECT_EQ(flag, 1);
}

// A drop file as a host BBS may leave it: longer than one record, every byte
// meaningful to someone. Read as a record file, the session's changes made,
// written back: exactly one record, every untouched byte as it was.
TEST(NodeRecordsTest, DropFileRoundTripKeepsReservedBytesAndCutsTheTail) {
  TestMachine rig;
  std::string dirTemplate =
      (std::filesystem::temp_directory_path() / "node_records_XXXXXX").string();
  ASSERT_NE(mkdtemp(dirTemplate.data()), nullptr);
  std::filesystem::path dir = dirTemplate;
  auto path = dir / "KVDOOR.1";
  std::vector<std::uint8_t> original(1500);
  for (std::size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<std::uint8_t>(i * 37 + 11);
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(original.data()),
              static_cast<std::streamsize>(original.size()));
  }

  DropFileRecord drop;
  RecordFile file;
  AssignRecord(file, path.string());
  ResetRecord(file, DropFileRecord::kSize);
  ReadRecord(file, drop.bytes);
  CloseRecord(file);
  ToggleFlag(drop.FlagS());
  drop.CarrierLostFlag() = 1;
  drop.SetTimeLeftSeconds(780);
  RewriteRecord(file, DropFileRecord::kSize);
  WriteRecord(file, drop.bytes);
  CloseRecord(file);

  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  ASSERT_EQ(written.size(), DropFileRecord::kSize);
  std::vector<std::uint8_t> expected(original.begin(), original.begin() + DropFileRecord::kSize);
  expected[DropFileRecord::kFlagSAt] = original[DropFileRecord::kFlagSAt] != 0 ? 0 : 1;
  expected[DropFileRecord::kCarrierLostFlagAt] = 1;
  StoreInt32(expected.data() + DropFileRecord::kTimeLeftSecondsAt, 780);
  EXPECT_EQ(written, expected);
}

}  // namespace
