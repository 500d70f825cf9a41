/*
 * Splits a rumour file into lines and a tail, and reports how the door would treat each line.
 * ParseRumourFile builds a RumourFileText, which AppendRumour extends, JoinRumourFile turns back
 * into bytes and CheckRumourFile examines. The width, markup and control checks look only at the
 * first kRumourLineMax bytes of a line, because the door reads no more. Lines and columns count
 * from 1, which leaves 0 free to mean that nothing was found.
 */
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
    // The pause mark is itself below 20h, so it is tested first to keep it out of the control
    // characters. Only its first column is reported, while further control characters are counted
    // in `others`.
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

// The token's characters as the sysop reads them in a message, quoted.
std::string Quoted(std::string_view token) {
  return "\"" + std::string(token) + "\"";
}

// How many columns the door's screen gives the markup: ordinary characters
// one each, tokens as the door shows them, colour codes and marks none.
std::size_t ShownWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    AtToken token = NextAtToken(text, at);
    at += token.length;
    switch (token.kind) {
      case AtTokenKind::kText:
        width += token.length;
        break;
      case AtTokenKind::kToken:
        width += ShownAtToken(text.substr(token.start, token.length)).Length();
        break;
      case AtTokenKind::kColour:
      case AtTokenKind::kClearScreen:
      case AtTokenKind::kPause:
        break;
    }
  }
  return width;
}

}  // namespace

std::vector<std::string> RumourMarkupProblems(std::string_view text) {
  std::vector<std::string> problems;
  // Cutting first makes a colour code that straddles the limit show up as cut short, just as the
  // door meets it.
  text = text.substr(0, std::min(text.size(), kRumourLineMax));
  for (std::size_t at = 0; at < text.size();) {
    AtToken token = NextAtToken(text, at);
    at += token.length;
    std::string_view written = text.substr(token.start, token.length);
    std::string where = " at column " + std::to_string(token.start + 1);
    switch (token.kind) {
      case AtTokenKind::kColour:
        if (token.length < 4) {
          problems.push_back("the colour code " + Quoted(written) + where +
                             " is cut short by the line's end");
        } else if (token.background < 0 || token.foreground < 0) {
          problems.push_back("the colour code " + Quoted(written) + where +
                             " is not one the door knows: the background is a digit 0 to 7, "
                             "the foreground 0 to 9 or A to F (upper case)");
        }
        break;
      case AtTokenKind::kClearScreen:
        problems.push_back(Quoted(written) + where + " clears the caller's screen");
        break;
      case AtTokenKind::kToken: {
        Text shown = ShownAtToken(written);
        // The view points into `shown`, which must stay alive until the message is built. A token
        // that the door shows unchanged is no problem and adds nothing.
        std::string_view shownText(shown.Data(), shown.Length());
        if (shownText != written) {
          problems.push_back(Quoted(written) + where + " is shown as " + Quoted(shownText) +
                             ": the door upper-cases what follows an @ up to the next @ or space");
        }
        break;
      }
      case AtTokenKind::kText:
      case AtTokenKind::kPause:
        break;
    }
  }
  return problems;
}

std::string RumourWidthProblem(std::string_view text) {
  const std::size_t stored = std::min(text.size(), kRumourLineMax);
  // `stored` includes the codes, because the centring goes by the stored length. Returning here
  // also keeps the unsigned subtraction below from wrapping.
  if (stored > kScreenColumns) {
    return std::to_string(stored) +
           " characters with its codes: prompt mode centres a rumour of up to " +
           std::to_string(kScreenColumns) + " and puts a longer one against the right margin";
  }
  // "[" from the centring column (a column 0 is the first), the rumour, "]".
  const std::size_t shown = ShownWidth(text.substr(0, stored));
  // With 80 columns, 78 plain characters give (80 - 78) / 2 = 1 and brackets from column 1 to 1 +
  // 78 + 1 = 80, which fits. With 79 the division gives 0, raised to 1, and the last column is 81,
  // one too many.
  const std::size_t column = std::max<std::size_t>((kScreenColumns - stored) / 2, 1);
  const std::size_t lastColumn = column + shown + 1;
  if (lastColumn > kScreenColumns) {
    return std::to_string(shown) +
           " characters shown: prompt mode puts it in brackets from column " +
           std::to_string(column) + " to " + std::to_string(lastColumn) + ", past the screen's " +
           std::to_string(kScreenColumns) + " columns";
  }
  return "";
}

bool IsControlCharacter(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

RumourFileText ParseRumourFile(std::string_view bytes) {
  RumourFileText file;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // The mark and all that follows go to `tail` unsplit. A mark at the start of a line adds no
    // line; one in mid-line ends that line with an empty `end` and is picked up on the next round.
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
      // CR LF counts as one ending, so it yields no extra empty line. The exact ending is kept so
      // that JoinRumourFile can give back the same bytes.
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
  // Without this an unfinished last line would run into the new one: "a" and "b" would be joined
  // as "ab". The tail stays behind the added line.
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
  // `firstEmpty` counts from 1, so as an index it is already the line after the empty one.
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
    // An overlong line gets this finding in place of the width one. The markup and control checks
    // still run on the part the door reads.
    if (line.text.size() > kRumourLineMax) {
      findings.push_back({number, std::to_string(line.text.size()) +
                                      " characters: the door reads only the first " +
                                      std::to_string(kRumourLineMax)});
    } else if (std::string width = RumourWidthProblem(line.text); !width.empty()) {
      findings.push_back({number, width});
    }
    std::vector<std::string> markup = RumourMarkupProblems(line.text);
    if (!markup.empty()) {
      // Only the first problem is spelled out and the rest are counted: three problems end in
      // "(and 2 more codes)".
      const std::size_t others = markup.size() - 1;
      std::string more = others == 0   ? ""
                         : others == 1 ? " (and 1 more code)"
                                       : " (and " + std::to_string(others) + " more codes)";
      findings.push_back({number, markup.front() + more});
    }
    CheckControls(line, number, findings);
  }
  // A tail of one byte is the mark alone, with nothing lost behind it, so it gives no finding.
  if (file.tail.size() > 1) {
    std::string message = "an end-of-file mark (1Ah) follows: the door reads none of the " +
                          std::to_string(file.tail.size() - 1) + " bytes after it";
    if (file.tail.size() > kAppendMarkWindow) message += ", and the rumours callers add go there";
    // A file that is nothing but the mark has no line of its own: the mark
    // is on line 1.
    findings.push_back({std::max<std::size_t>(count, 1), message});
  }
  // An empty line within the limit already stops prompt mode sooner and has its own finding, so
  // this one is then left out.
  if (count > kPromptLinesMax && (firstEmpty == 0 || firstEmpty > kPromptLinesMax)) {
    findings.push_back({kPromptLinesMax + 1, "lines " + std::to_string(kPromptLinesMax + 1) +
                                                 " to " + std::to_string(count) +
                                                 ": prompt mode draws only from the first " +
                                                 std::to_string(kPromptLinesMax) + " lines"});
  }
  // The line-limit finding is added last but may belong to an earlier line. A stable sort moves it
  // there and keeps the findings of one line in the order they were made: width, markup, then
  // controls.
  std::stable_sort(findings.begin(), findings.end(),
                   [](const RumourFinding& a, const RumourFinding& b) { return a.line < b.line; });
  return findings;
}
