// A small host for the transports' tests: it takes calls over telnet, SSH and
// the web through the same entry points that doorhost serve uses, one process
// per connection, and reports how many connections have not been admitted.
//
//   transport_harness [--listen HOST:PORT] [--ssh HOST:PORT] [--ssh-key FILE] [--ssh-grace SECONDS]
//                     [--web HOST:PORT] [--web-xterm DIR] [--web-title TEXT]
//                     [--web-max-message BYTES] SERVE-OPTIONS...
//
// Port 0 takes a free port; the ports taken are printed to standard error
// ("telnet port N", "ssh port N", "web port N"), then "listening". Each
// change of the count of connections not yet admitted is printed as
// "pre-login N".

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "doorhost/caller_session.h"
#include "doorhost/host_options.h"
#include "doorhost/serve_options.h"
#include "doorhost/ssh_transport.h"
#include "doorhost/stop_signals.h"
#include "doorhost/web_transport.h"

namespace {

// Tries the addresses getaddrinfo finds, in order, and returns the first socket that binds and
// listens, or -1 if none does. The caller owns the descriptor. The port is written only on
// success, read back from the socket, because a request for port 0 leaves the choice to the
// kernel.
int Listen(const ListenAddress& address, std::uint16_t& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found) != 0)
    return -1;
  int fd = -1;
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    // Lets a restarted harness bind a fixed port while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, at->ai_addr, at->ai_addrlen) != 0 || listen(fd, 256) != 0) {
      close(fd);
      // Back to -1, since the loop goes on to the next address only while fd is negative.
      fd = -1;
    }
  }
  freeaddrinfo(found);
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (fd >= 0 && getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(bound).sin_port);
  }
  return fd;
}

std::string PeerName(const sockaddr_storage& peer) {
  // The question mark stays for a peer that is neither IPv4 nor IPv6.
  char host[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(peer).sin_addr, host, sizeof host);
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr, host, sizeof host);
  }
  return host;
}

// HOST:PORT, where port 0 asks for any free port.
bool ParseAddress(std::string_view text, ListenAddress& address, std::string& error) {
  bool any = text.size() >= 2 && text.substr(text.size() - 2) == ":0";
  std::string parsed(text);
  if (any) parsed.back() = '1';
  if (!ParseListenAddress(parsed, address, error)) return false;
  if (any) address.port = 0;
  return true;
}

// Gives back 2 so that main can print the reason and return the exit status in one statement.
int Fail(const std::string& text) {
  std::fprintf(stderr, "transport_harness: %s\n", text.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<ListenAddress> sshAt, webAt;
  ListenAddress telnetAt;
  SshSettings ssh;
  std::filesystem::path sshKey;
  WebSettings web;
  std::vector<std::string_view> serveArgs;
  std::string error;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    bool ours = option == "--listen" || option == "--ssh" || option == "--ssh-key" ||
                option == "--ssh-grace" || option == "--web" || option == "--web-xterm" ||
                option == "--web-title" || option == "--web-max-message";
    // What is not one of the harness's own options goes on in its original order to
    // ParseServeOptions, values included, so that parser is the one to reject an unknown option.
    if (!ours) {
      serveArgs.push_back(option);
      continue;
    }
    if (i + 1 >= argc) return Fail(std::string(option) + " needs a value");
    std::string_view value = argv[++i];
    long number = 0;
    bool ok = true;
    if (option == "--listen") {
      ok = ParseAddress(value, telnetAt, error);
    } else if (option == "--ssh") {
      // emplace sets the optional, and that is also what turns the SSH listener on further down;
      // without --ssh it stays empty and no key is prepared.
      ok = ParseAddress(value, sshAt.emplace(), error);
    } else if (option == "--ssh-key") {
      sshKey = value;
    } else if (option == "--ssh-grace") {
      ok = ParseNumber(value, 1, 600, number, error);
      ssh.graceSeconds = static_cast<int>(number);
    } else if (option == "--web") {
      ok = ParseAddress(value, webAt.emplace(), error);
    } else if (option == "--web-xterm") {
      web.xtermDir = value;
    } else if (option == "--web-title") {
      web.bbsName = value;
    } else if (option == "--web-max-message") {
      ok = ParseNumber(value, 16, 1 << 20, number, error);
      web.maxMessageBytes = static_cast<std::size_t>(number);
    }
    if (!ok) return Fail(std::string(option) + ": " + error);
  }
  ServeOptions options;
  // The order matters: the runtime directory is known only once the options are parsed, and the
  // short circuit skips preparing it when parsing fails. The SSH host key below needs bbsDir from
  // the same options.
  if (!ParseServeOptions(serveArgs, options, error) ||
      !PrepareRuntimeDir(options.runtimeDir, error)) {
    return Fail(error);
  }
  if (sshAt && !PrepareSshHostKey(sshKey, options.bbsDir, ssh.hostKey, error)) return Fail(error);
  WebSite site;
  // Loaded once before the first fork, so each connection's process inherits the finished site
  // instead of loading it again.
  if (webAt && !site.Load(web, error)) return Fail(error);

  enum Kind { kTelnet, kSsh, kWeb };
  struct Listener {
    Kind kind;
    int fd;
  };
  std::vector<Listener> listeners;
  auto open = [&](Kind kind, const ListenAddress& address, const char* name) {
    std::uint16_t port = 0;
    int fd = Listen(address, port);
    if (fd < 0) return false;
    listeners.push_back({kind, fd});
    std::fprintf(stderr, "%s port %u\n", name, port);
    return true;
  };
  if (!open(kTelnet, telnetAt, "telnet")) return Fail("cannot listen for telnet");
  if (sshAt && !open(kSsh, *sshAt, "ssh")) return Fail("cannot listen for ssh");
  if (webAt && !open(kWeb, *webAt, "web")) return Fail("cannot listen for web");

  // Each admitted connection's process writes one byte here.
  int admittedPipe[2];
  // The parent keeps its own write end open, so the pipe never reports end of file when the
  // children are gone. Close-on-exec keeps both ends out of programs that are executed later.
  if (pipe2(admittedPipe, O_CLOEXEC) != 0) return Fail("cannot make a pipe");
  InstallStopSignals();
  // Printed only after the ports are bound and the stop signals installed, so a test that waits
  // for this line can connect or send a signal at once.
  std::fprintf(stderr, "listening\n");
  std::fflush(stderr);

  CallRunner runCall = [&options](int callFd, const CallerOrigin& origin) {
    WriteCallRecord(RunCall(callFd, origin, options));
  };
  long preLogin = 0;
  std::set<pid_t> connections;
  while (!StopRequested()) {
    // The listeners come first, then the pipe, then the stop descriptor, and the code below relies
    // on that order: with three listeners the pipe is fds[3]. The revents start at 0, so an
    // interrupted poll leaves nothing marked ready. The timeout of one second lets ended children
    // be reaped on a quiet host.
    std::vector<pollfd> fds;
    for (const Listener& listener : listeners) fds.push_back({listener.fd, POLLIN, 0});
    fds.push_back({admittedPipe[0], POLLIN, 0});
    fds.push_back({StopSignalFd(), POLLIN, 0});
    poll(fds.data(), fds.size(), 1000);
    // A reaped pid leaves the set at once, so the SIGTERM at shutdown cannot reach an unrelated
    // process that was given the same number.
    for (pid_t done; (done = waitpid(-1, nullptr, WNOHANG)) > 0;) connections.erase(done);
    if ((fds[listeners.size()].revents & POLLIN) != 0) {
      char bytes[256];
      ssize_t got = read(admittedPipe[0], bytes, sizeof bytes);
      if (got > 0) {
        // One byte is one admission, so a read of 3 bytes lowers the count by 3. Bytes beyond 256
        // stay in the pipe and wake the next poll.
        preLogin -= got;
        std::fprintf(stderr, "pre-login %ld\n", preLogin);
      }
    }
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      sockaddr_storage peer{};
      socklen_t peerSize = sizeof peer;
      int fd =
          accept4(listeners[i].fd, reinterpret_cast<sockaddr*>(&peer), &peerSize, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++preLogin;
      std::fprintf(stderr, "pre-login %ld\n", preLogin);
      pid_t pid = fork();
      if (pid == 0) {
        // The child drops its copies of the listening sockets; otherwise a long call would hold
        // the ports open after the parent has ended.
        for (const Listener& listener : listeners) close(listener.fd);
        close(admittedPipe[0]);
        InstallStopSignals();
        CallerOrigin origin;
        origin.peer = PeerName(peer);
        int admittedFd = admittedPipe[1];
        origin.admitted = [admittedFd] {
          char byte = 1;
          // The empty body uses up write's result: a failed report is ignored and the call goes
          // on.
          if (write(admittedFd, &byte, 1) < 0) {
          }
        };
        switch (listeners[i].kind) {
          case kTelnet:
            runCall(fd, origin);
            break;
          case kSsh:
            ServeSshConnection(fd, ssh, origin, runCall);
            break;
          case kWeb:
            ServeWebConnection(fd, site, origin, runCall);
            break;
        }
        // Ends the child here, so that it never falls back into the accept loop and does not run
        // exit handlers inherited from the parent.
        _exit(0);
      }
      if (pid > 0) connections.insert(pid);
      // The child holds its own copy. If the parent kept this one, the caller would not see the
      // connection close when the child exits.
      close(fd);
    }
    std::fflush(stderr);
  }
  // All are signalled before the first is waited for, so they shut down side by side. The wait has
  // no time limit: the harness ends only when its last child has.
  for (pid_t pid : connections) kill(pid, SIGTERM);
  for (pid_t pid : connections) waitpid(pid, nullptr, 0);
  return 0;
}
