#pragma once

// The commands of doorhost. Each takes the words from the command word on
// (argv[0] is the command word) and returns the process exit code. Each
// answers --help with its usage on standard output and exit code 0.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "bbs/settings/command_line.h"

// records show|make ...: print or write a node's configuration or drop file.
int RecordsCommand(int argc, char** argv);
// serve ...: a telnet host BBS that runs the door for each caller on a node of its own.
int ServeCommand(int argc, char** argv);
// door32 FILE ...: run the door from a DOOR32.SYS drop file of another BBS package.
int Door32Command(int argc, char** argv);
// stdio ...: run the door for a caller on standard input and output.
int StdioCommand(int argc, char** argv);
// check-share DIR: test a directory that several hosts share for locks,
// appends and renames.
int CheckShareCommand(int argc, char** argv);
// watch NODE: show a running node's local screen and send it the sysop's keys.
int WatchCommand(int argc, char** argv);
// init DIR: lay out a new BBS with the starting door files and a settings file.
int InitCommand(int argc, char** argv);
// rumours list|delete|add|check: moderate the rumour file.
int RumoursCommand(int argc, char** argv);
// who: the calls on the board, through serve's control socket.
int WhoCommand(int argc, char** argv);
// kick NODE: end the call on a node.
int KickCommand(int argc, char** argv);
// reload: have serve read its settings again.
int ReloadCommand(int argc, char** argv);

// How who, kick and reload find serve's control socket: in the runtime
// directory given, or the one serve finds from the BBS directory.
struct ServeFinding {
  std::filesystem::path bbsDir;
  std::optional<std::filesystem::path> runtimeDir;
};
void DeclareServeFinding(CommandLine& line, ServeFinding& finding);
// Sends one request and gives serve's reply when it says ok; otherwise says
// why on standard error as "doorhost COMMAND: ..." and gives none.
std::optional<nlohmann::json> AskServe(std::string_view command, const ServeFinding& finding,
                                       const nlohmann::json& request);
