// Reading DOOR32.SYS: the eleven lines, names in UTF-8, and the first bad line named.

#include <gtest/gtest.h>

#include <string>

#include "formats/door32_sys.h"

namespace {

constexpr const char* kDoor32 =
    "2\r\n7\r\n38400\r\nSome BBS 1.0\r\n12\r\nAnn Caller\r\nannie\r\n300\r\n45\r\n1\r\n3\r\n";

TEST(Door32File, ReadsTheElevenLines) {
  Door32Info info;
  std::string error;
  ASSERT_TRUE(ParseDoor32(kDoor32, info, error)) << error;
  EXPECT_EQ(info.commType, 2);
  EXPECT_EQ(info.handle, 7);
  EXPECT_EQ(info.baudRate, 38400);
  EXPECT_EQ(info.bbsName, "Some BBS 1.0");
  EXPECT_EQ(info.realName, "Ann Caller");
  EXPECT_EQ(info.alias, "annie");
  EXPECT_EQ(info.securityLevel, 255);  // 300 does not fit the door's byte
  EXPECT_EQ(info.minutesLeft, 45);
  EXPECT_EQ(info.emulation, 1);
  EXPECT_EQ(info.node, 3);

  // LF-only line ends and lines after the eleventh are fine too.
  ASSERT_TRUE(ParseDoor32("0\n0\n0\nX\n1\nBo\n\n10\n5\n0\n9\nextra\n", info, error)) << error;
  EXPECT_EQ(info.commType, 0);
  EXPECT_EQ(info.alias, "");
  EXPECT_EQ(info.node, 9);
}

TEST(Door32File, UtfEightNamesComeBackInCodePage437) {
  Door32Info info;
  std::string error;
  // Line 6 in UTF-8, line 7 already in code page 437 (82h is e acute there).
  ASSERT_TRUE(
      ParseDoor32("2\n7\n0\nX\n1\nZo\xC3\xAB \xC3\x9Cmlaut\nRen\x82\n10\n5\n1\n3\n", info, error))
      << error;
  EXPECT_EQ(info.realName, "Zo\x89 \x9Amlaut");
  EXPECT_EQ(info.alias, "Ren\x82");
}

TEST(Door32File, NamesTheFirstBadLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1 (comm type): missing"},
      {"3\n", "line 1 (comm type)"},
      {"2\nsock\n", "line 2 (comm handle)"},
      {"2\n7\n38400\nBBS\n1\nAnn\nann\n10\n", "line 9 (minutes left): missing"},
      {"2\n7\n38400\nBBS\n1\nAnn\nann\n10\nlots\n1\n3\n", "line 9 (minutes left)"},
      {"2\n7\n38400\nBBS\n1\n\n\n10\n5\n1\n3\n", "line 7 (alias): no name"},
      {"2\n7\n38400\nBBS\n1\nAnn\nann\n10\n5\n1\n256\n", "line 11 (node number)"},
      {"2\n7\n38400\nBBS\n1\nAnn\nann\n10\n5\n1\n0\n", "line 11 (node number)"},
      {"2\n7\n-1\nBBS\n1\nAnn\nann\n10\n5\n1\n3\n", "line 3 (baud rate)"},
  };
  for (const Case& c : cases) {
    Door32Info info;
    std::string error;
    EXPECT_FALSE(ParseDoor32(c.text, info, error)) << c.text;
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

}  // namespace
