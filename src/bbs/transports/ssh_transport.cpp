#include "bbs/transports/ssh_transport.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bbs/transports/call_thread.h"
#include "bbs/transports/stop_signals.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPollMs = 200;
// The call's output is read from the pair only as far as the channel's
// window takes it, so what the caller has not taken waits in the call's
// line, where a key that stops it is seen. While the window is shut the loop
// looks again this often (a window adjustment wakes it sooner); a caller
// who takes nothing for kStallLimit is treated as gone.
constexpr int kPaceMs = 100;
constexpr auto kStallLimit = std::chrono::seconds(60);
// How long the end of a call waits for the client to close its side of the
// channel before the connection is dropped anyway.
constexpr auto kCloseWait = std::chrono::seconds(3);
constexpr std::size_t kReadChunk = 16384;

const char kNoCommands[] =
    "This BBS runs no commands. Log in with a terminal: ssh -t USER@HOST\r\n";
const char kNoSubsystems[] = "This BBS offers no file transfer or other subsystems.\r\n";
const char kNeedTerminal[] = "This BBS needs a terminal. Log in with: ssh -t USER@HOST\r\n";

// One SSH connection's state, shared by the library's callbacks.
struct Connection {
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  ssh_channel_callbacks_struct channelCallbacks{};
  std::string user;
  bool ptyGranted = false;
  bool shellRequested = false;
  bool clientGone = false;    // the client closed the channel or the connection
  bool clientClosed = false;  // the client's CHANNEL_CLOSE came
  bool callGone = false;      // the call hung up
  CallThread call;
};

// The login grace time's last resort: a client that trickles its handshake a
// byte at a time keeps each of the library's waits short, so an alarm shuts
// the connection down under it (shutdown is safe in a signal handler) and the
// handshake fails as for any broken connection.
volatile int graceFd = -1;

void GraceOver(int) {
  if (graceFd >= 0) shutdown(graceFd, SHUT_RDWR);
}

void StartGraceAlarm(int fd, int seconds) {
  graceFd = fd;
  struct sigaction action {};
  action.sa_handler = GraceOver;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(static_cast<unsigned>(seconds));
}

void StopGraceAlarm() {
  alarm(0);
  graceFd = -1;
}

bool SessionClosed(ssh_session session) {
  return (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// Authentication: everyone is let in, the name kept for the name prompt.
int AuthNone(ssh_session, const char* user, void* userdata) {
  static_cast<Connection*>(userdata)->user = user != nullptr ? user : "";
  return SSH_AUTH_SUCCESS;
}

int AuthPassword(ssh_session, const char* user, const char*, void* userdata) {
  static_cast<Connection*>(userdata)->user = user != nullptr ? user : "";
  return SSH_AUTH_SUCCESS;
}

int ServiceRequest(ssh_session, const char* service, void*) {
  return std::strcmp(service, "ssh-userauth") == 0 ? 0 : -1;
}

int ChannelData(ssh_session, ssh_channel, void* data, std::uint32_t len, int isStderr,
                void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  if (isStderr == 0 && c.call.running() &&
      !c.call.Send(std::string_view(static_cast<const char*>(data), len))) {
    c.callGone = true;
  }
  return static_cast<int>(len);
}

void ChannelEof(ssh_session, ssh_channel, void* userdata) {
  static_cast<Connection*>(userdata)->clientGone = true;
}

void ChannelClose(ssh_session, ssh_channel, void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  c.clientGone = true;
  c.clientClosed = true;
}

// The terminal's size, now and when it changes, is agreed to and not kept:
// the call and the door draw for 80 x 25 whatever the window is.
int PtyRequest(ssh_session, ssh_channel, const char*, int, int, int, int, void* userdata) {
  static_cast<Connection*>(userdata)->ptyGranted = true;
  return 0;
}

int WindowChange(ssh_session, ssh_channel, int, int, int, int, void*) {
  return 0;
}

int ShellRequest(ssh_session, ssh_channel channel, void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  if (c.shellRequested) return -1;
  if (!c.ptyGranted) {
    ssh_channel_write_stderr(channel, kNeedTerminal, sizeof kNeedTerminal - 1);
    return -1;
  }
  c.shellRequested = true;
  return 0;
}

int ExecRequest(ssh_session, ssh_channel channel, const char*, void*) {
  ssh_channel_write_stderr(channel, kNoCommands, sizeof kNoCommands - 1);
  return -1;
}

int SubsystemRequest(ssh_session, ssh_channel channel, const char*, void*) {
  ssh_channel_write_stderr(channel, kNoSubsystems, sizeof kNoSubsystems - 1);
  return -1;
}

// The one session channel; a second one, of any kind, is refused.
ssh_channel OpenSessionChannel(ssh_session session, void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  if (c.channel != nullptr) return nullptr;
  c.channel = ssh_channel_new(session);
  if (c.channel == nullptr) return nullptr;
  ssh_callbacks_init(&c.channelCallbacks);
  c.channelCallbacks.userdata = &c;
  c.channelCallbacks.channel_data_function = ChannelData;
  c.channelCallbacks.channel_eof_function = ChannelEof;
  c.channelCallbacks.channel_close_function = ChannelClose;
  c.channelCallbacks.channel_pty_request_function = PtyRequest;
  c.channelCallbacks.channel_pty_window_change_function = WindowChange;
  c.channelCallbacks.channel_shell_request_function = ShellRequest;
  c.channelCallbacks.channel_exec_request_function = ExecRequest;
  c.channelCallbacks.channel_subsystem_request_function = SubsystemRequest;
  ssh_set_channel_callbacks(c.channel, &c.channelCallbacks);
  return c.channel;
}

// Whatever no callback above took (port forwarding, agent and X11 requests,
// other channel types, environment variables) gets the library's refusal.
int RefuseTheRest(ssh_session, ssh_message, void*) {
  return 1;
}

// How much of the call's output the caller can be given now: 0 while the
// channel's window is shut.
std::size_t OutputRoom(Connection& c) {
  if (c.channel == nullptr || c.clientGone) return kReadChunk;
  return std::min<std::size_t>(kReadChunk, ssh_channel_window_size(c.channel));
}

// The output of the call and its door, from the socket pair to the caller.
int CallReadable(socket_t fd, int revents, void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return 0;
  const std::size_t room = OutputRoom(c);
  if (room == 0) return 0;
  char buffer[kReadChunk];
  ssize_t got = recv(fd, buffer, room, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  if (got <= 0) {
    c.callGone = true;
    return 0;
  }
  if (c.channel != nullptr && !c.clientGone &&
      ssh_channel_write(c.channel, buffer, static_cast<std::uint32_t>(got)) == SSH_ERROR) {
    c.clientGone = true;
  }
  return 0;
}

bool CheckKeyFile(const fs::path& path, std::string& error) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = path.string() + ": not a regular file";
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    error = path.string() + ": the host key is readable by others (chmod 600 it)";
    return false;
  }
  ssh_key key = nullptr;
  if (ssh_pki_import_privkey_file(path.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
    error = path.string() + ": not a private key that can be read (OpenSSH format, no passphrase)";
    return false;
  }
  ssh_key_free(key);
  return true;
}

// A new Ed25519 key, written to a file of its own and linked into place, so
// the key file is whole or absent and an existing key is never replaced.
bool MakeKeyFile(const fs::path& path, std::string& error) {
  ssh_key key = nullptr;
  char* text = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK ||
      ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &text) != SSH_OK) {
    ssh_key_free(key);
    error = path.string() + ": cannot make an Ed25519 key";
    return false;
  }
  ssh_key_free(key);
  std::string body = text;
  ssh_string_free_char(text);
  fs::path temp = path;
  temp += ".new-" + std::to_string(getpid());
  unlink(temp.c_str());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = fd >= 0;
  std::string_view left = body;
  while (written && !left.empty()) {
    ssize_t n = write(fd, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) left.remove_prefix(static_cast<std::size_t>(n));
  }
  written = written && fsync(fd) == 0;
  int saved = errno;
  if (fd >= 0) close(fd);
  if (!written) {
    unlink(temp.c_str());
    error = temp.string() + ": " + std::strerror(saved);
    return false;
  }
  bool linked = link(temp.c_str(), path.c_str()) == 0;
  saved = errno;
  unlink(temp.c_str());
  if (!linked && saved != EEXIST) {
    error = path.string() + ": " + std::strerror(saved);
    return false;
  }
  return true;
}

}  // namespace

std::string SshHostKeyFingerprint(const fs::path& hostKey) {
  ssh_key key = nullptr;
  ssh_key pub = nullptr;
  unsigned char* hash = nullptr;
  std::size_t hashSize = 0;
  std::string result;
  if (ssh_pki_import_privkey_file(hostKey.c_str(), nullptr, nullptr, nullptr, &key) == SSH_OK &&
      ssh_pki_export_privkey_to_pubkey(key, &pub) == SSH_OK &&
      ssh_get_publickey_hash(pub, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashSize) == 0) {
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashSize);
    if (text != nullptr) {
      result = text;
      ssh_string_free_char(text);
    }
  }
  if (hash != nullptr) ssh_clean_pubkey_hash(&hash);
  ssh_key_free(pub);
  ssh_key_free(key);
  return result;
}

bool PrepareSshHostKey(const fs::path& keyFile, const fs::path& bbsDir, fs::path& hostKey,
                       std::string& error) {
  if (!keyFile.empty()) {
    hostKey = keyFile;
    return CheckKeyFile(hostKey, error);
  }
  hostKey = bbsDir / kSshHostKeyName;
  struct stat info {};
  if (lstat(hostKey.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      error = hostKey.string() + ": " + std::strerror(errno);
      return false;
    }
    if (!MakeKeyFile(hostKey, error)) return false;
    if (!CheckKeyFile(hostKey, error)) return false;
    std::fprintf(stderr, "doorhost serve: made the SSH host key %s, fingerprint %s\n",
                 hostKey.c_str(), SshHostKeyFingerprint(hostKey).c_str());
    std::fflush(stderr);
    return true;
  }
  return CheckKeyFile(hostKey, error);
}

void ServeSshConnection(int fd, const SshSettings& settings, CallerOrigin origin,
                        const CallRunner& runCall) {
  InstallStopSignals(HangupMeans::kIgnore);
  origin.via = "ssh";
  bool handedOver = false;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(settings.graceSeconds);

  Connection c;
  StartGraceAlarm(fd, settings.graceSeconds);
  ssh_bind bind = ssh_bind_new();
  c.session = ssh_new();
  ssh_server_callbacks_struct serverCallbacks{};
  ssh_callbacks_init(&serverCallbacks);
  serverCallbacks.userdata = &c;
  serverCallbacks.auth_none_function = AuthNone;
  serverCallbacks.auth_password_function = AuthPassword;
  serverCallbacks.service_request_function = ServiceRequest;
  serverCallbacks.channel_open_request_session_function = OpenSessionChannel;

  ssh_event event = nullptr;
  bool ready =
      bind != nullptr && c.session != nullptr &&
      ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, settings.hostKey.c_str()) == SSH_OK &&
      ssh_bind_accept_fd(bind, c.session, fd) == SSH_OK;
  if (!ready) close(fd);
  if (ready) {
    long timeout = settings.graceSeconds;
    ssh_options_set(c.session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_set_server_callbacks(c.session, &serverCallbacks);
    ssh_set_message_callback(c.session, RefuseTheRest, &c);
    ssh_set_auth_methods(c.session, SSH_AUTH_METHOD_NONE | SSH_AUTH_METHOD_PASSWORD);
    ready = ssh_handle_key_exchange(c.session) == SSH_OK;
  }
  if (ready) {
    event = ssh_event_new();
    ready = event != nullptr && ssh_event_add_session(event, c.session) == SSH_OK;
  }
  // Logging in: up to the shell, within the grace time.
  while (ready && !c.shellRequested && !c.clientGone && !StopRequested()) {
    if (Clock::now() >= deadline || SessionClosed(c.session)) {
      ready = false;
      break;
    }
    if (ssh_event_dopoll(event, kPollMs) == SSH_ERROR) ready = false;
  }
  StopGraceAlarm();
  ready = ready && c.shellRequested && !c.clientGone && !StopRequested();

  if (ready) {
    origin.nameOffer = c.user;
    std::string error;
    if (c.call.Start(origin, runCall, error)) {
      handedOver = true;
    } else {
      std::fprintf(stderr, "doorhost serve: ssh from %s: %s\n", origin.peer.c_str(), error.c_str());
      ready = false;
    }
  }
  if (ready) {
    // A stop needs nothing from this loop: it reaches the call, which says
    // goodbye and ends, and its end of the pair closes.
    // The pair is watched only while the channel's window is open, so that
    // output the caller cannot take yet waits in the door.
    bool watchingPair = false;
    Clock::time_point lastRoom = Clock::now();
    while (!c.callGone && !c.clientGone && !SessionClosed(c.session)) {
      const bool room = OutputRoom(c) > 0;
      if (room) lastRoom = Clock::now();
      if (!room && Clock::now() - lastRoom >= kStallLimit) break;
      if (room != watchingPair) {
        if (room) {
          ssh_event_add_fd(event, c.call.fd(), POLLIN, CallReadable, &c);
        } else {
          ssh_event_remove_fd(event, c.call.fd());
        }
        watchingPair = room;
      }
      if (ssh_event_dopoll(event, room ? 1000 : kPaceMs) == SSH_ERROR) break;
    }
    if (watchingPair) ssh_event_remove_fd(event, c.call.fd());
  }
  if (c.channel != nullptr && !c.clientGone && !SessionClosed(c.session)) {
    ssh_channel_request_send_exit_status(c.channel, 0);
    ssh_channel_send_eof(c.channel);
    ssh_channel_close(c.channel);
    // The channel is over only when both sides have closed it: a client
    // that sees the connection drop before its own close has gone out
    // takes the end for a failure. A client that never answers is waited
    // for a few seconds.
    const Clock::time_point closeBy = Clock::now() + kCloseWait;
    while (event != nullptr && !c.clientClosed && !SessionClosed(c.session) &&
           Clock::now() < closeBy) {
      if (ssh_event_dopoll(event, 100) == SSH_ERROR) break;
    }
  }
  if (c.session != nullptr) ssh_disconnect(c.session);
  // A caller who went first is hung up on: the door sees the carrier drop.
  c.call.End();
  if (!handedOver && origin.admitted) origin.admitted();
  if (event != nullptr) ssh_event_free(event);
  if (c.channel != nullptr) ssh_channel_free(c.channel);
  if (c.session != nullptr) ssh_free(c.session);
  if (bind != nullptr) ssh_bind_free(bind);
}
