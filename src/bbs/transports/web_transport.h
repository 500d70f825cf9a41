#pragma once

// Callers from a web browser: one page with a terminal, its scripts, and a
// WebSocket that carries the call, all on one port. Each TCP connection is
// served in a process of its own, and a WebSocket on it runs its own call.
// The HTTP and WebSocket library stays in web_transport.cpp.
//
// Served: GET / (the page, with the BBS's name and the message cap),
// /xterm.js and /xterm.css (the terminal), /font.ttf (a monospaced font with
// the box-drawing characters), /favicon.svg (also as /favicon.ico) and the
// WebSocket at /socket with the subprotocol "rumours". All of it is built
// into the program (a sysop may give another xterm.js, read once at start);
// everything else is 404 and nothing is read from disk after start. The
// WebSocket is refused unless its Origin names the same host (and port) that
// the request was sent to, over http or https, so other sites' pages cannot
// call in with a visitor's browser. Pings are answered, and an idle
// connection is pinged and dropped when it does not answer.
//
// On the socket: the door's output goes to the browser as binary messages
// (UTF-8 once the session has found the terminal takes it); a text message
// to the browser is a notice for the page to show beside the terminal. Text
// messages from the browser are keys as the terminal sends them, one stream
// however they are split; a binary message is a control message: byte 1
// followed by columns and rows, 16 bits each, high byte first, is the window
// size, taken and not used (the call and the door draw for 80 x 25). A
// message longer than the cap is left out whole and the browser is sent a
// notice; the call goes on. The call runs on a thread of the connection's
// process with a raw local line (call_thread.h).
//
// Both ways the connection moves only as fast as its slower side: the call's
// output is read when the last piece has gone to the browser, and the
// browser's keys are read while the call's socket pair has room for them.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/transports/caller_origin.h"

struct WebSettings {
  // Shown as the page's title and heading.
  std::string bbsName = "Rumour door";
  // Where xterm.js and xterm.css are (directly or in lib/ and css/); empty
  // for the copy built into the program.
  std::filesystem::path xtermDir;
  // The longest message a browser may send; the page splits a paste into
  // messages below it.
  std::size_t maxMessageBytes = 4096;
};

// Whether the program was built with xterm.js in it.
bool XtermBuiltIn();

// The page and its files, read once in the listening process.
class WebSite {
 public:
  struct File {
    std::string contentType;
    std::string body;
  };

  // Takes xterm.js and xterm.css (built in, or read from settings.xtermDir)
  // and fills in the page. False with a one-line error when there is no
  // browser build of xterm.js: the program was built without one, or the
  // directory holds none (a module stub such as Debian's libjs-xterm 3.8
  // ships cannot be loaded by a browser).
  bool Load(const WebSettings& settings, std::string& error);

  // The file served at a request path, or nullptr.
  const File* Find(std::string_view path) const;
  const WebSettings& settings() const { return settings_; }
  // Where xterm.js was read from; empty for the copy built in.
  const std::filesystem::path& xtermFile() const { return xtermFile_; }

 private:
  WebSettings settings_;
  std::filesystem::path xtermFile_;
  std::map<std::string, File, std::less<>> files_;
};

// Whether a WebSocket's Origin header is the page's own origin for a request
// sent to `host` (the Host header): "http://HOST" or "https://HOST", the host
// compared without regard to case. An empty Origin is refused.
bool SameOrigin(std::string_view origin, std::string_view host);

// Serves one accepted TCP connection until it closes; meant for a process of
// its own (it installs the stop signals: a stop ends a running call as for
// telnet, with the host's goodbye). `origin` carries the peer and the
// admission callback; via is set here. `origin.admitted` is called exactly
// once: here when the connection ends without a call, else by the call. The
// socket is closed.
void ServeWebConnection(int fd, const WebSite& site, CallerOrigin origin,
                        const CallRunner& runCall);
