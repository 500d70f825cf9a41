#pragma once

// Where each call stands, for the sysop's `doorhost who`: one small JSON
// file per call, rewritten whole (a temporary file renamed over it) when the
// call changes stage, never for a key. A call that holds a node keeps its
// file beside the node's lock in the BBS directory (nodeN.call), so that
// every host that serves a shared BBS directory sees it; a call without a
// node yet keeps it in its host's runtime directory (calls/PID.call). The
// file's modification time is the caller's last input, moved forward now and
// then while the caller types (at most every kInputStampSeconds), so that
// the idle time another host reads is the caller's own.
//
// A node's file means something only while its lock is held by the process
// that it names: a host that died takes its locks with it, and what its
// files still say is stale (ReadBoardCalls leaves it out).

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Where a call is.
enum class CallStage : std::uint8_t { kNamePrompt, kHostMenu, kDoor };

// The word of a stage in the state file and the control socket's replies:
// name-prompt, host-menu, door.
std::string_view CallStageWord(CallStage stage);

// How far apart the stamps of the caller's input are at most, in seconds: the
// idle time that `who` shows is that much late at worst.
inline constexpr int kInputStampSeconds = 5;

struct CallState {
  int node = 0;           // 0: none yet
  std::string name;       // UTF-8; empty before the caller gave one
  std::string via;        // telnet, ssh, web or serial
  std::string peer;       // the caller's address, or the serial device
  std::string host;       // ThisHostName() of the host that runs the call
  pid_t pid = 0;          // the call's process (the node lock's holder)
  std::time_t since = 0;  // when the call began
  CallStage stage = CallStage::kNamePrompt;
  // The caller's time, as it stood at secondsLeftAt; none before a node.
  std::optional<std::int32_t> secondsLeft;
  std::time_t secondsLeftAt = 0;
  std::time_t lastInput = 0;  // when the caller last typed

  // The time left at `now`: the time counts down in the door and at the host
  // menu alike. None before a node; never below 0.
  std::optional<std::int64_t> SecondsLeftAt(std::time_t now) const;
};

std::string CallStateText(const CallState& state);
// False with `error` for text that is not a state file.
bool ParseCallState(std::string_view text, CallState& state, std::string& error);

// The state file of a call on `node` in the BBS directory, and of a call
// without a node (by its process) in the runtime directory.
std::filesystem::path NodeCallStatePath(const std::filesystem::path& bbsDir, int node);
std::filesystem::path UnplacedCallStatePath(const std::filesystem::path& runtimeDir, pid_t pid);

// Writes the state at `path` whole (temporary file and rename), with its
// modification time at state.lastInput. The directory of an unplaced call's
// file is made when missing.
bool WriteCallState(const std::filesystem::path& path, const CallState& state, std::string& error);
// Moves the file's modification time to `lastInput`, the caller's input.
void StampCallInput(const std::filesystem::path& path, std::time_t lastInput);

// Every call that the board's state shows: each node's file in the BBS
// directory whose node lock is held by the process it names (whichever
// host), and this host's calls without a node from the runtime directory,
// for processes in `localCalls` (the listening process's children; a file
// of any other process is left from a call that ended, and is removed).
// lastInput is the later of the file's and its modification time. Sorted
// by node, calls without a node last.
std::vector<CallState> ReadBoardCalls(const std::filesystem::path& bbsDir,
                                      const std::filesystem::path& runtimeDir,
                                      const std::set<pid_t>& localCalls);

// The call on `node`, when its lock is held by the process its file names.
std::optional<CallState> ReadNodeCall(const std::filesystem::path& bbsDir, int node);

// What a kicked caller reads when the sysop gives no words of their own.
inline constexpr const char* kKickedLine = "The sysop has ended your call. Goodbye.";
// What callers hear, and those who call meanwhile, while this host cannot
// reach the BBS directory.
inline constexpr const char* kShareLostLine =
    "The board's files cannot be reached; please call again later.";
// The longest message a kick takes, in bytes of UTF-8.
inline constexpr std::size_t kKickMessageMax = 400;

// The sysop's words for a call that is kicked, left by the listening process
// in its runtime directory for the call's process to read once.
std::filesystem::path KickMessagePath(const std::filesystem::path& runtimeDir, pid_t pid);
bool WriteKickMessage(const std::filesystem::path& path, std::string_view text, std::string& error);
bool ReadKickMessage(const std::filesystem::path& path, std::string& text);

// The caller's last input in this process: the call's line and the
// transports that pump a caller's bytes note each input here, from any
// thread; 0 before any.
void NoteCallerInput();
std::time_t LastCallerInput();
// Has NoteCallerInput also write to `eventFd` (an eventfd) at the first input
// of each second, so that a watcher sleeps while the caller does; -1 stops it.
void WakeOnCallerInput(int eventFd);
