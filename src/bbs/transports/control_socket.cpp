/*
 * Answers one-line JSON requests on a Unix socket from a poll loop, and holds the function that
 * sends such a request and reads its reply. After Open, each turn of the loop calls AddPollFds,
 * polls for no longer than MsToNextDeadline, and hands the same vector to Serve. Serve reads,
 * answers and writes, drops clients, then accepts new ones. A client's buffers are its state:
 * while `out` is empty its line is still awaited, and once filled the answer is being sent.
 * Finished, failed and late clients all leave the same way, by a deadline that has passed.
 */
#include "bbs/transports/control_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "bbs/store/call_state.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Indent -1 keeps the JSON on one line, and line breaks inside strings are escaped, so the "\n"
// added here is the only one and marks the end.
std::string Dump(const Json& json) {
  // A name that is not UTF-8 goes out with U+FFFD, never as a failure.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool SocketAddress(const fs::path& path, sockaddr_un& address, std::string& error) {
  address = {};
  address.sun_family = AF_UNIX;
  // The >= keeps a byte for the terminating NUL, which the zeroed address supplies: with a
  // sun_path of 108 bytes, a path of 107 fits and one of 108 is refused.
  if (path.string().size() >= sizeof address.sun_path) {
    error = path.string() + " is too long a path for a socket";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.string().size());
  return true;
}

// The cast drops part milliseconds, so one is added to keep poll from waking just before the
// deadline and spinning: 0.4 ms left counts as 0 and gives 1. A deadline 2 ms past gives 0.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

}  // namespace

fs::path ControlSocketPath(const fs::path& runtimeDir) {
  return runtimeDir / "control.sock";
}

Json ControlRefusal(const std::string& error) {
  return {{"ok", false}, {"error", error}};
}

bool ParseControlRequest(std::string_view line, ControlRequest& request, std::string& error) {
  // With exceptions off, bad input comes back as a discarded value, so a client's garbage cannot
  // throw through the serving loop.
  Json json = Json::parse(line, nullptr, false);
  if (json.is_discarded()) {
    error = "the request is not JSON";
    return false;
  }
  if (!json.is_object()) {
    error = "the request is not a JSON object";
    return false;
  }
  auto word = json.find("request");
  if (word == json.end()) {
    error = "no request: give \"request\": \"who\", \"kick\" or \"reload\"";
    return false;
  }
  if (!word->is_string()) {
    error = "\"request\" is not a string";
    return false;
  }
  ControlRequest result;
  const std::string verb = word->get<std::string>();
  if (verb == "who") {
    result.verb = ControlVerb::kWho;
  } else if (verb == "reload") {
    result.verb = ControlVerb::kReload;
  } else if (verb == "kick") {
    result.verb = ControlVerb::kKick;
    auto node = json.find("node");
    if (node == json.end()) {
      error = "kick needs a \"node\"";
      return false;
    }
    // A number written as 3.0 is a float to the parser and is refused here too.
    if (!node->is_number_integer()) {
      error = "\"node\" is not a whole number";
      return false;
    }
    const long long number = node->get<long long>();
    // Checked while still a long long, so that a huge number is refused rather than cut down to a
    // valid node by the cast to int.
    if (number < 1 || number > 255) {
      error = "no node " + std::to_string(number) + " (1 to 255)";
      return false;
    }
    result.node = static_cast<int>(number);
    auto message = json.find("message");
    if (message != json.end()) {
      if (!message->is_string()) {
        error = "\"message\" is not a string";
        return false;
      }
      std::string text = message->get<std::string>();
      if (text.size() > kKickMessageMax) {
        error = "the message is longer than " + std::to_string(kKickMessageMax) + " bytes";
        return false;
      }
      // The bytes are compared unsigned: where char is signed, the UTF-8 byte 0xC3 would be -61,
      // and every accented letter would count as a control character.
      if (std::any_of(text.begin(), text.end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
          })) {
        error = "the message has control characters";
        return false;
      }
      result.message = text;
    }
  } else {
    // Dumped as JSON with ASCII only, so the client's own word comes back quoted, with control
    // characters and other alphabets escaped.
    std::string shown = Json(verb).dump(-1, ' ', true, Json::error_handler_t::replace);
    error = "unknown request " + shown + " (who, kick or reload)";
    return false;
  }
  // Written only on success; after a refusal the caller's request is as it was.
  request = result;
  return true;
}

ControlSocket::~ControlSocket() {
  for (Client& client : clients_) close(client.fd);
  clients_.clear();
  if (fd_ >= 0) {
    close(fd_);
    unlink(path_.c_str());
  }
}

bool ControlSocket::Open(const fs::path& path, std::optional<gid_t> group, std::string& error) {
  sockaddr_un address{};
  if (!SocketAddress(path, address, error)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("cannot make the control socket: ") + std::strerror(errno);
    return false;
  }
  // Only a socket is replaced; anything else at the name is the sysop's.
  struct stat info {};
  // lstat does not follow a symbolic link, so a link at the name is left alone and bind then fails
  // on it.
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());
  // Made without any access for others from the start, then opened up as asked.
  mode_t saved = umask(0177);
  // The umask turns 0777 into 0600 as bind creates the name. It belongs to the whole process, so
  // it is put back at once, with bind's errno saved first.
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int failure = errno;
  umask(saved);
  if (bound != 0) {
    error = "cannot listen on " + path.string() + ": " + std::strerror(failure);
    close(fd);
    return false;
  }
  // The group is changed before the mode is widened, so the previous group never gets access. The
  // uid of -1 leaves the owner as it is. Nobody can connect until listen below, when both are
  // settled.
  if (group && (chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0 ||
                chmod(path.c_str(), 0660) != 0)) {
    error = "cannot give " + path.string() + " to its group: " + std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  if (listen(fd, 16) != 0) {
    error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return false;
  }
  // Set only after every step has succeeded, so a failed Open leaves the destructor no name to
  // remove.
  fd_ = fd;
  path_ = path;
  group_ = group;
  return true;
}

// Uses close without shutdown, because the parent shares these connections and a shutdown would
// end them for it as well. With fd_ at -1, the destructor leaves the name and AddPollFds and Serve
// do nothing.
void ControlSocket::CloseInChild() {
  for (Client& client : clients_) close(client.fd);
  clients_.clear();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void ControlSocket::AddPollFds(std::vector<pollfd>& fds) const {
  if (fd_ < 0) return;
  fds.push_back({fd_, POLLIN, 0});
  for (const Client& client : clients_) {
    // Once there is an answer, input is no longer watched; unread bytes would otherwise wake the
    // loop again and again.
    fds.push_back({client.fd, static_cast<short>(client.out.empty() ? POLLIN : POLLOUT), 0});
  }
}

int ControlSocket::MsToNextDeadline() const {
  int soonest = -1;
  for (const Client& client : clients_) {
    int left = MsLeft(client.deadline);
    if (soonest < 0 || left < soonest) soonest = left;
  }
  return soonest;
}

bool ControlSocket::Allowed(int fd) const {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel reports who connected, so nothing the peer sends can change the outcome. A failed
  // query counts as a refusal.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  if (peer.uid == geteuid() || peer.uid == 0) return true;
  if (!group_) return false;
  if (peer.gid == *group_) return true;
  // The credentials above carry just one group, so membership through the others is looked up
  // here. A list too long for the array makes the call fail, and the peer is refused.
  gid_t groups[256];
  socklen_t groupsSize = sizeof groups;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &groupsSize) != 0) return false;
  // The kernel sets the size to the bytes it filled in: 12 bytes are 3 groups.
  std::size_t count = groupsSize / sizeof(gid_t);
  return std::find(groups, groups + count, *group_) != groups + count;
}

void ControlSocket::Accept() {
  // Takes all waiting connections; the listener is non-blocking, so the loop ends when accept4 has
  // none left.
  for (;;) {
    int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (clients_.size() >= kControlClientsMax) {
      // Busy: told so without waiting, as far as the socket takes it.
      std::string text = Dump(ControlRefusal("busy: too many requests at once"));
      [[maybe_unused]] ssize_t sent = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
      close(fd);
      continue;
    }
    Client client;
    client.fd = fd;
    client.deadline = Clock::now() + std::chrono::seconds(kControlClientSeconds);
    client.allowed = Allowed(fd);
    // With its answer already set, a refused client goes straight to writing, and Serve does not
    // read its request.
    if (!client.allowed) client.out = Dump(ControlRefusal("not allowed"));
    clients_.push_back(std::move(client));
  }
}

void ControlSocket::Read(Client& client, const ControlAnswer& answer) {
  char buffer[1024];
  for (;;) {
    ssize_t n = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // The part of the line that came stays in `in` for the next turn.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // Gone, or done writing without a line end: what came is the line.
      if (client.in.empty()) {
        // Nothing was asked, so there is nothing to answer; the passed deadline makes Serve drop
        // the client in this same turn.
        client.deadline = Clock::now();
        return;
      }
      break;
    }
    client.in.append(buffer, static_cast<std::size_t>(n));
    if (client.in.find('\n') != std::string::npos) break;
    if (client.in.size() > kControlRequestMax) {
      client.out = Dump(ControlRefusal("the request is longer than " +
                                       std::to_string(kControlRequestMax) + " bytes"));
      return;
    }
  }
  std::string_view line(client.in);
  line = line.substr(0, line.find('\n'));
  // Catches a long line whose end came in the last piece: 4000 bytes held, then 1024 more with the
  // "\n" at 4500, leaves the loop before the size check there.
  if (line.size() > kControlRequestMax) {
    client.out = Dump(ControlRefusal("the request is longer than " +
                                     std::to_string(kControlRequestMax) + " bytes"));
    return;
  }
  ControlRequest request;
  std::string error;
  client.out =
      Dump(ParseControlRequest(line, request, error) ? answer(request) : ControlRefusal(error));
}

bool ControlSocket::Write(Client& client) {
  while (!client.out.empty()) {
    ssize_t n = send(client.fd, client.out.data(), client.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // True keeps the client for another turn; `out` now holds just the unsent rest.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    client.out.erase(0, static_cast<std::size_t>(n));
  }
  return false;
}

void ControlSocket::Serve(const std::vector<pollfd>& fds, std::size_t first,
                          const ControlAnswer& answer) {
  if (fd_ < 0 || first >= fds.size()) return;
  // The clients as they were polled, before the listener adds new ones.
  const std::size_t polled = std::min(clients_.size(), fds.size() - first - 1);
  // Entry first + 1 + i belongs to client i only while the list is unchanged, so clients are
  // marked here and erased or added further down. With `first` 2 and 5 entries, entries 3 and 4
  // are clients 0 and 1.
  for (std::size_t i = 0; i < polled; ++i) {
    Client& client = clients_[i];
    const short events = fds[first + 1 + i].revents;
    if (events == 0) continue;
    if (client.out.empty() && client.allowed) Read(client, answer);
    if (!client.out.empty() && !Write(client)) client.deadline = Clock::now();
  }
  // A refused peer is answered at once, without reading what it sends.
  for (Client& client : clients_) {
    if (!client.allowed && !client.out.empty() && !Write(client)) client.deadline = Clock::now();
  }
  // Taken after the steps above, so a deadline they set to the present has passed by now.
  const Clock::time_point now = Clock::now();
  std::erase_if(clients_, [now](const Client& client) {
    if (now < client.deadline) return false;
    shutdown(client.fd, SHUT_RDWR);
    close(client.fd);
    return true;
  });
  // Accepting after the removal lets places freed in this turn count towards the cap.
  if ((fds[first].revents & POLLIN) != 0) Accept();
  // A new peer that is refused gets its answer without a round of the loop.
  for (Client& client : clients_) {
    if (!client.allowed && !client.out.empty() && !Write(client)) client.deadline = Clock::now();
  }
}

bool AskControlSocket(const fs::path& path, const Json& request, Json& reply, std::string& error,
                      int timeoutMs) {
  sockaddr_un address{};
  if (!SocketAddress(path, address, error)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot make a socket: ") + std::strerror(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved because building the message may change errno.
    int failure = errno;
    error = "cannot reach serve at " + path.string() + ": " + std::strerror(failure) +
            (failure == ENOENT || failure == ECONNREFUSED
                 ? " (is serve running with this runtime directory?)"
                 : "");
    close(fd);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  const std::string line = Dump(request);
  std::string_view left(line);
  while (!left.empty()) {
    ssize_t n = send(fd, left.data(), left.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot send to serve: " + std::string(std::strerror(errno));
      close(fd);
      return false;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string answer;
  char buffer[4096];
  // The answer ends when serve closes the connection, not at its "\n", so reading goes on until
  // then. Each wait gets just the time left, so an answer in small pieces does not extend the
  // deadline.
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    int ready = poll(&wait, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      error = "serve did not answer in time";
      close(fd);
      return false;
    }
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  // An answer cut short by a failed connection does not parse as an object, and is reported below.
  reply = Json::parse(answer, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    error = "serve's answer is not a JSON object";
    return false;
  }
  return true;
}
