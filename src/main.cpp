// The rumour door: the host side builds the virtual PC from the environment
// and runs the door on it.

#include "app/rumour_door.h"
#include "host/door_host.h"

int main(int argc, char** argv) {
  return RunOnHost(argc, argv, RumourDoorMain);
}
