#pragma once

// The bridge that lets a transport without telnet (SSH, the web) hand its
// caller to the caller session, which speaks telnet on its socket: the call
// runs in a child process on one end of a socket pair, and the transport
// pumps the other end to and from its connection through a TelnetBridge.
//
// Toward the session the bridge is a telnet client in character mode: it
// agrees to the options the session offers (ECHO, SUPPRESS-GO-AHEAD, BINARY),
// offers window sizes (NAWS), sends the caller's keys with FFh doubled and
// every size change as a NAWS subnegotiation. Toward the caller it passes only
// the data: the session's commands are answered, never shown.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "bbs/call/caller_session.h"
#include "formats/telnet_codec.h"

namespace telnet {
inline constexpr std::uint8_t kOptNaws = 31;
}  // namespace telnet

class TelnetBridge {
 public:
  TelnetBridge();

  // What the client says first: its WILL and DO requests.
  std::string Offer();

  // The caller's keys, as telnet data for the session.
  static std::string FromCaller(std::string_view keys);

  // The caller's window size as a NAWS subnegotiation for the session; the
  // size is kept and sent again when the session asks for NAWS later.
  // Sizes are clamped to 1-65535; a size seen before gives nothing.
  std::string WindowSize(int columns, int rows);

  // The session's telnet stream in: its data for the caller's terminal is
  // appended to `toCaller` (CR LF kept as CR LF, CR NUL as CR), answers to
  // its requests to `toSession`.
  void FromSession(std::string_view wire, std::string& toCaller, std::string& toSession);

 private:
  static std::string Naws(int columns, int rows);

  TelnetDecoder decoder_;
  int columns_ = 0;
  int rows_ = 0;
  bool nawsAgreed_ = false;
  bool lastWasCr_ = false;  // the last byte from the session was a CR data byte
};

// Runs one call on a connected telnet socket in the call's own process and
// returns when the call is over (serve's runner calls RunCall and writes the
// log line).
using CallRunner = std::function<void(int callFd, const CallerOrigin& origin)>;

// A call running in a child process; `fd` is the transport's end of the
// socket pair (close-on-exec, blocking).
struct BridgedCall {
  pid_t pid = -1;
  int fd = -1;
};

// Forks the call's process. The child closes `closeInChild` (the transport's
// own connection, so that the connection ends when the transport's process
// does), installs its own stop signals, runs `runner` on its end of the pair
// and exits. False with an error when the pair or the process cannot be made.
bool StartBridgedCall(const CallerOrigin& origin, const CallRunner& runner, int closeInChild,
                      BridgedCall& call, std::string& error);

// Hangs up the call's socket (the session and the door see the carrier go)
// and waits for the call's process to end; it is killed when it has not
// ended after `graceMs`.
void EndBridgedCall(BridgedCall& call, int graceMs = 30000);

// Writes all of `bytes` to a blocking socket; false when the peer is gone.
bool WriteAll(int fd, std::string_view bytes);
