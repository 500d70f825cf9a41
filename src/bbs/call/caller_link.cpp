/*
 * Carries bytes between the host and a caller's socket, and edits the line the caller types.
 * Outgoing text passes from Send through SendRaw to SendWire, gaining its character set and then
 * its telnet coding. Incoming bytes pass through Fill into pending_, from which ReadKey takes
 * single keys and ReadRawUntil takes everything. A lost connection sets closed_, after which sends
 * fail and Fill reports kClosed. LineEditor does no sending itself: it gathers its echo for
 * TakeEcho.
 */
#include "bbs/call/caller_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "bbs/store/call_state.h"
#include "bbs/transports/stop_signals.h"
#include "formats/caller_name.h"
#include "formats/utf8.h"

namespace {

constexpr std::uint8_t kBs = 0x08, kDel = 0x7F, kBel = 0x07, kEsc = 0x1B, kCtrlU = 0x15,
                       kCtrlX = 0x18, kCr = 0x0D, kLf = 0x0A;

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit.
int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

// A byte that begins no whole UTF-8 character counts as one: C3 A9 is one character, and C3 alone
// is one as well.
std::size_t LineEditor::Characters() const {
  std::size_t count = 0;
  for (std::string_view rest = line_; !rest.empty(); ++count) {
    std::size_t length = Utf8CharLength(rest);
    rest.remove_prefix(length == 0 ? 1 : length);
  }
  return count;
}

// Looks back for the last lead byte and compares the length it announces with the bytes present:
// after E2 82 it finds E2 two back, 2 is less than 3, so another byte is due.
bool LineEditor::AwaitsContinuation() const {
  for (std::size_t back = 1; back <= 3 && back <= line_.size(); ++back) {
    auto byte = static_cast<std::uint8_t>(line_[line_.size() - back]);
    if (IsUtf8Continuation(byte)) continue;
    return back < Utf8SequenceLength(byte);
  }
  return false;
}

// Removes the tail of 2 to 4 bytes that is exactly one character, or else a single byte. The line
// must not be empty, which Feed checks first.
void LineEditor::EraseLastCharacter() {
  for (std::size_t back = 2; back <= 4 && back <= line_.size(); ++back) {
    std::string_view tail = std::string_view(line_).substr(line_.size() - back);
    if (Utf8CharLength(tail) == back) {
      line_.resize(line_.size() - back);
      return;
    }
  }
  line_.pop_back();
}

// Control bytes are dropped, so the text cannot end the line or start an escape sequence; the rest
// is echoed and limited like typed keys.
void LineEditor::Offer(std::string_view text) {
  for (char c : text) {
    auto key = static_cast<std::uint8_t>(c);
    if (key >= 0x20 && key != 0x7F) Feed(key);
  }
}

bool LineEditor::Feed(std::uint8_t key) {
  switch (state_) {
    case State::kEsc:
      // ESC [ and ESC O open a sequence; any other key after ESC ends it.
      state_ = (key == '[' || key == 'O') ? State::kSequence : State::kText;
      return false;
    case State::kSequence:
      // A byte from 40h to 7Eh ends the sequence: the up arrow, ESC [ A, is swallowed whole at its
      // A.
      if (key >= 0x40 && key <= 0x7E) state_ = State::kText;
      return false;
    case State::kText:
      break;
  }
  if (key == kCr || key == kLf) return true;
  if (key == kEsc) {
    state_ = State::kEsc;
  } else if (key == kBs || key == kDel) {
    if (!line_.empty()) {
      EraseLastCharacter();
      echo_ += "\b \b";
    }
  } else if (key == kCtrlU || key == kCtrlX) {
    for (std::size_t i = Characters(); i > 0; --i) echo_ += "\b \b";
    line_.clear();
  } else if (IsUtf8Continuation(key) && AwaitsContinuation()) {
    // No length check here: the character was counted at its first byte, and refusing the rest
    // would leave it cut in half.
    line_ += static_cast<char>(key);
    echo_ += static_cast<char>(key);
  } else if ((key >= 0x20 && key < 0x7F) || (key >= 0x80 && key != 0xFF)) {
    if (Characters() >= maxLength_) {
      echo_ += static_cast<char>(kBel);
    } else {
      line_ += static_cast<char>(key);
      echo_ += static_cast<char>(key);
    }
  }
  return false;
}

std::string LineEditor::TakeEcho() {
  // The swap empties echo_, so no echo is handed out twice.
  std::string echo;
  echo.swap(echo_);
  return echo;
}

namespace {

// The first cursor report at or after `from`; `from` then points past it.
std::optional<CursorReport> NextCursorReport(std::string_view bytes, std::size_t& from) {
  for (std::size_t at = bytes.find("\x1b[", from); at != std::string_view::npos;
       at = bytes.find("\x1b[", at + 1)) {
    std::size_t i = at + 2;
    // At most five digits keep the value within an int; a sixth fails the test for the separator
    // that follows.
    auto number = [&](int& value) {
      std::size_t start = i;
      value = 0;
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - start < 5) {
        value = value * 10 + (bytes[i] - '0');
        ++i;
      }
      return i > start;
    };
    CursorReport report;
    if (!number(report.row) || i >= bytes.size() || bytes[i] != ';') continue;
    ++i;
    if (!number(report.column) || i >= bytes.size() || bytes[i] != 'R') continue;
    from = i + 1;
    return report;
  }
  from = bytes.size();
  return std::nullopt;
}

}  // namespace

std::optional<CursorReport> FindCursorReport(std::string_view bytes) {
  std::size_t from = 0;
  return NextCursorReport(bytes, from);
}

std::vector<CursorReport> FindCursorReports(std::string_view bytes) {
  std::vector<CursorReport> reports;
  std::size_t from = 0;
  while (std::optional<CursorReport> report = NextCursorReport(bytes, from)) {
    reports.push_back(*report);
  }
  return reports;
}

std::string TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

void CallerLink::Open() {
  if (coding_ == CallerCoding::kTelnet) SendWire(decoder_.Offer());
}

bool CallerLink::SendWire(std::string_view wire) {
  if (closed_) return false;
  while (!wire.empty()) {
    // The socket itself stays blocking (the door inherits it); each send
    // alone does not wait, so a caller who stops reading meets the limit below.
    ssize_t n = send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The caller reads slowly; wait for room, but not for ever.
      pollfd pfd{fd_, POLLOUT, 0};
      // The 30 seconds start anew for each wait, so a slow caller who keeps reading is not cut
      // off.
      int ready = poll(&pfd, 1, 30000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        closed_ = true;
        return false;
      }
      continue;
    }
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    wire.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool CallerLink::SendRaw(std::string_view bytes) {
  if (coding_ == CallerCoding::kRaw) return SendWire(bytes);
  std::string encoded;
  TelnetEncoder::Encode(bytes, encoded);
  return SendWire(encoded);
}

bool CallerLink::Send(std::string_view text) {
  if (!utf8_) return SendRaw(text);
  std::string converted;
  AppendCp437AsUtf8(text, converted);
  return SendRaw(converted);
}

// kKey means that bytes arrived, not that a key is ready: telnet commands alone may leave pending_
// empty, so the readers loop.
ReadResult CallerLink::Fill(int timeoutMs) {
  if (closed_) return ReadResult::kClosed;
  if (StopRequested()) return ReadResult::kStop;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {StopSignalFd(), POLLIN, 0}};
  int count = fds[1].fd >= 0 ? 2 : 1;
  int ready = poll(fds, static_cast<nfds_t>(count), timeoutMs);
  // Asked again before the result is looked at, because a signal makes poll fail and would pass
  // for a timeout.
  if (StopRequested()) return ReadResult::kStop;
  if (ready <= 0) return ReadResult::kTimeout;
  if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) return ReadResult::kTimeout;
  char buffer[1024];
  // A hang-up also leads here, so bytes sent before it are still read before recv gives 0.
  ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return ReadResult::kTimeout;
  if (n <= 0) {
    closed_ = true;
    return ReadResult::kClosed;
  }
  NoteCallerInput();
  std::string_view received(buffer, static_cast<std::size_t>(n));
  if (coding_ == CallerCoding::kRaw) {
    pending_ += received;
    return ReadResult::kKey;
  }
  std::string replies;
  decoder_.Decode(received, pending_, replies);
  if (!replies.empty()) SendWire(replies);
  return ReadResult::kKey;
}

ReadResult CallerLink::ReadKey(int timeoutMs, std::uint8_t& key) {
  // The deadline is fixed once, so bytes that complete no key do not extend the wait. An early
  // kTimeout from Fill is retried until no time is left.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (!pending_.empty()) {
      auto byte = static_cast<std::uint8_t>(pending_.front());
      pending_.erase(0, 1);
      if (!utf8_) {
        key = byte;
        return ReadResult::kKey;
      }
      if (fromUtf8_.Feed(byte, key)) return ReadResult::kKey;
    }
    ReadResult result = Fill(MsLeft(deadline));
    if (result == ReadResult::kClosed || result == ReadResult::kStop) return result;
    if (result == ReadResult::kTimeout && MsLeft(deadline) == 0) return result;
  }
}

// Hands over all that has arrived, not converted from UTF-8, including anything after the part
// that until looks for; on a timeout, bytes keeps what came so far.
ReadResult CallerLink::ReadRawUntil(int timeoutMs, bool (*until)(std::string_view),
                                    std::string& bytes) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bytes += pending_;
    pending_.clear();
    if (until(bytes)) return ReadResult::kKey;
    ReadResult result = Fill(MsLeft(deadline));
    if (result == ReadResult::kClosed || result == ReadResult::kStop) return result;
    if (result == ReadResult::kTimeout && MsLeft(deadline) == 0) return result;
  }
}

void CallerLink::DiscardInput() {
  while (Fill(0) == ReadResult::kKey) {
  }
  pending_.clear();
  // A half-read character is forgotten too, or the next key would be joined to it.
  fromUtf8_ = Utf8ToCp437();
}

bool CallerLink::PeerGone() {
  if (closed_) return true;
  char byte;
  // Peeking leaves the byte for Fill. A result of 0 is the caller's close, seen only once no input
  // is queued before it.
  ssize_t n = recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    closed_ = true;
  }
  return closed_;
}
