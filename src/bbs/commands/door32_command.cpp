// doorhost door32 and doorhost stdio: one door run for a caller whom another
// BBS package already has on its line. Both write the node's records into
// the BBS directory, start the door on the line and give back its exit code.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/call/door_launch.h"
#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"
#include "bbs/settings/host_settings.h"
#include "bbs/settings/option_parsers.h"
#include "bbs/store/door_file_checks.h"
#include "bbs/store/node_files.h"
#include "bbs/store/node_lock.h"
#include "bbs/transports/stop_signals.h"
#include "formats/door32_sys.h"

namespace fs = std::filesystem;

namespace {

// Both kinds of Failure end in this code, because Report returns it whether or not it prints the
// usage hint. A door that could not be started gives 127 instead.
constexpr int kUsageError = 2;

// A usage error (the usage hint follows its line) or another failure to
// start (its line alone).
struct Failure {
  // Printed after "doorhost COMMAND: " and before a newline, so the text brings neither of its
  // own.
  std::string message;
  // Failure{"text"} alone is therefore a usage error. Failures that the command line's wording did
  // not cause, such as a node in use, pass false.
  bool usage = true;
};

// Thrown by --help: the usage goes to standard output.
struct HelpAsked {};

// Report prints the first line by itself as the hint after a usage error, so that line has to stay
// a complete synopsis. The same holds for kStdioUsage.
constexpr const char* kDoor32Usage =
    "usage: doorhost door32 FILE --bbs DIR [OPTION ...]\n"
    "Runs the door for the caller that a DOOR32.SYS file describes.\n"
    "  --bbs DIR              where the node's records are written\n"
    "  --work DIR             the door's own files and current directory (this one)\n"
    "  --door COMMAND         the door, {node} and {mode} replaced (rumours beside doorhost)\n"
    "  --mode menu|prompt     the menu (default) or one rumour\n"
    "  --raw                  take a telnet handle as raw bytes\n"
    "  --alias                give the door the caller's alias, not the real name\n"
    "  --utf8                 the caller's terminal shows UTF-8\n"
    "  --settings FILE        colours, page length, macros\n"
    "  --console tty|none|socket:PATH  the door's local screen and keyboard\n"
    "  --telnet               take a telnet handle as telnet (the default)\n"
    "  -h, --help             this text\n"
    "An option's value may follow it as the next word or after \"=\".\n";

constexpr const char* kStdioUsage =
    "usage: doorhost stdio --node N --name NAME --bbs DIR [OPTION ...]\n"
    "Runs the door on standard input and output.\n"
    "  --node N               the node (1-255)\n"
    "  --name NAME            the caller's name\n"
    "  --bbs DIR              where the node's records are written\n"
    "  --work DIR             the door's own files and current directory (this one)\n"
    "  --minutes N            the caller's time (60)\n"
    "  --ansi yes|no          whether the caller's terminal shows ANSI colour (yes)\n"
    "  --utf8                 the caller's terminal shows UTF-8\n"
    "  --mode menu|prompt     the menu (default) or one rumour\n"
    "  --door COMMAND         the door, {node} and {mode} replaced (rumours beside doorhost)\n"
    "  --settings FILE        colours, page length, macros\n"
    "  --console tty|none|socket:PATH  the door's local screen and keyboard\n"
    "  -h, --help             this text\n"
    "An option's value may follow it as the next word or after \"=\".\n";

// Reports a failure of `command` the way every doorhost command does: its
// line, and for a usage error the usage's first line; the exit code.
int Report(const char* command, std::string_view usage, const Failure& failure) {
  std::fprintf(stderr, "doorhost %s: %s\n", command, failure.message.c_str());
  if (failure.usage) {
    std::string_view first = usage.substr(0, usage.find('\n'));
    // A string_view has no terminating NUL at its end, so the precision stops the output at the
    // first line. printf takes that precision as an int, hence the cast.
    std::fprintf(stderr, "%.*s (--help lists them)\n", static_cast<int>(first.size()),
                 first.data());
  }
  return kUsageError;
}

// The options both commands share.
struct RunOptions {
  fs::path bbsDir;
  fs::path workDir;
  std::vector<std::string> doorWords = DefaultDoorWords();
  std::string mode = "menu";
  // Without --settings the HostSettings defaults stand, and they feed the node records as well as
  // DOOR_LOCK_SECONDS.
  HostSettings settings;
  bool utf8 = false;
  std::optional<std::string> console;
};

// Declares the options both commands share.
void DeclareSharedOptions(CommandLine& line, RunOptions& run) {
  // The handlers keep a reference to run and fill it while the line is parsed, so run has to
  // outlive the parse. Both commands hold it as a local beside the CommandLine.
  line.Option("--bbs", [&run](const std::string& value, std::string& problem) {
    return ExistingDirectory(value, run.bbsDir, problem);
  });
  line.Option("--work", [&run](const std::string& value, std::string& problem) {
    return ExistingDirectory(value, run.workDir, problem);
  });
  line.Option("--door", [&run](const std::string& value, std::string& problem) {
    return SplitCommandWords(value, run.doorWords, problem);
  });
  line.Option("--mode", [&run](const std::string& value, std::string& problem) {
    run.mode = value;
    // Set before the value is judged, so it is filled for a good value too. The returned bool
    // alone tells whether the value was taken.
    problem = "\"" + value + "\" is not menu or prompt";
    return value == "menu" || value == "prompt";
  });
  line.Option("--settings", [&run](const std::string& value, std::string& problem) {
    return LoadHostSettings(fs::path(value), run.settings, problem);
  });
  line.Flag("--utf8", [&run] { run.utf8 = true; });
  line.Option("--console", [&run](const std::string& value, std::string&) {
    run.console = value;
    return true;
  });
}

// Reads the command line; false when it asked for help.
bool ParseLine(CommandLine& line, const std::vector<std::string_view>& args) {
  std::string error;
  switch (line.Parse(args, error)) {
    case CommandLine::Result::kHelp:
      return false;
    case CommandLine::Result::kError:
      throw Failure{error};
    case CommandLine::Result::kRun:
      break;
  }
  return true;
}

// Call this after ParseLine and before CheckStart, which needs both paths. An empty path means the
// option was not given: that is a usage error for --bbs, while --work falls back to the current
// directory.
void FinishSharedOptions(RunOptions& run) {
  if (run.bbsDir.empty()) throw Failure{"give the BBS directory with --bbs DIR"};
  if (run.workDir.empty()) run.workDir = fs::current_path();
}

// Before the records are written: the directories and the door's files.
void CheckStart(const RunOptions& run) {
  std::string error;
  if (!CheckBeforeCallers(run.bbsDir, run.workDir, error)) throw Failure{error, false};
}

// Writes the records and runs the door; the door's exit code.
int RunNodeDoor(const RunOptions& run, int node, const NodeCaller& caller,
                std::optional<std::string> comLine, int callerFd, const char* command) {
  // A local of this function, so it lives until RunDoor has returned and the exit code is worked
  // out.
  NodeLock lock;
  NodeHolder holder;
  std::string error;
  // The lock comes before WriteNodeRecords, so a second start on a busy node fails here and leaves
  // the running call's records alone.
  if (!NodeLock::TryNode(run.bbsDir, node, lock, holder, error)) {
    // An empty error means the node is taken; a filled one already says what else went wrong. For
    // node 3 the text becomes "node 3 is in use", with the holder in brackets when Describe gives
    // one.
    if (error.empty()) {
      std::string who = holder.Describe();
      error = "node " + std::to_string(node) + " is in use" +
              (who.empty() ? std::string() : " (" + who + ")");
    }
    throw Failure{error, false};
  }
  if (!WriteNodeRecords(run.bbsDir, node, MakeNodeConfig(run.settings),
                        MakeDropRecord(caller, run.settings), error)) {
    throw Failure{error, false};
  }

  std::map<std::string, std::string> variables = NodeDirectoryVariables(run.bbsDir, run.workDir);
  // With --utf8, "fd:5,telnet" becomes "fd:5,telnet,utf8". A local door32 caller has no comLine,
  // so DOOR_COM1 is not set here and --utf8 changes nothing.
  if (comLine) variables["DOOR_COM1"] = *comLine + (run.utf8 ? ",utf8" : "");
  if (run.console) variables["DOOR_CONSOLE"] = *run.console;
  variables["DOOR_LOCK_SECONDS"] = std::to_string(run.settings.lockSeconds);

  DoorLaunch launch;
  launch.args = ExpandDoorWords(run.doorWords, node, run.mode);
  launch.env = DoorEnvironment(variables);
  launch.workDir = run.workDir;
  launch.callerFd = callerFd;
  // The same number on both sides, because DOOR_COM1 names the descriptor by number ("fd:5") and
  // the door must find the line there. It is -1 when there is no separate descriptor to hand over.
  launch.callerFdNumber = callerFd;
  launch.lockFd = lock.fd();
  // The stdio command needs this: its caller is on the standard input and output that the door
  // takes over.
  launch.keepStdio = true;
  // The door stays in this process group so that a sysop terminal it
  // draws on remains its controlling terminal's foreground.
  launch.ownProcessGroup = false;

  InstallStopSignals();
  DoorExit exit = RunDoor(launch);
  if (!exit.started) {
    std::fprintf(stderr, "doorhost %s: %s\n", command, exit.startError.c_str());
    // The shell's own code for a command it could not find, which keeps this case apart from
    // kUsageError.
    return 127;
  }
  // A door ended by a signal is reported as a shell does it: signal 15 gives 143. Otherwise the
  // door's own code is passed on.
  return exit.signal != 0 ? 128 + exit.signal : exit.exitCode;
}

// Drops the command word. The min keeps the range valid and empty when argc is 0. The views point
// into argv and copy nothing.
std::vector<std::string_view> Words(int argc, char** argv) {
  return std::vector<std::string_view>(argv + std::min(argc, 1), argv + argc);
}

}  // namespace

int Door32Command(int argc, char** argv) {
  try {
    RunOptions run;
    bool raw = false, useAlias = false;
    std::vector<std::string> words;
    CommandLine line;
    DeclareSharedOptions(line, run);
    line.Flag("--raw", [&raw] { raw = true; });
    // Writes the same variable as --raw, so whichever of the two handlers runs last decides.
    line.Flag("--telnet", [&raw] { raw = false; });
    line.Flag("--alias", [&useAlias] { useAlias = true; });
    line.Words(words);
    if (!ParseLine(line, Words(argc, argv))) throw HelpAsked{};
    if (words.size() > 1) throw Failure{"unexpected \"" + words[1] + "\""};
    std::string file = words.empty() ? std::string() : words[0];
    if (file.empty()) throw Failure{"name the DOOR32.SYS file"};
    FinishSharedOptions(run);
    CheckStart(run);

    std::ifstream in(file, std::ios::binary);
    if (!in) throw Failure{"cannot read " + file, false};
    std::ostringstream text;
    text << in.rdbuf();
    Door32Info info;
    std::string error;
    if (!ParseDoor32(text.str(), info, error)) throw Failure{file + " " + error, false};

    std::optional<std::string> comLine;
    if (info.commType != kDoor32Local) {
      // F_GETFD only reads the descriptor's flags, so it tests that the handle was inherited open
      // without touching the line. Testing it here reports a bad handle before the node is locked
      // or any record written.
      if (fcntl(info.handle, F_GETFD) < 0) {
        throw Failure{file + " line 2 (comm handle): descriptor " + std::to_string(info.handle) +
                          " is not open in this process",
                      false};
      }
      // A serial handle carries no telnet; a telnet one may be taken raw.
      bool telnet = info.commType == kDoor32Telnet && !raw;
      // Handle 5 of telnet type gives "fd:5,telnet", or "fd:5,raw" with --raw. A serial handle
      // gives "fd:5,raw" either way.
      comLine = "fd:" + std::to_string(info.handle) + (telnet ? ",telnet" : ",raw");
    }

    NodeCaller caller;
    caller.name = useAlias && !info.alias.empty() ? info.alias : info.realName;
    // The fallback works in both directions: --alias with an empty alias uses the real name, and
    // an empty real name uses the alias.
    if (caller.name.empty()) caller.name = info.alias;
    // The drop file counts minutes and the record seconds, so 45 becomes 2700.
    caller.timeLeftSeconds = static_cast<std::int32_t>(info.minutesLeft * 60);
    caller.ansi = info.emulation >= 1;
    caller.local = info.commType == kDoor32Local;
    caller.securityLevel = info.securityLevel;
    // The line is already at the caller's speed; 0 leaves the UART as it is.
    caller.baudRate = 0;
    return RunNodeDoor(run, info.node, caller, comLine, caller.local ? -1 : info.handle, "door32");
  } catch (const HelpAsked&) {
    std::fputs(kDoor32Usage, stdout);
    return 0;
  } catch (const Failure& failure) {
    return Report("door32", kDoor32Usage, failure);
  }
}

int StdioCommand(int argc, char** argv) {
  try {
    RunOptions run;
    // Zero marks a missing --node, since the option accepts only 1 to 255.
    long node = 0, minutes = 60;
    std::optional<std::string> name;
    bool ansi = true;
    CommandLine line;
    DeclareSharedOptions(line, run);
    line.Option("--node", [&node](const std::string& value, std::string& problem) {
      return ParseWholeNumber(value, 1, 255, node, problem);
    });
    line.Option("--name", [&name](const std::string& value, std::string&) {
      name = value;
      return true;
    });
    line.Option("--minutes", [&minutes](const std::string& value, std::string& problem) {
      // The upper bound is 365 days of minutes. As seconds that is 31536000, which fits the 32-bit
      // field filled below.
      return ParseWholeNumber(value, 0, 525600, minutes, problem);
    });
    line.Option("--ansi", [&ansi](const std::string& value, std::string& problem) {
      problem = "say yes or no";
      ansi = value == "yes";
      return value == "yes" || value == "no";
    });
    if (!ParseLine(line, Words(argc, argv))) throw HelpAsked{};
    if (node == 0) throw Failure{"give the node with --node N"};
    // A missing --name and an empty one are refused alike, so the record never gets a blank name
    // from here.
    if (!name || name->empty()) throw Failure{"give the caller's name with --name NAME"};
    FinishSharedOptions(run);
    CheckStart(run);

    NodeCaller caller;
    caller.name = *name;
    caller.timeLeftSeconds = static_cast<std::int32_t>(minutes * 60);
    caller.ansi = ansi;
    // The word "stdio" takes the place of an "fd:N" line in DOOR_COM1. No descriptor is passed, as
    // the door reaches the caller through the standard streams it keeps.
    return RunNodeDoor(run, static_cast<int>(node), caller, std::string("stdio"), -1, "stdio");
  } catch (const HelpAsked&) {
    std::fputs(kStdioUsage, stdout);
    return 0;
  } catch (const Failure& failure) {
    return Report("stdio", kStdioUsage, failure);
  }
}
