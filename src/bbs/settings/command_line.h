#pragma once

// One command line of doorhost, read the same way for every command: options
// as --name VALUE or --name=VALUE, each checked as it comes in the order
// given, so the first bad one is the one named; -h and --help anywhere but
// as an option's value; the words that are not options, in order ("--" ends
// the options). A word of a "-" and a letter that is not exactly a short
// name declared ("-hello", "-h5") is an unknown option, never short options
// run together; "-" and a digit ("-2") is a word. The command-line library
// behind it (CLI11) stays in the implementation.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Checks and applies an option's text (empty when given so); false with a
  // one-line problem, which becomes the error "NAME: problem".
  using Take = std::function<bool(const std::string& value, std::string& problem)>;

  // An option that takes one value, given once or again (each time is taken).
  // `names` as "--bbs" or "-n,--node".
  void Option(const std::string& names, Take take);
  // An option without a value.
  void Flag(const std::string& names, std::function<void()> set);
  // Where the words that are not options go; without it a word is unexpected.
  void Words(std::vector<std::string>& words);
  // The start of the error for an unknown option: `unexpected` unless set
  // ("unknown field").
  void UnknownOptionIs(std::string wording);

  enum class Result { kRun, kHelp, kError };
  // Reads the words after the command word. kError with one line in `error`
  // for the first problem: an unknown option, one without its value, a value
  // that its check refused.
  Result Parse(const std::vector<std::string_view>& args, std::string& error);

  // Parse for a command that stops where every command does: for -h or
  // --help it prints `usage` on standard output and gives 0; for a usage
  // error it prints one line, "doorhost COMMAND: ERROR (doorhost COMMAND
  // --help)", on standard error and gives 2. Nothing when the command is to
  // run.
  std::optional<int> ParseOrExit(const std::vector<std::string_view>& args,
                                 std::string_view command, std::string_view usage);

  // Every option's long name ("--bbs"), as declared, --help included.
  std::vector<std::string> OptionNames() const;

 private:
  // Parse without the last step: making the error safe for a terminal.
  Result ParseWords(const std::vector<std::string_view>& args, std::string& error);
  static void Remember(const std::string& names, std::set<std::string, std::less<>>& into);
  // The index of the first word that looks like a short option but is none
  // declared, or the number of words.
  std::size_t FirstStrayShortOption(const std::vector<std::string_view>& args) const;

  std::unique_ptr<CLI::App> app_;
  std::set<std::string, std::less<>> valueNames_;  // "-n", "--count": each takes the next word
  std::set<std::string, std::less<>> flagNames_;   // "-h", "--help", "--quiet"
  std::vector<std::string>* words_ = nullptr;
  std::string unknownWording_ = "unexpected";
};
