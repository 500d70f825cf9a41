#include "bbs/transports/ssh_transport.h"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "bbs/store/call_state.h"
#include "bbs/store/sysop_messages.h"
#include "bbs/transports/call_thread.h"
#include "bbs/transports/stop_signals.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The call's output moves toward the caller only as fast as they take it,
// so that what they have not taken waits in the door, where a key that stops
// it (Ctrl-C, N at More) is seen. Below the channel two queues could grow:
// the library's output buffer and the TCP socket's unsent bytes. The call's
// output is handed to the channel only once the library has passed on all it
// had, and only as far as the socket's unsent bytes stay within an allowance
// of about kQueueSeconds of what the caller has been taking (the socket's
// low-water mark wakes the loop when they fall below half of it). A caller who
// takes all they are given has their allowance doubled, so a fast caller's
// output is not held back.
constexpr double kQueueSeconds = 0.1;
constexpr std::size_t kFirstAllowanceBytes = 16384;
constexpr std::size_t kMinAllowanceBytes = 1024;
constexpr std::size_t kMaxAllowanceBytes = 1 << 20;
// The caller's rate is measured over at least this long.
constexpr auto kRateSpan = std::chrono::milliseconds(100);
// A caller who takes none of the output that waits for them for kStallLimit
// is treated as gone, whether or not they type; while output waits, the
// loop looks at their progress every kStallLook.
constexpr auto kStallLimit = std::chrono::seconds(60);
constexpr auto kStallLook = std::chrono::seconds(1);
// How long the end of a call waits for the client to close its side of the
// channel before the connection is dropped anyway.
constexpr auto kCloseWait = std::chrono::seconds(3);
constexpr std::size_t kReadChunk = 16384;
// Keys that the call has not taken yet are held here up to this much; the
// rest stay in the library's channel buffer, whose window then holds the
// client back.
constexpr std::size_t kKeyHoldBytes = 4096;

// What the server offers: the key exchanges, ciphers and MACs that today's
// clients prefer, and none that audits count as weak (no NIST-curve key
// exchange, no MAC over the plain text, no SHA-1). The host key algorithms
// are those of each kind of key the sysop may give, less SHA-1 RSA.
constexpr const char* kKeyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,"
    "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512";
constexpr const char* kCiphers =
    "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes128-gcm@openssh.com,"
    "aes256-ctr,aes192-ctr,aes128-ctr";
constexpr const char* kMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";
constexpr const char* kHostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "rsa-sha2-512,rsa-sha2-256";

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
  // What a request that the BBS does not serve (a command, a subsystem, a
  // shell without a terminal) is told: the request is granted, and the
  // channel then carries this line on its error stream and exit status 1,
  // as a command that failed. A refused request would make some clients
  // close before they show the line.
  const char* refusal = nullptr;
  bool clientGone = false;    // the client closed the channel or the connection
  bool clientClosed = false;  // the client's CHANNEL_CLOSE came
  bool callGone = false;      // the call hung up
  CallThread call;
  std::string toCall;          // keys that the call's end of the pair has not taken yet
  bool keysInLibrary = false;  // the data callback left keys in the channel's buffer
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

// The caller's keys. Before the call starts there is nothing to take them
// and they are dropped; once it runs, they are taken as far as they can be
// held, and the rest is left in the channel, counted unread.
int ChannelData(ssh_session, ssh_channel, void* data, std::uint32_t len, int isStderr,
                void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  if (isStderr != 0 || !c.call.running() || c.callGone) return static_cast<int>(len);
  const std::size_t room = kKeyHoldBytes - std::min(kKeyHoldBytes, c.toCall.size());
  const std::size_t taken = std::min<std::size_t>(room, len);
  c.toCall.append(static_cast<const char*>(data), taken);
  if (taken > 0) NoteCallerInput();
  c.keysInLibrary = taken < len;
  return static_cast<int>(taken);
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

// The channel's first request for a program decides it; a second is refused.
int Refuse(Connection& c, const char* text) {
  if (c.shellRequested || c.refusal != nullptr) return -1;
  c.refusal = text;
  return 0;
}

int ShellRequest(ssh_session, ssh_channel, void* userdata) {
  auto& c = *static_cast<Connection*>(userdata);
  if (!c.ptyGranted) return Refuse(c, kNeedTerminal);
  if (c.shellRequested || c.refusal != nullptr) return -1;
  c.shellRequested = true;
  return 0;
}

int ExecRequest(ssh_session, ssh_channel, const char*, void* userdata) {
  return Refuse(*static_cast<Connection*>(userdata), kNoCommands);
}

int SubsystemRequest(ssh_session, ssh_channel, const char*, void* userdata) {
  return Refuse(*static_cast<Connection*>(userdata), kNoSubsystems);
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

bool OfferStrongAlgorithms(ssh_bind bind) {
  return ssh_bind_options_set(bind, SSH_BIND_OPTIONS_KEY_EXCHANGE, kKeyExchanges) == SSH_OK &&
         ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_C_S, kCiphers) == SSH_OK &&
         ssh_bind_options_set(bind, SSH_BIND_OPTIONS_CIPHERS_S_C, kCiphers) == SSH_OK &&
         ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_C_S, kMacs) == SSH_OK &&
         ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HMAC_S_C, kMacs) == SSH_OK &&
         ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY_ALGORITHMS, kHostKeyAlgorithms) ==
             SSH_OK;
}

// A wait that does nothing but wake the loop (the stop signal's pipe).
int JustWake(socket_t, int, void*) {
  return 0;
}

// Moves held keys into the pair as far as it takes them, then any the
// channel still holds. False once the call's end is gone.
bool PassKeys(Connection& c) {
  for (;;) {
    while (!c.toCall.empty()) {
      const ssize_t sent =
          send(c.call.fd(), c.toCall.data(), c.toCall.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (sent <= 0) return false;
      c.toCall.erase(0, static_cast<std::size_t>(sent));
    }
    if (!c.keysInLibrary) return true;
    // The channel's buffer is not empty here, so the read takes from it
    // without reading the connection (which could run the data callback).
    char buffer[kKeyHoldBytes];
    const int got = ssh_channel_read_nonblocking(c.channel, buffer, sizeof buffer, 0);
    c.keysInLibrary = got == static_cast<int>(sizeof buffer);
    if (got <= 0) return true;
    c.toCall.append(buffer, static_cast<std::size_t>(got));
  }
}

// What the TCP socket tells of the output on its way to the caller.
struct SocketQueue {
  bool known = false;        // a TCP socket that answered
  std::uint64_t acked = 0;   // bytes the caller's end has acknowledged, all told
  std::size_t unsent = 0;    // bytes in the socket not sent yet
  bool outstanding = false;  // bytes in the socket not acknowledged yet
};

SocketQueue LookAtSocket(int fd) {
  SocketQueue q;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
      size < offsetof(tcp_info, tcpi_notsent_bytes) + sizeof info.tcpi_notsent_bytes) {
    return q;
  }
  q.known = true;
  q.acked = info.tcpi_bytes_acked;
  q.unsent = info.tcpi_notsent_bytes;
  q.outstanding = q.unsent > 0 || info.tcpi_unacked > 0;
  return q;
}

// How many unsent bytes the TCP socket may hold for the caller: about
// kQueueSeconds of what they take, measured while they are the ones holding
// output back (the socket keeps unsent bytes throughout).
class OutputPace {
 public:
  std::size_t allowance() const { return allowance_; }

  // The last handoff was cut to the allowance while the call had more.
  void NoteCutShort() { cutShort_ = true; }

  void Observe(const SocketQueue& q, Clock::time_point now) {
    if (!q.known) return;
    if (q.unsent == 0) {
      // The caller took all they were given: an allowance that held the
      // call back was too small.
      if (cutShort_) allowance_ = std::min(kMaxAllowanceBytes, allowance_ * 2);
      cutShort_ = false;
      sampling_ = false;
      return;
    }
    if (!sampling_) {
      sampling_ = true;
      since_ = now;
      ackedSince_ = q.acked;
      return;
    }
    if (now - since_ < kRateSpan) return;
    const double seconds = std::chrono::duration<double>(now - since_).count();
    const double rate = static_cast<double>(q.acked - ackedSince_) / seconds;
    allowance_ = std::clamp(static_cast<std::size_t>(rate * kQueueSeconds), kMinAllowanceBytes,
                            kMaxAllowanceBytes);
    since_ = now;
    ackedSince_ = q.acked;
  }

 private:
  std::size_t allowance_ = kFirstAllowanceBytes;
  bool cutShort_ = false;
  bool sampling_ = false;
  Clock::time_point since_;
  std::uint64_t ackedSince_ = 0;
};

bool PairHasOutput(int fd) {
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

int MsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

enum class PumpEnd { kCallDone, kClientGone, kStalled };

// The call, from its start to the moment its output is all with the
// channel, the client has gone, or the caller has stalled. The loop sleeps
// in poll without a timeout while nothing waits for the caller.
PumpEnd PumpCall(Connection& c, ssh_event event) {
  const int net = ssh_get_fd(c.session);
  const int pair = c.call.fd();
  OutputPace pace;
  int lowWater = 0;
  std::string toCaller;  // the call's output read from the pair, not yet in the channel
  bool pairOpen = true;
  std::uint64_t lastAcked = 0;
  Clock::time_point lastProgress = Clock::now();
  for (;;) {
    if (c.clientGone || SessionClosed(c.session)) return PumpEnd::kClientGone;
    if (!c.callGone && !PassKeys(c)) c.callGone = true;
    if (c.callGone) {
      c.toCall.clear();
      c.keysInLibrary = false;
    }

    const Clock::time_point now = Clock::now();
    const SocketQueue q = LookAtSocket(net);
    pace.Observe(q, now);
    const bool libraryHolds = (ssh_get_status(c.session) & SSH_WRITE_PENDING) != 0;
    std::size_t room = std::min<std::size_t>(kReadChunk, ssh_channel_window_size(c.channel));
    bool allowanceBinds = false;
    if (libraryHolds) {
      room = 0;
    } else if (q.known) {
      const std::size_t left = q.unsent < pace.allowance() ? pace.allowance() - q.unsent : 0;
      allowanceBinds = left <= room;
      room = std::min(room, left);
    }
    bool handed = false;
    if (room > 0 && toCaller.empty() && pairOpen) {
      char buffer[kReadChunk];
      const ssize_t got = recv(pair, buffer, room, MSG_DONTWAIT);
      if (got > 0) {
        toCaller.assign(buffer, static_cast<std::size_t>(got));
        if (allowanceBinds && static_cast<std::size_t>(got) == room) pace.NoteCutShort();
      } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        pairOpen = false;
        c.callGone = true;
      }
    }
    if (room > 0 && !toCaller.empty()) {
      // A short count (a key exchange under way) leaves the rest for later.
      const int sent = ssh_channel_write(
          c.channel, toCaller.data(), static_cast<std::uint32_t>(std::min(room, toCaller.size())));
      if (sent == SSH_ERROR) return PumpEnd::kClientGone;
      if (sent > 0) {
        toCaller.erase(0, static_cast<std::size_t>(sent));
        handed = true;
      }
    }
    if (!pairOpen && toCaller.empty()) return PumpEnd::kCallDone;

    // A lower mark is set only while the library waits to be told the
    // socket is writable: a write it makes in the meantime would be refused.
    const int wanted = static_cast<int>(pace.allowance());
    const bool libraryWaits = (ssh_get_poll_flags(c.session) & SSH_WRITE_PENDING) != 0;
    if (q.known && wanted != lowWater && (wanted > lowWater || libraryWaits)) {
      setsockopt(net, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &wanted, sizeof wanted);
      lowWater = wanted;
    }

    // Output waits for the caller when it is read and not handed on, sits
    // below the channel, or cannot be read for want of room. The caller
    // makes progress when output is handed on, or when the socket's bytes
    // are taken while the channel's window is open (while it is shut, the
    // bytes taken are the library's own, such as window adjustments for
    // the keys).
    const bool waiting = !toCaller.empty() || libraryHolds || q.outstanding ||
                         (room == 0 && pairOpen && PairHasOutput(pair));
    if (!waiting || handed || (q.acked != lastAcked && ssh_channel_window_size(c.channel) > 0)) {
      lastProgress = now;
    }
    lastAcked = q.acked;
    if (now - lastProgress >= kStallLimit) return PumpEnd::kStalled;

    pollfd fds[2]{};
    fds[0].fd = net;
    fds[0].events = POLLIN;
    if (libraryWaits ||
        (q.known && lowWater > 0 && q.unsent >= static_cast<std::size_t>(lowWater) / 2)) {
      fds[0].events |= POLLOUT;
    }
    fds[1].fd = pair;
    if (pairOpen && toCaller.empty() && room > 0) fds[1].events |= POLLIN;
    if (!c.toCall.empty()) fds[1].events |= POLLOUT;
    // A descriptor asked for nothing would still wake the loop on a hang-up.
    if (fds[1].events == 0) fds[1].fd = -1;
    int timeoutMs = -1;
    if (waiting) {
      timeoutMs = std::min(MsUntil(lastProgress + kStallLimit, now),
                           static_cast<int>(std::chrono::milliseconds(kStallLook).count()));
    }
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0 && errno != EINTR) return PumpEnd::kClientGone;
    if (ready > 0 && fds[0].revents != 0 && ssh_event_dopoll(event, 0) == SSH_ERROR) {
      return PumpEnd::kClientGone;
    }
  }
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
    TellSysop(SysopLevel::kNotice, "doorhost serve: made the SSH host key " + hostKey.string() +
                                       ", fingerprint " + SshHostKeyFingerprint(hostKey));
    return true;
  }
  return CheckKeyFile(hostKey, error);
}

bool CheckSshHostKey(const fs::path& keyFile, const fs::path& bbsDir, std::string& error) {
  if (!keyFile.empty()) return CheckKeyFile(keyFile, error);
  const fs::path hostKey = bbsDir / kSshHostKeyName;
  struct stat info {};
  if (lstat(hostKey.c_str(), &info) != 0) {
    // Missing is fine: serve makes it.
    if (errno == ENOENT) return true;
    error = hostKey.string() + ": " + std::strerror(errno);
    return false;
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
  bool ready = bind != nullptr && c.session != nullptr;
  if (ready &&
      (ssh_bind_options_set(bind, SSH_BIND_OPTIONS_HOSTKEY, settings.hostKey.c_str()) != SSH_OK ||
       !OfferStrongAlgorithms(bind) || ssh_bind_accept_fd(bind, c.session, fd) != SSH_OK)) {
    TellSysop(SysopLevel::kError, "doorhost serve: ssh from " + origin.peer +
                                      ": cannot set up the connection: " + ssh_get_error(bind));
    ready = false;
  }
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
  // Logging in: up to the shell, within the grace time. A stop signal wakes
  // the wait through its pipe.
  if (ready) ready = ssh_event_add_fd(event, StopSignalFd(), POLLIN, JustWake, nullptr) == SSH_OK;
  while (ready && !c.shellRequested && c.refusal == nullptr && !c.clientGone && !StopRequested()) {
    const Clock::time_point now = Clock::now();
    if (now >= deadline || SessionClosed(c.session)) {
      ready = false;
      break;
    }
    if (ssh_event_dopoll(event, MsUntil(deadline, now)) == SSH_ERROR) ready = false;
  }
  if (event != nullptr) ssh_event_remove_fd(event, StopSignalFd());
  StopGraceAlarm();
  ready = ready && c.shellRequested && !c.clientGone && !StopRequested();

  if (ready) {
    origin.nameOffer = c.user;
    std::string error;
    if (c.call.Start(origin, runCall, error)) {
      handedOver = true;
    } else {
      TellSysop(SysopLevel::kError, "doorhost serve: ssh from " + origin.peer + ": " + error);
      ready = false;
    }
  }
  if (ready) {
    // From here no call of the library waits: the loop does all waiting, so
    // that it sees the call, the caller's keys and the time together. A stop
    // needs nothing from it: the stop reaches the call, which says goodbye
    // and ends, and its end of the pair closes.
    ssh_set_blocking(c.session, 0);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Output goes out as it is handed on: what is held back is held in the
    // door, and a short piece left waiting for the previous one's
    // acknowledgement would hold up echoes and listings alike.
    int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (PumpCall(c, event) == PumpEnd::kStalled) {
      TellSysop(SysopLevel::kNotice, "doorhost serve: ssh from " + origin.peer +
                                         ": the caller took none of the output for " +
                                         std::to_string(kStallLimit.count()) + " s; hung up");
    }
  }
  // A client refused a command may have ended its input already (an EOF
  // from a command line without a terminal); it still reads the answer.
  const bool clientListens = c.refusal != nullptr ? !c.clientClosed : !c.clientGone;
  if (c.channel != nullptr && clientListens && !SessionClosed(c.session)) {
    if (c.refusal != nullptr) {
      ssh_channel_write_stderr(c.channel, c.refusal,
                               static_cast<std::uint32_t>(std::strlen(c.refusal)));
    }
    ssh_channel_request_send_exit_status(c.channel, c.refusal != nullptr ? 1 : 0);
    ssh_channel_send_eof(c.channel);
    ssh_channel_close(c.channel);
    // The channel is over only when both sides have closed it: a client
    // that sees the connection drop before its own close has gone out
    // takes the end for a failure. A client that never answers is waited
    // for a few seconds.
    const Clock::time_point closeBy = Clock::now() + kCloseWait;
    for (Clock::time_point now = Clock::now();
         event != nullptr && !c.clientClosed && !SessionClosed(c.session) && now < closeBy;
         now = Clock::now()) {
      if (ssh_event_dopoll(event, MsUntil(closeBy, now)) == SSH_ERROR) break;
    }
  }
  // The channel is let go before the disconnect, which frees every channel
  // of the session.
  if (c.channel != nullptr) ssh_channel_free(c.channel);
  c.channel = nullptr;
  if (c.session != nullptr) ssh_disconnect(c.session);
  // A caller who went first is hung up on: the door sees the carrier drop.
  c.call.End();
  if (!handedOver && origin.admitted) origin.admitted();
  if (event != nullptr) ssh_event_free(event);
  if (c.session != nullptr) ssh_free(c.session);
  if (bind != nullptr) ssh_bind_free(bind);
}
