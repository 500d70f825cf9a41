#include "formats/at_code_lexer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kColourCodeLength = 4;  // "@X", background, foreground
constexpr std::string_view kClearScreenToken = "@CLS@";

int BackgroundValue(char b) {
  return b >= '0' && b <= '7' ? b - '0' : -1;
}

int ForegroundValue(char f) {
  if (f >= '0' && f <= '9') return f - '0';
  if (f >= 'A' && f <= 'F') return f - 'A' + 10;
  return -1;
}

bool OpensColourCode(std::string_view text, std::size_t at) {
  return text[at] == '@' && at + 1 < text.size() && (text[at + 1] == 'X' || text[at + 1] == 'x');
}

// An "@" token other than a colour code, from `at` up to the next "@" (or the
// one before a space, or the end). Kept out of NextAtToken: the shown form it
// compares is a whole text, which the colour codes and runs need not pay for.
[[gnu::noinline]] void ReadAtToken(std::string_view text, std::size_t at, AtToken& token) {
  const std::size_t n = text.size();
  std::size_t end = at + 1;
  while (end + 1 < n && text[end] != '@' && text[end] != ' ') ++end;
  token.length = end - at + 1;
  token.kind = ShownAtToken(text.substr(at, token.length)) == kClearScreenToken
                   ? AtTokenKind::kClearScreen
                   : AtTokenKind::kToken;
}

}  // namespace

AtToken NextAtToken(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  AtToken token;
  token.start = at;
  if (OpensColourCode(text, at)) {
    token.kind = AtTokenKind::kColour;
    token.length = std::min(kColourCodeLength, n - at);
    if (at + 2 < n) token.background = BackgroundValue(text[at + 2]);
    if (at + 3 < n) token.foreground = ForegroundValue(text[at + 3]);
    return token;
  }
  if (text[at] == '@' && at + 1 < n) {
    ReadAtToken(text, at, token);
    return token;
  }
  if (text[at] == kPauseMark) {
    token.kind = AtTokenKind::kPause;
    token.length = 1;
    return token;
  }
  // A run of ordinary characters, ended by a pause mark or by an "@" that
  // starts a token; an "@" that is the last character belongs to the run.
  // The pause mark is looked for only before the "@", which in coloured
  // text comes within a few characters.
  const char* data = text.data();
  const char* from = data + at + 1;
  const char* sign = static_cast<const char*>(std::memchr(from, '@', n - at - 1));
  if (sign == data + n - 1) sign = nullptr;
  const char* limit = sign ? sign : data + n;
  const char* mark = static_cast<const char*>(
      std::memchr(from, kPauseMark, static_cast<std::size_t>(limit - from)));
  const char* stop = mark ? mark : sign;
  std::size_t end = stop ? static_cast<std::size_t>(stop - data) : n;
  token.kind = AtTokenKind::kText;
  token.length = end - at;
  return token;
}

bool StartsWithColourCode(std::string_view text) {
  return !text.empty() && OpensColourCode(text, 0);
}

Text ShownAtToken(std::string_view token) {
  Text shown(token);
  int colons = 0;
  std::size_t firstColon = 0;
  bool hasOption = false;
  for (std::size_t i = 0; i < shown.Length(); ++i) {
    if (shown[i] >= 'a' && shown[i] <= 'z') shown[i] = static_cast<char>(shown[i] - 'a' + 'A');
  }
  for (std::size_t i = 0; i < shown.Length(); ++i) {
    if (shown[i] != ':') continue;
    if (colons++ == 0) firstColon = i;
    if (i + 1 < shown.Length() && (shown[i + 1] == 'A' || shown[i + 1] == 'B')) hasOption = true;
  }
  if (!hasOption) return shown;
  shown.SetLength(firstColon);
  for (int k = 0; k < colons; ++k) shown.Append('@');
  return shown;
}
