/*
 * Turns the text of options into checked values and works out the words, directory and environment
 * for running a door. The parsers report failure as false with one line in `error`.
 * SplitCommandWords and DefaultDoorWords both give a word list in the form that ExpandDoorWords
 * fills in for one node. DefaultRuntimeDir only composes a path, with ThisHostName as its last
 * part when XDG_RUNTIME_DIR does not serve; PrepareRuntimeDir is what touches the disk. Nothing is
 * kept between calls, but several results depend on the process's environment at that moment.
 */
#include "bbs/settings/option_parsers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "formats/host_port.h"

extern char** environ;

namespace fs = std::filesystem;

// `address` is written only when there is no fault, so after a failure it still holds what the
// caller put there.
bool ParseListenAddress(std::string_view text, ListenAddress& address, std::string& error) {
  HostPort parsed = ParseHostPort(text, EmptyHost::kRefused);
  const std::string quoted = "\"" + std::string(text) + "\"";
  switch (parsed.fault) {
    case HostPortFault::kNone:
      address.host = parsed.host;
      address.port = parsed.port;
      return true;
    case HostPortFault::kUnclosedBracket:
      error = quoted + " is not [IPV6]:PORT";
      return false;
    case HostPortFault::kNoColon:
      error = quoted + " is not HOST:PORT";
      return false;
    case HostPortFault::kBareIpv6:
      error = quoted + " is not HOST:PORT: an IPv6 address goes in brackets, [IPV6]:PORT";
      return false;
    case HostPortFault::kNoHost:
      error = quoted + " names no host (0.0.0.0 is every address)";
      return false;
    case HostPortFault::kBadPort:
      error = "port " + parsed.portError;
      return false;
  }
  return false;
}

bool ParseNodeRange(std::string_view text, NodeRange& range, std::string& error) {
  std::size_t dash = text.find('-');
  std::string_view first = text.substr(0, dash);
  // Without a dash the one number is both ends: "5" gives 5 to 5, while "3-7" gives 3 to 7.
  std::string_view last = dash == std::string_view::npos ? first : text.substr(dash + 1);
  long a = 0, b = 0;
  if (!ParseWholeNumber(first, 1, 255, a, error) || !ParseWholeNumber(last, 1, 255, b, error)) {
    error = "nodes " + error;
    return false;
  }
  if (a > b) {
    error = "nodes \"" + std::string(text) + "\": the first is above the last";
    return false;
  }
  range.first = static_cast<int>(a);
  range.last = static_cast<int>(b);
  return true;
}

bool SplitCommandWords(std::string_view text, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::string word;
  // Tells an empty word from no word: '' sets it without adding a character, so an empty argument
  // survives, while a run of blanks adds nothing.
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) {
        error = "an unclosed ' in the door's command";
        return false;
      }
      // Quoted text joins the word being built, so a"b c"'d' is the single word ab cd.
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) {
          error = "an unclosed \" in the door's command";
          return false;
        }
        if (text[i] == '"') break;
        // A backslash before any other character is kept as it stands, so "\n" in double quotes
        // stays two characters.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
          ++i;
        }
        word += text[i];
      }
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  if (words.empty()) {
    error = "the door's command is empty";
    return false;
  }
  return true;
}

namespace {

std::string ReplaceAll(std::string text, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains `what` is not
  // replaced again and the loop ends.
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

}  // namespace

std::vector<std::string> ExpandDoorWords(const std::vector<std::string>& words, int node,
                                         std::string_view mode) {
  bool namesNode = false, namesMode = false;
  std::vector<std::string> result;
  std::string nodeText = std::to_string(node);
  for (const std::string& word : words) {
    namesNode = namesNode || word.find("{node}") != std::string::npos;
    namesMode = namesMode || word.find("{mode}") != std::string::npos;
    result.push_back(ReplaceAll(ReplaceAll(word, "{node}", nodeText), "{mode}", mode));
  }
  // The node number is appended only when neither placeholder occurs: a command that names {mode}
  // alone gets no node. With node 3 and mode menu, "door {node}" becomes "door 3 menu".
  if (!namesNode && !namesMode) result.push_back(nodeText);
  if (!namesMode && !mode.empty()) result.emplace_back(mode);
  return result;
}

std::vector<std::string> DefaultDoorWords() {
  std::error_code ignored;
  fs::path self = fs::read_symlink("/proc/self/exe", ignored);
  // When the link to the running program cannot be read, the bare name is left, without a
  // directory.
  fs::path door = self.empty() ? fs::path("rumours") : self.parent_path() / "rumours";
  return {door.string(), "{node}", "{mode}"};
}

std::string ThisHostName() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zero fill still ends a name that was cut
  // short.
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::string host(name);
  const char* given = std::getenv("DOORHOST_HOSTNAME");
  if (given != nullptr && given[0] != '\0') host = given;
  // The cut and the '/' replacement come after the override, so DOORHOST_HOSTNAME is treated like
  // the system's name: "bbs1.example" becomes "bbs1".
  host = host.substr(0, host.find('.'));
  std::replace(host.begin(), host.end(), '/', '_');
  return host.empty() ? "localhost" : host;
}

fs::path DefaultRuntimeDir(const fs::path& bbsDir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute path counts; a relative or empty value falls through to the BBS directory.
  if (runtime != nullptr && runtime[0] == '/') return fs::path(runtime) / "doorhost";
  return bbsDir / "doorhost-run" / ThisHostName();
}

namespace {

bool MakePrivateDir(const fs::path& dir, std::string& error) {
  // EEXIST also comes back for a file or a link of that name, so success here does not prove a
  // directory; PrepareRuntimeDir checks that afterwards.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool PrepareRuntimeDir(const fs::path& dir, std::string& error, RuntimeDirAccess access) {
  // Only the parent is made besides the directory itself: a missing BBS
  // directory further up is a mistake to report, not to paper over.
  fs::path parent = dir.parent_path();
  struct stat info {};
  if (!parent.empty() && stat(parent.c_str(), &info) != 0 && errno == ENOENT &&
      !MakePrivateDir(parent, error)) {
    return false;
  }
  if (!MakePrivateDir(dir, error)) return false;
  // lstat does not follow a link, so a link to a directory fails the S_ISDIR test below.
  if (lstat(dir.c_str(), &info) != 0) {
    error = "cannot reach " + dir.string() + ": " + std::strerror(errno);
    return false;
  }
  // The control group may pass through to the control socket, never list.
  const mode_t allowed = access == RuntimeDirAccess::kGroupSearch ? S_IXGRP : 0;
  // With kGroupSearch, 0710 leaves no forbidden bit and passes, while 0750 leaves 040 and is
  // refused. The mode of an existing directory is checked, not corrected.
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077 & ~allowed) != 0) {
    error = dir.string() + (access == RuntimeDirAccess::kGroupSearch
                                ? " is not a directory of this user's alone (mode 0700 or 0710)"
                                : " is not a directory of this user's alone (mode 0700)");
    return false;
  }
  return true;
}

std::vector<std::string> DoorEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    // Names in `extra` are dropped here so that none appears twice; `extra` may itself bring back
    // a DOOR_ variable.
    if (name == "TORVIK" || name.starts_with("DOOR_") || extra.contains(std::string(name))) {
      continue;
    }
    env.emplace_back(text);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

bool ExistingDirectory(std::string_view text, fs::path& dir, std::string& error) {
  std::error_code failure;
  fs::path path = fs::absolute(fs::path(text), failure);
  if (failure || !fs::is_directory(path, failure)) {
    error = "\"" + std::string(text) + "\" is not a directory";
    return false;
  }
  dir = path.lexically_normal();
  // A trailing slash leaves an empty file name: "/srv/bbs/" becomes "/srv/bbs", so parent_path()
  // of the result is the real parent. The root stays as it is.
  if (dir.has_filename() == false && dir != dir.root_path()) dir = dir.parent_path();
  return true;
}
