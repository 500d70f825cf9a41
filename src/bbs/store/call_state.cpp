/*
 * Turns a call's state into JSON text and back, keeps it in files replaced by rename, and gathers
 * those files into one sorted list. ReadStateFile takes the later of the recorded input time and
 * the file's modification time, so StampCallInput can report typing without a rewrite. A node's
 * file counts only while the node lock names the same process and host; a file under calls/ counts
 * only while its pid is in the set passed in. Kick messages go through that same directory. Input
 * times are held apart from the files, in process-wide atomics that threads may update.
 */
#include "bbs/store/call_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "bbs/store/file_modes.h"
#include "bbs/store/node_lock.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Relaxed order is enough for both atomics: each value stands alone and no other data is published
// through it.
std::atomic<std::time_t> lastCallerInput{0};
std::atomic<int> inputWakeFd{-1};

constexpr std::string_view kUnplacedDir = "calls";
// Temporary names end in .new, as in node3.call.812.new, so the directory scans pass over a
// half-written file.
constexpr std::string_view kStateSuffix = ".call";

// Goes through CallStageWord so that the words stand in one place. A new stage must join this list
// too, or files that carry it are refused as an unknown stage.
bool StageFromWord(std::string_view word, CallStage& stage) {
  for (CallStage each : {CallStage::kNamePrompt, CallStage::kHostMenu, CallStage::kDoor}) {
    if (CallStageWord(each) == word) {
      stage = each;
      return true;
    }
  }
  return false;
}

bool ReadSmallFile(const fs::path& path, std::string& text, struct stat& info) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link. The
  // checks then use fstat on the open descriptor, so they hold for the very file that is read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size < 65536;
  if (ok) {
    text.resize(static_cast<std::size_t>(info.st_size));
    ssize_t n = pread(fd, text.data(), text.size(), 0);
    ok = n >= 0;
    // The file may have shrunk since fstat; the text is cut to what was read.
    if (ok) text.resize(static_cast<std::size_t>(n));
  }
  close(fd);
  return ok;
}

// The state in a file, with its modification time taken as input too.
std::optional<CallState> ReadStateFile(const fs::path& path) {
  std::string text;
  struct stat info {};
  CallState state;
  std::string error;
  if (!ReadSmallFile(path, text, info) || !ParseCallState(text, state, error)) return std::nullopt;
  // With 1000 in the JSON and a later stamp of 1005, the last input is 1005.
  state.lastInput = std::max(state.lastInput, info.st_mtim.tv_sec);
  return state;
}

// A number at the end of `name` between `prefix` and `suffix`, or -1.
long NumberBetween(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return -1;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  long number = -1;
  auto [end, fault] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The digits must fill the whole gap: node12.call gives 12, while node12x.call and node.call
  // give -1. A minus sign is parsed, so callers check the range themselves.
  if (fault != std::errc() || end != digits.data() + digits.size() || digits.empty()) return -1;
  return number;
}

std::vector<std::string> EntryNames(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* stream = opendir(dir.c_str());
  // A directory that is missing or cannot be opened counts as empty, so a host without calls/
  // simply has no unplaced calls.
  if (stream == nullptr) return names;
  while (dirent* entry = readdir(stream)) names.emplace_back(entry->d_name);
  closedir(stream);
  return names;
}

}  // namespace

std::string_view CallStageWord(CallStage stage) {
  switch (stage) {
    case CallStage::kNamePrompt:
      return "name-prompt";
    case CallStage::kHostMenu:
      return "host-menu";
    case CallStage::kDoor:
      return "door";
  }
  return "?";
}

std::optional<std::int64_t> CallState::SecondsLeftAt(std::time_t now) const {
  if (!secondsLeft) return std::nullopt;
  // 600 seconds noted at 1000 leave 510 at 1090 and 0 at 1700. The inner max keeps a clock set
  // back from adding time: at 990 it is still 600.
  std::int64_t left = *secondsLeft - std::max<std::int64_t>(0, now - secondsLeftAt);
  return std::max<std::int64_t>(0, left);
}

std::string CallStateText(const CallState& state) {
  Json json = {{"node", state.node},
               {"name", state.name},
               {"via", state.via},
               {"peer", state.peer},
               {"host", state.host},
               {"pid", state.pid},
               {"since", state.since},
               {"stage", CallStageWord(state.stage)},
               {"secondsLeft", state.secondsLeft ? Json(*state.secondsLeft) : Json(nullptr)},
               {"secondsLeftAt", state.secondsLeftAt},
               {"lastInput", state.lastInput}};
  // Names that are not UTF-8 are written with U+FFFD rather than refused.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseCallState(std::string_view text, CallState& state, std::string& error) {
  // With false as the third argument, bad syntax gives a discarded value instead of an exception;
  // the catch below is for missing keys and wrong types.
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    error = "not a call's state";
    return false;
  }
  try {
    // Filled aside, so that a failure halfway leaves the caller's state as it was.
    CallState result;
    result.node = json.at("node").get<int>();
    result.name = json.at("name").get<std::string>();
    result.via = json.at("via").get<std::string>();
    result.peer = json.at("peer").get<std::string>();
    result.host = json.at("host").get<std::string>();
    result.pid = json.at("pid").get<pid_t>();
    result.since = json.at("since").get<std::time_t>();
    if (!StageFromWord(json.at("stage").get<std::string>(), result.stage)) {
      error = "unknown stage";
      return false;
    }
    if (!json.at("secondsLeft").is_null()) result.secondsLeft = json["secondsLeft"].get<int>();
    result.secondsLeftAt = json.at("secondsLeftAt").get<std::time_t>();
    result.lastInput = json.at("lastInput").get<std::time_t>();
    state = result;
    return true;
  } catch (const Json::exception& failure) {
    error = std::string("a call's state with a field missing or wrong: ") + failure.what();
    return false;
  }
}

fs::path NodeCallStatePath(const fs::path& bbsDir, int node) {
  return bbsDir / ("node" + std::to_string(node) + std::string(kStateSuffix));
}

fs::path UnplacedCallStatePath(const fs::path& runtimeDir, pid_t pid) {
  return runtimeDir / kUnplacedDir / (std::to_string(pid) + std::string(kStateSuffix));
}

bool WriteCallState(const fs::path& path, const CallState& state, std::string& error) {
  if (path.parent_path().filename() == kUnplacedDir) {
    // The result is not looked at: the directory usually exists already, and any real failure
    // shows at the open below.
    mkdir(path.parent_path().c_str(), 0700);
  }
  // The temporary name is the process's own, so two writers never share one.
  fs::path temporary = path;
  temporary += "." + std::to_string(getpid()) + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                kPrivateFileMode);
  if (fd < 0) {
    error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = CallStateText(state);
  ssize_t written = write(fd, text.data(), text.size());
  // Set before the rename, since readers take the later of the two times: the moment of writing
  // would otherwise pass for the caller's input.
  timespec times[2] = {{state.lastInput, 0}, {state.lastInput, 0}};
  futimens(fd, times);
  bool ok = written == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  // The rename swaps the file in one step, so a reader gets the old state or the new one, never a
  // part.
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void StampCallInput(const fs::path& path, std::time_t lastInput) {
  timespec times[2] = {{lastInput, 0}, {lastInput, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::optional<CallState> ReadNodeCall(const fs::path& bbsDir, int node) {
  std::optional<NodeHolder> holder = NodeLock::HolderOf(bbsDir, node);
  if (!holder) return std::nullopt;
  std::optional<CallState> state = ReadStateFile(NodeCallStatePath(bbsDir, node));
  // A file from an earlier call on the node, or one the holder has not
  // written yet, names another process.
  if (!state || state->node != node || state->pid != holder->pid || state->host != holder->host) {
    return std::nullopt;
  }
  return state;
}

std::vector<CallState> ReadBoardCalls(const fs::path& bbsDir, const fs::path& runtimeDir,
                                      const std::set<pid_t>& localCalls) {
  std::vector<CallState> calls;
  for (const std::string& name : EntryNames(bbsDir)) {
    long node = NumberBetween(name, "node", kStateSuffix);
    if (node < 1 || node > 255) continue;
    if (std::optional<CallState> state = ReadNodeCall(bbsDir, static_cast<int>(node))) {
      calls.push_back(*state);
    }
  }
  const fs::path unplaced = runtimeDir / kUnplacedDir;
  for (const std::string& name : EntryNames(unplaced)) {
    long pid = NumberBetween(name, "", kStateSuffix);
    if (pid <= 0) continue;
    const fs::path path = unplaced / name;
    // localCalls must hold every live call of this host: a pid left out loses its file here.
    if (!localCalls.contains(static_cast<pid_t>(pid))) {
      unlink(path.c_str());
      continue;
    }
    std::optional<CallState> state = ReadStateFile(path);
    // A call that has taken a node since is in the node's file.
    if (state && state->node == 0) calls.push_back(*state);
  }
  // Nodes 2, 0 and 1 come out as 1, 2, 0; calls without a node follow one another by their start.
  std::stable_sort(calls.begin(), calls.end(), [](const CallState& a, const CallState& b) {
    if ((a.node == 0) != (b.node == 0)) return a.node != 0;
    if (a.node != b.node) return a.node < b.node;
    return a.since < b.since;
  });
  return calls;
}

fs::path KickMessagePath(const fs::path& runtimeDir, pid_t pid) {
  // The .kick ending keeps these files out of the .call scan, which would otherwise remove or
  // parse them.
  return runtimeDir / kUnplacedDir / (std::to_string(pid) + ".kick");
}

bool WriteKickMessage(const fs::path& path, std::string_view text, std::string& error) {
  mkdir(path.parent_path().c_str(), 0700);
  fs::path temporary = path;
  temporary += ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                kPrivateFileMode);
  bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool ReadKickMessage(const fs::path& path, std::string& text) {
  struct stat info {};
  return ReadSmallFile(path, text, info);
}

void NoteCallerInput() {
  const std::time_t now = std::time(nullptr);
  // The watcher hears of the first input in each second, not of every key.
  if (lastCallerInput.exchange(now, std::memory_order_relaxed) == now) return;
  const int fd = inputWakeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    // An eventfd takes an eight-byte integer and adds it to its counter, hence the fixed width.
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
  }
}

// The descriptor stays the caller's to close. Pass -1 first, or later input is written to whatever
// has reused its number.
void WakeOnCallerInput(int eventFd) {
  inputWakeFd.store(eventFd, std::memory_order_relaxed);
}

std::time_t LastCallerInput() {
  return lastCallerInput.load(std::memory_order_relaxed);
}
