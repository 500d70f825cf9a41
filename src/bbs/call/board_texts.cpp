#include "bbs/call/board_texts.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "bbs/store/sysop_messages.h"
#include "formats/at_code_lexer.h"
#include "formats/cp437.h"
#include "formats/dos_text.h"
#include "formats/quoting.h"
#include "formats/utf8.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";
constexpr std::string_view kColourReset = "\x1b[0m";
constexpr std::string_view kColourCodeRule =
    "a colour code is @X, a background 0 to 7 (8 to F keep the one there is) and a "
    "foreground 0 to 9 or A to F";

// A background digit: 0 to 7 set the background, 8 to F leave it.
bool IsBackgroundDigit(char b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'F');
}

// Whether the text is UTF-8 rather than code page 437: well-formed, and with
// at least one character beyond ASCII (plain ASCII reads the same either way).
bool IsUtf8Text(std::string_view bytes) {
  bool beyondAscii = false;
  while (!bytes.empty()) {
    std::size_t length = Utf8CharLength(bytes);
    if (length == 0) return false;
    beyondAscii = beyondAscii || length > 1;
    bytes.remove_prefix(length);
  }
  return beyondAscii;
}

// A line's problem, if it has one: too long, a control character, or a colour code
// that is cut short or holds what is no digit of its place.
bool CheckLine(std::string_view line, std::string& problem) {
  if (line.size() > kBoardTextMaxLineLength) {
    problem = "a line holds at most " + std::to_string(kBoardTextMaxLineLength) +
              " characters, this one has " + std::to_string(line.size());
    return false;
  }
  for (char c : line) {
    auto byte = static_cast<std::uint8_t>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
      problem = "the control character " + HexEscape(byte) + " is not shown to callers";
      if (c == '\x1b') problem += " (colours are written as @X codes)";
      return false;
    }
  }
  for (std::size_t at = 0; at < line.size();) {
    AtToken token = NextAtToken(line, at);
    at += token.length;
    if (token.kind != AtTokenKind::kColour) continue;
    std::string_view code = line.substr(token.start, token.length);
    const bool whole = code.size() == 4;
    if (!whole || !IsBackgroundDigit(code[2]) || token.foreground < 0) {
      problem = Quoted(code) + (whole ? "" : " is cut short") + ": " + std::string(kColourCodeRule);
      return false;
    }
  }
  return true;
}

// The colour codes of a text as the door sends them: a background only when
// it differs from the last one sent, a foreground always, and a bright
// foreground forgets the background (its bold needs the background again).
class ColourWriter {
 public:
  void Colour(const AtToken& token, std::string& out) {
    if (token.background >= 0 && token.background != lastBackground_) {
      lastBackground_ = token.background;
      out += kBackgroundCodes[token.background];
    }
    if (token.foreground >= 0) {
      if (token.foreground >= kFirstBrightForeground) lastBackground_ = -1;
      out += kForegroundCodes[token.foreground];
    }
    sent_ = true;
  }
  bool sent() const { return sent_; }

 private:
  int lastBackground_ = -1;
  bool sent_ = false;
};

void AppendLine(std::string_view line, bool ansi, ColourWriter& colours, std::string& out) {
  for (std::size_t at = 0; at < line.size();) {
    AtToken token = NextAtToken(line, at);
    at += token.length;
    std::string_view piece = line.substr(token.start, token.length);
    switch (token.kind) {
      case AtTokenKind::kColour:
        if (ansi) colours.Colour(token, out);
        break;
      case AtTokenKind::kClearScreen:
        if (ansi) out += kClearScreen;
        break;
      case AtTokenKind::kToken:
        out += ShownAtToken(piece).View();
        break;
      case AtTokenKind::kPause:
        // Refused when the text was read; the host has no pause to make.
        break;
      case AtTokenKind::kText:
        out += piece;
        break;
    }
  }
}

std::string InCharacterSet(std::string_view cp437, bool utf8) {
  if (!utf8) return std::string(cp437);
  std::string converted;
  AppendCp437AsUtf8(cp437, converted);
  return converted;
}

// The file's text for the caller, or `builtIn` (in code page 437).
std::string ShownOrBuiltIn(const BoardTextFile& file, std::string_view what,
                           std::string_view builtIn, bool ansi, bool utf8) {
  BoardText text;
  std::string error;
  switch (ReadBoardText(file, text, error)) {
    case BoardTextRead::kRead:
      return ShowBoardText(text, ansi, utf8);
    case BoardTextRead::kBad:
      TellSysop(SysopLevel::kWarning,
                "doorhost serve: " + error + "; the caller got the built-in " + std::string(what));
      break;
    case BoardTextRead::kNone:
      break;
  }
  return InCharacterSet(builtIn, utf8);
}

}  // namespace

bool ParseBoardText(std::string_view bytes, std::string_view name, BoardText& text,
                    std::string& error) {
  const std::string file(name);
  if (bytes.size() > kBoardTextMaxBytes) {
    error = file + ": " + std::to_string(bytes.size()) + " bytes, more than the " +
            std::to_string(kBoardTextMaxBytes) + " a board text may hold";
    return false;
  }
  bytes = bytes.substr(0, bytes.find(static_cast<char>(kEndOfFileMark)));
  if (bytes.starts_with(kByteOrderMark)) bytes.remove_prefix(kByteOrderMark.size());
  if (bytes.empty()) {
    error = file + ": the file is empty";
    return false;
  }
  const bool utf8 = IsUtf8Text(bytes);
  BoardText result;
  for (std::size_t lineNumber = 1; !bytes.empty(); ++lineNumber) {
    std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    const std::string where = file + " line " + std::to_string(lineNumber) + ": ";
    if (lineNumber > kBoardTextMaxLines) {
      error = where + "a board text holds at most " + std::to_string(kBoardTextMaxLines) + " lines";
      return false;
    }
    std::string cp437(line), problem;
    if ((utf8 && !Cp437FromUtf8(line, cp437, problem)) || !CheckLine(cp437, problem)) {
      // The problem may quote the line: its control characters stay off the terminal.
      error = where + WithoutControls(problem);
      return false;
    }
    result.lines.push_back(std::move(cp437));
  }
  text = std::move(result);
  return true;
}

std::string ShowBoardText(const BoardText& text, bool ansi, bool utf8) {
  std::string out;
  ColourWriter colours;
  for (std::size_t i = 0; i < text.lines.size(); ++i) {
    AppendLine(text.lines[i], ansi, colours, out);
    // The host's own lines after the text are in the terminal's plain colours.
    if (i + 1 == text.lines.size() && colours.sent()) out += kColourReset;
    out += "\r\n";
  }
  return InCharacterSet(out, utf8);
}

BoardTextRead ReadBoardText(const BoardTextFile& file, BoardText& text, std::string& error) {
  if (file.path.empty()) return BoardTextRead::kNone;
  const std::string path = file.path.string();
  std::error_code code;
  std::filesystem::file_status status = std::filesystem::status(file.path, code);
  if (status.type() == std::filesystem::file_type::not_found) {
    if (!file.named) return BoardTextRead::kNone;
    error = "cannot read " + path + ": " + std::strerror(ENOENT);
    return BoardTextRead::kBad;
  }
  // A directory or a pipe is no text, and a pipe could hold the call forever.
  if (!code && !std::filesystem::is_regular_file(status)) {
    error = "cannot read " + path + ": not a regular file";
    return BoardTextRead::kBad;
  }
  std::ifstream in(file.path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return BoardTextRead::kBad;
  }
  // One byte past the bound is enough to refuse a file that is too long.
  std::string bytes(kBoardTextMaxBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    error = "cannot read " + path;
    return BoardTextRead::kBad;
  }
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kBoardTextMaxBytes) {
    error = path + ": more than the " + std::to_string(kBoardTextMaxBytes) +
            " bytes a board text may hold";
    return BoardTextRead::kBad;
  }
  return ParseBoardText(bytes, path, text, error) ? BoardTextRead::kRead : BoardTextRead::kBad;
}

std::string GreetingBytes(const ServeOptions& options, bool ansi, bool utf8) {
  const std::string& name = options.settings.bbsName;
  const std::string builtIn =
      "\r\nWelcome to " + (name.empty() ? std::string("the rumour door") : name) + ".\r\n\r\n";
  return ShownOrBuiltIn(options.settings.greeting, "greeting", builtIn, ansi, utf8);
}

std::string NodesFullBytes(const ServeOptions& options, bool ansi, bool utf8) {
  return ShownOrBuiltIn(options.settings.nodesFull, "nodes-full text",
                        "All nodes are busy. Please call again later.\r\n", ansi, utf8);
}

bool CheckBoardTexts(const HostSettings& settings, std::string& error) {
  for (const BoardTextFile* file : {&settings.greeting, &settings.nodesFull}) {
    BoardText text;
    if (ReadBoardText(*file, text, error) == BoardTextRead::kBad) return false;
  }
  return true;
}

bool HasBoardTexts(const HostSettings& settings) {
  for (const BoardTextFile* file : {&settings.greeting, &settings.nodesFull}) {
    std::error_code ignored;
    if (file->named || (!file->path.empty() && std::filesystem::exists(file->path, ignored))) {
      return true;
    }
  }
  return false;
}
