// doorhost serve: a host BBS for callers over telnet, SSH, the web and
// serial lines. The listening process accepts connections (listeners.h) and
// starts one process per connection: a telnet caller's runs the caller
// session (caller_session.h) itself on the caller's socket, an SSH or web
// connection's runs its transport, which runs the same session for its call
// on a thread of that process (call_thread.h). Each serial line has a
// process of its own that waits for one caller, carries the call as the
// SSH and web transports do (serial_transport.h) and ends; the listening
// process starts it again, after a pause when the line failed. Either way a
// call is that process and its door. A call holds its node's lock, so nodes
// are shared correctly however calls end, and a door that hangs delays only
// its own caller. Connections that have no node yet are capped on each way in
// (admission.h): those over the cap get one line and no process. Before the
// cap, an address that the settings' address rules deny, or one over their
// calls-per-minute limit, is turned away the same way and gets a log line of
// its own. A serial line is one caller by nature and is not counted.
//
// Started as root, serve opens its log and listeners and then becomes the
// user that --user names before anyone is let in (service_user.h). Run by
// systemd, it says when it is ready, reloading its log and stopping, and
// pings the watchdog from its loop (service_notify.h).
//
// The listening process also answers the sysop on its control socket
// (control_socket.h) from the same loop: who is on, on every host that
// shares the BBS directory (call_state.h), a kick that ends one of its calls
// as a stop would, and a reload, which reads serve's command line again,
// with its settings file and address rules, for the calls that come after.
// SIGHUP asks for the reload too, and reopens the log. serve --check reads
// and checks all that serve would, without listening, and ends.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bbs/call/board_texts.h"
#include "bbs/call/caller_session.h"
#include "bbs/commands/commands.h"
#include "bbs/settings/serve_options.h"
#include "bbs/store/call_log.h"
#include "bbs/store/call_state.h"
#include "bbs/store/door_file_checks.h"
#include "bbs/store/log_file.h"
#include "bbs/store/node_lock.h"
#include "bbs/store/share_watch.h"
#include "bbs/store/sysop_messages.h"
#include "bbs/transports/admission.h"
#include "bbs/transports/call_rate_limit.h"
#include "bbs/transports/control_socket.h"
#include "bbs/transports/listeners.h"
#include "bbs/transports/serial_transport.h"
#include "bbs/transports/service_notify.h"
#include "bbs/transports/service_user.h"
#include "bbs/transports/ssh_transport.h"
#include "bbs/transports/stop_signals.h"
#include "bbs/transports/sysop_web.h"
#include "bbs/transports/web_transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

// How long the calls have to end after the host was told to stop: the doors
// get SIGHUP and then up to 15 seconds before their call kills them.
constexpr auto kStopGrace = std::chrono::seconds(25);
// How long to wait before accepting again after accept failed for want of
// resources.
constexpr int kAcceptRetryMs = 200;
// How long a serial line that failed rests before it is opened again; each
// failure in a row doubles it, up to the longest.
constexpr auto kSerialRetryFirst = std::chrono::seconds(5);
constexpr auto kSerialRetryLongest = std::chrono::minutes(5);
// A serial line's process says how its turn went in its exit code.
constexpr int kSerialTurnFailed = 1;

// What the SSH and web transports need, settled before anyone is let in.
struct Transports {
  SshSettings ssh;
  WebSite site;
};

bool PrepareTransports(const ServeOptions& options, Transports& transports, std::string& error) {
  if (options.ssh) {
    transports.ssh.graceSeconds = static_cast<int>(options.sshGraceSeconds);
    if (!PrepareSshHostKey(options.sshKey, options.bbsDir, transports.ssh.hostKey, error)) {
      return false;
    }
  }
  if (options.web) {
    WebSettings web;
    web.bbsName = options.webTitle.empty() ? BoardNameUtf8(options.settings) : options.webTitle;
    web.xtermDir = options.webXterm;
    web.maxMessageBytes = static_cast<std::size_t>(options.webMaxMessageBytes);
    web.listenHost = options.web->host;
    web.origins = options.webOrigins;
    web.trustedProxies = options.trustedProxies;
    web.loginSeconds = options.loginSeconds;
    if (!transports.site.Load(web, error)) return false;
  }
  return true;
}

// One serve per runtime directory: two would fight over the consoles' sockets.
int LockRuntimeDir(const ServeOptions& options, std::string& error) {
  std::string path = (options.runtimeDir / "serve.lock").string();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return -1;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    error = "another doorhost serve uses " + options.runtimeDir.string() +
            " (give another with --runtime DIR)";
    close(fd);
    return -1;
  }
  return fd;
}

// The control socket's answer while the BBS directory cannot be reached.
constexpr const char* kShareUnreachable =
    "the BBS directory cannot be reached; its calls have been ended";

// Why a connection is turned away before it gets a process.
enum class TurnedAwayFor { kCap, kDenied, kTooManyCalls, kShareLost };

// What a connection turned away is told, in its own protocol: a browser
// gets an HTTP answer, telnet the line, and an SSH client the line before
// the version string, where the protocol lets a server say anything.
std::string TurnAwayText(WayIn way, TurnedAwayFor why) {
  std::string line = why == TurnedAwayFor::kDenied         ? kDeniedAddressLine
                     : why == TurnedAwayFor::kTooManyCalls ? kTooManyCallsLine
                     : why == TurnedAwayFor::kShareLost    ? std::string(kShareLostLine) + "\r\n"
                                                           : kTooManyCallersLine;
  if (way != WayIn::kWeb) return line;
  std::string status = why == TurnedAwayFor::kDenied         ? "403 Forbidden"
                       : why == TurnedAwayFor::kTooManyCalls ? "429 Too Many Requests"
                                                             : "503 Service Unavailable";
  // A denied address gets nothing by calling again, so it is not asked to.
  std::string retry = why == TurnedAwayFor::kDenied ? "" : "Retry-After: 60\r\n";
  return "HTTP/1.1 " + status +
         "\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(line.size()) + "\r\n" + retry + "Connection: close\r\n\r\n" + line;
}

// Tells a connection turned away why it is closed, without waiting on it.
void TurnAway(int fd, WayIn way, TurnedAwayFor why = TurnedAwayFor::kCap) {
  std::string text = TurnAwayText(way, why);
  [[maybe_unused]] ssize_t sent = send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  // Unread input would make the close a reset, which can lose the line.
  char discard[512];
  while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
  close(fd);
}

// The log line of a connection turned away by the address rules or the
// limit, as a call's: no node, no name, no door run. The listening process
// writes it in one write, as the calls' processes write theirs.
void LogTurnedAway(const std::string& peer, WayIn way, CallEnd end) {
  CallRecord record;
  record.started = std::time(nullptr);
  record.ended = record.started;
  record.peer = peer;
  record.node = -1;
  record.callEnd = end;
  record.via = WayName(way);
  WriteCallRecord(record);
}

// The listener's word on turning callers away: a line when it starts and a
// count when callers are taken again, not a line per connection in a flood.
class TurnAwayNotes {
 public:
  void TurnedAway(const std::string& peer, const std::string& why) {
    if (turnedAway_++ == 0) {
      std::string from =
          why.find(peer) == std::string::npos ? " (the first from " + peer + ")" : "";
      TellSysop(SysopLevel::kWarning, "doorhost serve: turning callers away: " + why + from);
    }
  }
  void Taken() {
    if (turnedAway_ == 0) return;
    TellSysop(SysopLevel::kNotice, "doorhost serve: taking callers again, " +
                                       std::to_string(turnedAway_) + " turned away");
    turnedAway_ = 0;
  }

 private:
  long turnedAway_ = 0;
};

// Runs a call on a line coded as origin.coding says, and writes its log line.
void RunAndLog(int fd, const CallerOrigin& origin, const ServeOptions& options) {
  CallRecord record = RunCall(fd, origin, options);
  // A log renamed during the call is followed to the file now at its name.
  std::string error;
  ReopenLogFile(error);
  WriteCallRecord(record);
}

// The connection's own process, from the fork to its end.
[[noreturn]] void ServeConnection(WayIn way, int fd, CallerOrigin origin,
                                  const ServeOptions& options, const Transports& transports) {
  CallRunner runCall = [&options](int callFd, const CallerOrigin& callOrigin) {
    RunAndLog(callFd, callOrigin, options);
  };
  switch (way) {
    case WayIn::kTelnet:
      RunAndLog(fd, origin, options);
      break;
    case WayIn::kSsh:
      ServeSshConnection(fd, transports.ssh, std::move(origin), runCall);
      break;
    case WayIn::kWeb:
      ServeWebConnection(fd, transports.site, std::move(origin), runCall);
      break;
  }
  _exit(0);
}

// A serial line's process: one turn of the line, a caller or a failure, and
// its end. The failure is logged here, the pause before the next turn is
// the listening process's.
[[noreturn]] void ServeSerialLine(const SerialCallerLine& line, const ServeOptions& options) {
  CallRunner runCall = [&options](int callFd, const CallerOrigin& callOrigin) {
    RunAndLog(callFd, callOrigin, options);
  };
  std::string error;
  SerialTurn turn = AnswerSerialCall(line, runCall, error);
  if (turn == SerialTurn::kFailed) {
    TellSysop(SysopLevel::kWarning,
              "doorhost serve: " + error + " (the line is tried again later)");
  }
  std::fflush(stderr);
  std::fflush(stdout);
  _exit(turn == SerialTurn::kFailed ? kSerialTurnFailed : 0);
}

// A serial line as the listening process keeps it: its process while one
// runs, else when to start the next.
struct SerialSlot {
  SerialCallerLine line;
  pid_t pid = -1;
  Clock::time_point startAt{};
  int failures = 0;  // turns in a row that failed
};

// The listening process: its sockets, its serial lines, the calls it
// started and the cap.
class Listening {
 public:
  Listening(const ServeOptions& options, std::vector<std::string_view> args,
            const Transports& transports, std::vector<Listener> listeners, int runtimeLock,
            ControlSocket& control, ServiceNotifier& notifier)
      : options_(options),
        args_(std::move(args)),
        transports_(transports),
        listeners_(std::move(listeners)),
        runtimeLock_(runtimeLock),
        control_(control),
        notifier_(notifier),
        admission_(options.maxUnlogged, options.maxPerAddress),
        callerRate_(static_cast<int>(options.settings.callsPerAddressPerMinute)),
        browserRate_(
            static_cast<int>(options.settings.callsPerAddressPerMinute * kBrowserConnections)) {
    for (const SerialCallerLine& line : options.serial) serial_.push_back({line});
  }

  // Takes callers until a stop signal. Between events the process sleeps:
  // a connection, a signal, the end of a call or a watchdog ping that is due
  // wakes it. The pings come from this loop, so a loop that hangs stops them.
  void Run(std::string_view status) {
    std::vector<pollfd> fds;
    status_ = status;
    notifier_.Ready(status_);
    const ControlAnswer answer = [this](const ControlRequest& request) { return Answer(request); };
    while (!StopRequested()) {
      StartSerialLines();
      notifier_.PingIfDue(Clock::now());
      fds.clear();
      for (const Listener& listener : listeners_) fds.push_back({listener.fd, POLLIN, 0});
      fds.push_back({StopSignalFd(), POLLIN, 0});
      fds.push_back({share_.fd(), POLLIN, 0});
      const std::size_t controlAt = fds.size();
      control_.AddPollFds(fds);
      poll(fds.data(), fds.size(), EarlierMs(SleepMs(), control_.MsToNextDeadline()));
      DrainStopSignalFd();
      Reap();
      if ((fds[controlAt - 1].revents & POLLIN) != 0) ShareChanged();
      if (TakeReopenRequest()) {
        notifier_.Reloading();
        std::string error;
        if (!ReopenLogFile(error)) {
          TellSysop(SysopLevel::kWarning, "doorhost serve: the log stays where it was: " + error);
        }
        Reload(error);
        notifier_.Ready(status_);
      }
      control_.Serve(fds, controlAt, answer);
      for (std::size_t i = 0; i < listeners_.size() && !StopRequested(); ++i) {
        if ((fds[i].revents & POLLIN) != 0) Take(listeners_[i]);
      }
    }
  }

  // Callers are told and their doors end through a dropped carrier, each in
  // its call's process.
  void Stop() {
    notifier_.Stopping();
    CloseListeners(listeners_);
    for (pid_t pid : calls_) kill(pid, SIGTERM);
    Clock::time_point giveUp = Clock::now() + kStopGrace;
    Reap();
    while (!calls_.empty() && Clock::now() < giveUp) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
      pollfd wake{StopSignalFd(), POLLIN, 0};
      notifier_.PingIfDue(Clock::now());
      poll(&wake, 1, EarlierMs(static_cast<int>(left.count()) + 1, PingMs()));
      DrainStopSignalFd();
      Reap();
    }
    for (pid_t pid : calls_) kill(pid, SIGKILL);
    while (!calls_.empty()) {
      pid_t done = waitpid(-1, nullptr, 0);
      if (done < 0 && errno != EINTR) break;
      calls_.erase(done);
    }
  }

 private:
  // Collects the processes that ended; a serial line's is due to start
  // again, at once after a call and later after a failure.
  void Reap() {
    for (;;) {
      int status = 0;
      pid_t done = waitpid(-1, &status, WNOHANG);
      if (done <= 0) return;
      calls_.erase(done);
      // What a call that was killed could not take away itself.
      unlink(UnplacedCallStatePath(options_.runtimeDir, done).c_str());
      unlink(KickMessagePath(options_.runtimeDir, done).c_str());
      for (SerialSlot& slot : serial_) {
        if (slot.pid != done) continue;
        slot.pid = -1;
        bool failed = !WIFEXITED(status) || WEXITSTATUS(status) == kSerialTurnFailed;
        SerialTurnEnded(slot, failed);
      }
    }
  }

  void SerialTurnEnded(SerialSlot& slot, bool failed) {
    slot.failures = failed ? slot.failures + 1 : 0;
    auto pause = std::chrono::duration_cast<Clock::duration>(kSerialRetryFirst);
    for (int i = 1; i < slot.failures && pause < kSerialRetryLongest; ++i) pause *= 2;
    pause = std::min(pause, std::chrono::duration_cast<Clock::duration>(kSerialRetryLongest));
    slot.startAt = failed ? Clock::now() + pause : Clock::now();
  }

  // Starts the process of each serial line that has none and is due.
  void StartSerialLines() {
    if (!share_.Reachable()) return;
    for (SerialSlot& slot : serial_) {
      if (slot.pid >= 0 || Clock::now() < slot.startAt) continue;
      pid_t pid = fork();
      if (pid == 0) {
        CloseListeners(listeners_);
        close(runtimeLock_);
        control_.CloseInChild();
        admission_.CloseInChild();
        notifier_.CloseInChild();
        share_.CloseInChild();
        InstallStopSignals(HangupMeans::kIgnore);
        AcceptKicks();
        ServeSerialLine(slot.line, options_);
      }
      if (pid < 0) {
        TellSysop(SysopLevel::kWarning,
                  "doorhost serve: " + slot.line.device +
                      ": cannot start the line's process: " + std::strerror(errno));
        SerialTurnEnded(slot, true);
        continue;
      }
      slot.pid = pid;
      calls_.insert(pid);
    }
  }

  // The sooner of two waits for poll(), -1 standing for none.
  static int EarlierMs(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
  }
  int PingMs() const { return notifier_.MsToNextPing(Clock::now()); }
  // How long the listening process may sleep: until a serial line or a
  // watchdog ping is due, for ever when neither is.
  int SleepMs() const { return EarlierMs(MsToNextSerialStart(), PingMs()); }

  // How long the listening process may sleep before a serial line is due;
  // -1 when none is waiting to start.
  int MsToNextSerialStart() const {
    std::optional<Clock::time_point> next;
    for (const SerialSlot& slot : serial_) {
      if (slot.pid < 0 && (!next || slot.startAt < *next)) next = slot.startAt;
    }
    if (!next) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
  }

  // The address rules, then the calls-per-minute limit: true when the
  // connection was turned away (told, closed and logged). A refused call is
  // not counted against the limit.
  bool TurnedAwayByAddress(int fd, const std::string& peer, WayIn way) {
    if (Judge(options_.settings.addressRules, peer) == RuleVerdict::kDeny) {
      TurnAway(fd, way, TurnedAwayFor::kDenied);
      LogTurnedAway(peer, way, CallEnd::kDenied);
      return true;
    }
    CallRateLimit& rate = way == WayIn::kWeb ? browserRate_ : callerRate_;
    if (!rate.Admit(peer, Clock::now())) {
      TurnAway(fd, way, TurnedAwayFor::kTooManyCalls);
      LogTurnedAway(peer, way, CallEnd::kTooManyCalls);
      return true;
    }
    return false;
  }

  // Accepts one connection and, when the cap lets it in, starts its process.
  void Take(const Listener& listener) {
    std::string peer;
    int fd = AcceptCaller(listener, peer);
    if (fd < 0) {
      // Out of descriptors or memory, the caller stays queued and the
      // listener stays readable: pause instead of spinning on it.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        pollfd stop{StopSignalFd(), POLLIN, 0};
        poll(&stop, 1, kAcceptRetryMs);
      }
      return;
    }
    if (!share_.Reachable()) {
      TurnAway(fd, listener.way, TurnedAwayFor::kShareLost);
      LogTurnedAway(peer, listener.way, CallEnd::kShareLost);
      return;
    }
    if (TurnedAwayByAddress(fd, peer, listener.way)) return;
    admission_.Collect();
    std::string refusal = admission_.Refusal(peer, listener.way);
    int noticeEnd = refusal.empty() ? admission_.Count(peer, listener.way) : -1;
    if (noticeEnd < 0) {
      notes_.TurnedAway(peer, refusal.empty() ? "no pipe for the call" : refusal);
      TurnAway(fd, listener.way);
      return;
    }
    notes_.Taken();
    pid_t pid = fork();
    int forkFailure = errno;
    if (pid == 0) {
      CloseListeners(listeners_);
      close(runtimeLock_);
      control_.CloseInChild();
      admission_.CloseInChild();
      notifier_.CloseInChild();
      share_.CloseInChild();
      // The listener alone answers SIGHUP (the log); a hang-up of the
      // terminal serve was started from does not end the calls.
      InstallStopSignals(HangupMeans::kIgnore);
      AcceptKicks();
      CallerOrigin origin;
      origin.peer = peer;
      origin.via = WayName(listener.way);
      origin.admitted = [noticeEnd]() mutable {
        AdmissionCap::Admitted(noticeEnd);
        noticeEnd = -1;
      };
      ServeConnection(listener.way, fd, std::move(origin), options_, transports_);
    }
    AdmissionCap::CloseNoticeEnd(noticeEnd);
    if (pid < 0) {
      // Out of processes: the caller is told, like one over the cap.
      notes_.TurnedAway(
          peer, std::string("cannot start the call's process: ") + std::strerror(forkFailure));
      TurnAway(fd, listener.way);
      return;
    }
    calls_.insert(pid);
    close(fd);
  }

  Json Answer(const ControlRequest& request) {
    switch (request.verb) {
      case ControlVerb::kWho:
        return Who();
      case ControlVerb::kKick:
        return Kick(request.node, request.message);
      case ControlVerb::kReload: {
        notifier_.Reloading();
        std::string error;
        std::vector<std::string> kept = Reload(error);
        notifier_.Ready(status_);
        if (!error.empty()) return ControlRefusal(error);
        return {{"ok", true}, {"needsRestart", kept}};
      }
    }
    return ControlRefusal("unknown request");
  }

  // Every call on the board: this host's from its children, the other
  // hosts' from their node's files.
  Json Who() const {
    // The calls' files are on the share: a look at a share that hangs would
    // hold this loop, and its calls have been ended anyway.
    if (!share_.Reachable()) return ControlRefusal(kShareUnreachable);
    const std::time_t now = std::time(nullptr);
    Json calls = Json::array();
    for (const CallState& call : ReadBoardCalls(options_.bbsDir, options_.runtimeDir, calls_)) {
      std::optional<std::int64_t> left = call.SecondsLeftAt(now);
      char since[32] = "";
      std::tm utc{};
      if (gmtime_r(&call.since, &utc) != nullptr) {
        std::strftime(since, sizeof since, "%Y-%m-%dT%H:%M:%SZ", &utc);
      }
      calls.push_back({{"node", call.node > 0 ? Json(call.node) : Json(nullptr)},
                       {"name", call.name},
                       {"via", call.via},
                       {"peer", call.peer},
                       {"host", call.host},
                       {"since", since},
                       {"stage", CallStageWord(call.stage)},
                       {"secondsLeft", left ? Json(*left) : Json(nullptr)},
                       {"idleSeconds", std::max<std::int64_t>(0, now - call.lastInput)}});
    }
    return {{"ok", true}, {"host", ThisHostName()}, {"calls", calls}};
  }

  // The BBS directory went away or came back. Without it the node locks may
  // be gone (another host may give the nodes out again) and no door can
  // work: the calls are ended with a word, and callers are turned away with
  // the same word until it is back.
  void ShareChanged() {
    share_.Drain();
    if (share_.Reachable()) {
      TellSysop(SysopLevel::kNotice, "doorhost serve: " + options_.bbsDir.string() +
                                         " can be reached again; taking callers");
      return;
    }
    TellSysop(SysopLevel::kError,
              "doorhost serve: " + options_.bbsDir.string() + " cannot be reached; ending " +
                  std::to_string(calls_.size()) + " calls and turning callers away until it can");
    for (pid_t pid : calls_) kill(pid, kShareLostSignal);
  }

  // Ends the call on `node` as a stop would, with the sysop's words.
  Json Kick(int node, const std::optional<std::string>& message) {
    if (!share_.Reachable()) return ControlRefusal(kShareUnreachable);
    const std::string name = "node " + std::to_string(node);
    std::optional<NodeHolder> holder = NodeLock::HolderOf(options_.bbsDir, node);
    if (!holder) return ControlRefusal(name + " is not in use");
    if (!holder->host.empty() && holder->host != ThisHostName()) {
      return ControlRefusal(name + " is on host " + holder->host + ": kick it there");
    }
    if (!calls_.contains(holder->pid)) {
      return ControlRefusal(name + " is not held by a call of this serve (" +
                            (holder->pid > 0 ? holder->Describe() : "no process named") + ")");
    }
    const std::filesystem::path words = KickMessagePath(options_.runtimeDir, holder->pid);
    std::string error;
    if (message && !message->empty() && !WriteKickMessage(words, *message, error)) {
      return ControlRefusal(error);
    }
    if (kill(holder->pid, kKickSignal) != 0) {
      return ControlRefusal(name + ": " + std::strerror(errno));
    }
    TellSysop(SysopLevel::kNotice, "doorhost serve: " + name + " kicked by the sysop");
    return {{"ok", true}};
  }

  // Reads serve's command line again, its settings file and address rules
  // with it, for the calls to come. On an error nothing changes and `error`
  // says why; otherwise what needs a restart is kept and returned.
  std::vector<std::string> Reload(std::string& error) {
    ServeOptions next;
    error.clear();
    if (!ParseServeOptions(args_, next, error) || !CheckBoardTexts(next.settings, error)) {
      TellSysop(SysopLevel::kError, "doorhost serve: the settings stay as they were: " + error);
      return {};
    }
    std::vector<std::string> kept = RestartOnlyChanges(options_, next);
    const long oldRate = options_.settings.callsPerAddressPerMinute;
    TakeReloadable(options_, next);
    if (options_.settings.callsPerAddressPerMinute != oldRate) {
      const long rate = options_.settings.callsPerAddressPerMinute;
      callerRate_ = CallRateLimit(static_cast<int>(rate));
      browserRate_ = CallRateLimit(static_cast<int>(rate * kBrowserConnections));
    }
    TellSysop(SysopLevel::kNotice,
              "doorhost serve: read the settings again; " +
                  std::to_string(options_.settings.addressRules.rules.size()) +
                  " address rules, at most " +
                  (options_.settings.callsPerAddressPerMinute > 0
                       ? std::to_string(options_.settings.callsPerAddressPerMinute) +
                             " calls a minute from one address"
                       : std::string("any number of calls a minute")));
    for (const std::string& option : kept) {
      TellSysop(SysopLevel::kWarning, "doorhost serve: " + option + ": needs a restart");
    }
    return kept;
  }

  // The running options: a reload changes them for the calls to come.
  ServeOptions options_;
  const std::vector<std::string_view> args_;  // serve's command line, for a reload
  const Transports& transports_;
  std::vector<Listener> listeners_;
  int runtimeLock_;
  ControlSocket& control_;
  ServiceNotifier& notifier_;
  std::string status_;
  std::vector<SerialSlot> serial_;
  std::set<pid_t> calls_;  // every process started, serial lines' too
  AdmissionCap admission_;
  // Calls per address per minute, as the settings limit them: telnet and SSH
  // callers count together; a browser, which opens several connections for
  // one page and its socket, has a table of its own with an allowance that
  // many times larger.
  CallRateLimit callerRate_;
  CallRateLimit browserRate_;
  TurnAwayNotes notes_;
  ShareWatch share_{options_.bbsDir};
};

// Each serial line opens and takes its settings, before anyone is let in.
bool CheckSerialLines(const ServeOptions& options, std::string& error) {
  for (const SerialCallerLine& line : options.serial) {
    if (!CheckSerialLine(line, error)) return false;
  }
  return true;
}

// "127.0.0.1:2323 (telnet), /dev/ttyS0 (serial)", for serve's first line.
std::string DescribeWaysIn(const std::vector<Listener>& listeners, const ServeOptions& options) {
  std::string text = DescribeListeners(listeners);
  for (const SerialCallerLine& line : options.serial) {
    text += (text.empty() ? "" : ", ") + line.device + " (serial)";
  }
  return text;
}

// The control group's id, when --control-group names one.
bool FindControlGroup(const ServeOptions& options, std::optional<gid_t>& group,
                      std::string& error) {
  if (options.controlGroup.empty()) return true;
  errno = 0;
  const struct group* found = getgrnam(options.controlGroup.c_str());
  if (found == nullptr) {
    error = "--control-group: no group " + options.controlGroup;
    return false;
  }
  group = found->gr_gid;
  return true;
}

// A serial line as far as it can be checked without opening it, which
// would take the line from a serve that answers it now.
bool CheckSerialDevice(const SerialCallerLine& line, std::string& error) {
  struct stat info {};
  if (stat(line.device.c_str(), &info) != 0) {
    error = line.device + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISCHR(info.st_mode)) {
    error = line.device + " is not a terminal device";
    return false;
  }
  if (access(line.device.c_str(), R_OK | W_OK) != 0) {
    error = line.device + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// serve --check: what serve reads before it takes callers, read and checked
// as serve would, as the user it would take callers as, without listening.
bool CheckServe(const ServeOptions& options, std::string& error) {
  StartAs startAs = StartAs::kSelf;
  std::optional<gid_t> group;
  if (!DecideStartAs(options.user, options.allowRoot, startAs, error) ||
      !FindControlGroup(options, group, error)) {
    return false;
  }
  if (startAs == StartAs::kDropToUser && !DropToUser(options.user, error)) return false;
  if (!CheckBeforeCallers(options.bbsDir, options.workDir, error) ||
      !CheckBoardTexts(options.settings, error)) {
    return false;
  }
  struct stat info {};
  if (lstat(options.runtimeDir.c_str(), &info) == 0 &&
      !PrepareRuntimeDir(options.runtimeDir, error,
                         group ? RuntimeDirAccess::kGroupSearch : RuntimeDirAccess::kOwner)) {
    return false;
  }
  if (options.ssh && !CheckSshHostKey(options.sshKey, options.bbsDir, error)) return false;
  if (options.web) {
    Transports transports;
    ServeOptions webOnly = options;
    webOnly.ssh.reset();
    if (!PrepareTransports(webOnly, transports, error)) return false;
  }
  for (const SerialCallerLine& line : options.serial) {
    if (!CheckSerialDevice(line, error)) return false;
  }
  return true;
}

}  // namespace

int ServeCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  ServeOptions options;
  std::string error;
  if (!ParseServeOptions(args, options, error)) {
    TellSysop(SysopLevel::kError, "doorhost serve: " + error);
    // A check's answer is good or not; its error is the finding, not a usage slip.
    if (std::find(args.begin(), args.end(), "--check") != args.end()) return 1;
    TellSysop(SysopLevel::kError,
              "usage: doorhost serve --bbs DIR [OPTION VALUE ...] (--help lists them)");
    return 2;
  }
  if (options.help) {
    std::fputs(kServeUsage, stdout);
    return 0;
  }
  if (!options.sysopWeb.empty() && !ParseSysopWebAddress(options.sysopWeb, error)) {
    TellSysop(SysopLevel::kError, "doorhost serve: " + error);
    return options.check ? 1 : 2;
  }
  if (options.check) {
    if (!CheckServe(options, error)) {
      TellSysop(SysopLevel::kError, "doorhost serve: " + error);
      return 1;
    }
    std::puts("doorhost serve: the settings are good");
    return 0;
  }
  // Read before anything is started, and kept from the calls' environment.
  ServiceNotifier notifier;
  StartAs startAs = StartAs::kSelf;
  if (!DecideStartAs(options.user, options.allowRoot, startAs, error)) {
    TellSysop(SysopLevel::kError, "doorhost serve: " + error);
    return 1;
  }
  // What may need root comes first: the log and the listeners (a port below
  // 1024). Everything after is done as the user that takes the callers, so
  // the files it makes are that user's.
  std::vector<Listener> listeners;
  if ((!options.logFile.empty() && !OpenLogFile(options.logFile, error)) ||
      !OpenListeners(options, listeners, error)) {
    TellSysop(SysopLevel::kError, "doorhost serve: " + error);
    return 2;
  }
  if (startAs == StartAs::kDropToUser && !DropToUser(options.user, error)) {
    TellSysop(SysopLevel::kError, "doorhost serve: " + error);
    return 1;
  }
  Transports transports;
  int runtimeLock = -1;
  std::optional<gid_t> controlGroup;
  ControlSocket control;
  if (!FindControlGroup(options, controlGroup, error) ||
      !CheckBeforeCallers(options.bbsDir, options.workDir, error) ||
      !CheckBoardTexts(options.settings, error) ||
      !PrepareRuntimeDir(
          options.runtimeDir, error,
          controlGroup ? RuntimeDirAccess::kGroupSearch : RuntimeDirAccess::kOwner) ||
      !PrepareTransports(options, transports, error) || !CheckSerialLines(options, error) ||
      (runtimeLock = LockRuntimeDir(options, error)) < 0 ||
      !control.Open(ControlSocketPath(options.runtimeDir), controlGroup, error)) {
    if (runtimeLock >= 0) close(runtimeLock);
    TellSysop(SysopLevel::kError, "doorhost serve: " + error);
    return 2;
  }
  // The sysop's page, as the final user: its Unix socket is that user's.
  SysopWebSettings sysopWeb;
  pid_t sysopWebPid = -1;
  if (!options.sysopWeb.empty()) {
    sysopWeb.address = options.sysopWeb;
    sysopWeb.runtimeDir = options.runtimeDir;
    sysopWeb.xtermDir = options.webXterm;
    sysopWeb.bbsNameUtf8 =
        options.webTitle.empty() ? BoardNameUtf8(options.settings) : options.webTitle;
    sysopWeb.firstNode = options.nodes.first;
    sysopWeb.lastNode = options.nodes.last;
    const int fd = OpenSysopWeb(sysopWeb, error);
    if (fd < 0) {
      TellSysop(SysopLevel::kError, "doorhost serve: " + error);
      return 2;
    }
    std::fflush(stdout);
    sysopWebPid = fork();
    if (sysopWebPid == 0) {
      CloseListeners(listeners);
      close(runtimeLock);
      control.CloseInChild();
      ServeSysopWeb(fd, sysopWeb);
    }
    close(fd);
  }
  InstallStopSignals(HangupMeans::kReopen);
  WakeOnChildEnd();
  const std::string waysIn = DescribeWaysIn(listeners, options);
  std::fflush(stdout);
  TellSysop(SysopLevel::kNotice, "doorhost serve: listening on " + waysIn + ", nodes " +
                                     std::to_string(options.nodes.first) + "-" +
                                     std::to_string(options.nodes.last));
  const HostSettings& settings = options.settings;
  if (!settings.addressRulesFile.empty()) {
    TellSysop(SysopLevel::kNotice,
              "doorhost serve: " + std::to_string(settings.addressRules.rules.size()) +
                  " address rules from " + settings.addressRulesFile.string());
  }
  if (settings.callsPerAddressPerMinute > 0) {
    TellSysop(SysopLevel::kNotice, "doorhost serve: at most " +
                                       std::to_string(settings.callsPerAddressPerMinute) +
                                       " calls a minute from one address");
  }
  // Said as the first caller may come, after the checks that could still
  // stop serve.
  if (startAs == StartAs::kRootAllowed) {
    TellSysop(SysopLevel::kWarning, "doorhost serve: the doors run as root (--allow-root)");
  }

  Listening listening(options, args, transports, std::move(listeners), runtimeLock, control,
                      notifier);
  listening.Run("listening on " + waysIn);
  if (sysopWebPid > 0) kill(sysopWebPid, SIGTERM);
  listening.Stop();
  if (sysopWebPid > 0) waitpid(sysopWebPid, nullptr, 0);
  close(runtimeLock);
  TellSysop(SysopLevel::kNotice, "doorhost serve: stopped");
  return 0;
}
