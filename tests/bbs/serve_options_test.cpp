// serve's options: the BBS directory is needed, and every value is checked.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bbs/scratch_dir.h"
#include "bbs/settings/serve_options.h"

namespace {

using doorhost_test::ScratchDir;

TEST(HostOptions, ServeOptionsNeedTheBbsAndCheckValues) {
  ScratchDir dir;
  std::string bbs = dir.path().string();
  std::string longRuntime = "/" + std::string(120, 'r');
  struct Case {
    std::vector<std::string_view> args;
    const char* errorPart;  // empty: accepted
  } cases[] = {
      {{"--bbs", bbs}, ""},
      {{"--bbs", bbs, "--nodes", "3-5", "--minutes", "15", "--utf8", "on"}, ""},
      {{}, "--bbs"},
      {{"--bbs", bbs, "--minutes"}, "needs a value"},
      {{"--bbs", bbs, "--minutes", "0"}, "--minutes"},
      {{"--bbs", bbs, "--utf8", "maybe"}, "--utf8"},
      {{"--bbs", bbs, "--nodes", "1-300"}, "--nodes"},
      {{"--bbs", "/no/such/dir"}, "--bbs"},
      {{"--bbs", bbs, "--colour", "7"}, "unexpected"},
      {{"--bbs", bbs, "--runtime", longRuntime}, "too long"},
      {{"--bbs", bbs, "--runtime", ""}, "--runtime"},
      {{"--bbs", bbs, "--log", ""}, "--log"},
      {{"--bbs", bbs, "--ssh-key", ""}, "--ssh-key"},
  };
  for (const Case& c : cases) {
    ServeOptions options;
    std::string error;
    bool ok = ParseServeOptions(c.args, options, error);
    EXPECT_EQ(ok, std::string_view(c.errorPart).empty()) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
  }
  ServeOptions options;
  std::string error;
  ASSERT_TRUE(ParseServeOptions({"--bbs", bbs}, options, error));
  EXPECT_EQ(options.workDir, options.bbsDir);
  EXPECT_EQ(options.listen.host, "127.0.0.1");
  EXPECT_EQ(options.listen.port, 2323);
}

}  // namespace
