#include "bbs/call/caller_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <system_error>
#include <thread>

#include "bbs/call/board_texts.h"
#include "bbs/call/caller_link.h"
#include "bbs/call/caller_wait.h"
#include "bbs/call/door_run.h"
#include "bbs/call/host_menu.h"
#include "bbs/call/name_prompt.h"
#include "bbs/call/terminal_detection.h"
#include "bbs/settings/option_parsers.h"
#include "bbs/store/call_state.h"
#include "bbs/store/node_lock.h"
#include "bbs/store/sysop_messages.h"
#include "bbs/transports/stop_signals.h"
#include "formats/cp437.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the notice of a small terminal stays before the door starts
// (and clears the screen); a key goes on at once.
constexpr std::chrono::milliseconds kSmallTerminalPause{2000};

// Tells the listening process, once, that this connection no longer waits
// for a node: when the caller takes one, or at the latest when the call ends.
class AdmissionNotice {
 public:
  explicit AdmissionNotice(std::function<void()> admitted) : admitted_(std::move(admitted)) {}
  AdmissionNotice(const AdmissionNotice&) = delete;
  AdmissionNotice& operator=(const AdmissionNotice&) = delete;
  ~AdmissionNotice() { Admit(); }

  void Admit() {
    if (!admitted_) return;
    std::function<void()> admitted = std::move(admitted_);
    admitted_ = nullptr;
    admitted();
  }

 private:
  std::function<void()> admitted_;
};

// What the call shows of itself to the sysop (call_state.h): its state file,
// written at each change of stage, and a thread that moves the file's time
// to the caller's last input, at most every kInputStampSeconds, while the
// caller types. The thread sleeps while the caller does: input that passes
// through the call's line or a transport's thread (an SSH, web or serial
// caller's keys, NoteCallerInput) wakes it. A telnet caller in the door types
// to the door, on the socket itself: input on that socket wakes it as well,
// and the socket's last receive (TCP_INFO) says when it came.
class Presence {
 public:
  Presence(const ServeOptions& options, const CallerOrigin& origin, int fd)
      : bbsDir_(options.bbsDir), fd_(fd), telnet_(origin.coding == CallerCoding::kTelnet) {
    state_.via = origin.via;
    state_.peer = origin.peer;
    state_.host = ThisHostName();
    state_.pid = getpid();
    state_.since = std::time(nullptr);
    state_.lastInput = state_.since;
    if (!options.runtimeDir.empty()) path_ = UnplacedCallStatePath(options.runtimeDir, state_.pid);
    Write();
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    WakeOnCallerInput(wake_);
    // The thread takes no signal: they are the call's.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &saved);
    try {
      thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
      // Without it the idle time is only as fresh as the last stage.
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  Presence(const Presence&) = delete;
  Presence& operator=(const Presence&) = delete;
  ~Presence() {
    if (wake_ >= 0) {
      WakeOnCallerInput(-1);
      stop_ = true;
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
      if (thread_.joinable()) thread_.join();
      close(wake_);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (!path_.empty()) unlink(path_.c_str());
  }

  // The call's stage now; `node` 0 before the caller has one.
  void Show(CallStage stage, const std::string& nameCp437, int node,
            std::optional<std::int32_t> secondsLeft) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      state_.stage = stage;
      state_.name.clear();
      AppendCp437AsUtf8(nameCp437, state_.name);
      state_.secondsLeft = secondsLeft;
      state_.secondsLeftAt = std::time(nullptr);
      state_.lastInput = std::max(state_.lastInput, LastInput());
      if (node != state_.node && node > 0) {
        // From the runtime directory to the BBS directory, beside the lock.
        if (!path_.empty()) unlink(path_.c_str());
        path_ = NodeCallStatePath(bbsDir_, node);
        state_.node = node;
      }
      Write();
    }
    // The thread's wait depends on the stage.
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] ssize_t written = write(wake_, &one, sizeof one);
    }
  }

 private:
  void Write() {
    std::string error;
    if (!path_.empty() && !WriteCallState(path_, state_, error)) {
      TellSysop(SysopLevel::kWarning, "doorhost serve: " + error);
    }
  }

  // The caller's last input as this process knows it now.
  std::time_t LastInput() const {
    std::time_t last = LastCallerInput();
    tcp_info info{};
    socklen_t size = sizeof info;
    if (telnet_ && getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        size >= offsetof(tcp_info, tcpi_last_data_recv) + sizeof info.tcpi_last_data_recv) {
      last = std::max(
          last, std::time(nullptr) - static_cast<std::time_t>(info.tcpi_last_data_recv / 1000));
    }
    return last;
  }

  void Watch() {
    std::time_t stampedAt = 0;
    bool pending = false;  // input that came too soon after the last stamp
    // A telnet caller in the door types on the socket the door reads: its
    // input wakes this thread too, and after each such wake the socket is
    // left out of the wait for kInputStampSeconds (the door may not have read
    // the bytes yet). An idle caller wakes nothing.
    std::time_t socketQuietUntil = 0;
    while (!stop_) {
      const std::time_t now = std::time(nullptr);
      bool inDoor = false;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        inDoor = telnet_ && state_.stage == CallStage::kDoor;
      }
      const bool watchSocket = inDoor && now >= socketQuietUntil;
      int waitMs = -1;
      if (inDoor && !watchSocket) waitMs = static_cast<int>(socketQuietUntil - now) * 1000 + 100;
      if (pending) {
        const std::time_t due = stampedAt + kInputStampSeconds - now;
        const int dueMs = static_cast<int>(std::max<std::time_t>(0, due) * 1000 + 100);
        waitMs = waitMs < 0 ? dueMs : std::min(waitMs, dueMs);
      }
      pollfd waits[2] = {{wake_, POLLIN, 0}, {fd_, POLLIN, 0}};
      poll(waits, watchSocket ? 2 : 1, waitMs);
      std::uint64_t count = 0;
      [[maybe_unused]] ssize_t got = read(wake_, &count, sizeof count);
      if (stop_) break;
      if (watchSocket && waits[1].revents != 0) {
        socketQuietUntil = std::time(nullptr) + kInputStampSeconds;
      }
      std::lock_guard<std::mutex> hold(mutex_);
      const std::time_t later = std::time(nullptr);
      const std::time_t last = LastInput();
      pending = last > state_.lastInput;
      if (pending && later - stampedAt >= kInputStampSeconds && !path_.empty()) {
        state_.lastInput = last;
        StampCallInput(path_, last);
        stampedAt = later;
        pending = false;
      }
    }
  }

  const std::filesystem::path bbsDir_;
  const int fd_;
  const bool telnet_;
  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  CallState state_;
  std::filesystem::path path_;  // empty: nothing is written
  std::thread thread_;
};

// The sysop's words to a caller who is kicked, from the file the listening
// process left for this call, or the usual line.
std::string KickGoodbye(const std::filesystem::path& runtimeDir) {
  std::string text = kKickedLine;
  if (runtimeDir.empty()) return text;
  const std::filesystem::path path = KickMessagePath(runtimeDir, getpid());
  std::string given;
  std::string error;
  std::string cp437;
  if (ReadKickMessage(path, given) && !given.empty() && Cp437FromUtf8(given, cp437, error)) {
    text = cp437;
  }
  unlink(path.c_str());
  return text;
}

// One call, step by step: the greeting and the name, the terminal, a node,
// the door runs with the host menu between them, and the record for the log.
class Call {
 public:
  Call(int fd, const CallerOrigin& origin, const ServeOptions& options,
       std::chrono::milliseconds logInLimit)
      : link_(fd, origin.coding),
        origin_(origin),
        options_(options),
        admission_(origin.admitted),
        presence_(options, origin, fd) {
    record_.started = std::time(nullptr);
    record_.peer = origin.peer;
    record_.via = origin.via;
    startedAt_ = Clock::now();
    wait_.idle = std::chrono::milliseconds(options.idleSeconds * 1000);
    wait_.deadline = startedAt_ + logInLimit;
  }

  CallRecord Run();

 private:
  Leave LogIn();
  bool AnyNodeFree();
  Leave AfterDetection();
  bool TakeNode();
  Leave DoorsAndMenu();
  CallRecord Finish(Leave leave);
  void Goodbye(const std::string& text);
  void ChargeHostTime();

  CallerLink link_;
  const CallerOrigin& origin_;
  const ServeOptions& options_;
  AdmissionNotice admission_;
  CallRecord record_;
  KeyWait wait_;
  Clock::time_point startedAt_;
  TerminalAbilities terminal_;
  NodeLock lock_;
  // After the lock: its state file goes before the node is free.
  Presence presence_;
  std::int32_t secondsLeft_ = 0;
  Clock::time_point lastCharge_;
};

// The greeting, the name and the terminal, within the log-in's deadline. A
// caller who could not get a node is told so before typing a name. The
// board's own texts go out in the terminal's character set and, where it
// reads them, in colour, so a board that has them learns the terminal before
// the greeting; the built-in greeting reads the same everywhere and comes at
// once, with the terminal's questions after the name.
Leave Call::LogIn() {
  const bool terminalFirst = HasBoardTexts(options_.settings);
  Leave leave = Leave::kStay;
  if (terminalFirst) {
    leave = DetectTerminal(link_, wait_, options_, terminal_);
    if (leave != Leave::kStay) return leave;
  }
  const bool utf8 = terminalFirst ? terminal_.utf8 : options_.utf8 != Utf8Choice::kOff;
  link_.SendRaw(GreetingBytes(options_, terminal_.ansi, utf8));
  if (!AnyNodeFree()) {
    if (!link_.PeerGone()) link_.SendRaw(NodesFullBytes(options_, terminal_.ansi, utf8));
    record_.callEnd = CallEnd::kNoNode;
    return Leave::kGone;
  }
  leave = AskName(link_, wait_, origin_.nameOffer, record_.name);
  if (leave == Leave::kGone && !link_.closed()) {
    Goodbye("No name given: goodbye.");
    record_.callEnd = CallEnd::kNoName;
    return leave;
  }
  if (leave != Leave::kStay) return leave;
  if (!terminalFirst) {
    leave = DetectTerminal(link_, wait_, options_, terminal_);
    if (leave != Leave::kStay) return leave;
  }
  return AfterDetection();
}

// Whether a node is free now, without keeping it: a caller at the name
// prompt holds no node, so that connections that never give a name cannot
// keep callers out. The node is taken after the log-in (TakeNode), which
// still says that all are busy if the last one went in the meantime.
bool Call::AnyNodeFree() {
  return NodeLock::AnyFree(options_.bbsDir, options_.nodes.first, options_.nodes.last);
}

// What the host knows once the terminal is: the board's name as the window
// title where the terminal reads escape sequences (a browser's page has the
// name as its title already), and a word to a caller whose screen is smaller
// than the door's, who may read it for a moment before the door starts.
Leave Call::AfterDetection() {
  if (terminal_.answers && origin_.via != "web") {
    link_.Send("\x1b]0;" + BoardName(options_.settings) + "\x07");
  }
  std::string notice = SmallTerminalNotice(terminal_);
  if (notice.empty()) return Leave::kStay;
  link_.Send(notice);
  KeyWait pause = wait_;
  pause.idle = kSmallTerminalPause;
  std::uint8_t key = 0;
  Leave leave = ReadKeyOrLeave(link_, pause, key);
  return leave == Leave::kIdle ? Leave::kStay : leave;
}

// The lowest free node, or a goodbye when all are busy.
bool Call::TakeNode() {
  std::string error;
  if (!NodeLock::Lowest(options_.bbsDir, options_.nodes.first, options_.nodes.last, lock_, error)) {
    if (!error.empty()) TellSysop(SysopLevel::kWarning, "doorhost serve: " + error);
    if (!link_.PeerGone()) {
      // The host's last words start plain, whatever colours came before.
      link_.SendRaw((terminal_.ansi ? "\x1b[0m\r\n" : "\r\n") +
                    NodesFullBytes(options_, terminal_.ansi, terminal_.utf8));
    }
    record_.callEnd = CallEnd::kNoNode;
    return false;
  }
  record_.node = lock_.node();
  admission_.Admit();
  // From here on only the idle limit applies to the host's prompts.
  wait_.deadline.reset();
  secondsLeft_ = static_cast<std::int32_t>(options_.minutes * 60);
  lastCharge_ = Clock::now();
  return true;
}

void Call::ChargeHostTime() {
  Clock::time_point now = Clock::now();
  secondsLeft_ -= static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(now - lastCharge_).count());
  lastCharge_ = now;
}

// The door in menu mode first, then whatever the caller chooses at the host
// menu, until someone hangs up or the time is gone.
Leave Call::DoorsAndMenu() {
  HostChoice choice = HostChoice::kMenu;
  for (;;) {
    ChargeHostTime();
    const bool prompt = choice == HostChoice::kPrompt;
    if (prompt) link_.Send(ScreenBeforePrompt(terminal_.ansi));
    presence_.Show(CallStage::kDoor, record_.name, lock_.node(), secondsLeft_);
    ++record_.doorRuns;
    DoorRunResult run = RunDoorOnNode(link_, lock_, options_, prompt ? "prompt" : "menu",
                                      {record_.name, terminal_.ansi, secondsLeft_});
    secondsLeft_ = run.secondsLeft;
    lastCharge_ = Clock::now();
    record_.lastDoorRun = run.outcome;

    const DoorRunEnd end = run.outcome.end;
    if (end == DoorRunEnd::kShutdown || StopRequested()) return Leave::kStop;
    if (end == DoorRunEnd::kCarrierLost || link_.PeerGone()) {
      record_.callEnd = CallEnd::kCallerGone;
      return Leave::kGone;
    }
    if (end == DoorRunEnd::kTimeUp || secondsLeft_ <= 0) {
      Goodbye("Your time is up. Goodbye.");
      record_.callEnd = CallEnd::kTimeUp;
      return Leave::kGone;
    }
    if (end == DoorRunEnd::kEndedByDoor) {
      Goodbye("The door ended your session. Goodbye.");
      record_.callEnd = CallEnd::kEndedByDoor;
      return Leave::kGone;
    }

    ChargeHostTime();
    HostMenuView view;
    view.node = lock_.node();
    view.name = record_.name;
    view.secondsLeft = secondsLeft_;
    view.ansi = terminal_.ansi;
    view.afterPrompt = prompt;
    view.lastRun = end;
    view.chatted = run.chatted;
    presence_.Show(CallStage::kHostMenu, record_.name, lock_.node(), secondsLeft_);
    Leave leave = RunHostMenu(link_, wait_, view, choice);
    if (leave != Leave::kStay) return leave;
    if (choice == HostChoice::kHangUp) {
      Goodbye("Thank you for calling. Goodbye.");
      record_.callEnd = CallEnd::kHangUp;
      return Leave::kGone;
    }
    // The time at the host menu counts as well.
    ChargeHostTime();
    if (secondsLeft_ <= 0) {
      Goodbye("Your time is up. Goodbye.");
      record_.callEnd = CallEnd::kTimeUp;
      return Leave::kGone;
    }
  }
}

void Call::Goodbye(const std::string& text) {
  if (link_.PeerGone()) return;
  // The door may have left its colours on; the host's last words are plain.
  link_.Send((terminal_.ansi ? "\x1b[0m\r\n" : "\r\n") + text + "\r\n");
}

// The end of the call in the record, with the host's goodbye where the
// caller is still there to read it.
CallRecord Call::Finish(Leave leave) {
  switch (leave) {
    case Leave::kStop:
      if (ShareLostRequested()) {
        record_.callEnd = CallEnd::kShareLost;
        Goodbye(kShareLostLine);
        break;
      }
      if (KickRequested()) {
        record_.callEnd = CallEnd::kKicked;
        Goodbye(KickGoodbye(options_.runtimeDir));
        break;
      }
      record_.callEnd = CallEnd::kShutdown;
      Goodbye("The host is shutting down. Please call again later.");
      break;
    case Leave::kIdle:
      record_.callEnd = CallEnd::kIdle;
      Goodbye("Nothing typed for a while: goodbye.");
      break;
    case Leave::kLate:
      record_.callEnd = CallEnd::kLoginTimeout;
      Goodbye("Logging in took too long: goodbye.");
      break;
    case Leave::kGone:
    case Leave::kStay:
      // The step that let the caller go set why, or the caller hung up
      // (record_.callEnd's first value).
      break;
  }
  admission_.Admit();
  record_.secondsUsed = static_cast<long>(
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - startedAt_).count());
  return record_;
}

CallRecord Call::Run() {
  link_.Open();
  Leave leave = LogIn();
  if (leave != Leave::kStay) return Finish(leave);
  if (!TakeNode()) return Finish(Leave::kGone);
  return Finish(DoorsAndMenu());
}

}  // namespace

CallRecord RunCall(int socketFd, const CallerOrigin& origin, const ServeOptions& options) {
  return RunCall(socketFd, origin, options, std::chrono::seconds(options.loginSeconds));
}

CallRecord RunCall(int socketFd, const CallerOrigin& origin, const ServeOptions& options,
                   std::chrono::milliseconds logInLimit) {
  CallRecord record = Call(socketFd, origin, options, logInLimit).Run();
  shutdown(socketFd, SHUT_RDWR);
  close(socketFd);
  return record;
}
