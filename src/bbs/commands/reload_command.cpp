// doorhost reload: has serve read its settings file and address rules
// again through its control socket, as SIGHUP does. Calls in progress keep
// what they started with; what needs a restart is named and kept.

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"

using Json = nlohmann::json;

namespace {

constexpr const char* kUsage =
    "usage: doorhost reload [--bbs DIR | --runtime DIR]\n"
    "Has serve read its command line's settings file and address rules again. Calls in\n"
    "progress keep their settings, new calls get the new ones; a settings file with an\n"
    "error is refused whole and the running settings stay.\n"
    "  --bbs DIR       the BBS directory that serve was given: its runtime directory is found\n"
    "                  as serve finds it ($XDG_RUNTIME_DIR/doorhost, else DIR/doorhost-run/HOST)\n"
    "  --runtime DIR   the runtime directory that serve was given\n"
    "  -h, --help      this text\n";

}  // namespace

int ReloadCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  ServeFinding finding;
  CommandLine line;
  DeclareServeFinding(line, finding);
  if (std::optional<int> exit = line.ParseOrExit(args, "reload", kUsage)) return *exit;
  std::optional<Json> reply = AskServe("reload", finding, {{"request", "reload"}});
  if (!reply) return 1;
  std::puts("doorhost reload: serve has read its settings again");
  auto kept = reply->find("needsRestart");
  if (kept != reply->end() && kept->is_array()) {
    for (const Json& option : *kept) {
      if (option.is_string()) {
        std::printf("doorhost reload: needs a restart: %s\n", option.get<std::string>().c_str());
      }
    }
  }
  return 0;
}
