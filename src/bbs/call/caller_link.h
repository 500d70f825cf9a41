#pragma once

// The host's side of a caller's line before and between door runs: the
// telnet layer on a telnet caller's socket (an SSH or web caller's line is
// raw), code page 437 or UTF-8 text, reading keys with time-outs, the name
// prompt's line editing and the terminal probes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/transports/caller_origin.h"
#include "formats/cp437.h"
#include "formats/telnet_codec.h"

// Edits one line from keys: printable characters (20h-7Eh and, for callers
// whose terminal sends them, bytes 80h-FEh) are added up to `maxLength`
// characters; BS and DEL take the last one back; Ctrl-U and Ctrl-X clear
// the line; CR or LF ends it; ESC sequences (cursor keys and the like) and
// other control characters are ignored. The echo to send back is collected
// in `echo` (BEL when the line is full).
//
// The line is edited before the host knows the terminal's character set, so
// a well-formed UTF-8 sequence counts as one character (a UTF-8 terminal
// shows it in one column) and Backspace takes it back whole; any other byte
// above 7Fh is one character of code page 437.
class LineEditor {
 public:
  explicit LineEditor(std::size_t maxLength) : maxLength_(maxLength) {}
  // Puts text on the line as if typed (controls and line ends left out),
  // so that the caller can take it with Enter or edit it.
  void Offer(std::string_view text);
  // Takes one key; true when it ended the line.
  bool Feed(std::uint8_t key);
  const std::string& line() const { return line_; }
  // The echo so far, and forget it.
  std::string TakeEcho();

 private:
  enum class State : std::uint8_t { kText, kEsc, kSequence };
  std::size_t maxLength_;
  std::string line_;
  std::string echo_;
  State state_ = State::kText;

  std::size_t Characters() const;
  // Whether the line ends in the first bytes of a UTF-8 sequence.
  bool AwaitsContinuation() const;
  void EraseLastCharacter();
};

// A terminal's answer to ESC "[6n": ESC "[" row ";" column "R".
struct CursorReport {
  int row = 0;
  int column = 0;
};
// The first cursor report in the bytes, if there is one.
std::optional<CursorReport> FindCursorReport(std::string_view bytes);
// Every cursor report in the bytes, in the order they came.
std::vector<CursorReport> FindCursorReports(std::string_view bytes);

// Leading and trailing blanks removed.
std::string TrimBlanks(std::string_view text);

enum class ReadResult : std::uint8_t { kKey, kTimeout, kClosed, kStop };

class CallerLink {
 public:
  // Takes over a connected socket (not closed here) coded as `coding`. The
  // telnet offer is sent by Open.
  explicit CallerLink(int fd, CallerCoding coding = CallerCoding::kTelnet)
      : fd_(fd), coding_(coding) {}

  // On a telnet line, offers the door line's options: ECHO,
  // SUPPRESS-GO-AHEAD and BINARY. A raw line needs nothing.
  void Open();

  // Code page 437 text to the caller (as UTF-8 when utf8 is on), telnet
  // encoded on a telnet line. False once the caller is gone.
  bool Send(std::string_view text);
  // Bytes as they are, telnet encoded on a telnet line but not converted.
  bool SendRaw(std::string_view bytes);

  // The next key in code page 437 (a UTF-8 caller's characters converted),
  // waiting at most timeoutMs. kStop when a stop signal arrived.
  ReadResult ReadKey(int timeoutMs, std::uint8_t& key);
  // The data bytes as they are (telnet removed, no conversion) that arrive within
  // timeoutMs, until `until` says enough.
  ReadResult ReadRawUntil(int timeoutMs, bool (*until)(std::string_view), std::string& bytes);

  // Drops keys the caller typed ahead.
  void DiscardInput();

  // Whether the peer has gone, looked at without waiting.
  bool PeerGone();

  void SetUtf8(bool on) { utf8_ = on; }
  bool utf8() const { return utf8_; }
  int fd() const { return fd_; }
  CallerCoding coding() const { return coding_; }
  bool closed() const { return closed_; }

 private:
  // Bytes onto the wire as they are, waiting a while for a slow reader.
  // False, and the link closed, when the caller is gone or takes nothing.
  bool SendWire(std::string_view wire);
  // Waits for data (up to timeoutMs) and decodes it into pending_.
  ReadResult Fill(int timeoutMs);

  int fd_;
  CallerCoding coding_;
  bool utf8_ = false;
  bool closed_ = false;
  TelnetDecoder decoder_;
  Utf8ToCp437 fromUtf8_;
  std::string pending_;  // decoded data bytes not yet taken
};
