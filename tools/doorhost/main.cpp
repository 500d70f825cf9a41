// doorhost: the host BBS stand-in for Linux. Dispatches to its commands.

#include <cstdio>
#include <cstring>

#include "doorhost/commands.h"

namespace {

// One command word and the function that runs it; the function's result becomes the exit status.
struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
};

// The dispatch in main goes by this table alone, while the usage text is written out by hand, so a
// new command has to be added in both places.
constexpr Command kCommands[] = {
    {"records", RecordsCommand}, {"serve", ServeCommand}, {"door32", Door32Command},
    {"stdio", StdioCommand},     {"watch", WatchCommand},
};

void PrintUsage() {
  std::fputs(
      "usage: doorhost COMMAND ...\n"
      "  records show FILE [--config|--drop]     print a node record\n"
      "  records make config|drop FILE --FIELD VALUE ...\n"
      "                                          write a node record\n"
      "  serve --bbs DIR [--listen HOST:PORT] [--work DIR] [--door COMMAND]\n"
      "        [--nodes FIRST-LAST] [--minutes N] [--settings FILE]\n"
      "        [--utf8 auto|on|off] [--runtime DIR] [--ansi-wait MS]\n"
      "                                          offer the door to telnet callers\n"
      "  door32 FILE --bbs DIR [--work DIR] [--door COMMAND] [--mode menu|prompt]\n"
      "        [--raw] [--alias] [--utf8] [--settings FILE]\n"
      "                                          run the door from a DOOR32.SYS file\n"
      "  stdio --node N --name NAME --bbs DIR [--work DIR] [--minutes N]\n"
      "        [--ansi yes|no] [--utf8] [--mode menu|prompt] [--door COMMAND]\n"
      "                                          run the door on standard input and output\n"
      "  watch NODE [--runtime DIR]              watch a node and use its keyboard\n"
      "                                          (Ctrl-] detaches)\n",
      stderr);
}

}  // namespace

// Returns 2 when the command is missing or unknown, with the usage on standard error.
int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage();
    return 2;
  }
  for (const Command& command : kCommands) {
    // Shifting by one gives the command its own name as argv[0]. For "doorhost watch 2" argc goes
    // from 3 to 2, and the command sees "watch" and "2".
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "doorhost: unknown command \"%s\"\n", argv[1]);
  PrintUsage();
  return 2;
}
