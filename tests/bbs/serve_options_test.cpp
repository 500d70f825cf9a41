// serve's options: the BBS directory is needed, and every value is checked.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bbs/scratch_dir.h"
#include "bbs/settings/serve_options.h"

namespace {

using doorhost_test::ScratchDir;

// Feeds argument lists and serial line texts to serve's parsers and checks whether they are
// accepted, what the error says and what the filled structure holds. ParseServeOptions takes a
// whole command line, ParseSerialLine the value of one --serial, whose complaint comes back behind
// "--serial: " in the other's error. Many cases are table rows with a fragment of the expected
// message, an empty one meaning success. Some tests parse into the same options object several
// times, so they also need a parse to be unaffected by the one before.
TEST(HostOptions, ServeOptionsNeedTheBbsAndCheckValues) {
  ScratchDir dir;
  std::string bbs = dir.path().string();
  std::string longRuntime = "/" + std::string(120, 'r');
  struct Case {
    // The arguments are views, so bbs and longRuntime have to stay alive and unchanged as long as
    // the table is used.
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
      // Only a fragment is looked for, so a message may be reworded around it; "--minutes" asks no
      // more than that the option at fault is named.
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
  }
  ServeOptions options;
  std::string error;
  // With nothing but the directory given, the work directory falls back to it and telnet to
  // loopback, so a plain start takes callers from this machine only.
  ASSERT_TRUE(ParseServeOptions({"--bbs", bbs}, options, error));
  EXPECT_EQ(options.workDir, options.bbsDir);
  EXPECT_EQ(options.listen.host, "127.0.0.1");
  EXPECT_EQ(options.listen.port, 2323);
}

TEST(HostOptions, ServeTakesValuesAfterEqualsAndHelpAnywhereAndDocumentsEveryOption) {
  ScratchDir dir;
  // Option and value in one argument, unlike the pairs in the test above.
  const std::string bbs = "--bbs=" + dir.path().string();
  ServeOptions options;
  std::string error;
  ASSERT_TRUE(ParseServeOptions(
      {bbs, "--nodes=3-5", "--web-origin=http://a.example:80", "--allow-root", "--minutes", "15"},
      options, error))
      << error;
  EXPECT_EQ(options.nodes.first, 3);
  EXPECT_EQ(options.nodes.last, 5);
  EXPECT_EQ(options.webOrigins, std::vector<std::string>{"http://a.example:80"});
  EXPECT_TRUE(options.allowRoot);
  EXPECT_EQ(options.minutes, 15);
  EXPECT_FALSE(ParseServeOptions({bbs, "--minutes=0"}, options, error));
  // The argument was "--minutes=0", yet the message has to begin with the bare option name, as it
  // would for the two-argument form.
  EXPECT_TRUE(error.starts_with("--minutes: ")) << error;

  for (std::string_view help : {"-h", "--help"}) {
    // No --bbs here: a request for help is accepted without the option that is otherwise needed,
    // even when it comes last.
    ASSERT_TRUE(ParseServeOptions({"--nodes", "2", help}, options, error)) << error;
    EXPECT_TRUE(options.help) << help;
  }
  for (const std::string& name : ServeOptionNames()) {
    // The blanks on both sides keep a name from being found inside a longer one: "--ssh" must not
    // pass because "--ssh-key" is in the text.
    EXPECT_NE(std::string_view(kServeUsage).find(" " + name + " "), std::string::npos) << name;
  }
}

TEST(HostOptions, SerialLinesTakeASpeedCarrierAndFlowInAnyOrder) {
  struct Case {
    const char* text;
    const char* problemPart;  // empty: accepted as below
    // Without a speed in the text 38400 is expected. In refused rows this and the next two fields
    // are fillers that the loop does not reach.
    long bitsPerSecond;
    SerialCarrier carrier;
    bool hardwareFlow;
  } cases[] = {
      {"/dev/ttyS0", "", 38400, SerialCarrier::kDcd, false},
      {"/dev/ttyUSB0,115200", "", 115200, SerialCarrier::kDcd, false},
      {"/dev/ttyS1,nodcd,9600", "", 9600, SerialCarrier::kKey, false},
      {"/dev/ttyS1,rtscts,nodcd,921600", "", 921600, SerialCarrier::kKey, true},
      {"ttyS0", "device's path", 0, {}, false},
      {"", "device's path", 0, {}, false},
      {",9600", "device's path", 0, {}, false},
      {"/dev/ttyS0,12345", "no speed 12345", 0, {}, false},
      {"/dev/ttyS0,9600,19200", "one speed", 0, {}, false},
      {"/dev/ttyS0,carrier", "unknown option \"carrier\"", 0, {}, false},
      {"/dev/ttyS0,", "unknown option \"\"", 0, {}, false},
      // The path is the caller's address in the call log: one printable word.
      {"/dev/my tty", "without blanks", 0, {}, false},
      {"/dev/x\"y", "without blanks", 0, {}, false},
      {"/dev/tty\x1b[2J", "without blanks", 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SerialCallerLine line;
    std::string problem;
    bool ok = ParseSerialLine(c.text, line, problem);
    ASSERT_EQ(ok, std::string_view(c.problemPart).empty()) << problem;
    if (!ok) {
      EXPECT_NE(problem.find(c.problemPart), std::string::npos) << problem;
      continue;
    }
    // The device is the text before the first comma: "/dev/ttyS1,nodcd,9600" gives "/dev/ttyS1".
    // Without a comma find returns npos and substr keeps the whole text.
    EXPECT_EQ(line.device, std::string_view(c.text).substr(0, std::string_view(c.text).find(',')));
    EXPECT_EQ(line.bitsPerSecond, c.bitsPerSecond);
    EXPECT_EQ(line.carrier, c.carrier);
    EXPECT_EQ(line.hardwareFlow, c.hardwareFlow);
  }
}

TEST(HostOptions, SerialLinesRepeatEachDeviceOnceAndAloneTurnTelnetOff) {
  ScratchDir dir;
  std::string bbs = dir.path().string();
  ServeOptions options;
  std::string error;
  ASSERT_TRUE(ParseServeOptions(
      {"--bbs", bbs, "--serial", "/dev/ttyS0,nodcd", "--serial", "/dev/ttyUSB0,115200"}, options,
      error))
      << error;
  ASSERT_EQ(options.serial.size(), 2u);
  EXPECT_EQ(options.serial[0].device, "/dev/ttyS0");
  EXPECT_EQ(options.serial[1].bitsPerSecond, 115200);
  // Serial lines without --listen switch telnet off; the parse below adds --listen and has it on
  // again.
  EXPECT_FALSE(options.telnet);

  // /dev/ttyS0 was already in the first parse into this object. It is accepted here only if the
  // earlier list does not count as a repeat.
  ASSERT_TRUE(ParseServeOptions({"--bbs", bbs, "--serial", "/dev/ttyS0", "--listen", "2424"},
                                options, error))
      << error;
  EXPECT_TRUE(options.telnet);

  // The second mention differs in its speed, but the device alone decides what is a repeat.
  EXPECT_FALSE(ParseServeOptions(
      {"--bbs", bbs, "--serial", "/dev/ttyS0", "--serial", "/dev/ttyS0,9600"}, options, error));
  EXPECT_NE(error.find("--serial: /dev/ttyS0 is given twice"), std::string::npos) << error;
  EXPECT_FALSE(ParseServeOptions({"--bbs", bbs, "--serial", "/dev/ttyS0,7"}, options, error));
  EXPECT_NE(error.find("--serial: no speed 7"), std::string::npos) << error;
}

}  // namespace
