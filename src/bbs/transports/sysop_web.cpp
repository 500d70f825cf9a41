/*
 * Runs an HTTP and WebSocket server on one libwebsockets loop, joining browsers to the nodes'
 * console sockets and to the control socket. OpenSysopWeb binds the descriptor first;
 * ServeSysopWeb then loads the files and hands the loop that descriptor and the stop signals' one.
 * A connection goes through the peer check in ListenCallback to HttpCallback, or to SocketCallback
 * for a WebSocket, whose Session holds the queues in both directions. Console bytes pass from
 * ConsoleCallback through toBrowser to SendToBrowser, and keys from HandleMessage through
 * toConsole to FeedConsole. The callbacks run on the thread that calls lws_service, so they share
 * Server and Session without locks.
 */
#include "bbs/transports/sysop_web.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "bbs/settings/serve_options.h"
#include "bbs/store/sysop_messages.h"
#include "bbs/transports/control_socket.h"
#include "bbs/transports/stop_signals.h"
#include "bbs/transports/web_transport.h"
#include "formats/quoting.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The page and its files, compiled in (cmake/transports.cmake).
extern const unsigned char kSysopPage[];
extern const std::size_t kSysopPageSize;
extern const unsigned char kSysopScript[];
extern const std::size_t kSysopScriptSize;
extern const unsigned char kSysopStyle[];
extern const std::size_t kSysopStyleSize;
extern const unsigned char kWebIcon[];
extern const std::size_t kWebIconSize;
extern const unsigned char kWebFont[];
extern const std::size_t kWebFontSize;

namespace {

constexpr char kProtocol[] = "rumours-sysop";
// This is both the most that one writable callback hands the library and the size of one read from
// a console.
constexpr std::size_t kWriteChunk = 16384;
// A console's output that the browser has not taken grows no further than
// this: the console is not read meanwhile, and the door drops a watcher
// that falls too far behind.
constexpr std::size_t kScreenBacklogBytes = 256 * 1024;
// The longest message the page sends: keys, or a kick with its message.
constexpr std::size_t kMaxMessageBytes = 4096;
// How long an answer from serve's control socket may take.
constexpr int kControlWaitMs = 2000;
// What the page's screens are drawn for, and what a watcher says first: it
// watches until it asks for the keyboard.
constexpr std::string_view kWatchOnly = "\x1b[>0k";
constexpr std::string_view kTakeKeyboard = "\x1b[>1k";
constexpr std::string_view kScreenSize = "\x1b[8;25;80t";

// Takes decimal digits alone, so a sign, a blank or an empty text fails before the conversion. The
// cap of five digits keeps std::stol in range: "99999" converts and then fails the range test,
// while "00080" gives 80. `port` is left alone on failure. Kick and NodeOfPath read node numbers
// with it too, and so never get 0 from a success.
bool ParsePort(std::string_view digits, std::uint16_t& port) {
  if (digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const long number = std::stol(std::string(digits));
  if (number < 1 || number > 65535) return false;
  port = static_cast<std::uint16_t>(number);
  return true;
}

// The uid of the socket that the kernel lists in `table` (/proc/net/tcp or
// tcp6) with the local address `local` and the remote address `remote`, in
// the table's own form; -1 when there is none.
long SocketUid(const char* table, const std::string& local, const std::string& remote) {
  // A table that cannot be opened yields no lines, so the result is -1 and AllowedUid refuses the
  // peer.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    // The uid is the eighth field. The two queue sizes, and likewise the timer and its time, are
    // joined by a colon in the table, so each pair is read as one string.
    std::istringstream fields(line);
    std::string slot, localField, remoteField, state, queues, timer, retransmits;
    long uid = -1;
    if (!(fields >> slot >> localField >> remoteField >> state >> queues >> timer >> retransmits >>
          uid)) {
      continue;
    }
    if (localField == local && remoteField == remote) return uid;
  }
  return -1;
}

// `value` in `digits` upper-case hex digits.
std::string Hex(std::uint32_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out(static_cast<std::size_t>(digits), '0');
  // Fills from the last digit backwards, so a short value keeps its leading zeros: Hex(80, 4)
  // gives "0050".
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    out[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return out;
}

// An address and port as /proc/net/tcp and tcp6 write them: the address's
// bytes as the machine's 32-bit words in hex, then the port in hex.
std::string ProcAddress(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    return Hex(v4.sin_addr.s_addr, 8) + ":" + Hex(ntohs(v4.sin_port), 4);
  }
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
  std::uint32_t words[4];
  std::memcpy(words, &v6.sin6_addr, sizeof words);
  std::string out;
  for (std::uint32_t word : words) out += Hex(word, 8);
  return out + ":" + Hex(ntohs(v6.sin6_port), 4);
}

// The sign is tested before the cast: SocketUid's -1 for "not found" would otherwise turn into a
// large unsigned uid.
bool AllowedUid(long uid) {
  return uid >= 0 && (static_cast<uid_t>(uid) == geteuid() || uid == 0);
}

struct Server;

// One WebSocket of the page's: the board, or one node's screen.
struct Session {
  // SendBoard is given only this member's address and casts it back to the Session, so it has to
  // stay at offset zero.
  lws_sorted_usec_list_t timer{};  // first: the board's next sending
  Server* server = nullptr;
  lws* socket = nullptr;
  bool board = false;
  int node = 0;
  // Null until AttachConsole succeeds, and again once the console is detached or closed. The
  // library owns the object.
  lws* console = nullptr;
  // The same descriptor that the library adopted and will close, so nothing here closes it after
  // adoption. At -1, FeedConsole does nothing.
  int consoleFd = -1;
  // Set when attaching fails or the console ends. SendToBrowser acts on it only after both of its
  // queues are empty.
  bool consoleGone = false;
  bool consolePaused = false;
  // Starts false to match kWatchOnly, which AttachConsole sends first.
  bool keyboard = false;
  std::string toBrowser;               // a node's screen bytes
  std::deque<std::string> textToSend;  // the board's messages
  std::string toConsole;               // keys and requests the console has not taken
  std::string message;                 // the browser's message being received
  bool skipping = false;               // it is over the cap
};

struct Server {
  const SysopWebSettings* settings = nullptr;
  lws_context* context = nullptr;
  lws_vhost* vhost = nullptr;
  int listenFd = -1;
  bool done = false;
  // Filled by LoadSite before the loop starts and not changed afterwards, so an HttpState can keep
  // a pointer to an entry while its body is being sent. The transparent comparison lets a
  // string_view be looked up directly.
  std::map<std::string, WebSite::File, std::less<>> files;
};

// Works from any callback because ServeSysopWeb stores its Server as the context's user pointer.
Server& ServerOf(lws* wsi) {
  return *static_cast<Server*>(lws_context_user(lws_get_context(wsi)));
}

// Gives an empty string for a header that is absent, longer than 1024 bytes or not copied. An
// empty Host then fails SysopHostAllowed, so such a request is refused. The extra byte is for the
// terminating NUL that the library writes, and the final resize removes it.
std::string Header(lws* wsi, lws_token_indexes token) {
  int length = lws_hdr_total_length(wsi, token);
  if (length <= 0 || length > 1024) return {};
  std::string value(static_cast<std::size_t>(length) + 1, '\0');
  int copied = lws_hdr_copy(wsi, value.data(), length + 1, token);
  if (copied < 0) return {};
  value.resize(static_cast<std::size_t>(copied));
  return value;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 can be.
std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

bool LoadSite(Server& server, std::string& error) {
  using File = WebSite::File;
  File script{"application/javascript; charset=utf-8", {}};
  File style{"text/css; charset=utf-8", {}};
  fs::path from;
  if (!LoadXterm(server.settings->xtermDir, script.body, style.body, from, error)) return false;
  std::string page = Embedded(kSysopPage, kSysopPageSize);
  // Escaped before it goes into the page, so markup characters in the name show as text.
  const std::string name = HtmlEscape(server.settings->bbsNameUtf8);
  // The search goes on behind the inserted name, so a name that itself contains the placeholder
  // cannot make this loop for ever. The 12 is the placeholder's length.
  for (std::size_t at = page.find("{{BBS_NAME}}"); at != std::string::npos;
       at = page.find("{{BBS_NAME}}", at + name.size())) {
    page.replace(at, 12, name);
  }
  server.files["/"] = File{"text/html; charset=utf-8", page};
  server.files["/sysop.js"] =
      File{"application/javascript; charset=utf-8", Embedded(kSysopScript, kSysopScriptSize)};
  server.files["/sysop.css"] =
      File{"text/css; charset=utf-8", Embedded(kSysopStyle, kSysopStyleSize)};
  server.files["/favicon.svg"] = File{"image/svg+xml", Embedded(kWebIcon, kWebIconSize)};
  server.files["/xterm.js"] = std::move(script);
  server.files["/xterm.css"] = std::move(style);
  // Without a built-in font there is no entry, and a request for /font.ttf is answered as not
  // found.
  if (kWebFontSize > 0)
    server.files["/font.ttf"] = File{"font/ttf", Embedded(kWebFont, kWebFontSize)};
  return true;
}

// The board's state, as the page is sent it.
std::string BoardMessage(const Server& server) {
  const SysopWebSettings& s = *server.settings;
  Json consoles = Json::array();
  for (int node = s.firstNode; node <= s.lastNode; ++node) {
    // The error_code overload makes a path that cannot be examined count as no console instead of
    // throwing.
    std::error_code ignored;
    if (fs::is_socket(NodeConsolePath(s.runtimeDir, node), ignored)) consoles.push_back(node);
  }
  Json board = {
      {"bbs", s.bbsNameUtf8}, {"first", s.firstNode}, {"last", s.lastNode}, {"consoles", consoles}};
  Json who;
  std::string error;
  // The answer is awaited on the loop's thread, so kControlWaitMs also bounds how long the other
  // connections stand still for it.
  if (AskControlSocket(ControlSocketPath(s.runtimeDir), {{"request", "who"}}, who, error,
                       kControlWaitMs)) {
    board["who"] = who;
  } else {
    board["who"] = nullptr;
    board["whoError"] = error;
  }
  // Text from outside may hold invalid UTF-8. The replace handler substitutes it, where the
  // default would throw out of a callback that C code called.
  return board.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Queues one state and arms the timer for the next, so a single call from SocketCallback starts
// the whole series. It goes on until the close handler cancels the timer.
void SendBoard(lws_sorted_usec_list_t* timer) {
  Session& session = *reinterpret_cast<Session*>(timer);
  session.textToSend.push_back(BoardMessage(*session.server));
  lws_callback_on_writable(session.socket);
  lws_sul_schedule(session.server->context, 0, &session.timer, SendBoard,
                   kBoardSeconds * LWS_US_PER_SEC);
}

// "kick N", or "kick N" LF message: the control socket's answer.
std::string Kick(const Server& server, std::string_view text) {
  std::string_view message;
  // Splits at the first LF only, so later ones stay in the message: "kick 3", LF, "Bye" gives node
  // 3 and the message "Bye".
  if (const std::size_t newline = text.find('\n'); newline != std::string_view::npos) {
    message = text.substr(newline + 1);
    text = text.substr(0, newline);
  }
  std::uint16_t node = 0;
  Json answer;
  if (text.substr(0, 5) != "kick " || !ParsePort(text.substr(5), node) ||
      node < server.settings->firstNode || node > server.settings->lastNode) {
    // The number is null here because the text named no usable node. A failed request further down
    // becomes a refusal as well, so each text message gets an answer.
    answer = {{"kick", nullptr}, {"reply", ControlRefusal("not a kick of a node of this board")}};
  } else {
    Json request = {{"request", "kick"}, {"node", node}};
    if (!message.empty()) request["message"] = std::string(message);
    Json reply;
    std::string error;
    if (!AskControlSocket(ControlSocketPath(server.settings->runtimeDir), request, reply, error,
                          kControlWaitMs)) {
      reply = ControlRefusal(error);
    }
    answer = {{"kick", node}, {"reply", reply}};
  }
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Sends what the console takes now and keeps the rest in toConsole. ConsoleCallback calls it again
// when the socket has room, so keys stay in order however many calls they need.
void FeedConsole(Session& session) {
  while (!session.toConsole.empty() && session.consoleFd >= 0) {
    // MSG_NOSIGNAL turns a write to a closed console into an error; otherwise SIGPIPE could end
    // the whole process.
    const ssize_t sent = send(session.consoleFd, session.toConsole.data(), session.toConsole.size(),
                              MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (session.console != nullptr) lws_callback_on_writable(session.console);
      return;
    }
    if (sent <= 0) {
      // After any other failure the bytes have no receiver, so they are dropped. Marking the
      // console as gone is left to ConsoleCallback.
      session.toConsole.clear();
      return;
    }
    session.toConsole.erase(0, static_cast<std::size_t>(sent));
  }
}

// False means that there is no console to show, and SocketCallback then closes the WebSocket. On
// success the library owns the descriptor.
bool AttachConsole(Session& session) {
  const fs::path path = NodeConsolePath(session.server->settings->runtimeDir, session.node);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The test is >= because strcpy also writes a NUL: with a sun_path of 108 bytes, 107 is the
  // longest path that fits.
  if (path.string().size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return false;
  }
  // Made non-blocking only now, so the connect above has either finished or failed and never
  // returns half done.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  lws_sock_file_fd_type adopted{};
  adopted.filefd = fd;
  session.console = lws_adopt_descriptor_vhost(session.server->vhost, LWS_ADOPT_RAW_FILE_DESC,
                                               adopted, "console", nullptr);
  if (session.console == nullptr) return false;  // the library has closed it
  session.consoleFd = fd;
  // ConsoleCallback finds its Session through this pointer alone.
  lws_set_opaque_user_data(session.console, &session);
  // Queued before any key can be, so the console hears that this is a watcher first and its screen
  // size second.
  session.toConsole.append(kWatchOnly);
  session.toConsole.append(kScreenSize);
  FeedConsole(session);
  return true;
}

void DetachConsole(Session& session) {
  if (session.console != nullptr) {
    // The pointer is cleared first because the kill below happens later, from the loop, when the
    // Session may already be deleted. ConsoleCallback then finds null and leaves it alone.
    lws_set_opaque_user_data(session.console, nullptr);
    lws_set_timeout(session.console, PENDING_TIMEOUT_KILLED_BY_PARENT, LWS_TO_KILL_ASYNC);
    session.console = nullptr;
  }
  session.consoleFd = -1;
}

// A whole message from the page.
void HandleMessage(Session& session, bool binary) {
  if (session.board) {
    if (binary) return;
    // The answer joins the same queue as the periodic states, so the page gets both in the order
    // they were made.
    session.textToSend.push_back(Kick(*session.server, session.message));
    lws_callback_on_writable(session.socket);
    return;
  }
  if (binary) {
    // A binary message is one byte: 1 takes the keyboard and any other value gives it up. Other
    // lengths are ignored.
    if (session.message.size() != 1) return;
    const bool take = session.message[0] == 1;
    // A repeated request is dropped, so the console hears only of changes.
    if (take == session.keyboard) return;
    session.keyboard = take;
    session.toConsole.append(take ? kTakeKeyboard : kWatchOnly);
  } else if (session.keyboard) {
    session.toConsole.append(session.message);
  }
  FeedConsole(session);
}

// Writes at most one message per call, since the library expects one write for each writable
// callback, and asks to be called again while anything is left. A backlog of 40000 bytes goes out
// as 16384, 16384 and 7232.
int SendToBrowser(lws* wsi, Session& session) {
  std::string text;
  bool binary = false;
  if (!session.textToSend.empty()) {
    text = std::move(session.textToSend.front());
    session.textToSend.pop_front();
  } else if (!session.toBrowser.empty()) {
    const std::size_t size = std::min(session.toBrowser.size(), kWriteChunk);
    text = session.toBrowser.substr(0, size);
    session.toBrowser.erase(0, size);
    binary = true;
  }
  if (!text.empty() && !WriteToLibrary(wsi, text, binary ? LWS_WRITE_BINARY : LWS_WRITE_TEXT)) {
    return -1;
  }
  // Returning here keeps the two steps below for empty queues.
  if (!session.textToSend.empty() || !session.toBrowser.empty()) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  // Reading starts again only when the backlog is wholly sent, not as soon as it falls below the
  // cap, so the console is not switched on and off for each chunk.
  if (session.consolePaused && session.console != nullptr) {
    session.consolePaused = false;
    lws_rx_flow_control(session.console, 1);
  }
  // Reached with nothing left to send, so the browser has been given the door's last output before
  // the close.
  if (session.consoleGone) return CloseWebSocket(wsi, LWS_CLOSE_STATUS_NORMAL, "door ended");
  return 0;
}

// "/node/7": 7, when it is a node of the board.
int NodeOfPath(const Server& server, std::string_view path) {
  // Zero means that the path names no node, which is unambiguous because ParsePort refuses 0.
  // "/node/07" is node 7.
  std::uint16_t node = 0;
  if (path.substr(0, 6) != "/node/" || !ParsePort(path.substr(6), node)) return 0;
  return node >= server.settings->firstNode && node <= server.settings->lastNode ? node : 0;
}

int SocketCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  Server& server = ServerOf(wsi);
  // The library's memory for each connection holds just this pointer. It is filled on ESTABLISHED
  // and deleted on CLOSED, and it is null outside that span.
  auto* slot = static_cast<Session**>(user);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION: {
      const std::string host = Lower(Header(wsi, WSI_TOKEN_HOST));
      const std::string origin = Lower(Header(wsi, WSI_TOKEN_ORIGIN));
      const std::string path = Header(wsi, WSI_TOKEN_GET_URI);
      if (!SysopHostAllowed(host) || origin != "http://" + host) return 1;
      return path == "/board" || NodeOfPath(server, path) != 0 ? 0 : 1;
    }
    case LWS_CALLBACK_ESTABLISHED: {
      auto* session = new Session;
      *slot = session;
      session->server = &server;
      session->socket = wsi;
      const std::string path = Header(wsi, WSI_TOKEN_GET_URI);
      if (path == "/board") {
        session->board = true;
        SendBoard(&session->timer);
        return 0;
      }
      session->node = NodeOfPath(server, path);
      if (!AttachConsole(*session)) {
        // With both queues empty, the writable callback requested here goes straight to closing
        // the WebSocket.
        session->consoleGone = true;
        lws_callback_on_writable(wsi);
      }
      return 0;
    }
    case LWS_CALLBACK_RECEIVE: {
      Session* session = *slot;
      if (session == nullptr) return -1;
      // A message can arrive in several frames and a frame in several pieces. `coming` is what is
      // still due of this frame, so the message is whole only when the frame is the final one and
      // nothing is due.
      const std::size_t coming = lws_remaining_packet_payload(wsi);
      const bool last = lws_is_final_fragment(wsi) && coming == 0;
      // Counting the bytes still to come rejects a message early: 4000 held, 50 here and 100 due
      // make 4150, over the cap of 4096.
      if (!session->skipping && session->message.size() + len + coming > kMaxMessageBytes) {
        session->skipping = true;
        session->message.clear();
      }
      if (!session->skipping) session->message.append(static_cast<const char*>(in), len);
      if (last) {
        // An oversized message is swallowed up to its last piece without an answer, and the reset
        // below lets the next one start afresh.
        if (!session->skipping) HandleMessage(*session, lws_frame_is_binary(wsi) != 0);
        session->skipping = false;
        session->message.clear();
      }
      return 0;
    }
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return *slot != nullptr ? SendToBrowser(wsi, **slot) : -1;
    case LWS_CALLBACK_CLOSED:
      if (Session* session = *slot) {
        // The timer and the console both hold a pointer into the Session, so both are cut off
        // before it is deleted.
        lws_sul_cancel(&session->timer);
        DetachConsole(*session);
        delete session;
        *slot = nullptr;
      }
      return 0;
    default:
      return 0;
  }
}

int ConsoleCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  auto* session = static_cast<Session*>(lws_get_opaque_user_data(wsi));
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
      if (session == nullptr) return -1;
      char buffer[kWriteChunk];
      // One read per call is enough, because the loop calls again while the console has more.
      const ssize_t got = recv(session->consoleFd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
      // Zero is the console's end, and other errors count as the same. Returning -1 makes the
      // library close the descriptor.
      if (got <= 0) {
        session->consoleGone = true;
        lws_callback_on_writable(session->socket);
        return -1;
      }
      session->toBrowser.append(buffer, static_cast<std::size_t>(got));
      // Tested after the append, so the backlog can pass the cap by up to one read. SendToBrowser
      // lifts the pause.
      if (session->toBrowser.size() > kScreenBacklogBytes) {
        session->consolePaused = true;
        lws_rx_flow_control(wsi, 0);
      }
      lws_callback_on_writable(session->socket);
      return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE:
      if (session != nullptr) FeedConsole(*session);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      if (session != nullptr) {
        // The library is closing the descriptor, and its number may soon belong to something else,
        // so both handles are forgotten before FeedConsole could use them.
        session->console = nullptr;
        session->consoleFd = -1;
        session->consoleGone = true;
        lws_callback_on_writable(session->socket);
      }
      return 0;
    default:
      return 0;
  }
}

// Sends one piece and advances the caller's offset, so the next writable callback carries on from
// there. A body of 40000 bytes goes out from offsets 0, 16384 and 32768. An empty body still makes
// one final write, which ends the response.
int SendFileChunk(lws* wsi, const WebSite::File& file, std::size_t& offset) {
  const std::size_t left = file.body.size() - offset;
  const std::size_t size = std::min(left, kWriteChunk);
  const bool last = size == left;
  if (!WriteToLibrary(wsi, std::string_view(file.body).substr(offset, size),
                      last ? LWS_WRITE_HTTP_FINAL : LWS_WRITE_HTTP)) {
    return -1;
  }
  offset += size;
  if (!last) {
    lws_callback_on_writable(wsi);
    return 0;
  }
  // A nonzero result means that the connection is not to be kept for another request, and -1
  // closes it.
  return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
}

// What an HTTP request is being answered with.
struct HttpState {
  // Points into Server::files or at `reply` in this same object, so the object must stay where it
  // is until the body is sent.
  const WebSite::File* file;
  std::size_t offset;
  WebSite::File reply;
};

int HttpCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in, std::size_t len) {
  Server& server = ServerOf(wsi);
  auto* state = static_cast<HttpState**>(user);
  switch (reason) {
    case LWS_CALLBACK_HTTP: {
      const bool get = lws_hdr_total_length(wsi, WSI_TOKEN_GET_URI) > 0;
      const bool head = lws_hdr_total_length(wsi, WSI_TOKEN_HEAD_URI) > 0;
      const std::string_view path = in != nullptr ? static_cast<const char*>(in) : "";
      // A kept-alive connection brings its next request with the previous one's state still in the
      // slot.
      delete *state;
      *state = new HttpState{nullptr, 0, {}};
      HttpState& s = **state;
      int status = HTTP_STATUS_OK;
      // Looked up before the checks, but used only if the status is still OK, which implies that
      // an entry was found.
      auto found = server.files.find(path);
      // The Host is judged first, so a request with a foreign one learns neither which methods nor
      // which paths exist.
      if (!SysopHostAllowed(Lower(Header(wsi, WSI_TOKEN_HOST)))) {
        status = HTTP_STATUS_FORBIDDEN;
        s.reply = {"text/plain; charset=utf-8", "This page is for this machine's browsers.\n"};
      } else if (!get && !head) {
        status = HTTP_STATUS_METHOD_NOT_ALLOWED;
        s.reply = {"text/plain; charset=utf-8", "Only GET and HEAD are answered here.\n"};
      } else if (found == server.files.end()) {
        status = HTTP_STATUS_NOT_FOUND;
        s.reply = {"text/plain; charset=utf-8", "Not found.\n"};
      }
      s.file = status == HTTP_STATUS_OK ? &found->second : &s.reply;
      unsigned char buffer[LWS_PRE + 2048];
      // The library needs LWS_PRE bytes free in front of what it writes, so the headers start
      // behind them. `p` moves on with each header added.
      unsigned char* start = buffer + LWS_PRE;
      unsigned char* p = start;
      unsigned char* end = buffer + sizeof buffer - 1;
      auto add = [&](const char* name, const char* value) {
        return lws_add_http_header_by_name(wsi, reinterpret_cast<const unsigned char*>(name),
                                           reinterpret_cast<const unsigned char*>(value),
                                           static_cast<int>(std::strlen(value)), &p, end) == 0;
      };
      // The chain stops at the first header that does not fit, and the connection is then closed
      // with none of them sent.
      const bool ok = lws_add_http_common_headers(wsi, static_cast<unsigned int>(status),
                                                  s.file->contentType.c_str(), s.file->body.size(),
                                                  &p, end) == 0 &&
                      add("cache-control:", "no-store") &&
                      add("x-content-type-options:", "nosniff") &&
                      add("content-security-policy:", kWebPageSecurity) &&
                      add("referrer-policy:", "no-referrer") &&
                      (status != HTTP_STATUS_METHOD_NOT_ALLOWED || add("allow:", "GET, HEAD")) &&
                      (get || head || add("connection:", "close")) &&
                      lws_finalize_write_http_header(wsi, start, &p, end) == 0;
      if (!ok) return -1;
      if (head) return lws_http_transaction_completed(wsi) != 0 ? -1 : 0;
      if (!get) return -1;
      // Only the headers have gone out so far; the body follows from the writable callback.
      lws_callback_on_writable(wsi);
      return 0;
    }
    case LWS_CALLBACK_HTTP_WRITEABLE:
      if (*state == nullptr || (*state)->file == nullptr) return 0;
      return SendFileChunk(wsi, *(*state)->file, (*state)->offset);
    case LWS_CALLBACK_HTTP_DROP_PROTOCOL:
    case LWS_CALLBACK_CLOSED_HTTP:
      // Nulling the slot makes it harmless if both of these events come for one connection.
      delete *state;
      *state = nullptr;
      return 0;
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      return 1;  // a WebSocket without the page's subprotocol
    default:
      return lws_callback_http_dummy(wsi, reason, nullptr, in, len);
  }
}

// New connections: accepted here, let in when their peer may see the page.
int ListenCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  Server& server = ServerOf(wsi);
  if (reason != LWS_CALLBACK_RAW_RX_FILE) return 0;
  // Takes every waiting connection. The listening descriptor is non-blocking, so accept4 fails
  // when the queue is empty and ends the loop.
  for (;;) {
    const int fd = accept4(server.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return 0;
    // Checked before the library sees the descriptor, so a refused peer gets no HTTP answer. After
    // adoption the library closes it.
    if (!SysopPeerAllowed(fd)) {
      close(fd);
      continue;
    }
    lws_adopt_socket_vhost(server.vhost, fd);
  }
}

int StopCallback(lws* wsi, lws_callback_reasons reason, void*, void*, std::size_t) {
  if (reason != LWS_CALLBACK_RAW_RX_FILE) return 0;
  if (StopRequested()) {
    ServerOf(wsi).done = true;
    // Makes lws_service return, so the loop in ServeSysopWeb sees `done`.
    lws_cancel_service(lws_get_context(wsi));
    return -1;
  }
  // Left undrained, the descriptor would stay readable and this callback would run again at once.
  DrainStopSignalFd();
  return 0;
}

// The library picks a WebSocket's entry by its subprotocol and gives plain HTTP to the first. The
// last three names are those passed when descriptors are adopted, so the two places must agree.
// The entry of nulls ends the table.
const lws_protocols kProtocols[] = {
    {"http", HttpCallback, sizeof(HttpState*), 0, 0, nullptr, 0},
    {kProtocol, SocketCallback, sizeof(Session*), kMaxMessageBytes, 0, nullptr, 0},
    {"console", ConsoleCallback, 0, 0, 0, nullptr, 0},
    {"listen", ListenCallback, 0, 0, 0, nullptr, 0},
    {"stop", StopCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

}  // namespace

bool ParseSysopWebAddress(std::string_view text, SysopWebAddress& address, std::string& error) {
  const std::string kinds =
      "--sysop-web takes 127.0.0.1:PORT, [::1]:PORT, localhost:PORT or unix:/PATH (the sysop's "
      "page is for this machine alone), not " +
      Quoted(text);
  // The path is later copied as a C string, which a NUL inside it would cut short to another path.
  if (text.find('\0') != std::string_view::npos) {
    error = kinds;
    return false;
  }
  if (text.substr(0, 5) == "unix:") {
    const std::string path(text.substr(5));
    if (path.empty() || path.front() != '/') {
      error = "--sysop-web unix:PATH needs an absolute path, not " + Quoted(path);
      return false;
    }
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
      error = "--sysop-web " + Quoted(path) + " is too long a path for a socket";
      return false;
    }
    address = {SysopWebAddress::Kind::kUnix, {}, 0, path};
    return true;
  }
  // The last colon is the one before the port, so "[::1]:8080" splits into "[::1]" and "8080".
  const std::size_t colon = text.rfind(':');
  std::uint16_t port = 0;
  if (colon == std::string_view::npos) {
    error = kinds;
    return false;
  }
  const std::string_view host = text.substr(0, colon);
  std::string ip;
  // The name localhost is mapped here without a lookup, so the resolver has no say in which
  // address is bound. A host outside this list leaves `ip` empty and is refused.
  if (host == "127.0.0.1" || host == "localhost") ip = "127.0.0.1";
  if (host == "[::1]") ip = "::1";
  if (ip.empty()) {
    error = kinds;
    return false;
  }
  if (!ParsePort(text.substr(colon + 1), port)) {
    error = "--sysop-web " + Quoted(text) + ": the port is not a number from 1 to 65535";
    return false;
  }
  address = {SysopWebAddress::Kind::kLoopback, ip, port, {}};
  return true;
}

// For callers that only want to know whether the text is valid.
bool ParseSysopWebAddress(std::string_view text, std::string& error) {
  SysopWebAddress ignored;
  return ParseSysopWebAddress(text, ignored, error);
}

int OpenSysopWeb(const SysopWebSettings& settings, std::string& error) {
  SysopWebAddress address;
  if (!ParseSysopWebAddress(settings.address, address, error)) return -1;
  if (address.kind == SysopWebAddress::Kind::kUnix) {
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    // The parser has already limited the path's length, so it fits with its NUL.
    std::strcpy(un.sun_path, address.path.c_str());
    struct stat info {};
    // lstat looks at the path itself: a symbolic link counts as something that is not a socket and
    // is refused, wherever it leads.
    if (lstat(address.path.c_str(), &info) == 0) {
      int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // A connection that succeeds means that another process is listening there. A socket that
      // does not take one is treated as stale and removed.
      const bool live = probe >= 0 && S_ISSOCK(info.st_mode) &&
                        connect(probe, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
      if (probe >= 0) close(probe);
      if (!S_ISSOCK(info.st_mode) || live) {
        error = "--sysop-web " + address.path.string() +
                (live ? " is in use" : " exists and is not a socket");
        return -1;
      }
      unlink(address.path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Nobody else may connect even for a moment, whatever the umask says.
    const mode_t previous = umask(0177);
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&un), sizeof un) == 0;
    // The umask belongs to the whole process, so it is put back at once, whether or not bind
    // succeeded.
    umask(previous);
    if (!bound || chmod(address.path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
      // The error text is made before unlink and close, which could change errno.
      error = "--sysop-web " + address.path.string() + ": " + std::strerror(errno);
      // Removed only after a successful bind, when the path is this call's own.
      if (bound) unlink(address.path.c_str());
      if (fd >= 0) close(fd);
      return -1;
    }
    return fd;
  }
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (address.host == "::1") {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(address.port);
    size = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(address.port);
    size = sizeof v4;
  }
  int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  // SO_REUSEADDR lets a restart bind the port while old connections to it are still in TIME_WAIT.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || listen(fd, 16) != 0) {
    error = "--sysop-web " + settings.address + ": " + std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

bool SysopPeerAllowed(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t localSize = sizeof local, peerSize = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) return false;
  if (local.ss_family == AF_UNIX) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel recorded these credentials when the peer connected, so the peer cannot choose
    // them in what it sends.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           AllowedUid(static_cast<long>(credentials.uid));
  }
  if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
    return false;
  }
  // The peer's socket is the one the kernel lists with the two addresses
  // the other way round.
  const char* table = local.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  // In the peer's own row its address is the local one. For a browser on port 50000 and the page
  // on 8080, the row sought on a little-endian machine is local 0100007F:C350, remote
  // 0100007F:1F90. The page's own end has them reversed.
  return AllowedUid(SocketUid(table, ProcAddress(peer), ProcAddress(local)));
}

// Compares exactly, so the caller must pass the header in lower case, as both callbacks do.
bool SysopHostAllowed(std::string_view host) {
  std::string_view name = host;
  // An IPv6 address has colons of its own, so the port is looked for only behind the bracket.
  // "[::1]:8080" passes, while "[::1]x" and "[::1]:" do not.
  if (!name.empty() && name.front() == '[') {
    const std::size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    std::uint16_t port = 0;
    if (!rest.empty() && (rest.front() != ':' || !ParsePort(rest.substr(1), port))) return false;
    return name.substr(0, close + 1) == "[::1]";
  }
  // Splits at the first colon, so "localhost:80:90" leaves "80:90" as its port and fails.
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    std::uint16_t port = 0;
    if (!ParsePort(name.substr(colon + 1), port)) return false;
    name = name.substr(0, colon);
  }
  return name == "localhost" || name == "127.0.0.1";
}

void ServeSysopWeb(int listenFd, const SysopWebSettings& settings) {
  // The page goes with serve: a serve that ends without a word takes it along.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  InstallStopSignals(HangupMeans::kIgnore);
  // Callbacks reach this object through the context until the very end, which works because the
  // function leaves by _exit and does not return.
  Server server;
  server.settings = &settings;
  server.listenFd = listenFd;
  std::string error;
  if (!LoadSite(server, error)) {
    TellSysop(SysopLevel::kError, "doorhost serve: the sysop's page: " + error);
    _exit(1);
  }
  lws_set_log_level(LLL_ERR, nullptr);
  // A WebSocket without valid traffic is pinged after 30 seconds and dropped after 60.
  static const lws_retry_bo_t kKeepAlive = {nullptr, 0, 0, 30, 60, 0};
  lws_context_creation_info info{};
  // The library opens no port itself, so new connections come in only through ListenCallback and
  // its peer check.
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = kProtocols;
  info.user = &server;
  info.gid = -1;
  info.uid = -1;
  info.server_string = "doorhost";
  info.keepalive_timeout = 5;
  info.timeout_secs = 20;
  info.retry_and_idle_policy = &kKeepAlive;
  info.options = LWS_SERVER_OPTION_VALIDATE_UTF8;
  server.context = lws_create_context(&info);
  if (server.context != nullptr) server.vhost = lws_get_vhost_by_name(server.context, "default");
  if (server.vhost == nullptr) {
    TellSysop(SysopLevel::kError, "doorhost serve: the sysop's page could not start");
    _exit(1);
  }
  lws_sock_file_fd_type listening{};
  listening.filefd = listenFd;
  lws_sock_file_fd_type stop{};
  // The library closes what it adopts, so it gets a duplicate and the signal code keeps its own
  // descriptor.
  stop.filefd = fcntl(StopSignalFd(), F_DUPFD_CLOEXEC, 0);
  if (lws_adopt_descriptor_vhost(server.vhost, LWS_ADOPT_RAW_FILE_DESC, listening, "listen",
                                 nullptr) == nullptr ||
      lws_adopt_descriptor_vhost(server.vhost, LWS_ADOPT_RAW_FILE_DESC, stop, "stop", nullptr) ==
          nullptr) {
    TellSysop(SysopLevel::kError, "doorhost serve: the sysop's page could not start");
    _exit(1);
  }
  // `done` comes from StopCallback; asking StopRequested as well covers a signal that arrives
  // before that callback has run.
  while (!server.done && !StopRequested()) {
    if (lws_service(server.context, 0) < 0) break;
  }
  SysopWebAddress address;
  if (ParseSysopWebAddress(settings.address, address, error) &&
      address.kind == SysopWebAddress::Kind::kUnix) {
    unlink(address.path.c_str());
  }
  // Closing the context can still run callbacks that use the Server, so this comes while it
  // exists.
  lws_context_destroy(server.context);
  _exit(0);
}
