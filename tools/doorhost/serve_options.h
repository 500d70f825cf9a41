#pragma once

// The options of doorhost serve.
//
//   --listen HOST:PORT   where callers connect (127.0.0.1:2323); 0.0.0.0 or
//                        [::] to take callers from other machines
//   --bbs DIR            the BBS directory: node records, lock files, captures
//   --work DIR           the door's own files and current directory (--bbs)
//   --door COMMAND       the door ({node} and {mode} replaced; the rumours
//                        program beside doorhost by default)
//   --nodes FIRST-LAST   the nodes to give callers (1-32), within 1-255
//   --minutes N          time granted per call (60)
//   --settings FILE      colours, page length, macros (host_settings.h)
//   --utf8 auto|on|off   convert for UTF-8 terminals: asked of or detected for
//                        each caller (auto), always, never
//   --runtime DIR        the node consoles' sockets (DefaultRuntimeDir)
//   --ansi-wait MS       how long a caller's terminal has to answer the
//                        cursor-position request (1500)
//   --max-unlogged N     connections that have no node yet, in all (32);
//                        further ones are sent one line and closed
//   --max-per-address N  the same from one address (4)
//   --log FILE           the call log, appended to, reopened on SIGHUP
//                        (standard output by default)
//   --help               the usage on standard output

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "doorhost/host_options.h"
#include "doorhost/host_settings.h"

enum class Utf8Choice { kAuto, kOn, kOff };

struct ServeOptions {
  ListenAddress listen;
  std::filesystem::path bbsDir;
  std::filesystem::path workDir;
  std::vector<std::string> doorWords = DefaultDoorWords();
  NodeRange nodes;
  long minutes = 60;
  HostSettings settings;
  Utf8Choice utf8 = Utf8Choice::kAuto;
  std::filesystem::path runtimeDir;  // DefaultRuntimeDir(bbsDir) unless given
  long ansiWaitMs = 1500;
  long maxUnlogged = 32;
  long maxPerAddress = 4;
  std::filesystem::path logFile;  // empty: standard output
  bool help = false;              // --help: the rest is not read
  // How long the host's own prompts wait for a key before hanging up.
  long idleSeconds = 300;
};

// argv-style words after "serve". False with a one-line error.
bool ParseServeOptions(const std::vector<std::string_view>& args, ServeOptions& options,
                       std::string& error);

// What --help prints.
extern const char* const kServeUsage;

// The socket of a node's console in the runtime directory.
std::filesystem::path NodeConsolePath(const std::filesystem::path& runtimeDir, int node);
