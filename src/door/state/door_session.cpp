/*
 * Defines the session record; a reset overwrites every field at once.
 */
#include "door/state/door_session.h"

DoorSession doorSession;

void ResetDoorSession() {
  doorSession = DoorSession{};
}
