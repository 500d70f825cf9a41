// doorhost: the host BBS stand-in for Linux. Dispatches to its commands and
// answers --help, help COMMAND and --version itself.

#include <cstdio>
#include <cstring>

#include "bbs/commands/commands.h"
#include "bbs/commands/stats_command.h"
#include "build_info.h"

namespace {

// A command's run gets arguments shaped like main's own: argv[0] is the command's name and its
// options follow.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

// The table serves both the lookup and the usage text, which lists the commands in this order; an
// entry added here can be run and is listed at once.
constexpr Command kCommands[] = {
    {"init", InitCommand, "lay out a new BBS in a directory"},
    {"serve", ServeCommand, "offer the door to callers over telnet, SSH and the web"},
    {"watch", WatchCommand, "a node's screen and keyboard for the sysop"},
    {"who", WhoCommand, "the calls on the board: who, where, how long, idle for"},
    {"kick", KickCommand, "end the call on a node, with a word to the caller"},
    {"reload", ReloadCommand, "have serve read its settings and address rules again"},
    {"rumours", RumoursCommand, "list, delete, add and check the rumours"},
    {"stats", StatsCommand, "figures from the call log: calls per day, lengths, ends, hours"},
    {"records", RecordsCommand, "print or write a node's records"},
    {"door32", Door32Command, "run the door from another BBS package's DOOR32.SYS"},
    {"stdio", StdioCommand, "run the door on standard input and output"},
    {"check-share", CheckShareCommand, "test a shared directory for what several hosts need"},
};

// Goes to stdout when help was asked for and to stderr when the command is missing, which keeps
// the usage out of piped output after a mistake.
void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: doorhost COMMAND ...\n"
      "A host BBS for the rumour door: callers over telnet, SSH and the web on nodes of\n"
      "their own, the node records, the sysop's screen and moderation, and bridges from\n"
      "other BBS packages.\n"
      "\n",
      out);
  for (const Command& command : kCommands) {
    std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
  }
  std::fputs(
      "\n"
      "doorhost COMMAND -h or --help (or doorhost help COMMAND) gives a command's options;\n"
      "a value follows its option as the next word or after \"=\" (--bbs=DIR).\n"
      "doorhost --version prints the version.\n",
      out);
}

// Takes the exact name only, case included. The pointer is into the constant table and stays valid
// for the whole run.
const Command* Find(const char* name) {
  for (const Command& command : kCommands) {
    if (std::strcmp(name, command.name) == 0) return &command;
  }
  return nullptr;
}

int Unknown(const char* name) {
  std::fprintf(stderr, "doorhost: unknown command \"%s\" (doorhost --help lists them)\n", name);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const char* word = argv[1];
  // "help" alone means the usage; with a word after it, it goes on to the branch below, which may
  // therefore read argv[2].
  if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0 ||
      (std::strcmp(word, "help") == 0 && argc == 2)) {
    PrintUsage(stdout);
    return 0;
  }
  if (std::strcmp(word, "--version") == 0) {
    std::printf("doorhost %s\n", RUMOURS_VERSION);
    return 0;
  }
  if (std::strcmp(word, "help") == 0) {
    // help COMMAND is COMMAND --help.
    const Command* command = Find(argv[2]);
    if (command == nullptr) return Unknown(argv[2]);
    // run takes char**, so the word has to be a writable array and not a string literal; the null
    // after it ends the list as in main's argv.
    char help[] = "--help";
    char* words[] = {argv[2], help, nullptr};
    return command->run(2, words);
  }
  const Command* command = Find(word);
  if (command == nullptr) return Unknown(word);
  // Shifted by one so that the command's name becomes argv[0]: "doorhost who --json" reaches
  // WhoCommand as argc 2 with "who" and "--json".
  return command->run(argc - 1, argv + 1);
}
