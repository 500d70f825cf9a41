#include "formats/rumour_file.h"

#include <algorithm>
#include <cstdio>

#include "formats/at_code_lexer.h"
#include "formats/dos_text.h"

namespace {

std::string Hex(unsigned char byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02Xh", byte);
  return text;
}

// The control characters of a line, as a finding or nothing.
void CheckControls(const RumourLine& line, std::size_t number,
                   std::vector<RumourFinding>& findings) {
  std::size_t pauseAt = 0, controlAt = 0, others = 0;
  unsigned char control = 0;
  for (std::size_t i = 0; i < line.text.size() && i < kRumourLineMax; ++i) {
    auto byte = static_cast<unsigned char>(line.text[i]);
    if (byte == static_cast<unsigned char>(kPauseMark)) {
      if (pauseAt == 0) pauseAt = i + 1;
    } else if (IsControlCharacter(byte)) {
      if (controlAt == 0) {
        controlAt = i + 1;
        control = byte;
      } else {
        ++others;
      }
    }
  }
  if (pauseAt != 0) {
    findings.push_back({number, "a pause mark (01h) at column " + std::to_string(pauseAt) +
                                    ": the door stops there until the caller presses a key"});
  }
  if (controlAt != 0) {
    std::string more = others == 0 ? "" : " and " + std::to_string(others) + " more";
    findings.push_back({number, "control character " + Hex(control) + " at column " +
                                    std::to_string(controlAt) + more +
                                    ": the door sends control characters to the caller's "
                                    "terminal as they are"});
  }
}

}  // namespace

bool IsControlCharacter(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

RumourFileText ParseRumourFile(std::string_view bytes) {
  RumourFileText file;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    if (static_cast<std::uint8_t>(bytes[i]) == kEndOfFileMark) {
      file.tail = std::string(bytes.substr(i));
      break;
    }
    std::size_t start = i;
    while (i < n && bytes[i] != '\r' && bytes[i] != '\n' &&
           static_cast<std::uint8_t>(bytes[i]) != kEndOfFileMark)
      ++i;
    RumourLine line;
    line.text = std::string(bytes.substr(start, i - start));
    if (i < n && bytes[i] == '\r') {
      bool crLf = i + 1 < n && bytes[i + 1] == '\n';
      line.end = crLf ? "\r\n" : "\r";
      i += crLf ? 2 : 1;
    } else if (i < n && bytes[i] == '\n') {
      line.end = "\n";
      ++i;
    }
    file.lines.push_back(std::move(line));
  }
  return file;
}

std::string JoinRumourFile(const RumourFileText& file) {
  std::string bytes;
  for (const RumourLine& line : file.lines) bytes += line.text + line.end;
  return bytes + file.tail;
}

void AppendRumour(RumourFileText& file, std::string_view text) {
  if (!file.lines.empty() && file.lines.back().end.empty()) file.lines.back().end = "\r\n";
  file.lines.push_back({std::string(text), "\r\n"});
}

std::size_t FirstEmptyLine(const RumourFileText& file) {
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    if (file.lines[i].text.empty()) return i + 1;
  }
  return 0;
}

std::vector<RumourFinding> CheckRumourFile(const RumourFileText& file) {
  std::vector<RumourFinding> findings;
  const std::size_t count = file.lines.size();
  const std::size_t firstEmpty = FirstEmptyLine(file);
  std::size_t rumoursAfter = 0;
  for (std::size_t i = firstEmpty; firstEmpty != 0 && i < count; ++i) {
    if (!file.lines[i].text.empty()) ++rumoursAfter;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const RumourLine& line = file.lines[i];
    const std::size_t number = i + 1;
    if (line.text.empty()) {
      if (number != firstEmpty) {
        findings.push_back({number, "empty, a blank line in the view"});
      } else if (rumoursAfter > 0) {
        findings.push_back({number, "empty: prompt mode draws none of the " +
                                        std::to_string(rumoursAfter) + " rumours after it"});
      } else {
        findings.push_back({number,
                            "empty: the rumours callers add go after it, and prompt mode "
                            "never draws them"});
      }
      continue;
    }
    if (line.text.size() > kRumourLineMax) {
      findings.push_back({number, std::to_string(line.text.size()) +
                                      " characters: the door reads only the first " +
                                      std::to_string(kRumourLineMax)});
    }
    CheckControls(line, number, findings);
  }
  if (count > 0 && file.lines.back().end.empty() && !file.lines.back().text.empty()) {
    findings.push_back({count, "no line end: the next rumour a caller adds is joined onto it"});
  }
  if (file.tail.size() > 1) {
    std::string message = "an end-of-file mark (1Ah) follows: the door reads none of the " +
                          std::to_string(file.tail.size() - 1) + " bytes after it";
    if (file.tail.size() > kAppendMarkWindow) message += ", and the rumours callers add go there";
    findings.push_back({count, message});
  }
  if (count > kPromptLinesMax && (firstEmpty == 0 || firstEmpty > kPromptLinesMax)) {
    findings.push_back({kPromptLinesMax + 1, "lines " + std::to_string(kPromptLinesMax + 1) +
                                                 " to " + std::to_string(count) +
                                                 ": prompt mode draws only from the first " +
                                                 std::to_string(kPromptLinesMax) + " lines"});
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const RumourFinding& a, const RumourFinding& b) { return a.line < b.line; });
  return findings;
}
