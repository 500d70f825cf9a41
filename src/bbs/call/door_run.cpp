#include "bbs/call/door_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "bbs/store/node_files.h"
#include "bbs/store/sysop_messages.h"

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

DoorRunOutcome DoorRunOutcomeOf(const DoorExit& exit, const DropFileRecord* handedBack,
                                std::int32_t secondsLeft) {
  if (!exit.started) return {DoorRunEnd::kFailed};
  if (handedBack && handedBack->CarrierLostFlag() != 0) {
    return {exit.stopped ? DoorRunEnd::kShutdown : DoorRunEnd::kCarrierLost};
  }
  if (exit.stopped) return {DoorRunEnd::kShutdown};
  if (handedBack && secondsLeft <= 0) return {DoorRunEnd::kTimeUp};
  if (handedBack) return {DoorRunEnd::kEndedByDoor};
  if (exit.signal != 0) return {DoorRunEnd::kSignal, exit.signal};
  if (exit.exitCode != 0) return {DoorRunEnd::kErrorExit, exit.exitCode};
  // A door that could not start says why on standard error and exits 0.
  if (!exit.errorText.empty()) return {DoorRunEnd::kFailed};
  return {DoorRunEnd::kLeft};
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
    TellSysop(SysopLevel::kError, "doorhost serve: node " + std::to_string(node) + ": " + error);
    result.outcome = {DoorRunEnd::kFailed};
    return result;
  }
  FileStamp written = StampOf(DropPath(options.bbsDir, node));
  fs::path console = NodeConsolePath(options.runtimeDir, node);
  RemoveStaleConsole(console);

  std::map<std::string, std::string> variables =
      NodeDirectoryVariables(options.bbsDir, options.workDir);
  // A telnet caller's socket keeps its telnet; an SSH or web caller's line
  // is the call's end of a local socket pair, with nothing on it but bytes.
  variables["DOOR_COM1"] = "fd:" + std::to_string(kCallerFdNumber) +
                           (link.coding() == CallerCoding::kTelnet ? ",telnet" : ",raw") +
                           (link.utf8() ? ",utf8" : "");
  variables["DOOR_CONSOLE"] = "socket:" + console.string();
  variables["DOOR_LOCK_SECONDS"] = std::to_string(options.settings.lockSeconds);

  DoorLaunch launch;
  launch.args = ExpandDoorWords(options.doorWords, node, mode);
  launch.env = DoorEnvironment(variables);
  launch.workDir = options.workDir;
  launch.callerFd = link.fd();
  launch.callerFdNumber = kCallerFdNumber;
  launch.lockFd = lock.fd();

  Clock::time_point started = Clock::now();
  DoorExit exit = RunDoor(launch);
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
  result.outcome = DoorRunOutcomeOf(exit, handedBack ? &drop : nullptr, result.secondsLeft);

  if (!exit.started) {
    TellSysop(SysopLevel::kError,
              "doorhost serve: node " + std::to_string(node) + ": " + exit.startError);
  }
  if (!exit.errorText.empty()) {
    std::string text = exit.errorText;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    TellSysop(SysopLevel::kWarning,
              "doorhost serve: node " + std::to_string(node) + ": the door said: " + text);
  }
  return result;
}
