#pragma once

// serve's control socket: the sysop's way to ask the running serve who is
// on, to end a call and to read its settings again (doorhost who, kick,
// reload). A Unix stream socket in serve's runtime directory, never on the
// network, mode 0600 (0660 with a control group). One request per
// connection: the client writes one JSON object on one line of at most
// kControlRequestMax bytes, serve writes one JSON object on one line and
// closes:
//
//   {"request":"who"}                       {"ok":true,"host":H,"calls":[...]}
//   {"request":"kick","node":N[,"message":TEXT]}   {"ok":true}
//   {"request":"reload"}                    {"ok":true} or {"ok":false,"error":...}
//
// and {"ok":false,"error":"..."} for anything it cannot take. A peer whose
// user is not serve's own, root or in the control group is answered
// {"ok":false,"error":"not allowed"}.
//
// The listening process serves the socket from its own loop without ever
// waiting on a client: each connection is read and written as far as it
// goes without blocking, at most kControlClientsMax at once, and one that
// has not sent its line and taken its answer within kControlClientSeconds
// is closed, so a slow or hostile client never holds callers up.

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kControlRequestMax = 4096;
inline constexpr std::size_t kControlClientsMax = 16;
inline constexpr int kControlClientSeconds = 5;

// The socket's name in the runtime directory.
std::filesystem::path ControlSocketPath(const std::filesystem::path& runtimeDir);

enum class ControlVerb : std::uint8_t { kWho, kKick, kReload };

struct ControlRequest {
  ControlVerb verb = ControlVerb::kWho;
  int node = 0;                        // kKick
  std::optional<std::string> message;  // kKick, UTF-8 without control characters
};

// One request's line (without its "\n"). False with the error that the
// reply names: not JSON, no request, an unknown one, a field of the wrong
// type or out of range.
bool ParseControlRequest(std::string_view line, ControlRequest& request, std::string& error);

// The reply to a request, made by the listening process.
using ControlAnswer = std::function<nlohmann::json(const ControlRequest&)>;

// {"ok":false,"error":TEXT}
nlohmann::json ControlRefusal(const std::string& error);

class ControlSocket {
 public:
  using Clock = std::chrono::steady_clock;

  ControlSocket() = default;
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;
  // Closes the socket and its clients and removes its name.
  ~ControlSocket();

  // Listens at `path` (a stale socket there is replaced: the runtime
  // directory's lock says no other serve uses it). With `group`, the socket
  // is that group's too, mode 0660, and its members are let in.
  bool Open(const std::filesystem::path& path, std::optional<gid_t> group, std::string& error);
  // In a forked child: closes the descriptors, leaves the name.
  void CloseInChild();

  // The listener and every client, for the loop's poll; Serve takes the
  // entries back from `first` on, in the same order.
  void AddPollFds(std::vector<pollfd>& fds) const;
  void Serve(const std::vector<pollfd>& fds, std::size_t first, const ControlAnswer& answer);
  // How long the loop may sleep before a client's time is up; -1 for none.
  int MsToNextDeadline() const;

 private:
  struct Client {
    int fd = -1;
    std::string in;
    std::string out;  // the answer, once there is one
    Clock::time_point deadline;
    bool allowed = false;
  };

  void Accept();
  // Reads what came, and answers once the line is whole.
  void Read(Client& client, const ControlAnswer& answer);
  // Writes what it can of the answer; false once done or failed.
  bool Write(Client& client);
  bool Allowed(int fd) const;

  int fd_ = -1;
  std::filesystem::path path_;
  std::optional<gid_t> group_;
  std::vector<Client> clients_;
};

// A client's side: sends `request` to the socket at `path` and reads the one
// reply, within `timeoutMs`. False with an error when serve cannot be
// reached or answers no JSON object.
bool AskControlSocket(const std::filesystem::path& path, const nlohmann::json& request,
                      nlohmann::json& reply, std::string& error, int timeoutMs = 30000);
