/*
 * Defines the session record and resets it by assigning a fresh one.
 */
#include "door/session/door_session.h"

DoorSession doorSession;

void ResetDoorSession() {
  doorSession = DoorSession{};
}
