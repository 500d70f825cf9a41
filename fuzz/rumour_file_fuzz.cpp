// The rumour file's reading and its checks on a file of any content.
//
// The file splits into lines that join back to the same bytes: no line holds
// CR, LF or the end mark, only the last may lack a line end, and the tail
// (when there is one) starts at the end mark. A rumour appended comes after
// every line, before the tail, ended by CR LF, a last line without an end
// having been given one. The file's findings are in line order, each on a
// line of the file (or the one past the 8000th that prompt mode reads).
//
// Each line's markup problems name a column at an "@" within the first 255
// characters, at most one problem for each "@" there. Its width check finds a
// problem in a line over 80 characters and, in a line without markup, exactly
// when "[", the line and "]" centred on 80 columns do not fit.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dos_text.h"
#include "formats/rumour_file.h"

namespace {

void CheckMarkup(std::string_view line) {
  const std::string_view read = line.substr(0, std::min(line.size(), kRumourLineMax));
  const std::size_t ats = static_cast<std::size_t>(std::count(read.begin(), read.end(), '@'));
  std::vector<std::string> problems = RumourMarkupProblems(line);
  if (problems.size() > ats) std::abort();
  for (const std::string& problem : problems) {
    std::size_t at = problem.find(" at column ");
    if (at == std::string::npos) std::abort();
    std::size_t column = std::stoul(problem.substr(at + 11));
    if (column < 1 || column > read.size() || read[column - 1] != '@') std::abort();
  }

  std::string width = RumourWidthProblem(line);
  if (read.size() > kScreenColumns && width.empty()) std::abort();
  if (read.find_first_of("@\x01") == std::string_view::npos && read.size() <= kScreenColumns) {
    std::size_t column = std::max<std::size_t>((kScreenColumns - read.size()) / 2, 1);
    bool fits = column + read.size() + 1 <= kScreenColumns;
    if (fits != width.empty()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RumourFileText file = ParseRumourFile(bytes);
  if (JoinRumourFile(file) != bytes) std::abort();
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const RumourLine& line = file.lines[i];
    if (line.text.find_first_of(std::string("\r\n") + static_cast<char>(kEndOfFileMark)) !=
        std::string::npos) {
      std::abort();
    }
    if (line.end != "\r\n" && line.end != "\r" && line.end != "\n" &&
        !(line.end.empty() && i + 1 == file.lines.size())) {
      std::abort();
    }
    CheckMarkup(line.text);
  }
  if (!file.tail.empty() && static_cast<std::uint8_t>(file.tail[0]) != kEndOfFileMark) {
    std::abort();
  }

  // Every finding is on a line from 1 on, a mark before any line on line 1.
  std::size_t lastLine = 1;
  for (const RumourFinding& finding : CheckRumourFile(file)) {
    if (finding.line < lastLine ||
        finding.line > std::max<std::size_t>({file.lines.size(), 1, kPromptLinesMax + 1}) ||
        finding.message.empty()) {
      std::abort();
    }
    lastLine = finding.line;
  }

  const std::string_view added = "@X0Fnew";
  RumourFileText appended = file;
  AppendRumour(appended, added);
  std::string expected;
  for (const RumourLine& line : file.lines) {
    expected += line.text + (line.end.empty() ? "\r\n" : line.end);
  }
  expected += std::string(added) + "\r\n" + file.tail;
  if (JoinRumourFile(appended) != expected) std::abort();
  return 0;
}
