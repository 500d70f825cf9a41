// Prompt mode through the real binary: what a telnet caller receives, the
// capture file, the draw, and a missing rumour file.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "e2e/door_process.h"

namespace e2e {
namespace {

const std::string kEsc = "\x1b";

// Starts `rumours 1 prompt` on a listen: line, connects as the caller and
// returns everything received until the door hung up.
struct PromptRun {
  int exitCode = -1;
  std::string received;
  std::string errors;
};

PromptRun RunPromptOverTelnet(TestBbs& bbs) {
  std::uint16_t port = FreePort();
  ProcessOptions options = DoorOptions(bbs, {"1", "prompt"});
  options.env["DOOR_COM1"] = "listen:127.0.0.1:" + std::to_string(port);
  Process door(options);
  TelnetClient caller;
  PromptRun run;
  if (!caller.Connect(port)) {
    ADD_FAILURE() << "the door did not listen";
    return run;
  }
  EXPECT_TRUE(caller.WaitForClose(20000));
  run.exitCode = door.Wait();
  run.received = caller.received();
  run.errors = door.errors();
  return run;
}

// Prompt mode on stdio, for the many runs of the draw: the caller's bytes are
// the door's standard output.
std::string RunPromptOnStdio(TestBbs& bbs) {
  ProcessOptions options = DoorOptions(bbs, {"1", "prompt"});
  options.env["DOOR_COM1"] = "stdio";
  Process door(options);
  EXPECT_EQ(door.Wait(), 0) << door.errors();
  return door.output();
}

struct PromptCase {
  const char* name;
  const char* graphics;
  std::string rumours;
  std::string expected;  // after the cursor position
  int column;
};

class PromptModeTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(PromptModeTest, CallerGetsTheRumourBetweenBracketsAtTheCentre) {
  const PromptCase& param = GetParam();
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop({"--graphics", param.graphics, "--captureOn", "1"});
  bbs.WriteRumours(param.rumours);

  PromptRun run = RunPromptOverTelnet(bbs);
  EXPECT_EQ(run.exitCode, 0) << run.errors;

  std::smatch match;
  std::regex position("\x1b\\[([0-9]+);([0-9]+)H");
  ASSERT_TRUE(std::regex_search(run.received, match, position)) << run.received;
  EXPECT_EQ(std::stoi(match[2].str()), param.column);
  EXPECT_EQ(match.suffix().str(), param.expected);
  // The capture file holds exactly what the caller was sent.
  EXPECT_EQ(ReadFile(bbs.captureFile()), run.received);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptModeTest,
    ::testing::Values(
        PromptCase{"AnsiPlain", "ANS", "Hello\r\n",
                   kEsc + "[0m" + kEsc + "[36m[" + kEsc + "[33mHello" + kEsc + "[36m]\r\n", 37},
        PromptCase{"AnsiColoured", "ANS", "@X0Ehi@X06 there\r\n",
                   kEsc + "[0m" + kEsc + "[36m[" + kEsc + "[33m" + kEsc + "[1;33mhi" + kEsc +
                       "[0m" + kEsc + "[33m there" + kEsc + "[36m]\r\n",
                   32},
        PromptCase{"AsciiColoured", "ASC", "@X0Ehi@X06 there\r\n", "[hi there]\r\n", 32},
        PromptCase{"EmptyFile", "ANS", "",
                   kEsc + "[0m" + kEsc + "[36m[" + kEsc + "[33m" + kEsc + "[36m]\r\n", 40},
        PromptCase{"LfOnlyLines", "ASC", "one\n\nNEVER\n", "[one]\r\n", 38}),
    [](const ::testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

TEST(PromptMode, MissingRumourFileStopsWithTwoAndSendsNothing) {
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop({"--captureOn", "1"});
  PromptRun run = RunPromptOverTelnet(bbs);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.received, "");
  EXPECT_NE(run.errors.find("vornhald.dat"), std::string::npos) << run.errors;
}

TEST(PromptMode, DrawReachesEveryRumourAndNoneAfterTheEmptyLine) {
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop({"--graphics", "ASC"});
  bbs.WriteRumours("alpha\r\nbravo\r\ncharlie\r\n\r\nNEVER\r\n");
  std::set<std::string> seen;
  // Three rumours over 40 runs: the chance that one is never drawn is 3 * (2/3)^40, below 1e-6.
  for (int run = 0; run < 40 && seen.size() < 3; ++run) {
    std::string output = RunPromptOnStdio(bbs);
    ASSERT_EQ(output.find("NEVER"), std::string::npos);
    for (const char* rumour : {"alpha", "bravo", "charlie"}) {
      if (output.find(std::string("[") + rumour + "]") != std::string::npos) seen.insert(rumour);
    }
  }
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace e2e
