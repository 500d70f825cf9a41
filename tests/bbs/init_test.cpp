// doorhost init as a new sysop uses it: a BBS laid out from nothing that the
// printed command serves at once, files that are never overwritten, and
// places that cannot hold a BBS refused before anything is made.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/settings/host_settings.h"
#include "e2e/door_process.h"

namespace {

namespace fs = std::filesystem;
using e2e::Process;
using e2e::ProcessOptions;

// Standard output and standard error are kept apart, so a test can demand that a refused run
// printed nothing on the first and its message on the second.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs doorhost to its end and collects what it left. The program's path goes in as the first
// argument, ahead of the caller's, and the output is read only after Wait has returned.
Outcome Doorhost(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.args = {e2e::BinPath("doorhost").string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  Process process(options);
  int code = process.Wait();
  return {code, process.output(), process.errors()};
}

// The command init printed: its last line.
std::string PrintedCommand(const std::string& out) {
  // The trailing newlines go first, or the last line would be an empty one: "Now run:\n  x
  // serve\n" is cut to "Now run:\n  x serve", then to "  x serve", then to "x serve". With no
  // newline left, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole text.
  std::string text = out.substr(0, out.find_last_not_of('\n') + 1);
  std::string line = text.substr(text.find_last_of('\n') + 1);
  return line.substr(line.find_first_not_of(' '));
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
// EXPECT is used because ASSERT cannot return from a function that has a value; after a failed
// stat the zeroed struct gives mode 0.
mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(Init, TheCommandItPrintsServesACallerTheDoorMenu) {
  e2e::TempDir dir;
  const fs::path bbs = dir.path() / "my bbs";  // the printed command must quote it
  Outcome init = Doorhost({"init", bbs.string()});
  ASSERT_EQ(init.code, 0) << init.err;

  for (const fs::path& made : {bbs, bbs / "bbs", bbs / "door"}) {
    EXPECT_TRUE(fs::is_directory(made)) << made;
    // 022 is the write bit of the group and of others; 0750 & 022 is 0, while 0775 & 022 is 020.
    EXPECT_EQ(ModeOf(made) & 022, 0u) << made << " is writable by others";
  }
  for (const char* name : {"vornhald.dat", "vornhald.cnf", "vornhald.pcb"}) {
    EXPECT_EQ(e2e::ReadFile(bbs / "door" / name),
              e2e::ReadFile(e2e::SourcePath(std::string("demo/door/") + name)))
        << name;
  }

  std::string command = PrintedCommand(init.out);
  ASSERT_NE(command.find(" serve "), std::string::npos) << init.out;
  std::uint16_t port = e2e::FreePort();
  ProcessOptions options;
  // The command goes through a shell as a sysop would type it, so the blank in "my bbs" survives
  // only if init quoted it. With exec, doorhost takes the shell's place and is itself the process
  // that serve holds.
  options.args = {"/bin/sh", "-c",
                  "exec " + command + " --listen 127.0.0.1:" + std::to_string(port) +
                      " --runtime '" + (dir.path() / "run").string() + "' --utf8 off" +
                      // As root (a container, CI) serve takes callers only when told to.
                      (geteuid() == 0 ? " --allow-root" : "")};
  Process serve(options);
  ASSERT_TRUE(serve.WaitForOutput("listening on")) << serve.output() << serve.errors();

  e2e::TelnetClient caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor("What is your name? ")) << caller.received();
  caller.Send("Ann Caller\r");
  // ESC [6n asks the terminal for its cursor position. The test plays the terminal and answers row
  // 24, column 1, before it expects the menu.
  ASSERT_TRUE(caller.WaitFor("\x1b[6n")) << caller.received();
  caller.Send("\x1b[24;1R");
  EXPECT_TRUE(caller.WaitFor(e2e::kMenuText)) << caller.received() << serve.errors();
}

TEST(Init, RunAgainItKeepsEveryFileAndWritesASettingsFileThatParses) {
  e2e::TempDir dir;
  const fs::path bbs = dir.path() / "bbs";
  ASSERT_EQ(Doorhost({"init", bbs.string()}).code, 0);
  // The file is changed between the two runs, since a rewrite with the same demo text would go
  // unnoticed.
  e2e::WriteFile(bbs / "door" / "vornhald.dat", "@X0AOur own rumour\r\n");
  std::string settings = e2e::ReadFile(bbs / "doorhost.conf");

  Outcome again = Doorhost({"init", bbs.string()});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(e2e::ReadFile(bbs / "door" / "vornhald.dat"), "@X0AOur own rumour\r\n");
  EXPECT_NE(again.out.find("kept    " + (bbs / "door" / "vornhald.dat").string()),
            std::string::npos)
      << again.out;
  EXPECT_EQ(e2e::ReadFile(bbs / "doorhost.conf"), settings);
  // Nothing but the BBS: no file left over from writing.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(bbs)) {
    names.push_back(fs::relative(entry.path(), bbs).string());
  }
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"bbs", "door", "door/vornhald.cnf", "door/vornhald.dat",
                                      "door/vornhald.pcb", "doorhost.conf"}));

  // As written, and with every setting it shows taken out of its comment.
  HostSettings parsed;
  std::string error;
  EXPECT_TRUE(ParseHostSettings(settings, "doorhost.conf", parsed, error)) << error;
  std::string uncommented;
  int settingLines = 0;
  for (std::size_t at = 0; at < settings.size();) {
    std::size_t end = settings.find('\n', at);
    std::string line = settings.substr(at, end - at);
    at = end + 1;
    // Takes a line as a setting only when the first blank after "# " is the one that starts " = ".
    // In "# pageLength = 40" both are at 12, so it is uncommented; in "# The name = x" they are at
    // 5 and 10, so it stays a comment.
    if (line.starts_with("# ") && line.find(" = ") != std::string::npos &&
        line.find(' ', 2) == line.find(" = ")) {
      line = line.substr(2);
      ++settingLines;
    }
    uncommented += line + "\n";
  }
  // Without this floor the parse below would prove nothing if the filter had matched no line.
  EXPECT_GE(settingLines, 10);
  ASSERT_TRUE(ParseHostSettings(uncommented, "doorhost.conf", parsed, error)) << error;
  EXPECT_EQ(parsed.sysopMacros[0], "@X0EHello from the sysop!");
}

// Under a umask that takes nothing away, what init makes is still closed
// to other users; a directory that was there keeps its own mode.
TEST(Init, MakesItsTreeClosedToOthersWhateverTheUmask) {
  e2e::TempDir dir;
  const fs::path mine = dir.path() / "mine";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  const fs::path bbs = mine / "new" / "bbs";
  // The umask is inherited by the child process. It is put back before the ASSERT, which could
  // leave the test early and pass a umask of 0 on to later tests.
  mode_t before = umask(0);
  Outcome init = Doorhost({"init", bbs.string()});
  umask(before);
  ASSERT_EQ(init.code, 0) << init.err;

  EXPECT_EQ(ModeOf(mine), 0700u);
  // The parent "new", which init had to make on the way, is held to the same mode as the BBS
  // itself.
  for (const fs::path& made : {mine / "new", bbs, bbs / "bbs", bbs / "door"}) {
    EXPECT_EQ(ModeOf(made), 0750u) << made;
  }
  for (const fs::path& file : {bbs / "doorhost.conf", bbs / "door" / "vornhald.dat",
                               bbs / "door" / "vornhald.cnf", bbs / "door" / "vornhald.pcb"}) {
    EXPECT_EQ(ModeOf(file), 0640u) << file;
  }
}

TEST(Init, LaysOutTheBbsWhereALinkToADirectoryLeads) {
  e2e::TempDir dir;
  const fs::path real = dir.path() / "disk" / "bbs";
  fs::create_directories(real);
  fs::create_directory_symlink(real, dir.path() / "bbs");
  const fs::path below = dir.path() / "bbs" / "node-files";

  // First the link itself is given, then a directory below it that does not exist yet. The checks
  // go through the real path, to show that the files landed behind the link.
  for (const fs::path& given : {dir.path() / "bbs", below}) {
    SCOPED_TRACE(given);
    Outcome init = Doorhost({"init", given.string()});
    ASSERT_EQ(init.code, 0) << init.err;
  }
  EXPECT_TRUE(fs::is_regular_file(real / "door" / "vornhald.dat"));
  EXPECT_TRUE(fs::is_regular_file(real / "node-files" / "doorhost.conf"));
}

TEST(Init, RefusesAPlaceThatCannotHoldABbsAndMakesNothing) {
  e2e::TempDir dir;
  const fs::path file = dir.path() / "a file";
  e2e::WriteFile(file, "x");
  const fs::path open = dir.path() / "open";
  fs::create_directory(open);
  // Set by chmod because the umask could take the group's write bit away from a mode given at
  // creation.
  chmod(open.c_str(), 0775);
  const fs::path blocked = dir.path() / "blocked";
  fs::create_directory(blocked);
  e2e::WriteFile(blocked / "bbs", "not a directory");
  // Everyone may rename what is in it, so serve would refuse a BBS below it.
  const fs::path shared = dir.path() / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 0777);

  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a file in its place", {"init", file.string()}},
      {"a directory others can write", {"init", open.string()}},
      {"a file where bbs/ goes", {"init", blocked.string()}},
      {"below a directory everyone can write", {"init", (shared / "a" / "b").string()}},
      {"no directory", {"init"}},
      {"two directories", {"init", (dir.path() / "x").string(), (dir.path() / "y").string()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Doorhost(c.args);
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    // A second line in the message would put the first newline before the last character.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  EXPECT_TRUE(fs::is_empty(open));
  // "bbs" is the blocked name, so a "door" beside it would show that init had begun before it
  // checked every place.
  EXPECT_FALSE(fs::exists(blocked / "door"));
  EXPECT_TRUE(fs::is_empty(shared));
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

}  // namespace
