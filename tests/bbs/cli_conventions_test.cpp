// The conventions every doorhost command keeps on its command line: -h and
// --help (and no other word) print its usage on standard output, an option's
// value follows it either as the next word or after "=", and a usage error
// is one line on standard error with exit code 2.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/door_process.h"
#include "formats/node_records.h"

namespace {

// What one finished run leaves behind. The two streams are kept apart so that a test can require
// help to stay off standard error and a usage error to stay off standard output.
struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Runs the built program with args after its own name. Wait comes first, so the exit code and both
// texts are taken after the program has ended.
Outcome Doorhost(const std::vector<std::string>& args) {
  e2e::ProcessOptions options;
  options.args = {e2e::BinPath("doorhost").string()};
  options.args.insert(options.args.end(), args.begin(), args.end());
  e2e::Process process(options);
  int code = process.Wait();
  return {code, process.output(), process.errors()};
}

TEST(CliConventions, EveryCommandTakesDashHAndDashDashHelp) {
  const std::vector<std::vector<std::string>> commands = {
      {"init"},  {"serve"},  {"watch"}, {"rumours"},         {"records"},
      {"stats"}, {"door32"}, {"stdio"}, {"records", "show"}, {"records", "make"}};
  for (const std::vector<std::string>& command : commands) {
    for (const char* help : {"-h", "--help"}) {
      std::vector<std::string> words = command;
      words.push_back(help);
      SCOPED_TRACE(command.back() + " " + help);
      Outcome outcome = Doorhost(words);
      EXPECT_EQ(outcome.code, 0) << outcome.err;
      // Only the first word is compared, so "records show --help" may print the usage of records
      // as a whole.
      EXPECT_TRUE(outcome.out.starts_with("usage: doorhost " + command[0])) << outcome.out;
      // A shell's prompt after it starts on a line of its own.
      EXPECT_TRUE(outcome.out.ends_with("\n")) << outcome.out;
      EXPECT_EQ(outcome.err, "");
    }
  }
  // Here help is a command of its own and the command it explains is its argument; the usage has
  // to begin as it does for "rumours --help".
  Outcome help = Doorhost({"help", "rumours"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(help.out.starts_with("usage: doorhost rumours")) << help.out;
}

TEST(CliConventions, AValueAfterEqualsAsAfterABlankAndBadOnesNamed) {
  e2e::TempDir dir;
  e2e::WriteFile(dir.path() / "vornhald.dat", "@X0Eone\r\n");
  const std::string work = dir.path().string();
  const std::string drop = (dir.path() / "KVDOOR.1").string();

  Outcome list = Doorhost({"rumours", "--work=" + work, "list"});
  EXPECT_EQ(list.code, 0) << list.err;
  // The file's line ends in CR LF, but the listing numbers it from 1 and ends it with LF alone.
  EXPECT_EQ(list.out, "1  @X0Eone\n");
  Outcome make =
      Doorhost({"records", "make", "drop", drop, "--userName=Ann", "--pageLength", "24"});
  EXPECT_EQ(make.code, 0) << make.err;
  // Two fields are given, one in each form, and the file still has the full size of the record.
  EXPECT_EQ(e2e::ReadFile(drop).size(), DropFileRecord::kSize);
  Outcome watch = Doorhost({"watch", "3", "--runtime=" + work + "/run"});
  // Exit code 1, not 2: the command line was taken, and what fails is reaching node 3. The run
  // directory is never created, and its path in the error shows that the value after "=" arrived.
  EXPECT_EQ(watch.code, 1);
  EXPECT_NE(watch.err.find(work + "/run/node3.sock"), std::string::npos) << watch.err;

  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // Each error is the start of the expected text, so what follows it is free. The row that ends in
  // a line end pins its whole first line.
  const Case cases[] = {
      {{"serve", "--bbs=" + work, "--minutes=0"}, "doorhost serve: --minutes: "},
      {{"stdio", "--node=0", "--name", "Ann"}, "doorhost stdio: --node: "},
      {{"door32", "--mode=banana", "DOOR32.SYS"},
       "doorhost door32: --mode: \"banana\" is not menu or prompt"},
      {{"watch", "--colour", "3"}, "doorhost watch: unexpected \"--colour\""},
      {{"rumours", "list", "--work"}, "doorhost rumours: --work needs a value"},
      {{"init", "--force", work}, "doorhost init: unexpected \"--force\""},
      // Only -h itself asks for help.
      {{"rumours", "add", "-hello", "world", "--work", work},
       "doorhost rumours: unexpected \"-hello\" (doorhost rumours --help)\n"},
      {{"stats", "-help"}, "doorhost stats: unexpected \"-help\""},
      {{"records", "make", "drop", drop, "--userNam=Ann"},
       "doorhost records: unknown field \"--userNam=Ann\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0]);
    Outcome outcome = Doorhost(c.words);
    EXPECT_EQ(outcome.code, 2);
    EXPECT_TRUE(outcome.err.starts_with(c.error)) << outcome.err;
    EXPECT_EQ(outcome.out, "");
  }
}

}  // namespace
