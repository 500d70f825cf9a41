#pragma once

// The sysop's view in a browser: one page that shows every node's local
// screen at once, as `doorhost watch` shows one, with the callers' names
// from serve's control socket. It is served on a Unix socket or a loopback
// port of its own (never on the callers' web port), to the sysop's own user
// only: a Unix socket is mode 0600 and its peer's uid is checked, and a
// loopback connection is let in only when the kernel says that the socket
// that made it belongs to serve's user or to root. Another machine reaches
// it through an SSH tunnel. The library stays in sysop_web.cpp.
//
// Served: GET and HEAD of / (the page, with the BBS's name), /sysop.js and
// /sysop.css (its script and style), /xterm.js and /xterm.css (the callers'
// page's terminal), /font.ttf and /favicon.svg, with the callers' page's
// content security policy; and two WebSockets with the subprotocol
// "rumours-sysop", each only from the page's own origin and with a Host
// that names this machine (a page of another site, or a site's name
// pointed at 127.0.0.1, gets neither):
//
// - /board: a text message now and every kBoardSeconds with the board's
//   state, one JSON object: {"bbs":NAME, "first":N, "last":N,
//   "consoles":[the nodes whose console socket is there], "who":the control
//   socket's answer to who, or null with "whoError":TEXT when there was
//   none}. The page sends "kick N", or "kick N" LF TEXT with a message for
//   the caller, and is answered {"kick":N, "reply":the control socket's
//   answer}.
// - /node/N: the node's console as `doorhost watch` has it, 80 x 25: the
//   door's screen as binary messages. The page watches only until it sends
//   the binary message 1 (take the keyboard, from a `doorhost watch` too);
//   0 gives it up. Text messages are keys as a terminal sends them, passed
//   on only while the page has the keyboard. The socket closes when the
//   door ends.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Every how many seconds the board is sent again.
constexpr int kBoardSeconds = 2;

struct SysopWebSettings {
  std::string address;               // as --sysop-web gives it
  std::filesystem::path runtimeDir;  // the node consoles' and the control socket's
  std::filesystem::path xtermDir;    // empty: the copy built in
  std::string bbsNameUtf8;           // the page's title
  int firstNode = 1;
  int lastNode = 1;
};

// Where the page is served: a loopback address and port, or a Unix socket.
struct SysopWebAddress {
  enum class Kind { kLoopback, kUnix };
  Kind kind = Kind::kLoopback;
  std::string host;  // "127.0.0.1" or "::1" ("localhost" is 127.0.0.1)
  std::uint16_t port = 0;
  std::filesystem::path path;  // kUnix: absolute
};

// 127.0.0.1:PORT, [::1]:PORT, localhost:PORT or unix:/PATH (an absolute
// path short enough for a socket). False with a one-line error for anything
// else, another machine's address included.
bool ParseSysopWebAddress(std::string_view text, SysopWebAddress& address, std::string& error);
bool ParseSysopWebAddress(std::string_view text, std::string& error);

// Binds and listens, before the page's process starts: the descriptor, or -1
// and a one-line error. A Unix socket is made mode 0600 and belongs to the
// user that calls this, so serve calls it once it is its final user; a
// stale socket left at the path is replaced, a live one or another file is
// refused.
int OpenSysopWeb(const SysopWebSettings& settings, std::string& error);

// Serves the page on `listenFd` until SIGTERM (or until the process that
// started it ends), in a process of its own; then exits. A Unix socket's
// path is removed at the end.
[[noreturn]] void ServeSysopWeb(int listenFd, const SysopWebSettings& settings);

// Whether a connection's peer may see the page: on a Unix socket, a peer
// whose uid is this process's or root's; on a loopback TCP connection, one
// whose socket the kernel lists under such a uid. Refused is everything
// else, and whatever cannot be found out.
bool SysopPeerAllowed(int fd);

// Whether a request's Host header names this machine as a browser on it
// would: localhost, 127.0.0.1 or [::1], with or without a port.
bool SysopHostAllowed(std::string_view host);
