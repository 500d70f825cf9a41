// doorhost kick NODE: ends the call on a node through serve's control
// socket, at the host menu or in the door. The caller reads the sysop's
// words (or the usual line) before the line closes; the door sees its
// carrier drop and writes its drop file back, and the log says end=kicked.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"
#include "bbs/store/call_state.h"
#include "formats/text_fields.h"

using Json = nlohmann::json;

namespace {

constexpr const char* kUsage =
    "usage: doorhost kick NODE [--message TEXT] [--bbs DIR | --runtime DIR]\n"
    "Ends the call on NODE (1 to 255), at the host menu or in the door: the caller reads\n"
    "the message, the door writes its records back, the log says end=kicked. A node\n"
    "that another host's serve holds is kicked on that host.\n"
    "  --message TEXT  what the caller reads before the line closes (\"The sysop has ended\n"
    "                  your call. Goodbye.\")\n"
    "  --bbs DIR       the BBS directory that serve was given: its runtime directory is found\n"
    "                  as serve finds it ($XDG_RUNTIME_DIR/doorhost, else DIR/doorhost-run/HOST)\n"
    "  --runtime DIR   the runtime directory that serve was given\n"
    "  -h, --help      this text\n";

}  // namespace

int KickCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  ServeFinding finding;
  std::optional<std::string> message;
  std::vector<std::string> words;
  CommandLine line;
  DeclareServeFinding(line, finding);
  line.Option("--message", [&message](const std::string& value, std::string& problem) {
    if (value.size() > kKickMessageMax) {
      problem = "at most " + std::to_string(kKickMessageMax) + " bytes";
      return false;
    }
    message = value;
    return true;
  });
  line.Words(words);
  if (std::optional<int> exit = line.ParseOrExit(args, "kick", kUsage)) return *exit;
  if (words.empty()) {
    std::fputs("doorhost kick: which node? (doorhost kick --help)\n", stderr);
    return 2;
  }
  if (words.size() > 1) {
    std::fputs("doorhost kick: one node at a time (doorhost kick --help)\n", stderr);
    return 2;
  }
  long node = 0;
  std::string error;
  if (!ParseWholeNumber(words[0], 1, 255, node, error)) {
    std::fprintf(stderr, "doorhost kick: node %s (doorhost kick --help)\n", error.c_str());
    return 2;
  }
  Json request = {{"request", "kick"}, {"node", node}};
  if (message) request["message"] = *message;
  if (!AskServe("kick", finding, request)) return 1;
  std::printf("doorhost kick: node %ld: the call is ending\n", node);
  return 0;
}
