// The settings file: named values applied, a bad line named and nothing changed.

#include <gtest/gtest.h>

#include <string>

#include "bbs/settings/host_settings.h"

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
                        "sysopMacro1 = @X0EHello\n"
                        "sysopMacro20 = \"  padded  \"\n",
                        "host.cfg", settings, error))
      << error;
  EXPECT_EQ(settings.statusFg, 14);
  EXPECT_EQ(settings.statusBg, 4);
  EXPECT_EQ(settings.pageLength, 40);
  EXPECT_EQ(settings.sysopMacros[0], "@X0EHello");
  EXPECT_EQ(settings.sysopMacros[19], "  padded  ");
  EXPECT_EQ(settings.statusPagedFg, 14);  // untouched default
}

TEST(HostSettingsFile, NamesTheBadLineAndChangesNothing) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"statusFg = 1\ncolour = 3\n", "host.cfg line 2: unknown setting \"colour\""},
      {"statusFg 3\n", "host.cfg line 1: expected NAME = VALUE"},
      {"statusBg = 8\n", "host.cfg line 1: \"8\" is not a whole number from 0 to 7"},
      {"pageLength = 0\n", "host.cfg line 1:"},
      {"sysopMacro21 = x\n", "unknown setting"},
      {"sysopMacro0 = x\n", "unknown setting"},
      {"sysopMacro2 = "
       "0123456789012345678901234567890123456789012345678901234567890123456\n",
       "at most 65"},
  };
  for (const Case& c : cases) {
    HostSettings settings;
    std::string error;
    EXPECT_FALSE(ParseHostSettings(c.text, "host.cfg", settings, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(settings.statusFg, HostSettings{}.statusFg);
  }
}

}  // namespace
