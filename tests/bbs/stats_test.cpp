// doorhost stats over a small log of both line forms: the figures in text and
// in JSON, the period's bounds, several files and standard input, the local
// zone, and the exit codes of an empty period and of bad usage.

#include "bbs/commands/stats_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "e2e/door_process.h"

namespace {

// Six calls over two days, one of them in the older form (its start leads,
// in local time), and one line that is not a call's.
constexpr const char* kLog =
    "2026-12-30T09:05:00+00:00 node=1 name=\"Ann Caller\" from=127.0.0.1 runs=1 door=left "
    "end=hangup used=300s via=telnet started=2026-12-30T09:00:00+00:00\n"
    "2026-12-30T09:40:10+00:00 node=2 name=\"Bob\" from=::1 runs=2 door=left end=time-up "
    "used=610s via=ssh started=2026-12-30T09:30:00+00:00\n"
    "2026-12-30T23:59:30+00:00 node=- name=\"\" from=10.0.0.9 runs=0 door=none end=no-node "
    "used=5s via=telnet started=2026-12-30T23:59:25+00:00\n"
    "2026-12-31T00:30:00 node=1 name=\"Cy Ren\\x82\" from=10.0.0.7 runs=1 door=left "
    "end=caller-gone used=3725s\n"
    "not a call\n"
    "2026-12-31T15:09:42+00:00 node=3 name=\"Dee\" from=192.0.2.1 runs=1 door=ended-by-door "
    "end=kicked used=42s via=web started=2026-12-31T15:09:00+00:00\n"
    "2026-12-31T15:20:00+00:00 node=1 name=\"Ann Caller\" from=127.0.0.1 runs=1 door=left "
    "end=hangup used=120s via=telnet started=2026-12-31T15:18:00+00:00\n";

// What one run of the command gave. The code is 0 with figures, 1 when no call falls in the period
// and 2 for bad usage or a log that cannot be read.
struct Result {
  int code;
  std::string out;
  std::string err;
};

// Runs StatsCommand inside the test's own process, over a fresh copy of kLog in a directory of its
// own. The time zone belongs to the whole process, so it is fixed before each test and put back
// after it.
class StatsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    hadZone_ = zone != nullptr;
    // The value is copied before SetZone changes the environment, since the pointer from getenv
    // may not outlive that.
    if (hadZone_) savedZone_ = zone;
    // Old log lines carry no offset and are read in the local zone; a fixed one gives the same
    // figures on every machine.
    SetZone("UTC0");
    e2e::WriteFile(Log(), kLog);
  }
  void TearDown() override {
    // An unset TZ means the system's zone and an empty one means UTC, so the two have to be
    // restored differently.
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    // The C library may go on using the old zone until tzset reads the variable again.
    tzset();
  }
  std::string Log() const { return (dir_.path() / "calls.log").string(); }
  std::string Path(const char* name) const { return (dir_.path() / name).string(); }

  static Result Run(std::vector<std::string> words) {
    // Takes the place of the program name, as argv[0]; the options follow from argv[1].
    words.insert(words.begin(), "stats");
    std::vector<char*> argv;
    // The loop goes by reference because argv points into the strings of words. With copies the
    // pointers would dangle, and words must not grow after this.
    for (std::string& word : words) argv.push_back(word.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int code = StatsCommand(static_cast<int>(argv.size()), argv.data());
    // Both captures are ended before returning, so that what the test itself prints later is not
    // swallowed.
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    return {code, out, err};
  }

  // The calls counted, from the JSON figures.
  static long JsonCalls(const Result& result) {
    // The first "calls" is the total; those of the single days come later in the output. The 9
    // steps over the key with its quotes, colon and space, and atol stops at the comma. Text
    // without the key gives -1, which no count can be.
    std::size_t at = result.out.find("\"calls\": ");
    return at == std::string::npos ? -1 : std::atol(result.out.c_str() + at + 9);
  }

  e2e::TempDir dir_;

 private:
  bool hadZone_ = false;
  std::string savedZone_;
};

// A format for snprintf, with the log's name to fill in. The line is 5 because "not a call" is the
// fifth line of kLog.
const char* kSkippedLine =
    "doorhost stats: 1 line skipped as not a call's (the first: %s line 5: the line does not "
    "start with a time)\n";

std::string Skipped(const std::string& place) {
  char line[256];
  // The buffer holds 255 characters and the ending null; with a longer place the text would be cut
  // and the comparison would fail.
  std::snprintf(line, sizeof line, kSkippedLine, place.c_str());
  return line;
}

// The times in order are 5, 42, 120, 300, 610 and 3725 seconds. With an even count the median lies
// between the middle two: (120 + 300) / 2 = 210, or 3m 30s.
TEST_F(StatsCommandTest, TextFiguresFitEightyColumns) {
  Result result = Run({"--log", Log()});
  EXPECT_EQ(result.code, 0);
  // The skipped line is told on standard error only, and the exit code stays 0.
  EXPECT_EQ(result.err, Skipped(Log()));
  // The old line names no transport and counts as telnet, which makes 4. Hours go by the start of
  // a call: 09:00 and 09:30 give hour 9 two calls, 15:09 and 15:18 give hour 15 two as well, and
  // the earlier hour wins the tie. Ends are sorted by count, then by name.
  EXPECT_EQ(result.out,
            "6 calls ended 2026-12-30 09:05 to 2026-12-31 15:20; days and hours in UTC\n"
            "\n"
            "Median call   3m 30s\n"
            "Longest call  1h 02m 05s: \"Cy Ren\xC3\xA9\" on node 1 by telnet,\n"
            "              from 10.0.0.7, 2026-12-31 00:30 to 01:32\n"
            "\n"
            "Day         telnet     ssh     web   total\n"
            "2026-12-30       2       1       0       3\n"
            "2026-12-31       2       0       1       3\n"
            "all              4       1       1       6\n"
            "\n"
            "Ended by             calls\n"
            "hangup                   2  hung up at the host menu\n"
            "caller-gone              1  the connection went\n"
            "kicked                   1  put off by the sysop\n"
            "no-node                  1  every node busy (full)\n"
            "time-up                  1  the call's time ran out\n"
            "\n"
            "Busiest hour  09:00-10:00, 2 calls\n"
            "Hour    00  01  02  03  04  05  06  07  08  09  10  11\n"
            "calls    1   0   0   0   0   0   0   0   0   2   0   0\n"
            "Hour    12  13  14  15  16  17  18  19  20  21  22  23\n"
            "calls    0   0   0   2   0   0   0   0   0   0   0   1\n");
}

TEST_F(StatsCommandTest, JsonFigures) {
  Result result = Run({"--json", "--log", Log()});
  EXPECT_EQ(result.code, 0);
  // The old line has no start of its own form: 00:30:00 is its start, and 3725 seconds later gives
  // the end, 01:32:05. Transports and ends are in order of name here, not of count as in the text.
  // The log's \x82 comes out as é in UTF-8.
  EXPECT_EQ(result.out,
            "{\n"
            "  \"zone\": \"UTC\",\n"
            "  \"calls\": 6,\n"
            "  \"firstEnd\": \"2026-12-30T09:05:00+00:00\",\n"
            "  \"lastEnd\": \"2026-12-31T15:20:00+00:00\",\n"
            "  \"medianSeconds\": 210,\n"
            "  \"longest\": {\"seconds\": 3725, \"name\": \"Cy Ren\xC3\xA9\", \"node\": 1, "
            "\"from\": \"10.0.0.7\", \"via\": \"telnet\", \"started\": "
            "\"2026-12-31T00:30:00+00:00\", \"ended\": \"2026-12-31T01:32:05+00:00\"},\n"
            "  \"transports\": {\"ssh\": 1, \"telnet\": 4, \"web\": 1},\n"
            "  \"ends\": {\"caller-gone\": 1, \"hangup\": 2, \"kicked\": 1, \"no-node\": 1, "
            "\"time-up\": 1},\n"
            "  \"days\": [\n"
            "    {\"day\": \"2026-12-30\", \"calls\": 3, \"transports\": {\"ssh\": 1, "
            "\"telnet\": 2}},\n"
            "    {\"day\": \"2026-12-31\", \"calls\": 3, \"transports\": {\"telnet\": 2, "
            "\"web\": 1}}\n"
            "  ],\n"
            "  \"hours\": [1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, "
            "1],\n"
            "  \"busiestHour\": 9,\n"
            "  \"skippedLines\": 1\n"
            "}\n");
}

// A name is JSON-escaped and shown without its control bytes; a call with no
// node has none in JSON.
TEST_F(StatsCommandTest, NamesCannotBreakTheJsonOrDriveTheTerminal) {
  // In the log the name is written with escapes: a quote, Q, a backslash, and then the escape byte
  // with [2J, which would clear a terminal's screen.
  e2e::WriteFile(Path("odd.log"),
                 "2026-12-31T15:09:42+00:00 node=- name=\"\\x22Q\\x5C\\x1B[2J\" from=- runs=0 "
                 "door=none end=denied used=9s via=telnet started=2026-12-31T15:09:33+00:00\n");
  Result json = Run({"--json", "--log", Path("odd.log")});
  EXPECT_NE(json.out.find("\"name\": \"\\\"Q\\\\\\u001B[2J\", \"node\": null"), std::string::npos)
      << json.out;
  Result text = Run({"--log", Path("odd.log")});
  // Of the two backslashes one is the name's own and the other begins the visible \x1B, which
  // stands for the control byte.
  EXPECT_NE(text.out.find("9s: \"\"Q\\\\x1B[2J\" by telnet"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("denied                   1  turned away by the address rules"),
            std::string::npos)
      << text.out;
}

TEST_F(StatsCommandTest, ThePeriodCountsCallsByTheirEnd) {
  // The lower bound is included: Bob's call ends at 09:40:10 exactly and counts, giving 5, while
  // one second later gives 4. 10:40:10+01:00 is the same moment. An upper bound with a time is
  // left out, so the call ending at 15:20:00 drops away, but a bare date takes in its whole day.
  struct Case {
    std::vector<std::string> options;
    long calls;
  } cases[] = {
      {{}, 6},
      // Ann's of the 30th ends at 23:59:30; Cy's old line, begun at 00:30, on the 31st.
      {{"--since", "2026-12-31"}, 3},
      {{"--until", "2026-12-30"}, 3},
      {{"--since", "2026-12-30", "--until", "2026-12-30"}, 3},
      {{"--since", "2026-12-30T09:40:10"}, 5},
      {{"--since", "2026-12-30T10:40:10+01:00"}, 5},
      {{"--since", "2026-12-30T09:40:11Z"}, 4},
      {{"--until", "2026-12-31T15:20:00Z"}, 5},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"--json", "--log", Log()};
    words.insert(words.end(), c.options.begin(), c.options.end());
    Result result = Run(words);
    // The options are printed with a failure, as the line number is the same for all cases.
    EXPECT_EQ(result.code, 0) << ::testing::PrintToString(c.options);
    EXPECT_EQ(JsonCalls(result), c.calls) << ::testing::PrintToString(c.options);
  }
}

// No call in the period: exit code 1, and the figures still whole.
TEST_F(StatsCommandTest, AnEmptyPeriodGivesOneAndEmptyFigures) {
  // Every call in the log ends before this date. An exit code of 1 lets a script tell an empty
  // period from an error, which gives 2.
  Result text = Run({"--log", Log(), "--since", "2027-01-01"});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.out, "No calls in the log for the period (days and hours in UTC).\n");
  Result json = Run({"--json", "--log", Log(), "--since", "2027-01-01"});
  EXPECT_EQ(json.code, 1);
  // Figures that need a call are null and the collections are empty. The median follows the count
  // directly, so firstEnd and lastEnd, which stand between them when there are calls, are left
  // out.
  EXPECT_NE(json.out.find("\"calls\": 0,\n  \"medianSeconds\": null,\n  \"longest\": null,\n"
                          "  \"transports\": {},\n  \"ends\": {},\n  \"days\": [],\n"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"busiestHour\": null,"), std::string::npos) << json.out;
}

// Rotated files read in the order given, standard input among them.
TEST_F(StatsCommandTest, SeveralFilesAndStandardInput) {
  e2e::WriteFile(Path("older.log"),
                 "2026-12-29T12:00:00 node=1 name=\"Zed\" from=10.0.0.1 runs=1 door=left "
                 "end=idle used=60s via=telnet\n");
  // Keeps the real standard input open under another number, so that it can be put back after the
  // run.
  int savedIn = dup(STDIN_FILENO);
  ASSERT_GE(savedIn, 0);
  int file = open(Path("older.log").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  // Descriptor 0 now reads the file, and stays open when the first descriptor is closed.
  dup2(file, STDIN_FILENO);
  close(file);
  // An end of file met earlier would stay marked in both stdin and std::cin, and the next read
  // would stop at once. The same is done after the real input is back.
  std::clearerr(stdin);
  std::cin.clear();
  Result result = Run({"--json", "--log", "-", "--log", Log()});
  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  std::clearerr(stdin);
  std::cin.clear();
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(JsonCalls(result), 7);
  EXPECT_NE(result.out.find("{\"day\": \"2026-12-29\", \"calls\": 1,"), std::string::npos);
  EXPECT_NE(result.out.find("\"idle\": 1"), std::string::npos);
  // Lines are numbered within each file: counted on from the one line of standard input, the bad
  // line would be the sixth.
  EXPECT_EQ(result.err, Skipped(Log()));
}

// --local: days, hours and the times shown in the local zone, and the older
// line's start taken in it (here five hours behind UTC).
TEST_F(StatsCommandTest, LocalZone) {
  // In this notation a plus means west of Greenwich, so +5 is shown as the offset -05:00.
  SetZone("XYZ+5");
  // A bound without an offset is local too: 04:40:10 here is 09:40:10 UTC, the end of Bob's call.
  // Ann's first call ended before it, which leaves five.
  Result result = Run({"--json", "--local", "--log", Log(), "--since", "2026-12-30T04:40:10"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(JsonCalls(result), 5);
  EXPECT_NE(result.out.find("\"zone\": \"local\""), std::string::npos);
  EXPECT_NE(result.out.find("\"firstEnd\": \"2026-12-30T04:40:10-05:00\""), std::string::npos)
      << result.out;
  // Bob's call at 04:30 local; Cy's, read as 00:30 local, lands in hour 0 of the 31st.
  EXPECT_NE(result.out.find("\"hours\": [1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, "
                            "1, 0, 0, 0, 0, 0]"),
            std::string::npos)
      << result.out;
  // Dee's call at 15:09 UTC and Ann's at 15:18 both begin in local hour 10.
  EXPECT_NE(result.out.find("\"busiestHour\": 10"), std::string::npos) << result.out;
}

// Many transports: the table keeps to 80 columns, the least used summed.
TEST_F(StatsCommandTest, TransportsBeyondTheWidthAreSummedAsOther) {
  std::string log;
  const char* vias[] = {"telnet", "ssh", "web", "serial", "rlogin", "modem", "x25", "pigeon"};
  for (const char* via : vias) {
    log += std::string("2026-12-31T15:09:42+00:00 node=1 name=\"A\" from=- runs=0 door=none ") +
           "end=hangup used=1s via=" + via + " started=2026-12-31T15:09:41+00:00\n";
  }
  e2e::WriteFile(Path("many.log"), log);
  Result result = Run({"--log", Path("many.log")});
  std::size_t header = result.out.find("Day ");
  ASSERT_NE(header, std::string::npos) << result.out;
  std::string line = result.out.substr(header, result.out.find('\n', header) - header);
  // The day takes 10 columns and each figure 8. Six transports, other and total make 10 + 8 * 8 =
  // 74; one more column would make 82.
  EXPECT_LE(line.size(), 80u) << line;
  EXPECT_TRUE(line.ends_with("   other   total")) << line;
  // Eight transports with one call each: six have a column, the remaining two add up to 2 under
  // other, and the total is 8.
  EXPECT_NE(result.out.find("2026-12-31       1       1       1       1       1       1       2"
                            "       8\n"),
            std::string::npos)
      << result.out;
}

TEST_F(StatsCommandTest, BadUsageAndUnreadableLogsGiveTwoAndNoFigures) {
  // The length is given because the last byte is a null, which would otherwise end the string
  // early.
  e2e::WriteFile(Path("old.log.1.gz"), std::string("\x1f\x8b\x08\x00", 4));
  struct Case {
    std::vector<std::string> words;
    const char* error;  // a part of the one line on standard error
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--log", Log(), "--since", "yesterday"}, "--since: \"yesterday\" is not a date"},
      {{"--log", Log(), "--until", "2026-02-30"}, "--until: \"2026-02-30\" is not a date"},
      {{"--log", Log(), "--since"}, "--since"},
      {{"--log", Path("missing.log")}, "cannot read"},
      {{"--log", Log(), "--log", dir_.path().string()}, "is a directory"},
      {{"--log", Path("old.log.1.gz")}, "is compressed: zcat"},
  };
  // A date of the right form must also exist, so 30 February is refused. One bad log among good
  // ones spoils the run: nothing is printed on standard output, so no partial figures can be taken
  // for whole ones.
  for (const Case& c : cases) {
    Result result = Run(c.words);
    EXPECT_EQ(result.code, 2) << c.error;
    EXPECT_EQ(result.out, "") << c.error;
    EXPECT_NE(result.err.find(c.error), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.starts_with("doorhost stats: ")) << result.err;
  }
  Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--since DATE"), std::string::npos) << help.out;
  // Measures each line of the help. A last line without a newline ends at the end of the text, and
  // the step past it ends the loop.
  for (std::size_t at = 0, end; at < help.out.size(); at = end + 1) {
    end = help.out.find('\n', at);
    if (end == std::string::npos) end = help.out.size();
    EXPECT_LE(end - at, 80u) << help.out.substr(at, end - at);
  }
  EXPECT_EQ(help.err, "");
}

}  // namespace
