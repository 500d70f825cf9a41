// The option texts: listen addresses and node ranges, the door's command
// words and placeholders, the environment a door is started with, and the
// runtime directory each host finds by default.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/scratch_dir.h"
#include "bbs/settings/option_parsers.h"

namespace {

namespace fs = std::filesystem;

// The last colon part is a port from 1 to 65535, so 0 and 70000 are refused, and so is a text
// without a host or a port. An IPv6 address stands in brackets, which are not part of the host:
// "[::1]:23" gives "::1" and 23.
TEST(HostOptions, AddressesAndNodeRanges) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:2323", true, "127.0.0.1", 2323},
      {"[::1]:23", true, "::1", 23},
      {"0.0.0.0:65535", true, "0.0.0.0", 65535},
      {"localhost", false, "", 0},
      {":23", false, "", 0},
      {"h:0", false, "", 0},
      {"h:70000", false, "", 0},
      {"[::1]23", false, "", 0},
  };
  for (const Case& c : cases) {
    ListenAddress address;
    std::string error;
    EXPECT_EQ(ParseListenAddress(c.text, address, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.host, c.host) << c.text;
      EXPECT_EQ(address.port, c.port) << c.text;
    } else {
      // Each refusal has to come with a text, since false alone would not tell what is wrong with
      // the address.
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }

  // A single number is a range of one node, so "7" gives 7 to 7. Nodes run from 1 to 255, and a
  // range that runs backwards, such as "5-2", is refused, not swapped.
  struct RangeCase {
    const char* text;
    bool ok;
    int first, last;
  } ranges[] = {{"1-32", true, 1, 32}, {"7", true, 7, 7},      {"1-255", true, 1, 255},
                {"0-3", false, 0, 0},  {"1-256", false, 0, 0}, {"5-2", false, 0, 0},
                {"1-", false, 0, 0},   {"a-b", false, 0, 0}};
  for (const RangeCase& c : ranges) {
    NodeRange range;
    std::string error;
    EXPECT_EQ(ParseNodeRange(c.text, range, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::make_pair(range.first, range.last), std::make_pair(c.first, c.last));
    }
  }
}

TEST(HostOptions, DoorCommandWordsAndPlaceholders) {
  std::vector<std::string> words;
  std::string error;
  // Blanks outside quotes split words, and a run of them counts as one. The quotes themselves are
  // removed, and a backslash inside double quotes keeps the quote after it, so the last word is
  // say "hi" with its marks.
  ASSERT_TRUE(SplitCommandWords("/opt/my door/rumours  '{node}' \"say \\\"hi\\\"\"", words, error));
  EXPECT_EQ(words, (std::vector<std::string>{"/opt/my", "door/rumours", "{node}", "say \"hi\""}));
  EXPECT_FALSE(SplitCommandWords("door 'open", words, error));
  EXPECT_FALSE(SplitCommandWords("   ", words, error));

  // The node and mode fill their placeholders where these stand; a value with no placeholder is
  // appended, node before mode. A placeholder inside a longer word counts too, so "--node={node}"
  // becomes "--node=4" and only the mode is added.
  EXPECT_EQ(ExpandDoorWords({"rumours", "{node}", "{mode}"}, 3, "menu"),
            (std::vector<std::string>{"rumours", "3", "menu"}));
  EXPECT_EQ(ExpandDoorWords({"rumours"}, 12, "prompt"),
            (std::vector<std::string>{"rumours", "12", "prompt"}));
  EXPECT_EQ(ExpandDoorWords({"run", "--node={node}"}, 4, "menu"),
            (std::vector<std::string>{"run", "--node=4", "menu"}));
}

TEST(HostOptions, DoorEnvironmentDropsTheDoorsOwnVariables) {
  // DoorEnvironment starts from this process's own variables, so the old values have to be set
  // before the call. They are removed right after it, so that later tests do not inherit them.
  setenv("DOOR_COM2", "stdio", 1);
  setenv("TORVIK", "C:\\OLD", 1);
  std::vector<std::string> env = DoorEnvironment({{"TORVIK", "D:\\"}, {"DOOR_COM1", "fd:3"}});
  unsetenv("DOOR_COM2");
  unsetenv("TORVIK");
  // Exactly one entry may carry the name: with two, the door could find either value.
  EXPECT_EQ(std::count(env.begin(), env.end(), "TORVIK=D:\\"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "DOOR_COM1=fd:3"), 1);
  for (const std::string& entry : env) {
    EXPECT_FALSE(entry.starts_with("DOOR_COM2=")) << entry;
    EXPECT_NE(entry, "TORVIK=C:\\OLD");
  }
}

// Two hosts that serve one shared BBS directory must not find one runtime
// directory there: each would take the other's serve for a second one.
TEST(HostOptions, TheDefaultRuntimeDirectoryIsThisHostsOwn) {
  std::string host = ThisHostName();
  EXPECT_FALSE(host.empty());
  // The name becomes one path component below, so it may hold neither a slash nor a dot.
  EXPECT_EQ(host.find_first_of("./"), std::string::npos) << host;

  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The value is copied because changing the environment may invalidate the text that getenv
  // returned; later the pointer is only compared with null.
  std::string before = saved != nullptr ? saved : "";
  unsetenv("XDG_RUNTIME_DIR");
  fs::path withoutRuntime = DefaultRuntimeDir("/srv/bbs");
  // A relative path would depend on the working directory, so it is treated as if the variable
  // were not set.
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  fs::path relativeRuntime = DefaultRuntimeDir("/srv/bbs");
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  fs::path withRuntime = DefaultRuntimeDir("/srv/bbs");
  // The variable is put back before the checks, and an unset one is unset again, not left empty.
  if (saved != nullptr) {
    setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_EQ(withoutRuntime, fs::path("/srv/bbs/doorhost-run") / host);
  EXPECT_EQ(relativeRuntime, withoutRuntime);
  // With a runtime directory from the system the path carries no host name; only the fallback
  // inside the BBS directory needs one.
  EXPECT_EQ(withRuntime, fs::path("/run/user/1000/doorhost"));
}

TEST(HostOptions, PreparingTheRuntimeDirectoryMakesItAndItsParentPrivate) {
  doorhost_test::ScratchDir dir;
  fs::path runtime = dir.path() / "doorhost-run" / "bbs-a";
  std::string error;
  ASSERT_TRUE(PrepareRuntimeDir(runtime, error)) << error;
  for (const fs::path& made : {runtime, runtime.parent_path()}) {
    // lstat does not follow links, so a symbolic link to a directory would not pass as the
    // directory itself.
    struct stat info {};
    ASSERT_EQ(lstat(made.c_str(), &info), 0) << made;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << made;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
  }
  // A second host beside the first, and the first again, find theirs ready.
  EXPECT_TRUE(PrepareRuntimeDir(dir.path() / "doorhost-run" / "bbs-b", error)) << error;
  EXPECT_TRUE(PrepareRuntimeDir(runtime, error)) << error;

  // A directory that is already there must have the right mode: 0755 lets others in, so it is
  // refused with an error that names 0700.
  ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
  EXPECT_FALSE(PrepareRuntimeDir(runtime, error));
  EXPECT_NE(error.find("0700"), std::string::npos) << error;
  // Nothing above the parent is made: a BBS directory that is not there is
  // a mistake.
  EXPECT_FALSE(PrepareRuntimeDir(dir.path() / "missing" / "doorhost-run" / "bbs-a", error));
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

}  // namespace
