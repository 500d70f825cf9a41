/*
 * Checks the text-file device that opens files under a chosen DOS sharing mode, using real files
 * in a temporary directory. AssignShared ties a name to the variable and SetFileAccessMode sets
 * the mode that the next open uses, so both come before the open. Some tests call the open routine
 * directly to see its DOS result code; others go through Reset, where a failed open ends the
 * program with a run-time error.
 */
#include "door/output/shared_text_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/dos.h"
#include "platform/rtl.h"
#include "rig/program_machine.h"

namespace {

class SharedTextDeviceTest : public ::testing::Test {
 protected:
  SharedTextDeviceTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "shareXXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable storage.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    dir = pattern;
    InitSharedTextDevice();
  }
  ~SharedTextDeviceTest() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  Text MakeFile(const std::string& fileName, const std::string& contents) {
    std::filesystem::path path = dir / fileName;
    // Binary mode keeps the "\r\n" as given, and the unnamed stream closes at the end of the
    // statement, so the contents are written before the name is used.
    std::ofstream(path, std::ios::binary) << contents;
    return Text(path.string());
  }

  // The open routine's result for the name under the given access mode.
  std::uint16_t OpenResult(const Text& name, std::uint8_t accessMode) {
    AssignShared(file, name);
    SetFileAccessMode(accessMode);
    // Sets the input mode by hand because Reset is bypassed here: the direct call returns the code
    // that Reset would turn into a run-time error.
    file.mode = kFileInput;
    std::uint16_t result = file.openProc(file);
    // The access mode outlives this call, so it goes back to 2 for the opens that follow.
    SetFileAccessMode(2);
    return result;
  }

  std::optional<ProgramExit> Catching(const std::function<void()>& body) {
    try {
      body();
    } catch (const ProgramExit& end) {
      return end;
    }
    return std::nullopt;
  }

  // Declared first, so that it exists before the constructor body sets up the device and is
  // destroyed after the other members.
  ProgramMachine machine;
  std::filesystem::path dir;
  TextFile file;
};

TEST_F(SharedTextDeviceTest, AssignLeavesTheVariableClosedOnItsOwnBuffer) {
  AssignShared(file, "C:\\BBS\\MENU.PCB");
  EXPECT_EQ(file.handle, 0xFFFF);
  EXPECT_EQ(file.mode, kFileClosed);
  EXPECT_EQ(file.bufSize, 128);
  EXPECT_EQ(file.bufPtr, file.buffer);
  EXPECT_EQ(file.openProc, sharedTextProcs.openProc);
  EXPECT_STREQ(file.name, "C:\\BBS\\MENU.PCB");
}

TEST_F(SharedTextDeviceTest, OpenResultsAreTheDosCodes) {
  Text readOnly = MakeFile("locked.txt", "x\r\n");
  std::filesystem::permissions(dir / "locked.txt", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  Text missing((dir / "missing.txt").string());

  // 0x42 asks for reading and writing, 0x40 for reading only, both in deny-none sharing. The
  // write-protected file therefore refuses the first and opens under the second.
  EXPECT_EQ(OpenResult(readOnly, 0x42), dos_error::kAccessDenied);
  EXPECT_EQ(file.mode, kFileInput);  // the run-time's, untouched by the failure
  EXPECT_EQ(OpenResult(readOnly, 0x40), dos_error::kOk);
  DosClose(file.handle);
  EXPECT_EQ(OpenResult(missing, 0x42), dos_error::kFileNotFound);
}

TEST_F(SharedTextDeviceTest, ReadOnlyFileWithDenyNoneReadWriteIsIoErrorFive) {
  Text readOnly = MakeFile("locked.txt", "x\r\n");
  std::filesystem::permissions(dir / "locked.txt", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  AssignShared(file, readOnly);
  SetFileAccessMode(0x42);
  auto end = Catching([&] { Reset(file); });
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->runError);
  EXPECT_EQ(end->code, 5);
}

TEST_F(SharedTextDeviceTest, EmptyFileIsAtItsEndAtOnce) {
  AssignShared(file, MakeFile("empty.txt", ""));
  SetFileAccessMode(0x42);
  Reset(file);
  EXPECT_TRUE(Eof(file));
  Close(file);
  EXPECT_EQ(file.mode, kFileClosed);
}

TEST_F(SharedTextDeviceTest, LinesAcrossManyBufferFillsAndReopenWithoutAssign) {
  std::string contents;
  // The 40 lines make 350 bytes, nearly three fills of the 128-byte buffer, so some lines cross
  // from one fill to the next. The second pass has no new AssignShared, so Close must keep the
  // name.
  for (int i = 0; i < 40; ++i) contents += "line " + std::to_string(i) + "\r\n";
  AssignShared(file, MakeFile("lines.txt", contents));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    Reset(file);
    Text got;
    int count = 0;
    while (!Eof(file)) {
      ReadLine(file, got);
      EXPECT_EQ(got.Str(), "line " + std::to_string(count));
      ++count;
    }
    EXPECT_EQ(count, 40);
    Close(file);
    EXPECT_EQ(file.mode, kFileClosed);
    EXPECT_EQ(file.bufPos, 0);
    EXPECT_EQ(file.bufEnd, 0);
  }
}

TEST_F(SharedTextDeviceTest, NamesOfEightyCharactersOrMoreAreRefused) {
  // A name that fits, 79 characters, opens; one character more is refused
  // rather than cut to the shorter name, which exists.
  std::string base = (dir / "n").string();
  std::string fits = base + std::string(79 - base.size(), 'a');
  ASSERT_EQ(fits.size(), 79u);
  std::ofstream(fits) << "x";
  EXPECT_EQ(OpenResult(Text(fits), 0x42), dos_error::kOk);
  DosClose(file.handle);
  EXPECT_EQ(OpenResult(Text(fits + "a"), 0x42), dos_error::kInvalidName);
  EXPECT_EQ(OpenResult(Text(fits + std::string(100, 'b')), 0x42), dos_error::kInvalidName);
}

}  // namespace
