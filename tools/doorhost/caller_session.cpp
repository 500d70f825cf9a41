/*
 * Carries one telnet call through its steps: name, terminal test, node, then a loop of door run
 * and host menu until something ends it. Run sets the order; the asking methods report through
 * Leave, and the first result other than kStay ends the call by way of finish. Door and host draw
 * on one time budget, secondsLeft_, which the door may hand back through the drop record and
 * ChargeHostTime lowers for time spent outside the door. RunDoorOnce reports through lastEnd_,
 * whose exact words Run and HostMenu compare.
 */
#include "doorhost/caller_session.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "doorhost/caller_link.h"
#include "doorhost/door_launch.h"
#include "doorhost/node_files.h"
#include "doorhost/node_lock.h"
#include "doorhost/stop_signals.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNameTries = 3;
constexpr int kCallerFdNumber = 3;
const char kClearScreen[] = "\x1b[2J\x1b[H";

// Why the host stops talking to the caller.
enum class Leave { kStay, kGone, kStop, kIdle };

// Holds the state of one call. The lock_ member keeps the node until the object is destroyed, so a
// Call has to outlive its door runs.
class Call {
 public:
  Call(int fd, const CallerOrigin& origin, const ServeOptions& options)
      : link_(fd), options_(options) {
    // The wall clock gives the log its start time, while the steady clock measures the length,
    // which a change of the system time must not bend.
    record_.started = std::time(nullptr);
    record_.peer = origin.peer;
    startedAt_ = Clock::now();
  }

  CallRecord Run();

 private:
  // Each of these says whether the call goes on.
  Leave AskName();
  Leave DetectTerminal();
  Leave AskYesNo(const std::string& question, bool& yes);
  Leave ReadKeyOrLeave(std::uint8_t& key);
  void RunDoorOnce(const std::string& mode);
  Leave HostMenu(std::string& mode, bool clear);
  void Goodbye(const std::string& text);
  void ChargeHostTime();
  Leave LeaveFor(ReadResult result);

  CallerLink link_;
  // A reference, not a copy: the options must outlive the call.
  const ServeOptions& options_;
  CallRecord record_;
  Clock::time_point startedAt_;
  // The moment up to which host time has been taken off secondsLeft_. Run first sets it once a
  // node is held, so ChargeHostTime must not be called before that.
  Clock::time_point lastCharge_;
  bool ansi_ = false;
  NodeLock lock_;
  std::int32_t secondsLeft_ = 0;
  std::string lastEnd_;  // how the last door run ended, as logged
  bool lastChatted_ = false;
};

Leave Call::LeaveFor(ReadResult result) {
  switch (result) {
    case ReadResult::kClosed:
      return Leave::kGone;
    case ReadResult::kStop:
      return Leave::kStop;
    case ReadResult::kTimeout:
      return Leave::kIdle;
    case ReadResult::kKey:
      break;
  }
  return Leave::kStay;
}

Leave Call::ReadKeyOrLeave(std::uint8_t& key) {
  // The idle limit is in milliseconds and starts afresh with each key: an idleSeconds of 300 waits
  // 300000 ms for the next key, not for the whole answer.
  return LeaveFor(link_.ReadKey(static_cast<int>(options_.idleSeconds * 1000), key));
}

// Feeds keys to a line editor and echoes what it returns until the line is done. A line of blanks
// trims to nothing and uses up a try; after three of them the result is kGone although the caller
// is still connected, which Run tells apart by link_.closed().
Leave Call::AskName() {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    link_.Send("What is your name? ");
    LineEditor editor(DropFileRecord::kUserNameMax);
    for (;;) {
      std::uint8_t key = 0;
      Leave leave = ReadKeyOrLeave(key);
      if (leave != Leave::kStay) return leave;
      bool done = editor.Feed(key);
      link_.Send(editor.TakeEcho());
      if (done) break;
    }
    link_.Send("\r\n");
    record_.name = TrimBlanks(editor.line());
    if (!record_.name.empty()) return Leave::kStay;
    link_.Send("Please type the name you go by here.\r\n");
  }
  return Leave::kGone;
}

bool HasCursorReport(std::string_view bytes) {
  return FindCursorReport(bytes).has_value();
}

// Waits for Y or N and ignores other keys without an echo. `yes` is written just before kStay is
// returned, so it keeps its old value when the caller leaves.
Leave Call::AskYesNo(const std::string& question, bool& yes) {
  link_.Send(question);
  bool inSequence = false;
  for (;;) {
    std::uint8_t key = 0;
    Leave leave = ReadKeyOrLeave(key);
    if (leave != Leave::kStay) return leave;
    // A late answer to the cursor request is an ESC sequence; skip it.
    if (key == 0x1B) {
      inSequence = true;
      continue;
    }
    if (inSequence) {
      // A sequence ends at a byte from 0x40 to 0x7E, but the '[' after ESC lies in that range too
      // and must not end it. In ESC [ 1 ; 5 R the digits and the semicolon are skipped and R ends
      // the sequence.
      if (key >= 0x40 && key <= 0x7E && key != '[') inSequence = false;
      continue;
    }
    if (key == 'y' || key == 'Y' || key == 'n' || key == 'N') {
      yes = key == 'y' || key == 'Y';
      link_.Send(yes ? "Yes\r\n" : "No\r\n");
      return Leave::kStay;
    }
  }
}

Leave Call::DetectTerminal() {
  link_.DiscardInput();
  int waitMs = static_cast<int>(options_.ansiWaitMs);
  std::string answer;
  link_.SendRaw("\x1b[6n");
  ReadResult result = link_.ReadRawUntil(waitMs, HasCursorReport, answer);
  // A timeout does not end the call here: it leaves no report in the answer, so ansi_ becomes
  // false and the caller is asked instead.
  if (result == ReadResult::kClosed || result == ReadResult::kStop) return LeaveFor(result);
  ansi_ = HasCursorReport(answer);
  // A terminal without ANSI shows the request as text; blank it out.
  link_.SendRaw(ansi_ ? "\r\x1b[K" : "\r      \r");

  bool utf8 = options_.utf8 == Utf8Choice::kOn;
  if (ansi_ && options_.utf8 == Utf8Choice::kAuto) {
    // A UTF-8 terminal draws the three bytes of U+25A0 as one character,
    // others as three: the cursor's column tells which.
    answer.clear();
    link_.SendRaw("\r\xE2\x96\xA0\x1b[6n");
    result = link_.ReadRawUntil(waitMs, HasCursorReport, answer);
    if (result == ReadResult::kClosed || result == ReadResult::kStop) return LeaveFor(result);
    std::optional<CursorReport> report = FindCursorReport(answer);
    // The square is drawn from column 1, so one character leaves the cursor in column 2 and three
    // leave it in column 4. No report at all counts as no UTF-8.
    utf8 = report && report->column == 2;
    link_.SendRaw("\r\x1b[K");
  } else if (!ansi_) {
    Leave leave = AskYesNo("Does your terminal show ANSI colour? (Y/N) ", ansi_);
    if (leave != Leave::kStay) return leave;
    if (options_.utf8 == Utf8Choice::kAuto) {
      link_.SendRaw("Do you see a small square here: \xE2\x96\xA0 ? (Y/N) ");
      // The question has already gone out through SendRaw with the square's own bytes, so no text
      // is passed here.
      leave = AskYesNo("", utf8);
      if (leave != Leave::kStay) return leave;
    }
  }
  // RunDoorOnce reads this setting back from the link to tell the door, so it has to be set before
  // the first run.
  link_.SetUtf8(utf8);
  return Leave::kStay;
}

void Call::ChargeHostTime() {
  Clock::time_point now = Clock::now();
  // Takes off whole seconds and drops the fraction: 90.7 seconds since the last charge lower the
  // budget by 90.
  secondsLeft_ -= static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - lastCharge_).count());
  lastCharge_ = now;
}

// Removes what a door that ended without cleaning up left at the node's
// console path, so the next door can listen there. Only a socket of this
// user is removed; anything else is left for the door to refuse.
void RemoveStaleConsole(const fs::path& path) {
  struct stat info {};
  // lstat looks at the path itself, so a symbolic link is seen as a link and stays, even when it
  // points to a socket.
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == getuid()) {
    unlink(path.c_str());
  }
}

// Writes the node's records, runs the door to its end, then works out the time left and the word
// for how it ended. It returns nothing: callers read lastEnd_, secondsLeft_ and lastChatted_.
void Call::RunDoorOnce(const std::string& mode) {
  const int node = lock_.node();
  ChargeHostTime();
  NodeCaller caller;
  caller.name = record_.name;
  caller.timeLeftSeconds = secondsLeft_;
  caller.ansi = ansi_;
  std::string error;
  if (!WriteNodeRecords(options_.bbsDir, node, MakeNodeConfig(options_.settings),
                        MakeDropRecord(caller, options_.settings), error)) {
    std::fprintf(stderr, "doorhost serve: node %d: %s\n", node, error.c_str());
    // With no records the door is not run, and the call goes on to the host menu, which shows the
    // failure.
    lastEnd_ = "failed";
    return;
  }
  // Taken after the host's own write and before the door starts, so a different stamp afterwards
  // means that the drop record was written again.
  FileStamp written = StampOf(DropPath(options_.bbsDir, node));
  fs::path console = NodeConsolePath(options_.runtimeDir, node);
  RemoveStaleConsole(console);

  std::map<std::string, std::string> variables =
      NodeDirectoryVariables(options_.bbsDir, options_.workDir);
  // A UTF-8 caller gives "fd:3,telnet,utf8". The number must match callerFdNumber in the launch
  // below, hence the shared constant.
  variables["DOOR_COM1"] =
      "fd:" + std::to_string(kCallerFdNumber) + ",telnet" + (link_.utf8() ? ",utf8" : "");
  variables["DOOR_CONSOLE"] = "socket:" + console.string();

  DoorLaunch launch;
  launch.args = ExpandDoorWords(options_.doorWords, node, mode);
  launch.env = DoorEnvironment(variables);
  launch.workDir = options_.workDir;
  launch.callerFd = link_.fd();
  launch.callerFdNumber = kCallerFdNumber;
  launch.lockFd = lock_.fd();

  Clock::time_point started = Clock::now();
  ++record_.doorRuns;
  DoorEnd end = RunDoor(launch);
  std::int32_t elapsed = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
  // The door's time is settled separately below, so the charge point moves past the run; otherwise
  // the next ChargeHostTime would take it off again.
  lastCharge_ = Clock::now();
  RemoveStaleConsole(console);

  DropFileRecord drop;
  bool handedBack = !(StampOf(DropPath(options_.bbsDir, node)) == written) &&
                    ReadDropRecord(options_.bbsDir, node, drop);
  // A record handed back carries the door's own count of the time left, which replaces the host's.
  // Without one the host subtracts the run itself: 600 seconds less a run of 45 leaves 555.
  if (handedBack) {
    secondsLeft_ = drop.TimeLeftSeconds();
    lastChatted_ = drop.ChattedFlag() != 0;
  } else {
    secondsLeft_ -= elapsed;
    lastChatted_ = false;
  }

  // The order decides which word wins. A stop by the host comes before time-up, and a record
  // handed back comes before the signal or exit code, so those two count just for a door that left
  // no new record.
  if (!end.started) {
    std::fprintf(stderr, "doorhost serve: node %d: %s\n", node, end.startError.c_str());
    lastEnd_ = "failed";
  } else if (handedBack && drop.CarrierLostFlag() != 0) {
    lastEnd_ = end.stopped ? "shutdown" : "carrier-lost";
  } else if (end.stopped) {
    lastEnd_ = "shutdown";
  } else if (handedBack && secondsLeft_ <= 0) {
    lastEnd_ = "time-up";
  } else if (handedBack) {
    // The sysop hung up or the caller sat idle: the door ended the session.
    lastEnd_ = "ended-by-door";
  } else if (end.signal != 0) {
    lastEnd_ = "signal-" + std::to_string(end.signal);
  } else if (end.exitCode != 0) {
    lastEnd_ = "error-" + std::to_string(end.exitCode);
  } else if (!end.errorText.empty()) {
    // A door that could not start says why on standard error and exits 0.
    lastEnd_ = "failed";
  } else {
    lastEnd_ = "left";
  }
  if (!end.errorText.empty()) {
    std::string text = end.errorText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(stderr, "doorhost serve: node %d: the door said: %s\n", node, text.c_str());
  }
  record_.doorEnd = lastEnd_;
}

// Shows the menu and waits for a choice. kStay with `mode` set asks for another door run, and
// kStay with `mode` empty means that the caller hung up by choice.
Leave Call::HostMenu(std::string& mode, bool clear) {
  ChargeHostTime();
  std::string screen = clear && ansi_ ? kClearScreen : "\r\n";
  // Minutes are rounded down, so 119 seconds show as 1 minute and 59 as 0; a negative rest shows
  // as 0 too.
  long minutes = secondsLeft_ > 0 ? secondsLeft_ / 60 : 0;
  if (lastEnd_ == "failed") screen += "The door could not be started. Please tell the sysop.\r\n";
  if (lastChatted_) screen += "You chatted with the sysop.\r\n";
  screen += "Rumour door host, node " + std::to_string(lock_.node()) + "\r\n";
  screen += record_.name + ", you have " + std::to_string(minutes) + " minute" +
            (minutes == 1 ? "" : "s") + " left.\r\n\r\n";
  screen += "  [M] Run the rumour door again\r\n";
  screen += "  [P] Show one rumour\r\n";
  screen += "  [H] Hang up\r\n\r\n";
  screen += "Your choice: ";
  // Keys typed before the menu appears must not choose from it unseen.
  link_.DiscardInput();
  link_.Send(screen);
  for (;;) {
    std::uint8_t key = 0;
    Leave leave = ReadKeyOrLeave(key);
    if (leave != Leave::kStay) return leave;
    switch (key) {
      case 'm':
      case 'M':
        link_.Send("M\r\n");
        mode = "menu";
        return Leave::kStay;
      case 'p':
      case 'P':
        link_.Send("P\r\n");
        mode = "prompt";
        return Leave::kStay;
      case 'h':
      case 'H':
        link_.Send("H\r\n");
        mode.clear();
        return Leave::kStay;
      default:
        break;
    }
  }
}

void Call::Goodbye(const std::string& text) {
  if (!link_.PeerGone()) link_.Send("\r\n" + text + "\r\n");
}

CallRecord Call::Run() {
  link_.Open();
  link_.Send("\r\nWelcome to the rumour door.\r\n\r\n");
  // Fills in the end word and the seconds used, and says goodbye for a stop or an idle caller.
  // Those two override endWord. For kGone a given word stands, so the paths below that have said
  // their own goodbye pass kGone and no second message follows.
  auto finish = [&](Leave leave, const std::string& endWord) {
    record_.callEnd = endWord;
    if (leave == Leave::kStop) {
      record_.callEnd = "shutdown";
      Goodbye("The host is shutting down. Please call again later.");
    } else if (leave == Leave::kIdle) {
      record_.callEnd = "idle";
      Goodbye("Nothing typed for a while: goodbye.");
    } else if (leave == Leave::kGone) {
      if (endWord.empty()) record_.callEnd = "caller-gone";
    }
    record_.secondsUsed = static_cast<long>(
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - startedAt_).count());
    return record_;
  };

  Leave leave = AskName();
  // kGone on an open link means that the name tries ran out, not that the caller left.
  if (leave == Leave::kGone && !link_.closed()) {
    Goodbye("No name given: goodbye.");
    return finish(leave, "no-name");
  }
  if (leave != Leave::kStay) return finish(leave, "");
  leave = DetectTerminal();
  if (leave != Leave::kStay) return finish(leave, "");

  std::string error;
  if (!NodeLock::Lowest(options_.bbsDir, options_.nodes.first, options_.nodes.last, lock_, error)) {
    // An empty error means that the nodes are all taken, which needs no message on standard error;
    // the caller is told the same in both cases.
    if (!error.empty()) std::fprintf(stderr, "doorhost serve: %s\n", error.c_str());
    Goodbye("All nodes are busy. Please call again later.");
    return finish(Leave::kGone, "no-node");
  }
  record_.node = lock_.node();
  secondsLeft_ = static_cast<std::int32_t>(options_.minutes * 60);
  lastCharge_ = Clock::now();

  std::string mode = "menu";
  for (;;) {
    RunDoorOnce(mode);
    // A stop is tested first so that the caller hears of the shutdown, and StopRequested also
    // catches one that the door's end did not show.
    if (lastEnd_ == "shutdown" || StopRequested()) return finish(Leave::kStop, "");
    if (lastEnd_ == "carrier-lost" || link_.PeerGone()) return finish(Leave::kGone, "caller-gone");
    if (lastEnd_ == "time-up" || secondsLeft_ <= 0) {
      Goodbye("Your time is up. Goodbye.");
      return finish(Leave::kGone, "time-up");
    }
    if (lastEnd_ == "ended-by-door") {
      Goodbye("The door ended your session. Goodbye.");
      return finish(Leave::kGone, "ended-by-door");
    }
    // After a "prompt" run the screen is not cleared, so that what the door printed stays readable
    // above the menu.
    leave = HostMenu(mode, mode != "prompt");
    if (leave != Leave::kStay) return finish(leave, "");
    if (mode.empty()) {
      Goodbye("Thank you for calling. Goodbye.");
      return finish(Leave::kGone, "hangup");
    }
    // The time at the host menu counts as well.
    ChargeHostTime();
    if (secondsLeft_ <= 0) {
      Goodbye("Your time is up. Goodbye.");
      return finish(Leave::kGone, "time-up");
    }
  }
}

}  // namespace

CallRecord RunCall(int socketFd, const CallerOrigin& origin, const ServeOptions& options) {
  // The Call is a temporary, destroyed at the end of this statement, so the host's hold on the
  // node is given up before the socket is closed.
  CallRecord record = Call(socketFd, origin, options).Run();
  shutdown(socketFd, SHUT_RDWR);
  close(socketFd);
  return record;
}
