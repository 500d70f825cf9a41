#include "bbs/transports/web_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "bbs/transports/call_thread.h"
#include "bbs/transports/stop_signals.h"

namespace fs = std::filesystem;

// The page and its files, compiled in (cmake/transports.cmake). A file that
// was not found at build time has size 0.
extern const unsigned char kWebPage[];
extern const std::size_t kWebPageSize;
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
// A browser build of xterm.js is hundreds of kilobytes; a module stub is tiny.
constexpr std::uintmax_t kMinXtermBytes = 50 * 1024;

const char kPageSecurity[] =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'; "
    "connect-src 'self' ws: wss:; img-src 'self' data:; frame-ancestors 'none'";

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

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

// One TCP connection's state; the process serves only this one.
struct WebConnection {
  const WebSite* site = nullptr;
  CallerOrigin origin;
  const CallRunner* runCall = nullptr;
  lws* tcp = nullptr;      // the adopted connection, HTTP first, maybe a WebSocket later
  lws* socket = nullptr;   // the same connection once it is a WebSocket
  lws* callWsi = nullptr;  // the transport's end of the call's socket pair
  bool done = false;
  bool handedOver = false;
  bool callGone = false;
  bool callPaused = false;    // not reading the call's output: a piece waits for the browser
  bool socketPaused = false;  // not reading the browser: keys wait for the call
  CallThread call;
  std::string toBrowser;  // at most one piece of the call's output
  std::string toCall;     // keys the call's socket pair had no room for yet
  std::string notice;     // a text message for the page to show
  std::string message;    // the browser's message being received, up to the cap
  bool skipping = false;  // the message being received is over the cap
  // The HTTP response being sent.
  const WebSite::File* file = nullptr;
  std::size_t fileOffset = 0;
};

WebConnection& ConnectionOf(lws* wsi) {
  return *static_cast<WebConnection*>(lws_context_user(lws_get_context(wsi)));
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

int SendFileChunk(lws* wsi, WebConnection& c) {
  if (c.file == nullptr) return 0;
  std::vector<unsigned char> buffer(LWS_PRE + kWriteChunk);
  std::size_t left = c.file->body.size() - c.fileOffset;
  std::size_t size = std::min(left, kWriteChunk);
  std::memcpy(buffer.data() + LWS_PRE, c.file->body.data() + c.fileOffset, size);
  bool last = size == left;
  if (lws_write(wsi, buffer.data() + LWS_PRE, size, last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP) <
      static_cast<int>(size)) {
    return -1;
  }
  c.fileOffset += size;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  c.file = nullptr;
  return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

int StartResponse(lws* wsi, WebConnection& c, const char* uri) {
  std::string_view path = uri != nullptr ? uri : "";
  c.file = c.site->Find(path);
  if (c.file == nullptr || lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) <= 0) {
    c.file = nullptr;
    if (lws_return_http_status(wsi, HTTP_STATUS_NOT_FOUND, nullptr) != 0) return -1;
    return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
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
  bool ok = lws_add_http_common_headers(wsi, HTTP_STATUS_OK, c.file->contentType.c_str(),
                                        c.file->body.size(), &p, end) == 0 &&
            add("cache-control:", "no-cache") && add("x-content-type-options:", "nosniff") &&
            add("content-security-policy:", kPageSecurity) &&
            add("referrer-policy:", "no-referrer") &&
            lws_finalize_write_http_header(wsi, start, &p, end) == 0;
  if (!ok) return -1;
  c.fileOffset = 0;
  lws_callback_on_writable(wsi);
  return 0;
}

int HttpCallback(lws* wsi, lws_callback_reasons reason, void*, void* in, std::size_t) {
  WebConnection& c = ConnectionOf(wsi);
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return StartResponse(wsi, c, static_cast<const char*>(in));
    case LWS_CALLBACK_HTTP_WRITEABLE:
      return SendFileChunk(wsi, c);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      // A WebSocket without the call's subprotocol lands here: refused.
      return 1;
    case LWS_CALLBACK_WSI_DESTROY:
      if (wsi == c.tcp) c.done = true;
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

bool IsIpAddress(const std::string& text) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), address) == 1 ||
         inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// Behind a proxy on this machine every browser comes from a loopback
// address. The proxy names the browser in X-Forwarded-For, whose last entry
// is the one it added itself, and the call's log line takes the browser's
// address from there. From anywhere else the header is not believed.
std::string BrowserAddress(lws* wsi, const std::string& peer) {
  if (peer != "::1" && peer.rfind("127.", 0) != 0) return peer;
  std::string forwarded = Header(wsi, WSI_TOKEN_X_FORWARDED_FOR);
  std::size_t comma = forwarded.rfind(',');
  std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
  last.erase(0, last.find_first_not_of(' '));
  last.erase(last.find_last_not_of(' ') + 1);
  return IsIpAddress(last) ? last : peer;
}

bool StartCall(lws* wsi, WebConnection& c) {
  c.origin.peer = BrowserAddress(wsi, c.origin.peer);
  std::string error;
  if (!c.call.Start(c.origin, *c.runCall, error)) {
    std::fprintf(stderr, "doorhost serve: web from %s: %s\n", c.origin.peer.c_str(), error.c_str());
    return false;
  }
  c.handedOver = true;
  int sendBuffer = kCallSendBufferBytes;
  setsockopt(lws_get_socket_fd(wsi), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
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
  if (!c.notice.empty() || !c.toBrowser.empty()) {
    const bool notice = !c.notice.empty();
    std::string& from = notice ? c.notice : c.toBrowser;
    std::vector<unsigned char> buffer(LWS_PRE + from.size());
    std::memcpy(buffer.data() + LWS_PRE, from.data(), from.size());
    if (lws_write(wsi, buffer.data() + LWS_PRE, from.size(),
                  notice ? LWS_WRITE_TEXT : LWS_WRITE_BINARY) < static_cast<int>(from.size())) {
      return -1;
    }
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
  if (c.callGone) {
    static const char kEnded[] = "call ended";
    lws_close_reason(wsi, LWS_CLOSE_STATUS_NORMAL,
                     reinterpret_cast<unsigned char*>(const_cast<char*>(kEnded)),
                     sizeof kEnded - 1);
    return -1;
  }
  return 0;
}

int SocketCallback(lws* wsi, lws_callback_reasons reason, void*, void* in, std::size_t len) {
  WebConnection& c = ConnectionOf(wsi);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      // One call per connection, on the socket's own path, from the page's
      // own origin.
      if (c.socket != nullptr || c.handedOver) return 1;
      if (Header(wsi, WSI_TOKEN_GET_URI) != "/socket") return 1;
      return SameOrigin(Header(wsi, WSI_TOKEN_ORIGIN), Header(wsi, WSI_TOKEN_HOST)) ? 0 : 1;
    }
    case LWS_CALLBACK_ESTABLISHED:
      c.socket = wsi;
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
      c.done = true;
      return 0;
    case LWS_CALLBACK_WSI_DESTROY:
      if (wsi == c.tcp) c.done = true;
      return 0;
    default:
      return 0;
  }
}

// The call's end of things: its output, a piece at a time, toward the
// browser, and the keys that waited for room in the socket pair.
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
  if (!c.call.running()) c.done = true;
  return -1;
}

const lws_protocols kProtocols[] = {
    {"http", HttpCallback, 0, 0, 0, nullptr, 0}, {"rumours", SocketCallback, 0, 0, 0, nullptr, 0},
    {"call", CallCallback, 0, 0, 0, nullptr, 0}, {"stop", StopCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

bool XtermBuiltIn() {
  return kXtermJsSize >= kMinXtermBytes && kXtermCssSize > 0;
}

bool WebSite::Load(const WebSettings& settings, std::string& error) {
  settings_ = settings;
  files_.clear();
  xtermFile_.clear();
  File script{"application/javascript; charset=utf-8", {}};
  File style{"text/css; charset=utf-8", {}};
  if (!settings.xtermDir.empty()) {
    fs::path js, css;
    if (!FindXterm(settings.xtermDir, js, css)) {
      error = "no browser build of xterm.js and xterm.css in " + settings.xtermDir.string() +
              " (xterm 5 from npm has lib/xterm.js and css/xterm.css)";
      return false;
    }
    if (!ReadWholeFile(js, script.body) || !ReadWholeFile(css, style.body)) {
      error = "cannot read " + js.string() + " or " + css.string();
      return false;
    }
    xtermFile_ = js;
  } else if (XtermBuiltIn()) {
    script.body = Embedded(kXtermJs, kXtermJsSize);
    style.body = Embedded(kXtermCss, kXtermCssSize);
  } else {
    error =
        "this doorhost was built without xterm.js for the web page: run scripts/install-deps.sh "
        "(npm ci in src/bbs/transports/web) and build again, or give --web-xterm DIR";
    return false;
  }

  std::string page = Embedded(kWebPage, kWebPageSize);
  FillIn(page, "{{BBS_NAME}}", HtmlEscape(settings.bbsName));
  FillIn(page, "{{MAX_MESSAGE}}", std::to_string(settings.maxMessageBytes));
  files_["/"] = File{"text/html; charset=utf-8", page};
  files_["/index.html"] = files_["/"];
  // The page names its icon; a browser that asks by the old name gets it too.
  files_["/favicon.svg"] = File{"image/svg+xml", Embedded(kWebIcon, kWebIconSize)};
  files_["/favicon.ico"] = files_["/favicon.svg"];
  files_["/xterm.js"] = std::move(script);
  files_["/xterm.css"] = std::move(style);
  // Without a font built in the page falls back to the browser's own.
  if (kWebFontSize > 0) files_["/font.ttf"] = File{"font/ttf", Embedded(kWebFont, kWebFontSize)};
  return true;
}

const WebSite::File* WebSite::Find(std::string_view path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

bool SameOrigin(std::string_view origin, std::string_view host) {
  if (origin.empty() || host.empty()) return false;
  std::string lowered = Lower(origin);
  std::string_view rest = lowered;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (rest.substr(0, scheme.size()) == scheme) {
      return rest.substr(scheme.size()) == Lower(host);
    }
  }
  return false;
}

void ServeWebConnection(int fd, const WebSite& site, CallerOrigin origin,
                        const CallRunner& runCall) {
  InstallStopSignals(HangupMeans::kIgnore);
  origin.via = "web";
  WebConnection c;
  c.site = &site;
  c.origin = std::move(origin);
  c.runCall = &runCall;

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
  info.retry_and_idle_policy = &kKeepAlive;
  info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
  lws_context* context = lws_create_context(&info);
  if (context != nullptr) {
    // Adopting takes the socket: it is closed with the connection.
    c.tcp = lws_adopt_socket(context, fd);
    lws_sock_file_fd_type stop{};
    stop.filefd = fcntl(StopSignalFd(), F_DUPFD_CLOEXEC, 0);
    if (c.tcp != nullptr) {
      lws_adopt_descriptor_vhost(lws_get_vhost(c.tcp), LWS_ADOPT_RAW_FILE_DESC, stop, "stop",
                                 nullptr);
    }
    while (c.tcp != nullptr && !c.done) {
      if (lws_service(context, 0) < 0) break;
    }
  } else {
    close(fd);
  }
  // A browser that went first is hung up on: the door sees the carrier drop.
  c.call.End();
  if (!c.handedOver && c.origin.admitted) c.origin.admitted();
  if (context != nullptr) lws_context_destroy(context);
}
