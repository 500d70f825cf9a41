#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/rtl.h"
#include "rig/host_drive.h"
#include "rig/rig.h"

namespace {

class TextFileTest : public ::testing::Test {
 protected:
  TextFileTest() : rig_(drive_.Options()) {}

  bool ScreenShows(std::string_view text) {
    for (int row = 1; row <= 25; ++row) {
      if (rig_.RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  HostDrive drive_{"text"};
  TestMachine rig_;
};

TEST_F(TextFileTest, LineReadingRules) {
  std::string longLine = std::string(255, 'a') + std::string(45, 'b');
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"CR", "one\rtwo\r", {"one", "two"}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone LF", "one\ntwo", {"one", "two"}},
      {"LF CR is two line ends", "one\n\rtwo", {"one", "", "two"}},
      {"empty lines kept", "one\r\n\r\ntwo\r\n", {"one", "", "two"}},
      {"1Ah ends the file", "one\r\ntwo\x1Athree\r\n", {"one", "two"}},
      {"1Ah at a line start", "one\r\n\x1A", {"one"}},
      {"empty file", "", {}},
      {"300 characters read as 255", longLine + "\r\nnext\r\n", {std::string(255, 'a'), "next"}},
      // The CR is the last byte of the first buffer load, its LF the first of the next.
      {"CR LF across a buffer load",
       std::string(127, 'c') + "\r\nnext",
       {std::string(127, 'c'), "next"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drive_.Write("lines.txt", c.bytes);
    TextFile file;
    Assign(file, "C:\\LINES.TXT");
    Reset(file);
    std::vector<std::string> lines;
    while (!Eof(file)) {
      Text line;
      ReadLine(file, line);
      lines.push_back(line.Str());
      ASSERT_LT(lines.size(), 10u);
    }
    EXPECT_EQ(lines, c.lines);
    // Past the end a read gives an empty line.
    Text after = "stale";
    ReadLine(file, after);
    EXPECT_EQ(after, "");
    Close(file);
  }
}

TEST_F(TextFileTest, ReadIntegerTakesANumberAtTheStartOfEachLine) {
  drive_.Write("layout.cnf", "  60 input length\r\n$1F\r\n\r\n  -7\n");
  TextFile file;
  Assign(file, "C:\\layout.cnf");
  Reset(file);
  EXPECT_EQ(ReadInteger(file), 60);
  ReadLn(file);
  EXPECT_EQ(ReadInteger(file), 31);
  ReadLn(file);
  EXPECT_EQ(ReadInteger(file), -7);  // the empty line is skipped on the way
  ReadLn(file);
  EXPECT_TRUE(Eof(file));
  Close(file);

  for (std::string bad : {"7x\r\n", "\r\n", "-\r\n", "99999999999\r\n", "$G\r\n"}) {
    SCOPED_TRACE(bad);
    drive_.Write("layout.cnf", bad);
    TextFile broken;
    Assign(broken, "C:\\LAYOUT.CNF");
    Reset(broken);
    EXPECT_EQ(RunErrorCode([&] { ReadInteger(broken); }), io_error::kInvalidNumericFormat);
  }
}

TEST_F(TextFileTest, FailedOpenStopsWithOneLineNamingTheFile) {
  TextFile file;
  Assign(file, "C:\\VORNHALD.DAT");
  EXPECT_EQ(RunErrorCode([&] { Reset(file); }), io_error::kFileNotFound);
  EXPECT_TRUE(ScreenShows("Runtime error 2: File not found (C:\\VORNHALD.DAT)"));
  EXPECT_EQ(file.mode, kFileClosed);

  EXPECT_EQ(RunErrorCode([&] { Append(file); }), io_error::kFileNotFound);
  Assign(file, "C:\\NODIR\\VORNHALD.DAT");
  EXPECT_EQ(RunErrorCode([&] { Rewrite(file); }), io_error::kPathNotFound);
  Assign(file, std::string(80, 'n'));
  EXPECT_EQ(RunErrorCode([&] { Reset(file); }), dos_error::kInvalidName);
}

TEST_F(TextFileTest, WrongModeStops) {
  drive_.Write("in.txt", "text\r\n");
  TextFile file;
  Assign(file, "C:\\IN.TXT");
  Text line;
  EXPECT_EQ(RunErrorCode([&] { ReadLine(file, line); }), io_error::kFileNotOpen);
  EXPECT_EQ(RunErrorCode([&] { Close(file); }), io_error::kFileNotOpen);
  Reset(file);
  EXPECT_EQ(RunErrorCode([&] { WriteLine(file, "x"); }), io_error::kNotOpenForOutput);
  Close(file);
  Rewrite(file);
  EXPECT_EQ(RunErrorCode([&] { ReadLine(file, line); }), io_error::kNotOpenForInput);
  Close(file);
  TextFile unassigned;
  EXPECT_EQ(RunErrorCode([&] { Reset(unassigned); }), io_error::kFileNotAssigned);
}

TEST_F(TextFileTest, RewriteBuffersUntilTheBufferFillsAndAtClose) {
  TextFile file;
  Assign(file, "C:\\OUT.TXT");
  Rewrite(file);
  WriteLine(file, "short");
  EXPECT_EQ(drive_.Read("OUT.TXT"), "");
  std::string filler(200, 'f');
  WriteText(file, filler);
  EXPECT_EQ(drive_.Read("OUT.TXT").size(), 128u);
  Close(file);
  EXPECT_EQ(drive_.Read("OUT.TXT"), "short\r\n" + filler);

  // Reopening the same variable for reading needs no new Assign.
  Reset(file);
  Text line;
  ReadLine(file, line);
  EXPECT_EQ(line, "short");
  Close(file);
}

TEST_F(TextFileTest, AppendedLinesOfTwoWritersNeverOverlap) {
  drive_.Write("vornhald.dat", "first\r\n");
  TextFile nodeOne, nodeTwo;
  Assign(nodeOne, "C:\\VORNHALD.DAT");
  Assign(nodeTwo, "C:\\VORNHALD.DAT");
  Append(nodeOne);
  Append(nodeTwo);

  std::string longRumour = "@X06" + std::string(251, 'r');
  WriteLine(nodeOne, "@X06from one");
  // Each line is on the disk as soon as it is written.
  EXPECT_EQ(drive_.Read("vornhald.dat"), "first\r\n@X06from one\r\n");
  WriteText(nodeTwo, "@X06");
  WriteLine(nodeTwo, longRumour.substr(4));
  WriteLine(nodeOne, "@X06again one");
  Close(nodeTwo);
  Close(nodeOne);
  EXPECT_EQ(drive_.Read("vornhald.dat"),
            "first\r\n@X06from one\r\n" + longRumour + "\r\n@X06again one\r\n");
}

TEST_F(TextFileTest, AppendCutsATrailingEndMark) {
  drive_.Write("vornhald.dat", "old\r\n\x1A");
  TextFile file;
  Assign(file, "C:\\VORNHALD.DAT");
  Append(file);
  WriteLine(file, "new");
  Close(file);
  EXPECT_EQ(drive_.Read("vornhald.dat"), "old\r\nnew\r\n");
}

// A device kept in memory: it counts its calls and hands out the text in
// pieces of the buffer size, or fails its transfer when told to.
struct MemoryDevice {
  static inline std::string text;
  static inline std::size_t position = 0;
  static inline int transfers = 0, closes = 0;
  static inline std::uint16_t lastBufSize = 0;
  static inline std::uint16_t failWith = 0;

  static std::uint16_t Transfer(TextFile& file) {
    ++transfers;
    lastBufSize = file.bufSize;
    if (failWith != 0) return failWith;
    std::size_t take = std::min<std::size_t>(file.bufSize, text.size() - position);
    std::memcpy(file.bufPtr, text.data() + position, take);
    position += take;
    file.bufPos = 0;
    file.bufEnd = static_cast<std::uint16_t>(take);
    return 0;
  }
  static std::uint16_t Flush(TextFile&) { return 0; }
  static std::uint16_t Close(TextFile& file) {
    ++closes;
    file.mode = kFileClosed;
    return 0;
  }
  static std::uint16_t Open(TextFile& file) {
    EXPECT_EQ(file.mode, kFileInput);
    position = 0;
    file.inOutProc = Transfer;
    file.flushProc = Flush;
    file.closeProc = Close;
    return 0;
  }
};

TEST_F(TextFileTest, InstalledDeviceFillsAnExchangedBuffer) {
  MemoryDevice::text = std::string(300, 'm') + "\r\nsecond\r\n";
  MemoryDevice::transfers = MemoryDevice::closes = 0;
  MemoryDevice::failWith = 0;
  std::vector<std::uint8_t> displayBuffer(10000);
  TextFile file;
  Assign(file, "MEMORY");
  file.openProc = MemoryDevice::Open;
  SetTextBuf(file, displayBuffer.data(), static_cast<std::uint16_t>(displayBuffer.size()));
  Reset(file);
  Text line;
  ReadLine(file, line);
  EXPECT_EQ(line.Length(), 255);
  ReadLine(file, line);
  EXPECT_EQ(line, "second");
  EXPECT_TRUE(Eof(file));
  Close(file);
  EXPECT_EQ(MemoryDevice::lastBufSize, 10000);
  EXPECT_EQ(MemoryDevice::transfers, 2);  // the whole text, then the end
  EXPECT_EQ(MemoryDevice::closes, 1);

  // A routine's error code becomes the run-time error stop, naming the file.
  MemoryDevice::failWith = dos_error::kReadFault;
  Reset(file);
  EXPECT_EQ(RunErrorCode([&] { ReadLine(file, line); }), dos_error::kReadFault);
  EXPECT_TRUE(ScreenShows("Runtime error 30: Disk read fault (MEMORY)"));
}

}  // namespace
