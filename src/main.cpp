// The rumour door: the host side builds the virtual PC from the environment
// and runs the door on it. --help and --version are answered here, before
// the virtual PC exists; any other first word is the node number.

#include <cstdio>
#include <cstring>

#include "app/rumour_door.h"
#include "build_info.h"
#include "outside/virtual_pc.h"

namespace {

constexpr const char* kUsage =
    "usage: rumours NODE menu|prompt\n"
    "The rumour door, started by a host BBS for the caller on node NODE (1 to 255, or\n"
    "$hex): menu shows the menu screen, from which the caller views, adds and leaves;\n"
    "prompt prints one rumour drawn at random and ends.\n"
    "\n"
    "The door's files are in the current directory: vornhald.dat (the rumours),\n"
    "vornhald.cnf (the input field's layout) and vornhald.pcb (the menu screen).\n"
    "TORVIK names the BBS directory, which holds CONFIG.NODE; that names the\n"
    "directory of the drop file KVDOOR.NODE.\n"
    "\n"
    "The virtual PC is wired by the environment:\n"
    "  TORVIK=DIR          the BBS directory, DOS form (C:\\BBS) or a host path\n"
    "  DOOR_DRIVE_C=DIR    the host directory behind drive C: (likewise D: and on)\n"
    "  DOOR_COM1=LINE      the caller's line: listen:HOST:PORT, connect:HOST:PORT,\n"
    "                      fd:N, stdio or tty:/dev/NAME, options after commas\n"
    "                      (raw, telnet, utf8, uart=16550A, base=HEX, irq=N)\n"
    "  DOOR_CONSOLE=WHAT   the sysop's screen: tty, none or socket:PATH\n"
    "Exit code: 0 for every end the door chooses; a DOS error number when one of\n"
    "its files fails (2 not found, 5 access denied, 100 a record too short).\n"
    "See rumours(6).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("rumours %s\n", RUMOURS_VERSION);
    return 0;
  }
  return RunOnVirtualPc(argc, argv, RumourDoorMain);
}
