// The option texts: listen addresses and node ranges, the door's command
// words and placeholders, and the environment a door is started with.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bbs/settings/option_parsers.h"

namespace {

namespace fs = std::filesystem;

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
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }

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
  ASSERT_TRUE(SplitCommandWords("/opt/my door/rumours  '{node}' \"say \\\"hi\\\"\"", words, error));
  EXPECT_EQ(words, (std::vector<std::string>{"/opt/my", "door/rumours", "{node}", "say \"hi\""}));
  EXPECT_FALSE(SplitCommandWords("door 'open", words, error));
  EXPECT_FALSE(SplitCommandWords("   ", words, error));

  EXPECT_EQ(ExpandDoorWords({"rumours", "{node}", "{mode}"}, 3, "menu"),
            (std::vector<std::string>{"rumours", "3", "menu"}));
  EXPECT_EQ(ExpandDoorWords({"rumours"}, 12, "prompt"),
            (std::vector<std::string>{"rumours", "12", "prompt"}));
  EXPECT_EQ(ExpandDoorWords({"run", "--node={node}"}, 4, "menu"),
            (std::vector<std::string>{"run", "--node=4", "menu"}));
}

TEST(HostOptions, DoorEnvironmentDropsTheDoorsOwnVariables) {
  setenv("DOOR_COM2", "stdio", 1);
  setenv("TORVIK", "C:\\OLD", 1);
  std::vector<std::string> env = DoorEnvironment({{"TORVIK", "D:\\"}, {"DOOR_COM1", "fd:3"}});
  unsetenv("DOOR_COM2");
  unsetenv("TORVIK");
  EXPECT_EQ(std::count(env.begin(), env.end(), "TORVIK=D:\\"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "DOOR_COM1=fd:3"), 1);
  for (const std::string& entry : env) {
    EXPECT_FALSE(entry.starts_with("DOOR_COM2=")) << entry;
    EXPECT_NE(entry, "TORVIK=C:\\OLD");
  }
}

}  // namespace
