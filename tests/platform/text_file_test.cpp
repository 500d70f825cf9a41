#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_linux_calls.h"
#include "platform/dos_system.h"
#include "platform/machine.h"
#include "platform/rtl.h"
#include "rig/linux_drive.h"
#include "rig/rig.h"

namespace {

namespace fs = std::filesystem;

// Keeps what the program writes to DOS standard error.
class StandardErrorText : public OutsideHooks {
 public:
  void ReportEndText(const std::string& text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A file system that keeps no locks, as some network mounts do.
int NoLocks(int, int, struct flock*) {
  errno = ENOLCK;
  return -1;
}

class TextFileTest : public ::testing::Test {
 protected:
  TextFileTest() : rig_(WithHooks(drive_.Options(), standardError_)) {}

  static RigOptions WithHooks(RigOptions options, OutsideHooks& hooks) {
    options.hooks = &hooks;
    return options;
  }

  void WithoutLocks() { rig_.machine().dos().linuxCalls().lock = NoLocks; }

  bool ScreenShows(std::string_view text) {
    for (int row = 1; row <= 25; ++row) {
      if (rig_.RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }

  LinuxDrive drive_{"text"};
  StandardErrorText standardError_;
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
      {"lone CR at a buffer load's end",
       std::string(127, 'c') + "\rnext",
       {std::string(127, 'c'), "next"}},
      {"CR before a later LF", "one\rtwo\nthree", {"one", "two", "three"}},
      {"1Ah before a later line end", "one\x1A\r\ntwo\r\n", {"one"}},
      {"1Ah past the first 255 characters", longLine + "\x1Atail\r\n", {std::string(255, 'a')}},
      {"255 characters over three buffer loads",
       std::string(255, 'x') + "\r\n",
       {std::string(255, 'x')}},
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
  drive_.Write("layout.cnf", "  60 input length\r\n$1F\r\n\t-7\n");
  TextFile file;
  Assign(file, "C:\\layout.cnf");
  Reset(file);
  EXPECT_EQ(ReadInteger(file), 60);
  ReadLn(file);
  EXPECT_EQ(ReadInteger(file), 31);
  ReadLn(file);
  EXPECT_EQ(ReadInteger(file), -7);
  ReadLn(file);
  EXPECT_TRUE(Eof(file));
  Close(file);

  // A line without a number does not borrow the next line's.
  for (std::string bad : {"7x\r\n", "\r\n", "-\r\n", "99999999999\r\n", "$G\r\n", "\r\n60\r\n",
                          "   \n60\r\n", "\n\n\n60\r\n", ""}) {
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

// Where the disk keeps no locks, appending goes on without them: the end
// mark is overwritten rather than cut off, each line still lands whole at
// the end beside the other node's, a rewrite renamed over the file is still
// followed, and the sysop is told once.
TEST_F(TextFileTest, WithoutLocksAppendingGoesOnAndSaysSoOnce) {
  WithoutLocks();
  static int appendingOpens = 0;
  appendingOpens = 0;
  rig_.machine().dos().linuxCalls().open = [](const char* path, int flags) {
    if ((flags & O_APPEND) != 0) ++appendingOpens;
    return ::open(path, flags);
  };
  drive_.Write("vornhald.dat", "first\r\n\x1A");
  TextFile nodeOne, nodeTwo;
  Assign(nodeOne, "C:\\VORNHALD.DAT");
  Assign(nodeTwo, "C:\\VORNHALD.DAT");
  Append(nodeOne);
  Append(nodeTwo);
  WriteLine(nodeOne, "@X06from one");
  WriteText(nodeTwo, "@X06");
  WriteLine(nodeTwo, "from two");
  WriteLine(nodeOne, "@X06again one");
  EXPECT_EQ(drive_.Read("vornhald.dat"),
            "first \r\n@X06from one\r\n@X06from two\r\n@X06again one\r\n");
  // Each open asked for appending itself.
  EXPECT_GE(appendingOpens, 2);

  // A moderator's rewrite puts a new file at the name meanwhile.
  drive_.Write("vornhald.new", "@X06from two\r\n");
  fs::rename(drive_.root() / "vornhald.new", drive_.root() / "vornhald.dat");
  WriteLine(nodeTwo, "@X06after the rewrite");
  Close(nodeOne);
  Close(nodeTwo);
  EXPECT_EQ(drive_.Read("vornhald.dat"), "@X06from two\r\n@X06after the rewrite\r\n");

  const std::string& told = standardError_.text();
  EXPECT_EQ(told,
            "Notice: C:\\VORNHALD.DAT: the file system keeps no locks; appending without them\r\n");
}

TEST_F(TextFileTest, ALockThatFailsOtherwiseStillStops) {
  rig_.machine().dos().linuxCalls().lock = [](int, int, struct flock*) {
    errno = EIO;
    return -1;
  };
  drive_.Write("vornhald.dat", "first\r\n");
  TextFile file;
  Assign(file, "C:\\VORNHALD.DAT");
  EXPECT_EQ(RunErrorCode([&] { Append(file); }), dos_error::kWriteFault);
  EXPECT_EQ(drive_.Read("vornhald.dat"), "first\r\n");
  EXPECT_EQ(standardError_.text().find("Notice"), std::string::npos);
}

// Under the lock an end mark is cut off with what follows it; without one
// it is overwritten with spaces in front of the line end before it, so that
// the file never gets shorter and no line is added.
TEST_F(TextFileTest, AppendedLineStartsOnALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
    std::string afterWithoutLocks;  // when it differs
  };
  const std::string longLine(200, 'o');
  const Case cases[] = {
      {"ends in CR LF", "old\r\n", "old\r\nnew\r\n", ""},
      {"no final line end", "old", "old\r\nnew\r\n", ""},
      {"ends in a lone CR", "old\r", "old\rnew\r\n", ""},
      {"ends in a lone LF", "old\n", "old\nnew\r\n", ""},
      {"empty", "", "new\r\n", ""},
      {"end mark after a line end", "old\r\n\x1A", "old\r\nnew\r\n", "old \r\nnew\r\n"},
      {"end mark after a lone LF", "old\n\x1A", "old\nnew\r\n", "old \nnew\r\n"},
      {"end mark right after the text", "old\x1A", "old\r\nnew\r\n", "old \r\nnew\r\n"},
      {"end mark and junk after it", "old\r\n\x1Ajunk", "old\r\nnew\r\n", "old     \r\nnew\r\n"},
      {"only an end mark", "\x1A", "new\r\n", " \r\nnew\r\n"},
      // The line end before a mark at the start of the last 128 comes from
      // before them.
      {"end mark 128 bytes from the end", longLine + "\x1A" + std::string(127, 'j'),
       longLine + "\r\nnew\r\n", longLine + std::string(128, ' ') + "\r\nnew\r\n"},
      {"end mark 128 bytes from the end after a line end",
       longLine + "\r\n\x1A" + std::string(127, 'j'), longLine + "\r\nnew\r\n",
       longLine + std::string(128, ' ') + "\r\nnew\r\n"},
      {"end mark further back", longLine + "\x1A" + std::string(128, 'j'),
       longLine + "\x1A" + std::string(128, 'j') + "\r\nnew\r\n", ""},
  };
  for (bool locks : {true, false}) {
    rig_.machine().dos().linuxCalls().lock = locks ? dos_host::RealLinuxCalls().lock : NoLocks;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (locks ? ", with locks" : ", without locks"));
      drive_.Write("vornhald.dat", c.before);
      TextFile file;
      Assign(file, "C:\\VORNHALD.DAT");
      Append(file);
      WriteText(file, "n");
      WriteLine(file, "ew");
      Close(file);
      EXPECT_EQ(drive_.Read("vornhald.dat"),
                locks || c.afterWithoutLocks.empty() ? c.after : c.afterWithoutLocks);
    }
  }

  // Text written without a line end, as a transcript is, is added as it
  // stands, an end mark of its own included.
  drive_.Write("kvcap1.cap", "earlier");
  TextFile transcript;
  Assign(transcript, "C:\\KVCAP1.CAP");
  Append(transcript);
  std::string more(200, 'm');
  WriteText(transcript, " later\x1A");
  WriteText(transcript, more);
  Close(transcript);
  EXPECT_EQ(drive_.Read("kvcap1.cap"), "earlier later\x1A" + more);
}

// Without locks another node may append while the mark is overwritten: the
// overwrite ends where the file ended when it was read, and the other
// node's line is kept.
TEST_F(TextFileTest, WithoutLocksALineAppendedDuringTheOverwriteIsKept) {
  WithoutLocks();
  static std::string path;
  path = (drive_.root() / "vornhald.dat").string();
  // The other node's line goes in just as the overwrite opens the file.
  rig_.machine().dos().linuxCalls().open = [](const char* name, int flags) {
    if ((flags & O_ACCMODE) == O_RDWR && (flags & O_APPEND) == 0 && path == name) {
      int other = ::open(name, O_WRONLY | O_APPEND);
      if (other >= 0) {
        if (write(other, "@X06other\r\n", 11) != 11) ADD_FAILURE() << "other node's write";
        close(other);
      }
    }
    return ::open(name, flags);
  };
  drive_.Write("vornhald.dat", "first\r\n\x1A");
  TextFile file;
  Assign(file, "C:\\VORNHALD.DAT");
  Append(file);
  WriteLine(file, "@X06mine");
  Close(file);
  EXPECT_EQ(drive_.Read("vornhald.dat"), "first \r\n@X06other\r\n@X06mine\r\n");
}

// With the lock a failed append is cut back off; without it nothing is cut,
// since another node may have appended after it, and what went through
// stays as a line cut short.
TEST_F(TextFileTest, AppendOnAFullDiskIsCutBackOnlyUnderTheLock) {
  SmallDisk disk(drive_.root() / "full");
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  // 4000 bytes in the file's one page: a new line's first 96 bytes still
  // fit there, the rest needs a page the full disk does not have.
  std::string before;
  while (before.size() < 4000) before += "an old rumour\r\n";
  before.resize(3998);
  before += "\r\n";
  drive_.Write("full/vornhald.dat", before);
  disk.Fill();

  for (bool locks : {true, false}) {
    SCOPED_TRACE(locks ? "with locks" : "without locks");
    if (!locks) WithoutLocks();
    TextFile file;
    Assign(file, "C:\\FULL\\VORNHALD.DAT");
    Append(file);
    const std::string line = "@X06" + std::string(200, 'r');
    int code = RunErrorCode([&] { WriteLine(file, line); });
    EXPECT_TRUE(code == io_error::kDiskWrite || code == dos_error::kDiskFull) << code;
    std::string after = drive_.Read("full/vornhald.dat");
    if (locks) {
      EXPECT_EQ(after, before);
    } else {
      ASSERT_GT(after.size(), before.size());
      ASSERT_LT(after.size(), before.size() + line.size());
      EXPECT_EQ(after, before + line.substr(0, after.size() - before.size()));
    }
  }
}

TEST_F(TextFileTest, AppendWaitsForARewriterAndWritesToTheFileItLeft) {
  drive_.Write("vornhald.dat", "first\r\nsecond\r\n");
  std::string path = (drive_.root() / "vornhald.dat").string();
  TextFile file;
  Assign(file, "C:\\VORNHALD.DAT");
  Append(file);

  // A moderator in another process: takes the lock, waits until this
  // process has found it taken, then deletes the first rumour by writing a
  // new file and renaming it over the old one, and lets go.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  int tried[2];
  ASSERT_EQ(::pipe(tried), 0);
  static int triedEnd = -1;
  triedEnd = tried[1];
  rig_.machine().dos().linuxCalls().lock = [](int fd, int command, struct flock* lock) {
    int result = ::fcntl(fd, command, lock);
    if (result != 0 && (errno == EAGAIN || errno == EACCES)) {
      int failure = errno;
      if (::write(triedEnd, "T", 1) != 1) failure = EIO;
      errno = failure;
    }
    return result;
  };
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLKW, &lock) != 0) ::_exit(1);
    if (::write(ready[1], "L", 1) != 1) ::_exit(2);
    char found = 0;
    if (::read(tried[0], &found, 1) != 1) ::_exit(5);
    std::string fresh = path + ".new";
    int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::write(out, "second\r\n", 8) != 8) ::_exit(3);
    ::close(out);
    if (::rename(fresh.c_str(), path.c_str()) != 0) ::_exit(4);
    ::_exit(0);
  }
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);

  WriteLine(file, "@X06added meanwhile");
  Close(file);

  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(drive_.Read("vornhald.dat"), "second\r\n@X06added meanwhile\r\n");
  for (int fd : {ready[0], ready[1], tried[0], tried[1]}) ::close(fd);
}

// A lock that another process holds for ever (or that a lock server never
// hands over) fails the save as a failed write does once the wait is up,
// at the open and at the write alike, and the file is left as it was.
TEST_F(TextFileTest, ALockHeldForEverFailsTheSaveInsteadOfHanging) {
  drive_.Write("vornhald.dat", "first\r\n");
  std::string path = (drive_.root() / "vornhald.dat").string();
  rig_.machine().dos().lockWait() = std::chrono::milliseconds(300);
  TextFile open;
  Assign(open, "C:\\VORNHALD.DAT");
  Append(open);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLKW, &lock) != 0) ::_exit(1);
    if (::write(ready[1], "L", 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  char signal = 0;
  ASSERT_EQ(::read(ready[0], &signal, 1), 1);

  EXPECT_EQ(RunErrorCode([&] {
              WriteLine(open, "@X06never kept");
              Close(open);
            }),
            dos_error::kWriteFault);
  TextFile late;
  Assign(late, "C:\\VORNHALD.DAT");
  EXPECT_EQ(RunErrorCode([&] { Append(late); }), dos_error::kWriteFault);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(drive_.Read("vornhald.dat"), "first\r\n");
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
