// Start-up failures through the real binary: the local screen's text on a
// pseudo-terminal, the same text on standard error when headless, exit code 0.

#include <gtest/gtest.h>

#include "e2e/door_process.h"

namespace e2e {
namespace {

// "■" is code page 437 FEh on the door's screen and U+25A0 on the terminal.
const std::string kSquare = "\xE2\x96\xA0";

// One way of starting the door wrongly, with the lines it must then show. The fields are applied
// in the order config, removal of TORVIK, replacement of TORVIK, and the same environment serves
// both the terminal and the headless run.
struct FailureCase {
  const char* name;
  std::vector<std::string> words;  // after the program name
  // False takes TORVIK out of the environment, but a non-empty torvik puts it back afterwards, so
  // a case without the variable must also leave torvik empty.
  bool setTorvik;
  // Set only for DropFileMissing, which expects the complaint about KVDOOR.1 and not the one about
  // CONFIG.1.
  bool makeConfig;
  // Empty keeps the value that Environment() gave; it does not mean an empty variable.
  std::string torvik;
  // Each line is searched for on its own, so neither their order nor the text between them is
  // checked.
  std::vector<std::string> expectedLines;
};

class StartupFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailureTest, ShowsTheMessageAndExitsWithZero) {
  const FailureCase& param = GetParam();
  TestBbs bbs;
  if (param.makeConfig) bbs.MakeConfig();
  std::map<std::string, std::string> env = bbs.Environment();
  if (!param.setTorvik) env.erase("TORVIK");
  if (!param.torvik.empty()) env["TORVIK"] = param.torvik;

  // DOOR_CONSOLE and the pseudo-terminal have to change together. Both passes use the same
  // TestBbs, so the check for the drop file after the loop covers the two runs at once.
  for (bool onTerminal : {true, false}) {
    SCOPED_TRACE(onTerminal ? "sysop terminal" : "headless");
    ProcessOptions options;
    options.args = {BinPath("rumours").string()};
    options.args.insert(options.args.end(), param.words.begin(), param.words.end());
    options.env = env;
    options.env["DOOR_CONSOLE"] = onTerminal ? "tty" : "none";
    options.workDir = bbs.doorDir();
    options.pty = onTerminal;
    Process door(options);
    EXPECT_EQ(door.Wait(), 0);
    // Output and errors are joined so that one search serves both passes, whichever stream carried
    // the message.
    for (const std::string& line : param.expectedLines) {
      EXPECT_NE((door.output() + door.errors()).find(line), std::string::npos)
          << "missing: " << line << "\nin:\n"
          << door.output() << door.errors();
    }
  }
  // Nothing written to the host's files.
  EXPECT_FALSE(std::filesystem::exists(bbs.dropFile()));
}

// 0 and 256 are refused as node numbers, and 7x shows that a leading digit is not enough. For
// c:\bbs the message has the path in upper case with two backslashes before CONFIG.1, which the
// literal writes as four.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailureTest,
    ::testing::Values(
        FailureCase{"Usage", {}, true, false, "", {"Usage  : DOORNAME <Node Number>"}},
        FailureCase{
            "NodeZero", {"0", "prompt"}, true, false, "", {kSquare + " Invalid Node Number!"}},
        FailureCase{
            "Node256", {"256", "prompt"}, true, false, "", {kSquare + " Invalid Node Number!"}},
        FailureCase{
            "NodeNotANumber", {"7x", "menu"}, true, false, "", {kSquare + " Invalid Node Number!"}},
        FailureCase{"NoTorvik",
                    {"1", "prompt"},
                    false,
                    false,
                    "",
                    {kSquare + " You Must have environment TORVIK set to point to your bbs path!",
                     kSquare + " Example: SET TORVIK=C:\\BBS\\"}},
        FailureCase{"ConfigMissingShownUpperCase",
                    {"1", "prompt"},
                    true,
                    false,
                    "c:\\bbs",
                    {kSquare + " File Not Found: C:\\BBS\\\\CONFIG.1"}},
        FailureCase{"DropFileMissing",
                    {"1", "prompt"},
                    true,
                    true,
                    "",
                    {kSquare + " File Not Found: C:\\BBS\\KVDOOR.1"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Config, drop file and door files are all made first, so that none of them is what stops the
// door. The test itself sets no DOOR_COM1, and the port failure still ends with exit code 0.
TEST(StartupFailure, MissingWireIsAPortThatCannotBeOpened) {
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop();
  bbs.UseDemoDoorFiles();
  ProcessOptions options = DoorOptions(bbs, {"1", "prompt"});
  Process door(options);
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_NE(door.errors().find(kSquare + " Failed to open port: 8906"), std::string::npos)
      << door.errors();
}

// No config or drop file is made here, yet the result is 2 and not the 0 of a missing file: bad
// wiring is reported ahead of those. The value lacks the port that the other tests give after the
// address.
TEST(StartupFailure, MalformedWiringIsExitCodeTwo) {
  TestBbs bbs;
  ProcessOptions options = DoorOptions(bbs, {"1", "prompt"});
  options.env["DOOR_COM1"] = "listen:nowhere";
  Process door(options);
  EXPECT_EQ(door.Wait(), 2);
  EXPECT_NE(door.errors().find("DOOR_COM1"), std::string::npos) << door.errors();
}

}  // namespace
}  // namespace e2e
