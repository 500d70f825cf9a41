#include "bbs/transports/telnet_bridge.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "bbs/transports/stop_signals.h"

namespace {

// A telnet client in character mode: the server echoes, nobody sends
// go-ahead, both ends send eight-bit data, and the client reports its size.
TelnetPolicy ClientPolicy() {
  return TelnetPolicy{
      {telnet::kOptSuppressGoAhead, telnet::kOptBinary, telnet::kOptNaws},
      {telnet::kOptEcho, telnet::kOptSuppressGoAhead, telnet::kOptBinary},
  };
}

}  // namespace

TelnetBridge::TelnetBridge() : decoder_(ClientPolicy()) {}

std::string TelnetBridge::Offer() {
  return decoder_.Offer();
}

std::string TelnetBridge::FromCaller(std::string_view keys) {
  std::string out;
  TelnetEncoder::Encode(keys, out);
  return out;
}

std::string TelnetBridge::Naws(int columns, int rows) {
  std::string out;
  out.push_back(static_cast<char>(telnet::kIac));
  out.push_back(static_cast<char>(telnet::kSb));
  out.push_back(static_cast<char>(telnet::kOptNaws));
  for (int value : {columns, rows}) {
    for (int byte : {(value >> 8) & 0xFF, value & 0xFF}) {
      out.push_back(static_cast<char>(byte));
      if (byte == telnet::kIac) out.push_back(static_cast<char>(byte));
    }
  }
  out.push_back(static_cast<char>(telnet::kIac));
  out.push_back(static_cast<char>(telnet::kSe));
  return out;
}

std::string TelnetBridge::WindowSize(int columns, int rows) {
  columns = std::clamp(columns, 1, 65535);
  rows = std::clamp(rows, 1, 65535);
  if (columns == columns_ && rows == rows_) return {};
  columns_ = columns;
  rows_ = rows;
  // Sent whether or not the session agreed to NAWS yet: a telnet peer drops
  // subnegotiations it does not use, and a session that agrees later gets
  // the size again then.
  return Naws(columns, rows);
}

void TelnetBridge::FromSession(std::string_view wire, std::string& toCaller,
                               std::string& toSession) {
  // The decoder gives CR LF as a lone CR, which is right for keys but not
  // for a terminal, which needs the LF to move down. Fed a byte at a time,
  // an LF that follows a CR data byte and gives nothing is that LF.
  for (char ch : wire) {
    std::string data;
    decoder_.Decode(std::string_view(&ch, 1), data, toSession);
    if (data.empty() && lastWasCr_ && ch == '\n') data.push_back('\n');
    lastWasCr_ = data.size() == 1 && data[0] == '\r';
    toCaller += data;
  }
  if (!nawsAgreed_ && decoder_.LocalOn(telnet::kOptNaws)) {
    nawsAgreed_ = true;
    if (columns_ > 0) toSession += Naws(columns_, rows_);
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool StartBridgedCall(const CallerOrigin& origin, const CallRunner& runner, int closeInChild,
                      BridgedCall& call, std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("cannot make the call's socket pair: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot start the call's process: ") + std::strerror(errno);
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  if (pid == 0) {
    close(pair[0]);
    if (closeInChild >= 0) close(closeInChild);
    InstallStopSignals(HangupMeans::kIgnore);
    runner(pair[1], origin);
    _exit(0);
  }
  close(pair[1]);
  call.pid = pid;
  call.fd = pair[0];
  return true;
}

void EndBridgedCall(BridgedCall& call, int graceMs) {
  if (call.fd >= 0) {
    shutdown(call.fd, SHUT_RDWR);
    close(call.fd);
    call.fd = -1;
  }
  if (call.pid <= 0) return;
  // A process descriptor becomes readable when the call's process ends, so
  // the wait sleeps until then or the grace is over; without one (an old
  // kernel) it looks every 20 ms.
  int exitFd = static_cast<int>(syscall(SYS_pidfd_open, call.pid, 0));
  using Clock = std::chrono::steady_clock;
  Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(graceMs);
  for (;;) {
    pid_t done = waitpid(call.pid, nullptr, WNOHANG);
    if (done == call.pid || (done < 0 && errno != EINTR)) break;
    Clock::time_point now = Clock::now();
    if (now >= giveUp) {
      kill(call.pid, SIGKILL);
      waitpid(call.pid, nullptr, 0);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - now).count() + 1;
    pollfd exited{exitFd, POLLIN, 0};
    if (exitFd >= 0) {
      poll(&exited, 1, static_cast<int>(left));
    } else {
      poll(nullptr, 0, static_cast<int>(std::min<long long>(left, 20)));
    }
  }
  if (exitFd >= 0) close(exitFd);
  call.pid = -1;
}
