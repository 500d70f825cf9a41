#include "bbs/transports/web_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bbs/store/call_state.h"
#include "bbs/store/sysop_messages.h"
#include "bbs/transports/call_thread.h"
#include "bbs/transports/stop_signals.h"

namespace fs = std::filesystem;

// The page and its files, compiled in (cmake/transports.cmake). A file that
// was not found at build time has size 0.
extern const unsigned char kWebPage[];
extern const std::size_t kWebPageSize;
extern const unsigned char kWebScript[];
extern const std::size_t kWebScriptSize;
extern const unsigned char kWebStyle[];
extern const std::size_t kWebStyleSize;
extern const unsigned char kWebIcon[];
extern const std::size_t kWebIconSize;
extern const unsigned char kXtermJs[];
extern const std::size_t kXtermJsSize;
extern const unsigned char kXtermCss[];
extern const std::size_t kXtermCssSize;
extern const unsigned char kWebFont[];
extern const std::size_t kWebFontSize;

namespace {

constexpr std::size_t kWriteChunk = 16384;
// The call's output is read a piece at a time, and the next piece only once
// the last has been handed to the connection, so what waits for a slow
// browser is a piece here, at most one in the library and the connection's
// send buffer; the rest stays in the call's socket pair, where the door sees
// its line is full.
constexpr std::size_t kOutputPiece = 4096;
// The connection's send buffer once it carries a call (the kernel doubles
// it for its own bookkeeping): about 10 KB of output ahead of a slow browser's
// Ctrl-C, and still some 150 KB a second to a browser 100 ms away, many
// screens a second. The page's files load with the system's own size.
constexpr int kCallSendBufferBytes = 8 * 1024;
// The socket pair between the relay and the library, each way.
constexpr int kRelayBufferBytes = 4 * 1024;
// A browser build of xterm.js is hundreds of kilobytes; a module stub is tiny.
constexpr std::uintmax_t kMinXtermBytes = 50 * 1024;

// What a request with another method than GET or HEAD is told, CONNECT
// included; the connection closes after it, with whatever body it had.
const char kOnlyGetAndHead[] = "Only GET and HEAD are answered here.\n";
const char kNotFound[] = "Not found.\n";

bool ReadWholeFile(const fs::path& path, std::string& body) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  body = text.str();
  return static_cast<bool>(in) || in.eof();
}

// xterm.js directly in `dir` or in its lib/, xterm.css beside it or in css/.
bool FindXterm(const fs::path& dir, fs::path& js, fs::path& css) {
  std::error_code ignored;
  for (const fs::path& candidate : {dir / "xterm.js", dir / "lib" / "xterm.js"}) {
    if (fs::is_regular_file(candidate, ignored) &&
        fs::file_size(candidate, ignored) >= kMinXtermBytes) {
      js = candidate;
      break;
    }
  }
  for (const fs::path& candidate : {dir / "xterm.css", dir / "css" / "xterm.css"}) {
    if (fs::is_regular_file(candidate, ignored)) {
      css = candidate;
      break;
    }
  }
  return !js.empty() && !css.empty();
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsIpAddress(const std::string& text) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// Whether `host` is the address that means every address of the machine.
bool IsEveryAddress(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return v4.s_addr == INADDR_ANY;
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

// A host name as it stands in a URL once a browser has put it in ASCII.
bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '-' || ch == '.' || ch == '_';
  });
}

struct WebConnection;

// A timer of the connection's; the owner is found from the library's list
// entry, which comes first.
struct Deadline {
  lws_sorted_usec_list_t entry{};
  WebConnection* owner = nullptr;
};

// Between the browser's TCP connection and the library's end of a socket
// pair (web_transport.h). The browser's bytes wait here while the library
// cannot take them, and it is not read meanwhile; the library's answers go
// to the browser a piece at a time.
struct Relay {
  enum class Mode : std::uint8_t {
    kHead,     // a request head is passed on
    kVerdict,  // the head has gone: nothing more until the library has
               // taken it as a request or a WebSocket
    kFrames,   // a WebSocket: frames, each header checked
  };
  int browserFd = -1;
  int innerFd = -1;  // the relay's end of the pair
  lws* browser = nullptr;
  lws* inner = nullptr;
  Mode mode = Mode::kHead;
  RequestHeadEnd head;
  ClientFrameCheck frames;
  std::string up;    // from the browser, not yet taken by the library
  std::string down;  // from the library, not yet taken by the browser
  bool browserEnded = false;
  bool libraryEnded = false;
  bool refused = false;  // an unmasked frame came: the browser is read no more
};

// One TCP connection's state; the process serves only this one.
struct WebConnection {
  const WebSite* site = nullptr;
  CallerOrigin origin;
  const CallRunner* runCall = nullptr;
  lws_context* context = nullptr;
  lws* tcp = nullptr;      // the adopted connection, HTTP first, maybe a WebSocket later
  lws* socket = nullptr;   // the same connection once it is a WebSocket
  lws* callWsi = nullptr;  // the transport's end of the call's socket pair
  Relay relay;
  bool done = false;
  bool handedOver = false;
  bool unmasked = false;  // the WebSocket is to close with a protocol error
  bool callGone = false;
  bool callPaused = false;    // not reading the call's output: a piece waits for the browser
  bool socketPaused = false;  // not reading the browser: keys wait for the call
  CallThread call;
  std::string toBrowser;  // at most one piece of the call's output
  std::string toCall;     // keys the call's socket pair had no room for yet
  std::string notice;     // a text message for the page to show
  std::string message;    // the browser's message being received, up to the cap
  bool skipping = false;  // the message being received is over the cap
  // The HTTP response being sent: one of the site's files, or `reply`.
  const WebSite::File* file = nullptr;
  std::size_t fileOffset = 0;
  WebSite::File reply;
  bool headOnly = false;    // HEAD: the headers without the body
  bool closeAfter = false;  // the connection ends with this response
  // The origins a WebSocket may come from (PageOrigins).
  std::vector<std::string> pageOrigins;
  // The next request's headers are due; the connection has a while to
  // start a call.
  Deadline headersDue;
  Deadline callDue;
  // After the library has let the connection go, the relay's last bytes
  // have a while to reach the browser.
  Deadline lastBytesDue;
};

WebConnection& ConnectionOf(lws* wsi) {
  return *static_cast<WebConnection*>(lws_context_user(lws_get_context(wsi)));
}

// Ends the service loop. The library may be about to wait for its next
// timer, minutes away when the end came from a timer of its own, so its
// wait is cut short.
void Finish(WebConnection& c) {
  c.done = true;
  lws_cancel_service(c.context);
}

std::string Header(lws* wsi, lws_token_indexes token) {
  int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || length > 1024) return {};
  std::string value(static_cast<std::size_t>(length) + 1, '\0');
  int copied = lws_hdr_copy(wsi, value.data(), length + 1, token);
  if (copied < 0) return {};
  value.resize(static_cast<std::size_t>(copied));
  return value;
}

// A connection that has not started a call by a deadline is closed: it
// holds a place among the callers without a node.
void EndWithoutCall(lws_sorted_usec_list_t* entry) {
  WebConnection& c = *reinterpret_cast<Deadline*>(entry)->owner;
  if (!c.handedOver) Finish(c);
}

void FinishNow(lws_sorted_usec_list_t* entry) {
  Finish(*reinterpret_cast<Deadline*>(entry)->owner);
}

// The library has sent its last: what is on its way goes to the browser,
// whose connection is then closed as Hangup does.
void CloseRelay(WebConnection& c) {
  Relay& r = c.relay;
  shutdown(r.browserFd, SHUT_WR);
  char discard[512];
  while (recv(r.browserFd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
  Finish(c);
}

void ReadBrowser(Relay& r) {
  if (r.browser != nullptr) {
    lws_rx_flow_control(r.browser, r.up.empty() && !r.browserEnded && !r.refused ? 1 : 0);
  }
}

// Passes what the browser sent on to the library, as much as the pair
// takes, and no further than the end of a request head until the library
// has said what the request was.
void PumpUp(WebConnection& c) {
  Relay& r = c.relay;
  while (!r.up.empty() && r.mode != Relay::Mode::kVerdict) {
    std::size_t limit = r.up.size();
    bool headEnds = false;
    if (r.mode == Relay::Mode::kHead) {
      RequestHeadEnd probe = r.head;
      const std::size_t end = probe.Find(r.up);
      headEnds = end != std::string_view::npos;
      if (headEnds) limit = end;
    }
    const ssize_t sent = send(r.innerFd, r.up.data(), limit, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (r.inner != nullptr) lws_callback_on_writable(r.inner);
      break;
    }
    if (sent <= 0) {
      r.up.clear();  // the library has let go of the connection
      break;
    }
    const auto taken = static_cast<std::size_t>(sent);
    if (r.mode == Relay::Mode::kHead) {
      r.head.Find(std::string_view(r.up).substr(0, taken));
      if (headEnds && taken == limit) r.mode = Relay::Mode::kVerdict;
    }
    r.up.erase(0, taken);
  }
  if (r.browserEnded && r.up.empty()) shutdown(r.innerFd, SHUT_WR);
  ReadBrowser(r);
}

// The library has taken a request head as a request: the next may come.
void RequestTaken(WebConnection& c) {
  if (c.relay.mode != Relay::Mode::kVerdict) return;
  c.relay.mode = Relay::Mode::kHead;
  PumpUp(c);
}

// A client's frames must be masked. The library is told to close the
// WebSocket with a protocol error, and nothing more from the browser
// reaches it.
void RefuseUnmasked(WebConnection& c) {
  c.relay.refused = true;
  c.relay.up.clear();
  ReadBrowser(c.relay);
  c.unmasked = true;
  if (c.socket != nullptr) lws_callback_on_writable(c.socket);
}

// The library's answer has become a WebSocket: frames from here on.
void FramesBegin(WebConnection& c) {
  c.relay.mode = Relay::Mode::kFrames;
  if (!c.relay.frames.Take(c.relay.up)) {
    RefuseUnmasked(c);
    return;
  }
  PumpUp(c);
}

// Sends the library's bytes on to the browser; the library's end is read
// again once they have gone.
void PumpDown(WebConnection& c) {
  Relay& r = c.relay;
  while (!r.down.empty()) {
    const ssize_t sent =
        send(r.browserFd, r.down.data(), r.down.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (r.browser != nullptr) lws_callback_on_writable(r.browser);
      return;
    }
    if (sent <= 0) {
      Finish(c);  // the browser has gone
      return;
    }
    r.down.erase(0, static_cast<std::size_t>(sent));
  }
  if (r.libraryEnded) {
    CloseRelay(c);
    return;
  }
  if (r.inner != nullptr) lws_rx_flow_control(r.inner, 1);
}

// The library's connection is gone; the relay sees its end of the pair
// close and ends the connection once the last bytes have gone.
void LibraryLetGo(WebConnection& c) {
  lws_sul_schedule(c.context, 0, &c.lastBytesDue.entry, FinishNow, 5 * LWS_US_PER_SEC);
}

void AwaitHeaders(WebConnection& c) {
  lws_sul_schedule(lws_get_context(c.tcp), 0, &c.headersDue.entry, EndWithoutCall,
                   kHeaderSeconds * LWS_US_PER_SEC);
}

void HeadersIn(WebConnection& c) {
  lws_sul_cancel(&c.headersDue.entry);
}

// Writes nothing more to the library's connection: the relay sees the end,
// passes the answer on and closes the browser's connection after it.
void Hangup(lws* wsi) {
  int fd = lws_get_socket_fd(wsi);
  shutdown(fd, SHUT_WR);
  char discard[512];
  while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
}

// The end of a response: the connection waits for the next request, or
// closes after an answer that said it would.
int ResponseSent(lws* wsi, WebConnection& c) {
  c.file = nullptr;
  if (c.closeAfter) {
    Hangup(wsi);
    return -1;
  }
  if (lws_http_transaction_completed(wsi) != 0) return -1;
  AwaitHeaders(c);
  return 0;
}

int SendFileChunk(lws* wsi, WebConnection& c) {
  if (c.file == nullptr) return 0;
  std::size_t left = c.file->body.size() - c.fileOffset;
  std::size_t size = std::min(left, kWriteChunk);
  bool last = size == left;
  if (!WriteToLibrary(wsi, std::string_view(c.file->body).substr(c.fileOffset, size),
                      last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP)) {
    return -1;
  }
  c.fileOffset += size;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  return ResponseSent(wsi, c);
}

// The library keeps a request's path under its method's own header.
enum class Method { kGet, kHead, kOther };

Method MethodOf(lws* wsi) {
  if (lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0) return Method::kGet;
  if (lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0) return Method::kHead;
  return Method::kOther;
}

int StartResponse(lws* wsi, WebConnection& c, const char* uri) {
  HeadersIn(c);
  RequestTaken(c);
  std::string_view path = uri != nullptr ? uri : "";
  const Method method = MethodOf(wsi);
  c.headOnly = method == Method::kHead;
  c.closeAfter = method == Method::kOther;
  c.file = method == Method::kOther ? nullptr : c.site->Find(path);
  int status = HTTP_STATUS_OK;
  if (c.file == nullptr) {
    status = method == Method::kOther ? HTTP_STATUS_METHOD_NOT_ALLOWED : HTTP_STATUS_NOT_FOUND;
    c.reply = WebSite::File{"text/plain; charset=utf-8",
                            method == Method::kOther ? kOnlyGetAndHead : kNotFound};
    c.file = &c.reply;
  }
  unsigned char buffer[LWS_PRE + 2048];
  unsigned char* start = buffer + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = buffer + sizeof buffer - 1;
  auto add = [&](const char* name, const char* value) {
    return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                       reinterpret_cast<const unsigned char*>(value),
                                       static_cast<int>(std::strlen(value)), &p, end) == 0;
  };
  bool ok =
      lws_add_http_common_headers(wsi, static_cast<unsigned int>(status),
                                  c.file->contentType.c_str(), c.file->body.size(), &p, end) == 0 &&
      add("cache-control:", "no-cache") && add("x-content-type-options:", "nosniff") &&
      add("content-security-policy:", kWebPageSecurity) && add("referrer-policy:", "no-referrer") &&
      (status != HTTP_STATUS_METHOD_NOT_ALLOWED || add("allow:", "GET, HEAD")) &&
      (!c.closeAfter || add("connection:", "close")) &&
      lws_finalize_write_http_header(wsi, start, &p, end) == 0;
  if (!ok) return -1;
  c.fileOffset = 0;
  if (c.headOnly) return ResponseSent(wsi, c);
  // A short answer goes at once: the library does not call back for
  // writing while a request's body is still coming.
  if (c.file == &c.reply) return SendFileChunk(wsi, c);
  lws_callback_on_writable(wsi);
  return 0;
}

// The library takes CONNECT as the start of a tunnel and hands the bare
// connection over, where it would wait for ever: it is answered as the
// other methods are, and closed.
int RefuseTunnel(lws* wsi) {
  const std::string body = kOnlyGetAndHead;
  const std::string answer =
      "HTTP/1.1 405 Method Not Allowed\r\n"
      "Allow: GET, HEAD\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  WriteToLibrary(wsi, answer, LWS_WRITE_RAW);
  Hangup(wsi);
  return -1;
}

int HttpCallback(lws* wsi, lws_callback_reasons reason, void*, void* in, std::size_t) {
  WebConnection& c = ConnectionOf(wsi);
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return StartResponse(wsi, c, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      return SendFileChunk(wsi, c);
    case LWS_CALLBACK_RAW_ADOPT:
      lws_callback_on_writable(wsi);
      return 0;
    case LWS_CALLBACK_RAW_WRITEABLE:
      return RefuseTunnel(wsi);
    case LWS_CALLBACK_RAW_RX:
    case LWS_CALLBACK_RAW_CLOSE:
      return 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      // A WebSocket without the call's subprotocol lands here: refused.
      return 1;
    case LWS_CALLBACK_WSI_DESTROY:
      if (wsi == c.tcp) LibraryLetGo(c);
      return 0;
    default:
      return lws_callback_http_dummy(wsi, reason, nullptr, in, 0);
  }
}

// Writes what keys the socket pair takes without waiting. While some are
// left, the browser is not read (its keys wait in its own connection) and
// the rest goes when the pair has room. False once the call has gone.
bool FeedCall(WebConnection& c) {
  while (!c.toCall.empty() && c.call.running()) {
    ssize_t sent = send(c.call.fd(), c.toCall.data(), c.toCall.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (sent <= 0) {
      c.toCall.clear();
      return false;
    }
    c.toCall.erase(0, static_cast<std::size_t>(sent));
    NoteCallerInput();
  }
  if (!c.call.running()) c.toCall.clear();
  const bool waiting = !c.toCall.empty();
  if (waiting && c.callWsi != nullptr) lws_callback_on_writable(c.callWsi);
  if (waiting != c.socketPaused && c.socket != nullptr) {
    c.socketPaused = waiting;
    lws_rx_flow_control(c.socket, waiting ? 0 : 1);
  }
  return c.call.running();
}

// Keys go to the call as they are. The one control message there is, the
// window size, needs no answer: nothing in the call or the door reads it.
void HandleMessage(WebConnection& c, bool binary) {
  if (binary || !c.call.running()) return;
  c.toCall += c.message;
  if (!FeedCall(c)) {
    c.callGone = true;
    if (c.socket != nullptr) lws_callback_on_writable(c.socket);
  }
}

// A message over the cap is left out whole, and the page is told: a piece
// of a paste, cut anywhere, could end inside a character or an escape
// sequence, and a caller should not lose the call over a paste. The page
// splits what it sends below the cap, so this is for other clients.
void LeaveOutMessage(WebConnection& c) {
  c.notice = "Left out: more than " + std::to_string(c.site->settings().maxMessageBytes) +
             " bytes in one message";
  if (c.socket != nullptr) lws_callback_on_writable(c.socket);
}

bool StartCall(lws* wsi, WebConnection& c) {
  c.origin.peer = BrowserAddress(c.origin.peer, Header(wsi, WSI_TOKEN_X_FORWARDED_FOR),
                                 c.site->settings().trustedProxies);
  std::string error;
  if (!c.call.Start(c.origin, *c.runCall, error)) {
    TellSysop(SysopLevel::kError, "doorhost serve: web from " + c.origin.peer + ": " + error);
    return false;
  }
  c.handedOver = true;
  int sendBuffer = kCallSendBufferBytes;
  setsockopt(c.relay.browserFd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  lws_sock_file_fd_type fd{};
  // Close-on-exec like every descriptor here: a door must not inherit it.
  fd.filefd = fcntl(c.call.fd(), F_DUPFD_CLOEXEC, 0);
  c.callWsi =
      lws_adopt_descriptor_vhost(lws_get_vhost(wsi), LWS_ADOPT_RAW_FILE_DESC, fd, "call", nullptr);
  return c.callWsi != nullptr;
}

// One message per call, as the library asks: a notice first, then the
// waiting piece of output, after which the call's output is read again.
int SendOutput(lws* wsi, WebConnection& c) {
  if (c.unmasked) {
    return CloseWebSocket(wsi, LWS_CLOSE_STATUS_PROTOCOL_ERR, "unmasked frame");
  }
  if (!c.notice.empty() || !c.toBrowser.empty()) {
    const bool notice = !c.notice.empty();
    std::string& from = notice ? c.notice : c.toBrowser;
    if (!WriteToLibrary(wsi, from, notice ? LWS_WRITE_TEXT : LWS_WRITE_BINARY)) return -1;
    from.clear();
  }
  if (!c.notice.empty() || !c.toBrowser.empty()) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  if (c.callPaused && c.callWsi != nullptr) {
    c.callPaused = false;
    lws_rx_flow_control(c.callWsi, 1);
  }
  if (c.callGone) return CloseWebSocket(wsi, LWS_CLOSE_STATUS_NORMAL, "call ended");
  return 0;
}

int SocketCallback(lws* wsi, lws_callback_reasons reason, void*, void* in, std::size_t len) {
  WebConnection& c = ConnectionOf(wsi);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      // One call per connection, on the socket's own path, from the page's
      // own origin.
      HeadersIn(c);
      if (c.socket != nullptr || c.handedOver) return 1;
      if (Header(wsi, WSI_TOKEN_GET_URI) != "/socket") return 1;
      return OriginAllowed(Header(wsi, WSI_TOKEN_ORIGIN), c.pageOrigins) ? 0 : 1;
    }
    case LWS_CALLBACK_ESTABLISHED:
      c.socket = wsi;
      FramesBegin(c);
      return StartCall(wsi, c) ? 0 : -1;
    case LWS_CALLBACK_RECEIVE: {
      const std::size_t cap = c.site->settings().maxMessageBytes;
      std::size_t coming = lws_remaining_packet_payload(wsi);
      bool last = lws_is_final_fragment(wsi) && coming == 0;
      if (!c.skipping && c.message.size() + len + coming > cap) {
        c.skipping = true;
        c.message.clear();
      }
      if (c.skipping) {
        if (last) {
          c.skipping = false;
          LeaveOutMessage(c);
        }
        return 0;
      }
      c.message.append(static_cast<const char*>(in), len);
      if (last) {
        HandleMessage(c, lws_frame_is_binary(wsi) != 0);
        c.message.clear();
      }
      return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return SendOutput(wsi, c);
    case LWS_CALLBACK_CLOSED:
      c.socket = nullptr;
      Finish(c);
      return 0;
    case LWS_CALLBACK_WSI_DESTROY:
      if (wsi == c.tcp) LibraryLetGo(c);
      return 0;
    default:
      return 0;
  }
}

// The call's end of things: its output, a piece at a time, toward the
// browser, and the keys that waited for room in the socket pair.
// The relay's two ends: the browser's connection, and the relay's end of
// the pair whose other end is the library's connection.
int BrowserCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  WebConnection& c = ConnectionOf(wsi);
  Relay& r = c.relay;
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
      if (!r.up.empty() || r.browserEnded || r.refused) return 0;
      char buffer[kWriteChunk];
      const ssize_t got = recv(r.browserFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
      if (got <= 0) {
        r.browserEnded = true;
      } else {
        const std::string_view bytes(buffer, static_cast<std::size_t>(got));
        if (r.mode == Relay::Mode::kFrames && !r.frames.Take(bytes)) {
          RefuseUnmasked(c);
          return 0;
        }
        r.up.assign(bytes);
      }
      PumpUp(c);
      return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      PumpDown(c);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      r.browser = nullptr;
      Finish(c);
      return 0;
    default:
      return 0;
  }
}

int RelayCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  WebConnection& c = ConnectionOf(wsi);
  Relay& r = c.relay;
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
      if (!r.down.empty() || r.libraryEnded) return 0;
      char buffer[kOutputPiece];
      const ssize_t got = recv(r.innerFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
      if (got <= 0) {
        r.libraryEnded = true;
      } else {
        r.down.assign(buffer, static_cast<std::size_t>(got));
      }
      lws_rx_flow_control(wsi, 0);
      PumpDown(c);
      return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      PumpUp(c);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      r.inner = nullptr;
      return 0;
    default:
      return 0;
  }
}

int CallCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  WebConnection& c = ConnectionOf(wsi);
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
      if (!c.toBrowser.empty()) return 0;  // read again once this piece has gone
      char buffer[kOutputPiece];
      ssize_t got = recv(lws_get_socket_fd(wsi), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
      if (got <= 0) {
        c.callGone = true;
        if (c.socket != nullptr) lws_callback_on_writable(c.socket);
        return -1;
      }
      c.toBrowser.assign(buffer, static_cast<std::size_t>(got));
      c.callPaused = true;
      lws_rx_flow_control(wsi, 0);
      if (c.socket != nullptr) lws_callback_on_writable(c.socket);
      return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      if (!FeedCall(c)) {
        c.callGone = true;
        if (c.socket != nullptr) lws_callback_on_writable(c.socket);
      }
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      c.callWsi = nullptr;
      c.callGone = true;
      if (c.socket != nullptr) lws_callback_on_writable(c.socket);
      return 0;
    default:
      return 0;
  }
}

// A connection without a call ends at a stop signal. A running call sees
// the stop itself (it says goodbye and ends, and the socket closes after
// it), so the loop only stops watching: the byte in the pipe is left for the
// call's own waits to wake on.
int StopCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  WebConnection& c = ConnectionOf(wsi);
  if (reason != LWS_CALLBACK_RAW_RX_FILE) return 0;
  if (!StopRequested()) {
    char byte;
    if (read(lws_get_socket_fd(wsi), &byte, 1) < 0 && errno != EAGAIN && errno != EINTR) return -1;
    return 0;
  }
  if (!c.call.running()) Finish(c);
  return -1;
}

const lws_protocols kProtocols[] = {
    {"http", HttpCallback, 0, 0, 0, nullptr, 0},
    {"rumours", SocketCallback, 0, 0, 0, nullptr, 0},
    {"call", CallCallback, 0, 0, 0, nullptr, 0},
    {"stop", StopCallback, 0, 0, 0, nullptr, 0},
    {"browser", BrowserCallback, 0, 0, 0, nullptr, 0},
    {"relay", RelayCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

// ws: and wss: of the page's own origin count as 'self'.
const char kWebPageSecurity[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

std::string Embedded(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

void FillIn(std::string& page, std::string_view mark, const std::string& text) {
  for (std::size_t at = page.find(mark); at != std::string::npos;
       at = page.find(mark, at + text.size())) {
    page.replace(at, mark.size(), text);
  }
}

bool WriteToLibrary(lws* wsi, std::string_view bytes, int protocol) {
  std::vector<unsigned char> buffer(LWS_PRE + bytes.size());
  std::memcpy(buffer.data() + LWS_PRE, bytes.data(), bytes.size());
  return lws_write(wsi, buffer.data() + LWS_PRE, bytes.size(),
                   static_cast<lws_write_protocol>(protocol)) >= static_cast<int>(bytes.size());
}

int CloseWebSocket(lws* wsi, int status, std::string_view reason) {
  std::string text(reason);
  lws_close_reason(wsi, static_cast<lws_close_status>(status),
                   reinterpret_cast<unsigned char*>(text.data()), text.size());
  return -1;
}

bool XtermBuiltIn() {
  return kXtermJsSize >= kMinXtermBytes && kXtermCssSize > 0;
}

bool WebSite::Load(const WebSettings& settings, std::string& error) {
  settings_ = settings;
  files_.clear();
  xtermFile_.clear();
  for (std::string& origin : settings_.origins) {
    std::string normal, problem;
    if (!NormaliseOrigin(origin, normal, problem)) {
      error = "--web-origin \"" + origin + "\": " + problem;
      return false;
    }
    origin = normal;
  }
  File script{"application/javascript; charset=utf-8", {}};
  File style{"text/css; charset=utf-8", {}};
  if (!LoadXterm(settings.xtermDir, script.body, style.body, xtermFile_, error)) return false;

  std::string page = Embedded(kWebPage, kWebPageSize);
  FillIn(page, "{{BBS_NAME}}", HtmlEscape(settings.bbsName));
  FillIn(page, "{{MAX_MESSAGE}}", std::to_string(settings.maxMessageBytes));
  files_["/"] = File{"text/html; charset=utf-8", page};
  files_["/index.html"] = files_["/"];
  files_["/page.js"] =
      File{"application/javascript; charset=utf-8", Embedded(kWebScript, kWebScriptSize)};
  files_["/page.css"] = File{"text/css; charset=utf-8", Embedded(kWebStyle, kWebStyleSize)};
  // The page names its icon; a browser that asks by the old name gets it too.
  files_["/favicon.svg"] = File{"image/svg+xml", Embedded(kWebIcon, kWebIconSize)};
  files_["/favicon.ico"] = files_["/favicon.svg"];
  files_["/xterm.js"] = std::move(script);
  files_["/xterm.css"] = std::move(style);
  // Without a font built in the page falls back to the browser's own.
  if (kWebFontSize > 0) files_["/font.ttf"] = File{"font/ttf", Embedded(kWebFont, kWebFontSize)};
  return true;
}

bool LoadXterm(const fs::path& xtermDir, std::string& script, std::string& style, fs::path& from,
               std::string& error) {
  from.clear();
  if (!xtermDir.empty()) {
    fs::path js, css;
    if (!FindXterm(xtermDir, js, css)) {
      error = "no browser build of xterm.js and xterm.css in " + xtermDir.string() +
              " (xterm 5 from npm has lib/xterm.js and css/xterm.css)";
      return false;
    }
    if (!ReadWholeFile(js, script) || !ReadWholeFile(css, style)) {
      error = "cannot read " + js.string() + " or " + css.string();
      return false;
    }
    from = js;
    return true;
  }
  if (!XtermBuiltIn()) {
    error =
        "this doorhost was built without xterm.js for the web page: run scripts/install-deps.sh "
        "(npm ci in src/bbs/transports/web) and build again, or give --web-xterm DIR";
    return false;
  }
  script = Embedded(kXtermJs, kXtermJsSize);
  style = Embedded(kXtermCss, kXtermCssSize);
  return true;
}

const WebSite::File* WebSite::Find(std::string_view path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

bool NormaliseOrigin(std::string_view text, std::string& origin, std::string& problem) {
  const std::string lowered = Lower(text);
  std::string_view rest = lowered;
  std::string_view scheme;
  for (std::string_view candidate : {"http://", "https://"}) {
    if (rest.substr(0, candidate.size()) == candidate) scheme = candidate;
  }
  if (scheme.empty()) {
    problem = "not http:// or https://";
    return false;
  }
  rest.remove_prefix(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    problem = "an origin has no path, query or fragment";
    return false;
  }
  if (rest.find('@') != std::string_view::npos) {
    problem = "an origin names no user";
    return false;
  }
  std::string host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    in6_addr address{};
    char shortest[INET6_ADDRSTRLEN];
    if (close == std::string_view::npos ||
        inet_pton(AF_INET6, std::string(rest.substr(1, close - 1)).c_str(), &address) != 1 ||
        inet_ntop(AF_INET6, &address, shortest, sizeof shortest) == nullptr) {
      problem = "not an IPv6 address in brackets";
      return false;
    }
    host = "[" + std::string(shortest) + "]";
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      problem = "something after the address that is not :PORT";
      return false;
    }
  } else {
    host = std::string(rest.substr(0, rest.find(':')));
    rest.remove_prefix(host.size());
    if (!IsHostName(host)) {
      problem = host.empty() ? "no host" : "\"" + host + "\" is not a host name or address";
      return false;
    }
  }
  if (!rest.empty()) {
    port = rest.substr(1);
    const bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    const long number = digits ? std::stol(std::string(port)) : 0;
    if (number < 1 || number > 65535) {
      problem = "the port is not a number from 1 to 65535";
      return false;
    }
    port = rest.substr(1 + port.find_first_not_of('0'));
  }
  const bool defaultPort =
      (scheme == "http://" && port == "80") || (scheme == "https://" && port == "443");
  origin = std::string(scheme) + host;
  if (!port.empty() && !defaultPort) origin += ":" + std::string(port);
  return true;
}

std::vector<std::string> PageOrigins(const WebSettings& settings, std::string_view localAddress,
                                     std::uint16_t port) {
  std::vector<std::string> hosts;
  if (!settings.listenHost.empty() && !IsEveryAddress(settings.listenHost)) {
    hosts.push_back(settings.listenHost);
  }
  hosts.insert(hosts.end(), {"localhost", "127.0.0.1", "::1"});
  // A dual-stack socket gives an IPv4 browser's address in IPv6 form; the
  // browser names it as it typed it.
  std::string local(localAddress);
  if (local.rfind("::ffff:", 0) == 0 && local.find('.') != std::string::npos) local.erase(0, 7);
  if (!local.empty()) hosts.push_back(local);

  std::vector<std::string> origins;
  auto add = [&origins](const std::string& text) {
    std::string origin, problem;
    if (NormaliseOrigin(text, origin, problem) &&
        std::find(origins.begin(), origins.end(), origin) == origins.end()) {
      origins.push_back(origin);
    }
  };
  for (const std::string& host : hosts) {
    const bool ipv6 = host.find(':') != std::string::npos;
    add("http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port));
  }
  for (const std::string& origin : settings.origins) add(origin);
  return origins;
}

bool OriginAllowed(std::string_view origin, const std::vector<std::string>& pageOrigins) {
  std::string normal, problem;
  if (!NormaliseOrigin(origin, normal, problem)) return false;
  return std::find(pageOrigins.begin(), pageOrigins.end(), normal) != pageOrigins.end();
}

std::string BrowserAddress(const std::string& peer, std::string_view forwardedFor,
                           const std::vector<AddressPrefix>& trustedProxies) {
  std::string address = peer;
  std::string_view rest = forwardedFor;
  while (!rest.empty() && AnyPrefixMatches(trustedProxies, address)) {
    const std::size_t comma = rest.rfind(',');
    const std::string entry(
        Trimmed(comma == std::string_view::npos ? rest : rest.substr(comma + 1)));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    if (!IsIpAddress(entry)) break;
    address = entry;
  }
  return address;
}

std::size_t RequestHeadEnd::Find(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const char ch = bytes[at];
    if (lineStart_ && ch == '\n') {
      lineStart_ = false;
      cr_ = false;
      return at + 1;
    }
    if (lineStart_ && ch == '\r' && !cr_) {
      cr_ = true;
      continue;
    }
    lineStart_ = ch == '\n';
    cr_ = false;
  }
  return std::string_view::npos;
}

bool ClientFrameCheck::Take(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size() && !unmasked_;) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    switch (part_) {
      case Part::kFirst:
        part_ = Part::kLength;
        ++at;
        break;
      case Part::kLength:
        if ((byte & 0x80) == 0) {
          unmasked_ = true;
          break;
        }
        payload_ = byte & 0x7f;
        lengthBytes_ = payload_ == 126 ? 2 : payload_ == 127 ? 8 : 0;
        if (lengthBytes_ > 0) payload_ = 0;
        keyBytes_ = 4;
        part_ = lengthBytes_ > 0 ? Part::kLongLength : Part::kMaskKey;
        ++at;
        break;
      case Part::kLongLength:
        payload_ = (payload_ << 8) | byte;
        ++at;
        if (--lengthBytes_ == 0) part_ = Part::kMaskKey;
        break;
      case Part::kMaskKey:
        ++at;
        if (--keyBytes_ == 0) part_ = payload_ > 0 ? Part::kPayload : Part::kFirst;
        break;
      case Part::kPayload: {
        const std::uint64_t skipped = std::min<std::uint64_t>(payload_, bytes.size() - at);
        payload_ -= skipped;
        at += static_cast<std::size_t>(skipped);
        if (payload_ == 0) part_ = Part::kFirst;
        break;
      }
    }
  }
  return !unmasked_;
}

// The connection's own address and port: where the browser reached the page.
bool LocalAddress(int fd, std::string& address, std::uint16_t& port) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
      getnameinfo(reinterpret_cast<sockaddr*>(&local), size, host, sizeof host, service,
                  sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  address = host;
  port = static_cast<std::uint16_t>(std::stoul(service));
  return true;
}

void ServeWebConnection(int fd, const WebSite& site, CallerOrigin origin,
                        const CallRunner& runCall) {
  InstallStopSignals(HangupMeans::kIgnore);
  origin.via = "web";
  WebConnection c;
  c.site = &site;
  c.origin = std::move(origin);
  c.runCall = &runCall;
  c.headersDue.owner = &c;
  c.callDue.owner = &c;
  c.lastBytesDue.owner = &c;
  std::string localAddress;
  std::uint16_t localPort = 0;
  if (LocalAddress(fd, localAddress, localPort)) {
    c.pageOrigins = PageOrigins(site.settings(), localAddress, localPort);
  }

  lws_set_log_level(LLL_ERR, nullptr);
  // An idle socket is pinged, and dropped when nothing comes back.
  static const lws_retry_bo_t kKeepAlive = {nullptr, 0, 0, 30, 60, 0};
  lws_context_creation_info info{};
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = kProtocols;
  info.user = &c;
  info.gid = -1;
  info.uid = -1;
  info.server_string = "doorhost";
  // An idle HTTP connection (the page's files fetched) closes soon: it
  // counts against the browser's allowance of connections until it does.
  info.keepalive_timeout = 5;
  info.timeout_secs = 20;
  info.timeout_secs_ah_idle = kHeaderSeconds;
  info.retry_and_idle_policy = &kKeepAlive;
  info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
  int pair[2] = {-1, -1};
  lws_context* context = nullptr;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
    context = lws_create_context(&info);
  }
  c.context = context;
  if (context != nullptr) {
    // Little waits in the pair: what the browser has not taken stays in the
    // call's own line, where the door sees it is full.
    int pairBuffer = kRelayBufferBytes;
    for (int end : pair) setsockopt(end, SOL_SOCKET, SO_SNDBUF, &pairBuffer, sizeof pairBuffer);
    c.relay.browserFd = fd;
    c.relay.innerFd = pair[1];
    // Adopting takes each descriptor: it is closed with the context.
    c.tcp = lws_adopt_socket(context, pair[0]);
    lws_sock_file_fd_type browser{};
    browser.filefd = fd;
    lws_sock_file_fd_type inner{};
    inner.filefd = pair[1];
    lws_sock_file_fd_type stop{};
    stop.filefd = fcntl(StopSignalFd(), F_DUPFD_CLOEXEC, 0);
    if (c.tcp != nullptr) {
      c.relay.browser = lws_adopt_descriptor_vhost(lws_get_vhost(c.tcp), LWS_ADOPT_RAW_FILE_DESC,
                                                   browser, "browser", nullptr);
      c.relay.inner = lws_adopt_descriptor_vhost(lws_get_vhost(c.tcp), LWS_ADOPT_RAW_FILE_DESC,
                                                 inner, "relay", nullptr);
      if (c.relay.browser == nullptr || c.relay.inner == nullptr) c.done = true;
      lws_adopt_descriptor_vhost(lws_get_vhost(c.tcp), LWS_ADOPT_RAW_FILE_DESC, stop, "stop",
                                 nullptr);
      AwaitHeaders(c);
      lws_sul_schedule(context, 0, &c.callDue.entry, EndWithoutCall,
                       std::max(1L, site.settings().loginSeconds) * LWS_US_PER_SEC);
    }
    while (c.tcp != nullptr && !c.done) {
      if (lws_service(context, 0) < 0) break;
    }
  } else {
    close(fd);
    for (int end : pair) {
      if (end >= 0) close(end);
    }
  }
  // A browser that went first is hung up on: the door sees the carrier drop.
  c.call.End();
  if (!c.handedOver && c.origin.admitted) c.origin.admitted();
  lws_sul_cancel(&c.headersDue.entry);
  lws_sul_cancel(&c.callDue.entry);
  lws_sul_cancel(&c.lastBytesDue.entry);
  if (context != nullptr) lws_context_destroy(context);
}
