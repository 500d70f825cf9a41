/*
 * Turns the words after "serve" into a ServeOptions and names each node's console socket. The
 * parser reads option and value pairs into a local result, then checks what depends on the whole
 * set. The caller's options are assigned only on success; a failure changes nothing but the error
 * text. The path check uses the same function that watch uses to find the socket.
 */
#include "doorhost/serve_options.h"

#include <sys/un.h>

namespace fs = std::filesystem;

bool ParseServeOptions(const std::vector<std::string_view>& args, ServeOptions& options,
                       std::string& error) {
  ServeOptions result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view option = args[i];
    // Every option takes a value; an unknown word is named before a missing value.
    std::string_view value = i + 1 < args.size() ? args[i + 1] : std::string_view();
    bool ok = true;
    std::string problem;
    if (option == "--listen") {
      ok = ParseListenAddress(value, result.listen, problem);
    } else if (option == "--bbs") {
      ok = ExistingDirectory(value, result.bbsDir, problem);
    } else if (option == "--work") {
      ok = ExistingDirectory(value, result.workDir, problem);
    } else if (option == "--door") {
      ok = SplitCommandWords(value, result.doorWords, problem);
    } else if (option == "--nodes") {
      ok = ParseNodeRange(value, result.nodes, problem);
    } else if (option == "--minutes") {
      ok = ParseNumber(value, 1, 525600, result.minutes, problem);
    } else if (option == "--settings") {
      ok = LoadHostSettings(fs::path(value), result.settings, problem);
    } else if (option == "--runtime") {
      // Resolved against the current directory now: "../run" given in /srv/bbs becomes /srv/run.
      // Symbolic links are not followed.
      result.runtimeDir = fs::absolute(fs::path(value)).lexically_normal();
    } else if (option == "--ansi-wait") {
      ok = ParseNumber(value, 0, 60000, result.ansiWaitMs, problem);
    } else if (option == "--utf8") {
      if (value == "auto") {
        result.utf8 = Utf8Choice::kAuto;
      } else if (value == "on") {
        result.utf8 = Utf8Choice::kOn;
      } else if (value == "off") {
        result.utf8 = Utf8Choice::kOff;
      } else {
        ok = false;
        problem = "\"" + std::string(value) + "\" is not auto, on or off";
      }
    } else {
      error = "unexpected \"" + std::string(option) + "\"";
      return false;
    }
    // Tested before ok, since a missing value went through the branches as an empty string and
    // their complaint would hide the cause.
    if (i + 1 >= args.size()) {
      error = std::string(option) + " needs a value";
      return false;
    }
    if (!ok) {
      error = std::string(option) + ": " + problem;
      return false;
    }
    ++i;
  }
  if (result.bbsDir.empty()) {
    error = "give the BBS directory with --bbs DIR";
    return false;
  }
  // Done after the loop so that --bbs and --work may come in either order.
  if (result.workDir.empty()) result.workDir = result.bbsDir;
  sockaddr_un address{};
  // Node 255 has the longest name. With Linux's 108-byte sun_path, "/node255.sock" takes 13 and
  // the ending null 1, leaving 94 for the directory.
  if (NodeConsolePath(result.runtimeDir, 255).string().size() >= sizeof address.sun_path) {
    error = "--runtime: " + result.runtimeDir.string() + " is too long a path for a socket";
    return false;
  }
  options = result;
  return true;
}

fs::path NodeConsolePath(const fs::path& runtimeDir, int node) {
  return runtimeDir / ("node" + std::to_string(node) + ".sock");
}
