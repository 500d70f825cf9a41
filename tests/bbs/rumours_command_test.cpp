// doorhost rumours and the rumour file's store under it: list, check, delete
// and add, and a rewrite racing a caller's save that loses nothing. The
// file's format itself is tests/formats/rumour_file_test.cpp.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/store/rumour_file_store.h"
#include "e2e/door_process.h"
#include "formats/rumour_file.h"
#include "platform/rtl.h"
#include "rig/rig.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int code;
  std::string out;
  std::string err;
};

class RumoursCommandTest : public ::testing::Test {
 protected:
  fs::path File() const { return dir_.path() / "vornhald.dat"; }
  std::string Rumours() const { return e2e::ReadFile(File()); }

  Result Run(std::vector<std::string> words) {
    words.insert(words.begin(), "rumours");
    words.insert(words.end(), {"--work", dir_.path().string()});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int code = RumoursCommand(static_cast<int>(argv.size()), argv.data());
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {code, out, err};
  }

  e2e::TempDir dir_;
};

TEST_F(RumoursCommandTest, ListNumbersEveryLinePlainWhenPipedAndCheckSaysWhatIsWrong) {
  e2e::WriteFile(File(), "@X0Eone\r\n\r\ncaf\x82 \x1b!\r\n");
  Result list = Run({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "1  @X0Eone\n2  \n3  caf\xC3\xA9 \\x1B!\n");

  Result check = Run({"check"});
  EXPECT_EQ(check.code, 1);
  EXPECT_NE(check.out.find("vornhald.dat line 2: empty: prompt mode draws none of the 1 rumours"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("line 3: control character 1Bh"), std::string::npos) << check.out;

  e2e::WriteFile(File(), "fine\r\n");
  check = Run({"check"});
  EXPECT_EQ(check.code, 0);
  EXPECT_NE(check.out.find("1 rumours, nothing the door would cut or stop at"), std::string::npos);
}

TEST(RumoursCommand, ListOnATerminalShowsTheColoursAndNeverRawControls) {
  e2e::TempDir dir;
  e2e::WriteFile(dir.path() / "vornhald.dat",
                 "@X0ESomeone@X06 was here\r\n@X1Bblue@X1Fwhite @cls@ \x1b[2J\r\n\r\n");
  e2e::ProcessOptions options;
  options.args = {e2e::BinPath("doorhost").string(), "rumours", "list", "--work",
                  dir.path().string()};
  options.pty = true;
  e2e::Process list(options);
  ASSERT_EQ(list.Wait(), 0) << list.output();
  const std::string& out = list.output();
  EXPECT_NE(out.find("1  \x1b[0m\x1b[1;33mSomeone\x1b[0m\x1b[33m was here\x1b[0m"),
            std::string::npos)
      << out;
  // The bright foreground forgot the background, so it is sent again; the
  // token is shown, not acted on; the escape is shown as text.
  EXPECT_NE(out.find("\x1b[0;34;44m\x1b[1;36mblue\x1b[0;34;44m\x1b[0;1mwhite @cls@ "
                     "\x1b[7m\\x1B\x1b[27m[2J"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("3  \x1b[2m(empty line)"), std::string::npos) << out;
}

TEST_F(RumoursCommandTest, DeleteRemovesTheNumberedLinesAndNothingElse) {
  e2e::WriteFile(File(), "one\r\n\r\nthree\nfour\r\nfive");
  Result r = Run({"delete", "4", "2", "4"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "deleted line 2: \ndeleted line 4: four\n");
  EXPECT_EQ(Rumours(), "one\r\nthree\nfive");
}

TEST_F(RumoursCommandTest, AddStoresTheTypedTextInTheDoorsCharacterSet) {
  e2e::WriteFile(File(), "one\r\ntwo");  // the last line has no line end
  Result r = Run({"add", "Caf\xC3\xA9 \xE2\x96\xA0", "at", "noon"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added line 3: @X06Caf\xC3\xA9 \xE2\x96\xA0 at noon\n");
  ASSERT_EQ(Run({"add", "@X0EYellow already"}).code, 0);
  EXPECT_EQ(Rumours(), "one\r\ntwo\r\n@X06Caf\x82 \xFE at noon\r\n@X0EYellow already\r\n");
  EXPECT_EQ(r.err, "");

  // A rumour added after an empty line is kept, and the sysop is told why
  // prompt mode will not draw it.
  e2e::WriteFile(File(), "one\r\n\r\n");
  r = Run({"add", "late"});
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.err.find("line 2 is empty"), std::string::npos) << r.err;
  EXPECT_EQ(Rumours(), "one\r\n\r\n@X06late\r\n");

  // Before an end-of-file mark, where the door reads it.
  e2e::WriteFile(File(), "one\r\n\x1A");
  ASSERT_EQ(Run({"add", "marked"}).code, 0);
  EXPECT_EQ(Rumours(), "one\r\n@X06marked\r\n\x1A");
}

TEST_F(RumoursCommandTest, BadWordsChangeNothing) {
  const std::string before = "one\r\ntwo\r\n";
  e2e::WriteFile(File(), before);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    const char* error;
  };
  const Case cases[] = {
      {"a word for a number", {"delete", "two"}, "\"two\" is not a number"},
      {"a number past the end", {"delete", "1", "3"}, "there is no line 3"},
      {"line 0", {"delete", "0"}, "there is no line 0"},
      {"a negative line", {"delete", "-2"}, "there is no line -2"},
      {"no numbers", {"delete"}, "give the numbers"},
      {"a character the door lacks", {"add", "snow \xE2\x9D\x84"}, "not a character of"},
      {"broken UTF-8", {"add", "bad \xC3"}, "not valid UTF-8"},
      {"a control character", {"add", "ring\x07"}, "control character \\x07"},
      {"too long for the door", {"add", std::string(252, 'x')}, "would be 256 characters"},
      {"too wide for the screen",
       {"add", std::string(77, 'x')},
       "too wide for the door's screen: 81 characters with its codes"},
      {"a background the door lacks", {"add", "@X9Ehi"}, "\"@X9E\" at column 1 is not one"},
      {"a colour code cut short", {"add", "hi @X0"}, "\"@X0\" at column 4 is cut short"},
      {"a clear screen", {"add", "boo @CLS@"}, "\"@CLS@\" at column 5 clears the caller's"},
      {"no text", {"add"}, "give the rumour's text"},
      {"an unknown command", {"remove", "1"}, "unknown command"},
      {"a stray word", {"list", "all"}, "unexpected \"all\""},
      {"a word like an option", {"add", "-hello", "world"}, "unexpected \"-hello\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Run(c.words);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  EXPECT_EQ(Rumours(), before);
  // Not a file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  fs::remove(File());
  Result missing = Run({"list"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

TEST_F(RumoursCommandTest, ARewriteKeepsTheFilesOwnerAndModeAndRefusesALink) {
  e2e::WriteFile(File(), "one\r\ntwo\r\n");
  chmod(File().c_str(), 0640);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(File().c_str(), 4321, 4322), 0);
  }
  ASSERT_EQ(Run({"delete", "1"}).code, 0);
  struct stat info {};
  ASSERT_EQ(stat(File().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
  }

  fs::rename(File(), dir_.path() / "real.dat");
  fs::create_symlink(dir_.path() / "real.dat", File());
  Result r = Run({"delete", "1"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(e2e::ReadFile(dir_.path() / "real.dat"), "two\r\n");
}

// A directory the rewrite cannot open to commit the rename: the rumour is in
// the file all the same, so the add succeeds and warns, and a sysop has no
// reason to add it twice. Searchable and writable but not readable is
// enough, for a user other than root.
TEST_F(RumoursCommandTest, AnAddWhoseDirectoryCannotBeSyncedSucceedsWithAWarning) {
  e2e::WriteFile(File(), "one\r\n");
  constexpr uid_t kNobody = 65534;
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir_.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(File().c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(dir_.path().c_str(), 0300), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    if (root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(100);
    }
    Result r = Run({"add", "kept"});
    std::string told = std::to_string(r.code) + "\n" + r.err;
    _exit(write(report[1], told.data(), told.size()) == static_cast<ssize_t>(told.size()) ? 0
                                                                                          : 101);
  }
  close(report[1]);
  std::string told;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) told.append(buffer, n);
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(dir_.path().c_str(), 0700);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(told.substr(0, 2), "0\n") << told;
  EXPECT_NE(told.find("doorhost rumours: warning: changed " + File().string() +
                      ", but cannot commit " + dir_.path().string() +
                      " to disk: Permission denied; the change may not "
                      "survive a crash\n"),
            std::string::npos)
      << told;
  EXPECT_EQ(Rumours(), "one\r\n@X06kept\r\n");
}

// A caller's save as the door makes it: the write lock on the file, then a
// check that the descriptor is still the file at the path (a rewrite may
// have replaced it while the lock was awaited), then the line at the end.
void AppendAsTheDoorDoes(const fs::path& path, const std::string& line) {
  for (;;) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) _exit(10);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLKW, &lock) != 0) _exit(11);
    struct stat held {
    }, now{};
    if (fstat(fd, &held) != 0) _exit(12);
    if (stat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(13);
      close(fd);
      return;
    }
    close(fd);
  }
}

TEST_F(RumoursCommandTest, DeletesRacingCallersSavesLoseNoRumour) {
  constexpr int kSaves = 300;
  std::string seeded;
  for (int i = 0; i < kSaves; ++i) seeded += "old " + std::to_string(i) + "\r\n";
  e2e::WriteFile(File(), seeded);

  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    for (int i = 0; i < kSaves; ++i) {
      AppendAsTheDoorDoes(File(), "@X06saved " + std::to_string(i) + "\r\n");
    }
    _exit(0);
  }
  // The sysop deletes the old rumours one at a time while the saves go on.
  for (int deleted = 0; deleted < kSaves; ++deleted) {
    std::string error;
    ASSERT_TRUE(RewriteRumourFile(
        File(),
        [](RumourFileText& file, std::string&) {
          file.lines.erase(file.lines.begin());
          return true;
        },
        error))
        << error;
  }
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Each delete took the first line, always an old one: the old rumours are
  // gone and every save is there, whole and in order.
  std::string expected;
  for (int i = 0; i < kSaves; ++i) expected += "@X06saved " + std::to_string(i) + "\r\n";
  EXPECT_EQ(Rumours(), expected);
}

// The same race with the door's own saves: the run-time library's append, as
// menu mode adds a confirmed rumour, on a virtual PC whose drive C is the
// rumour file's directory.
TEST_F(RumoursCommandTest, DeletesRacingTheDoorsOwnSavesLoseNoRumour) {
  constexpr int kSaves = 200;
  std::string seeded;
  for (int i = 0; i < kSaves; ++i) seeded += "old " + std::to_string(i) + "\r\n";
  e2e::WriteFile(File(), seeded);

  pid_t caller = fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    RigOptions options;
    options.environment = {{"DOOR_DRIVE_C", dir_.path().string()}};
    // A run-time error stop ends this process, never the test's own.
    try {
      TestMachine pc(options);
      for (int i = 0; i < kSaves; ++i) {
        TextFile rumours;
        Assign(rumours, "C:\\VORNHALD.DAT");
        Append(rumours);
        WriteLine(rumours, "@X06saved " + std::to_string(i));
        Close(rumours);
      }
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  for (int deleted = 0; deleted < kSaves; ++deleted) {
    Result r = Run({"delete", "1"});
    ASSERT_EQ(r.code, 0) << r.err;
  }
  int status = 0;
  ASSERT_EQ(waitpid(caller, &status, 0), caller);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::string expected;
  for (int i = 0; i < kSaves; ++i) expected += "@X06saved " + std::to_string(i) + "\r\n";
  EXPECT_EQ(Rumours(), expected);
}

}  // namespace
