// doorhost rumours: the sysop's moderation of the rumour file. Lists the
// rumours numbered (in their colours on a terminal), deletes and adds lines,
// and checks the file for what the door would cut or stop at. Every change is
// a locked, atomic rewrite (rumour_file_store.h), so a rumour a caller saves
// meanwhile is kept.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"
#include "bbs/store/rumour_file_store.h"
#include "formats/at_code_lexer.h"
#include "formats/cp437.h"
#include "formats/quoting.h"
#include "formats/rumour_file.h"

namespace {

namespace fs = std::filesystem;

// The file name, the line limit and the default colour are written out here, while the code takes
// them from kRumourFileName, kRumourLineMax and kCallerColour, so a change to one of those has to
// be repeated in this text.
constexpr const char* kUsage =
    "usage: doorhost rumours list|check [--work DIR]\n"
    "       doorhost rumours delete N... [--work DIR]\n"
    "       doorhost rumours add TEXT [--work DIR]\n"
    "Moderates the rumour file DIR/vornhald.dat (DIR: the door's directory, serve's --work;\n"
    "the current directory by default).\n"
    "  list         every line of the file, numbered; in colour on a terminal, plain when piped\n"
    "               or with NO_COLOR set (control characters as \\xHH)\n"
    "  delete N...  removes the lines with these numbers (as list shows them)\n"
    "  add TEXT     adds a rumour at the end: @-code markup as a caller types it (@X0E for\n"
    "               yellow); without a colour code first it gets @X06, as callers' rumours do\n"
    "               A rumour must fit the door's 80 columns and hold only codes the door shows\n"
    "               as written: colour codes @Xbf (b 0 to 7, f 0 to 9 or A to F), no @CLS@.\n"
    "  check        reports what the door would cut or stop at: an empty line (prompt mode\n"
    "               draws nothing after it), lines over 255 characters or too wide for the\n"
    "               screen, codes the door does not show as written, control characters\n"
    "  --work DIR   the door's directory (also --work=DIR); -h, --help: this text\n"
    "Words of TEXT that start with - follow a -- (rumours add -- \"--- news ---\").\n"
    "Changes wait for a caller's save in progress and keep the file's owner and mode.\n"
    "Exit code: 0 done, 1 check found something, 2 a bad word or a file error.\n";

// Thrown by the subcommands and caught in RumoursCommand, which adds the program's name and
// returns 2.
struct Failure {
  std::string message;
};

// Appends code page 437 text for this terminal, control characters written
// as \xHH (reversed in colour) so that a rumour cannot drive the terminal.
void AppendShown(std::string_view text, bool colour, std::string& out) {
  if (colour) {
    // Code 27 ends only the reversal, so the rumour's own colours carry on after an escaped
    // character.
    AppendCp437Escaped(text, out, "\x1b[7m", "\x1b[27m");
  } else {
    AppendCp437Escaped(text, out);
  }
}

// A line's markup with its colour codes as terminal colours, read as the
// door reads it (at_code_lexer.h). Other tokens are shown as they are typed,
// not acted on: "@CLS@" shows as text.
std::string Coloured(std::string_view text) {
  std::string out;
  // The digit of the background last sent, or 0 before the first. A repeated background is not
  // sent again.
  char lastBackground = 0;
  for (std::size_t at = 0; at < text.size();) {
    AtToken token = NextAtToken(text, at);
    // Progress depends on NextAtToken giving a length of at least 1 for text that is not at its
    // end.
    at += token.length;
    if (token.kind != AtTokenKind::kColour) {
      AppendShown(text.substr(token.start, token.length), true, out);
      continue;
    }
    char b = static_cast<char>('0' + token.background);
    // A negative background means the token sets none; b is then meaningless and the first test
    // keeps it from being used.
    if (token.background >= 0 && b != lastBackground) {
      lastBackground = b;
      out += kBackgroundCodes[token.background];
    }
    if (token.foreground >= 0) {
      // A space equals no background digit, so after a bright foreground the next background is
      // sent even if it is unchanged. Two codes in a row with background 1 send it once, unless
      // the first has a bright foreground.
      if (token.foreground >= kFirstBrightForeground) lastBackground = ' ';
      out += kForegroundCodes[token.foreground];
    }
  }
  // The reset keeps one rumour's colours from running into the next line's number.
  return out + "\x1b[0m";
}

// Also used for the reports of delete and add, which stay uncoloured even on a terminal.
std::string Plain(std::string_view text) {
  std::string out;
  AppendShown(text, false, out);
  return out;
}

// All three conditions must hold. An empty NO_COLOR counts as not set, and a missing TERM does not
// rule colour out; only "dumb" does.
bool ColourTerminal() {
  const char* noColour = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) && (noColour == nullptr || noColour[0] == '\0') &&
         (term == nullptr || std::strcmp(term, "dumb") != 0);
}

// Right-aligns the number, so 7 in a width of 3 gets two spaces in front. The comparison comes
// first because the sizes are unsigned and the subtraction would wrap for a number wider than the
// column.
std::string Number(std::size_t number, std::size_t width) {
  std::string text = std::to_string(number);
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

fs::path RumourPath(const std::string& workDir) {
  return fs::path(workDir.empty() ? "." : workDir) / kRumourFileName;
}

// Serves list and check, which only read. Delete and Add work on the text that RewriteRumourFile
// hands them instead, so their change applies to the file as it is at that moment.
RumourFileText Load(const fs::path& path) {
  std::string bytes, error;
  if (!ReadRumourFile(path, bytes, error)) throw Failure{error};
  return ParseRumourFile(bytes);
}

int List(const fs::path& path) {
  RumourFileText file = Load(path);
  bool colour = ColourTerminal();
  // The last line has the longest number, so 120 lines give a width of 3. An empty file gives 1,
  // but nothing is printed.
  std::size_t width = std::to_string(file.lines.size()).size();
  std::string out;
  for (std::size_t i = 0; i < file.lines.size(); ++i) {
    const std::string& text = file.lines[i].text;
    out += Number(i + 1, width) + "  ";
    if (!colour) {
      out += Plain(text);
    } else if (text.empty()) {
      // The label appears only in the coloured listing; plain output leaves the text blank after
      // the number, so no words are added that the file does not hold.
      out += "\x1b[2m(empty line)\x1b[0m";
    } else {
      out += Coloured(text);
    }
    out += '\n';
  }
  std::cout << out << std::flush;
  return 0;
}

int Check(const fs::path& path) {
  RumourFileText file = Load(path);
  std::vector<RumourFinding> findings = CheckRumourFile(file);
  std::string out;
  for (const RumourFinding& finding : findings) {
    out += path.string() + " line " + std::to_string(finding.line) + ": " + finding.message + "\n";
  }
  if (findings.empty()) {
    out = path.string() + ": " + std::to_string(file.lines.size()) +
          " rumours, nothing the door would cut or stop at\n";
  }
  std::cout << out << std::flush;
  // A finding is a result, not an error: 1 is kept apart from the 2 that a file error gives
  // through Failure.
  return findings.empty() ? 0 : 1;
}

// A change made but perhaps not on disk yet is the command's success all
// the same: running it again would make it twice.
void WarnUncommitted(const std::string& warning) {
  if (!warning.empty()) std::cerr << "doorhost rumours: warning: " << warning << "\n" << std::flush;
}

// Works in two stages: the words are checked in full before the file is opened for rewriting, then
// the numbers are compared with the line count inside the rewrite.
int Delete(const fs::path& path, const std::vector<std::string>& words) {
  if (words.empty()) throw Failure{"give the numbers of the lines to delete (as list shows them)"};
  // A set drops repeats and sorts, so "3 1 3" becomes 1 and 3. Without this, a repeated number
  // would delete a second line that had moved into its place.
  std::set<std::size_t> numbers;
  for (const std::string& word : words) {
    // A minus sign makes a number, though of no line.
    std::string_view digits = word.starts_with('-') ? std::string_view(word).substr(1) : word;
    std::size_t number = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Catches "12x", an empty word and a lone "-", which has no digits left.
    if (digits.empty() || result.ptr != digits.data() + digits.size() ||
        result.ec == std::errc::invalid_argument) {
      throw Failure{"\"" + word + "\" is not a number"};
    }
    // Three kinds of number name no line: one too large for size_t, zero, and one with a minus
    // sign, which shows as digits being shorter than the word.
    if (result.ec != std::errc() || number == 0 || digits.size() != word.size()) {
      throw Failure{"there is no line " + word};
    }
    numbers.insert(number);
  }
  std::vector<std::string> deleted;
  std::string error, warning;
  bool ok = RewriteRumourFile(
      path,
      [&](RumourFileText& file, std::string& problem) {
        std::size_t count = file.lines.size();
        // The set is sorted and not empty, so its last element is the highest. If that line does
        // not exist, the whole request is refused and none of the other lines is deleted.
        if (*numbers.rbegin() > count) {
          problem = "there is no line " + std::to_string(*numbers.rbegin()) + ": " + path.string() +
                    " has " + std::to_string(count) + " lines";
          return false;
        }
        for (auto at = numbers.rbegin(); at != numbers.rend(); ++at) {
          deleted.insert(deleted.begin(), "deleted line " + std::to_string(*at) + ": " +
                                              Plain(file.lines[*at - 1].text));
          file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(*at - 1));
        }
        return true;
      },
      error, kRumourLockWait, &warning);
  if (!ok) throw Failure{error};
  // Printed only after the rewrite has succeeded, so no line is reported as deleted when the
  // change failed.
  std::string out;
  for (const std::string& line : deleted) out += line + "\n";
  std::cout << out << std::flush;
  WarnUncommitted(warning);
  return 0;
}

// The typed UTF-8 text in code page 437, or a failure naming what cannot be
// stored.
std::string ToCp437(std::string_view typed) {
  std::string text, problem;
  if (!Cp437FromUtf8(typed, text, problem)) throw Failure{problem};
  for (char c : text) {
    // Tests the converted bytes, since those are what would be stored. The cast matters because
    // code page 437 characters above 0x7F can be negative as char.
    if (IsControlCharacter(static_cast<unsigned char>(c))) {
      throw Failure{"the text holds the control character " +
                    HexEscape(static_cast<std::uint8_t>(c)) +
                    "; a rumour cannot store control characters"};
    }
  }
  return text;
}

int Add(const fs::path& path, const std::vector<std::string>& words) {
  std::string typed;
  // Joins the words with single spaces, so a rumour can be typed without quotes around it.
  for (const std::string& word : words) typed += (typed.empty() ? "" : " ") + word;
  if (typed.empty()) throw Failure{"give the rumour's text"};
  std::string text = ToCp437(typed);
  std::vector<std::string> markup = RumourMarkupProblems(text);
  if (!markup.empty()) throw Failure{markup.front()};
  // Comes before the length and width checks so that they measure the line as it will be stored: a
  // text of 252 characters grows to 256 with @X06 in front.
  if (!StartsWithColourCode(text)) text = std::string(kCallerColour) + text;
  if (text.size() > kRumourLineMax) {
    throw Failure{"the rumour would be " + std::to_string(text.size()) +
                  " characters; the door reads only " + std::to_string(kRumourLineMax)};
  }
  if (std::string width = RumourWidthProblem(text); !width.empty()) {
    throw Failure{"the rumour would be too wide for the door's screen: " + width};
  }
  // Filled in by the callback for use after the rewrite. A firstEmpty of 0 means that the file has
  // no empty line.
  std::size_t number = 0, firstEmpty = 0;
  std::string error, warning;
  bool ok = RewriteRumourFile(
      path,
      [&](RumourFileText& file, std::string&) {
        AppendRumour(file, text);
        // The new rumour is the last line, so the count after appending is its number.
        number = file.lines.size();
        firstEmpty = FirstEmptyLine(file);
        return true;
      },
      error, kRumourLockWait, &warning);
  if (!ok) throw Failure{error};
  std::cout << "added line " << number << ": " << Plain(text) << std::endl;
  WarnUncommitted(warning);
  // The rumour has been stored at this point, so this is only a notice and the exit code stays 0.
  if (firstEmpty != 0) {
    std::cerr << "doorhost rumours: line " << firstEmpty
              << " is empty, so prompt mode does not draw the new rumour; \"doorhost rumours "
                 "delete "
              << firstEmpty << "\" removes it\n"
              << std::flush;
  }
  return 0;
}

}  // namespace

int RumoursCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  std::vector<std::string> words;
  // Stays empty without --work, which RumourPath turns into the current directory.
  std::string workDir;
  CommandLine line;
  line.Option("--work", [&](const std::string& value, std::string&) {
    workDir = value;
    return true;
  });
  line.Words(words);
  if (std::optional<int> exit = line.ParseOrExit(args, "rumours", kUsage)) return *exit;
  try {
    if (words.empty()) throw Failure{"give list, delete, add or check (doorhost rumours --help)"};
    std::string command = words.front();
    // From here on, words holds only what follows the subcommand.
    words.erase(words.begin());
    fs::path path = RumourPath(workDir);
    // Captures words by reference and so sees the list after the subcommand was removed. Only list
    // and check call it; delete and add take the words themselves.
    auto noMoreWords = [&] {
      if (!words.empty()) throw Failure{"unexpected \"" + words.front() + "\""};
    };
    if (command == "list") {
      noMoreWords();
      return List(path);
    }
    if (command == "check") {
      noMoreWords();
      return Check(path);
    }
    if (command == "delete") return Delete(path, words);
    if (command == "add") return Add(path, words);
    throw Failure{"unknown command \"" + command + "\" (list, delete, add or check)"};
  } catch (const Failure& failure) {
    std::cerr << "doorhost rumours: " << failure.message << '\n' << std::flush;
    return 2;
  }
}
