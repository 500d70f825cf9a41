// doorhost serve: a telnet host BBS. The listening process accepts callers
// and starts one process per call (caller_session.h), which runs the door
// for that caller and waits for it. A call's process holds its node's lock,
// so nodes are shared correctly however calls end, and a door that hangs
// delays only its own caller. Connections that have no node yet are capped
// (admission.h): those over the cap get one line and no process.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "doorhost/admission.h"
#include "doorhost/caller_session.h"
#include "doorhost/commands.h"
#include "doorhost/door_files.h"
#include "doorhost/log_file.h"
#include "doorhost/serve_options.h"
#include "doorhost/stop_signals.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long the calls have to end after the host was told to stop: the doors
// get SIGHUP and then up to 15 seconds before their call kills them.
constexpr auto kStopGrace = std::chrono::seconds(25);
// How long to wait before accepting again after accept failed for want of
// resources.
constexpr int kAcceptRetryMs = 200;

int Listen(const ListenAddress& address, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string port = std::to_string(address.port);
  int status = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) {
    error = address.host + ": " + gai_strerror(status);
    return -1;
  }
  int fd = -1;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, at->ai_addr, at->ai_addrlen) == 0 && listen(fd, 128) == 0) break;
    error = address.host + ":" + port + ": " + std::strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  return fd;
}

std::string PeerName(const sockaddr_storage& peer) {
  char host[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, host, sizeof host);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, host, sizeof host);
  }
  return host;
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

// Tells a connection over the cap why it is closed, without waiting on it.
void TurnAway(int fd) {
  std::string_view line = kTooManyCallersLine;
  [[maybe_unused]] ssize_t sent = send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  shutdown(fd, SHUT_WR);
  // Unread input would make the close a reset, which can lose the line.
  char discard[512];
  while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
  close(fd);
}

// The listener's word on turning callers away: a line when it starts and a
// count when callers are taken again, not a line per connection in a flood.
class TurnAwayNotes {
 public:
  void TurnedAway(const std::string& peer, const std::string& why) {
    if (turnedAway_++ == 0) {
      std::string from =
          why.find(peer) == std::string::npos ? " (the first from " + peer + ")" : "";
      std::fprintf(stderr, "doorhost serve: turning callers away: %s%s\n", why.c_str(),
                   from.c_str());
      std::fflush(stderr);
    }
  }
  void Taken() {
    if (turnedAway_ == 0) return;
    std::fprintf(stderr, "doorhost serve: taking callers again, %ld turned away\n", turnedAway_);
    std::fflush(stderr);
    turnedAway_ = 0;
  }

 private:
  long turnedAway_ = 0;
};

void Reap(std::set<pid_t>& calls) {
  for (;;) {
    pid_t done = waitpid(-1, nullptr, WNOHANG);
    if (done <= 0) return;
    calls.erase(done);
  }
}

}  // namespace

int ServeCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  ServeOptions options;
  std::string error;
  if (!ParseServeOptions(args, options, error)) {
    std::fprintf(stderr,
                 "doorhost serve: %s\n"
                 "usage: doorhost serve --bbs DIR [OPTION VALUE ...] (--help lists them)\n",
                 error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kServeUsage, stdout);
    return 0;
  }
  if (!CheckBeforeCallers(options.bbsDir, options.workDir, error) ||
      !PrepareRuntimeDir(options.runtimeDir, error) ||
      (!options.logFile.empty() && !OpenLogFile(options.logFile, error))) {
    std::fprintf(stderr, "doorhost serve: %s\n", error.c_str());
    return 2;
  }
  int runtimeLock = LockRuntimeDir(options, error);
  if (runtimeLock < 0) {
    std::fprintf(stderr, "doorhost serve: %s\n", error.c_str());
    return 2;
  }
  int listener = Listen(options.listen, error);
  if (listener < 0) {
    std::fprintf(stderr, "doorhost serve: cannot listen on %s\n", error.c_str());
    return 2;
  }
  InstallStopSignals(HangupMeans::kReopen);
  std::fprintf(stderr, "doorhost serve: listening on %s:%u, nodes %d-%d\n",
               options.listen.host.c_str(), options.listen.port, options.nodes.first,
               options.nodes.last);
  std::fflush(stderr);
  std::fflush(stdout);

  std::set<pid_t> calls;
  Admission admission(options.maxUnlogged, options.maxPerAddress);
  TurnAwayNotes notes;
  while (!StopRequested()) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
    // Ended calls are reaped at least once a second.
    poll(fds, 2, 1000);
    Reap(calls);
    if (TakeReopenRequest() && !ReopenLogFile(error)) {
      std::fprintf(stderr, "doorhost serve: the log stays where it was: %s\n", error.c_str());
      std::fflush(stderr);
    }
    if ((fds[0].revents & POLLIN) == 0 || StopRequested()) continue;
    sockaddr_storage peer{};
    socklen_t peerSize = sizeof peer;
    int fd = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors or memory, the caller stays queued and the
      // listener stays readable: pause instead of spinning on it.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        pollfd stop{StopSignalFd(), POLLIN, 0};
        poll(&stop, 1, kAcceptRetryMs);
      }
      continue;
    }
    std::string peerName = PeerName(peer);
    admission.Collect();
    std::string refusal = admission.Refusal(peerName);
    int callEnd = refusal.empty() ? admission.Count(peerName) : -1;
    if (callEnd < 0) {
      notes.TurnedAway(peerName, refusal.empty() ? "no pipe for the call" : refusal);
      TurnAway(fd);
      continue;
    }
    notes.Taken();
    pid_t pid = fork();
    if (pid == 0) {
      close(listener);
      close(runtimeLock);
      admission.CloseInChild();
      // The listener alone answers SIGHUP (the log); a hang-up of the
      // terminal serve was started from does not end the calls.
      InstallStopSignals(HangupMeans::kIgnore);
      CallerOrigin origin;
      origin.peer = peerName;
      origin.admitted = [callEnd]() mutable {
        Admission::CloseCallEnd(callEnd);
        callEnd = -1;
      };
      CallRecord record = RunCall(fd, origin, options);
      // A log renamed during the call is followed to the file now at its name.
      ReopenLogFile(error);
      WriteCallRecord(record);
      _exit(0);
    }
    Admission::CloseCallEnd(callEnd);
    if (pid > 0) calls.insert(pid);
    close(fd);
  }

  // Callers are told and their doors end through a dropped carrier, each in
  // its call's process.
  close(listener);
  for (pid_t pid : calls) kill(pid, SIGTERM);
  Clock::time_point giveUp = Clock::now() + kStopGrace;
  while (!calls.empty() && Clock::now() < giveUp) {
    Reap(calls);
    if (!calls.empty()) poll(nullptr, 0, 50);
  }
  for (pid_t pid : calls) kill(pid, SIGKILL);
  Reap(calls);
  close(runtimeLock);
  std::fprintf(stderr, "doorhost serve: stopped\n");
  return 0;
}
