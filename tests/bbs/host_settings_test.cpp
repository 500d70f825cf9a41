// The settings file: named values applied, a bad line named and nothing changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bbs/settings/host_settings.h"
#include "e2e/door_process.h"

namespace {

TEST(HostSettingsFile, AppliesNamedValues) {
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(
      ParseHostSettings("# colours\n"
                        "statusFg = 14\r\n"
                        "  statusBg=4\n"
                        "\n"
                        "pageLength = 40\n"
                        "lockSeconds = 120\n"
                        "sysopMacro1 = @X0EHello\n"
                        "sysopMacro20 = \"  padded  \"\n",
                        "host.cfg", settings, error))
      << error;
  EXPECT_EQ(settings.statusFg, 14);
  EXPECT_EQ(settings.statusBg, 4);
  EXPECT_EQ(settings.pageLength, 40);
  EXPECT_EQ(settings.lockSeconds, 120);
  EXPECT_EQ(settings.sysopMacros[0], "@X0EHello");
  EXPECT_EQ(settings.sysopMacros[19], "  padded  ");
  EXPECT_EQ(settings.statusPagedFg, 14);  // untouched default
}

// A macro in UTF-8 is stored as the code page 437 the node record holds,
// and counted in those characters; one in code page 437 is kept.
TEST(HostSettingsFile, MacrosAreKeptInCodePage437) {
  std::string sixtyFive;
  for (int i = 0; i < 65; ++i) sixtyFive += "\xC3\xA9";
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(
      ParseHostSettings("sysopMacro1 = @X0EZo\xC3\xAB \xE2\x96\xA0\n"
                        "sysopMacro2 = " +
                            sixtyFive +
                            "\n"
                            "sysopMacro3 = Caf\x82\n",
                        "host.cfg", settings, error))
      << error;
  EXPECT_EQ(settings.sysopMacros[0], "@X0EZo\x89 \xFE");
  EXPECT_EQ(settings.sysopMacros[1], std::string(65, '\x82'));
  EXPECT_EQ(settings.sysopMacros[2], "Caf\x82");
}

// A comment may follow a value; quotes keep a "#" in one.
TEST(HostSettingsFile, ACommentAfterAValueIsNoPartOfIt) {
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(
      ParseHostSettings("statusFg = 11 # light cyan\n"
                        "statusBg = 4\t# red\n"
                        "sysopMacro1 = @X0EHello # the greeting\n"
                        "sysopMacro2 = \"  #1 of 2 \" # kept in quotes\n"
                        "sysopMacro3 = room#5\n"
                        "bbsName = # none\n",
                        "host.cfg", settings, error))
      << error;
  EXPECT_EQ(settings.statusFg, 11);
  EXPECT_EQ(settings.statusBg, 4);
  EXPECT_EQ(settings.sysopMacros[0], "@X0EHello");
  EXPECT_EQ(settings.sysopMacros[1], "  #1 of 2 ");
  EXPECT_EQ(settings.sysopMacros[2], "room#5");
  EXPECT_EQ(settings.bbsName, "");
}

TEST(HostSettingsFile, NamesTheBadLineAndChangesNothing) {
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"statusFg = 1\ncolour = 3\n", "host.cfg line 2: unknown setting \"colour\""},
      // A control character of the line is quoted, not put on the terminal.
      {"\x1b[2J = 1\n", "host.cfg line 1: unknown setting \"\\x1B[2J\""},
      {"statusFg 3\n", "host.cfg line 1: expected NAME = VALUE"},
      {"statusBg = 8\n", "host.cfg line 1: statusBg: \"8\" is not a whole number from 0 to 7"},
      {"pageLength = 0\n", "host.cfg line 1:"},
      {"sysopMacro21 = x\n", "unknown setting"},
      {"sysopMacro0 = x\n", "unknown setting"},
      {"sysopMacro2 = "
       "0123456789012345678901234567890123456789012345678901234567890123456\n",
       "at most 65"},
      {"statusFg = 1\nbbsName = The \x1b[5mAnchor\n",
       "host.cfg line 2: bbsName: the BBS's name may not hold control characters (1Bh)"},
      {"bbsName = The\tAnchor\n",
       "line 1: bbsName: the BBS's name may not hold control characters (09h)"},
      {"bbsName = \"" + std::string(61, 'x') + "\"\n", "at most 60 characters, this one has 61"},
      {"sysopMacro4 = snow \xE2\x9D\x84\n",
       "line 1: sysopMacro4: \"\xE2\x9D\x84\" is not a character of code page 437"},
      {"sysopMacro1 = \"open\n", "line 1: sysopMacro1: the value's double quote is not closed"},
      {"sysopMacro1 = \"a\" b\n", "line 1: sysopMacro1: \"b\" after the closing double quote"},
      {"statusFg = 16 # too bright\n", "\"16\" is not a whole number from 0 to 15"},
      {"callsPerAddressPerMinute = 10001\n", "\"10001\" is not a whole number from 0 to 10000"},
      {"callsPerAddressPerMinute = -1\n", "line 1:"},
      {"addressRules =\n", "line 1: addressRules wants a file"},
      {"lockSeconds = 0\n", "\"0\" is not a whole number from 1 to 86400"},
      {"greeting = \"\"\n", "line 1: greeting wants a file"},
      {"nodesFull =\n", "line 1: nodesFull wants a file"},
  };
  for (const Case& c : cases) {
    HostSettings settings;
    std::string error;
    EXPECT_FALSE(ParseHostSettings(c.text, "host.cfg", settings, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(settings.statusFg, HostSettings{}.statusFg);
  }
}

// The BBS's name is shown to callers in code page 437 or as UTF-8: a name
// written in UTF-8 is converted, one in code page 437 kept.
TEST(HostSettingsFile, TheBbsNameIsKeptInCodePage437) {
  struct Case {
    const char* name;
    std::string line;
    std::string stored;
    std::string utf8;
  } cases[] = {
      {"utf-8", "bbsName = Caf\xC3\xA9 \xE6\x9D\x8E", "Caf\x82 ?", "Caf\xC3\xA9 ?"},
      {"code page 437", "bbsName = Caf\x82", "Caf\x82", "Caf\xC3\xA9"},
      {"quoted blanks", "bbsName = \"  The Anchor \"", "  The Anchor ", "  The Anchor "},
      {"longest", "bbsName = " + std::string(60, 'x'), std::string(60, 'x'), std::string(60, 'x')},
      {"not set", "", "", "Rumour door"},
  };
  for (const Case& c : cases) {
    HostSettings settings;
    std::string error;
    ASSERT_TRUE(ParseHostSettings(c.line + "\n", "host.cfg", settings, error)) << c.name << error;
    EXPECT_EQ(settings.bbsName, c.stored) << c.name;
    EXPECT_EQ(BoardNameUtf8(settings), c.utf8) << c.name;
  }
}

// A file that cannot be read is refused by its path; a directory, which
// reads as nothing, is not taken for an empty file.
TEST(HostSettingsFile, LoadedFromAFileOrRefusedByItsPath) {
  e2e::TempDir dir;
  std::filesystem::path file = dir.path() / "doorhost.conf";
  e2e::WriteFile(file, "pageLength = 30\n");
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(LoadHostSettings(file, settings, error)) << error;
  EXPECT_EQ(settings.pageLength, 30);

  EXPECT_FALSE(LoadHostSettings(dir.path() / "missing.conf", settings, error));
  EXPECT_TRUE(error.starts_with("cannot read " + (dir.path() / "missing.conf").string() + ": "))
      << error;
  EXPECT_FALSE(LoadHostSettings(dir.path(), settings, error));
  EXPECT_EQ(error, "cannot read " + dir.path().string() + ": it is a directory");
}

// The rules file: named relative to the settings file's directory, else
// the one beside it when there is one, else none; its own errors name it and
// its line, and leave the settings as they were.
TEST(HostSettingsFile, FindsAndReadsTheAddressRulesFile) {
  e2e::TempDir dir;
  std::filesystem::create_directory(dir.path() / "rules");
  std::filesystem::path conf = dir.path() / "doorhost.conf";
  e2e::WriteFile(dir.path() / "rules" / "board.rules", "deny 10.0.0.0/8\n");
  e2e::WriteFile(conf, "addressRules = rules/board.rules\ncallsPerAddressPerMinute = 5\n");
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(LoadHostSettings(conf, settings, error)) << error;
  EXPECT_EQ(settings.addressRulesFile, dir.path() / "rules" / "board.rules");
  EXPECT_TRUE(settings.addressRules.rules.empty());  // read for serve only
  ASSERT_TRUE(LoadSettingsAddressRules(settings, error)) << error;
  EXPECT_EQ(Judge(settings.addressRules, "10.1.2.3"), RuleVerdict::kDeny);
  EXPECT_EQ(settings.callsPerAddressPerMinute, 5);

  e2e::WriteFile(conf, "pageLength = 30\n");
  settings = HostSettings{};
  ASSERT_TRUE(LoadHostSettings(conf, settings, error) && LoadSettingsAddressRules(settings, error))
      << error;
  EXPECT_TRUE(settings.addressRulesFile.empty());
  EXPECT_TRUE(settings.addressRules.rules.empty());
  EXPECT_EQ(settings.callsPerAddressPerMinute, 0);

  e2e::WriteFile(dir.path() / "address.rules", "allow ::1\ndeny all\n");
  ASSERT_TRUE(LoadHostSettings(conf, settings, error) && LoadSettingsAddressRules(settings, error))
      << error;
  EXPECT_EQ(settings.addressRulesFile, dir.path() / "address.rules");
  EXPECT_EQ(Judge(settings.addressRules, "192.0.2.1"), RuleVerdict::kDeny);

  e2e::WriteFile(dir.path() / "address.rules", "allow ::1\nallow 10.0.0.0/33\n");
  settings = HostSettings{};
  ASSERT_TRUE(LoadHostSettings(conf, settings, error)) << error;
  EXPECT_FALSE(LoadSettingsAddressRules(settings, error));
  EXPECT_TRUE(error.starts_with((dir.path() / "address.rules").string() + " line 2: ")) << error;

  e2e::WriteFile(conf, "addressRules = nowhere.rules\n");
  ASSERT_TRUE(LoadHostSettings(conf, settings, error)) << error;
  EXPECT_FALSE(LoadSettingsAddressRules(settings, error));
  EXPECT_TRUE(error.starts_with("cannot read " + (dir.path() / "nowhere.rules").string())) << error;
}

// The board's texts: named relative to the settings file's directory or
// absolute, else the defaults beside it, kept whether they are there or not
// (they are read at each call, and a missing default is no text).
TEST(HostSettingsFile, FindsTheBoardTexts) {
  e2e::TempDir dir;
  std::filesystem::path conf = dir.path() / "doorhost.conf";
  struct Case {
    const char* name;
    std::string text;
    BoardTextFile greeting;
    BoardTextFile nodesFull;
  } cases[] = {
      {"defaults",
       "pageLength = 30\n",
       {dir.path() / "greeting.txt", false},
       {dir.path() / "nodes-full.txt", false}},
      {"named",
       "greeting = texts/hello.txt\nnodesFull = /etc/full.txt # absolute\n",
       {dir.path() / "texts/hello.txt", true},
       {"/etc/full.txt", true}},
  };
  for (const Case& c : cases) {
    e2e::WriteFile(conf, c.text);
    HostSettings settings;
    std::string error;
    ASSERT_TRUE(LoadHostSettings(conf, settings, error)) << c.name << ": " << error;
    EXPECT_EQ(settings.greeting.path, c.greeting.path) << c.name;
    EXPECT_EQ(settings.greeting.named, c.greeting.named) << c.name;
    EXPECT_EQ(settings.nodesFull.path, c.nodesFull.path) << c.name;
    EXPECT_EQ(settings.nodesFull.named, c.nodesFull.named) << c.name;
  }
  // Without a settings file there is no place for them.
  EXPECT_TRUE(HostSettings{}.greeting.path.empty());
}

}  // namespace
