#pragma once

// One command line of doorhost, read the same way for every command: options
// as --name VALUE or --name=VALUE, each checked as it comes in the order
// given, so the first bad one is the one named; -h and --help anywhere but
// as an option's value; the words that are not options, in order ("--" ends
// the options). The command-line library behind it (CLI11) stays in the
// implementation.

#include <functional>
#include <memory>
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

  // Every option's long name ("--bbs"), as declared, --help included.
  std::vector<std::string> OptionNames() const;

 private:
  std::unique_ptr<CLI::App> app_;
  std::vector<std::string>* words_ = nullptr;
  std::string unknownWording_ = "unexpected";
};
