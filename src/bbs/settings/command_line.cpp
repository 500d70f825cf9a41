#include "bbs/settings/command_line.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <span>

#include <CLI/CLI.hpp>

#include "formats/quoting.h"

namespace {

// Thrown from an option's check or the help flag, while the library reads
// the line; carries the line's outcome out of it.
struct Refused {
  std::string error;
};
struct HelpAsked {};

}  // namespace

CommandLine::CommandLine() : app_(std::make_unique<CLI::App>()) {
  // The usage is each command's own text; the flag only reports that it was asked for.
  app_->set_help_flag();
  app_->allow_extras();
  Flag("-h,--help", [] { throw HelpAsked{}; });
}

CommandLine::~CommandLine() = default;

void CommandLine::Remember(const std::string& names, std::set<std::string, std::less<>>& into) {
  for (std::size_t start = 0; start <= names.size();) {
    std::size_t comma = std::min(names.find(',', start), names.size());
    into.insert(names.substr(start, comma - start));
    start = comma + 1;
  }
}

std::size_t CommandLine::FirstStrayShortOption(const std::vector<std::string_view>& args) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--") break;
    bool named = arg.starts_with("--") || (arg.size() >= 2 && arg[0] == '-' &&
                                           std::isalpha(static_cast<unsigned char>(arg[1])));
    if (!named) continue;
    // The word after an option that takes a value is that value, whatever it looks like.
    if (valueNames_.contains(arg)) {
      ++i;
      continue;
    }
    if (!arg.starts_with("--") && !flagNames_.contains(arg)) return i;
  }
  return args.size();
}

void CommandLine::Option(const std::string& names, Take take) {
  Remember(names, valueNames_);
  // The name an error gives: the last of the names, the long one.
  std::string name = names.substr(names.rfind(',') + 1);
  CLI::Option* option = app_->add_option(names, [take, name](const CLI::results_t& results) {
    std::string problem;
    if (!take(results.empty() ? std::string() : results.back(), problem)) {
      throw Refused{name + ": " + problem};
    }
    return true;
  });
  option->type_size(1)->expected(1)->trigger_on_parse();
}

void CommandLine::Flag(const std::string& names, std::function<void()> set) {
  Remember(names, flagNames_);
  app_->add_flag_callback(names, std::move(set))->trigger_on_parse();
}

void CommandLine::Words(std::vector<std::string>& words) {
  words_ = &words;
  app_->add_option("words", words)->expected(0, -1);
}

void CommandLine::UnknownOptionIs(std::string wording) {
  unknownWording_ = std::move(wording);
}

CommandLine::Result CommandLine::Parse(const std::vector<std::string_view>& args,
                                       std::string& error) {
  // The error repeats what was typed: control characters in it would reach
  // the terminal, and a line end would make it two lines.
  Result result = ParseWords(args, error);
  if (result == Result::kError) error = WithoutControls(error);
  return result;
}

CommandLine::Result CommandLine::ParseWords(const std::vector<std::string_view>& args,
                                            std::string& error) {
  // A single "-" and a letter is a short option only when it is one of the
  // names declared, exactly: the library would read "-hello" as -h with more
  // flags bundled after it, and so as a request for help. Any other such
  // word is an unknown option, reported in its place among the words: the
  // library reads only the words before it.
  std::size_t stray = FirstStrayShortOption(args);
  // The library takes the words last first. "--name=" gives the option an
  // empty value; the library would take the next word for it instead.
  std::vector<std::string> reversed;
  bool optionsEnded = false;
  bool valueNext = false;  // the word after an option that takes one is its value
  for (std::string_view arg : std::span(args).first(stray)) {
    if (valueNext) {
      reversed.emplace_back(arg);
      valueNext = false;
      continue;
    }
    optionsEnded = optionsEnded || arg == "--";
    valueNext = !optionsEnded && valueNames_.contains(arg);
    // "--=" names no option: it stays as it is, to be refused.
    if (!optionsEnded && arg.size() > 3 && arg.starts_with("--") &&
        arg.find('=') == arg.size() - 1) {
      reversed.emplace_back(arg.substr(0, arg.size() - 1));
      reversed.emplace_back();
    } else {
      reversed.emplace_back(arg);
    }
  }
  std::reverse(reversed.begin(), reversed.end());
  try {
    app_->parse(reversed);
  } catch (const HelpAsked&) {
    return Result::kHelp;
  } catch (const Refused& refused) {
    error = refused.error;
    return Result::kError;
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // "--minutes: 1 required TEXT missing": the option came last, without its value.
    std::string what = mismatch.what();
    std::size_t colon = what.find(": ");
    error = colon != std::string::npos && what.find(" required ", colon) != std::string::npos
                ? what.substr(0, colon) + " needs a value"
                : what;
    return Result::kError;
  } catch (const CLI::ParseError& failure) {
    error = failure.what();
    return Result::kError;
  }
  // What the library did not take: unknown options, words where none are
  // taken, and the "--" mark itself, which is no word.
  for (const std::string& extra : app_->remaining()) {
    if (extra == "--") continue;
    error = unknownWording_ + " \"" + extra + "\"";
    return Result::kError;
  }
  if (stray < args.size()) {
    error = unknownWording_ + " \"" + std::string(args[stray]) + "\"";
    return Result::kError;
  }
  return Result::kRun;
}

std::optional<int> CommandLine::ParseOrExit(const std::vector<std::string_view>& args,
                                            std::string_view command, std::string_view usage) {
  std::string error;
  switch (Parse(args, error)) {
    case Result::kHelp:
      std::cout << usage << std::flush;
      return 0;
    case Result::kError:
      std::cerr << "doorhost " << command << ": " << error << " (doorhost " << command
                << " --help)\n"
                << std::flush;
      return 2;
    case Result::kRun:
      break;
  }
  return std::nullopt;
}

std::vector<std::string> CommandLine::OptionNames() const {
  std::vector<std::string> names;
  for (const CLI::Option* option : app_->get_options()) {
    if (option->get_lnames().empty()) continue;
    names.push_back("--" + option->get_lnames().front());
  }
  return names;
}
