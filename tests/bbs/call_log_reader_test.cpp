// The call log read back: today's and the older line, names unescaped,
// words the reader does not know kept, lines that are not a call's skipped
// and counted, and every line the writer makes read back as it was.

#include "bbs/store/call_log_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/store/call_log.h"

namespace {

// Runs the test body in a fixed zone five hours behind UTC, so that the
// older line's local times read the same on every machine.
class ZoneFiveHoursBehind : public ::testing::Test {
 protected:
  // The old TZ is copied into a string before setenv runs, because the pointer from getenv may not
  // stay valid once the variable changes. In a POSIX zone text a plus sign means west of
  // Greenwich, so XYZ+5 makes 10:04:30 local time equal 15:04:30 UTC. The C library takes up the
  // new zone at tzset.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    hadZone_ = zone != nullptr;
    if (hadZone_) savedZone_ = zone;
    setenv("TZ", "XYZ+5", 1);
    tzset();
  }
  // The environment belongs to the whole process, so the zone is put back for tests that run
  // later. A TZ that was not set is removed again, since an empty value is not the same as none.
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Kept apart from the saved text, which is empty both for a TZ that was unset and for one set to
  // nothing.
  bool hadZone_ = false;
  std::string savedZone_;
};

// Most times in the tables are built on this moment: 312 seconds earlier is 15:04:30 UTC, or
// 10:04:30 in the test's zone.
constexpr std::time_t kEnd = 1798729782;  // 2026-12-31 15:09:42 UTC

using CallLogReader = ZoneFiveHoursBehind;

// Two layouts must give the same times. Today's line leads with the end and carries started=; the
// older one leads with the start in local time, and its end is found by adding used=. So 10:04:30
// local and 312s give the same pair as 15:09:42+00:00 with its start at 15:04:30+00:00.
TEST_F(CallLogReader, ReadsTodaysTheOlderAndTheOldestLine) {
  struct Case {
    const char* label;
    const char* line;
    std::time_t started, ended;
    // 0 stands for the "-" that a call without a node has in the log.
    int node;
    const char* name;
    const char* via;
    // Kept as the word in the log and not as a CallEnd, which lets "frobbed" come through
    // unchanged.
    const char* callEnd;
  } cases[] = {
      {"today's",
       "2026-12-31T15:09:42+00:00 node=1 name=\"Ann Caller\" from=127.0.0.1 runs=2 door=left "
       "end=hangup used=312s via=telnet started=2026-12-31T15:04:30+00:00",
       kEnd - 312, kEnd, 1, "Ann Caller", "telnet", "hangup"},
      // The start leads, in local time; the end is the start and used=.
      {"older, local start",
       "2026-12-31T10:04:30 node=2 name=\"Bob\" from=::1 runs=1 door=time-up end=time-up "
       "used=312s via=ssh",
       kEnd - 312, kEnd, 2, "Bob", "ssh", "time-up"},
      {"oldest, no via: telnet",
       "2026-12-31T10:04:30 node=2 name=\"Bob\" from=::1 runs=1 door=left end=hangup used=312s",
       kEnd - 312, kEnd, 2, "Bob", "telnet", "hangup"},
      {"escapes undone, no node",
       "2026-12-31T15:09:42+00:00 node=- name=\"Ann \\x22A\\x22 Ren\\x82\\x5C\" from=- runs=0 "
       "door=none end=no-node used=0s via=web started=2026-12-31T15:09:42+00:00",
       kEnd, kEnd, 0, "Ann \"A\" Ren\x82\\", "web", "no-node"},
      // Before quotes and backslashes were escaped in names.
      {"bare quotes and backslash of old",
       "2026-12-31T10:09:42 node=1 name=\"Ann \"A\" C:\\BBS\" from=10.0.0.1 runs=1 door=left "
       "end=hangup used=0s",
       kEnd, kEnd, 1, "Ann \"A\" C:\\BBS", "telnet", "hangup"},
      {"unknown end word and a newer field",
       "2026-12-31T15:09:42+00:00 node=4 name=\"Eve\" from=10.0.0.2 runs=0 door=none "
       "end=frobbed used=312s via=serial started=2026-12-31T15:04:30+00:00 rules=deny",
       kEnd - 312, kEnd, 4, "Eve", "serial", "frobbed"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row, so that a field the reader failed to set cannot pass with the
    // value of the row before.
    LoggedCall call;
    std::string problem;
    ASSERT_TRUE(ParseCallLogLine(c.line, call, problem)) << c.label << ": " << problem;
    EXPECT_EQ(call.started, c.started) << c.label;
    EXPECT_EQ(call.ended, c.ended) << c.label;
    EXPECT_EQ(call.node, c.node) << c.label;
    EXPECT_EQ(call.name, c.name) << c.label;
    EXPECT_EQ(call.via, c.via) << c.label;
    EXPECT_EQ(call.callEnd, c.callEnd) << c.label;
  }
}

TEST_F(CallLogReader, RefusesLinesThatAreNotACallsAndSaysWhy) {
  // A well-formed rest of a line, joined to a head that has the fault. Its first 15 characters are
  // the from= field, which the last row cuts off to put in a bad one.
  const std::string tail =
      " from=127.0.0.1 runs=1 door=left end=hangup used=5s via=telnet "
      "started=2026-12-31T15:04:30+00:00";
  // The matching good head, for rows whose fault comes after the name.
  const std::string lead = "2026-12-31T15:09:42+00:00 node=1 name=\"Ann\"";
  struct Case {
    std::string line;
    const char* problem;  // a part of the problem's text
  } cases[] = {
      {"doorhost serve: listening on 0.0.0.0:2323, nodes 1-4", "start with a time"},
      {"garbage", "start with a time"},
      {"2026-12-31T15:09:42+00:00 node=1 two words", "\"two\" is not a key=value"},
      {lead + " from=127.0.0.1 runs=1 door=left used=5s", "no end="},
      {"2026-12-31T15:09:42+00:00 node=1" + tail, "no name="},
      {lead + " from=127.0.0.1 runs=1 door=left end=hangup used=5 via=telnet", "seconds"},
      {lead + " from=127.0.0.1 runs=1 door=left end=hangup used=-5s", "used="},
      {lead + " from=127.0.0.1 runs=x door=left end=hangup used=5s", "runs="},
      {"2026-12-31T15:09:42+00:00 node=0 name=\"Ann\"" + tail, "node=0"},
      {"2026-02-29T15:09:42+00:00 node=1 name=\"Ann\"" + tail, "time"},
      {"2026-12-31 node=1 name=\"Ann\"" + tail, "time"},
      {lead + tail.substr(0, tail.size() - 6) + "99:00", "started="},
      {"2026-12-31T15:09:42+00:00 node=1 name=\"Ann" + tail, "not closed"},
      {"2026-12-31T15:09:42+00:00 node=1 name=Ann" + tail, "not in quotes"},
      {"2026-12-31T15:09:42+00:00 node=1 name=\"A\x1b[2J\"" + tail, "control"},
      {lead + " end=idle" + tail, "twice"},
      {lead + " from=1.2.3.4\x1b" + tail.substr(15), "from="},
  };
  for (const Case& c : cases) {
    LoggedCall call;
    // A marker for the rule that a refused line leaves the caller's record alone. It matters most
    // where a good name comes before the fault, as with a missing end= or a negative used=,
    // because a reader that filled the record as it went would have replaced the marker by then.
    call.name = "kept";
    std::string problem;
    EXPECT_FALSE(ParseCallLogLine(c.line, call, problem)) << c.line;
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.line << " -> " << problem;
    EXPECT_EQ(call.name, "kept") << c.line;
  }
}

TEST_F(CallLogReader, TimesWithAnyOffsetOrNone) {
  struct Case {
    const char* text;
    // Counts only for a text without an offset. The first two rows pass kLocal with a UTC time and
    // would come out five hours late if the zone were applied to them as well. With an offset the
    // sum is plain: 16:39:42+01:30 is 15:09:42 UTC.
    ZoneForBareTimes bare;
    bool ok;
    std::time_t when;
  } cases[] = {
      {"2026-12-31T15:09:42+00:00", ZoneForBareTimes::kLocal, true, kEnd},
      {"2026-12-31T15:09:42Z", ZoneForBareTimes::kLocal, true, kEnd},
      {"2026-12-31T16:39:42+01:30", ZoneForBareTimes::kUtc, true, kEnd},
      {"2026-12-31T10:09:42-05:00", ZoneForBareTimes::kUtc, true, kEnd},
      {"2026-12-31T15:09:42", ZoneForBareTimes::kUtc, true, kEnd},
      {"2026-12-31T10:09:42", ZoneForBareTimes::kLocal, true, kEnd},
      {"2028-02-29T00:00:00Z", ZoneForBareTimes::kUtc, true, 1835395200},
      {"2027-02-29T00:00:00Z", ZoneForBareTimes::kUtc, false, 0},
      {"2026-12-31T24:00:00Z", ZoneForBareTimes::kUtc, false, 0},
      {"2026-13-01T00:00:00Z", ZoneForBareTimes::kUtc, false, 0},
      {"2026-12-31T15:09:42+0000", ZoneForBareTimes::kUtc, false, 0},
      {"2026-12-31T15:09:42 ", ZoneForBareTimes::kUtc, false, 0},
      {"2026-12-31", ZoneForBareTimes::kUtc, false, 0},
  };
  for (const Case& c : cases) {
    std::time_t when = 0;
    bool hadOffset = false;
    EXPECT_EQ(ParseLogTime(c.text, c.bare, when, hadOffset), c.ok) << c.text;
    // A refused row has no time to compare; the 0 in the table only fills the column.
    if (c.ok) {
      EXPECT_EQ(when, c.when) << c.text;
    }
  }
}

// Whatever the writer puts in a line, the reader gets back: every byte a
// name may hold and every end word the host writes today.
TEST_F(CallLogReader, EveryLineTheWriterMakesReadsBack) {
  // Bytes 1 to 255 in rising order, so the name holds the quote, the backslash, line breaks and
  // every other control character; only NUL is left out. The counter is an int because a char
  // could never reach 256 and the loop would not end.
  std::string everyByte;
  for (int byte = 1; byte < 256; ++byte) everyByte += static_cast<char>(byte);
  const CallEnd ends[] = {CallEnd::kHangUp,      CallEnd::kCallerGone, CallEnd::kTimeUp,
                          CallEnd::kEndedByDoor, CallEnd::kIdle,       CallEnd::kLoginTimeout,
                          CallEnd::kNoName,      CallEnd::kNoNode,     CallEnd::kShutdown};
  for (CallEnd end : ends) {
    CallRecord record;
    // The start lies 4000 seconds before the end while secondsUsed is 3999. The two differ on
    // purpose here: a reader that worked out one from the other, as it must for older lines, would
    // be a second off in the checks below.
    record.started = kEnd - 4000;
    record.ended = kEnd;
    record.peer = "2001:db8::7";
    record.node = 9;
    record.name = everyByte;
    record.doorRuns = 3;
    // The outcome and its number are written as one word, read back below as "signal-9".
    record.lastDoorRun = DoorRunOutcome{DoorRunEnd::kSignal, 9};
    record.callEnd = end;
    record.secondsUsed = 3999;
    record.via = "web";
    std::string line = FormatCallRecord(record);
    LoggedCall call;
    std::string problem;
    // Fatal, since the comparisons that follow would only repeat one failure many times.
    ASSERT_TRUE(ParseCallLogLine(line, call, problem)) << line << ": " << problem;
    EXPECT_EQ(call.started, record.started);
    EXPECT_EQ(call.ended, record.ended);
    EXPECT_EQ(call.peer, record.peer);
    EXPECT_EQ(call.node, 9);
    EXPECT_EQ(call.name, everyByte);
    EXPECT_EQ(call.doorRuns, 3);
    EXPECT_EQ(call.doorEnd, "signal-9");
    EXPECT_EQ(call.secondsUsed, 3999);
    EXPECT_EQ(call.via, "web");
    // The word read back must be the one after the line's first " end=", which checks it without a
    // second table of end words. With any other word the left search would find nothing and the
    // two positions would differ. The name cannot mislead the search, as its bytes stand in rising
    // order and so never spell " end=".
    EXPECT_EQ(line.find(" end=" + call.callEnd + " "), line.find(" end=")) << line;
  }
}

// The log has seven lines: calls on 1, 5 and 7, blanks on 2 and 3, and faults on 4 and 6. The
// first ends in a carriage return and the last has no newline, and both must still be read as
// calls.
TEST_F(CallLogReader, FileSkipsAndCountsBadLinesAndKeepsTheFirstProblem) {
  std::istringstream log(
      "2026-12-31T15:09:42+00:00 node=1 name=\"Ann\" from=127.0.0.1 runs=1 door=left "
      "end=hangup used=5s via=telnet started=2026-12-31T15:09:37+00:00\r\n"
      "\n"
      "   \n"
      "half a line\n"
      "2026-12-31T10:04:30 node=2 name=\"Bob\" from=::1 runs=1 door=left end=idle used=312s\n"
      "2026-12-31T15:09:42+00:00 node=1 name=\"Ann\" from=127.0.0.1 runs=1 door=left\n"
      "2026-12-31T15:10:00+00:00 node=3 name=\"Cy\" from=10.0.0.3 runs=0 door=none "
      "end=denied used=0s via=telnet started=2026-12-31T15:10:00+00:00");
  std::vector<std::string> names;
  CallLogReadCount count;
  // The count is added to and not reset, so several files can share one: 10 and the 3 calls here
  // make 13.
  count.calls = 10;  // another file's, before this one
  ReadCallLog(
      log, [&](const LoggedCall& call) { names.push_back(call.name); }, count);
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  EXPECT_EQ(count.calls, 13);
  // The half line and the one without end=. Blank lines are passed over without being counted as
  // bad.
  EXPECT_EQ(count.malformed, 2);
  // Blank lines do count towards the number, so it points at the right place in the file.
  EXPECT_EQ(count.firstMalformedLine, 4);
  EXPECT_NE(count.firstProblem.find("start with a time"), std::string::npos) << count.firstProblem;
}

}  // namespace
