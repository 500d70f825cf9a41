// The command line on words of any content: one with a checked number, a
// text, a flag and words, and serve's own.
//
// Every line either runs, asks for help, or is refused with a one-line error
// (the words hold no newline, so a second line would be the reader's own).
// Giving an option's value after "=" reads the same as giving it as the next
// word: the same outcome, the same values taken in the same order, the same
// words and the same error. Serve's options, when taken, are within their
// ranges: nodes from 1 to 255 in order, the directories absolute, each serial
// line once, telnet on unless another transport was asked for, and a runtime
// directory short enough for the node consoles' sockets.
//
// Input: the words, separated by NUL or newline. A word naming --settings is
// left out of serve's line, since it would read the file that it names.

#include <sys/un.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/settings/command_line.h"
#include "bbs/settings/serve_options.h"

namespace {

struct Outcome {
  CommandLine::Result result = CommandLine::Result::kRun;
  std::vector<std::string> taken;
  std::vector<std::string> words;
  std::string error;

  bool operator==(const Outcome&) const = default;
};

Outcome ParseLine(const std::vector<std::string_view>& args) {
  Outcome outcome;
  CommandLine line;
  line.Option("-n,--count", [&outcome](const std::string& value, std::string& problem) {
    outcome.taken.push_back("--count " + value);
    problem = "\"" + value + "\" is not a number";
    return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  });
  line.Option("--name", [&outcome](const std::string& value, std::string&) {
    outcome.taken.push_back("--name " + value);
    return true;
  });
  line.Flag("--quiet", [&outcome] { outcome.taken.push_back("--quiet"); });
  line.Words(outcome.words);
  outcome.result = line.Parse(args, outcome.error);
  if (outcome.result == CommandLine::Result::kError &&
      (outcome.error.empty() || outcome.error.find('\n') != std::string::npos)) {
    std::abort();
  }
  return outcome;
}

// The same line with each --count=VALUE and --name=VALUE that is not itself
// an option's value split into two words; false when there is none, or when
// a "--" makes where the options end a matter of which words are values.
// "--=" is left out with it: the line reads it as "--" and an empty word.
// A value that starts with "--" stays after "=": as a word of its own the
// line reads "--" and "--NAME=" as it would where no value is expected.
bool ValuesAsNextWords(const std::vector<std::string_view>& args, std::vector<std::string>& split) {
  bool changed = false, value = false;
  for (std::string_view arg : args) {
    if (arg == "--" || arg == "--=") return false;
    std::size_t equals = arg.find('=');
    std::string_view name = arg.substr(0, equals);
    if (value) {
      value = false;
    } else if (equals == std::string_view::npos) {
      value = arg == "--count" || arg == "-n" || arg == "--name";
    } else if ((name == "--count" || name == "--name") &&
               !arg.substr(equals + 1).starts_with("--")) {
      split.emplace_back(name);
      split.emplace_back(arg.substr(equals + 1));
      changed = true;
      continue;
    }
    split.emplace_back(arg);
  }
  return changed;
}

void CheckServe(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> serveArgs;
  for (std::string_view arg : args) {
    if (arg.find("settings") == std::string_view::npos) serveArgs.push_back(arg);
  }
  ServeOptions options;
  std::string error;
  if (!ParseServeOptions(serveArgs, options, error)) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    return;
  }
  if (options.help) return;
  if (options.nodes.first < 1 || options.nodes.first > options.nodes.last ||
      options.nodes.last > 255) {
    std::abort();
  }
  if (!options.bbsDir.is_absolute() || !options.workDir.is_absolute()) std::abort();
  for (std::size_t i = 0; i < options.serial.size(); ++i) {
    if (!options.serial[i].device.starts_with('/')) std::abort();
    for (std::size_t j = 0; j < i; ++j) {
      if (options.serial[j].device == options.serial[i].device) std::abort();
    }
  }
  if (!options.telnet && !options.ssh && !options.web && options.serial.empty()) std::abort();
  sockaddr_un address{};
  if (NodeConsolePath(options.runtimeDir, 255).string().size() >= sizeof address.sun_path) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> args;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find_first_of(std::string_view("\0\n", 2), at);
    if (end == std::string_view::npos) end = text.size();
    args.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (args.size() > 64) return 0;

  Outcome outcome = ParseLine(args);
  std::vector<std::string> split;
  if (ValuesAsNextWords(args, split)) {
    std::vector<std::string_view> splitArgs(split.begin(), split.end());
    if (!(ParseLine(splitArgs) == outcome)) std::abort();
  }
  CheckServe(args);
  return 0;
}
