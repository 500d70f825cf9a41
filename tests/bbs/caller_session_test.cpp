// The caller session's steps: names into code page 437, the log-in's one
// deadline, the host menu's screen around door runs, what a door run came
// to, and whole calls on a socket pair with a scripted caller (telnet, and
// raw as an SSH or web caller's line is).

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bbs/call/caller_session.h"
#include "bbs/call/caller_wait.h"
#include "bbs/call/door_run.h"
#include "bbs/call/host_menu.h"
#include "bbs/store/node_lock.h"
#include "formats/caller_name.h"
#include "formats/node_records.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CallerName, UtfEightBecomesCodePage437AndEverythingElseStays) {
  struct Case {
    const char* name;
    std::string typed;
    std::string stored;
  } cases[] = {
      {"ascii", "Ann Caller", "Ann Caller"},
      {"utf-8 letters", "Zo\xC3\xAB \xC3\x9Cmlaut", "Zo\x89 \x9Amlaut"},
      {"box drawing", "\xE2\x95\x90", "\xCD"},
      {"not in the code page", "\xE6\x9D\x8E Wei", "? Wei"},
      {"four-byte character", "a\xF0\x9F\x98\x80", "a?"},
      // U+2190 is 1Bh in the code page: a name must not carry an ESC.
      {"control glyph", "\xE2\x86\x90x", "?x"},
      {"code page 437 already", "Ren\x82", "Ren\x82"},
      {"overlong form is not utf-8", "A\xC0\xA9", "A\xC0\xA9"},
      {"surrogate is not utf-8", "A\xED\xA0\x80", "A\xED\xA0\x80"},
      {"cut sequence is not utf-8", "Zo\xC3", "Zo\xC3"},
      {"one bad byte keeps all", "\xC3\xAB\x89", "\xC3\xAB\x89"},
  };
  for (const Case& c : cases) EXPECT_EQ(NameToCp437(c.typed), c.stored) << c.name;
}

TEST(LogInDeadline, LimitsEachWaitAndNamesWhyItEnded) {
  KeyWait wait;
  wait.idle = 300000ms;
  KeyWait::Clock::time_point now = KeyWait::Clock::now();
  EXPECT_EQ(wait.WaitMs(now), 300000);  // no deadline: the idle limit
  wait.deadline = now + 2s;
  EXPECT_EQ(wait.WaitMs(now), 2000);
  EXPECT_EQ(wait.WaitMs(now + 5s), 0);
  wait.deadline = now + 1000s;
  EXPECT_EQ(wait.WaitMs(now), 300000);
  EXPECT_FALSE(wait.DeadlineFirst(now));  // a wait without a key is idle
  wait.deadline = now + 2s;
  EXPECT_TRUE(wait.DeadlineFirst(now));  // ... or late
  EXPECT_FALSE(wait.DeadlinePassed(now));
  EXPECT_TRUE(wait.DeadlinePassed(now + 2s));
}

TEST(HostMenuScreen, ResetsAndClearsForAnsiAndSendsNoEscapesOtherwise) {
  HostMenuView view;
  view.node = 3;
  view.name = "Zo\x89";
  view.secondsLeft = 61;
  view.ansi = true;
  std::string afterMenu = HostMenuScreen(view);
  EXPECT_TRUE(afterMenu.starts_with("\x1b[0m\x1b[2J\x1b[H")) << afterMenu;
  EXPECT_NE(afterMenu.find("Zo\x89, you have 1 minute left."), std::string::npos);
  EXPECT_TRUE(afterMenu.ends_with("  [H] Hang up\r\n\r\nYour choice: "));

  // After one rumour the screen is kept: the rumour is on the top row and
  // the menu starts on a new line, in the default colours.
  view.afterPrompt = true;
  std::string afterPrompt = HostMenuScreen(view);
  EXPECT_TRUE(afterPrompt.starts_with("\x1b[0m\r\nRumour door host, node 3")) << afterPrompt;
  EXPECT_EQ(ScreenBeforePrompt(true), "\x1b[0m\x1b[2J\x1b[H");

  view.ansi = false;
  for (bool prompt : {false, true}) {
    view.afterPrompt = prompt;
    EXPECT_EQ(HostMenuScreen(view).find('\x1b'), std::string::npos) << prompt;
  }
  EXPECT_EQ(ScreenBeforePrompt(false), "");
}

TEST(DoorRunOutcome, FromTheExitAndTheHandedBackRecord) {
  DropFileRecord plain;
  DropFileRecord carrierLost;
  carrierLost.CarrierLostFlag() = 1;
  auto exited = [](int code, bool stopped = false) {
    DoorExit exit;
    exit.started = true;
    exit.exitCode = code;
    exit.stopped = stopped;
    return exit;
  };
  DoorExit notStarted;
  DoorExit killed = exited(-1);
  killed.signal = 9;
  DoorExit saidWhy = exited(0);
  saidWhy.errorText = "no CONFIG.1";
  struct Case {
    const char* name;
    DoorExit exit;
    const DropFileRecord* drop;
    std::int32_t secondsLeft;
    DoorRunOutcome outcome;
  } cases[] = {
      {"left by the caller", exited(0), nullptr, 600, {DoorRunEnd::kLeft}},
      {"idle or the sysop", exited(0), &plain, 600, {DoorRunEnd::kEndedByDoor}},
      {"time used up", exited(0), &plain, 0, {DoorRunEnd::kTimeUp}},
      {"carrier", exited(0), &carrierLost, 600, {DoorRunEnd::kCarrierLost}},
      {"host stopping", exited(0, true), &carrierLost, 600, {DoorRunEnd::kShutdown}},
      {"host stopping, no drop file", exited(0, true), nullptr, 600, {DoorRunEnd::kShutdown}},
      {"not started", notStarted, nullptr, 600, {DoorRunEnd::kFailed}},
      {"start-up failure", saidWhy, nullptr, 600, {DoorRunEnd::kFailed}},
      {"signal", killed, nullptr, 600, {DoorRunEnd::kSignal, 9}},
      {"run-time error", exited(2), nullptr, 600, {DoorRunEnd::kErrorExit, 2}},
  };
  for (const Case& c : cases) {
    DoorRunOutcome outcome = DoorRunOutcomeOf(c.exit, c.drop, c.secondsLeft);
    EXPECT_EQ(outcome.end, c.outcome.end) << c.name;
    EXPECT_EQ(outcome.number, c.outcome.number) << c.name;
  }
}

// The other end of a call's socket pair: what a terminal would send and see.
class ScriptedCaller {
 public:
  explicit ScriptedCaller(int fd) : fd_(fd) {}
  ~ScriptedCaller() { close(fd_); }

  void Send(std::string_view bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `text` has arrived after what earlier waits matched.
  bool WaitFor(std::string_view text, int timeoutMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      std::size_t at = received_.find(text, matched_);
      if (at != std::string::npos) {
        matched_ = at + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Read(static_cast<int>(left.count()))) return false;
    }
  }
  // Reads until the host closes the connection.
  bool WaitForClose() {
    while (Read(10000)) {
    }
    return closed_;
  }
  int fd() const { return fd_; }
  // What arrived since the last match.
  std::string Rest() const { return received_.substr(matched_); }
  const std::string& received() const { return received_; }

 private:
  bool Read(int timeoutMs) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string received_;
  std::size_t matched_ = 0;
  bool closed_ = false;
};

// Answers the probes that follow the name as an ANSI terminal of `columns`
// by `rows` does, the cursor at the start of row 24.
void AnswerProbes(ScriptedCaller& caller, int columns = 80, int rows = 25) {
  ASSERT_TRUE(caller.WaitFor("\x1b[6n")) << caller.received();
  caller.Send("\x1b[24;1R");
  ASSERT_TRUE(caller.WaitFor("\x1b[999;999H\x1b[6n")) << caller.received();
  caller.Send("\x1b[" + std::to_string(rows) + ";" + std::to_string(columns) + "R");
}

class CallOnSocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "doorhost_call_XXXXXX").string();
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name;
    fs::create_directories(dir_ / "bbs");
    fs::create_directories(dir_ / "run");
    options_.bbsDir = dir_ / "bbs";
    options_.workDir = dir_;
    options_.runtimeDir = dir_ / "run";
    options_.utf8 = Utf8Choice::kOff;
    options_.ansiWaitMs = 5000;
    // A door that only notes each run's mode.
    options_.doorWords = {"/bin/sh", "-c", "echo {mode} >> " + RunsFile().string(), "{node}",
                          "{mode}"};
    origin_.peer = "test";
    origin_.admitted = [this] {
      ++admitted_;
      doorRanBeforeAdmission_ = fs::exists(RunsFile());
    };
  }
  void TearDown() override {
    if (host_.joinable()) host_.join();
    fs::remove_all(dir_);
  }
  fs::path RunsFile() const { return dir_ / "runs"; }

  // Starts the call in a thread; the test plays the caller.
  ScriptedCaller& Start(std::chrono::milliseconds logInLimit = 120s) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    caller_ = std::make_unique<ScriptedCaller>(fds[0]);
    host_ = std::thread(
        [this, fd = fds[1], logInLimit] { record_ = RunCall(fd, origin_, options_, logInLimit); });
    return *caller_;
  }
  CallRecord Finished() {
    host_.join();
    return record_;
  }

  fs::path dir_;
  ServeOptions options_;
  CallerOrigin origin_;
  std::atomic<int> admitted_ = 0;
  bool doorRanBeforeAdmission_ = false;
  std::unique_ptr<ScriptedCaller> caller_;
  std::thread host_;
  CallRecord record_;
};

TEST_F(CallOnSocketPair, AnOfferedNameIsEditedAndTheMenuIsDrawnCleanAroundDoorRuns) {
  origin_.via = "ssh";
  origin_.nameOffer = "annie";
  ScriptedCaller& caller = Start();
  ASSERT_TRUE(caller.WaitFor("What is your name? annie"));
  caller.Send("\b\bA\r");
  AnswerProbes(caller);
  ASSERT_TRUE(caller.WaitFor("Your choice: ")) << caller.received();
  EXPECT_EQ(admitted_, 1);
  EXPECT_FALSE(doorRanBeforeAdmission_);

  caller.Send("P");
  // The rumour gets a clean screen; the menu follows it without a clear.
  ASSERT_TRUE(caller.WaitFor("P\r\n\x1b[0m\x1b[2J\x1b[H\x1b[0m\r\nRumour door host, node 1"))
      << caller.Rest();
  ASSERT_TRUE(caller.WaitFor("Your choice: "));
  caller.Send("m");
  ASSERT_TRUE(caller.WaitFor("M\r\n\x1b[0m\x1b[2J\x1b[HRumour door host")) << caller.Rest();
  caller.Send("h");
  EXPECT_TRUE(caller.WaitForClose());

  CallRecord record = Finished();
  EXPECT_EQ(admitted_, 1);
  EXPECT_EQ(record.name, "annA");
  EXPECT_EQ(record.via, "ssh");
  EXPECT_EQ(record.node, 1);
  EXPECT_EQ(record.doorRuns, 3);
  EXPECT_EQ(record.callEnd, CallEnd::kHangUp);
  std::ifstream runs(RunsFile());
  std::string modes((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>());
  EXPECT_EQ(modes, "menu\nprompt\nmenu\n");
}

// An SSH or web caller's line: no telnet from the host, and the door gets
// the line raw, with the caller's character set.
TEST_F(CallOnSocketPair, ARawLineCarriesNoTelnetAndTheDoorGetsItRaw) {
  origin_.coding = CallerCoding::kRaw;
  options_.utf8 = Utf8Choice::kOn;
  options_.doorWords = {"/bin/sh", "-c", "echo \"$DOOR_COM1\" >> " + RunsFile().string()};
  ScriptedCaller& caller = Start();
  ASSERT_TRUE(caller.WaitFor("What is your name? "));
  caller.Send("Ann\r");
  AnswerProbes(caller);
  ASSERT_TRUE(caller.WaitFor("Your choice: ")) << caller.received();
  caller.Send("h");
  EXPECT_TRUE(caller.WaitForClose());
  EXPECT_EQ(caller.received().find('\xFF'), std::string::npos) << "a telnet command was sent";
  EXPECT_EQ(Finished().callEnd, CallEnd::kHangUp);
  std::ifstream runs(RunsFile());
  std::string lines((std::istreambuf_iterator<char>(runs)), std::istreambuf_iterator<char>());
  EXPECT_EQ(lines, "fd:3,raw,utf8\n");
}

// A door that stops on a run-time error (a full disk in the middle of an
// Add, as the door exits then: the error on standard error, its number as
// the exit code) or on a crash leaves the caller at the host menu with a
// line saying so; a door that ends as doors do gets no such line.
TEST_F(CallOnSocketPair, ADoorThatStopsOnAnErrorIsToldToTheCallerAtTheMenu) {
  const std::string stopped =
      "The door stopped on an error: your last change may not have been saved.\r\n";
  const std::string notStarted = "The door could not be started. Please tell the sysop.\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> door;
    std::string line;  // empty: none
  } cases[] = {
      {"disk full",
       {"/bin/sh", "-c", "echo 'Runtime error 101: Disk write error (VORNHALD.DAT)' >&2; exit 101"},
       stopped},
      {"crash", {"/bin/sh", "-c", "kill -SEGV $$"}, stopped},
      {"not started",
       {(dir_ / "no-such-door").string()},
       "The door could not be started. Please tell the sysop.\r\n"},
      {"left as usual", {"/bin/sh", "-c", "exit 0"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.doorWords = c.door;
    ScriptedCaller& caller = Start();
    ASSERT_TRUE(caller.WaitFor("What is your name? "));
    caller.Send("Ann\r");
    AnswerProbes(caller);
    ASSERT_TRUE(caller.WaitFor("Your choice: ")) << caller.received();
    const std::string& seen = caller.received();
    for (const std::string& line : {stopped, notStarted}) {
      EXPECT_EQ(seen.find(line) != std::string::npos, line == c.line) << seen;
    }
    if (!c.line.empty()) {
      // The line is the menu's first, on the screen the menu clears.
      EXPECT_NE(seen.find("\x1b[2J\x1b[H" + c.line + "Rumour door host"), std::string::npos)
          << seen;
    }
    caller.Send("h");
    EXPECT_TRUE(caller.WaitForClose());
    EXPECT_EQ(Finished().callEnd, CallEnd::kHangUp);
  }
}

TEST_F(CallOnSocketPair, KeysNowAndThenDoNotOutlastTheLogInDeadline) {
  options_.idleSeconds = 300;
  ScriptedCaller& caller = Start(300ms);
  ASSERT_TRUE(caller.WaitFor("What is your name? "));
  // A key every few milliseconds, none of them Enter, until the host gives up.
  std::atomic<bool> stop = false;
  std::thread typist([&stop, fd = caller.fd()] {
    while (!stop) {
      send(fd, "a", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(caller.WaitFor("Logging in took too long: goodbye."));
  EXPECT_TRUE(caller.WaitForClose());
  stop = true;
  typist.join();
  CallRecord record = Finished();
  EXPECT_EQ(record.callEnd, CallEnd::kLoginTimeout);
  EXPECT_EQ(record.node, 0);
  EXPECT_EQ(admitted_, 1);
}

TEST_F(CallOnSocketPair, ACallerWhoLeavesAtTheNamePromptIsAdmittedOnce) {
  ScriptedCaller& caller = Start();
  ASSERT_TRUE(caller.WaitFor("What is your name? "));
  caller_.reset();  // hangs up
  CallRecord record = Finished();
  EXPECT_EQ(record.callEnd, CallEnd::kCallerGone);
  EXPECT_EQ(record.via, "telnet");
  EXPECT_EQ(admitted_, 1);
}

// What the caller is told once the terminal is known, before the door
// starts: the board's name as the window title (not on the web, whose page
// has it), and a screen smaller than the door's, in one line.
TEST_F(CallOnSocketPair, TheTerminalGetsTheTitleAndASmallScreenIsToldBeforeTheDoor) {
  struct Case {
    const char* name;
    const char* via;
    int columns, rows;
    const char* notice;  // nullptr: none
  } cases[] = {
      {"80 x 25", "telnet", 80, 25, nullptr},
      {"24 rows", "telnet", 80, 24, "this terminal reports 80 x 24."},
      {"narrow", "ssh", 40, 25, "this terminal reports 40 x 25."},
      {"larger", "ssh", 132, 50, nullptr},
      // The cursor stayed where it was: the terminal did not take the move.
      {"size unknown", "telnet", 1, 24, nullptr},
      {"web", "web", 80, 24, "this terminal reports 80 x 24."},
  };
  options_.settings.bbsName = "The Anchor";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    origin_.via = c.via;
    fs::remove(RunsFile());
    ScriptedCaller& caller = Start();
    ASSERT_TRUE(caller.WaitFor("What is your name? "));
    caller.Send("Ann\r");
    AnswerProbes(caller, c.columns, c.rows);
    if (c.notice != nullptr) {
      ASSERT_TRUE(caller.WaitFor(std::string("The door needs 80 columns and 25 rows; ") + c.notice +
                                 "\r\n"))
          << caller.received();
      EXPECT_FALSE(fs::exists(RunsFile())) << "the door started before the notice";
      caller.Send(" ");  // goes on at once
    }
    ASSERT_TRUE(caller.WaitFor("Your choice: ")) << caller.received();
    const bool titled = caller.received().find("\x1b]0;The Anchor\x07") != std::string::npos;
    EXPECT_EQ(titled, std::string(c.via) != "web") << caller.received();
    if (c.notice == nullptr) {
      EXPECT_EQ(caller.received().find("The door needs"), std::string::npos) << caller.received();
    }
    caller.Send("h");
    EXPECT_TRUE(caller.WaitForClose());
    EXPECT_EQ(Finished().callEnd, CallEnd::kHangUp);
    caller_.reset();
  }
}

// A node free at the greeting may be gone by the time the name is typed:
// the caller is then told after the log-in, as before.
TEST_F(CallOnSocketPair, ANodeTakenDuringTheLogInStillEndsTheCallAsBusy) {
  options_.nodes = {1, 1};
  ScriptedCaller& caller = Start();
  ASSERT_TRUE(caller.WaitFor("What is your name? "));
  NodeLock other;
  pid_t holder = 0;
  std::string error;
  ASSERT_TRUE(NodeLock::TryNode(options_.bbsDir, 1, other, holder, error)) << error;
  caller.Send("Ann\r");
  AnswerProbes(caller);
  EXPECT_TRUE(caller.WaitFor("All nodes are busy. Please call again later."));
  EXPECT_TRUE(caller.WaitForClose());
  CallRecord record = Finished();
  EXPECT_EQ(record.callEnd, CallEnd::kNoNode);
  EXPECT_EQ(record.name, "Ann");
  EXPECT_EQ(record.node, 0);
  EXPECT_FALSE(fs::exists(RunsFile()));
}

}  // namespace
