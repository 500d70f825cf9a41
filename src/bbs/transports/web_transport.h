#pragma once

// Callers from a web browser: one page with a terminal, its scripts, and a
// WebSocket that carries the call, all on one port. Each TCP connection is
// served in a process of its own, and a WebSocket on it runs its own call.
// The HTTP and WebSocket library stays in web_transport.cpp.
//
// Served: GET and HEAD of / (the page, with the BBS's name and the message
// cap), /page.js and /page.css (its script and style), /xterm.js and
// /xterm.css (the terminal), /font.ttf (a monospaced font with the
// box-drawing characters), /favicon.svg (also as /favicon.ico) and the
// WebSocket at /socket with the subprotocol "rumours". All of it is built
// into the program (a sysop may give another xterm.js, read once at start);
// every other path is 404, every other method 405, and nothing is read from
// disk after start. A request's headers must be in within kHeaderSeconds of
// the connection or of the answer before, and a connection that has no call
// ends after loginSeconds, so no request holds a place among the callers
// without a node for longer.
//
// The WebSocket is refused unless its Origin is one of the page's own
// (PageOrigins), so other sites' pages cannot call in with a visitor's
// browser, nor a site whose name was pointed at this host. A client's frames
// must be masked; a message in fragments is joined before it is taken.
// Pings are answered, and an idle connection is pinged and dropped when it
// does not answer.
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
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/settings/address_prefix.h"
#include "bbs/transports/caller_origin.h"

// How long a request's headers may take to arrive.
constexpr int kHeaderSeconds = 10;

struct WebSettings {
  // Shown as the page's title and heading.
  std::string bbsName = "Rumour door";
  // Where xterm.js and xterm.css are (directly or in lib/ and css/); empty
  // for the copy built into the program.
  std::filesystem::path xtermDir;
  // The longest message a browser may send; the page splits a paste into
  // messages below it.
  std::size_t maxMessageBytes = 4096;
  // The host serve listens on for the web, as given ("0.0.0.0", "::",
  // "127.0.0.1", "bbs.lan"): a name or an address a browser may use.
  std::string listenHost;
  // Further origins of the page, as browsers name them, such as
  // "https://bbs.example.org" behind a proxy. Load puts them in the form
  // NormaliseOrigin gives.
  std::vector<std::string> origins;
  // Proxies whose X-Forwarded-For names the browser; none: never believed.
  std::vector<AddressPrefix> trustedProxies;
  // How long a connection may go without a call.
  long loginSeconds = 120;
};

// Whether the program was built with xterm.js in it.
bool XtermBuiltIn();

// The content security policy of every page served: its files come from the
// page's own origin alone, and its script connects to nothing else.
extern const char kWebPageSecurity[];

// The bytes that the build embeds, as text; a text escaped for HTML (& < > ");
// every `mark` in a page filled in with `text`.
std::string Embedded(const unsigned char* bytes, std::size_t size);
std::string HtmlEscape(std::string_view text);
void FillIn(std::string& page, std::string_view mark, const std::string& text);

struct lws;
// Hands `bytes` to the web library as one write of the kind `protocol` (an
// lws_write_protocol), with the room the library wants in front of them;
// false when it took fewer.
bool WriteToLibrary(lws* wsi, std::string_view bytes, int protocol);
// Closes a WebSocket with `status` and `reason`: -1, for the callback to
// return.
int CloseWebSocket(lws* wsi, int status, std::string_view reason);

// xterm.js and xterm.css, read from `xtermDir` (directly or in lib/ and css/)
// or, when it is empty, the copies built in; `from` gets the file read (empty
// for the built-in copy). False with a one-line error when there is no
// browser build (see WebSite::Load).
bool LoadXterm(const std::filesystem::path& xtermDir, std::string& script, std::string& style,
               std::filesystem::path& from, std::string& error);

// The page and its files, read once in the listening process.
class WebSite {
 public:
  struct File {
    std::string contentType;
    std::string body;
  };

  // Takes xterm.js and xterm.css (built in, or read from settings.xtermDir)
  // and fills in the page. False with a one-line error when an origin in
  // settings.origins is not one, or there is no browser build of xterm.js:
  // the program was built without one, or the directory holds none (a module
  // stub such as Debian's libjs-xterm 3.8 ships cannot be loaded by a
  // browser).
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

// An origin as browsers write it in the Origin header: "http://" or
// "https://", a host name, an IPv4 address or an IPv6 one in brackets, and a
// port unless it is the scheme's own; no user, path, query or fragment (one
// "/" at the end is let pass). `origin` gets it with the scheme and host in
// lower case, an IPv6 address in its shortest form and the default port
// left out. False with a one-line `problem` for anything else, "null"
// included.
bool NormaliseOrigin(std::string_view text, std::string& origin, std::string& problem);

// The origins under which the page is served to a browser that reached it
// at `localAddress` (the connection's own address, as getnameinfo writes
// it) and `port`: http:// with settings.listenHost (unless it means every
// address), localhost, 127.0.0.1, [::1] and localAddress, each at the port;
// then settings.origins.
std::vector<std::string> PageOrigins(const WebSettings& settings, std::string_view localAddress,
                                     std::uint16_t port);

// Whether a WebSocket's Origin header names one of `pageOrigins`. A Host
// header says nothing here: a page whose name was pointed at this host sends
// its own name in both.
bool OriginAllowed(std::string_view origin, const std::vector<std::string>& pageOrigins);

// The browser's address for the call's log line: the peer's, unless the peer
// is one of `trustedProxies`; then the last address in `forwardedFor` (the
// X-Forwarded-For header), which that proxy added, and so on leftwards while
// the address found is a trusted proxy too. What is not an address ends the
// walk at the last address found.
std::string BrowserAddress(const std::string& peer, std::string_view forwardedFor,
                           const std::vector<AddressPrefix>& trustedProxies);

// The browser's bytes reach the library through a relay of the
// connection's own, which hands the library one request head at a time
// and, once the connection is a WebSocket, follows the frames: the library
// does not itself refuse a client's unmasked frames. These are the relay's
// two readers, each fed the bytes in whatever pieces they come.

// Where a request head ends: at its empty line, after CR LF or a bare LF.
class RequestHeadEnd {
 public:
  // The offset just past the head's end in `bytes`, the bytes before them
  // already taken; npos when it does not end in them. After an end the
  // next head starts.
  std::size_t Find(std::string_view bytes);

 private:
  bool lineStart_ = false;  // the last byte ended a line
  bool cr_ = false;         // and a CR has come since
};

// A WebSocket client's frames, header by header.
class ClientFrameCheck {
 public:
  // False once an unmasked frame's header has come (and from then on).
  bool Take(std::string_view bytes);

 private:
  enum class Part : std::uint8_t { kFirst, kLength, kLongLength, kMaskKey, kPayload };
  Part part_ = Part::kFirst;
  int lengthBytes_ = 0;  // of the 16- or 64-bit length, still to come
  int keyBytes_ = 0;     // of the mask key, still to come
  std::uint64_t payload_ = 0;
  bool unmasked_ = false;
};

// Serves one accepted TCP connection until it closes; meant for a process of
// its own (it installs the stop signals: a stop ends a running call as for
// telnet, with the host's goodbye). `origin` carries the peer and the
// admission callback; via is set here. `origin.admitted` is called exactly
// once: here when the connection ends without a call, else by the call. The
// socket is closed.
void ServeWebConnection(int fd, const WebSite& site, CallerOrigin origin,
                        const CallRunner& runCall);
