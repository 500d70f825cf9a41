#include "bbs/settings/command_line.h"

#include <algorithm>

#include <CLI/CLI.hpp>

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

void CommandLine::Option(const std::string& names, Take take) {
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
  // The library takes the words last first. "--name=" gives the option an
  // empty value; the library would take the next word for it instead.
  std::vector<std::string> reversed;
  bool optionsEnded = false;
  for (std::string_view arg : args) {
    optionsEnded = optionsEnded || arg == "--";
    if (!optionsEnded && arg.starts_with("--") && arg.find('=') == arg.size() - 1) {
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
  return Result::kRun;
}

std::vector<std::string> CommandLine::OptionNames() const {
  std::vector<std::string> names;
  for (const CLI::Option* option : app_->get_options()) {
    if (option->get_lnames().empty()) continue;
    names.push_back("--" + option->get_lnames().front());
  }
  return names;
}
