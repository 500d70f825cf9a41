#include "bbs/call/door_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "bbs/store/node_files.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCallerFdNumber = 3;

// Removes what a door that ended without cleaning up left at the node's
// console path, so the next door can listen there. Only a socket of this
// user is removed; anything else is left for the door to refuse.
void RemoveStaleConsole(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == getuid()) {
    unlink(path.c_str());
  }
}

}  // namespace

std::string DoorEndWord(const DoorEnd& end, const DropFileRecord* handedBack,
                        std::int32_t secondsLeft) {
  if (!end.started) return "failed";
  if (handedBack && handedBack->CarrierLostFlag() != 0) {
    return end.stopped ? "shutdown" : "carrier-lost";
  }
  if (end.stopped) return "shutdown";
  if (handedBack && secondsLeft <= 0) return "time-up";
  if (handedBack) return "ended-by-door";
  if (end.signal != 0) return "signal-" + std::to_string(end.signal);
  if (end.exitCode != 0) return "error-" + std::to_string(end.exitCode);
  // A door that could not start says why on standard error and exits 0.
  if (!end.errorText.empty()) return "failed";
  return "left";
}

DoorRunResult RunDoorOnNode(CallerLink& link, const NodeLock& lock, const ServeOptions& options,
                            const std::string& mode, const DoorRunCaller& caller) {
  const int node = lock.node();
  DoorRunResult result;
  result.secondsLeft = caller.secondsLeft;

  NodeCaller nodeCaller;
  nodeCaller.name = caller.name;
  nodeCaller.timeLeftSeconds = caller.secondsLeft;
  nodeCaller.ansi = caller.ansi;
  std::string error;
  if (!WriteNodeRecords(options.bbsDir, node, MakeNodeConfig(options.settings),
                        MakeDropRecord(nodeCaller, options.settings), error)) {
    std::fprintf(stderr, "doorhost serve: node %d: %s\n", node, error.c_str());
    result.end = "failed";
    return result;
  }
  FileStamp written = StampOf(DropPath(options.bbsDir, node));
  fs::path console = NodeConsolePath(options.runtimeDir, node);
  RemoveStaleConsole(console);

  std::map<std::string, std::string> variables =
      NodeDirectoryVariables(options.bbsDir, options.workDir);
  variables["DOOR_COM1"] =
      "fd:" + std::to_string(kCallerFdNumber) + ",telnet" + (link.utf8() ? ",utf8" : "");
  variables["DOOR_CONSOLE"] = "socket:" + console.string();

  DoorLaunch launch;
  launch.args = ExpandDoorWords(options.doorWords, node, mode);
  launch.env = DoorEnvironment(variables);
  launch.workDir = options.workDir;
  launch.callerFd = link.fd();
  launch.callerFdNumber = kCallerFdNumber;
  launch.lockFd = lock.fd();

  Clock::time_point started = Clock::now();
  DoorEnd end = RunDoor(launch);
  auto elapsed = static_cast<std::int32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
  RemoveStaleConsole(console);

  DropFileRecord drop;
  bool handedBack = !(StampOf(DropPath(options.bbsDir, node)) == written) &&
                    ReadDropRecord(options.bbsDir, node, drop);
  if (handedBack) {
    result.secondsLeft = drop.TimeLeftSeconds();
    result.chatted = drop.ChattedFlag() != 0;
  } else {
    result.secondsLeft -= elapsed;
  }
  result.end = DoorEndWord(end, handedBack ? &drop : nullptr, result.secondsLeft);

  if (!end.started) {
    std::fprintf(stderr, "doorhost serve: node %d: %s\n", node, end.startError.c_str());
  }
  if (!end.errorText.empty()) {
    std::string text = end.errorText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::fprintf(stderr, "doorhost serve: node %d: the door said: %s\n", node, text.c_str());
  }
  return result;
}
