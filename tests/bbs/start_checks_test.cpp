// What serve, door32 and stdio check before they take a caller: directories
// that other users could write, the door's own files, and their command
// lines (--help, usage errors).

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bbs/serve_fixture.h"
#include "bbs/store/directory_checks.h"
#include "bbs/store/door_file_checks.h"

namespace doorhost_test {
namespace {

namespace fs = std::filesystem;

// Starts the doorhost program with one thing wrong at a time and compares its exit code and its
// words with the refusal expected. The fixture lays good files before each test; a test then
// spoils a mode, an owner, a file or an argument. Run takes a bare command line and Serve the
// fixture's serve options, and both hand back a process that has ended, so its output is whole
// when it is read. Some tests also call CheckPrivateDirectory and CheckDoorFiles directly, to see
// the reason they give. Refusals exit with 2, --help with 0.
class StartChecks : public ServeFixture {
 protected:
  void SetUp() override { MakeFiles(); }

  // doorhost with the words; the process, ended.
  std::unique_ptr<e2e::Process> Run(const std::vector<std::string>& words) {
    e2e::ProcessOptions options;
    options.args = {e2e::BinPath("doorhost").string()};
    options.args.insert(options.args.end(), words.begin(), words.end());
    auto process = std::make_unique<e2e::Process>(options);
    // The tests call Wait again for the exit code, so Wait has to give the same answer for a
    // process that has already ended.
    process->Wait();
    return process;
  }
  std::vector<std::string> Stdio() const {
    return {"stdio",
            "--node",
            "1",
            "--name",
            "Ann",
            "--bbs",
            bbsDir().string(),
            "--work",
            doorDir().string(),
            "--door",
            e2e::BinPath("rumours").string()};
  }
  // serve to its end: it should stop before it listens.
  std::unique_ptr<e2e::Process> Serve(const std::vector<std::string>& extra = {}) {
    // Fits only cases where serve refuses: Wait waits for the process to end, and a serve that
    // listens has no reason to.
    auto process = std::make_unique<e2e::Process>(ServeOptions(extra));
    process->Wait();
    return process;
  }
};

TEST_F(StartChecks, DirectoriesOtherUsersCanWriteAreRefusedWithOneLine) {
  std::string bbs = bbsDir().string();
  struct Case {
    mode_t mode;
    std::string says;
  };
  // The sticky bit does not excuse the BBS directory itself: it keeps others from removing files
  // there, not from adding their own. Both modes therefore get the same line.
  for (const Case& c : {Case{0777, bbs + " can be written by every user (chmod o-w)\n"},
                        Case{01777, bbs + " can be written by every user (chmod o-w)\n"}}) {
    fs::permissions(bbsDir(), static_cast<fs::perms>(c.mode));
    chmod(bbsDir().c_str(), c.mode);  // the sticky bit too
    auto serve = Serve();
    // With std::oct a failure shows the mode as it is written above, 1777 and not 1023.
    EXPECT_EQ(serve->Wait(), 2) << std::oct << c.mode;
    EXPECT_EQ(serve->errors(), "doorhost serve: " + c.says) << std::oct << c.mode;
    auto stdio = Run(Stdio());
    EXPECT_EQ(stdio->Wait(), 2);
    EXPECT_EQ(stdio->errors(), "doorhost stdio: " + c.says);
  }
  // The BBS directory itself is put right first, so that only the directory above it can be the
  // cause of the next refusal.
  chmod(bbsDir().c_str(), 0755);
  // A directory above that everyone can write is as bad, unless it is sticky
  // (the test's own directories are under /tmp).
  chmod(dir_.path().c_str(), 0777);
  // Whoever can write a directory without the sticky bit can rename what is in it and put
  // something else there, whatever the mode of the inner one. The line names both the directory
  // refused and the one to mend.
  auto serve = Serve();
  EXPECT_EQ(serve->Wait(), 2);
  EXPECT_EQ(serve->errors(), "doorhost serve: " + bbs + " is unsafe: " + dir_.path().string() +
                                 " can be written by every user (chmod o-w)\n");
  chmod(dir_.path().c_str(), 0700);
  // Makes sure that /tmp really is sticky; the check that passes below then shows that a sticky
  // directory above is accepted.
  EXPECT_TRUE(fs::exists("/tmp/.") &&
              (fs::status("/tmp").permissions() & fs::perms::sticky_bit) != fs::perms::none);
  std::string error;
  EXPECT_TRUE(CheckPrivateDirectory(bbsDir(), error)) << error;
}

TEST_F(StartChecks, AGroupThatHasOtherMembersMayNotWrite) {
  // Another user's primary group: a group with a member besides this user.
  const passwd* other = nullptr;
  setpwent();
  while (const passwd* user = getpwent()) {
    // Both ids must differ: another account whose primary group is this user's own would not give
    // a foreign group to test with.
    if (user->pw_uid != getuid() && user->pw_gid != getgid()) {
      other = user;
      break;
    }
  }
  gid_t theirs = other != nullptr ? other->pw_gid : 0;
  endpwent();
  if (other == nullptr || getuid() != 0) GTEST_SKIP() << "needs root and another user's group";
  // The group is known here from a passwd entry. A primary group need not be repeated in the
  // group's own member list, so reading that list alone could miss this member.
  EXPECT_TRUE(GroupHasOtherMembers(theirs, getuid()));

  ASSERT_EQ(chown(doorDir().c_str(), getuid(), theirs), 0);
  // 0775 leaves the write bit of everyone else off, so the refusal can come only from the group.
  chmod(doorDir().c_str(), 0775);
  std::string error;
  EXPECT_FALSE(CheckPrivateDirectory(doorDir(), error));
  EXPECT_NE(error.find("which has other members (chmod g-w)"), std::string::npos) << error;
  // The same group without write access is fine.
  chmod(doorDir().c_str(), 0755);
  EXPECT_TRUE(CheckPrivateDirectory(doorDir(), error)) << error;
  // A directory that another user owns is not this user's to trust.
  ASSERT_EQ(chown(doorDir().c_str(), other->pw_uid, theirs), 0);
  // The mode is still 0755, so the owner alone decides: an owner can give himself other rights at
  // any time.
  EXPECT_FALSE(CheckPrivateDirectory(doorDir(), error));
  EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}

TEST_F(StartChecks, TheDoorsFilesMustBeThereBeforeACallerIsTaken) {
  fs::path door = doorDir();
  struct Case {
    const char* file;
    bool asDirectory;
    std::string says;
  };
  for (const Case& c : {
           Case{"vornhald.cnf", false,
                (door / "vornhald.cnf").string() + " (the layout file) is missing"},
           Case{"vornhald.pcb", false,
                (door / "vornhald.pcb").string() + " (the menu screen) is missing"},
           Case{"vornhald.dat", false,
                (door / "vornhald.dat").string() +
                    " (the rumour file) is missing (an empty file will do)"},
           Case{"vornhald.dat", true,
                (door / "vornhald.dat").string() + " (the rumour file) is not a regular file"},
       }) {
    // Puts back what the case before took away, so that one file at a time is wrong.
    MakeFiles();
    fs::remove(door / c.file);
    if (c.asDirectory) fs::create_directory(door / c.file);
    std::string error;
    EXPECT_FALSE(CheckDoorFiles(door, error));
    EXPECT_EQ(error, c.says);
    // Clears the directory of the last case, which would stand in the way when MakeFiles writes
    // the file again. Where the file is simply missing this does nothing.
    fs::remove(door / c.file);
  }
  // An empty --work: serve and stdio stop before they take anyone.
  MakeFiles();
  fs::path empty = dir_.path() / "empty";
  fs::create_directory(empty);
  // All three files are missing here, yet one line is expected: the layout file is reported first
  // and the check ends there.
  std::string says = (empty / "vornhald.cnf").string() + " (the layout file) is missing\n";
  auto serve = Serve({"--work", empty.string()});
  EXPECT_EQ(serve->Wait(), 2);
  EXPECT_EQ(serve->errors(), "doorhost serve: " + says);
  std::vector<std::string> stdio = Stdio();
  // Stdio already gives a --work, so this counts on the later of two taking effect.
  stdio.insert(stdio.end(), {"--work", empty.string()});
  auto run = Run(stdio);
  EXPECT_EQ(run->Wait(), 2);
  EXPECT_EQ(run->errors(), "doorhost stdio: " + says);
  EXPECT_FALSE(fs::exists(bbsDir() / "KVDOOR.1"));
}

TEST_F(StartChecks, AReadOnlyRumourFileStopsServe) {
  chmod((doorDir() / "vornhald.dat").c_str(), 0444);
  e2e::ProcessOptions options = ServeOptions({});
  if (getuid() == 0) {
    // Root writes any file: serve runs as nobody, in directories root owns.
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to drop it";
    // The other user has to pass through this directory to reach the files below it.
    chmod(dir_.path().c_str(), 0755);
    // setpriv goes in front and replaces itself with serve, so the exit code and the errors read
    // below are serve's own.
    options.args.insert(options.args.begin(),
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  auto serve = std::make_unique<e2e::Process>(options);
  EXPECT_EQ(serve->Wait(), 2);
  EXPECT_EQ(serve->errors(), "doorhost serve: " + (doorDir() / "vornhald.dat").string() +
                                 " (the rumour file) cannot be written: Permission denied\n");
}

TEST_F(StartChecks, HelpGoesToStandardOutputAndUsageErrorsToStandardError) {
  for (const char* command : {"serve", "door32", "stdio"}) {
    auto help = Run({command, "--help"});
    EXPECT_EQ(help->Wait(), 0) << command;
    EXPECT_TRUE(help->output().starts_with(std::string("usage: doorhost ") + command))
        << help->output();
    EXPECT_EQ(help->errors(), "") << command;

    auto wrong = Run({command, "--bogus"});
    EXPECT_EQ(wrong->Wait(), 2) << command;
    EXPECT_EQ(wrong->output(), "") << command;
    // Takes the first line with its newline. Without a newline find gives npos, npos + 1 wraps to
    // 0, and the empty string fails the comparison.
    std::string first = wrong->errors().substr(0, wrong->errors().find('\n') + 1);
    EXPECT_EQ(first, std::string("doorhost ") + command + ": unexpected \"--bogus\"\n");
    EXPECT_NE(wrong->errors().find("--help"), std::string::npos) << wrong->errors();
  }
}

TEST_F(StartChecks, NotANumberIsToldApartFromOutOfRange) {
  struct Case {
    std::vector<std::string> words;
    std::string says;
  };
  std::vector<std::string> stdio = Stdio();
  // Takes the words by value, so the stdio list stays as it was for other cases.
  auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  // A number must be one to its last character: "12x" is not read as 12. "0" and "99999" are
  // numbers, so they get the range instead, and of "1-x" only the bad half is quoted.
  for (const Case& c : {
           Case{{"serve", "--bbs", bbsDir().string(), "--minutes", "lots"},
                "doorhost serve: --minutes: \"lots\" is not a number\n"},
           Case{{"serve", "--bbs", bbsDir().string(), "--max-unlogged", "0"},
                "doorhost serve: --max-unlogged: \"0\" is not a whole number from 1 to 100000\n"},
           Case{with(stdio, {"--minutes", "12x"}),
                "doorhost stdio: --minutes: \"12x\" is not a number\n"},
           Case{{"serve", "--bbs", bbsDir().string(), "--nodes", "1-x"},
                "doorhost serve: --nodes: nodes \"x\" is not a number\n"},
           Case{{"serve", "--bbs", bbsDir().string(), "--listen", "127.0.0.1:99999"},
                "doorhost serve: --listen: port \"99999\" is not a whole number from 1 to 65535\n"},
       }) {
    auto run = Run(c.words);
    EXPECT_EQ(run->Wait(), 2);
    // Only the start is compared, so further lines may follow the error.
    EXPECT_TRUE(run->errors().starts_with(c.says)) << run->errors();
  }
}

}  // namespace
}  // namespace doorhost_test
